/*
 * Checks image resizing, cubic doubling and depth conversion on small images whose results can be
 * worked out by hand. Images come from Make or RandomFloat and are owned by ImgPtr, while F reads
 * and writes float pixels through the byte stride. Doubling is checked three ways: exact values on
 * a constant image, a double-precision reference within a tolerance, and byte digests compared
 * with the wide setting off and on. Refusals are judged by return value or log text, often with a
 * marker value in the destination that must survive. Success is 0 for ZvResize but 1 for
 * ZvUpSample.
 */
#include <gtest/gtest.h>

#include "core/zv_simd.h"
#include "support/wide_tiers.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/log_capture.h"
#include "support/log_formats.h"
#include "toolkit/zv_resize.h"

namespace {

// ZvReleaseImage takes the address of a pointer; here that is the deleter's own copy, which is
// enough because unique_ptr drops its pointer anyway.
struct ImgDeleter {
    void operator()(ST_Image* p) const { ZvReleaseImage(&p); }
};
using ImgPtr = std::unique_ptr<ST_Image, ImgDeleter>;

// ST_Size is filled rows first, then columns, the reverse of the x, y order that F takes.
ImgPtr Make(int32_t rows, int32_t cols, uint32_t depth) {
    ST_Size s{rows, cols};
    return ImgPtr(ZvCreateImage(&s, depth));
}

// widthStep counts bytes, so the row offset is added before the cast to float; x is then counted
// in floats.
float& F(ST_Image* img, int32_t x, int32_t y) {
    return reinterpret_cast<float*>(img->imageData + static_cast<size_t>(y) * img->widthStep)[x];
}

// The digests in the doubling test depend on this generator, its range and the row-by-row draw
// order. Changing one of them changes the expected digests too.
ImgPtr RandomFloat(int32_t rows, int32_t cols, uint32_t seed) {
    ImgPtr img = Make(rows, cols, DEPTH_32F);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 255.0f);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) F(img.get(), x, y) = dist(rng);
    return img;
}

TEST(Resize, FloatHalvingPicksEvenPixelsAndUnhandledDepths) {
    ImgPtr src = Make(4, 4, DEPTH_32F);
    // Coding the position as 10 * y + x makes the picked pixel readable from the result: 22 at
    // output (1, 1) can only be source row 2, column 2.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) F(src.get(), x, y) = static_cast<float>(10 * y + x);
    ImgPtr dst = Make(2, 2, DEPTH_32F);
    ASSERT_EQ(ZvResize(src.get(), dst.get()), 0);
    EXPECT_EQ(F(dst.get(), 0, 0), 0.0f);
    EXPECT_EQ(F(dst.get(), 1, 0), 2.0f);
    EXPECT_EQ(F(dst.get(), 0, 1), 20.0f);
    EXPECT_EQ(F(dst.get(), 1, 1), 22.0f);

    zvtest::LogCapture log;
    ImgPtr s16 = Make(4, 4, DEPTH_16U);
    // An unhandled depth gives a positive 2, while bad arguments to ZvResize give -1 and a wrong
    // depth passed straight to the two workers gives -2.
    EXPECT_EQ(ZvResize(s16.get(), dst.get()), 2);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvResize...srcImage depth not support!"));

    ImgPtr s8 = Make(4, 4, DEPTH_8U);
    ImgPtr empty = Make(0, 5, DEPTH_8U);
    EXPECT_EQ(ZvResize(s8.get(), empty.get()), -1);
    EXPECT_EQ(ZvResize(nullptr, dst.get()), -1);
    EXPECT_EQ(ZvResizeHalf_32f(s8.get(), dst.get()), -2);
    EXPECT_EQ(ZvResizeNearest_8u(src.get(), dst.get()), -2);

    // A destination larger than half the source would read past it.
    ImgPtr big = Make(3, 3, DEPTH_32F);
    // Output column 2 would need source column 4, but a 4-wide source ends at column 3. The -7
    // shows that the refusal comes before the first pixel is written.
    F(big.get(), 0, 0) = -7.0f;
    EXPECT_EQ(ZvResize(src.get(), big.get()), -1);
    EXPECT_EQ(F(big.get(), 0, 0), -7.0f);
}

