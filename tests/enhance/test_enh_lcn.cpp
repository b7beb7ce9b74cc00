/*
 * Covers the building blocks of local contrast normalisation (edge padding, 1-2-1 smoothing,
 * min-max stretch, 11 x 11 box mean) and then the whole operation. The blocks are compared with
 * small results worked out by hand, the whole with properties such as flat images coming back
 * unchanged. Several functions work in place, so the failure cases compare the image with a copy
 * taken beforehand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_lcn.h"

namespace {

using U8 = std::vector<uint8_t>;

TEST(Lcn, PadReplicateCopiesEdgesAndCorners) {
    const U8 src = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
    U8 dst(7 * 6, 0);
    // The margins are split evenly: (7 - 3) / 2 = 2 columns and (6 - 2) / 2 = 2 rows on each side.
    // A target smaller than the source, as below, is left as it was.
    ZvPadReplicate_8u(src.data(), 3, 2, dst.data(), 7, 6);
    const U8 want = {1, 1, 1, 2, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3,
                     4, 4, 4, 5, 6, 6, 6, 4, 4, 4, 5, 6, 6, 6, 4, 4, 4, 5, 6, 6, 6};
    EXPECT_EQ(dst, want);
    U8 small(4, 9);
    ZvPadReplicate_8u(src.data(), 3, 2, small.data(), 2, 2);
    EXPECT_EQ(small, U8(4, 9));
}

TEST(Lcn, SmoothingCopiesThinImagesAndInPlaceReturnsOne) {
    U8 thin = {10, 200, 30, 40, 50, 250};
    U8 out(6);
    ZvSmooth121_8u(thin.data(), out.data(), 2, 3);
    EXPECT_EQ(out, thin);
    U8 img(5 * 4, 0);
    // A single bright pixel shows the kernel weights in sixteenths: 160 * 4 / 16 = 40 at the
    // centre, 20 beside it and 10 on the diagonal.
    img[2 * 5 + 2] = 160;
    ASSERT_EQ(ZvSmooth121InPlace_8u(img.data(), 5, 4), 1);
    EXPECT_EQ(img[2 * 5 + 2], 40);
    EXPECT_EQ(img[1 * 5 + 2], 20);
    EXPECT_EQ(img[1 * 5 + 1], 10);
    U8 keep = img;
    zvtest::AllocFault fault(0);
    EXPECT_EQ(ZvSmooth121InPlace_8u(img.data(), 5, 4), -1);
    EXPECT_EQ(img, keep);
}

TEST(Lcn, StretchUsesTheExtremes) {
    U8 img = {200, 50, 100, 60};
    ZvMinMaxStretchInPlace_8u(img.data(), 2, 2);
    // With extremes 50 and 200, 100 becomes 50 * 255 / 150 = 85 and 60 becomes 17. A flat image
    // has no span to divide by and stays as it is.
    EXPECT_EQ(img, (U8{255, 0, 85, 17}));
    U8 flat(6, 33);
    ZvMinMaxStretchInPlace_8u(flat.data(), 3, 2);
    EXPECT_EQ(flat, U8(6, 33));
}

TEST(Lcn, BoxMean11OnlyWhereTheWindowFits) {
    std::mt19937 rng(1);
    std::vector<int32_t> v(11 * 11);
    // The range 0..65025 is that of squared 8-bit pixels, 255 * 255 being the largest.
    for (auto& x : v) x = (int32_t)(rng() % 65026);
    const int64_t sum = std::accumulate(v.begin(), v.end(), int64_t{0});
    ASSERT_EQ(ZvBoxMean11_32s(v.data(), 11, 11), 0);
    // Index 60 is the centre of the 11 x 11 plane, the one place where the window fits. The factor
    // 17 / 2048 stands in for 1 / 121.
    for (int32_t i = 0; i < 121; ++i)
        EXPECT_EQ(v[i], i == 60 ? (int32_t)(((uint32_t)sum * 17u) >> 11) : 0);
    std::vector<int32_t> w(12 * 12, 100);
    ASSERT_EQ(ZvBoxMean11_32s(w.data(), 12, 12), 0);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x)
            EXPECT_EQ(w[y * 12 + x], (y >= 5 && y <= 6 && x >= 5 && x <= 6) ? (12100 * 17) >> 11 : 0);
    std::vector<int32_t> tiny(10 * 10, 4);
    EXPECT_EQ(ZvBoxMean11_32s(tiny.data(), 10, 10), -1);
    zvtest::AllocFault fault(0);
    EXPECT_EQ(ZvBoxMean11_32s(w.data(), 12, 12), -1);
}

TEST(Lcn, UniformAndSinglePixelImagesComeBack) {
    for (uint8_t v : {uint8_t{0}, uint8_t{15}, uint8_t{100}, uint8_t{227}}) {
        U8 one = {v};
        ASSERT_EQ(ZvLocalContrastNormDefault_8u(one.data(), 1, 1), 0);
        EXPECT_EQ(one[0], v);
        U8 flat(9 * 7, v);
        ASSERT_EQ(ZvLocalContrastNorm_8u(flat.data(), 9, 7, 0.8f), 0);
        EXPECT_EQ(flat, U8(9 * 7, v));
    }
    // Bright flat areas (mean of squares below the squared mean, mean 256)
    // stay sound.
    U8 white(12 * 12, 255);
    // With that factor 255 averages to (30855 * 17) >> 11 = 256, and its square to 65310, which is
    // below 256 * 256 = 65536.
    ASSERT_EQ(ZvLocalContrastNorm_8u(white.data(), 12, 12, 0.8f), 0);
    for (uint8_t p : white) EXPECT_GE(p, 250);
}

TEST(Lcn, GainSpreadsAWeakPatternAndFailuresLeaveTheImage) {
    U8 img(24 * 20);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 24; ++x) img[y * 24 + x] = (uint8_t)(120 + ((x / 2) & 1) * 8);
    U8 out = img;
    ASSERT_EQ(ZvLocalContrastNorm_8u(out.data(), 24, 20, 0.8f), 0);
    int32_t lo = 255, hi = 0;
    for (uint8_t p : out) lo = std::min<int32_t>(lo, p), hi = std::max<int32_t>(hi, p);
    EXPECT_GT(hi - lo, 8);
    EXPECT_EQ(ZvLocalContrastNorm_8u(nullptr, 24, 20, 0.8f), -1);
    const int32_t total = zvtest::ForEachAllocFailure([&](int32_t k) {
        U8 keep = img;
        EXPECT_EQ(ZvLocalContrastNorm_8u(keep.data(), 24, 20, 0.8f), k < 0 ? 0 : -1) << k;
        if (k >= 0) {
            EXPECT_EQ(keep, img);
        }
    });
    EXPECT_GE(total, 5);
}

}  // namespace
