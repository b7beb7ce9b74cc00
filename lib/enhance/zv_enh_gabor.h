// Gabor texture repair: a 12-direction bank of 7x7 Gabor kernels applied by
// a block ridge direction estimated at half resolution over 27x27 windows,
// then oriented smoothing and local quantisation. Raw row-major planes.
#pragma once

#include <cstdint>

extern "C" {

// src: 16-bit plane, only the low byte of each pixel is used. 0; -1 no
// memory for the first copy; -2 the oriented smoothing failed (dst holds the
// Gabor output); -3 null pointer, size below 1, or no memory.
int32_t ZvGaborTextureRepair(const uint16_t* src, int32_t rows, int32_t cols, int16_t* dst);
// Stretch, direction and Gabor filtering of an 8-bit plane, nothing after
// (named apart from the toolkit's orientation-adaptive ZvGaborFilter_8u).
// 0; -1 null pointer or size below 1; -2 no memory (dst untouched).
int32_t ZvGaborRepairFilter_8u(const uint8_t* src, int32_t rows, int32_t cols, int16_t* dst);
// Ridge direction 0..179 of every half-resolution pixel (width x height),
// written to its 2 x 2 block of the full plane (rows of fullWidth bytes).
void ZvBlockRidgeDirection_8u(const uint8_t* half, int32_t width, int32_t height, uint8_t* direction,
                              int32_t fullWidth);

}  // extern "C"
