#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_satrepair.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Direct rule: the smallest window (edge 2d + 1, d <= 15) around a 255 that
// holds an unsaturated pixel; mean of those pixels of the original, written
// when it is not 0.
Bytes Reference(const Bytes& img, int rows, int cols) {
    Bytes out = img;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            if (img[y * cols + x] != 255) continue;
            for (int d = 1; d <= 15; ++d) {
                float sum = 0, cnt = 0;
                for (int yy = std::max(0, y - d); yy <= std::min(rows - 1, y + d); ++yy)
                    for (int xx = std::max(0, x - d); xx <= std::min(cols - 1, x + d); ++xx)
                        if (img[yy * cols + xx] != 255) sum += img[yy * cols + xx], cnt += 1;
                if (cnt == 0) continue;
                const uint8_t v = uint8_t(sum / cnt);
                if (v != 0) out[y * cols + x] = v;
                break;
            }
        }
    return out;
}

TEST(SatRepair, MatchesDirectRule) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 6; ++trial) {
        const int rows = 20 + trial * 7, cols = 45 - trial * 3;
        Bytes img(rows * cols);
        for (auto& v : img) v = uint8_t(rng() % 200);
        // Saturated blobs of several sizes, one reaching a corner.
        for (int k = 0; k < 4; ++k) {
            const int r0 = rng() % rows, c0 = rng() % cols, h = 1 + rng() % 12, w = 1 + rng() % 12;
            for (int y = r0; y < std::min(rows, r0 + h); ++y)
                for (int x = c0; x < std::min(cols, c0 + w); ++x) img[y * cols + x] = 255;
        }
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) img[y * cols + x] = 255;
        img[7 * cols + 9] = 254;
        Bytes got = img;
        ASSERT_EQ(ZvBadPixRepair(got.data(), uint16_t(cols), uint16_t(rows)), 0);
        EXPECT_EQ(got, Reference(img, rows, cols)) << trial;
    }
}

TEST(SatRepair, EdgeCases) {
    // No saturated pixel, and every pixel saturated: unchanged.
    Bytes flat(12 * 10, 254), full(12 * 10, 255);
    Bytes a = flat, b = full;
    EXPECT_EQ(ZvBadPixRepair(a.data(), 10, 12), 0);
    EXPECT_EQ(ZvBadPixRepair(b.data(), 10, 12), 0);
    EXPECT_EQ(a, flat);
    EXPECT_EQ(b, full);
    // A 255 whose nearest unsaturated pixel is 16 away keeps 255; at 15 away
    // it is repaired.
    Bytes wide(40 * 40, 255);
    wide[0] = 90;
    ASSERT_EQ(ZvBadPixRepair(wide.data(), 40, 40), 0);
    EXPECT_EQ(wide[15 * 40 + 15], 90);
    EXPECT_EQ(wide[16 * 40 + 3], 255);
    EXPECT_EQ(wide[3 * 40 + 16], 255);
    // A mean that truncates to 0 is not written back.
    Bytes zeros(5 * 5, 0);
    zeros[12] = 255;
    ASSERT_EQ(ZvBadPixRepair(zeros.data(), 5, 5), 0);
    EXPECT_EQ(zeros[12], 255);
    // First-row pixel: clipped 3 x 3 window (10 + 20 + 30 + 41 + 50) / 5 = 30.
    Bytes row = {10, 255, 20, 30, 41, 50};
    ASSERT_EQ(ZvBadPixRepair(row.data(), 3, 2), 0);
    EXPECT_EQ(row[1], 30);
}

TEST(SatRepair, RepairsDoNotCascade) {
    // The second 255 sees the first one still saturated, not its repair.
    Bytes img = {100, 255, 255, 60};
    ASSERT_EQ(ZvBadPixRepair(img.data(), 4, 1), 0);
    EXPECT_EQ(img, (Bytes{100, 100, 60, 60}));
}

TEST(SatRepair, FailuresLogAndLeaveImage) {
    Bytes img(8 * 8, 255);
    img[0] = 7;
    const Bytes copy = img;
    const int32_t total = zvtest::ForEachAllocFailure([&](int32_t k) {
        Bytes work = copy;
        zvtest::LogCapture cap;
        const int32_t r = ZvBadPixRepair(work.data(), 8, 8);
        if (k < 0) {
            EXPECT_EQ(r, 0);
            return;
        }
        EXPECT_EQ(r, -1) << k;
        EXPECT_EQ(work, copy);
        ASSERT_FALSE(zvtest::CapturedLines().empty());
        EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:ZvBadPixRepair...malloc err, ret = -1\n");
    });
    EXPECT_GE(total, 4);
    EXPECT_EQ(ZvBadPixRepair(nullptr, 8, 8), -1);
}

TEST(SatRepair, IterativeRepairGrowsInward) {
    // A 7-wide saturated run in one row: the in-place iterative form fills
    // from the outside, so inner pixels see repaired neighbours.
    const int cols = 9;
    Bytes img = {40, 255, 255, 255, 255, 255, 255, 255, 40};
    Bytes mask(cols), repaired = img;
    ZvMakeValueMask(img.data(), mask.data(), 1, cols, 255);
    for (auto& m : mask) m = m ? 255 : 0;
    std::vector<int32_t> I(cols), W(cols);
    ZvRepairMaskedPixelsIterative(repaired.data(), mask.data(), I.data(), W.data(), gZvRepairWindowTable, 1, cols,
                                  255, 255, 0.5f);
    EXPECT_EQ(repaired, Bytes(cols, 40));
    // Building blocks.
    EXPECT_EQ(ZvGetIntAt(I.data(), 1, cols, 0, -1), 0);
    EXPECT_EQ(ZvGetByteAt(img.data(), 1, cols, 1, 0), -1);
    EXPECT_EQ(ZvGetByteAt(img.data(), 1, cols, 0, 8), 40);
}

TEST(SatRepair, InPlaceRepairAndMissingInputs) {
    // One pass in place: each pixel sees the repaired pixels before it.
    const int cols = 9;
    const Bytes img = {40, 255, 255, 255, 255, 255, 255, 255, 80};
    Bytes mask(cols);
    for (int i = 0; i < cols; ++i) mask[i] = img[i] == 255 ? 255 : 0;
    std::vector<int32_t> I(cols), W(cols);
    Bytes fixed = img;
    ZvRepairMaskedPixelsInPlace(fixed.data(), mask.data(), I.data(), W.data(), gZvRepairWindowTable, 1, cols, 255, 255,
                                0.5f);
    for (int i = 1; i < cols - 1; ++i) EXPECT_NE(fixed[i], 255) << i;
    EXPECT_EQ(fixed[1], 40);
    // A missing buffer leaves the image as it was.
    Bytes same = img;
    ZvRepairMaskedPixelsInPlace(same.data(), mask.data(), I.data(), W.data(), nullptr, 1, cols, 255, 255, 0.5f);
    ZvRepairMaskedPixels(same.data(), mask.data(), I.data(), W.data(), nullptr, gZvRepairWindowTable, 1, cols, 0.5f);
    ZvRepairMaskedPixelsIterative(same.data(), nullptr, I.data(), W.data(), gZvRepairWindowTable, 1, cols, 255, 255,
                                  0.5f);
    EXPECT_EQ(same, img);
}

}  // namespace
