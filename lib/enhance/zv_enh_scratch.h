// Per-call scratch blocks of the enhancement filters: the toolkit's scratch
// allocator (toolkit/zv_scratch.h) under this layer's name, and size helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/zv_border.h"
#include "toolkit/zv_scratch.h"

namespace zve {

template <typename T>
using Buf = zvt::Scratch<T>;

inline size_t Area(int32_t rows, int32_t cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

// Symmetric mirror with the edge repeated (-1 -> 0, n -> n - 1), folded as
// often as needed so that any offset lands inside 0..n-1.
inline int32_t MirrorIndex(int32_t i, int32_t n) {
    if (n == 1) return 0;
    const int32_t period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}


}  // namespace zve
