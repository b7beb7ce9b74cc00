// Scale-space keypoints: the records passed between the steps of one
// extraction and the two extraction drivers.
//
// A driver turns one 8-bit capture into two arrays of ST_Feature records,
// the maxima and the minima of the difference-of-Gaussian function, each
// with an orientation and a 256-bit descriptor. Everything else (pyramids,
// storages, keypoints, detection records) lives for one call only.
#pragma once

#include <cstdint>

#include "templates/zv_subtemplate.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_seq.h"
#include "toolkit/zv_storage.h"

extern "C" {

// Parameters of one extraction, filled by the template extraction from
// gAlgInfor and the capture; the drivers only read them.
typedef struct ST_FeatureParams {
    int32_t intvls;                // intervals per octave (3)
    float sigma;                   // base scale (1.6)
    float contrThr;                // contrast threshold (0.02)
    int32_t curvThr;               // edge (principal-curvature) ratio (15)
    int32_t imgDbl;                // non-zero: the base image is the input doubled
    int32_t descrWidth;            // descriptor cells per side (4)
    int32_t descrBins;             // orientation bins per cell (8)
    ST_Image* img;                 // DEPTH_8U capture
    uint8_t octvs;                 // number of octaves (2; 1 in algorithm mode 4)
    uint8_t areaPercent;           // valid area of the capture, 0..100
    uint8_t* validFlg;             // valid-area bits of img, or NULL
    uint8_t* badPixValidBitRefEn;  // bad-pixel bits of img, or NULL
    uint8_t descrVariantSel;       // 1: variant 0, 2: variant 1, else keep
    uint8_t algoMode;              // not read by the drivers
    uint8_t sensorColsLow;         // not read by the drivers
    uint8_t smallMode;             // non-zero: small mode (algorithm mode 4)
    float coordScale;              // output coordinate factor in small mode
} ST_FeatureParams;

// Where a keypoint was detected.
typedef struct ST_DetectionData {
    int32_t r;        // row in its octave
    int32_t c;        // column in its octave
    int32_t octv;     // octave, 0 = base image
    int32_t intv;     // interval 1..intvls
    float subintv;    // sub-interval offset of the refinement
    float scl;        // sigma * 2^(intv / intvls), set by the driver
} ST_DetectionData;

// Working keypoint. Sequences hold it by value; the element holding a
// `ddata` pointer owns that detection record.
typedef struct ST_KeyPoint {
    float x;          // column, in input-image pixels once the driver corrected it
    float y;          // row, same frame
    float ori;        // orientation in radians
    float contrast;   // |difference-of-Gaussian sample| at detection; the sort key
    int32_t type;     // 1 maximum, 0 minimum
    ST_DetectionData* ddata;
} ST_KeyPoint;

// The parameters of a normal extraction of `img`: the detector values of
// gAlgInfor, a doubled base image, two octaves, 4 x 4 cells of 8 bins, full
// valid area, no bitmaps, no small mode, coordinate factor 1.
void ZvInitFeatureParams(ST_FeatureParams* params, ST_Image* img);

// A new empty sequence of ST_KeyPoint elements in `storage` (the element
// size is the record's, whatever the toolkit's default is); NULL on failure.
ST_Seq* ZvCreateKeyPointSeq(ST_MemStorage* storage);

// Releases the detection record of every element (and clears the pointer);
// used before a sequence's storage is dropped.
void ZvReleaseKeyPointData(ST_Seq* seq);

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
