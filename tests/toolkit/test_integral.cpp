/*
 * Checks summed-area tables, box means, local mean and variance, and local minima and maxima.
 * Small cases are worked out by hand; larger random or constructed images are compared with a
 * plain loop over each window, or with the sum placed in it. Windows that cross the border read a
 * mirror image in which the edge pixel is repeated, so the divisor is always the full window area.
 * The vector level set by SetWideLevel stays in force between calls, so tests that step through
 * levels 0 to 2 must put it back for whatever runs next.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <vector>

#include "core/zv_simd.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_integral.h"

namespace {

TEST(Integral, TableOfSums) {
    const std::vector<int32_t> src = {1, 2, 3, 4, 5, 6};  // 2 x 3
    std::vector<int32_t> table(3 * 4, 0);
    // The table has one more row and column than the image, and entry (y, x) sums the pixels above
    // and to the left of it: 12 is 1 + 2 + 4 + 5, and 21 is the whole image. The buffer is passed
    // in zeroed, so the test does not show whether the call writes row 0 and column 0 itself.
    ZvIntegralImage_s32(src.data(), 3, 2, table.data());
    EXPECT_EQ(table, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 21}));
}

TEST(Integral, BoxMeanRoundingAndBorders) {
    // rx = ry = 0 returns the image; a negative value v comes back as v + 1.
    const std::vector<int32_t> v = {5, -3, 0, 7, -1, 2};
    std::vector<int32_t> out(v.size());
    // With an area of 1, -3 becomes -3 + 0.5 = -2.5 and truncates to -2, while -1 becomes -0.5 and
    // truncates to 0.
    ASSERT_EQ(ZvIntegralBoxMean_s32(v.data(), 3, 2, 0, 0, out.data()), 0);
    EXPECT_EQ(out, (std::vector<int32_t>{5, -2, 0, 7, 0, 2}));

    // The half is added after the single-precision quotient and the sum is
    // truncated toward zero: over a 9-wide window, -24/9 = -2.67 gives -2 and
    // -20/9 = -2.22 gives -1.
    struct Case { int32_t centre; int32_t want; };
    for (const Case c : {Case{-24, -2}, Case{-20, -1}, Case{24, 3}, Case{22, 2}}) {
        std::vector<int32_t> row(9, 0);
        row[4] = c.centre;
        std::vector<int32_t> m(row.size());
        // At column 4 a radius of 4 covers the nine columns once each, so the window sum is
        // exactly the centre value. For the positive cases, 24/9 + 0.5 = 3.17 gives 3 and 22/9 +
        // 0.5 = 2.94 gives 2.
        ASSERT_EQ(ZvIntegralBoxMean_s32(row.data(), 9, 1, 4, 0, m.data()), 0);
        EXPECT_EQ(m[4], c.want) << c.centre;
    }

    // A constant 8-bit image keeps its value everywhere, borders included.
    const std::vector<uint8_t> flat(6 * 5, 77);
    std::vector<uint8_t> f(flat.size());
    ASSERT_EQ(ZvIntegralBoxMean_u8(flat.data(), 6, 5, 2, 3, f.data()), 0);
    EXPECT_EQ(f, flat);
    const std::vector<uint16_t> flat16(4 * 4, 60000);
    std::vector<uint16_t> f16(flat16.size());
    // Nine pixels of 60000 add up to 540000, so the window sum needs more than 16 bits.
    ASSERT_EQ(ZvIntegralBoxMean_16u(flat16.data(), 4, 4, 1, 1, f16.data()), 0);
    EXPECT_EQ(f16, flat16);

    // In place, and the symmetric corner of a 3 x 3 window.
    std::vector<uint8_t> img = {0, 9, 18, 27, 36, 45, 54, 63, 72};
    std::vector<uint8_t> sep(9);
    ASSERT_EQ(ZvIntegralBoxMean_u8(img.data(), 3, 3, 1, 1, sep.data()), 0);
    // At the corner, row and column -1 mirror onto 0. Pixel 0 therefore counts four times, 9 and
    // 27 twice and 36 once: 108 / 9 = 12.
    EXPECT_EQ(sep[0], static_cast<uint8_t>((4 * 0 + 2 * 9 + 2 * 27 + 36) / 9.0f + 0.5));
    ASSERT_EQ(ZvIntegralBoxMean_u8(img.data(), 3, 3, 1, 1, img.data()), 0);
    EXPECT_EQ(img, sep);

    // Radii the symmetric border cannot mirror are refused.
    std::vector<uint8_t> untouched(9, 1);
    // A radius of 4 exceeds the width of 3. A radius equal to the image side is still accepted, as
    // the shape {3, 5, 3, 5} further down shows. A refused call must leave the output alone.
    EXPECT_EQ(ZvIntegralBoxMean_u8(sep.data(), 3, 3, 4, 1, untouched.data()), -1);
    EXPECT_EQ(ZvIntegralBoxMean_u8(sep.data(), 3, 3, 1, -1, untouched.data()), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(9, 1));
}

TEST(Integral, MeanVar11) {
    const std::vector<uint8_t> flat(8 * 7, 50);
    std::vector<float> mean(flat.size()), var(flat.size());
    ASSERT_EQ(ZvLocalMeanVar11_8u(flat.data(), 8, 7, 0, mean.data(), var.data()), 0);
    for (size_t i = 0; i < flat.size(); ++i) {
        // The comparison is exact, so the expected value is also formed as sum times a rounded
        // reciprocal of 121; dividing by 121 could differ in the last bit.
        EXPECT_EQ(mean[i], static_cast<float>(50 * 121) * 0.008264462f);
        EXPECT_EQ(var[i], 0.0f);
    }
    // A checkerboard has mean ~ midway and a positive variance.
    std::vector<uint8_t> cb(12 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) cb[y * 12 + x] = ((x + y) % 2) ? 200 : 0;
    std::vector<float> m2(cb.size()), v2(cb.size());
    ASSERT_EQ(ZvLocalMeanVar11_8u(cb.data(), 12, 12, 0, m2.data(), v2.data()), 0);
    // The 11 x 11 window around (6, 6) spans rows and columns 1 to 11 and needs no mirror. It
    // holds 60 pixels of 200 and 61 of 0, so the mean is about 99.2 and the variance close to
    // 10000.
    EXPECT_NEAR(m2[6 * 12 + 6], 100.0f, 1.0f);
    EXPECT_GT(v2[6 * 12 + 6], 9000.0f);
    EXPECT_EQ(ZvLocalMeanVar11_8u(cb.data(), 5, 12, 0, m2.data(), v2.data()), -1);
    EXPECT_EQ(ZvLocalMeanVar11_8u(nullptr, 12, 12, 0, m2.data(), v2.data()), -1);
    EXPECT_EQ(ZvLocalMeanVar11_8u(cb.data(), 12, 12, 0, m2.data(), nullptr), -1);
}

TEST(Integral, LocalExtremes) {
    const std::vector<uint8_t> img = {1, 9, 3, 7, 5, 6, 2, 8, 4};  // 3 x 3
    std::vector<uint8_t> mx(9), mn(9);
    ASSERT_EQ(ZvLocalMinMax_8u(img.data(), 3, 3, 1, 1, mx.data(), mn.data()), 0);
    EXPECT_EQ(mx[0], 9);
    EXPECT_EQ(mn[0], 1);
    EXPECT_EQ(mx[8], 8);
    EXPECT_EQ(mn[8], 4);
    std::vector<uint8_t> onlyMax(9);
    EXPECT_EQ(ZvLocalMinMax_8u(img.data(), 3, 3, 1, 0, onlyMax.data(), nullptr), 0);
    EXPECT_EQ(onlyMax[0], 9);
    EXPECT_EQ(ZvLocalMinMax_8u(img.data(), 3, 3, 4, 0, onlyMax.data(), nullptr), -1);

    const std::vector<uint16_t> w = {100, 65535, 3, 40000, 7, 8};  // 2 x 3
    std::vector<uint16_t> lo(6), hi(6);
    // Argument order differs from the 8-bit function: here rows come before columns and the
    // minimum before the maximum, while ZvLocalMinMax_8u takes width, height, maximum, minimum.
    // Swapping the outputs would go unnoticed at radius 0, where both equal the image.
    ASSERT_EQ(ZvLocalMinMax_16u(w.data(), 2, 3, 0, lo.data(), hi.data()), 0);
    EXPECT_EQ(lo, w);
    EXPECT_EQ(hi, w);
    ASSERT_EQ(ZvLocalMinMax_16u(w.data(), 2, 3, 1, lo.data(), hi.data()), 0);
    // Corner (0,0): window 2 x 2 of 100, 65535, 40000, 7.
    EXPECT_EQ(lo[0], 7);
    EXPECT_EQ(hi[0], 65535);
    EXPECT_EQ(lo[2], 3);
    EXPECT_EQ(hi[5], 65535);
    EXPECT_EQ(ZvLocalMinMax_16u(w.data(), 2, 3, 1, nullptr, hi.data()), -1);
    EXPECT_EQ(ZvLocalMinMax_16u(nullptr, 2, 3, 1, lo.data(), hi.data()), -1);
}

// Every window read plainly, the border mirrored with the edge repeated.
TEST(Integral, LocalExtremesMatchPlainWindowsOnRandomImages) {
    std::mt19937 rng(3);
    const int shapes[][4] = {{40, 196, 5, 5}, {96, 96, 5, 5}, {37, 21, 3, 2}, {17, 33, 0, 4},
                             {5, 4, 5, 4},    {1, 7, 1, 3},   {64, 9, 8, 1}};
    // Maps -1 to 0, -2 to 1, n to n - 1 and n + 1 to n - 2. It folds once, so the result is a
    // valid index only while the radius is no larger than n; {5, 4, 5, 4} sits exactly on that
    // limit.
    auto fold = [](int i, int n) { return i < 0 ? -i - 1 : (i >= n ? 2 * n - 1 - i : i); };
    // Every vector tier the processor has (baseline, AVX2, AVX-512).
    const int32_t levelBefore = zvsimd::SetWideLevel(0);
    // The level changes in the loop's step expression, so level 0 must already be set on entry.
    // The step after level 2 still runs and passes 3, which the restoring call after the loop
    // replaces.
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
    for (const auto& sh : shapes) {
        const int W = sh[0], H = sh[1], rx = sh[2], ry = sh[3];
        std::vector<uint8_t> img(static_cast<size_t>(W) * H);
        for (auto& v : img) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> mx(img.size()), mn(img.size()), onlyMin(img.size());
        ASSERT_EQ(ZvLocalMinMax_8u(img.data(), W, H, rx, ry, mx.data(), mn.data()), 0);
        ASSERT_EQ(ZvLocalMinMax_8u(img.data(), W, H, rx, ry, nullptr, onlyMin.data()), 0);
        EXPECT_EQ(onlyMin, mn);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t hi = 0, lo = 255;
                for (int j = -ry; j <= ry; ++j)
                    for (int i = -rx; i <= rx; ++i) {
                        const uint8_t v = img[static_cast<size_t>(fold(y + j, H)) * W + fold(x + i, W)];
                        hi = std::max(hi, v);
                        lo = std::min(lo, v);
                    }
                ASSERT_EQ(mx[static_cast<size_t>(y) * W + x], hi) << W << "x" << H << " at " << x << "," << y;
                ASSERT_EQ(mn[static_cast<size_t>(y) * W + x], lo) << W << "x" << H << " at " << x << "," << y;
            }
    }
    zvsimd::SetWideLevel(levelBefore);
}

}  // namespace

namespace {

// Tables and window means against plain sums over the edge-repeating mirror,
// on every vector tier; values near the top of the range and sums that wrap.
TEST(Integral, TablesAndMeansMatchPlainSumsOnEveryTier) {
    std::mt19937 rng(5);
    const int shapes[][4] = {{96, 96, 1, 1}, {40, 196, 5, 5}, {37, 21, 3, 2}, {9, 4, 0, 1}, {1, 7, 0, 3},
                             {3, 5, 3, 5}};  // mirrors as wide as the image
    auto fold = [](int i, int n) { return i < 0 ? -i - 1 : (i >= n ? 2 * n - 1 - i : i); };
    const int32_t levelBefore = zvsimd::SetWideLevel(0);
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
        for (const auto& sh : shapes) {
            const int W = sh[0], H = sh[1], rx = sh[2], ry = sh[3];
            SCOPED_TRACE(testing::Message() << W << "x" << H << " r " << rx << "," << ry << " tier " << level);
            std::vector<int32_t> wide(static_cast<size_t>(W) * H);
            for (auto& v : wide) v = static_cast<int32_t>(rng());
            std::vector<int32_t> table(static_cast<size_t>(W + 1) * (H + 1), 0);
            ZvIntegralImage_s32(wide.data(), W, H, table.data());
            for (int y = 0; y <= H; ++y)
                for (int x = 0; x <= W; ++x) {
                    // Full-range values overflow 32 bits. Summing as unsigned makes the wrap well
                    // defined, and the table is compared modulo 2^32 in the same way.
                    uint32_t want = 0;
                    for (int j = 0; j < y; ++j)
                        for (int i = 0; i < x; ++i) want += static_cast<uint32_t>(wide[static_cast<size_t>(j) * W + i]);
                    ASSERT_EQ(static_cast<uint32_t>(table[static_cast<size_t>(y) * (W + 1) + x]), want) << x << "," << y;
                }
            std::vector<uint8_t> img(wide.size());
            std::vector<uint16_t> img16(wide.size());
            for (size_t i = 0; i < img.size(); ++i) {
                img[i] = static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng());
                img16[i] = static_cast<uint16_t>(rng() % 3 == 0 ? 65535 : rng());
            }
            // Signed values, means rounded half up and truncated toward zero.
            std::vector<int32_t> small(wide.size()), m32(wide.size());
            // Values lie within one million of zero, so the largest window here, 121 pixels, sums
            // to at most 121,000,000. That fits int32_t but passes 2^24, where float starts to
            // round the sum.
            for (auto& v : small) v = static_cast<int32_t>(rng() % 2000001) - 1000000;
            ASSERT_EQ(ZvIntegralBoxMean_s32(small.data(), W, H, rx, ry, m32.data()), 0);
            std::vector<uint8_t> m(img.size());
            std::vector<uint16_t> m16(img.size());
            ASSERT_EQ(ZvIntegralBoxMean_u8(img.data(), W, H, rx, ry, m.data()), 0);
            ASSERT_EQ(ZvIntegralBoxMean_16u(img16.data(), W, H, rx, ry, m16.data()), 0);
            // In place: the mirror reads bottom rows again after the rows
            // above them are written.
            std::vector<uint8_t> same = img;
            std::vector<int32_t> same32 = small;
            ASSERT_EQ(ZvIntegralBoxMean_u8(same.data(), W, H, rx, ry, same.data()), 0);
            ASSERT_EQ(ZvIntegralBoxMean_s32(same32.data(), W, H, rx, ry, same32.data()), 0);
            EXPECT_EQ(same, m);
            EXPECT_EQ(same32, m32);
            const float area = static_cast<float>((2 * rx + 1) * (2 * ry + 1));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int32_t s = 0, s16 = 0, s32 = 0;
                    for (int j = -ry; j <= ry; ++j)
                        for (int i = -rx; i <= rx; ++i) {
                            const size_t at = static_cast<size_t>(fold(y + j, H)) * W + fold(x + i, W);
                            s += img[at];
                            s16 += img16[at];
                            s32 += small[at];
                        }
                    const size_t at = static_cast<size_t>(y) * W + x;
                    // The steps must keep this order: sum to float, single-precision division,
                    // then 0.5 added in double, then truncation. Dividing in double could land on
                    // the other side of a rounding step.
                    ASSERT_EQ(m32[at], static_cast<int32_t>(static_cast<int64_t>(
                                           static_cast<double>(static_cast<float>(s32) / area) + 0.5)))
                        << x << "," << y;
                    ASSERT_EQ(m[at], static_cast<uint8_t>(static_cast<double>(static_cast<float>(s) / area) + 0.5))
                        << x << "," << y;
                    ASSERT_EQ(m16[at], static_cast<uint16_t>(static_cast<double>(static_cast<float>(s16) / area) + 0.5))
                        << x << "," << y;
                }
        }
    zvsimd::SetWideLevel(levelBefore);
}

}  // namespace

namespace {

// Byte means round as the single-precision quotient does at every window
// sum next to a rounding step (k + 1/2 and whole k), on every tier, for
// small windows, the largest area that still takes the short road, and
// windows just past it. Windows side by side in one strip of 2 ry + 1 rows
// do not overlap, so each centre pixel gets the sum chosen for it.
TEST(Integral, ByteMeansRoundLikeTheQuotientNextToEveryStep) {
    // everySum tries all sums from 0 to 255 times the area. The larger windows would need too wide
    // an image for that, so they take only the sums near chosen steps.
    struct Shape { int rx, ry; bool everySum; };
    const Shape shapes[] = {{0, 0, true}, {1, 1, true}, {2, 0, true}, {0, 3, true}, {5, 5, true},
                            {15, 263, false},   // area 16337
                            {15, 264, false},   // area 16399: past the reciprocal's bound
                            {16, 10, false}};   // 33 columns wide
    // The level loop below starts at 0 without setting it, so this scope has to put the baseline
    // in force before the first shape.
    const zvtest::BaselineTierScope tiers;
    for (const Shape& sh : shapes) {
        const int taps = 2 * sh.rx + 1, R = 2 * sh.ry + 1, A = taps * R;
        std::vector<int> sums;
        if (sh.everySum) {
            for (int S = 0; S <= 255 * A; ++S) sums.push_back(S);
        } else {
            for (int k : {0, 1, 2, 3, 63, 64, 100, 127, 128, 191, 200, 252, 253, 254, 255}) {
                // The area is odd, so (k + 1/2) * A is never whole and the rounding step lies
                // between c and c + 1. For A = 693 and k = 1, c is 1039: 1039/693 = 1.4993 rounds
                // to 1 and 1040/693 = 1.5007 to 2.
                const int c = (2 * k + 1) * A / 2;
                for (int S : {c - 1, c, c + 1, c + 2, k * A - 1, k * A, k * A + 1})
                    if (S >= 0 && S <= 255 * A) sums.push_back(S);
            }
        }
        const int W = static_cast<int>(sums.size()) * taps;
        std::vector<uint8_t> img(static_cast<size_t>(W) * R, 0);
        for (size_t i = 0; i < sums.size(); ++i) {
            // Spreads the sum over the block as 255s followed by the remainder, so 600 becomes
            // 255, 255, 90. No sum exceeds 255 * A, so the block can always hold it.
            int left = sums[i];
            for (int y = 0; y < R && left > 0; ++y)
                for (int x = 0; x < taps && left > 0; ++x) {
                    const int v = std::min(left, 255);
                    img[static_cast<size_t>(y) * W + i * taps + x] = static_cast<uint8_t>(v);
                    left -= v;
                }
        }
        for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level)) {
            std::vector<uint8_t> m(img.size());
            ASSERT_EQ(ZvIntegralBoxMean_u8(img.data(), W, R, sh.rx, sh.ry, m.data()), 0);
            for (size_t i = 0; i < sums.size(); ++i) {
                const auto want = static_cast<uint8_t>(
                    static_cast<double>(static_cast<float>(sums[i]) / static_cast<float>(A)) + 0.5);
                // Only the centre of a block sees exactly that block; other pixels mix
                // neighbouring blocks or mirrored rows and are not checked.
                ASSERT_EQ(m[static_cast<size_t>(sh.ry) * W + i * taps + sh.rx], want)
                    << "sum " << sums[i] << " area " << A << " tier " << level;
            }
        }
        // The loop ends with level 3 passed in, so the baseline is set again for the next shape.
        zvsimd::SetWideLevel(0);
    }
}

}  // namespace

namespace {

// Signed means over the whole 32-bit range on every tier: sums that wrap,
// quotients past 2^23 and 2^31, both signs next to a half, and one-pixel
// windows that return each value (the negative ones one up).
TEST(Integral, SignedMeansOverTheWholeRangeMatchTheQuotientOnEveryTier) {
    std::mt19937 rng(8);
    // The last shape holds only small values: quotients within a half of 0.
    const int shapes[][4] = {{33, 9, 0, 0}, {40, 7, 1, 1}, {37, 5, 2, 2}, {19, 11, 5, 0}, {48, 6, 1, 1}};
    auto fold = [](int i, int n) { return i < 0 ? -i - 1 : (i >= n ? 2 * n - 1 - i : i); };
    // Float cannot hold every integer beyond 2^24: 16777217 becomes 16777216 before the division,
    // and the expected values include that loss.
    const int32_t edge[] = {INT32_MAX, INT32_MIN, INT32_MIN + 1, -16777216, -16777217, 16777217, 8388609, -8388609,
                            -1, 0, 1, 2, -2, 3, -3};
    const zvtest::BaselineTierScope tiers;
    for (const auto& sh : shapes) {
        const int W = sh[0], H = sh[1], rx = sh[2], ry = sh[3];
        std::vector<int32_t> img(static_cast<size_t>(W) * H);
        // Compares addresses because the second shape has the same radii as the last. It works
        // only while sh is a reference into shapes; a copy would never match.
        const bool small = &sh == &shapes[std::size(shapes) - 1];
        for (size_t i = 0; i < img.size(); ++i) {
            const uint32_t pick = small ? 4 : rng() % 4;
            // A pick of 4 gives -2 to 2, 0 an edge value, 1 a random value shifted down to a
            // varying magnitude, and 2 or 3 the full range.
            img[i] = pick == 4   ? static_cast<int32_t>(rng() % 5) - 2
                     : pick == 0 ? edge[rng() % std::size(edge)]
                     : pick == 1 ? static_cast<int32_t>(rng()) >> (rng() % 31)
                                 : static_cast<int32_t>(rng());
        }
        const float area = static_cast<float>((2 * rx + 1) * (2 * ry + 1));
        std::vector<int32_t> want(img.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint32_t s = 0;
                for (int j = -ry; j <= ry; ++j)
                    for (int i = -rx; i <= rx; ++i)
                        s += static_cast<uint32_t>(img[static_cast<size_t>(fold(y + j, H)) * W + fold(x + i, W)]);
                const double q = static_cast<double>(static_cast<float>(static_cast<int32_t>(s)) / area) + 0.5;
                // INT32_MAX rounds up to 2^31 as a float, so q can reach 2147483648.5, and
                // converting that to int32_t is undefined without the clamp. INT32_MIN gives
                // -2147483647.5 and truncates to -2147483647.
                want[static_cast<size_t>(y) * W + x] = static_cast<int32_t>(std::min(std::max(q, -2147483648.0), 2147483647.0));
            }
        for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level)) {
            std::vector<int32_t> m(img.size());
            ASSERT_EQ(ZvIntegralBoxMean_s32(img.data(), W, H, rx, ry, m.data()), 0);
            // The reference is computed once per shape, so all levels are held to the same values
            // and therefore to each other.
            EXPECT_EQ(m, want) << W << "x" << H << " r " << rx << "," << ry << " tier " << level;
        }
        zvsimd::SetWideLevel(0);
    }
}

}  // namespace
