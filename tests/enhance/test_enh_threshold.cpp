/*
 * Checks a 3x3 median filter and a Sauvola threshold against slow reference versions that gather
 * every window pixel by pixel. Both references share one border rule, reflection about the edge
 * pixel, so a different border treatment would show up as a mismatch. The last test covers refused
 * arguments and failed allocations, after which the output mask must be unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_threshold.h"

namespace {

using U8 = std::vector<uint8_t>;

// Reflects once without repeating the edge: for n = 9, -1 gives 1 and 9 gives 7. One reflection
// lands inside only if n exceeds the window radius.
int32_t Mirror(int32_t i, int32_t n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; }

TEST(Median3x3, RemovesASpeckAndMatchesBruteForce) {
    U8 img(6 * 5, 20), out(30);
    img[2 * 6 + 3] = 250;
    ASSERT_EQ(ZvMedian3x3_8u(img.data(), 6, 5, out.data()), 0);
    EXPECT_EQ(out, U8(30, 20));
    std::mt19937 rng(4);
    const int32_t W = 9, H = 7;
    U8 r(W * H), m(W * H);
    for (auto& v : r) v = (uint8_t)rng();
    ASSERT_EQ(ZvMedian3x3_8u(r.data(), W, H, m.data()), 0);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            U8 w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) w.push_back(r[Mirror(y + dy, H) * W + Mirror(x + dx, W)]);
            // Index 4 is the middle of the nine sorted values.
            std::nth_element(w.begin(), w.begin() + 4, w.end());
            EXPECT_EQ(m[y * W + x], w[4]);
        }
    EXPECT_EQ(ZvMedian3x3_8u(r.data(), 1, 7, m.data()), -3);
}

// Brute-force Sauvola in the same single-precision steps.
U8 RefSauvola(const U8& src, int32_t W, int32_t H, float k) {
    U8 out(src.size());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint32_t S = 0, Q = 0;
            for (int dy = -5; dy <= 5; ++dy)
                for (int dx = -5; dx <= 5; ++dx) {
                    // Works on inverted grey levels, so dark pixels weigh most.
                    const uint32_t v = 255 - src[Mirror(y + dy, H) * W + Mirror(x + dx, W)];
                    S += v;
                    Q += v * v;
                }
            const float s = (float)S, q = (float)Q;
            const float m = s * 0.008264462f;
            // The factor is 1 / (121 * 120), which makes this the sample variance of the 121
            // values.
            const float var = (121.0f * q - s * s) * 6.8870526e-5f;
            // Rounding can push the variance slightly below zero, where the root would be NaN.
            const float dev = var > 0 ? std::sqrt(var) : 0.0f;
            const float T = m * (1.0f - k) + dev * m * k / 128.0f;
            out[y * W + x] = T > (float)(255 - src[y * W + x]) ? 255 : 0;
        }
    return out;
}

TEST(Sauvola, UniformIsZeroAndRidgesMatchReference) {
    U8 flat(8 * 9, 140), mask(72, 7);
    // Inverted level 115 with no deviation gives a threshold of 115 * 0.9 = 103.5, below the
    // pixel, hence 0.
    ASSERT_EQ(ZvSauvolaThreshold(flat.data(), 8, 9, 0.1f, mask.data()), 0);
    EXPECT_EQ(mask, U8(72, 0));
    std::mt19937 rng(8);
    const int32_t W = 23, H = 17;
    U8 img(W * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) img[y * W + x] = (uint8_t)((((x + y) / 3) & 1) ? 180 : 50) + rng() % 30;
    U8 m(W * H);
    ASSERT_EQ(ZvSauvolaThreshold(img.data(), W, H, 0.1f, m.data()), 0);
    EXPECT_EQ(m, RefSauvola(img, W, H, 0.1f));
    EXPECT_GT(std::count(m.begin(), m.end(), 255), 0);
}

TEST(Sauvola, RefusalsAndMemoryLeaveMask) {
    U8 img(10 * 10, 90), mask(100, 7);
    EXPECT_EQ(ZvSauvolaThreshold(img.data(), 10, 10, 0.1f, nullptr), -1);
    EXPECT_EQ(ZvSauvolaThreshold(nullptr, 10, 10, 0.1f, mask.data()), -1);
    // A side of 5 cannot be reflected by a radius of 5.
    EXPECT_EQ(ZvSauvolaThreshold(img.data(), 5, 10, 0.1f, mask.data()), -1);
    // Expected result by index of the failed allocation.
    const int32_t want[] = {-2, -2, -2, -3, -3, -3, -3};
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        // 7 is neither mask value, so any write is noticed.
        U8 m(100, 7);
        const int32_t r = ZvSauvolaThreshold(img.data(), 10, 10, 0.1f, m.data());
        if (k < 0) {
            EXPECT_EQ(r, 0);
            return;
        }
        // Keeps the index inside want.
        ASSERT_LT(k, 7);
        EXPECT_EQ(r, want[k]) << k;
        EXPECT_EQ(m, U8(100, 7)) << k;
    });
    EXPECT_EQ(walked, 7);
    EXPECT_EQ(mask, U8(100, 7));
}

}  // namespace
