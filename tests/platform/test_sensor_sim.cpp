// The simulated sensor's image frames and base image, driven with frames
// written here from the chip's frame description (not the library's code).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/zv_sensor_sim.h"
#include "platform/zv_sim_base.h"

namespace {

// Steps by 7 modulo 256, so neighbouring bytes differ and the pattern repeats after 256 bytes:
// index 36 gives 255, index 37 gives 6. Data read from a slightly wrong offset therefore shows.
std::vector<uint8_t> Ramp(int n) {
    std::vector<uint8_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = (uint8_t)(i * 7 + 3);
    return v;
}

// A read frame is two code bytes, the address and the count, both high byte first, then two check
// bytes and the data. That makes eight bytes of overhead. The same buffer is sent and received
// into, and the later read with the fault set relies on the six header bytes still being there.
TEST(SensorSim, DirectChipAddressReadCarriesCheckBytes) {
    ZvSimReset(7);
    const auto img = Ramp(120 * 80);
    ASSERT_EQ(ZvSimLoadImage8(img.data(), 120, 80), 0);
    const auto cb = ZvSimCallbacks();
    const uint16_t count = 7752;  // 0x1E48
    std::vector<uint8_t> f(count + 8, 0);
    f[0] = 0x04, f[1] = 0xFB, f[2] = 0x34, f[3] = 0x00, f[4] = 0x1E, f[5] = 0x48;
    ASSERT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), 0);
    // The first check byte follows the formula used for the second chunk: address low 0x00, xor
    // count high 0x1E, xor 0xCF gives 0xD1.
    EXPECT_EQ(f[6], 0xD1);
    EXPECT_EQ(f[7], 0x99);
    // 8-bit mode: the chip sends the inverted capture.
    for (int i = 0; i < count; ++i) ASSERT_EQ(f[8 + i], (uint8_t)~img[i]) << i;

    // Second chunk at byte offset 7752.
    std::vector<uint8_t> g(100 + 8, 0);
    // This chip counts in bytes, so the second chunk starts at 0x3400 + 0x1E48 = 0x5248.
    const uint16_t addr = 0x3400 + count;
    g[0] = 0x04, g[1] = 0xFB, g[2] = (uint8_t)(addr >> 8), g[3] = (uint8_t)addr, g[4] = 0, g[5] = 100;
    ASSERT_EQ(cb.SpiWriteRead(g.data(), g.data(), (uint16_t)g.size()), 0);
    EXPECT_EQ(g[6], (uint8_t)((addr & 0xFF) ^ 0x00 ^ 0xCF));
    // Pixel 7752 is 251 in the ramp, so the chip sends its inverse, 4.
    EXPECT_EQ(g[8], (uint8_t)~img[count]);

    // The transfer itself still succeeds under this fault; a host notices it by comparing the
    // check bytes.
    ZvSimSetFault(ZV_SIM_FAULT_BAD_CHECK);
    ASSERT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), 0);
    EXPECT_NE(f[7], 0x99);

    // A length that does not match the count is refused.
    std::vector<uint8_t> bad(20, 0);
    // A count of 5 calls for a frame of 13 bytes, but 20 are sent. The counter below also proves
    // that none of the earlier reads was taken for a bad frame.
    bad[0] = 0x04, bad[1] = 0xFB, bad[2] = 0x34, bad[5] = 5;
    EXPECT_EQ(cb.SpiWriteRead(bad.data(), bad.data(), (uint16_t)bad.size()), ZV_SIM_ERR_FRAME);
    EXPECT_EQ(ZvSimBadFrames(), 1u);
}

TEST(SensorSim, MailboxChipImageUsesWordAddresses) {
    ZvSimReset(2);
    const auto img = Ramp(96 * 96);
    ZvSimLoadImage8(img.data(), 96, 96);
    const auto cb = ZvSimCallbacks();
    // One address step covers two bytes here: 7752 bytes are 3876 words, giving 0x9A00 + 0x0F24 =
    // 0xA924. The reply has no check bytes, so data starts at index 6.
    const uint16_t addr = 0x9A00 + 3876;  // second chunk of 7752 bytes
    std::vector<uint8_t> f(16 + 6, 0);
    f[0] = 0x04, f[1] = 0xFB, f[2] = (uint8_t)(addr >> 8), f[3] = (uint8_t)addr, f[4] = 0, f[5] = 16;
    ASSERT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f[6 + i], (uint8_t)~img[7752 + i]);
    cb.ReadPrepare();
    EXPECT_EQ(ZvSimReadPrepares(), 1u);
}

