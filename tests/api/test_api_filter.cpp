/*
 * Checks the image filters through the public entry points: contrast stretches, box filter, tiled
 * equalisation and the ridge flattening. Small synthetic images are used whose results can be
 * worked out by hand, and where that is not practical the output is pinned by a hash. The
 * flattening takes its image size from global sensor data and writes to a global parameter block,
 * so its tests save that block, reset the shared state and put both back at the end.
 */
#include <algorithm>
#include <cstring>

#include "api_fixture.h"
#include "core/zv_simd.h"
#include "enhance/zv_enh_spa.h"
#include "support/wide_tiers.h"

namespace {

// The walk stops one level past the level at which a running sum reached its
// limit: two grey levels 50 and 200 give C = 51 and W = 199.
TEST(ApiFilter, PercentileStretchOfTwoLevels) {
    // Half of the 9216 pixels are 50 and half are 200. Level 50 lies below C and maps to 0, and
    // level 200 lies above W and maps to 255.
    std::vector<uint8_t> img(96 * 96, 50), out(96 * 96, 0);
    for (size_t i = img.size() / 2; i < img.size(); ++i) img[i] = 200;
    ASSERT_EQ(zorva_PercentileStretch_U8(img.data(), 96, 96, 0, 0, out.data(), 0.001f, 0.001f), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out.back(), 255);
    // Changing one pixel leaves C and W where they were, because level 50 still holds 4607 pixels.
    // The exact quotient is 127.5, and truncation gives 127.
    img[0] = 125;  // trunc((125 - 51) * 255 / 148)
    ASSERT_EQ(zorva_PercentileStretch_U8(img.data(), 96, 96, 0, 0, out.data(), 0.001f, 0.001f), 0);
    EXPECT_EQ(out[0], 127);
}

TEST(ApiFilter, PercentileStretchMapsTheRegionAndFillsTheMargins) {
    std::vector<uint8_t> img(40 * 30);
    // The 1200 pixels run through the levels 50 to 149 twelve times, so the histogram of the whole
    // image is flat.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(50 + i % 100);
    std::vector<uint8_t> out(img.size(), 0);
    ASSERT_EQ(zorva_PercentileStretch_U8(img.data(), 40, 30, 2, 3, out.data(), 0.001f, 0.001f), 0);
    // Margin bands: rows 0..2 and 27..29, columns 0..1 and 38..39, all W >> 1.
    const uint8_t band = out[0];
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(out[x], band);
        EXPECT_EQ(out[29 * 40 + x], band);
    }
    for (int y = 0; y < 30; ++y) {
        EXPECT_EQ(out[y * 40 + 1], band);
        EXPECT_EQ(out[y * 40 + 38], band);
    }
    // A band of at least 70 means that W is at least 140.
    EXPECT_GE(band, 70);  // half of a high level near the top of 50..149
    // In place gives the same.
    ASSERT_EQ(zorva_PercentileStretch_U8(img.data(), 40, 30, 2, 3, img.data(), 0.001f, 0.001f), 0);
    EXPECT_EQ(img, out);
}

TEST(ApiFilter, StretchesRefuseBadArgumentsAndMarginsOutsideTheImage) {
    std::vector<uint8_t> img(16 * 16, 5), out(16 * 16, 1);
    struct {
        int16_t w, h, colMargin, rowMargin;
    } const bad[] = {{0, 16, 0, 0}, {16, -1, 0, 0}, {16, 16, 8, 0}, {16, 16, 0, 8}, {16, 16, -1, 0}, {16, 16, 0, 200}};
    for (const auto& b : bad)
        EXPECT_EQ(zorva_PercentileStretch_U8(img.data(), b.w, b.h, b.colMargin, b.rowMargin, out.data(), 0.01f, 0.01f),
                  -1);
    EXPECT_EQ(zorva_PercentileStretch_U8(nullptr, 16, 16, 0, 0, out.data(), 0.01f, 0.01f), -1);
    EXPECT_EQ(zorva_MinMaxStretch_U8(img.data(), 16, 16, 16, out.data()), -1);
    EXPECT_EQ(zorva_MinMaxStretch_U8(img.data(), 16, 16, -2, out.data()), -1);
    EXPECT_EQ(zorva_MinMaxStretch_U8(img.data(), 16, 16, 0, nullptr), -1);
    for (uint8_t v : out) ASSERT_EQ(v, 1);  // nothing written
}

