/*
 * Covers the path from a grey image to a packed bitmap: the bit setter, the two thresholds, the
 * preparation step, and the two generators that pack one bit per pixel into 64-bit words.
 * Fingerprint supplies repeatable ridged images, which the tests release themselves. A generator
 * given a null array pointer allocates the words and the test frees them with ZvSafeFree; a
 * non-null pointer means the caller's own array is filled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "support/image_util.h"
#include "enhance/zv_enh_binimg.h"
#include "support/log_capture.h"

namespace {

using U8 = std::vector<uint8_t>;

// Draws a wave with bent ridges plus noise of -12 to 12. Levels stay within 128 - 80 - 12 = 36 and
// 128 + 80 + 12 = 220, so the cast to a byte cannot wrap. The caller owns the returned image.
ST_Image* Fingerprint(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    return zvtest::MakeImage(w, h, [&rng](int32_t x, int32_t y) {
        const float p = std::sin(0.8f * (float)x + 0.35f * (float)y + 0.01f * (float)(x * y));
        return (uint8_t)(128 + 80 * p + (float)(rng() % 25) - 12);
    });
}

TEST(SetBitValue, SetsClearsAndRefuses) {
    uint64_t a[2] = {0, 0};
    EXPECT_EQ(ZvSetBitValue(a, 65, 2, 1), 0);
    // Index 65 is word 1, bit 1, hence the value 2.
    EXPECT_EQ(a[1], 2u);
    EXPECT_EQ(ZvSetBitValue(a, 65, 2, 0), 0);
    EXPECT_EQ(a[1], 0u);
    zvtest::LogCapture cap;
    // Two words hold bits 0 to 127, so 128 is the first index refused.
    EXPECT_EQ(ZvSetBitValue(a, 128, 2, 1), -1);
    EXPECT_EQ(ZvSetBitValue(nullptr, 0, 2, 1), -1);
    ASSERT_EQ(zvtest::CapturedLines().size(), 2u);
    EXPECT_EQ(zvtest::CapturedLines()[0], "zorvanite-lib:ZvSetBitValue...!pArr || index >= arrLen\n");
}

TEST(TrimmedMean, TailsTrimmedAndTinyImages) {
    // 20 pixels: t = 1; lo = 0 -> b = 1, hi = 250 -> d = 249; mean of 10 x 100
    // and 8 x 200 = 144.4 -> 144.
    U8 src(20, 100);
    src[0] = 0;
    src[1] = 250;
    for (int i = 2; i < 10; ++i) src[i] = 200;
    U8 dst(20);
    ASSERT_EQ(ZvTrimmedMeanThreshold(src.data(), 5, 4, dst.data()), 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(dst[i], src[i] >= 144 ? 255 : 0) << i;
    // Fewer than 10 pixels: t = 0, the whole histogram.
    U8 few = {10, 20, 30}, out(3);
    ASSERT_EQ(ZvTrimmedMeanThreshold(few.data(), 3, 1, out.data()), 0);
    // The mean is 60 / 3 = 20, and the pixel equal to the threshold turns white.
    EXPECT_EQ(out, (U8{0, 255, 255}));
    // All black: d = -1 -> threshold 255.
    U8 black(40, 0), ob(40, 7);
    ASSERT_EQ(ZvTrimmedMeanThreshold(black.data(), 8, 5, ob.data()), 0);
    EXPECT_EQ(ob, U8(40, 0));
}

TEST(LocalMeanThreshold, PolarityAndRefusals) {
    // The nine pixels average 280 / 9 = 31, so the centre at 200 stands above its surroundings; it
    // is white with the fourth argument at 1 and black at 0.
    U8 src = {10, 10, 10, 10, 200, 10, 10, 10, 10};
    U8 dst(9);
    ASSERT_EQ(ZvLocalMeanThreshold(src.data(), 3, 3, 1, 1, 0, dst.data()), 0);
    EXPECT_EQ(dst[4], 255);
    EXPECT_EQ(dst[0], 0);
    ASSERT_EQ(ZvLocalMeanThreshold(src.data(), 3, 3, 0, 1, 0, dst.data()), 0);
    EXPECT_EQ(dst[4], 0);
    EXPECT_EQ(ZvLocalMeanThreshold(src.data(), 3, 3, 2, 1, 0, dst.data()), -1);
    EXPECT_EQ(ZvLocalMeanThreshold(src.data(), 3, 3, 1, 3, 0, dst.data()), -1);
    zvtest::AllocFault f(0);
    EXPECT_EQ(ZvLocalMeanThreshold(src.data(), 3, 3, 1, 1, 0, dst.data()), -2);
}

TEST(ImPrepare, CopiesThenEnhances) {
    ST_Image* src = Fingerprint(40, 36, 3);
    // ST_Size takes the height first: this is 40 wide and 36 high, like src.
    ST_Size s{36, 40};
    ST_Image* dst = ZvCreateImage(&s, DEPTH_8U);
    ASSERT_EQ(ZvImPrepare(src, dst), 0);
    const auto [lo, hi] = zvtest::ImageRange(dst);
    // The source stays within 36 to 220, so a mere copy would fail both bounds.
    EXPECT_LT(lo, 30);
    EXPECT_GT(hi, 225);
    {
        zvtest::AllocFault f(0);
        ASSERT_EQ(ZvImPrepare(src, dst), -1);
        // dst still held the enhanced result of the first call, so equality shows that the copy is
        // made even when the enhancement fails. Rows are compared one at a time, 40 bytes each,
        // because widthStep may include padding.
        for (int32_t y = 0; y < 36; ++y)
            EXPECT_EQ(std::memcmp(dst->imageData + y * dst->widthStep, src->imageData + y * src->widthStep, 40), 0);
    }
    ZvReleaseImage(&dst);
    ZvReleaseImage(&src);
}

TEST(GenBinImgV2, WordCountsAndCallerArray) {
    // The count is the pixel number divided by 64, rounded up: 64 gives 1, 65 gives 2, and 1440
    // gives 23. It is set even when the call then fails, as for 13 x 5.
    for (auto [w, h, words] : {std::tuple{8, 8, 1}, std::tuple{13, 5, 2}, std::tuple{40, 36, 23}}) {
        ST_Image* img = Fingerprint(w, h, 5);
        uint64_t* arr = nullptr;
        uint16_t count = 0;
        const int16_t r = ZvGenBinImgV2(img, &arr, &count);
        EXPECT_EQ(count, words);
        if (w >= 6 && h >= 6) {
            ASSERT_EQ(r, 0);
            ASSERT_NE(arr, nullptr);
            // Bits beyond N stay clear.
            const size_t N = (size_t)w * h;
            // If N is a multiple of 64 the last word is full, and a shift by 0 would test pixel
            // bits.
            if (N % 64) {
                EXPECT_EQ(arr[count - 1] >> (N % 64), 0u);
            }
            // The caller's array is zeroed and refilled identically.
            std::vector<uint64_t> mine(count, ~0ull);
            uint64_t* p = mine.data();
            uint16_t c2 = 0;
            ASSERT_EQ(ZvGenBinImgV2(img, &p, &c2), 0);
            EXPECT_EQ(p, mine.data());
            for (uint16_t i = 0; i < count; ++i) EXPECT_EQ(mine[i], arr[i]);
            ZvSafeFree(arr);
        } else {
            EXPECT_EQ(r, -3);  // too small for the 11x11 threshold window
            EXPECT_EQ(arr, nullptr);
        }
        ZvReleaseImage(&img);
    }
}

TEST(GenBinImgV2, RidgesGiveAMixedBitmapAndFailuresReleaseTheArray) {
    ST_Image* img = Fingerprint(40, 36, 7);
    uint64_t* arr = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(ZvGenBinImgV2(img, &arr, &count), 0);
    int32_t ones = 0;
    for (uint16_t i = 0; i < count; ++i) ones += __builtin_popcountll(arr[i]);
    EXPECT_GT(ones, 100);
    EXPECT_LT(ones, 1300);
    ZvSafeFree(arr);
    // Every allocation failed in turn. The first four (planes P, M, S and
    // the word array) are always reported. The call's own blocks, the work image,
    // the preparation's planes and both thresholds report -2 and release
    // the array. Failures inside the preparation's pre-threshold stage are
    // not seen by it: that stage also fails on flat and small images, and
    // the preparation then keeps its smoothed image by design.
    int32_t reported = 0;
    zvtest::ForEachAllocFailure([&](int32_t k) {
        uint64_t* own = nullptr;
        uint16_t n = 0;
        const int16_t r = ZvGenBinImgV2(img, &own, &n);
        if (k >= 0 && k < 4) {
            EXPECT_NE(r, 0) << k;
        }
        if (k >= 0 && r != 0) {
            EXPECT_EQ(r, -2) << k;
            EXPECT_EQ(own, nullptr) << k;
            ++reported;
        }
        // A failure after the first four may still end in success, and that run's array has to be
        // freed here.
        ZvSafeFree(own);
    });
    EXPECT_GE(reported, 20);
    EXPECT_EQ(ZvGenBinImgV2(nullptr, &arr, &count), -1);
    ZvReleaseImage(&img);
    ST_Size big{200, 200};
    ST_Image* large = ZvCreateImage(&big, DEPTH_8U);
    // 40000 pixels would need 625 words, which the 16-bit count could hold, yet the size is
    // refused.
    EXPECT_EQ(ZvGenBinImgV2(large, &arr, &count), -1);
    ZvReleaseImage(&large);
}

TEST(GenBinImgV2Quanti, BuildsBitsAndReportsSteps) {
    ST_Image* img = Fingerprint(24, 20, 2);
    uint64_t* arr = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(ZvGenBinImgV2Quanti(img, &arr, &count), 0);
    // 24 * 20 = 480 pixels fill seven and a half words.
    EXPECT_EQ(count, 8);
    int32_t ones = 0;
    for (uint16_t i = 0; i < count; ++i) ones += __builtin_popcountll(arr[i]);
    EXPECT_GT(ones, 50);
    EXPECT_LT(ones, 430);
    ZvSafeFree(arr);
    zvtest::LogCapture cap;
    {
        zvtest::AllocFault f(0);
        uint64_t* none = nullptr;
        EXPECT_EQ(ZvGenBinImgV2Quanti(img, &none, &count), -1);
        EXPECT_EQ(none, nullptr);
    }
    ASSERT_FALSE(zvtest::CapturedLines().empty());
    // The capture began after the successful call, so the first line belongs to the failed one.
    // The text is compared in full, including the name ZvGenBinImg.
    EXPECT_EQ(zvtest::CapturedLines()[0], "zorvanite-lib:ZvGenBinImg.........pRet == NULL\n");
    ZvReleaseImage(&img);
}

}  // namespace