// Five columns into two is a step of 2.5, so output 1 sits at 2.5 and is cut down to column 2,
// which holds 12.
TEST(Resize, NearestUsesSinglePrecisionStep) {
    ImgPtr src = Make(1, 5, DEPTH_8U);
    for (int32_t x = 0; x < 5; ++x) src->imageData[x] = static_cast<uint8_t>(10 + x);
    ImgPtr dst = Make(1, 2, DEPTH_8U);
    ASSERT_EQ(ZvResizeNearest_8u(src.get(), dst.get()), 0);
    EXPECT_EQ(dst->imageData[0], 10);
    EXPECT_EQ(dst->imageData[1], 12);  // step 2.5

    // Packed rows: a width-6 image (stride 8) is read as rows of 6 bytes.
    ImgPtr s6 = Make(2, 6, DEPTH_8U);
    // The twelve values are laid down byte after byte with no gap, matching the packed reading.
    // The step of 6 / 3 = 2 then picks 0, 2 and 4 from the first row.
    for (int32_t k = 0; k < 12; ++k) s6->imageData[k] = static_cast<uint8_t>(k);
    ImgPtr d3 = Make(1, 3, DEPTH_8U);
    ASSERT_EQ(ZvResizeNearest_8u(s6.get(), d3.get()), 0);
    EXPECT_EQ(d3->imageData[0], 0);
    EXPECT_EQ(d3->imageData[1], 2);
    EXPECT_EQ(d3->imageData[2], 4);
}

TEST(Resize, HalveMeanSumsInOrder) {
    ImgPtr src = Make(2, 4, DEPTH_32F);
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int32_t k = 0; k < 8; ++k) F(src.get(), k % 4, k / 4) = v[k];
    // The returned image belongs to the caller. Output 0 is (1 + 2 + 5 + 6) / 4 = 3.5 and output 1
    // is (3 + 4 + 7 + 8) / 4 = 5.5.
    ImgPtr h(ZvHalveMean_32f(src.get()));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->width, 2);
    ASSERT_EQ(h->height, 1);
    EXPECT_EQ(F(h.get(), 0, 0), 3.5f);
    EXPECT_EQ(F(h.get(), 1, 0), 5.5f);
    // Three rows cannot be split into 2x2 groups, so the result is a null pointer, as for a null
    // source.
    ImgPtr odd = Make(3, 4, DEPTH_32F);
    EXPECT_EQ(ZvHalveMean_32f(odd.get()), nullptr);
    EXPECT_EQ(ZvHalveMean_32f(nullptr), nullptr);
}

TEST(UpSample, CubicWeightsAtQuarterFractions) {
    float a[4], b[4];
    ZvInterpolateCubic(0.25f, a);
    ZvInterpolateCubic(0.75f, b);
    // These are -27, 225, 67 and -9 over 256, which a float holds exactly, so equality is fair.
    // They add up to 1, and the weights for 0.75 are the same four in reverse.
    const float wa[4] = {-0.10546875f, 0.87890625f, 0.26171875f, -0.03515625f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i], wa[i]);
        EXPECT_EQ(b[i], wa[3 - i]);
    }
    zvtest::LogCapture log;
    ZvInterpolateCubic(0.5f, nullptr);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvInterpolateCubic...coeffs == NULL"));
}

