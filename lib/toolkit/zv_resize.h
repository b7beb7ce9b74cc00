// Resizing, up-sampling and pixel-type conversion of ST_Image.
//
// Addressing: the nearest-neighbour and float-halving resamplers, the
// 8-bit conversions and ZvSubImage read and write packed rows (pixel (x, y) at
// element y * width + x, ignoring widthStep); ZvHalveMean_32f, ZvUpSample and
// ZvConvertScale follow each image's widthStep.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// 8-bit sources go to ZvResizeNearest_8u; float sources are halved
// (dst(x, y) = src(2x, 2y)). 0 done, -1 null image or empty/oversized
// destination, 2 depth not handled.
int32_t ZvResize(const ST_Image* src, ST_Image* dst);

// Nearest-neighbour resampling of an 8-bit image to the destination's size.
// 0 done, -2 source not DEPTH_8U, -1 empty destination or missing pixels.
int32_t ZvResizeNearest_8u(const ST_Image* src, ST_Image* dst);

// dst(x, y) = src(2x, 2y). 0 done, -2 source not DEPTH_32F, -1 empty or
// oversized destination (more than (w + 1) / 2 by (h + 1) / 2) or missing pixels.
int32_t ZvResizeHalf_32f(const ST_Image* src, ST_Image* dst);

// New image of half the size holding the mean of each 2x2 block; NULL for a
// missing source, an odd side or no memory.
ST_Image* ZvHalveMean_32f(const ST_Image* src);

// Doubles a DEPTH_32F image with cubic convolution (parameter -0.75). The
// destination must be DEPTH_32F and exactly twice the source in each
// direction; sources below 3x3 are refused. 1 done, 0 refused or no memory.
uint8_t ZvUpSample(const ST_Image* src, ST_Image* dst);

// Cubic-convolution weights (A = -0.75) for a fraction x in [0, 1].
void ZvInterpolateCubic(float x, float* coeffs);

// dst(x, y) = src byte * scale + shift, 8-bit into float, strided rows.
void ZvConvertScale(const ST_Image* src, ST_Image* dst, float scale, float shift);

// Float to 8-bit without rescaling: the low byte of truncate(v * 255).
// Creates the destination when *dst is NULL (the caller owns it).
void ZvFloatImage2U8(const ST_Image* src, ST_Image** dst);

// Any depth to a new 8-bit image with min-max normalisation.
ST_Image* ZvImage2U8Norm(const ST_Image* src);

// dst[k] = src2[k] - src1[k] over the floats of src1's buffer.
void ZvSubImage(const ST_Image* src1, const ST_Image* src2, ST_Image* dst);

}  // extern "C"
