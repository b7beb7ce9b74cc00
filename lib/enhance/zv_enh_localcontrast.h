// Local contrast enhancement, the local variance mask and related local
// statistics filters of 8-bit captures. None of them logs.
#pragma once

#include <cstdint>

extern "C" {

// In place: each pixel's difference from its 7 x 7 mean amplified by
// 0.2 x global mean / max(1, local deviation), then rescaled to 0..250.
// 0; -1 NULL; -2 no memory; -3 the blur failed; -4 a box filter failed
// (image untouched on every failure).
int32_t ZvLocalContrastEnhance(uint8_t* img, int32_t rows, int32_t cols);
// mask = 1 where the 9 x 9 variance exceeds a^2, cleaned by a 7 x 7 erosion
// and a 5 x 5 dilation. 0; -1 img or mask NULL; -2 no memory for the
// squares; -3 rows or cols below 10, or no memory for the means; -4 no
// memory for the erosion or dilation.
int32_t ZvLocalVarianceMask(const uint8_t* img, int32_t rows, int32_t cols, float a, uint8_t* mask);
// Adaptive local-statistics smoothing, rescaled to 0..250 (a flat window
// with noise 0 keeps its pixel). 0; -1 NULL or a noise that is not finite;
// -2 no memory; -3 a box filter failed.
int32_t ZvLocalWienerFilter(uint8_t* img, int32_t rows, int32_t cols, int32_t k, float noise);
// 3 x 3 minus 11 x 11 box means rescaled to 0..254. 0; -1 NULL; -2 no
// memory; -3 a box filter failed (image unchanged).
int32_t ZvDiffOfBoxes_U8(uint8_t* img, int32_t rows, int32_t cols);
// dst = (src - min) * (high - low) / (max - min) + low, truncated.
void ZvFloatToU8Range(const float* src, int32_t rows, int32_t cols, float low, float high, uint8_t* dst);

}  // extern "C"
