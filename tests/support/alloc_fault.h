// Allocation fault injection for tests. The counter lives inside ZvSafeAlloc
// itself (compiled into test builds), so every allocation of every library
// file can be failed, including those made next to the allocator.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>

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
    AllocFault(const AllocFault&) = delete;
    AllocFault& operator=(const AllocFault&) = delete;
};

// Walks every allocation failure of one call: runs `call(-1)` with nothing
// failing and counts its allocations, then runs `call(k)` once for each
// k = 0 .. count-1 with allocation k failing. `call` sets up its own inputs,
// makes the call and checks the outcome for its k. Returns the count (so a
// test can assert the walk covered something).
int32_t ForEachAllocFailure(const std::function<void(int32_t k)>& call);

// The same walk thinned for calls of a thousand allocations and more:
// every k below `dense`, then every `stride`-th, the stride widened so that
// no more than `spread` failures follow the dense ones. Returns the count.
int32_t ForSomeAllocFailures(const std::function<void(int32_t k)>& call, int32_t dense = 64,
                             int32_t stride = 40, int32_t spread = INT32_MAX);

}  // namespace zvtest
