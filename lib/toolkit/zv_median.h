// Order statistics: the middle value of eight or n floats, the square
// median filter and the five-point cross median of 8-bit images (raw
// row-major arrays, H rows of W pixels).
#pragma once

#include <cstdint>

extern "C" {

// Writes the 5th smallest of the eight values (rank 4) to *out. Always 0; a
// null values pointer logs and leaves *out unwritten, as does a shortage of
// scratch memory.
uint8_t GetMiddleValue(const float* values, int32_t unused, float* out);
// Writes the value of rank n / 2 (0-based, ascending) to *out; n = 0 writes
// nothing. Always 0; failures as GetMiddleValue.
uint8_t GetMiddleValueN(const float* values, uint32_t n, float* out);
// (2r + 1)^2 median with a reflect-101 border; needs r < W and r < H.
// 0 (also for W or H = 0); -3 null buffer or an image too small for the
// window's mirror; -2 scratch memory short (dst untouched).
int32_t ZvMedianFilter_8u(const uint8_t* src, uint16_t W, uint16_t H, uint16_t r, uint8_t* dst);
// Shell sort (gaps 2, 1) of five values in place. Returns 0.
int32_t ZvShellSort5_s32(int32_t* v);
// Median of centre, left, right, up, down; a missing neighbour is replaced
// by the opposite one. 0; -1 null buffer or an image below 2 x 2. dst must
// not be src.
int32_t ZvCrossMedian5_8u(const uint8_t* src, uint16_t W, uint16_t H, uint8_t* dst);

}  // extern "C"
