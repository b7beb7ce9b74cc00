/*
 * Tests the library's image and template lists and its working image buffers. Items are saved,
 * numbered, marked invalid, deleted or copied out, and the global list heads are inspected to see
 * how the links and numbers change. Two kinds of removal behave differently: deleting the marked
 * nodes renumbers the rest, while copying a node out with removal leaves the other numbers alone.
 * The buffer tests cover packing rows that carry padding and refusing sizes that do not fit.
 */
#include <cstring>

#include "api_fixture.h"

namespace {

using zvtest::ApiTest;

// The vector returned is a temporary, so a pointer to its data is valid only until the save call
// ends. The later reads therefore depend on the list keeping its own bytes. The fill value tells
// which image came back.
std::vector<uint8_t> Filled(uint8_t v) { return std::vector<uint8_t>(80 * 64, v); }

TEST_F(ApiTest, EnrolmentListNumbersRemovesAndRenumbers) {
    Init();
    for (uint8_t v = 1; v <= 3; ++v) zorva_SaveEnrollImage(Filled(v).data());
    EXPECT_EQ(zorva_GetEnrollImageNum(), 3);
    // Marking a node does not unlink it; the delete call does that and closes the gap in the
    // numbers.
    zorva_SetEnrollImageInvalid(2);
    zorva_DeleteInvalidEnrollImage();
    EXPECT_EQ(zorva_GetEnrollImageNum(), 2);
    std::vector<uint8_t> out(80 * 64);
    ASSERT_EQ(zorva_GetEnrollImageBuffOnly(out.data(), static_cast<uint16_t>(out.size()), 2), 0);
    EXPECT_EQ(out[0], 3);  // the third image now carries number 2

    // Copy out and remove number 1: the head moves on, numbers stay.
    ASSERT_EQ(zorva_GetEnrollImageBuff(out.data(), static_cast<uint16_t>(out.size()), 1), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(g_enrollImage->currentCnt, 2);
    EXPECT_EQ(zorva_GetEnrollImageBuff(out.data(), 10, 9), -1);  // no such number
    // A length beyond the image is refused, nothing copied.
    EXPECT_EQ(zorva_GetEnrollImageBuffOnly(out.data(), 80 * 64 + 1, 2), -1);
}

TEST_F(ApiTest, RemovingFromTheMiddleKeepsTheHead) {
    Init();
    for (uint8_t v = 1; v <= 3; ++v) zorva_SaveEnrollImage(Filled(v).data());
    std::vector<uint8_t> out(80 * 64);
    ASSERT_EQ(zorva_GetEnrollImageBuff(out.data(), static_cast<uint16_t>(out.size()), 2), 0);
    ASSERT_NE(g_enrollImage, nullptr);
    EXPECT_EQ(g_enrollImage->currentCnt, 1);
    // Node 1 is now linked straight to node 3, which keeps its number because this kind of removal
    // does not renumber.
    EXPECT_EQ(g_enrollImage->pNext->currentCnt, 3);
}

TEST_F(ApiTest, DeletingInvalidNodesAtTheEndsAndAll) {
    Init();
    for (uint8_t v = 1; v <= 3; ++v) zorva_SaveEnrollImage(Filled(v).data());
    // The tail is removed first, then both remaining nodes in one pass, which must leave a null
    // head and a count of 0.
    zorva_SetEnrollImageInvalid(3);
    zorva_DeleteInvalidEnrollImage();
    EXPECT_EQ(zorva_GetEnrollImageNum(), 2);
    EXPECT_EQ(g_enrollImage->pNext->pNext, nullptr);
    zorva_SetEnrollImageInvalid(1);
    zorva_SetEnrollImageInvalid(2);
    zorva_DeleteInvalidEnrollImage();
    EXPECT_EQ(g_enrollImage, nullptr);
    EXPECT_EQ(zorva_GetEnrollImageNum(), 0);
}

TEST_F(ApiTest, RescanListCountsFromZero) {
    Init();
    uint8_t last = 7;
    EXPECT_EQ(zorva_GetFpImageNum(&last), 255);
    // An empty list gives 255 through the return value and the pointer alike, and the pointer may
    // be null.
    EXPECT_EQ(last, 255);
    EXPECT_EQ(zorva_GetFpImageNum(nullptr), 255);
    for (uint8_t v = 1; v <= 3; ++v) zorva_SaveRescanImage(Filled(v).data());
    // The result is the number of the last image and not a count: three images are numbered 0, 1
    // and 2.
    EXPECT_EQ(zorva_GetFpImageNum(&last), 2);
    EXPECT_EQ(last, 2);
    std::vector<uint8_t> out(80 * 64);
    ASSERT_EQ(zorva_GetFpImageBuffOnly(out.data(), static_cast<uint16_t>(out.size()), 0), 0);
    EXPECT_EQ(out[100], 1);
    zorva_DestroyRescanImage();
    EXPECT_EQ(g_imageRescan, nullptr);
}

TEST_F(ApiTest, TemplateListCopiesWholeNodesIntoBuffersThatHoldThem) {
    Init();
    const uint8_t a[5] = {1, 2, 3, 4, 5}, b[2] = {9, 8};
    zorva_SaveImageTpls(a, sizeof(a));
    zorva_SaveImageTpls(b, sizeof(b));
    EXPECT_EQ(zorva_GetImageTplNum(), 2);
    EXPECT_EQ(zorva_GetImageTplLen(1), 5u);
    EXPECT_EQ(zorva_GetImageTplLen(7), 0u);
    uint8_t out[5] = {};
    // Nodes have their own lengths. Node 1 holds 5 bytes, so a 4-byte buffer is refused rather
    // than given a shortened copy.
    EXPECT_EQ(zorva_GetImageTplBuffOnly(out, 4, 1), -1);  // does not fit
    ASSERT_EQ(zorva_GetImageTplBuffOnly(out, sizeof(out), 1), 0);
    EXPECT_EQ(std::memcmp(out, a, 5), 0);
    ASSERT_EQ(zorva_GetImageTplBuff(out, sizeof(out), 2), 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(zorva_GetImageTplNum(), 1);
    zorva_SetImageTplInvalid(1);
    zorva_DeleteInvalidImageTpl();
    EXPECT_EQ(tplNodeList, nullptr);
    zorva_SaveImageTpls(nullptr, 3);  // refused, list unchanged
    EXPECT_EQ(tplNodeList, nullptr);
}

TEST_F(ApiTest, StrideCopyPacksRowsAndRefusesWhatDoesNotFit) {
    Init();
    std::vector<uint8_t> src(84 * 64);
    // The values restart at 0 every 81 bytes, so each byte gives its column when the image is read
    // with a stride of 81.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i % 81);  // column within a stride-81 row
    // 82 x 64 is more than 80 x 64: refused rather than reported as set.
    EXPECT_EQ(zorva_SetImageBuffStride(src.data(), 82, 64, 84), -1);
    // A stride 3 past the width is the largest accepted here. Row 1 starts at source byte 81 and
    // must land at byte 78, so value 5 of that row is found at 78 + 5. A plain copy would leave 78
    // at that first position.
    ASSERT_EQ(zorva_SetImageBuffStride(src.data(), 78, 64, 81), 0);
    EXPECT_EQ(g_fp_image_buf->g_fpImageBuf[78], 0);  // row 1 starts right after 78 bytes
    EXPECT_EQ(g_fp_image_buf->g_fpImageBufAlg[78 + 5], 5);
    EXPECT_EQ(zorva_SetImageBuffStride(src.data(), 76, 64, 80), -1);  // stride more than 3 past the width
    EXPECT_EQ(zorva_SetImageBuffStride(src.data(), 80, 64, 79), -1);  // stride below the width
    std::vector<uint8_t> packed(80 * 64, 42);
    ASSERT_EQ(zorva_SetImageBuffStride(packed.data(), 80, 64, 80), 0);
    // With stride equal to width there is no padding, and the last of the 5120 bytes must have
    // arrived too.
    EXPECT_EQ(g_fp_image_buf->g_fpImageBufAlg[80 * 64 - 1], 42);
    EXPECT_EQ(zorva_SetImageBuffStride(nullptr, 80, 64, 80), -1);
    EXPECT_EQ(zorva_SetImageBuffStride(packed.data(), 0, 64, 0), -1);
}

TEST_F(ApiTest, BufferAccessorsRefuseWithoutBuffers) {
    uint8_t out[16] = {};
    // These calls must come before Init, as they check the refusal while no buffers exist.
    EXPECT_EQ(zorva_SetImageBuff(out, 16), -1);  // not initialised yet
    EXPECT_EQ(zorva_GetImageBuff(out, 16), -1);
    EXPECT_EQ(zorva_GetAlgImageBuff(out, 16), -1);
    EXPECT_EQ(zorva_GetFpSpaImageBuff(out, 16, 0), -1);
    Init();
    EXPECT_EQ(zorva_SetImageBuff(out, 0), -1);
    // The last argument selects an image: 0 was refused above only for want of buffers, 1 is
    // accepted after Init, and 2 is out of range.
    EXPECT_EQ(zorva_GetFpSpaImageBuff(out, 16, 1), 0);
    EXPECT_EQ(zorva_GetFpSpaImageBuff(out, 16, 2), -1);
    EXPECT_EQ(zorva_GetImageBuff(nullptr, 16), -1);
}

}  // namespace
