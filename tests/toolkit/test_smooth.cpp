/*
 * Checks the float smoothing routines against slower models written in the tests themselves: a
 * clipped window mean, a chain of box passes, a row-by-row box mean and a renormalised Gaussian.
 * Small helpers create, fill, clone and compare images, and a unique pointer releases them. Exact
 * results are compared byte by byte, while the models that sum in double use a tolerance. The box
 * mean and fast Gaussian return 1 for success and 0 for refusal; the kernel-based Gaussians return
 * 0 and -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/zv_simd.h"
#include "support/log_capture.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_smooth.h"

namespace {

struct ImgDeleter {
    void operator()(ST_Image* p) const { ZvReleaseImage(&p); }
};
using ImgPtr = std::unique_ptr<ST_Image, ImgDeleter>;

ImgPtr Make(int32_t rows, int32_t cols) {
    ST_Size s{rows, cols};
    return ImgPtr(ZvCreateImage(&s, DEPTH_32F));
}

// Takes column before row, the reverse of Make. The row offset is counted in bytes through
// widthStep and added before the cast, so rows may be padded; x then steps in floats. Neither
// index is checked.
float& F(const ST_Image* img, int32_t x, int32_t y) {
    return reinterpret_cast<float*>(img->imageData + static_cast<size_t>(y) * img->widthStep)[x];
}

ImgPtr Random(int32_t rows, int32_t cols, uint32_t seed) {
    ImgPtr img = Make(rows, cols);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 255.0f);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) F(img.get(), x, y) = dist(rng);
    return img;
}

ImgPtr Clone(const ST_Image* src) { return ImgPtr(ZvCloneImage(src)); }

// Compares raw bytes, so 0.0f and -0.0f differ and one changed last bit fails. Only the byte count
// is matched, not the shape.
bool SamePixels(const ST_Image* a, const ST_Image* b) {
    return a->imageSize == b->imageSize &&
           std::memcmp(a->imageData, b->imageData, static_cast<size_t>(a->imageSize)) == 0;
}

TEST(BoxMean, ConstantImageUsesStoredReciprocals) {
    const float c = 10.0f;
    ImgPtr src = Make(6, 7);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 7; ++x) F(src.get(), x, y) = c;
    ImgPtr dst = Make(6, 7);
    ASSERT_EQ(ZvBoxMean_32f(src.get(), dst.get(), 3), 1);
    // An interior window holds 9 pixels: the sum 90 times the six-decimal factor 0.111111f gives
    // about 9.99999. The expression must multiply in this order, because EXPECT_EQ allows no
    // rounding difference.
    EXPECT_EQ(F(dst.get(), 3, 3), (c * 9.0f) * 0.111111f);
    // At a corner the window is clipped to 2x2, and 40 * 0.25 is exactly 10. The edge pixels below
    // keep 6 pixels and use 0.166667f.
    EXPECT_EQ(F(dst.get(), 0, 0), c);
    EXPECT_EQ(F(dst.get(), 6, 5), c);
    EXPECT_EQ(F(dst.get(), 3, 0), (c * 6.0f) * 0.166667f);
    EXPECT_EQ(F(dst.get(), 0, 2), (c * 6.0f) * 0.166667f);
    EXPECT_NE(F(dst.get(), 3, 3), c);  // 0.111111 is not 1/9
}

TEST(BoxMean, MatchesClippedWindowForEverySize) {
    // Images from 1x1 up, including those smaller than the window: every
    // output is the mean of the window clipped to the image.
    for (int32_t rows = 1; rows <= 11; rows += 2) {
        for (int32_t cols = 1; cols <= 12; ++cols) {
            ImgPtr src = Random(rows, cols, static_cast<uint32_t>(rows * 100 + cols));
            for (uint16_t size = 2; size <= 9; ++size) {
                ImgPtr dst = Make(rows, cols);
                ASSERT_EQ(ZvBoxMean_32f(src.get(), dst.get(), size), 1);
                // Integer division gives the reach on each side, so sizes 2 and 3 both reach 1
                // pixel and sizes 8 and 9 both reach 4.
                const int32_t n = size / 2;
                for (int32_t y = 0; y < rows; ++y) {
                    for (int32_t x = 0; x < cols; ++x) {
                        double sum = 0;
                        int32_t count = 0;
                        for (int32_t yy = std::max(0, y - n); yy <= std::min(rows - 1, y + n); ++yy)
                            for (int32_t xx = std::max(0, x - n); xx <= std::min(cols - 1, x + n); ++xx) {
                                sum += F(src.get(), xx, yy);
                                ++count;
                            }
                        // The slack covers the rounded reciprocals: an error of up to 0.0000005 in
                        // the factor times a largest sum of 81 * 255 = 20655 shifts the mean by
                        // about 0.0103, and float sums add a little more.
                        ASSERT_NEAR(F(dst.get(), x, y), sum / count, 0.02)
                            << rows << "x" << cols << " size " << size << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(BoxMean, SmallSizesCopyEvenSizesWidenAndBadArgumentsRefused) {
    ImgPtr src = Random(9, 10, 3);
    ImgPtr dst = Make(9, 10);
    for (uint16_t size : {0, 1}) {
        ASSERT_EQ(ZvBoxMean_32f(src.get(), dst.get(), size), 1);
        EXPECT_TRUE(SamePixels(src.get(), dst.get()));
    }
    ImgPtr d4 = Make(9, 10);
    ImgPtr d5 = Make(9, 10);
    ASSERT_EQ(ZvBoxMean_32f(src.get(), d4.get(), 4), 1);
    ASSERT_EQ(ZvBoxMean_32f(src.get(), d5.get(), 5), 1);
    EXPECT_TRUE(SamePixels(d4.get(), d5.get()));

    zvtest::LogCapture log;
    ImgPtr keep = Clone(dst.get());
    EXPECT_EQ(ZvBoxMean_32f(src.get(), dst.get(), 10), 0);  // beyond the reciprocal table
    EXPECT_EQ(ZvBoxMean_32f(src.get(), src.get(), 3), 0);   // needs two buffers
    ImgPtr small = Make(9, 9);
    EXPECT_EQ(ZvBoxMean_32f(src.get(), small.get(), 3), 0);
    EXPECT_EQ(ZvBoxMean_32f(nullptr, dst.get(), 3), 0);
    EXPECT_TRUE(SamePixels(keep.get(), dst.get()));
    EXPECT_GE(log.lines().size(), 4u);
}

// Box passes of each (mode, level): the schedule the pyramid depends on.
std::vector<uint16_t> Schedule(uint8_t mode, uint16_t level) {
    // Modes 0 and 16 share their box sizes, except that mode 16 runs no pass at levels 0 and 5. An
    // empty list still has a result: the caller then expects the destination to be a plain copy of
    // the source.
    if (mode == 0 || mode == 16) {
        if (mode == 16 && (level == 0 || level == 5)) return {};
        if (level == 0) return {3, 3, 3, 3};
        if (level == 1) return {3, 3, 3, 5};
        return {3, 3, 5};
    }
    if (level == 0) return {3, 3, 3, 3};
    if (level <= 2) return {3, 3, 3};
    return {3, 3, 5};
}

TEST(FastGaussianSmooth, SourceAndDestinationStateForEveryPassCount) {
    const ImgPtr orig = Random(12, 9, 11);
    for (uint8_t mode : {0, 16, 7}) {
        for (uint16_t level = 0; level <= 5; ++level) {
            const std::vector<uint16_t> boxes = Schedule(mode, level);
            // Expected: apply the passes one after the other.
            std::vector<ImgPtr> after;
            after.push_back(Clone(orig.get()));
            for (uint16_t b : boxes) {
                ImgPtr next = Make(12, 9);
                ASSERT_EQ(ZvBoxMean_32f(after.back().get(), next.get(), b), 1);
                after.push_back(std::move(next));
            }
            const size_t c = boxes.size();
            ImgPtr src = Clone(orig.get());
            ImgPtr dst = Make(12, 9);
            ASSERT_EQ(ZvFastGaussianSmooth(src.get(), dst.get(), level, mode), 1);
            EXPECT_TRUE(SamePixels(dst.get(), after[c].get())) << "mode " << int(mode) << " level " << level;
            // Passes alternate between the two buffers, so the source is overwritten too. With 3
            // passes it ends holding pass 2 and the destination pass 3; with 4 both must hold pass
            // 4; with 0 the source stays as it was.
            EXPECT_TRUE(SamePixels(src.get(), after[2 * (c / 2)].get()))
                << "mode " << int(mode) << " level " << level;

            // One image as both: it ends holding all passes.
            ImgPtr same = Clone(orig.get());
            ASSERT_EQ(ZvFastGaussianSmooth(same.get(), same.get(), level, mode), 1);
            EXPECT_TRUE(SamePixels(same.get(), after[c].get()));
        }
    }
}

// The box mean as first written (one row's running sum at a time), kept as
// the reference the vector paths must match bit for bit.
constexpr float kRefRecip[82] = {
    0.0f,      1.000000f, 0.500000f, 0.333333f, 0.250000f, 0.200000f, 0.166667f, 0.142857f, 0.125000f,
    0.111111f, 0.100000f, 0.090909f, 0.083333f, 0.076923f, 0.071429f, 0.066667f, 0.062500f, 0.058824f,
    0.055556f, 0.052632f, 0.050000f, 0.047619f, 0.045455f, 0.043478f, 0.041667f, 0.040000f, 0.038462f,
    0.037037f, 0.035714f, 0.034483f, 0.033333f, 0.032258f, 0.031250f, 0.030303f, 0.029412f, 0.028571f,
    0.027778f, 0.027027f, 0.026316f, 0.025641f, 0.025000f, 0.024390f, 0.023810f, 0.023256f, 0.022727f,
    0.022222f, 0.021739f, 0.021277f, 0.020833f, 0.020408f, 0.020000f, 0.019608f, 0.019231f, 0.018868f,
    0.018519f, 0.018182f, 0.017857f, 0.017544f, 0.017241f, 0.016949f, 0.016667f, 0.016393f, 0.016129f,
    0.015873f, 0.015625f, 0.015385f, 0.015152f, 0.014925f, 0.014706f, 0.014493f, 0.014286f, 0.014085f,
    0.013889f, 0.013699f, 0.013514f, 0.013333f, 0.013158f, 0.012987f, 0.012821f, 0.012658f, 0.012500f,
    0.012346f,
};

// Keeps one sum per column in c and slides it down the image, then slides a second sum t along c
// for each output row. src and dst must be different images, because row y - n - 1 is read after
// that output row has been written. n must not exceed 4: the window then holds at most 9 * 9 = 81
// pixels, the last index of kRefRecip.
void ReferenceBoxMean(const ST_Image* src, ST_Image* dst, int32_t n) {
    const int32_t w = src->width;
    const int32_t h = src->height;
    std::vector<float> c(static_cast<size_t>(w));
    for (int32_t x = 0; x < w; ++x) c[x] = F(src, x, 0);
    for (int32_t r = 1; r <= n && r < h; ++r)
        for (int32_t x = 0; x < w; ++x) c[x] = c[x] + F(src, x, r);
    for (int32_t y = 0; y < h; ++y) {
        if (y > 0) {
            // With n = 1, moving down to row 2 adds row 3 and drops row 0. Near the top nothing
            // leaves yet, and near the bottom nothing enters.
            const int32_t enter = y + n;
            const int32_t leave = y - n - 1;
            const bool in = enter < h;
            const bool out = leave >= 0;
            // The grouping is part of the reference: float addition is not associative, so adding
            // the entering row and then subtracting the leaving one could change the last bit. If
            // the window covers the full height, no branch applies and c stays as it is.
            for (int32_t x = 0; x < w; ++x) {
                if (in && out)
                    c[x] = (F(src, x, enter) - F(src, x, leave)) + c[x];
                else if (in)
                    c[x] = c[x] + F(src, x, enter);
                else if (out)
                    c[x] = c[x] - F(src, x, leave);
            }
        }
        const int32_t rows = std::min(h - 1, y + n) - std::max(0, y - n) + 1;
        // t restarts on each row, so its rounding error ends with the row, while c carries its
        // error down the whole image. A vector path has to carry the same history to match bit for
        // bit.
        float t = c[0];
        for (int32_t i = 1; i <= n && i < w; ++i) t = t + c[i];
        F(dst, 0, y) = t * kRefRecip[rows * (std::min(w - 1, n) + 1)];
        for (int32_t x = 1; x < w; ++x) {
            const int32_t enter = x + n;
            const int32_t leave = x - n - 1;
            const bool in = enter < w;
            const bool out = leave >= 0;
            if (in && out)
                t = t + (c[enter] - c[leave]);
            else if (in)
                t = t + c[enter];
            else if (out)
                t = t - c[leave];
            const int32_t cols = std::min(w - 1, x + n) - std::max(0, x - n) + 1;
            F(dst, x, y) = t * kRefRecip[rows * cols];
        }
    }
}

TEST(BoxMean, EveryPathMatchesTheRowByRowReference) {
    // Sizes around the vector widths, both sensor shapes doubled, and
    // images narrower or shorter than the window; contents span signs and
    // magnitudes so that any regrouping of a sum would show.
    const int32_t shapes[][2] = {{1, 1},   {1, 9},   {9, 1},   {2, 3},   {5, 4},    {7, 8},   {8, 8},
                                 {9, 17},  {15, 16}, {16, 33}, {17, 7},  {23, 31},  {40, 45}, {192, 192},
                                 {80, 392}, {392, 80}, {3, 100}, {100, 3}};
    const zvtest::BaselineTierScope tiers;
    // The wide setting is switched on in the loop step, so pass 0 runs before that call and pass 1
    // after it.
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true)) {
        uint32_t seed = 7;
        for (const auto& sh : shapes) {
            ImgPtr src = Make(sh[0], sh[1]);
            std::mt19937 rng(++seed);
            std::uniform_real_distribution<float> dist(-300.0f, 300.0f);
            for (int32_t y = 0; y < sh[0]; ++y)
                for (int32_t x = 0; x < sh[1]; ++x) F(src.get(), x, y) = dist(rng) * ((x + y) % 5 == 0 ? 1e-3f : 1.0f);
            for (uint16_t size = 2; size <= 9; ++size) {
                ImgPtr got = Make(sh[0], sh[1]);
                ImgPtr want = Make(sh[0], sh[1]);
                ASSERT_EQ(ZvBoxMean_32f(src.get(), got.get(), size), 1);
                ReferenceBoxMean(src.get(), want.get(), size / 2);
                EXPECT_TRUE(SamePixels(got.get(), want.get()))
                    << sh[0] << "x" << sh[1] << " size " << size << " wide " << pass;
            }
            // The smoothing schedules run the same kernel in place through two buffers.
            for (uint16_t level = 0; level <= 5; ++level) {
                ImgPtr a = Clone(src.get());
                ImgPtr b = Make(sh[0], sh[1]);
                ASSERT_EQ(ZvFastGaussianSmooth(a.get(), b.get(), level, 0), 1);
                ImgPtr want = Clone(src.get());
                for (uint16_t box : Schedule(0, level)) {
                    // Each pass needs a fresh output, since the reference cannot run in place;
                    // want then takes it over as input for the next pass.
                    ImgPtr next = Make(sh[0], sh[1]);
                    ReferenceBoxMean(want.get(), next.get(), box / 2);
                    want = std::move(next);
                }
                EXPECT_TRUE(SamePixels(b.get(), want.get())) << sh[0] << "x" << sh[1] << " level " << level;
            }
        }
    }
}

TEST(FastGaussianSmooth, WorksOnSmallestOctavesAndRefusesBadArguments) {
    for (int32_t side : {1, 2, 3, 4}) {
        ImgPtr src = Random(side, side + 1, 5);
        ImgPtr dst = Make(side, side + 1);
        EXPECT_EQ(ZvFastGaussianSmooth(src.get(), dst.get(), 1, 0), 1);
    }
    zvtest::LogCapture log;
    ImgPtr src = Random(6, 6, 1);
    ImgPtr keep = Clone(src.get());
    ImgPtr dst = Make(6, 6);
    // A refusal must come before any pass has written back into the source; the comparison with
    // keep at the end catches that.
    EXPECT_EQ(ZvFastGaussianSmooth(src.get(), dst.get(), 6, 0), 0);
    ImgPtr other = Make(6, 5);
    EXPECT_EQ(ZvFastGaussianSmooth(src.get(), other.get(), 1, 0), 0);
    EXPECT_EQ(ZvFastGaussianSmooth(nullptr, dst.get(), 1, 0), 0);
    EXPECT_TRUE(SamePixels(src.get(), keep.get()));
}

TEST(GaussianSmooth, MatchesNormalisedKernelAwayFromBorders) {
    const double sigmas[6] = {1.2489996, 1.2262735, 1.5450078, 1.9465878, 2.4525470, 3.0900156};
    const int32_t sizes[6] = {9, 9, 11, 13, 15, 19};
    const int32_t rows = 24, cols = 25;
    ImgPtr src = Random(rows, cols, 21);
    for (int32_t level = 0; level <= 5; ++level) {
        ImgPtr dst = Make(rows, cols);
        ASSERT_EQ(ZvGaussianSmooth(src.get(), dst.get(), level), 0);
        const int32_t h = sizes[level] / 2;
        std::vector<double> k(sizes[level]);
        // The exponent is (-i) * i, thus minus i squared, and the centre tap k[h] is 1. The taps
        // stay unnormalised because ref divides by the weights it used.
        for (int32_t i = -h; i <= h; ++i) k[i + h] = std::exp(-i * i / (2 * sigmas[level] * sigmas[level]));
        auto ref = [&](int32_t x, int32_t y) {
            // Separable with renormalised border taps in both directions.
            double acc = 0, wy = 0;
            for (int32_t j = -h; j <= h; ++j) {
                if (y + j < 0 || y + j >= rows) continue;
                double row = 0, wx = 0;
                for (int32_t i = -h; i <= h; ++i) {
                    // A tap outside the image is dropped together with its weight. At x = 0 and
                    // level 0, h is 4, so only i = 0..4 count and wx is their sum, which keeps the
                    // brightness at the border.
                    if (x + i < 0 || x + i >= cols) continue;
                    row += k[i + h] * F(src.get(), x + i, y + j);
                    wx += k[i + h];
                }
                acc += k[j + h] * row / wx;
                wy += k[j + h];
            }
            return acc / wy;
        };
        for (int32_t y = 0; y < rows; y += 3)
            for (int32_t x = 0; x < cols; x += 2) ASSERT_NEAR(F(dst.get(), x, y), ref(x, y), 1e-3) << level;
    }
    // Narrower than the kernel: only border columns, still a weighted mean.
    ImgPtr narrow = Random(5, 4, 2);
    // Level 5 has 19 taps, a reach of 9, so on 4 columns each window is cut on both sides. Only
    // the return value is checked.
    ImgPtr nd = Make(5, 4);
    ASSERT_EQ(ZvGaussianSmooth(narrow.get(), nd.get(), 5), 0);
    // In place.
    ImgPtr inplace = Clone(src.get());
    ImgPtr out = Make(rows, cols);
    ASSERT_EQ(ZvGaussianSmooth(src.get(), out.get(), 2), 0);
    ASSERT_EQ(ZvGaussianSmooth(inplace.get(), inplace.get(), 2), 0);
    EXPECT_TRUE(SamePixels(inplace.get(), out.get()));
}

TEST(GaussianSmooth, BankBuildAndRefusals) {
    ImgPtr src = Random(10, 10, 4);
    ImgPtr a = Make(10, 10);
    ImgPtr b = Make(10, 10);
    // A bank holding the same kernel as fixed level 0 gives the same result.
    const double sigma = std::sqrt(1.6 * 1.6 - 1.0);
    float half[5];
    // Stores only the centre and one side: half[i] is the weight at distance i, and 9 taps need 9
    // / 2 + 1 = 5 entries.
    for (int i = 0; i < 5; ++i) half[i] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    uint16_t size = 9;
    float* halves[1] = {half};
    // The bank is a global that will point at arrays local to this test, so the old value is kept
    // to be put back.
    const ST_GaussKernelBank saved = gGaussKernelBank;
    gGaussKernelBank = {1, &size, halves};
    ASSERT_EQ(ZvGaussianSmooth(src.get(), a.get(), 0), 0);
    ASSERT_EQ(ZvGaussianSmooth_v2(src.get(), b.get(), 0), 0);
    EXPECT_TRUE(SamePixels(a.get(), b.get()));

    zvtest::LogCapture log;
    // The bank was set up with one kernel, so index 0 is the only valid one.
    EXPECT_EQ(ZvGaussianSmooth_v2(src.get(), b.get(), 1), -1);
    gGaussKernelBank = saved;
    // Expects the bank found at the start to have no usable kernel 0; filling it before this test
    // runs would break this line.
    EXPECT_EQ(ZvGaussianSmooth_v2(src.get(), b.get(), 0), -1);
    EXPECT_EQ(ZvGaussianSmooth(src.get(), b.get(), 6), -1);
    EXPECT_EQ(ZvGaussianSmooth(src.get(), nullptr, 0), -1);
    uint16_t tiny = 1;
    gGaussKernelBank = {1, &tiny, halves};
    EXPECT_EQ(ZvGaussianSmooth_v2(src.get(), b.get(), 0), -1);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvGaussianSmooth...ksize < 3"));
    gGaussKernelBank = saved;
}

}  // namespace
