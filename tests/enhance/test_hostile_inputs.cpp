// Hostile sizes, parameters and memory shortages found by fuzzing the
// enhancement steps: each case is the smallest input that showed the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "enhance/zv_enh_bandpass.h"
#include "enhance/zv_enh_clahe.h"
#include "enhance/zv_enh_dirnorm.h"
#include "enhance/zv_enh_lcn.h"
#include "enhance/zv_enh_localcontrast.h"
#include "enhance/zv_enh_lomo.h"
#include "enhance/zv_enh_nlm.h"
#include "enhance/zv_enh_orient.h"
#include "enhance/zv_enh_prethresh.h"
#include "enhance/zv_enh_raw.h"
#include "enhance/zv_enh_ridge.h"
#include "enhance/zv_enh_spa.h"
#include "support/alloc_fault.h"

namespace {

using Bytes = std::vector<uint8_t>;
using U16 = std::vector<uint16_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

template <typename T>
std::vector<T> Noise(size_t n, uint32_t seed, uint32_t range) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (auto& x : v) x = static_cast<T>(rng() % range);
    return v;
}

// Fails each allocation of `run` in turn: a failure must leave `out` as it
// was, a success must give the clean result.
template <typename Out, typename Run>
void EveryShortage(const Out& clean, const Out& before, Run run) {
    zvtest::ResetAllocCount();
    Out o = before;
    ASSERT_EQ(run(o), 0);
    const int32_t total = zvtest::AllocCount();
    ASSERT_GT(total, 0);
    for (int32_t k = 0; k < total; ++k) {
        Out out = before;
        zvtest::AllocFault f(k);
        const int32_t rc = run(out);
        if (rc == 0)
            EXPECT_EQ(out, clean) << "allocation " << k << " failed, success answered";
        else
            EXPECT_EQ(out, before) << "allocation " << k << " failed, answer " << rc;
    }
}

TEST(HostileEnhance, RidgeRepairReportsTheNormalisationShortage) {
    const int32_t rows = 8, cols = 8;
    const U16 img = Noise<uint16_t>(rows * cols, 3, 256);
    U16 clean(img.size());
    ASSERT_EQ(ZvRidgeTextureRepair_16u(img.data(), rows, cols, clean.data()), 0);
    EveryShortage(clean, U16(img.size(), 7),
                  [&](U16& out) { return ZvRidgeTextureRepair_16u(img.data(), rows, cols, out.data()); });
}

TEST(HostileEnhance, ClaheNeverSkipsTheHistogramSmoothing) {
    const Bytes img = Noise<uint8_t>(24 * 24, 4, 256);
    Bytes clean = img;
    ASSERT_EQ(ZvImgClahe(clean.data(), 24, 24, 0, 255, 2, 2, 256, 0.04f), 0);
    EveryShortage(clean, img, [](Bytes& im) { return ZvImgClahe(im.data(), 24, 24, 0, 255, 2, 2, 256, 0.04f); });
    Bytes clean12 = img;
    ASSERT_EQ(ZvImgClaheMirror12(clean12.data(), 24, 24, 0.04f), 0);
    EveryShortage(clean12, img, [](Bytes& im) { return ZvImgClaheMirror12(im.data(), 24, 24, 0.04f); });
}

TEST(HostileEnhance, PadReflectOfAnEmptyImageIsRefused) {
    const uint8_t img[1] = {5};
    Bytes out(4, 7);
    EXPECT_EQ(ZvPadReflectInto_u8(img, 1, 0, 1, out.data()), -1);
    EXPECT_EQ(ZvPadReflectInto_u8(img, 0, 1, 1, out.data()), -1);
    EXPECT_EQ(out, Bytes(4, 7));
    EXPECT_EQ(ZvPadReflectInto_u8(img, 0, 0, 0, out.data()), 0);  // nothing to fill
}

