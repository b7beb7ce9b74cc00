// Extremum search in the difference-of-Gaussian pyramid with sub-pixel and
// sub-interval refinement and the edge test, and the candidate sort.
//
// intvls above 5 is refused: the border table has six entries. The candidate
// sort (zv_kp_sort.cpp) is a three-way quicksort whose exchanges fix the order
// of equal contrasts; that order reaches stored templates, so its steps are
// literal.
#pragma once

#include <cstdint>

#include "templates/keypoints/zv_kp_types.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_seq.h"
#include "toolkit/zv_storage.h"

extern "C" {

// Border of the searched area per interval (index 0 unused by the search):
// rows and columns t .. side - t - 1 with t = kZvKpBorder[interval].
extern const int32_t kZvKpBorder[6];

// Finds the keypoints of all octaves into a new sequence in `storage`
// (*features). intvls must be 1..5. 0 done; -1 bad arguments; -2 no memory
// for the sequence or the feature mask.
int32_t ZvScaleSpaceExtrema(ST_Image*** dogPyr, int32_t octvs, int32_t intvls, float contrThr, int32_t curvThr,
                            ST_Seq** features, ST_MemStorage* storage);

// Refines the candidate at (octv, intv, r, c); a new keypoint with its
// detection record (the caller owns both) or NULL when the refinement leaves
// the searched area, does not converge in five steps, or the interpolated
// contrast is too low.
ST_KeyPoint* ZvInterpExtremum(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, int32_t intvls,
                              float contrThr);
// A zeroed keypoint linked to a zeroed detection record; NULL when the
// keypoint cannot be had; without a detection record when only that failed.
ST_KeyPoint* ZvNewFeature(void);
// Releases a keypoint from ZvNewFeature with its detection record.
void ZvReleaseFeature(ST_KeyPoint** feat);

// One refinement step: offsets -H^-1 * gradient (interval, row, column).
void ZvInterpStep(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float* xi, float* xr,
                  float* xc);
// Gradient (dy, dx, ds), central differences halved.
void ZvDeriv3D(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float out[3]);
// Hessian in (row, column, interval) order.
void ZvHessian3D(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float out[3][3]);
// Inverse of a symmetric 3x3 matrix (upper triangle read) by its adjugate.
void ZvInvertSym3x3(const float m[3][3], float inv[3][3]);
// Pixel of a DEPTH_32F image; 0.0 for a NULL image.
float ZvGetPixel(const ST_Image* img, int32_t r, int32_t c);
// 1 maximum, -1 minimum, 0 neither over the 27 samples around (r, c).
int32_t ZvIsExtremum(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c);
// 1 when (r, c) of dog_img is edge-like (or an argument is NULL), else 0.
int32_t ZvIsTooEdgeLike(const ST_Image* dog_img, const void* aux, int32_t r, int32_t c, int32_t curvThr);
// D + 0.5 * (dx * xc + dy * xr + ds * xi) at (octv, intv, r, c).
float ZvInterpContr(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float xi, float xr,
                    float xc);

// 1 when a's contrast is below b's, -1 when above, 0 otherwise (NaN too).
int32_t ZvFeatureCmp(const ST_KeyPoint* a, const ST_KeyPoint* b, void* aux);
typedef int32_t (*ZvKeyPointCmp)(const ST_KeyPoint* a, const ST_KeyPoint* b, void* aux);
// In-place three-way quicksort of a keypoint sequence by descending contrast.
// Not stable, but the order of equal elements is fixed by the algorithm and
// is part of the result. Always compares with ZvFeatureCmp.
void ZvSeqSort(ST_Seq* seq, ZvKeyPointCmp cmp, void* aux);

}  // extern "C"
