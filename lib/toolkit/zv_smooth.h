// Scale-space smoothing of DEPTH_32F images: the clipped box mean, the fast
// Gaussian approximation built from two to four box means per level, and an
// exact separable Gaussian smoothing in two builds.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// Box mean over (2n + 1) x (2n + 1) windows, n = size / 2, clipped at the
// border and divided by the number of pixels each window really holds (a
// stored reciprocal, not a division). Size 0 or 1 copies the pixels row by
// row (src may then be dst). Works for any image size, down to 1x1. Source
// and destination are different DEPTH_32F images of one size, each with its
// own widthStep. Sizes above 9 are refused.
// 1 done, 0 refused or no memory (destination untouched).
uint8_t ZvBoxMean_32f(const ST_Image* src, ST_Image* dst, uint16_t size);

// Smooths level `level` (0..5) of a scale space with the box-pass schedule of
// the mode (0, 16, or any other value). Afterwards the destination holds all
// c passes of the level and the SOURCE holds the first 2 * (c / 2) passes:
// the source is the second work buffer. Source and destination may be one
// image; otherwise they must share widthStep and height. Only the pixels of
// each row are written, never the stride padding.
// 1 done, 0 refused or no memory (both images untouched).
uint8_t ZvFastGaussianSmooth(ST_Image* src, ST_Image* dst, uint16_t level, uint8_t mode);

// Exact separable Gaussian of level 0..5 with the fixed kernels (sizes 9, 9,
// 11, 13, 15, 19), border taps renormalised. Packed rows; src may be dst.
// 0 done, -1 refused or no memory.
int32_t ZvGaussianSmooth(const ST_Image* src, ST_Image* dst, int32_t level);

// Gaussian kernel bank filled by the keypoint module: per level an odd kernel
// size and a half-kernel (centre weight first, size / 2 + 1 floats).
typedef struct ST_GaussKernelBank {
    int32_t levels;
    uint16_t* sizes;
    float** halfKernels;
} ST_GaussKernelBank;

extern ST_GaussKernelBank gGaussKernelBank;

// ZvGaussianSmooth with the kernel of `level` taken from gGaussKernelBank;
// a level outside the bank, or a bank without tables, is refused with -1.
int32_t ZvGaussianSmooth_v2(const ST_Image* src, ST_Image* dst, int32_t level);

}  // extern "C"