TEST(HostileEnhance, NonFiniteParametersNeverBecomeIntegers) {
    // Gain: not a number stretches like the smallest gain.
    Bytes a(8 * 8), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(100 + i % 9);
    b = a;
    ASSERT_TRUE(ZvHistContrastStretch(a.data(), 8, 8, kNaN));
    ASSERT_TRUE(ZvHistContrastStretch(b.data(), 8, 8, 0.0f));
    EXPECT_EQ(a, b);

    // Local contrast factor: not finite is refused, image untouched; a huge
    // negative one stays inside 0..255.
    const Bytes img = Noise<uint8_t>(4 * 4, 5, 256);
    for (float f : {kNaN, kInf, -kInf}) {
        Bytes im = img;
        EXPECT_EQ(ZvLocalContrastNorm_8u(im.data(), 4, 4, f), -1);
        EXPECT_EQ(im, img);
    }
    Bytes im = img;
    EXPECT_EQ(ZvLocalContrastNorm_8u(im.data(), 4, 4, -3.0e38f), 0);

    // Oriented smoothing with ratio 0 and sigma factor 0: kernels that are
    // not numbers leave every pixel as it is.
    const U16 src = Noise<uint16_t>(4 * 4, 6, 256);
    U16 dst(src.size(), 9);
    ASSERT_EQ(ZvOrientedSmooth_16u(src.data(), 4, 4, 0.0f, 0, 0.0f, dst.data()), 0);
    EXPECT_EQ(dst, src);
    ASSERT_EQ(ZvOrientedSmooth_16u(src.data(), 4, 4, kNaN, 1, kNaN, dst.data()), 0);
    EXPECT_EQ(dst, src);
}

TEST(HostileEnhance, WideSumsForExtremeValues) {
    // 11 x 11 sums of 2^31 - 1 need 39 bits: the mean is held to 32 bits.
    std::vector<int32_t> v(11 * 11, INT32_MAX);
    ASSERT_EQ(ZvBoxMean11_32s(v.data(), 11, 11), 0);
    EXPECT_EQ(v[5 * 11 + 5], INT32_MAX);
    EXPECT_EQ(v[0], 0);
    std::vector<int32_t> neg(11 * 11, -2048);
    ASSERT_EQ(ZvBoxMean11_32s(neg.data(), 11, 11), 0);
    EXPECT_EQ(neg[5 * 11 + 5], (121 * -2048 * 17) >> 11);

    // Gradients of the 16-bit extremes square past 32 bits.
    std::vector<int16_t> s(3 * 3, 0);
    s[1 * 3 + 0] = INT16_MIN;
    s[1 * 3 + 2] = INT16_MAX;
    s[0 * 3 + 1] = INT16_MAX;
    s[2 * 3 + 1] = INT16_MIN;
    std::vector<uint16_t> dir(9);
    EXPECT_EQ(ZvRidgeDirection_16s(s.data(), 3, 3, dir.data()), 0);
    std::vector<int16_t> out(9);
    EXPECT_EQ(ZvDirectionalNormalize(s.data(), 3, 3, out.data()), 0);
    for (int16_t o : out) EXPECT_TRUE(o >= 0 && o <= 255);

    // Squares of values near -2^31 summed over 101 values and more.
    std::vector<int32_t> vals(11 * 11);
    for (size_t i = 0; i < vals.size(); ++i) vals[i] = i % 2 ? INT32_MIN : INT32_MAX;
    const Bytes mask(vals.size(), 1);
    int32_t hi = 0, lo = 0;
    ASSERT_EQ(ZvMeanStd3Range(vals.data(), mask.data(), 11, 11, &hi, &lo), 0);
    EXPECT_EQ(hi, INT32_MAX);
    EXPECT_EQ(lo, INT32_MIN);
    // The three ranges meet in no span here: values untouched.
    const std::vector<int32_t> kept = vals;
    EXPECT_EQ(ZvRobustStretch(vals.data(), mask.data(), 11, 11), -4);
    EXPECT_EQ(vals, kept);
}

TEST(HostileEnhance, NegativeNormaliseWindowIsRefused) {
    const U16 src = Noise<uint16_t>(4 * 4, 8, 255);
    U16 dst(src.size(), 9);
    EXPECT_EQ(ZvLocalNormalize_16u(src.data(), 4, 4, -2, dst.data()), -1);
    EXPECT_EQ(ZvLocalNormalize_16u(src.data(), 4, 4, INT32_MIN, dst.data()), -1);
    EXPECT_EQ(dst, U16(src.size(), 9));
    const Bytes mask(src.size(), 1);
    std::vector<int32_t> m(src.size()), d(src.size());
    EXPECT_EQ(ZvLocalMeanDev_16u(src.data(), mask.data(), 4, 4, -2, m.data(), d.data()), -1);
}

TEST(HostileEnhance, GaussFilterOnOneRowKeepsItsValues) {
    // The widest window on one row: every row pointer stays in its plane.
    const U16 src = {1000, 1000, 1000};
    U16 dst(3);
    ASSERT_EQ(ZvGaussFilterQ16_16u(src.data(), 1, 3, 0x10000, 99, dst.data()), 0);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(dst[i], 1000, 2) << i;
}

