#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "quality/zv_segment.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Segment, UniformImageMarksEverything) {
    for (uint8_t level : {uint8_t{0}, uint8_t{90}, uint8_t{255}}) {
        const Bytes img(20 * 30, level);
        Bytes m1(img.size(), 7), m2(img.size(), 7);
        ASSERT_EQ(ZvValidAreaSegment(img.data(), 20, 30, m1.data(), m2.data()), 0);
        EXPECT_EQ(m1, Bytes(img.size(), 1));
        EXPECT_EQ(m2, Bytes(img.size(), 1));
    }
}

TEST(Segment, RefusalsWriteNothing) {
    const Bytes img(16, 100);
    Bytes m1(16, 7), m2(16, 7);
    EXPECT_EQ(ZvValidAreaSegment(nullptr, 4, 4, m1.data(), m2.data()), -1);
    EXPECT_EQ(ZvValidAreaSegment(img.data(), 4, 4, nullptr, m2.data()), -1);
    EXPECT_EQ(ZvValidAreaSegment(img.data(), 4, 4, m1.data(), nullptr), -1);
    EXPECT_EQ(ZvValidAreaSegment(img.data(), 0, 4, m1.data(), m2.data()), -1);
    EXPECT_EQ(ZvValidAreaSegment(img.data(), 4, -3, m1.data(), m2.data()), -1);
    EXPECT_EQ(ZvValidAreaSegment(img.data(), 1, 16, m1.data(), m2.data()), -1);  // no mirror partner
    EXPECT_EQ(m1, Bytes(16, 7));
    EXPECT_EQ(m2, Bytes(16, 7));
    EXPECT_EQ(ZvValidAreaLowMask(img.data(), 4, 4, nullptr), -1);
    EXPECT_EQ(ZvValidAreaHighMask(nullptr, 4, 4, m1.data()), -1);
}

TEST(Segment, CleanUpVotes) {
    // A single marked pixel is removed by pass 2, inside and in a corner.
    for (int at : {0, 3 * 7 + 3}) {
        Bytes m(7 * 7, 0);
        m[at] = 1;
        ASSERT_EQ(ZvCleanLowMask(m.data(), 7, 7), 0);
        EXPECT_EQ(m, Bytes(49, 0)) << at;
    }
    // An isolated hole inside a marked area is filled by pass 1.
    Bytes hole(7 * 7, 1);
    hole[24] = 0;
    ASSERT_EQ(ZvCleanLowMask(hole.data(), 7, 7), 0);
    EXPECT_EQ(hole, Bytes(49, 1));

    // Mask 2: a marked pixel with vote exactly 15/25 = 0.6 is cleared by pass 3.
    // Rows 0..2 of a 5x5 marked: the centre (2,2) sees 15 of 25.
    Bytes m2(25, 0);
    for (int i = 0; i < 15; ++i) m2[i] = 1;
    Bytes copy = m2;
    ASSERT_EQ(ZvCleanHighMask(copy.data(), 5, 5), 0);
    EXPECT_EQ(copy[12], 0);

    // A hole with vote exactly 0.5: filled in mask 1, left open in mask 2.
    // 1x2 window at a 1x4 edge: pixel 0 of {0, 1, 0, 0} sees 1 of 3... use
    // a 2x2 image: pixel (0,0) unmarked with two of its four window pixels marked.
    Bytes half = {0, 1, 1, 0};
    Bytes low = half;
    // Pass 1 fills both holes (vote 0.5 each); pass 2 keeps all (vote 1).
    ASSERT_EQ(ZvCleanLowMask(low.data(), 2, 2), 0);
    EXPECT_EQ(low, Bytes(4, 1));
    Bytes high = half;
    // Pass 3 clears both marks (vote 0.5 <= 0.6); pass 4 finds nothing above 0.5.
    ASSERT_EQ(ZvCleanHighMask(high.data(), 2, 2), 0);
    EXPECT_EQ(high, Bytes(4, 0));

    EXPECT_EQ(ZvCleanLowMask(nullptr, 2, 2), -1);
    EXPECT_EQ(ZvCleanHighMask(half.data(), 0, 2), -1);
}

