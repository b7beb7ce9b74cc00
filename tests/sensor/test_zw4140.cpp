// ZW4140 readers on the simulated chip: raw frames made from a target image
// and a base give the target back (one, two and three frames), the base
// length's meanings, the stretch divisor, hostile geometry and tuning bytes,
// the touch read's bracket and the extended forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "platform/zv_sim_base.h"
#include "sensor/zv_read.h"
#include "sensor/zv_zw4140.h"
#include "sensor_read_fixture.h"
#include "support/log_capture.h"

namespace {

using zvtest::SensorReadTest;

// A target the stretch leaves as it is: ridges of 100 and 156 (base - frame
// differences 155 and 99, centred on 127), one white pixel that sets the
// minimum difference to 0, and borders already as the border repair makes them.
std::vector<uint8_t> Target(int w, int h) {
    std::vector<uint8_t> t((size_t)w * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int rr = std::clamp(r, 2, h - 3), cc = std::clamp(c, 1, w - 2);
            t[(size_t)r * w + c] = (rr == 5 && cc == 5) ? 255 : (cc % 2 ? 156 : 100);
        }
    return t;
}

std::vector<uint16_t> Base(size_t n) {
    std::vector<uint16_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint16_t)(3000 + (i * 37) % 500);
    return b;
}

class Zw4140Test : public SensorReadTest {
protected:
    // Chip 4 at w x h, 16-bit frames, a base of image length with tuning bytes.
    void UseZw4140(int w, int h, const ZvSimZw4140Tuning& tuning, uint16_t baseLen = 0) {
        UseChip(4, (uint8_t)w, (uint8_t)h, 0);
        zorva_set_transfer_bytes_max(333);
        base_ = Base((size_t)w * h);
        const uint32_t length = 2u * w * h;
        std::vector<uint8_t> bytes(length + 8);
        ASSERT_EQ(ZvSimBuildZw4140Base(bytes.data(), (uint32_t)bytes.size(), base_.data(), (uint32_t)base_.size(),
                                       length, &tuning),
                  length + 8);
        ZvSimSetBase(bytes.data(), baseLen != 0 ? baseLen : (uint16_t)length, (uint16_t)bytes.size());
    }
    // Frames of `target` with the given noise amplitudes, loaded as a burst.
    void LoadFrames(const std::vector<uint8_t>& target, int w, int h, const std::vector<int>& noise,
                    ZvSimAfterLast after = ZV_SIM_AFTER_REPEAT) {
        const size_t n = (size_t)w * h;
        std::vector<uint16_t> raw(n * noise.size());
        for (size_t k = 0; k < noise.size(); ++k)
            ZvSimRawFromTarget(raw.data() + k * n, target.data(), base_.data(), (uint32_t)n, 1, noise[k]);
        ASSERT_EQ(ZvSimLoadBurst16(raw.data(), (uint16_t)w, (uint16_t)h, (uint32_t)noise.size(), after), 0);
    }
    std::vector<uint16_t> base_;
};

TEST_F(Zw4140Test, TouchReadGivesBackTheTargetAtOneTwoAndThreeFrames) {
    constexpr int kW = 24, kH = 16;
    const auto target = Target(kW, kH);
    const std::vector<std::vector<int>> noises = {{0}, {6, -6}, {5, -5, 0}};
    for (const auto& noise : noises) {
        SCOPED_TRACE(::testing::Message() << noise.size() << " frames");
        UseZw4140(kW, kH, ZvSimZw4140Tuning{(uint8_t)noise.size(), 0, 0, 0, 0});
        LoadFrames(target, kW, kH, noise);
        std::vector<uint8_t> buf(2 * kW * kH);
        ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_TRUE(std::equal(target.begin(), target.end(), buf.begin()));
        EXPECT_EQ(ZvSimFramesServed(), noise.size());
        EXPECT_EQ(ZvSimReadStarts(), 1u);
        EXPECT_EQ(ZvSimReadEnds(), 1u);
        EXPECT_EQ(ZvSimBadFrames(), 0u);
        // The image is also kept in the instance's copy.
        EXPECT_TRUE(std::equal(buf.begin(), buf.end(), zvSpiObj->inputBuf));
    }
}

TEST_F(Zw4140Test, FrameCountIsCappedAtThree) {
    UseZw4140(24, 16, ZvSimZw4140Tuning{200, 0, 0, 0, 0});
    LoadFrames(Target(24, 16), 24, 16, {0});
    std::vector<uint8_t> buf(2 * 24 * 16);
    zvtest::LogCapture log;
    ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
    EXPECT_EQ(ZvSimFramesServed(), 3u);
    // The counts are logged as they are used: frames combined, a zero divCnt as 1.
    EXPECT_TRUE(log.Contains("zorvanite-lib:read image...imgCnt = 3, divCnt = 1, diffOffset = 0\n"));
}