TEST(HostileEnhance, NlmSearchRadiusBeyondTheImageCostsNothingMore) {
    const U16 v = Noise<uint16_t>(6 * 6, 9, 256), g = Noise<uint16_t>(6 * 6, 10, 256);
    U16 a(v.size()), b(v.size());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ZvNlmFilter15_16u(v.data(), g.data(), 6, 6, 5, a.data()), 0);
    ASSERT_EQ(ZvNlmFilter15_16u(v.data(), g.data(), 6, 6, 1 << 30, b.data()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Offsets past the sides pair nothing: any radius whose ring lies beyond
    // the image gives the same plane.
    U16 c(v.size());
    ASSERT_EQ(ZvNlmFilter15_16u(v.data(), g.data(), 6, 6, 10, c.data()), 0);
    EXPECT_EQ(b, c);
}

TEST(HostileEnhance, LomoBlurRadiusFollowsTheImage) {
    ST_Size size{3, 4};
    ST_Image* src = ZvCreateImage(&size, DEPTH_8U);
    for (int32_t i = 0; i < src->imageSize; ++i) src->imageData[i] = static_cast<uint8_t>(i * 37);
    ST_Image* a = nullptr;
    ST_Image* b = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ZvLomoU8Image_v1(src, &a, 0.5f, static_cast<uint32_t>(-2), 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    ASSERT_EQ(ZvLomoU8Image_v1(src, &b, 0.5f, 4, 1), 0);  // the larger side
    EXPECT_EQ(0, std::memcmp(a->imageData, b->imageData, static_cast<size_t>(a->imageSize)));
    // Without memory for the blur the call fails and dst is not written.
    std::memset(b->imageData, 7, static_cast<size_t>(b->imageSize));
    {
        zvtest::AllocFault f(0);
        EXPECT_EQ(ZvLomoU8Image_v1(src, &b, 0.5f, 2, 1), -1);
    }
    for (int32_t i = 0; i < b->imageSize; ++i) ASSERT_EQ(b->imageData[i], 7);
    ZvReleaseImage(&a);
    ZvReleaseImage(&b);
    ZvReleaseImage(&src);
}

TEST(HostileEnhance, LocalContrastFailureLeavesTheImage) {
    // 4 x 4 is too small for the 7 x 7 box: refused after the blur.
    const Bytes img = Noise<uint8_t>(4 * 4, 11, 256);
    Bytes im = img;
    EXPECT_EQ(ZvLocalContrastEnhance(im.data(), 4, 4), -4);
    EXPECT_EQ(im, img);
}

TEST(HostileEnhance, WienerFlatWindowWithoutNoiseKeepsItsPixels) {
    const Bytes flat(6 * 6, 77);
    Bytes im = flat;
    ASSERT_EQ(ZvLocalWienerFilter(im.data(), 6, 6, 3, 0.0f), 0);
    EXPECT_EQ(im, Bytes(flat.size(), 0));  // a flat result rescales to 0
    for (float noise : {kNaN, kInf}) {
        Bytes again = flat;
        EXPECT_EQ(ZvLocalWienerFilter(again.data(), 6, 6, 3, noise), -1);
        EXPECT_EQ(again, flat);
    }
}

TEST(HostileEnhance, WhiteStretchRadiusBeyondTheImage) {
    const U16 src = Noise<uint16_t>(5 * 6, 12, 255);
    U16 a(src.size()), b(src.size());
    const int32_t ra = ZvWhiteStrech(src.data(), 5, 6, INT32_MAX, a.data());
    const int32_t rb = ZvWhiteStrech(src.data(), 5, 6, 6, b.data());
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(a, b);  // windows are clipped: any radius past the sides is one
}

TEST(HostileEnhance, ClaheSidesBeyondSixteenBitsAreRefused) {
    uint8_t one[1] = {9};
    const uint32_t huge = 1u << 31;
    EXPECT_EQ(ZvImgClahe(one, huge, huge, 0, 255, 2, 2, 256, 0.04f), -1);
    EXPECT_EQ(ZvImgClahePadded(one, huge, huge, 0, 255, 8, 8, 256, 0.04f), -1);
    EXPECT_EQ(ZvImgClahePadded(one, 65536, 1, 0, 255, 8, 8, 256, 0.04f), -1);
    EXPECT_EQ(one[0], 9);
    // A clip factor of -infinity holds the limit at 0, like any factor far
    // below 0.
    const Bytes img = Noise<uint8_t>(24 * 24, 13, 256);
    Bytes a = img, b = img;
    ASSERT_EQ(ZvImgClaheMirror12(a.data(), 24, 24, -kInf), 0);
    ASSERT_EQ(ZvImgClaheMirror12(b.data(), 24, 24, -1e6f), 0);
    EXPECT_EQ(a, b);
}

}  // namespace
