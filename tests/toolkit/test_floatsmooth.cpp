/*
 * Tests Gaussian smoothing and local range normalisation on ST_Image data, from the mask and the
 * mirrored frame up to the complete filters. Expected pixels come from direct window sums or scans
 * with the same edge-repeating mirror; the normalisation is also held to stored digests with wide
 * vectors off and on. Output images are passed as pointers to pointers: null asks the call to
 * create one, while an existing image must already have the right size. The tests release every
 * image and mask they obtain. Refusals return 0xFFFF, and some are also matched by their log line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/zv_simd.h"
#include "support/log_capture.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_floatsmooth.h"
#include "toolkit/zv_image.h"

namespace {

// Copies tightly packed pixels row by row, since widthStep is the byte distance between rows and
// need not equal cols. px must hold rows * cols values, ST_Size takes the height first, and the
// caller releases the image.
ST_Image* Make8u(int32_t rows, int32_t cols, const std::vector<uint8_t>& px) {
    const ST_Size size = {rows, cols};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(img->imageData + y * img->widthStep, px.data() + y * cols, static_cast<size_t>(cols));
    return img;
}

// Same layout as Make8u, with four bytes per pixel in the copied length.
ST_Image* Make32f(int32_t rows, int32_t cols, const std::vector<float>& px) {
    const ST_Size size = {rows, cols};
    ST_Image* img = ZvCreateImage(&size, DEPTH_32F);
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(img->imageData + y * img->widthStep, px.data() + y * cols, static_cast<size_t>(cols) * 4);
    return img;
}

float At(const ST_Image* img, int32_t y, int32_t x) {
    // widthStep counts bytes, so the row offset is applied before the cast to float and x after
    // it.
    return reinterpret_cast<const float*>(img->imageData + y * img->widthStep)[x];
}
uint8_t At8(const ST_Image* img, int32_t y, int32_t x) { return img->imageData[y * img->widthStep + x]; }

TEST(FloatSmooth, GaussMaskLengthsAndShape) {
    struct Case { float sigma; uint16_t n; };
    // These lengths agree with 2 * floor(3 * sigma) + 1; sigma 0.8 gives floor(2.4) = 2 taps on
    // each side, hence 5.
    for (const Case c : {Case{0.8f, 5}, Case{1.0f, 7}, Case{1.5f, 9}}) {
        // The pointer must start out null, because the function frees a mask it finds there.
        float* mask = nullptr;
        uint16_t n = 0;
        float sigma = c.sigma;
        ASSERT_EQ(ZvGenConvMask(&sigma, &n, &mask), 0);
        ASSERT_EQ(n, c.n);
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) {
            sum += mask[i];
            // The two halves must match bit for bit, while the sum is only held to within
            // rounding.
            EXPECT_EQ(mask[i], mask[n - 1 - i]);
            if (i != n / 2) {
                EXPECT_LT(mask[i], mask[n / 2]);
            }
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
        // A mask already held is given back and replaced.
        ASSERT_EQ(ZvGenConvMask(&sigma, &n, &mask), 0);
        ZvSafeFree(mask);
    }
    // Sigma 0.8: weights 1, e^-0.78125, e^-3.125 normalised.
    float* mask = nullptr;
    uint16_t n = 0;
    float sigma = 0.8f;
    ASSERT_EQ(ZvGenConvMask(&sigma, &n, &mask), 0);
    // With sigma 0.8 this is -1 / 1.28 = -0.78125, and the weight at distance d is exp(d * b * d).
    const float b = -1.0f / (2.0f * (sigma * sigma));
    const float w1 = std::exp(1.0f * b * 1.0f), w2 = std::exp(2.0f * b * 2.0f);
    // The order of the additions and the multiplication by 1 / s are deliberate parts of the
    // check: EXPECT_EQ allows no rounding difference. The sum is about 2.0035, so the centre
    // weight is about 0.499.
    const float s = (1.0f + 2.0f * w1) + 2.0f * w2;
    EXPECT_EQ(mask[2], 1.0f * (1.0f / s));
    EXPECT_EQ(mask[4], w2 * (1.0f / s));
    ZvSafeFree(mask);

    zvtest::LogCapture log;
    EXPECT_EQ(ZvGenConvMask(nullptr, &n, &mask), 0xFFFF);
}

TEST(FloatSmooth, BoundFillMirrorsWithEdgeRepeated) {
    ST_Image* src = Make8u(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ST_Image* out = nullptr;
    // The 8-bit version takes the total growth, so 4 means two extra rows and columns on each side
    // of the 3 x 3 image.
    ASSERT_EQ(ZvImgBoundFill_8u(src, 4, 4, &out), 0);
    ASSERT_EQ(out->height, 7);
    ASSERT_EQ(out->width, 7);
    // Output row 0 stands for image row -2, which mirrors to row 1 (4, 5, 6); its columns -2 and
    // -1 mirror to 1 and 0, giving the leading 5, 4.
    const std::vector<uint8_t> row0 = {5, 4, 4, 5, 6, 6, 5};
    const std::vector<uint8_t> row1 = {2, 1, 1, 2, 3, 3, 2};
    const std::vector<uint8_t> row5 = {8, 7, 7, 8, 9, 9, 8};
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(At8(out, 0, x), row0[x]);
        EXPECT_EQ(At8(out, 1, x), row1[x]);
        EXPECT_EQ(At8(out, 5, x), row5[x]);  // below the image: rows 2, then 1
        EXPECT_EQ(At8(out, 6, x), row0[x]);
    }

    ST_Image* f = Make32f(2, 2, {1.5f, 2.5f, 3.5f, 4.5f});
    ST_Image* fo = nullptr;
    // The float version takes the frame per side: 1 turns 2 x 2 into 4 x 4.
    ASSERT_EQ(ZvImgBoundFill_32f(f, 1, 1, &fo), 0);
    EXPECT_EQ(At(fo, 0, 0), 1.5f);
    EXPECT_EQ(At(fo, 3, 3), 4.5f);
    EXPECT_EQ(At(fo, 0, 3), 2.5f);

    zvtest::LogCapture log;
    ST_Image* none = nullptr;
    // Each variant is given the other's depth, and the refusal must name the variant that was
    // called.
    EXPECT_EQ(ZvImgBoundFill_8u(f, 2, 2, &none), 0xFFFF);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvImgBoundFill_8u...DEPTH_8U != pSrc->depth\n"));
    EXPECT_EQ(ZvImgBoundFill_32f(src, 1, 1, &none), 0xFFFF);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvImgBoundFill_32f...DEPTH_32F != pSrc->depth\n"));
    // A frame wider than the image cannot be mirrored; a caller's output of
    // the wrong size is not written past its end.
    EXPECT_EQ(ZvImgBoundFill_8u(src, 8, 8, &none), 0xFFFF);
    EXPECT_EQ(ZvImgBoundFill_8u(src, 2, 2, &out), 0xFFFF);
    EXPECT_EQ(none, nullptr);
    for (ST_Image** p : {&src, &out, &f, &fo}) ZvReleaseImage(p);
}

TEST(FloatSmooth, GaussOfConstantImageIsConstant) {
    ST_Image* src = Make8u(6, 9, std::vector<uint8_t>(54, 123));
    ST_Image* out = nullptr;
    ASSERT_EQ(ZvGaussImg(src, 0.8f, &out), 0);
    ASSERT_EQ(out->depth, DEPTH_32F);
    ASSERT_EQ(out->height, 6);
    ASSERT_EQ(out->width, 9);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_NEAR(At(out, y, x), 123.0f, 123.0f * 1e-6f);
    // A normalised mask leaves a constant unchanged up to rounding, and the output keeps the
    // source size because the frame makes up for the pixels the convolution trims.
    ZvReleaseImage(&src);
    ZvReleaseImage(&out);
}

TEST(FloatSmooth, GaussMatchesDirectSeparableSum) {
    const int rows = 7, cols = 8;
    std::vector<uint8_t> px(rows * cols);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 71 + 5) % 256);
    ST_Image* src = Make8u(rows, cols, px);
    ST_Image* out = nullptr;
    ASSERT_EQ(ZvGaussImg(src, 0.8f, &out), 0);
    float* m = nullptr;
    uint16_t n = 0;
    float sigma = 0.8f;
    ASSERT_EQ(ZvGenConvMask(&sigma, &n, &m), 0);
    const int r = n / 2;
    // Index -1 maps to 0 and index len to len - 1, so the edge pixel appears twice, unlike a
    // reflect-101 border.
    auto sym = [](int i, int len) { return i < 0 ? -i - 1 : (i >= len ? 2 * len - 1 - i : i); };
    auto pix = [&](int y, int x) { return static_cast<float>(px[sym(y, rows) * cols + sym(x, cols)]); };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            float acc = 0.0f;
            for (int j = -r; j <= r; ++j) {
                float t = 0.0f;
                for (int i = -r; i <= r; ++i) t += pix(y + j, x + i) * m[i + r];
                acc += t * m[j + r];
            }
            // The tolerance allows for a different order of float additions; the reference sums
            // each row of the window first and then combines the rows.
            EXPECT_NEAR(At(out, y, x), acc, 1e-3f);
        }
    ZvSafeFree(m);
    ZvReleaseImage(&src);
    ZvReleaseImage(&out);
}

TEST(FloatSmooth, GenConvImgRefusesWrongOutput) {
    ST_Image* src = Make8u(6, 6, std::vector<uint8_t>(36, 1));
    const std::vector<float> mask = {0.25f, 0.5f, 0.25f};
    const uint16_t n = 3;
    // The convolution adds no border, so a 3-tap mask turns 6 x 6 into 4 x 4. An output with the
    // source's size is therefore wrong, and the 42 placed in it must survive the refusal.
    const ST_Size wrongSize = {6, 6};
    ST_Image* wrong = ZvCreateImage(&wrongSize, DEPTH_32F);
    reinterpret_cast<float*>(wrong->imageData)[0] = 42.0f;
    zvtest::LogCapture log;
    EXPECT_EQ(ZvGenConvImg(src, &n, mask.data(), &wrong), 0xFFFF);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvGenConvImg...input error\n"));
    EXPECT_EQ(reinterpret_cast<float*>(wrong->imageData)[0], 42.0f);
    ST_Image* ok = nullptr;
    ASSERT_EQ(ZvGenConvImg(src, &n, mask.data(), &ok), 0);
    EXPECT_EQ(ok->width, 4);
    EXPECT_EQ(ok->height, 4);
    // The weights 0.25, 0.5 and 0.25 are exact in binary and sum to 1, which permits an exact
    // comparison.
    EXPECT_EQ(At(ok, 0, 0), 1.0f);
    for (ST_Image** p : {&src, &wrong, &ok}) ZvReleaseImage(p);
}

TEST(FloatSmooth, QuantiKeepsItsDigestsOnEveryTier) {
    // Coarse values (ties, signed zeros, negatives) and fine ones, sizes
    // around the vector widths: digests taken from the column-at-a-time pass.
    const struct {
        int32_t rows, cols;
        uint16_t R;
        uint64_t digest;
    } cases[] = {{9, 12, 1, 0x8dd686f8f6f770a1ull},
                   {17, 5, 3, 0x9403f2c0479b2b6dull},
                   {40, 45, 3, 0x296f5655fb03ed8aull},
                   {96, 96, 3, 0xeaa919299845b36aull},
                   {23, 31, 6, 0x47c0f0370127d8full}};
    const zvtest::BaselineTierScope tiers;
    // The step expression switches wide vectors on after the first pass, so pass 0 runs under the
    // baseline scope and pass 1 repeats the same cases and digests with them enabled.
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true))
        for (const auto& c : cases) {
            std::vector<float> px(static_cast<size_t>(c.rows) * c.cols);
            // Seeding from the size makes each image reproducible. The digests depend on this seed
            // and on the generator below, whose unsigned arithmetic wraps by definition.
            uint32_t seed = static_cast<uint32_t>(c.rows * 100 + c.cols);
            for (auto& v : px) {
                seed = seed * 1664525u + 1013904223u;
                // The top byte is reduced to -4..4, so ties are frequent; a top byte of 13 gives
                // 0. Low bits of the seed then choose the sign of a zero or a scale of 1 or 0.37.
                const int32_t q = static_cast<int32_t>((seed >> 24) % 9u) - 4;
                v = q == 0 ? ((seed & 1u) != 0 ? -0.0f : 0.0f) : static_cast<float>(q) * ((seed & 2u) != 0 ? 1.0f : 0.37f);
            }
            ST_Image* src = Make32f(c.rows, c.cols, px);
            ST_Image* out = nullptr;
            ASSERT_EQ(ZvQuantiImg(src, c.R, &out), 0);
            uint64_t h = 1469598103934665603ull;
            // Hashing raw bytes in memory order is stricter than comparing floats: a changed zero
            // sign or a different NaN pattern alters the digest.
            for (int32_t i = 0; i < out->imageSize; ++i) h = (h ^ out->imageData[i]) * 1099511628211ull;
            EXPECT_EQ(h, c.digest) << std::hex << "0x" << h << "ull " << std::dec << c.rows << "x" << c.cols << " wide "
                                   << pass;
            ZvReleaseImage(&out);
            ZvReleaseImage(&src);
        }
}

TEST(FloatSmooth, QuantiPlacesPixelsBetweenWindowExtremes) {
    const int rows = 9, cols = 12;
    std::vector<float> px(rows * cols);
    // 101 is prime, so nearby pixels differ and no window is flat; a flat one would give NaN,
    // which never compares equal.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 37) % 101);
    ST_Image* src = Make32f(rows, cols, px);
    for (uint16_t R : {uint16_t{1}, uint16_t{3}, uint16_t{5}}) {
        ST_Image* out = nullptr;
        ASSERT_EQ(ZvQuantiImg(src, R, &out), 0);
        auto sym = [](int i, int len) { return i < 0 ? -i - 1 : (i >= len ? 2 * len - 1 - i : i); };
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                float mx = -1e9f, mn = 1e9f;
                for (int j = -R; j <= R; ++j)
                    for (int i = -R; i <= R; ++i) {
                        const float v = px[sym(y + j, rows) * cols + sym(x + i, cols)];
                        mx = std::max(mx, v);
                        mn = std::min(mn, v);
                    }
                // A pixel at the window minimum gives 0 and one at the maximum gives 1. The
                // comparison is exact, so the division must be done in this form.
                EXPECT_EQ(At(out, y, x), (px[y * cols + x] - mn) / (mx - mn)) << R << " " << y << "," << x;
            }
        ZvReleaseImage(&out);
    }
    // A flat window divides 0 by 0.
    ST_Image* flat = Make32f(4, 4, std::vector<float>(16, 3.0f));
    ST_Image* q = nullptr;
    ASSERT_EQ(ZvQuantiImg(flat, 1, &q), 0);
    EXPECT_TRUE(std::isnan(At(q, 2, 2)));
    // An 8-bit source is refused with a line, and nothing is created.
    zvtest::LogCapture log;
    ST_Image* b8 = Make8u(4, 4, std::vector<uint8_t>(16, 1));
    ST_Image* none = nullptr;
    EXPECT_EQ(ZvQuantiImg(b8, 1, &none), 0xFFFF);
    EXPECT_EQ(none, nullptr);
    // The message names ZvImgBoundFill_32f, which shows that the depth check happens in the
    // framing step that ZvQuantiImg calls.
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvImgBoundFill_32f...DEPTH_32F != pSrc->depth\n"));
    for (ST_Image** p : {&src, &flat, &q, &b8}) ZvReleaseImage(p);
}

}  // namespace
