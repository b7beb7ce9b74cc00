#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <random>
#include <vector>

#include "core/zv_simd.h"
#include "enhance/zv_enh_clahe.h"
#include "enhance/zv_enh_scratch.h"
#include "enhance/zv_enh_spa.h"
#include "support/alloc_fault.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Clahe, Refusals) {
    Bytes img(96 * 96, 100);
    EXPECT_EQ(ZvImgClahe(nullptr, 96, 96, 0, 255, 12, 12, 256, 0.04f), -1);
    EXPECT_EQ(ZvImgClahe(img.data(), 96, 96, 0, 255, 1, 12, 256, 0.04f), -1);
    EXPECT_EQ(ZvImgClahe(img.data(), 96, 96, 0, 255, 12, 1, 256, 0.04f), -1);
    EXPECT_EQ(ZvImgClahe(img.data(), 100, 96, 0, 255, 12, 12, 256, 0.04f), -1);
    EXPECT_EQ(ZvImgClahe(img.data(), 96, 96, 0, 255, 12, 12, 256, 1.0f), -1);
    {
        zvtest::AllocFault f(0);
        EXPECT_EQ(ZvImgClahe(img.data(), 96, 96, 0, 255, 12, 12, 256, 0.04f), -2);
    }
    EXPECT_EQ(img, Bytes(96 * 96, 100));
    // Clip factors of 0 and below are taken (limit ceil(N / bins), or 0).
    for (float clip : {0.0f, -0.5f, -5.0f}) {
        Bytes t(96 * 96);
        for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(i * 13 % 256);
        EXPECT_EQ(ZvImgClahe(t.data(), 96, 96, 0, 255, 12, 12, 256, clip), 0);
    }
}

TEST(Clahe, ConstantImageWorkedValue) {
    // 8 x 8 tiles, N = 64, limit 4: the smoothed spike 21/21/21 at 99..101 is
    // clipped to 4s, the 51 excess counts land on every fifth bin except 100,
    // and level 100 maps to round(28 * 255 / 64) = 112 in every tile.
    Bytes img(96 * 96, 100);
    ASSERT_EQ(ZvImgClahe(img.data(), 96, 96, 0, 255, 12, 12, 256, 0.04f), 0);
    EXPECT_EQ(img, Bytes(96 * 96, 112));
}

TEST(Clahe, OddTileHeightLeavesLastRow) {
    const int w = 24, h = 18;  // tiles of 12 x 9: sub-regions 4 + 9 + 4 rows
    Bytes img(w * h, 100);
    for (int x = 0; x < w; ++x) img[(h - 1) * w + x] = 7;
    ASSERT_EQ(ZvImgClahe(img.data(), w, h, 0, 255, 2, 2, 256, 0.5f), 0);
    for (int x = 0; x < w; ++x) EXPECT_EQ(img[(h - 1) * w + x], 7);
    EXPECT_NE(img[0], 100);
}

TEST(Clahe, TextureKeepsOrderWithinFlatMaps) {
    // Equal tile statistics everywhere: the blend of equal maps is the map,
    // which is monotone in the level.
    std::mt19937 rng(4);
    Bytes tile(8 * 8);
    for (auto& v : tile) v = uint8_t(rng() % 256);
    Bytes img(96 * 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) img[y * 96 + x] = tile[(y % 8) * 8 + x % 8];
    Bytes out = img;
    ASSERT_EQ(ZvImgClahe(out.data(), 96, 96, 0, 255, 12, 12, 256, 0.04f), 0);
    for (size_t i = 0; i < img.size(); ++i)
        for (size_t j : {size_t{0}, size_t{37}, size_t{511}})
            if (img[i] < img[j]) {
                EXPECT_LE(out[i], out[j]);
            }
}

