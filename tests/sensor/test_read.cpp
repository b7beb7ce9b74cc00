// One-image reads on the simulated chip: every chip family's frames, chunks,
// check bytes, inversion and conversion; missing transport, bad check bytes,
// the worked addresses and check bytes; the frame statistic.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sensor/zv_read.h"
#include "sensor_read_fixture.h"

namespace {

using zvtest::SensorReadTest;

std::vector<uint8_t> Ramp(size_t n, int step = 7) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * step + 3);
    return v;
}

// Every chip whose image the library assembles or the host delivers: the
// loaded capture comes back, over several full chunks and a remainder.
TEST_F(SensorReadTest, ReadImageGivesBackTheCaptureOnEveryChip) {
    struct Case {
        uint8_t chip;
        int32_t imagebit;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {3, 1}, {5, 1}, {5, 0}, {6, 1}, {7, 1},
                          {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}};
    constexpr uint8_t kCols = 24, kRows = 20;
    const auto capture = Ramp(kCols * kRows);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chip " << (int)c.chip << " imagebit " << c.imagebit);
        UseChip(c.chip, kCols, kRows, c.imagebit);
        zorva_set_transfer_bytes_max(100);
        zorva_set_zw4150x_scan_time(3);
        ZvSimSetScanTimes(3);
        ASSERT_EQ(ZvSimLoadImage8(capture.data(), kCols, kRows), 0);
        ZvSimSetImageRequest(kCols * kRows);
        std::vector<uint8_t> buf(ZvSensorImageNeed(zvSpiObj));  // exactly what the read writes
        ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_TRUE(std::equal(capture.begin(), capture.end(), buf.begin()));
        EXPECT_EQ(ZvSimBadFrames(), 0u);
        EXPECT_EQ(ZvSimReadStarts(), ZvSimReadEnds());
        EXPECT_EQ(ZvSimReadPrepares(), c.chip == 3 ? 1u : 0u);
    }
}

// The ZW4170 outside 8-bit mode sends 16-bit samples: read as they come, not inverted.
TEST_F(SensorReadTest, Zw4170SixteenBitFramesAreNotInverted) {
    UseChip(7, 8, 6, 0);
    ZvSimSetMcuReg(0x01, 0);
    std::vector<uint16_t> samples(48);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (uint16_t)(0x0123 + 37 * i);
    ZvSimLoadImage16(samples.data(), 8, 6);
    zorva_set_transfer_bytes_max(10);
    std::vector<uint8_t> buf(96);
    ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ((buf[2 * i] << 8) | buf[2 * i + 1], samples[i]) << i;
}

TEST_F(SensorReadTest, WorkedCheckBytesAndWordAddresses) {
    for (uint8_t chip : {1, 7, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "chip " << (int)chip);
        UseChip(chip, 96, 96);
        const auto capture = Ramp(96 * 96, 3);
        ZvSimLoadImage8(capture.data(), 96, 96);
        zorva_set_transfer_bytes_max(7752);
        std::vector<uint8_t> buf(96 * 96);
        ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(buf, capture);
        const auto& frames = ZvSimFrames();
        ASSERT_EQ(frames.size(), 2u);  // one full chunk, one remainder
        EXPECT_EQ(frames[0][4], 0x1E);
        EXPECT_EQ(frames[0][5], 0x48);
        const uint16_t second = (uint16_t)((frames[1][2] << 8) | frames[1][3]);
        EXPECT_EQ(second, chip == 1 || chip == 7 ? 0x3400 + 7752 : 0xA924);
    }
    // The chip's answer to the first chunk: D1 99 (checked through the transport).
    UseChip(1, 96, 96);
    uint8_t f[7752 + 8] = {0x04, 0xFB, 0x34, 0x00, 0x1E, 0x48};
    ASSERT_EQ(ZvSimCallbacks().SpiWriteRead(f, f, sizeof(f)), 0);
    EXPECT_EQ(f[6], 0xD1);
    EXPECT_EQ(f[7], 0x99);
}

// An odd transfer limit on the word-addressed chips: every chunk still lands
// where its words come from.
TEST_F(SensorReadTest, OddTransferLimitOnWordAddressedChips) {
    for (uint8_t chip : {2, 3}) {
        UseChip(chip, 30, 10);
        const auto capture = Ramp(300, 11);
        ZvSimLoadImage8(capture.data(), 30, 10);
        zorva_set_transfer_bytes_max(101);
        std::vector<uint8_t> buf(300);
        ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(buf, capture) << (int)chip;
    }
}

