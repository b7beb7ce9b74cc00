// Allocation fault injection: test executables are linked with
// --wrap=ZvSafeAlloc, so every allocation made by the library
// code passes through here and the n-th one can be made to fail.
#pragma once

#include <cstdint>

namespace zvtest {

// The next `skip` allocations succeed, the one after fails; -1 disables.
void FailAllocAfter(int32_t skip);
// Allocations seen since the last FailAllocAfter / ResetAllocCount.
int32_t AllocCount();
void ResetAllocCount();

class AllocFault {
public:
    explicit AllocFault(int32_t skip) { FailAllocAfter(skip); }
    ~AllocFault() { FailAllocAfter(-1); }
};

}  // namespace zvtest