TEST(UpSample, ConstantImageAndBorderCorrection) {
    const float c = 100.0f;
    ImgPtr src = Make(5, 6, DEPTH_32F);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) F(src.get(), x, y) = c;
    ImgPtr dst = Make(10, 12, DEPTH_32F);
    ASSERT_EQ(ZvUpSample(src.get(), dst.get()), 1);
    // Three outputs at each end are scaled by border factors. Past them all four taps lie inside
    // the image and the weights sum to 1, so the constant comes back exactly.
    for (int32_t y = 3; y < 7; ++y)
        for (int32_t x = 3; x < 9; ++x) EXPECT_EQ(F(dst.get(), x, y), c) << x << "," << y;
    // The factors only nearly make up for dropped taps. At output 2 the remaining weights sum to
    // 1.03515625, and times 0.966 that is about 0.99996; two passes of such an error still fit
    // within 1e-4.
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x) EXPECT_NEAR(F(dst.get(), x, y), c, c * 1e-4f);
    // Row 0 output 0: horizontal then vertical correction of the same taps.
    const float h0 = (0.87890625f * c - 0.10546875f * c) * 1.2929f;
    // Grouping and order of the additions matter, because the comparison is exact and a different
    // order may round differently.
    const float v0 = ((0.0f + 0.87890625f * h0) + (-0.10546875f) * h0) * 1.2929f;
    EXPECT_EQ(F(dst.get(), 0, 0), v0);
}

TEST(UpSample, MatchesCubicConvolutionDefinition) {
    // Independent reference: output k at source position k/2 - 0.25, taps
    // outside the row dropped, border outputs scaled by the fixed factors.
    const int32_t rows = 4, cols = 7;
    // Rows and columns differ in number, so a mix-up of the two directions cannot go unnoticed.
    ImgPtr src = RandomFloat(rows, cols, 7);
    ImgPtr dst = Make(2 * rows, 2 * cols, DEPTH_32F);
    ASSERT_EQ(ZvUpSample(src.get(), dst.get()), 1);

    auto pass = [](const std::vector<double>& p) {
        const int32_t n = static_cast<int32_t>(p.size());
        const double A[4] = {-0.10546875, 0.87890625, 0.26171875, -0.03515625};
        const double B[4] = {-0.03515625, 0.26171875, 0.87890625, -0.10546875};
        std::vector<double> out(2 * n);
        for (int32_t k = 0; k < 2 * n; ++k) {
            const int32_t m = k / 2;
            // Even k = 2m lies at m - 0.25, so its taps start at m - 2 and use the 0.75 weights in
            // B. Odd k = 2m + 1 lies at m + 0.25, starts at m - 1 and uses A. For k = 5, m is 2
            // and the taps are 1 to 4.
            const int32_t first = (k & 1) ? m - 1 : m - 2;
            const double* w = (k & 1) ? A : B;
            double s = 0;
            for (int t = 0; t < 4; ++t)
                if (first + t >= 0 && first + t < n) s += w[t] * p[first + t];
            double f = 1.0;
            // With n of at least 3 the six border outputs are distinct, so no output gets two of
            // these factors; for n = 4 they are 0, 1, 2, 5, 6 and 7.
            if (k == 0 || k == 2 * n - 1) f = 1.2929;
            if (k == 1 || k == 2 * n - 2) f = 0.9046;
            if (k == 2 || k == 2 * n - 3) f = 0.966;
            out[k] = s * f;
        }
        return out;
    };
    // Rows first, then columns. The sums are in double, so the comparison with the float result
    // needs a tolerance.
    std::vector<std::vector<double>> tmp(rows);
    for (int32_t y = 0; y < rows; ++y) {
        std::vector<double> row(cols);
        for (int32_t x = 0; x < cols; ++x) row[x] = F(src.get(), x, y);
        tmp[y] = pass(row);
    }
    for (int32_t x = 0; x < 2 * cols; ++x) {
        std::vector<double> col(rows);
        for (int32_t y = 0; y < rows; ++y) col[y] = tmp[y][x];
        const std::vector<double> out = pass(col);
        for (int32_t y = 0; y < 2 * rows; ++y) EXPECT_NEAR(F(dst.get(), x, y), out[y], 1e-3) << x << "," << y;
    }
}

