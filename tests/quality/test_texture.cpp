/*
 * Tests the texture and mask measures of zv_texture.h against hand-worked numbers, a slow
 * recomputation, refused arguments and allocation failures. Random supplies repeatable planes, and
 * NormalizeRef scans windows through Reflect to give the expected result of the local
 * normalisation. Several tests prefill outputs with a value the call should not produce, so that a
 * later check shows whether it wrote them. The last table-driven test runs each operation
 * undisturbed to count its allocations, then repeats it with a fault at each index below that
 * count; its operations share buffers, so their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "quality/zv_texture.h"

namespace {

std::vector<uint8_t> Random(int32_t rows, int32_t cols, uint32_t seed) {
    // The raw generator output is fixed by the C++ standard, unlike that of the distributions, so
    // a seed gives the same plane on every platform.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(rows) * cols);
    for (auto& p : v) p = static_cast<uint8_t>(rng() & 0xFF);
    return v;
}

// Mirrors an index into 0..n-1 without repeating the edge sample: for n = 3, index -1 gives 1 and
// index 3 gives 1.
int32_t Reflect(int32_t k, int32_t n) {
    // With n = 1 the mirror formula becomes -k, so the loop below would flip between k and -k
    // forever.
    if (n == 1) return 0;
    while (k < 0 || k >= n) k = k < 0 ? -k : 2 * (n - 1) - k;
    return k;
}

// Direct window scan of the normalisation.
std::vector<uint8_t> NormalizeRef(const std::vector<uint8_t>& src, int32_t rows, int32_t cols) {
    std::vector<uint8_t> out(src.size());
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            // Starting at the opposite extremes lets the first sample set both. The window
            // contains its own centre, so hi is never below lo afterwards.
            int32_t lo = 255, hi = 0;
            for (int32_t dy = -5; dy <= 5; ++dy)
                for (int32_t dx = -5; dx <= 5; ++dx) {
                    const int32_t v = src[Reflect(y + dy, rows) * cols + Reflect(x + dx, cols)];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            const int32_t v = src[y * cols + x];
            // A flat window has no span to divide by; the pixel keeps its own value.
            if (hi == lo) {
                out[y * cols + x] = static_cast<uint8_t>(v);
                continue;
            }
            // Spans of 1 and 2 have fixed factors. Span 2 uses 125, not 127.5, so its levels map
            // to 0, 125 and 250; the general formula would send the top level to 255.
            const float t = hi - lo == 2 ? 125.0f : (hi - lo == 1 ? 255.0f : 255.0f / static_cast<float>(hi - lo));
            out[y * cols + x] = static_cast<uint8_t>(std::min(255, static_cast<int32_t>((v - lo) * t + 0.5f)));
        }
    return out;
}

TEST(LocalMinMaxNormalize, TwoLevelSpanMapsTo125AndOneLevelTo255FlatKeeps) {
    // Every 11 x 11 window of a 6 x 6 plane reaches the whole plane.
    std::vector<uint8_t> src(36), dst(36);
    // Columns repeat 100, 101, 102, so lo is 100 and the span is 2 for all pixels.
    for (int32_t i = 0; i < 36; ++i) src[i] = static_cast<uint8_t>(100 + i % 3);
    ASSERT_EQ(ZvLocalMinMaxNormalize(src.data(), 6, 6, 0, dst.data()), 0);
    for (int32_t i = 0; i < 36; ++i) EXPECT_EQ(dst[i], (i % 3) * 125) << i;

    for (int32_t i = 0; i < 36; ++i) src[i] = static_cast<uint8_t>(50 + i % 2);
    ASSERT_EQ(ZvLocalMinMaxNormalize(src.data(), 6, 6, 0, dst.data()), 0);
    for (int32_t i = 0; i < 36; ++i) EXPECT_EQ(dst[i], (i % 2) * 255) << i;

    std::fill(src.begin(), src.end(), 77);
    ASSERT_EQ(ZvLocalMinMaxNormalize(src.data(), 6, 6, 0, dst.data()), 0);
    for (uint8_t v : dst) EXPECT_EQ(v, 77);
}

TEST(LocalMinMaxNormalize, MatchesDirectWindowScan) {
    // The small shapes stress the mirror: with 3 rows, index -5 folds to 5, then -1, then 1, and
    // the single pixel takes the early return in Reflect.
    for (auto [rows, cols] : {std::pair{24, 31}, std::pair{12, 12}, std::pair{3, 40}, std::pair{1, 1}}) {
        auto src = Random(rows, cols, static_cast<uint32_t>(rows * 100 + cols));
        // Local structure so that windows differ.
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x) src[y * cols + x] = static_cast<uint8_t>(src[y * cols + x] / (1 + x % 7));
        std::vector<uint8_t> dst(src.size());
        ASSERT_EQ(ZvLocalMinMaxNormalize(src.data(), rows, cols, 0, dst.data()), 0);
        EXPECT_EQ(dst, NormalizeRef(src, rows, cols)) << rows << "x" << cols;
    }
}

TEST(Cooccurrence8, TwoByTwoCountsSixPairs) {
    const uint8_t img[4] = {0, 32, 64, 96};  // levels 0 1 / 2 3
    float m[64];
    ASSERT_EQ(ZvCooccurrence8(img, 2, 2, 0, m), 0);
    const float s = 1.0f / 6.0f;
    std::vector<float> want(64, 0.0f);
    // Each pixel pairs with its right, lower-right, lower and lower-left neighbour, which gives
    // six pairs here. A pair is entered once, with the earlier pixel in scan order as matrix row,
    // so the matrix is not symmetric: (0,1) is set and (1,0) stays 0.
    for (auto [a, b] : {std::pair{0, 1}, {0, 3}, {0, 2}, {1, 3}, {1, 2}, {2, 3}}) want[a * 8 + b] = s;
    for (int32_t k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(m[k], want[k]) << k;
}

TEST(Cooccurrence8, SharesSumToOneAndEmptyPlanesStayZero) {
    auto img = Random(9, 13, 7);
    float m[64];
    ASSERT_EQ(ZvCooccurrence8(img.data(), 13, 9, 0, m), 0);
    float sum = 0.0f;
    for (float v : m) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);

    const uint8_t one = 200;
    // The prefill proves that the zeros checked below are written by the call and not left over.
    std::fill(m, m + 64, 5.0f);
    ASSERT_EQ(ZvCooccurrence8(&one, 1, 1, 0, m), 0);
    for (float v : m) EXPECT_EQ(v, 0.0f);  // no pair: never 0 * infinity
    EXPECT_EQ(ZvCooccurrence8(nullptr, 2, 2, 0, m), -1);
    EXPECT_EQ(ZvCooccurrence8(&one, 1, 1, 0, nullptr), -1);
}

TEST(CooccurrenceTexture, HandComputedMatrix) {
    // Only two cells are set, so each result is a short sum: the first weights a cell by squared
    // level distance, the second by 1 / (1 + squared distance), the third by plain distance. The
    // diagonal cell adds only to the second.
    float m[64] = {};
    m[0 * 8 + 2] = 0.5f;  // distance 2
    m[1 * 8 + 1] = 0.5f;  // diagonal
    float r[3];
    ASSERT_EQ(ZvCooccurrenceTexture(m, 0, r), 0);
    EXPECT_FLOAT_EQ(r[0], 2.0f);          // 4 x 0.5
    EXPECT_FLOAT_EQ(r[1], 0.5f / 5.0f + 0.5f);
    EXPECT_FLOAT_EQ(r[2], 1.0f);          // 2 x 0.5
    EXPECT_EQ(ZvCooccurrenceTexture(nullptr, 0, r), -1);
    EXPECT_EQ(ZvCooccurrenceTexture(m, 0, nullptr), -1);
}

TEST(GradientHistogram, StepEdgesLandInTheirBins) {
    // Columns 0 0 v v: both interior pixels see m = 4v.
    struct Case {
        // The values sit around the bin limits on m: 8 is not counted while 12 is, 96 is in bin 0
        // and 100 in bin 1, 796 is in bin 4 and 800 in bin 5. A limit belongs to the upper bin.
        int32_t v;
        int32_t bin;  // -1: not counted
    } cases[] = {{2, -1}, {3, 0}, {25, 1}, {24, 0}, {50, 2}, {100, 3}, {150, 4}, {199, 4}, {200, 5}};
    for (const Case& c : cases) {
        std::vector<uint8_t> img(12, 0);
        for (int32_t y = 0; y < 3; ++y) img[y * 4 + 2] = img[y * 4 + 3] = static_cast<uint8_t>(c.v);
        float r[7];
        std::fill(r, r + 7, -1.0f);
        ASSERT_EQ(ZvGradientHistogram(img.data(), 3, 4, 0, r), 0);
        for (int32_t b = 0; b < 6; ++b) EXPECT_EQ(r[b], b == c.bin ? 1.0f : 0.0f) << c.v << " bin " << b;
        // The seventh value is the mean m of the counted pixels. Both have the same m here, so it
        // equals 4v, and it is 0 when none counts.
        EXPECT_EQ(r[6], c.bin < 0 ? 0.0f : static_cast<float>(4 * c.v)) << c.v;
    }
}

TEST(GradientHistogram, UniformGivesZerosAndTinyPlanesAreRefused) {
    std::vector<uint8_t> img(100, 90);
    float r[7];
    ASSERT_EQ(ZvGradientHistogram(img.data(), 10, 10, 0, r), 0);
    for (float v : r) EXPECT_EQ(v, 0.0f);
    // A side of 2 leaves no interior pixel with neighbours on both sides.
    EXPECT_EQ(ZvGradientHistogram(img.data(), 2, 10, 0, r), -1);
    EXPECT_EQ(ZvGradientHistogram(img.data(), 10, 2, 0, r), -1);
    EXPECT_EQ(ZvGradientHistogram(nullptr, 10, 10, 0, r), -1);
}

TEST(GradientHistogram, LargeTexturedPlaneKeepsSharesValid) {
    // 256 x 256 checkerboard: over 32767 edge pixels, which a 16-bit count would wrap.
    std::vector<uint8_t> img(256 * 256);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) img[y * 256 + x] = ((x / 2 + y / 2) & 1) ? 200 : 20;
    float r[7];
    ASSERT_EQ(ZvGradientHistogram(img.data(), 256, 256, 0, r), 0);
    float sum = 0.0f;
    for (int32_t b = 0; b < 6; ++b) {
        // The interior has 254 x 254 = 64516 pixels. If all count, a signed 16-bit total would
        // read 64516 - 65536 = -1020, hence the sign check besides the sum.
        EXPECT_GE(r[b], 0.0f);
        sum += r[b];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
    EXPECT_GT(r[6], 10.0f);
}

TEST(Subsample4, SamplesEveryFourthPixelWithinTheStatedRoom) {
    for (auto [rows, cols] : {std::pair{96, 96}, std::pair{98, 96}, std::pair{97, 99}, std::pair{5, 3}}) {
        auto src = Random(rows, cols, 3);
        // Rows round up and columns round down: 97 x 99 gives 25 x 24 = 600 bytes. For 5 x 3 the
        // width is 0, so only the guard bytes are tested and nothing may be written.
        const size_t room = static_cast<size_t>((rows + 3) / 4) * (cols / 4);
        std::vector<uint8_t> dst(room + 8, 0xA5);
        ASSERT_EQ(ZvSubsample4(src.data(), rows, cols, dst.data()), 0);
        for (int32_t r = 0; r < (rows + 3) / 4; ++r)
            for (int32_t c = 0; c < cols / 4; ++c)
                EXPECT_EQ(dst[r * (cols / 4) + c], src[4 * r * cols + 4 * c]) << rows << "x" << cols;
        for (size_t i = room; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xA5) << "written past the result";
    }
    uint8_t b = 0;
    EXPECT_EQ(ZvSubsample4(nullptr, 4, 4, &b), -1);
    EXPECT_EQ(ZvSubsample4(&b, 4, 4, nullptr), -1);
}

TEST(MedianFilter7x7, ChangeTestResults) {
    std::vector<uint8_t> flat(20 * 20, 120);
    EXPECT_EQ(ZvMedianFilter7x7(flat.data(), 20, 20), 0);
    // Fine noise of +-10 around 120: almost every pixel differs slightly from its median.
    std::mt19937 rng(11);
    std::vector<uint8_t> noisy(20 * 20);
    for (auto& p : noisy) p = static_cast<uint8_t>(110 + rng() % 21);
    EXPECT_EQ(ZvMedianFilter7x7(noisy.data(), 20, 20), -3);
    // An empty plane gives the same -3 as the noisy one, whereas a null pointer or a side of 3
    // gives -1.
    EXPECT_EQ(ZvMedianFilter7x7(flat.data(), 0, 20), -3);
    EXPECT_EQ(ZvMedianFilter7x7(flat.data(), 3, 20), -1);  // too small for the mirror
    EXPECT_EQ(ZvMedianFilter7x7(nullptr, 20, 20), -1);
}

TEST(DarkPixelMask, ThresholdAt220) {
    const uint8_t src[4] = {0, 219, 220, 255};
    // Neither output value is 1, so an unwritten entry would show.
    uint8_t dst[4] = {1, 1, 1, 1};
    ZvDarkPixelMask(src, 1, 4, 0, dst);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{255, 255, 0, 0}));
    ZvDarkPixelMask(nullptr, 1, 4, 0, dst);  // no crash, nothing written
}

TEST(BlockValidArea8x8, MoreThanHalfMarkedAcceptsTheBlock) {
    // 32 of 64 is exactly half and must fail; 33 is the first count that passes.
    for (int32_t marks : {32, 33}) {
        std::vector<uint8_t> img(64, 100), mask(64, 0);
        for (int32_t i = 0; i < marks; ++i) mask[i] = 1;
        // (63 x 100 + 164) / 64 = 101; the mean covers the whole block, marked or not.
        img[0] = 164;  // block mean 101
        uint8_t share = 7;
        float mean = -1.0f;
        ZvBlockValidArea8x8(img.data(), mask.data(), 8, 8, 0, &share, &mean);
        const bool covered = marks == 33;
        EXPECT_EQ(share, covered ? 100 : 0);
        EXPECT_EQ(mean, covered ? 101.0f : 0.0f);
        // The decision replaces the mask of the entire block, so the 32 marks of the rejected case
        // are erased too.
        for (uint8_t m : mask) EXPECT_EQ(m, covered ? 255 : 0);
    }
}

TEST(BlockValidArea8x8, EdgeBlocksAreSmallerAndMeansDropFractions) {
    // 12 x 10 (cols x rows): blocks 8x8, 4x8, 8x2, 4x2. Mark all but the 4 x 2 corner.
    const int32_t cols = 12, rows = 10;
    std::vector<uint8_t> img(cols * rows, 10), mask(cols * rows, 1);
    for (int32_t y = 8; y < 10; ++y)
        for (int32_t x = 8; x < 12; ++x) mask[y * cols + x] = 0;
    img[0] = 11;          // first block mean 10.015625
    img[8] = 40;          // second block (32 pixels) mean 10.9375
    uint8_t share = 0;
    float mean = 0.0f;
    // This call takes the width before the height.
    ZvBlockValidArea8x8(img.data(), mask.data(), cols, rows, 0, &share, &mean);
    // Three accepted blocks cover 112 of 120 pixels; integer division drops 93.33 to 93.
    EXPECT_EQ(share, (64 + 32 + 16) * 100 / 120);
    // Sum 10 (10.0156) -> 20 (10.9375) -> 30 (10) over three blocks.
    EXPECT_FLOAT_EQ(mean, 30.0f * (1.0f / 3.0f));
    EXPECT_EQ(mask[9 * cols + 11], 0);
    EXPECT_EQ(mask[9 * cols + 7], 255);
}

TEST(MaskedStdDev, SpreadOfMaskedPixelsOnly) {
    const uint8_t img[4] = {10, 20, 250, 0};
    const uint8_t mask[4] = {1, 1, 0, 0};
    float r = -1.0f;
    ZvMaskedStdDev(img, mask, 2, 2, &r);
    // The mean is 15 and both deviations are 5. Dividing by n gives 5, while n - 1 would give
    // about 7.07.
    EXPECT_FLOAT_EQ(r, 5.0f);
    const uint8_t none[4] = {};
    ZvMaskedStdDev(img, none, 2, 2, &r);
    EXPECT_EQ(r, 0.0f);
    // One pixel apart among many: a spread far below the mean's rounding.
    std::vector<uint8_t> wide(250 * 250, 255), all(250 * 250, 1);
    // The true spread is about 0.004. Single-precision values near 255 squared are about 0.004
    // apart, far coarser than the variance of 0.000016, so a mean of squares minus a squared mean
    // could turn negative and its root NaN.
    wide[0] = 254;
    ZvMaskedStdDev(wide.data(), all.data(), 250, 250, &r);
    EXPECT_FALSE(std::isnan(r));
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, 0.05f);
}

TEST(TextureAllocFaults, EveryShortageIsReportedWithItsCode) {
    auto img = Random(20, 20, 5);
    std::vector<uint8_t> out(400);
    float m[64], r[7];
    struct Op {
        const char* name;
        int32_t code;
        std::function<int32_t()> run;
    };
    // Order matters: the co-occurrence entry fills m, which the texture entry reads and which has
    // no initial value.
    const std::vector<Op> ops = {
        {"normalize", -2, [&] { return ZvLocalMinMaxNormalize(img.data(), 20, 20, 0, out.data()); }},
        {"cooccurrence", -2, [&] { return ZvCooccurrence8(img.data(), 20, 20, 0, m); }},
        {"texture", -4, [&] { return ZvCooccurrenceTexture(m, 0, r); }},
        {"gradient", -2, [&] { return ZvGradientHistogram(img.data(), 20, 20, 0, r); }},
        {"median7", -2, [&] { return ZvMedianFilter7x7(img.data(), 20, 20); }},
    };
    for (const Op& op : ops) {
        zvtest::FailAllocAfter(-1);
        // Only the shortage code is excluded, not every nonzero result, because the median filter
        // may answer -3 on a random plane.
        ASSERT_EQ(op.run() == op.code, false) << op.name;
        const int32_t total = zvtest::AllocCount();
        ASSERT_GT(total, 0) << op.name;
        for (int32_t k = 0; k < total; ++k) {
            zvtest::AllocFault fault(k);
            EXPECT_EQ(op.run(), op.code) << op.name << " allocation " << k;
        }
    }
    // The block measure writes only its share when its table is short.
    std::vector<uint8_t> mask(400, 1);
    uint8_t share = 9;
    float mean = -3.0f;
    {
        // The braces end the fault before the checks run.
        zvtest::AllocFault fault(0);
        ZvBlockValidArea8x8(img.data(), mask.data(), 20, 20, 0, &share, &mean);
    }
    EXPECT_EQ(share, 0);
    // A share of 0 also results when no block is accepted, but then the mean is set to 0. Here it
    // keeps the caller's value, which tells the two cases apart.
    EXPECT_EQ(mean, -3.0f);
    EXPECT_EQ(mask[0], 1);
}

}  // namespace