TEST_F(SensorReadTest, BadCheckBytesStopTheReadOnce) {
    for (uint8_t chip : {1, 7}) {
        UseChip(chip, 40, 30);
        const auto capture = Ramp(1200);
        ZvSimLoadImage8(capture.data(), 40, 30);
        zorva_set_transfer_bytes_max(500);
        ZvSimSetFrameFault(0, ZV_SIM_FRAME_BAD_CHECK);
        std::vector<uint8_t> buf(1200, 0);
        EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), -3);
        EXPECT_EQ(ZvSimFrames().size(), 1u);     // nothing more is read
        EXPECT_EQ(buf[0], (uint8_t)~capture[0]);  // the first chunk as it came, not inverted
        EXPECT_EQ(buf[600], 0);
        // The next read is clean.
        ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(buf, capture);
    }
}

TEST_F(SensorReadTest, MissingTransportAndChipsWithoutAnImage) {
    std::vector<uint8_t> buf(96 * 96, 0x5A);
    for (uint8_t chip = 0; chip <= 13; ++chip) {
        UseChip(chip, 96, 96);
        zvtest::UnregisterSensorTransport();
        EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), -2) << (int)chip;
    }
    for (uint8_t chip : {0, 13, 200}) {
        UseChip(chip, 96, 96);
        EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
    }
    EXPECT_EQ(buf, std::vector<uint8_t>(96 * 96, 0x5A));
    // A forwarded read without the host's image callback.
    UseChip(9, 96, 96);
    zorva_register_read_image(nullptr);
    EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), -1);
    EXPECT_EQ(buf, std::vector<uint8_t>(96 * 96, 0x5A));
}

// The bytes a read uses, by chip, image mode and raw size, and the checked
// form: a capacity one byte short (or a host's 25,600-byte frame under a
// larger capture) is refused before anything is sent or written; a buffer of
// exactly the size answered takes the read (a write past it shows under ASan).
// Chip 0 and indexes above 12 read nothing: the size is 0 and a read into no
// room answers 0 without sending or writing.
TEST_F(SensorReadTest, SizeAndCheckedFormByChipModeAndGeometry) {
    struct Case {
        uint8_t chip;
        int32_t imagebit;
        uint8_t cols, rows;
        uint32_t need;
        bool read;  // the simulated chip serves a frame of this kind
    };
    const Case cases[] = {
        {1, 1, 30, 20, 600, true},      {1, 0, 30, 20, 1200, false},     {2, 2, 30, 20, 1200, false},
        {2, 3, 30, 20, 600, false},     {5, 1, 30, 20, 1200, true},      {7, 0, 30, 20, 1200, true},
        {7, 2, 30, 20, 900, false},     {9, 1, 30, 20, 600, true},       {9, 1, 161, 160, 25760, true},
        {9, 1, 200, 200, 40000, true},  {10, 1, 255, 255, 65025, true},  {5, 0, 120, 120, 28800, true},
        {1, 0, 120, 120, 28800, false}, {7, 2, 150, 150, 33750, false},  {12, 1, 200, 200, 40000, true},
        {4, 3, 30, 20, 600, false},     {4, 1, 30, 20, 600, false},      {4, 0, 30, 20, 1200, false},
        {0, 1, 30, 20, 0, false},       {13, 0, 30, 20, 0, false},       {200, 1, 200, 200, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chip " << (int)c.chip << " imagebit " << c.imagebit << " "
                                          << (int)c.cols << " x " << (int)c.rows);
        UseChip(c.chip, c.cols, c.rows, c.imagebit);
        zorva_set_zw4150x_scan_time(1);
        ZvSimSetScanTimes(1);
        ASSERT_EQ(zorva_fp_sensor_read_image_size(), c.need);
        const uint32_t n = (uint32_t)c.cols * c.rows;
        const auto capture = Ramp(n);
        const bool sixteen = c.chip != 5 && c.imagebit == 0;
        if (sixteen) {
            const std::vector<uint16_t> samples(capture.begin(), capture.end());
            ZvSimLoadImage16(samples.data(), c.cols, c.rows);
        } else {
            ZvSimLoadImage8(capture.data(), c.cols, c.rows);
        }
        ZvSimSetImageRequest(n);
        if (c.need == 0) {
            std::vector<uint8_t> buf(n, 0x5A);
            EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), 0), 0);
            EXPECT_EQ(zorva_fp_sensor_read_image(buf.data(), 0), 0);
            EXPECT_TRUE(ZvSimFrames().empty());
            EXPECT_TRUE(ZvSimReadIndexes().empty());
            EXPECT_EQ(ZvSimReadStarts(), 0u);
            EXPECT_EQ(buf, std::vector<uint8_t>(n, 0x5A));
            continue;
        }
        for (const uint32_t capacity : {c.need - 1, std::min<uint32_t>(c.need - 1, 25600)}) {
            std::vector<uint8_t> buf(capacity, 0x5A);
            EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), capacity), -1);
            EXPECT_TRUE(ZvSimFrames().empty());
            EXPECT_TRUE(ZvSimReadIndexes().empty());
            EXPECT_EQ(ZvSimReadStarts(), 0u);
            EXPECT_EQ(buf, std::vector<uint8_t>(capacity, 0x5A));
        }
        if (!c.read) continue;
        std::vector<uint8_t> buf(c.need);
        ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
        if (!sixteen) {
            EXPECT_TRUE(std::equal(capture.begin(), capture.end(), buf.begin()));
        }
    }
    // No instance: nothing to read, size 0.
    zorva_destroy_spi_instance();
    EXPECT_EQ(zorva_fp_sensor_read_image_size(), 0u);
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), -1);
}

