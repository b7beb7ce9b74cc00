// ZW4170 frame work on the simulated chip: packed 12-bit frames unpacked,
// base-image and gain compensation against the chip's AGC registers, the AGC
// fix, and hostile calibration, gain indexes and geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/zv_sensor_sim.h"
#include "platform/zv_sim_frames_ext.h"
#include "sensor/zv_mcu.h"
#include "sensor/zv_spi.h"
#include "sensor/zv_zw4170.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "support/sensor_sim_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a new SPI instance, a simulator reset to the chip, and zeroed calibration, gain
// state and base image. Those last three are globals that outlive a test, so without the reset one
// test's calibration would carry into the next.
class Zw4170 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(zorva_create_spi_instance(), nullptr);
        ZvSimReset(ZV_CHIP_ZW4170);
        zorva_set_icinfo(ZV_CHIP_ZW4170);
        zvtest::RegisterSimulatedSensor();
        ZvFactordValue = ST_ZvFactordValue{};
        // Gains of 0 and offsets of 512 are only a starting point; App_Zorva_Base_Process replaces
        // them with what it reads from the chip, which is how a test can tell that the read took
        // place.
        gZvAgcState = ST_ZvAgcState{0, 0, 0, 0, 512, 512};
        std::fill(std::begin(gZw4170Base), std::end(gZw4170Base), (int16_t)0);
    }
    void TearDown() override {
        zvtest::UnregisterSensorTransport();
        zorva_destroy_spi_resource();
    }
    // Must come before SetBaseImage, AppFastModeDataConvent or App_Zorva_Base_Process, which take
    // their pixel count from these two values. A side is 8 bits, so 255 is the largest.
    static void Geometry(uint8_t cols, uint8_t rows) {
        zorva_set_raw_cols(cols);
        zorva_set_raw_rows(rows);
    }
    // `length` image bytes through the chip's address read frames.
    static Bytes ReadImageBytes(uint32_t length) {
        Bytes out;
        // With the 8 leading bytes a full transfer is 1022 bytes. For 13824 image bytes the loop
        // makes 14 transfers, the last at offset 13182 with 642 bytes.
        const uint32_t chunk = 1014;
        for (uint32_t off = 0; off < length; off += chunk) {
            const uint32_t count = std::min(chunk, length - off);
            Bytes f(count + 8, 0);
            // Only the low 16 bits are sent, so the offset can go up to 52223 before the address
            // wraps.
            const uint32_t addr = 0x3400 + off;
            f[0] = 0x04;
            // The second byte is the bitwise complement of the command byte before it, as with
            // 0x11 and 0xEE in the register write.
            f[1] = 0xFB;
            f[2] = (uint8_t)(addr >> 8);
            f[3] = (uint8_t)addr;
            f[4] = (uint8_t)(count >> 8);
            f[5] = (uint8_t)count;
            // One buffer serves for sending and receiving; the image data starts at index 8, past
            // the six command bytes and two more. EXPECT is used because ASSERT cannot appear in a
            // function that returns a value.
            EXPECT_EQ(ZvSimCallbacks().SpiWriteRead(f.data(), f.data(), (uint16_t)f.size()), 0);
            out.insert(out.end(), f.begin() + 8, f.end());
        }
        return out;
    }
    // Frames hold the high byte first whatever the host's byte order, so they are built and read
    // back by shifts and not by a cast.
    static Bytes BigEndian(const std::vector<uint16_t>& s) {
        Bytes b;
        for (uint16_t v : s) {
            b.push_back((uint8_t)(v >> 8));
            b.push_back((uint8_t)v);
        }
        return b;
    }
    // Undoes BigEndian; an odd last byte would be dropped by the halved size.
    static std::vector<uint16_t> Samples(const Bytes& b) {
        std::vector<uint16_t> s(b.size() / 2);
        for (size_t i = 0; i < s.size(); ++i) s[i] = (uint16_t)((b[2 * i] << 8) | b[2 * i + 1]);
        return s;
    }
    // Calibration at gain 1/2/2 and a flat base of `level`.
    static void Calibrate(int32_t pixels, int16_t level, int32_t mv) {
        const ST_ZvFactordValue c{0, 1, 2, 2, 512, 512, mv};
        SetFactordValue(&c);
        // Base samples go in as host-order int16_t, unlike the big-endian frames. SetBaseImage
        // copies them into gZw4170Base, so this local vector may go away afterwards. It must hold
        // at least columns times rows samples, up to the base's cap.
        std::vector<int16_t> base((size_t)pixels, level);
        SetBaseImage(reinterpret_cast<const uint8_t*>(base.data()));
    }
};

