// ZW4160 and ZW4180 extended readers on the simulated chip: raw frames made
// from a target image and a base come back as the target, the worked
// divisors, rankings, parts and offsets, bad-pixel repair, and hostile
// geometry and tuning bytes refused with the host's start and end paired.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zv_sensor_sim.h"
#include "platform/zv_sim_base.h"
#include "platform/zv_sim_frames_ext.h"
#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_raw_readers.h"
#include "sensor/zv_spi.h"
#include "sensor_read_fixture.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "support/sensor_sim_host.h"

namespace {

using zvtest::SavedCount;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint16_t>;

// Each test picks a chip and size with UseChip, builds a target image and a base, loads both with
// a Serve helper and calls a reader. UseChip has to come first: until it has run cols_ and rows_
// are 0, so Base and Target would have no pixels.
class RawReaders : public zvtest::SensorReadTest {
protected:
    // The simulator and the library's own settings must name the same chip and geometry, so both
    // are set here. Callbacks are registered again on each call, which lets a later case start
    // with a full set after an earlier one removed some.
    void UseChip(uint8_t chip, uint8_t cols, uint8_t rows) {
        ZvSimReset(chip);
        zorva_set_icinfo(chip);
        zorva_set_imagebit(ZV_IMAGEBIT_16);
        zorva_set_raw_cols(cols);
        zorva_set_raw_rows(rows);
        cols_ = cols;
        rows_ = rows;
        zvtest::RegisterSimulatedSensor();
    }
    // The product is taken in size_t, so two uint8_t sides such as 255 x 255 give 65,025 pixels
    // without wrapping.
    size_t N() const { return (size_t)cols_ * rows_; }
    // Base samples near 30,000, different per pixel.
    Samples Base() const {
        Samples b(N());
        // Values run from 30,000 to 30,499. That leaves room below the base for the largest
        // difference used with it: 250 at gain 100 takes 25,000 off and the sample stays at 5,000
        // or more.
        for (size_t i = 0; i < b.size(); ++i) b[i] = (uint16_t)(30000 + (i * 37) % 500);
        return b;
    }
    // A checkerboard around 128 whose inner pixels average 128 exactly, with
    // one pixel of 5 in row 0 that sets the largest difference (250 x gain).
    Bytes Target() const {
        Bytes t(N());
        for (size_t y = 0; y < rows_; ++y)
            for (size_t x = 0; x < cols_; ++x) {
                // The swing grows by row through 10, 30, 50 and 70, so values span 58 to 198 and a
                // mix-up of rows shows as well as a mix-up of columns.
                const int a = 10 + 20 * (int)(y % 4);
                t[y * cols_ + x] = (uint8_t)(128 + (((x + y) % 2) != 0 ? a : -a));
            }
        // Without this pixel the largest difference would be 255 - 58 = 197 in images of four rows
        // or more; with it, 255 - 5 = 250.
        t[5] = 5;
        return t;
    }
    // Loads one frame and the base that belongs to it. baseLen is passed apart from the blob's
    // true size, so a test can announce any length; -1 announces the 2 * N bytes of samples, and
    // the tuning bytes follow them. An ASSERT that fires here leaves only this helper, not the
    // calling test.
    void Serve4160(const Bytes& target, const Samples& base, uint16_t gain, const ZvSimZw4160Tuning& tuning,
                   int baseLen = -1) {
        const Samples frame = ZvSimZw4160Frame(target.data(), base.data(), N(), gain);
        ASSERT_EQ(ZvSimLoadImage16(frame.data(), cols_, rows_), 0);
        const Bytes b = ZvSimZw4160Base(base.data(), N(), tuning);
        ZvSimSetBase(b.data(), (uint16_t)(baseLen < 0 ? 2 * N() : baseLen), (uint16_t)b.size());
    }
    // Same contract as Serve4160, but the frame also depends on tuning.parts. Its width is
    // therefore worked out from its size and the row count instead of taken from cols_, and the
    // base blob must carry the same tuning.
    void Serve4180(const Bytes& target, const Samples& base, uint16_t gain, const ZvSimZw4180Tuning& tuning,
                   int baseLen = -1) {
        const Samples frame = ZvSimZw4180Frame(target.data(), base.data(), N(), gain, tuning.parts);
        ASSERT_FALSE(frame.empty());
        ASSERT_EQ(ZvSimLoadImage16(frame.data(), (uint16_t)(frame.size() / rows_), rows_), 0);
        const Bytes b = ZvSimZw4180Base(base.data(), N(), tuning);
        ZvSimSetBase(b.data(), (uint16_t)(baseLen < 0 ? 2 * N() : baseLen), (uint16_t)b.size());
    }
    // Pixels the border repair rewrites: the first and last of every row.
    bool Border(size_t i) const { return i % cols_ == 0 || i % cols_ == cols_ - 1u; }
    // Also true when both counts are 0, so tests that care whether a read began check the start
    // count as well.
    static bool Balanced() { return ZvSimReadStarts() == ZvSimReadEnds(); }

