// Scale-space keypoints: the two extraction drivers (the records passed
// between their steps are in zv_kp_types.h).
//
// A driver turns one 8-bit capture into two arrays of ST_Feature records,
// the maxima and the minima of the difference-of-Gaussian function, each
// with an orientation and a 256-bit descriptor. Everything else (pyramids,
// storages, keypoints, detection records) lives for one call only.
//
// The drivers write gSensorInfor.smoothMode on every call and
// descriptorVariant through the selector; the small mode leaves 170 in
// gMaxFeatureNum for later calls. Every path releases the detection records
// sequences still hold (ZvReleaseKeyPointData) before their storage goes.
// Tests: tests/templates/keypoints/ (a synthetic capture's keypoint counts and
// descriptor checksum guard bit-exactness in the plain and the sanitizer
// build); benchmark bench/bench_keypoint.cpp.
#pragma once

#include <cstdint>

#include "templates/keypoints/zv_kp_types.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_image.h"

extern "C" {

// The parameters of a normal extraction of `img`: the detector values of
// gAlgInfor, a doubled base image, two octaves, 4 x 4 cells of 8 bins, full
// valid area, no bitmaps, no small mode, coordinate factor 1.
void ZvInitFeatureParams(ST_FeatureParams* params, ST_Image* img);

// The extraction drivers. The low 32 bits of the result count the maxima
// written to *feat1, the high 32 bits the minima written to *feat2; both
// arrays come from ZvSafeAlloc and belong to the caller. The output pointers
// are written only when the run reaches the descriptor step (the caller sets
// them to NULL first). 0 on any failure.
// ZvGetMfsFeatures: histogram descriptors (algorithm modes 0, 2, 3, 4).
uint64_t ZvGetMfsFeatures(const ST_FeatureParams* params, ST_Feature** feat1, ST_Feature** feat2);
// ZvGetMfbFeatures: sampling-pattern descriptors (algorithm mode 1).
uint64_t ZvGetMfbFeatures(const ST_FeatureParams* params, ST_Feature** feat1, ST_Feature** feat2);

// Keeps a keypoint when the first in-image pixel of row trunc(y - 1),
// columns trunc(x - 1) .. while below x + 1, has its bit set in `mask`
// (one bit per pixel, row-major, least significant bit first); drops it
// (releasing its detection record) otherwise. Order is kept.
void ZvInValidPixelSet(ST_Seq* features, const uint8_t* mask, uint16_t height, uint16_t width);
// First cap on the candidates sorted by descending contrast: the histogram
// driver pops the weakest until at most 262 remain (160 when `small`); the
// pattern driver (`pattern` non-zero) pops one single weakest when more than
// 262.5 remain. Popped detection records are released; `scratch` receives
// the pops.
void ZvCapCandidates(ST_Seq* features, ST_KeyPoint* scratch, int32_t pattern, int32_t small);
// ddata->scl = sigma * 2^(intv / intvls) for every keypoint.
void ZvCalcFeatureScales(ST_Seq* features, float sigma, int32_t intvls);
// Halves x and y of every keypoint (doubled base image -> input image).
void ZvAdjustForImgDbl(ST_Seq* features);

}  // extern "C"
