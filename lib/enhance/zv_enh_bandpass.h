// Band-pass filtering of 16-bit planes (grey levels 0..255, one value per
// pixel, row-major, rows x cols) and the robust stretch built from three
// masked statistics. A pixel is valid when its value lies in 1..254.
#pragma once

#include <cstdint>

extern "C" {

// n Gaussian weights centred on (n - 1) / 2, summing to 1 (computed in
// double, stored as float). sigma <= 0 derives sigma from n. Always 0.
int32_t ZvGaussKernel1D(float sigma, int32_t n, float* weights);

// Separable Gaussian in Q16 (weights truncated to 1/65536), reflect-101
// borders repeated as often as needed, unsigned 32-bit accumulation, low 16
// bits of the result. sigmaQ16 = sigma x 65536; n taps, odd, 1..99. dst may
// be src. 0; -1 null pointer, rows <= 0, cols <= 0 or a bad tap count;
// -3 no memory (dst untouched).
int32_t ZvGaussFilterQ16_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t sigmaQ16, int32_t n,
                             uint16_t* dst);

// Difference of the sigma-1 and sigma-6 Gaussians of the plane shifted to
// 8.8, robustly stretched to 0..255 over the valid pixels. dst is written
// only on success. 0; -1 null pointer or size below 1; -2 no memory; -3 a
// Gaussian failed; -4 no usable range (e.g. 100 valid pixels or fewer).
int32_t ZvGaussBandFilter(const uint16_t* src, int32_t rows, int32_t cols, int16_t* dst);

// The 0.5 % and 99.5 % points of the masked values (mask != 0), from a
// 400-bin linearly split histogram; both 0 when the values span no range.
int32_t ZvRobustRange(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                      int32_t* low);
// Rounded mean +- 3 deviations of the masked values; both 0 for 100 values
// or fewer.
int32_t ZvMeanStd3Range(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                        int32_t* low);
// In place: every value mapped from the tightest of the three ranges onto
// 0..255 (clamped). 0; -1 null pointer or size <= 0; -4 no usable range
// (values untouched).
int32_t ZvRobustStretch(int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols);

}  // extern "C"
