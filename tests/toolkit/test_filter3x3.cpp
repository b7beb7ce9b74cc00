/*
 * Checks byte-image 3x3 filtering and square box means against hand-worked values, brute-force
 * references and each other. ZvImgFilterEnhance picks its work by a mode byte: 1 is the mean, 2 a
 * median followed by that mean, 3 a stretch to 0..254, while 0 and 200 also give the mean. Output
 * buffers are prefilled where a refused call must leave them alone. The sweep over vector tiers
 * changes the library's vector level and puts it back at the end. Argument order differs:
 * ZvBoxMean_8u takes columns before rows, the other filters take rows first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/zv_simd.h"
#include "toolkit/zv_boxfilter.h"
#include "toolkit/zv_filter3x3.h"

namespace {

TEST(FilterEnhance, SingleBrightPixelAndModes) {
    std::vector<uint8_t> img(7 * 7, 0);
    img[3 * 7 + 3] = 255;
    std::vector<uint8_t> mean(img.size()), mode0(img.size()), median(img.size(), 1);
    ASSERT_EQ(ZvImgFilterEnhance(img.data(), 7, 7, 1, mean.data()), 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool near = y >= 2 && y <= 4 && x >= 2 && x <= 4;
            // One 255 among nine pixels gives 255 / 9 = 28.33, truncated to 28, in the nine
            // windows that contain the centre.
            EXPECT_EQ(mean[y * 7 + x], near ? 28 : 0) << y << "," << x;
        }
    ASSERT_EQ(ZvImgFilterEnhance(img.data(), 7, 7, 0, mode0.data()), 0);
    EXPECT_EQ(mode0, mean);
    // A mode above 3 is not refused; 200 gives the same bytes as the mean.
    ASSERT_EQ(ZvImgFilterEnhance(img.data(), 7, 7, 200, mode0.data()), 0);
    EXPECT_EQ(mode0, mean);
    // Eight zeros outvote one 255, so the median stage removes the pixel. The buffer starts at 1,
    // so the expected zeros also prove that it was written.
    ASSERT_EQ(ZvImgFilterEnhance(img.data(), 7, 7, 2, median.data()), 0);
    EXPECT_EQ(median, std::vector<uint8_t>(img.size(), 0));
}

TEST(FilterEnhance, UniformImageAndStretchMode) {
    const std::vector<uint8_t> flat(5 * 6, 77);
    // The float nearest 0.11111111 lies slightly above 1 / 9, so 9 * 77 = 693 times that factor
    // truncates to 77 and not to 76.
    for (uint8_t mode : {0, 1, 2}) {
        std::vector<uint8_t> out(flat.size());
        ASSERT_EQ(ZvImgFilterEnhance(flat.data(), 5, 6, mode, out.data()), 0);
        EXPECT_EQ(out, flat) << int(mode);
    }
    // A flat image has no range to stretch, and the result is 0 everywhere; the 9s show that the
    // zeros were written.
    std::vector<uint8_t> out(flat.size(), 9);
    ASSERT_EQ(ZvImgFilterEnhance(flat.data(), 5, 6, 3, out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(flat.size(), 0));

    // Mode 3 on a textured image spans 0..254.
    std::vector<uint8_t> tex(16 * 16);
    // Each row repeats 0, 16, ... 240, so a maximum of 254 can only come from the stretch. The
    // call below also runs in place.
    for (int i = 0; i < 256; ++i) tex[i] = static_cast<uint8_t>((i % 16) * 16);
    ASSERT_EQ(ZvImgFilterEnhance(tex.data(), 16, 16, 3, tex.data()), 0);
    uint8_t lo = 255, hi = 0;
    for (uint8_t v : tex) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 254);
}

TEST(FilterEnhance, MirrorCornerOf3x3) {
    const std::vector<uint8_t> img = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    std::vector<uint8_t> out(9);
    ASSERT_EQ(ZvImgFilterEnhance(img.data(), 3, 3, 1, out.data()), 0);
    // Corner: itself, its neighbours twice, the diagonal four times.
    const float s = 10 + 2 * 20 + 2 * 40 + 4 * 50;
    // The sum is 330, and 330 * 0.11111111f = 36.67 is truncated to 36.
    EXPECT_EQ(out[0], static_cast<uint8_t>(s * 0.11111111f));

}

// Brute-force 3x3 median with the reflect-101 border, for comparison.
std::vector<uint8_t> ReferenceMedian(const std::vector<uint8_t>& img, int rows, int cols) {
    // Index -1 maps to 1 and index rows maps to rows - 2, so the edge pixel itself is not
    // repeated. One reflection suffices for a 3x3 window, but both dimensions must be at least 2.
    auto at = [&](int y, int x) {
        y = y < 0 ? -y : (y >= rows ? 2 * rows - 2 - y : y);
        x = x < 0 ? -x : (x >= cols ? 2 * cols - 2 - x : x);
        return img[y * cols + x];
    };
    std::vector<uint8_t> out(img.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            std::vector<uint8_t> w;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) w.push_back(at(y + j, x + i));
            std::sort(w.begin(), w.end());
            // Nine sorted values have their median at index 4.
            out[y * cols + x] = w[4];
        }
    return out;
}

TEST(FilterEnhance, MedianModeIsMedianThenMean) {
    // 2 x 2 is the smallest size the filter accepts, and there every window relies on reflected
    // pixels.
    for (auto [rows, cols] : {std::pair{2, 2}, std::pair{3, 5}, std::pair{13, 9}}) {
        std::vector<uint8_t> img(rows * cols);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 97 + 13) % 256);
        const std::vector<uint8_t> med = ReferenceMedian(img, rows, cols);
        std::vector<uint8_t> expect(img.size()), got(img.size());
        // The expected result is mode 1 run over the reference median, so this comparison isolates
        // the median stage; the mean has its own tests.
        ASSERT_EQ(ZvImgFilterEnhance(med.data(), rows, cols, 1, expect.data()), 0);
        ASSERT_EQ(ZvImgFilterEnhance(img.data(), rows, cols, 2, got.data()), 0);
        EXPECT_EQ(got, expect) << rows << "x" << cols;
    }
}

TEST(FilterEnhance, RefusalsAndInPlace) {
    std::vector<uint8_t> img(4, 5), out(4, 0xAB);
    EXPECT_EQ(ZvImgFilterEnhance(nullptr, 2, 2, 1, out.data()), -1);
    EXPECT_EQ(ZvImgFilterEnhance(img.data(), 2, 2, 1, nullptr), -1);
    // With a single row or column, reflecting index -1 gives 1, which does not exist, so both
    // shapes are refused.
    EXPECT_EQ(ZvImgFilterEnhance(img.data(), 1, 4, 1, out.data()), -1);
    EXPECT_EQ(ZvImgFilterEnhance(img.data(), 4, 1, 1, out.data()), -1);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0xAB));

    std::vector<uint8_t> tex(9 * 11);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint8_t>((i * 37) % 251);
    for (uint8_t mode : {1, 2, 3}) {
        std::vector<uint8_t> sep(tex.size()), inPlace = tex;
        ASSERT_EQ(ZvImgFilterEnhance(tex.data(), 9, 11, mode, sep.data()), 0);
        // A filter that read pixels it had already overwritten would differ here from the run with
        // separate buffers.
        ASSERT_EQ(ZvImgFilterEnhance(inPlace.data(), 9, 11, mode, inPlace.data()), 0);
        EXPECT_EQ(sep, inPlace) << int(mode);
    }
}

TEST(FilterEnhance, LargeSensorHasNoSixteenBitWrap) {
    // 254 x 254: (rows + 2) x (cols + 2) = 65536 does not fit 16 bits.
    std::vector<uint8_t> img(254 * 254), out(img.size());
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i % 7 == 0 ? 200 : 40);
    ASSERT_EQ(ZvImgFilterEnhance(img.data(), 254, 254, 2, out.data()), 0);
    std::vector<uint8_t> mean(img.size());
    ASSERT_EQ(ZvMean3x3_8u(img.data(), 254, 254, mean.data()), 0);
    std::vector<uint8_t> box(img.size());
    // Radius 1 means a 3x3 window, so the general box mean must equal the dedicated routine byte
    // for byte.
    ASSERT_EQ(ZvBoxMean_8u(img.data(), 254, 254, 1, box.data()), 0);
    EXPECT_EQ(box, mean);
}

TEST(BoxMean8u, RadiusZeroCopiesAndMeanMatchesEnhance) {
    std::vector<uint8_t> img(6 * 8);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 53) % 256);
    std::vector<uint8_t> out(img.size());
    ASSERT_EQ(ZvBoxMean_8u(img.data(), 8, 6, 0, out.data()), 0);
    EXPECT_EQ(out, img);
    std::vector<uint8_t> e(img.size());
    ASSERT_EQ(ZvBoxMean_8u(img.data(), 8, 6, 1, out.data()), 0);
    ASSERT_EQ(ZvImgFilterEnhance(img.data(), 6, 8, 1, e.data()), 0);
    EXPECT_EQ(out, e);

    // 5x5 window on a flat image keeps its value; a larger window than the
    // image allows is refused.
    std::vector<uint8_t> flat(6 * 8, 200), f(flat.size());
    // 25 * 200 = 5000 times the float nearest 0.04, which is slightly low, rounds back to 200 in
    // single precision before truncation; double precision would leave 199.
    ASSERT_EQ(ZvBoxMean_8u(flat.data(), 8, 6, 2, f.data()), 0);
    EXPECT_EQ(f, flat);
    std::vector<uint8_t> untouched(flat.size(), 3);
    // With 6 rows the largest usable radius is 5: index -6 would reflect to row 6, one past the
    // end.
    EXPECT_EQ(ZvBoxMean_8u(flat.data(), 8, 6, 6, untouched.data()), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(flat.size(), 3));
    EXPECT_EQ(ZvBoxMean_8u(nullptr, 8, 6, 1, f.data()), -1);
}

// Window sum over (2r + 1)^2 with the reflect-101 border, read directly.
uint32_t DirectSum(const std::vector<uint8_t>& img, int rows, int cols, int r, int y, int x) {
    // At radius 9 the window has 361 pixels and can sum to 361 * 255 = 92055, too much for 16
    // bits.
    uint32_t s = 0;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
            s += img[static_cast<size_t>(ZvBorderReflect101(y + j, rows)) * cols + ZvBorderReflect101(x + i, cols)];
    return s;
}

// The byte box means on every vector tier against their defining formulas:
// the truncated single-precision product with 1 / area, and (S + 60) / 121.
// Extremes in blocks reach the largest window sums; widths below, at and
// past one vector, radii past the vector path's, and in place.
TEST(ByteBoxMeans, EveryTierMatchesDirectWindows) {
    // The returned value is kept and passed back after the sweep, so later tests do not inherit
    // the last tier tried.
    const int32_t levelBefore = zvsimd::SetWideLevel(0);
    const std::pair<int, int> sizes[] = {{6, 8}, {16, 16}, {23, 17}, {12, 40}, {33, 96}, {20, 47}};
    for (int32_t level = 0; level <= 3; ++level) {
        zvsimd::SetWideLevel(level);
        for (const auto& [rows, cols] : sizes) {
            std::vector<uint8_t> img(static_cast<size_t>(rows) * cols);
            for (size_t i = 0; i < img.size(); ++i)
                img[i] = (i / 7) % 5 == 0 ? 255 : ((i / 11) % 7 == 0 ? 0 : static_cast<uint8_t>((i * 7919) % 251));
            std::vector<uint8_t> out(img.size()), want(img.size());
            // The radius stays below both dimensions so that one reflection lands inside the
            // image; for 6 x 8 the loop ends at 5.
            for (int r = 0; r <= 9 && r < rows && r < cols; ++r) {
                const float side = static_cast<float>(2 * r + 1);
                const float scale = 1.0f / (side * side);
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < cols; ++x) {
                        // The sum is multiplied by a rounded reciprocal and not divided by the
                        // area, because the two can truncate to different bytes and the comparison
                        // is exact.
                        const int v = static_cast<int>(static_cast<float>(DirectSum(img, rows, cols, r, y, x)) * scale);
                        want[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                    }
                ASSERT_EQ(ZvBoxMean_8u(img.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows),
                                       static_cast<uint16_t>(r), out.data()),
                          0);
                EXPECT_EQ(out, want) << "tier " << level << ", " << rows << " x " << cols << ", r " << r;
                if (r == 1) {
                    std::vector<uint8_t> inPlace = img;
                    ASSERT_EQ(ZvMean3x3_8u(inPlace.data(), rows, cols, inPlace.data()), 0);
                    EXPECT_EQ(inPlace, want) << "tier " << level << ", " << rows << " x " << cols;
                }
            }
            // Of the listed sizes only 6 x 8 is skipped here; the 11x11 window has radius 5.
            if (rows < 12 || cols < 12) continue;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x)
                    want[static_cast<size_t>(y) * cols + x] =
                        static_cast<uint8_t>((DirectSum(img, rows, cols, 5, y, x) + 60) / 121);
            std::vector<uint8_t> inPlace = img;
            ASSERT_EQ(ZvBoxMean11_8u(inPlace.data(), rows, cols, 0, inPlace.data()), 0);
            EXPECT_EQ(inPlace, want) << "tier " << level << ", " << rows << " x " << cols;
        }
    }
    zvsimd::SetWideLevel(levelBefore);
}

}  // namespace

namespace {

TEST(FilterEnhance, WorkMemoryShortageLeavesOutputAlone) {
    // 65535 x 65535 needs a padded buffer beyond any allocation; the call
    // fails before reading or writing a pixel.
    std::vector<uint8_t> tiny(4, 1), out(4, 0xCD);
    // A failed allocation returns -2, distinct from the -1 for bad arguments.
    EXPECT_EQ(ZvImgFilterEnhance(tiny.data(), 65535, 65535, 2, out.data()), -2);
    EXPECT_EQ(ZvBoxMean_8u(tiny.data(), 65535, 65535, 1, out.data()), -2);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0xCD));
}

}  // namespace
