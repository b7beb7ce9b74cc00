// Burst helpers: the spacing of the picks, the three screening passes and
// the image-info buffer sized for a burst.
#include <algorithm>
#include <vector>

#include "burst_fixture.h"
#include "flows/zv_flow_burst.h"
#include "sensor/zv_spi.h"

namespace {

using zvburst::Blank;
using zvburst::BurstTest;
using zvburst::Frame;
using zvburst::Print;

TEST(BurstPicks, SpreadEvenlyOverTheFrames) {
    struct Case {
        uint32_t frames, wanted;
        std::vector<int> picks;
    };
    const Case cases[] = {
        {10, 4, {1, 4, 6, 9}},                       // step 2.5
        {10, 3, {1, 4, 8}},                          // step 10 / 3
        {10, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // fewer frames than picks: every frame once
        {4, 4, {1, 2, 3, 4}},
        {7, 1, {1}},
        {5, 0, {}},  // the finger is full
        {50, 2, {1, 26}},
    };
    for (const Case& c : cases) {
        uint8_t picks[256] = {};
        float step = 0.0f;
        const uint32_t n = ZvBurstPicks(c.frames, c.wanted, picks, &step);
        EXPECT_EQ(std::vector<int>(picks, picks + n), c.picks) << c.frames << " frames, " << c.wanted << " picks";
    }
}

// An image larger than the burst's frame block (the size setter allows up to
// 255 x 255) takes from the block only what it holds; the rest of the image
// buffer stays as it was.
TEST_F(BurstTest, ReadOfAnImageLargerThanTheFrameBlockStaysInsideIt) {
    Init(200, 200);
    ASSERT_GT(ZvApiImageBytes(), ZV_BURST_FRAME_BYTES);
    std::memset(g_fp_image_buf->g_fpImageBufAlg, 0x5A, ZvApiImageBytes());
    ZvBurstRead("test");
    const uint8_t* img = g_fp_image_buf->g_fpImageBufAlg;
    for (size_t i = ZV_BURST_FRAME_BYTES; i < ZvApiImageBytes(); ++i) ASSERT_EQ(img[i], 0x5A) << i;
}

// The reader's buffer changes only where a frame was read: a chip byte
// without a reader and a loop told to take no frame leave it as it was.
TEST_F(BurstTest, ReadWithoutAFrameKeepsTheReadersBuffer) {
    Init();
    zvtest::RegisterSimulatedSensor();
    struct Case {
        uint8_t chip, frames;
    };
    for (const Case c : {Case{0, 50}, Case{13, 50}, Case{9, 0}}) {
        ZvSimReset(c.chip);
        zorva_set_icinfo(c.chip);
        zorva_set_slide_get_image_cnt(c.frames);
        std::memset(g_fp_image_buf->g_fpImageBufAlg, 0x5A, ZvApiImageBytes());
        EXPECT_EQ(ZvBurstRead("test"), 0) << (int)c.chip;
        const uint8_t* img = g_fp_image_buf->g_fpImageBufAlg;
        EXPECT_TRUE(std::all_of(img, img + ZvApiImageBytes(), [](uint8_t v) { return v == 0x5A; })) << (int)c.chip;
    }
    zvtest::UnregisterSensorTransport();
}

TEST_F(BurstTest, ScreeningDropsBlankRepeatedAndTrailingFrames) {
    Init();
    gZorvaConfigInfo->validArea = 10;
    const Frame a = Print(0, 1), b = Print(0, 2), c = Print(0, 3);
    ASSERT_FALSE(a.empty() || b.empty() || c.empty());
    // 1 blank (leading), 2 a, 3 a again (did not move), 4 b, 5 c, 6 blank
    // (the finger left): only 2, 4 and 5 are worth enrolling.
    SaveFrames({Blank(), a, a, b, c, Blank()});
    std::vector<uint8_t> work(96 * 96);
    ZvBurstScreen("test", 6, work.data(), true);
    zorva_delete_invalid_sensor_image();
    EXPECT_EQ(SavedNumbers(), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(ZvBurstCount(), 3);

    // Every frame blank: all marked, nothing left.
    SaveFrames({Blank(), Blank(), Blank()});
    ZvBurstScreen("test", 3, work.data(), true);
    zorva_delete_invalid_sensor_image();
    EXPECT_EQ(ZvBurstCount(), 0);

    // A burst that never moves keeps its first frame only.
    SaveFrames({a, a, a, a});
    ZvBurstScreen("test", 4, work.data(), true);
    zorva_delete_invalid_sensor_image();
    EXPECT_EQ(SavedNumbers(), (std::vector<int>{1}));
}

TEST_F(BurstTest, FramesAreTakenAtTheImageSizeOrNotAtAll) {
    Init();
    const Frame a = Print(1, 1);
    SaveFrames({a});
    Frame out(96 * 96, 7);
    EXPECT_TRUE(ZvBurstFrame(1, out.data()));
    EXPECT_EQ(out, a);
    EXPECT_FALSE(ZvBurstFrame(2, out.data()));  // no such frame: zeroed, never stale
    EXPECT_EQ(out, Frame(96 * 96, 0));
}

TEST_F(BurstTest, PhysicalAreaCountsMidLevelPixels) {
    Init();
    Frame f(96 * 96, 255);
    for (size_t i = 0; i < f.size() / 4; ++i) f[i] = 11;       // a quarter at the low edge
    for (size_t i = f.size() / 4; i < f.size() / 2; ++i) f[i] = 10;
    EXPECT_EQ(ZvBurstPhyArea(f.data()), 25);
    EXPECT_EQ(ZvBurstPhyArea(Frame(96 * 96, 243).data()), 100);
    EXPECT_EQ(ZvBurstPhyArea(Frame(96 * 96, 244).data()), 0);
}

TEST_F(BurstTest, ImageInfoBufferHoldsAWholeBurst) {
    // The burst read takes up to 10 frames here; the rescan count stays 2.
    zorva_SetSlideEnrollGetImageCnt(0);
    zorva_set_slide_get_image_cnt(10);
    Init();
    EXPECT_EQ(zorva_GetImageInfoBufSize(), 10u * 8 + 5);
    for (uint8_t k = 0; k < 10; ++k) ASSERT_EQ(zorva_SetImageInfoBuf_v2(k, 50, 60, 70, 80, k), 0) << int(k);
    ASSERT_EQ(zorva_SetValidImageInfoBuf(2, 0), 0);
    std::vector<uint8_t> out(zorva_GetImageInfoBufSize());
    ASSERT_EQ(zorva_GetImageInfoBuf(out.data(), static_cast<uint32_t>(out.size())), 0);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1 + 8 * 9 + 4], 9);  // last entry's pixel sum
    EXPECT_EQ(out[1 + 8 * 10], 2);     // trailer
}

}  // namespace
