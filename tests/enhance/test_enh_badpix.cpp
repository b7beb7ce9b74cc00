/*
 * Pins down the exact output of four image steps: marking saturated pixels in a mask, measuring
 * how wet a print is, spreading mask zeros, and subtracting the mean with a stretch. Small
 * synthetic images make each expected pixel computable by hand. The tests then fail chosen
 * allocations to fix the return code, the log line and what the caller's buffer holds afterwards.
 * Detection takes rows before columns, while the erosion takes width first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_badpix.h"
#include "support/log_capture.h"

namespace {

using U8 = std::vector<uint8_t>;

TEST(BadPix, NoSaturationKeepsEverything) {
    // 254 is one short of saturation, and the mask starts at 9 so that the ones must have been
    // written by the call.
    U8 img(12 * 10, 254), mask(120, 9);
    ASSERT_EQ(ZvBadPixselDetect(img.data(), 12, 10, mask.data()), 0);
    EXPECT_EQ(mask, U8(120, 1));
}

// Only the centre (5,5) has a full 3x3 neighbourhood of 255, and the expected zeros reach two
// pixels from it, 3 to 7 both ways.
TEST(BadPix, SaturatedBlockMarksA5x5Square) {
    const int32_t R = 12, C = 11;
    U8 img(R * C, 100), mask(R * C);
    for (int y = 4; y <= 6; ++y)
        for (int x = 4; x <= 6; ++x) img[y * C + x] = 255;
    ASSERT_EQ(ZvBadPixselDetect(img.data(), R, C, mask.data()), 0);
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < C; ++x)
            EXPECT_EQ(mask[y * C + x], (y >= 3 && y <= 7 && x >= 3 && x <= 7) ? 0 : 1) << y << "," << x;
}

// Four saturated pixels suffice at the corner because mirroring fills the neighbours outside the
// image. Zeros again reach two pixels from (0,0), so rows and columns 0 to 2.
TEST(BadPix, CornerBlockCountsThroughTheMirror) {
    U8 img(8 * 8, 30), mask(64);
    img[0] = img[1] = img[8] = img[9] = 255;
    ASSERT_EQ(ZvBadPixselDetect(img.data(), 8, 8, mask.data()), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(mask[y * 8 + x], (y <= 2 && x <= 2) ? 0 : 1);
}

TEST(BadPix, FailuresNameTheStep) {
    U8 img(8 * 8, 255), mask(64, 9);
    EXPECT_EQ(ZvBadPixselDetect(nullptr, 8, 8, mask.data()), -1);
    EXPECT_EQ(ZvBadPixselDetect(img.data(), 1, 8, mask.data()), -1);
    zvtest::LogCapture cap;
    {
        zvtest::AllocFault f(0);
        EXPECT_EQ(ZvBadPixselDetect(img.data(), 8, 8, mask.data()), -2);
    }
    {
        zvtest::AllocFault f(1);
        EXPECT_EQ(ZvBadPixselDetect(img.data(), 8, 8, mask.data()), -2);
    }
    // Both early failures return -2, so only the log tells them apart, and the mask must still
    // hold its 9s.
    EXPECT_EQ(mask, U8(64, 9));
    {
        const auto& lines = zvtest::CapturedLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "zorvanite-lib:'ZvBadPixselDetect' ZvSafeAlloc error, ret = -2\n");
        EXPECT_EQ(lines[1], "zorvanite-lib:'ZvBadPixselDetect' ZvMeanImage error, ret = -2\n");
    }
    int32_t total;
    {
        // A clean run counts the allocations, so that total - 1 is the zero-based index of the
        // last one; scratch keeps the 9s in mask.
        zvtest::AllocFault count(-1);
        U8 scratch(64);
        ASSERT_EQ(ZvBadPixselDetect(img.data(), 8, 8, scratch.data()), 0);
        total = zvtest::AllocCount();
    }
    cap.Clear();
    {
        zvtest::AllocFault f(total - 1);  // the spreading copy comes last
        EXPECT_EQ(ZvBadPixselDetect(img.data(), 8, 8, mask.data()), -3);
    }
    EXPECT_EQ(mask, U8(64, 0));  // unspread marks
    const auto& lines = zvtest::CapturedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "zorvanite-lib:'ZvBadPixselDetect' ZvErosion error, ret = -3\n");
}

TEST(WetPercent, DarkFlatThresholdAndSpeck) {
    U8 sixty(20 * 16, 60), sixtyOne(20 * 16, 61);
    EXPECT_EQ(ZvGetWetPercent(sixty.data(), 20, 16), 100);
    EXPECT_EQ(ZvGetWetPercent(sixtyOne.data(), 20, 16), 0);
    // One bright pixel at a corner or inside, here row 7, column 9, must not lower the result.
    for (int pos : {0, 19, 7 * 20 + 9, 20 * 16 - 1}) {
        U8 dark(20 * 16, 30);
        dark[pos] = 255;
        EXPECT_EQ(ZvGetWetPercent(dark.data(), 20, 16), 100) << pos;
    }
    // Half dark flat, half bright: the spread widens the wet part.
    U8 half(20 * 20, 200);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x) half[y * 20 + x] = 20;
    const int32_t p = ZvGetWetPercent(half.data(), 20, 20);
    EXPECT_GT(p, 30);
    EXPECT_LT(p, 100);
    EXPECT_EQ(ZvGetWetPercent(nullptr, 20, 20), -1);
    EXPECT_EQ(ZvGetWetPercent(half.data(), 5, 20), -1);
    const int32_t total = zvtest::ForEachAllocFailure([&](int32_t k) {
        const int32_t r = ZvGetWetPercent(half.data(), 20, 20);
        if (k < 0)
            EXPECT_GE(r, 0);
        else
            EXPECT_EQ(r, -2) << k;
    });
    EXPECT_GE(total, 8);
}

TEST(Erosion, RadiusZeroKeepsAndZerosDoNotChain) {
    U8 m = {1, 1, 1, 1, 7, 1, 0, 1, 1, 1, 1, 1};  // 4 wide, 3 high
    U8 keep = m;
    ASSERT_EQ(ZvErosion(m.data(), 4, 3, 0), 0);
    EXPECT_EQ(m, keep);
    ASSERT_EQ(ZvErosion(m.data(), 4, 3, 1), 0);
    // The zero at row 1, column 2 clears columns 1 to 3 in all three rows. Column 0 survives, as
    // new zeros must not spread further in place, and 7 stays 7 rather than becoming 1.
    EXPECT_EQ(m, (U8{1, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(ZvErosion(nullptr, 4, 3, 1), -1);
    zvtest::AllocFault f(0);
    EXPECT_EQ(ZvErosion(keep.data(), 4, 3, 1), -2);
}

TEST(MeanSubtractStretch, FlatIsZeroAndPatternSpans) {
    U8 flat(12 * 12, 77);
    ASSERT_EQ(ZvMeanSubtractStretch(flat.data(), 12, 12), 0);
    EXPECT_EQ(flat, U8(144, 0));
    U8 img(16 * 14);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 16; ++x) img[y * 16 + x] = (uint8_t)(100 + ((x / 2) & 1) * 40);
    U8 out = img;
    ASSERT_EQ(ZvMeanSubtractStretch(out.data(), 16, 14), 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 254);
    // Its own block (-2), then the stretch's (-3): the image as it was.
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        U8 keep = img;
        const int32_t r = ZvMeanSubtractStretch(keep.data(), 16, 14);
        if (k < 0) {
            EXPECT_EQ(keep, out);
            return;
        }
        // With five allocations, k = 0 gives -2 and k = 1 to 4 give -3.
        EXPECT_EQ(r, k == 0 ? -2 : -3) << k;
        EXPECT_EQ(keep, img) << k;
    });
    EXPECT_EQ(walked, 5);
}

}  // namespace
