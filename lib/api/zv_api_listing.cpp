// Configuration listing: the effective configuration written to the log
// channel as the host's configuration code would read.
#include <cstring>

#include "api/zv_api_sensor.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Logs the configuration as a sequence of setter calls, followed by version lines.
// zorva_ShowSensorConfig is the entry point: it checks the config pointer, passes the struct to
// ShowSetters, logs the NEON line and prints the versions through a scratch block. Values come
// from the struct, from globals and from a chip query, while some lines are fixed text. The setter
// lines are only strings; none of those setters is called here.
constexpr uint32_t kVersionBytes = 64;

// The literals are joined at compile time, so fmt must itself be a string literal. The comma
// before __VA_ARGS__ demands at least one value; lines without values use ZV_SHOW_TEXT.
#define ZV_SHOW(fmt, ...) ZV_LIB_LOG(ZV_LOG_INFO, "" fmt "\n", __VA_ARGS__)
// The text becomes the format string, so a percent sign in it would be read as a conversion.
#define ZV_SHOW_TEXT(text) ZV_LIB_LOG(ZV_LOG_INFO, "" text "\n")

// The reference means the caller must rule out a null config first. Nothing enumerates the struct,
// so a new setting appears in the listing only once it gets its own line here.
void ShowSetters(const ST_ZorvaConfigInfo& c) {
    ZV_SHOW_TEXT("//............Sensor And Algo Config............");
    ZV_SHOW_TEXT("// 1. sensor config.");
    ZV_SHOW_TEXT("zorva_SensorResourceCreate();");
    ZV_SHOW("zorva_SetFpSensorColsRows(%d, %d);", static_cast<int>(c.cols), static_cast<int>(c.rows));
    // The chip here and the module type below are not fields of c, so the struct alone does not
    // reproduce the listing.
    ZV_SHOW("zorva_IcInfoSwitch(%d);", ZvApiSensorChip());
    ZV_SHOW("zorva_SetImageBit(%d);", c.sensorImageBit);
    ZV_SHOW("zorva_SetModuleType(%d);", gModuleType);
    ZV_SHOW("zorva_SetAlgoMode(%d);", c.algoMode);
    ZV_SHOW("zorva_SetNonFingerDetect(%d, %d, %d);", c.nonFingerDetectVer, c.nonFingerDetectParam1,
            c.nonFingerDetectParam2);
    ZV_SHOW("zorva_SetFakeFingerDetect(%d, %d, %d);", c.fakeDetectMode, c.fakeDetectMethod, c.fakeDetectSensitivity);
    ZV_SHOW("zorva_SetForeignBodyAttackSwitch(%d);", c.foreignBodyAttackSwitch);
    ZV_SHOW("zorva_SpaEn(%d);", c.spaEn);
    ZV_SHOW("zorva_SetBadPixBitRef(%d);", c.badPixBitRef);
    // The 0 is part of the literal, so this line reads the same whatever the configuration holds.
    ZV_SHOW_TEXT("zorva_SetValidBitRef(0);");
    ZV_SHOW("zorva_SetAdjustMatchEn(%d);", c.adjustMatchEn);

    ZV_SHOW_TEXT("// 2. enroll config.");
    ZV_SHOW("zorva_SetSlideEnrollEn(%d);", c.slideEnrollEn);
    ZV_SHOW("zorva_EnrollNonFingerDetect(%d);", c.enrollNonFingerDetect);
    ZV_SHOW("zorva_EnrollNonFingerDetectNet(%d);", c.enrollNonFingerDetectNet);
    ZV_SHOW("zorva_EnrollmentDuplicateCheckEn(%d);", c.enrollmentDuplicateCheckEn);
    ZV_SHOW("zorva_SetFpAlgMaxTpl(%d);", c.fpAlgMaxTpl);
    ZV_SHOW("zorva_SetEnrollMaxTpl(%d);", c.enrollMaxTpl);
    // Two decimals are kept: 0.456 is listed as 0.46, so the printed call may not carry the exact
    // value in force.
    ZV_SHOW("zorva_SetImageValidAreaScale(%.2f);", static_cast<double>(c.imageValidAreaScale));
    ZV_SHOW("zorva_SetImageQualityScore(%d);", c.imageQualityScore);
    ZV_SHOW("zorva_SetImageValidCondScale(%d);", c.imageValidCondScale);
    ZV_SHOW("zorva_SetEnrollmentTipsEn(%d);", static_cast<int>(c.enrollmentTipsEn));
    ZV_SHOW("zorva_SetEnrollmentTipsParameter(%d, %d, %d, %d);", static_cast<int>(c.tipsMinArea),
            static_cast<int>(c.tipsMaxArea), c.tipsDelta, c.tipsAngle);

    ZV_SHOW_TEXT("// 3 identify config.");
    ZV_SHOW("zorva_IdentifyNonFingerDetect(%d);", c.identifyNonFingerDetect);
    ZV_SHOW("zorva_IdentifyNonFingerDetectNet(%d);", c.identifyNonFingerDetectNet);
    // The cast is part of the printed text and only the number is filled in, so level 3 is logged
    // as zorva_SetAlgFarLevel((zv_far_t)3);
    ZV_SHOW("zorva_SetAlgFarLevel((zv_far_t)%d);", c.algFarLevel);
    ZV_SHOW("zorva_SetImageVerifyValidAreaScale(%.2f);", static_cast<double>(c.imageVerifyValidAreaScale));
    ZV_SHOW("zorva_SetImageVerifyQualityScore(%d);", c.imageVerifyQualityScore);
    ZV_SHOW("zorva_SetImageVerifyValidCondScale(%d);", c.imageVerifyValidCondScale);
    ZV_SHOW("zorva_SetImageRescanCnt(%d);", c.imageRescanCnt);
    ZV_SHOW("zorva_SetNormalImageRescanCnt(%d);", c.normalImageRescanCnt);
    ZV_SHOW("zorva_SetRescanOverlapAreaThreshold(%d);", c.rescanOverlapAreaThreshold);
    ZV_SHOW("zorva_SetForceIdentifyEnable(%d);", c.forceIdentifyEnable);
    ZV_SHOW("zorva_SetMultiAreaMatchEn(%d);", c.multiAreaMatchEn);
    ZV_SHOW("zorva_SetMulTemplateCrossCheckEn(%d);", c.mulTemplateCrossCheckEn);
    ZV_SHOW("zorva_SetTemplateBuffEn(%d);", c.templateBuffEn);
    ZV_SHOW("zorva_SetNegativeTemplateBuffEn(%d);", c.negativeTemplateBuffEn);
    ZV_SHOW("zorva_SetClassifierOn(%d);", c.classifierOn);
    ZV_SHOW("zorva_SetAbnormalImgDetectMode(%d);", c.abnormalImgDetectMode);

    ZV_SHOW_TEXT("// 4. update config.");
    ZV_SHOW("zorva_SetUpdateTemplateFarLevel((zv_far_t)%d);", c.updateTemplateFarLevel);
    ZV_SHOW("zorva_UpdateTemplateOutsideEn(%d);", c.updateTemplateOutsideEn);
    ZV_SHOW("zorva_SetSmallAreaImageUpdateEn(%d);", c.smallAreaImageUpdateEn);

    ZV_SHOW_TEXT("// 5. image pre-process config.");
    ZV_SHOW("zorva_SetBinImageEnhance(%d);", c.binImageEnhance);
    ZV_SHOW("zorva_SetImageContrastEnhance(%d, %d, %d);", c.contrastEnhanceEn, c.contrastEnhanceColMargin,
            c.contrastEnhanceRowMargin);
    ZV_SHOW("zorva_SetImageStretchEn(%d);", c.imageStretchEn);
    ZV_SHOW("zorva_FilterEnhance(%d, %d);", c.filterEnhanceEn, c.filterEnhanceThreshold);
    ZV_SHOW("zorva_SetImproveFeatureEn(%d);", c.improveFeatureEn);

    ZV_SHOW_TEXT("// 6. other config.");
    ZV_SHOW_TEXT("zorva_DebugInfoSwitch(1);");
    ZV_SHOW_TEXT("zorva_PrintFuncTime(0);");
    ZV_SHOW("zorva_SetImageSaveEn(%d);", c.imageSaveEn);
    ZV_SHOW("zorva_SetMcuInterrupMode(%d);", c.mcuInterruptMode);
    ZV_SHOW_TEXT("zorva_SetMcuStateCheckMode(1);");
    ZV_SHOW_TEXT("zorva_SetTransferBytesMax(7752);");
    // This global also determines the used length of the image-info buffer.
    ZV_SHOW("zorva_SetSlideEnrollGetImageCnt(%d);", gSlideGetImageCnt);
    // The product is not evaluated: the log shows 15 * 15, not 225.
    ZV_SHOW_TEXT("zorva_InitStandardDeviationThr(15 * 15);");
    ZV_SHOW("zorva_SetOneSlideEnrollMaxTpls(%d);", c.oneSlideEnrollMaxTpls);
    ZV_SHOW("zorva_SetSlideEnrollArealapThreshold(%d);", c.slideEnrollArealapThreshold);
    ZV_SHOW("zorva_SetSlideEnrollSpeedThreshold(%d);", c.slideEnrollSpeedThreshold);
    ZV_SHOW("zorva_SetSlideVerifySpeedThreshold(%d);", c.slideVerifySpeedThreshold);

    ZV_SHOW_TEXT("// 7. invalid config.");
    ZV_SHOW("zorva_SetImageNoiseFilter(%d);", c.imageNoiseFilter);
    ZV_SHOW("zorva_SetMLOGOEnhance(%d);", c.mlogoEnhance);
    // These globals steer zorva_OptimizeIdentify. While Split runs its second policy the quality
    // threshold holds 100, so a listing made during that call would show 100 instead of the
    // configured value.
    ZV_SHOW("zorva_SetOptimizeIdentifyLevel(%d, %d, %d);", optimizeIdentifyLevel, optimizeScoreThr,
            optimizeQualityThr);
    ZV_SHOW_TEXT("zorva_SetDirtyParameter(1, 20, 20);");
    ZV_SHOW_TEXT("zorva_VerifyQuicklyEn(1);");
    ZV_SHOW_TEXT("zorva_SetImprovedLevel(15);");
    ZV_SHOW_TEXT("zorva_SetImprovedFrrEn(1);");
    ZV_SHOW_TEXT("zorva_SetUpdateTemplateAreaThreshold(15);");
    ZV_SHOW_TEXT("zorva_SetUpdateTemplateThreshold(60);");

    ZV_SHOW_TEXT("// 8. glob config and ai config.");
    ZV_SHOW_TEXT("zorva_InitFpAlg();");
    ZV_SHOW_TEXT("// 9. print config.");
    // Being only a string, this line causes no recursion.
    ZV_SHOW_TEXT("zorva_ShowSensorConfig();");
    ZV_SHOW_TEXT("//............end............");
}

}  // namespace

