#include "support/alloc_fault.h"

#include "toolkit/zv_image.h"

namespace zvtest {

void FailAllocAfter(int32_t skip) { ZvAllocFaultArm(skip); }
int32_t AllocCount() { return ZvAllocFaultCount(); }
void ResetAllocCount() { ZvAllocFaultResetCount(); }

int32_t ForEachAllocFailure(const std::function<void(int32_t k)>& call) {
    FailAllocAfter(-1);
    call(-1);
    const int32_t total = AllocCount();
    for (int32_t k = 0; k < total; ++k) {
        AllocFault fault(k);
        call(k);
    }
    return total;
}

}  // namespace zvtest
