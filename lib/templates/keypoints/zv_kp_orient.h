// Keypoint orientation: a 36-bin gradient histogram around each keypoint,
// smoothed twice; the strongest strict peak sets the keypoint's orientation
// and every other strict peak of at least 0.8 x the maximum becomes a copy of
// the keypoint with its own orientation.
//
// Gradients come from the Gaussian level of the keypoint and are cached in
// the cleared difference pyramid: orientations of interval i in level i - 1,
// magnitudes in level i + 2 of the octave; a pixel whose two cached values
// are both 0.0 is (re)computed.
#pragma once

#include <cstdint>

#include "templates/keypoints/zv_kp_types.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_seq.h"

extern "C" {

// Gaussian weights of the weighted histogram, [|dy|][|dx|], per interval.
extern const float kZvOriWeight1[10][10];
extern const float kZvOriWeight2[12][12];
extern const float kZvOriWeight3[15][15];

// Fast arctangent for 0 <= t < 1 (odd series to t^9 plus a tabulated
// correction), in single precision.
float ZvFastAtanUnit(float t);

void ZvCalcMfsFeatureOris(ST_Seq* features, ST_Seq* extra, ST_Image*** gaussPyr, ST_Image*** dogPyr);
void ZvCalcBriskFeatureOris(ST_Seq* features, ST_Seq* extra, ST_Image*** gaussPyr, ST_Image*** dogPyr);
// The dominant orientation of the first `count` keypoints only (the weighted
// histogram, or the plain one when `pattern` is non-zero), no copies: what
// the two calls above leave in those keypoints. For a caller that keeps
// only leading keypoints, ahead of every copy. Answers how many copies the
// calls above would have put in `extra`, counted up to 2 (0, 1 or 2).
int32_t ZvCalcLeadingFeatureOris(ST_Seq* features, int32_t count, ST_Image*** gaussPyr, ST_Image*** dogPyr,
                                 int32_t pattern);
// Histograms of one keypoint; `dog` is the octave's level array (the cache).
float* ZvMfsOriHist(const ST_Image* img, ST_Image** dog, const ST_DetectionData* d, float hist[36]);
float* ZvBriskOriHist(const ST_Image* img, ST_Image** dog, const ST_DetectionData* d, float hist[36]);
// Gradient at (y, x) with the fast arctangent; with descriptorVariant 2 or
// more the magnitude is the Laplacian angle instead. Always 1.
int32_t ZvCalcGradMagOri(const ST_Image* img, int32_t y, int32_t x, float* mag, float* ori);
int32_t ZvCalcGradMagOriExact(const ST_Image* img, int32_t y, int32_t x, float* mag, float* ori);
// Circular [0.25, 0.5, 0.25] filter.
void ZvSmoothOriHist(float hist[36]);
// Largest bin (lowest index wins a tie) and its value.
float ZvDominantOri(const float hist[36], int32_t* bin);
void ZvAddGoodOriFeatures(ST_Seq* extra, float hist[36], int32_t dom, float thr, ST_KeyPoint* feat);
ST_KeyPoint* ZvCloneFeature(const ST_KeyPoint* feat);

}  // extern "C"
