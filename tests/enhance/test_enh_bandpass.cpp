/*
 * Checks the fixed-point Gaussian filter, the robust range and stretch, and the band filter on
 * small synthetic planes. RefGauss recomputes the Gaussian with plain loops from the weights of
 * ZvGaussKernel1D, and the filter must agree with it bit for bit. The other tests pin return
 * codes, the output left behind by a refusal, and the code a failed allocation gives. Random input
 * comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_bandpass.h"

namespace {

using U16 = std::vector<uint16_t>;

// Reflects an index about the edge pixels without repeating them: with n = 5, -1 becomes 1 and 5
// becomes 3. It loops because one reflection may land past the other edge, as with n = 3 and i =
// -15. n = 1 needs its own exit, since the two reflections would then flip the sign forever.
int32_t Mirror(int32_t i, int32_t n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// Straightforward two-pass reference of the Q16 filter.
U16 RefGauss(const U16& src, int32_t rows, int32_t cols, int32_t sigmaQ16, int32_t n) {
    float w[100];
    ZvGaussKernel1D((float)sigmaQ16 / 65536.0f, n, w);
    std::vector<uint32_t> K(n);
    // The cast drops the fraction of each weight, so the sum can fall short of 65536; rounding
    // here could break the exact match.
    for (int32_t i = 0; i < n; ++i) K[i] = (uint32_t)(int32_t)(w[i] * 65536.0);
    const int32_t c = n / 2;
    std::vector<uint32_t> h((size_t)rows * cols);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            uint32_t acc = 0;
            for (int32_t i = 0; i < n; ++i) acc += K[i] * src[(size_t)y * cols + Mirror(x + i - c, cols)];
            h[(size_t)y * cols + x] = acc >> 16;
        }
    U16 out(src.size());
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            uint32_t acc = 0;
            for (int32_t i = 0; i < n; ++i) acc += K[i] * h[(size_t)Mirror(y + i - c, rows) * cols + x];
            out[(size_t)y * cols + x] = (uint16_t)(acc >> 16);
        }
    return out;
}

// The plane holds 25600. With 7 taps each pass loses one level, 25600 to 25599 to 25598; with 31
// taps more fractions are dropped and the two passes lose 14 together.
TEST(GaussQ16, FlatPlaneLosesTheTruncatedWeight) {
    const U16 flat(40 * 37, 100 * 256);
    U16 g6(flat.size()), g1(flat.size());
    ASSERT_EQ(ZvGaussFilterQ16_16u(flat.data(), 40, 37, 0x60000, 31, g6.data()), 0);
    ASSERT_EQ(ZvGaussFilterQ16_16u(flat.data(), 40, 37, 0x10000, 7, g1.data()), 0);
    EXPECT_EQ(g6, U16(flat.size(), 25586));
    EXPECT_EQ(g1, U16(flat.size(), 25598));
}

TEST(GaussQ16, MatchesReferenceOnOddSizesAndSmallImages) {
    std::mt19937 rng(7);
    struct Case { int32_t rows, cols, sigma, n; };
    // The 5 x 3 plane is far smaller than its 31 taps, so indices reflect repeatedly; the
    // single-row and single-column planes reach the n = 1 exit of Mirror.
    for (const Case& c : {Case{13, 11, 0x10000, 7}, Case{29, 30, 0x60000, 31}, Case{5, 3, 0x60000, 31},
                          Case{1, 9, 0x40000, 25}, Case{6, 1, 0x10000, 7}, Case{17, 19, 0xffff, 5}}) {
        U16 src((size_t)c.rows * c.cols);
        for (auto& v : src) v = (uint16_t)((rng() % 256) << 8);
        U16 dst(src.size());
        ASSERT_EQ(ZvGaussFilterQ16_16u(src.data(), c.rows, c.cols, c.sigma, c.n, dst.data()), 0);
        EXPECT_EQ(dst, RefGauss(src, c.rows, c.cols, c.sigma, c.n)) << c.rows << "x" << c.cols;
        // Source and destination are one buffer here, so the filter must not take an already
        // overwritten pixel for input.
        U16 inplace = src;
        ASSERT_EQ(ZvGaussFilterQ16_16u(inplace.data(), c.rows, c.cols, c.sigma, c.n, inplace.data()), 0);
        EXPECT_EQ(inplace, dst);
    }
}

TEST(GaussQ16, SingleTapIsIdentityAndRefusals) {
    U16 src(15);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint16_t)(i * 4000);
    U16 dst(src.size());
    ASSERT_EQ(ZvGaussFilterQ16_16u(src.data(), 3, 5, 0x10000, 1, dst.data()), 0);
    EXPECT_EQ(dst, src);
    EXPECT_EQ(ZvGaussFilterQ16_16u(nullptr, 3, 5, 0x10000, 7, dst.data()), -1);
    EXPECT_EQ(ZvGaussFilterQ16_16u(src.data(), 0, 5, 0x10000, 7, dst.data()), -1);
    EXPECT_EQ(ZvGaussFilterQ16_16u(src.data(), 3, 0, 0x10000, 7, dst.data()), -1);
    // An even tap count has no centre and 101 exceeds the accepted length; both are refused like
    // null or empty planes.
    EXPECT_EQ(ZvGaussFilterQ16_16u(src.data(), 3, 5, 0x10000, 6, dst.data()), -1);
    EXPECT_EQ(ZvGaussFilterQ16_16u(src.data(), 3, 5, 0x10000, 101, dst.data()), -1);
    zvtest::AllocFault fault(1);
    EXPECT_EQ(ZvGaussFilterQ16_16u(src.data(), 3, 5, 0x10000, 7, dst.data()), -3);
}

TEST(RobustRange, EqualValuesGiveNoRange) {
    std::vector<int32_t> v(200, 42);
    std::vector<uint8_t> m(200, 1);
    int32_t hi = 9, lo = 9;
    EXPECT_EQ(ZvRobustRange(v.data(), m.data(), 10, 20, &hi, &lo), 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(lo, 0);
}

TEST(RobustRange, LowPointOneBinBelowTheMinimum) {
    // 200 values at 0 and one at 1000: the target weight (0.5 %) lies in bin
    // 0, nearer its lower edge, so the low point uses k = -1; walking down,
    // bin 399 alone is short of the target, so the high walk ends there too.
    std::vector<int32_t> v(201, 0);
    v[200] = 1000;
    std::vector<uint8_t> m(201, 1);
    int32_t hi, lo;
    ASSERT_EQ(ZvRobustRange(v.data(), m.data(), 1, 201, &hi, &lo), 0);
    // -800 / 399 truncates to -2, which is below the smallest value present: the low point need
    // not lie inside the data.
    EXPECT_EQ(lo, (-1000 + 200) / 399);
    EXPECT_EQ(hi, lo);
}

TEST(RobustStretch, MapsTheTightRangeAndRefusesFewValues) {
    std::vector<int32_t> v(400);
    for (int32_t i = 0; i < 400; ++i) v[i] = i % 200;
    std::vector<uint8_t> m(400, 1);
    std::vector<int32_t> s = v;
    ASSERT_EQ(ZvRobustStretch(s.data(), m.data(), 20, 20), 0);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[199], 255);
    for (size_t i = 1; i < 200; ++i) EXPECT_GE(s[i], s[i - 1]);
    std::vector<uint8_t> few(400, 0);
    for (int32_t i = 0; i < 100; ++i) few[i * 4] = 1;
    s = v;
    EXPECT_EQ(ZvRobustStretch(s.data(), few.data(), 20, 20), -4);
    EXPECT_EQ(s, v);
    EXPECT_EQ(ZvRobustStretch(nullptr, m.data(), 20, 20), -1);
}

TEST(GaussBand, FlatAndSparseImagesHaveNoRange) {
    const int32_t rows = 30, cols = 30;
    std::vector<int16_t> dst(rows * cols, 77);
    U16 flat(rows * cols, 100);
    EXPECT_EQ(ZvGaussBandFilter(flat.data(), rows, cols, dst.data()), -4);
    U16 sparse(rows * cols, 0);
    std::mt19937 rng(3);
    // Just 100 of the 900 pixels are nonzero, which gives the same -4 as a flat plane; dst must
    // keep its 77s through both calls.
    for (int32_t i = 0; i < 100; ++i) sparse[i * 9] = (uint16_t)(1 + rng() % 250);
    EXPECT_EQ(ZvGaussBandFilter(sparse.data(), rows, cols, dst.data()), -4);
    EXPECT_EQ(dst, std::vector<int16_t>(rows * cols, 77));
    EXPECT_EQ(ZvGaussBandFilter(nullptr, rows, cols, dst.data()), -1);
    EXPECT_EQ(ZvGaussBandFilter(flat.data(), 0, cols, dst.data()), -1);
}

TEST(GaussBand, RidgesStretchToFullRangeAndMemoryFailures) {
    const int32_t rows = 40, cols = 36;
    U16 img(rows * cols);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) img[y * cols + x] = (uint16_t)(((x / 3) & 1) ? 200 : 60);
    // Starting from -1 exposes a pixel that was not written: the minimum would then be -1 instead
    // of 0.
    std::vector<int16_t> dst(img.size(), -1);
    ASSERT_EQ(ZvGaussBandFilter(img.data(), rows, cols, dst.data()), 0);
    EXPECT_EQ(*std::min_element(dst.begin(), dst.end()), 0);
    EXPECT_EQ(*std::max_element(dst.begin(), dst.end()), 255);
    // Five blocks of its own (-2, output untouched), then the later steps' (-3).
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        std::vector<int16_t> d2(img.size(), 5);
        const int32_t r = ZvGaussBandFilter(img.data(), rows, cols, d2.data());
        if (k < 0) {
            EXPECT_EQ(d2, dst);
        } else if (k < 5) {
            EXPECT_EQ(r, -2) << k;
            EXPECT_EQ(d2, std::vector<int16_t>(img.size(), 5)) << k;
        } else {
            EXPECT_EQ(r, -3) << k;
        }
    });
    // Eleven allocations are walked, so k = 5 to 10 are the -3 cases. Adding or removing a block
    // changes this total.
    EXPECT_EQ(walked, 11);
}

}  // namespace
