// The records passed between the steps of one keypoint extraction, and the
// keypoint sequences that carry them; shared by the drivers (zv_keypoint.h)
// and the steps (pyramid, extrema, orientation, descriptors).
//
// Keypoint sequences are made by ZvCreateKeyPointSeq: their element is
// sizeof(ST_KeyPoint), never the toolkit's default element size. The element
// holding a ddata pointer owns that detection record.
#pragma once

#include <cstdint>

#include "templates/store/zv_subtemplate.h"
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

// A new empty sequence of ST_KeyPoint elements in `storage` (the element
// size is the record's, whatever the toolkit's default is); NULL on failure.
ST_Seq* ZvCreateKeyPointSeq(ST_MemStorage* storage);

// Releases the detection record of every element (and clears the pointer);
// used before a sequence's storage is dropped.
void ZvReleaseKeyPointData(ST_Seq* seq);

}  // extern "C"
