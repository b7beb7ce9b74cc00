/*
 * Tests the ridge filters in the order they build on each other: angle and offset helpers,
 * orientation of stripes, maxima along and across a direction, directional normalisation, the
 * inverted LoG, and finally the texture repair. Synthetic stripes of known direction give the
 * expected orientation, and a single bright pixel shows the exact reach of the directional maxima.
 * The repair test then fails its allocations one at a time and checks that a reported failure
 * leaves the output alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_ridge.h"

namespace {

using U16 = std::vector<uint16_t>;

TEST(Ridge, FastAtan2Deg) {
    EXPECT_EQ(ZvFastAtan2Deg(0, 1), 0.0f);
    // The first argument is y and the second x, and results run from 0 up to 360 rather than
    // turning negative. The axes must be exact; the angles between them may be off by 0.01.
    EXPECT_EQ(ZvFastAtan2Deg(1, 0), 90.0f);
    EXPECT_EQ(ZvFastAtan2Deg(0, -1), 180.0f);
    EXPECT_EQ(ZvFastAtan2Deg(-1, 0), 270.0f);
    EXPECT_EQ(ZvFastAtan2Deg(0, 0), 0.0f);
    // Steps of 7 from 1 to 358 visit all four quadrants without landing on an axis, which the
    // exact checks above cover.
    for (float deg = 1.0f; deg < 360.0f; deg += 7.0f) {
        const float r = deg * 3.14159265f / 180.0f;
        EXPECT_NEAR(ZvFastAtan2Deg(std::sin(r), std::cos(r)), deg, 0.01f) << deg;
    }
}

TEST(Ridge, DirectionOffsets) {
    EXPECT_EQ(ZvDirectionColOffset(60, 1), 0);  // 0.5 rounds toward zero here only
    // The exact product is 1.5, which also goes toward zero and gives 1.
    EXPECT_EQ(ZvDirectionColOffset(60, 3), 1);
    EXPECT_EQ(ZvDirectionRowOffset(30, 1), 1);   // 0.5 away from zero
    EXPECT_EQ(ZvDirectionColOffset(120, 1), -1);
    EXPECT_EQ(ZvDirectionColOffset(0, 3), 3);
    EXPECT_EQ(ZvDirectionRowOffset(0, 3), 0);
    EXPECT_EQ(ZvDirectionColOffset(90, 25), 0);
    EXPECT_EQ(ZvDirectionRowOffset(90, 25), 25);
    EXPECT_EQ(ZvDirectionColOffset(45, 2), 1);  // 1.414
    // The cosine would give -1, but directions run from 0 to 179, so 180 is answered with 0
    // instead of being wrapped.
    EXPECT_EQ(ZvDirectionColOffset(180, 1), 0);  // outside the table
}

// Horizontal stripes vary with y and so run along the rows. Grey values stay within 28 to 228, and
// one period is about 7.9 pixels.
U16 Stripes(int rows, int cols, bool horizontal) {
    U16 img(rows * cols);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            img[y * cols + x] = uint16_t(128 + 100 * std::sin(0.8 * (horizontal ? y : x)));
    return img;
}

TEST(Ridge, OrientationOfStripes) {
    const int rows = 30, cols = 32;
    for (bool horizontal : {true, false}) {
        const U16 img = Stripes(rows, cols, horizontal);
        // The fill of 999 makes a pixel that was never written fail the 179 limit below. That
        // limit covers the whole image, while the exact direction is required only 6 pixels in
        // from the border.
        U16 ori(img.size(), 999);
        ASSERT_EQ(ZvRidgeOrientation_16u(img.data(), rows, cols, ori.data()), 0);
        for (int y = 6; y < rows - 6; ++y)
            for (int x = 6; x < cols - 6; ++x) ASSERT_EQ(ori[y * cols + x], horizontal ? 0 : 90) << y << "," << x;
        for (uint16_t o : ori) EXPECT_LE(o, 179);
    }
}

TEST(Ridge, DirectionalMaxSpreadsAlongAndAcross) {
    const int rows = 9, cols = 9;
    U16 img(rows * cols, 10), dst(img.size());
    img[4 * cols + 4] = 200;
    const U16 along(img.size(), 0);  // direction 0: along the row
    ZvDirectionalMax_16u(img.data(), along.data(), rows, cols, dst.data());
    // The reach is 3 pixels each way: columns 1 to 7 take the 200, columns 0 and 8 keep 10. The
    // row above stays at 10, so the maximum runs along a line, not over a square.
    for (int x = 0; x < cols; ++x) EXPECT_EQ(dst[4 * cols + x], std::abs(x - 4) <= 3 ? 200 : 10) << x;
    EXPECT_EQ(dst[3 * cols + 4], 10);
    // The same direction map is passed, but the search now runs at right angles to it, down the
    // column.
    ZvCrossDirectionalMax_16u(img.data(), along.data(), rows, cols, dst.data());
    for (int y = 0; y < rows; ++y) EXPECT_EQ(dst[y * cols + 4], std::abs(y - 4) <= 3 ? 200 : 10) << y;
    EXPECT_EQ(dst[4 * cols + 5], 10);
}

TEST(Ridge, DirectionalNormalize) {
    const int rows = 24, cols = 24;
    const U16 flat(rows * cols, 90);
    U16 out(flat.size(), 7);
    ASSERT_EQ(ZvDirectionalNormalize_16u(flat.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, U16(flat.size(), 0));  // the envelopes meet
    const U16 img = Stripes(rows, cols, false);
    ASSERT_EQ(ZvDirectionalNormalize_16u(img.data(), rows, cols, out.data()), 0);
    for (uint16_t v : out) EXPECT_LE(v, 255);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 200);
    EXPECT_EQ(ZvDirectionalNormalize_16u(nullptr, rows, cols, out.data()), -1);
}

TEST(Ridge, InvertedLoG) {
    const int rows = 12, cols = 14;
    const U16 flat(rows * cols, 50);
    std::vector<int16_t> out(flat.size(), 7);
    ASSERT_EQ(ZvInvertedLoG_16u(flat.data(), rows, cols, out.data()), 0);
    // A constant image has no range to stretch and ends at 255, not 0.
    EXPECT_EQ(out, std::vector<int16_t>(flat.size(), 255));
    const U16 img = Stripes(rows, cols, true);
    ASSERT_EQ(ZvInvertedLoG_16u(img.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
    EXPECT_EQ(ZvInvertedLoG_16u(img.data(), 4, cols, out.data()), -3);  // the Laplacian needs 5 rows
}

TEST(Ridge, TextureRepair) {
    const int rows = 32, cols = 30;
    std::mt19937 rng(8);
    U16 img = Stripes(rows, cols, false);
    // The noise is -20 to 20. The cast to int comes before the subtraction, because an unsigned
    // remainder would wrap below zero. Stripes plus noise stay within 8 to 248, so the clamp is
    // only a guard.
    for (auto& v : img) v = uint16_t(std::clamp<int>(v + int(rng() % 41) - 20, 0, 254));
    U16 out(img.size(), 7);
    ASSERT_EQ(ZvRidgeTextureRepair_16u(img.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
    U16 keep(img.size(), 7);
    EXPECT_EQ(ZvRidgeTextureRepair_16u(img.data(), 3, cols, keep.data()), -1);
    // Three rows are refused as bad input with -1; four pass that check but give -3, the same code
    // the inverted LoG returns for four rows.
    EXPECT_EQ(ZvRidgeTextureRepair_16u(img.data(), 4, cols, keep.data()), -3);
    EXPECT_EQ(ZvRidgeTextureRepair_16u(nullptr, rows, cols, keep.data()), -1);
    zvtest::ResetAllocCount();
    ASSERT_EQ(ZvRidgeTextureRepair_16u(img.data(), rows, cols, out.data()), 0);
    const int total = zvtest::AllocCount();
    for (int k = 0; k < total; ++k) {
        zvtest::AllocFault f(k);
        U16 o(img.size(), 7);
        const int32_t rc = ZvRidgeTextureRepair_16u(img.data(), rows, cols, o.data());
        // Failures inside the optional envelope step are skipped.
        if (rc != 0) {
            EXPECT_TRUE(rc == -2 || rc == -3 || rc == -4 || rc == -5) << k << " " << rc;
            EXPECT_EQ(o, U16(img.size(), 7));
        }
    }
}

}  // namespace
