/*
 * Takes the library through creation, initialisation, geometry changes and destruction, and reads
 * its globals directly to see what each step built, resized, reset or released. Creation supplies
 * the configuration record, the geometry and counts are set on it, and zorva_InitFpAlg then
 * allocates the working buffers from those values. The rule behind the geometry tests is that the
 * buffers and the record must describe the same image size, or the image entries refuse to work.
 */
#include <cstring>

#include "api_fixture.h"
#include "sensor/zv_spi.h"
#include "support/log_capture.h"
#include "templates/store/zv_subtemplate.h"

namespace {

using zvtest::ApiTest;

TEST_F(ApiTest, CreateInitDestroyRepeatedlyLeavesNothingBehind) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(zorva_SensorResourceCreate(), 0);
        zorva_SetFpSensorColsRows(96, 96);
        zorva_SetImageRescanCnt(3);
        ASSERT_EQ(zorva_InitFpAlg(), 0);
        ASSERT_EQ(zorva_InitFpAlg(), 0);  // a second init rebuilds, releasing the first
        ASSERT_NE(g_fp_image_buf, nullptr);
        EXPECT_NE(gEnrolledTemplate[0], nullptr);
        // The rescan, enrol and template lists are filled on purpose, so that destruction has
        // nodes to release and the null checks below mean something.
        zorva_SaveRescanImage(g_fp_image_buf->g_fpImageBuf);
        zorva_SaveEnrollImage(g_fp_image_buf->g_fpImageBuf);
        const uint8_t tpl[3] = {1, 2, 3};
        zorva_SaveImageTpls(tpl, sizeof(tpl));
        zorva_SensorResourceDestroy();
        EXPECT_EQ(gZorvaConfigInfo, nullptr);
        EXPECT_EQ(g_fp_image_buf, nullptr);
        EXPECT_EQ(g_imageRescan, nullptr);
        EXPECT_EQ(g_enrollImage, nullptr);
        EXPECT_EQ(tplNodeList, nullptr);
        EXPECT_EQ(imageInfoBuf, nullptr);
        EXPECT_EQ(gEnrolledTemplate[0], nullptr);
        zorva_SensorResourceDestroy();  // destruction twice is harmless
    }
}

TEST_F(ApiTest, SecondCreationResetsOptimiseValuesAndPerFingerState) {
    zorva_SetOptimizeIdentifyLevel(4, 9, 9);
    gFingerImageStore[2].count = 5;
    gFingerScoreHistory[1][3] = 7;
    gEnrollResultInfo.enrollRet = 0;
    // There is no destroy in between: creation itself has to put back the defaults over the values
    // planted above.
    ASSERT_EQ(zorva_SensorResourceCreate(), 0);
    EXPECT_EQ(optimizeIdentifyLevel, 0);
    EXPECT_EQ(optimizeScoreThr, 5);
    EXPECT_EQ(optimizeQualityThr, 70);
    EXPECT_EQ(gFingerImageStore[2].count, 0u);
    EXPECT_EQ(gFingerScoreHistory[1][3], 0);
    EXPECT_EQ(gEnrollResultInfo.enrollRet, -1);
}

TEST_F(ApiTest, InitWithoutAGeometryUsesTheRecordSizeEverywhere) {
    // The parameter block starts at 96 x 96, the record at 80 x 64: the
    // buffers and the size the measures read must agree.
    ASSERT_EQ(zorva_InitFpAlg(), 0);
    EXPECT_EQ(g_fp_image_buf->size, 80u * 64u);
    EXPECT_EQ(gSensorInfor.width, 80);
    EXPECT_EQ(gSensorInfor.height, 64);
    EXPECT_TRUE(ZvApiBuffersUsable());
}

