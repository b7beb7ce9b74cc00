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

// Non-finger feature classifier settings.
extern uint8_t gNonFingerFlag;
extern float gNonFingerThreshold;
extern uint8_t gNonFingerParamSel;
extern float gNonFingerProbThr;

// Restores every block above to its load-time value (tests use it).
void ZvResetSharedState(void);

}  // extern "C"
