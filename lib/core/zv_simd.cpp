#include "core/zv_simd.h"

namespace zvsimd {

namespace {

bool ProcessorHasWide() {
#if ZV_WIDE
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

bool gWide = ProcessorHasWide();

bool SetWide(bool on) {
    const bool before = gWide;
    gWide = on && ProcessorHasWide();
    return before;
}

}  // namespace zvsimd