    uint8_t cols_ = 0, rows_ = 0;
};

TEST_F(RawReaders, Zw4160GivesTheTargetBackAtEveryGain) {
    struct Case {
        uint16_t gain;
        const char* maxLine;
        const char* divLine;
    };
    // In each row the divisor is the largest difference over 25: 5,000 / 25 = 200. Since it grows
    // with the gain, the scaled difference stays the same, 5,000 * 10 / 200 = 250, and the pixel
    // comes back as 255 - 250 = 5 every time.
    const Case cases[] = {
        {1, "usMaxDiff = 250", "divTimes = 10"},
        {20, "usMaxDiff = 5000", "divTimes = 200"},
        {100, "usMaxDiff = 25000", "divTimes = 1000"},
    };
    UseChip(ZV_CHIP_ZW4160, 56, 56);
    const Bytes target = Target();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gain);
        Serve4160(target, Base(), c.gain, {});
        Bytes out(N(), 0);
        zvtest::LogCapture log;
        ASSERT_EQ(zw4160_SlideVerifyReadImage_X(out.data()), 0);
        EXPECT_EQ(out, target);  // the border repair copies from two places on: same checker colour
        EXPECT_TRUE(log.Contains(c.maxLine));
        EXPECT_TRUE(log.Contains(c.divLine));
        EXPECT_TRUE(Balanced());
    }
    EXPECT_EQ(SavedCount(), 3);  // the verify form keeps every frame
}

// Two rules in one read: the base arrives with each group of four samples reversed and must be put
// back in pixel order, and a divisor that would be too small is raised to 10.
TEST_F(RawReaders, Zw4160UndoesTheQuadOrderOfTheBaseAndRaisesSmallDivisors) {
    UseChip(ZV_CHIP_ZW4160, 8, 8);
    Bytes target(N(), 200);
    target[5] = 55;  // the largest difference: 200
    Samples base(N(), 1000);
    // Four different values at the start make the order visible. With equal samples a reader that
    // skipped the reordering would pass.
    base[0] = 40;
    base[1] = 30;
    base[2] = 20;
    base[3] = 10;
    Serve4160(target, base, 1, {});
    // Reads the first four samples of the library's own copy of the base, so it says something
    // only after a read has filled baseBuf.
    auto firstGroup = [] {
        uint16_t s[4];
        std::memcpy(s, zorva_get_spi_object()->baseBuf, sizeof(s));
        return Samples(s, s + 4);
    };
    // Checks the test's own premise first: what the simulator hands over really is reversed, so
    // the 40, 30, 20, 10 found later is the reader's work.
    const Bytes delivered = ZvSimZw4160Base(base.data(), N(), {});
    uint16_t sent[4];
    std::memcpy(sent, delivered.data(), sizeof(sent));
    EXPECT_EQ(Samples(sent, sent + 4), (Samples{10, 20, 30, 40}));
    Bytes out(N(), 0);
    zvtest::LogCapture log;
    ASSERT_EQ(zw4160_SlideVerifyReadImage_X(out.data()), 0);
    EXPECT_EQ(firstGroup(), (Samples{40, 30, 20, 10}));
    EXPECT_TRUE(log.Contains("usMaxDiff = 200"));
    // 200 / 25 would be 8; the divisor is held at 10 instead.
    EXPECT_TRUE(log.Contains("divTimes = 10"));
}