TEST(ApiFilter, MinMaxStretchMapsTheExtremes) {
    std::vector<uint8_t> img(20 * 20, 105), out(img.size());
    // With a margin of 1 in a 20-pixel row, index 21 is row 1, column 1, the first pixel inside
    // the region. The extremes 10 and 200 must lie inside it to set the range of 190.
    img[21] = 10;
    img[22] = 200;
    ASSERT_EQ(zorva_MinMaxStretch_U8(img.data(), 20, 20, 1, out.data()), 0);
    EXPECT_EQ(out[21], 0);
    EXPECT_EQ(out[22], 255);
    // 105 - 10 = 95, and 95 * 255 / 190 = 127.5, cut to 127.
    EXPECT_EQ(out[23], 127);  // trunc(95 * 255 / 190)
    EXPECT_EQ(out[0], 100);   // margins 200 >> 1
    // A margin that leaves no region: only the bands, of the corner pixel.
    ASSERT_EQ(zorva_MinMaxStretch_U8(img.data(), 20, 20, 10, out.data()), 0);
    EXPECT_EQ(out[0], 105 >> 1);
}

TEST(ApiFilter, MirrorBoxFilterWithRadiusZeroCopies) {
    std::vector<uint8_t> img(12 * 9), out(img.size());
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(zorva_MirrorBoxFilter_U8(img.data(), 9, 12, 0, out.data()), 0);
    EXPECT_EQ(img, out);
    // For radius 1 only the return code is checked, not the pixels.
    ASSERT_EQ(zorva_MirrorBoxFilter_U8(img.data(), 9, 12, 1, out.data()), 0);
    EXPECT_EQ(zorva_MirrorBoxFilter_U8(nullptr, 9, 12, 1, out.data()), -1);
}

TEST(ApiFilter, TiledClaheRunsOnDivisibleAndPaddedSizes) {
    auto img = zvtest::RidgeImage(96, 96);
    const auto before = img;
    ASSERT_EQ(zorva_TiledClahe_U8(img.data(), 96, 96, 0, 255, 8, 8, 256, 0.01f), 0);
    EXPECT_NE(img, before);
    // 96 divides evenly by 8 tiles, while 100 / 8 = 12.5 does not, so this width takes the padded
    // path.
    auto wide = zvtest::RidgeImage(100, 96);
    ASSERT_EQ(zorva_TiledClahe_U8(wide.data(), 100, 96, 0, 255, 8, 8, 256, 0.01f), 0);
    EXPECT_EQ(zorva_TiledClahe_U8(nullptr, 96, 96, 0, 255, 8, 8, 256, 0.01f), -1);
}

TEST(ApiFilter, SpaFilterFlattensASensorImageInPlace) {
    ZvResetSharedState();
    gSensorInfor.width = 80;
    gSensorInfor.height = 64;
    auto img = zvtest::RidgeImage(80, 64);
    const auto before = img;
    // The filter writes rows, cols and radius into this global block, so a copy is kept and put
    // back for the tests that follow.
    const ST_SpaFilterParams saved = ZvSpaFilterParams;
    ASSERT_EQ(zorva_SpaFilter_U8(img.data()), 0);
    EXPECT_NE(img, before);
    EXPECT_EQ(ZvSpaFilterParams.rows, 64);
    EXPECT_EQ(ZvSpaFilterParams.cols, 80);
    EXPECT_EQ(ZvSpaFilterParams.radius, 5);
    EXPECT_EQ(zorva_SpaFilter_U8(nullptr), -1);
    // The size comes from gSensorInfor and not from an argument, so a width too small to filter
    // has to be set there.
    gSensorInfor.width = 5;
    EXPECT_EQ(zorva_SpaFilter_U8(img.data()), -1);
    ZvSpaFilterParams = saved;
    ZvResetSharedState();
}

