// Non-linear contrast stretch: fine detail (3 x 3 minus 5 x 5 box means)
// rescaled, locally equalised and lightly blurred, with saturated (8-bit) or
// darkest (16-bit raw) pixels marked 254.
#pragma once

#include <cstdint>

extern "C" {

// dst may be src. 9 done; -1 src or dst NULL, or fewer than 27 rows (the
// local equalisation needs them); -2 no memory; -3 the 3 x 3 box filter
// failed; -4 the 5 x 5 box filter failed; -5 the blur failed. dst is
// written only on success.
int32_t ZvNonLinearStretch_U8(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);
// The twin for 16-bit raw captures, with inverted grey scale (250 - v).
int32_t ZvNonLinearStretch(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst);

}  // extern "C"
