/*
 * Runs a directional enhancement on small images and checks flat input, contrast, error codes and
 * memory failures. The call creates the output when the caller's pointer is null and reuses an
 * existing image of the right size; the caller releases it in either case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/alloc_fault.h"
#include "support/image_util.h"
#include "enhance/zv_enh_fftdir.h"

namespace {

ST_Image* Make(int32_t w, int32_t h, bool ridges) {
    return zvtest::MakeImage(w, h, [ridges](int32_t x, int32_t y) {
        return ridges ? (uint8_t)(128 + 60 * std::sin(0.8f * (float)x + 0.3f * (float)y)) : (uint8_t)120;
    });
}

TEST(FftDirectional, FlatStaysFlat) {
    ST_Image* src = Make(16, 12, false);
    ST_Image* dst = nullptr;
    ASSERT_EQ(ZvFftDirectionalEnhance(src, &dst), 0);
    ASSERT_NE(dst, nullptr);
    // Only evenness is required, not a particular grey level. Rows are reached through widthStep,
    // which may be larger than the width.
    const uint8_t v = dst->imageData[0];
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(dst->imageData[y * dst->widthStep + x], v);
    ZvReleaseImage(&dst);
    ZvReleaseImage(&src);
}

TEST(FftDirectional, NonSquareRidgesKeepContrast) {
    ST_Image* src = Make(30, 22, true);
    ST_Image* dst = nullptr;
    ASSERT_EQ(ZvFftDirectionalEnhance(src, &dst), 0);
    const auto [lo, hi] = zvtest::ImageRange(dst);
    // The input spans about 68 to 188, so these bounds demand that the contrast grows and is not
    // merely kept.
    EXPECT_LT(lo, 40);
    EXPECT_GT(hi, 215);
    // The caller's image is reused.
    ST_Image* same = dst;
    ASSERT_EQ(ZvFftDirectionalEnhance(src, &dst), 0);
    EXPECT_EQ(dst, same);
    ZvReleaseImage(&dst);
    ZvReleaseImage(&src);
}

TEST(FftDirectional, RefusalsAndMemory) {
    ST_Image* src = Make(20, 20, true);
    ST_Image* small = Make(5, 20, true);
    ST_Image* dst = nullptr;
    EXPECT_EQ(ZvFftDirectionalEnhance(nullptr, &dst), -1);
    EXPECT_EQ(ZvFftDirectionalEnhance(small, &dst), -1);
    EXPECT_EQ(dst, nullptr);
    ST_Size other{10, 20};
    ST_Image* wrong = ZvCreateImage(&other, DEPTH_8U);
    // A destination of the wrong size is refused, not replaced, and still belongs to the test,
    // which releases it.
    EXPECT_EQ(ZvFftDirectionalEnhance(src, &wrong), -1);
    ZvReleaseImage(&wrong);
    ASSERT_EQ(ZvFftDirectionalEnhance(src, &dst), 0);
    const std::vector<uint8_t> clean(dst->imageData, dst->imageData + dst->imageSize);
    // Every allocation of the call (the spectra's shifts take none) failed
    // in turn: -1 and the caller's image as it was; no failure passes as a
    // success with another picture.
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        // The pattern is written before each run, so even a partial write by a failing call would
        // show, and a successful call must fill the image again completely.
        std::memset(dst->imageData, 0x5A, (size_t)dst->imageSize);
        const int32_t r = ZvFftDirectionalEnhance(src, &dst);
        const std::vector<uint8_t> got(dst->imageData, dst->imageData + dst->imageSize);
        if (k < 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(got, clean);
        } else {
            EXPECT_EQ(r, -1) << k;
            EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0x5A)) << k;
        }
    });
    // Guards against a walk that fails hardly any allocations and so proves little; the exact
    // number is left open.
    EXPECT_GT(walked, 8);
    ZvReleaseImage(&dst);
    ZvReleaseImage(&small);
    ZvReleaseImage(&src);
}

}  // namespace