TEST(Clahe, Steps) {
    uint8_t lut[256] = {};
    ZvClaheMakeLut(lut, 10, 19, 256);
    EXPECT_EQ(lut[9], 0);
    EXPECT_EQ(lut[11], 25);
    EXPECT_EQ(lut[19], 225);

    std::vector<int32_t> h(256, 0);
    h[0] = 5;
    h[10] = 3;
    h[255] = 9;
    ASSERT_EQ(ZvHistSmooth3(h.data()), 0);
    EXPECT_EQ(h[0], 5);
    EXPECT_EQ(h[1], 2);  // round(5 / 3)
    EXPECT_EQ(h[9], 1);
    EXPECT_EQ(h[10], 1);
    EXPECT_EQ(h[11], 1);
    EXPECT_EQ(h[254], 3);
    EXPECT_EQ(h[255], 9);
    EXPECT_EQ(ZvHistSmooth3(nullptr), -1);
    {
        // The smoothing needs no memory, so the tile loop cannot skip it.
        std::vector<int32_t> again = h;
        zvtest::AllocFault f(0);
        EXPECT_EQ(ZvHistSmooth3(again.data()), 0);
        EXPECT_NE(again, h);
    }

    // Under the limit: unchanged. Over it: capped, counts conserved.
    std::vector<uint32_t> low(16, 3), orig = low;
    ZvClaheClipHistogram(low.data(), 16, 4);
    EXPECT_EQ(low, orig);
    std::vector<uint32_t> spike(16, 0);
    spike[3] = 40;
    ZvClaheClipHistogram(spike.data(), 16, 4);
    for (uint32_t v : spike) EXPECT_LE(v, 4u);
    EXPECT_EQ(std::accumulate(spike.begin(), spike.end(), 0u), 40u);
    // Counts that cannot fit anywhere end the redistribution.
    std::vector<uint32_t> full(4, 10);
    ZvClaheClipHistogram(full.data(), 4, 2);
    EXPECT_EQ(full, std::vector<uint32_t>(4, 2));

    std::vector<uint32_t> m = {1, 1, 2};
    ZvClaheMapHistogram(m.data(), 0, 255, 3, 4);
    EXPECT_EQ(m, (std::vector<uint32_t>{64, 128, 255}));

    // Four equal corner maps give the map itself.
    std::vector<uint32_t> map(256);
    for (int i = 0; i < 256; ++i) map[i] = 255 - i;
    uint8_t id[256];
    for (int i = 0; i < 256; ++i) id[i] = uint8_t(i);
    Bytes region = {0, 10, 200, 255, 7, 8};
    ZvClaheInterpolate(region.data(), 3, map.data(), map.data(), map.data(), map.data(), 3, 2, id);
    EXPECT_EQ(region, (Bytes{255, 245, 55, 0, 248, 247}));
}

TEST(Clahe, PadReflect) {
    const Bytes img = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
    Bytes out(7 * 6, 0);
    ASSERT_EQ(ZvPadReflectInto_u8(img.data(), 3, 2, 2, out.data()), 0);
    const Bytes row0 = {5, 4, 4, 5, 6, 6, 5};  // padded row 0 is image row 1
    const Bytes row2 = {2, 1, 1, 2, 3, 3, 2};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), row0);
    EXPECT_EQ(Bytes(out.begin() + 14, out.begin() + 21), row2);
    EXPECT_EQ(Bytes(out.begin() + 28, out.begin() + 35), row0);  // edge row repeated
    EXPECT_EQ(Bytes(out.begin() + 35, out.end()), row2);
    EXPECT_EQ(ZvPadReflectInto_u8(nullptr, 3, 2, 2, out.data()), -1);
}

TEST(Clahe, Mirror12Sizes) {
    struct Case { int w, h, rc; };
    for (const Case c : {Case{96, 96, 0}, Case{98, 98, 0}, Case{97, 97, -4}, Case{50, 74, 0}, Case{50, 76, -4}}) {
        Bytes img(c.w * c.h);
        for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 % 251);
        const Bytes copy = img;
        EXPECT_EQ(ZvImgClaheMirror12(img.data(), c.w, c.h, 0.04f), c.rc) << c.w << "x" << c.h;
        if (c.rc != 0) EXPECT_EQ(img, copy);
        else EXPECT_NE(img, copy);
    }
    Bytes img(96 * 96, 3);
    EXPECT_EQ(ZvImgClaheMirror12(img.data(), 96, 96, 1.0f), -1);
    zvtest::AllocFault f(0);
    EXPECT_EQ(ZvImgClaheMirror12(img.data(), 96, 96, 0.04f), -2);
}