TEST_F(Zw4170, UnpacksTheWorkedGroupAndOnlyInPackedMode) {
    Geometry(4, 1);
    zorva_set_imagebit(ZV_IMAGEBIT_10);
    // Six packed bytes carry four samples. Bytes 1, 3 and 5 are the low bytes of the first three,
    // whose top four bits are the low nibbles of bytes 0, 2 and 4: 0x21 and 0x43 give 0x143. The
    // fourth is made of the three high nibbles left over, 2, 6 and A, giving 0x26A. The result
    // needs eight bytes, so the 0xEE pair is room to be overwritten.
    Bytes frame{0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xEE, 0xEE};
    EXPECT_EQ(AppFastModeDataConvent(frame.data()), 0);
    EXPECT_EQ(frame, (Bytes{0x01, 0x43, 0x05, 0x87, 0x09, 0xCB, 0x02, 0x6A}));
    EXPECT_EQ(Samples(frame), (std::vector<uint16_t>{0x143, 0x587, 0x9CB, 0x26A}));

    zorva_set_imagebit(ZV_IMAGEBIT_8);
    Bytes untouched{0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xEE, 0xEE};
    const Bytes before = untouched;
    zvtest::LogCapture log;
    // 1 means there was nothing to unpack, as distinct from 0 for done and -1 for refused; it is
    // an ordinary outcome, so no log line is expected.
    EXPECT_EQ(AppFastModeDataConvent(untouched.data()), 1);
    EXPECT_EQ(untouched, before);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Zw4170, PackedFrameReadFromTheChipUnpacksToItsSamples) {
    Geometry(96, 96);
    std::vector<uint16_t> samples(96 * 96);
    // The mask keeps each sample within the 12 bits that packing can carry; the extra 11 per row
    // shifts the pattern from one row to the next.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (uint16_t)((i * 37 + i / 96 * 11) & 0x0FFF);
    ASSERT_EQ(ZvSimLoadImage16(samples.data(), 96, 96), 0);
    // The chip and the library hold the format separately: this call changes what the chip sends,
    // the next one what AppFastModeDataConvent does with it. Both must agree for the unpacking to
    // fit the data.
    ASSERT_EQ(zorva_fp_sensor_set_imagebit_10bit(), 0);
    zorva_set_imagebit(ZV_IMAGEBIT_10);

    Bytes frame = ReadImageBytes(13824);  // 6 x 96 x 96 / 4
    frame.resize(18432);                  // room for 2 bytes a pixel
    EXPECT_EQ(AppFastModeDataConvent(frame.data()), 0);
    EXPECT_EQ(frame, BigEndian(samples));
}

TEST_F(Zw4170, EightBitCaptureIsWidenedOutsideEightBitMode) {
    Geometry(4, 1);
    const Bytes pixels{0, 1, 128, 255};
    // The expected values equal v * 16 + v / 16 in whole numbers, which maps 255 to the full 4095:
    // 128 gives 2048 + 8 = 2056.
    const std::vector<uint16_t> widened{0, 16, 2056, 4095};
    ASSERT_EQ(ZvSimLoadImage8(pixels.data(), 4, 1), 0);
    ZvSimSetMcuReg(0x01, 1);
    EXPECT_EQ(ReadImageBytes(4), (Bytes{255, 254, 127, 0}));  // 8-bit mode: inverted bytes
    ASSERT_EQ(zorva_fp_sensor_set_imagebit_16bit(), 0);
    // The same four pixels take 4 bytes in 8-bit mode, 8 in 16-bit mode and 6 when packed, so the
    // read length has to follow the mode.
    EXPECT_EQ(ReadImageBytes(8), BigEndian(widened));
    ASSERT_EQ(zorva_fp_sensor_set_imagebit_10bit(), 0);
    EXPECT_EQ(ReadImageBytes(6), ZvSimPack12(widened.data(), widened.size()));
}

