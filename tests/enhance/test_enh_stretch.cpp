/*
 * Covers background subtraction, the non-linear stretch in its 8-bit and 16-bit forms, the local
 * variance mask, and the local contrast filters. Uniform images and single bright pixels give
 * results that can be worked by hand, the mask is compared with a slow plain-window reference, and
 * the 16-bit stretch is checked against the 8-bit one. Several of these routines work in place, so
 * the tests keep copies to show what a call changed. Size limits and allocation faults are matched
 * to return codes that differ from one routine to another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_background.h"
#include "enhance/zv_enh_localcontrast.h"
#include "enhance/zv_enh_stretch.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Values stay within 35 to 205, so the cast to a byte cannot wrap and no pixel reaches the
// saturated range above 250. The same seed gives the same image.
Bytes Ridges(int rows, int cols, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes img(rows * cols);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            img[y * cols + x] = uint8_t(120 + 80 * std::sin(0.7 * x + 0.3 * y) + int(rng() % 11) - 5);
    return img;
}

TEST(BackgroundSubtract, WorkedValues) {
    const int rows = 20, cols = 24;
    Bytes img(rows * cols, 90), out(img.size(), 7);
    // Columns come before rows in this call, unlike the other filters in these tests; on a 24 x 20
    // image a swap would misplace the window.
    ASSERT_EQ(ZvBackgroundSubtract(img.data(), cols, rows, out.data()), 0);
    EXPECT_EQ(out, Bytes(img.size(), 0));
    // One pixel 49 above the rest: 254 there, 0 within its 7 x 7 reach,
    // (0 - -1) * 254 / 49 = 5 elsewhere.
    img[10 * cols + 12] = 139;
    ASSERT_EQ(ZvBackgroundSubtract(img.data(), cols, rows, out.data()), 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // The extra 49 spread over the 49 pixels of a 7 x 7 window lifts the local mean from
            // 90 to 91. Neighbours in reach therefore come to -1, the peak to 139 - 91 = 48, and
            // the range is 49, so the peak maps to 49 * 254 / 49 = 254.
            const int want = (y == 10 && x == 12) ? 254 : (std::abs(y - 10) <= 3 && std::abs(x - 12) <= 3) ? 0 : 5;
            ASSERT_EQ(out[y * cols + x], want) << y << "," << x;
        }
    // In place.
    ASSERT_EQ(ZvBackgroundSubtract(img.data(), cols, rows, img.data()), 0);
    EXPECT_EQ(img, out);
}

TEST(BackgroundSubtract, Failures) {
    Bytes img(30, 50), out(30, 7);
    EXPECT_EQ(ZvBackgroundSubtract(nullptr, 10, 3, out.data()), -1);
    EXPECT_EQ(ZvBackgroundSubtract(img.data(), 10, 3, out.data()), -3);  // rows below 4
    EXPECT_EQ(ZvBackgroundSubtract(img.data(), 0, 3, out.data()), -3);
    EXPECT_EQ(out, Bytes(30, 7));
    Bytes big(64, 50);
    struct Case { int skip, rc; };
    // The first allocation failing gives -2. The next two give -3, the code that too few rows also
    // return.
    for (const Case c : {Case{0, -2}, Case{1, -3}, Case{2, -3}}) {
        zvtest::AllocFault f(c.skip);
        Bytes o(64, 7);
        EXPECT_EQ(ZvBackgroundSubtract(big.data(), 8, 8, o.data()), c.rc) << c.skip;
        EXPECT_EQ(o, Bytes(64, 7));
    }
}

TEST(NonLinearStretch, UniformImages) {
    const int rows = 30, cols = 20;
    Bytes img(rows * cols, 100), out(img.size(), 0);
    // Success is reported as 9, not 0, so a caller that tests for 0 would take a good result for a
    // failure.
    EXPECT_EQ(ZvNonLinearStretch_U8(img.data(), rows, cols, out.data()), 9);
    EXPECT_EQ(out, Bytes(img.size(), 255));  // rank equalisation of a constant, blurred
    // 251 lies above the limit of 250, so the whole image counts as saturated and is overwritten
    // with the mark 254.
    Bytes sat(rows * cols, 251);
    EXPECT_EQ(ZvNonLinearStretch_U8(sat.data(), rows, cols, out.data()), 9);
    EXPECT_EQ(out, Bytes(img.size(), 254));
    // In a constant raw frame each pixel is also the darkest value, so all of them get the mark.
    const std::vector<uint16_t> raw(rows * cols, 1234);
    EXPECT_EQ(ZvNonLinearStretch(raw.data(), rows, cols, out.data()), 9);
    EXPECT_EQ(out, Bytes(img.size(), 254));
}

TEST(NonLinearStretch, MarksAndInPlace) {
    const int rows = 40, cols = 30;
    Bytes img = Ridges(rows, cols, 3);
    // The three values straddle the limit: 250 is still an ordinary pixel, while 251 and 255 are
    // marked.
    img[5] = 250;
    img[6] = 251;
    img[7] = 255;
    Bytes out(img.size());
    ASSERT_EQ(ZvNonLinearStretch_U8(img.data(), rows, cols, out.data()), 9);
    EXPECT_NE(out[5], 254);
    EXPECT_EQ(out[6], 254);
    EXPECT_EQ(out[7], 254);
    Bytes inplace = img;
    ASSERT_EQ(ZvNonLinearStretch_U8(inplace.data(), rows, cols, inplace.data()), 9);
    EXPECT_EQ(inplace, out);
    // The 16-bit form runs the same detail image and inverts it (250 - v);
    // it marks the darkest raw values (the lowest 2/255 of the range)
    // instead of the saturated ones.
    std::vector<uint16_t> raw(img.begin(), img.end());
    Bytes out16(img.size());
    ASSERT_EQ(ZvNonLinearStretch(raw.data(), rows, cols, out16.data()), 9);
    const uint16_t darkest = *std::min_element(raw.begin(), raw.end());
    int compared = 0;
    for (size_t i = 0; i < img.size(); ++i) {
        if (raw[i] == darkest) {
            EXPECT_EQ(out16[i], 254);
        } else if (img[i] <= 250 && out16[i] != 254) {
            // A detail value of 40 becomes 210. Above 250 the subtraction wraps in the byte, so
            // 255 becomes 251.
            EXPECT_EQ(out16[i], uint8_t(250 - out[i])) << i;
            ++compared;
        }
    }
    // Of 1200 pixels more than 1000 must have been compared, so the skips above cannot empty the
    // test.
    EXPECT_GT(compared, 1000);
}

TEST(NonLinearStretch, SizesAndFailures) {
    Bytes img(40 * 40, 80), out(40 * 40, 7);
    struct Case { int rows, cols, rc; };
    // A side of 3 gives -3, and 4 or 5 rows give -4. Twenty rows by 40 columns is refused with -1,
    // although 30 rows by 20 columns works in the uniform test, so the two sides are not
    // interchangeable.
    for (const Case c : {Case{3, 40, -3}, Case{40, 3, -3}, Case{5, 40, -4}, Case{4, 40, -4}, Case{20, 40, -1}}) {
        EXPECT_EQ(ZvNonLinearStretch_U8(img.data(), c.rows, c.cols, out.data()), c.rc) << c.rows << "x" << c.cols;
    }
    EXPECT_EQ(out, Bytes(40 * 40, 7));
    {
        zvtest::LogCapture cap;
        EXPECT_EQ(ZvNonLinearStretch_U8(nullptr, 40, 40, out.data()), -1);
        EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:'ZvNonLinearStretch_U8' input error, ret = -1\n");
    }
    // The call's three blocks fail with its own line; every later
    // allocation failure is reported too, never answered with 9, and the
    // output is left alone (the blur's shortage too).
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        zvtest::LogCapture cap;
        Bytes o(40 * 40, 7);
        const int32_t r = ZvNonLinearStretch_U8(img.data(), 40, 40, o.data());
        // A negative k is the run without a fault, which must succeed.
        if (k < 0) {
            EXPECT_EQ(r, 9);
            return;
        }
        // The first three failures must give -2 and this exact log line. For later ones only a
        // negative code is required, since they come from the steps the call runs.
        if (k < 3) {
            EXPECT_EQ(r, -2) << k;
            ASSERT_FALSE(zvtest::CapturedLines().empty()) << k;
            EXPECT_EQ(zvtest::CapturedLines().back(),
                      "zorvanite-lib:'ZvNonLinearStretch_U8' malloc memory fail, ret = -2\n");
        } else {
            EXPECT_LT(r, 0) << k;
        }
        EXPECT_EQ(o, Bytes(40 * 40, 7)) << k;
    });
    // More than three allocations must have been walked, otherwise the branch for later failures
    // would never have run.
    EXPECT_GT(walked, 3);
}

// Plain-window reference of the variance mask: 9 x 9 rounded means with
// reflect-101, threshold, 7 x 7 erosion, 5 x 5 dilation.
Bytes ReferenceMask(const Bytes& img, int rows, int cols, float a) {
    // Index -1 maps to 1 and n maps to n - 2, so the edge pixel itself is not repeated. One
    // reflection is enough only while the window's half-width is smaller than the image side.
    auto refl = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); };
    Bytes raw(img.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int s = 0, q = 0;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    const int v = img[refl(y + dy, rows) * cols + refl(x + dx, cols)];
                    s += v;
                    q += v * v;
                }
            // Adding 40, half of 81 rounded down, rounds both means to the nearest integer. The
            // mean is squared after this rounding, so the variance is that of the rounded values
            // and an exact computation could differ at the threshold.
            const int m = (s + 40) / 81, mq = (q + 40) / 81;
            // The threshold is a deviation: with a = 9 the variance must exceed 81. The comparison
            // is strict, so a flat window with variance 0 is left out.
            raw[y * cols + x] = a * a < float(mq) - float(m * m);
        }
    auto morph = [&](const Bytes& in, int h, bool mx) {
        Bytes out(in.size());
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                // Starts from the value that cannot affect the result on a 0/1 mask: 0 for the
                // maximum, 1 for the minimum.
                uint8_t v = mx ? 0 : 1;
                for (int dy = -h; dy <= h; ++dy)
                    for (int dx = -h; dx <= h; ++dx) {
                        const uint8_t w = in[refl(y + dy, rows) * cols + refl(x + dx, cols)];
                        v = mx ? std::max(v, w) : std::min(v, w);
                    }
                out[y * cols + x] = v;
            }
        return out;
    };
    // Erosion runs first and removes textured spots smaller than 7 x 7; dilation then regrows what
    // is left by 2 pixels. In the other order small spots would grow before being eroded and could
    // survive.
    return morph(morph(raw, 3, false), 2, true);
}

TEST(LocalVarianceMask, MatchesPlainWindows) {
    const int rows = 40, cols = 36;
    Bytes img(rows * cols, 100);
    // Textured rectangles of several sizes on a flat ground.
    for (auto [r0, c0, h, w] : {std::array<int, 4>{2, 2, 12, 14}, {20, 5, 4, 4}, {25, 20, 10, 3}, {18, 30, 20, 6}})
        for (int y = r0; y < std::min(rows, r0 + h); ++y)
            for (int x = c0; x < std::min(cols, c0 + w); ++x) img[y * cols + x] = uint8_t((x + y) % 2 ? 60 : 140);
    Bytes mask(img.size(), 9);
    ASSERT_EQ(ZvLocalVarianceMask(img.data(), rows, cols, 9.0f, mask.data()), 0);
    EXPECT_EQ(mask, ReferenceMask(img, rows, cols, 9.0f));
    // Both masks being empty would also compare equal, so a minimum number of set pixels is
    // required. The 60/140 checker has a variance near 40 * 40 = 1600, far above 81.
    EXPECT_GT(std::count(mask.begin(), mask.end(), 1), 100);
    const Bytes flat(rows * cols, 77);
    ASSERT_EQ(ZvLocalVarianceMask(flat.data(), rows, cols, 9.0f, mask.data()), 0);
    EXPECT_EQ(mask, Bytes(mask.size(), 0));
}

TEST(LocalVarianceMask, Failures) {
    Bytes img(9 * 20, 5), mask(9 * 20, 7);
    // Nine is too small for either side, and both calls still fit the same 180-pixel buffers.
    EXPECT_EQ(ZvLocalVarianceMask(img.data(), 9, 20, 9.0f, mask.data()), -3);
    EXPECT_EQ(ZvLocalVarianceMask(img.data(), 20, 9, 9.0f, mask.data()), -3);
    EXPECT_EQ(ZvLocalVarianceMask(nullptr, 20, 20, 9.0f, mask.data()), -1);
    EXPECT_EQ(mask, Bytes(9 * 20, 7));
    Bytes big(20 * 20, 5), m(400, 7);
    zvtest::ResetAllocCount();
    ASSERT_EQ(ZvLocalVarianceMask(big.data(), 20, 20, 9.0f, m.data()), 0);
    const int total = zvtest::AllocCount();
    for (int k = 0; k < total; ++k) {
        zvtest::AllocFault f(k);
        Bytes mm(400, 7);
        const int32_t rc = ZvLocalVarianceMask(big.data(), 20, 20, 9.0f, mm.data());
        // Unlike the texture repair, no allocation failure may be absorbed here: 0 is not
        // accepted.
        EXPECT_TRUE(rc == -2 || rc == -3 || rc == -4) << k << " " << rc;
        EXPECT_EQ(mm, Bytes(400, 7));
    }
}

TEST(LocalContrast, UniformAndScaleInvariance) {
    Bytes flat(30 * 30, 120);
    ASSERT_EQ(ZvLocalContrastEnhance(flat.data(), 30, 30), 0);
    EXPECT_EQ(flat, Bytes(30 * 30, 0));
    // Doubling the grey values leaves the rescaled result (nearly) unchanged.
    Bytes a = Ridges(32, 32, 5), b = a;
    for (auto& v : a) v = uint8_t(v / 2);
    // The second image is rebuilt from the halved one, so it is exactly double. Keeping the
    // original would leave odd values half a step off and add to the difference measured below.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(2 * a[i]);
    ASSERT_EQ(ZvLocalContrastEnhance(a.data(), 32, 32), 0);
    ASSERT_EQ(ZvLocalContrastEnhance(b.data(), 32, 32), 0);
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    EXPECT_LE(worst, 6);
    EXPECT_EQ(*std::max_element(a.begin(), a.end()), 250);
    EXPECT_EQ(*std::min_element(a.begin(), a.end()), 0);
}

TEST(LocalContrast, SmallImagesAndFailures) {
    Bytes img = Ridges(7, 20, 2), orig = img;
    // The filter works in place, so the copy made above is what shows that a refusal changed
    // nothing.
    EXPECT_EQ(ZvLocalContrastEnhance(img.data(), 7, 20), -4);
    EXPECT_EQ(img, orig);  // the box filter refused: nothing written
    EXPECT_EQ(ZvLocalContrastEnhance(nullptr, 7, 20), -1);
    Bytes d = Ridges(11, 30, 3), dcopy = d;
    EXPECT_EQ(ZvDiffOfBoxes_U8(d.data(), 11, 30), -3);
    EXPECT_EQ(d, dcopy);
    Bytes e = Ridges(20, 30, 4);
    ASSERT_EQ(ZvDiffOfBoxes_U8(e.data(), 20, 30), 0);
    // The two helpers stretch to different tops: 254 for the difference of boxes, 250 for the
    // Wiener filter below.
    EXPECT_EQ(*std::max_element(e.begin(), e.end()), 254);
    Bytes w = Ridges(20, 30, 6);
    ASSERT_EQ(ZvLocalWienerFilter(w.data(), 20, 30, 5, 100.0f), 0);
    EXPECT_EQ(*std::max_element(w.begin(), w.end()), 250);
    // Four rows cannot hold the window of 5.
    EXPECT_EQ(ZvLocalWienerFilter(w.data(), 4, 30, 5, 100.0f), -3);
    {
        zvtest::AllocFault f(0);
        EXPECT_EQ(ZvLocalContrastEnhance(w.data(), 20, 30), -2);
    }
    {
        zvtest::AllocFault f(3);  // the blur's own memory
        Bytes before = w;
        EXPECT_EQ(ZvLocalContrastEnhance(w.data(), 20, 30), -3);
        EXPECT_EQ(w, before);
    }
    const float src[3] = {0.0f, 1.0f, 2.0f};
    uint8_t dst[3] = {};
    // The source's own minimum and maximum, 0 and 2, are mapped to 10 and 20, so 1 becomes 10 + 1
    // * 10 / 2 = 15.
    ZvFloatToU8Range(src, 1, 3, 10.0f, 20.0f, dst);
    EXPECT_EQ(dst[0], 10);
    EXPECT_EQ(dst[1], 15);
    EXPECT_EQ(dst[2], 20);
}

}  // namespace
