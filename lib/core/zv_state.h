// Process-wide parameter blocks shared by every layer of the library.
//
// They live at the bottom of the dependency graph so that the toolkit,
// quality, network and template layers can read them; the setters that write
// them belong to the public API (lib/api). All of it is unprotected global
// state: calls into one library instance must not overlap.
#pragma once

#include <cstdint>

extern "C" {

// Keypoint detector parameters.
typedef struct ST_AlgInfor {
    int32_t intvls;   // intervals per octave
    int32_t curvThr;  // edge (curvature ratio) threshold
    float sigma;      // base smoothing of the scale space
    float contrThr;   // contrast threshold
} ST_AlgInfor;

// Sensor parameters and mirrors of configuration switches read by the
// extraction, matching and template code.
typedef struct ST_SensorInfor {
    int32_t width;
    int32_t height;
    int32_t enrollMaxTplCount;
    int32_t alg_max_tpl_count;
    uint8_t farLevel;
    uint8_t algoMode;
    uint8_t improvedFrrEn;
    uint8_t improvedLevel;
    uint8_t updateTemplateOutsideEn;
    uint8_t updateFarLevel;
    int16_t updateTemplateThreshold;
    int16_t updateTemplateAreaThreshold;
    uint8_t templateBuffEn;
    uint8_t spaEn;
    uint8_t foreignBodyAttack;
    uint8_t smallSensor;
    uint16_t featureNumLimit;
    uint8_t badPixBitRef;
    uint8_t multiAreaMatchEn;
    uint8_t binImageEnhance;
    uint8_t nonFingerDetectVer;
    uint8_t fakeDetectMode;
    uint8_t imageStretchEn;
    uint8_t classifierOn;
    uint8_t negativeTemplateBuffEn;
    uint8_t mulTemplateCrossCheckEn;
    uint8_t adjustMatchEn;
    uint8_t smoothMode;         // pyramid smoothing mode, written by the extraction
    uint8_t descriptorVariant;  // 0..2, written by the extraction
} ST_SensorInfor;

extern ST_AlgInfor gAlgInfor;
extern ST_SensorInfor gSensorInfor;

extern uint16_t gChipCode;      // 0..12, read by networks and matcher
extern uint16_t gChipIndex;     // unbounded copy, read by the quality dispatch
extern uint16_t gModuleType;
extern uint16_t gMaxFeatureNum;
extern uint8_t gValidBitRef;
extern uint8_t gBadPixBitRef;

// Winning output of the latest network prediction (a raw score, or a
// probability after the pair network); 0 after initialisation.
extern float gPredictRate;

// Non-finger feature classifier settings: the parameter-set byte (1 selects
// the alternative sets for chip index 8) and the probability threshold.
extern uint8_t gNonFingerFlag;
extern float gNonFingerThreshold;

// Match-information record of the last identification: packed, 661 bytes,
// handed out byte for byte. Written by the matcher, identification, the
// template update and the template buffer; read by the API.
#pragma pack(push, 1)
typedef struct ST_ZorvaMachInfo {
    uint8_t quality;
    uint8_t area;
    uint8_t cond;
    int32_t fingerId;      // 255 when none
    int32_t matchIndex;    // 255 when none
    int32_t updateIndex;   // 255 when none
    int32_t pointNum;
    int32_t ransacScore;
    int32_t binScore;
    int32_t recallScore;
    int32_t matchScore;
    uint8_t matchScoreThr;
    uint8_t recallEn;
    int32_t uniformSizeMaxValue;
    int32_t uniformSizeMinValue;
    float minMaxRatio;
    int32_t uniformSize;
    int32_t overlapSize;
    float ration;
    float H_matrix[10];
    uint8_t subTempIndex[96];
    int32_t subTempScore[96];
    uint8_t subTempNum;
    uint8_t buffEnTotalCnt;
    uint8_t buffEnMatchCnt;
    uint8_t buffEnUpdateCnt;
    uint8_t buffEnUpdateIndex[16];
    // Matcher block (60 bytes): classifier inputs only the matcher writes and reads.
    uint8_t contrast;
    uint8_t rationPercent;
    uint8_t overlapPercent;
    uint8_t finalScore;
    uint8_t recallCount;
    uint8_t recallShare;
    uint8_t tplQuality;
    uint8_t tplArea;
    uint8_t tplCondition;
    uint8_t tplContrast;
    uint8_t overlapRowWidth;
    uint16_t overlapRowSpan;
    uint16_t diffRegionSize;
    int32_t ransacPerOverlap;
    int32_t classifierResult;
    uint8_t reverseMatch;
    float transformMatchRatios[9];
} ST_ZorvaMachInfo;
#pragma pack(pop)

extern ST_ZorvaMachInfo gZorvaMachInfo;
extern int32_t matchRet;        // result of the last match, -2 after a reset
extern int32_t gFeatureMaxNum;  // maxima of the last extraction
extern int32_t gFeatureMinNum;  // minima of the last extraction

// Which kind of call is running: 0 idle, 1 enrolment, 2 identification,
// 4 identification after its first attempt, 5 rescans of an
// identification. The matchers record their details by it.
extern uint32_t gAlgStage;
// 1 only while an identification extracts and matches a capture a second
// time without column normalisation.
extern uint8_t gImproveFeatureFlag;
// Largest match count the RANSAC step of the last verification found;
// cleared at the start of each verification against the enrolled fingers.
extern uint32_t maxMatchNum;

// Restores every block above to its load-time value (tests use it).
void ZvResetSharedState(void);

// Changes of settings through the public setters, each of which calls
// ZvSettingChanged: what was worked out under the settings before (the probe
// extractions the API keeps) is not taken again once the count moved, so a
// setting needs nothing beyond that call to be safe from stale answers.
// Only ever grows.
extern uint64_t gSettingsChanges;
void ZvSettingChanged(void);

}  // extern "C"

// The sensitivity setters know the classifier's two settings by these names;
// they are the same objects, so whatever a setter stores the classifier reads.
extern uint8_t& gNonFingerParamSel;  // = gNonFingerFlag
extern float& gNonFingerProbThr;     // = gNonFingerThreshold