TEST_F(Zw4170, UnpackStaysInsideTheFrameAndRefusesOversizedGeometry) {
    // Nine pixels: the last group is partial and the buffer holds exactly 18
    // bytes (the sanitizer build sees any byte beyond).
    Geometry(3, 3);
    zorva_set_imagebit(ZV_IMAGEBIT_10);
    const std::vector<uint16_t> samples{1, 2, 3, 4, 5, 6, 7, 8, 0xABC};
    const Bytes packed = ZvSimPack12(samples.data(), samples.size());
    // Nine samples need three groups of six bytes, the last one padded, which is also 9 x 2 bytes
    // unpacked. Writing the third group out in full would reach byte 24, so the unpacking has to
    // stop after its first sample.
    ASSERT_EQ(packed.size(), 18u);
    std::vector<uint8_t> frame(packed);
    EXPECT_EQ(AppFastModeDataConvent(frame.data()), 0);
    EXPECT_EQ(Samples(frame), samples);

    Geometry(255, 255);  // 65,025 pixels: beyond the 160 x 160 the scratch holds
    Bytes big(2 * 255 * 255, 0x5A);
    const Bytes before = big;
    EXPECT_EQ(AppFastModeDataConvent(big.data()), -1);
    EXPECT_EQ(big, before);
    EXPECT_EQ(AppFastModeDataConvent(nullptr), -1);
}

TEST_F(Zw4170, RoundingHelpersMeetTheirWorkedValues) {
    struct Case {
        float x, round, ceil;
    };
    // For positive input Round_value adds a half and keeps the fraction, 2.2 to 2.7; for negative
    // input the result is whole, -2.2 to -2 and -2.5 to -3. Ceil_value lets a tiny excess pass:
    // 2.000001 stays 2 while 2.1 becomes 3.
    const Case cases[] = {
        {2.2f, 2.7f, 3.0f}, {-2.2f, -2.0f, -2.0f}, {-2.5f, -3.0f, -2.0f}, {0.0f, 0.0f, 0.0f},
        {2.000001f, 2.500001f, 2.0f}, {2.1f, 2.6f, 3.0f}, {-2.7f, -3.0f, -2.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(Round_value(c.x), c.round) << c.x;
        EXPECT_FLOAT_EQ(Ceil_value(c.x), c.ceil) << c.x;
    }
}

TEST_F(Zw4170, BytePairConvertersRoundTripAndRefuseOversizedCounts) {
    const Bytes in{0x12, 0x34, 0xAB, 0xCD};
    // The count is in samples, so 2 consumes four bytes. The result lands in the shared
    // gZw4170Frame, from which u16_to_u8 below takes its input, so the two calls depend on this
    // order.
    ASSERT_EQ(u8_to_u16(in.data(), 2), 0);
    EXPECT_EQ(gZw4170Frame[0], 0x1234);
    EXPECT_EQ(gZw4170Frame[1], 0xABCD);
    Bytes out(4, 0);
    ASSERT_EQ(u16_to_u8(out.data(), 2), 0);
    EXPECT_EQ(out, in);
    EXPECT_EQ(u8_to_u16(in.data(), ZV_ZW4170_FRAME_ENTRIES + 1), -1);
    EXPECT_EQ(u16_to_u8(out.data(), ZV_ZW4170_FRAME_ENTRIES + 1), -1);
    EXPECT_EQ(u8_to_u16(nullptr, 1), -1);
    EXPECT_EQ(u8_to_u16(in.data(), 0), 0);
}

TEST_F(Zw4170, BaseImageTakesColumnsTimesRowsCappedAtItsSize) {
    Geometry(4, 2);
    std::vector<int16_t> src(16);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (int16_t)(100 + i);
    // A marker just past the 4 x 2 samples. The source has 16 entries, so a copy of columns
    // squared would stay inside it and show up here as 108 instead of -7.
    gZw4170Base[ZV_ZW4170_BASE_HEADER + 8] = -7;
    SetBaseImage(reinterpret_cast<const uint8_t*>(src.data()));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gZw4170Base[ZV_ZW4170_BASE_HEADER + i], 100 + i);
    EXPECT_EQ(gZw4170Base[ZV_ZW4170_BASE_HEADER + 8], -7);  // not columns squared

    Geometry(255, 255);  // the source holds only the base's 25,600 samples
    std::vector<int16_t> full(ZV_ZW4170_MAX_PIXELS, 9);
    SetBaseImage(reinterpret_cast<const uint8_t*>(full.data()));
    EXPECT_EQ(gZw4170Base[ZV_ZW4170_BASE_HEADER + ZV_ZW4170_MAX_PIXELS - 1], 9);
}