TEST(Segment, SingleMarkedPixelImage) {
    // One bright pixel on a dark capture: the smoothing spreads it to a 3x3
    // patch of 28; the masks stay free of isolated specks.
    Bytes img(24 * 24, 0);
    img[12 * 24 + 12] = 255;
    Bytes m1(img.size()), m2(img.size());
    ASSERT_EQ(ZvValidAreaSegment(img.data(), 24, 24, m1.data(), m2.data()), 0);
    for (uint8_t v : m1) ASSERT_LE(v, 1);
    for (uint8_t v : m2) ASSERT_LE(v, 1);
    // The dark background is below no low threshold (the threshold is 0 when
    // no dark valley is found) and the patch is not bright enough to be cut.
    EXPECT_EQ(m1, Bytes(img.size(), 1));
    EXPECT_EQ(m2, Bytes(img.size(), 1));
}

TEST(Segment, FingerOnBrightBackgroundIsFound) {
    // Ridges (dark/mid texture) in the centre, saturated background outside.
    const int rows = 64, cols = 64;
    Bytes img(rows * cols, 250);
    for (int y = 12; y < 52; ++y)
        for (int x = 12; x < 52; ++x) img[y * cols + x] = static_cast<uint8_t>(((x / 2) % 2) ? 40 : 120);
    Bytes m1(img.size()), m2(img.size());
    ASSERT_EQ(ZvValidAreaSegment(img.data(), rows, cols, m1.data(), m2.data()), 0);
    int both = 0, inside = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const bool valid = m1[y * cols + x] && m2[y * cols + x];
            both += valid;
            if (valid && y >= 12 && y < 52 && x >= 12 && x < 52) ++inside;
        }
    EXPECT_EQ(m2[0], 0);            // background cut by the bright threshold
    EXPECT_EQ(m2[32 * cols + 32], 1);
    EXPECT_GT(inside, 30 * 30);
    EXPECT_LE(both - inside, 4 * 64);  // only a thin rim outside the finger
}

TEST(Segment, HistogramHelpers) {
    const std::vector<float> zero(250, 0.0f);
    EXPECT_EQ(ZvHistValleyUp(zero.data(), 0, 70.0f), 0);
    EXPECT_EQ(ZvHistValleyDown(zero.data(), 250, 70.0f), 250);
    std::vector<float> h(250, 1.0f);
    EXPECT_FLOAT_EQ(ZvHistRangeSum(h.data(), 10, 19), 10.0f);
    EXPECT_FLOAT_EQ(ZvHistRangeSum(h.data(), 5, 4), 0.0f);

    // A valley: a dark peak, a long empty run, then mass again.
    std::vector<float> v(250, 0.0f);
    for (int i = 0; i < 20; ++i) v[i] = 50.0f;
    for (int i = 60; i < 250; ++i) v[i] = 100.0f;
    const int up = ZvHistValleyUp(v.data(), 0, 70.0f);
    EXPECT_GE(up, 20);
    EXPECT_LE(up, 60);

    std::vector<float> ma = {0, 0, 10, 0, 0};
    ASSERT_EQ(ZvMovingAverage5(ma.data(), 5), 0);
    EXPECT_FLOAT_EQ(ma[0], 10.0f / 3.0f);
    EXPECT_FLOAT_EQ(ma[2], 2.0f);
    EXPECT_EQ(ZvMovingAverage5(nullptr, 5), -1);

    std::vector<float> z(250, 0.0f);
    EXPECT_EQ(ZvValidAreaLowThreshold(z.data()), 0);
    EXPECT_EQ(ZvValidAreaHighThreshold(z.data()), 250);
    EXPECT_EQ(ZvValidAreaLowThreshold(nullptr), -1);

    const Bytes data = {10, 20, 30};
    std::vector<float> hist(256, 9.0f);
    ASSERT_EQ(ZvStretchedHistogram(data.data(), 3, 0, hist.data()), 0);
    EXPECT_FLOAT_EQ(hist[0], 1.0f);
    EXPECT_FLOAT_EQ(hist[127], 1.0f);
    EXPECT_FLOAT_EQ(hist[254] + hist[255], 1.0f);
    EXPECT_EQ(ZvStretchedHistogram(data.data(), 0, 0, hist.data()), -1);
}

