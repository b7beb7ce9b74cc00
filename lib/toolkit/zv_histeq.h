// Rank-based local histogram equalisation and plain range stretches of raw
// row-major arrays (H rows of W elements, row stride W).
#pragma once

#include <cstdint>

extern "C" {

// Every pixel becomes (window values <= the pixel) * 255 / (window size)
// over a 55-row x 3-column window (columns clipped to the image: 165 values
// inside, 110 in the first and last column, 55 when W = 1; rows mirrored with
// the edge row repeated). The mask is copied like the source and plays no
// part in the result; it may be null. dst may be src.
// 0; -1 for a null source or destination, W < 1 or H < 27 (the mirror needs
// 27 image rows); -2 when scratch memory is short (logged, dst untouched).
int32_t curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* mask, int32_t H, int32_t W,
                                                uint8_t* dst);
// (H + 54) x W copy: rows 27.. hold the image, 27 rows above and below are
// its mirror with the edge row repeated. Does nothing for null buffers,
// W < 1 or H < 27.
void ZvMirrorRows27_u8(const uint8_t* src, int32_t H, int32_t W, int32_t unused1, int32_t unused2, uint8_t* dst);
// Global equalisation: T(v) = (pixels <= v) * 255 / (W * H). Does nothing for
// null buffers or an empty image.
void ZvEqualizeHist_8u(const uint8_t* src, int32_t W, int32_t H, uint8_t* dst);
// [min, max] -> 0..255 (truncated); a flat image becomes 0. Does nothing for
// null buffers or an empty image.
void ZvStretchToU8_16u(const uint16_t* src, int32_t H, int32_t W, int32_t unused1, int32_t unused2, uint8_t* dst);
// [min, max] -> lo..hi (truncated, stored as the low byte); a flat image
// becomes lo. Does nothing for null buffers or an empty image.
void ZvStretchToU8_32f(const float* src, int32_t H, int32_t W, float lo, float hi, uint8_t* dst);

}  // extern "C"
