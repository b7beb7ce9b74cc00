// Small denoising of 8-bit images: 3x3 mean, 3x3 median + mean, and both
// followed by a 0..254 stretch; plus the same mean for any odd window.
// Buffers are rows x cols bytes in packed rows; the image is extended by
// reflect-101 (the column left of column 0 is column 1), so an image must be
// larger than the window's radius in both directions.
#pragma once

#include <cstdint>

extern "C" {

// mode 2: median then mean; mode 3: median, mean, ZvStretch254_8u;
// any other mode: mean. dst may be src.
// 0 done, -1 null buffer or an image below 2 x 2, -2 no work memory (dst
// untouched).
int32_t ZvImgFilterEnhance(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t mode, uint8_t* dst);

// (2r + 1) x (2r + 1) mean. 0 done, -1 null buffer or an image not larger
// than r in both directions, -2 no memory (dst untouched).
int32_t ZvBoxMean_8u(const uint8_t* src, uint16_t width, uint16_t height, uint16_t radius, uint8_t* dst);

// The 3x3 mean alone for 32-bit sizes (the valid-area segmentation uses it).
// Same codes as ZvBoxMean_8u; dst may be src.
int32_t ZvMean3x3_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);

}  // extern "C"