TEST_F(Zw4140Test, BaseLengthMeanings) {
    constexpr int kW = 24, kH = 16;
    const uint32_t length = 2 * kW * kH;
    struct Case {
        uint16_t baseLen;
        int32_t result;
    };
    for (const Case& c : {Case{1, 0}, Case{7, -1}, Case{(uint16_t)(length + 2), -1}}) {
        UseZw4140(kW, kH, ZvSimZw4140Tuning{1, 0, 0, 0, 0}, c.baseLen);
        LoadFrames(Target(kW, kH), kW, kH, {0});
        std::vector<uint8_t> buf(length, 0x5A);
        EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), c.result) << c.baseLen;
        if (c.baseLen == 1) {
            // The base buffer itself is the image, as the host handed it over.
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), zvSpiObj->baseBuf));
        } else {
            EXPECT_EQ(buf, std::vector<uint8_t>(length, 0x5A));
        }
        EXPECT_EQ(ZvSimReadStarts(), ZvSimReadEnds());
    }
}

TEST(Zw4140Divisor, WorkedValues) {
    EXPECT_EQ(ZvZw4140Divisor(10000), 144);  // 400 cut to 8 bits
    EXPECT_EQ(ZvZw4140Divisor(1000), 40);
    EXPECT_EQ(ZvZw4140Divisor(100), 10);
    EXPECT_EQ(ZvZw4140Divisor(1), 10);
}

// Geometry the work buffers cannot hold, or too small to repair, is refused
// before a frame is read; the bracket stays balanced.
TEST_F(Zw4140Test, HostileGeometryIsRefusedBeforeReading) {
    for (auto [w, h] : {std::pair{80, 80}, std::pair{2, 40}, std::pair{40, 2}}) {
        UseZw4140(w, h, ZvSimZw4140Tuning{1, 0, 0, 0, 0});
        std::vector<uint8_t> buf(2 * w * h + 16, 0);
        EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), -1) << w << "x" << h;
        EXPECT_EQ(ZvSimFramesServed(), 0u);
        EXPECT_EQ(ZvSimReadStarts(), ZvSimReadEnds());
        EXPECT_EQ(zw4140_SlideEnrollReadImage_X(), w * h > 12796 || w < 3 || h < 3 ? -1 : 0);
    }
}

