/*
 * Tests the capture quality measures with hand-worked numbers, a plain recomputation and forced
 * allocation failures. Synthetic images go to a runner that presets the outputs to 255, so an
 * output left unwritten can be told from a result of 0 to 100. The measure for chips 8 to 11
 * depends on the global gChipIndex, which has to be set before a call and reset afterwards, or one
 * test would pass its chip on to the next. The memory tests first count the allocations of a good
 * run, then fail them one at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/zv_state.h"
#include "quality/zv_quality.h"
#include "quality/zv_quality_rules.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"

namespace {

// Row-major 8-bit image: pixel (x, y) lies at y * w + x. The constructor fills it with one value,
// and the tests then draw on top.
struct Img {
    int32_t w, h;
    std::vector<uint8_t> px;
    Img(int32_t width, int32_t height, uint8_t v) : w(width), h(height), px(static_cast<size_t>(width) * height, v) {}
    // Covers columns x to x + rw - 1 and rows y to y + rh - 1, without clipping. The rectangle
    // must lie inside the image: a column past the width would land in the next row, and a row
    // past the height would write beyond the vector. A size of zero draws nothing.
    void Rect(int32_t x, int32_t y, int32_t rw, int32_t rh, uint8_t v) {
        for (int32_t yy = y; yy < y + rh; ++yy)
            for (int32_t xx = x; xx < x + rw; ++xx) px[static_cast<size_t>(yy) * w + xx] = v;
    }
};

// Ridge-like pattern: a sinusoid whose direction turns across the capture,
// plus a little noise.
Img Ridges(int32_t w, int32_t h, uint32_t seed) {
    // The generator is seeded explicitly and std::mt19937 has a fixed output sequence, so a seed
    // gives the same noise on each run.
    Img img(w, h, 0);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The angle depends on the position, so the ridges bend: it is 0.6 rad at the origin
            // and grows by 0.02 per column and shrinks by 0.015 per row.
            const double a = 0.6 + 0.02 * x - 0.015 * y;
            const double s = std::sin((x * std::cos(a) + y * std::sin(a)) * 2.0 * 3.14159265358979 / 8.0);
            // The sine part spans 38 to 218 and the noise adds -10 to 10, so pixels stay within 28
            // to 228. They are therefore below the saturation limit of 250, which is why ridge
            // captures are expected to have an area of exactly 100.
            const int32_t v = static_cast<int32_t>(128 + 90 * s) + static_cast<int32_t>(rng() % 21) - 10;
            img.px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    return img;
}

struct Result {
    int32_t ret;
    FpSensorImageInfo info;
};

// Runs the chip measure once with the given index. The index is assigned after the first reset so
// that the reset cannot replace it, and the second reset keeps it from reaching later code.
Result RunChip(const Img& img, uint16_t chip) {
    ZvResetSharedState();
    gChipIndex = chip;
    Result r{};
    // 255 lies outside the 0 to 100 range of the results, so it marks a field that was not
    // written. The reserved field is never passed to the measure and has to keep this value.
    r.info = FpSensorImageInfo{255, 255, 255, 255, 255};
    r.ret = ZvImgQuality_Chip8To11(img.px.data(), static_cast<uint16_t>(img.w), static_cast<uint16_t>(img.h),
                                   &r.info.area, &r.info.quality, &r.info.contrast, &r.info.cond, 0);
    ZvResetSharedState();
    return r;
}

class QualityChip : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves a test early, so the chip index does not outlive the test.
    void TearDown() override { ZvResetSharedState(); }
};

TEST_F(QualityChip, AllWhiteAndAllUnsaturatedCaptures) {
    const Img white(24, 24, 255);
    // A fully saturated capture is a valid input with return code 0, not an error. The blend for
    // chips 9 to 11 still yields 5 when cond is 0, while the chip 8 rule goes down to 0.
    for (uint16_t chip : {8, 9, 10, 11}) {
        const Result r = RunChip(white, chip);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(r.info.area, 0);
        EXPECT_EQ(r.info.contrast, 0);
        EXPECT_EQ(r.info.cond, 0);
        EXPECT_EQ(r.info.quality, chip == 8 ? 0 : 5) << chip;
        EXPECT_EQ(r.info.reserved, 255);
    }
    // Every pixel at most 250: full area although the frame is excluded from
    // everything else; a flat capture has nothing above its local mean.
    const Img flat(30, 20, 250);
    const Result r = RunChip(flat, 9);
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.info.area, 100);
    EXPECT_EQ(r.info.contrast, 0);
    EXPECT_EQ(r.info.cond, 0);
    EXPECT_EQ(r.info.quality, 5);
}

// An unsaturated 26 x 16 patch (value 100) inside a saturated capture, with a
// 15 x 3 bright bar (45 pixels) in its middle. The bar is the only pixel set
// above the local mean, and it lies inside the closed and shrunk valid mask.
// N_v = 416, D = trunc(0.35 * 416) = 145; a kept bar gives 45 * 100 / 146 = 30.
Img PatchWithBar() {
    Img img(64, 64, 255);
    // The patch covers columns 20 to 45 and rows 24 to 39. The bar must be drawn after it, or the
    // patch would paint over it. With columns 25 to 39 and rows 30 to 32, the bar keeps at least 5
    // patch columns and 6 patch rows on each side, and its value 200 still counts as unsaturated.
    img.Rect(20, 24, 26, 16, 100);
    img.Rect(25, 30, 15, 3, 200);
    return img;
}

TEST_F(QualityChip, RegionOf45PixelsSurvivesForChip11Only) {
    const Img img = PatchWithBar();
    const Result r11 = RunChip(img, 11);
    ASSERT_EQ(r11.ret, 0);
    // 41600 / 4096 is 10.16, truncated to 10. The divisor is the whole 64 x 64 capture, not the
    // patch.
    EXPECT_EQ(r11.info.area, 416 * 100 / 4096);
    EXPECT_EQ(r11.info.contrast, 100);
    EXPECT_EQ(r11.info.cond, 30);
    // m = (30 + 100) / 2 = 65, damped by 5 because q < 50.
    EXPECT_EQ(r11.info.quality, 60);

    // For these chips a region of 45 pixels is too small and is dropped, so the quotient becomes 0
    // * 100 / 146 = 0. Area and contrast keep the values of chip 11, because the region step does
    // not affect them.
    for (uint16_t chip : {9, 10}) {
        const Result r = RunChip(img, chip);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(r.info.area, 10);
        EXPECT_EQ(r.info.contrast, 100);
        EXPECT_EQ(r.info.cond, 0);
        EXPECT_EQ(r.info.quality, 5);  // cond below 30 caps it
    }
    const Result r8 = RunChip(img, 8);
    ASSERT_EQ(r8.ret, 0);
    EXPECT_EQ(r8.info.cond, 0);
    EXPECT_EQ(r8.info.quality, 0);
    EXPECT_EQ(r8.info.contrast, 100);

    // Outside 8..11 (the measure called directly) no region step runs.
    const Result r3 = RunChip(img, 3);
    // A quality of 5 rather than 0 shows that an index outside the range gets the blend of chips 9
    // to 11 and not the chip 8 rule.
    ASSERT_EQ(r3.ret, 0);
    EXPECT_EQ(r3.info.cond, 0);
    EXPECT_EQ(r3.info.quality, 5);
}

TEST_F(QualityChip, RefusedInputsWriteNothing) {
    // 12 is the smallest side accepted. One side of 11 is enough for a refusal, however long the
    // other one is.
    const Img narrow(11, 40, 100), low(40, 11, 100), ok(12, 12, 100);
    for (const Img* img : {&narrow, &low}) {
        const Result r = RunChip(*img, 9);
        EXPECT_EQ(r.ret, -3);
        EXPECT_EQ(r.info.area, 255);
        EXPECT_EQ(r.info.contrast, 255);
    }
    EXPECT_EQ(RunChip(ok, 9).ret, 0);
    // These bytes can stay uninitialised because just the return codes are compared. A null
    // pointer gives -1, which keeps it apart from the -3 of a capture that is too small.
    uint8_t a, q, c, d;
    EXPECT_EQ(ZvImgQuality_Chip8To11(nullptr, 20, 20, &a, &q, &c, &d, 0), -1);
    EXPECT_EQ(ZvImgQuality_Chip8To11(ok.px.data(), 12, 12, &a, &q, nullptr, &d, 0), -1);
    EXPECT_EQ(ZvImgQuality_Chip8To11(ok.px.data(), 12, 12, &a, &q, &c, nullptr, 0), -1);
}

TEST_F(QualityChip, RidgeCapturesStayInRange) {
    for (uint16_t chip : {8, 9, 10, 11}) {
        // The list holds a square, a tall strip and a size just above the minimum of 12. Its
        // element type is deduced from the first pair, so that one has to be spelled out. The chip
        // number doubles as the noise seed.
        for (const auto& wh : {std::pair<int32_t, int32_t>{96, 96}, {40, 196}, {13, 17}}) {
            const Result r = RunChip(Ridges(wh.first, wh.second, chip), chip);
            ASSERT_EQ(r.ret, 0);
            EXPECT_LE(r.info.quality, 100);
            EXPECT_LE(r.info.contrast, 100);
            EXPECT_LE(r.info.cond, 100);
            EXPECT_EQ(r.info.area, 100);
        }
    }
}

TEST(QualityRules, Chip8RatioTable) {
    struct Case {
        uint32_t q, ratio, want;
    };
    // At q = 90 the ratios 8, 10 and 14 take off 3, 9 and 21 points, which is 3 for each step
    // above 7. The rule is not monotone in q: at ratio 7, 55 drops to 40 while 50 stays 50. The
    // pairs 50/55 and 40/41 sit close to the limits where the lowering starts.
    const Case cases[] = {
        {90, 10, 81}, {70, 10, 70}, {90, 14, 69}, {90, 8, 87},          // 8..14: lowered above 70
        {62, 7, 47},  {61, 7, 46},  {55, 7, 40},  {50, 7, 50},          // 7
        {55, 5, 40},  {50, 4, 50},  {59, 6, 44},                        // 4..6
        {55, 2, 35},  {41, 0, 31},  {40, 3, 40},                        // 0..3
        {95, 15, 95}, {95, 200, 95},                                    // 15 and above
    };
    for (const Case& c : cases) EXPECT_EQ(zvq::FinalQualityChip8(c.q, c.ratio), c.want) << c.q << " R=" << c.ratio;
}

// m is the mean of the first two arguments, for example (60 + 20) / 2 = 40, and the third is cond.
// The first and last rows differ in cond alone: at 29 the result is 34, which is 29 + 5, the same
// sum that gives 5 for a capture with cond 0.
TEST(QualityRules, OtherChipBlend) {
    EXPECT_EQ(zvq::FinalQualityOther(60, 20, 40), 55u);  // m = 40 raised into 55
    EXPECT_EQ(zvq::FinalQualityOther(60, 10, 40), 35u);  // m = 35 below the band
    EXPECT_EQ(zvq::FinalQualityOther(50, 60, 40), 55u);  // q = 50 changes nothing
    EXPECT_EQ(zvq::FinalQualityOther(40, 80, 40), 55u);  // m = 60 damped
    EXPECT_EQ(zvq::FinalQualityOther(60, 20, 29), 34u);  // cond below 30 decides
}

// Reflects an index about the edge pixel without repeating it: -1 becomes 1, and for n = 13 index
// 13 becomes 11. It reflects once, so k may overrun by at most n - 1, which a reach of 5 on sides
// of 13 and 17 respects.
int32_t Mirror(int32_t k, int32_t n) { return k < 0 ? -k : (k >= n ? 2 * (n - 1) - k : k); }

TEST(QualitySteps, LocalMeanThresholdMatchesPlainWindowMean) {
    const Img img = Ridges(17, 13, 3);
    std::vector<uint8_t> out(img.px.size());
    // The negative offset puts the limit below the mean, so that pixels slightly darker than their
    // surroundings are set too. The function takes rows before columns, hence 13, 17 for an image
    // 17 wide.
    for (int32_t offset : {5, 25, -3}) {
        ASSERT_EQ(ZvLocalMeanThreshold_u8(img.px.data(), 13, 17, 0, offset, 0, out.data()), 0);
        for (int32_t y = 0; y < 13; ++y)
            for (int32_t x = 0; x < 17; ++x) {
                int32_t s = 0;
                for (int32_t j = -5; j <= 5; ++j)
                    for (int32_t i = -5; i <= 5; ++i) s += img.px[static_cast<size_t>(Mirror(y + j, 13)) * 17 + Mirror(x + i, 17)];
                // Adding 60, half of 121 rounded down, rounds the mean to the nearest integer: a
                // sum of 12160 gives 100 and 12161 gives 101. Plain truncation would shift the
                // limit by one for many pixels.
                const int32_t mean = (s + 60) / 121;
                EXPECT_EQ(out[static_cast<size_t>(y) * 17 + x], img.px[static_cast<size_t>(y) * 17 + x] >= mean + offset ? 1 : 0);
            }
    }
    EXPECT_EQ(ZvLocalMeanThreshold_u8(img.px.data(), 11, 17, 0, 5, 0, out.data()), -3);
    EXPECT_EQ(ZvLocalMeanThreshold_u8(nullptr, 13, 17, 0, 5, 0, out.data()), -1);
}

TEST(QualitySteps, PercentagesAndHistogram) {
    // The values sit on both sides of each limit. Eight of ten are at most 250, giving 80, and the
    // four values 11, 243, 100 and 128 fall in the middle range of 11 to 243, giving 40.
    std::vector<uint8_t> img = {0, 10, 11, 243, 244, 250, 251, 255, 100, 128};
    EXPECT_EQ(ZvUnsaturatedPercent(img.data(), 5, 2), 80);
    EXPECT_EQ(ZvMidRangePercent(img.data(), 5, 2), 40);
    EXPECT_EQ(ZvUnsaturatedPercent(img.data(), 0, 2), -1);
    EXPECT_EQ(ZvMidRangePercent(nullptr, 5, 2), -1);
    // Starting from 1 instead of 0 shows that the function adds to the counts and does not clear
    // them. A caller who wants the histogram of one image has to zero the table first.
    std::vector<int32_t> hist(256, 1);
    ASSERT_EQ(ZvAddHistogram_u8(img.data(), 5, 2, hist.data()), 0);
    EXPECT_EQ(hist[255], 2);
    EXPECT_EQ(hist[1], 1);
}

TEST(QualitySteps, MidBandStretch) {
    // 50 rows: rows 20..29 hold 100..109 by column, the rest 100. Low tail at
    // 100, high tail below 250: the band 100..109 is stretched over 0..250.
    Img img(10, 50, 100);
    for (int32_t y = 20; y < 30; ++y)
        for (int32_t x = 0; x < 10; ++x) img.px[static_cast<size_t>(y) * 10 + x] = static_cast<uint8_t>(100 + x);
    // The preset 7 is none of the expected outputs, so a pixel that was not written would fail the
    // checks.
    std::vector<uint8_t> out(img.px.size(), 7);
    ASSERT_EQ(ZvMidBandStretch_u8(img.px.data(), 50, 10, out.data()), 0);
    EXPECT_EQ(out[0], 0);                              // 100 -> 0
    EXPECT_EQ(out[20 * 10 + 1], 28);                   // (1 + 1e-5) * 251 / 9 = 27.9
    EXPECT_EQ(out[20 * 10 + 9], 255);                  // 251 > 250
    // 40 rows or fewer: left unwritten.
    std::vector<uint8_t> keep(400, 7);
    // The return code is 0 here as well, so it does not tell a caller that the output was left
    // alone.
    ASSERT_EQ(ZvMidBandStretch_u8(img.px.data(), 40, 10, keep.data()), 0);
    EXPECT_EQ(keep, std::vector<uint8_t>(400, 7));
    EXPECT_EQ(ZvMidBandStretch_u8(nullptr, 40, 10, keep.data()), -1);
}

// ---- variance measure ---------------------------------------------------

struct OtherResult {
    int32_t ret;
    // The same 255 marker as in the chip runner.
    uint8_t area = 255, quality = 255, cond = 255;
    std::vector<uint8_t> bits;
};

// Presets the map with bitFill so a test can see which bits were touched. The size / 8 + 1 bytes
// hold one bit per pixel for any size, with a spare byte when the pixel count is a multiple of 8.
OtherResult RunOther(const Img& img, uint8_t bitFill = 0) {
    OtherResult r;
    r.bits.assign(img.px.size() / 8 + 1, bitFill);
    r.ret = ZvImgQuality_Other(img.px.data(), static_cast<uint16_t>(img.w), static_cast<uint16_t>(img.h), &r.area,
                               &r.quality, &r.cond, r.bits.data());
    return r;
}

// Pixels are numbered row by row and packed lowest bit first: pixel 10 is bit 2 of byte 1.
bool Bit(const std::vector<uint8_t>& bits, size_t k) { return (bits[k / 8] >> (k % 8)) & 1; }

TEST(QualityVariance, FlatCaptureHasNothingValid) {
    const Img flat(32, 24, 90);
    // In a constant window 81 * sum(g^2) equals sum(g)^2, so the statistic is 0 and no pixel
    // qualifies. The fill pattern shows that the map is not cleared either, so a caller has to
    // zero it beforehand.
    const OtherResult r = RunOther(flat, 0xA5);
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.area, 0);
    EXPECT_EQ(r.quality, 0);
    EXPECT_EQ(r.cond, 0);
    EXPECT_EQ(r.bits, std::vector<uint8_t>(r.bits.size(), 0xA5));  // only valid bits are set
}

// Vertical stripes, 4 bright columns in every 9: each window fully inside
// the image holds 36 pixels of `d` and 45 of 0, so its statistic is
// 36 * 45 * d^2: exactly 648000 for d = 20 (not valid), more for d = 21.
TEST(QualityVariance, WindowStatisticThresholdIsStrict) {
    // The statistic is 81 * sum(g^2) - sum(g)^2 = 81 * 36 * d^2 - (36 * d)^2 = 36 * 45 * d^2. For
    // d = 21 that is 1620 * 441 = 714420, the first integer step above the limit.
    for (uint8_t d : {20, 21}) {
        Img img(32, 16, 0);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 32; ++x) img.px[static_cast<size_t>(y) * 32 + x] = (x % 9) < 4 ? d : 0;
        const OtherResult r = RunOther(img);
        ASSERT_EQ(r.ret, 0);
        // Width 32: the image sits 6 columns into the grid, so output x reads
        // image columns x - 6 .. x + 2 and windows x = 6..29 stay inside it.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 6; x <= 29; ++x)
                EXPECT_EQ(Bit(r.bits, static_cast<size_t>(y) * 32 + x), d == 21) << int(d) << " " << x << "," << y;
    }
}

// Checkerboard of 0 and 100: every window holds 40 or 41 bright pixels (all
// valid) and every 8 x 8 block has variance 2500, weight 8.
TEST(QualityVariance, CheckerboardInTheEightBand) {
    Img img(32, 24, 0);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 32; ++x) img.px[static_cast<size_t>(y) * 32 + x] = ((x + y) & 1) ? 100 : 0;
    // Windows with 40 and with 41 bright pixels have the same statistic, 40 * 41 * 100^2 =
    // 16400000, far above the limit of 648000.
    const OtherResult r = RunOther(img);
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.area, 100);
    // 4 x 3 blocks of weight 8 sum to 96, and 96 * 10 / 12 = 80.
    EXPECT_EQ(r.cond, 80);
    // t = 2 * (100 - 80) = 40; all local variances are equal, so the
    // uniformity term is 100 / (1 + ~0), or 0 if rounding makes J negative.
    EXPECT_TRUE(r.quality == 4 || r.quality == 93 || r.quality == 94) << int(r.quality);
    for (size_t k = 0; k < img.px.size(); ++k) ASSERT_TRUE(Bit(r.bits, k));
}

// Plain recomputation from the definitions: symmetric frame (far side one
// wider for odd sizes), window sums straight from the grid, double sums.
struct Reference {
    uint8_t area = 0, cond = 0, quality = 0;
    std::vector<bool> valid;
    // The fraction is kept so that the comparison can tell when truncation is too close to call.
    double uExact = 0;  // 100 / (Q + 1) before truncation
};

// Reflects with the edge pixel repeated: -1 becomes 0 and n becomes n - 1, unlike Mirror. The loop
// allows for overruns longer than the image. n must be positive, or the loop would not end.
int32_t Sym(int32_t k, int32_t n) {
    while (k < 0 || k >= n) k = k < 0 ? -k - 1 : 2 * n - 1 - k;
    return k;
}

Reference Recompute(const Img& img) {
    const int32_t w = img.w, h = img.h;
    // The frame pads each side length to the next multiple of 4, adding a full 4 if it already is
    // one, and puts 4 more on each side. Width 32 gives 4 / 2 + 4 = 6 and width 37 gives 3 / 2 + 4
    // = 5.
    const int32_t pc = (((w + 4) & ~3) - w) / 2 + 4, pr = (((h + 4) & ~3) - h) / 2 + 4;
    auto grid = [&](int32_t r, int32_t c) -> int64_t {
        return img.px[static_cast<size_t>(Sym(r - pr, h)) * w + Sym(c - pc, w)];
    };
    Reference ref;
    ref.valid.assign(img.px.size(), false);
    const double n = static_cast<double>(w) * h;
    double sx = 0, sx2 = 0;
    size_t count = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int64_t s1 = 0, s2 = 0;
            for (int32_t j = 0; j < 9; ++j)
                for (int32_t i = 0; i < 9; ++i) {
                    const int64_t g = grid(y + j, x + i);
                    s1 += g;
                    s2 += 81 * g * g;
                }
            // This is 81^2 times the window variance, kept in integers so that the comparison with
            // the limit is exact. The factor 0.000154321 is close to 1 / (81 * 80), which turns v
            // into the sample variance, so 648000 corresponds to 100.
            const int64_t v = s2 - s1 * s1;
            if (v > 648000) {
                ref.valid[static_cast<size_t>(y) * w + x] = true;
                ++count;
                sx += v * 0.000154321;
                sx2 += (v * 0.000154321) * (v * 0.000154321);
            }
        }
    ref.area = static_cast<uint8_t>(count * 100 / img.px.size());
    // Fewer than one percent of valid pixels also ends here, with their marks kept. The return
    // protects the divisions by sx and by area below.
    if (ref.area == 0) return ref;
    // The squared ratio of standard deviation to mean of the local variances. n counts the whole
    // capture while the sums hold valid pixels alone, so invalid pixels enter as zeros and lower
    // the uniformity.
    const double jv = n * (n * sx2 - sx * sx) / ((n - 1) * sx * sx);
    int32_t weight = 0;
    for (int32_t by = 0; by < h / 8; ++by)
        for (int32_t bx = 0; bx < w / 8; ++bx) {
            int64_t l = 0, s = 0, s2 = 0;
            for (int32_t y = by * 8; y < by * 8 + 8; ++y)
                for (int32_t x = bx * 8; x < bx * 8 + 8; ++x)
                    if (ref.valid[static_cast<size_t>(y) * w + x]) {
                        const int64_t p = img.px[static_cast<size_t>(y) * w + x];
                        ++l, s += p, s2 += p * p;
                    }
            // Columns and rows beyond the last full 8 x 8 block are ignored, and a block without
            // valid pixels adds no weight.
            if (l == 0) continue;
            const double var = static_cast<double>(s2 * l - s * s) / static_cast<double>(l * l);
            const double lim[] = {30, 100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
            const int32_t wt[] = {1, 2, 3, 4, 4, 5, 5, 8, 8, 10};
            // Searches from the top so that the highest limit reached decides: 2500 passes 2000
            // but not 3200 and gets weight 8. Below 30 nothing is added.
            for (int32_t b = 9; b >= 0; --b)
                if (var >= lim[b]) {
                    weight += wt[b];
                    break;
                }
        }
    // Dividing by area makes the divisor grow as coverage falls: 12 blocks at area 50 count as 24.
    // Captures without a full block, such as 6 x 7, give 0, hence the guard on the next line.
    const int32_t blocks = (w / 8) * (h / 8) * 100 / ref.area;
    ref.cond = blocks ? static_cast<uint8_t>(weight * 10 / blocks) : 0;
    // Peaks at 100 for cond 50 and falls to 0 at both ends, so a very strong block variance lowers
    // the quality as well.
    const int32_t t = ref.cond <= 50 ? 2 * ref.cond : 2 * (100 - ref.cond);
    ref.uExact = jv >= 0 ? 100.0 / (std::sqrt(jv) + 1.0) : 0.0;
    ref.quality = static_cast<uint8_t>(t * 0.1 + static_cast<int32_t>(ref.uExact) * 0.9);
    return ref;
}

TEST(QualityVariance, MatchesPlainRecomputationForEvenAndOddSizes) {
    // Ridges with a flat, unmarked corner so that only part of the capture
    // is valid and the local variances differ.
    const std::pair<int32_t, int32_t> sizes[] = {{96, 96}, {40, 196}, {37, 23}, {20, 16}, {6, 7}, {13, 11}};
    // Counts the sizes whose quality was really compared, so that the skipping below cannot
    // quietly empty the test.
    int32_t compared = 0;
    for (const auto& [w, h] : sizes) {
        Img img = Ridges(w, h, static_cast<uint32_t>(w * 1000 + h));
        img.Rect(0, 0, w / 2, h / 3, 120);
        const Reference ref = Recompute(img);
        const OtherResult r = RunOther(img);
        ASSERT_EQ(r.ret, 0) << w << "x" << h;
        for (size_t k = 0; k < img.px.size(); ++k) ASSERT_EQ(Bit(r.bits, k), ref.valid[k]) << w << "x" << h << " " << k;
        EXPECT_EQ(r.area, ref.area) << w << "x" << h;
        EXPECT_EQ(r.cond, ref.cond) << w << "x" << h;
        // Near an integer a tiny rounding difference could truncate to the neighbouring value and
        // shift the quality, so such sizes skip that one check. An area of 0 leaves uExact at 0
        // and is skipped too.
        const double frac = ref.uExact - std::floor(ref.uExact);
        if (frac > 1e-3 && frac < 1 - 1e-3) {
            EXPECT_EQ(r.quality, ref.quality) << w << "x" << h;
            ++compared;
        }
        EXPECT_LE(r.quality, 100);
    }
    EXPECT_GE(compared, 4);
}

TEST(QualityVariance, ErrorsAreLoggedAndNothingIsWritten) {
    zvtest::LogCapture log;
    // A width of 5 is refused, while the size list above goes down to 6.
    const Img img(5, 40, 100);
    OtherResult r = RunOther(img);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.area, 255);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvImgQuality_Other...input error, ret = -1\n"));
    uint8_t a, q, c;
    EXPECT_EQ(ZvImgQuality_Other(img.px.data(), 40, 5, &a, &q, nullptr, nullptr), -1);
    EXPECT_EQ(ZvImgQuality_Other(nullptr, 40, 40, &a, &q, &c, nullptr), -1);
    // Without a caller's bit map the measure uses its own.
    const Img ok = Ridges(24, 24, 1);
    EXPECT_EQ(ZvImgQuality_Other(ok.px.data(), 24, 24, &a, &q, &c, nullptr), 0);
    EXPECT_EQ(a, RunOther(ok).area);
}

// ---- dispatch -----------------------------------------------------------

TEST(QualityDispatch, ChipIndexChoosesTheMeasure) {
    const Img img = Ridges(40, 48, 9);
    // Both neighbours of the range 8 to 11 are included, along with 0 and 255.
    for (uint16_t chip : {0, 7, 8, 9, 10, 11, 12, 255}) {
        ZvResetSharedState();
        gChipIndex = chip;
        FpSensorImageInfo info{255, 255, 255, 255, 255};
        std::vector<uint8_t> bits(img.px.size() / 8 + 1, 0);
        // Here cond comes before contrast, the reverse of the order in ZvImgQuality_Chip8To11.
        // Swapping two uint8_t pointers would compile without complaint.
        ASSERT_EQ(ZvImgQuality(img.px.data(), 40, 48, &info.area, &info.quality, &info.cond, &info.contrast,
                               bits.data()),
                  0);
        const bool chipMeasure = chip >= 8 && chip <= 11;
        // The two measures leave different traces: the variance measure has no contrast output, so
        // 255 stays, and the chip measure leaves the bit map untouched.
        EXPECT_EQ(info.contrast == 255, !chipMeasure) << chip;
        EXPECT_EQ(bits == std::vector<uint8_t>(bits.size(), 0), chipMeasure) << chip;
        EXPECT_LE(info.quality, 100);
        EXPECT_LE(info.area, 100);
        EXPECT_LE(info.cond, 100);
        EXPECT_EQ(info.reserved, 255);
    }
    ZvResetSharedState();
}

}  // namespace

// ---- memory shortage ----------------------------------------------------

namespace {

// Every allocation of a measure is made to fail in turn: the result code
// names the stage, the outputs stay as preset (contrast may already hold a
// value once the masks exist), and nothing leaks (checked under ASan).
TEST(QualityMemory, EveryAllocationFailureOfTheChipMeasure) {
    const Img img = PatchWithBar();
    for (uint16_t chip : {8, 9, 11}) {
        gChipIndex = chip;
        // The count starts after the image is built, and the successful run then gives the number
        // of allocations to fail.
        zvtest::ResetAllocCount();
        uint8_t a = 255, q = 255, c = 255, d = 255;
        ASSERT_EQ(ZvImgQuality_Chip8To11(img.px.data(), 64, 64, &a, &q, &c, &d, 0), 0);
        const int32_t total = zvtest::AllocCount();
        // More than five are needed for both codes to occur: the first five allocations give -2
        // and the later ones -3.
        ASSERT_GT(total, 5);
        for (int32_t k = 0; k < total; ++k) {
            // c is left out because contrast may already hold a value when a later allocation
            // fails.
            a = q = d = 255;
            // Lives until the end of the loop pass, so each pass has a single failure position.
            zvtest::AllocFault fault(k);
            EXPECT_EQ(ZvImgQuality_Chip8To11(img.px.data(), 64, 64, &a, &q, &c, &d, 0), k < 5 ? -2 : -3)
                << "chip " << chip << " allocation " << k;
            EXPECT_EQ(a, 255);
            EXPECT_EQ(q, 255);
            EXPECT_EQ(d, 255);
        }
    }
    // This test sets gChipIndex directly and has no fixture to reset it.
    ZvResetSharedState();
}

TEST(QualityMemory, EveryAllocationFailureOfTheVarianceMeasure) {
    const Img img = Ridges(37, 23, 5);
    // With a null map the measure allocates its own one first, so allocation 0 gives -1 in that
    // case alone. With a caller's map each failure gives -2.
    for (bool ownMap : {false, true}) {
        std::vector<uint8_t> bits(img.px.size() / 8 + 1, 0);
        uint8_t* map = ownMap ? nullptr : bits.data();
        uint8_t a = 255, q = 255, c = 255;
        zvtest::ResetAllocCount();
        ASSERT_EQ(ZvImgQuality_Other(img.px.data(), 37, 23, &a, &q, &c, map), 0);
        const int32_t total = zvtest::AllocCount();
        for (int32_t k = 0; k < total; ++k) {
            // A new capture per pass, so a line logged for an earlier k cannot satisfy the check.
            zvtest::LogCapture log;
            a = q = c = 255;
            zvtest::AllocFault fault(k);
            const int32_t want = (ownMap && k == 0) ? -1 : -2;
            EXPECT_EQ(ZvImgQuality_Other(img.px.data(), 37, 23, &a, &q, &c, map), want) << k;
            EXPECT_TRUE(log.Contains(want == -1 ? "zorvanite-lib:ZvImgQuality_Other...malloc error, ret = -1\n"
                                                : "zorvanite-lib:ZvImgQuality_Other...malloc error, ret = -2\n"))
                << k;
            EXPECT_EQ(a, 255);
            EXPECT_EQ(q, 255);
        }
    }
}

}  // namespace
