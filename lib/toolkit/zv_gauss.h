// Separable Gaussian smoothing and the 9-tap Laplacian over raw row-major
// arrays (H rows of W elements). Outside the image every filter reads by
// reflect-101 (ZvBorderReflect101), so any image of at least one row and one
// column is taken (the Laplacian needs H >= 5). dst may be src.
//
// Fixed-point filters turn float taps into 16.16 integers with halves rounded
// away from zero (truncate(t + 0.5) for t >= 0, truncate(t - 0.5) below, t the
// tap * 65536 in single precision); each pass sums kernel x pixel in unsigned
// 32-bit arithmetic and shifts right by 16 (no half added). A sum that would
// run past 32 bits (only possible with taps adding up to more than 65537)
// saturates instead of wrapping. The passes pair tap i with tap m - 1 - i,
// so every kernel handed to them must be symmetric.
//
// Results: 0; -1 refused arguments (before any allocation, nothing written);
// -2 scratch memory short (nothing written); -3 (Laplacian) kernel
// construction failed.
#pragma once

#include <cstdint>

extern "C" {

// m normalised taps (nothing for m <= 0). sigma <= 0 with an odd m <= 7
// takes the binomial table (3 taps: 0.25, 0.5, 0.25); any other sigma <= 0
// becomes ((m - 1) * 0.5 - 1) * 0.3 + 0.8.
void ZvGaussianKernel(float* dst, int32_t m, double sigma);
// The 3-tap kernel of ZvImgGaussianblur: as ZvGaussianKernel(3, sigma) but
// with the truncated-series exponential ZvExpTaylor. `unused` is not read.
void ZvGaussianKernel3(float* dst, int32_t unused, double sigma);
// e^x as e^trunc(x) (2.718281 multiplied |n| times) times a 9-term series of
// the fraction.
double ZvExpTaylor(double x);

// 3x3 Gaussian blur of an 8-bit image in 16.16 (sigma <= 0: 0.25, 0.5,
// 0.25). Refuses null buffers, H <= 0, W < 1 and a sigma that is not a
// number (-1). Logs its memory failure (-2).
int32_t ZvImgGaussianblur(const uint8_t* src, int32_t H, int32_t W, int32_t unused1, float sigma, int32_t unused2,
                          uint8_t* dst);
// As ZvImgGaussianblur with the kernel of ZvGaussianKernel(3, sigma); never
// logs.
int32_t ZvImgGaussianblur_v2(const uint8_t* src, int32_t H, int32_t W, int32_t unused1, float sigma, int32_t unused2,
                             uint8_t* dst);
// m = k | 1 taps (an even k gives k + 1), border k / 2. `kernel` (m 16.16
// values) may be null: then ZvGaussianKernel(m, sigma) is converted. Refuses
// null buffers, H <= 0, W < 1, k < 0 or k > 1023 and, without a kernel, a
// sigma that is not a number (-1); -2 no memory.
int32_t ZvImgGaussianblur_16u(const uint16_t* src, int32_t H, int32_t W, int32_t k, float sigma,
                              const int32_t* kernel, uint16_t* dst);
// 9-tap float Gaussian (ZvGaussianKernel(9, sigma)), single precision, taps
// summed in order. Refuses null buffers, H <= 0, W < 1.
int32_t ZvGaussianBlur9_32f(const float* src, int32_t H, int32_t W, int32_t unused, float sigma, float* dst);
// (d2/dy2 + d2/dx2) * scale with the 9-tap kernels of ZvSobelKernels9.
// Refuses null buffers, W < 1 and H < 5 (its bottom border reflects four
// rows up).
int32_t ZvLaplacian9_32f(const float* src, int32_t H, int32_t W, int32_t unused, float scale, float* dst);

// Second-derivative kernel 1, 4, 4, -4, -10, -4, 4, 4, 1 and smoothing kernel
// 1, 8, 28, 56, 70, 56, 28, 8, 1. 0, or -2 when its scratch record cannot be
// had (nothing written).
int32_t ZvSobelKernels9(int32_t* deriv, int32_t* smooth, int32_t unused1, int32_t unused2, int32_t unused3);

// Single passes. Rows handed to the horizontal passes are bordered: W + 8
// (9 taps) or W + m - 1 elements.
void ZvSepRow9_32f(const float* row, int32_t W, const float* kernel, int32_t unused, float* dst);
void ZvSepCol9_32f(const float* const* rows, int32_t W, const float* kernel, int32_t unused, float* dst);
void ZvGaussRowPass_16u(const uint16_t* row, int32_t W, const int32_t* kernel, int32_t m, int32_t* dst);
void ZvGaussColPass_16u(const int32_t* const* rows, int32_t W, const int32_t* kernel, int32_t m, uint16_t* dst);
// The two 3-tap passes of the 8-bit blur; the vertical one stores the low
// byte.
void ZvGaussRow3_8u(const uint8_t* row, int32_t W, const int32_t* kernel, int32_t unused, int32_t* dst);
void ZvGaussCol3_8u(const int32_t* const* rows, int32_t W, const int32_t* kernel, int32_t unused, uint8_t* dst);

}  // extern "C"