class Spa : public ::testing::Test {
protected:
    void SetUp() override { saved_ = ZvSpaFilterParams; }
    void TearDown() override { ZvSpaFilterParams = saved_; }
    ST_SpaFilterParams saved_{};
};

TEST_F(Spa, DefaultsAndSetters) {
    EXPECT_EQ(saved_.rows, 64);
    EXPECT_EQ(saved_.cols, 80);
    EXPECT_EQ(saved_.radius, 5);
    EXPECT_EQ(saved_.strength, 20);
    EXPECT_EQ(saved_.gain, 0.75f);
    ZvSetSpaFilterSize(30, 20);
    ZvSetSpaFilterRadius(4);
    EXPECT_EQ(ZvSetSpaFilterGain(0.5f), 0.5f);
    EXPECT_EQ(ZvSpaFilterParams.cols, 30);
    EXPECT_EQ(ZvSpaFilterParams.rows, 20);
    EXPECT_EQ(ZvSpaFilterParams.radius, 4);
    EXPECT_EQ(ZvSpaFilterParams.gain, 0.5f);
}

// The flattening as first written (64-bit sums, one output at a time), kept
// as the reference of the vector paths.
std::vector<uint8_t> ReferenceFlatten(std::vector<uint8_t> image, float factor, int32_t rows, int32_t cols, int32_t r) {
    const int32_t pc = cols + 2 * r;
    std::vector<uint8_t> padded(static_cast<size_t>(rows + 2 * r) * pc);
    for (int32_t y = 0; y < rows + 2 * r; ++y)
        for (int32_t x = 0; x < pc; ++x)
            padded[static_cast<size_t>(y) * pc + x] =
                image[static_cast<size_t>(ZvSymmetricIndex(y - r, rows)) * cols + ZvSymmetricIndex(x - r, cols)];
    const int32_t taps = 2 * r + 1;
    const int32_t centre = (r + 1) * (r + 1);
    auto t = [r](int32_t i) { return std::min(i + 1, 2 * r + 1 - i); };
    std::vector<float> F(image.size());
    std::vector<int64_t> V(static_cast<size_t>(pc));
    float m = 102400.0f;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < pc; ++x) {
            int64_t s = 0;
            for (int32_t i = 0; i < taps; ++i) s += t(i) * padded[static_cast<size_t>(y + i) * pc + x];
            V[x] = s;
        }
        for (int32_t x = 0; x < cols; ++x) {
            int64_t S = 0;
            for (int32_t j = 0; j < taps; ++j) S += t(j) * V[x + j];
            const size_t i = static_cast<size_t>(y) * cols + x;
            const int32_t v = image[i];
            F[i] = static_cast<float>(v) - static_cast<float>(S - static_cast<int64_t>(centre) * v) * factor;
            m = std::min(m, F[i]);
        }
    }
    for (size_t i = 0; i < F.size(); ++i) {
        const float d = F[i] - m;
        if (d <= 255.0f) image[i] = static_cast<uint8_t>(d + 0.5f);
    }
    return image;
}

TEST_F(Spa, FlatteningMatchesTheReferenceOnEveryTier) {
    // Both sensor shapes, odd sizes around the vector widths, radii from 1 to
    // ones whose sums need 64 bits, and factors of either sign.
    const struct {
        int32_t rows, cols, r;
        float factor;
    } cases[] = {{96, 96, 5, 0.0031f}, {196, 40, 5, 0.0031f}, {9, 13, 1, 0.05f},  {17, 31, 3, -0.01f},
                 {23, 8, 4, 0.2f},     {40, 45, 12, 1e-5f},   {12, 70, 60, 1e-8f}, {5, 5, 2, 0.7f}};
    const zvtest::BaselineTierScope tiers;
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true)) {
        std::mt19937 rng(3);
        for (const auto& c : cases) {
            std::vector<uint8_t> img(static_cast<size_t>(c.rows) * c.cols);
            for (auto& v : img) v = static_cast<uint8_t>(rng() % 256u);
            const std::vector<uint8_t> want = ReferenceFlatten(img, c.factor, c.rows, c.cols, c.r);
            ASSERT_TRUE(ZvSpaFilterCore(img.data(), c.factor, static_cast<uint16_t>(c.rows), static_cast<uint16_t>(c.cols),
                                        static_cast<uint16_t>(c.r)));
            EXPECT_EQ(img, want) << c.rows << "x" << c.cols << " r " << c.r << " wide " << pass;
        }
    }
}

