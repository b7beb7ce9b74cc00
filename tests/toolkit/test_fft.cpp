/*
 * Checks the 2-D FFT against a direct evaluation of its definition and, bit for bit, against the
 * library's own 1-D transform applied line by line. The factor list and the permutation and
 * twiddle tables are tested first, since the 1-D transform runs on what ZvFftFactorize and then
 * ZvFftInitTables produce. Noise gives repeatable input. Direction 0 is the unscaled forward
 * transform and 1 the inverse, which divides by rows * cols, so the tolerances differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

#include "core/zv_simd.h"
#include "support/alloc_fault.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_fft.h"

namespace {

using Spectrum = std::vector<ST_Complex>;

// A linear congruential generator that relies on 32-bit wraparound. The low 8 bits are dropped
// because they repeat with a short period; what remains gives re from 0 to 255 and im from -128 to
// 127, the same for the same seed.
Spectrum Noise(int rows, int cols, uint32_t seed) {
    Spectrum v(static_cast<size_t>(rows) * cols);
    for (auto& c : v) {
        seed = seed * 1664525u + 1013904223u;
        c.re = static_cast<float>((seed >> 8) % 256);
        seed = seed * 1664525u + 1013904223u;
        c.im = static_cast<float>((seed >> 8) % 256) - 128.0f;
    }
    return v;
}

// Direct evaluation of the definition in double precision.
std::vector<std::complex<double>> Dft(const Spectrum& f, int rows, int cols, bool inverse) {
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<std::complex<double>> out(f.size());
    for (int u = 0; u < rows; ++u)
        for (int v = 0; v < cols; ++v) {
            std::complex<double> s = 0;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x) {
                    // The index products are reduced modulo the length before dividing, which
                    // keeps each term within one turn so that cos and sin lose no precision to
                    // large angles.
                    const double a = sign * 2 * M_PI * (static_cast<double>(u * y % rows) / rows +
                                                       static_cast<double>(v * x % cols) / cols);
                    s += std::complex<double>(f[y * cols + x].re, f[y * cols + x].im) *
                         std::complex<double>(std::cos(a), std::sin(a));
                }
            out[u * cols + v] = inverse ? s / static_cast<double>(rows * cols) : s;
        }
    return out;
}

double MaxError(const Spectrum& got, const std::vector<std::complex<double>>& want) {
    double e = 0;
    for (size_t i = 0; i < got.size(); ++i)
        e = std::max(e, std::abs(std::complex<double>(got[i].re, got[i].im) - want[i]));
    return e;
}

// A power of two stays whole and comes first, then the odd primes follow in falling order: 360 = 8
// * 5 * 3 * 3. Lengths of 1 still give one factor.
TEST(Fft, FactorLists) {
    struct Case {
        int32_t n;
        std::vector<int32_t> want;
    };
    for (const Case& c : {Case{360, {8, 5, 3, 3}}, Case{45, {5, 3, 3}}, Case{64, {64}}, Case{7, {7}},
                          Case{4, {4}}, Case{5, {5}}, Case{6, {2, 3}}, Case{96, {32, 3}}, Case{1, {1}},
                          Case{65535, {257, 17, 5, 3}}, Case{49, {7, 7}}}) {
        int32_t f[16] = {};
        const int32_t nf = ZvFftFactorize(c.n, f);
        EXPECT_EQ(std::vector<int32_t>(f, f + nf), c.want) << c.n;
    }
}

TEST(Fft, PermutationIsDigitReversal) {
    int32_t f[16];
    int32_t perm[8];
    ST_Complex tw[8];
    // The nested call fills f before ZvFftInitTables starts, and f is passed as a pointer, so the
    // order in which the arguments are evaluated does not matter.
    ZvFftInitTables(4, ZvFftFactorize(4, f), f, perm, tw);
    EXPECT_EQ(std::vector<int32_t>(perm, perm + 4), (std::vector<int32_t>{0, 2, 1, 3}));
    ZvFftInitTables(8, ZvFftFactorize(8, f), f, perm, tw);
    // For 8 the digits are bits: position 3 is 011, reversed 110, so it holds 6.
    EXPECT_EQ(std::vector<int32_t>(perm, perm + 8), (std::vector<int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    // The twiddles run clockwise, entry k being exp(-2 * pi * i * k / 8): entry 4 is -1, and entry
    // 7 is the conjugate of entry 1.
    EXPECT_FLOAT_EQ(tw[4].re, -1.0f);
    EXPECT_NEAR(tw[1].re, std::sqrt(0.5), 1e-7);
    EXPECT_NEAR(tw[1].im, -std::sqrt(0.5), 1e-7);
    EXPECT_FLOAT_EQ(tw[7].im, -tw[1].im);
}

TEST(Fft, MatchesDefinitionForMixedSizes) {
    // Powers of two, 3 and 5, generic odd radices, in-place reorders of
    // several equal factors, single rows and columns.
    const int sizes[][2] = {{1, 9}, {9, 1}, {7, 11}, {2, 3}, {4, 8}, {12, 10}, {9, 25}, {27, 2},
                            {1, 49}, {13, 6}, {121, 1}, {1, 81}, {16, 15}, {6, 45}, {1, 2}};
    for (const auto& s : sizes) {
        const int rows = s[0], cols = s[1];
        const Spectrum in = Noise(rows, cols, rows * 131 + cols);
        const double scale = 256.0 * rows * cols;
        for (uint32_t dir : {0u, 1u}) {
            Spectrum out(in.size());
            ASSERT_EQ(ZvFft2D(in.data(), rows, cols, dir, out.data()), 0);
            // An unscaled forward sum grows with the element count, so its tolerance does too: 7 x
            // 11 allows about 0.039. The inverse divides that growth away and gets a fixed 0.0005.
            const double tol = dir == 0 ? 2e-6 * scale : 2e-6 * 256.0;
            EXPECT_LT(MaxError(out, Dft(in, rows, cols, dir == 1)), tol) << rows << "x" << cols << " dir " << dir;
        }
    }
}

TEST(Fft, ForwardThenInverseRestoresInput) {
    const int sizes[][2] = {{64, 64}, {96, 80}, {7, 11}, {1, 9}, {96, 96}, {120, 40}};
    for (const auto& s : sizes) {
        const Spectrum in = Noise(s[0], s[1], 7);
        Spectrum freq(in.size()), back(in.size());
        ASSERT_EQ(ZvFft2D(in.data(), s[0], s[1], 0, freq.data()), 0);
        ASSERT_EQ(ZvFft2D(freq.data(), s[0], s[1], 1, back.data()), 0);
        double e = 0;
        for (size_t i = 0; i < in.size(); ++i)
            e = std::max({e, static_cast<double>(std::fabs(back[i].re - in[i].re)), static_cast<double>(std::fabs(back[i].im - in[i].im))});
        EXPECT_LT(e, 2e-3) << s[0] << "x" << s[1];
    }
}

TEST(Fft, ConstantArrayHasOnlyTheZeroFrequency) {
    const int rows = 12, cols = 20;
    const Spectrum in(static_cast<size_t>(rows) * cols, ST_Complex{3.0f, 0.0f});
    Spectrum out(in.size());
    ASSERT_EQ(ZvFft2D(in.data(), rows, cols, 0, out.data()), 0);
    // Every one of the 240 elements adds 3, so the zero frequency is 720, and the other
    // frequencies cancel.
    EXPECT_NEAR(out[0].re, 3.0 * rows * cols, 1e-3);
    EXPECT_NEAR(out[0].im, 0.0, 1e-3);
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_NEAR(out[i].re, 0.0, 2e-3) << i;
        EXPECT_NEAR(out[i].im, 0.0, 2e-3) << i;
    }
}

TEST(Fft, OneByOneIsCopied) {
    const ST_Complex in{5.5f, -2.25f};
    for (uint32_t dir : {0u, 1u}) {
        ST_Complex out{0, 0};
        ASSERT_EQ(ZvFft2D(&in, 1, 1, dir, &out), 0);
        EXPECT_EQ(out.re, 5.5f);
        EXPECT_EQ(out.im, -2.25f);
    }
}

TEST(Fft, RefusalsWriteNothing) {
    const Spectrum in = Noise(4, 4, 1);
    Spectrum out(16, ST_Complex{-7.0f, -7.0f});
    EXPECT_EQ(ZvFft2D(nullptr, 4, 4, 0, out.data()), -1);
    EXPECT_EQ(ZvFft2D(in.data(), 4, 4, 0, nullptr), -1);
    EXPECT_EQ(ZvFft2D(in.data(), 0, 4, 0, out.data()), -1);
    EXPECT_EQ(ZvFft2D(in.data(), 4, 0, 0, out.data()), -1);
    EXPECT_EQ(ZvFft2D(in.data(), 4, 4, 2, out.data()), -1);
    for (const auto& c : out) EXPECT_EQ(c.re, -7.0f);
}

TEST(Fft, WorkMemoryShortageWritesNothing) {
    // 7 x 11 needs the work area and the generic-radix scratch block.
    const Spectrum in = Noise(7, 11, 3);
    for (int32_t failing : {0, 1}) {
        Spectrum out(in.size(), ST_Complex{-7.0f, -7.0f});
        {
            // The inner block ends the fault's lifetime before the output is examined and the next
            // round begins.
            zvtest::AllocFault fault(failing);
            EXPECT_EQ(ZvFft2D(in.data(), 7, 11, 0, out.data()), -2) << failing;
        }
        for (const auto& c : out) EXPECT_EQ(c.re, -7.0f);
    }
    Spectrum out(in.size());
    // Index 2 lies past both blocks the transform takes, so the call succeeds.
    zvtest::AllocFault fault(2);
    EXPECT_EQ(ZvFft2D(in.data(), 7, 11, 0, out.data()), 0);
}

TEST(Fft, ColumnGatherAndScatter) {
    const Spectrum grid = Noise(3, 4, 9);
    Spectrum col(3), back(12, ST_Complex{0, 0});
    // The stride is in bytes: four columns of 8-byte values make 32. The offsets + 2 and + 1 pick
    // the column, so column 2 is read and written back as column 1.
    ZvFftGatherColumn(grid.data() + 2, 4 * 8, 3, col.data());
    for (int y = 0; y < 3; ++y) EXPECT_EQ(col[y].re, grid[y * 4 + 2].re);
    ZvFftScatterColumn(col.data(), 4 * 8, 3, back.data() + 1);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(back[y * 4 + 1].im, grid[y * 4 + 2].im);
}

}  // namespace

namespace {

// The 2-D transform as columns then rows of the 1-D transform, one line at
// a time: whatever path the 2-D call takes (several columns in vector lanes
// on any tier), every value must come out bit for bit the same.
Spectrum LineByLine(const Spectrum& in, int rows, int cols, uint32_t dir) {
    Spectrum out = in;
    // Transforms count lines of n elements in place. step leads from one line to the next and
    // stride from one element to the next within a line, so columns use (1, cols) and rows use
    // (cols, 1).
    auto pass = [&](int n, int count, size_t step, size_t stride, float scale) {
        int32_t factors[32];
        const int32_t nf = ZvFftFactorize(n, factors);
        std::vector<int32_t> perm(static_cast<size_t>(n));
        Spectrum tw(static_cast<size_t>(n)), a(static_cast<size_t>(n)), b(static_cast<size_t>(n)),
            s(static_cast<size_t>(n));
        ZvFftInitTables(n, nf, factors, perm.data(), tw.data());
        for (int l = 0; l < count; ++l) {
            for (int i = 0; i < n; ++i) a[static_cast<size_t>(i)] = out[l * step + i * stride];
            ZvFft1D(a.data(), b.data(), n, nf, factors, perm.data(), tw.data(), n, s.data(), static_cast<int32_t>(dir),
                    scale);
            for (int i = 0; i < n; ++i) out[l * step + i * stride] = b[static_cast<size_t>(i)];
        }
    };
    if (rows >= 2) pass(rows, cols, 1, static_cast<size_t>(cols), 1.0f);
    // The inverse factor is applied once, in the row pass, so a caller asking for the inverse
    // needs at least two columns. Where and how it is computed matters, because another rounding
    // would break the bitwise comparison.
    const float scale = dir == 1 ? 1.0f / static_cast<float>(static_cast<uint32_t>(rows) * cols) : 1.0f;
    if (cols >= 2) pass(cols, rows, static_cast<size_t>(cols), 1, scale);
    return out;
}

TEST(Fft, EveryPathMatchesLineByLineTransformsBitForBit) {
    const int sizes[][2] = {{96, 96}, {196, 40}, {360, 16}, {7, 11}, {49, 9}, {13, 24}, {9, 25}, {2, 8}, {1, 16}};
    const zvtest::BaselineTierScope tiers;
    // The loop's last expression sets the next tier before the body runs again, so level 0 uses
    // the setting in force when the loop starts.
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
        for (const auto& sz : sizes)
            for (uint32_t dir : {0u, 1u}) {
                const int rows = sz[0], cols = sz[1];
                const Spectrum in = Noise(rows, cols, static_cast<uint32_t>(rows * 7 + cols));
                Spectrum out(in.size());
                ASSERT_EQ(ZvFft2D(in.data(), static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), dir, out.data()),
                          0);
                const Spectrum want = LineByLine(in, rows, cols, dir);
                // Comparing bytes is stricter than ==: it also tells -0.0 from 0.0.
                ASSERT_EQ(0, std::memcmp(out.data(), want.data(), out.size() * sizeof(ST_Complex)))
                    << rows << "x" << cols << " dir " << dir << " tier " << level;
            }
}

}  // namespace
