#include "core/zv_state.h"

#include <cstddef>

namespace {

constexpr ST_AlgInfor kAlgInforInit = {3, 15, 1.6f, 0.02f};

constexpr ST_SensorInfor kSensorInforInit = {
    /*width*/ 96, /*height*/ 96, /*enrollMaxTplCount*/ 16, /*alg_max_tpl_count*/ 48,
    /*farLevel*/ 15, /*algoMode*/ 1, /*improvedFrrEn*/ 0, /*improvedLevel*/ 0,
    /*updateTemplateOutsideEn*/ 1, /*updateFarLevel*/ 16, /*updateTemplateThreshold*/ 0,
    /*updateTemplateAreaThreshold*/ 16, /*templateBuffEn*/ 0, /*spaEn*/ 1, /*foreignBodyAttack*/ 0,
    /*smallSensor*/ 0, /*featureNumLimit*/ 160, /*badPixBitRef*/ 0, /*multiAreaMatchEn*/ 0,
    /*binImageEnhance*/ 0, /*nonFingerDetectVer*/ 0, /*fakeDetectMode*/ 0, /*imageStretchEn*/ 0,
    /*classifierOn*/ 0, /*negativeTemplateBuffEn*/ 0, /*mulTemplateCrossCheckEn*/ 0,
    /*adjustMatchEn*/ 1, /*smoothMode*/ 4, /*descriptorVariant*/ 0,
};

static_assert(sizeof(ST_ZorvaMachInfo) == 661, "the match-information record is handed out byte for byte");

// The classifier threshold's load value is ours to choose: 0.5 is the value
// the setters fall back to for levels they do not know.
constexpr float kNonFingerThresholdInit = 0.5f;

}  // namespace

extern "C" {

ST_AlgInfor gAlgInfor = kAlgInforInit;
ST_SensorInfor gSensorInfor = kSensorInforInit;

uint16_t gChipCode = 2;
uint16_t gChipIndex = 0;
uint16_t gModuleType = 0;
uint16_t gMaxFeatureNum = 160;
uint8_t gValidBitRef = 0;
uint8_t gBadPixBitRef = 0;
float gPredictRate = 0.0f;

uint8_t gNonFingerFlag = 0;
float gNonFingerThreshold = kNonFingerThresholdInit;

ST_ZorvaMachInfo gZorvaMachInfo = {};
uint32_t gAlgStage = 0;
int32_t matchRet = -2;
int32_t gFeatureMaxNum = 0;
int32_t gFeatureMinNum = 0;
uint8_t gImproveFeatureFlag = 0;
uint32_t maxMatchNum = 0;
uint64_t gSettingsChanges = 0;

void ZvSettingChanged(void) { ++gSettingsChanges; }

void ZvResetSharedState(void) {
    gAlgInfor = kAlgInforInit;
    gSensorInfor = kSensorInforInit;
    gChipCode = 2;
    gChipIndex = 0;
    gModuleType = 0;
    gMaxFeatureNum = 160;
    gValidBitRef = 0;
    gBadPixBitRef = 0;
    gPredictRate = 0.0f;
    gNonFingerFlag = 0;
    gNonFingerThreshold = kNonFingerThresholdInit;
    gZorvaMachInfo = ST_ZorvaMachInfo{};
    gAlgStage = 0;
    matchRet = -2;
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    gImproveFeatureFlag = 0;
    maxMatchNum = 0;
}

}  // extern "C"

// The match-information record is handed out byte for byte: its layout is a contract.
static_assert(offsetof(ST_ZorvaMachInfo, fingerId) == 3, "fingerId follows the three rating bytes");
static_assert(offsetof(ST_ZorvaMachInfo, H_matrix) == 61, "transform after the overlap figures");
static_assert(offsetof(ST_ZorvaMachInfo, contrast) == 601, "matcher block is the last 60 bytes");

uint8_t& gNonFingerParamSel = gNonFingerFlag;
float& gNonFingerProbThr = gNonFingerThreshold;
