/*
 * Tests a second family of quality functions, from single steps such as the window threshold, the
 * integral image and the gradient products up to whole measures and the finger cover check. The
 * steps use tiny arrays whose results can be worked out by hand, and the measures use noisy
 * ridges, flat and saturated captures. Outputs are often preset to odd values to show what was
 * written and what was left alone. The last test drives five of the functions through one table
 * that gives the expected code for each failing allocation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "support/ridges.h"
#include "quality/zv_quality_alt.h"
#include "support/log_capture.h"

namespace {

std::vector<uint8_t> Ridges(int32_t w, int32_t h, uint32_t seed) { return zvtest::NoisyRidges8(w, h, seed, 8.0); }

// Counts over the whole vector, spare last byte included, so the map has to be zeroed before the
// measure fills it.
size_t CountBits(const std::vector<uint8_t>& bits) {
    size_t k = 0;
    for (uint8_t b : bits) k += static_cast<size_t>(__builtin_popcount(b));
    return k;
}

TEST(DynThreshold, HandWindowsAndTheWindowOfOne) {
    // 3 x 3, centre 100, the rest 10. Centre mean (100 + 80) / 9 = 20; corner
    // window 2 x 2 clipped: 130 / 4 = 32, d = -22.
    std::vector<uint8_t> img(9, 10), out(9, 7);
    img[4] = 100;
    // The centre differs from its mean by 100 - 20 = 80, which equals the threshold, so with a
    // last argument of 1 equality passes. The calls with -22 and -21 pin the same limit at the
    // corner.
    ASSERT_EQ(ZvDynThreshold(img.data(), out.data(), 3, 3, 3, 80, 1), 0);
    EXPECT_EQ(out[4], 1);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(ZvDynThreshold(img.data(), out.data(), 3, 3, 3, -22, 1), 0);
    EXPECT_EQ(out[0], 1);
    ASSERT_EQ(ZvDynThreshold(img.data(), out.data(), 3, 3, 3, -21, 1), 0);
    EXPECT_EQ(out[0], 0);
    ASSERT_EQ(ZvDynThreshold(img.data(), out.data(), 3, 3, 3, -21, 0), 0);  // d < threshold
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[4], 0);

    auto r = Ridges(20, 10, 1);
    std::vector<uint8_t> o(200);
    // In a window of one the mean is the pixel itself, so the difference is 0 everywhere. Mode 1
    // accepts it at threshold 0, and mode 2 sets nothing.
    ASSERT_EQ(ZvDynThreshold(r.data(), o.data(), 20, 10, 1, 0, 1), 0);
    for (uint8_t v : o) EXPECT_EQ(v, 1);
    ASSERT_EQ(ZvDynThreshold(r.data(), o.data(), 20, 10, 1, 0, 2), 0);
    for (uint8_t v : o) EXPECT_EQ(v, 0);

    EXPECT_EQ(ZvDynThreshold(nullptr, o.data(), 20, 10, 3, 0, 1), -1);
    EXPECT_EQ(ZvDynThreshold(r.data(), nullptr, 20, 10, 3, 0, 1), -1);
    EXPECT_EQ(ZvDynThreshold(r.data(), o.data(), 20, 10, -3, 0, 1), -1);
}

TEST(DynThreshold, TableShortageIsLogged) {
    auto r = Ridges(20, 10, 1);
    std::vector<uint8_t> o(200);
    zvtest::LogCapture log;
    zvtest::AllocFault fault(0);
    EXPECT_EQ(ZvDynThreshold(r.data(), o.data(), 20, 10, 3, 0, 1), -2);
    // An ASSERT, because the next line reads the first entry and must not run on an empty list.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "zorvanite-lib:ZvDynThreshold...malloc error, ret = -1\n");
}

TEST(IntegralImage, RowAndColumnZeroThenRunningSums) {
    const uint8_t img[6] = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
    int32_t t[12];
    // The preset shows that the function writes the leading row and column of zeros itself. The
    // table needs (3 + 1) * (2 + 1) = 12 entries.
    std::fill(t, t + 12, -7);
    ZvIntegralImage_u8(img, 3, 2, t);
    // Each entry is the sum of the pixels above and to the left of it: 12 is 1 + 2 + 4 + 5, and
    // the last entry, 21, is the whole image.
    const int32_t want[12] = {0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 21};
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(t[i], want[i]) << i;
}

TEST(SobelProducts, InteriorOnlyAndShifted) {
    // Vertical step 0 | 40 between columns 1 and 2 of a 3 x 4 plane.
    const uint8_t img[12] = {0, 0, 40, 40, 0, 0, 40, 40, 0, 0, 40, 40};
    std::vector<int32_t> xx(12, -1), yy(12, -1), xy(12, -1);
    ASSERT_EQ(ZvSobelProducts(img, 3, 4, xx.data(), yy.data(), xy.data()), 0);
    // Gx = 160 at both interior pixels: 25600 >> 8 = 100.
    EXPECT_EQ(xx[5], 100);
    EXPECT_EQ(xx[6], 100);
    EXPECT_EQ(yy[5], 0);
    EXPECT_EQ(xy[6], 0);
    // The left and right border keep their preset, so a caller who reads the full plane has to
    // initialise it.
    for (int32_t i : {0, 3, 4, 7, 8, 11}) EXPECT_EQ(xx[i], -1) << i;
    EXPECT_EQ(ZvSobelProducts(img, 0, 4, xx.data(), yy.data(), xy.data()), -1);
    EXPECT_EQ(ZvSobelProducts(img, 3, 4, xx.data(), yy.data(), nullptr), -1);
}

TEST(CalResponse, ZeroResponsesKeepTheirByteAndLargeOnesCap) {
    const int32_t ixx[4] = {10, 1, 100, 0};
    const int32_t iyy[4] = {10, 0, 100, 0};
    const int32_t ixy[4] = {0, 0, 0, 0};
    uint8_t out[4] = {9, 9, 9, 9};
    // The expected values follow |xx * yy - xy^2 - k * (xx + yy)^2| with k = 0.01. A response that
    // truncates to 0 leaves the byte as it was, so stale content survives there.
    ASSERT_EQ(ZvCalResponse(ixx, iyy, ixy, out, 2, 2, 0.01f), 0);
    EXPECT_EQ(out[0], 96);   // |100 - 400 * 0.01|
    EXPECT_EQ(out[1], 9);    // 0.01 truncates to 0
    EXPECT_EQ(out[2], 255);  // 10000 - 400
    EXPECT_EQ(out[3], 9);
    // Extreme caller-supplied products: no overflow, the cap applies.
    const int32_t big[2] = {INT32_MIN, INT32_MAX};
    uint8_t capped[2] = {0, 0};
    ASSERT_EQ(ZvCalResponse(big, big, big, capped, 1, 2, 0.01f), 0);
    EXPECT_EQ(capped[0], 255);
    EXPECT_EQ(capped[1], 255);
    zvtest::LogCapture log;
    EXPECT_EQ(ZvCalResponse(ixx, iyy, nullptr, out, 2, 2, 0.01f), -1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "zorvanite-lib:ZvCalResponse...input error, ret = -1\n");
}

// 16 x 16 capture = one run of 256: `valid` pixels alternate lo / hi, the rest 255.
std::vector<uint8_t> OneRun(int32_t valid, uint8_t lo, uint8_t hi) {
    // 255 counts as saturated, so exactly the first `valid` pixels take part. The count must not
    // exceed 256.
    std::vector<uint8_t> img(256, 255);
    // For an even count half the pixels are lo and half hi, so the variance is ((hi - lo) / 2)^2:
    // 100 and 160 give 30^2 = 900.
    for (int32_t i = 0; i < valid; ++i) img[i] = (i & 1) ? hi : lo;
    return img;
}

TEST(BlockScore, RunsNeedMoreThan191ValidPixels) {
    struct Case {
        int32_t valid;
        uint8_t lo, hi;
        int32_t narrow, wide;  // expected quality
    } cases[] = {
        {192, 100, 160, 80, 60},  // variance 900
        {192, 110, 150, 40, 40},  // variance 400
        {191, 100, 160, 0, 0},    // skipped
        {256, 120, 126, 0, 0},    // variance 9: below the first band
    };
    for (const Case& c : cases) {
        auto img = OneRun(c.valid, c.lo, c.hi);
        uint8_t area = 0, q = 0, br = 0, zero = 5;
        std::vector<uint8_t> bits(256 / 8 + 1, 0);
        ASSERT_EQ(ZvImgQuality_BlockScore(img.data(), 16, 16, &area, &q, &br, &zero, bits.data()), 0);
        EXPECT_EQ(q, c.narrow) << c.valid << " " << int(c.lo);
        // 192 gives 75 and 191 gives 74. Area and bits count valid pixels even when the run is
        // skipped for the score.
        EXPECT_EQ(area, c.valid * 100 / 256);
        EXPECT_EQ(zero, 0);
        EXPECT_EQ(CountBits(bits), static_cast<size_t>(c.valid));
        ASSERT_EQ(ZvImgQuality_BlockScoreWide(img.data(), 16, 16, &area, &q, &br, nullptr), 0);
        // The same run can score differently in the two forms: variance 900 gives 80 in one and 60
        // in the other, while 400 gives 40 in both.
        EXPECT_EQ(q, c.wide) << c.valid << " " << int(c.lo);
    }
}

TEST(BlockScore, BrightnessAndShortCaptures) {
    uint8_t area = 0, q = 9, br = 0, zero = 5;
    std::vector<uint8_t> grey(40 * 40, 128);
    ASSERT_EQ(ZvImgQuality_BlockScore(grey.data(), 40, 40, &area, &q, &br, &zero, nullptr), 0);
    EXPECT_EQ(br, 100);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(area, 100);
    std::vector<uint8_t> light(40 * 40, 200);
    ASSERT_EQ(ZvImgQuality_BlockScore(light.data(), 40, 40, &area, &q, &br, &zero, nullptr), 0);
    EXPECT_EQ(br, 43);  // (1 - 72 / 128) * 100
    // 64 x 15 is 960 pixels, enough for three runs of 256, so the zero comes from the row count
    // and not from a lack of pixels.
    auto ridges = Ridges(64, 15, 3);
    ASSERT_EQ(ZvImgQuality_BlockScore(ridges.data(), 64, 15, &area, &q, &br, &zero, nullptr), 0);
    EXPECT_EQ(q, 0);  // below 16 rows there is no run
    std::vector<uint8_t> white(40 * 40, 255);
    ASSERT_EQ(ZvImgQuality_BlockScoreWide(white.data(), 40, 40, &area, &q, &br, nullptr), 0);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(br, 0);
    // The fourth output is required here, whereas the bit map may be null, as the calls above
    // show.
    EXPECT_EQ(ZvImgQuality_BlockScore(grey.data(), 40, 40, &area, &q, &br, nullptr, nullptr), -1);
    EXPECT_EQ(ZvImgQuality_BlockScoreWide(grey.data(), 40, 40, &area, nullptr, &br, nullptr), -1);
}

TEST(RegionTexture, ResultsAndBitsAgree) {
    auto img = Ridges(96, 80, 7);
    for (int32_t dyn = 0; dyn < 2; ++dyn) {
        uint8_t area = 255, q = 255, contrast = 255;
        std::vector<uint8_t> bits(96 * 80 / 8 + 1, 0);
        // Both functions share one signature, so a single pointer can select either form.
        const auto run = dyn ? ZvImgQuality_DynRegionTexture : ZvImgQuality_RegionTexture;
        ASSERT_EQ(run(img.data(), 96, 80, &area, &q, &contrast, bits.data()), 0);
        EXPECT_LE(q, 100);
        EXPECT_LE(contrast, 100);
        EXPECT_GT(area, 50) << dyn;
        // The integer division has to match the truncation inside the measure, otherwise the two
        // could differ by one.
        EXPECT_EQ(CountBits(bits) * 100 / (96 * 80), area) << dyn;  // area counts the set bits
        EXPECT_GT(q, 0) << dyn;
    }
}

TEST(RegionTexture, WhiteCapturesSizesAndNulls) {
    std::vector<uint8_t> white(40 * 40, 255);
    // Presetting 9 proves that zeros are really written for a white capture.
    uint8_t area = 9, q = 9, contrast = 9;
    ASSERT_EQ(ZvImgQuality_RegionTexture(white.data(), 40, 40, &area, &q, &contrast, nullptr), 0);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(contrast, 0);
    ASSERT_EQ(ZvImgQuality_DynRegionTexture(white.data(), 40, 40, &area, &q, &contrast, nullptr), 0);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(ZvImgQuality_RegionTexture(white.data(), 11, 40, &area, &q, &contrast, nullptr), -3);
    EXPECT_EQ(ZvImgQuality_RegionTexture(white.data(), 40, 11, &area, &q, &contrast, nullptr), -3);
    EXPECT_EQ(ZvImgQuality_RegionTexture(white.data(), 40, 40, &area, &q, nullptr, nullptr), -1);
    // An empty width gives the size code -3, while a null image gives -1.
    EXPECT_EQ(ZvImgQuality_DynRegionTexture(white.data(), 0, 40, &area, &q, &contrast, nullptr), -3);
    EXPECT_EQ(ZvImgQuality_DynRegionTexture(nullptr, 40, 40, &area, &q, &contrast, nullptr), -1);
    // The threshold form has no minimum size.
    auto tiny = Ridges(3, 2, 1);
    EXPECT_EQ(ZvImgQuality_DynRegionTexture(tiny.data(), 3, 2, &area, &q, &contrast, nullptr), 0);
}

TEST(TextureValidMap, BitsNeedUnsaturatedNeighbourhoodAndTexture) {
    auto img = Ridges(48, 40, 2);
    for (int32_t x = 0; x < 48; ++x) img[20 * 48 + x] = 255;  // a saturated row
    std::vector<uint8_t> bits(48 * 40 / 8 + 1, 0);
    ASSERT_EQ(ZvTextureValidMap(img.data(), 48, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, bits.data()), 0);
    // More than half of the 1920 pixels must be marked, so the empty rows checked next cannot come
    // from an empty map.
    EXPECT_GT(CountBits(bits), 48u * 20u);
    // The saturated row also blocks two rows on either side of it.
    for (int32_t y = 18; y <= 22; ++y)
        for (int32_t x = 0; x < 48; ++x) {
            const size_t i = static_cast<size_t>(y) * 48 + x;
            EXPECT_EQ((bits[i >> 3] >> (i & 7)) & 1, 0) << y << "," << x;
        }
    // A flat capture is unsaturated throughout and still gets no bit, which isolates the texture
    // condition.
    std::vector<uint8_t> flat(48 * 40, 90), none(48 * 40 / 8 + 1, 0);
    ASSERT_EQ(ZvTextureValidMap(flat.data(), 48, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, none.data()), 0);
    EXPECT_EQ(CountBits(none), 0u);
    EXPECT_EQ(ZvTextureValidMap(nullptr, 48, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, none.data()), -1);
}

TEST(FingerCoverCheck, CoverAndTextureDecide) {
    auto ridges = Ridges(64, 64, 4);
    // Result 0 means that cover and texture both suffice, 1 that the cover is below the required
    // percentage, and 2 that the texture is missing.
    EXPECT_EQ(ZvFingerCoverCheck(ridges.data(), 64, 64, 80), 0);
    std::vector<uint8_t> white(64 * 64, 255);
    EXPECT_EQ(ZvFingerCoverCheck(white.data(), 64, 64, 1), 1);
    EXPECT_EQ(ZvFingerCoverCheck(white.data(), 64, 64, 150), 1);  // counts as 80
    // Cover 0 meets a requirement of 0, so the texture test is reached. With a requirement of 1
    // the same capture already stops at the cover test.
    EXPECT_EQ(ZvFingerCoverCheck(white.data(), 64, 64, 0), 2);    // covered enough, but no texture
    std::vector<uint8_t> grey(64 * 64, 100);
    EXPECT_EQ(ZvFingerCoverCheck(grey.data(), 64, 64, 50), 2);  // sigma 0
    // Upper half white: cover 50.
    auto half = ridges;
    std::fill(half.begin(), half.begin() + 64 * 32, 255);
    // The limit is inclusive: cover 50 fails against 51 and passes against 50. A requirement of
    // 150 is treated as 80 and fails as well.
    EXPECT_EQ(ZvFingerCoverCheck(half.data(), 64, 64, 51), 1);
    EXPECT_EQ(ZvFingerCoverCheck(half.data(), 64, 64, 50), 0);
    EXPECT_EQ(ZvFingerCoverCheck(half.data(), 64, 64, 150), 1);
    EXPECT_EQ(ZvFingerCoverCheck(nullptr, 64, 64, 50), -1);
    EXPECT_EQ(ZvFingerCoverCheck(ridges.data(), 1, 64, 50), -1);
}

TEST(QualityAltAllocFaults, EveryShortageHasItsCode) {
    auto img = Ridges(48, 40, 9);
    std::vector<uint8_t> out(48 * 40);
    uint8_t a = 0, q = 0, c = 0, z = 0;
    struct Op {
        const char* name;
        std::function<int32_t()> run;
        std::function<int32_t(int32_t)> code;  // expected result when allocation k fails
    };
    // The codes depend on the order of allocation. In the two region forms the first four give -2
    // and the later ones -3, so an allocation added or moved in a measure can shift these limits.
    const std::vector<Op> ops = {
        {"block", [&] { return ZvImgQuality_BlockScore(img.data(), 48, 40, &a, &q, &c, &z, nullptr); },
         [](int32_t k) { return k == 0 ? -1 : -2; }},
        {"region", [&] { return ZvImgQuality_RegionTexture(img.data(), 48, 40, &a, &q, &c, nullptr); },
         [](int32_t k) { return k < 4 ? -2 : -3; }},
        {"dynregion", [&] { return ZvImgQuality_DynRegionTexture(img.data(), 48, 40, &a, &q, &c, nullptr); },
         [](int32_t k) { return k < 4 ? -2 : -3; }},
        {"validmap", [&] { return ZvTextureValidMap(img.data(), 48, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr); },
         [](int32_t k) { return k == 0 ? -1 : -2; }},
        {"cover", [&] { return ZvFingerCoverCheck(img.data(), 48, 40, 10); }, [](int32_t) { return -2; }},
    };
    for (const Op& op : ops) {
        // Turns the failure off for a clean run, whose allocation count then bounds the loop.
        zvtest::FailAllocAfter(-1);
        // Tests for >= 0 and not for 0, because the cover check returns 0, 1 or 2 as ordinary
        // results.
        ASSERT_GE(op.run(), 0) << op.name;
        const int32_t total = zvtest::AllocCount();
        // Without this check an operation that allocates nothing would skip the loop and pass
        // untested.
        ASSERT_GT(total, 0) << op.name;
        for (int32_t k = 0; k < total; ++k) {
            zvtest::AllocFault fault(k);
            EXPECT_EQ(op.run(), op.code(k)) << op.name << " allocation " << k;
        }
    }
}

}  // namespace
