// Window statistics over raw row-major arrays (H rows of W elements): box
// means through an integral image, the running 11x11 mean and variance, and
// local minimum / maximum over a rectangular window. Scratch memory is given
// back before returning; nothing logs.
//
// Windows: 2rx + 1 columns by 2ry + 1 rows centred on the output pixel. The
// box means and ZvLocalMinMax_8u read a symmetric border (edge repeated), so
// rx <= W and ry <= H; larger or negative radii are refused with -1.
#pragma once

#include <cstdint>

extern "C" {

// table: (H + 1) x (W + 1) i32, row 0 and column 0 zero (not written);
// entry (r, c) = sum of rows < r and columns < c, wrapping in 32 bits.
void ZvIntegralImage_s32(const int32_t* src, int32_t W, int32_t H, int32_t* table);
// v = truncate((double)((float)S / (float)A) + 0.5); the 8/16-bit forms clamp.
// 0; -1 refused or scratch memory short.
int32_t ZvIntegralBoxMean_s32(const int32_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, int32_t* dst);
int32_t ZvIntegralBoxMean_u8(const uint8_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, uint8_t* dst);
int32_t ZvIntegralBoxMean_16u(const uint16_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, uint16_t* dst);
// 11x11 mean and variance (reflect-101 border of 5; needs W, H >= 6).
// 0; -1 null pointer or image below 6 x 6; -2 scratch memory short.
int32_t ZvLocalMeanVar11_8u(const uint8_t* src, uint16_t W, uint16_t H, int32_t unused, float* mean, float* var);
// Note the order: W before H, maximum before minimum; either output may be
// NULL. 0; -1 refused or scratch memory short.
int32_t ZvLocalMinMax_8u(const uint8_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, uint8_t* max,
                         uint8_t* min);
// Note the order: H before W, minimum before maximum. The window is clipped
// to the image; the work does not grow with r. 0; -1 null pointer, bad size
// or scratch memory short.
int32_t ZvLocalMinMax_16u(const uint16_t* src, int32_t H, int32_t W, int32_t r, uint16_t* min, uint16_t* max);

}  // extern "C"
