/*
 * Builds both failure walks on the allocator's own counter: a clean run measures the allocation
 * count, which then bounds the failing runs.
 */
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

int32_t ForSomeAllocFailures(const std::function<void(int32_t k)>& call, int32_t dense, int32_t stride,
                             int32_t spread) {
    FailAllocAfter(-1);
    call(-1);
    const int32_t total = AllocCount();
    // With total 1000, dense 64 and spread 100, 936 / 100 + 1 = 10 replaces a stride of 4, leaving
    // 94 failures after the dense ones.
    if (spread > 0 && (total - dense) / spread + 1 > stride) stride = (total - dense) / spread + 1;
    for (int32_t k = 0; k < total; k += k < dense ? 1 : stride) {
        AllocFault fault(k);
        call(k);
    }
    return total;
}

}  // namespace zvtest
