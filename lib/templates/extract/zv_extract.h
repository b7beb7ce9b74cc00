// Template extraction: one 8-bit capture of the sensor's size (gSensorInfor
// width x height, packed rows) becomes a sub-template: quality bytes, the
// valid-area mask, keypoints with descriptors, and the ridge bitmap.
//
// Pipeline of ZvGetTemplate: optional stretch, quality (or the caller's
// rating), the <= 250 map, optional bad-pixel bits, valid-area segmentation,
// the mode-4 column normalisation, the background flattening (spa) with the
// mode-4 local contrast, the valid area (band-pass variance mask in mode 4),
// the keypoint detector of the algorithm mode (mode 4 on a 3/2 enlarged
// image), the mode-4 denoising of the working image, and the bitmap
// (enhanced, small-sensor or plain generator). The optional steps follow the
// settings of gSensorInfor (imageStretchEn, badPixBitRef, spaEn, algoMode,
// binImageEnhance, smallSensor) and gImproveFeatureFlag.
//
// The caller's image is modified in place (stretched, normalised, filtered,
// and the invalid area set to 128). The sub-template must have been made by
// ZvCreateSubTemplate for the current geometry.
//
// The caller's packed capture is copied into the working images at their row
// stride (widths need not be multiples of 4). The in-place pre-filters
// (stretch, column normalisation, spa filter, local contrast) run on a copy
// that replaces the capture only when the filter reports success, so a filter
// failing part-way leaves the capture as it was. Fixtures
// tests/fixtures/templates/synth_*.bmp come from tools/synthprint;
// bench/bench_extract.cpp times the whole extraction per algorithm mode.
#pragma once

#include <cstdint>

#include "quality/zv_quality.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

// 0 done; -1 NULL image or sub-template, a sub-template not made for the
// current geometry, no working memory, or no feature array; -2 a mode-4
// valid-area step failed; -3 the detector gave no feature arrays.
// `given` (may be NULL): a rating already measured; its first four bytes are
// taken and no measure runs.
//
// On any failure after the arguments were accepted the sub-template holds no
// features (NULL array, featBufSize 0, both counts 0); its other fields are
// as they were. On success every field the extraction owns is written at
// once: features (at most 255 of each kind, the strongest first), counts,
// featBufSize, mask, quality bytes, zeroed links; then the bitmap with
// binWordNum (0, with a cleared bitmap, when the generator refused the image).
// Side effects: gFeatureMaxNum / gFeatureMinNum (detector counts),
// gZorvaTempupdateInfor->imageArea (when the record exists), ZvSpaFilterParams.
int32_t ZvGetTemplate(uint8_t* image, ST_SubTemplate* out, const FpSensorImageInfo* given);

// Reduced extraction of the slide flows: spa filter (radius 5), one octave,
// contrast 0.04, curvature 15, area 50, at most 50 features, no masks; no
// quality, stretch, valid area or mode-4 steps; the mask and quality bytes
// are left as they were. 0 done; -1 on every failure (same feature reset).
int32_t ZvGetTemplateLite(uint8_t* image, ST_SubTemplate* out);

}  // extern "C"
