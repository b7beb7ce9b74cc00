// Non-local-means denoising of 16-bit planes holding grey values 0..255:
// a locally normalised guide drives the patch weights, the filter runs at
// half resolution and the result comes back stretched to 0..255.
#pragma once

#include <cstdint>

extern "C" {

// Weights round(256 * exp(-i / 256)) for i = 0..1022, entry 1023 = 0.
extern const int32_t gZvNlmWeightTable[1024];

// 0; -1 a pointer NULL or a side below 4 (the half-size plane needs 2 x 2);
// -2 no memory; -4 the guide failed; -5 the filter failed. dst may be src.
int32_t ZvNlmDenoise(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);
// img = 0.35 * denoised + 0.65 * img, truncated. 0; -1 NULL or bad size;
// -2 no memory; -3 the denoising failed.
int32_t ZvNlmDenoiseBlend_U8(uint8_t* img, int32_t rows, int32_t cols);

// Local z-score over a window x window area (clipped to the image) of the
// pixels below 255, robustly stretched to 0..255. 0; -1 NULL, a size
// below 1 or a negative window; -2 / -3 no memory.
int32_t ZvLocalNormalize_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t window, uint16_t* dst);
// 11 x 11 patches, ring-shaped 15 x 15 search; dst = 256 x filtered value.
// 0; -1 a pointer NULL or a size below 1; -2 no memory.
int32_t ZvNlmFilter_16u(const uint16_t* values, const uint16_t* guide, int32_t rows, int32_t cols, uint16_t* dst);
// The same with 15 x 15 patches, offsets in -R..R beyond R/2.
int32_t ZvNlmFilter15_16u(const uint16_t* values, const uint16_t* guide, int32_t rows, int32_t cols,
                          int32_t radius, uint16_t* dst);

// Mirror with the edge repeated (row -1 is row 0), folded again for borders
// wider than the image. 0; -1 NULL or a size below 1 or a negative border.
int32_t ZvSymmetricPad_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t p, int32_t q, uint16_t* dst);
// (rows + 1) x (cols + 1) summed-area table with a zero first row and column.
// Sums wrap modulo 2^32, so differences of entries stay exact while the true
// window sum fits 32 bits.
void ZvIntegral_s32(const int32_t* src, int32_t rows, int32_t cols, int32_t* dst);
void ZvIntegral_s32b(const int32_t* src, int32_t rows, int32_t cols, int32_t* dst);
// 0.5 % (low) and 99.5 % (high) points of the masked values.
void ZvPercentileRange_s32(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                           int32_t* low);

// Window mean and deviation (x 256) of the masked values. 0; -1 NULL, a size
// below 1 or a negative window; -2 no memory.
int32_t ZvLocalMeanDev_16u(const uint16_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t window,
                           int32_t* mean256, int32_t* dev256);
void ZvMeanThreeSigma_s32(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                          int32_t* low);
int32_t ZvRobustStretch_s32(int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols);
void ZvRescaleF32(const float* src, int32_t rows, int32_t cols, float low, float high, float* dst);
void ZvRescaleU16To255(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

}  // extern "C"