TEST(SensorSim, StreamReadsContinueWhereTheLastStopped) {
    ZvSimReset(5);
    std::vector<uint8_t> img = {0, 255, 100, 7};
    ZvSimLoadImage8(img.data(), 2, 2);
    ZvSimSetScanTimes(16);
    const auto cb = ZvSimCallbacks();
    cb.ImageReadStart();
    std::vector<uint8_t> out;
    // Neither request carries an offset; the simulator has to remember its position. Two chunks of
    // four bytes cover the 2 x 2 image at two bytes a pixel.
    for (int chunk = 0; chunk < 2; ++chunk) {
        std::vector<uint8_t> f(4 + 6, 0);  // 4 bytes = 2 words
        // The last two bytes hold the number of words minus one, so two words are written as 1.
        f[0] = 0x06, f[1] = 0xF9, f[2] = 0x9A, f[3] = 0x05, f[4] = 0, f[5] = 1;
        ASSERT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), 0);
        out.insert(out.end(), f.begin() + 6, f.end());
    }
    cb.ImageReadEnd();
    for (int j = 0; j < 4; ++j) {
        // A sample is 14 bits wide, placed at the top of two bytes with the high byte first. Pixel
        // 0 with 16 scans gives 255 * 16 = 4080, sent as 0x3F 0xC0, and 0x3F << 6 | 0xC0 >> 2 is
        // 4080 again.
        const uint32_t sample = ((uint32_t)out[2 * j] << 6) | (out[2 * j + 1] >> 2);
        EXPECT_EQ(sample, (uint32_t)(255 - img[j]) * 16u) << j;
    }
    EXPECT_EQ(ZvSimReadStarts(), 1u);
    EXPECT_EQ(ZvSimReadEnds(), 1u);
    // The ZW4140 streams with code 0x99 only.
    ZvSimReset(4);
    std::vector<uint8_t> f(4 + 6, 0);
    f[0] = 0x06, f[1] = 0xF9, f[2] = 0x9A, f[3] = 0x05, f[5] = 1;
    // The callbacks fetched before the second reset are still in use: they act on whichever chip
    // is selected now.
    EXPECT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), ZV_SIM_ERR_FRAME);
}

TEST(SensorSim, WholeImageAndBaseCallbacks) {
    ZvSimReset(9);
    std::vector<uint16_t> img16 = {0x1234, 0xABCD};
    ZvSimLoadImage16(img16.data(), 2, 1);
    const auto cb = ZvSimCallbacks();
    uint8_t buf[4] = {};
    EXPECT_EQ(cb.ReadImage(buf, 0), 0);
    // 16-bit pixels leave high byte first: 0x1234 becomes 0x12, 0x34.
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[3], 0xCD);
    const uint8_t base[6] = {1, 2, 3, 4, 9, 9};
    // Two lengths are given: 4 is what the callback reports, 6 is how many bytes it really writes,
    // hence the check of got[5].
    ZvSimSetBase(base, 4, 6);
    uint8_t got[6] = {};
    uint16_t len = 0;
    cb.ReadImageBase(got, &len);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(got[5], 9);
    EXPECT_EQ(ZvSimLoadImage8(nullptr, 2, 2), -1);
    EXPECT_EQ(ZvSimLoadImage16(img16.data(), 0, 1), -1);
    ZvSimSetFault(ZV_SIM_FAULT_SILENT);
    EXPECT_EQ(cb.ReadImage(buf, 0), ZV_SIM_ERR_SILENT);
}

