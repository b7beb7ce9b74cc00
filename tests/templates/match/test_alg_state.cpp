/*
 * Exercises the matcher's global state: building it with ZvInitAlgorithm, tearing it down, and the
 * setters and getters that work on the same globals. The fixture resets the shared settings around
 * each test, so a case may write gSensorInfor or gChipCode directly and leave them changed.
 * Failure cases make one chosen allocation fail, run the initialisation, then look at the globals
 * or the captured log. The chosen indexes follow the order in which blocks are allocated, so
 * adding or moving an allocation in the initialisation shifts them. Several tests never initialise
 * at all and check that the functions cope with absent storage.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/zv_state.h"
#include "nn/zv_nn_nets.h"
#include "support/log_capture.h"
#include "support/alloc_fault.h"
#include "templates/match/zv_alg_state.h"
#include "templates/store/zv_match_state.h"
#include "templates/store/zv_subtemplate.h"

namespace {

// Brackets each test with a reset, since the state under test lives in globals that would
// otherwise carry over to the next case.
class AlgState : public ::testing::Test {
protected:
    void SetUp() override { ZvResetSharedState(); }
    void TearDown() override {
        // The state is released first, while the settings are still as the test left them. This
        // also runs after tests that never initialised or that already tore down, so a repeated
        // teardown has to be harmless.
        ZvDeinitAlgorithm();
        ZvResetSharedState();
    }
    // True when none of the enrolled slots and none of the four single blocks is set, so a partly
    // built state fails the check too. A new global block has to be added here, or a leftover
    // pointer to it goes unnoticed.
    static bool AllStateNull() {
        for (auto* s : gEnrolledTemplate)
            if (s != nullptr) return false;
        return gZorvaTempupdateInfor == nullptr && gZorvaMatchPriority == nullptr && gMultiAreaMatchList == nullptr &&
               gTemplateBuffer == nullptr;
    }
};

// The raised levels are derived from the base ones: identification level 15 gives 21 and update
// level 16 gives 21, the same pairs that RaisedLevels lists.
TEST_F(AlgState, InitialisationWithDefaultLevels) {
    ASSERT_EQ(ZvInitAlgorithm(), 0);
    const ST_AutoMatchLevel& a = gAutoMatchLevel;
    EXPECT_EQ(a.failRunLimit, 6);
    EXPECT_EQ(a.successRunLimit, 6);
    EXPECT_EQ(a.continueFailMatchNum, 0);
    EXPECT_EQ(a.continueSucessMatchNum, 0);
    EXPECT_EQ(a.continueSucessUpdateNum, 0);
    EXPECT_EQ(a.successFarLevel, 15);
    EXPECT_EQ(a.raisedFarLevel, 21);
    EXPECT_EQ(a.baseFarLevel, 15);
    EXPECT_EQ(a.baseUpdateFarLevel, 16);
    EXPECT_EQ(a.raisedUpdateFarLevel, 21);
    EXPECT_EQ(a.recallEn, 1);

    // Slots start with a count of zero although the buffers of their sub-templates are already
    // allocated, which is why a full build takes so many blocks.
    for (auto* s : gEnrolledTemplate) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->headerSize, 208);
        EXPECT_EQ(s->currentSubtemplatesNum, 0);
        for (const auto& sub : s->subtemplates) ASSERT_NE(sub.templatePixValid, nullptr);
    }
    ASSERT_NE(gZorvaTempupdateInfor, nullptr);
    EXPECT_NE(gZorvaTempupdateInfor->updateVerifyTemplate.templateBinDiscr, nullptr);
    EXPECT_EQ(gZorvaTempupdateInfor->updateFingerId, 255);
    EXPECT_EQ(gZorvaTempupdateInfor->updateDecisionEn, 0);
    ASSERT_NE(gZorvaMatchPriority, nullptr);
    // The table has two parts with different starting values: entries 0 to 149 have all bits set,
    // entries 150 to 155 are zero. Filling the block with a single value would break one of the
    // two loops.
    for (int i = 0; i < 150; ++i) ASSERT_EQ(gZorvaMatchPriority[i], 0xFFFFFFFFu) << i;
    for (int i = 150; i < 156; ++i) ASSERT_EQ(gZorvaMatchPriority[i], 0u) << i;
    ASSERT_NE(gMultiAreaMatchList, nullptr);
    EXPECT_EQ(gMultiAreaMatchList->pairCount, 0);
    ASSERT_NE(gTemplateBuffer, nullptr);
    for (uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(gTemplateBuffer->slotState[i], 0);
        EXPECT_EQ(gTemplateBuffer->slotFingerId[i], 255);
        // A slot's group starts as its own index and its finger id as 255, so merely zeroing the
        // record is not enough: that would put all 16 slots in group 0.
        EXPECT_EQ(gTemplateBuffer->slotGroup[i], i);
        EXPECT_EQ(gTemplateBuffer->slotHasMembers[i], 0);
        EXPECT_NE(gTemplateBuffer->slots[i].templatePixValid, nullptr);
    }
    EXPECT_EQ(gTemplateBuffer->writePos, 0);
    EXPECT_EQ(gTemplateBuffer->lastMatchFingerId, 255);
    EXPECT_NE(gTemplateBuffer->lastProbe.templateBinDiscr, nullptr);
}

// The two columns are separate mappings: level 9 gives 17 for identification but 14 for update.
// Both have flat stretches, and from 23 on both stay at 28, up to the largest 32-bit value, so an
// oversized level must not be used as an index.
TEST_F(AlgState, RaisedLevels) {
    struct Case {
        uint32_t level;
        uint8_t identify, update;
    } cases[] = {{0, 11, 13},  {3, 11, 13},  {4, 13, 13},  {5, 14, 13},  {6, 15, 13},  {7, 17, 13},
                 {8, 17, 13},  {9, 17, 14},  {10, 17, 15}, {11, 18, 16}, {13, 19, 18}, {14, 20, 19},
                 {15, 21, 20}, {16, 21, 21}, {17, 22, 22}, {23, 28, 28}, {24, 28, 28}, {28, 28, 28},
                 {31, 28, 28}, {32, 28, 28}, {0xFFFFFFFFu, 28, 28}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZvRaisedFarLevel(c.level), c.identify) << c.level;
        EXPECT_EQ(ZvRaisedUpdateFarLevel(c.level), c.update) << c.level;
    }
}

// The thresholds do not simply grow with the level: 28 gives 20, 29 gives 0, and 32 and 255 give
// 20 again.
TEST_F(AlgState, FarTablesAreReadThroughABoundedAccessor) {
    EXPECT_EQ(ZvFarLevelScoreThr(15), 8);
    EXPECT_EQ(ZvFarLevelScoreThr(28), 20);
    EXPECT_EQ(ZvFarLevelScoreThr(29), 0);
    EXPECT_EQ(ZvUpdateFarLevelScoreThr(9), 1);
    // Past the table: the strictest threshold, never a neighbour's value.
    EXPECT_EQ(ZvFarLevelScoreThr(32), 20);
    EXPECT_EQ(ZvFarLevelScoreThr(255), 20);
    EXPECT_EQ(ZvUpdateFarLevelScoreThr(40), 20);
    // The level is handed back unchanged as 200; only the threshold lookup is bounded, so a caller
    // must not take the returned level for a valid index.
    gSensorInfor.farLevel = 200;
    uint8_t level = 0, thr = 0;
    ZvGetVerifyFarLevel(&level, &thr);
    EXPECT_EQ(level, 200);
    EXPECT_EQ(thr, 20);
}

// Settings written before the initialisation must reach the derived levels: 0 and 0 become 11 and
// 13, the first row in RaisedLevels. successFarLevel takes the level without raising it and stays
// 0.
TEST_F(AlgState, LevelsFollowTheSettingsAtInitialisation) {
    gSensorInfor.farLevel = 0;
    gSensorInfor.updateFarLevel = 0;
    ASSERT_EQ(ZvInitAlgorithm(), 0);
    EXPECT_EQ(gAutoMatchLevel.raisedFarLevel, 11);
    EXPECT_EQ(gAutoMatchLevel.raisedUpdateFarLevel, 13);
    EXPECT_EQ(gAutoMatchLevel.successFarLevel, 0);
}

TEST_F(AlgState, EveryFailedAllocationLeavesNothingBehind) {
    // Count the allocations of a full initialisation, then fail each in turn.
    zvtest::FailAllocAfter(-1);
    // This run is only for measuring: it has to succeed so that the block count is complete, and
    // the state is then released so that the failing runs start from nothing.
    ASSERT_EQ(ZvInitAlgorithm(), 0);
    const int32_t total = zvtest::AllocCount();
    ZvDeinitAlgorithm();
    // Three leading blocks and five slots make 3 + 5 * (1 + 96 * 2) = 968, so a count above 1000
    // shows that buffers allocated after the slots are included.
    ASSERT_GT(total, 1000);
    // Record, slot creations, and the last few blocks.
    std::vector<int32_t> points = {0, 1, 2, 3, 4, 100, 193, 194, total - 40, total - 35, total - 3, total - 2,
                                   total - 1};
    for (int32_t k : points) {
        zvtest::LogCapture cap;
        {
            // The fault lives only in this inner block, so it has ended before the globals are
            // examined.
            zvtest::AllocFault fault(k);
            EXPECT_EQ(ZvInitAlgorithm(), -1) << k;
        }
        EXPECT_TRUE(AllStateNull()) << k;
    }
}

// Ties each message to the step that fails, by block index: 0 for the first record, 3 for slot 0,
// 968 for the priority table and 970 for the template buffer.
TEST_F(AlgState, NamedFailureMessages) {
    zvtest::LogCapture cap;
    {
        zvtest::AllocFault fault(0);
        EXPECT_EQ(ZvInitAlgorithm(), -1);
    }
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvInitAlgorithm...create gUpdateScores FAIL!"));
    // Record (0), its bitmap and mask (1, 2), slot 0 (3).
    cap.Clear();
    {
        zvtest::AllocFault fault(3);
        EXPECT_EQ(ZvInitAlgorithm(), -1);
    }
    // Two levels report this failure: one message names the slot, the other names the step of the
    // initialisation that gave up.
    EXPECT_TRUE(cap.Contains("create gEnrolledTemplate[0] FAIL!"));
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvInitAlgorithm...ZvInitErollTemplate() err."));
    // Priority table comes right after the 5 slots of 96 sub-templates.
    cap.Clear();
    {
        // This is block 968: three leading blocks, then five slots, each with one block of its own
        // and two for each of its 96 sub-templates.
        zvtest::AllocFault fault(3 + 5 * (1 + 96 * 2));
        EXPECT_EQ(ZvInitAlgorithm(), -1);
    }
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvInitAlgorithm...create gZorvaMatchPriority FAIL!"));
    cap.Clear();
    {
        zvtest::AllocFault fault(3 + 5 * (1 + 96 * 2) + 2);  // template buffer block
        EXPECT_EQ(ZvInitAlgorithm(), -1);
    }
    EXPECT_TRUE(cap.Contains("zorvanite-lib:ZvInitAlgorithm...ZvInitTempalteBuf() err."));
    EXPECT_TRUE(AllStateNull());
}

// Block 969 lies between the priority table at 968 and the template buffer at 970. Slots and
// priority table already exist at that point and must be released again.
TEST_F(AlgState, MultiAreaListFailureLeavesEveryGlobalNull) {
    {
        zvtest::AllocFault fault(3 + 5 * (1 + 96 * 2) + 1);
        EXPECT_EQ(ZvInitAlgorithm(), -1);
    }
    EXPECT_TRUE(AllStateNull());
}

TEST_F(AlgState, TeardownIsRepeatableAndReinitialisationStartsFresh) {
    ASSERT_EQ(ZvInitAlgorithm(), 0);
    // The 3 and the 4 are planted to tell a rebuilt state from a reused one. Both must be back at
    // 0 after the second initialisation, although no teardown is called in between.
    gEnrolledTemplate[1]->currentSubtemplatesNum = 3;
    gAutoMatchLevel.continueFailMatchNum = 4;
    ASSERT_EQ(ZvInitAlgorithm(), 0);  // drops the earlier state
    EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 0);
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 0);
    EXPECT_EQ(ZvDeinitAlgorithm(), 0);
    EXPECT_TRUE(AllStateNull());
    // Nothing is allocated any more, and the teardown still reports 0.
    EXPECT_EQ(ZvDeinitAlgorithm(), 0);
    gSensorInfor.fakeDetectMode = 2;
    gSensorInfor.nonFingerDetectVer = 1;
    gChipCode = 9;
    EXPECT_EQ(ZvDeinitAlgorithm(), 0);  // models never built: still harmless
}

TEST_F(AlgState, TeardownReleasesEveryBuiltModel) {
    // The network layer's teardown rule frees every network, so settings
    // changed after the build cannot leave one behind.
    const struct { uint8_t fake, nonFinger; uint16_t chip; } cases[] = {{2, 1, 9}, {0, 0, 2}, {1, 0, 2}};
    // All six networks are built before each teardown, whatever the case's mode, version and chip
    // say. A teardown that chose networks by those settings could leave a built flag at 1.
    for (const auto& c : cases) {
        ASSERT_EQ(ZvInitNonFingerNet40x40(), 0);
        ASSERT_EQ(ZvInitNonFingerNet120x40A(0), 0);
        ASSERT_EQ(ZvInitNonFingerNet120x40B(), 0);
        ASSERT_EQ(ZvInitFakeFingerNet80x64(), 0);
        ASSERT_EQ(ZvInitFakeFingerNet160x40(), 0);
        ASSERT_EQ(ZvInitFakeFingerPairNet160x40(), 0);
        gSensorInfor.fakeDetectMode = c.fake;
        gSensorInfor.nonFingerDetectVer = c.nonFinger;
        gChipCode = c.chip;
        ZvDeinitAlgorithm();
        EXPECT_EQ(gZvFakeFingerNet160x40.built, 0);
        EXPECT_EQ(gZvNonFingerNet120x40A.built, 0);
        EXPECT_EQ(gZvNonFingerNet120x40B.built, 0);
        EXPECT_EQ(gZvFakeFingerNet80x64.built, 0);
        EXPECT_EQ(gZvNonFingerNet40x40.built, 0);
        EXPECT_EQ(gZvFakeFingerPairNet160x40.built, 0);
    }
}

TEST_F(AlgState, TemplateBufferOperations) {
    // With no buffer created, resetting the order returns 0 and freeing does nothing, so neither
    // needs a check by its caller.
    EXPECT_EQ(ZvResetTemplateBufOrder(), 0);  // nothing to reset
    ZvFreeTemplateBuf();
    ASSERT_EQ(ZvInitTempalteBuf(), 0);
    // Slot 3 is put into group 0 with finger 2, so the reset has something to undo in each field:
    // the group returns to 3, the finger to 255, the state and the member flag to 0.
    gTemplateBuffer->slotGroup[3] = 0;
    gTemplateBuffer->slotFingerId[3] = 2;
    gTemplateBuffer->slotState[3] = 2;
    gTemplateBuffer->slotHasMembers[0] = 1;
    gTemplateBuffer->writePos = 7;
    EXPECT_EQ(ZvResetTemplateBufOrder(), 0);
    EXPECT_EQ(gTemplateBuffer->slotGroup[3], 3);
    EXPECT_EQ(gTemplateBuffer->slotFingerId[3], 255);
    EXPECT_EQ(gTemplateBuffer->slotState[3], 0);
    EXPECT_EQ(gTemplateBuffer->slotHasMembers[0], 0);
    // The write position is not part of the reset and stays at 7.
    EXPECT_EQ(gTemplateBuffer->writePos, 7);
    ASSERT_EQ(ZvInitTempalteBuf(), 0);  // a second creation releases the first
    ZvFreeTemplateBuf();
    EXPECT_EQ(gTemplateBuffer, nullptr);
    {
        zvtest::AllocFault fault(0);
        // A direct call reports a failed allocation as -2, while ZvInitAlgorithm turns the same
        // failure into -1.
        EXPECT_EQ(ZvInitTempalteBuf(), -2);
    }
    ZvFreeTemplateBuf();
}

TEST_F(AlgState, ParameterSetters) {
    // Values out of range are replaced, not clamped to the nearest bound: 0.2 with 30 and 0.001
    // with 10 both end as 0.02 and 15. The pair 0.04 and 16 is taken as given.
    ZvSetContrCurvThr(0.2f, 30);
    EXPECT_EQ(gAlgInfor.contrThr, 0.02f);
    EXPECT_EQ(gAlgInfor.curvThr, 15);
    ZvSetContrCurvThr(0.001f, 10);
    EXPECT_EQ(gAlgInfor.contrThr, 0.02f);
    EXPECT_EQ(gAlgInfor.curvThr, 15);
    ZvSetContrCurvThr(0.04f, 16);
    EXPECT_EQ(gAlgInfor.contrThr, 0.04f);
    EXPECT_EQ(gAlgInfor.curvThr, 16);

    {
        zvtest::LogCapture cap;
        ZvSetMaxFeatureNum(301);
        EXPECT_TRUE(cap.Contains("zorvanite-lib:The maximum feature num of setting is too large!"));
    }
    // After the refused 301 the working maximum is the default 160, yet featureNumLimit holds 301,
    // so the two fields can differ.
    EXPECT_EQ(gMaxFeatureNum, 160);
    EXPECT_EQ(gSensorInfor.featureNumLimit, 301);
    ZvSetMaxFeatureNum(200);
    EXPECT_EQ(ZvGetMaxFeatureNum(), 200);
    EXPECT_EQ(gSensorInfor.featureNumLimit, 200);
    // The cap refuses 301 as well, but keeps the present 200 instead of going to the default.
    ZvSetFeatureNumCap(301);
    EXPECT_EQ(gMaxFeatureNum, 200);
    ZvSetFeatureNumCap(50);
    EXPECT_EQ(gMaxFeatureNum, 50);
    EXPECT_EQ(ZvGetDefaultMaxFeatureNum(), 160);

    // Setters differ in how they treat odd values: mode 7, switch value 9 and reference 3 all
    // become 1, whereas the bad pixel mask setting keeps the 5 it was given.
    ZvSetAlgoMode(4);
    EXPECT_EQ(gSensorInfor.algoMode, 4);
    ZvSetAlgoMode(7);
    EXPECT_EQ(gSensorInfor.algoMode, 1);
    ZvSetForeignBodyAttackSwitch(9);
    EXPECT_EQ(gSensorInfor.foreignBodyAttack, 1);
    ZvSetValidBitRef(3);
    EXPECT_EQ(ZvGetValidBitRef(), 1);
    ZvSetBadPixMaskEn(5);
    EXPECT_EQ(ZvGetBadPixMaskEn(), 5);
    ZvSetImprovedFrrEn();
    EXPECT_EQ(gSensorInfor.improvedFrrEn, 1);

    ZvSetChipCode(10);
    EXPECT_EQ(ZvGetChipCode(), 10);
    {
        zvtest::LogCapture cap;
        ZvSetChipCode(13);
        EXPECT_TRUE(cap.Contains("There is no such chip!!"));
    }
    // An unknown chip code is logged and otherwise ignored, so the earlier 10 remains.
    EXPECT_EQ(gChipCode, 10);

    // The flag has to be worked out anew on each call: 56 by 56 sets it, and a height of 52 clears
    // it again.
    ZvSetSensorColsRows(56, 56);
    EXPECT_EQ(gSensorInfor.smallSensor, 1);
    ZvSetSensorColsRows(56, 52);
    EXPECT_EQ(gSensorInfor.smallSensor, 0);
    EXPECT_EQ(gSensorInfor.height, 52);

    // The first argument is stored as it is, and the second selects the threshold: 3 gives 0.4 and
    // 9 gives 0.5.
    EXPECT_EQ(ZvSetNonFingerSensitivity(7, 3), 3);
    EXPECT_EQ(gNonFingerParamSel, 7);
    EXPECT_EQ(gNonFingerProbThr, 0.4f);
    ZvSetNonFingerSensitivity(0, 9);
    EXPECT_EQ(gNonFingerProbThr, 0.5f);
}

TEST_F(AlgState, LevelSettersKeepTheAutomaticLevelInStep) {
    // No initialisation is needed: the setter itself refreshes the derived fields, 14 giving a
    // raised level of 20. The update setter does the same with its own mapping, where 15 gives 20.
    ZvSetVerifyFarLevel(14);
    EXPECT_EQ(gSensorInfor.farLevel, 14);
    EXPECT_EQ(gAutoMatchLevel.raisedFarLevel, 20);
    EXPECT_EQ(gAutoMatchLevel.baseFarLevel, 14);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
    ZvSetUpdateFarLevel(15);
    EXPECT_EQ(gAutoMatchLevel.raisedUpdateFarLevel, 20);
    // Raising does nothing while adjustMatchEn is 0. Once it is 1, the level in use moves from 14
    // to the stored 20 and recallEn drops to 0.
    gSensorInfor.adjustMatchEn = 0;
    ZvRaiseVerifyFarLevel();
    EXPECT_EQ(ZvGetAlgFarLevel(), 14);
    gSensorInfor.adjustMatchEn = 1;
    ZvRaiseVerifyFarLevel();
    EXPECT_EQ(ZvGetAlgFarLevel(), 20);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
}

TEST_F(AlgState, ResultGetters) {
    gVerifyScores = 9;
    gVerifyScoresAlt = 4;
    EXPECT_EQ(ZvGetMatchScore(), 9u);
    // Mode 4 together with chip 10 makes the getter return gVerifyScoresAlt, so the same call now
    // yields 4 instead of 9.
    gSensorInfor.algoMode = 4;
    gChipCode = 10;
    EXPECT_EQ(ZvGetMatchScore(), 4u);
    ZvClearMatchScore();
    EXPECT_EQ(gVerifyScores, 0u);
    EXPECT_EQ(ZvGetMatchTransform(nullptr), -1);
    gVerifyHMatrix.m[2] = 5.0f;
    ST_HMatrix h = {};
    EXPECT_EQ(ZvGetMatchTransform(&h), 0);
    EXPECT_EQ(h.m[2], 5.0f);
    ZvClearMatchTransform();
    EXPECT_EQ(gVerifyHMatrix.m[2], 0.0f);
    // Cleared values are not uniform: the finger id goes to 0, while both template ids go to 255.
    ZvClearVerifyFingerId();
    EXPECT_EQ(ZvGetVerifyFingerId(), 0u);
    gVerifyTemplateId = 3;
    ZvClearVerifyTemplateId();
    EXPECT_EQ(ZvGetVerifyTemplateId(), 255u);
    ZvClearUpdateTemplateId();
    EXPECT_EQ(ZvGetUpdateTemplateId(), 255u);
    gFeatureMaxNum = 12;
    gFeatureMinNum = 7;
    int32_t mx = 0, mn = 0;
    ZvGetFeatureNum(&mx, &mn);
    EXPECT_EQ(mx, 12);
    EXPECT_EQ(mn, 7);
    EXPECT_EQ(ZvClearFeatureNum(), 0);
    EXPECT_EQ(gFeatureMaxNum, 0);
    // Without a store the count reads as 0. The same answer covers index 5 further down, which
    // lies past the five slots and must not be read.
    EXPECT_EQ(ZvGetCurrentSubtemplatesNum(0), 0);  // no store yet
    ASSERT_EQ(ZvInitAlgorithm(), 0);
    gEnrolledTemplate[4]->currentSubtemplatesNum = 12;
    EXPECT_EQ(ZvGetCurrentSubtemplatesNum(4), 12);
    EXPECT_EQ(ZvGetCurrentSubtemplatesNum(5), 0);
    uint8_t b = 7;
    ZvClearByte(&b);
    EXPECT_EQ(b, 0);
    ST_AlgInfor ai = {};
    ZvGetAlgInfor(&ai);
    EXPECT_EQ(ai.intvls, 3);
    EXPECT_EQ(ai.sigma, 1.6f);
}

TEST_F(AlgState, ValidPixelPercent) {
    gSensorInfor.width = 10;
    gSensorInfor.height = 3;
    std::vector<uint8_t> img(30, 0);
    // Ten pixels take the values 11 to 20, and 243 still counts, while 244, 10 and the zeros do
    // not. That makes 11 valid pixels of 30, or 1100 / 30 = 36 after integer division.
    for (int i = 0; i < 10; ++i) img[i] = static_cast<uint8_t>(11 + i);
    img[10] = 243;
    img[11] = 244;
    img[12] = 10;
    EXPECT_EQ(ZvGetValidPixelPercent(img.data()), 11u * 100u / 30u);
    EXPECT_EQ(ZvGetValidPixelPercent(nullptr), 0xFFFFFFFFu);
    // A width of 0 makes the pixel total 0, so the function has to answer 0 without dividing by
    // it.
    gSensorInfor.width = 0;
    EXPECT_EQ(ZvGetValidPixelPercent(img.data()), 0u);
}

}  // namespace