// A frame needs 200 strong pixels to be kept as an image; with 199 the whole output turns white.
// The cases sit on both sides of that limit for both chips.
TEST_F(RawReaders, WeakFramesGoWhite) {
    struct Case {
        uint8_t chip, cols, rows;
        int strong;
        bool white;
    };
    const Case cases[] = {
        {ZV_CHIP_ZW4160, 56, 56, 199, true}, {ZV_CHIP_ZW4160, 56, 56, 200, false},
        {ZV_CHIP_ZW4160, 8, 4, 32, true},  // under five rows nothing counts
        {ZV_CHIP_ZW4180, 64, 16, 199, true}, {ZV_CHIP_ZW4180, 64, 16, 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << (int)c.chip << " strong " << c.strong);
        UseChip(c.chip, c.cols, c.rows);
        Bytes target(N(), 255);
        int placed = 0;
        // Strong pixels go only inside a margin of two rows and two columns. Both counters advance
        // together, so exactly c.strong pixels are placed: 200 in a 56-wide image fill three inner
        // rows of 52 and 44 pixels of a fourth.
        for (size_t y = 2; y + 2 < rows_ && placed < c.strong; ++y)
            for (size_t x = 2; x + 2 < cols_ && placed < c.strong; ++x, ++placed) target[y * cols_ + x] = 100;
        // With four rows the loop above places nothing, because y = 2 already fails y + 2 < 4.
        // Every pixel is made strong instead, and the frame must still go white.
        if (rows_ < 5) std::fill(target.begin(), target.end(), 100);
        Bytes out(2 * N(), 0);
        if (c.chip == ZV_CHIP_ZW4160) {
            Serve4160(target, Base(), 1, {});
            ASSERT_EQ(zw4160_SlideVerifyReadImage_X(out.data()), 0);
        } else {
            ZvSimZw4180Tuning t;
            t.blackImgEn = 1;
            Serve4180(target, Base(), 1, t);
            ASSERT_EQ(zw4180_SlideVerifyReadImage_X(out.data()), 0);
        }
        // Only the first N bytes are the finished image; the buffer is twice that long.
        const bool allWhite = std::all_of(out.begin(), out.begin() + (long)N(), [](uint8_t p) { return p == 255; });
        EXPECT_EQ(allWhite, c.white);
    }
}

TEST_F(RawReaders, Zw4160EnrolmentKeepsStrongFramesAndStopsAfterThreeWeakOnes) {
    UseChip(ZV_CHIP_ZW4160, 56, 56);
    ZvSimZw4160Tuning t;
    t.imgCnt = 3;
    Serve4160(Target(), Base(), 1, t);
    ASSERT_EQ(zw4160_SlideEnrollReadImage_X(), 0);
    EXPECT_EQ(SavedCount(), 3);
    Bytes saved(N(), 0);
    // Index 2 is the last of the three kept frames, counted from 0.
    zorva_get_sensor_image_buff(saved.data(), (uint16_t)N(), 2);
    EXPECT_EQ(saved, Target());

    // A flat frame (no finger): five asked for, three read, none kept.
    t.imgCnt = 5;
    Serve4160(Bytes(N(), 128), Base(), 1, t);
    // Forgets the transfers of the first enrolment, so that the count below covers the flat frames
    // alone.
    ZvSimClearFrames();
    ASSERT_EQ(zw4160_SlideEnrollReadImage_X(), 0);
    EXPECT_EQ(SavedCount(), 0);
    // Rounds up to whole transfers of 1,014 bytes: 56 * 56 samples are 6,272 bytes, which makes
    // six full chunks and one of 188. Three frames are 21 transfers.
    const uint32_t chunksPerFrame = (uint32_t)(2 * N() + 1013) / 1014;
    EXPECT_EQ(ZvSimFrames().size(), 3 * chunksPerFrame);
    EXPECT_TRUE(Balanced());
    // At most the slide get-image count.
    zorva_set_slide_get_image_cnt(2);
    // The tuning still asks for five frames; the lower limit of two wins.
    Serve4160(Target(), Base(), 1, t);
    ASSERT_EQ(zw4160_SlideEnrollReadImage_X(), 0);
    EXPECT_EQ(SavedCount(), 2);
}

