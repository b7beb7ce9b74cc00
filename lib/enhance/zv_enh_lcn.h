// Local contrast normalisation of 8-bit planes (width bytes a row, height
// rows) and its small helpers: replicate padding, 3x3 binomial smoothing,
// min-max stretch and the 11x11 box mean of a 32-bit plane (scale 17/2048).
// None of them logs.
#pragma once

#include <cstdint>

extern "C" {

// Source centred in the target with edge pixels replicated; a target
// smaller than the source (or a null / empty plane) writes nothing.
void ZvPadReplicate_8u(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                       int32_t dstHeight);
// dst = src with the interior smoothed by [1 2 1] x [1 2 1] / 16; src and
// dst must differ.
void ZvSmooth121_8u(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
// 1 done; -1 no memory or refused (image untouched).
int32_t ZvSmooth121InPlace_8u(uint8_t* image, int32_t width, int32_t height);
// (v - min) x 255 / (max - min); a flat plane is left as it is.
void ZvMinMaxStretchInPlace_8u(uint8_t* image, int32_t width, int32_t height);
// 11x11 means (window sum x 17 >> 11, sums in 64 bits, held to the 32-bit
// range) where the whole window fits, 0 elsewhere. 0; -1 no memory, a null
// plane or a side below 11 (values untouched).
int32_t ZvBoxMean11_32s(int32_t* values, int32_t width, int32_t height);
// 0; -1 no memory or refused: null image, a side below 1 or a factor that
// is not finite (image untouched).
int32_t ZvLocalContrastNorm_8u(uint8_t* image, int32_t width, int32_t height, float factor);
int32_t ZvLocalContrastNormDefault_8u(uint8_t* image, int32_t width, int32_t height);

}  // extern "C"
