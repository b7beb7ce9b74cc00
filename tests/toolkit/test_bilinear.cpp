/*
 * Checks the 8-bit and 16-bit bilinear resizers against results that can be worked out
 * independently. Random images are compared with PlainResize, a scalar version of the definition,
 * at several vector tiers. The remaining tests use inputs whose result is known in advance: equal
 * sizes, halving, doubling, saturated planes and a very tall image. The last one covers refused
 * and empty arguments, where the return code matters and the output must stay untouched.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "core/zv_simd.h"
#include "support/wide_tiers.h"
#include "toolkit/zv_bilinear.h"

namespace {

// The step of 37 wraps modulo 256, and k / 7 adds one more every seventh pixel, so the pattern
// does not simply repeat after 256 pixels.
std::vector<uint8_t> Ramp8(int32_t h, int32_t w) {
    std::vector<uint8_t> v(static_cast<size_t>(h) * w);
    for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<uint8_t>(k * 37 + k / 7);
    return v;
}

// Every output from its definition: the 2 x 2 neighbourhood at the mapped
// position, weights in 1/4096, rounded by adding 2^23 before the shift.
std::vector<uint8_t> PlainResize(const std::vector<uint8_t>& s, int32_t hs, int32_t ws, int32_t hd, int32_t wd) {
    // Maps output index k to a source index and two weights that sum to 4096. The position is (k +
    // 1/2) * ns / n - 1/2 in units of 1/4096. With ns = 2 and n = 4, k = 0 gives -1024, held at
    // sample 0; k = 1 gives 1024, so the weights are 3072 and 1024. ns must be at least 2, or the
    // clamp below would yield index -1.
    auto tap = [](int32_t k, int32_t ns, int32_t n, int32_t* i0, uint32_t* w0, uint32_t* w1) {
        const int64_t d = (static_cast<int64_t>(ns) * 2048 + static_cast<int64_t>(k) * ns * 4096) / n - 2048;
        *i0 = d < 0 ? 0 : static_cast<int32_t>(d >> 12);
        *w1 = d < 0 ? 0u : static_cast<uint32_t>(d & 4095);
        // Past the last pair, all weight goes to the final sample, so i0 + 1 never leaves the
        // source. In the 2 to 4 example k = 3 gives 5120, index 1, which becomes index 0 with w1 =
        // 4096.
        if (*i0 > ns - 2) {
            *i0 = ns - 2;
            *w1 = 4096u;
        }
        *w0 = 4096u - *w1;
    };
    std::vector<uint8_t> d(static_cast<size_t>(hd) * wd);
    for (int32_t i = 0; i < hd; ++i)
        for (int32_t j = 0; j < wd; ++j) {
            int32_t y, x;
            uint32_t r0, r1, c0, c1;
            tap(i, hs, hd, &y, &r0, &r1);
            tap(j, ws, wd, &x, &c0, &c1);
            auto at = [&](int32_t yy, int32_t xx) { return static_cast<uint32_t>(s[static_cast<size_t>(yy) * ws + xx]); };
            // The weights of the four taps sum to 2^24, so v is at most 255 * 2^24. Even with the
            // rounding term of 2^23 added, this still fits in 32 unsigned bits.
            const uint32_t v = c0 * (r0 * at(y, x) + r1 * at(y + 1, x)) + c1 * (r0 * at(y, x + 1) + r1 * at(y + 1, x + 1));
            d[static_cast<size_t>(i) * wd + j] = static_cast<uint8_t>((v + 8388608u) >> 24);
        }
    return d;
}

TEST(Bilinear, MatchesPlainDefinitionEnlargingAndReducing) {
    // Sensor sizes to network inputs and doubled, odd ratios, widths that
    // are not multiples of the vector steps; both vector paths.
    const int32_t cases[][4] = {{96, 96, 192, 192}, {196, 40, 120, 40}, {96, 96, 40, 40},  {37, 53, 61, 45},
                                {2, 2, 9, 33},      {45, 70, 13, 17},   {5, 300, 11, 611}, {360, 256, 40, 40},
                                {360, 256, 120, 40}, {50, 333, 7, 17},  {9, 1000, 3, 37},  {3, 64, 2, 16}};
    std::mt19937 rng(11);
    const zvtest::BaselineTierScope tiers;
    // The tier is switched in the loop step, so the pass at level 0 runs with the tier in force
    // when the loop starts, and the next two follow SetWideLevel(1) and SetWideLevel(2).
    for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
        for (const auto& c : cases) {
            std::vector<uint8_t> s(static_cast<size_t>(c[0]) * c[1]);
            for (auto& v : s) v = static_cast<uint8_t>(rng());
            std::vector<uint8_t> d(static_cast<size_t>(c[2]) * c[3]);
            ASSERT_EQ(ZvResizeU8Bilinear(s.data(), c[0], c[1], d.data(), c[2], c[3]), 0);
            EXPECT_EQ(d, PlainResize(s, c[0], c[1], c[2], c[3]))
                << c[0] << "x" << c[1] << " -> " << c[2] << "x" << c[3] << " tier " << level;
        }
}

// At equal sizes the mapped position is exactly k * 4096, with no fraction. The last sample is
// reached as the second tap of the last pair at full weight, so the edge must come out exact too.
TEST(Bilinear, SameSizeReturnsSourceExactly) {
    for (auto [h, w] : {std::pair{2, 2}, {3, 5}, {40, 40}, {96, 96}, {7, 196}}) {
        const auto s = Ramp8(h, w);
        std::vector<uint8_t> d(s.size(), 0xAB);
        ASSERT_EQ(ZvResizeU8Bilinear(s.data(), h, w, d.data(), h, w), 0);
        EXPECT_EQ(d, s) << h << "x" << w;

        std::vector<uint16_t> s16(s.size());
        // Multiplying by 257 copies the byte into both halves of the word. Adding k then makes the
        // halves differ, so losing either one is noticed; the cast wraps any overflow.
        for (size_t k = 0; k < s.size(); ++k) s16[k] = static_cast<uint16_t>(s[k] * 257 + k);
        std::vector<uint16_t> d16(s.size(), 0);
        ASSERT_EQ(ZvResizeU16Bilinear(s16.data(), h, w, d16.data(), h, w), 0);
        EXPECT_EQ(d16, s16) << h << "x" << w;
    }
}

// The block sums are 1, 2, 47 and 1019. Adding 2 and dividing by 4 gives 0, 1, 12 and 255, so the
// second block is the exact half that must round up.
TEST(Bilinear, HalvingAveragesBlocksRoundingHalvesUp) {
    // 2 x 8 source of four 2 x 2 blocks; each output is (sum + 2) / 4.
    const std::vector<uint8_t> s = {0, 0, 0, 0, 10, 11, 255, 255,
                                    0, 1, 1, 1, 12, 14, 255, 254};
    std::vector<uint8_t> d(4, 0);
    ASSERT_EQ(ZvResizeU8Bilinear(s.data(), 2, 8, d.data(), 1, 4), 0);
    EXPECT_EQ(d, (std::vector<uint8_t>{0, 1, 12, 255}));

    // The first block sums to 262139, far beyond 16 bits, and must still come back as 65535. The
    // second sums to 2, again an exact half.
    const std::vector<uint16_t> s16 = {65535, 65535, 1, 0, 65534, 65535, 1, 0};
    std::vector<uint16_t> d16(2, 0);
    ASSERT_EQ(ZvResizeU16Bilinear(s16.data(), 2, 4, d16.data(), 1, 2), 0);
    EXPECT_EQ(d16, (std::vector<uint16_t>{65535, 1}));
}

TEST(Bilinear, DoublingWeightsQuarterPositions) {
    // Rows: -1/4 (row 0 alone), 1/4, 3/4, 5/4 (held at row 1).
    const std::vector<uint8_t> s = {0, 0, 200, 200};
    std::vector<uint8_t> d(8, 0);
    // The width is unchanged and each source row is constant, so only the row weights act: 1/4 *
    // 200 = 50 and 3/4 * 200 = 150.
    ASSERT_EQ(ZvResizeU8Bilinear(s.data(), 2, 2, d.data(), 4, 2), 0);
    EXPECT_EQ(d, (std::vector<uint8_t>{0, 0, 50, 50, 150, 150, 200, 200}));

    // Columns the same way; 3/4 * 0 + 1/4 * 255 = 63.75 rounds to 64.
    const std::vector<uint8_t> c = {0, 255, 0, 255};
    std::vector<uint8_t> dc(8, 0);
    ASSERT_EQ(ZvResizeU8Bilinear(c.data(), 2, 2, dc.data(), 2, 4), 0);
    EXPECT_EQ(dc, (std::vector<uint8_t>{0, 64, 191, 255, 0, 64, 191, 255}));
}

// Holds only if the weights of each output sum to exactly one: a smaller sum could darken the
// plane, a larger one could wrap round. The outputs start at 0, so a skipped pixel shows as well.
TEST(Bilinear, SaturatedPlanesStaySaturatedAtAnyScale) {
    const std::vector<uint8_t> s(96 * 96, 255);
    const std::vector<uint16_t> s16(40 * 196, 65535);
    for (auto [h, w] : {std::pair{40, 40}, {120, 40}, {1, 1}, {97, 3}, {200, 250}}) {
        std::vector<uint8_t> d(static_cast<size_t>(h) * w, 0);
        ASSERT_EQ(ZvResizeU8Bilinear(s.data(), 96, 96, d.data(), h, w), 0);
        EXPECT_EQ(d, std::vector<uint8_t>(d.size(), 255));
        std::vector<uint16_t> d16(static_cast<size_t>(h) * w, 0);
        ASSERT_EQ(ZvResizeU16Bilinear(s16.data(), 40, 196, d16.data(), h, w), 0);
        EXPECT_EQ(d16, std::vector<uint16_t>(d16.size(), 65535));
    }
}

TEST(Bilinear, LargeSidesDoNotOverflowPositions) {
    // 1200 * 1200 * 4096 is beyond 32 bits; positions must still be exact.
    const int32_t h = 1200;
    std::vector<uint16_t> s(static_cast<size_t>(h) * 2);
    // The samples count from 0 to 2399 without a repeat, so a position wrong by even one row
    // changes the output.
    std::iota(s.begin(), s.end(), uint16_t{0});
    std::vector<uint16_t> d(s.size(), 0);
    ASSERT_EQ(ZvResizeU16Bilinear(s.data(), h, 2, d.data(), h, 2), 0);
    EXPECT_EQ(d, s);
}

// Invalid arguments give -1, while an empty output is a valid request and gives 0. A single source
// row or column is refused because each output needs a 2 x 2 neighbourhood.
TEST(Bilinear, RefusedArgumentsWriteNothing) {
    const std::vector<uint8_t> s(16, 9);
    std::vector<uint8_t> d(16, 0xEE);
    struct Case { const uint8_t* src; int32_t hs, ws; uint8_t* dst; int32_t hd, wd; int32_t want; };
    const Case cases[] = {
        {nullptr, 4, 4, d.data(), 2, 2, -1},
        {s.data(), 4, 4, nullptr, 2, 2, -1},
        {s.data(), 1, 16, d.data(), 2, 2, -1},  // one source row
        {s.data(), 16, 1, d.data(), 2, 2, -1},  // one source column
        {s.data(), -4, 4, d.data(), 2, 2, -1},
        {s.data(), 4, 4, d.data(), -1, 2, -1},
        {s.data(), 4, 4, d.data(), 2, -3, -1},
        {s.data(), 4, 4, d.data(), 0, 4, 0},    // empty output: nothing to do
        {s.data(), 4, 4, d.data(), 4, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZvResizeU8Bilinear(c.src, c.hs, c.ws, c.dst, c.hd, c.wd), c.want);
        EXPECT_EQ(d, std::vector<uint8_t>(16, 0xEE));
    }
    std::vector<uint16_t> d16(4, 7);
    EXPECT_EQ(ZvResizeU16Bilinear(nullptr, 2, 2, d16.data(), 2, 2), -1);
    // The 16 bytes of `s` hold exactly the 1 x 8 samples claimed, so the single source row is the
    // only reason for refusal.
    EXPECT_EQ(ZvResizeU16Bilinear(reinterpret_cast<const uint16_t*>(s.data()), 1, 8, d16.data(), 2, 2), -1);
    EXPECT_EQ(d16, std::vector<uint16_t>(4, 7));
}

}  // namespace
