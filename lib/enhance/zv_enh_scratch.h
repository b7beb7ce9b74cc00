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

}  // namespace zve
