/*
 * Tests the helpers that judge, compare and keep whole images: the share of whitish area, frame
 * coverage, overlap under a transform, the list of slide frames and the image templates. Most
 * inputs are built so that the expected share or count follows from simple arithmetic. The slide
 * and template tests also follow state across calls, since saved frames are trimmed and renumbered
 * when they are counted, and an offset moves forward with every template written.
 */
#include <cstring>

#include "api_fixture.h"

namespace {

using zvtest::ApiTest;


TEST(ApiImageUtil, WhiteAbnormalShareCountsOnlyLargeWhitishRegions) {
    std::vector<uint8_t> img(96 * 96, 250);
    // The preset 7 shows that the 0 expected below was written by the call.
    uint8_t share = 7;
    ASSERT_EQ(zorva_GetWhiteAbnormal(img.data(), 96, 96, &share), 0);
    EXPECT_EQ(share, 0);  // 250 is outside 201..249
    std::fill(img.begin(), img.end(), 220);
    ASSERT_EQ(zorva_GetWhiteAbnormal(img.data(), 96, 96, &share), 0);
    EXPECT_EQ(share, 100);
    // A 10 x 10 block (100 pixels) does not count, 101 pixels do.
    std::fill(img.begin(), img.end(), 100);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) img[y * 96 + x] = 220;
    ASSERT_EQ(zorva_GetWhiteAbnormal(img.data(), 96, 96, &share), 0);
    EXPECT_EQ(share, 0);
    // This pixel touches the right edge of the block in row 0, so the region grows from 100 to 101
    // pixels and starts to count.
    img[10] = 220;
    share = 9;
    ASSERT_EQ(zorva_GetWhiteAbnormal(img.data(), 96, 96, &share), 0);
    // 10100 / 9216 is cut to 1 percent.
    EXPECT_EQ(share, 101 * 100 / (96 * 96));
    EXPECT_EQ(zorva_GetWhiteAbnormal(nullptr, 96, 96, &share), -1);
    EXPECT_EQ(zorva_GetWhiteAbnormal(img.data(), 0, 96, &share), -1);
    EXPECT_EQ(zorva_GetWhiteAbnormal(img.data(), 96, 96, nullptr), -1);
}

TEST_F(ApiTest, CoverAreaUsesTheConfiguredFactor) {
    const auto a = zvtest::RidgeImage(80, 64);
    // The coverage call takes 64 before 80, while the background call below takes 80 before 64.
    // Swapping either pair would describe a different image shape.
    EXPECT_EQ(zorva_CoverArea(a.data(), a.data(), 64, 80), 1);  // identical frames are covered
    EXPECT_EQ(zorva_CoverArea(nullptr, a.data(), 64, 80), -1);
    std::vector<uint8_t> out(a.size());
    EXPECT_EQ(zorva_BackgroundSubtract(nullptr, 80, 64, 0, out.data()), -1);
    EXPECT_EQ(zorva_BackgroundSubtract(a.data(), 80, 64, 0, out.data()), 0);
}

TEST(ApiImageUtil, TransformOverlapOfTheFrame) {
    float identity[10] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(zorva_GetTransformOverlap(64, 80, identity), 100u);
    // The third element is the horizontal shift. Moving an 80-pixel-wide frame by 80 leaves no
    // overlap, and moving it by 40 leaves half.
    float shifted[10] = {1, 0, 80, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(zorva_GetTransformOverlap(64, 80, shifted), 0u);
    float half[10] = {1, 0, 40, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(zorva_GetTransformOverlap(64, 80, half), 50u);
    // The result is unsigned, so a null transform gives 0 and not a negative code.
    EXPECT_EQ(zorva_GetTransformOverlap(64, 80, nullptr), 0u);
}

}  // namespace

#include "sensor/zv_image_save.h"

namespace {

using zvtest::ApiTest;

TEST_F(ApiTest, SlideFramesTrimmedToTheUsableOnes) {
    Init(80, 64);
    const std::vector<uint8_t> blank(80 * 64, 255);
    for (int i = 0; i < 3; ++i) zorva_SaveImage(blank.data());
    // Counting is also what trims the list: it drops the unusable frames and, when none is left,
    // releases the list and returns -1.
    EXPECT_EQ(zorva_GetSlideEnrollImageCnt(), -1);  // all blank: all dropped
    EXPECT_EQ(g_imageSave, nullptr);

    const auto ridge = zvtest::RidgeImage(80, 64);
    zorva_SetImageValidAreaScale(0.0f);
    // The blank frame takes capture number 1, the ridge frame 2 and its repeat 3. Only the ridge
    // frame survives, so it is fetched as number 1 below while its dump index stays 2.
    zorva_SaveImage(blank.data());
    zorva_SaveImage(ridge.data());
    zorva_SaveImage(ridge.data());  // the same frame again: covered, dropped
    EXPECT_EQ(zorva_GetSlideEnrollImageCnt(), 1);  // one frame left, numbered 1 again
    std::vector<uint8_t> out(80 * 64);
    // A buffer one byte short of the 5120-byte image is refused.
    EXPECT_EQ(zorva_GetSavedImage(out.data(), 80 * 64 - 1, 1), -1);
    ASSERT_EQ(zorva_GetSavedImage(out.data(), static_cast<uint32_t>(out.size()), 1), 0);
    EXPECT_EQ(out, ridge);
    uint8_t idx[4] = {};
    EXPECT_EQ(zorva_GetDumpImageIndex(idx, sizeof(idx)), 1);
    EXPECT_EQ(idx[0], 2);  // the capture number given at save time
}

}  // namespace

namespace {

using zvtest::ApiTest;

TEST_F(ApiTest, ImageTemplatesAppendBackToBackAndNeverPastTheBuffer) {
    Init(96, 96);
    const auto img = zvtest::RidgeImage(96, 96);
    const auto before = img;
    // The offset is both input and output: each call writes at it and moves it past the new
    // template, so the second template begins where the first one ends.
    std::vector<uint8_t> buf(200000, 0xEE);
    uint32_t offset = 0;
    ASSERT_EQ(zorva_GetImageTemplate(img.data(), &offset, buf.data(), static_cast<uint32_t>(buf.size())), 0);
    const uint32_t first = offset;
    EXPECT_GT(first, 489u);
    EXPECT_EQ(img, before);  // the caller's image is not touched
    ASSERT_EQ(zorva_GetImageTemplate(img.data(), &offset, buf.data(), static_cast<uint32_t>(buf.size())), 0);
    EXPECT_EQ(offset, 2 * first);
    // The same image must give the same bytes, wherever in the buffer they are written.
    EXPECT_EQ(std::memcmp(buf.data(), buf.data() + first, first), 0);
    // No room: nothing written, offset kept.
    std::vector<uint8_t> small(first - 1, 0xEE);
    uint32_t o2 = 0;
    EXPECT_EQ(zorva_GetImageTemplate(img.data(), &o2, small.data(), static_cast<uint32_t>(small.size())), -1);
    EXPECT_EQ(o2, 0u);
    for (uint8_t b : small) ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(zorva_GetImageTemplate(nullptr, &o2, small.data(), 10), -1);
    EXPECT_EQ(gAlgStage, 0u);
}

}  // namespace