TEST(UpSample, KeepsItsDigestsOnEveryTier) {
    // Digests of the doubled images, taken from the row-at-a-time passes
    // (sizes around the vector widths and both sensor shapes).
    const struct {
        int32_t rows, cols;
        uint64_t digest;
    } cases[] = {{3, 3, 0xe022b902941e4d03ull},
                   {5, 9, 0x1d589c9089656e47ull},
                   {11, 4, 0x33aca6b5b526dd06ull},
                   {96, 96, 0x1e464499e7e40d7eull},
                   {196, 40, 0x4003a5807c3cdf88ull}};
    const zvtest::BaselineTierScope tiers;
    // SetWide(true) runs after a pass, so pass 0 uses the setting the scope object left and pass 1
    // the wide one. Both must give the same digests.
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true))
        for (const auto& c : cases) {
            ImgPtr src = RandomFloat(c.rows, c.cols, static_cast<uint32_t>(c.rows * 1000 + c.cols));
            ImgPtr dst = Make(2 * c.rows, 2 * c.cols, DEPTH_32F);
            ASSERT_EQ(ZvUpSample(src.get(), dst.get()), 1);
            uint64_t h = 1469598103934665603ull;
            // The hash takes in every byte of the image in order, so a change in a single low bit
            // of one float is enough to alter it.
            for (int32_t i = 0; i < dst->imageSize; ++i) h = (h ^ dst->imageData[i]) * 1099511628211ull;
            // A failure prints the new digest in the form used in the table above, together with
            // the size and pass it belongs to.
            EXPECT_EQ(h, c.digest) << std::hex << "0x" << h << "ull " << std::dec << c.rows << "x" << c.cols << " wide "
                                   << pass;
        }
}

TEST(UpSample, RefusesSmallSourcesAndWrongDestinations) {
    zvtest::LogCapture log;
    struct Case {
        int32_t sr, sc, dr, dc;
        uint32_t ddepth;
    };
    // The first three sources are below 3 in some direction but have a destination of the right
    // size. The last three have a good 3x3 source and a wrong width, height or depth.
    const Case cases[] = {{2, 5, 4, 10, DEPTH_32F}, {5, 2, 10, 4, DEPTH_32F}, {1, 1, 2, 2, DEPTH_32F},
                          {3, 3, 6, 7, DEPTH_32F},  {3, 3, 5, 6, DEPTH_32F}, {3, 3, 6, 6, DEPTH_8U}};
    for (const Case& c : cases) {
        ImgPtr src = Make(c.sr, c.sc, DEPTH_32F);
        ImgPtr dst = Make(c.dr, c.dc, c.ddepth);
        // The filler shows that a refusal leaves the destination bytes alone, not just that it
        // returns 0.
        std::memset(dst->imageData, 0x5A, static_cast<size_t>(dst->imageSize));
        EXPECT_EQ(ZvUpSample(src.get(), dst.get()), 0) << c.sr << "x" << c.sc;
        for (int32_t k = 0; k < dst->imageSize; ++k) ASSERT_EQ(dst->imageData[k], 0x5A);
    }
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvUpSample...src->width < 3 || src->height < 3"));
    // 3x3 is the smallest source accepted, which fixes the limit from the other side.
    ImgPtr ok = Make(3, 3, DEPTH_32F);
    ImgPtr d = Make(6, 6, DEPTH_32F);
    EXPECT_EQ(ZvUpSample(ok.get(), d.get()), 1);
    EXPECT_EQ(ZvUpSample(nullptr, d.get()), 0);
}

TEST(Convert, FloatToU8WrapsWithoutClamping) {
    ImgPtr src = Make(1, 7, DEPTH_32F);
    const float v[7] = {1.0f, 0.999f, 1.004f, 1.2f, -0.5f, 0.0f, 1e30f};
    for (int32_t x = 0; x < 7; ++x) F(src.get(), x, 0) = v[x];
    // Starting from null makes the conversion create the image. No ImgPtr holds it, so it is
    // released by hand at the end.
    ST_Image* dst = nullptr;
    ZvFloatImage2U8(src.get(), &dst);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->depth, DEPTH_8U);
    // The value times 255 is cut to an integer and its low byte kept: 1.004 gives 256 and so 0,
    // 1.2 gives 306 and so 50, -0.5 gives -127 and so 129.
    const uint8_t want[7] = {255, 254, 0, 50, 129, 0, 0};
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(dst->imageData[x], want[x]) << x;

    zvtest::LogCapture log;
    ImgPtr wrong = Make(1, 6, DEPTH_8U);
    // w only borrows the image that wrong owns. Its width of 6 against 7 is refused with a log
    // line.
    ST_Image* w = wrong.get();
    ZvFloatImage2U8(src.get(), &w);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvFloatImage2U8......dstImg->width != srcImg->width"));
    ZvReleaseImage(&dst);
}

