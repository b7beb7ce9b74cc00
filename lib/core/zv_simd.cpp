/*
 * Probes the processor at load time and keeps the vector tier in one global that kernels consult.
 * Both setters probe again, so neither can raise the tier above what the processor has, and both
 * report the state before the change.
 */
#include "core/zv_simd.h"

namespace zvsimd {

namespace {

int32_t ProcessorLevel() {
#if ZV_WIDE
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") == 0) return 0;
    if (__builtin_cpu_supports("avx512f") == 0 || __builtin_cpu_supports("avx512bw") == 0) return 1;
    if (__builtin_cpu_supports("avx512vpopcntdq") != 0 && __builtin_cpu_supports("popcnt") != 0) return 3;
    return 2;
#else
    return 0;
#endif
}

}  // namespace

int32_t gWideLevel = ProcessorLevel();

bool SetWide(bool on) {
    const bool before = gWideLevel > 0;
    gWideLevel = on ? ProcessorLevel() : 0;
    return before;
}

int32_t SetWideLevel(int32_t level) {
    const int32_t before = gWideLevel;
    const int32_t top = ProcessorLevel();
    gWideLevel = level < 0 ? 0 : (level > top ? top : level);
    return before;
}

}  // namespace zvsimd
