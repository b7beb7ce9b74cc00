// Sub-templates, finger slots and the enrolled-template store.
//
// A sub-template holds what the matcher needs of one capture: its feature
// points, the binarised ridge bitmap, the validity mask and its links to the
// other sub-templates of the same finger. Five finger slots of up to 96
// sub-templates each form the store `gEnrolledTemplate`.
//
// ZvSubTemplateCopy allocates before it releases, so a failed copy leaves the
// destination as it was; clearing a sub-template zeroes its bitmap and mask.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

enum : int32_t {
    MAX_SUBTEMPLATES_PER_FINGER = 96,
    ZV_FINGER_NUM = 5,
    SUB_TEMPLATE_HEADER_SIZE = 485,     // headerSize of every sub-template
    ENROLL_TEMPLATE_HEADER_SIZE = 208,  // headerSize of every finger template
    ZV_FEATURE_SIZE = 44,               // one stored feature point
    ZV_MATCH_CODE_BYTES = 25,           // 2-bit link codes of slots 0..99
};

// "None" value of finger ids and sub-template indexes.
enum : uint8_t { ZV_NONE_ID = 255 };

// One feature point: position in capture pixels, orientation in radians and
// the 256 descriptor bits (bit k is bit k % 32 of word k / 32).
typedef struct ST_Feature {
    float x;
    float y;
    float ori;
    uint32_t descr[8];
} ST_Feature;

typedef struct ST_SubTemplate {
    ST_Feature* pTemplateFeature;  // N0 maxima then N1 minima; NULL without features
    uint8_t* templateBinDiscr;     // binBufSize bytes: ridge bitmap as 64-bit words
    uint8_t* templatePixValid;     // maskBufSize bytes: one bit per pixel, LSB first
    int32_t headerSize;            // SUB_TEMPLATE_HEADER_SIZE
    int32_t featBufSize;           // (N0 + N1) * 44, 0 without features
    int32_t binBufSize;
    int32_t maskBufSize;
    int32_t reservedWord;          // carried, never interpreted
    int32_t binWordNum;            // 64-bit bitmap words the generator wrote
    int16_t newAreaPercent;        // share of the frame this capture adds to the finger
    int16_t refIndex;              // sub-template this one is linked to
    ST_HMatrix refHMatrix;         // this -> refIndex
    ST_PackedTransform slotTransform[MAX_SUBTEMPLATES_PER_FINGER];  // this -> slot j
    uint8_t nFeatureNum[2];        // N0, N1
    uint8_t featureTypeNum;        // always 2
    uint8_t templateArea;
    uint8_t templateQuality;
    uint8_t templateCondition;
    uint8_t templateContrast;
    uint8_t reservedBytes[5];      // carried, never interpreted
    uint8_t matchCodes[ZV_MATCH_CODE_BYTES];  // 2-bit link code per slot
} ST_SubTemplate;

typedef struct ST_ZorvaEnrollTemplate {
    ST_SubTemplate subtemplates[MAX_SUBTEMPLATES_PER_FINGER];
    int32_t headerSize;  // ENROLL_TEMPLATE_HEADER_SIZE
    int16_t subtemplateOrder[MAX_SUBTEMPLATES_PER_FINGER];
    int16_t currentSubtemplatesNum;  // 0..96, compared as unsigned
    int16_t validFlg;
    int32_t headerFlag;
    int32_t structSize;  // ZV_ENROLL_STRUCT_SIZE once valid; a legacy layout's record size
    int32_t totalNewArea;
} ST_ZorvaEnrollTemplate;

extern ST_ZorvaEnrollTemplate* gEnrolledTemplate[ZV_FINGER_NUM];

// Buffer sizes for the current sensor geometry (gSensorInfor width x height).
uint32_t ZvSubTemplateBinBufSize(void);
uint32_t ZvSubTemplateMaskBufSize(void);

// 0; -1 record already holds buffers or the geometry is unusable; -2 no memory.
int32_t ZvInitSubTemplate(ST_SubTemplate* tpl);
ST_SubTemplate* ZvCreateSubTemplate(void);
void ZvFreeSubTemplate(ST_SubTemplate* tpl);
void ZvDestroySubTemplate(ST_SubTemplate* tpl);
void ZvClearSubTemplate(ST_SubTemplate* tpl);
// No features: the block is freed and the size and both counts are zero
// (the mask and bitmap stay as they are).
void ZvDropSubTemplateFeatures(ST_SubTemplate* tpl);
// 0; -1 destination not initialised; -2 geometry differs; -3 no memory
// (destination unchanged).
int32_t ZvSubTemplateCopy(ST_SubTemplate* dst, const ST_SubTemplate* src);

void ZvSet2BitValue(uint8_t* codes, uint8_t slot, uint8_t code);
uint8_t ZvGet2BitValue(const uint8_t* codes, uint8_t slot);

int32_t ZvInitErollTemplate(void);
void ZvFreeEnrollTemplates(void);
void ZvClearEnrollTemplate(uint16_t fingerId);
int32_t ZvClearEnrollTemplateIfAny(uint16_t fingerId);
int32_t ZvRemoveEnrollTemplate(uint16_t fingerId);

}  // extern "C"
