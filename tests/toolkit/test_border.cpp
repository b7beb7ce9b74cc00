#include <gtest/gtest.h>

#include <vector>

#include "toolkit/zv_border.h"

namespace {

const std::vector<uint8_t> k3x3 = {1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(BorderFill, WorkedExamples) {
    std::vector<uint8_t> d(49, 0);
    ASSERT_EQ(ZvMirrorFill_u8(k3x3.data(), 3, 3, 2, 2, d.data()), 0);
    EXPECT_EQ(d, (std::vector<uint8_t>{5, 4, 4, 5, 6, 6, 5, 2, 1, 1, 2, 3, 3, 2, 2, 1, 1, 2, 3, 3, 2,
                                       5, 4, 4, 5, 6, 6, 5, 8, 7, 7, 8, 9, 9, 8, 8, 7, 7, 8, 9, 9, 8,
                                       5, 4, 4, 5, 6, 6, 5}));

    std::vector<uint8_t> r(25, 0);
    ASSERT_EQ(ZvReflect101Fill_u8(k3x3.data(), 3, 3, 1, r.data()), 0);
    EXPECT_EQ(r, (std::vector<uint8_t>{5, 4, 5, 6, 5, 2, 1, 2, 3, 2, 5, 4, 5, 6, 5, 8, 7, 8, 9, 8, 5,
                                       4, 5, 6, 5}));

    const std::vector<uint8_t> rep = {1, 1, 1, 2, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3, 4, 4, 4, 5,
                                      6, 6, 6, 7, 7, 7, 8, 9, 9, 9, 7, 7, 7, 8, 9, 9, 9};
    std::vector<uint8_t> p(35, 0);
    ASSERT_EQ(ZvReplicateFill_u8(k3x3.data(), 3, 3, 1, 2, p.data()), 0);
    EXPECT_EQ(p, rep);

    std::vector<int16_t> s16(k3x3.begin(), k3x3.end());
    std::vector<int16_t> q(35, 0);
    ASSERT_EQ(ZvReplicateFill_s16(s16.data(), 3, 3, /*px*/ 2, /*py*/ 1, q.data()), 0);
    EXPECT_EQ(q, std::vector<int16_t>(rep.begin(), rep.end()));
}

TEST(BorderFill, ZeroFrameCopiesAndWideningHasNoSignExtension) {
    std::vector<uint8_t> d(9, 0);
    ASSERT_EQ(ZvMirrorFill_u8(k3x3.data(), 3, 3, 0, 0, d.data()), 0);
    EXPECT_EQ(d, k3x3);

    const std::vector<uint8_t> hi = {255, 0, 128, 200};
    std::vector<int32_t> w(16, -1);
    ASSERT_EQ(ZvMirrorFill_u8_s32(hi.data(), 2, 2, 1, 1, w.data()), 0);
    EXPECT_EQ(w[0], 255);
    EXPECT_EQ(w[5], 255);
    EXPECT_EQ(w[15], 200);

    const std::vector<uint16_t> h16 = {65535, 1};
    std::vector<int32_t> w16(4 * 3, -1);
    ASSERT_EQ(ZvMirrorFill_u16_s32(h16.data(), 1, 2, 1, 1, w16.data()), 0);
    EXPECT_EQ(w16[0], 65535);
    EXPECT_EQ(w16[3], 1);

    const std::vector<int32_t> f = {-7, 9};
    std::vector<int32_t> fs(4 * 3, 0);
    ASSERT_EQ(ZvMirrorFill_s32(f.data(), 1, 2, 1, 1, fs.data()), 0);
    EXPECT_EQ(fs, (std::vector<int32_t>{-7, -7, 9, 9, -7, -7, 9, 9, -7, -7, 9, 9}));
}

TEST(BorderFill, OversizedFramesAndNullsRefusedWithoutWriting) {
    std::vector<uint8_t> big(100, 0xEE);
    EXPECT_EQ(ZvMirrorFill_u8(k3x3.data(), 3, 3, 4, 0, big.data()), -1);
    EXPECT_EQ(ZvMirrorFill_u8(k3x3.data(), 3, 3, 0, 4, big.data()), -1);
    EXPECT_EQ(ZvMirrorFill_u8(k3x3.data(), 3, 3, -1, 0, big.data()), -1);
    EXPECT_EQ(ZvReflect101Fill_u8(k3x3.data(), 3, 3, 3, big.data()), -1);
    EXPECT_EQ(ZvReflect101Fill_u8(nullptr, 3, 3, 1, big.data()), -1);
    EXPECT_EQ(ZvReflect101Fill_u8(k3x3.data(), 3, 3, 1, nullptr), -1);
    EXPECT_EQ(ZvReplicateFill_s16(nullptr, 3, 3, 1, 1, nullptr), -1);
    EXPECT_EQ(ZvMirrorFill_u8(nullptr, 3, 3, 1, 1, big.data()), -1);
    for (uint8_t v : big) ASSERT_EQ(v, 0xEE);
    // Symmetric allows a frame as wide as the image.
    std::vector<uint8_t> d(81, 0);
    EXPECT_EQ(ZvMirrorFill_u8(k3x3.data(), 3, 3, 3, 3, d.data()), 0);
    EXPECT_EQ(d[0], 9);  // corner (-3,-3) reads source (2,2)
}

}  // namespace

namespace {

// The reflect-101 index against walking the reflections one at a time, on
// short and long axes, offsets within one reflection and many away.
TEST(BorderIndex, Reflect101MatchesStepwiseReflection) {
    auto walk = [](int32_t i, int32_t n) {
        if (n <= 1) return 0;
        while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
        return i;
    };
    for (int32_t n = 0; n <= 40; ++n)
        for (int32_t i = -200; i <= 200; ++i) ASSERT_EQ(ZvReflect101Index(i, n), walk(i, n)) << i << " on " << n;
    for (int32_t n : {1000, 65535})
        for (int32_t i : {-3 * n, -n, -n + 1, -1, 0, n - 1, n, 2 * n - 2, 2 * n - 1, 5 * n + 3})
            EXPECT_EQ(ZvReflect101Index(i, n), walk(i, n)) << i << " on " << n;
}

// The symmetric index (edge repeated) the same way: its one-reflection
// shortcut and the folding beyond it give the stepwise answer.
TEST(BorderIndex, SymmetricMatchesStepwiseReflection) {
    auto walk = [](int32_t i, int32_t n) {
        if (n == 1) return 0;
        while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
        return i;
    };
    for (int32_t n = 1; n <= 40; ++n)
        for (int32_t i = -200; i <= 200; ++i) ASSERT_EQ(ZvSymmetricIndex(i, n), walk(i, n)) << i << " on " << n;
    for (int32_t n : {1000, 65535})
        for (int32_t i : {-3 * n, -n - 1, -n, -1, 0, n - 1, n, 2 * n - 1, 2 * n, 5 * n + 3})
            EXPECT_EQ(ZvSymmetricIndex(i, n), walk(i, n)) << i << " on " << n;
}

// The engine folds frames wider than the image as often as needed, per
// rule; rows and columns read the hand-worked index sequences below. A
// destination row longer than the copy keeps its spare values in the image
// rows.
TEST(BorderCopy, FramesWiderThanTheImageFoldPerRule) {
    const std::vector<uint8_t> img = {1, 2, 3, 4, 5, 6};  // 2 rows, 3 columns
    struct Case {
        zvt::BorderRule rule;
        int rows[8];   // source row of each of the 3 + 2 + 3 rows
        int cols[13];  // source column of each of the 5 + 3 + 5 columns
    };
    const Case cases[] = {
        {zvt::BorderRule::Symmetric, {1, 1, 0, 0, 1, 1, 0, 0}, {1, 2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1}},
        {zvt::BorderRule::Reflect101, {1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1}},
        {zvt::BorderRule::Replicate, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> out(8 * 14, -7);
        zvt::BorderCopy(c.rule, img.data(), 2, 3, 3, 5, 8, 13, 14, out.data());
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 13; ++x)
                EXPECT_EQ(out[y * 14 + x], img[c.rows[y] * 3 + c.cols[x]]) << int(c.rule) << " " << y << "," << x;
            EXPECT_EQ(out[y * 14 + 13], -7) << int(c.rule) << " row " << y;
        }
        // The same image in rows four values apart (a padded image row):
        // the spare value is never read.
        const std::vector<uint8_t> strided = {1, 2, 3, 99, 4, 5, 6, 99};
        std::vector<int32_t> again(8 * 14, -7);
        zvt::BorderCopy(c.rule, strided.data(), 2, 3, 3, 5, 8, 13, 14, again.data(), 4);
        EXPECT_EQ(again, out) << int(c.rule);
    }
}

// The written-out one-fold frame of the hot window kernels must be the
// engine's frame, at the widest frames each rule allows and with unequal
// row and column frames.
TEST(BorderCopy, OneFoldFrameMatchesTheEngine) {
    struct Case {
        zvt::BorderRule rule;
        int32_t H, W, py, px;
    };
    const Case cases[] = {
        {zvt::BorderRule::Reflect101, 5, 7, 1, 1}, {zvt::BorderRule::Reflect101, 5, 7, 4, 6},
        {zvt::BorderRule::Reflect101, 6, 6, 5, 2}, {zvt::BorderRule::Reflect101, 2, 9, 1, 0},
        {zvt::BorderRule::Symmetric, 5, 7, 5, 7},  {zvt::BorderRule::Symmetric, 4, 9, 4, 1},
        {zvt::BorderRule::Symmetric, 1, 3, 1, 3},  {zvt::BorderRule::Symmetric, 6, 5, 0, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> img(static_cast<size_t>(c.H * c.W));
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 37 + 11);
        const int32_t rows = c.H + 2 * c.py, cols = c.W + 2 * c.px;
        const size_t bw = static_cast<size_t>(cols) + 3;  // rows with a spare tail
        std::vector<uint8_t> want(bw * rows, 0xEE), got(bw * rows, 0xEE);
        zvt::BorderCopy(c.rule, img.data(), c.H, c.W, c.py, c.px, rows, cols, bw, want.data());
        if (c.rule == zvt::BorderRule::Reflect101)
            zvt::FoldOnceFrame<zvt::BorderRule::Reflect101>(img.data(), c.H, c.W, c.py, c.px, bw, got.data());
        else
            zvt::FoldOnceFrame<zvt::BorderRule::Symmetric>(img.data(), c.H, c.W, c.py, c.px, bw, got.data());
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x)
                EXPECT_EQ(got[y * bw + x], want[y * bw + x]) << int(c.rule) << " " << c.H << "x" << c.W << " frame "
                                                             << c.py << "," << c.px << " at " << y << "," << x;
    }
}

}  // namespace