// The same target is sent as one part and as two, and both must produce the same image.
TEST_F(RawReaders, Zw4180GivesTheTargetBackInOneOrTwoParts) {
    UseChip(ZV_CHIP_ZW4180, 64, 64);
    const Bytes target = Target();
    Bytes images[2];
    for (uint8_t parts : {1, 2}) {
        SCOPED_TRACE((int)parts);
        ZvSimZw4180Tuning t;
        t.minDiffFloor = 255;  // nothing ranked: no minimum subtracted
        t.parts = parts;
        Serve4180(target, Base(), 1, t);
        // Twice N bytes, because this reader can leave 16-bit samples in the caller's buffer, as
        // the short-path test shows.
        Bytes buffer(2 * N(), 0);
        ASSERT_EQ(zw4180_SlideVerifyReadImage_X(buffer.data()), 0);
        images[parts - 1].assign(buffer.begin(), buffer.begin() + (long)N());
        for (size_t i = 0; i < N(); ++i) {
            // Here a border pixel copies the one right beside it, which has the other checker
            // colour, so it cannot match the target. It is compared with its neighbour further
            // down.
            if (Border(i)) continue;
            ASSERT_EQ(images[parts - 1][i], target[i]) << i;
        }
        // Border pixels take their inner neighbour.
        EXPECT_EQ(images[parts - 1][0], images[parts - 1][1]);
        EXPECT_EQ(images[parts - 1][cols_ - 1], images[parts - 1][cols_ - 2]);
        EXPECT_EQ(images[parts - 1][cols_], images[parts - 1][cols_ + 1]);
        EXPECT_TRUE(Balanced());
    }
    // Compares the border pixels too, which the loop above left out.
    EXPECT_EQ(images[0], images[1]);
    EXPECT_EQ(SavedCount(), 2);
}

// Pins how the five-slot rankings fill. Falling differences 50 down to 5 each overwrite the first
// minimum slot and leave the rest at 10,000; rising ones each overwrite the last maximum slot and
// leave the rest at 0. Pixels without a difference do not enter the minimum ranking, or its first
// slot would read 0 and not 5.
TEST_F(RawReaders, Zw4180RankingsKeepTheirSlots) {
    struct Case {
        std::vector<uint8_t> diffs;  // pixels 1.. (pixel 0 and the rest: no difference)
        const char* line1;
        const char* line2;
    };
    const Case cases[] = {
        {{50, 40, 30, 20, 10, 5}, "usMinDiffArray : 5, 10000, 10000, 10000, 10000", "usMinDiff:10000  usMaxDiff:50"},
        {{10, 20, 30, 40, 50}, "usMaxDiffArray : 0, 0, 0, 0, 50", "divTimes = 10"},
    };
    // Three rows is enough for a read; the refusal test below shows two rows turned away.
    UseChip(ZV_CHIP_ZW4180, 4, 3);
    for (const auto& c : cases) {
        Bytes target(N(), 255);
        for (size_t i = 0; i < c.diffs.size(); ++i) target[1 + i] = (uint8_t)(255 - c.diffs[i]);
        Serve4180(target, Base(), 1, {});
        Bytes buffer(2 * N(), 0);
        zvtest::LogCapture log;
        ASSERT_EQ(zw4180_SlideVerifyReadImage_X(buffer.data()), 0);
        EXPECT_TRUE(log.Contains(c.line1)) << c.line1;
        EXPECT_TRUE(log.Contains(c.line2)) << c.line2;
    }
}

TEST_F(RawReaders, Zw4180ForcedOffsetReplacesTheCentring) {
    struct Case {
        uint8_t force;
        int shift;
    };
    // The inner pixels already average 128, so centring moves nothing at 0. A value of 1 gives no
    // shift either, while 90 is added in full.
    const Case cases[] = {{0, 0}, {1, 0}, {90, 90}};
    UseChip(ZV_CHIP_ZW4180, 64, 16);
    const Bytes target = Target();
    for (const auto& c : cases) {
        SCOPED_TRACE((int)c.force);
        ZvSimZw4180Tuning t;
        t.minDiffFloor = 255;
        t.forceOffset = c.force;
        Serve4180(target, Base(), 1, t);
        Bytes buffer(2 * N(), 0);
        ASSERT_EQ(zw4180_SlideVerifyReadImage_X(buffer.data()), 0);
        for (size_t i = 0; i < N(); ++i) {
            if (Border(i)) continue;
            // The sum stops at 255: a pixel of 198 with 90 added would be 288, while one of 58
            // becomes 148.
            ASSERT_EQ(buffer[i], std::min(255, target[i] + c.shift)) << i;
        }
    }
}

