// Per-call scratch blocks for the quality layer: the toolkit's scratch
// allocator (toolkit/zv_scratch.h) under this layer's name.
#pragma once

#include "toolkit/zv_scratch.h"

namespace zvq {

template <typename T>
using Scratch = zvt::Scratch<T>;

}  // namespace zvq