TEST(Convert, NormaliseToU8) {
    ImgPtr flat = Make(2, 3, DEPTH_32F);
    // Minimum and maximum are equal here, so the range is zero; the expected result is all zeros.
    for (int32_t k = 0; k < 6; ++k) reinterpret_cast<float*>(flat->imageData)[k] = 3.5f;
    ImgPtr n1(ZvImage2U8Norm(flat.get()));
    ASSERT_NE(n1, nullptr);
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(n1->imageData[k], 0);

    // All negative: the maximum starts at 0 and stays there.
    ImgPtr neg = Make(1, 2, DEPTH_16S);
    const int16_t nv[2] = {-10, -5};
    std::memcpy(neg->imageData, nv, sizeof(nv));
    ImgPtr n2(ZvImage2U8Norm(neg.get()));
    ASSERT_NE(n2, nullptr);
    EXPECT_EQ(n2->imageData[0], 0);
    // With the minimum at -10 and the maximum held at 0, -5 becomes 5 * 255 / 10 = 127.5, cut to
    // 127.
    EXPECT_EQ(n2->imageData[1], 127);

    ImgPtr u16 = Make(1, 3, DEPTH_16U);
    const uint16_t uv[3] = {100, 300, 65535};
    std::memcpy(u16->imageData, uv, sizeof(uv));
    ImgPtr n3(ZvImage2U8Norm(u16.get()));
    EXPECT_EQ(n3->imageData[0], 0);
    // 200 * 255 / 65435 is about 0.78, so this sample is cut to 0 although it is above the
    // minimum.
    EXPECT_EQ(n3->imageData[1], static_cast<uint8_t>(static_cast<int>((300.0 - 100.0) * 255.0 / 65435.0)));
    EXPECT_EQ(n3->imageData[2], 255);

    // An 8-bit source is not stretched: 77 stays 77.
    ImgPtr u8 = Make(1, 3, DEPTH_8U);
    u8->imageData[1] = 77;
    ImgPtr n4(ZvImage2U8Norm(u8.get()));
    EXPECT_EQ(n4->imageData[1], 77);
    EXPECT_EQ(ZvImage2U8Norm(nullptr), nullptr);
}

// The conversions' destination refusals reach the host's callback as each
// conversion's own literal.
TEST(Convert, RefusalsHandTheHostTheirOwnFormat) {
    enum Wrong { kWidth, kHeight, kData };
    const struct {
        bool toU8;
        Wrong wrong;
        const char* format;
    } cases[] = {
        {false, kWidth, "zorvanite-lib:ZvConvertScale...dstImg->width != srcImg->width\n"},
        {false, kHeight, "zorvanite-lib:ZvConvertScale...dstImg->height != srcImg->height\n"},
        {false, kData, "zorvanite-lib:ZvConvertScale...(srcImg->imageData == NULL) || (dstImg->imageData == NULL)\n"},
        {true, kWidth, "zorvanite-lib:ZvFloatImage2U8......dstImg->width != srcImg->width\n"},
        {true, kHeight, "zorvanite-lib:ZvFloatImage2U8......dstImg->height != srcImg->height\n"},
        {true, kData, "zorvanite-lib:ZvFloatImage2U8......(srcImg->imageData == NULL) || (dstImg->imageData == NULL)\n"},
    };
    for (const auto& c : cases) {
        ImgPtr src = Make(2, 3, c.toU8 ? DEPTH_32F : DEPTH_8U);
        // Each case breaks one property and keeps the others right, so only the message for that
        // property can appear.
        ImgPtr dst = Make(c.wrong == kHeight ? 3 : 2, c.wrong == kWidth ? 4 : 3, c.toU8 ? DEPTH_8U : DEPTH_32F);
        // The pointer is kept aside and put back after the call, so that the image is whole again
        // when its deleter runs.
        uint8_t* pixels = dst->imageData;
        if (c.wrong == kData) dst->imageData = nullptr;
        {
            zvtest::FormatCapture log;
            if (c.toU8) {
                ST_Image* d = dst.get();
                ZvFloatImage2U8(src.get(), &d);
            } else {
                ZvConvertScale(src.get(), dst.get(), 1.0f, 0.0f);
            }
            // Exactly one message is expected: a refusal must return at once and not run on into
            // the next check.
            ASSERT_EQ(log.formats().size(), 1u) << c.format;
            EXPECT_EQ(log.formats()[0], c.format);
        }
        dst->imageData = pixels;
    }
}