// An announced base length of 0 or 1 ends the read early but with success, and nothing is saved.
// With 0 the buffer holds the raw samples, with 1 it holds the base, in both cases as 2 * N bytes
// of 16-bit data and not as an image.
TEST_F(RawReaders, Zw4180ShortPathsLeaveTheRawFrameOrTheBase) {
    UseChip(ZV_CHIP_ZW4180, 8, 4);
    const Samples base = Base();
    const Bytes target = Target();
    Samples raw(N());
    // The expected raw samples are computed apart from the reader, at the same gain of 1 that
    // Serve4180 uses.
    ASSERT_EQ(ZvSimRawFromTarget(raw.data(), target.data(), base.data(), (uint32_t)N(), 1, 0), 0);
    for (int baseLen : {0, 1}) {
        SCOPED_TRACE(baseLen);
        Serve4180(target, base, 1, {}, baseLen);
        Bytes buffer(2 * N(), 0);
        ASSERT_EQ(zw4180_SlideEnrollReadImage_X(buffer.data()), 0);
        const Samples& want = baseLen == 0 ? raw : base;
        EXPECT_EQ(0, std::memcmp(buffer.data(), want.data(), 2 * N()));
        if (baseLen == 0) {
            EXPECT_EQ(0, std::memcmp(zorva_get_spi_object()->inputBuf, raw.data(), 2 * N()));
        }
        EXPECT_EQ(SavedCount(), 0);
        EXPECT_TRUE(Balanced());
    }
}

TEST_F(RawReaders, RepairedBadPixelsAreClamped) {
    // A pixel that stayed at the base while both neighbours moved far: its
    // repair is well above 255 and must end as the darkest pixel, not as the
    // low byte of the sum.
    struct Case {
        uint8_t chip, cols;
        uint16_t background, neighbours;
    };
    // Both rows give the background the same scaled difference: 1,190 * 10 / 100 and 119 * 10 / 10
    // are both 119, so the pixel is 255 - 119 = 136 and centring brings it to 128.
    const Case cases[] = {
        // The background sets the centring offset to -8, so the stuck pixel
        // ends at 8 (below 10: a repair candidate) and its repair at 258.
        {ZV_CHIP_ZW4160, 56, 1190, 2500},  // divisor 100 from the neighbours
        {ZV_CHIP_ZW4180, 64, 119, 3000},   // divisor held at 10 by the cap byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((int)c.chip);
        UseChip(c.chip, c.cols, 16);
        const Samples base = Base();
        Samples raw(N());
        for (size_t i = 0; i < N(); ++i) raw[i] = (uint16_t)(base[i] - c.background);
        const size_t j = cols_ + 10;  // row 1: outside the centring rows
        // No difference at all here, between two neighbours with a very large one: this is the
        // pattern the repair looks for.
        raw[j] = base[j];
        raw[j - 1] = (uint16_t)(base[j - 1] - c.neighbours);
        raw[j + 1] = (uint16_t)(base[j + 1] - c.neighbours);
        Bytes out(2 * N(), 0);
        if (c.chip == ZV_CHIP_ZW4160) {
            ZvSimZw4160Tuning t;
            t.badPixelEn = 1;
            // The ZW4160 sends its frame in reversed groups of four, so the hand-made samples are
            // reversed before loading. The ZW4180 branch loads them as they are.
            const Samples frame = ZvSimQuadReverse(raw.data(), N());
            ASSERT_EQ(ZvSimLoadImage16(frame.data(), cols_, rows_), 0);
            const Bytes b = ZvSimZw4160Base(base.data(), N(), t);
            ZvSimSetBase(b.data(), (uint16_t)(2 * N()), (uint16_t)b.size());
            zvtest::LogCapture log;
            ASSERT_EQ(zw4160_SlideVerifyReadImage_X(out.data()), 0);
            // The repair names the samples it was decided on.
            const std::string name = "zorvanite-lib:zw4160_SlideVerifyReadImage_X BadPix ";
            // Whole lines are compared, prefix and newline included, so a line with the right
            // numbers under another name does not count.
            for (const std::string& line :
                 {name + "raw:" + std::to_string(raw[j]) + " bas:" + std::to_string(base[j]) + "\n",
                  name + "raw-1:" + std::to_string(raw[j - 1]) + " raw-1 base:" + std::to_string(base[j - 1]) + "\n",
                  name + "raw+1:" + std::to_string(raw[j + 1]) + " raw+1 base:" + std::to_string(base[j + 1]) + "\n"})
                EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), line), log.lines().end()) << line;
        } else {
            ZvSimZw4180Tuning t;
            t.badPixelEn = 1;
            t.minDiffFloor = 255;
            // Keeps the divisor at 10 in spite of neighbours 3,000 below the base; a larger
            // divisor would shrink the background difference of 119 and move the centring.
            t.maxDiffCap = 1;
            ASSERT_EQ(ZvSimLoadImage16(raw.data(), cols_, rows_), 0);
            const Bytes b = ZvSimZw4180Base(base.data(), N(), t);
            ZvSimSetBase(b.data(), (uint16_t)(2 * N()), (uint16_t)b.size());
            ASSERT_EQ(zw4180_SlideVerifyReadImage_X(out.data()), 0);
        }
        // The repair value of 258 has to be limited to 255 before it becomes a pixel. Its low byte
        // alone would be 2, which does not give 0.
        EXPECT_EQ(out[j], 0);
        EXPECT_EQ(out[j - 1], 0);
        // A background pixel in the same row, to show that the zeros above are not simply an
        // all-dark image.
        EXPECT_NE(out[j + 20], 0);
    }
}

