#include <cstring>

#include "api_fixture.h"
#include "enhance/zv_enh_spa.h"

namespace {

// The walk stops one level past the level at which a running sum reached its
// limit: two grey levels 50 and 200 give C = 51 and W = 199.
TEST(ApiFilter, PercentileStretchOfTwoLevels) {
    std::vector<uint8_t> img(96 * 96, 50), out(96 * 96, 0);
    for (size_t i = img.size() / 2; i < img.size(); ++i) img[i] = 200;
    ASSERT_EQ(zorva_PercentileStretch_U8(img.data(), 96, 96, 0, 0, out.data(), 0.001f, 0.001f), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out.back(), 255);
    img[0] = 125;  // trunc((125 - 51) * 255 / 148)
    ASSERT_EQ(zorva_PercentileStretch_U8(img.data(), 96, 96, 0, 0, out.data(), 0.001f, 0.001f), 0);
    EXPECT_EQ(out[0], 127);
}

TEST(ApiFilter, PercentileStretchMapsTheRegionAndFillsTheMargins) {
    std::vector<uint8_t> img(40 * 30);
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
    img[21] = 10;
    img[22] = 200;
    ASSERT_EQ(zorva_MinMaxStretch_U8(img.data(), 20, 20, 1, out.data()), 0);
    EXPECT_EQ(out[21], 0);
    EXPECT_EQ(out[22], 255);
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
    ASSERT_EQ(zorva_MirrorBoxFilter_U8(img.data(), 9, 12, 1, out.data()), 0);
    EXPECT_EQ(zorva_MirrorBoxFilter_U8(nullptr, 9, 12, 1, out.data()), -1);
}

TEST(ApiFilter, TiledClaheRunsOnDivisibleAndPaddedSizes) {
    auto img = zvtest::RidgeImage(96, 96);
    const auto before = img;
    ASSERT_EQ(zorva_TiledClahe_U8(img.data(), 96, 96, 0, 255, 8, 8, 256, 0.01f), 0);
    EXPECT_NE(img, before);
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
    const ST_SpaFilterParams saved = ZvSpaFilterParams;
    ASSERT_EQ(zorva_SpaFilter_U8(img.data()), 0);
    EXPECT_NE(img, before);
    EXPECT_EQ(ZvSpaFilterParams.rows, 64);
    EXPECT_EQ(ZvSpaFilterParams.cols, 80);
    EXPECT_EQ(ZvSpaFilterParams.radius, 5);
    EXPECT_EQ(zorva_SpaFilter_U8(nullptr), -1);
    gSensorInfor.width = 5;
    EXPECT_EQ(zorva_SpaFilter_U8(img.data()), -1);
    ZvSpaFilterParams = saved;
    ZvResetSharedState();
}

TEST(ApiFilter, ForwardersRefuseNullPointers) {
    uint8_t buf[64] = {};
    EXPECT_EQ(zorva_EnrollSpeedFastJustify(nullptr, buf, 8, 8), -1);
    EXPECT_EQ(zorva_FFTFilter(nullptr, 0, 8, 8, 0.5f, buf), -1);
    EXPECT_EQ(zorva_NonLinearStretch_U8(buf, 8, 8, nullptr), -1);
    EXPECT_EQ(zorva_NonLinearStretch(nullptr, 8, 8, buf), -1);
    EXPECT_NE(zorva_RawImageEnhance(nullptr, 8, 8, buf), 0);
    EXPECT_NE(zorva_MirrorFill_u8(nullptr, 8, 8, 1, 1, buf), 0);
    EXPECT_NE(zorva_ImageSmooth(nullptr, 8, 8, buf), 0);
}

}  // namespace
