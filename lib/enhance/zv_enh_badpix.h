// Measurements on a raw 8-bit capture: the trusted-pixel mask around fully
// saturated 3x3 patches, the wet-finger share, the zero-growing step and a
// local-mean removal with stretch. Bare row-major planes; reflect-101
// borders (column -j is column j).
#pragma once

#include <cstdint>

extern "C" {

// mask (rows x cols bytes): 1 usable, 0 within two pixels of a 3x3 patch of
// 255. 0; -1 null pointer or a side below 2 (no mirror); -2 no memory for
// the mean (mask untouched); -3 no memory for the spreading (mask holds the
// unspread marks). Note: rows before cols.
int32_t ZvBadPixselDetect(const uint8_t* image, uint16_t rows, uint16_t cols, uint8_t* mask);

// Percent (rounded down) of the image that is dark and flat after a 3x3
// median, spread over 11x11 squares. -1 null image or a side below 6; -2 no
// memory. The image is never changed.
int32_t ZvGetWetPercent(const uint8_t* image, uint16_t cols, uint16_t rows);

// Zeros every (2 radius + 1)^2 square (clipped) around each zero byte of the
// mask as given. 0; -1 null mask; -2 no memory (mask untouched).
int32_t ZvErosion(uint8_t* mask, uint16_t cols, uint16_t rows, uint16_t radius);

// image = stretch to 0..254 of (image - 11x11 mean - 128) mod 256; a flat
// result becomes 0. 0; -1 null image or a side below 6; -2 / -3 no memory
// (image untouched).
int32_t ZvMeanSubtractStretch(uint8_t* image, uint16_t cols, uint16_t rows);

}  // extern "C"
