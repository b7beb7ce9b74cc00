/*
 * Checks the functions that lay one ridge bit map over another through a rigid transform and count
 * agreeing pixels, in a whole-map, a small and a window form. Maps holds the input, Pattern fills
 * it pseudo-randomly, Rigid builds the transform, and All and Small shorten the calls. The
 * transform takes a pixel of the second map to its place in the first. For the whole-map form, the
 * output array holds the overlap size, the agreement in four consecutive quarters of it, and the
 * number of in-frame pixels. The last test compares that form with a plain loop on several vector
 * tiers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/zv_simd.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/match/zv_bitagree.h"

namespace {

// A pair of maps over rows x cols pixels: ridge bits as words, masks as bytes.
struct Maps {
    uint16_t rows, cols;
    std::vector<uint64_t> bits;
    std::vector<uint8_t> mask;
    // Both buffers have one spare element: 40 x 52 is 2080 pixels, which gives 33 + 1 = 34 words
    // and 260 + 1 = 261 mask bytes. All starts at zero, so a pixel is invalid until SetValid marks
    // it.
    Maps(uint16_t r, uint16_t c) : rows(r), cols(c), bits((r * c + 63) / 64 + 1, 0), mask(r * c / 8 + 1, 0) {}
    // Pixels are numbered row by row, and both buffers use this number with the lowest bit first.
    int Index(int x, int y) const { return y * cols + x; }
    void SetBit(int x, int y, bool v) {
        const int i = Index(x, y);
        if (v)
            bits[i / 64] |= uint64_t{1} << (i % 64);
        else
            bits[i / 64] &= ~(uint64_t{1} << (i % 64));
    }
    bool Bit(int x, int y) const { const int i = Index(x, y); return (bits[i / 64] >> (i % 64)) & 1; }
    void SetValid(int x, int y, bool v) {
        const int i = Index(x, y);
        if (v)
            mask[i / 8] = static_cast<uint8_t>(mask[i / 8] | (1 << (i % 8)));
        else
            mask[i / 8] = static_cast<uint8_t>(mask[i / 8] & ~(1 << (i % 8)));
    }
    bool Valid(int x, int y) const { const int i = Index(x, y); return (mask[i / 8] >> (i % 8)) & 1; }
};

// Fills a map from a linear congruential stream, so the same seed and size give the same map on
// each run.
Maps Pattern(uint16_t rows, uint16_t cols, uint32_t seed, bool allValid) {
    Maps m(rows, cols);
    uint32_t s = seed;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            s = s * 1664525u + 1013904223u;
            // The state advances once per pixel whatever allValid says, so the ridge bits for a
            // seed do not depend on it. A pixel is invalid only when bits 21 and 22 are both zero,
            // about one in four.
            m.SetBit(x, y, (s >> 13) & 1);
            m.SetValid(x, y, allValid || ((s >> 21) & 3) != 0);
        }
    return m;
}

// Builds x' = m0 x + m1 y + tx and y' = -m1 x + m0 y + ty. The second row is derived from the
// first, so a test cannot pass a sheared matrix by mistake. No scaling is applied either, so m0
// and m1 must form a unit vector.
ST_HMatrix Rigid(float m0, float m1, float tx, float ty) {
    ST_HMatrix h{};
    h.m[0] = m0;
    h.m[1] = m1;
    h.m[2] = tx;
    h.m[3] = -m1;
    h.m[4] = m0;
    h.m[5] = ty;
    h.m[8] = 1.0f;
    return h;
}

// Here a is the map the transform leads into and b the one whose pixels are visited. Both must
// have the same size, because only the rows and columns of a are passed on.
uint16_t All(const Maps& a, const Maps& b, const ST_HMatrix& h, uint16_t o[6], uint8_t margin, uint8_t maskOff) {
    return ZvGetUniformRegSizeAll(a.bits.data(), b.bits.data(), a.mask.data(), b.mask.data(), &h, nullptr, &a.rows,
                                  &a.cols, o, margin, maskOff);
}

// Keeps the same signature as All, so that a test can loop over both forms through one function
// pointer type.
uint16_t Small(const Maps& a, const Maps& b, const ST_HMatrix& h, uint16_t o[6], uint8_t margin, uint8_t maskOff) {
    return ZvGetUniformRegSizeSmall(a.bits.data(), b.bits.data(), a.mask.data(), b.mask.data(), &h, nullptr,
                                    &a.rows, &a.cols, o, margin, maskOff);
}

TEST(BitAgreement, IdentityCountsPixelsValidInBothOutsideTheMargin) {
    const Maps a = Pattern(40, 52, 7, false);
    const Maps b = a;
    for (uint8_t margin : {uint8_t{0}, uint8_t{2}}) {
        int both = 0;
        // The maps are equal, so a pixel valid in a is valid in b and agrees. Counting the valid
        // pixels inside the margin therefore gives both the overlap and the agreement.
        for (int y = margin; y < a.rows - margin; ++y)
            for (int x = margin; x < a.cols - margin; ++x) both += a.Valid(x, y) ? 1 : 0;
        // The first five counters start at 9 to show that the call overwrites them. The last
        // starts at 0 because the call does not clear it.
        uint16_t o[6] = {9, 9, 9, 9, 9, 0};
        const uint16_t r = All(a, b, Rigid(1, 0, 0, 0), o, margin, 0);
        EXPECT_EQ(o[0], both);
        EXPECT_EQ(r, both);
        EXPECT_EQ(o[1] + o[2] + o[3] + o[4], both);
        // With margin 2 this is 36 x 48 = 1728, masked-out pixels included.
        EXPECT_EQ(o[5], (a.rows - 2 * margin) * (a.cols - 2 * margin)) << "in-frame pixels count whatever the masks";
    }
}

TEST(BitAgreement, QuarterTransformMapsColumnsAndRowsTheRightWay) {
    // 90 degrees: x' = -y + 39, y' = x. The second map is the first seen
    // through that transform, so every overlap pixel agrees; a wrong sign or
    // an exchanged axis would leave about half of them agreeing.
    const Maps a = Pattern(40, 40, 3, true);
    Maps b(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // The transform sends (x, y) to (39 - y, x), so b takes its bit from exactly that
            // place in a.
            b.SetBit(x, y, a.Bit(39 - y, x));
            b.SetValid(x, y, true);
        }
    uint16_t o[6] = {};
    // Each mapped coordinate runs over 0 to 39, so no pixel leaves the frame and all 40 x 40 =
    // 1600 must agree.
    const uint16_t r = All(a, b, Rigid(0, -1, 39, 0), o, 0, 0);
    EXPECT_EQ(o[0], 1600);
    EXPECT_EQ(r, 1600);
}

TEST(BitAgreement, TransformOutsideTheFirstMapGivesNothing) {
    const Maps a = Pattern(30, 30, 11, true);
    // The shift by 200 sends columns 0 to 29 to 200 to 229, all outside. The first five counters
    // must be cleared even so, while the 4 planted in the last must survive.
    uint16_t o[6] = {5, 5, 5, 5, 5, 4};
    EXPECT_EQ(All(a, a, Rigid(1, 0, 200, 0), o, 0, 0), 0);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(o[k], 0);
    EXPECT_EQ(o[5], 4) << "the caller clears the frame count";
    // A shift of 1e30 fits no integer type, so the range has to be checked before the coordinate
    // is converted.
    ST_HMatrix wild = Rigid(1, 0, 1e30f, 0);
    EXPECT_EQ(All(a, a, wild, o, 0, 0), 0);
}

TEST(BitAgreement, HalfPixelLeftRoundsAwayFromZeroAndDropsTheFirstColumn) {
    const Maps a = Pattern(20, 24, 5, true);
    uint16_t o[6] = {};
    // Column 0 maps to -0.5, which rounds to -1 and leaves the frame. Column 1 maps to 0.5 and
    // rounds to 1, and column 23 maps to 22.5 and rounds to 23, so 23 of the 24 columns remain.
    // Rounding halves to even would keep column 0 and change the count.
    All(a, a, Rigid(1, 0, -0.5f, 0), o, 0, 0);
    EXPECT_EQ(o[5], 20 * 23);
    EXPECT_EQ(o[0], 20 * 23);
}

TEST(BitAgreement, MaskSwitchIgnoresMasksOnlyInTheWholeMapForm) {
    Maps a = Pattern(24, 24, 9, true);
    Maps b = a;
    // The bits stay identical and only the mask of b is emptied, so the results below depend on
    // the mask handling alone.
    std::fill(b.mask.begin(), b.mask.end(), 0);
    uint16_t o[6] = {};
    EXPECT_EQ(All(a, b, Rigid(1, 0, 0, 0), o, 0, 0), 0);
    EXPECT_EQ(o[5], 576);
    const ST_HMatrix id = Rigid(1, 0, 0, 0);
    EXPECT_EQ(ZvGetUniformRegSizeAll(a.bits.data(), b.bits.data(), nullptr, nullptr, &id, nullptr, &a.rows, &a.cols,
                                     o, 0, 1),
              576)
        << "masks are not needed when switched off";
    // The small form still asks every neighbour for its mask bits: with the
    // second mask empty every pixel is visited but none can agree.
    uint16_t s[6] = {0, 0, 0, 0, 0, 77};
    EXPECT_EQ(Small(a, b, Rigid(1, 0, 0, 0), s, 0, 1), 0);
    EXPECT_EQ(s[0], 576);
    EXPECT_EQ(s[5], 77) << "the small form leaves the frame count alone";
}

TEST(BitAgreement, QuartersSplitTheVisitingOrder) {
    // Five overlap pixels in row order with agreement 1, 0, 1, 1, 1: the
    // quarters of n = 5 are [0,1), [1,2), [2,3), [3,5).
    Maps a(8, 8);
    Maps b(8, 8);
    const int xs[5] = {1, 3, 6, 2, 5};
    const int ys[5] = {0, 0, 2, 5, 7};
    for (int k = 0; k < 5; ++k) {
        a.SetValid(xs[k], ys[k], true);
        b.SetValid(xs[k], ys[k], true);
        // The bits of a are all zero, so setting the bit in b for k == 1 makes that one pixel
        // disagree and leaves the other four agreeing.
        b.SetBit(xs[k], ys[k], k == 1);
    }
    uint16_t o[6] = {};
    // The quarters hold 1 + 0 + 1 + 2 = 4. With n = 5 the last one takes the remainder and covers
    // two pixels.
    EXPECT_EQ(All(a, b, Rigid(1, 0, 0, 0), o, 0, 0), 4);
    EXPECT_EQ(o[0], 5);
    EXPECT_EQ(o[1], 1);
    EXPECT_EQ(o[2], 0);
    EXPECT_EQ(o[3], 1);
    EXPECT_EQ(o[4], 2);
}

TEST(BitAgreement, SmallFormVotesOverTheNeighbourhood) {
    const Maps a = Pattern(20, 20, 21, true);
    Maps b = a;
    // One flipped bit is outvoted by its neighbours; a flipped 3 x 3 block
    // makes its centre disagree.
    b.SetBit(4, 4, !a.Bit(4, 4));
    for (int y = 10; y <= 12; ++y)
        for (int x = 10; x <= 12; ++x) b.SetBit(x, y, !a.Bit(x, y));
    uint16_t o[6] = {};
    const uint16_t r = Small(a, b, Rigid(1, 0, 0, 0), o, 0, 0);
    EXPECT_EQ(o[0], 400);
    // Pixels whose vote falls below 3/4: the block's centre and its eight
    // members plus ring pixels with 3 or more of at most 9 flipped.
    int expected = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // The expected count is worked out by a separate vote over each 3 x 3 neighbourhood.
            int l = 0, agree = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    // Neighbours outside the map are left out of the total as well, so a corner
                    // pixel votes over 4 and an edge pixel over 6.
                    if (nx < 0 || ny < 0 || nx >= 20 || ny >= 20) continue;
                    ++l;
                    agree += a.Bit(nx, ny) == b.Bit(nx, ny);
                }
            // Of 9 neighbours at least 7 must agree, since 6 is below 6.75. The single flip leaves
            // 8 of 9 and changes nothing.
            expected += agree >= 0.75 * l;
        }
    EXPECT_EQ(r, expected);
    // The flipped block costs its nine pixels and the four ring pixels beside the middle of its
    // sides, which see 3 flips each. That gives 400 - 13 = 387, and the bounds keep the expected
    // value itself plausible.
    EXPECT_LT(r, 400);
    EXPECT_GT(r, 380);
}

// A refusal must be told apart from a genuine result of 0, so missing input and failed allocations
// both have to give ZV_AGREE_FAIL.
TEST(BitAgreement, RefusalsAreTheFailureValueNeverACount) {
    const Maps a = Pattern(16, 16, 1, true);
    const ST_HMatrix h = Rigid(1, 0, 0, 0);
    uint16_t o[6] = {};
    zvtest::LogCapture log;
    EXPECT_EQ(ZvGetUniformRegSizeAll(nullptr, a.bits.data(), a.mask.data(), a.mask.data(), &h, nullptr, &a.rows,
                                     &a.cols, o, 0, 0),
              ZV_AGREE_FAIL);
    EXPECT_EQ(ZvGetUniformRegSizeAll(a.bits.data(), a.bits.data(), a.mask.data(), a.mask.data(), nullptr, nullptr,
                                     &a.rows, &a.cols, o, 0, 0),
              ZV_AGREE_FAIL);
    EXPECT_EQ(ZvGetUniformRegSizeAll(a.bits.data(), a.bits.data(), nullptr, a.mask.data(), &h, nullptr, &a.rows,
                                     &a.cols, o, 0, 0),
              ZV_AGREE_FAIL);
    // The small form needs both masks even with the mask switch at 1, unlike the whole-map form,
    // which accepts null masks then.
    EXPECT_EQ(ZvGetUniformRegSizeSmall(a.bits.data(), a.bits.data(), a.mask.data(), nullptr, &h, nullptr, &a.rows,
                                       &a.cols, o, 0, 1),
              ZV_AGREE_FAIL);
    ASSERT_FALSE(zvtest::CapturedLines().empty());
    EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:ZvGetUniformRegSizeAll...input error\n");
    // 256 x 256 pixels need indexes past 16 bits: refused before reading.
    const uint16_t big = 256;
    EXPECT_EQ(ZvGetUniformRegSizeAll(a.bits.data(), a.bits.data(), a.mask.data(), a.mask.data(), &h, nullptr, &big,
                                     &big, o, 0, 0),
              ZV_AGREE_FAIL);
    // Each of the four work blocks of either form missing: refused.
    for (auto form : {&All, &Small}) {
        // The callback runs once for each failing allocation and with a negative skip when none
        // fails. The value returned is the number of allocations walked, so adding a work block to
        // either form changes the 4 below.
        const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t skip) {
            const auto r = form(a, a, h, o, 0, 0);
            if (skip < 0) {
                EXPECT_NE(r, ZV_AGREE_FAIL);
            } else {
                EXPECT_EQ(r, ZV_AGREE_FAIL) << skip;
            }
        });
        EXPECT_EQ(walked, 4);
    }
    // After all the forced failures a plain call still works: 16 x 16 = 256 pixels, all agreeing.
    EXPECT_EQ(All(a, a, h, o, 0, 0), 256);
}

TEST(BitAgreement, WindowFormCountsInsideItsSquare) {
    const Maps a = Pattern(32, 32, 4, true);
    Maps b = a;
    b.SetBit(10, 10, !a.Bit(10, 10));
    const ST_HMatrix h = Rigid(1, 0, 0, 0);
    const uint16_t words = static_cast<uint16_t>(32 * 32 / 64);
    const uint16_t r0 = 10, c0 = 10;
    int16_t mapped = 0;
    // A half size of 4 around (10, 10) covers 8 x 8 = 64 pixels. The one flipped bit lies inside,
    // which leaves 63 agreeing.
    EXPECT_EQ(ZvGetUniformRegSize(a.bits.data(), b.bits.data(), &h, &words, &r0, &c0, 4, &a.rows, &a.cols, &mapped),
              63);
    EXPECT_EQ(mapped, 64);
    // A window reaching past the corner keeps only its inside part.
    const uint16_t corner = 1;
    // With centre 1 and half size 3 the window runs from -2 up to but not including 4. Only 0 to 3
    // lie inside the map, so 4 x 4 = 16 pixels remain, which also shows that the upper end is
    // exclusive.
    EXPECT_EQ(ZvGetUniformRegSize(a.bits.data(), a.bits.data(), &h, &words, &corner, &corner, 3, &a.rows, &a.cols,
                                  &mapped),
              16);
    EXPECT_EQ(mapped, 16);
    zvtest::LogCapture log;
    const uint16_t fewWords = 2;
    // Two words hold only 128 bits, while the window starts at row 6, column 6, which is pixel 6 *
    // 32 + 6 = 198. The read must be refused by the word count.
    EXPECT_EQ(ZvGetUniformRegSize(a.bits.data(), a.bits.data(), &h, &fewWords, &r0, &c0, 4, &a.rows, &a.cols,
                                  &mapped),
              ZV_AGREE_FAIL);
    // The failed read is expected to leave at least two lines, the last of them from the window
    // form itself.
    ASSERT_GE(zvtest::CapturedLines().size(), 2u);
    EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:ZvGetUniformRegSize...ZvGetBitValue != 0\n");
    const uint16_t far = 40;
    // A centre at 40 puts the whole window, 36 to 43, outside the 32 x 32 map. That counts as a
    // failure, not as zero agreement.
    EXPECT_EQ(ZvGetUniformRegSize(a.bits.data(), a.bits.data(), &h, &words, &far, &far, 4, &a.rows, &a.cols, &mapped),
              ZV_AGREE_FAIL);
}

}  // namespace

namespace {

// The whole-map form pixel by pixel with the library's round(): the mapped
// coordinates of every pixel (halves, negatives, wild values) must land where
// this plain loop puts them.
void AllReference(const Maps& a, const Maps& b, const ST_HMatrix& h, uint16_t o[6], int margin, bool maskOff) {
    const int rows = a.rows, cols = a.cols, len = rows > cols ? rows : cols;
    std::vector<float> X(static_cast<size_t>(len), 0.0f), Y(static_cast<size_t>(len), 0.0f);
    // The steps are summed in float one by one instead of computed as k * m0. The two can differ
    // in the last bits, which is enough to move a coordinate across a half and change the pixel it
    // rounds to.
    for (int k = 1; k < len; ++k) {
        X[k] = X[k - 1] + h.m[0];
        Y[k] = Y[k - 1] + h.m[1];
    }
    std::vector<uint8_t> P;
    // Only the first five counters are cleared; the frame count in o[5] is added to, so the caller
    // has to start it at zero.
    for (int k = 0; k < 5; ++k) o[k] = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // One pair of tables serves both axes, because the second matrix row is (-m1, m0): X
            // is indexed by x for one coordinate and by y for the other.
            const float fx = X[x] + Y[y] + h.m[2], fy = X[y] - Y[x] + h.m[5];
            // Written as a negated range test so that NaN, which fails each comparison, is skipped
            // too. It must come before the conversion to int, which is undefined for values that
            // do not fit.
            if (!(fx > -65536.0f && fx < 65536.0f) || !(fy > -65536.0f && fy < 65536.0f)) continue;
            const int mx = static_cast<int>(std::round(fx)), my = static_cast<int>(std::round(fy));
            if (mx < margin || mx >= cols - margin || my < margin || my >= rows - margin) continue;
            ++o[5];
            // This comes after the frame count, so masked-out pixels are counted in o[5] but not
            // in the overlap.
            if (!maskOff && (!b.Valid(x, y) || !a.Valid(mx, my))) continue;
            P.push_back(a.Bit(mx, my) == b.Bit(x, y) ? 1 : 0);
        }
    o[0] = static_cast<uint16_t>(P.size());
    // The quarters are cut from the list of overlap pixels in visiting order, not from the map
    // area. For n = 7 the bounds are 0, 1, 3, 4 and 7.
    const size_t n = P.size(), bounds[5] = {0, n / 4, n / 2, n / 2 + n / 4, n};
    for (int k = 0; k < 4; ++k)
        for (size_t i = bounds[k]; i < bounds[k + 1]; ++i) o[k + 1] = static_cast<uint16_t>(o[k + 1] + P[i]);
}

TEST(BitAgreement, MappedPixelsLandWhereRoundingEachPixelPutsThem) {
    const float nan = std::nanf("");
    // The shifts are chosen for exact halves of both signs, turns, a mirrored direction and values
    // near or beyond the 65536 limit. With 65535.5, column 0 passes the range test and rounds to
    // 65536, which would wrap to column 0 if kept in 16 bits. With -65600, a wide row starts out
    // of range and comes into it at column 65.
    const struct {
        float m0, m1, tx, ty;
    } transforms[] = {{1, 0, 0.5f, -0.5f},        {1, 0, -1.5f, 2.5f},       {0.8f, 0.6f, 3.5f, -7.25f},
                      {0.6f, -0.8f, 40.5f, 10.5f}, {0.9998477f, 0.0174524f, -0.5f, 0.5f},
                      {-1, 0, 95.5f, 95.5f},       {0, 1, -20.5f, 60.0f},    {1, 0, 65535.5f, 0},
                      {1, 0, -65600.0f, 0},        {1, 0, nan, 0},            {0.7071068f, 0.7071068f, 1e9f, 3}};
    // Widths 70 and 5 are not multiples of eight, so pixels are left over after the groups of
    // eight, and at width 5 there is no full group at all.
    const uint16_t sizes[][2] = {{96, 96}, {40, 196}, {37, 70}, {9, 5}};
    // Every vector tier (the whole-map form maps eight pixels at a time on
    // the wide ones).
    const int32_t levelBefore = zvsimd::SetWideLevel(0);
    for (int32_t level = 0; level <= 3; ++level)
    for (const auto& sz : sizes) {
        zvsimd::SetWideLevel(level);
        // Different seeds make the maps unrelated, so about half the pixels agree and a pixel
        // mapped to the wrong place is likely to change a counter.
        const Maps a = Pattern(sz[0], sz[1], 17, false), b = Pattern(sz[0], sz[1], 29, false);
        for (const auto& tr : transforms)
            for (uint8_t margin : {uint8_t{0}, uint8_t{3}})
                for (uint8_t maskOff : {uint8_t{0}, uint8_t{1}}) {
                    const ST_HMatrix h = Rigid(tr.m0, tr.m1, tr.tx, tr.ty);
                    // Both arrays start at zero because neither side clears the frame count.
                    uint16_t want[6] = {}, got[6] = {};
                    AllReference(a, b, h, want, margin, maskOff != 0);
                    const uint16_t r = All(a, b, h, got, margin, maskOff);
                    SCOPED_TRACE(testing::Message() << "tier " << level << ", " << sz[0] << "x" << sz[1] << " t " << tr.m0 << "," << tr.m1
                                                    << "," << tr.tx << "," << tr.ty << " margin " << int(margin)
                                                    << " maskOff " << int(maskOff));
                    // The return value is the sum of the four quarters, not the overlap size in
                    // want[0].
                    EXPECT_EQ(r, want[1] + want[2] + want[3] + want[4]);
                    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]) << k;
                }
    }
    // Puts the tier back for later tests. The checks above are EXPECTs, which do not leave the
    // function on failure; an ASSERT there would skip this line.
    zvsimd::SetWideLevel(levelBefore);
}

}  // namespace