TEST_F(ApiTest, WorkingBuffersFollowAGeometryChange) {
    Init(80, 64);
    std::vector<uint8_t> big(96 * 96, 7);
    // 96 x 96 is 9216 bytes, more than the 5120 of an 80 x 64 buffer, so the copy is refused.
    EXPECT_EQ(zorva_SetImageBuff(big.data(), static_cast<uint16_t>(big.size())), -1);
    // Setting the geometry resizes the existing buffers at once; no second zorva_InitFpAlg is
    // needed before the larger image fits.
    zorva_SetFpSensorColsRows(96, 96);
    ASSERT_NE(g_fp_image_buf, nullptr);
    EXPECT_EQ(g_fp_image_buf->size, 96u * 96u);
    EXPECT_TRUE(ZvApiBuffersUsable());
    ASSERT_EQ(zorva_SetImageBuff(big.data(), static_cast<uint16_t>(big.size())), 0);
    std::vector<uint8_t> out(big.size());
    ASSERT_EQ(zorva_GetImageBuff(out.data(), static_cast<uint16_t>(out.size())), 0);
    EXPECT_EQ(out, big);
    // Smaller again: the buffers shrink and a large length is refused.
    zorva_SetFpSensorColsRows(64, 64);
    EXPECT_EQ(g_fp_image_buf->size, 64u * 64u);
    EXPECT_EQ(zorva_GetImageBuff(out.data(), static_cast<uint16_t>(out.size())), -1);
    // A fresh record (80 x 64) beside 64 x 64 buffers: nothing may use them.
    zorva_CreateZorvaConfigInfoInstance();
    EXPECT_FALSE(ZvApiBuffersUsable());
    // 5120 bytes is what the new record calls for, but the buffers still hold 4096, so even this
    // length must be refused.
    EXPECT_EQ(zorva_SetImageBuff(big.data(), 80 * 64), -1);
}

TEST_F(ApiTest, ImageInfoBufferIsSizedFromTheCountsInForce) {
    zorva_SetSlideEnrollGetImageCnt(0);  // no burst: the rescan count (2) sizes it
    Init();
    // The size is 16 bytes an entry plus 5: 2 * 16 + 5 = 37 here, and 50 * 16 + 5 = 805 below.
    EXPECT_EQ(imageInfoBufSize, 37u);
    EXPECT_EQ(gSlideGetImageCnt, 2);
    // A count that is already non-zero survives initialisation; only zero lets it be filled in
    // from the configuration, which is why it is cleared before the 30-frame case.
    gSlideGetImageCnt = 50;
    ASSERT_EQ(zorva_InitFpAlg(), 0);
    EXPECT_EQ(imageInfoBufSize, 805u);
    EXPECT_EQ(gSlideGetImageCnt, 50);
    // The slide read's own frame count (one entry per frame of a burst).
    gSlideGetImageCnt = 0;
    zorva_set_slide_get_image_cnt(30);
    ASSERT_EQ(zorva_InitFpAlg(), 0);
    EXPECT_EQ(gSlideGetImageCnt, 30);
    EXPECT_EQ(imageInfoBufSize, 30u * 16 + 5);
    // The count is a global that a later initialisation would keep, so it is put back to zero.
    gSlideGetImageCnt = 0;
}

TEST_F(ApiTest, FingerScoreHistoryResetTouchesOnlyValidFingers) {
    for (auto& row : gFingerScoreHistory)
        for (auto& v : row) v = 3;
    // Valid fingers are 0 to 4, so 5 and -1 are the nearest values outside on either side.
    zorva_ResetFingerScoreHistory(5);
    zorva_ResetFingerScoreHistory(-1);
    for (auto& row : gFingerScoreHistory)
        for (auto v : row) EXPECT_EQ(v, 3);
    zorva_ResetFingerScoreHistory(4);
    for (auto v : gFingerScoreHistory[4]) EXPECT_EQ(v, 0);
    EXPECT_EQ(gFingerScoreHistory[3][0], 3);
}

TEST_F(ApiTest, RemovingAFingerEmptiesItsSlotStoreAndTheLists) {
    Init();
    gFingerImageStore[1].count = 3;
    gFingerImageStore[1].image[2][5] = 9;
    zorva_SaveEnrollImage(g_fp_image_buf->g_fpImageBuf);
    // With no sub-templates in the slot, the removal must still clear the image store and the
    // lists.
    gEnrolledTemplate[1]->currentSubtemplatesNum = 0;
    EXPECT_EQ(zorva_RemoveFingerTemplate(1), 0);
    EXPECT_EQ(gFingerImageStore[1].count, 0u);
    EXPECT_EQ(gFingerImageStore[1].image[2][5], 0);
    EXPECT_EQ(g_enrollImage, nullptr);
    EXPECT_EQ(zorva_RemoveFingerTemplate(1), 0);
    EXPECT_EQ(zorva_RemoveFingerTemplate(200), 0);  // only the lists for a bad id
}

}  // namespace
