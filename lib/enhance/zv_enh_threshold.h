// Building blocks of the template bitmaps: the exact 3x3 median (reflect-101
// border, running histograms) and the Sauvola local threshold on the
// inverted image. 8-bit planes of width x height bytes, row-major.
//
// The Sauvola threshold needs at least 6 x 6 pixels.
#pragma once

#include <cstdint>

extern "C" {

// M = the 5th smallest of every 3x3 window (the toolkit's square median with
// radius 1). 0 (also when width or height is 0: nothing to do); -3 a null
// plane or a side of 1 (no mirror row / column); -2 no memory (M untouched).
int32_t ZvMedian3x3_8u(const uint8_t* P, uint16_t width, uint16_t height, uint8_t* M);

// mask = 255 where T = m (1 - k) + sqrt(var) m k / 128 over the 11x11 window
// (reflect-101 border of 5) of V = 255 - src exceeds V, else 0. Written only
// on success. 0; -1 null pointer or a side below 6 (no 5-pixel mirror); -2 no
// memory for the inverted, mean or variance planes; -3 no memory for the
// padded plane, the squares or the column sums.
int32_t ZvSauvolaThreshold(const uint8_t* src, uint16_t width, uint16_t height, float k, uint8_t* mask);

}  // extern "C"