TEST(SensorSim, BusyAndFingerModel) {
    ZvSimReset(1);
    const auto cb = ZvSimCallbacks();
    ZvSimSetBusyPolls(2);
    // Two polls answer busy and the third is free. The argument is the chip number, and a number
    // other than the selected one gives -1.
    EXPECT_EQ(cb.McuBusy(1), 1);
    EXPECT_EQ(cb.McuBusy(1), 1);
    EXPECT_EQ(cb.McuBusy(1), 0);
    EXPECT_EQ(cb.McuBusy(7), -1);  // not this chip
    uint8_t f[6] = {0x10, 0xEF, 0x1D, 0, 0, 0};
    ZvSimSetFinger(true);
    ASSERT_EQ(cb.SpiWriteRead(f, f, 6), 0);
    EXPECT_EQ(f[4], 1);
    uint8_t g[6] = {0x10, 0xEF, 0x1D, 0, 0, 0};
    ZvSimSetFinger(false);
    ASSERT_EQ(cb.SpiWriteRead(g, g, 6), 0);
    EXPECT_EQ(g[4], 0);
    // A detection start keeps the MCU busy for the configured polls.
    ZvSimSetDetectBusyPolls(1);
    const uint8_t start[6] = {0x11, 0xEE, 0x1E, 0x01, 0, 0};
    ASSERT_EQ(cb.SpiWrite(start, 6), 0);
    EXPECT_EQ(cb.McuBusy(1), 1);
    EXPECT_EQ(cb.McuBusy(1), 0);
}


// Three 2 x 2 frames whose pixels tell the frame apart.
std::vector<uint8_t> ThreeFrames() { return {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}; }

TEST(SensorSimBurst, WholeImagesAreServedByFrameIndexWithTheAfterLastPolicy) {
    struct Case {
        ZvSimAfterLast after;
        int32_t result;
        uint8_t pixel0;
    };
    // Index 5 lies past the three frames, so the policy decides: a white frame, the last frame
    // again (first pixel 30), or a failure that leaves the 0xEE filling untouched.
    const Case cases[] = {{ZV_SIM_AFTER_BLANK, 0, 255}, {ZV_SIM_AFTER_REPEAT, 0, 30}, {ZV_SIM_AFTER_FAIL, -1, 0xEE}};
    for (const Case& c : cases) {
        ZvSimReset(9);
        const auto frames = ThreeFrames();
        ASSERT_EQ(ZvSimLoadBurst8(frames.data(), 2, 2, 3, c.after), 0);
        const auto cb = ZvSimCallbacks();
        uint8_t buf[4];
        ASSERT_EQ(cb.ReadImage(buf, 1), 0);
        EXPECT_EQ(buf[0], 20);
        std::fill(buf, buf + 4, 0xEE);
        EXPECT_EQ(cb.ReadImage(buf, 5), c.result);
        EXPECT_EQ(buf[0], c.pixel0) << (int)c.after;
        EXPECT_EQ(ZvSimReadIndexes(), (std::vector<uint32_t>{1, 5}));
        // The request past the end counts as served under all three policies, even when it fails.
        EXPECT_EQ(ZvSimFramesServed(), 2u);
    }
}

TEST(SensorSimBurst, ImageCallbacksWriteExactlyWhatTheHostAsked) {
    ZvSimReset(12);
    const auto frames = ThreeFrames();
    ZvSimLoadBurst8(frames.data(), 2, 2, 3, ZV_SIM_AFTER_BLANK);
    const auto cb = ZvSimCallbacks();
    // A host buffer of 3 bytes: the 4-byte frame is refused, nothing written.
    ZvSimSetImageRequest(3);
    std::vector<uint8_t> small(3, 0xEE);
    EXPECT_EQ(cb.ReadImage(small.data(), 0), ZV_SIM_ERR_SILENT);
    EXPECT_EQ(small, std::vector<uint8_t>(3, 0xEE));
    // A host buffer of 6 bytes: the frame, then zeros.
    ZvSimSetImageRequest(6);
    std::vector<uint8_t> big(6, 0xEE);
    ASSERT_EQ(cb.ReadImage(big.data(), 2), 0);
    EXPECT_EQ(big, (std::vector<uint8_t>{30, 31, 32, 33, 0, 0}));
    // A base longer than the library's base buffer is refused.
    std::vector<uint8_t> base(ZV_SIM_BASE_BUFFER_BYTES + 1, 7);
    // The reported length of 100 would fit; it is the total, one byte over the limit, that gets
    // the base refused. len starts at 1 to show that the refusal sets it to 0.
    ZvSimSetBase(base.data(), 100, (uint16_t)base.size());
    std::vector<uint8_t> got(ZV_SIM_BASE_BUFFER_BYTES, 0);
    uint16_t len = 1;
    cb.ReadImageBase(got.data(), &len);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(got[0], 0);
}

