// Float smoothing and local normalisation used before a capture is
// binarised into a template bitmap: a separable Gaussian into a float image
// (ZvGaussImg) and a per-pixel placement between the darkest and brightest
// value of its neighbourhood (ZvQuantiImg), with the pieces they are built
// from. Rows are addressed through widthStep. Results: 0, or 0xFFFF with a
// level-5 log line.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// Gaussian smoothing of a DEPTH_8U image with mirrored (symmetric) borders
// into a DEPTH_32F image of the same size (created when *dst is NULL).
uint16_t ZvGaussImg(const ST_Image* src, float sigma, ST_Image** dst);
// Odd-length Gaussian mask summing to 1; length trunc(6 sigma + 0.5) | 1.
// A mask already in *mask is given back first.
uint16_t ZvGenConvMask(const float* sigma, uint16_t* length, float** mask);
// Symmetric border of span / 2 on each side of a DEPTH_8U image.
uint16_t ZvImgBoundFill_8u(const ST_Image* src, uint16_t vSpan, uint16_t hSpan, ST_Image** dst);
// Separable correlation of a bordered DEPTH_8U image with the mask into a
// DEPTH_32F image smaller by the mask's radius on every side.
uint16_t ZvGenConvImg(const ST_Image* src, const uint16_t* length, const float* mask, ST_Image** dst);
// Symmetric border of the given rows / columns around a DEPTH_32F image.
uint16_t ZvImgBoundFill_32f(const ST_Image* src, uint16_t borderRows, uint16_t borderCols, ST_Image** dst);
// out = (v - min) / (max - min) over the (2R + 1)^2 window around each
// pixel (a flat window gives NaN). DEPTH_32F in and out.
uint16_t ZvQuantiImg(const ST_Image* src, uint16_t radius, ST_Image** dst);

}  // extern "C"
