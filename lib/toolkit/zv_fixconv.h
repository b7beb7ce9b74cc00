// Fixed-point convolutions: a float kernel is turned into 16.16 integers
// (k = truncate(kf * 65536) in single precision), applied as a correlation
// (not flipped) over a copy with a symmetric border (edge repeated) of
// kh / 2 rows and kw / 2 columns, products formed in 32 bits and summed in
// 64 bits; a sum becomes (sum + 0x8000) >> 16 when positive and
// (sum - 0x8000) >> 16 otherwise (halves away from zero).
// Raw row-major arrays of H rows of W elements; dst may be src.
// Results: 0; -1 refused (before any allocation, nothing written); -2
// scratch memory short (nothing written).
#pragma once

#include <cstdint>

extern "C" {

// 8-bit in and out, clamped to 0..255. Refuses kw and kh both even, null
// buffers, sizes below 1, a border wider than the image (kh / 2 > H or
// kw / 2 > W) and kernel entries with no 16.16 value.
int32_t ZvConvole(const uint8_t* src, int32_t W, int32_t H, const float* kernel, int32_t kw, int32_t kh, uint8_t* dst);
// Always 3x3 with a one-pixel border; output clamped to 0..255. The two
// int32 arguments are not read.
int32_t ZvConvole3x3_16u(const uint16_t* src, int32_t W, int32_t H, const float* kernel, int32_t unused1,
                         int32_t unused2, uint16_t* dst);
// 32-bit outputs, not clamped; also refuse kw = kh = 1.
int32_t ZvConvole_s32(const int32_t* src, int32_t W, int32_t H, const float* kernel, int32_t kw, int32_t kh,
                      int32_t* dst);
int32_t ZvConvole_8u32s(const uint8_t* src, int32_t W, int32_t H, const float* kernel, int32_t kw, int32_t kh,
                        int32_t* dst);

// Integer CORDIC arctangent of y / x in whole degrees, -180..180
// (angles held in 1/4096 radian; halves rounded away from zero).
int32_t ZvCordicAtan2(int32_t y, int32_t x);

}  // extern "C"