TEST(Convert, ConvertScaleAndSubImage) {
    ImgPtr src = Make(2, 3, DEPTH_8U);
    src->imageData[0] = 255;
    src->imageData[src->widthStep + 2] = 51;
    ImgPtr dst = Make(2, 3, DEPTH_32F);
    ZvConvertScale(src.get(), dst.get(), 1.0f / 255.0f, 0.0f);
    EXPECT_FLOAT_EQ(F(dst.get(), 0, 0), 1.0f);
    // Written as value * scale + shift, as an exact comparison needs the same rounding; 51 / 255
    // is about 0.2.
    EXPECT_EQ(F(dst.get(), 2, 1), 51.0f * (1.0f / 255.0f) + 0.0f);

    zvtest::LogCapture log;
    // This marker must survive the call with scale 0, which is refused before a pixel is
    // converted.
    F(dst.get(), 0, 0) = -1.0f;
    ZvConvertScale(src.get(), dst.get(), 0.0f, 1.0f);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)"));
    ImgPtr tall = Make(3, 3, DEPTH_32F);
    ZvConvertScale(src.get(), tall.get(), 1.0f, 0.0f);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvConvertScale...dstImg->height != srcImg->height"));
    EXPECT_EQ(F(dst.get(), 0, 0), -1.0f);

    // Differences on every tier, counts around the vector width.
    const bool wideBefore = zvsimd::SetWide(false);
    // The first pass runs with the wide setting off, and the step turns it on for the second.
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true))
        for (int32_t side : {3, 4, 5, 11}) {
            ImgPtr a = RandomFloat(side, side + 2, 1);
            ImgPtr b = RandomFloat(side, side + 2, 2);
            ImgPtr d = Make(side, side + 2, DEPTH_32F);
            // The result is the second image minus the first, not the other way round.
            ZvSubImage(a.get(), b.get(), d.get());
            for (int32_t k = 0; k < side * (side + 2); ++k)
                EXPECT_EQ(reinterpret_cast<float*>(d->imageData)[k],
                          reinterpret_cast<float*>(b->imageData)[k] - reinterpret_cast<float*>(a->imageData)[k]);
        }
    // Puts back the setting saved before the loop, so later tests do not inherit the wide one.
    zvsimd::SetWide(wideBefore);
    ImgPtr a = RandomFloat(3, 3, 1);
    ImgPtr b = RandomFloat(3, 3, 2);
    ImgPtr d = Make(3, 3, DEPTH_32F);
    ZvSubImage(a.get(), a.get(), d.get());
    for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(reinterpret_cast<float*>(d->imageData)[k], 0.0f);
    const float before = F(a.get(), 0, 0);
    // Earlier refusals left lines in the log, and without clearing them the check for a new line
    // would prove nothing.
    log.Clear();
    ZvSubImage(a.get(), b.get(), nullptr);
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(F(a.get(), 0, 0), before);
}

}  // namespace