TEST(Segment, WindowMeanAndLocalStretch) {
    const Bytes img = {1, 0, 1, 1, 1, 0};  // 2 x 3
    EXPECT_FLOAT_EQ(ZvWindowMean(img.data(), 2, 3, 0, 1, 0, 3), 4.0f / 6.0f);
    EXPECT_FLOAT_EQ(ZvWindowMean(img.data(), 2, 3, 0, 0, 1, 1), 0.0f);  // empty
    EXPECT_FLOAT_EQ(ZvWindowMean(nullptr, 2, 3, 0, 1, 0, 3), -1.0f);

    const Bytes src = {10, 20, 30, 40};
    Bytes dst(4, 0);
    ASSERT_EQ(ZvLocalStretch15x15(src.data(), 2, 2, 0, dst.data()), 0);
    EXPECT_EQ(dst, (Bytes{0, 84, 169, 254}));
    const Bytes flat = {5, 6, 5, 6};
    Bytes keep(4, 77);
    ASSERT_EQ(ZvLocalStretch15x15(flat.data(), 2, 2, 0, keep.data()), 0);
    EXPECT_EQ(keep, Bytes(4, 77));
    EXPECT_EQ(ZvLocalStretch15x15(src.data(), 0, 2, 0, dst.data()), -1);
}

TEST(Segment, LargeSensorHasNoSixteenBitWrap) {
    const int n = 254;
    Bytes img(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) img[y * n + x] = static_cast<uint8_t>(((x + y) / 3 % 2) ? 60 : 140);
    Bytes m1(img.size()), m2(img.size());
    ASSERT_EQ(ZvValidAreaSegment(img.data(), n, n, m1.data(), m2.data()), 0);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_LE(m1[i] | m2[i], 1);
}

}  // namespace

#include "support/alloc_fault.h"

namespace {

TEST(Segment, EveryAllocationFailureIsReported) {
    const int rows = 32, cols = 32;
    Bytes img(rows * cols);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 29) % 200 + 20);
    Bytes m1(img.size()), m2(img.size());
    zvtest::ResetAllocCount();
    ASSERT_EQ(ZvValidAreaSegment(img.data(), rows, cols, m1.data(), m2.data()), 0);
    const int32_t total = zvtest::AllocCount();
    ASSERT_GT(total, 4);
    for (int32_t k = 0; k < total; ++k) {
        zvtest::AllocFault fault(k);
        EXPECT_EQ(ZvValidAreaSegment(img.data(), rows, cols, m1.data(), m2.data()), -2) << "allocation " << k;
    }
    EXPECT_EQ(ZvValidAreaSegment(img.data(), rows, cols, m1.data(), m2.data()), 0);
    zvtest::AllocFault fault(0);
    EXPECT_EQ(ZvCleanLowMask(m1.data(), rows, cols), -2);
}

}  // namespace

namespace {

// One vote pass written directly from the window means.
Bytes ReferencePass(const Bytes& m, int rows, int cols, int pass) {
    Bytes out = m;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float vote = ZvWindowMean(m.data(), rows, cols, std::max(0, r - 2), std::min(rows - 1, r + 2),
                                            std::max(0, c - 2), std::min(cols - 1, c + 2) + 1);
            const uint8_t v = m[r * cols + c];
            if (pass == 1 && v == 0 && vote >= 0.5f) out[r * cols + c] = 1;
            if (pass == 2 && v == 1 && vote < 0.4f) out[r * cols + c] = 0;
            if (pass == 3 && v == 1 && vote <= 0.6f) out[r * cols + c] = 0;
            if (pass == 4 && v == 0 && vote > 0.5f) out[r * cols + c] = 1;
        }
    return out;
}

TEST(Segment, CleanUpMatchesDirectVotes) {
    uint32_t seed = 99;
    for (auto [rows, cols] : {std::pair{1, 1}, std::pair{3, 17}, std::pair{23, 31}}) {
        for (int density : {30, 50, 70}) {
            Bytes m(rows * cols);
            for (auto& v : m) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<int>((seed >> 8) % 100) < density ? 1 : 0;
            }
            Bytes low = m, high = m;
            ASSERT_EQ(ZvCleanLowMask(low.data(), rows, cols), 0);
            ASSERT_EQ(ZvCleanHighMask(high.data(), rows, cols), 0);
            EXPECT_EQ(low, ReferencePass(ReferencePass(m, rows, cols, 1), rows, cols, 2));
            EXPECT_EQ(high, ReferencePass(ReferencePass(m, rows, cols, 3), rows, cols, 4));
        }
    }
}

}  // namespace