TEST_F(Zw4170, CompensationReadsTheChipGainAndStretchesToItsRange) {
    Geometry(8, 4);
    ZvSimSetAgcState(3, 1, 2, 1, 0x0234, 0x01F0, 0x1234);
    Calibrate(32, 300, 200);
    std::vector<uint16_t> raw(32);
    // Rises by 25 a pixel from 400 to 1175, so over a flat base the output must rise too. The two
    // zeros set below stand for pixels to be skipped.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (uint16_t)(400 + 25 * i);
    raw[3] = 0;
    raw[20] = 0;
    Bytes frame = BigEndian(raw);
    zorva_set_imagebit(ZV_IMAGEBIT_8);
    zvtest::LogCapture log;
    ASSERT_EQ(App_Zorva_Base_Process(frame.data()), 0);
    EXPECT_EQ(gZvAgcState.agc2, 1);
    EXPECT_EQ(gZvAgcState.agc3, 2);
    EXPECT_EQ(gZvAgcState.dac1, 0x0234);
    EXPECT_EQ(gZvAgcState.dac2, 0x01F0);
    EXPECT_TRUE(log.Contains("GetAGCState regDac_Offset = 4660"));

    const std::vector<uint16_t> out = Samples(frame);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[20], 0);
    uint16_t lo = 0xFFFF, hi = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // Zero input pixels stay 0 in the output; counting them would make the minimum check pass
        // whatever the stretch did. The pixel after a zero is likewise not compared with its
        // neighbour.
        if (raw[i] == 0) continue;
        lo = std::min(lo, out[i]);
        hi = std::max(hi, out[i]);
        if (i > 0 && raw[i - 1] != 0) {
            EXPECT_GT(out[i], out[i - 1]) << i;  // a flat base keeps the order
        }
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 3891);  // 1024 x 0.95 x 4
}

TEST_F(Zw4170, SixteenBitModeDividesByFortyFirst) {
    Geometry(4, 2);
    ZvSimSetAgcState(0, 0, 1, 0, 512, 512, 0);
    Calibrate(8, 50, 10);
    const std::vector<uint16_t> eight{100, 120, 0, 140, 160, 180, 200, 220};
    std::vector<uint16_t> sixteen(eight);
    for (size_t i = 0; i < sixteen.size(); ++i)  // 4000 becomes 100; the division truncates
        sixteen[i] = (uint16_t)(sixteen[i] * 40 + (i % 2 != 0 ? 39 : 0));
    Bytes a = BigEndian(eight), b = BigEndian(sixteen);
    zorva_set_imagebit(ZV_IMAGEBIT_8);
    ASSERT_EQ(App_Zorva_Base_Process(a.data()), 0);
    zorva_set_imagebit(ZV_IMAGEBIT_16);
    zvtest::LogCapture log;
    ASSERT_EQ(App_Zorva_Base_Process(b.data()), 0);
    ASSERT_EQ(sixteen[0], 4000);
    // The log line shows the first three and last three samples after the division, hence the gap
    // where 140 and 160 would be. Pixel 1 went in as 120 * 40 + 39 = 4839 and comes out as 120.
    EXPECT_TRUE(log.Contains(" data_origin  100 120 0 180 200 220"));
    EXPECT_EQ(a, b);
}

