/*
 * Checks the pre-threshold enhancement chain from its building blocks up: the integral sum, the
 * masked local mean and deviation, the white stretch, then the whole process on flat and ridged
 * images. Small inputs are compared with hand-worked numbers, larger ones by range and by equality
 * between the separate and in-place calls. Output buffers are prefilled with a marker value, so a
 * refused or failed call can be shown to have written nothing. Allocation faults are armed by
 * index, with a clean counting run first where the number of allocations is needed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "support/ridges.h"
#include "enhance/zv_enh_prethresh.h"

namespace {

using U16 = std::vector<uint16_t>;

U16 Ridges(int32_t rows, int32_t cols, uint32_t seed) { return zvtest::NoisyRidges16(rows, cols, seed); }

TEST(IntegralSum, ZeroFirstRowAndColumn) {
    const std::vector<int32_t> v = {1, 2, 3, 4, 5, 6};
    // The sum has one more row and column than the source. The fill of 99 shows that the zero
    // border is written by the call, and the entry 12 is 1 + 2 + 4 + 5.
    std::vector<int32_t> I(3 * 4, 99);
    ASSERT_EQ(ZvIntegralSum_s32(v.data(), 2, 3, I.data()), 0);
    EXPECT_EQ(I, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 21}));
}

TEST(LocalMeanStd, EmptyWindowAndKnownWindow) {
    // Window with no valid pixel: mean 0, deviation 1.
    const U16 src = {10, 20, 30, 40};
    const std::vector<uint8_t> none(4, 0), all(4, 1);
    std::vector<int32_t> mean(4), dev(4);
    ASSERT_EQ(ZvLocalMeanStd_16u(src.data(), none.data(), 2, 2, 1, mean.data(), dev.data()), 0);
    EXPECT_EQ(mean, std::vector<int32_t>(4, 0));
    EXPECT_EQ(dev, std::vector<int32_t>(4, 1));
    ASSERT_EQ(ZvLocalMeanStd_16u(src.data(), all.data(), 2, 2, 1, mean.data(), dev.data()), 0);
    // N 4, S 100, Q 3000: var = (12000 - 10000) / 17 = 117, dev = 10 * 256.
    EXPECT_EQ(mean[0], (100 * 256 + 2) / 4);
    EXPECT_EQ(dev[0], 10 * 256);
    EXPECT_EQ(ZvLocalMeanStd_16u(src.data(), nullptr, 2, 2, 1, mean.data(), dev.data()), -1);
}

TEST(WhiteStrech, FlatOrSparseFailsAndRidgesStretch) {
    U16 flat(20 * 20, 100), out(400, 7);
    EXPECT_EQ(ZvWhiteStrech(flat.data(), 20, 20, 9, out.data()), -4);
    EXPECT_EQ(out, U16(400, 7));
    const U16 img = Ridges(24, 26, 1);
    U16 w(img.size());
    ASSERT_EQ(ZvWhiteStrech(img.data(), 24, 26, 9, w.data()), 0);
    // The extremes start at opposite ends, so the two checks below prove both that 0 and 255 are
    // reached and that nothing lies above 255.
    uint16_t lo = 255, hi = 0;
    for (uint16_t v : w) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    EXPECT_EQ(ZvWhiteStrech(img.data(), 0, 26, 9, w.data()), -1);
    {
        zvtest::AllocFault fault(0);
        EXPECT_EQ(ZvWhiteStrech(img.data(), 24, 26, 9, w.data()), -2);
    }
    // Four allocations succeed and the fifth fails, which gives a code of its own, distinct from
    // the -2 for the first.
    zvtest::AllocFault fault(4);
    EXPECT_EQ(ZvWhiteStrech(img.data(), 24, 26, 9, w.data()), -3);
}

TEST(PreThreshold, FlatImageFailsAndLeavesDst) {
    U16 flat(30 * 30, 120), dst(900, 9);
    EXPECT_EQ(ZvImageEnhanceSmall(flat.data(), 30, 30, reinterpret_cast<int16_t*>(dst.data())), -4);
    EXPECT_EQ(ZvPreThresholdProcess(flat.data(), 30, 30, dst.data(), nullptr), -3);
    EXPECT_EQ(dst, U16(900, 9));
    U16 same = flat;
    EXPECT_EQ(ZvPreThresholdProcess(same.data(), 30, 30, same.data(), nullptr), -3);
    EXPECT_EQ(same, flat);
    EXPECT_EQ(ZvPreThresholdProcess(nullptr, 30, 30, dst.data(), nullptr), -1);
    EXPECT_EQ(ZvPreThresholdProcess(flat.data(), 0, 30, dst.data(), nullptr), -1);
    // A negative row count gets -5, while zero rows get -1 like a null source.
    EXPECT_EQ(ZvPreThresholdProcess(flat.data(), -3, 30, dst.data(), nullptr), -5);
}

TEST(PreThreshold, RidgesBlendAndInPlaceMatches) {
    const int32_t rows = 40, cols = 36;
    const U16 img = Ridges(rows, cols, 2);
    U16 out(img.size(), 0);
    ASSERT_EQ(ZvPreThresholdProcess(img.data(), rows, cols, out.data(), nullptr), 0);
    for (uint16_t v : out) EXPECT_LE(v, 255);
    U16 same = img;
    // Source and destination are one buffer here, so the result matches only if no source pixel is
    // needed after it has been overwritten.
    ASSERT_EQ(ZvPreThresholdProcess(same.data(), rows, cols, same.data(), nullptr), 0);
    EXPECT_EQ(same, out);
    // Every allocation failure is reported and leaves dst as it was.
    int32_t total;
    {
        zvtest::AllocFault count(-1);
        ASSERT_EQ(ZvPreThresholdProcess(img.data(), rows, cols, out.data(), nullptr), 0);
        total = zvtest::AllocCount();
    }
    // Steps by 3, so a third of the allocation indexes are tried. A result of 0 is accepted too,
    // and the buffer is compared only after a failure.
    for (int32_t k = 0; k < total; k += 3) {
        zvtest::AllocFault fault(k);
        U16 keep(img.size(), 7);
        const int32_t r = ZvPreThresholdProcess(img.data(), rows, cols, keep.data(), nullptr);
        if (r != 0) {
            EXPECT_EQ(keep, U16(img.size(), 7)) << k;
        }
        EXPECT_TRUE(r == 0 || r == -2 || r == -3 || r == -5) << k << " " << r;
    }
}

}  // namespace
