/*
 * Checks the box filters against a slow direct window mean and against small results worked by
 * hand. Ramp supplies whole-number images, and DirectMean recomputes a pixel through
 * ZvBorderReflect101, so the float comparison rests on the index test. Several refusal cases fill
 * the output with a marker value and compare it afterwards to show that nothing was written. The
 * last test claims a huge image over tiny buffers to reach the out-of-memory path.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.h"
#include "toolkit/zv_boxfilter.h"

namespace {

using Floats = std::vector<float>;

// 7919 leaves 62 modulo 97, so the values run 0, 62, 27 and so on without repeating within 97
// elements. They are whole numbers up to 96, which keeps the small window sums exact in float.
Floats Ramp(int H, int W) {
    Floats v(static_cast<size_t>(H) * W);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 7919) % 97);
    return v;
}

// Direct reflect-101 box mean for comparison.
float DirectMean(const Floats& src, int H, int W, int k, int y, int x) {
    // An even k widens to the next odd width: k = 2 gives r = 1, m = 3, and k = 6 gives r = 3, m =
    // 7.
    const int r = k / 2, m = 2 * r + 1;
    float s = 0.0f;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) s += src[ZvBorderReflect101(y + j, H) * W + ZvBorderReflect101(x + i, W)];
    return s / static_cast<float>(m * m);
}

// The index repeats with period 2 * (n - 1): for n = 4 that is 6, so -9 maps to 3 and 13 to 1.
// With n = 1 the period is zero and the answer has to be 0.
TEST(BoxFilter, Reflect101Index) {
    struct Case { int32_t p, n, want; };
    for (const Case c : {Case{-1, 5, 1}, Case{-2, 5, 2}, Case{5, 5, 3}, Case{6, 5, 2}, Case{3, 5, 3},
                         Case{-7, 1, 0}, Case{9, 1, 0}, Case{-9, 4, 3}, Case{13, 4, 1}})
        EXPECT_EQ(ZvBorderReflect101(c.p, c.n), c.want) << c.p << "/" << c.n;
}

TEST(BoxFilter, FloatMeanMatchesDirectWindow) {
    const int H = 7, W = 9;
    const Floats src = Ramp(H, W);
    for (int k : {2, 3, 5, 6}) {
        Floats out(src.size()), v2(src.size());
        ASSERT_EQ(ZvImgBoxFilter(src.data(), H, W, k, out.data()), 0);
        ASSERT_EQ(ZvImgBoxFilter_v2(src.data(), H, W, k, v2.data()), 0);
        EXPECT_EQ(out, v2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) EXPECT_NEAR(out[y * W + x], DirectMean(src, H, W, k, y, x), 1e-3f);
    }
    // Even k behaves as k + 1.
    Floats k4(src.size()), k5(src.size());
    ASSERT_EQ(ZvImgBoxFilter(src.data(), H, W, 4, k4.data()), 0);
    ASSERT_EQ(ZvImgBoxFilter(src.data(), H, W, 5, k5.data()), 0);
    EXPECT_EQ(k4, k5);
    // In place gives the same result.
    Floats inPlace = src;
    // Source and destination are one buffer here, so a filter that read pixels it had already
    // replaced would differ from k5.
    ASSERT_EQ(ZvImgBoxFilter(inPlace.data(), H, W, 5, inPlace.data()), 0);
    EXPECT_EQ(inPlace, k5);
}

TEST(BoxFilter, CornerOfFiveByFive) {
    Floats src(25);
    for (int i = 0; i < 25; ++i) src[i] = static_cast<float>(i);
    Floats out(25);
    ASSERT_EQ(ZvImgBoxFilter(src.data(), 5, 5, 3, out.data()), 0);
    // Rows 1, 0, 1 and columns 1, 0, 1 around (0, 0).
    const float expect = (0 + 2 * 1 + 2 * 5 + 4 * 6) / 9.0f;
    // The reflected window sees 1 and 5 twice and 6 four times, so the sum is 36 and the mean 4.
    EXPECT_FLOAT_EQ(out[0], expect);
}

TEST(BoxFilter, SmallWindowsAndRefusals) {
    const int H = 4, W = 4;
    const Floats src = Ramp(H, W);
    for (int k : {0, 1}) {
        Floats out(src.size());
        ASSERT_EQ(ZvImgBoxFilter(src.data(), H, W, k, out.data()), 0);
        EXPECT_EQ(out, src) << k;
    }
    Floats out(src.size(), -5.0f);
    // The variants part at k = 0: the first copies the image, the second refuses.
    EXPECT_EQ(ZvImgBoxFilter_v2(src.data(), H, W, 0, out.data()), -1);
    ASSERT_EQ(ZvImgBoxFilter_v2(src.data(), H, W, 1, out.data()), 0);
    EXPECT_EQ(out, src);

    Floats three(9, 1.0f), o3(9, -5.0f);
    EXPECT_EQ(ZvImgBoxFilter(three.data(), 3, 3, 3, o3.data()), -1);  // k >= W
    EXPECT_EQ(ZvImgBoxFilter(three.data(), 3, 3, -1, o3.data()), -1);  // negative radius
    EXPECT_EQ(ZvImgBoxFilter(three.data(), 3, 3, -4, o3.data()), -1);
    EXPECT_EQ(ZvImgBoxFilter(nullptr, 3, 3, 1, o3.data()), -1);
    EXPECT_EQ(ZvImgBoxFilter(three.data(), 0, 3, 1, o3.data()), -1);
    EXPECT_EQ(ZvImgBoxFilter_v2(three.data(), 3, 3, 3, o3.data()), -1);
    EXPECT_EQ(o3, Floats(9, -5.0f));
    Floats four(16, 2.0f), o4(16);
    EXPECT_EQ(ZvImgBoxFilter(four.data(), 4, 4, 3, o4.data()), 0);
    EXPECT_EQ(o4, four);
}

TEST(BoxFilter, IntegerFilterAndSums) {
    const int H = 5, W = 6;
    std::vector<int32_t> src(H * W, 1);
    std::vector<int32_t> sum(src.size()), mean(src.size());
    ASSERT_EQ(ZvBoxFilter_s32(src.data(), H, W, 3, sum.data(), 0), 0);
    EXPECT_EQ(sum, std::vector<int32_t>(src.size(), 9));  // reflect-101 sees nine ones everywhere
    ASSERT_EQ(ZvBoxFilter_s32(src.data(), H, W, 3, mean.data(), 1), 0);
    EXPECT_EQ(mean, std::vector<int32_t>(src.size(), 1));

    // Division toward zero: a window sum of -10 over m = 3 gives -1.
    std::vector<int32_t> neg(H * W, 0);
    neg[2 * W + 2] = -10;
    std::vector<int32_t> negOut(neg.size());
    ASSERT_EQ(ZvBoxFilter_s32(neg.data(), H, W, 3, negOut.data(), 1), 0);
    // The divisor is the full window area: -10 / 9 truncates to -1, where rounding down would give
    // -2.
    EXPECT_EQ(negOut[2 * W + 2], -1);
    EXPECT_EQ(ZvBoxFilter_s32(neg.data(), H, W, 0, negOut.data(), 1), -1);
    std::vector<int32_t> copy(neg.size());
    ASSERT_EQ(ZvBoxFilter_s32(neg.data(), H, W, 1, copy.data(), 1), 0);
    EXPECT_EQ(copy, neg);

    std::vector<int32_t> box(src.size());
    // ZvBoxSum_s32 clips the window instead of reflecting it, so the corner adds 2 x 2 ones and
    // the top edge 2 x 3.
    ASSERT_EQ(ZvBoxSum_s32(src.data(), H, W, 3, box.data()), 0);
    EXPECT_EQ(box[0], 4);            // corner
    EXPECT_EQ(box[2], 6);            // top edge
    EXPECT_EQ(box[2 * W + 2], 9);    // inside
    EXPECT_EQ(ZvBoxSum_s32(src.data(), H, W, -1, box.data()), -1);
    // A window wider than the image only sums what is there.
    ASSERT_EQ(ZvBoxSum_s32(src.data(), H, W, 21, box.data()), 0);
    EXPECT_EQ(box, std::vector<int32_t>(src.size(), H * W));
}

TEST(BoxFilter, FixedMeans) {
    std::vector<uint8_t> flat(12 * 13, 77), out(flat.size());
    ASSERT_EQ(ZvBoxMean11_8u(flat.data(), 12, 13, 0, out.data()), 0);
    EXPECT_EQ(out, flat);
    // The image must be larger than the window: 12 x 13 passes for width 11, but 11 x 13 fails.
    EXPECT_EQ(ZvBoxMean11_8u(flat.data(), 11, 13, 0, out.data()), -1);

    std::vector<uint16_t> f16(10 * 10, 1000), o16(f16.size());
    ASSERT_EQ(ZvBoxMean9_16u(f16.data(), 10, 10, 0, o16.data()), 0);
    EXPECT_EQ(o16, f16);
    EXPECT_EQ(ZvBoxMean9_16u(f16.data(), 10, 9, 0, o16.data()), -1);
    // Rounding: one pixel of 81 * 3 + 40 = 283 on zeros gives (283 + 40) / 81 = 3.
    std::vector<uint16_t> spot(10 * 10, 0);
    // 283 is the largest sum that still gives 3: 323 / 81 stays below 4, while 284 would reach 324
    // / 81 = 4.
    spot[5 * 10 + 5] = 283;
    ASSERT_EQ(ZvBoxMean9_16u(spot.data(), 10, 10, 0, o16.data()), 0);
    EXPECT_EQ(o16[5 * 10 + 5], 3);

    const std::vector<int32_t> src = {1, 2, 3, 4};
    // One extra row and two extra columns per side make 4 rows of 6, so source (0, 0) lands at row
    // 1, column 2.
    std::vector<int32_t> framed(4 * 6, -1);
    ZvCopyIntoFrame_s32(src.data(), 2, 2, 1, 2, framed.data());
    EXPECT_EQ(framed[1 * 6 + 2], 1);
    EXPECT_EQ(framed[2 * 6 + 3], 4);
    EXPECT_EQ(framed[0], -1);
}

}  // namespace

namespace {

TEST(BoxFilter, ScratchShortageIsLoggedAndLeavesOutputAlone) {
    // 40000 x 40000 floats cannot be had as scratch; nothing is read or
    // written before the scratch is taken.
    Floats tiny(4, 3.0f), out(4, -1.0f);
    zvtest::LogCapture log;
    // tiny holds four floats for a claimed 1.6 billion, so the call has to fail on the allocation
    // before it reads a pixel.
    EXPECT_EQ(ZvImgBoxFilter(tiny.data(), 40000, 40000, 3, out.data()), -2);
    EXPECT_TRUE(log.Contains("zorvanite-lib:'ZvImgBoxFilter' malloc memory fail, ret = -2\n"));
    log.Clear();
    EXPECT_EQ(ZvImgBoxFilter_v2(tiny.data(), 40000, 40000, 3, out.data()), -2);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(out, Floats(4, -1.0f));
}

}  // namespace
