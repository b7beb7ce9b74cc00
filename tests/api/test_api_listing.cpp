/*
 * Checks the settings listing that zorva_ShowSensorConfig logs, line for line. Configure pushes
 * one AdapterSet through the library's setters, the listing call is then logged into a LogCapture,
 * and Expected builds the text for the same set to compare with. The setters change library-wide
 * state, so the fixture and the loop both clear it between runs. Many values are literals in both
 * Configure and Expected and must be changed in both.
 */
#include <string>

#include "api_fixture.h"
#include "support/log_capture.h"

namespace {

// The adapter's two default settings sets, as far as the listing shows them.
struct AdapterSet {
    // Both sets below are initialised by position, so the field order here and the value order
    // there must change together.
    uint8_t width, height, chip, algoMode, fakeMode, fakeMethod, badPix, crossCheck, filterEnhance;
    int32_t enrollMax, verifyLevel, updateLevel;
    float validAreaScale;
};

// The sets differ in every field, so a listing line that ignored its setting fails for at least
// one of them. The two levels differ only here (15 and 16), so this set shows if they are swapped.
constexpr AdapterSet kSetA = {96, 96, 8, 2, 0, 0, 0, 0, 1, 16, 15, 16, 0.75f};
// Width and height differ here, as do fakeMode and fakeMethod, so exchanging either pair shows up;
// with 96 by 96 and 0, 0 above it would not.
constexpr AdapterSet kSetB = {40, 196, 9, 4, 2, 1, 2, 1, 0, 18, 14, 14, 0.7f};

// The adapter's configuration calls in its order (logging calls aside).
void Configure(const AdapterSet& s) {
    // ASSERT_EQ returns only from Configure, which must therefore be void; the calling test
    // carries on after a failure here.
    ASSERT_EQ(zorva_SensorResourceCreate(), 0);
    zorva_SetFpSensorColsRows(s.width, s.height);
    zorva_IcInfoSwitch(s.chip);
    zorva_SetImageBit(2);
    zorva_SetModuleType(0);
    zorva_SetAlgoMode(s.algoMode);
    zorva_SetNonFingerDetect(1, 0, 2);
    zorva_SetFakeFingerDetect(s.fakeMode, s.fakeMethod, 1);
    zorva_SetForeignBodyAttackSwitch(1);
    zorva_SpaEn(1);
    zorva_SetBadPixBitRef(s.badPix);
    zorva_SetValidBitRef(0);
    zorva_SetAdjustMatchEn(1);
    zorva_SetSlideEnrollEn(0);
    zorva_EnrollNonFingerDetect(1);
    zorva_EnrollNonFingerDetectNet(0);
    zorva_EnrollmentDuplicateCheckEn(1);
    zorva_SetFpAlgMaxTpl(96);
    // The listing shows the sum, so 16 is listed as 20 and 18 as 22.
    zorva_SetEnrollMaxTpl(s.enrollMax + 4);
    // This call has no line in Expected; the listing goes from the enroll maximum straight to the
    // valid area scale.
    zorva_SetReservedParam(3);
    zorva_SetImageValidAreaScale(s.validAreaScale);
    zorva_SetImageQualityScore(50);
    zorva_SetImageValidCondScale(30);
    zorva_SetEnrollmentTipsEn(1);
    zorva_SetEnrollmentTipsParameter(40, 70, 0, 10);
    zorva_IdentifyNonFingerDetect(1);
    zorva_IdentifyNonFingerDetectNet(0);
    zorva_SetAlgFarLevel(static_cast<zv_far_t>(s.verifyLevel));
    zorva_SetImageVerifyValidAreaScale(0.7f);
    zorva_SetImageVerifyQualityScore(50);
    zorva_SetImageVerifyValidCondScale(30);
    zorva_SetImageRescanCnt(3);
    zorva_SetNormalImageRescanCnt(5);
    zorva_SetRescanOverlapAreaThreshold(100);
    zorva_SetForceIdentifyEnable(1);
    zorva_SetMultiAreaMatchEn(0);
    zorva_SetMulTemplateCrossCheckEn(s.crossCheck);
    zorva_SetTemplateBuffEn(1);
    zorva_SetNegativeTemplateBuffEn(0);
    zorva_SetClassifierOn(1);
    zorva_SetAbnormalImgDetectMode(0);
    zorva_SetUpdateTemplateFarLevel(static_cast<zv_far_t>(s.updateLevel));
    zorva_UpdateTemplateOutsideEn(1);
    zorva_SetSmallAreaImageUpdateEn(1);
    zorva_SetBinImageEnhance(0);
    zorva_SetImageContrastEnhance(0, 0, 0);
    zorva_SetImageStretchEn(0);
    // Listed together with the threshold below as one zorva_FilterEnhance call, (1, 80) for the
    // first set and (0, 80) for the second.
    zorva_SetFilterEnhanceEn(s.filterEnhance);
    zorva_SetFilterEnhanceThreshold(80);
    zorva_SetImproveFeatureEn(0);
    zorva_PrintFuncTime(0);
    zorva_SetImageSaveEn(0);
    zorva_SetMcuInterrupMode(1);
    zorva_SetMcuStateCheckMode(1);
    zorva_SetTransferBytesMax(7752);
    // Set to 2 but listed as 3, the rescan count given above, so the listing matches only after
    // zorva_InitFpAlg has run.
    zorva_SetSlideEnrollGetImageCnt(2);
    // The setter takes the squared value; the listing writes 225 as 15 * 15.
    zorva_InitStandardDeviationThr(225);
    zorva_SetOneSlideEnrollMaxTpls(12);
    zorva_SetSlideEnrollArealapThreshold(60);
    zorva_SetSlideEnrollSpeedThreshold(60);
    zorva_SetSlideVerifySpeedThreshold(60);
    zorva_SetImageNoiseFilter(0);
    zorva_SetMLOGOEnhance(0);
    zorva_SetOptimizeIdentifyLevel(0, 5, 70);
    zorva_SetDirtyParameter(1, 20, 20);
    zorva_VerifyQuicklyEn(1);
    zorva_SetImprovedLevel(15);
    zorva_SetImprovedFrrEn(1);
    zorva_SetUpdateTemplateAreaThreshold(15);
    zorva_SetUpdateTemplateThreshold(60);
    ASSERT_EQ(zorva_InitFpAlg(), 0);
}

// Returns the lines in listing order, section headings included. The scale comes in as text
// because std::to_string would give 0.750000 where the listing has two decimals.
std::vector<std::string> Expected(const AdapterSet& s, const char* areaScale) {
    const auto n = [](int v) { return std::to_string(v); };
    const std::vector<std::string> body = {
        "//............Sensor And Algo Config............",
        "// 1. sensor config.",
        "zorva_SensorResourceCreate();",
        "zorva_SetFpSensorColsRows(" + n(s.width) + ", " + n(s.height) + ");",
        "zorva_IcInfoSwitch(" + n(s.chip) + ");",
        "zorva_SetImageBit(2);",
        "zorva_SetModuleType(0);",
        "zorva_SetAlgoMode(" + n(s.algoMode) + ");",
        "zorva_SetNonFingerDetect(1, 0, 2);",
        "zorva_SetFakeFingerDetect(" + n(s.fakeMode) + ", " + n(s.fakeMethod) + ", 1);",
        "zorva_SetForeignBodyAttackSwitch(1);",
        "zorva_SpaEn(1);",
        "zorva_SetBadPixBitRef(" + n(s.badPix) + ");",
        "zorva_SetValidBitRef(0);",
        "zorva_SetAdjustMatchEn(1);",
        "// 2. enroll config.",
        "zorva_SetSlideEnrollEn(0);",
        "zorva_EnrollNonFingerDetect(1);",
        "zorva_EnrollNonFingerDetectNet(0);",
        "zorva_EnrollmentDuplicateCheckEn(1);",
        "zorva_SetFpAlgMaxTpl(96);",
        "zorva_SetEnrollMaxTpl(" + n(s.enrollMax + 4) + ");",
        std::string("zorva_SetImageValidAreaScale(") + areaScale + ");",
        "zorva_SetImageQualityScore(50);",
        "zorva_SetImageValidCondScale(30);",
        "zorva_SetEnrollmentTipsEn(1);",
        "zorva_SetEnrollmentTipsParameter(40, 70, 0, 10);",
        "// 3 identify config.",
        "zorva_IdentifyNonFingerDetect(1);",
        "zorva_IdentifyNonFingerDetectNet(0);",
        "zorva_SetAlgFarLevel((zv_far_t)" + n(s.verifyLevel) + ");",
        "zorva_SetImageVerifyValidAreaScale(0.70);",
        "zorva_SetImageVerifyQualityScore(50);",
        "zorva_SetImageVerifyValidCondScale(30);",
        "zorva_SetImageRescanCnt(3);",
        "zorva_SetNormalImageRescanCnt(5);",
        "zorva_SetRescanOverlapAreaThreshold(100);",
        "zorva_SetForceIdentifyEnable(1);",
        "zorva_SetMultiAreaMatchEn(0);",
        "zorva_SetMulTemplateCrossCheckEn(" + n(s.crossCheck) + ");",
        "zorva_SetTemplateBuffEn(1);",
        "zorva_SetNegativeTemplateBuffEn(0);",
        "zorva_SetClassifierOn(1);",
        "zorva_SetAbnormalImgDetectMode(0);",
        "// 4. update config.",
        "zorva_SetUpdateTemplateFarLevel((zv_far_t)" + n(s.updateLevel) + ");",
        "zorva_UpdateTemplateOutsideEn(1);",
        "zorva_SetSmallAreaImageUpdateEn(1);",
        "// 5. image pre-process config.",
        "zorva_SetBinImageEnhance(0);",
        "zorva_SetImageContrastEnhance(0, 0, 0);",
        "zorva_SetImageStretchEn(0);",
        "zorva_FilterEnhance(" + n(s.filterEnhance) + ", 80);",
        "zorva_SetImproveFeatureEn(0);",
        "// 6. other config.",
        "zorva_DebugInfoSwitch(1);",
        "zorva_PrintFuncTime(0);",
        "zorva_SetImageSaveEn(0);",
        "zorva_SetMcuInterrupMode(1);",
        "zorva_SetMcuStateCheckMode(1);",
        "zorva_SetTransferBytesMax(7752);",
        "zorva_SetSlideEnrollGetImageCnt(3);",  // raised to the rescan count by the initialisation
        "zorva_InitStandardDeviationThr(15 * 15);",
        "zorva_SetOneSlideEnrollMaxTpls(12);",
        "zorva_SetSlideEnrollArealapThreshold(60);",
        "zorva_SetSlideEnrollSpeedThreshold(60);",
        "zorva_SetSlideVerifySpeedThreshold(60);",
        "// 7. invalid config.",
        "zorva_SetImageNoiseFilter(0);",
        "zorva_SetMLOGOEnhance(0);",
        "zorva_SetOptimizeIdentifyLevel(0, 5, 70);",
        "zorva_SetDirtyParameter(1, 20, 20);",
        "zorva_VerifyQuicklyEn(1);",
        "zorva_SetImprovedLevel(15);",
        "zorva_SetImprovedFrrEn(1);",
        "zorva_SetUpdateTemplateAreaThreshold(15);",
        "zorva_SetUpdateTemplateThreshold(60);",
        "// 8. glob config and ai config.",
        "zorva_InitFpAlg();",
        "// 9. print config.",
        "zorva_ShowSensorConfig();",
        "//............end............",
        "neon config                       = NEON OFF",
        "algo_core_version                 = ",
        "algo_api_version                  = v1.5.68",
        "none_finger_version               = ",
        "fake_finger_version               = ",
        "classifier_version                = ",
    };
    std::vector<std::string> lines;
    // The log tag and the line break belong to every captured line, so they are added here and not
    // in the table.
    for (const auto& b : body) lines.push_back("zorvanite-lib:" + b + "\n");
    return lines;
}

// Clears library state around each test but creates no sensor resource, because Configure does
// that itself.
class ApiListing : public ::testing::Test {
protected:
    // The image count is zeroed separately because it is among the settings that the library's own
    // teardown does not restore.
    void SetUp() override { ZvResetSharedState(); gSlideGetImageCnt = 0; }
    void TearDown() override {
        // Covers a test that stops early on a fatal assertion; after a full run of the loop below
        // it follows a destroy already made there.
        zorva_SensorResourceDestroy();
        ZvResetSharedState();
        gSlideGetImageCnt = 0;
    }
};

TEST_F(ApiListing, ExactLinesForBothAdapterSettingsSets) {
    const struct {
        const AdapterSet* set;
        const char* areaScale;
    } cases[] = {{&kSetA, "0.75"}, {&kSetB, "0.70"}};
    for (const auto& c : cases) {
        Configure(*c.set);
        // Opened after Configure so that whatever the setup calls log stays out of the comparison.
        zvtest::LogCapture log(3);
        zorva_ShowSensorConfig();
        const auto expected = Expected(*c.set, c.areaScale);
        ASSERT_EQ(expected.size(), 88u);
        // The casts matter because a uint8_t streams as a character: 96 would appear as a
        // backtick.
        EXPECT_EQ(log.lines(), expected) << "sensor " << int(c.set->width) << "x" << int(c.set->height);
        zorva_SensorResourceDestroy();
        gSlideGetImageCnt = 0;
    }
}

TEST_F(ApiListing, LevelsAndAnExhaustedAllocator) {
    Configure(kSetA);
    {
        zvtest::LogCapture log(4);  // threshold above information: nothing passes
        zorva_ShowSensorConfig();
        EXPECT_TRUE(log.lines().empty());
    }
    // The inner capture has ended with its block, so this one holds only the neon line.
    zvtest::LogCapture log(3);
    zorva_ShowNeonConfig();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "zorvanite-lib:neon config                       = NEON OFF\n");
}

}  // namespace
