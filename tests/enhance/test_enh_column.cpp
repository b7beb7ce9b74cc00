/*
 * Checks per-column statistics and the normalisation of an image, two small state accessors, and
 * two detectors of abnormal images. Inputs are small synthetic images whose means, areas or shares
 * can be worked out by hand, often placed one step on either side of a threshold. The detector
 * that depends on the chip reads the global gChipIndex, so its tests set that first and a fixture
 * resets the shared state afterwards. Memory failures are provoked one allocation at a time, and
 * each must give its own error code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/zv_state.h"
#include "support/alloc_fault.h"
#include "enhance/zv_enh_abnormal.h"
#include "enhance/zv_enh_column.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Column, StatisticsUseIntegerQuotients) {
    // Columns: {10, 11} -> mean 10, variance 0 -> dev 1; {0, 10} -> mean 5,
    // variance 25 -> dev 5; no valid pixel -> mean 0, dev 1.
    const Bytes img = {10, 0, 77, 11, 10, 88};
    // The third column is masked out in both rows; if 77 and 88 were counted, its mean would be 82
    // instead of 0.
    const Bytes mask = {1, 1, 0, 1, 1, 0};
    float dev[3] = {}, mean[3] = {};
    ZvColumnStatistics(img.data(), mask.data(), 2, 3, dev, mean);
    EXPECT_EQ(mean[0], 10.0f);
    EXPECT_EQ(dev[0], 1.0f);
    EXPECT_EQ(mean[1], 5.0f);
    EXPECT_EQ(dev[1], 5.0f);
    EXPECT_EQ(mean[2], 0.0f);
    EXPECT_EQ(dev[2], 1.0f);
}

TEST(Column, WideImagesMeasureEveryColumn) {
    const int rows = 3, cols = 230;
    Bytes img(rows * cols), mask(rows * cols, 1);
    // The brightest value is 199 + 20 = 219, so nothing wraps in a byte. A column holds v, v + 10
    // and v + 20, whose mean v + 10 is exact even with integer quotients.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) img[y * cols + x] = uint8_t(x % 200 + 10 * y);
    std::vector<float> dev(cols), mean(cols);
    ZvColumnStatistics(img.data(), mask.data(), rows, cols, dev.data(), mean.data());
    for (int x = 0; x < cols; ++x) EXPECT_EQ(mean[x], float(x % 200 + 10)) << x;
}

TEST(Column, NormalizeMarksAndRescales) {
    std::mt19937 rng(5);
    const int rows = 30, cols = 40;
    Bytes img(rows * cols);
    for (auto& v : img) v = uint8_t(rng() % 251);
    img[17] = 251;  // saturated pixels take part in the range only through F
    Bytes out = img;
    ASSERT_EQ(ZvColumnNormalize(out.data(), rows, cols), 0);
    uint8_t lo = 255, hi = 0;
    for (size_t i = 0; i < img.size(); ++i) {
        // Pixels of 251 and above are marked 254. The continue keeps that mark out of lo and hi,
        // which describe only the rescaled pixels.
        if (img[i] >= 251) {
            EXPECT_EQ(out[i], 254);
            continue;
        }
        EXPECT_LE(out[i], 250);
        lo = std::min(lo, out[i]);
        hi = std::max(hi, out[i]);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_GE(hi, 249);
    // Within a column the order of the valid values is kept.
    for (int x = 0; x < cols; ++x)
        for (int y = 1; y < rows; ++y) {
            const int a = (y - 1) * cols + x, b = y * cols + x;
            // Less-or-equal, because two input levels may fall on one output level. Pairs with a
            // saturated pixel are skipped, since its mark says nothing about order.
            if (img[a] < 251 && img[b] < 251 && img[a] < img[b]) {
                EXPECT_LE(out[a], out[b]);
            }
        }
}

TEST(Column, SaturatedAndFlatImages) {
    // 251 and 255 must both become 254, and an image without a single valid pixel still counts as
    // a success.
    Bytes sat(6 * 5, 251);
    sat[3] = 255;
    ASSERT_EQ(ZvColumnNormalize(sat.data(), 6, 5), 0);
    EXPECT_EQ(sat, Bytes(30, 254));
    // A flat image has no range: every valid pixel becomes 0.
    Bytes flat(6 * 5, 90);
    ASSERT_EQ(ZvColumnNormalize(flat.data(), 6, 5), 0);
    EXPECT_EQ(flat, Bytes(30, 0));
    EXPECT_EQ(ZvColumnNormalize(nullptr, 6, 5), -1);
    // The callback gets the index of the allocation that fails, or a negative k for the run
    // without a failure. The image is built anew on each run because the call works in place;
    // after -2 it must still hold its 9s.
    const int32_t total = zvtest::ForEachAllocFailure([](int32_t k) {
        Bytes img(30, 9);
        EXPECT_EQ(ZvColumnNormalize(img.data(), 6, 5), k < 0 ? 0 : -2) << k;
        if (k >= 0) {
            EXPECT_EQ(img, Bytes(30, 9));
        }
    });
    EXPECT_GE(total, 2);
}

TEST(Column, Accessors) {
    ZvSetSecondPassFlag(1);
    EXPECT_EQ(gImproveFeatureFlag, 1);
    ZvSetSecondPassFlag(0);
    EXPECT_EQ(gImproveFeatureFlag, 0);
    // The mode is global and this test has no fixture to reset it, so the old value is put back at
    // the end.
    const uint8_t mode = gSensorInfor.algoMode;
    gSensorInfor.algoMode = 4;
    EXPECT_TRUE(ZvIsAlgoMode4());
    gSensorInfor.algoMode = 1;
    EXPECT_FALSE(ZvIsAlgoMode4());
    gSensorInfor.algoMode = mode;
}

// The tests write gChipIndex; the reset in TearDown runs even when an assertion ends a test early,
// so the chip does not leak into later tests.
class Abnormal : public ::testing::Test {
protected:
    void TearDown() override { ZvResetSharedState(); }
};

TEST_F(Abnormal, OnlyChips9And10AreChecked) {
    const Bytes img(40 * 20, 230);
    for (uint16_t chip : {0, 8, 11, 2}) {
        gChipIndex = chip;
        EXPECT_EQ(ZvAbnormalImageDetect(img.data(), 40, 20), 0) << chip;
    }
    // The same bright image gives 2 here, which shows that the zeros above come from the chip and
    // not from the picture.
    gChipIndex = 9;
    EXPECT_EQ(ZvAbnormalImageDetect(img.data(), 40, 20), 2);
}

TEST_F(Abnormal, BrightBandThreshold) {
    gChipIndex = 10;
    // The limit is strict: a uniform 200 passes and 201 is reported as 2.
    for (int level : {200, 201}) {
        const Bytes img(38 * 20, uint8_t(level));
        EXPECT_EQ(ZvAbnormalImageDetect(img.data(), 38, 20), level == 201 ? 2 : 0) << level;
    }
    // No row with all four edge pixels valid: nothing is measured.
    Bytes img(60 * 20, 240);
    // A single 255 per row, in column 1, is enough to drop the row, although the other pixels at
    // 240 are well above the limit.
    for (int y = 0; y < 60; ++y) img[y * 20 + 1] = 255;
    EXPECT_EQ(ZvAbnormalImageDetect(img.data(), 60, 20), 0);
}

TEST_F(Abnormal, NoisyOuterColumns) {
    gChipIndex = 9;
    const int rows = 40, cols = 24;
    Bytes img(rows * cols, 180);
    // The four columns on each side alternate between 200 and 100: mean 150, deviation 50, against
    // a flat middle at 180.
    for (int y = 0; y < rows; ++y)
        for (int x : {0, 1, 2, 3, cols - 4, cols - 3, cols - 2, cols - 1}) img[y * cols + x] = y % 2 ? 100 : 200;
    EXPECT_EQ(ZvAbnormalImageDetect(img.data(), rows, cols), 1);
    // A darker middle (mean below 168) vetoes the column score.
    for (int y = 0; y < rows; ++y)
        for (int x = cols / 2 - 3; x <= cols / 2 + 3; ++x) img[y * cols + x] = 160;
    // The noisy edges are unchanged; only columns 9 to 15 went from 180 to 160, and that alone
    // turns the result from 1 to 0.
    EXPECT_EQ(ZvAbnormalImageDetect(img.data(), rows, cols), 0);
    const std::vector<float> dev(cols, 20.0f), mean(cols, 200.0f);
    EXPECT_EQ(ZvColumnEdgeScore(dev.data(), mean.data(), cols), 0.0f);  // 20 - 20
    EXPECT_EQ(ZvColumnEdgeScore(dev.data(), mean.data(), 6), 0.0f);     // too narrow to have a middle
}

TEST(WhiteAbnormal, RegionSizes) {
    const int rows = 20, cols = 20;
    Bytes img(rows * cols, 100);
    for (int y = 2; y < 12; ++y)
        for (int x = 2; x < 12; ++x) img[y * cols + x] = 220;
    uint8_t out = 99;
    zvtest::LogCapture cap;
    ASSERT_EQ(ZvGetWhiteAbnormal(img.data(), cols, rows, &out), 0);
    EXPECT_EQ(out, 0);  // exactly 100 pixels do not count
    EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:ZvGetWhiteAbnormal...white area = 0, ret = 0\n");
    // This pixel touches the lower edge of the 10x10 block and brings the region to 101 pixels,
    // just over the size that is ignored.
    img[12 * cols + 2] = 249;
    ASSERT_EQ(ZvGetWhiteAbnormal(img.data(), cols, rows, &out), 0);
    EXPECT_EQ(out, 25);  // 101 * 100 / 400
    img[12 * cols + 2] = 250;  // outside 201..249
    ASSERT_EQ(ZvGetWhiteAbnormal(img.data(), cols, rows, &out), 0);
    EXPECT_EQ(out, 0);
}

TEST(WhiteAbnormal, LabelLimit) {
    // 700 isolated white pixels come first in raster order; the big region
    // below them gets a label only while labels are left.
    const int rows = 40, cols = 100;
    for (int singles : {700, 698}) {
        Bytes img(rows * cols, 0);
        int placed = 0;
        // Steps of 2 keep the pixels from touching, even diagonally, and 14 rows of 50 make room
        // for exactly 700. Rows 28 and 29 stay black, so the region below is separate.
        for (int y = 0; y < 28 && placed < singles; y += 2)
            for (int x = 0; x < cols && placed < singles; x += 2, ++placed) img[y * cols + x] = 230;
        for (int y = 30; y < 40; ++y)
            for (int x = 0; x < cols; ++x) img[y * cols + x] = 230;
        uint8_t out = 99;
        ASSERT_EQ(ZvGetWhiteAbnormal(img.data(), cols, rows, &out), 0);
        // The region has 1000 of 4000 pixels, hence 25. After 698 singles it is the 699th
        // component and still gets a label; after 700 it is not counted.
        EXPECT_EQ(out, singles == 700 ? 0 : 25) << singles;
    }
}

TEST(WhiteAbnormal, Failures) {
    Bytes img(10 * 10, 220);
    uint8_t out = 7;
    EXPECT_EQ(ZvGetWhiteAbnormal(nullptr, 10, 10, &out), -1);
    EXPECT_EQ(ZvGetWhiteAbnormal(img.data(), 0, 10, &out), -1);
    EXPECT_EQ(ZvGetWhiteAbnormal(img.data(), 10, 10, nullptr), -1);
    // The call's own block, then the three of the connected-area step.
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        zvtest::LogCapture cap;
        const int32_t r = ZvGetWhiteAbnormal(img.data(), 10, 10, &out);
        if (k < 0) {
            EXPECT_EQ(r, 0);
        } else if (k == 0) {
            EXPECT_EQ(r, -2);
        } else {
            EXPECT_EQ(r, -3) << k;
            EXPECT_NE(std::find(zvtest::CapturedLines().begin(), zvtest::CapturedLines().end(),
                                "zorvanite-lib:ZvGetWhiteAbnormal...ZvGetConnectedArea_v6_getWhiteAbnormal() = -2, "
                                "ret = -3\n"),
                      zvtest::CapturedLines().end())
                << k;
        }
    });
    // Pins the number of allocations: a new one inside the call changes this count and perhaps the
    // codes expected per k.
    EXPECT_EQ(walked, 4);
}

}  // namespace