// The flattening's output pinned on sizes that take the vector rows and
// their scalar tails, with several strengths, on every vector tier: a
// faster path must give the same bytes.
TEST(ApiFilter, SpaFilterOutputIsPinned) {
    struct Case {
        int32_t w, h;
        uint16_t strength;
        uint64_t hash;
    };
    const Case cases[] = {
        {80, 64, 80, 8224794942758899701ull},
        {40, 196, 80, 5592567988741704296ull},
        {7, 9, 80, 644974335229228532ull},
        {97, 33, 300, 18435400344142211281ull},
        {96, 96, 1000, 8387004827365049406ull},
    };
    const ST_SpaFilterParams saved = ZvSpaFilterParams;
    const zvtest::BaselineTierScope tiers;
    // The loop step changes the tier before the next pass, so level 0 runs on whatever the scope
    // object above has set. Every case must give the same hash at all three levels.
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
    for (const Case& c : cases) {
        ZvResetSharedState();
        gSensorInfor.width = c.w;
        gSensorInfor.height = c.h;
        // Strength and gain live in the global block, so they are set for each case rather than
        // carried over from the one before.
        ZvSpaFilterParams.strength = c.strength;
        ZvSpaFilterParams.gain = 0.0f;
        auto img = zvtest::RidgeImage(c.w, c.h);
        uint32_t rng = 12345u + static_cast<uint32_t>(c.w * 7 + c.h);
        for (auto& p : img) {
            // The generator relies on 32-bit wrap-around. Its top six bits add 0 to 63 to half the
            // ridge value plus 40, so the pixels lie between 40 and 127 + 63 + 40 = 230. The seed
            // depends on the size, and any change here makes the table's hashes invalid.
            rng = rng * 1664525u + 1013904223u;
            p = static_cast<uint8_t>(std::min(255, p / 2 + static_cast<int>(rng >> 26) + 40));
        }
        ASSERT_EQ(zorva_SpaFilter_U8(img.data()), 0) << c.w << "x" << c.h;
        bool seen[256] = {};
        int levels = 0;
        for (uint8_t p : img) {
            if (!seen[p]) ++levels;
            seen[p] = true;
        }
        // More than 20 distinct levels are required, so a nearly flat output cannot be pinned by
        // mistake.
        EXPECT_GT(levels, 20) << c.w << "x" << c.h;
        uint64_t h = 1469598103934665603ull;
        // The hash depends on pixel order as well as values. Its start value and multiplier belong
        // to the table above and can only change together with it.
        for (uint8_t p : img) h = (h ^ p) * 1099511628211ull;
        EXPECT_EQ(h, c.hash) << c.w << "x" << c.h << " strength " << c.strength << " tier " << level;
    }
    ZvSpaFilterParams = saved;
    ZvResetSharedState();
}

TEST(ApiFilter, ForwardersRefuseNullPointers) {
    uint8_t buf[64] = {};
    EXPECT_EQ(zorva_EnrollSpeedFastJustify(nullptr, buf, 8, 8), -1);
    EXPECT_EQ(zorva_FFTFilter(nullptr, 0, 8, 8, 0.5f, buf), -1);
    EXPECT_EQ(zorva_NonLinearStretch_U8(buf, 8, 8, nullptr), -1);
    EXPECT_EQ(zorva_NonLinearStretch(nullptr, 8, 8, buf), -1);
    // For the last three calls only a non-zero result is required, not a particular code.
    EXPECT_NE(zorva_RawImageEnhance(nullptr, 8, 8, buf), 0);
    EXPECT_NE(zorva_MirrorFill_u8(nullptr, 8, 8, 1, 1, buf), 0);
    EXPECT_NE(zorva_ImageSmooth(nullptr, 8, 8, buf), 0);
}

}  // namespace