TEST_F(Zw4170, DeadBasePixelsAndFlatFramesGiveZeroNotGarbage) {
    Geometry(4, 2);
    ZvSimSetAgcState(0, 0, 0, 0, 512, 512, 0);
    // With dac1 at 512 a base pixel equal to the mean has a zero ratio.
    const ST_ZvFactordValue c{0, 0, 0, 0, 512, 512, 100};
    SetFactordValue(&c);
    std::vector<int16_t> base{300, 310, 100, 330, 340, 100, 360, 370};
    SetBaseImage(reinterpret_cast<const uint8_t*>(base.data()));
    const std::vector<uint16_t> raw{500, 520, 540, 560, 580, 600, 620, 640};
    Bytes frame = BigEndian(raw);
    zorva_set_imagebit(ZV_IMAGEBIT_8);
    ASSERT_EQ(App_Zorva_Base_Process(frame.data()), 0);
    const std::vector<uint16_t> out = Samples(frame);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 3891);

    // Every usable pixel the same: nothing to stretch.
    const std::vector<int16_t> flatBase(8, 300);
    // With base and input both uniform the maximum equals the minimum, so the stretch has a range
    // of zero to divide by; the frame is expected to become all zeros with a result of 0.
    SetBaseImage(reinterpret_cast<const uint8_t*>(flatBase.data()));
    Bytes flat = BigEndian(std::vector<uint16_t>(8, 700));
    ASSERT_EQ(App_Zorva_Base_Process(flat.data()), 0);
    EXPECT_EQ(Samples(flat), std::vector<uint16_t>(8, 0));
    // No usable pixel at all.
    Bytes zeros(16, 0);
    ASSERT_EQ(App_Zorva_Base_Process(zeros.data()), 0);
    EXPECT_EQ(zeros, Bytes(16, 0));

    // A first base pixel with a zero ratio leaves every ratio undefined.
    base[0] = 100;
    SetBaseImage(reinterpret_cast<const uint8_t*>(base.data()));
    Bytes again = BigEndian(raw);
    zvtest::LogCapture log;
    // -2 is kept apart from the -1 given for bad gain indexes, geometry or a null frame. The frame
    // must be left as it came.
    EXPECT_EQ(App_Zorva_Base_Process(again.data()), -2);
    EXPECT_TRUE(log.Contains("data_VCX[0] == 0"));
    EXPECT_EQ(again, BigEndian(raw));
}

