/*
 * Checks Gabor filtering from the bottom up: an angle is mapped to a kernel index, one kernel is
 * built and compared with a turned one, and then the 8-bit and 16-bit filters run on small images.
 * The kernel test receives weights it has to free itself. Refusals are recognised by -1 and by
 * outputs that still hold their fill value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "toolkit/zv_gabor.h"
#include "toolkit/zv_image.h"

namespace {

// Bin width in degrees, a hair above 15, so 180 divided by it stays just under 12.
constexpr float kTwelve = 15.000001f;

TEST(Gabor, AngleToBinTable) {
    struct Case { int32_t angle; int32_t bin; };
    // Bins are centred on multiples of the width, so the edges fall at 7.5, 22.5 and so on: 22
    // gives 1 and 23 gives 2. Angles repeat every 180 degrees, so 173 is already back in bin 0 and
    // -10 acts as 170, bin 11.
    for (const Case c : {Case{0, 0}, Case{7, 0}, Case{8, 1}, Case{22, 1}, Case{23, 2}, Case{90, 6}, Case{157, 10},
                         Case{158, 11}, Case{172, 11}, Case{173, 0}, Case{180, 0}, Case{270, 6}, Case{-10, 11},
                         Case{-1, 0}, Case{-180, 0}, Case{181, 0}, Case{360, 0}, Case{-170, 1}})
        EXPECT_EQ(ZvAngleToBinIndex(c.angle, kTwelve), c.bin) << c.angle;
    // Every integer angle lands on one of the twelve kernels.
    for (int a = -400; a <= 400; ++a) {
        const int32_t b = ZvAngleToBinIndex(a, kTwelve);
        ASSERT_GE(b, 0);
        ASSERT_LT(b, 12);
    }
    // Six bins of exactly 30 degrees: 165 = 180 - half would be bin 6, one
    // past the last kernel; it goes to the bin around 180.
    EXPECT_EQ(ZvAngleToBinIndex(165, 30.0f), 0);
    EXPECT_EQ(ZvAngleToBinIndex(164, 30.0f), 5);
    for (int a = 0; a <= 180; ++a) ASSERT_LT(ZvAngleToBinIndex(a, 30.0f), 6) << a;
    // A zero width cannot be divided by and gives bin 0.
    EXPECT_EQ(ZvAngleToBinIndex(50, 0.0f), 0);
}

TEST(Gabor, KernelNormalisedAndQuarterTurnIsTranspose) {
    // The records start with null weights because ZvGaborKernel replaces what a record already
    // holds.
    ST_GaborKernel k0 = {0, nullptr}, k90 = {0, nullptr};
    ST_GaborParams p = {0.7f, 2.0f, 0.0f, 0.0f, 6, 3};
    ASSERT_EQ(ZvGaborKernel(&p, &k0), 0);
    ASSERT_EQ(k0.size, 7);
    p.theta = 1.5707964f;
    ASSERT_EQ(ZvGaborKernel(&p, &k90), 0);
    float sum = 0.0f;
    for (int i = 0; i < 49; ++i) sum += k0.weights[i];
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    // Turning by 90 degrees swaps rows and columns; the tolerance absorbs the rounding of pi/2.
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) EXPECT_NEAR(k90.weights[i * 7 + j], k0.weights[j * 7 + i], 1e-4f);
    // Theta and -theta give the same kernel.
    ST_GaborKernel kn = {0, nullptr};
    p.theta = -1.5707964f;
    ASSERT_EQ(ZvGaborKernel(&p, &kn), 0);
    for (int i = 0; i < 49; ++i) EXPECT_EQ(kn.weights[i], k90.weights[i]);
    // Rebuilding replaces the weights without leaking.
    p.radius = 1;
    ASSERT_EQ(ZvGaborKernel(&p, &kn), 0);
    EXPECT_EQ(kn.size, 3);
    EXPECT_EQ(ZvGaborKernel(&p, nullptr), -1);
    p.radius = -1;
    // After this refusal kn is still passed to ZvSafeFree below, so its pointer has to stay valid
    // for freeing.
    EXPECT_EQ(ZvGaborKernel(&p, &kn), -1);
    for (ST_GaborKernel* k : {&k0, &k90, &kn}) ZvSafeFree(k->weights);
}

TEST(Gabor, FiltersRefuseBadArguments) {
    std::vector<uint8_t> img(8 * 8, 100), orient(8 * 8, 0), out(8 * 8, 7);
    struct Case { uint8_t n; uint32_t lambda; int32_t r; float gamma; float sigma; };
    // Each case spoils one argument: kernel count, wavelength, radius, gamma, then sigma.
    for (const Case c : {Case{0, 5, 3, 1.0f, 2.0f}, Case{4, 0, 3, 1.0f, 2.0f}, Case{4, 5, 0, 1.0f, 2.0f},
                         Case{4, 5, 3, 0.001f, 2.0f}, Case{4, 5, 3, 1.0f, 0.0f}})
        EXPECT_EQ(ZvGaborFilter_8u(img.data(), orient.data(), 8, 8, c.gamma, c.sigma, c.n, c.lambda, c.r, out.data()), -1);
    EXPECT_EQ(ZvGaborFilter_8u(img.data(), nullptr, 8, 8, 1.0f, 2.0f, 4, 5, 3, out.data()), -1);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 7));
    std::vector<uint16_t> o16(64, 7);
    EXPECT_EQ(ZvGaborFilter12_16u(img.data(), orient.data(), 8, 8, 0.0f, 2.0f, o16.data()), -1);
    EXPECT_EQ(ZvGaborFilter12_16u(nullptr, orient.data(), 8, 8, 1.0f, 2.0f, o16.data()), -1);
    EXPECT_EQ(o16, std::vector<uint16_t>(64, 7));
}

TEST(Gabor, FiltersKeepFlatImagesAndFollowRidges) {
    const int rows = 24, cols = 24;
    std::vector<uint8_t> flat(rows * cols, 120), orient(rows * cols, 0);
    std::vector<uint8_t> out(flat.size());
    ASSERT_EQ(ZvGaborFilter_8u(flat.data(), orient.data(), rows, cols, 1.0f, 2.0f, 8, 6, 3, out.data()), 0);
    // Weights that sum to about 1 reproduce a constant image; one grey level is left for rounding.
    for (uint8_t v : out) EXPECT_LE(std::abs(int(v) - 120), 1);
    std::vector<uint16_t> o16(flat.size());
    ASSERT_EQ(ZvGaborFilter12_16u(flat.data(), orient.data(), rows, cols, 1.0f, 2.0f, o16.data()), 0);
    for (uint16_t v : o16) EXPECT_LE(std::abs(int(v) - 120), 1);

    // Vertical ridges of period 5 (orientation 90 along them) with noise:
    // the filter tuned across them keeps the ridge contrast.
    std::vector<uint8_t> ridges(rows * cols), dir(rows * cols, 90);
    uint32_t seed = 7;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            seed = seed * 1103515245u + 12345u;
            const float wave = 128.0f + 60.0f * std::cos(6.2831855f * x / 5.0f);
            // The noise spans -10 to 10, so pixels stay between 58 and 198 and the cast cannot
            // wrap.
            ridges[y * cols + x] = static_cast<uint8_t>(wave + static_cast<float>((seed >> 16) % 21) - 10.0f);
        }
    std::vector<uint16_t> r16(ridges.size());
    ASSERT_EQ(ZvGaborFilter12_16u(ridges.data(), dir.data(), rows, cols, 1.0f, 3.0f, r16.data()), 0);
    const int y = 12;
    int lo = 65535, hi = 0;
    // Columns 6 to 17 cover more than two periods and stay clear of the side borders.
    for (int x = 6; x < 18; ++x) lo = std::min<int>(lo, r16[y * cols + x]), hi = std::max<int>(hi, r16[y * cols + x]);
    // Sampled at whole columns the clean wave swings by about 60 * 1.81 = 108, so more than half
    // of that has to survive.
    EXPECT_GT(hi - lo, 60);
}

}  // namespace
