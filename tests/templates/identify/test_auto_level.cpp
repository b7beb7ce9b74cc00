/*
 * Drives the automatic match level with made-up match results and watches the far levels, the
 * recall switch and the run counters. Failures with a low score build up a run that raises the
 * levels in steps, while a success restores the normal levels of 15 and 16. The state is kept in
 * globals, so each expectation depends on all the calls before it in the same test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/identify/zv_auto_level.h"
#include "templates/store/zv_match_state.h"
#include "templates/tpl_fixture.h"

namespace {

class AutoLevel : public zvtest::AlgStateTest {
protected:
    void TearDown() override {
        zvtest::AlgStateTest::TearDown();
        // This zeroes the raised levels as well, so the tests that expect 21 rely on them being
        // filled again before the next test body runs.
        gAutoMatchLevel = {};  // the run counters outlive the algorithm's release
    }
    // Reports the same failed match, result -1, the given number of times.
    void Fail(uint16_t score, int times = 1) {
        for (int i = 0; i < times; ++i) ZvUpdateAutoMatchLevel(-1, score);
    }
};

TEST_F(AutoLevel, DefaultRaisedLevelsAreStricterAndInsideTheTable) {
    EXPECT_EQ(gAutoMatchLevel.raisedFarLevel, 21);
    EXPECT_EQ(gAutoMatchLevel.raisedUpdateFarLevel, 21);
    EXPECT_EQ(ZvFarLevelScoreThr(21), 13);
}

TEST_F(AutoLevel, SevenLowFailuresRaiseBothLevelsAndOneSuccessRestores) {
    // Six failures are one short of the limit, so the level is still 15 and recall is still on.
    Fail(3, 6);
    EXPECT_EQ(gSensorInfor.farLevel, 15);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
    Fail(3);  // the 7th
    EXPECT_EQ(gSensorInfor.farLevel, 21);
    EXPECT_EQ(gSensorInfor.updateFarLevel, 21);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 7);
    Fail(3);  // nothing more
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 7);
    EXPECT_EQ(gSensorInfor.farLevel, 21);
    // One success is enough: both levels return to normal, recall comes back on, and the success
    // itself counts as the first of a new run.
    ZvUpdateAutoMatchLevel(0, 20);
    EXPECT_EQ(gSensorInfor.farLevel, 15);
    EXPECT_EQ(gSensorInfor.updateFarLevel, 16);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
    EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 1);
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 0);
}

TEST_F(AutoLevel, CloseFailureRestartsTheRun) {
    // Starts a success run of 1, so that the first failure below has something to end.
    ZvUpdateAutoMatchLevel(0, 20);
    Fail(3, 3);
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 3);
    EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 0);  // the first failure ended the success run
    // A score above the limit sets the run to 0 instead of adding to it, so the next low failure
    // counts as 1.
    Fail(7);  // above the limit of 6
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 0);
    Fail(3);
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 1);
}

TEST_F(AutoLevel, ModeFourSchedule) {
    gSensorInfor.algoMode = 4;
    gChipCode = 10;
    Fail(10);  // limit 10 on this chip: still counts
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 1);
    Fail(11);
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 0);
    // The run stands at 0 after the close failure, so these five bring it to 5, where only the
    // update level rises. Recall goes off at 10, the match level is still 15 at 19 and rises at
    // 20, and the run then stops counting.
    Fail(2, 5);
    EXPECT_EQ(gSensorInfor.updateFarLevel, 21);
    EXPECT_EQ(gSensorInfor.farLevel, 15);
    Fail(2, 5);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
    Fail(2, 9);
    EXPECT_EQ(gSensorInfor.farLevel, 15);
    Fail(2);  // the 20th
    EXPECT_EQ(gSensorInfor.farLevel, 21);
    Fail(2, 3);
    EXPECT_EQ(gAutoMatchLevel.continueFailMatchNum, 20);
}

TEST_F(AutoLevel, SuccessRunAndSwitchOff) {
    // The success run stops at 7: the eighth success leaves the counter as it is.
    for (int i = 0; i < 7; ++i) ZvUpdateAutoMatchLevel(0, 20);
    EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 7);
    ZvUpdateAutoMatchLevel(0, 20);
    EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 7);

    gSensorInfor.adjustMatchEn = 0;
    const ST_AutoMatchLevel before = gAutoMatchLevel;
    // Ten failures would be more than enough to raise the levels. With adjustment switched off,
    // neither the record nor the level may change.
    Fail(1, 10);
    EXPECT_EQ(0, memcmp(&before, &gAutoMatchLevel, sizeof before));
    EXPECT_EQ(gSensorInfor.farLevel, 15);
}

TEST_F(AutoLevel, CorruptRaisedLevelNeverLeavesTheDefinedTable) {
    gAutoMatchLevel.raisedFarLevel = 31;  // threshold 0 in the table
    gAutoMatchLevel.raisedUpdateFarLevel = 200;
    // The seventh failure is what applies the raised levels. Both bad values, 31 and 200, must
    // come out as ZV_FAR_LEVEL_MAX, whose score threshold is still above 8.
    Fail(1, 7);
    EXPECT_EQ(gSensorInfor.farLevel, ZV_FAR_LEVEL_MAX);
    EXPECT_EQ(gSensorInfor.updateFarLevel, ZV_FAR_LEVEL_MAX);
    EXPECT_GT(ZvFarLevelScoreThr(gSensorInfor.farLevel), 8);
}

}  // namespace