TEST_F(Zw4170, GainIndexesOutsideTheirTablesRefuseTheCompensation) {
    struct Case {
        const char* name;
        ST_ZvFactordValue calibration;
        uint8_t chipAgc2, chipAgc3;
    };
    // Each row puts a single index out of range and leaves the others at 0, so a refusal can be
    // traced to that index. Calibration fields are signed, which allows -1; the chip's are single
    // bytes, which allows 255.
    const Case cases[] = {
        {"calibration agc1", {8, 0, 0, 0, 512, 512, 10}, 0, 0},
        {"calibration agc2", {0, 4, 0, 0, 512, 512, 10}, 0, 0},
        {"calibration agc3", {0, 0, -1, 0, 512, 512, 10}, 0, 0},
        {"calibration agc4", {0, 0, 0, 200, 512, 512, 10}, 0, 0},
        {"chip agc2", {0, 0, 0, 0, 512, 512, 10}, 4, 0},
        {"chip agc3", {0, 0, 0, 0, 512, 512, 10}, 0, 255},
    };
    Geometry(4, 2);
    const std::vector<int16_t> base{300, 310, 320, 330, 340, 350, 360, 370};
    SetBaseImage(reinterpret_cast<const uint8_t*>(base.data()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFactordValue(&c.calibration);
        ZvSimSetAgcState(0, c.chipAgc2, c.chipAgc3, 0, 512, 512, 0);
        // 16-bit mode would turn 4000 into 100, so an unchanged frame also shows that a refusal
        // does not leave the samples divided.
        zorva_set_imagebit(ZV_IMAGEBIT_16);
        const Bytes raw = BigEndian({4000, 4100, 4200, 4300, 4400, 4500, 4600, 4700});
        Bytes frame = raw;
        zvtest::LogCapture log(5);
        EXPECT_EQ(App_Zorva_Base_Process(frame.data()), -1);
        EXPECT_EQ(frame, raw);
        EXPECT_FALSE(log.lines().empty());
    }
    // Empties the simulator's record so that the check below proves the refused Fix_agc_value sent
    // nothing, not even the registers whose values were in range.
    ZvSimClearFrames();
    const ST_ZvFactordValue bad{0, 9, 0, 0, 512, 512, 10};
    SetFactordValue(&bad);
    EXPECT_EQ(Fix_agc_value(1), -1);
    EXPECT_TRUE(ZvSimFrames().empty());
}

TEST_F(Zw4170, CompensationRefusesOversizedFramesAndSurvivesAllocationFailures) {
    Geometry(200, 200);
    Bytes big(2 * 200 * 200, 0x11);
    const Bytes before = big;
    EXPECT_EQ(App_Zorva_Base_Process(big.data()), -1);
    EXPECT_EQ(big, before);
    EXPECT_EQ(App_Zorva_Base_Process(nullptr), -1);

    Geometry(4, 2);
    ZvSimSetAgcState(0, 1, 1, 0, 512, 512, 0);
    Calibrate(8, 300, 100);
    const Bytes raw = BigEndian({500, 520, 540, 560, 580, 600, 620, 640});
    zorva_set_imagebit(ZV_IMAGEBIT_8);
    Bytes expected = raw;
    // Besides giving the reference output, this run leaves the chip's gains in gZvAgcState. A
    // later run whose gain read fails then falls back on the same 1 and 1 and still matches; from
    // the fixture's zeros it would not be the same state.
    ASSERT_EQ(App_Zorva_Base_Process(expected.data()), 0);
    // Compensation works in place, so each round starts from a new copy of the raw frame. Two
    // outcomes are accepted: 0 with the full result, or -1 with the frame untouched; a
    // half-processed frame fails either way.
    const int32_t count = zvtest::ForEachAllocFailure([&](int32_t k) {
        Bytes frame = raw;
        const int32_t r = App_Zorva_Base_Process(frame.data());
        // A failed gain read keeps the last state read (here the same one).
        if (k < 0 || r == 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(frame, expected);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(frame, raw);
        }
    });
    // Without this the test would pass even if no allocation had been made to fail.
    EXPECT_GT(count, 0);
}

TEST_F(Zw4170, AgcFixLowersStepsFromTheCalibration) {
    struct Case {
        int32_t agc2, agc3, agc4;
        uint8_t steps;
        uint8_t want2, want3, want4;
    };
    // Steps are spent on agc4 first, then agc3, then agc2. Three steps from 1/2/2 take agc4 from 2
    // to 0 and agc3 from 2 to 1. The second row expects 1/2/2 right after the first wrote zeros,
    // so lowering starts from the calibration and not from the registers.
    const Case cases[] = {
        {1, 2, 2, 5, 0, 0, 0},  // two steps on agc4, two on agc3, one on agc2
        {1, 2, 2, 0, 1, 2, 2},
        {1, 2, 2, 3, 1, 1, 0},
        {0, 0, 1, 9, 0, 0, 0},  // nothing left to lower; agc1 stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "steps " << (int)c.steps);
        const ST_ZvFactordValue cal{6, c.agc2, c.agc3, c.agc4, 0x0213, 0x01FE, 100};
        SetFactordValue(&cal);
        ASSERT_EQ(Fix_agc_value(c.steps), 0);
        EXPECT_EQ(ZvSimMcuReg(0x03), 6);
        EXPECT_EQ(ZvSimMcuReg(0x04), c.want2);
        EXPECT_EQ(ZvSimMcuReg(0x05), c.want3);
        EXPECT_EQ(ZvSimMcuReg(0x06), c.want4);
        // Each offset is split over two registers, high byte first: 0x0213 is 0x02 in register
        // 0x07 and 0x13 in 0x08.
        EXPECT_EQ((ZvSimMcuReg(0x07) << 8) | ZvSimMcuReg(0x08), 0x0213);
        EXPECT_EQ((ZvSimMcuReg(0x09) << 8) | ZvSimMcuReg(0x0A), 0x01FE);
    }

    // The switch: off writes only the switch register; on also fixes the gain.
    const ST_ZvFactordValue cal{2, 1, 2, 2, 512, 512, 100};
    SetFactordValue(&cal);
    // Clears the register values left by the loop, so the checks below see only what
    // Fix_agc_switch writes.
    ZvSimReset(ZV_CHIP_ZW4170);
    ZvSimClearFrames();
    EXPECT_EQ(Fix_agc_switch(0, 5), 0);
    EXPECT_EQ(ZvSimFrames(), (std::vector<Bytes>{{0x11, 0xEE, 0x02, 0x00, 0x00}}));
    EXPECT_EQ(Fix_agc_switch(1, 5), 0);
    EXPECT_EQ(ZvSimMcuReg(0x02), 1);
    EXPECT_EQ(ZvSimMcuReg(0x03), 2);
    // Five steps use up agc4's 2, then agc3 and agc2, while agc1 keeps its calibrated 2 in
    // register 0x03.
    EXPECT_EQ(ZvSimMcuReg(0x06), 0);
}

}  // namespace
