/*
 * Runs the ridge direction plane, the Gabor repair filter and the texture repair on flat planes,
 * whose answers are known, and on stripes, which have one dominant direction. The failure tests
 * refuse one allocation at a time: a callback gets the index k of the refused allocation, or a
 * negative k for the run without a fault. A refused allocation in the filter must end either in an
 * error code with dst untouched or in the output of the clean run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_gabor.h"

namespace {

using U8 = std::vector<uint8_t>;
using U16 = std::vector<uint16_t>;
using I16 = std::vector<int16_t>;

TEST(BlockRidgeDirection, FlatIs135AndOddEdgesStayZero) {
    const U8 half(4 * 5, 77);  // 5 wide, 4 high
    U8 dir(9 * 11, 0xAA);
    // Row 8 and column 10 have no half pixel behind them, since 4 * 2 = 8 rows and 5 * 2 = 10
    // columns are covered, so they must still read 0 after the call.
    for (auto& v : dir) v = 0;
    ZvBlockRidgeDirection_8u(half.data(), 5, 4, dir.data(), 11);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(dir[y * 11 + x], (y < 8 && x < 10) ? 135 : 0);
}

TEST(BlockRidgeDirection, StripesGiveTheRidgeDirection) {
    const int32_t W = 20, H = 20;
    U8 vert(W * H), horiz(W * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            vert[y * W + x] = (uint8_t)(((x / 2) & 1) ? 200 : 40);
            horiz[y * W + x] = (uint8_t)(((y / 2) & 1) ? 200 : 40);
        }
    U8 dv(4 * W * H), dh(4 * W * H);
    // The output is twice the input in both directions, hence the stride 2 * W. The value checked
    // at row 20, column 20 comes from half pixel (10, 10), far from the borders.
    ZvBlockRidgeDirection_8u(vert.data(), W, H, dv.data(), 2 * W);
    ZvBlockRidgeDirection_8u(horiz.data(), W, H, dh.data(), 2 * W);
    // A = sum(gx^2 - gy^2) > 0, B = 0: d = 45, e = 90 (ridges along the
    // columns); horizontal stripes: d = 135, e = 0.
    EXPECT_EQ(dv[20 * 2 * W + 20], 90);
    EXPECT_EQ(dh[20 * 2 * W + 20], 0);
}

TEST(GaborFilter, FlatImageKeepsItsLevelAndRefusals) {
    const U8 flat(12 * 14, 90);
    I16 out(flat.size(), -1);
    ASSERT_EQ(ZvGaborRepairFilter_8u(flat.data(), 12, 14, out.data()), 0);
    for (int16_t v : out) EXPECT_NEAR(v, 90, 1);
    EXPECT_EQ(ZvGaborRepairFilter_8u(nullptr, 12, 14, out.data()), -1);
    EXPECT_EQ(ZvGaborRepairFilter_8u(flat.data(), 0, 14, out.data()), -1);
    // The first five blocks are always needed; a later one (the direction's
    // Sobel table) is reported or changes nothing.
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        I16 keep(flat.size(), 3);
        const int32_t r = ZvGaborRepairFilter_8u(flat.data(), 12, 14, keep.data());
        // Success is accepted for the clean run and from the sixth allocation on, and then the
        // pixels must equal the earlier result. The return leaves just this callback, not the
        // test.
        if (k < 0 || (k >= 5 && r == 0)) {
            EXPECT_EQ(keep, out) << k;
            return;
        }
        EXPECT_EQ(r, -2) << k;
        EXPECT_EQ(keep, I16(flat.size(), 3)) << k;
    });
    EXPECT_GT(walked, 5);
}

// Every allocation failed in turn on a striped plane: -2 with dst
// untouched, or (the direction's Sobel table, which is recomputed per
// window instead) success with the very same output.
TEST(GaborFilter, EveryAllocationFailureIsReportedOrChangesNothing) {
    const int32_t rows = 20, cols = 18;
    U8 img(rows * cols);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) img[y * cols + x] = (uint8_t)((((x + 2 * y) / 3) & 1) ? 190 : 50);
    // Filled by the run with negative k, so that run has to come before the first faulted run that
    // returns 0.
    I16 clean(img.size(), 0);
    int32_t reported = 0;
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        I16 out(img.size(), 3);
        const int32_t r = ZvGaborRepairFilter_8u(img.data(), rows, cols, out.data());
        if (k < 0) {
            ASSERT_EQ(r, 0);
            clean = out;
        } else if (r == 0) {
            EXPECT_EQ(out, clean) << k;
        } else {
            EXPECT_EQ(r, -2) << k;
            EXPECT_EQ(out, I16(img.size(), 3)) << k;
            ++reported;
        }
    });
    EXPECT_GE(reported, 5);
    // A larger walk than the number of reports means at least one refused allocation still ended
    // in success.
    EXPECT_GT(walked, reported);
}

TEST(GaborTextureRepair, RepairsStripesAndReportsEachFailure) {
    const int32_t rows = 24, cols = 22;
    std::mt19937 rng(9);
    // With 0x100 added, pixels run from 60 + 0 + 256 = 316 to 170 + 19 + 256 = 445, beyond 8 bits,
    // yet the output must lie in 0..255.
    U16 img(rows * cols);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            img[y * cols + x] = (uint16_t)((((x + y) / 3) & 1) ? 170 : 60) + (uint16_t)(rng() % 20) + 0x100;
    I16 out(img.size(), -1);
    ASSERT_EQ(ZvGaborTextureRepair(img.data(), rows, cols, out.data()), 0);
    for (int16_t v : out) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
    }
    EXPECT_EQ(ZvGaborTextureRepair(img.data(), rows, cols, nullptr), -3);
    EXPECT_EQ(ZvGaborTextureRepair(img.data(), 0, cols, out.data()), -3);
    {
        zvtest::AllocFault fault(0);
        EXPECT_EQ(ZvGaborTextureRepair(img.data(), rows, cols, out.data()), -1);
    }
    int32_t total;
    {
        zvtest::AllocFault count(-1);
        ASSERT_EQ(ZvGaborTextureRepair(img.data(), rows, cols, out.data()), 0);
        total = zvtest::AllocCount();
    }
    // Failures inside the direction table (recomputed instead) and the final
    // quantisation (result not examined) still succeed.
    bool sawSmoothing = false;
    // Index 0 was covered above and has its own code, -1, so the walk starts at 1.
    for (int32_t k = 1; k < total; ++k) {
        zvtest::AllocFault fault(k);
        const int32_t r = ZvGaborTextureRepair(img.data(), rows, cols, out.data());
        ASSERT_TRUE(r == -3 || r == -2 || r == 0) << k << " " << r;
        sawSmoothing |= r == -2;
    }
    EXPECT_TRUE(sawSmoothing);
}

}  // namespace
