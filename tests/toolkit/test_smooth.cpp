#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/log_capture.h"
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
    EXPECT_EQ(F(dst.get(), 3, 3), (c * 9.0f) * 0.111111f);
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
            EXPECT_TRUE(SamePixels(src.get(), after[2 * (c / 2)].get()))
                << "mode " << int(mode) << " level " << level;

            // One image as both: it ends holding all passes.
            ImgPtr same = Clone(orig.get());
            ASSERT_EQ(ZvFastGaussianSmooth(same.get(), same.get(), level, mode), 1);
            EXPECT_TRUE(SamePixels(same.get(), after[c].get()));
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
        double sum = 0;
        for (int32_t i = -h; i <= h; ++i) sum += k[i + h] = std::exp(-i * i / (2 * sigmas[level] * sigmas[level]));
        auto ref = [&](int32_t x, int32_t y) {
            // Separable with renormalised border taps in both directions.
            double acc = 0, wy = 0;
            for (int32_t j = -h; j <= h; ++j) {
                if (y + j < 0 || y + j >= rows) continue;
                double row = 0, wx = 0;
                for (int32_t i = -h; i <= h; ++i) {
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
    for (int i = 0; i < 5; ++i) half[i] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    uint16_t size = 9;
    float* halves[1] = {half};
    const ST_GaussKernelBank saved = gGaussKernelBank;
    gGaussKernelBank = {1, &size, halves};
    ASSERT_EQ(ZvGaussianSmooth(src.get(), a.get(), 0), 0);
    ASSERT_EQ(ZvGaussianSmooth_v2(src.get(), b.get(), 0), 0);
    EXPECT_TRUE(SamePixels(a.get(), b.get()));

    zvtest::LogCapture log;
    EXPECT_EQ(ZvGaussianSmooth_v2(src.get(), b.get(), 1), -1);
    gGaussKernelBank = saved;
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
