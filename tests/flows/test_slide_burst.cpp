// The burst enrolment flows driven end to end through the simulated chip:
// host-forwarded bursts on chip 9, base-subtraction bursts on chip 4.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "burst_fixture.h"
#include "flows/zv_flow_burst.h"
#include "platform/zv_sensor_sim.h"
#include "platform/zv_sim_base.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_spi.h"
#include "support/sensor_sim_host.h"
#include "templates/store/zv_tpl_format.h"

namespace {

using zvburst::Blank;
using zvburst::BurstTest;
using zvburst::Frame;
using zvburst::Print;
using zvburst::SlideBurst;
using zvburst::Swipe;

// Pearson correlation of two images of the same size.
double Correlation(const Frame& a, const Frame& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(a.size());
    mb /= double(b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The burst frames (1-based) the rescan list holds, in its order.
std::vector<int> RescanFrames(const std::vector<Frame>& burst) {
    std::vector<int> out;
    for (const ST_ImageNode* n = g_imageRescan; n != nullptr; n = n->pNext) {
        int which = 0;
        for (size_t k = 0; k < burst.size() && which == 0; ++k)
            if (n->imageRescanBuf != nullptr && std::memcmp(n->imageRescanBuf, burst[k].data(), 96 * 96) == 0)
                which = static_cast<int>(k) + 1;
        out.push_back(which);
    }
    return out;
}

TEST_F(SlideBurst, V1AndV2EnrolFramesSpreadOverTheSwipe) {
    const std::vector<Frame> swipe = Swipe(0, 10);
    zorva_SetImageSaveEn(1);  // every pick goes to the rescan list
    struct Case {
        uint8_t maxTpl, perSwipe;
        std::vector<int> picks;
    };
    const Case cases[] = {{12, 4, {1, 4, 6, 9}}, {3, 12, {1, 4, 8}}, {12, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
    for (const bool v2 : {false, true})
        for (const Case& c : cases) {
            zorva_CancelEnroll(0);
            zorva_SetEnrollMaxTpl(c.maxTpl);
            zorva_SetOneSlideEnrollMaxTpls(c.perSwipe);
            Load(swipe);
            uint8_t out = 9;
            const int32_t r = v2 ? zorva_SlideEnroll_V2(0, 0, &out) : zorva_SlideEnroll_V1(0, 0, &out);
            EXPECT_EQ(r, static_cast<int32_t>(c.picks.size())) << "V" << (v2 ? 2 : 1);
            EXPECT_EQ(zorva_GetSubTplsNum(0), c.picks.size());
            EXPECT_EQ(RescanFrames(swipe), c.picks);
            EXPECT_EQ(g_imageSave, nullptr);  // the saved frames are dropped
            EXPECT_EQ(gAlgStage, 0u);
        }
    // A full finger takes nothing: 0 after the screening.
    zorva_CancelEnroll(0);
    zorva_SetEnrollMaxTpl(3);
    Load(swipe);
    uint8_t out = 0;
    EXPECT_EQ(zorva_SlideEnroll_V1(0, 3, &out), 0);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
}

// A chip byte without a reader takes no frame: the reader's buffer keeps the
// last frame of the earlier burst, and V2 screens the frames the list holds
// against it (the frame that looks like it is dropped before the picks).
TEST_F(SlideBurst, V2OnAChipWithoutAReaderScreensAgainstTheKeptLastFrame) {
    const std::vector<Frame> swipe = Swipe(0, 10);
    zorva_SetImageSaveEn(1);
    zorva_SetEnrollMaxTpl(12);
    zorva_SetOneSlideEnrollMaxTpls(4);
    uint8_t picks[16] = {};
    float step = 0.0f;
    const uint32_t n = ZvBurstPicks(9, 4, picks, &step);  // the picks over the nine screened frames
    const std::vector<int> expected(picks, picks + n);
    ASSERT_NE(expected, (std::vector<int>{1, 4, 6, 9}));  // the picks over all ten
    for (const uint8_t chip : {0, 13}) {
        SCOPED_TRACE(::testing::Message() << "chip byte " << (int)chip);
        zorva_CancelEnroll(0);
        zorva_DestroyRescanImage();
        zorva_set_icinfo(chip);
        std::memcpy(g_fp_image_buf->g_fpImageBufAlg, swipe[9].data(), 96 * 96);
        SaveFrames(swipe);
        uint8_t out = 0;
        EXPECT_EQ(zorva_SlideEnroll_V2(0, 0, &out), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(RescanFrames(swipe), expected);
    }
}

TEST_F(SlideBurst, V6EnrolsTheLastGoodFrameAndRecordsEveryFrame) {
    const std::vector<Frame> swipe = Swipe(1, 10);
    Load(swipe);
    uint8_t out = 0;
    EXPECT_EQ(zorva_SlideEnroll_V6(2, 0, &out), 0);
    EXPECT_EQ(zorva_GetSubTplsNum(2), 1);
    ASSERT_NE(template_cur, nullptr);
    ASSERT_EQ(EnrollImageCount(), 1);  // the enrolled frame: the last good one
    Frame kept(96 * 96);
    ASSERT_EQ(zorva_GetEnrollImageBuffOnly(kept.data(), 96 * 96, 1), 0);
    EXPECT_EQ(kept, swipe[9]);
    // One entry per frame read: the ten finger frames, then the three blank
    // frames that ended the read (area 0); the trailer names the two frames
    // compared for speed (score 0: slow enough) and the last two good ones.
    std::vector<uint8_t> info(zorva_GetImageInfoBufSize());
    ASSERT_EQ(zorva_GetImageInfoBuf(info.data(), static_cast<uint32_t>(info.size())), 0);
    ASSERT_EQ(info[0], 13);
    for (int k = 0; k < 10; ++k) EXPECT_GT(info[1 + 8 * k], 0) << k;
    for (int k = 10; k < 13; ++k) EXPECT_EQ(info[1 + 8 * k], 0) << k;
    const uint8_t* trailer = &info[1 + 8 * 13];
    EXPECT_EQ(trailer[0], 2);
    EXPECT_EQ(trailer[1], 0);
    EXPECT_EQ(trailer[2], 9);
    EXPECT_EQ(trailer[3], 10);
}

TEST_F(SlideBurst, RefusalsOfTheSwipeFlows) {
    using Flow = int32_t (*)(uint16_t, uint8_t, uint8_t*);
    struct Case {
        const char* what;
        Flow flow;
        std::vector<Frame> frames;
        bool duplicateCheck;
        int32_t code;
    };
    std::vector<Frame> fast = Swipe(0, 5);
    fast.push_back(Print(3, 2));  // the last frame shares nothing with the one before
    const std::vector<Frame> blank = {Blank(), Blank()};
    const Case cases[] = {
        {"V1 no finger", zorva_SlideEnroll_V1, blank, false, -1},
        {"V2 no finger", zorva_SlideEnroll_V2, blank, false, -1},
        {"V5 no finger", zorva_SlideEnroll_V5, blank, false, -1},
        {"V6 no finger", zorva_SlideEnroll_V6, blank, false, -8},
        {"V7 no finger", zorva_SlideEnroll_V7, blank, false, -8},
        {"V5 fast", zorva_SlideEnroll_V5, fast, false, -8},
        {"V6 fast", zorva_SlideEnroll_V6, fast, false, -8},
        {"V7 fast", zorva_SlideEnroll_V7, fast, false, -8},
        {"V1 enrolled", zorva_SlideEnroll_V1, Swipe(4, 6), true, -7},
        {"V5 enrolled", zorva_SlideEnroll_V5, Swipe(4, 6), true, -7},
        {"V6 enrolled", zorva_SlideEnroll_V6, Swipe(4, 6), true, -7},
    };
    // Finger 4 is enrolled in slot 1 (closed) for the duplicate cases.
    Load(Swipe(4, 6));
    uint8_t out = 0;
    ASSERT_EQ(zorva_SlideEnroll_V6(1, 0, &out), 0);
    ASSERT_EQ(zorva_SetTplValidFlag(1), 0);
    for (const Case& c : cases) {
        zorva_CancelEnroll(0);
        zorva_EnrollmentDuplicateCheckEn(c.duplicateCheck ? 1 : 0);
        Load(c.frames);
        EXPECT_EQ(c.flow(0, 0, &out), c.code) << c.what;
        EXPECT_EQ(zorva_GetSubTplsNum(0), 0) << c.what;
        EXPECT_EQ(gAlgStage, 0u);
    }
    EXPECT_EQ(zorva_GetSubTplsNum(1), 1);
}

// A host that ended the configuration record but kept the image buffers:
// every swipe enrolment refuses with -1 instead of reading the missing record.
TEST_F(SlideBurst, SwipeFlowsWithoutTheConfigurationRecordRefuse) {
    using Flow = int32_t (*)(uint16_t, uint8_t, uint8_t*);
    Load(Swipe(0, 5));
    zorva_DestroyZorvaConfigInfoInstance();
    uint8_t out = 0;
    for (Flow flow : {zorva_SlideEnroll_V1, zorva_SlideEnroll_V2, zorva_SlideEnroll_V5, zorva_SlideEnroll_V6,
                      zorva_SlideEnroll_V7}) {
        EXPECT_EQ(flow(0, 0, &out), -1);
        EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
    }
}

TEST_F(SlideBurst, V5QueuesFramesForTheEnrolmentOfAllImages) {
    zorva_SetEnrollMaxTpl(4);
    // One usable frame is queued and answers 2 while two or more slots
    // remain, 1 when one does.
    uint8_t out = 0;
    Load({Print(2, 3)});
    EXPECT_EQ(zorva_SlideEnroll_V5(0, 1, &out), 2);
    ASSERT_EQ(EnrollImageCount(), 1);
    Frame kept(96 * 96);
    ASSERT_EQ(zorva_GetEnrollImageBuffOnly(kept.data(), 96 * 96, 1), 0);
    EXPECT_EQ(kept, Print(2, 3));
    EXPECT_NE(template_cur, nullptr);
    Load({Print(2, 4)});
    EXPECT_EQ(zorva_SlideEnroll_V5(0, 3, &out), 1);
    EXPECT_EQ(EnrollImageCount(), 2);
    // A slow swipe (its first and last frames overlap) keeps its last frame
    // alone, whatever its length.
    zorva_DestroyEnrollImage();
    const std::vector<Frame> slow = Swipe(2, 6);
    Load(slow);
    EXPECT_EQ(zorva_SlideEnroll_V5(0, 0, &out), 1);
    ASSERT_EQ(EnrollImageCount(), 1);
    ASSERT_EQ(zorva_GetEnrollImageBuffOnly(kept.data(), 96 * 96, 1), 0);
    EXPECT_EQ(kept, slow[5]);
    // The same swipe again adds no area to the last one: move a little, its
    // first frame kept for a forced enrolment, nothing queued.
    zorva_SetEnrollmentTipsEn(1);
    Load(slow);
    EXPECT_EQ(zorva_SlideEnroll_V5(0, 1, &out), -6);
    EXPECT_EQ(EnrollImageCount(), 1);
    EXPECT_EQ(Frame(g_fp_image_buf->g_forceEnrollBuf, g_fp_image_buf->g_forceEnrollBuf + 96 * 96), slow[0]);
    zorva_SetEnrollmentTipsEn(0);
    // Fast swipe with fast enrolment on: frames spread over it, remain 4.
    zorva_SetSlideFastEnrollEn(1);
    std::vector<Frame> fast = Swipe(2, 9);
    fast.push_back(Print(3, 2));
    Load(fast);
    zorva_DestroyEnrollImage();
    zorva_SetImageSaveEn(1);
    zorva_DestroyRescanImage();
    EXPECT_EQ(zorva_SlideEnroll_V5(0, 0, &out), 4);
    EXPECT_EQ(RescanFrames(fast), (std::vector<int>{1, 4, 6, 9}));
    EXPECT_EQ(EnrollImageCount(), 4);
    EXPECT_EQ(zorva_SlideEnrollAllImage(0), 4);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 4);
}

TEST_F(SlideBurst, AChipFaultMidBurstNeverReportsAHalfEnrolment) {
    using Flow = int32_t (*)(uint16_t, uint8_t, uint8_t*);
    const Flow flows[] = {zorva_SlideEnroll_V1, zorva_SlideEnroll_V2, zorva_SlideEnroll_V6, zorva_SlideEnroll_V7};
    for (const Flow flow : flows)
        for (const ZvSimFrameFault fault : {ZV_SIM_FRAME_FAILS, ZV_SIM_FRAME_GARBAGE, ZV_SIM_FRAME_SILENT_FROM}) {
            zorva_CancelEnroll(0);
            Load(Swipe(3, 8));
            ZvSimSetFrameFault(4, fault);
            uint8_t out = 0;
            const int32_t r = flow(0, 0, &out);
            // Whatever the flow made of the broken burst, the slot holds
            // exactly what it reports.
            const uint16_t held = zorva_GetSubTplsNum(0);
            if (r > 0) EXPECT_EQ(held, r);
            else if (r == 0 && flow != zorva_SlideEnroll_V1 && flow != zorva_SlideEnroll_V2) EXPECT_EQ(held, 1);
            else EXPECT_EQ(held, 0);
        }
    // A chip that is silent from the start: the read fails.
    zorva_CancelEnroll(0);
    Load(Swipe(3, 8));
    ZvSimSetFault(ZV_SIM_FAULT_SILENT);
    uint8_t out = 0;
    EXPECT_LT(zorva_SlideEnroll_V6(0, 0, &out), 0);  // only empty frames came back
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
}

// The ZW4140 at its 56 x 56 setting reads 64 x 80 raw 16-bit frames (10,240
// bytes) and subtracts them from a base image: the flows hand its read loop
// a frame buffer that holds them and keep 56 x 56 images.
class Zw4140Burst : public BurstTest {
protected:
    static constexpr int W = 64, H = 80;
    void SetUp() override {
        BurstTest::SetUp();
        zorva_IcInfoSwitch(4);
        zorva_SetImageQualityScore(0);
        zorva_SetImageValidAreaScale(0.0f);
        zorva_SetImageValidCondScale(0);
        Init(56, 56);
        zorva_SetImageBit(0);
        ZvSimReset(4);
        zvtest::RegisterSimulatedSensor();
    }
    void TearDown() override {
        zvtest::UnregisterSensorTransport();
        BurstTest::TearDown();
    }
    // Raw frames of targets cut from finger f's print, moving 2 columns a
    // frame, over a flat base.
    static void Load(int f, int n) {
        const Frame p = Print(f, 1);
        std::vector<uint16_t> base(W * H, 3000);
        std::vector<uint16_t> raw(static_cast<size_t>(W) * H * n);
        for (int k = 0; k < n; ++k) {
            std::vector<uint8_t> target(W * H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) target[y * W + x] = p[(y + 8) * 96 + x + 2 * k + 4];
            ZvSimRawFromTarget(&raw[static_cast<size_t>(k) * W * H], target.data(), base.data(), W * H, 8, 0);
        }
        std::vector<uint8_t> bytes(ZV_SIM_BASE_BUFFER_BYTES);
        const ZvSimZw4140Tuning tuning = {1, 1, 0, 0, 0};
        const uint32_t len = ZvSimBuildZw4140Base(bytes.data(), static_cast<uint32_t>(bytes.size()), base.data(),
                                                  W * H, 2 * W * H, &tuning);
        ASSERT_GT(len, 0u);
        ZvSimSetBase(bytes.data(), 2 * W * H, static_cast<uint16_t>(len));
        ASSERT_EQ(ZvSimLoadBurst16(raw.data(), W, H, static_cast<uint32_t>(n), ZV_SIM_AFTER_BLANK), 0);
    }
};

TEST_F(Zw4140Burst, SwipeAt56x56KeepsCroppedImagesAndEnrols) {
    ASSERT_EQ(zvSpiObj->raw_cols, W);
    ASSERT_EQ(zvSpiObj->raw_rows, H);
    Load(0, 6);
    uint8_t out = 0;
    zorva_SetEnrollMaxTpl(12);
    zorva_SetSlideFastEnrollEn(1);  // keep frames however fast the swipe
    const int32_t q = zorva_SlideEnroll_V5(0, 0, &out);  // leaves the screened frames in the list
    EXPECT_GT(q, 0);
    ASSERT_NE(g_imageSave, nullptr);
    // Each kept frame is the 56 x 56 centre of what the chip saw: it follows
    // the print's centre closely (an uncut 64 x 80 frame read as 56 x 56
    // would not).
    const Frame p = Print(0, 1);
    for (const ZvImageSaveNode* n = g_imageSave; n != nullptr; n = n->pNext) {
        Frame kept(56 * 56), centre(56 * 56);
        ASSERT_TRUE(ZvBurstFrame(n->Cnt, kept.data()));
        const int k = n->saveIndex - 1;
        for (int y = 0; y < 56; ++y)
            for (int x = 0; x < 56; ++x) centre[y * 56 + x] = p[(y + 20) * 96 + x + 8 + 2 * k];
        EXPECT_GT(Correlation(kept, centre), 0.9) << "frame " << k + 1;
    }
    EXPECT_GT(zorva_SlideEnrollAllImage(0), 0);
    zorva_CancelEnroll(0);
    Load(0, 6);
    EXPECT_GT(zorva_SlideEnroll_V1(0, 0, &out), 0);
    zorva_CancelEnroll(0);
    Load(0, 6);
    EXPECT_EQ(zorva_SlideEnroll_V6(0, 0, &out), 0);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 1);
    // A host without the base image: the read fails, nothing is enrolled.
    zorva_CancelEnroll(0);
    Load(0, 6);
    zorva_register_read_image_base(nullptr);
    EXPECT_EQ(zorva_SlideEnroll_V1(0, 0, &out), -5);
    EXPECT_EQ(zorva_SlideEnroll_V6(0, 0, &out), -5);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
}

}  // namespace