TEST_F(SensorReadTest, Zw4150xConversion) {
    struct Case {
        uint16_t sample;  // 14-bit sum, as the chip sends it shifted up two bits
        int32_t scans;
        uint8_t pixel;
    };
    const Case cases[] = {{0x3FFF, 16, 0},          // 1,023 saturates to 255, inverted to 0
                          {1600, 16, (uint8_t)~100},
                          {100, 0, (uint8_t)~100},  // a scan count below 1 is one scan
                          {100, -4, (uint8_t)~100}};
    for (const Case& c : cases) {
        UseChip(5, 4, 4, 1);
        const std::vector<uint16_t> samples(16, (uint16_t)(c.sample << 2));
        ZvSimLoadImage16(samples.data(), 4, 4);
        zorva_set_zw4150x_scan_time(c.scans);
        std::vector<uint8_t> buf(32);
        ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(buf[0], c.pixel) << c.sample << "/" << c.scans;
        EXPECT_EQ(buf[15], c.pixel);
        EXPECT_EQ(ZvSimReadStarts(), 1u);
        EXPECT_EQ(ZvSimReadEnds(), 1u);
    }
}

// The ZW4150X read sends its end only to close a start it sent.
TEST_F(SensorReadTest, Zw4150xEndOnlyAfterAStart) {
    struct Case {
        bool start, end;
        uint32_t starts, ends;
    };
    const Case cases[] = {{true, true, 1, 1}, {false, true, 0, 0}, {true, false, 1, 0}, {false, false, 0, 0}};
    for (const Case& c : cases) {
        UseChip(5, 4, 4, 1);
        const std::vector<uint16_t> samples(16, 0x100);
        ZvSimLoadImage16(samples.data(), 4, 4);
        if (!c.start) zorva_register_image_read_start(nullptr);
        if (!c.end) zorva_register_image_read_end(nullptr);
        std::vector<uint8_t> buf(32);
        ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(ZvSimReadStarts(), c.starts) << c.start << c.end;
        EXPECT_EQ(ZvSimReadEnds(), c.ends) << c.start << c.end;
        EXPECT_EQ(ZvSimUnmatchedEnds(), 0u);
    }
}

// An image mode that names no frame length reads nothing, yet post-processes.
TEST_F(SensorReadTest, UnknownImageModeReadsNothingButInverts) {
    UseChip(2, 8, 8, 3);
    std::vector<uint8_t> buf(64, 0x0F);
    ASSERT_EQ(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()), 0);
    EXPECT_TRUE(ZvSimFrames().empty());
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 0xF0));
}

TEST(StandardDeviation, CentralBlockVariance) {
    std::vector<uint8_t> flat(40 * 30, 77);
    EXPECT_EQ(zorva_StandardDeviation(flat.data(), 40, 30), 0u);
    std::vector<uint8_t> alt(16 * 16);
    for (int i = 0; i < 256; ++i) alt[i] = (uint8_t)((i / 16 + i % 16) % 2 ? 255 : 0);
    EXPECT_EQ(zorva_StandardDeviation(alt.data(), 16, 16), 16256u);
    // Only the central block counts: spread outside it is not seen.
    auto f = zvtest::FrameWithSpread(41, 31, 10);
    EXPECT_EQ(zorva_StandardDeviation(f.data(), 41, 31), 100u);
    f[0] = 0;
    f[40 * 31] = 255;
    EXPECT_EQ(zorva_StandardDeviation(f.data(), 41, 31), 100u);
    EXPECT_EQ(zorva_StandardDeviation(nullptr, 41, 31), 0u);
    EXPECT_EQ(zorva_StandardDeviation(f.data(), 15, 31), 0u);
}

}  // namespace
