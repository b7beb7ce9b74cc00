// Gabor kernels tuned to a ridge orientation, the mapping of an angle to the
// kernel that serves it, and two orientation-adaptive filters applying a
// bank of kernels under a per-pixel orientation map (degrees 0..179 along the
// ridges; the filters add 90 to go across them). Plain buffers of
// rows x cols values in packed rows. Nothing here logs.
#pragma once

#include <cstdint>

extern "C" {

typedef struct ST_GaborParams {
    float gamma;     // aspect ratio of the envelope across the wave
    float sigma;     // width of the Gaussian envelope, pixels
    float theta;     // orientation, radians
    float psi;       // phase of the wave, radians
    uint32_t lambda; // wavelength, pixels
    int32_t radius;  // half size r; the kernel is (2r + 1) x (2r + 1)
} ST_GaborParams;

typedef struct ST_GaborKernel {
    uint16_t size;   // 2r + 1
    float* weights;  // size x size, rows; ZvSafeAlloc block owned by the record
} ST_GaborKernel;

// Builds one kernel normalised by the signed sum of its weights; the
// record's old weights are given back first.
// 0 done, -1 null record / parameters or a radius outside 0..32767, -2 no memory.
int32_t ZvGaborKernel(const ST_GaborParams* params, ST_GaborKernel* kernel);
// Index of the kernel serving an angle (degrees) for bins of width w
// degrees: 0 is the bin around 0 and 180. Never returns round(180 / w) or
// more: angles whose bin would lie one past the last kernel go to bin 0.
int32_t ZvAngleToBinIndex(int32_t angle, float binWidth);
// n kernels of radius r (theta_k = k * pi / n). Taps outside the image are
// left out and the sum divided by the weights used.
// 0 done, -1 bad argument, -2 no memory (dst untouched).
int32_t ZvGaborFilter_8u(const uint8_t* src, const uint8_t* orientation, uint16_t rows, uint16_t cols, float gamma,
                         float sigma, uint8_t n, uint32_t lambda, int32_t r, uint8_t* dst);
// Twelve 7x7 kernels, lambda 5, 16-bit output.
// 0 done, -1 bad argument, -2 no memory (dst untouched).
int32_t ZvGaborFilter12_16u(const uint8_t* src, const uint8_t* orientation, uint16_t rows, uint16_t cols,
                            float gamma, float sigma, uint16_t* dst);

}  // extern "C"
