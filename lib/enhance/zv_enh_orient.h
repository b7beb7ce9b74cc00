// Gradient-direction field at half resolution, orientation-adaptive
// smoothing with 14 elongated Gaussian kernels, local min/max quantisation,
// 2x down-sampling and a forward-mapping rotation. Raw row-major planes.
#pragma once

#include <cstdint>

extern "C" {

typedef struct ST_OrientedKernel {
    int32_t size;     // 2r + 1
    float* weights;   // size x size, rows = y offset -r..r; ZvSafeAlloc block
} ST_OrientedKernel;

typedef struct ST_OrientedKernelParams {
    float ratio;
    float sigmaFactor;
    float angle;  // radians
    int32_t radius;
} ST_OrientedKernelParams;

// Smooths every pixel with the kernel matching its field direction; window
// positions outside the image are left out of both sums; a pixel with a zero
// weighted sum, or a quotient that is not a number (a kernel of ratio 0 with
// sigma factor 0, say), keeps its source value. dst may be src and
// is written only once the field and the kernels exist. 0; -1 no memory, a
// null pointer, a negative radius, or an image below 4 x 4 (the field's box
// needs a 2 x 2 half plane).
int32_t ZvOrientedSmooth_16u(const uint16_t* src, int32_t width, int32_t height, float ratio, int32_t radius,
                             float sigmaFactor, uint16_t* dst);

// Direction of the dominant gradient in whole degrees 1..180 for every pixel
// (2 x 2 blocks from the half plane; an odd last row / column stays 0).
// Needs height and width of at least 2 x boxRadius (and 2). 0; -1 no memory
// or refused.
int32_t ZvOrientField_16u(const uint16_t* src, int32_t height, int32_t width, int32_t boxRadius, uint8_t* field);

// (v - lo) x 256 / (hi - lo + 1), rounded, over the clipped local window;
// 255 where the window is flat. dst may be src. 0; -1 no memory or refused.
int32_t ZvLocalQuati_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, int16_t* dst);

// [1 2 1] x [1 2 1] / 16 halving with sampled borders; half-plane writes
// stay inside halfRows x halfCols.
void ZvHalfDownsample_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t halfRows, int32_t halfCols,
                          uint16_t* half);
void ZvHalfDownsample_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t halfRows, int32_t halfCols,
                         uint8_t* half);

// Forward-mapping rotation about (width / 2, height / 2) with bilinear
// splatting in 10-bit fixed point. 0; -1 no memory or refused.
int32_t ZvRotateImage_8u(const uint8_t* src, int32_t width, int32_t height, float angle, uint8_t* dst);

// One kernel of the smoothing bank; the record's old weights are released.
// 0; -1 null record or parameters (or a negative radius); -2 no memory.
int32_t ZvOrientedKernel(const ST_OrientedKernelParams* params, ST_OrientedKernel* kernel);

// The field's steps on their own: doubled-angle Sobel terms (16x gradients,
// zero border), their conversion to degrees, and the 2 x 2 block spreading.
void ZvDoubleAngleGrad_16u(const uint16_t* half, int32_t halfRows, int32_t halfCols, int32_t* A, int32_t* B);
void ZvDoubleAngleToDegrees(const int32_t* A, const int32_t* B, int32_t rows, int32_t cols, uint8_t* degrees);
void ZvBlockUpsample2x_8u(const uint8_t* half, int32_t halfRows, int32_t halfCols, int32_t width, uint8_t* full);

}  // extern "C"
