// Hostile sizes and parameters found by fuzzing the quality measures: each
// case is the smallest input that showed the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "quality/zv_quality.h"
#include "quality/zv_quality_alt.h"
#include "quality/zv_region.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(HostileQuality, BlockScoreOnSidesBelowSixteenCopiesNoCrop) {
    for (uint16_t w : {1, 15}) {
        const Bytes img(static_cast<size_t>(w) * 16, 100);
        uint8_t area = 0, quality = 9, brightness = 0, zero = 9;
        Bytes bits(img.size() / 8 + 1);
        ASSERT_EQ(ZvImgQuality_BlockScore(img.data(), w, 16, &area, &quality, &brightness, &zero, bits.data()), 0);
        EXPECT_EQ(area, 100);
        EXPECT_EQ(quality, 0);  // no 16 x 16 block to score
        ASSERT_EQ(ZvImgQuality_BlockScoreWide(img.data(), w, 16, &area, &quality, &brightness, bits.data()), 0);
        EXPECT_EQ(quality, 0);
    }
}

TEST(HostileQuality, LocalMeanThresholdOffsetsAtTheIntegerEnds) {
    const Bytes img(12 * 12, 200);
    Bytes out(img.size(), 7);
    ASSERT_EQ(ZvLocalMeanThreshold_u8(img.data(), 12, 12, 0, INT32_MAX, 0, out.data()), 0);
    EXPECT_EQ(out, Bytes(img.size(), 0));  // no pixel reaches mean + 2^31 - 1
    ASSERT_EQ(ZvLocalMeanThreshold_u8(img.data(), 12, 12, 0, INT32_MIN, 0, out.data()), 0);
    EXPECT_EQ(out, Bytes(img.size(), 1));
}

TEST(HostileQuality, HugeMorphologyWindowsCostWhatTheImageCosts) {
    const Bytes img = {1, 9, 4, 7, 2, 8};  // 2 rows, 3 columns
    const auto t0 = std::chrono::steady_clock::now();
    for (int32_t win : {5, 1 << 30, INT32_MAX}) {
        Bytes d(img.size()), e(img.size());
        ASSERT_EQ(ZvDilateRect(img.data(), 2, 3, 0, win, win, d.data()), 0) << win;
        ASSERT_EQ(ZvErodeRect(img.data(), 2, 3, 0, win, win, e.data()), 0) << win;
        EXPECT_EQ(d, Bytes(6, 9)) << win;  // every window covers the image
        EXPECT_EQ(e, Bytes(6, 1)) << win;
    }
    // Only the direction that is too long is cut: a 1-row window keeps rows.
    Bytes d(img.size());
    ASSERT_EQ(ZvDilateRect(img.data(), 2, 3, 0, INT32_MAX, 1, d.data()), 0);
    EXPECT_EQ(d, (Bytes{9, 9, 9, 8, 8, 8}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
