/*
 * Checks how two captures of equal size are judged unchanged or changed, from the single steps up
 * to the whole decision. Synthetic captures with a known shift pass through gradient, point
 * detection, patch scoring and pairing; a matched pair then meets coverage and the finger
 * classifier in a verdict of 0, 1 or 2. Detected points are compared with a plain reference
 * detector written here. The thresholds are shared globals, so the fixture sets them before each
 * test and resets them afterwards. The last test makes single allocations fail and checks the
 * returned codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/zv_state.h"
#include "support/alloc_fault.h"
#include "quality/zv_change.h"
#include "quality/zv_nonfinger.h"
#include "toolkit/zv_image.h"

namespace {

// Dark spots of different depths on a ridge-like light background, every
// 16 pixels; the spots make isolated gradient peaks.
std::vector<uint8_t> Capture(int32_t w, int32_t h, int32_t shiftX, int32_t shiftY, uint32_t seed) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Sampling the pattern at x - shiftX moves ridges and spots together: with shiftX 8,
            // the spot centred on 8 appears at column 16.
            const int32_t X = x - shiftX;
            const int32_t Y = y - shiftY;
            double val = 170 + 20 * std::sin((X * 0.7 + Y * 0.5) * 2.0 * 3.14159265358979 / 9.0);
            for (int32_t cy = 8; cy < h + 16; cy += 16)
                for (int32_t cx = 8; cx < w + 16; cx += 16) {
                    // Neighbouring spots get different depths, which helps a patch pair with its
                    // own moved copy: with seed 0, (8, 8) gives 60 + 80 % 50 = 90 and (24, 8)
                    // gives 60 + 192 % 50 = 102.
                    const double depth = 60 + ((cx * 7 + cy * 3 + static_cast<int32_t>(seed)) % 50);
                    const double d2 = (X - cx) * (X - cx) + (Y - cy) * (Y - cy);
                    // The full depth is taken off at the centre; 8 pixels away, halfway to the
                    // next spot, the factor is exp(-8), about 0.0003, so neighbours do not merge.
                    val -= depth * std::exp(-d2 / 8.0);
                }
            v[y * w + x] = static_cast<uint8_t>(std::clamp(val, 0.0, 255.0));
        }
    return v;
}

// Mirrors about the edge pixel without repeating it: for n = 5, -2 becomes 2 and 6 becomes 2. It
// reflects once only, so the radius of 2 used below needs n of at least 3.
int32_t Reflect(int32_t k, int32_t n) { return k < 0 ? -k : (k >= n ? 2 * (n - 1) - k : k); }

// Direct form of the point detector.
std::vector<ST_ChangePoint> DetectRef(const std::vector<uint8_t>& img, int32_t rows, int32_t cols) {
    std::vector<uint8_t> smooth(img.size());
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            int32_t s = 0;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) s += img[Reflect(y + dy, rows) * cols + Reflect(x + dx, cols)];
            // The mean is truncated, not rounded; the detector under test has to do the same, as
            // one grey level can change which pixels are peaks.
            smooth[y * cols + x] = static_cast<uint8_t>(s / 25);
        }
    std::vector<float> mag(img.size());
    // The gradient comes from the library, so this reference covers smoothing, peak search and
    // point order, while the Sobel step has its own test. EXPECT is used because gtest's ASSERT
    // cannot return from a non-void function.
    EXPECT_EQ(ZvSobelMagnitude(smooth.data(), rows, cols, mag.data()), 0);
    std::vector<ST_ChangePoint> pts;
    // A margin of 7 keeps the whole 15 x 15 patch inside the image. A side of 15 leaves one
    // candidate position, a side of 14 none.
    for (int32_t y = 7; y <= rows - 8; ++y)
        for (int32_t x = 7; x <= cols - 8; ++x) {
            const float m = mag[y * cols + x];
            if (m < 2.0f) continue;
            bool peak = true;
            // The 21 x 21 window is clipped at the borders, and only a strictly larger magnitude
            // suppresses, so equal peaks all survive.
            for (int32_t yy = std::max(0, y - 10); yy <= std::min(rows - 1, y + 10); ++yy)
                for (int32_t xx = std::max(0, x - 10); xx <= std::min(cols - 1, x + 10); ++xx)
                    if (mag[yy * cols + xx] > m) peak = false;
            // Points are kept in raster order and capped at 50, so in a crowded image the lower
            // ones are dropped.
            if (peak && pts.size() < 50) pts.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
        }
    return pts;
}

class Change : public ::testing::Test {
protected:
    void SetUp() override {
        ZvResetSharedState();
        ZvSetChangeCoverThr(10.0f);
        ZvSetChangeMoveThr(5.0f);
        ZvSetChangePatchThr(2.0f);
    }
    void TearDown() override { ZvResetSharedState(); }
};

// At column 1 the Sobel sum is (10 - 0) * (1 + 2 + 1) = 40, and the same at column 2; the frame
// repeats these values. Two rows leave no inner pixel and are refused.
TEST_F(Change, SobelMagnitudeFrameCopiesItsInnerNeighbour) {
    // Vertical step between columns 1 and 2 of a 4 x 4 plane.
    const uint8_t img[16] = {0, 0, 10, 10, 0, 0, 10, 10, 0, 0, 10, 10, 0, 0, 10, 10};
    float m[16];
    ASSERT_EQ(ZvSobelMagnitude(img, 4, 4, m), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(m[y * 4 + x], 40.0f) << y << "," << x;
    EXPECT_EQ(ZvSobelMagnitude(img, 2, 4, m), -1);
}

TEST_F(Change, PointsMatchTheDirectDetector) {
    // The last two sizes sit on the margin limit: 15 x 15 has the single candidate (7, 7), and 40
    // x 14 has none. The pairs are width first, but the detector takes rows first.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{96, 96}, std::pair{15, 15}, std::pair{40, 14}}) {
        auto img = Capture(w, h, 0, 0, 1);
        ST_ChangePointList list{};
        ASSERT_EQ(ZvInitChangePointList(&list), 0);
        ASSERT_EQ(ZvDetectChangePoints(img.data(), h, w, &list), 0);
        auto want = DetectRef(img, h, w);
        ASSERT_EQ(list.count, static_cast<int32_t>(want.size())) << w << "x" << h;
        for (int32_t i = 0; i < list.count; ++i) {
            EXPECT_EQ(list.points[i].x, want[i].x);
            EXPECT_EQ(list.points[i].y, want[i].y);
        }
        if (h <= 14 || w <= 14) {
            EXPECT_EQ(list.count, 0);
        } else if (w >= 64) {
            EXPECT_GT(list.count, 4);
        }
        ZvFreeChangePointList(&list);
        EXPECT_EQ(list.points, nullptr);
    }
}

TEST_F(Change, PlateauGivesSeveralPointsAndFlatGivesNone) {
    std::vector<uint8_t> flat(40 * 40, 90);
    ST_ChangePointList list{};
    ASSERT_EQ(ZvInitChangePointList(&list), 0);
    ASSERT_EQ(ZvDetectChangePoints(flat.data(), 40, 40, &list), 0);
    EXPECT_EQ(list.count, 0);
    // A long straight step: equal magnitudes along it, none suppresses another.
    std::vector<uint8_t> step(40 * 40, 50);
    // Smoothing turns the step into 50, 80, 110, 140, 170, 200, so columns 18 to 21 share the
    // magnitude 4 * 60 = 240 on every row, and many equal peaks remain.
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 20; x < 40; ++x) step[y * 40 + x] = 200;
    ASSERT_EQ(ZvDetectChangePoints(step.data(), 40, 40, &list), 0);
    EXPECT_GT(list.count, 10);
    EXPECT_EQ(ZvDetectChangePoints(nullptr, 40, 40, &list), -1);
    ZvFreeChangePointList(&list);
}

TEST_F(Change, PatchScoresAndPatches) {
    std::vector<uint8_t> img(20 * 20);
    for (int32_t i = 0; i < 400; ++i) img[i] = static_cast<uint8_t>(i % 251);
    int16_t a[225], b[225];
    // A position is packed with y in the high 16 bits and x in the low ones. The patch reaches 7
    // pixels each way, so its last entry here is (9, 10).
    ZvGetPatch15(img.data(), 20, 20, (3 << 16) | 2, a);  // x 2, y 3
    EXPECT_EQ(a[0], -1);                                  // (-5, -4) outside
    EXPECT_EQ(a[7 * 15 + 7], img[3 * 20 + 2]);
    EXPECT_EQ(a[14 * 15 + 14], img[10 * 20 + 9]);
    EXPECT_EQ(ZvPatchScore(a, a), 0.0f);
    // Entries of -1 mark pixels outside the image and must stay -1, or they would count as valid
    // in the score.
    for (int32_t i = 0; i < 225; ++i) b[i] = a[i] < 0 ? -1 : static_cast<int16_t>(a[i] + 9);
    EXPECT_EQ(ZvPatchScore(a, b), 0.0f);  // a constant offset is no difference
    // No entry is valid in both patches, so there is nothing to compare and the score is the worst
    // possible.
    std::fill(a, a + 225, -1);
    std::fill(b, b + 225, 100);
    EXPECT_EQ(ZvPatchScore(a, b), FLT_MAX);
    a[0] = 10;
    a[1] = 12;  // differences -90 and -88: mean -89, squares 1 + 1
    // The score is the root of the summed squares divided by the count of shared pixels, sqrt(2) /
    // 2, not a root mean square, which would be 1.
    EXPECT_FLOAT_EQ(ZvPatchScore(a, b), static_cast<float>(std::sqrt(2.0) / 2.0));
    int32_t valid = 5;
    EXPECT_EQ(ZvPatchScoreAt(img.data(), 20, 20, a, (100 << 16) | 100, &valid), FLT_MAX);
    EXPECT_EQ(valid, -1);
    ZvGetPatch15(img.data(), 20, 20, (10 << 16) | 10, a);
    EXPECT_EQ(ZvPatchScoreAt(img.data(), 20, 20, a, (10 << 16) | 10, &valid), 0.0f);
    EXPECT_EQ(valid, 0);
}

// The minimum 0.5 occurs twice in row 1, and the scan keeps column 1. Taking it blanks row 1 and
// column 1, leaving 5 and 3 in row 0, so the next result is 3. The position is stored column
// first, then row.
TEST_F(Change, TakeBestPairPrefersTheFirstOfEqualsAndBlanks) {
    float s[6] = {5, 1, 3, 1, 0.5f, 0.5f};  // 2 rows x 3 columns
    int16_t pos[2];
    EXPECT_EQ(ZvTakeBestPair(s, 2, 3, pos), 0.5f);
    EXPECT_EQ(pos[0], 1);
    EXPECT_EQ(pos[1], 1);
    EXPECT_EQ(s[1], FLT_MAX);
    EXPECT_EQ(s[3], FLT_MAX);
    EXPECT_EQ(s[5], FLT_MAX);
    EXPECT_EQ(ZvTakeBestPair(s, 2, 3, pos), 3.0f);
    EXPECT_EQ(pos[0], 2);
    EXPECT_EQ(pos[1], 0);
}

TEST_F(Change, MatchPairsByRisingScoreEachPointOnce) {
    auto a = Capture(64, 64, 0, 0, 0);
    auto b = Capture(64, 64, 2, 1, 0);
    ST_ChangePointList l1{}, l2{};
    ASSERT_EQ(ZvInitChangePointList(&l1), 0);
    ASSERT_EQ(ZvInitChangePointList(&l2), 0);
    ASSERT_EQ(ZvDetectChangePoints(a.data(), 64, 64, &l1), 0);
    ASSERT_EQ(ZvDetectChangePoints(b.data(), 64, 64, &l2), 0);
    ASSERT_GT(l1.count, 1);
    ASSERT_GT(l2.count, 1);
    // A point joins at most one pair, so the shorter list bounds the result, and the output array
    // needs that many records.
    const int32_t n = std::min(l1.count, l2.count);
    std::vector<ST_PatchPair> pairs(static_cast<size_t>(n));
    ASSERT_EQ(ZvMatchChangePoints(a.data(), b.data(), 64, 64, &l1, &l2, pairs.data()), 0);
    for (int32_t i = 1; i < n; ++i) EXPECT_LE(pairs[i - 1].score, pairs[i].score);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            EXPECT_FALSE(pairs[i].x1 == pairs[j].x1 && pairs[i].y1 == pairs[j].y1);
            EXPECT_FALSE(pairs[i].x2 == pairs[j].x2 && pairs[i].y2 == pairs[j].y2);
        }
    EXPECT_EQ(ZvMatchChangePoints(a.data(), nullptr, 64, 64, &l1, &l2, pairs.data()), -2);
    // Counts above the list capacity of 50 are refused. An empty list is valid and gives 0, but a
    // null output is refused even then.
    l1.count = 51;
    EXPECT_EQ(ZvMatchChangePoints(a.data(), b.data(), 64, 64, &l1, &l2, pairs.data()), -2);
    l1.count = 0;
    EXPECT_EQ(ZvMatchChangePoints(a.data(), b.data(), 64, 64, &l1, &l2, nullptr), -2);
    EXPECT_EQ(ZvMatchChangePoints(a.data(), b.data(), 64, 64, &l1, &l2, pairs.data()), 0);
    ZvFreeChangePointList(&l1);
    ZvFreeChangePointList(&l2);
}

// Without a pair, a coverage change above 10 gives 2 and the finger flags are ignored. With a
// pair, a poor score, a move above 5 or differing flags give 2; a still pair gives 1 if coverage
// rose or fell by more than 10, else 0.
TEST_F(Change, JudgeDecisionTable) {
    auto pack = [](bool finger, int32_t cov) {
        // Coverage travels in the high 32 bits and the finger flag in bit 0, the packed form the
        // judge takes.
        return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(cov)) << 32) | (finger ? 1 : 0);
    };
    const ST_PatchPair still{0.5f, 10, 10, 10, 12};   // moved 2
    const ST_PatchPair far{0.5f, 10, 10, 16, 18};     // moved 10
    const ST_PatchPair unsure{2.5f, 10, 10, 10, 10};  // score above the patch threshold
    struct Case {
        const ST_PatchPair* pair;
        bool f1, f2;
        int32_t c1, c2;
        int32_t want;
    } cases[] = {
        {nullptr, true, true, 80, 80, 0},    {nullptr, true, true, 80, 91, 2},
        {nullptr, true, false, 80, 85, 0},   // no pair: only the coverage counts
        {&still, true, true, 80, 85, 0},     {&still, true, false, 80, 80, 2},
        {&still, true, true, 80, 95, 1},     {&far, true, true, 80, 95, 2},
        {&far, true, true, 80, 80, 2},       {&unsure, true, true, 80, 95, 2},
        {&unsure, false, false, 80, 80, 2},  {&still, true, true, 95, 80, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZvJudgeChange(c.pair, c.pair != nullptr, pack(c.f1, c.c1), pack(c.f2, c.c2)), c.want)
            << (c.pair ? c.pair->x2 : -1) << " " << c.f1 << c.f2 << " " << c.c1 << "/" << c.c2;
    ZvSetChangeMoveThr(FLT_MAX);
    EXPECT_EQ(ZvJudgeChange(&far, 1, pack(true, 50), pack(true, 50)), 0);
}

TEST_F(Change, WholeDecisionOnCaptures) {
    auto a = Capture(80, 64, 0, 0, 0);
    EXPECT_EQ(ZvEnrollSpeedFastJustify(a.data(), a.data(), 80, 64), 0);

    // No points in either: the coverage alone decides.
    std::vector<uint8_t> dark(80 * 64, 100), half(80 * 64, 100);
    // Half of the rows turn white, far beyond the coverage limit of 10. The uniform image has no
    // gradient and so no points, hence no pair can form.
    std::fill(half.begin(), half.begin() + 80 * 32, 255);
    EXPECT_EQ(ZvEnrollSpeedFastJustify(dark.data(), dark.data(), 80, 64), 0);
    EXPECT_EQ(ZvEnrollSpeedFastJustify(dark.data(), half.data(), 80, 64), 2);

    // Both accepted as fingers (no probability is below -1): the displacement decides.
    ZvSetNonFingerThreshold(0, -1.0f);
    auto moved1 = Capture(80, 64, 1, 0, 0);
    EXPECT_EQ(ZvEnrollSpeedFastJustify(a.data(), moved1.data(), 80, 64), 0);
    // The last 16 of 64 rows turn white. With a move of only 1 pixel, the verdict becomes 1 rather
    // than 2.
    std::fill(moved1.end() - 80 * 16, moved1.end(), 255);  // coverage falls by 25 points
    EXPECT_EQ(ZvEnrollSpeedFastJustify(a.data(), moved1.data(), 80, 64), 1);
    auto moved8 = Capture(80, 64, 8, 0, 0);
    EXPECT_EQ(ZvEnrollSpeedFastJustify(a.data(), moved8.data(), 80, 64), 2);
    ZvSetChangeMoveThr(9.0f);
    EXPECT_EQ(ZvEnrollSpeedFastJustify(a.data(), moved8.data(), 80, 64), 0);
    ZvSetChangeMoveThr(5.0f);

    // The classifier accepts one and rejects the other.
    auto b = Capture(80, 64, 0, 0, 0);
    for (size_t i = 0; i < b.size(); i += 3) b[i] = static_cast<uint8_t>(b[i] / 2);
    float pa = 0.0f, pb = 0.0f;
    // The return code is ignored because a rejected capture still stores its probability.
    ZvNonFingerFeaturePredict(a.data(), 80, 64, &pa);
    ZvNonFingerFeaturePredict(b.data(), 80, 64, &pb);
    ASSERT_NE(pa, pb);
    // A threshold midway between the two probabilities puts one capture on each side, so the
    // finger flags differ.
    ZvSetNonFingerThreshold(0, (pa + pb) / 2.0f);
    EXPECT_EQ(ZvEnrollSpeedFastJustify(a.data(), b.data(), 80, 64), 2);
    EXPECT_EQ(ZvEnrollSpeedFastJustify(nullptr, b.data(), 80, 64), -1);
}

TEST_F(Change, ListsAndPairRecords) {
    EXPECT_EQ(ZvInitChangePointList(nullptr), -1);
    EXPECT_EQ(ZvFreeChangePointList(nullptr), -1);
    EXPECT_EQ(ZvAllocPatchPairs(0, 5), nullptr);
    EXPECT_EQ(ZvAllocPatchPairs(5, -1), nullptr);
    // The smaller of the two counts sets the number of records, so p[2] is the last one. The
    // caller owns the array and frees it.
    ST_PatchPair* p = ZvAllocPatchPairs(7, 3);
    ASSERT_NE(p, nullptr);
    p[2].score = 1.0f;  // three records
    ZvSafeFree(p);
    EXPECT_EQ(sizeof(ST_PatchPair), 12u);
    EXPECT_EQ(ZvSetChangeCoverThr(3.5f), 3.5f);
    EXPECT_EQ(gChangeCoverThr, 3.5f);
}

TEST_F(Change, ShortagesAreReported) {
    auto a = Capture(48, 40, 0, 0, 0);
    ST_ChangePointList list{};
    ASSERT_EQ(ZvInitChangePointList(&list), 0);
    // Each pair is the zero-based index of the allocation that fails and the code expected for it.
    for (auto [k, code] : {std::pair{0, -4}, std::pair{1, -4}, std::pair{2, -3}, std::pair{3, -2}}) {
        zvtest::AllocFault fault(k);
        EXPECT_EQ(ZvDetectChangePoints(a.data(), 40, 48, &list), code) << k;
    }
    ZvFreeChangePointList(&list);
    {
        zvtest::AllocFault fault(0);
        EXPECT_EQ(ZvInitChangePointList(&list), -2);
    }

    auto b = Capture(48, 40, 1, 0, 0);
    // With -1 nothing fails, but allocations are counted, which gives the sweep its length and the
    // undisturbed verdict.
    zvtest::FailAllocAfter(-1);
    const int32_t clean = ZvEnrollSpeedFastJustify(a.data(), b.data(), 48, 40);
    const int32_t total = zvtest::AllocCount();
    for (int32_t k = 0; k < total; ++k) {
        zvtest::AllocFault fault(k);
        // A failure in the classifier flips one finger flag, which can turn the verdict into 2;
        // one elsewhere returns -1.
        const int32_t r = ZvEnrollSpeedFastJustify(a.data(), b.data(), 48, 40);
        // A shortage inside the classifier only makes that capture "not a finger".
        EXPECT_TRUE(r == -1 || r == clean || r == 2) << k << " gave " << r;
    }
    {
        // The last allocations belong to the pairing: those fail the call.
        zvtest::AllocFault fault(total - 1);
        EXPECT_EQ(ZvEnrollSpeedFastJustify(a.data(), b.data(), 48, 40), -1);
    }
}

}  // namespace
