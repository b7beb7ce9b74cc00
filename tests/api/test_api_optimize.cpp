/*
 * Checks the level functions that decide from a score, a finger id and a quality whether to accept
 * a match, then the image info buffer, the pixel sum and the result records. Much of this works on
 * library globals that the tests set and read directly. Calls leave scores, counters and cleared
 * records behind, so their order within a test matters.
 */
#include <cstring>

#include "api_fixture.h"

namespace {

using zvtest::ApiTest;

// Fills a row from index 0, the newest score. Only the values given are written, so callers pass
// all five to leave nothing from an earlier case.
void SetHistory(int finger, std::initializer_list<int32_t> v) {
    int i = 0;
    for (int32_t x : v) gFingerScoreHistory[finger][i++] = x;
}

std::vector<int32_t> History(int finger) {
    return std::vector<int32_t>(gFingerScoreHistory[finger], gFingerScoreHistory[finger] + 5);
}

// Both cases start from the same history and quality; only the score differs, and 4 is accepted
// while 3 is refused. Either way the score goes in at the front and the oldest entry, 2, drops
// out.
TEST_F(ApiTest, LevelZeroCountsTheFingersPositiveScores) {
    const uint8_t quality60[5] = {60, 0, 0, 0, 0};
    SetHistory(1, {5, 0, 3, 0, 2});
    uint8_t match = 255;
    EXPECT_EQ(zorva_OptimizeIdentifyLevel0(4, 1, quality60, &match), 0);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(History(1), (std::vector<int32_t>{4, 5, 0, 3, 0}));

    SetHistory(1, {5, 0, 3, 0, 2});
    match = 255;
    EXPECT_EQ(zorva_OptimizeIdentifyLevel0(3, 1, quality60, &match), -1);
    EXPECT_EQ(match, 255);
    EXPECT_EQ(History(1), (std::vector<int32_t>{3, 5, 0, 3, 0}));
}

TEST_F(ApiTest, LevelZeroWithAZeroScore) {
    const uint8_t q[1] = {10};
    for (int f = 0; f < 5; ++f) SetHistory(f, {1, 2, 3, 4, 5});
    // With finger 255 the zero is shifted into all five rows, not just one.
    EXPECT_EQ(zorva_OptimizeIdentifyLevel0(0, 255, q, nullptr), -1);
    for (int f = 0; f < 5; ++f) EXPECT_EQ(History(f), (std::vector<int32_t>{0, 1, 2, 3, 4}));

    for (int f = 0; f < 5; ++f) SetHistory(f, {1, 2, 3, 4, 5});
    EXPECT_EQ(zorva_OptimizeIdentifyLevel0(0, 2, q, nullptr), -1);
    EXPECT_EQ(History(2), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // Row 0 is not shifted by the call for finger 2; only its newest entry changes, from 1 to 0.
    EXPECT_EQ(History(0), (std::vector<int32_t>{0, 2, 3, 4, 5}));
    // A finger id outside the slots touches no finger's row.
    SetHistory(3, {1, 2, 3, 4, 5});
    EXPECT_EQ(zorva_OptimizeIdentifyLevel0(9, 77, q, nullptr), -1);
    EXPECT_EQ(History(3), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(ApiTest, LevelTwoUsesTheTruncatedMean) {
    const int32_t recent[5] = {9, 9, 0, 0, 6};
    std::memcpy(gRecentMatchScores, recent, sizeof(recent));
    const uint8_t q[1] = {50};
    uint8_t match = 255;
    // The 24 is the sum of the five scores before this call. Quality 50 is under the threshold of
    // 70, so the mean causes the refusal, and the refused 4 still goes in front.
    EXPECT_EQ(zorva_OptimizeIdentifyLevel2(4, 0, q, &match), -1);  // 24 / 5 = 4 < 5
    EXPECT_EQ(gRecentMatchScores[0], 4);
    EXPECT_EQ(gRecentMatchScores[1], 9);
}

TEST_F(ApiTest, LevelFourLiftsTheQualityGateForOneCall) {
    const int32_t recent[5] = {9, 9, 9, 9, 9};
    std::memcpy(gRecentMatchScores, recent, sizeof(recent));
    const uint8_t q80[1] = {80}, q70[1] = {70};
    uint8_t match = 255;
    // Quality 80 is over the threshold of 70 and passes only because the gate is lifted; the
    // threshold must read 70 again afterwards.
    EXPECT_EQ(zorva_OptimizeIdentifyLevel4(4, 3, q80, &match), 0);
    EXPECT_EQ(match, 3);
    EXPECT_EQ(optimizeQualityThr, 70);
    // Quality exactly at the threshold: levels 0..3 never accept.
    EXPECT_EQ(zorva_OptimizeIdentifyLevel2(9, 3, q70, &match), -1);
}

TEST_F(ApiTest, LevelSixComparesWithTheFarThresholdMinusOne) {
    gSensorInfor.farLevel = 14;  // threshold 7
    const uint8_t q[1] = {100};
    uint8_t match = 255;
    // The limit is 7 - 1 = 6, so 6 passes and 5 does not. Both calls raise the finger's counter,
    // which is why it reads 2 below.
    EXPECT_EQ(zorva_OptimizeIdentifyLevel6(6, 2, q, &match), 0);
    EXPECT_EQ(match, 2);
    EXPECT_EQ(zorva_OptimizeIdentifyLevel6(5, 2, q, &match), -1);
    EXPECT_EQ(successMachTimes[2], 2);
    EXPECT_EQ(zorva_OptimizeIdentifyLevel6(9, 255, q, &match), -1);  // no finger, no counter
    // Forty more calls would bring the counter from 2 to 42; it stops at 30.
    for (int i = 0; i < 40; ++i) zorva_OptimizeIdentifyLevel6(9, 2, q, nullptr);
    EXPECT_EQ(successMachTimes[2], 30);
}

TEST_F(ApiTest, DispatcherSelectsByLevel) {
    const uint8_t q[1] = {10};
    // Level 0 here accepts nothing and stores nothing, unlike zorva_OptimizeIdentifyLevel0, which
    // would put the 5 in front of the ones.
    optimizeIdentifyLevel = 0;
    SetHistory(0, {1, 1, 1, 1, 1});
    EXPECT_EQ(zorva_OptimizeIdentify(5, 0, q, nullptr), -1);
    EXPECT_EQ(History(0), (std::vector<int32_t>{1, 1, 1, 1, 1}));  // no history touched
    optimizeIdentifyLevel = 1;
    uint8_t match = 255;
    EXPECT_EQ(zorva_OptimizeIdentify(5, 0, q, &match), 0);
    EXPECT_EQ(match, 0);
    optimizeIdentifyLevel = 8;
    EXPECT_EQ(zorva_OptimizeIdentify(5, 0, q, &match), -1);
}

// The buffer is a count byte, 8-byte entries from offset 1 and a 4-byte trailer. For 2 frames it
// has room for four entries, 1 + 4 * 8 + 4 = 37. An entry is four single bytes, then a 32-bit
// value, low byte first. After three entries the trailer starts at 1 + 3 * 8 = 25.
TEST_F(ApiTest, ImageInfoBufferEntriesTrailerAndBounds) {
    zorva_SetSlideEnrollGetImageCnt(0);  // no burst frames: the rescan count (2) sizes it
    Init();  // 2 frames: 37 bytes, 21 used
    ASSERT_EQ(zorva_SetImageInfoBuf_v2(0, 90, 80, 70, 60, 0x01020304u), 0);
    ASSERT_EQ(zorva_SetImageInfoBuf_v2(1, 40, 80, 70, 60, 5), 0);
    ASSERT_EQ(zorva_SetImageInfoBuf_v2(2, 91, 81, 70, 60, 6), 0);
    ASSERT_EQ(zorva_SetValidImageInfoBuf(3, 77), 0);
    EXPECT_EQ(imageInfoBuf[0], 3);
    EXPECT_EQ(imageInfoBuf[5], 0x04);
    EXPECT_EQ(imageInfoBuf[8], 0x01);
    EXPECT_EQ(imageInfoBuf[25], 3);
    EXPECT_EQ(imageInfoBuf[26], 77);
    // Trailer bytes 27 and 28 take the one-based numbers of the frames that pass: with areas 90,
    // 40 and 91 these are 1 and 3.
    ASSERT_EQ(zorva_SetValidImageIndexInfoBuf(40, 79), 0);  // area 40 does not exceed 40
    EXPECT_EQ(imageInfoBuf[27], 1);
    EXPECT_EQ(imageInfoBuf[28], 3);
    ASSERT_EQ(zorva_SetValidImageIndexInfoBuf(90, 79), 0);  // only frame 3
    EXPECT_EQ(imageInfoBuf[27], 3);
    EXPECT_EQ(imageInfoBuf[28], 0);
    // Entries whose trailer would pass the end of the buffer are refused.
    EXPECT_EQ(zorva_SetImageInfoBuf_v2(4, 1, 1, 1, 1, 1), -1);  // 1 + 5 * 8 + 4 > 37
    std::vector<uint8_t> out(21);
    EXPECT_EQ(zorva_GetImageInfoBufSize(), 21u);
    ASSERT_EQ(zorva_GetImageInfoBuf(out.data(), 21), 0);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(zorva_GetImageInfoBuf(out.data(), 20), -1);
    // A count raised after the buffer was made never reaches past it.
    gSlideGetImageCnt = 200;
    // 200 frames would need 1 + 200 * 8 + 4 = 1605 bytes, so the size is capped at the 37
    // allocated.
    EXPECT_EQ(zorva_GetImageInfoBufSize(), 37u);
    EXPECT_EQ(zorva_ClearImageInfoBuf(), 0);
    gSlideGetImageCnt = 0;
    EXPECT_EQ(zorva_SetImageInfoBuf(0, nullptr, 0, 0), -1);
}

TEST_F(ApiTest, PixelSumOfTheConfiguredSize) {
    std::vector<uint8_t> img(80 * 64, 2);
    EXPECT_EQ(zorva_GetImagePixel(img.data()), 2u * 80 * 64);
    EXPECT_EQ(zorva_GetImagePixel(nullptr), 0u);
}

TEST_F(ApiTest, ResultRecordsAndTheirTexts) {
    uint32_t len = 0;
    const char* text = zorva_GetEnrollResultInfoText(&len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(len, std::strlen(text));
    EXPECT_NE(std::strstr(text, "enrollRet = -1\nforceEnrollRet = -1\nisEnroll = False\nfingerId = 255\n"), nullptr);
    EXPECT_EQ(zorva_GetEnrollResultInfoText(nullptr), nullptr);
    gEnrollResultInfo.forceEnrollRet = 0;
    text = zorva_GetEnrollResultInfoText(&len);
    EXPECT_NE(std::strstr(text, "isEnroll = True"), nullptr);
    EXPECT_EQ(gEnrollResultInfo.forceEnrollRet, -1);  // reset after reading

    zorva_ResetMatchInfo();
    text = zorva_GetMatchInfoText(&len);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::strstr(text, "matchRet = -2\n"), nullptr);
    EXPECT_NE(std::strstr(text, "updateIndex = 255\n"), nullptr);
    EXPECT_EQ(zorva_GetMatchInfoText(nullptr), nullptr);
    std::vector<uint8_t> info(ZORVA_MATCH_INFO_SIZE);
    ASSERT_EQ(zorva_GetMatchInfo(info.data()), 0);
    EXPECT_EQ(info[3], 255);  // fingerId
    EXPECT_EQ(zorva_GetMatchInfo(nullptr), -1);

    gPredictRate = 0.75f;
    EXPECT_EQ(zorva_GetPredictRate(), 0.75f);
    // Reading clears the rate, so the second read gives 0. Exact comparison works because 0.75 has
    // an exact float form.
    EXPECT_EQ(zorva_GetPredictRate(), 0.0f);
    gLastImageArea = 1;
    uint8_t a = 0, q = 0, c = 0;
    EXPECT_EQ(zorva_GetLastImageInfo(&a, &q, nullptr), -1);
    ASSERT_EQ(zorva_GetLastImageInfo(&a, &q, &c), 0);
    EXPECT_EQ(a, 1);
    zorva_ResetLastImageInfo();
    EXPECT_EQ(gLastImageArea, 0);
    int32_t mx = 0, mn = 0;
    EXPECT_EQ(zorva_GetFeatureNum(&mx, nullptr), -1);
    gFeatureMaxNum = 4;
    ASSERT_EQ(zorva_GetFeatureNum(&mx, &mn), 0);
    EXPECT_EQ(mx, 4);
    zorva_ResetFeatureNum();
    EXPECT_EQ(gFeatureMaxNum, 0);
    zorva_ResetVerifyFingerId();
    EXPECT_EQ(zorva_GetVerifyFingerId(), 0);
}

}  // namespace
