// Slide read loops and forwarded readers on the simulated chip: bursts of
// finger frames then blank ones, what each loop keeps and when it ends, the
// frame indexes the host sees, failing frames, the start/end bracket, and
// the capacity and crop forms the burst flows use.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>
#include <vector>

#include "platform/zv_sim_base.h"
#include "sensor/zv_read.h"
#include "sensor/zv_slide.h"
#include "sensor/zv_zw4140.h"
#include "sensor_read_fixture.h"
#include "support/alloc_fault.h"

namespace {

using zvtest::FrameWithSpread;
using zvtest::SavedCount;
using zvtest::SensorReadTest;

constexpr uint8_t kCols = 32, kRows = 24;

struct LoopCase {
    const char* name;
    int32_t (*run)(uint8_t*, uint32_t);
    uint8_t chip;
    bool enroll;
    bool bracketed;
    enum { Threshold, EveryFrame, Unjudged } keep;
    bool aborts;
};

const LoopCase kHostLoops[] = {
    {"zw4160 enrol", zw4160_SlideEnrollReadImage_checked, 6, true, false, LoopCase::EveryFrame, false},
    {"zw4160 verify", zw4160_SlideVerifyReadImage_checked, 6, false, true, LoopCase::Unjudged, false},
    {"zw4180 enrol", zw4180_SlideEnrollReadImage_checked, 8, true, false, LoopCase::EveryFrame, false},
    {"zw4180 verify", zw4180_SlideVerifyReadImage_checked, 8, false, true, LoopCase::Threshold, true},
    {"zw4190 enrol", zw4190_SlideEnrollReadImage_checked, 9, true, false, LoopCase::EveryFrame, false},
    {"zw4190 verify", zw4190_SlideVerifyReadImage_checked, 10, false, false, LoopCase::Threshold, true},
    {"zw4230 enrol", zw4230_SlideEnrollReadImage_checked, 12, true, false, LoopCase::EveryFrame, false},
};

class SlideLoopTest : public SensorReadTest {
protected:
    // A ZW4140 base of 64 x 80 samples near 3,000, served with `imgCnt`
    // frames to combine per read; answers the samples.
    static std::vector<uint16_t> ServeZw4140Base(uint8_t imgCnt) {
        constexpr int kW = 64, kH = 80;
        std::vector<uint16_t> base(kW * kH);
        for (size_t i = 0; i < base.size(); ++i) base[i] = (uint16_t)(3000 + (i * 37) % 500);
        std::vector<uint8_t> bytes(2 * kW * kH + 8);
        const ZvSimZw4140Tuning tuning{imgCnt, 0, 0, 0, 0};
        ZvSimBuildZw4140Base(bytes.data(), (uint32_t)bytes.size(), base.data(), kW * kH, 2 * kW * kH, &tuning);
        ZvSimSetBase(bytes.data(), (uint16_t)(2 * kW * kH), (uint16_t)bytes.size());
        return base;
    }
    // A burst of frames with the given central-block spreads, then blank frames.
    void LoadSpreads(const std::vector<int>& spreads) {
        std::vector<std::vector<uint8_t>> frames;
        for (int d : spreads) frames.push_back(FrameWithSpread(kCols, kRows, d));
        const auto all = zvtest::Concat(frames);
        ASSERT_EQ(ZvSimLoadBurst8(all.data(), kCols, kRows, (uint32_t)spreads.size(), ZV_SIM_AFTER_BLANK), 0);
        ZvSimSetImageRequest(kCols * kRows);
    }
    void UseLoopChip(const LoopCase& c, uint8_t count) {
        UseChip(c.chip, kCols, kRows);
        zorva_set_slide_get_image_cnt(count);
        zorva_set_slide_rescan_cnt(count);
        zorva_set_standard_deviation_thr(225);
        zorva_DestroyImage();
    }
};

std::vector<uint32_t> Iota(uint32_t n) {
    std::vector<uint32_t> v(n);
    std::iota(v.begin(), v.end(), 0u);
    return v;
}

// Three finger frames, then the blank sensor: what each loop keeps, how many
// frames it reads, the indexes the host sees and the bracket.
TEST_F(SlideLoopTest, FingerBurstThenBlankFrames) {
    for (const LoopCase& c : kHostLoops) {
        SCOPED_TRACE(c.name);
        UseLoopChip(c, 10);
        LoadSpreads({20, 20, 20});
        zorva_SaveImage(FrameWithSpread(kCols, kRows, 0).data());  // an earlier series
        std::vector<uint8_t> buf(kCols * kRows);
        ASSERT_EQ(c.run(buf.data(), (uint32_t)buf.size()), 0);
        const uint32_t read = c.keep == LoopCase::Unjudged ? 10 : 6;
        const uint8_t kept = c.keep == LoopCase::Threshold ? 3 : c.keep == LoopCase::EveryFrame ? 6 : 10;
        EXPECT_EQ(ZvSimReadIndexes(), Iota(read));
        EXPECT_EQ(SavedCount(), kept + (c.enroll ? 0 : 1));  // verify loops add to the list
        EXPECT_EQ(ZvSimReadStarts(), c.bracketed ? 1u : 0u);
        EXPECT_EQ(ZvSimReadEnds(), ZvSimReadStarts());
    }
}

// The threshold rule's worked sequences (threshold 225): 300, 100, 100, 100
// keeps one frame and ends after the fourth; 100, 100, 300, 100, 100, 100
// keeps one and ends after the sixth. (Spreads 18 and 10: variances 324 and 100.)
TEST_F(SlideLoopTest, ThresholdRuleWorkedSequences) {
    const LoopCase& verify = kHostLoops[5];
    struct Case {
        std::vector<int> spreads;
        uint32_t read;
    };
    const Case cases[] = {{{18, 10, 10, 10, 18}, 4}, {{10, 10, 18, 10, 10, 10, 18}, 6}};
    for (const Case& c : cases) {
        UseLoopChip(verify, 20);
        LoadSpreads(c.spreads);
        std::vector<uint8_t> buf(kCols * kRows);
        ASSERT_EQ(verify.run(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(SavedCount(), 1);
        EXPECT_EQ(ZvSimReadIndexes().size(), c.read);
    }
}

// Frame 1 of the burst fails: aborting loops answer -1 and keep what they
// saved (closing the bracket); continuing loops read on, the ZW4160
// enrolment loop with the failed frame zeroed.
TEST_F(SlideLoopTest, FailingFrameAbortsOrContinues) {
    for (const LoopCase& c : kHostLoops) {
        SCOPED_TRACE(c.name);
        UseLoopChip(c, 10);
        LoadSpreads({20, 20, 20});
        ZvSimSetFrameFault(1, ZV_SIM_FRAME_FAILS);
        std::vector<uint8_t> buf(kCols * kRows);
        const int32_t r = c.run(buf.data(), (uint32_t)buf.size());
        EXPECT_EQ(ZvSimReadStarts(), ZvSimReadEnds());
        if (c.aborts) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(SavedCount(), 1);
            EXPECT_EQ(ZvSimReadIndexes().size(), 2u);
            continue;
        }
        EXPECT_EQ(r, 0);
        const bool zeroed = c.run == zw4160_SlideEnrollReadImage_checked;
        EXPECT_EQ(ZvSimReadIndexes().size(), c.keep == LoopCase::Unjudged ? 10u : 6u);
        std::vector<uint8_t> second(kCols * kRows, 0xEE);
        zorva_get_sensor_image_buff(second.data(), (uint16_t)second.size(), 2);
        // The failed frame: zeroed, or the buffer as the previous frame left it.
        EXPECT_EQ(second, zeroed ? std::vector<uint8_t>(kCols * kRows, 0) : FrameWithSpread(kCols, kRows, 20));
    }
}

TEST_F(SlideLoopTest, CountZeroStillBracketsAndEmpties) {
    for (const LoopCase& c : kHostLoops) {
        SCOPED_TRACE(c.name);
        UseLoopChip(c, 0);
        LoadSpreads({20});
        zorva_SaveImage(FrameWithSpread(kCols, kRows, 20).data());
        std::vector<uint8_t> buf(kCols * kRows);
        EXPECT_EQ(c.run(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_TRUE(ZvSimReadIndexes().empty());
        EXPECT_EQ(SavedCount(), c.enroll ? 0 : 1);
        EXPECT_EQ(ZvSimReadStarts(), c.bracketed ? 1u : 0u);
        EXPECT_EQ(ZvSimReadEnds(), ZvSimReadStarts());
    }
}

TEST_F(SlideLoopTest, MissingCallbacks) {
    const LoopCase& bracketed = kHostLoops[3];  // zw4180 verify
    UseLoopChip(bracketed, 5);
    LoadSpreads({20});
    std::vector<uint8_t> buf(kCols * kRows);
    zorva_register_read_image_base(nullptr);
    EXPECT_EQ(bracketed.run(buf.data(), (uint32_t)buf.size()), -1);
    // The start went out before the base was missed; its end follows at once.
    EXPECT_EQ(ZvSimReadStarts(), 1u);
    EXPECT_EQ(ZvSimReadEnds(), 1u);
    EXPECT_EQ(SavedCount(), 0);
    zvtest::RegisterSimulatedSensor();
    zorva_register_image_read_end(nullptr);
    EXPECT_EQ(bracketed.run(buf.data(), (uint32_t)buf.size()), -1);  // frames read and kept, the host has no end
    EXPECT_EQ(SavedCount(), 1);
    // A forwarded reader without the host's image: -1, the buffer untouched.
    zorva_register_read_image(nullptr);
    std::vector<uint8_t> untouched(kCols * kRows, 0x5A);
    EXPECT_EQ(zorva_fp_sensor_read_zw4190_image(untouched.data(), 3), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(kCols * kRows, 0x5A));
}

TEST_F(SlideLoopTest, ForwardedReadersAndTheirTwins) {
    struct Case {
        int32_t (*read)(uint8_t*, uint32_t);
        int32_t (*twin)(uint8_t*);
    };
    const Case cases[] = {{zorva_fp_sensor_read_zw4160_image, zorva_fp_sensor_read_zw4160_image_single},
                          {zorva_fp_sensor_read_zw4180_image, zorva_fp_sensor_read_zw4180_image_single},
                          {zorva_fp_sensor_read_zw4190_image, zorva_fp_sensor_read_zw4190_image_single},
                          {zorva_fp_sensor_read_zw4230_image, zorva_fp_sensor_read_zw4230_image_single}};
    for (const Case& c : cases) {
        UseChip(9, kCols, kRows);
        LoadSpreads({20, 30, 40});
        std::vector<uint8_t> buf(kCols * kRows);
        ASSERT_EQ(c.read(buf.data(), 2), 0);
        EXPECT_EQ(buf, FrameWithSpread(kCols, kRows, 40));  // as the host delivers it
        ASSERT_EQ(c.twin(buf.data()), 0);
        EXPECT_EQ(buf, FrameWithSpread(kCols, kRows, 20));
        EXPECT_EQ(ZvSimReadIndexes(), (std::vector<uint32_t>{2, 0}));
    }
}

// The entries without a capacity are the same reads: same answer, same
// frames taken and kept, same image.
TEST_F(SlideLoopTest, FormsWithoutACapacityReadAsTheCheckedOnes) {
    int32_t (*const unchecked[])(uint8_t*) = {zw4160_SlideEnrollReadImage, zw4160_SlideVerifyReadImage,
                                              zw4180_SlideEnrollReadImage, zw4180_SlideVerifyReadImage,
                                              zw4190_SlideEnrollReadImage, zw4190_SlideVerifyReadImage,
                                              zw4230_SlideEnrollReadImage};
    static_assert(std::size(unchecked) == std::size(kHostLoops));
    for (size_t k = 0; k < std::size(kHostLoops); ++k) {
        SCOPED_TRACE(kHostLoops[k].name);
        std::vector<uint8_t> a(kCols * kRows), b(kCols * kRows);
        UseLoopChip(kHostLoops[k], 10);
        LoadSpreads({20, 30});
        const int32_t ra = unchecked[k](a.data());
        const auto indexesA = ZvSimReadIndexes();
        const uint8_t savedA = SavedCount();
        UseLoopChip(kHostLoops[k], 10);
        LoadSpreads({20, 30});
        EXPECT_EQ(kHostLoops[k].run(b.data(), (uint32_t)b.size()), ra);
        EXPECT_EQ(ZvSimReadIndexes(), indexesA);
        EXPECT_EQ(SavedCount(), savedA);
        EXPECT_EQ(a, b);
    }
    UseChip(9, kCols, kRows);
    LoadSpreads({20});
    std::vector<uint8_t> a(kCols * kRows), b(kCols * kRows);
    ASSERT_EQ(zorva_fp_sensor_read_image(a.data(), 0), 0);
    UseChip(9, kCols, kRows);
    LoadSpreads({20});
    ASSERT_EQ(zorva_fp_sensor_read_image_checked(b.data(), (uint32_t)b.size()), 0);
    EXPECT_EQ(a, b);
}

// Every checked read given one byte less than it uses answers -1 before
// anything happens: no frame asked of the host or the chip, no start sent,
// the saved-image list not emptied, the buffer untouched. (Buffers are
// exactly the capacity passed, so a write past one shows under ASan.)
TEST_F(SlideLoopTest, CheckedReadsRefuseAShortBufferBeforeAnything) {
    struct Case {
        const char* name;
        std::function<int32_t(uint8_t*, uint32_t)> read;
        uint8_t chip;
    };
    const auto forwarded = [](int32_t (*f)(uint8_t*, uint32_t, uint32_t)) {
        return [f](uint8_t* b, uint32_t c) { return f(b, c, 0); };
    };
    std::vector<Case> cases;
    for (const LoopCase& c : kHostLoops) cases.push_back({c.name, c.run, c.chip});
    cases.push_back({"zw4160 forwarded", forwarded(zorva_fp_sensor_read_zw4160_image_checked), 6});
    cases.push_back({"zw4180 forwarded", forwarded(zorva_fp_sensor_read_zw4180_image_checked), 8});
    cases.push_back({"zw4190 forwarded", forwarded(zorva_fp_sensor_read_zw4190_image_checked), 9});
    cases.push_back({"zw4230 forwarded", forwarded(zorva_fp_sensor_read_zw4230_image_checked), 12});
    cases.push_back({"one image", zorva_fp_sensor_read_image_checked, 9});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseChip(c.chip, kCols, kRows);
        zorva_set_slide_get_image_cnt(10);
        zorva_set_slide_rescan_cnt(10);
        LoadSpreads({20});
        zorva_DestroyImage();
        zorva_SaveImage(FrameWithSpread(kCols, kRows, 20).data());
        std::vector<uint8_t> buf(kCols * kRows - 1, 0x5A);
        EXPECT_EQ(c.read(buf.data(), (uint32_t)buf.size()), -1);
        EXPECT_TRUE(ZvSimReadIndexes().empty());
        EXPECT_EQ(ZvSimReadStarts(), 0u);
        EXPECT_EQ(SavedCount(), 1);
        EXPECT_EQ(buf, std::vector<uint8_t>(kCols * kRows - 1, 0x5A));
    }

    // The ZW4140 loops at the 56 x 56 setting use its whole 64 x 80 frame:
    // 10,240 bytes in 16-bit mode, not the 3,136 of the image.
    UseChip(4, 56, 56, 0);
    ServeZw4140Base(1);
    ASSERT_EQ(zorva_fp_sensor_read_image_size(), 10240u);
    for (const auto loop : {zw4140_SlideEnrollReadImage_checked, zw4140_SlideVerifyReadImage_checked}) {
        std::vector<uint8_t> image(56 * 56, 0x5A);
        EXPECT_EQ(loop(image.data(), (uint32_t)image.size()), -1);
        EXPECT_EQ(loop(image.data(), 10239), -1);  // the capacity decides, nothing is written
        EXPECT_EQ(ZvSimReadStarts(), 0u);
        EXPECT_EQ(ZvSimFramesServed(), 0u);
        EXPECT_EQ(image, std::vector<uint8_t>(56 * 56, 0x5A));
    }
}

// The forwarded readers' checked forms know the frame the host writes only
// from the SPI instance: without one they refuse before calling the host.
// The forms without a capacity forward as before.
TEST_F(SlideLoopTest, CheckedForwardedReadWithoutAnInstanceIsRefused) {
    UseChip(9, kCols, kRows);
    LoadSpreads({20});
    zorva_destroy_spi_instance();
    std::vector<uint8_t> buf(kCols * kRows, 0x5A);
    for (const auto read : {zorva_fp_sensor_read_zw4160_image_checked, zorva_fp_sensor_read_zw4180_image_checked,
                            zorva_fp_sensor_read_zw4190_image_checked, zorva_fp_sensor_read_zw4230_image_checked})
        EXPECT_EQ(read(buf.data(), (uint32_t)buf.size(), 0), -1);
    EXPECT_TRUE(ZvSimReadIndexes().empty());
    EXPECT_EQ(buf, std::vector<uint8_t>(kCols * kRows, 0x5A));
    EXPECT_EQ(zorva_fp_sensor_read_zw4190_image(buf.data(), 0), 0);
    EXPECT_EQ(buf, FrameWithSpread(kCols, kRows, 20));
}

// The burst flows' form: the frame buffer's capacity is checked before
// anything happens, and the ZW4140 at the 56 x 56 setting keeps the 56 x 56
// region its frame reader's 64 x 80 image is cut to.
TEST_F(SlideLoopTest, CapacityAndCropForms) {
    UseLoopChip(kHostLoops[4], 5);  // zw4190 enrolment, chip 9
    LoadSpreads({20});
    zorva_SaveImage(FrameWithSpread(kCols, kRows, 20).data());
    std::vector<uint8_t> small(kCols * kRows - 1);
    EXPECT_EQ(ZvSlideReadLoop(ZV_SLIDE_ZW4190_ENROLL, small.data(), (uint32_t)small.size(), false), -1);
    EXPECT_TRUE(ZvSimReadIndexes().empty());
    EXPECT_EQ(SavedCount(), 1);  // not emptied

    constexpr int kW = 64, kH = 80, kS = 56;
    UseChip(4, kS, kS, 0);
    zorva_set_slide_get_image_cnt(10);
    const std::vector<uint16_t> base = ServeZw4140Base(1);
    // Two finger frames (ridges of 100 and 156 with one white pixel), then the
    // blank sensor (frames equal to the base).
    std::vector<uint8_t> target(kW * kH);
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
            const int rr = std::clamp(r, 2, kH - 3), cc = std::clamp(c, 1, kW - 2);
            target[r * kW + c] = (rr == 5 && cc == 5) ? 255 : (cc % 2 ? 156 : 100);
        }
    std::vector<uint16_t> raw(3 * kW * kH);
    ZvSimRawFromTarget(raw.data(), target.data(), base.data(), kW * kH, 1, 0);
    ZvSimRawFromTarget(raw.data() + kW * kH, target.data(), base.data(), kW * kH, 1, 0);
    std::copy(base.begin(), base.end(), raw.begin() + 2 * kW * kH);
    ZvSimLoadBurst16(raw.data(), kW, kH, 3, ZV_SIM_AFTER_REPEAT);

    // The algorithm image buffer is too small for the raw frame: refused.
    std::vector<uint8_t> algBuf(kS * kS);
    EXPECT_EQ(ZvSlideEnrollRead(algBuf.data(), (uint32_t)algBuf.size(), true), -1);
    EXPECT_EQ(ZvSimFramesServed(), 0u);
    // A frame buffer of the largest raw frame.
    std::vector<uint8_t> frame(ZV_SPI_FRAME_BUF_SIZE);
    ASSERT_EQ(ZvSlideEnrollRead(frame.data(), (uint32_t)frame.size(), true), 0);
    EXPECT_EQ(SavedCount(), 2);
    EXPECT_EQ(ZvSimFramesServed(), 5u);
    std::vector<uint8_t> saved(kS * kS);
    zorva_get_sensor_image_buff(saved.data(), (uint16_t)saved.size(), 1);
    for (int r = 0; r < kS; ++r)
        for (int c = 0; c < kS; ++c) ASSERT_EQ(saved[r * kS + c], target[(r + 12) * kW + c + 4]) << r << "," << c;
    EXPECT_EQ(ZvSimReadStarts(), 1u);
    EXPECT_EQ(ZvSimReadEnds(), 1u);
}

// Frames are read in place: the only memory a loop takes is the saved
// copies (a node and a buffer each).
TEST_F(SlideLoopTest, NothingIsTakenPerFrameButTheSavedCopies) {
    UseLoopChip(kHostLoops[4], 20);  // zw4190 enrolment: every frame saved
    LoadSpreads({20, 20, 20});
    std::vector<uint8_t> buf(kCols * kRows);
    zvtest::ResetAllocCount();
    ASSERT_EQ(zw4190_SlideEnrollReadImage_checked(buf.data(), (uint32_t)buf.size()), 0);
    EXPECT_EQ(SavedCount(), 6);
    EXPECT_EQ(zvtest::AllocCount(), 2 * 6);

    UseChip(4, 24, 16, 0);
    std::vector<uint16_t> base(24 * 16, 3000);
    std::vector<uint8_t> bytes(2 * 24 * 16 + 8);
    const ZvSimZw4140Tuning tuning{3, 0, 0, 0, 0};
    ZvSimBuildZw4140Base(bytes.data(), (uint32_t)bytes.size(), base.data(), 24 * 16, 2 * 24 * 16, &tuning);
    ZvSimSetBase(bytes.data(), 2 * 24 * 16, (uint16_t)bytes.size());
    std::vector<uint8_t> image(2 * 24 * 16);
    zvtest::ResetAllocCount();
    ASSERT_EQ(zorva_fp_sensor_read_image_checked(image.data(), (uint32_t)image.size()), 0);
    EXPECT_EQ(zvtest::AllocCount(), 0);
}

// The extended enrolment form under every allocation failure: -1 only when
// its work memory is missing; a lost saved copy or crop scratch never
// crashes, and the bracket stays balanced.
TEST_F(SlideLoopTest, ExtendedFormSurvivesEveryAllocationFailure) {
    constexpr int kW = 64, kH = 80;
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        UseChip(4, 56, 56, 0);
        zorva_set_slide_get_image_cnt(10);
        const std::vector<uint16_t> base = ServeZw4140Base(2);
        std::vector<uint8_t> target(kW * kH);
        for (size_t i = 0; i < target.size(); ++i) target[i] = (i % kW) % 2 ? 156 : 100;
        std::vector<uint16_t> raw(kW * kH);
        ZvSimRawFromTarget(raw.data(), target.data(), base.data(), kW * kH, 1, 0);
        ZvSimLoadBurst16(raw.data(), kW, kH, 1, ZV_SIM_AFTER_REPEAT);
        zorva_DestroyImage();
        const int32_t r = zw4140_SlideEnrollReadImage_X();
        EXPECT_EQ(r, k == 0 ? -1 : 0) << k;
        EXPECT_EQ(ZvSimReadStarts(), ZvSimReadEnds());
    });
    EXPECT_GT(walked, 2);
}

}  // namespace
