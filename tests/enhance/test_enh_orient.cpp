/*
 * Tests the orientation field and its parts (halving, doubled-angle gradients, conversion to
 * degrees, upsampling), then local quantisation, oriented smoothing, its kernel and image
 * rotation. The field is computed on a half-size plane and spread back over 2 x 2 blocks, which is
 * why odd last rows and columns are special. The later tests run the same call at several SIMD
 * levels against one-pixel formulas and demand identical results. They share the global SIMD
 * level, which a scope object puts at its baseline first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/zv_simd.h"
#include "enhance/zv_enh_orient.h"
#include "support/alloc_fault.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_image.h"

namespace {

using U16 = std::vector<uint16_t>;
using U8 = std::vector<uint8_t>;

TEST(OrientField, FlatImageIs180WithOddEdgesZero) {
    U16 flat(5 * 5, 100);
    U8 field(25, 99);
    // The 5 x 5 image has a 2 x 2 half plane, which fills 4 x 4 pixels. The field starts at 99, so
    // the zeros in the fifth row and column have to be written by the call.
    ASSERT_EQ(ZvOrientField_16u(flat.data(), 5, 5, 2, field.data()), 0);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(field[y * 5 + x], (y < 4 && x < 4) ? 180 : 0) << y << "," << x;
    // The box needs a half plane of at least radius x radius.
    EXPECT_EQ(ZvOrientField_16u(flat.data(), 3, 5, 2, field.data()), -1);
}

TEST(OrientField, StripesGiveTheGradientDirection) {
    const int32_t n = 32;
    U16 vert(n * n), horiz(n * n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            vert[y * n + x] = (uint16_t)(((x / 4) & 1) ? 200 : 40);
            horiz[y * n + x] = (uint16_t)(((y / 4) & 1) ? 200 : 40);
        }
    U8 fv(n * n), fh(n * n);
    ASSERT_EQ(ZvOrientField_16u(vert.data(), n, n, 2, fv.data()), 0);
    ASSERT_EQ(ZvOrientField_16u(horiz.data(), n, n, 2, fh.data()), 0);
    // Away from the border: gradient along x reads 180 (0), along y 90.
    EXPECT_EQ(fv[16 * n + 16], 180);
    EXPECT_EQ(fh[16 * n + 16], 90);
}

TEST(HalfDownsample, BinomialInteriorAndSampledBorder) {
    const int32_t rows = 9, cols = 10, hr = rows >> 1, hc = cols >> 1;
    std::mt19937 rng(5);
    U16 src(rows * cols);
    for (auto& v : src) v = (uint16_t)(rng() % 256);
    // The fill value lies above the source range of 0..255, so the scan further down finds any
    // half pixel that was not written.
    U16 half(hr * hc, 0xBEEF);
    ZvHalfDownsample_16u(src.data(), rows, cols, hr, hc, half.data());
    auto S = [&](int r, int c) { return (uint32_t)src[r * cols + c]; };
    EXPECT_EQ(half[0], S(0, 0));
    // Column samples are written after the row samples.
    EXPECT_EQ(half[hc - 1], S(0, cols - 2));
    EXPECT_EQ(half[(hr - 1) * hc], S(rows - 1, 0));
    EXPECT_EQ(half[2 * hc + hc - 1], S(4, cols - 1));
    // The weights 4, 2 and 1 add up to 16, and the shift by 4 truncates rather than rounds.
    const uint32_t v = (4 * S(2, 2) + 2 * (S(2, 1) + S(2, 3) + S(1, 2) + S(3, 2)) + S(1, 1) + S(1, 3) + S(3, 1) +
                        S(3, 3)) >> 4;
    EXPECT_EQ(half[1 * hc + 1], v);
    for (uint16_t h : half) EXPECT_NE(h, 0xBEEF);
    U8 s8(src.begin(), src.end()), h8(hr * hc);
    ZvHalfDownsample_8u(s8.data(), rows, cols, hr, hc, h8.data());
    for (size_t i = 0; i < half.size(); ++i) EXPECT_EQ(h8[i], half[i]);
}

TEST(LocalQuati, FlatWindowIs255AndRampIsQuantised) {
    U16 flat(36, 40);
    std::vector<int16_t> q(36);
    ASSERT_EQ(ZvLocalQuati_16u(flat.data(), 6, 6, 2, q.data()), 0);
    // A flat window has lo = hi, for which the formula checked below would give 0. The expected
    // 255 is a case of its own.
    EXPECT_EQ(q, std::vector<int16_t>(36, 255));
    U16 ramp(1 * 5);
    for (int i = 0; i < 5; ++i) ramp[i] = (uint16_t)(10 * i);
    ASSERT_EQ(ZvLocalQuati_16u(ramp.data(), 1, 5, 1, q.data()), 0);
    // Pixel 2: lo 10, hi 30, f 21: (10 * 256 + 10) / 21 = 122.
    EXPECT_EQ(q[2], 122);
    EXPECT_EQ(q[0], 0);
    // The window is cut off at the image edge: pixel 4 sees 30 and 40, so f = 40 - 30 + 1 = 11 and
    // the result is 2565 / 11 = 233. The added 5 is f / 2, for rounding.
    EXPECT_EQ(q[4], (10 * 256 + 5) / 11);
    zvtest::AllocFault fault(0);
    EXPECT_EQ(ZvLocalQuati_16u(ramp.data(), 1, 5, 1, q.data()), -1);
}

TEST(OrientedSmooth, FlatAndBlackImagesStayAndInPlaceMatches) {
    U16 flat(20 * 18, 120), out(20 * 18, 0);
    ASSERT_EQ(ZvOrientedSmooth_16u(flat.data(), 18, 20, 1.2f, 5, 0.1f, out.data()), 0);
    for (uint16_t v : out) EXPECT_NEAR(v, 120, 1);
    U16 black(20 * 18, 0);
    ASSERT_EQ(ZvOrientedSmooth_16u(black.data(), 18, 20, 1.2f, 5, 0.1f, out.data()), 0);
    EXPECT_EQ(out, black);

    std::mt19937 rng(11);
    U16 img(23 * 17);
    for (auto& v : img) v = (uint16_t)(rng() % 256);
    U16 sep(img.size());
    ASSERT_EQ(ZvOrientedSmooth_16u(img.data(), 17, 23, 1.2f, 3, 0.1f, sep.data()), 0);
    U16 in = img;
    // Source and destination are the same buffer, and the result must equal the run with separate
    // buffers bit for bit. The filter therefore may not read pixels it has already replaced.
    ASSERT_EQ(ZvOrientedSmooth_16u(in.data(), 17, 23, 1.2f, 3, 0.1f, in.data()), 0);
    EXPECT_EQ(in, sep);
}

TEST(OrientedSmooth, RefusalsAndMemoryLeaveDst) {
    U16 img(16 * 16, 50), out(16 * 16, 7);
    EXPECT_EQ(ZvOrientedSmooth_16u(img.data(), 3, 16, 1.2f, 5, 0.1f, out.data()), -1);
    EXPECT_EQ(ZvOrientedSmooth_16u(nullptr, 16, 16, 1.2f, 5, 0.1f, out.data()), -1);
    const int32_t total = zvtest::ForEachAllocFailure([&](int32_t k) {
        U16 dst(16 * 16, 7);
        EXPECT_EQ(ZvOrientedSmooth_16u(img.data(), 16, 16, 1.2f, 5, 0.1f, dst.data()), k < 0 ? 0 : -1) << k;
        // The clean run, with negative k, is expected to write dst, so the untouched check applies
        // to the faulted runs.
        if (k >= 0) {
            EXPECT_EQ(dst, U16(16 * 16, 7));
        }
    });
    EXPECT_GE(total, 8);
}

TEST(OrientedKernel, SumsToOneAndReplacesWeights) {
    // The weights pointer has to start as null or as an owned block, because a later call replaces
    // the old block.
    ST_OrientedKernel k{0, nullptr};
    const ST_OrientedKernelParams p{1.2f, 0.1f, 0.5f, 3};
    ASSERT_EQ(ZvOrientedKernel(&p, &k), 0);
    // A radius of 3 gives a side of 2 * 3 + 1 = 7 and 49 weights, of which 0 and 48 are opposite
    // corners.
    ASSERT_EQ(k.size, 7);
    float sum = 0;
    for (int i = 0; i < 49; ++i) sum += k.weights[i];
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    // Point symmetry of an elongated Gaussian.
    EXPECT_FLOAT_EQ(k.weights[0], k.weights[48]);
    ASSERT_EQ(ZvOrientedKernel(&p, &k), 0);  // old block released (leak check)
    EXPECT_EQ(ZvOrientedKernel(&p, nullptr), -1);
    {
        zvtest::AllocFault fault(0);
        EXPECT_EQ(ZvOrientedKernel(&p, &k), -2);
    }
    // Runs after the failed call above, so that call must not leave a pointer to freed memory in
    // k.
    ZvSafeFree(k.weights);
}

TEST(RotateImage, ZeroAngleIsIdentity) {
    std::mt19937 rng(2);
    U8 img(9 * 7), out(9 * 7);
    for (auto& v : img) v = (uint8_t)rng();
    // At zero angle each pixel has to come back exactly, so neither interpolation nor the choice
    // of centre may shift or round anything.
    ASSERT_EQ(ZvRotateImage_8u(img.data(), 9, 7, 0.0f, out.data()), 0);
    EXPECT_EQ(out, img);
}

}  // namespace

namespace {

// Degrees of the doubled angle against the defining formula with the
// library's atan2: every small pair, wide random pairs, and pairs placed
// right on the angles where the degree steps (from both sides).
TEST(OrientField, DegreesMatchTheDefiningFormulaOnEveryTier) {
    // Takes the sine part first. The angle is brought into 0..2 pi, halved and rounded to whole
    // degrees: (1, 0) gives 45 and (0, -1) gives 90. The pair (0, 0) has angle 0 and so reads 180,
    // as a flat image does.
    auto want = [](int32_t a, int32_t b) {
        double phi = std::atan2(static_cast<double>(a), static_cast<double>(b));
        if (phi < 0.0) phi += 6.2831854820251465;
        // The factor is the float constant widened to double, not a more exact value, since the
        // last digits decide which side of a step a pair falls on.
        int32_t d = static_cast<int32_t>(phi * static_cast<double>(57.29578f) * 0.5 + 0.5);
        return static_cast<uint8_t>(d == 0 ? 180 : d);
    };
    std::vector<int32_t> A, B;
    // A grid of 141 x 141 pairs that covers the four quadrants, both axes and the origin.
    for (int32_t a = -70; a <= 70; ++a)
        for (int32_t b = -70; b <= 70; ++b) {
            A.push_back(a);
            B.push_back(b);
        }
    std::mt19937 rng(9);
    for (int k = 0; k < 20000; ++k) {
        A.push_back(static_cast<int32_t>(rng()));
        // The varying shift spreads the size of b over many powers of two, so the ratio of a to b
        // takes very different values.
        B.push_back(static_cast<int32_t>(rng()) >> (rng() % 31));
    }
    const double step = 1.0 / (static_cast<double>(57.29578f) * 0.5);
    for (int32_t n = 0; n <= 361; ++n)
        for (double R : {1e3, 1e6, 1e9, 2.1e9})
            for (int32_t nudge = -1; nudge <= 1; ++nudge) {
                // The rounded degree changes where phi / step + 0.5 reaches a whole number n, that
                // is at (n - 0.5) * step. For n = 1 this is half a step, where 0 turns into 1. The
                // largest radius, 2.1e9, still fits int32_t after the nudge.
                const double phi = (n - 0.5) * step;
                A.push_back(static_cast<int32_t>(std::lround(R * std::sin(phi))) + nudge);
                B.push_back(static_cast<int32_t>(std::lround(R * std::cos(phi))));
            }
    const zvtest::BaselineTierScope tiers;
    // The increment sets the level for the next pass, so the first pass relies on the baseline set
    // by the scope object.
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level)) {
        std::vector<uint8_t> got(A.size());
        ZvDoubleAngleToDegrees(A.data(), B.data(), 1, static_cast<int32_t>(A.size()), got.data());
        for (size_t i = 0; i < A.size(); ++i)
            ASSERT_EQ(got[i], want(A[i], B[i])) << A[i] << ", " << B[i] << " tier " << level;
    }
}

}  // namespace

namespace {

// Doubled-angle terms against the one-pixel formula on every tier, with
// full-range values whose products wrap.
TEST(OrientField, DoubleAngleTermsMatchTheFormulaOnEveryTier) {
    const int32_t hr = 9, hc = 37;
    std::mt19937 rng(4);
    std::vector<uint16_t> half(static_cast<size_t>(hr) * hc);
    // About a third of the pixels are 65535, which makes large gradients common.
    for (auto& v : half) v = static_cast<uint16_t>(rng() % 3 == 0 ? 65535 : rng());
    std::vector<int32_t> wantA(half.size(), 0), wantB(half.size(), 0);
    // Border pixels have no complete 3 x 3 neighbourhood and are expected to be 0. The outputs
    // below start at 7, so the function has to write those zeros itself.
    for (int32_t y = 1; y < hr - 1; ++y)
        for (int32_t x = 1; x < hc - 1; ++x) {
            auto h = [&](int32_t yy, int32_t xx) { return static_cast<int32_t>(half[static_cast<size_t>(yy) * hc + xx]); };
            const int32_t gx = (h(y - 1, x + 1) + 2 * h(y, x + 1) + h(y + 1, x + 1) - h(y - 1, x - 1) - 2 * h(y, x - 1) -
                                h(y + 1, x - 1)) * 16;
            const int32_t gy = (h(y + 1, x - 1) + 2 * h(y + 1, x) + h(y + 1, x + 1) - h(y - 1, x - 1) - 2 * h(y - 1, x) -
                                h(y - 1, x + 1)) * 16;
            // A gradient can reach 4 * 65535 * 16 = 4194240, whose square does not fit 32 bits.
            // Unsigned arithmetic makes the wrap well defined, where signed overflow would not be.
            const uint32_t ux = static_cast<uint32_t>(gx), uy = static_cast<uint32_t>(gy);
            // A gets the sine part and B the cosine part of the doubled angle, the order in which
            // ZvDoubleAngleToDegrees takes them.
            wantA[static_cast<size_t>(y) * hc + x] = static_cast<int32_t>(2u * ux * uy);
            wantB[static_cast<size_t>(y) * hc + x] = static_cast<int32_t>(ux * ux - uy * uy);
        }
    const zvtest::BaselineTierScope tiers;
    for (int32_t level = 0; level <= 1; zvsimd::SetWideLevel(++level)) {
        std::vector<int32_t> A(half.size(), 7), B(half.size(), 7);
        ZvDoubleAngleGrad_16u(half.data(), hr, hc, A.data(), B.data());
        EXPECT_EQ(A, wantA) << "tier " << level;
        EXPECT_EQ(B, wantB) << "tier " << level;
    }
}

}  // namespace

namespace {

// The 16-bit halving against the one-pixel 8-bit form on pixels below 256
// (same sums), and against the binomial sum on full-range pixels, at widths
// that fill whole vectors and leave tails; then the field's upsampling and
// its zero odd edges.
TEST(HalfDownsample, WideRowsMatchTheOnePixelFormOnEveryTier) {
    std::mt19937 rng(12);
    // Rows, then columns. Odd and even counts are mixed because the border handling depends on
    // them.
    const int32_t shapes[][2] = {{9, 40}, {12, 41}, {7, 64}, {10, 97}, {6, 35}, {8, 34}};
    const zvtest::BaselineTierScope tiers;
    for (const auto& sh : shapes) {
        const int32_t rows = sh[0], cols = sh[1], hr = rows >> 1, hc = cols >> 1;
        U16 small(static_cast<size_t>(rows) * cols), wide(small.size());
        for (auto& v : small) v = static_cast<uint16_t>(rng() % 256);
        // Full-range pixels can bring the weighted sum to 16 * 65535 = 1048560, beyond 16 bits,
        // while the small image stays at or below 16 * 255 = 4080.
        for (auto& v : wide) v = static_cast<uint16_t>(rng() % 4 == 0 ? 65535 : rng());
        U8 s8(small.begin(), small.end()), h8(static_cast<size_t>(hr) * hc);
        ZvHalfDownsample_8u(s8.data(), rows, cols, hr, hc, h8.data());
        for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level)) {
            U16 h(h8.size()), hw(h8.size());
            ZvHalfDownsample_16u(small.data(), rows, cols, hr, hc, h.data());
            EXPECT_EQ(h, U16(h8.begin(), h8.end())) << rows << "x" << cols << " tier " << level;
            ZvHalfDownsample_16u(wide.data(), rows, cols, hr, hc, hw.data());
            auto S = [&](int32_t r, int32_t c) { return static_cast<uint32_t>(wide[static_cast<size_t>(r) * cols + c]); };
            // The bounds pick out the half pixels with a binomial value. With 9 rows y runs up to
            // 3, the last half row, and with 12 rows up to 4, one short of the last. The last half
            // column is left out in either case.
            for (int32_t y = 1; 2 * y + 2 < rows; ++y)
                for (int32_t x = 1; 2 * x + 2 < cols && x < hc - 1; ++x) {
                    const int32_t i = 2 * y, j = 2 * x;
                    const uint32_t v = (4 * S(i, j) + 2 * (S(i, j - 1) + S(i, j + 1) + S(i - 1, j) + S(i + 1, j)) +
                                        S(i - 1, j - 1) + S(i - 1, j + 1) + S(i + 1, j - 1) + S(i + 1, j + 1)) >> 4;
                    ASSERT_EQ(hw[static_cast<size_t>(y) * hc + x], v) << rows << "x" << cols << " at " << y << "," << x;
                }
        }
        // The loop above ends by setting level 3, and the loop for the next shape starts without
        // setting one, so the baseline is restored here.
        zvsimd::SetWideLevel(0);
        // Each half pixel fills its 2 x 2 block; an odd last row or column is 0.
        U8 hf(static_cast<size_t>(hr) * hc);
        // The values lie in 1..180, never 0, so a block pixel that was not filled differs from its
        // expected value.
        for (auto& v : hf) v = static_cast<uint8_t>(1 + rng() % 180);
        U8 full(static_cast<size_t>(rows) * cols, 0);
        // The row length of the full plane is passed separately because it cannot be derived from
        // hc: 20 half columns may belong to 40 or 41 columns.
        ZvBlockUpsample2x_8u(hf.data(), hr, hc, cols, full.data());
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x) {
                const bool inside = y < 2 * hr && x < 2 * hc;
                ASSERT_EQ(full[static_cast<size_t>(y) * cols + x],
                          inside ? hf[static_cast<size_t>(y / 2) * hc + x / 2] : 0) << y << "," << x;
            }
    }
}

}  // namespace