// Reads `bytes` of the stream in one chunk (code 0x99 on chip 4, else 0x9A).
std::vector<uint8_t> StreamRead(uint8_t chip, uint16_t bytes, int32_t* result) {
    std::vector<uint8_t> f(bytes + 6, 0);
    // Words minus one, as the frame wants it: 4 bytes give 1, 2 bytes give 0. bytes must be even
    // and at least 2, since 0 would wrap to 65535.
    const uint16_t words = (uint16_t)(bytes / 2 - 1);
    f[0] = 0x06, f[1] = 0xF9, f[2] = chip == 4 ? 0x99 : 0x9A, f[3] = 0x05, f[4] = (uint8_t)(words >> 8),
    f[5] = (uint8_t)words;
    *result = ZvSimCallbacks().SpiWriteRead(f.data(), f.data(), (uint16_t)f.size());
    return std::vector<uint8_t>(f.begin() + 6, f.end());
}

TEST(SensorSimBurst, StreamChipsServeConsecutiveFramesAndPerFrameFaults) {
    ZvSimReset(4);
    // The high byte names the frame, counted from 1, and the low byte the pixel. Fault indexes
    // count from 0, so the fault on frame 1 hits 0x0201 and 0x0202.
    std::vector<uint16_t> frames = {0x0101, 0x0102, 0x0201, 0x0202, 0x0301, 0x0302, 0x0401, 0x0402};
    ASSERT_EQ(ZvSimLoadBurst16(frames.data(), 2, 1, 4, ZV_SIM_AFTER_FAIL), 0);
    ZvSimSetFrameFault(1, ZV_SIM_FRAME_FAILS);
    ZvSimSetFrameFault(2, ZV_SIM_FRAME_GARBAGE);
    const auto cb = ZvSimCallbacks();
    int32_t r = 0;
    cb.ImageReadStart();
    EXPECT_EQ(StreamRead(4, 2, &r), (std::vector<uint8_t>{0x01, 0x01}));  // half of frame 0
    cb.ImageReadStart();                                                     // the rest is skipped
    StreamRead(4, 4, &r);
    EXPECT_EQ(r, ZV_SIM_ERR_SILENT);  // frame 1 fails, the stream moves on
    // A garbage frame is reported as a success; nothing but its content is wrong.
    const auto garbage = StreamRead(4, 4, &r);
    EXPECT_EQ(r, 0);
    EXPECT_NE(garbage, (std::vector<uint8_t>{0x03, 0x01, 0x03, 0x02}));
    EXPECT_EQ(StreamRead(4, 4, &r), (std::vector<uint8_t>{0x04, 0x01, 0x04, 0x02}));
    StreamRead(4, 4, &r);
    EXPECT_EQ(r, ZV_SIM_ERR_SILENT);  // past the last frame
    cb.ImageReadEnd();
    cb.ImageReadEnd();
    // The half-read, the failed and the past-the-end frame are all listed, so index 4 appears
    // although four frames were loaded.
    EXPECT_EQ(ZvSimServedFrames(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // Two starts were made, so two ends are matched even though both came at the finish.
    EXPECT_EQ(ZvSimUnmatchedEnds(), 0u);
    cb.ImageReadEnd();
    EXPECT_EQ(ZvSimUnmatchedEnds(), 1u);
}

TEST(SensorSimBurst, AddressChipsBeginAFrameAtOffsetZero) {
    ZvSimReset(7);
    const auto frames = ThreeFrames();
    ZvSimLoadBurst8(frames.data(), 2, 2, 3, ZV_SIM_AFTER_BLANK);
    ZvSimSetFrameFault(1, ZV_SIM_FRAME_BAD_CHECK);
    ZvSimSetFrameFault(2, ZV_SIM_FRAME_SILENT_FROM);
    const auto cb = ZvSimCallbacks();
    // The frames here carry no frame index, so a read at offset 0 is what moves on to the next
    // frame, while offset 2 stays in the current one.
    auto read = [&](uint16_t offset, uint8_t* first, uint8_t* eccL) {
        uint8_t f[2 + 8] = {0x04, 0xFB, 0x34, (uint8_t)offset, 0x00, 0x02};
        const int32_t r = cb.SpiWriteRead(f, f, sizeof(f));
        *first = f[8];
        *eccL = f[7];
        return r;
    };
    uint8_t p = 0, ecc = 0, good = 0;
    ASSERT_EQ(read(0, &p, &good), 0);
    EXPECT_EQ(p, (uint8_t)~10);
    ASSERT_EQ(read(2, &p, &ecc), 0);  // same frame, second chunk
    EXPECT_EQ(p, (uint8_t)~12);
    ASSERT_EQ(read(0, &p, &ecc), 0);  // frame 1: bad check bytes once
    EXPECT_EQ(p, (uint8_t)~20);
    // Address and count equal those of the very first read, so intact check bytes would have been
    // the same.
    EXPECT_NE(ecc, good);
    EXPECT_EQ(read(0, &p, &ecc), ZV_SIM_ERR_SILENT);  // frame 2 and on: silent
    // A plain register write goes unanswered too: from this frame on the whole chip is silent, not
    // just its image reads.
    const uint8_t reg[6] = {0x11, 0xEE, 0x01, 0x01, 0, 0};
    EXPECT_EQ(cb.SpiWrite(reg, 6), ZV_SIM_ERR_SILENT);
}

TEST(SensorSimBurst, FingerArrivesAndLiftsOnSchedule) {
    for (uint8_t chip : {1, 2}) {
        ZvSimReset(chip);
        // Two polls without a finger, three with it, then none again. The two chips are asked with
        // different frames and answer at different positions, but must follow the same schedule.
        ZvSimSetFingerSchedule(2, 3);
        const auto cb = ZvSimCallbacks();
        std::vector<int> seen;
        for (int i = 0; i < 6; ++i) {
            if (chip == 1) {
                uint8_t f[6] = {0x10, 0xEF, 0x1D, 0, 0, 0};
                ASSERT_EQ(cb.SpiWriteRead(f, f, 6), 0);
                seen.push_back(f[4]);
            } else {
                uint8_t f[8] = {0x04, 0xFB, 0x85, 0x0E, 0, 0, 0, 0};
                ASSERT_EQ(cb.SpiWriteRead(f, f, 8), 0);
                seen.push_back(f[7]);
            }
        }
        EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 1, 1, 0})) << (int)chip;
        EXPECT_EQ(ZvSimFingerPolls(), 6u);
    }
}

