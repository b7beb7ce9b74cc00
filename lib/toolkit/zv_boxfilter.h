// Box filters over raw row-major arrays (H rows of W elements): the float
// box mean in two builds, an integer box filter, a box sum with a zero frame,
// fixed 9x9 and 11x11 means, and a framing copy. Outside the image the
// filters read by reflect-101 (row -1 is row 1), except ZvBoxSum_s32, which
// reads zeros. The window side is m = 2 * (k / 2) + 1, so an even k behaves
// as k + 1. Results: 0, -1 refused arguments (nothing written), -2 scratch
// memory short (nothing written). dst may be src.
#pragma once

#include <cstdint>

extern "C" {

// Reflect-101 index of p on an axis of length n (n = 1 gives 0).
int32_t ZvBorderReflect101(int32_t p, int32_t n);

// Refuses null buffers, W <= 0, H <= 0, k < 0, k >= W, k >= H. k = 0 and
// k = 1 both mean a 1x1 window. Logs the memory failure at level 5.
int32_t ZvImgBoxFilter(const float* src, int32_t H, int32_t W, int32_t k, float* dst);
// As ZvImgBoxFilter, but also refuses k = 0, copies for k = 1 and never logs.
int32_t ZvImgBoxFilter_v2(const float* src, int32_t H, int32_t W, int32_t k, float* dst);
// Integer box filter (sums wrap in 32 bits): window sum, or window sum / m^2
// (toward zero) when flag is non-zero. Refusals as ZvImgBoxFilter_v2.
int32_t ZvBoxFilter_s32(const int32_t* src, int32_t H, int32_t W, int32_t k, int32_t* dst, uint8_t flag);
// Window sum over (2r + 1)^2, zero outside the image. -1 for null buffers,
// negative k or sizes.
int32_t ZvBoxSum_s32(const int32_t* src, int32_t H, int32_t W, int32_t k, int32_t* dst);
// (S + 40) / 81 over 9x9 windows; needs W, H >= 10.
int32_t ZvBoxMean9_16u(const uint16_t* src, int32_t H, int32_t W, int32_t unused, uint16_t* dst);
// (S + 60) / 121 over 11x11 windows; needs W, H >= 12.
int32_t ZvBoxMean11_8u(const uint8_t* src, int32_t H, int32_t W, int32_t unused, uint8_t* dst);
// Copies the image into rows py.. and columns px.. of a (H + 2py) x
// (W + 2px) destination; the frame is not touched.
void ZvCopyIntoFrame_s32(const int32_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst);

}  // extern "C"