// Each case is refused with -1, but at different points: bad geometry or transfer size before the
// host hears of a read, a bad base length or part count after the start callback, which then needs
// its end.
TEST_F(RawReaders, HostileGeometryAndTuningAreRefusedWithStartAndEndPaired) {
    struct Case {
        const char* name;
        uint8_t chip, cols, rows;
        int baseLen;  // -1: the frame's length
        uint8_t parts;
        uint32_t transferMax;
        bool started;  // refused after the host was told a read starts
        bool readsFrame;
    };
    // The accepted sizes in other tests mark the limits: 56 x 56 works on the ZW4160 and 64 x 64
    // on the ZW4180. Two parts also work at 64 x 64, but not at 32 x 32.
    const Case cases[] = {
        {"4160 frame above its grid", ZV_CHIP_ZW4160, 64, 64, -1, 1, 1014, false, false},
        {"4160 two columns", ZV_CHIP_ZW4160, 2, 40, -1, 1, 1014, false, false},
        {"4160 no transfer size", ZV_CHIP_ZW4160, 8, 8, -1, 1, 0, false, false},
        {"4160 huge transfer size", ZV_CHIP_ZW4160, 8, 8, -1, 1, 60000, false, false},
        {"4160 base longer than the frame", ZV_CHIP_ZW4160, 8, 8, 6000, 1, 1014, true, false},
        {"4180 frame above its grid", ZV_CHIP_ZW4180, 80, 80, -1, 1, 1014, false, false},
        {"4180 two rows", ZV_CHIP_ZW4180, 64, 2, -1, 1, 1014, false, false},
        {"4180 parts of another size", ZV_CHIP_ZW4180, 32, 32, -1, 2, 1014, true, false},
        {"4180 parts past the frame buffer", ZV_CHIP_ZW4180, 64, 64, -1, 7, 1014, true, false},
        {"4180 odd base length", ZV_CHIP_ZW4180, 8, 8, 5, 1, 1014, true, true},  // the frame is read first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseChip(c.chip, c.cols, c.rows);
        // Written straight into the object after UseChip and for every case, so that no value is
        // carried over from the case before.
        zorva_get_spi_object()->TransferBytesMax = c.transferMax;
        // The base the host hands over: its tuning bytes say what the case says.
        const size_t n = (size_t)c.cols * c.rows;
        // Room for the samples and eleven tuning bytes, the last of which, at offset 10, is the
        // part count. The largest case, 80 x 80, needs 12,811 bytes, so the cap of 25,600 is not
        // reached.
        Bytes b(std::min<size_t>(2 * n + 11, 25600), 0);
        if (c.chip == ZV_CHIP_ZW4180 && 2 * n + 10 < b.size()) b[2 * n + 10] = c.parts;
        ZvSimSetBase(b.data(), (uint16_t)(c.baseLen < 0 ? 2 * n : c.baseLen), (uint16_t)b.size());
        ZvSimClearFrames();
        Bytes buffer(2 * n, 0x77);
        const int32_t r = c.chip == ZV_CHIP_ZW4160 ? zw4160_SlideVerifyReadImage_X(buffer.data())
                                                   : zw4180_SlideVerifyReadImage_X(buffer.data());
        EXPECT_EQ(r, -1);
        // The exact count is needed because 0 starts and 0 ends would also pass as paired.
        EXPECT_EQ(ZvSimReadStarts(), c.started ? 1u : 0u);
        EXPECT_TRUE(Balanced());
        EXPECT_EQ(ZvSimFrames().empty(), !c.readsFrame);
        EXPECT_EQ(SavedCount(), 0);
    }
}

