/*
 * Tests the configuration calls of the C API by calling them and then reading the library's global
 * state directly: the record gZorvaConfigInfo, the working copy gSensorInfor, single globals and,
 * at the end, the sensor-side instances. Rules with many cases are tables whose rows run in order
 * on the same state, so a row starts from what the rows before it left. The state is global, so
 * tests that depend on a value set it themselves or start from a new record.
 */
#include <cstring>
#include <functional>

#include "api_fixture.h"
#include "core/zv_state.h"
#include "support/log_capture.h"
#include "templates/store/zv_match_state.h"

namespace {

using zvtest::ApiTest;

// Changes the score and the geometry first, so the defaults found afterwards must come from the
// creation and not from an untouched record.
TEST_F(ApiTest, FreshRecordHoldsTheDefaultsWhateverTheLastOneHeld) {
    zorva_SetImageQualityScore(77);
    zorva_SetFpSensorColsRows(96, 96);
    ST_ZorvaConfigInfo* c = zorva_CreateZorvaConfigInfoInstance();
    ASSERT_NE(c, nullptr);
    // The returned pointer is the global record itself, not a copy, so writes through either are
    // seen by both.
    EXPECT_EQ(c, gZorvaConfigInfo);
    EXPECT_EQ(c->cols, 80u);
    EXPECT_EQ(c->rows, 64u);
    EXPECT_EQ(c->imageQualityScore, 30);
    EXPECT_EQ(c->imageVerifyQualityScore, 30);
    // The same threshold is held twice, in percent here and as a fraction below: 90 and 0.9 for
    // enrolment, 30 and 0.3 for verification.
    EXPECT_EQ(c->validArea, 90);
    EXPECT_EQ(c->verifyValidArea, 30);
    EXPECT_FLOAT_EQ(c->imageValidAreaScale, 0.9f);
    EXPECT_FLOAT_EQ(c->imageVerifyValidAreaScale, 0.3f);
    EXPECT_EQ(c->algFarLevel, 14);
    EXPECT_EQ(c->updateTemplateFarLevel, 15);
    EXPECT_EQ(c->forceIdentifyEnable, 1);
    EXPECT_EQ(c->smallAreaImageUpdateEn, 1);
    EXPECT_EQ(c->nonFingerDetectParam2, 2);
    EXPECT_FLOAT_EQ(c->coverFactor, 0.7f);
    EXPECT_EQ(gTplInputFlag, 0);
}

// Covers calls made while no record exists. Setters without a result must return quietly, those
// with a status answer -1, and gSensorInfor must stay as it was.
TEST_F(ApiTest, DestroyLeavesNoRecordAndSettersWithoutOneChangeNothing) {
    zorva_DestroyZorvaConfigInfoInstance();
    EXPECT_EQ(gZorvaConfigInfo, nullptr);
    zorva_DestroyZorvaConfigInfoInstance();  // a second destroy does nothing
    // Taken after the destroy calls and before the setters, so the comparison at the end measures
    // the setters alone.
    const ST_SensorInfor before = gSensorInfor;
    zorva_SetImageQualityScore(1);
    zorva_SetAlgFarLevel(3);
    zorva_SetFpSensorColsRows(96, 96);
    zorva_SpaEn(0);
    EXPECT_EQ(zorva_SetImageValidAreaScale(0.5f), -1);
    EXPECT_EQ(zorva_SetImageValidCondScale(5), -1);
    EXPECT_EQ(zorva_InitFpAlg(), -1);
    // Compares the whole struct, so a change to a field that no single check names is found as
    // well.
    EXPECT_EQ(std::memcmp(&before, &gSensorInfor, sizeof(before)), 0);
}

// One row per setter: the call and what must hold afterwards. Valid,
// boundary and out-of-range values of the setters with rules.
struct SetterCase {
    // Printed when the row fails; the arrow in a name separates the value passed from the value
    // expected.
    const char* name;
    std::function<void()> call;
    // Receives the record as an argument but reads the other globals directly, because many
    // setters write to both and the two values can differ.
    std::function<bool(const ST_ZorvaConfigInfo&)> check;
};

TEST_F(ApiTest, EverySetterFollowsItsRule) {
    // The rows fix several kinds of rule. Limits: an overlap of 250 becomes 100 and 99 stays.
    // Truncation: 0.755 * 100 = 75.5 is stored as 75, not 76. Narrowing: an enrolment maximum of
    // 300 is 300 - 256 = 44 in the record, while gSensorInfor keeps 300. Fallback: a feature cap
    // of 301 gives 160, although 300 is accepted, and featureNumLimit still holds the 301.
    const SetterCase cases[] = {
        {"rescan overlap 250 -> 100", [] { zorva_SetRescanOverlapAreaThreshold(250); },
         [](const auto& c) { return c.rescanOverlapAreaThreshold == 100; }},
        {"rescan overlap 100", [] { zorva_SetRescanOverlapAreaThreshold(100); },
         [](const auto& c) { return c.rescanOverlapAreaThreshold == 100; }},
        {"rescan overlap 99", [] { zorva_SetRescanOverlapAreaThreshold(99); },
         [](const auto& c) { return c.rescanOverlapAreaThreshold == 99; }},
        {"identify net 1 -> 2", [] { zorva_IdentifyNonFingerDetectNet(1); },
         [](const auto& c) { return c.identifyNonFingerDetectNet == 2; }},
        {"identify net 0", [] { zorva_IdentifyNonFingerDetectNet(0); },
         [](const auto& c) { return c.identifyNonFingerDetectNet == 0; }},
        {"contrast enhance 7,3,4", [] { zorva_SetImageContrastEnhance(7, 3, 4); },
         [](const auto& c) {
             // The first argument is a switch, so 7 is stored as 1; the margins are kept as given.
             return c.contrastEnhanceEn == 1 && c.contrastEnhanceColMargin == 3 && c.contrastEnhanceRowMargin == 4;
         }},
        {"mlogo 9 -> 1", [] { zorva_SetMLOGOEnhance(9); }, [](const auto& c) { return c.mlogoEnhance == 1; }},
        {"algo mode 7", [] { zorva_SetAlgoMode(7); },
         [](const auto& c) { return c.algoMode == 7 && gSensorInfor.algoMode == 1; }},
        {"algo mode 4", [] { zorva_SetAlgoMode(4); },
         [](const auto& c) { return c.algoMode == 4 && gSensorInfor.algoMode == 4; }},
        {"fake mode 5 -> 2", [] { zorva_SetFakeFingerDetect(5, 1, 1); },
         [](const auto& c) {
             // Mode 5 is brought down to 2 in both the record and the working copy. The next row
             // sets the same two fields through a different function.
             return c.fakeDetectMode == 2 && c.fakeDetectMethod == 1 && gSensorInfor.fakeDetectMode == 2;
         }},
        {"fake mode 1 (true/false)", [] { zorva_SetTrueFalseFingerDetect(1); },
         [](const auto& c) { return c.fakeDetectMode == 1 && gSensorInfor.fakeDetectMode == 1; }},
        {"non-finger ver 3 -> 1", [] { zorva_SetNonFingerDetect(3, 4, 5); },
         [](const auto& c) {
             // Only the version is reduced to 1; the parameters 4 and 5 pass through unchanged.
             return c.nonFingerDetectVer == 1 && c.nonFingerDetectParam1 == 4 && c.nonFingerDetectParam2 == 5 &&
                    gSensorInfor.nonFingerDetectVer == 1;
         }},
        {"non-finger ver only 0", [] { zorva_SetNonFingerDetectVer(0); },
         [](const auto& c) { return c.nonFingerDetectVer == 0 && gSensorInfor.nonFingerDetectVer == 0; }},
        {"non-finger param 9 -> 0.5", [] { zorva_SetNonFingerDetectParameter(1, 9); },
         [](const auto& c) { return c.nonFingerDetectParam1 == 1 && gNonFingerProbThr == 0.5f && gNonFingerParamSel == 1; }},
        {"non-finger param 3 -> 0.4", [] { zorva_SetNonFingerDetectParameter(0, 3); },
         [](const auto&) { return gNonFingerProbThr == 0.4f; }},
        {"area scale 0.755 -> 75", [] { zorva_SetImageValidAreaScale(0.755f); },
         [](const auto& c) { return c.validArea == 75 && c.imageValidAreaScale == 0.755f; }},
        {"area scale -1 -> 0", [] { zorva_SetImageValidAreaScale(-1.0f); }, [](const auto& c) { return c.validArea == 0; }},
        {"verify area scale 1e9 clamps", [] { zorva_SetImageVerifyValidAreaScale(1e9f); },
         [](const auto& c) { return c.verifyValidArea == 65535; }},
        {"enrol max 300", [] { zorva_SetEnrollMaxTpl(300); },
         [](const auto& c) { return c.enrollMaxTpl == 44 && gSensorInfor.enrollMaxTplCount == 300; }},
        {"alg max 96", [] { zorva_SetFpAlgMaxTpl(96); },
         [](const auto& c) { return c.fpAlgMaxTpl == 96 && gSensorInfor.alg_max_tpl_count == 96; }},
        {"foreign body 7 -> mirror 1", [] { zorva_SetForeignBodyAttackSwitch(7); },
         [](const auto& c) { return c.foreignBodyAttackSwitch == 7 && gSensorInfor.foreignBodyAttack == 1; }},
        {"bad pixel 2", [] { zorva_SetBadPixBitRef(2); },
         [](const auto& c) { return c.badPixBitRef == 2 && gSensorInfor.badPixBitRef == 2 && gBadPixBitRef == 2; }},
        {"spa 0", [] { zorva_SpaEn(0); }, [](const auto& c) { return c.spaEn == 0 && gSensorInfor.spaEn == 0; }},
        {"adjust match 0", [] { zorva_SetAdjustMatchEn(0); },
         [](const auto& c) { return c.adjustMatchEn == 0 && gSensorInfor.adjustMatchEn == 0; }},
        {"template buffer 1", [] { zorva_SetTemplateBuffEn(1); },
         [](const auto& c) { return c.templateBuffEn == 1 && gSensorInfor.templateBuffEn == 1; }},
        {"valid bit 5 -> 1", [] { zorva_SetValidBitRef(5); }, [](const auto&) { return gValidBitRef == 1; }},
        {"improved frr any -> 1", [] { zorva_SetImprovedFrrEn(0); },
         [](const auto&) { return gSensorInfor.improvedFrrEn == 1; }},
        {"tips parameter", [] { zorva_SetEnrollmentTipsParameter(30, 70, 2, 15); },
         [](const auto& c) { return c.tipsMinArea == 30 && c.tipsMaxArea == 70 && c.tipsDelta == 2 && c.tipsAngle == 15; }},
        {"filter enhance", [] { zorva_FilterEnhance(1, 40); },
         [](const auto& c) { return c.filterEnhanceEn == 1 && c.filterEnhanceThreshold == 40; }},
        {"dirty", [] { zorva_SetDirtyParameter(1, 20, 20); },
         [](const auto& c) { return c.dirtyAreaThr == 1 && c.dirtyQualityThr == 20 && c.dirtyCondThr == 20; }},
        {"cover factor", [] { zorva_SetCoverFactor(0.5f); }, [](const auto& c) { return c.coverFactor == 0.5f; }},
        {"optimise level", [] { zorva_SetOptimizeIdentifyLevel(3, 6, 60); },
         [](const auto&) { return optimizeIdentifyLevel == 3 && optimizeScoreThr == 6 && optimizeQualityThr == 60; }},
        {"feature cap 301", [] { zorva_SetMaxFeatureNum(301); },
         [](const auto&) { return gMaxFeatureNum == 160 && gSensorInfor.featureNumLimit == 301; }},
        {"feature cap 300", [] { zorva_SetMaxFeatureNum(300); },
         [](const auto&) { return gMaxFeatureNum == 300 && gSensorInfor.featureNumLimit == 300; }},
        {"module type", [] { zorva_SetModuleType(1234); }, [](const auto&) { return gModuleType == 1234; }},
    };
    // Each check runs directly after its own call, because later rows overwrite the same fields.
    // EXPECT instead of ASSERT lets the remaining rows run after a failure.
    for (const SetterCase& s : cases) {
        s.call();
        EXPECT_TRUE(s.check(*gZorvaConfigInfo)) << s.name;
    }
}

// Levels above 28 are stored as 28, as the rows for 29 and 255 show. The raised identify level
// stops at the same limit: 14 gives 20 and 15 gives 21, but 23 gives 28 and not 29.
TEST_F(ApiTest, FarLevelsDeriveTheirRaisedLevelsAndStayInsideTheTables) {
    struct {
        zv_far_t set;
        uint8_t stored, raisedIdentify, raisedUpdate;
    } const cases[] = {
        {0, 0, 11, 13}, {4, 4, 13, 13}, {14, 14, 20, 13}, {15, 15, 21, 20}, {23, 23, 28, 28},
        {28, 28, 28, 28}, {29, 28, 28, 28}, {255, 28, 28, 28},
    };
    for (const auto& c : cases) {
        // Both levels are set from the same input, so one row checks the identify and the update
        // side together.
        zorva_SetAlgFarLevel(c.set);
        zorva_SetUpdateTemplateFarLevel(c.set);
        EXPECT_EQ(gZorvaConfigInfo->algFarLevel, c.stored) << int(c.set);
        EXPECT_EQ(gSensorInfor.farLevel, c.stored) << int(c.set);
        EXPECT_EQ(gAutoMatchLevel.baseFarLevel, c.stored) << int(c.set);
        EXPECT_EQ(gAutoMatchLevel.raisedFarLevel, c.raisedIdentify) << int(c.set);
        EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
        EXPECT_EQ(gZorvaConfigInfo->updateTemplateFarLevel, c.stored) << int(c.set);
        EXPECT_EQ(gSensorInfor.updateFarLevel, c.stored) << int(c.set);
        // From 9 to 23 the raised update level is the level plus 5: 15 gives 20, and 23 gives 28,
        // just reaching the limit. Outside that band the row supplies the value: 0 and 4 give 13,
        // and 28 and above give 28.
        if (c.set >= 9 && c.set <= 23) {
            EXPECT_EQ(gAutoMatchLevel.raisedUpdateFarLevel, c.set + 5) << int(c.set);
        } else {
            EXPECT_EQ(gAutoMatchLevel.raisedUpdateFarLevel, c.raisedUpdate) << int(c.set);
        }
    }
}

// An unknown code leaves gChipCode at the last accepted value, 9, but still moves gChipIndex to
// 13. The two globals are equal only after an accepted code, so they cannot stand in for each
// other.
TEST_F(ApiTest, ChipSelectionKeepsTheLastGoodCode) {
    zorva_IcInfoSwitch(9);
    EXPECT_EQ(gChipCode, 9);
    EXPECT_EQ(gChipIndex, 9);
    zvtest::LogCapture log;
    zorva_IcInfoSwitch(13);
    EXPECT_EQ(gChipCode, 9);
    EXPECT_EQ(gChipIndex, 13);
    EXPECT_TRUE(log.Contains("zorvanite-lib:There is no such chip!!\n"));
}

// The rows show that neither orientation nor one side alone decides: 80 x 64 and 64 x 80 give the
// same values. The cap of 200 appears at 9600 and 10000 pixels, while 96 x 96 with 9216 stays at
// 160. The small flag is set for 56 x 56 and below but not for 120 x 40.
TEST_F(ApiTest, GeometryTunesTheDetector) {
    struct {
        uint8_t cols, rows;
        float contr;
        int32_t curv;
        uint16_t cap;
        uint8_t small;
    } const cases[] = {
        {96, 96, 0.08f, 19, 160, 0},   // curvature untouched (preset 19 below)
        {80, 64, 0.02f, 15, 160, 0},  {64, 80, 0.02f, 15, 160, 0},  {88, 88, 0.02f, 15, 160, 0},
        {56, 56, 0.02f, 20, 160, 1},  {52, 52, 0.01f, 20, 160, 1},  {50, 50, 0.01f, 20, 160, 1},
        {120, 80, 0.02f, 15, 200, 0}, {120, 40, 0.01f, 19, 160, 0}, {36, 128, 0.01f, 19, 160, 0},
        {100, 100, 0.04f, 15, 200, 0},
    };
    for (const auto& c : cases) {
        // Preset before each call, so a row that expects 19 proves that this geometry does not
        // write the curvature threshold. Without it the value of the previous row would remain.
        gAlgInfor.curvThr = 19;
        zorva_SetFpSensorColsRows(c.cols, c.rows);
        EXPECT_EQ(gSensorInfor.width, c.cols);
        EXPECT_EQ(gSensorInfor.height, c.rows);
        EXPECT_EQ(gZorvaConfigInfo->cols, c.cols);
        EXPECT_EQ(gZorvaConfigInfo->rows, c.rows);
        // The sizes are uint8_t, which a stream prints as characters; the casts make the message
        // show numbers.
        EXPECT_FLOAT_EQ(gAlgInfor.contrThr, c.contr) << int(c.cols) << "x" << int(c.rows);
        EXPECT_EQ(gAlgInfor.curvThr, c.curv) << int(c.cols) << "x" << int(c.rows);
        EXPECT_EQ(gMaxFeatureNum, c.cap) << int(c.cols) << "x" << int(c.rows);
        EXPECT_EQ(gSensorInfor.smallSensor, c.small) << int(c.cols) << "x" << int(c.rows);
    }
}

// The two texts have different rules. The classifier text is 36 characters without a terminator,
// so 36 bytes are needed and 35 are refused. The API version is 7 characters plus a terminator, so
// 8 bytes are needed and 7 are refused.
TEST_F(ApiTest, ConstantsAndVersionTextsFitTheCallerBuffer) {
    char buf[40];
    // The fill makes a write past the text visible: byte 36 must still be 'x' after the call.
    std::memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(zorva_GetClassifierInfo(buf, sizeof(buf)), 0);
    // The length is given explicitly because the text has no terminator to stop at.
    EXPECT_EQ(std::string(buf, 36), "Zorva ALG fp_classify v2.0.0.2 Alpha");
    EXPECT_EQ(buf[36], 'x');  // no terminating zero
    EXPECT_EQ(zorva_GetClassifierInfo(buf, 35), -1);
    ASSERT_EQ(zorva_GetAlgoApiVersion(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "v1.5.68");
    EXPECT_EQ(zorva_GetAlgoApiVersion(buf, 7), -1);
    EXPECT_EQ(zorva_GetAlgoApiVersion(nullptr, 8), -1);
    ASSERT_EQ(zorva_GetAlgoCoreVersion(buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(zorva_GetDefaultMaxFeatureNum(), 160);
    zorva_SetMaxMatchNum(17);
    EXPECT_EQ(zorva_GetMaxMatchNum(), 17u);
}

}  // namespace

#include "sensor/zv_spi.h"

namespace {

// Follows the same setters to the sensor-side objects. The teardown has to come last, because the
// checks before it read through the instance pointers that it clears.
TEST_F(ApiTest, SensorSideSettersReachTheInstances) {
    // ASSERT ends the test here when there is no instance, before the lines below dereference the
    // pointer.
    ASSERT_NE(zvSpiObj, nullptr);
    zorva_IcInfoSwitch(4);
    EXPECT_EQ(zvSpiObj->icinfo, 4);
    zorva_SetFpSensorColsRows(56, 56);
    // The raw frame is larger than the image taken from it: 64 x 80 raw for an image of 56 x 56.
    EXPECT_EQ(zvSpiObj->raw_cols, 64);
    EXPECT_EQ(zvSpiObj->raw_rows, 80);
    EXPECT_EQ(zvSpiObj->image_cols, 56);
    EXPECT_EQ(ZvSensorInstance->cols, 56);
    EXPECT_EQ(gSensorInfor.smallSensor, 1);
    zorva_IcInfoSwitch(13);
    // The sensor object takes 13 as well, although the chip selection test shows that gChipCode
    // refuses it.
    EXPECT_EQ(zvSpiObj->icinfo, 13);
    zorva_SetImageRescanCnt(7);
    zorva_SetSlideEnrollEn(3);
    zorva_SetSlideEnrollGetImageCnt(9);
    EXPECT_EQ(ZvSlideEnrollInstance->rescanCnt, 7);
    EXPECT_EQ(ZvSlideEnrollInstance->slideEnrollEn, 3);
    EXPECT_EQ(ZvSlideEnrollInstance->getImageCnt, 9);
    // The count goes to the slide instance and also to this global, which the test puts back to 0
    // so that later tests do not start with 9.
    EXPECT_EQ(gSlideGetImageCnt, 9);
    gSlideGetImageCnt = 0;
    uint8_t buf[8];
    EXPECT_EQ(zorva_GetSpiInputBuffer(nullptr, 8), -1);
    // The same call with a real buffer succeeds, so the -1 before it was caused by the null
    // pointer.
    EXPECT_EQ(zorva_GetSpiInputBuffer(buf, 8), 0);
    EXPECT_EQ(zorva_GetSensorImageBuff(buf, 8, 1), -1);  // nothing saved
    zorva_SensorResourceDestroy();
    // Destroying must reset the pointers as well as release the objects, since later calls
    // recognise the missing sensor by them.
    EXPECT_EQ(zvSpiObj, nullptr);
    EXPECT_EQ(ZvSensorInstance, nullptr);
    EXPECT_EQ(ZvSlideEnrollInstance, nullptr);
    EXPECT_EQ(zorva_SetImageBit(1), -1);  // no sensor records: refused, nothing sent
}

}  // namespace