extern "C" {

// Fixed text with no run-time test behind it.
void zorva_ShowNeonConfig(void) { ZV_SHOW_TEXT("neon config                       = NEON OFF"); }

void zorva_ShowSensorConfig(void) {
    // Without a config one error line is logged and nothing else, not even the NEON and version
    // lines.
    if (gZorvaConfigInfo == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...config info is NULL\n", __func__);
        return;
    }
    ShowSetters(*gZorvaConfigInfo);
    zorva_ShowNeonConfig();
    auto* text = zvt::TakeBlock<char>(kVersionBytes);
    // The setters and the NEON line are already out, so a failed allocation costs only the version
    // lines.
    if (text == nullptr) return;
    // The %s conversion reads up to a zero byte, so the block must contain one before its first
    // use.
    std::memset(text, 0, kVersionBytes);
    ZV_SHOW("algo_core_version                 = %s", text);
    zorva_GetAlgoApiVersion(text, kVersionBytes);
    ZV_SHOW("algo_api_version                  = %s", text);
    // Wipes the API version so that the following lines cannot repeat it.
    std::memset(text, 0, kVersionBytes);
    ZV_SHOW("none_finger_version               = %s", text);
    ZV_SHOW("fake_finger_version               = %s", text);
    ZV_SHOW("classifier_version                = %s", text);
    // An early return added after the null check would have to release the block as well.
    ZvSafeFree(text);
}

}  // extern "C"
