/*
 * Compares the non-local means filter with a slow reference written from its definition, then
 * tests the guide normalisation, the percentile range and the full denoiser. The filter takes two
 * planes: weights come from patches of the guide, averages from the values. Its output carries
 * eight fractional bits, so an unfiltered pixel v reads 256 * v, whereas the denoiser returns
 * levels in 0..255. Random planes use fixed seeds, so each run sees the same pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "enhance/zv_enh_nlm.h"

namespace {

using U16 = std::vector<uint16_t>;

U16 Noise(int rows, int cols, int lo, int hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    U16 v(static_cast<size_t>(rows) * cols);
    for (auto& x : v) x = static_cast<uint16_t>(d(rng));
    return v;
}

// Straightforward filter: every pixel against every ring offset, the patch
// distance summed pixel by pixel over the mirrored guide.
U16 ReferenceNlm(const U16& val, const U16& guide, int rows, int cols) {
    auto mirror = [](int i, int n) {
        while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
        return i;
    };
    auto g = [&](int y, int x) { return int(guide[mirror(y, rows) * cols + mirror(x, cols)]); };
    U16 out(val.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // The pixel itself enters with weight 3, which keeps W above zero. Without an accepted
            // partner the result is (256 * 3v + 1) / 3 = 256v.
            uint64_t W = 3, S = 3ull * val[y * cols + x];
            for (int dy = -7; dy <= 7; ++dy)
                for (int dx = -7; dx <= 7; ++dx) {
                    // Skips the inner 7 x 7 square, leaving 225 - 49 = 176 offsets in the ring.
                    // Partners outside the image are dropped, while patch pixels outside it are
                    // mirrored.
                    if (std::max(std::abs(dy), std::abs(dx)) < 4) continue;
                    const int y2 = y + dy, x2 = x + dx;
                    if (y2 < 0 || y2 >= rows || x2 < 0 || x2 >= cols) continue;
                    int64_t ssd = 0;
                    for (int a = -5; a <= 5; ++a)
                        for (int b = -5; b <= 5; ++b) {
                            // The product d * d is formed in int, so guide differences must stay
                            // below 46341. The callers here pass guides of at most 160.
                            const int d = g(y + a, x + b) - g(y2 + a, x2 + b);
                            ssd += d * d;
                        }
                    // The limit is a mean squared difference of 3200 over the 121 patch pixels. It
                    // also bounds the table index: an ssd of 387199 gives (387199 * 256 + 96800) /
                    // 193600 = 512, where 96800 rounds to nearest.
                    if (ssd >= 387200) continue;
                    const int w = gZvNlmWeightTable[(ssd * 256 + 96800) / 193600];
                    W += w;
                    S += uint64_t(w) * val[y2 * cols + x2];
                }
            out[y * cols + x] = uint16_t(W > 65536 ? (S + W / 512) / (W / 256) : (256 * S + W / 2) / W);
        }
    return out;
}

TEST(Nlm, WeightTable) {
    EXPECT_EQ(gZvNlmWeightTable[0], 256);
    // Entries 256 and 512 are 256 / e = 94.2 and 256 / e^2 = 34.6, rounded. The last entry is 0.
    EXPECT_EQ(gZvNlmWeightTable[256], 94);
    EXPECT_EQ(gZvNlmWeightTable[512], 35);
    EXPECT_EQ(gZvNlmWeightTable[1023], 0);
    for (int i = 1; i < 1023; ++i) EXPECT_LE(gZvNlmWeightTable[i], gZvNlmWeightTable[i - 1]);
}

TEST(Nlm, FilterMatchesBruteForce) {
    // Guides of small amplitude make the weights vary across the table; the
    // sizes include images smaller than the search ring and the patch border,
    // and rows long enough for many vectors of differences and ragged ends.
    struct Case { int rows, cols, amp; unsigned seed; };
    // The 3 x 5 case has partners only along its rows, at dx = 4 or -4. An amplitude of 0 makes
    // the guide flat, so each partner gets the full weight 256 and W reaches its largest value, 3
    // + 176 * 256 = 45059.
    for (const Case c : {Case{12, 13, 25, 1}, Case{9, 20, 40, 2}, Case{3, 5, 60, 3}, Case{20, 17, 0, 4},
                         Case{14, 53, 30, 5}}) {
        const U16 val = Noise(c.rows, c.cols, 0, 255, c.seed);
        const U16 guide = Noise(c.rows, c.cols, 100, 100 + c.amp, c.seed + 10);
        // The fill value makes a pixel the filter never wrote stand out in the comparison.
        U16 out(val.size(), 0xBEEF);
        ASSERT_EQ(ZvNlmFilter_16u(val.data(), guide.data(), c.rows, c.cols, out.data()), 0);
        EXPECT_EQ(out, ReferenceNlm(val, guide, c.rows, c.cols)) << c.rows << "x" << c.cols;
    }
}

TEST(Nlm, DissimilarPartnersKeepOwnValue) {
    // A random two-level guide: every ring partner's patch lies far away. The
    // 65535 level is outside the filters' 0..255 contract but must not overflow.
    struct Case { int rows, cols; uint16_t high; unsigned seed; };
    // With levels 0 and 255 each differing patch pixel adds 65025, so six of the 121 already pass
    // the limit of 387200. With 65535 a single square is 4294836225, too large for a signed 32-bit
    // sum.
    for (const Case c : {Case{16, 16, 255, 7}, Case{14, 15, 65535, 12}}) {
        U16 guide = Noise(c.rows, c.cols, 0, 1, c.seed);
        for (auto& g : guide) g = g ? c.high : 0;
        const U16 val = Noise(c.rows, c.cols, 0, 255, c.seed + 1);
        U16 out(val.size());
        ASSERT_EQ(ZvNlmFilter_16u(val.data(), guide.data(), c.rows, c.cols, out.data()), 0);
        for (size_t i = 0; i < val.size(); ++i) EXPECT_EQ(out[i], 256 * val[i]) << c.high;
    }
}

TEST(Nlm, FullRangeSixteenBitInputs) {
    // Values beyond 0..255 must not overflow the normalisation or the denoiser.
    const int rows = 14, cols = 15;
    const U16 wide = Noise(rows, cols, 0, 65535, 14);
    U16 g2(wide.size());
    ASSERT_EQ(ZvLocalNormalize_16u(wide.data(), rows, cols, 9, g2.data()), 0);
    for (uint16_t v : g2) EXPECT_LE(v, 255);
    U16 d(wide.size());
    EXPECT_EQ(ZvNlmDenoise(wide.data(), rows, cols, d.data()), 0);
}

TEST(Nlm, LocalNormalizeFlatAndSparseGiveOnes) {
    const int rows = 20, cols = 20;
    U16 out(rows * cols, 9);
    const U16 flat(rows * cols, 77);
    ASSERT_EQ(ZvLocalNormalize_16u(flat.data(), rows, cols, 9, out.data()), 0);
    EXPECT_EQ(out, U16(rows * cols, 1));
    // Only 100 pixels below 255: the band is empty, the guide all 1.
    U16 sparse(rows * cols, 255);
    const U16 tex = Noise(rows, cols, 0, 200, 3);
    // Every fourth pixel, up to index 396, so index 1 is still free for the 101st textured pixel
    // added later.
    for (int i = 0; i < 100; ++i) sparse[i * 4] = tex[i];
    ASSERT_EQ(ZvLocalNormalize_16u(sparse.data(), rows, cols, 9, out.data()), 0);
    EXPECT_EQ(out, U16(rows * cols, 1));
    // 101 textured pixels do give a stretched guide.
    sparse[1] = tex[1];
    ASSERT_EQ(ZvLocalNormalize_16u(sparse.data(), rows, cols, 9, out.data()), 0);
    EXPECT_NE(out, U16(rows * cols, 1));
}

TEST(Nlm, LocalNormalizeSpansFullRange) {
    const int rows = 24, cols = 30;
    // The upper bound 254 keeps each pixel below 255, the level that the sparse case above uses
    // for pixels that do not count.
    const U16 src = Noise(rows, cols, 0, 254, 11);
    U16 out(src.size());
    ASSERT_EQ(ZvLocalNormalize_16u(src.data(), rows, cols, 9, out.data()), 0);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
}

TEST(Nlm, PercentileRangeOfUniformRamp) {
    // 1,000 values 0..999: the 0.5 % and 99.5 % points lie near 5 and 994.
    std::vector<int32_t> v(1000);
    for (int i = 0; i < 1000; ++i) v[i] = i;
    std::vector<uint8_t> mask(1000, 1);
    // Started at -1 so that the zeros expected for an empty mask must have been written by the
    // call. The upper limit comes before the lower one in the argument list.
    int32_t hi = -1, lo = -1;
    ZvPercentileRange_s32(v.data(), mask.data(), 10, 100, &hi, &lo);
    EXPECT_NEAR(lo, 5, 3);
    EXPECT_NEAR(hi, 994, 4);
    // Masked-out values do not count; no masked value gives 0, 0.
    std::fill(mask.begin(), mask.end(), 0);
    ZvPercentileRange_s32(v.data(), mask.data(), 10, 100, &hi, &lo);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(lo, 0);
}

TEST(Nlm, DenoiseUniformGivesZeroAndTextureFullRange) {
    const int rows = 32, cols = 30;
    const U16 flat(rows * cols, 120);
    U16 out(flat.size(), 5);
    ASSERT_EQ(ZvNlmDenoise(flat.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, U16(flat.size(), 0));
    U16 img = Noise(rows, cols, 0, 250, 21);
    const U16 copy = img;
    ASSERT_EQ(ZvNlmDenoise(img.data(), rows, cols, out.data()), 0);
    // The separate-output run must leave its input alone, because the in-place run below starts
    // from the same pixels.
    EXPECT_EQ(img, copy);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
    // In place gives the same.
    ASSERT_EQ(ZvNlmDenoise(img.data(), rows, cols, img.data()), 0);
    EXPECT_EQ(img, out);
}

TEST(Nlm, BlendOfUniformImage) {
    std::vector<uint8_t> img(16 * 16, 100);
    ASSERT_EQ(ZvNlmDenoiseBlend_U8(img.data(), 16, 16), 0);
    EXPECT_EQ(img, std::vector<uint8_t>(img.size(), 65));  // 0.35 * 0 + 0.65 * 100
}

TEST(Nlm, Refusals) {
    U16 a(64, 1), b(64, 1);
    EXPECT_EQ(ZvNlmDenoise(nullptr, 8, 8, b.data()), -1);
    EXPECT_EQ(ZvNlmDenoise(a.data(), 8, 8, nullptr), -1);
    EXPECT_EQ(ZvNlmDenoise(a.data(), 3, 8, b.data()), -1);  // half size below 2 x 2
    EXPECT_EQ(ZvNlmDenoise(a.data(), 8, 0, b.data()), -1);
    EXPECT_EQ(ZvLocalNormalize_16u(a.data(), 0, 8, 9, b.data()), -1);
    EXPECT_EQ(ZvNlmFilter_16u(a.data(), nullptr, 8, 8, b.data()), -1);
    EXPECT_EQ(ZvNlmDenoiseBlend_U8(nullptr, 8, 8), -1);
    // One check serves all the refusals above that were given b: none of them may write to it.
    EXPECT_EQ(b, U16(64, 1));
}

TEST(Nlm, AllocationFailures) {
    const int rows = 16, cols = 18;
    const U16 src = Noise(rows, cols, 0, 250, 5);
    U16 good(src.size());
    ASSERT_EQ(ZvNlmDenoise(src.data(), rows, cols, good.data()), 0);
    // The count restarts after a complete first run, so total reflects what a repeated call
    // allocates, as the loop below makes.
    zvtest::ResetAllocCount();
    ASSERT_EQ(ZvNlmDenoise(src.data(), rows, cols, good.data()), 0);
    const int total = zvtest::AllocCount();
    ASSERT_GT(total, 6);
    for (int k = 0; k < total; ++k) {
        zvtest::AllocFault f(k);
        U16 out(src.size(), 7);
        const int32_t rc = ZvNlmDenoise(src.data(), rows, cols, out.data());
        // The code depends on the stage that ran out of memory, so the test accepts three of them
        // and insists on an untouched output.
        EXPECT_TRUE(rc == -2 || rc == -4 || rc == -5) << k << " " << rc;
        EXPECT_EQ(out, U16(src.size(), 7)) << k;
    }
    std::vector<uint8_t> img(rows * cols, 50);
    zvtest::AllocFault f(0);
    EXPECT_EQ(ZvNlmDenoiseBlend_U8(img.data(), rows, cols), -2);
    // Moves the fault to the second allocation while f is still in scope. The code changes from -2
    // to -3, and the image must survive both calls.
    zvtest::FailAllocAfter(1);
    EXPECT_EQ(ZvNlmDenoiseBlend_U8(img.data(), rows, cols), -3);
    EXPECT_EQ(img, std::vector<uint8_t>(img.size(), 50));
}

}  // namespace