TEST_F(RawReaders, MissingCallbacksAnswerMinusOneAndPairStartWithEnd) {
    struct Case {
        const char* name;
        void (*unregister)();
        int32_t want;
        uint32_t starts, ends;
    };
    // The counts show how far each read gets. Without a transfer or start callback nothing is
    // announced; without a base the start has gone out and must be closed; without an end callback
    // the start stays open, as there is nothing to call.
    const Case cases[] = {
        {"no transfer", [] { zorva_register_spi_write_read(nullptr); }, -1, 0, 0},
        {"no start", [] { zorva_register_image_read_start(nullptr); }, -1, 0, 0},
        {"no base", [] { zorva_register_read_image_base(nullptr); }, -1, 1, 1},
        {"no end", [] { zorva_register_image_read_end(nullptr); }, -1, 1, 0},
    };
    for (uint8_t chip : {ZV_CHIP_ZW4160, ZV_CHIP_ZW4180}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (int)chip << " " << c.name);
            UseChip(chip, 8, 8);
            if (chip == ZV_CHIP_ZW4160) {
                Serve4160(Target(), Base(), 1, {});
            } else {
                Serve4180(Target(), Base(), 1, {});
            }
            // Has to follow UseChip, which registers the full set of callbacks again.
            c.unregister();
            Bytes buffer(2 * N(), 0);
            const int32_t r = chip == ZV_CHIP_ZW4160 ? zw4160_SlideVerifyReadImage_X(buffer.data())
                                                     : zw4180_SlideVerifyReadImage_X(buffer.data());
            // The ZW4180 needs no end callback: without one its read succeeds.
            const bool endOptional = chip == ZV_CHIP_ZW4180 && std::string(c.name) == "no end";
            EXPECT_EQ(r, endOptional ? 0 : c.want);
            EXPECT_EQ(ZvSimReadStarts(), c.starts);
            EXPECT_EQ(ZvSimReadEnds(), c.ends);
        }
    }
    EXPECT_EQ(zw4160_SlideVerifyReadImage_X(nullptr), -1);
    // The loop ended on the ZW4180 without an end callback, a state in which a real buffer is
    // answered with 0, so this -1 comes from the null pointer.
    EXPECT_EQ(zw4180_SlideVerifyReadImage_X(nullptr), -1);
}

// Repeats one read with a different allocation failing each time. The buffers must be obtained
// before the start callback, so that a failure leaves the host with no read to close.
TEST_F(RawReaders, AllocationFailuresAnswerMinusOneBeforeTheHostIsTold) {
    UseChip(ZV_CHIP_ZW4180, 8, 8);
    const int32_t count = zvtest::ForEachAllocFailure([&](int32_t k) {
        // Puts the start and end counts back to zero for each run; the settings and callbacks made
        // by UseChip are not renewed here.
        ZvSimReset(ZV_CHIP_ZW4180);
        Serve4180(Target(), Base(), 1, {});
        Bytes buffer(2 * N(), 0);
        const int32_t r = zw4180_SlideVerifyReadImage_X(buffer.data());
        // A negative k is the run with no failure injected and must succeed. For other values a
        // result of 0 is accepted too, and only the paired counts are checked then.
        if (k < 0) {
            EXPECT_EQ(r, 0);
        } else if (r != 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(ZvSimReadStarts(), 0u);
        }
        EXPECT_TRUE(Balanced());
        // Drops the image a successful run has kept, so runs do not build on each other.
        zorva_DestroyImage();
    });
    // Guards against a loop that never made an allocation fail, which would otherwise pass without
    // testing anything.
    EXPECT_GT(count, 0);
}

}  // namespace