TEST(SensorSimBase, BaseBufferAndRawFramesFromATarget) {
    const uint16_t samples[3] = {0x1234, 0x5678, 0x9ABC};
    const ZvSimZw4140Tuning t = {5, 2, 1, 9, 4};
    std::vector<uint8_t> out(14, 0xEE);
    ASSERT_EQ(ZvSimBuildZw4140Base(out.data(), (uint32_t)out.size(), samples, 3, 6, &t), 14u);
    // Three samples, low byte first, fill bytes 0 to 5; three zeros follow, then the five tuning
    // values in order: 6 + 3 + 5 = 14. A buffer of 13 is refused with 0.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0, 0, 0, 5, 2, 1, 9, 4}));
    EXPECT_EQ(ZvSimBuildZw4140Base(out.data(), 13, samples, 3, 6, &t), 0u);

    const uint8_t target[6] = {255, 0, 100, 200, 50, 128};
    const uint16_t base[6] = {3000, 3000, 3000, 3000, 3000, 100};
    uint16_t clean[6], plus[6], minus[6];
    // Each raw value is the base minus 4 for every step the target lies below 255. Target 0 gives
    // 3000 - 1020 = 1980; the last one would be 100 - 508 and is held at 0.
    ASSERT_EQ(ZvSimRawFromTarget(clean, target, base, 6, 4, 0), 0);
    EXPECT_EQ(clean[0], 3000);
    EXPECT_EQ(clean[1], 3000 - 4 * 255);
    EXPECT_EQ(clean[5], 0);  // clamped
    ZvSimRawFromTarget(plus, target, base, 6, 4, 7);
    ZvSimRawFromTarget(minus, target, base, 6, 4, -7);
    bool varies = false;
    // Opposite noise amplitudes must mirror each other around the clean value. The clamped last
    // sample is left out, as clamping breaks that symmetry. varies guards against noise that is
    // zero throughout, which would pass the sum check too.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(plus[i] + minus[i], 2 * clean[i]) << i;
        varies |= plus[i] != clean[i];
    }
    EXPECT_TRUE(varies);
}

}  // namespace
