#include <gtest/gtest.h>

#include <vector>

#include "support/alloc_fault.h"
#include "quality/zv_bitdiff.h"

namespace {

ST_HMatrix Shift(float tx, float ty) {
    ST_HMatrix h{};
    h.m[0] = 1.0f;
    h.m[2] = tx;
    h.m[4] = 1.0f;
    h.m[5] = ty;
    h.m[8] = 1.0f;
    return h;
}

struct Pair {
    int32_t rows, cols;
    std::vector<uint8_t> bits1, bits2, valid1, valid2;
    Pair(int32_t r, int32_t c)
        : rows(r), cols(c), bits1(r * c, 0), bits2(r * c, 0), valid1(r * c, 1), valid2(r * c, 1) {}
    void Set(std::vector<uint8_t>& p, int32_t x, int32_t y, uint8_t v = 1) { p[y * cols + x] = v; }
    int32_t Run(const ST_HMatrix& h, uint16_t* total, uint16_t* span) const {
        return ZvBinImgDiffRegions(bits1.data(), bits2.data(), valid1.data(), valid2.data(), &h, rows, cols, total,
                                   span);
    }
};

TEST(UnpackBits, LeastSignificantBitFirstWithPartialLastByte) {
    const uint8_t packed[2] = {0xA5, 0x03};  // 1010 0101, then bits 8 and 9
    std::vector<uint8_t> out(10, 7);
    ZvUnpackBits(packed, 2, 5, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
    std::vector<uint8_t> keep(4, 9);
    ZvUnpackBits(nullptr, 2, 2, keep.data());
    ZvUnpackBits(packed, 0, 2, keep.data());
    EXPECT_EQ(keep, std::vector<uint8_t>(4, 9));
}

TEST(BinImgDiffRegions, IdenticalBitmapsAndRowSpan) {
    Pair p(12, 10);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 10; ++x) p.bits1[y * 10 + x] = p.bits2[y * 10 + x] = static_cast<uint8_t>((x + y) % 3 == 0);
    // The second template is valid on rows 2..9 only.
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 10; ++x) p.valid2[y * 10 + x] = static_cast<uint8_t>(y >= 2 && y <= 9);
    uint16_t total = 99, span = 99;
    ASSERT_EQ(p.Run(Shift(0, 0), &total, &span), 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(span, 7);
}

TEST(BinImgDiffRegions, RegionsOfMoreThanSevenPixelsCount) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> pixels;
        uint16_t want;
    };
    const std::vector<Case> cases = {
        {"7 in a row", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}, 0},
        {"8 in a row", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}, 8},
        // Two 2x2 squares touching only at a corner: one 8-connected region.
        {"corner", {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 3}, {3, 4}, {4, 4}}, 8},
        // The same squares one pixel apart: two regions of 4.
        {"apart", {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 3}, {5, 3}, {4, 4}, {5, 4}}, 0},
    };
    for (const Case& c : cases) {
        for (int side = 0; side < 2; ++side) {  // ridge only in the second, or only in the first
            Pair p(8, 12);
            for (auto [x, y] : c.pixels) p.Set(side == 0 ? p.bits2 : p.bits1, x, y);
            uint16_t total = 0, span = 0;
            ASSERT_EQ(p.Run(Shift(0, 0), &total, &span), 0);
            EXPECT_EQ(total, c.want) << c.name << " side " << side;
            EXPECT_EQ(span, 7);
        }
    }
}

TEST(BinImgDiffRegions, LargerOfTheTwoSidesAndOnlyInsideBothValidAreas) {
    Pair p(10, 20);
    for (int32_t x = 0; x < 9; ++x) p.Set(p.bits2, x, 1);    // 9 one-sided in the second
    for (int32_t x = 0; x < 12; ++x) p.Set(p.bits1, x, 5);   // 12 one-sided in the first
    for (int32_t x = 0; x < 15; ++x) p.Set(p.bits1, x, 8);   // 15 in the first, half outside valid1
    for (int32_t x = 7; x < 20; ++x) p.Set(p.valid1, x, 8, 0);
    uint16_t total = 0, span = 0;
    ASSERT_EQ(p.Run(Shift(0, 0), &total, &span), 0);
    EXPECT_EQ(total, 12);
    // Pixels where both have ridge mark nothing.
    for (int32_t x = 0; x < 12; ++x) p.Set(p.bits2, x, 5);
    ASSERT_EQ(p.Run(Shift(0, 0), &total, &span), 0);
    EXPECT_EQ(total, 9);
}

