/*
 * Checks the median helpers by exact comparison: small inputs with hand-worked answers, and the
 * square filter against ReferenceMedian, a plain window selection simple enough to check by eye.
 * The wide-row test repeats that comparison while stepping the vector level through zvsimd, so a
 * vector path may not differ from the reference by even one grey level. Refusals are checked by
 * return code and mostly also by an output filled beforehand, which must come back unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/zv_simd.h"
#include "support/log_capture.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_median.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Median, MiddleValues) {
    const std::vector<float> v = {8, 1, 7, 2, 6, 3, 5, 4};
    float out = -1.0f;
    EXPECT_EQ(GetMiddleValue(v.data(), 0, &out), 0);
    EXPECT_EQ(out, 5.0f);
    EXPECT_EQ(v, (std::vector<float>{8, 1, 7, 2, 6, 3, 5, 4}));  // caller's values unchanged
    const std::vector<float> same(8, 2.5f);
    ASSERT_EQ(GetMiddleValue(same.data(), 0, &out), 0);
    EXPECT_EQ(out, 2.5f);

    const std::vector<float> five = {9, -1, 4, 7, 0};
    ASSERT_EQ(GetMiddleValueN(five.data(), 5, &out), 0);
    EXPECT_EQ(out, 4.0f);
    const float one = 3.25f;
    ASSERT_EQ(GetMiddleValueN(&one, 1, &out), 0);
    EXPECT_EQ(out, 3.25f);
    ASSERT_EQ(GetMiddleValueN(v.data(), 8, &out), 0);
    EXPECT_EQ(out, 5.0f);  // upper of the two middle values

    // A null source returns 0, the same as success, so only the log line and the untouched -7 tell
    // the two apart.
    zvtest::LogCapture log;
    out = -7.0f;
    EXPECT_EQ(GetMiddleValue(nullptr, 0, &out), 0);
    EXPECT_EQ(out, -7.0f);
    EXPECT_TRUE(log.Contains("zorvanite-lib:GetMiddleValue...pData == NULL\n"));
}

TEST(Median, ShellSortAndCross) {
    int32_t v[5] = {5, 4, 3, 2, 1};
    EXPECT_EQ(ZvShellSort5_s32(v), 0);
    EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    int32_t w[5] = {3, -9, 3, 100, 0};
    ZvShellSort5_s32(w);
    EXPECT_EQ(std::vector<int32_t>(w, w + 5), (std::vector<int32_t>{-9, 0, 3, 3, 100}));

    // Top-left corner: centre 50, right 10 (twice), down 20 (twice) -> 20.
    const Bytes img = {50, 10, 0, 20, 0, 0, 0, 0, 0};
    Bytes out(9);
    ASSERT_EQ(ZvCrossMedian5_8u(img.data(), 3, 3, out.data()), 0);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(ZvCrossMedian5_8u(img.data(), 1, 9, out.data()), -1);
}

// Mirrors coordinates at the border without repeating the edge pixel: for n = 9, -1 becomes 1 and
// 10 becomes 6. It folds only once, so r must be smaller than both W and H.
Bytes ReferenceMedian(const Bytes& img, int W, int H, int r) {
    auto refl = [](int p, int n) { return p < 0 ? -p : (p >= n ? 2 * n - 2 - p : p); };
    Bytes out(img.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Bytes w;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) w.push_back(img[refl(y + j, H) * W + refl(x + i, W)]);
            // The window has (2r + 1) squared entries, an odd count, so size / 2 is the one middle
            // index: 4 of 9 for r = 1.
            std::nth_element(w.begin(), w.begin() + w.size() / 2, w.end());
            out[y * W + x] = w[w.size() / 2];
        }
    return out;
}

TEST(Median, SquareFilterMatchesSortedWindows) {
    const int W = 13, H = 9;
    Bytes img(W * H);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 151 + 7) % 256);
    for (int r : {0, 1, 2, 4}) {
        Bytes out(img.size());
        ASSERT_EQ(ZvMedianFilter_8u(img.data(), W, H, r, out.data()), 0);
        EXPECT_EQ(out, ReferenceMedian(img, W, H, r)) << r;
    }
    // Index 24 is the centre of the 7x7 image. A 3x3 window meets that bright pixel at most once
    // among nine samples, so it must vanish.
    Bytes dark(7 * 7, 3);
    dark[24] = 255;
    Bytes o(dark.size());
    ASSERT_EQ(ZvMedianFilter_8u(dark.data(), 7, 7, 1, o.data()), 0);
    EXPECT_EQ(o, Bytes(dark.size(), 3));

    Bytes untouched(4, 9);
    EXPECT_EQ(ZvMedianFilter_8u(nullptr, 2, 2, 1, untouched.data()), -3);
    EXPECT_EQ(ZvMedianFilter_8u(dark.data(), 2, 2, 2, untouched.data()), -3);
    EXPECT_EQ(untouched, Bytes(4, 9));
    EXPECT_EQ(ZvMedianFilter_8u(dark.data(), 0, 5, 1, untouched.data()), 0);
}

TEST(Median, SquareFilterMatchesSortedWindowsOnWideRows) {
    // Rows past the vector steps (not multiples of them), both vector paths.
    const int sizes[][2] = {{16, 3}, {17, 5}, {40, 9}, {33, 2}, {96, 7}, {70, 4}, {131, 8}};
    const zvtest::BaselineTierScope tiers;
    // The step raises level before passing it on, so the first pass runs at the level the scope
    // object left behind.
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
        for (const auto& sz : sizes)
            for (int r : {1, 2, 3}) {
                const int W = sz[0], H = sz[1];
                // Mirroring needs a radius below both sides; the 33x2 size therefore runs with r =
                // 1 only.
                if (r >= W || r >= H) continue;
                Bytes img(static_cast<size_t>(W) * H);
                for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
                // Runs of equal values and both extremes.
                for (size_t i = 0; i < img.size(); i += 7) img[i] = i % 3 == 0 ? 0 : (i % 3 == 1 ? 255 : img[i / 2]);
                Bytes out(img.size());
                ASSERT_EQ(ZvMedianFilter_8u(img.data(), W, H, r, out.data()), 0);
                EXPECT_EQ(out, ReferenceMedian(img, W, H, r)) << W << "x" << H << " r " << r << " tier " << level;
            }
}

}  // namespace

namespace {

TEST(Median, ScratchShortageIsReported) {
    Bytes tiny(4, 1), out(4, 0xCD);
    // The claimed size is far beyond the four bytes supplied, so the refusal has to come before
    // any pixel is read or written.
    EXPECT_EQ(ZvMedianFilter_8u(tiny.data(), 65535, 65535, 3, out.data()), -2);
    EXPECT_EQ(out, Bytes(4, 0xCD));
}

}  // namespace