TEST_F(Spa, FlatImageEndsAtTwo) {
    for (float gain : {0.0f, 0.75f}) {
        ZvSetSpaFilterSize(40, 30);
        ZvSetSpaFilterGain(gain);
        Bytes img(30 * 40, 173);
        ASSERT_TRUE(ZvSpaFilter(img.data()));
        EXPECT_EQ(img, Bytes(img.size(), 2));
    }
}

TEST_F(Spa, PeakRangeWorkedHistograms) {
    uint32_t h[256] = {};
    uint16_t hi = 0, lo = 0, peak = 0;
    ASSERT_TRUE(ZvHistPeakRange(h, &hi, &lo, &peak));
    EXPECT_EQ(peak, 2);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 250);
    // A lone spike at 100 of 1,000: fade-out at 99 and 101.
    h[100] = 1000;
    ASSERT_TRUE(ZvHistPeakRange(h, &hi, &lo, &peak));
    EXPECT_EQ(peak, 100);
    EXPECT_EQ(lo, 99);
    EXPECT_EQ(hi, 101);
    // Counts 11 and above on the low side hold lo down until they end.
    for (int k = 60; k < 100; ++k) h[k] = 11;
    ASSERT_TRUE(ZvHistPeakRange(h, &hi, &lo, &peak));
    EXPECT_EQ(lo, 59);
    // A peak at 250 takes the first level above it with a count of at most 1.
    uint32_t g[256] = {};
    g[250] = 500;
    g[251] = 5;
    g[252] = 1;
    ASSERT_TRUE(ZvHistPeakRange(g, &hi, &lo, &peak));
    EXPECT_EQ(peak, 250);
    EXPECT_EQ(hi, 252);
    // The search stops 50 bins after the last new peak.
    uint32_t s[256] = {};
    s[20] = 100;
    s[71] = 200;
    ASSERT_TRUE(ZvHistPeakRange(s, &hi, &lo, &peak));
    EXPECT_EQ(peak, 20);
    s[70] = 200;
    ASSERT_TRUE(ZvHistPeakRange(s, &hi, &lo, &peak));
    EXPECT_EQ(peak, 70);
}

TEST_F(Spa, StretchRecentres) {
    Bytes img(40 * 25, 100);
    for (int i = 0; i < 30; ++i) img[i] = 90;
    ASSERT_TRUE(ZvHistContrastStretch(img.data(), 40, 25, 0.0f));
    // The 30 pixels at 90 hold the low fade-out below them (lo 89), hi 101:
    // centre 95, gain clamped to 1.
    EXPECT_EQ(img[0], 123);
    EXPECT_EQ(img[500], 133);
    EXPECT_FALSE(ZvHistContrastStretch(nullptr, 40, 25, 0.0f));
    // The peak search needs no memory: the stretch cannot fail half-way.
    Bytes start(40 * 25, 100), want = start;
    for (int i = 0; i < 30; ++i) start[i] = want[i] = 90;
    ASSERT_TRUE(ZvHistContrastStretch(want.data(), 40, 25, 0.0f));
    zvtest::ForEachAllocFailure([&](int32_t k) {
        Bytes again = start;
        EXPECT_TRUE(ZvHistContrastStretch(again.data(), 40, 25, 0.0f)) << k;
        EXPECT_EQ(again, want) << k;
    });
    {
        zvtest::AllocFault f(0);
        Bytes again = start;
        EXPECT_TRUE(ZvHistContrastStretch(again.data(), 40, 25, 0.0f));
        EXPECT_EQ(again, want);
    }
}

