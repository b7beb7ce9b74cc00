/*
 * Checks the match record, the text built from it and the raw copy of its bytes. Tests fill the
 * global record, ask for the text and compare whole lines or fragments of it. The text stays in a
 * buffer whose length can be asked for separately, so the tests also check when that buffer must
 * not change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zv_state.h"
#include "templates/identify/zv_match_info.h"
#include "templates/store/zv_match_state.h"

namespace {

class MatchInfo : public ::testing::Test {
protected:
    void SetUp() override { ZvResetSharedState(); }
    void TearDown() override {
        // The record is reset here in addition to the shared state, so values written by one test
        // do not show up in the text of the next.
        ZvResetMatchInfo();
        ZvResetSharedState();
    }
    // Builds the text and checks that the length written through the pointer, the string's own
    // length and the stored length agree. len starts at -1, so a call that never writes it is
    // noticed.
    static std::string Text() {
        int32_t len = -1;
        const char* t = ZvGetMatchInfoText(&len);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(static_cast<size_t>(len), std::strlen(t));
        EXPECT_EQ(ZvGetMatchInfoTextLen(), len);
        return t;
    }
};

TEST_F(MatchInfo, TextAfterReset) {
    gFeatureMaxNum = 3;
    // A reset record prints 255 for indexes that are not set and -2 as the result. The update list
    // shows a single 255 while its count is 0, and the sub-template list is empty.
    ZvResetMatchInfo();
    const std::string t = Text();
    const std::string expect =
        "matchRet = -2\n"
        "area = 0, quality = 0, cond = 0\n"
        "maxNum = 0, minNum = 0, all = 0\n"
        "fingerId = 255, matchIndex = 255, updateIndex = 255\n"
        "buffEnTotalCnt = 0, buffEnMatchCnt = 0, buffEnUpdateCnt = 0, updateIndex = 255\n"
        "subTempNum = 0\n"
        "subTempIndex = \n"
        "continueSucessUpdateNum = 0, continueSucessMatchNum = 0\n"
        "ransacScore = 0, binScore = 0, recallScore = 0, recallEn = 0, matchScoreThr = 0\n"
        "uniformSizeMaxValue = 0, uniformSizeMinValue = 0, minMaxRatio = 0.000000\n"
        "uniformSize = 0, overlapSize = 0, ration = 0.000000\n"
        "H_matrix = 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, "
        "0.000000, 0.000000, \n";
    EXPECT_EQ(t, expect);
}

TEST_F(MatchInfo, FilledRecordAndSwitchedOffContinueLine) {
    ZvResetMatchInfo();
    ZvSetMatchRet(0);
    gZorvaMachInfo.area = 80;
    // The count decides how many list entries are printed: with 2 the text shows "4, 9, " in place
    // of the 255 of an empty list.
    gZorvaMachInfo.buffEnUpdateCnt = 2;
    gZorvaMachInfo.buffEnUpdateIndex[0] = 4;
    gZorvaMachInfo.buffEnUpdateIndex[1] = 9;
    // Index and score are kept in two parallel arrays and printed as pairs, so entry 0 becomes
    // 7-12 and entry 1 becomes 1-3.
    gZorvaMachInfo.subTempNum = 2;
    gZorvaMachInfo.subTempIndex[0] = 7;
    gZorvaMachInfo.subTempScore[0] = 12;
    gZorvaMachInfo.subTempIndex[1] = 1;
    gZorvaMachInfo.subTempScore[1] = 3;
    gZorvaMachInfo.ration = 0.5f;
    gZorvaMachInfo.H_matrix[9] = -1.25f;
    // With adjustment off, the line with the two continue counters is left out entirely, which the
    // last check of this test looks for.
    gSensorInfor.adjustMatchEn = 0;
    const std::string t = Text();
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // text begins with these fields.
    EXPECT_EQ(t.rfind("matchRet = 0\narea = 80,", 0), 0u);
    EXPECT_NE(t.find("updateIndex = 4, 9, \n"), std::string::npos);
    EXPECT_NE(t.find("subTempIndex = 7-12, 1-3, \n"), std::string::npos);
    EXPECT_NE(t.find("ration = 0.500000\n"), std::string::npos);
    EXPECT_NE(t.find("-1.250000, \n"), std::string::npos);
    EXPECT_EQ(t.find("continueSucess"), std::string::npos);
}

TEST_F(MatchInfo, OversizedCountsStayInsideTheListsAndTheBuffer) {
    ZvResetMatchInfo();
    gZorvaMachInfo.subTempNum = 255;
    gZorvaMachInfo.buffEnUpdateCnt = 255;
    // Each pair prints as "200-2000000000, ", which is 16 characters, so 96 pairs alone take 1536.
    // The counts of 255 ask for more entries than are filled here.
    for (int j = 0; j < 96; ++j) {
        gZorvaMachInfo.subTempScore[j] = 2000000000;
        gZorvaMachInfo.subTempIndex[j] = 200;
    }
    const std::string t = Text();
    // One byte of the buffer is kept for the terminating zero, so the longest text is one less
    // than its size.
    EXPECT_EQ(t.size(), ZV_MATCH_INFO_TEXT_SIZE - 1);  // cut off at the end of the buffer
}

TEST_F(MatchInfo, NullOutPointerLeavesTheBuffer) {
    ZvResetMatchInfo();
    const std::string before = Text();
    // Changes the result from -2 to 5, which would make a newly built text one character shorter.
    // The unchanged length below therefore shows that the call with a null pointer did not rebuild
    // it.
    ZvSetMatchRet(5);
    EXPECT_EQ(ZvGetMatchInfoText(nullptr), nullptr);
    EXPECT_EQ(ZvGetMatchInfoTextLen(), static_cast<int32_t>(before.size()));
}

TEST_F(MatchInfo, RecordCopyAndSmallResets) {
    gZorvaMachInfo.quality = 9;
    gZorvaMachInfo.transformMatchRatios[8] = 2.5f;
    // The copy is 661 bytes long, with quality as its first byte and the last transform ratio as
    // its final four.
    std::vector<uint8_t> out(661, 0xEE);
    EXPECT_EQ(ZvGetMatchInfo(nullptr), -1);
    EXPECT_EQ(ZvGetMatchInfo(out.data()), 0);
    EXPECT_EQ(out[0], 9);
    float last;
    // The float starts at byte 657, which is not a multiple of 4, so it is copied out instead of
    // being read through a float pointer.
    std::memcpy(&last, out.data() + 661 - 4, 4);
    EXPECT_EQ(last, 2.5f);
    gRansacInlierNum = 8;
    ZvClearRansacInlierNum();
    EXPECT_EQ(gRansacInlierNum, 0u);
}

}  // namespace
