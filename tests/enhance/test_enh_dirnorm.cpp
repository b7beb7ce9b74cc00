/*
 * Checks the steps of a direction-guided normalisation and then the whole: direction from tensor
 * sums, offset tables per degree, an integer arctangent, maximum filters along and across the
 * direction, and the final stretch to nearly the full 0 to 255 range. The single steps are
 * compared with hand-worked values, the whole with flat and striped images, in place and under
 * memory failures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_dirnorm.h"

namespace {

using I16 = std::vector<int16_t>;

TEST(DirNorm, WorkedTensorDirections) {
    struct Case { int32_t sxx, syy, sxy, theta; };
    for (const Case& c : {Case{0, 0, 32501, 46}, Case{7, 7, 32513, 135}, Case{100, 0, 32513, 90},
                          Case{0, 1000, 32501, 0}}) {
        EXPECT_EQ(ZvTensorDirection(c.sxx, c.syy, c.sxy), c.theta) << c.sxx << " " << c.syy << " " << c.sxy;
    }
}

TEST(DirNorm, OffsetTablesRoundHalvesAway) {
    auto dx = ZvDirectionOffsetsDx();
    auto dy = ZvDirectionOffsetsDy();
    // Row is the angle in degrees and entry s the offset at distance s + 1, so this is 3 * sin(30)
    // = 1.5, rounded to 2. The -1.5 at 120 degrees must become -2, which rounding halves upwards
    // would miss.
    EXPECT_EQ(dy[30][2], 2);
    EXPECT_EQ(dy[150][2], 2);
    EXPECT_EQ(dx[60][2], 2);
    EXPECT_EQ(dx[120][2], -2);
    EXPECT_EQ(dx[0][24], 25);
    EXPECT_EQ(dy[90][0], 1);
    EXPECT_EQ(dx[90][0], 0);
    EXPECT_EQ(dx[179][0], -1);
}

TEST(DirNorm, CordicAtan2Quadrants) {
    struct Case { int32_t y, x; int16_t angle; int32_t mag; };
    // Angles are radians times 4096, so pi is 12868 and pi / 4 is 3217. The zero vector yields pi,
    // and the magnitude of (1, 1) comes back as 1, not 1.41.
    for (const Case& c : {Case{0, 5, 0, 5}, Case{0, -5, 12868, 5}, Case{0, 0, 12868, 0}, Case{-3, 0, -6434, 3},
                          Case{3, 0, 6434, 3}, Case{1, 1, 3217, 1}, Case{-1, 1, -3217, 1}, Case{1, -1, 9651, 1},
                          Case{-1, -1, -9651, 1}}) {
        // Copies, because the call returns the magnitude through x.
        int32_t y = c.y, x = c.x;
        EXPECT_EQ(ZvCordicAtan2Q12(&y, &x), c.angle) << c.y << "," << c.x;
        EXPECT_EQ(x, c.mag);
    }
    {
        // Extreme inputs stay defined; the magnitude saturates.
        int32_t ey = INT32_MIN, ex = INT32_MIN;
        // Both inputs equal and negative give -3/4 pi. INT32_MIN has no positive counterpart in 32
        // bits, and the true length would not fit either.
        EXPECT_EQ(ZvCordicAtan2Q12(&ey, &ex), -12868 + 3217);
        EXPECT_EQ(ex, INT32_MAX);
    }
    int32_t y = 4096, x = 4096 * 3;  // ~0.3217 rad
    const int16_t a = ZvCordicAtan2Q12(&y, &x);
    // atan(1/3) * 4096 is 1318 and 4096 * sqrt(10) is 12953; the tolerances allow for the few
    // rotation steps.
    EXPECT_NEAR(a, 1318, 120);
    EXPECT_NEAR(x, 12953, 600);  // four steps leave a coarse magnitude
}

TEST(DirNorm, FlatImageGivesZeroAndDirection46) {
    I16 flat(20 * 24, 90), out(20 * 24, 5);
    std::vector<uint16_t> dir(flat.size());
    ASSERT_EQ(ZvRidgeDirection_16s(flat.data(), 20, 24, dir.data()), 0);
    EXPECT_EQ(dir, std::vector<uint16_t>(flat.size(), 46));
    ASSERT_EQ(ZvDirectionalNormalize(flat.data(), 20, 24, out.data()), 0);
    EXPECT_EQ(out, I16(flat.size(), 0));
}

I16 Stripes(int32_t rows, int32_t cols) {
    I16 img((size_t)rows * cols);
    // Bands three columns wide, light at 150 to 153 and dark at 69 or 70; the small ripple keeps
    // the bands from being perfectly flat.
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            img[(size_t)y * cols + x] = (int16_t)(((x / 3) & 1) ? 150 + (y & 3) : 70 - (x & 1));
    return img;
}

TEST(DirNorm, StripesSpanTheRangeInPlaceToo) {
    const int32_t rows = 30, cols = 27;
    const I16 img = Stripes(rows, cols);
    std::vector<uint16_t> dir(img.size());
    ASSERT_EQ(ZvRidgeDirection_16s(img.data(), rows, cols, dir.data()), 0);
    EXPECT_NEAR(dir[15 * cols + 13], 90, 2);  // ridges along the columns
    I16 out(img.size());
    ASSERT_EQ(ZvDirectionalNormalize(img.data(), rows, cols, out.data()), 0);
    EXPECT_LT(*std::min_element(out.begin(), out.end()), 10);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 245);
    I16 in = img;
    ASSERT_EQ(ZvDirectionalNormalize(in.data(), rows, cols, in.data()), 0);
    // Equal results mean that no output may be written while the input under it is still needed.
    EXPECT_EQ(in, out);
}

TEST(DirNorm, EnvelopePassesFollowTheDirection) {
    // One bright pixel; direction 0 spreads it along the row, cross along
    // the column.
    std::vector<uint16_t> src(7 * 7, 10), dir(7 * 7, 0), out(7 * 7);
    src[3 * 7 + 3] = 200;
    ASSERT_EQ(ZvOrientedMax_16u(src.data(), dir.data(), 7, 7, out.data()), 0);
    // The bright pixel in the centre reaches both ends of the row, so the filter looks at least 3
    // pixels each way.
    for (int x = 0; x < 7; ++x) EXPECT_EQ(out[3 * 7 + x], 200);
    EXPECT_EQ(out[2 * 7 + 3], 10);
    ASSERT_EQ(ZvOrientedMaxCross_16u(src.data(), dir.data(), 7, 7, out.data()), 0);
    for (int y = 0; y < 7; ++y) EXPECT_EQ(out[y * 7 + 3], 200);
    EXPECT_EQ(out[3 * 7 + 2], 10);
    EXPECT_EQ(ZvOrientedMax_16u(nullptr, dir.data(), 7, 7, out.data()), -1);
}

TEST(DirNorm, RefusalsAndMemoryFailuresLeaveDst) {
    const int32_t rows = 12, cols = 10;
    const I16 img = Stripes(rows, cols);
    I16 out(img.size(), 3);
    EXPECT_EQ(ZvDirectionalNormalize(nullptr, rows, cols, out.data()), -1);
    EXPECT_EQ(ZvDirectionalNormalize(img.data(), 0, cols, out.data()), -1);
    int32_t n = 0;
    for (int32_t k = 0;; ++k) {
        zvtest::AllocFault fault(k);
        const int32_t r = ZvDirectionalNormalize(img.data(), rows, cols, out.data());
        // The loop has no bound of its own: it ends once k lies past the last allocation and the
        // call succeeds. Until then the 3s in out must survive.
        if (r == 0) break;
        EXPECT_TRUE(r == -2 || r == -3 || r == -7) << r;
        EXPECT_EQ(out, I16(img.size(), 3));
        n += r == -7;
    }
    // Makes sure that the -7 path was really reached at least once.
    EXPECT_GT(n, 0);
    int16_t a = 0;
    EXPECT_EQ(ZvCopyPlane_16s(img.data(), out.data(), rows, cols, &a), 0);
    EXPECT_EQ(out, img);
    EXPECT_EQ(ZvCopyPlane_16s(img.data(), out.data(), rows, cols, nullptr), -1);
}

}  // namespace