TEST_F(Spa, FlatteningKeepsFarOutliers) {
    // A 255 on black lies more than 255 above the minimum after flattening
    // and keeps its value; black pixels far away take -m rounded.
    const int n = 21;
    Bytes img(n * n, 0);
    img[10 * n + 10] = 255;
    const float factor = 20.0f * 0.04f / 1200.0f;
    ASSERT_TRUE(ZvSpaFilterCore(img.data(), factor, n, n, 5));
    EXPECT_EQ(img[10 * n + 10], 255);
    const float m = 0.0f - static_cast<float>(30 * 255) * factor;
    EXPECT_EQ(img[0], uint8_t(0.0f - m + 0.5f));
    EXPECT_EQ(img[10 * n + 11], 0);
}

TEST_F(Spa, Failures) {
    ZvSetSpaFilterSize(20, 20);
    Bytes img(400, 77);
    EXPECT_FALSE(ZvSpaFilter(nullptr));
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        Bytes work = img;
        const bool ok = ZvSpaFilter(work.data());
        if (k < 0) {
            EXPECT_TRUE(ok);
            return;
        }
        EXPECT_FALSE(ok) << k;
        EXPECT_EQ(work, img) << k;
    });
    EXPECT_GE(walked, 3);
    ZvSetSpaFilterRadius(0);
    EXPECT_FALSE(ZvSpaFilter(img.data()));
    uint8_t* padded = nullptr;
    ASSERT_TRUE(ZvPadReflect_u8(img.data(), &padded, 20, 20, 3));
    EXPECT_EQ(padded[0], 77);
    ZvSafeFree(padded);
}

// Every allocation of a call failed in turn: false and the image as it was.
TEST_F(Spa, EveryAllocationFailureLeavesTheImage) {
    ZvSetSpaFilterSize(24, 18);
    Bytes orig(24 * 18);
    for (size_t i = 0; i < orig.size(); ++i) orig[i] = static_cast<uint8_t>((i * 37) % 251);
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        Bytes img = orig;
        const bool ok = ZvSpaFilter(img.data());
        if (k < 0) {
            EXPECT_TRUE(ok);
        } else {
            EXPECT_FALSE(ok) << k;
            EXPECT_EQ(img, orig) << k;
        }
    });
    EXPECT_EQ(walked, 3);
}

TEST_F(Spa, RadiiAboveTheLimitAreRefusedAtOnce) {
    const Bytes img = {3, 200, 17, 90};
    const auto t0 = std::chrono::steady_clock::now();
    for (uint16_t r : {256, 65535}) {
        Bytes im = img;
        EXPECT_FALSE(ZvSpaFilterCore(im.data(), 0.001f, 2, 2, r));
        ZvSetSpaFilterSize(2, 2);
        ZvSetSpaFilterRadius(r);
        EXPECT_FALSE(ZvSpaFilter(im.data()));
        EXPECT_EQ(im, img);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // The largest radius taken has sums past 32 bits.
    Bytes im(3 * 3, 255);
    ZvSetSpaFilterSize(3, 3);
    ZvSetSpaFilterRadius(255);
    EXPECT_TRUE(ZvSpaFilter(im.data()));
}

// The reflected border needs a pixel past the edge for every step of the
// radius: smaller images are refused untouched.
TEST_F(Spa, ReflectedBorderRefusesImagesNotWiderThanTheRadius) {
    Bytes img(6 * 5);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 53) % 241);
    const Bytes orig = img;
    EXPECT_FALSE(ZvSpaFlattenReflect101(nullptr, 0.001f, 5, 6, 2));
    EXPECT_FALSE(ZvSpaFlattenReflect101(img.data(), 0.001f, 5, 6, 5));
    EXPECT_FALSE(ZvSpaFlattenReflect101(img.data(), 0.001f, 5, 6, 256));
    EXPECT_EQ(img, orig);
    EXPECT_TRUE(ZvSpaFlattenReflect101(img.data(), 0.001f, 5, 6, 4));
    EXPECT_NE(img, orig);
}

}  // namespace