TEST_F(Zw4140Test, TouchReadMissingCallbacksLeaveNoStartOpen) {
    std::vector<uint8_t> buf(2 * 24 * 16);
    // Without the base, the touch read and both extended forms refuse before
    // a frame: the start went out before the base was missed, and its end
    // follows at once.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> reads = {
        {"touch", [&] { return zw4140_NoneSlideEnrollReadImage_checked(buf.data(), (uint32_t)buf.size()); }},
        {"extended enrolment", [] { return zw4140_SlideEnrollReadImage_X(); }},
        {"extended verification", [&] { return zw4140_SlideVerifyReadImage_X(buf.data()); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        UseZw4140(24, 16, ZvSimZw4140Tuning{1, 0, 0, 0, 0});
        zorva_register_read_image_base(nullptr);
        EXPECT_EQ(read(), -1);
        EXPECT_EQ(ZvSimReadStarts(), 1u);
        EXPECT_EQ(ZvSimReadEnds(), 1u);
        EXPECT_EQ(ZvSimFramesServed(), 0u);
    }
    UseZw4140(24, 16, ZvSimZw4140Tuning{1, 0, 0, 0, 0});
    zvtest::RegisterSimulatedSensor();
    zorva_register_image_read_end(nullptr);
    EXPECT_EQ(zw4140_NoneSlideEnrollReadImage_checked(buf.data(), (uint32_t)buf.size()), -1);  // read, but the host has no end
    EXPECT_EQ(ZvSimFramesServed(), 1u);
}

// The base buffer's 25,600 bytes are told to the host before it writes
// (*length on entry); a base reported longer than that is refused before a
// frame is read, and the start's end follows.
uint16_t gBaseLengthSeen = 0;
uint16_t gBaseLengthReported = 0;
void ReportingBase(uint8_t* base, uint16_t* length) {
    gBaseLengthSeen = *length;
    ZvSimCallbacks().ReadImageBase(base, length);
    if (gBaseLengthReported != 0) *length = gBaseLengthReported;
}

TEST_F(Zw4140Test, BaseBufferSizeIsToldAndALongerBaseRefused) {
    for (const uint16_t reported : {0, 25601, 65535}) {
        SCOPED_TRACE(reported);
        UseZw4140(24, 16, ZvSimZw4140Tuning{1, 0, 0, 0, 0});
        LoadFrames(Target(24, 16), 24, 16, {0});
        zorva_register_read_image_base(ReportingBase);
        gBaseLengthSeen = 0;
        gBaseLengthReported = reported;
        std::vector<uint8_t> buf(2 * 24 * 16, 0x5A);
        const int32_t r = zw4140_NoneSlideEnrollReadImage_checked(buf.data(), (uint32_t)buf.size());
        EXPECT_EQ(gBaseLengthSeen, ZV_SPI_FRAME_BUF_SIZE);
        EXPECT_EQ(ZvSimReadStarts(), 1u);
        EXPECT_EQ(ZvSimReadEnds(), 1u);
        if (reported == 0) {
            EXPECT_EQ(r, 0);
            continue;
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(ZvSimFramesServed(), 0u);
        EXPECT_EQ(buf, std::vector<uint8_t>(2 * 24 * 16, 0x5A));
    }
}

// The touch read's checked form refuses a short buffer before the start.
TEST_F(Zw4140Test, CheckedTouchReadRefusesAShortBufferBeforeTheStart) {
    UseZw4140(24, 16, ZvSimZw4140Tuning{1, 0, 0, 0, 0});
    LoadFrames(Target(24, 16), 24, 16, {0});
    std::vector<uint8_t> buf(2 * 24 * 16 - 1, 0x5A);
    EXPECT_EQ(zw4140_NoneSlideEnrollReadImage_checked(buf.data(), (uint32_t)buf.size()), -1);
    EXPECT_EQ(zorva_fp_sensor_read_zw4140_image_checked(buf.data(), (uint32_t)buf.size()), -1);
    EXPECT_EQ(ZvSimReadStarts(), 0u);
    EXPECT_EQ(ZvSimFramesServed(), 0u);
    EXPECT_EQ(buf, std::vector<uint8_t>(2 * 24 * 16 - 1, 0x5A));
}

// The extended forms at the 56 x 56 setting: a 64 x 80 frame, cut to the
// centred region after the difference is centred on mid-grey.
TEST_F(Zw4140Test, ExtendedFormsCropToTheRegion) {
    constexpr int kW = 64, kH = 80, kS = 56;
    UseChip(4, kS, kS, 0);
    ASSERT_EQ(zvSpiObj->raw_cols, kW);
    ASSERT_EQ(zvSpiObj->raw_rows, kH);
    base_ = Base(kW * kH);
    std::vector<uint8_t> bytes(2 * kW * kH + 8);
    const ZvSimZw4140Tuning tuning{5, 0, 0, 0, 0};
    ZvSimBuildZw4140Base(bytes.data(), (uint32_t)bytes.size(), base_.data(), kW * kH, 2 * kW * kH, &tuning);
    ZvSimSetBase(bytes.data(), (uint16_t)(2 * kW * kH), (uint16_t)bytes.size());
    std::vector<uint8_t> target(kW * kH);
    for (size_t i = 0; i < target.size(); ++i) target[i] = (i % kW) % 2 ? 156 : 100;
    std::vector<uint8_t> region(kS * kS);
    for (int r = 0; r < kS; ++r)
        for (int c = 0; c < kS; ++c) region[r * kS + c] = target[(r + 12) * kW + c + 4];

    // Verify form: one frame into out and the list.
    LoadFrames(target, kW, kH, {0});
    std::vector<uint8_t> out(kS * kS);
    zvtest::LogCapture log;
    ASSERT_EQ(zw4140_SlideVerifyReadImage_X(out.data()), 0);
    EXPECT_EQ(out, region);
    EXPECT_TRUE(log.Contains("zorvanite-lib:read image...imgCnt = 1, divCnt = 1, diffOffset = 0\n"));
    EXPECT_EQ(zvtest::SavedCount(), 1);

    // Enrolment form: two finger frames, then the blank sensor (frames equal
    // to the base); the third low frame ends the series.
    std::vector<uint8_t> blank(kW * kH, 255);
    std::vector<uint8_t> frames = target;
    frames.insert(frames.end(), target.begin(), target.end());
    for (int k = 0; k < 4; ++k) frames.insert(frames.end(), blank.begin(), blank.end());
    std::vector<uint16_t> raw(frames.size());
    for (size_t k = 0; k < 6; ++k)
        ZvSimRawFromTarget(raw.data() + k * kW * kH, frames.data() + k * kW * kH, base_.data(), kW * kH, 1, 0);
    ZvSimLoadBurst16(raw.data(), kW, kH, 6, ZV_SIM_AFTER_REPEAT);
    ASSERT_EQ(zw4140_SlideEnrollReadImage_X(), 0);
    EXPECT_EQ(zvtest::SavedCount(), 2);  // the list was emptied first
    EXPECT_EQ(ZvSimFramesServed(), 1u + 5u);  // after the verify form's frame
    std::vector<uint8_t> saved(kS * kS);
    zorva_get_sensor_image_buff(saved.data(), (uint16_t)saved.size(), 2);
    EXPECT_EQ(saved, region);
    EXPECT_EQ(ZvSimReadStarts(), ZvSimReadEnds());
}

}  // namespace
