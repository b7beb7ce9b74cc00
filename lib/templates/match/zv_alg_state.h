// Algorithm state of the matching side: creation and teardown of the
// template store and match-state records, the FAR-level score tables and the
// small parameter setters and getters over the shared parameter blocks.
//
// The teardown reaches lib/nn only through ZvReleaseNetModels, which frees
// every network.
#pragma once

#include "core/zv_far_level.h"
#include <cstdint>

#include "core/zv_geometry.h"
#include "core/zv_state.h"

extern "C" {

enum : uint32_t { ZV_FAR_LEVEL_NUM = 32 };

// Minimum identify score and minimum update score per FAR level. Read them
// only through the two accessors below, which bound the level.
extern const uint8_t gFarLevelScoreThr[ZV_FAR_LEVEL_NUM];
extern const uint8_t gUpdateFarLevelScoreThr[ZV_FAR_LEVEL_NUM];

// Threshold of a level; a level beyond the table answers the strictest
// threshold of the table, so a corrupted level never loosens matching.
uint8_t ZvFarLevelScoreThr(uint32_t level);
uint8_t ZvUpdateFarLevelScoreThr(uint32_t level);
// Smallest level above `level` whose threshold is at least 5 points
// stricter; ZV_FAR_LEVEL_MAX where the table has none.
uint8_t ZvRaisedFarLevel(uint32_t level);
uint8_t ZvRaisedUpdateFarLevel(uint32_t level);

// 0, or -1 with all state released.
int32_t ZvInitAlgorithm(void);
// Always 0; safe to call any number of times.
int32_t ZvDeinitAlgorithm(void);
int32_t ZvInitTempalteBuf(void);
void ZvFreeTemplateBuf(void);
int32_t ZvResetTemplateBufOrder(void);


// Parameter functions.
void ZvSetVerifyFarLevel(uint8_t level);
void ZvSetUpdateFarLevel(uint8_t level);
void ZvRaiseVerifyFarLevel(void);
uint8_t ZvGetAlgFarLevel(void);
void ZvGetVerifyFarLevel(uint8_t* level, uint8_t* threshold);
void ZvSetSensorColsRows(int16_t cols, int16_t rows);
void ZvSetEnrollMaxTpl(int32_t n);
void ZvSetFpAlgMaxTpl(int32_t n);
void ZvSetAlgoMode(uint8_t mode);
void ZvSetForeignBodyAttackSwitch(uint8_t v);
void ZvSetSpaEn(uint8_t v);
void ZvUpdateTemplateOutsideEn(uint8_t v);
void ZvSetUpdateTemplateThreshold(int16_t v);
void ZvSetUpdateTemplateAreaThreshold(int16_t v);
void ZvSetImprovedFrrEn(void);
void ZvSetImprovedLevel(uint8_t v);
void ZvSetTemplateBuffEn(uint8_t v);
void ZvSetMultiAreaMatchEn(uint8_t v);
void ZvSetBadPixBitRef(uint8_t v);
void ZvSetBinImageEnhance(uint8_t v);
void ZvSetNonFingerDetectVer(uint8_t v);
void ZvSetFakeFingerDetectMode(uint8_t v);
void ZvSetImageStretchEn(uint8_t v);
void ZvSetClassifierOn(uint8_t v);
void ZvSetNegativeTemplateBuffEn(uint8_t v);
void ZvSetMulTemplateCrossCheckEn(uint8_t v);
void ZvSetAdjustMatchEn(uint8_t v);
void ZvSetChipCode(uint16_t code);
uint16_t ZvGetChipCode(void);
void ZvSetChipIndex(uint16_t index);
void ZvSetModuleType(uint16_t type);
void ZvSetValidBitRef(uint8_t v);
uint8_t ZvGetValidBitRef(void);
void ZvSetBadPixMaskEn(uint8_t v);
uint8_t ZvGetBadPixMaskEn(void);
void ZvSetContrCurvThr(float contrThr, uint32_t curvThr);
void ZvSetMaxFeatureNum(uint16_t n);
void ZvSetFeatureNumCap(uint16_t n);
uint16_t ZvGetMaxFeatureNum(void);
uint16_t ZvGetDefaultMaxFeatureNum(void);
void ZvGetAlgInfor(ST_AlgInfor* out);
uint8_t ZvSetNonFingerSensitivity(uint8_t param, uint8_t sensitivity);
uint32_t ZvGetMatchScore(void);
void ZvClearMatchScore(void);
int32_t ZvGetMatchTransform(ST_HMatrix* out);
void ZvClearMatchTransform(void);
uint32_t ZvGetVerifyFingerId(void);
uint32_t ZvGetVerifyTemplateId(void);
uint32_t ZvGetUpdateTemplateId(void);
void ZvClearVerifyFingerId(void);
void ZvClearVerifyTemplateId(void);
void ZvClearUpdateTemplateId(void);
void ZvGetFeatureNum(int32_t* maxNum, int32_t* minNum);
int32_t ZvClearFeatureNum(void);
uint16_t ZvGetCurrentSubtemplatesNum(uint8_t fingerId);
uint32_t ZvGetValidPixelPercent(const uint8_t* image);
void ZvClearByte(uint8_t* p);

}  // extern "C"