TEST(BinImgDiffRegions, TransformAndHalfAwayRounding) {
    // A vertical bar of 8 second-template ridge pixels in column 0.
    Pair p(10, 6);
    for (int32_t y = 1; y < 9; ++y) p.Set(p.bits2, 0, y);
    uint16_t total = 0, span = 0;
    // x = -0.5 rounds to -1: the bar leaves the first frame.
    ASSERT_EQ(p.Run(Shift(-0.5f, 0), &total, &span), 0);
    EXPECT_EQ(total, 0);
    // x = 0.49 rounds to 0: the bar is compared.
    ASSERT_EQ(p.Run(Shift(0.49f, 0), &total, &span), 0);
    EXPECT_EQ(total, 8);
    // 0.5 rounds up to column 1, where the first template has ridge on rows 2..9.
    for (int32_t y = 2; y < 10; ++y) p.Set(p.bits1, 1, y);
    ASSERT_EQ(p.Run(Shift(0.5f, 0), &total, &span), 0);
    EXPECT_EQ(total, 0);
    ASSERT_EQ(p.Run(Shift(0.5f, 1.0f), &total, &span), 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(span, 8);  // rows 0..8 of the second land inside

    // A quarter turn: (x, y) -> (-y + 9, x) moves the column-0 bar onto row 0.
    Pair q(10, 10);
    for (int32_t y = 1; y < 9; ++y) q.Set(q.bits2, 0, y);
    ST_HMatrix rot{};
    rot.m[0] = 0.0f;
    rot.m[1] = -1.0f;
    rot.m[2] = 9.0f;
    rot.m[3] = 1.0f;
    rot.m[4] = 0.0f;
    rot.m[5] = 0.0f;
    Pair q2 = q;
    for (int32_t x = 1; x <= 8; ++x) q.Set(q.bits1, x, 0);  // where the bar lands: all agree
    ASSERT_EQ(q.Run(rot, &total, &span), 0);
    EXPECT_EQ(total, 0);
    for (int32_t y = 1; y <= 8; ++y) q2.Set(q2.bits1, 0, y);  // where it would be unturned
    ASSERT_EQ(q2.Run(rot, &total, &span), 0);
    EXPECT_EQ(total, 8);
}

TEST(BinImgDiffRegions, NoOverlapSixteenBitWrapAndLabelLimit) {
    Pair p(10, 10);
    std::fill(p.valid1.begin(), p.valid1.end(), 0);
    uint16_t total = 5, span = 5;
    ASSERT_EQ(p.Run(Shift(0, 0), &total, &span), 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(span, 65536 - 10);

    // One region of 65536 pixels: the 16-bit sum wraps to 0.
    Pair big(256, 256);
    std::fill(big.bits2.begin(), big.bits2.end(), 1);
    ASSERT_EQ(big.Run(Shift(0, 0), &total, &span), 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(span, 255);

    // 300 separate bars of 8 pixels: only 254 labels exist.
    Pair bars(8, 600);
    for (int32_t x = 0; x < 600; x += 2)
        for (int32_t y = 0; y < 8; ++y) bars.Set(bars.bits2, x, y);
    ASSERT_EQ(bars.Run(Shift(0, 0), &total, &span), 0);
    EXPECT_EQ(total, 254 * 8);
}

TEST(BinImgDiffRegions, RefusalsAndMemoryFailures) {
    Pair p(10, 12);
    for (int32_t x = 0; x < 9; ++x) p.Set(p.bits2, x, 2);
    for (int32_t x = 0; x < 10; ++x) p.Set(p.bits1, x, 6);
    const ST_HMatrix id = Shift(0, 0);
    uint16_t total = 77, span = 77;
    EXPECT_EQ(ZvBinImgDiffRegions(p.bits1.data(), p.bits2.data(), p.valid1.data(), p.valid2.data(), nullptr, 10, 12,
                                  &total, &span),
              -1);
    EXPECT_EQ(p.Run(id, nullptr, &span), -1);
    EXPECT_EQ(ZvBinImgDiffRegions(p.bits1.data(), p.bits2.data(), p.valid1.data(), p.valid2.data(), &id, 0, 12,
                                  &total, &span),
              -1);
    EXPECT_EQ(total, 77);

    {
        zvtest::AllocFault f(0);  // first working plane
        EXPECT_EQ(p.Run(id, &total, &span), -2);
    }
    {
        zvtest::AllocFault f(1);  // second working plane
        EXPECT_EQ(p.Run(id, &total, &span), -2);
    }
    EXPECT_EQ(total, 77);
    EXPECT_EQ(span, 77);
    {
        zvtest::AllocFault f(2);  // labelling of the second-only plane
        EXPECT_EQ(p.Run(id, &total, &span), -3);
    }
    EXPECT_EQ(total, 10);
    EXPECT_EQ(span, 9);
    {
        zvtest::AllocFault f(5);  // labelling counts of the first-only plane
        EXPECT_EQ(p.Run(id, &total, &span), -3);
    }
    EXPECT_EQ(total, 9);
    ASSERT_EQ(p.Run(id, &total, &span), 0);
    EXPECT_EQ(total, 10);
}

}  // namespace
