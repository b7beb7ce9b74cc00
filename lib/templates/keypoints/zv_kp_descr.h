// 256-bit binary descriptors of keypoints.
//
// Histogram form: a d x d x n (4 x 4 x 8) histogram of gradient orientations
// relative to the keypoint's orientation over a rotated grid, turned into
// bits by one of three rules (gSensorInfor.descriptorVariant). Pattern form:
// 256 brightness comparisons between 45 points of a rotated ring pattern.
// Bit k is bit k % 32 of word k / 32; the layout is part of stored templates.
#pragma once

#include <cstdint>

#include "templates/keypoints/zv_kp_types.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_seq.h"

extern "C" {

// Spatial weights of the histogram descriptor, per interval 1..3, indexed
// [|dy|][|dx|]. Generated once by tools/kpweights and never changed: stored
// templates depend on them. Each is a Gaussian of the offset, peak 1, sigma =
// d x A / 2 pixels (A = 3 x 1.6 x 2^(i/3) for interval i); `kpweights
// measure` compared that width with others on FVC captures.
extern const float kZvDescrWeight[3][16][16];
// Weights of the pooled form: entry |dy| * 19 + |dx| of each 37 x 37 block.
extern const float kZvDescrWeightPooled[3][37 * 37];
// The sampling pattern (x, y) and its 256 comparison pairs.
extern const float kZvPatternPoints[45][2];
extern const uint8_t kZvPatternPairs[256][2];

// Measurement tools may point this at other tables to compare weightings;
// NULL (the library's value) selects kZvDescrWeight.
extern const float (*gZvDescrWeightOverride)[16][16];

void ZvComputeDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr, ST_Image*** dogPyr,
                          int32_t descrWidth, int32_t descrBins);
void ZvComputeDescriptorsPooled(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr, ST_Image*** dogPyr,
                                int32_t descrWidth, int32_t descrBins);
void ZvComputePatternDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr);

// Bit rules over a 4 x 4 x 8 histogram.
void ZvHistToDescr(const float* hist, ST_Feature* feat);
void ZvHistToDescrMedian(const float* hist, ST_Feature* feat);
void ZvHistToDescrCellMean(const float* hist, ST_Feature* feat);
void ZvHistToDescrSelect(const float* hist, ST_Feature* feat);

}  // extern "C"
