#include "support/alloc_fault.h"

extern "C" void* __real_ZvSafeAlloc(int32_t size);

namespace {
int32_t gFailAfter = -1;
int32_t gCount = 0;
}  // namespace

extern "C" void* __wrap_ZvSafeAlloc(int32_t size) {
    const int32_t index = gCount++;
    if (gFailAfter >= 0 && index == gFailAfter) return nullptr;
    return __real_ZvSafeAlloc(size);
}

namespace zvtest {

void FailAllocAfter(int32_t skip) {
    gFailAfter = skip;
    gCount = 0;
}
int32_t AllocCount() { return gCount; }
void ResetAllocCount() { gCount = 0; }

}  // namespace zvtest
