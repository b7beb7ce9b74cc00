/*
 * Checks the Gaussian kernels, the 8-bit, 16-bit and float blurs and the 9-tap Laplacian against
 * plain scalar references written here. The integer references take real kernel taps, convert them
 * to 16.16 and repeat the two passes with the same flooring, so results are compared exactly. The
 * float references add the taps in a fixed order for the same reason. Tests that switch the vector
 * level share that global setting and put it back afterwards. Allocation failures are walked one
 * by one to check the return code and the untouched output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/zv_simd.h"
#include "support/log_capture.h"
#include "support/alloc_fault.h"
#include "toolkit/zv_boxfilter.h"
#include "toolkit/zv_gauss.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;
using Floats = std::vector<float>;

// Gives the same bytes on every run, so a mismatch can be reproduced from the size alone.
Bytes Pattern8(int H, int W) {
    Bytes v(static_cast<size_t>(H) * W);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 7919 + (i >> 3) * 13) % 256);
    return v;
}

int32_t Fixed(float tap) {
    // Converts a tap to 16.16, rounding halves away from zero: 0.25 becomes 16384 and 0.5 becomes
    // 32768.
    const float t = tap * 65536.0f;
    return t >= 0 ? static_cast<int32_t>(t + 0.5f) : static_cast<int32_t>(t - 0.5f);
}

// Separable fixed-point reference: horizontal pass floored, then vertical.
template <typename Px>
std::vector<uint32_t> FixedBlur(const std::vector<Px>& src, int H, int W, const std::vector<int32_t>& k) {
    // The tap count is odd in all uses here, so tap r sits on the pixel itself and the window
    // reaches r pixels to either side.
    const int m = static_cast<int>(k.size()), r = m / 2;
    std::vector<uint32_t> inter(src.size()), out(src.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The sum is 64 bits wide so that the reference cannot wrap where a 32-bit sum of
            // 16-bit pixels could.
            uint64_t s = 0;
            for (int i = 0; i < m; ++i) s += static_cast<uint64_t>(k[i]) * src[y * W + ZvBorderReflect101(x + i - r, W)];
            // Dropping the fraction here, before the vertical pass, is part of the expected
            // result: 255 * 0.5 is kept as 127, and 127 * 0.5 then gives 63.
            inter[y * W + x] = static_cast<uint32_t>(s >> 16);
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint64_t s = 0;
            for (int i = 0; i < m; ++i) s += static_cast<uint64_t>(k[i]) * inter[ZvBorderReflect101(y + i - r, H) * W + x];
            // Left unclamped and unmasked; callers cut it to the width of the pixel they compare.
            out[y * W + x] = static_cast<uint32_t>(s >> 16);
        }
    return out;
}

TEST(GaussKernel, TableAndDefaultSigma) {
    float k[9];
    // A sigma of zero or below selects the fixed taps for small odd counts, whose values are exact
    // in float and can be compared with ==.
    ZvGaussianKernel(k, 3, 0);
    EXPECT_EQ(Floats(k, k + 3), (Floats{0.25f, 0.5f, 0.25f}));
    ZvGaussianKernel(k, 5, -1);
    EXPECT_EQ(Floats(k, k + 5), (Floats{0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f}));
    ZvGaussianKernel(k, 7, 0);
    EXPECT_EQ(k[3], 0.28125f);
    ZvGaussianKernel(k, 1, 0);
    EXPECT_EQ(k[0], 1.0f);

    float a[9], b[9];
    ZvGaussianKernel(a, 9, 0);
    // The default sigma follows 0.3 * ((n - 1) / 2 - 1) + 0.8, which is 1.7 for 9 taps and 0.95
    // for 4.
    ZvGaussianKernel(b, 9, 1.7);
    EXPECT_EQ(Floats(a, a + 9), Floats(b, b + 9));
    // An even count never takes the table: sigma 0.95 and the exponential.
    ZvGaussianKernel(a, 4, 0);
    ZvGaussianKernel(b, 4, 0.95);
    EXPECT_EQ(Floats(a, a + 4), Floats(b, b + 4));
    // With four taps the centre lies between two of them, at distances 0.5 and 1.5. Their squares
    // 0.25 and 2.25 give a ratio of exp(2 / 1.805), about 3.03.
    EXPECT_NEAR(a[1] / a[0], std::exp(-0.25 / (2 * 0.95 * 0.95) + 2.25 / (2 * 0.95 * 0.95)), 1e-5);

    float sentinel[2] = {9.0f, 9.0f};
    // A count of zero or less must write nothing, which the sentinel shows.
    ZvGaussianKernel(sentinel, 0, 1.0);
    ZvGaussianKernel(sentinel, -3, 1.0);
    EXPECT_EQ(sentinel[0], 9.0f);
}

TEST(GaussKernel, TruncatedSeriesExponential) {
    EXPECT_EQ(ZvExpTaylor(0.0), 1.0);
    // Whole powers are products of the constant 2.718281, so the exact value differs slightly from
    // the true e squared.
    EXPECT_EQ(ZvExpTaylor(2.0), 2.718281 * 2.718281);
    // The error is relative: the short constant is off by about 3e-7 per factor, so 2e-6 leaves
    // room for about six factors.
    for (double x : {-5.3, -1.5, -0.25, 0.7, 3.2}) EXPECT_NEAR(ZvExpTaylor(x) / std::exp(x), 1.0, 2e-6) << x;
    EXPECT_EQ(ZvExpTaylor(-1e12), 0.0);

    float k3[3], k[3];
    ZvGaussianKernel3(k3, 0, -1.0);
    EXPECT_EQ(Floats(k3, k3 + 3), (Floats{0.25f, 0.5f, 0.25f}));
    ZvGaussianKernel3(k3, 0, 0.8);
    ZvGaussianKernel(k, 3, 0.8);
    // The two builders agree closely but not to the bit, which is why the blur tests below keep a
    // separate reference for each.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(k3[i], k[i], 1e-6);
    EXPECT_EQ(k3[0], k3[2]);
}

TEST(Gaussblur8u, WorkedValues) {
    // Both variants share one signature, so a single body can run them through a function pointer.
    for (auto blur : {&ZvImgGaussianblur, &ZvImgGaussianblur_v2}) {
        Bytes flat(5 * 6, 255);
        // The default taps add up to exactly 65536, so white stays 255 in both passes; source and
        // destination are the same buffer.
        ASSERT_EQ(blur(flat.data(), 5, 6, 0, -1.0f, 0, flat.data()), 0);
        EXPECT_EQ(flat, Bytes(30, 255));

        Bytes dot(5 * 5, 0);
        dot[2 * 5 + 2] = 255;
        Bytes out(25, 0xCD);
        ASSERT_EQ(blur(dot.data(), 5, 5, 0, -1.0f, 0, out.data()), 0);
        // Each pass floors: the centre goes 255 to 127 to 63, a direct neighbour ends at 31 (127 /
        // 4 or 63 / 2), and a diagonal one goes 255 to 63 to 15.
        EXPECT_EQ(out[2 * 5 + 2], 63);
        EXPECT_EQ(out[1 * 5 + 2], 31);
        EXPECT_EQ(out[2 * 5 + 3], 31);
        EXPECT_EQ(out[1 * 5 + 1], 15);
        EXPECT_EQ(out[3 * 5 + 3], 15);
        EXPECT_EQ(out[0], 0);

        uint8_t one = 77, res = 0;
        // In a single pixel each reflected neighbour is the pixel itself, so the value must come
        // back unchanged.
        ASSERT_EQ(blur(&one, 1, 1, 0, -1.0f, 0, &res), 0);
        EXPECT_EQ(res, 77);
    }
}

TEST(Gaussblur8u, MatchesFixedPointReferenceAndRunsInPlace) {
    struct Case { int H, W; float sigma; };
    // Rows past the vector steps too (16 and 32 lanes), on every vector tier.
    const int32_t levelBefore = zvsimd::SetWideLevel(0);
    // Level 0 is already set above. The step raises the counter first and then applies it, so the
    // body runs at 0, 1 and 2; the value set on leaving the loop is undone by the restore.
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
    for (const Case c : {Case{7, 9, -1.0f}, Case{1, 5, 0.8f}, Case{6, 1, 1.3f}, Case{2, 2, 0.5f}, Case{13, 37, -1.0f},
                         Case{3, 70, 2.5f}, Case{40, 17, 0.3f}, Case{9, 32, -1.0f}, Case{11, 40, -1.0f},
                         Case{5, 63, -1.0f}, Case{4, 31, -1.0f}, Case{3, 2, -1.0f}, Case{5, 3, -1.0f},
                         Case{2, 17, -1.0f}, Case{1, 33, -1.0f}, Case{8, 1, -1.0f}}) {
        const Bytes src = Pattern8(c.H, c.W);
        Bytes v1(src.size()), v2(src.size());
        ASSERT_EQ(ZvImgGaussianblur(src.data(), c.H, c.W, 0, c.sigma, 0, v1.data()), 0);
        ASSERT_EQ(ZvImgGaussianblur_v2(src.data(), c.H, c.W, 0, c.sigma, 0, v2.data()), 0);
        float k1[3], k2[3];
        ZvGaussianKernel3(k1, 0, c.sigma);
        ZvGaussianKernel(k2, 3, c.sigma);
        // Each variant is held to the taps of its own builder, since one unit of difference in
        // 16.16 can move a floored pixel.
        const auto r1 = FixedBlur(src, c.H, c.W, {Fixed(k1[0]), Fixed(k1[1]), Fixed(k1[2])});
        const auto r2 = FixedBlur(src, c.H, c.W, {Fixed(k2[0]), Fixed(k2[1]), Fixed(k2[2])});
        for (size_t i = 0; i < src.size(); ++i) {
            EXPECT_EQ(v1[i], r1[i] & 0xFF) << i;
            EXPECT_EQ(v2[i], r2[i] & 0xFF) << i;
        }
        // Without a positive sigma both builders return 0.25, 0.5, 0.25, so the two variants must
        // agree byte for byte.
        if (c.sigma <= 0) {
            EXPECT_EQ(v1, v2);
        }
        Bytes inplace = src;
        ASSERT_EQ(ZvImgGaussianblur(inplace.data(), c.H, c.W, 0, c.sigma, 0, inplace.data()), 0);
        // In place, a row must not be overwritten while a later row still needs its original
        // pixels.
        EXPECT_EQ(inplace, v1);
    }
    zvsimd::SetWideLevel(levelBefore);
}

TEST(Gaussblur8u, RefusalsAndShortage) {
    Bytes src(12, 1), out(12, 0xCD);
    for (auto blur : {&ZvImgGaussianblur, &ZvImgGaussianblur_v2}) {
        EXPECT_EQ(blur(nullptr, 3, 4, 0, -1.0f, 0, out.data()), -1);
        EXPECT_EQ(blur(src.data(), 3, 4, 0, -1.0f, 0, nullptr), -1);
        EXPECT_EQ(blur(src.data(), 0, 4, 0, -1.0f, 0, out.data()), -1);
        EXPECT_EQ(blur(src.data(), 3, 0, 0, -1.0f, 0, out.data()), -1);
    }
    // The first form says so in the log, the second stays silent.
    struct Case {
        decltype(&ZvImgGaussianblur) blur;
        // Null stands for the variant that is expected to log nothing.
        const char* line;
    };
    for (const Case c : {Case{&ZvImgGaussianblur, "zorvanite-lib:'ZvImgGaussianblur' malloc memory fail, ret = -2\n"},
                         Case{&ZvImgGaussianblur_v2, nullptr}}) {
        // The callback gets the index of the allocation that fails, or a negative number for a run
        // in which none does. The return value is the number of allocations seen.
        const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t failing) {
            zvtest::LogCapture log;
            Bytes o(12, 0xCD);
            const int32_t r = c.blur(src.data(), 3, 4, 0, -1.0f, 0, o.data());
            if (failing < 0) {
                EXPECT_EQ(r, 0);
                return;
            }
            EXPECT_EQ(r, -2) << failing;
            // A failed call must not leave a half-written image behind, so the output is compared
            // with its fill value.
            EXPECT_EQ(o, Bytes(12, 0xCD)) << failing;
            if (c.line != nullptr) {
                EXPECT_TRUE(log.Contains(c.line)) << failing;
            } else {
                EXPECT_TRUE(log.lines().empty()) << failing;
            }
        });
        // Pins the allocation count; adding or merging a scratch block in either variant changes
        // this number.
        EXPECT_EQ(walked, 4);
    }
    EXPECT_EQ(out, Bytes(12, 0xCD));
}

TEST(Gaussblur16u, IdentityKernelsAndReference) {
    Words src(6 * 7);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>((i * 40503u) & 0xFFFF);
    // 65536 is 1.0 in 16.16, so the centre tap alone copies the image.
    const int32_t identity[5] = {0, 0, 65536, 0, 0};
    Words out(src.size());
    ASSERT_EQ(ZvImgGaussianblur_16u(src.data(), 6, 7, 5, 0.0f, identity, out.data()), 0);
    EXPECT_EQ(out, src);
    // A count of 0 with no caller's kernel becomes a single tap of weight 1, whatever the sigma.
    ASSERT_EQ(ZvImgGaussianblur_16u(src.data(), 6, 7, 0, 2.0f, nullptr, out.data()), 0);
    EXPECT_EQ(out, src);

    // k = 4 means 5 taps; a border of 2 on images of 1 and 2 rows reflects
    // repeatedly.
    struct Case { int H, W, k; float sigma; };
    // Nine taps reach 4 pixels in an image 3 wide, and a count of 6 becomes 7 taps that reach 3
    // rows in an image of 2, so one reflection is not enough.
    for (const Case c : {Case{6, 7, 4, 1.2f}, Case{6, 7, 5, 0.0f}, Case{1, 3, 9, 0.0f}, Case{2, 9, 6, 2.5f}}) {
        Words s(static_cast<size_t>(c.H) * c.W);
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
        // Even counts are raised to the next odd one: 4 becomes 5 and 6 becomes 7, while 5 and 9
        // stay.
        const int m = c.k | 1;
        std::vector<float> f(m);
        ZvGaussianKernel(f.data(), m, c.sigma);
        std::vector<int32_t> k(m);
        for (int i = 0; i < m; ++i) k[i] = Fixed(f[i]);
        const auto want = FixedBlur(s, c.H, c.W, k);
        Words got(s.size());
        ASSERT_EQ(ZvImgGaussianblur_16u(s.data(), c.H, c.W, c.k, c.sigma, nullptr, got.data()), 0);
        for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(got[i], want[i] & 0xFFFF) << c.H << "x" << c.W << " k" << c.k;
    }
}

TEST(Gaussblur16u, OversizedKernelSumSaturatesInsteadOfWrapping) {
    // 21 taps of sigma 3.5 round to 16.16 entries that add up to 65538: a
    // white image would wrap past 32 bits.
    float f[21];
    // Sigma 0 with 21 taps takes the default, 0.3 * 9 + 0.8 = 3.5.
    ZvGaussianKernel(f, 21, 0);
    int64_t sum = 0;
    for (float t : f) sum += Fixed(t);
    // Guards the premise of the test. 65535 * 65537 is exactly 2^32 - 1 and still fits in 32 bits;
    // with a sum of 65538 the product passes the limit, and a wrapped result would turn white into
    // 0.
    ASSERT_GT(sum, 65537);
    Words white(9 * 9, 65535), out(white.size());
    // The count 20 is raised to 21, matching the kernel summed above.
    ASSERT_EQ(ZvImgGaussianblur_16u(white.data(), 9, 9, 20, 0.0f, nullptr, out.data()), 0);
    EXPECT_EQ(out, white);
}

TEST(Gaussblur16u, RefusalsAndShortage) {
    Words src(12, 5), out(12, 0xABCD);
    EXPECT_EQ(ZvImgGaussianblur_16u(nullptr, 3, 4, 3, 0, nullptr, out.data()), -1);
    EXPECT_EQ(ZvImgGaussianblur_16u(src.data(), 3, 4, 3, 0, nullptr, nullptr), -1);
    EXPECT_EQ(ZvImgGaussianblur_16u(src.data(), 0, 4, 3, 0, nullptr, out.data()), -1);
    EXPECT_EQ(ZvImgGaussianblur_16u(src.data(), 3, 0, 3, 0, nullptr, out.data()), -1);
    // A negative count is refused, whereas 0 is accepted as the identity above.
    EXPECT_EQ(ZvImgGaussianblur_16u(src.data(), 3, 4, -1, 0, nullptr, out.data()), -1);
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t failing) {
        Words o(12, 0xABCD);
        const int32_t r = ZvImgGaussianblur_16u(src.data(), 3, 4, 3, 0, nullptr, o.data());
        if (failing < 0) {
            EXPECT_EQ(r, 0);
            return;
        }
        EXPECT_EQ(r, -2) << failing;
        EXPECT_EQ(o, Words(12, 0xABCD)) << failing;
    });
    // The 16-bit blur makes six allocations, and each one is failed in turn.
    EXPECT_EQ(walked, 6);
    EXPECT_EQ(out, Words(12, 0xABCD));
}

TEST(Gaussblur9f, MatchesOrderedFloatReference) {
    struct Case { int H, W; float sigma; };
    // Every vector tier, widths with every step size and tail.
    const int32_t levelBefore = zvsimd::SetWideLevel(0);
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
    for (const Case c : {Case{10, 12, 0.0f}, Case{3, 2, 1.1f}, Case{1, 1, 2.0f}, Case{9, 77, 1.3f}, Case{6, 40, 2.0f},
                         Case{5, 131, 0.8f}}) {
        Floats src(static_cast<size_t>(c.H) * c.W);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>((i * 37) % 101) * 0.37f;
        float k[9];
        ZvGaussianKernel(k, 9, c.sigma);
        Floats inter(src.size()), want(src.size());
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                // Float addition depends on its order, so the sum starts at tap 0 and goes on to
                // tap 8. The vector code has to add in this same order to pass the exact
                // comparison.
                float s = src[y * c.W + ZvBorderReflect101(x - 4, c.W)] * k[0] + 0.0f;
                for (int i = 1; i < 9; ++i) s += src[y * c.W + ZvBorderReflect101(x + i - 4, c.W)] * k[i];
                inter[y * c.W + x] = s;
            }
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                float s = inter[ZvBorderReflect101(y - 4, c.H) * c.W + x] * k[0] + 0.0f;
                for (int i = 1; i < 9; ++i) s += inter[ZvBorderReflect101(y + i - 4, c.H) * c.W + x] * k[i];
                want[y * c.W + x] = s;
            }
        Floats got = src;
        // Runs in place, so got serves as input and as output.
        ASSERT_EQ(ZvGaussianBlur9_32f(got.data(), c.H, c.W, 0, c.sigma, got.data()), 0);
        EXPECT_EQ(got, want) << c.H << "x" << c.W << " tier " << level;
    }
    zvsimd::SetWideLevel(levelBefore);
    Floats one(1, 1.0f);
    EXPECT_EQ(ZvGaussianBlur9_32f(one.data(), 0, 1, 0, 1.0f, one.data()), -1);
    EXPECT_EQ(ZvGaussianBlur9_32f(nullptr, 1, 1, 0, 1.0f, one.data()), -1);
    // The smallest possible image is enough here, because the failure paths do not depend on its
    // size.
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t failing) {
        Floats o(1, -1.0f);
        const int32_t r = ZvGaussianBlur9_32f(one.data(), 1, 1, 0, 1.0f, o.data());
        if (failing >= 0) {
            EXPECT_EQ(r, -2) << failing;
            EXPECT_EQ(o[0], -1.0f) << failing;
        }
    });
    EXPECT_EQ(walked, 4);
    // The refused calls above were given this same buffer as their output and must not have
    // written to it.
    EXPECT_EQ(one[0], 1.0f);
}

TEST(Laplacian, SobelKernels) {
    int32_t d[9], s[9];
    ASSERT_EQ(ZvSobelKernels9(d, s, 0, 0, 0), 0);
    // The second-derivative taps add up to 0 and the smoothing taps to 256, the binomial row for
    // 8.
    EXPECT_EQ(std::vector<int32_t>(d, d + 9), (std::vector<int32_t>{1, 4, 4, -4, -10, -4, 4, 4, 1}));
    EXPECT_EQ(std::vector<int32_t>(s, s + 9), (std::vector<int32_t>{1, 8, 28, 56, 70, 56, 28, 8, 1}));
    // Makes the first allocation fail for as long as the object lives, so it comes after the
    // successful call.
    zvtest::AllocFault fault(0);
    EXPECT_EQ(ZvSobelKernels9(d, s, 0, 0, 0), -2);
}

TEST(Laplacian, ConstantIsZeroAndReferenceMatches) {
    const int H = 6, W = 8;
    Floats flat(H * W, 9.0f), out(H * W, -1.0f);
    ASSERT_EQ(ZvLaplacian9_32f(flat.data(), H, W, 0, 0.5f, out.data()), 0);
    // Derivative taps that sum to 0 cancel a constant exactly; the -1 fill proves that each pixel
    // was written.
    EXPECT_EQ(out, Floats(H * W, 0.0f));

    Floats src(H * W);
    for (int i = 0; i < H * W; ++i) src[i] = static_cast<float>((i * 53) % 29);
    const float d[9] = {1, 4, 4, -4, -10, -4, 4, 4, 1}, s[9] = {1, 8, 28, 56, 70, 56, 28, 8, 1};
    // One 9-tap pass along rows or columns with reflected borders; two of them in sequence make a
    // separable filter.
    auto pass = [&](const Floats& in, const float* k, bool horizontal) {
        Floats r(in.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                auto at = [&](int i) {
                    return horizontal ? in[y * W + ZvBorderReflect101(x + i - 4, W)]
                                      : in[ZvBorderReflect101(y + i - 4, H) * W + x];
                };
                float a = at(0) * k[0] + 0.0f;
                for (int i = 1; i < 9; ++i) a += at(i) * k[i];
                r[y * W + x] = a;
            }
        return r;
    };
    // Each term takes the second derivative along one axis and smooths along the other.
    const Floats d2x = pass(pass(src, d, true), s, false), d2y = pass(pass(src, s, true), d, false);
    ASSERT_EQ(ZvLaplacian9_32f(src.data(), H, W, 0, 0.25f, out.data()), 0);
    // The inputs are whole numbers up to 28, so no sum exceeds 28 * 36 * 256 = 258048, which float
    // holds exactly, and scaling by 0.25 loses nothing.
    for (int i = 0; i < H * W; ++i) EXPECT_EQ(out[i], (d2y[i] + d2x[i]) * 0.25f) << i;
}

TEST(Laplacian, RefusalsAndShortage) {
    Floats src(5 * 3, 1.0f), out(15, -1.0f);
    EXPECT_EQ(ZvLaplacian9_32f(src.data(), 4, 3, 0, 1.0f, out.data()), -1);  // bottom border needs 5 rows
    EXPECT_EQ(ZvLaplacian9_32f(src.data(), 5, 0, 0, 1.0f, out.data()), -1);
    EXPECT_EQ(ZvLaplacian9_32f(nullptr, 5, 3, 0, 1.0f, out.data()), -1);
    EXPECT_EQ(ZvLaplacian9_32f(src.data(), 5, 3, 0, 1.0f, nullptr), -1);
    // Nine scratch blocks (-2), then the kernel record of ZvSobelKernels9
    // (-3): the output untouched either way.
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t failing) {
        Floats o(15, -1.0f);
        const int32_t r = ZvLaplacian9_32f(src.data(), 5, 3, 0, 1.0f, o.data());
        if (failing < 0) {
            EXPECT_EQ(r, 0);
            return;
        }
        // The two codes tell the failing stage apart: the kernel builder's own -2 is turned into
        // -3 by its caller.
        EXPECT_EQ(r, failing < 9 ? -2 : -3) << failing;
        EXPECT_EQ(o, Floats(15, -1.0f)) << failing;
    });
    EXPECT_EQ(walked, 10);
    EXPECT_EQ(out, Floats(15, -1.0f));
}

}  // namespace
