// Border fills: copy an H x W image into the centre of an
// (H + 2*py) x (W + 2*px) destination and fill the frame from the image's own
// edge pixels, so window operations can read a full window everywhere.
//
// Rules, for a frame position k = 1, 2, ... outside the image:
//   symmetric   (edge repeated):     left k reads column k-1,  right reads W-k
//   reflect-101 (edge not repeated): left k reads column k,    right reads W-1-k
//   replicate:                       the nearest edge pixel
//
// A frame wider than the rule allows (symmetric: py <= H, px <= W;
// reflect-101: n <= H-1, n <= W-1), a negative size or a null buffer is
// refused with -1 and the destination is left untouched.
#pragma once

#include <cstdint>

extern "C" {

int32_t ZvMirrorFill_u8(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, uint8_t* dst);
int32_t ZvReflect101Fill_u8(const uint8_t* src, uint16_t H, uint16_t W, uint16_t n, uint8_t* dst);
int32_t ZvReplicateFill_u8(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, uint8_t* dst);
int32_t ZvMirrorFill_s32(const int32_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst);
int32_t ZvMirrorFill_u8_s32(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst);
int32_t ZvMirrorFill_u16_s32(const uint16_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst);
// Note the order: column frame before row frame.
int32_t ZvReplicateFill_s16(const int16_t* src, uint16_t H, uint16_t W, uint16_t px, uint16_t py, int16_t* dst);

}  // extern "C"

// Reflect-101 index of i on an axis of length n (-1 -> 1, n -> n - 2), folded
// as often as needed so any offset lands inside 0..n-1; n <= 1 gives 0.
// Inline because window loops call it per tap.
inline int32_t ZvReflect101Index(int32_t i, int32_t n) {
    if (n <= 1) return 0;
    // Inside the axis or one reflection away (all but huge windows): no
    // division.
    if (i >= 0 && i < n) return i;
    if (i < 0 && i > -n) return -i;
    if (i >= n && i - n <= n - 2) return n - 2 - (i - n);
    const int32_t period = 2 * n - 2;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}
