/*
 * Tests the stages of the large enhancement one by one, then the whole chain through
 * ZvImageEnhanceBig. The texture repair is run with guides and data chosen so that the weighted
 * mean is known, and the small helpers are compared with values worked out by hand. The chain is
 * then run on flat and ridged images and with allocations failing, where the caller's output must
 * stay as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "support/ridges.h"
#include "enhance/zv_enh_bigenh.h"

namespace {

using U16 = std::vector<uint16_t>;

U16 Ridges(int32_t rows, int32_t cols, uint32_t seed) { return zvtest::NoisyRidges16(rows, cols, seed); }

TEST(TextureRepair, ZeroGuideKeepsOnlyTheCentre) {
    const U16 data = Ridges(14, 13, 1);
    const U16 guide(data.size(), 0);
    U16 dst(data.size());
    ASSERT_EQ(ZvTextureRepair(data.data(), guide.data(), 14, 13, dst.data(), 7), 0);
    // The output carries 8 fraction bits, so a pixel kept alone comes out as 256 times its level;
    // this fits 16 bits just for levels up to 255.
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(dst[i], data[i] * 256u);
}

TEST(TextureRepair, FlatDataStaysFlatWhateverTheWeights) {
    const U16 data(30 * 28, 100);
    const U16 guide = Ridges(30, 28, 2);
    U16 dst(data.size());
    ASSERT_EQ(ZvTextureRepair(data.data(), guide.data(), 30, 28, dst.data(), 7), 0);
    EXPECT_EQ(dst, U16(data.size(), 25600));
    EXPECT_EQ(ZvTextureRepair(nullptr, guide.data(), 30, 28, dst.data(), 7), -1);
    // A failed allocation gives the same -1 as a null pointer, so the code alone cannot tell them
    // apart.
    zvtest::AllocFault f(3);
    EXPECT_EQ(ZvTextureRepair(data.data(), guide.data(), 30, 28, dst.data(), 7), -1);
}

TEST(TextureRepair, OnlyMatchingFarPatchesContribute) {
    // Stripes of period 12 along x with a contrast of 200: partners shifted
    // by a multiple of 12 columns match exactly (weight 256, same value),
    // any other shift mismatches at least 2 columns in 12 (mean squared
    // difference >= 6666, weight 0), so the centre keeps its own level.
    const int32_t rows = 30, cols = 48;
    U16 data((size_t)rows * cols);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) data[(size_t)y * cols + x] = (uint16_t)((x % 12) < 6 ? 40 : 240);
    U16 dst(data.size());
    ASSERT_EQ(ZvTextureRepair(data.data(), data.data(), rows, cols, dst.data(), 7), 0);
    for (int32_t y = 8; y < 22; ++y)
        for (int32_t x = 8; x < 40; ++x) EXPECT_NEAR(dst[y * cols + x] / 256.0, data[y * cols + x], 1.0) << y << "," << x;
}

TEST(BigEnhance, Helpers) {
    const U16 half = {0, 100, 200, 40};  // 2 x 2
    std::vector<int16_t> up(3 * 3);
    ASSERT_EQ(ZvUpsample2x_16u(half.data(), 2, 2, 3, 3, up.data()), 0);
    // Source pixels land on even rows and columns, and the gaps are averages: 50 from 0 and 100,
    // and the centre (0 + 100 + 200 + 40) / 4 = 85.
    EXPECT_EQ(up, (std::vector<int16_t>{0, 50, 100, 100, 85, 70, 200, 120, 40}));
    EXPECT_EQ(ZvUpsample2x_16u(half.data(), 1, 2, 3, 3, up.data()), -1);
    const U16 src = {10, 20, 30, 40};
    std::vector<int16_t> same(4);
    ASSERT_EQ(ZvResizeBilinear_16u(src.data(), 2, 2, 2, 2, same.data()), 0);
    EXPECT_EQ(same, (std::vector<int16_t>{10, 20, 30, 40}));
    std::vector<int16_t> one(3);
    ASSERT_EQ(ZvResizeBilinear_16u(src.data(), 1, 4, 1, 3, one.data()), 0);  // single row stays in bounds
    U16 s = {5, 10, 15}, st(3);
    ASSERT_EQ(ZvMinMaxStretch_16u(s.data(), 1, 3, st.data()), 0);
    // (10 - 5) * 255 / 10 = 127.5 is cut to 127. A plane without range, as below, becomes all
    // zeros.
    EXPECT_EQ(st, (U16{0, 127, 255}));
    U16 flat = {7, 7}, fs(2);
    ASSERT_EQ(ZvMinMaxStretch_16u(flat.data(), 1, 2, fs.data()), 0);
    EXPECT_EQ(fs, (U16{0, 0}));
    U16 a = {255, 0}, b = {255, 255}, bl(2);
    ASSERT_EQ(ZvBlendEnhance_16u(a.data(), b.data(), 1, 2, bl.data()), 0);
    // A full second image over a black first one leaves 89, about 0.35 of 255.
    EXPECT_EQ(bl, (U16{255, 89}));
}

TEST(BigEnhance, FlatFailsRidgesSucceedAndFailuresLeaveDst) {
    U16 flat(32 * 32, 90), dst(32 * 32, 7);
    EXPECT_EQ(ZvImageEnhanceBig(flat.data(), 32, 32, dst.data()), -3);
    EXPECT_EQ(dst, U16(32 * 32, 7));
    EXPECT_EQ(ZvImageEnhanceBig(nullptr, 32, 32, dst.data()), -1);
    const U16 img = Ridges(36, 34, 3);
    U16 out(img.size());
    ASSERT_EQ(ZvImageEnhanceBig(img.data(), 36, 34, out.data()), 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
    int32_t total;
    {
        // -1 fails nothing and just counts; the total is read while this object is still alive.
        zvtest::AllocFault count(-1);
        ASSERT_EQ(ZvImageEnhanceBig(img.data(), 36, 34, out.data()), 0);
        total = zvtest::AllocCount();
    }
    for (int32_t k = 0; k < total; k += 5) {
        zvtest::AllocFault f(k);
        // The code depends on the stage that failed, but dst must be untouched for all sampled k,
        // so the chain may not write its result while a step can still fail.
        U16 keep(img.size(), 7);
        const int32_t r = ZvImageEnhanceBig(img.data(), 36, 34, keep.data());
        EXPECT_TRUE(r == -2 || r == -3 || r == -5 || r == -8) << k << " " << r;
        EXPECT_EQ(keep, U16(img.size(), 7));
    }
}

}  // namespace
