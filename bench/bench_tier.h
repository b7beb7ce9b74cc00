// The vector tier the kernels run at, named in every benchmark's context so
// that a figure always says which tier it was measured at. ZV_BENCH_TIER
// (0 baseline x86-64, 1 AVX2, 2 AVX-512, 3 AVX-512 with bit counts) lowers
// it, so that one machine can also time what a machine without AVX-512 runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/zv_simd.h"

inline const char* ZvBenchTierName(int32_t level) {
    switch (level) {
        case 1: return "1 (AVX2)";
        case 2: return "2 (AVX-512 BW)";
        case 3: return "3 (AVX-512 BW with bit counts)";
        default: return "0 (baseline x86-64)";
    }
}

// Call before benchmark::Initialize; applies ZV_BENCH_TIER to this
// program's copy of the library.
inline void ZvBenchNoteTier(bool canLower = true) {
    const int32_t top = zvsimd::gWideLevel;
    if (const char* want = std::getenv("ZV_BENCH_TIER"); canLower && want != nullptr && *want != '\0')
        zvsimd::SetWideLevel(std::atoi(want));
    benchmark::AddCustomContext("zv_vector_tier", ZvBenchTierName(zvsimd::gWideLevel));
    benchmark::AddCustomContext("zv_processor_tier", ZvBenchTierName(top));
}
