// The simulated sensor's image frames and base image, driven with frames
// written here from the chip's frame description (not the library's code).
#include <gtest/gtest.h>

#include <vector>

#include "platform/zv_sensor_sim.h"

namespace {

std::vector<uint8_t> Ramp(int n) {
    std::vector<uint8_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = (uint8_t)(i * 7 + 3);
    return v;
}

TEST(SensorSim, DirectChipAddressReadCarriesCheckBytes) {
    ZvSimReset(7);
    const auto img = Ramp(120 * 80);
    ASSERT_EQ(ZvSimLoadImage8(img.data(), 120, 80), 0);
    const auto cb = ZvSimCallbacks();
    const uint16_t count = 7752;  // 0x1E48
    std::vector<uint8_t> f(count + 8, 0);
    f[0] = 0x04, f[1] = 0xFB, f[2] = 0x34, f[3] = 0x00, f[4] = 0x1E, f[5] = 0x48;
    ASSERT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), 0);
    EXPECT_EQ(f[6], 0xD1);
    EXPECT_EQ(f[7], 0x99);
    // 8-bit mode: the chip sends the inverted capture.
    for (int i = 0; i < count; ++i) ASSERT_EQ(f[8 + i], (uint8_t)~img[i]) << i;

    // Second chunk at byte offset 7752.
    std::vector<uint8_t> g(100 + 8, 0);
    const uint16_t addr = 0x3400 + count;
    g[0] = 0x04, g[1] = 0xFB, g[2] = (uint8_t)(addr >> 8), g[3] = (uint8_t)addr, g[4] = 0, g[5] = 100;
    ASSERT_EQ(cb.SpiWriteRead(g.data(), g.data(), (uint16_t)g.size()), 0);
    EXPECT_EQ(g[6], (uint8_t)((addr & 0xFF) ^ 0x00 ^ 0xCF));
    EXPECT_EQ(g[8], (uint8_t)~img[count]);

    ZvSimSetFault(ZV_SIM_FAULT_BAD_CHECK);
    ASSERT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), 0);
    EXPECT_NE(f[7], 0x99);

    // A length that does not match the count is refused.
    std::vector<uint8_t> bad(20, 0);
    bad[0] = 0x04, bad[1] = 0xFB, bad[2] = 0x34, bad[5] = 5;
    EXPECT_EQ(cb.SpiWriteRead(bad.data(), bad.data(), (uint16_t)bad.size()), ZV_SIM_ERR_FRAME);
    EXPECT_EQ(ZvSimBadFrames(), 1u);
}

TEST(SensorSim, MailboxChipImageUsesWordAddresses) {
    ZvSimReset(2);
    const auto img = Ramp(96 * 96);
    ZvSimLoadImage8(img.data(), 96, 96);
    const auto cb = ZvSimCallbacks();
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
    for (int chunk = 0; chunk < 2; ++chunk) {
        std::vector<uint8_t> f(4 + 6, 0);  // 4 bytes = 2 words
        f[0] = 0x06, f[1] = 0xF9, f[2] = 0x9A, f[3] = 0x05, f[4] = 0, f[5] = 1;
        ASSERT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), 0);
        out.insert(out.end(), f.begin() + 6, f.end());
    }
    cb.ImageReadEnd();
    for (int j = 0; j < 4; ++j) {
        const uint32_t sample = ((uint32_t)out[2 * j] << 6) | (out[2 * j + 1] >> 2);
        EXPECT_EQ(sample, (uint32_t)(255 - img[j]) * 16u) << j;
    }
    EXPECT_EQ(ZvSimReadStarts(), 1u);
    EXPECT_EQ(ZvSimReadEnds(), 1u);
    // The ZW4140 streams with code 0x99 only.
    ZvSimReset(4);
    std::vector<uint8_t> f(4 + 6, 0);
    f[0] = 0x06, f[1] = 0xF9, f[2] = 0x9A, f[3] = 0x05, f[5] = 1;
    EXPECT_EQ(cb.SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), ZV_SIM_ERR_FRAME);
}

TEST(SensorSim, WholeImageAndBaseCallbacks) {
    ZvSimReset(9);
    std::vector<uint16_t> img16 = {0x1234, 0xABCD};
    ZvSimLoadImage16(img16.data(), 2, 1);
    const auto cb = ZvSimCallbacks();
    uint8_t buf[4] = {};
    EXPECT_EQ(cb.ReadImage(buf, 0), 0);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[3], 0xCD);
    const uint8_t base[6] = {1, 2, 3, 4, 9, 9};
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

}  // namespace
