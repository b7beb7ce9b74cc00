/*
 * Checks the estimation of a rotation plus shift from matched point pairs, in float and 16-bit
 * form, along with the small math helpers of that code. Most tests build pairs from a known
 * motion, run a fit and compare the returned count, index list and H with that motion. In H,
 * m[0..2] and m[3..5] are the x and y rows that carry a test point onto its reference point, and
 * m[9] is the angle. Refusals are checked through sentinel values left in the outputs, injected
 * allocation failures and a log capture that has to exist before the call whose message it reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/match/zv_consensus.h"
#include "templates/match/zv_rigidfit16.h"

namespace {

constexpr float kPi = 3.14159265f;

// Angle in radians plus a shift, applied to test points to give reference points. With {0.35, 6,
// -4}, test (50, 50) goes to about (35.8, 60.1).
struct Motion {
    float angle, dx, dy;
};

// Synthetic pairs: `inliers` test points scattered over a 96 x 96 frame and
// their images under the motion (with a little noise), then `outliers`
// unrelated pairs. collinear: inlier test points on one line.
struct PairSet {
    // ref[i] and test[i] form one pair, so any reordering has to be applied to both vectors alike.
    std::vector<ST_MatchPair> ref, test;
};

// The seed fixes the generator, but the distributions and std::shuffle may differ between standard
// libraries. The exact points are therefore not portable, and tests should use bounds on counts
// rather than exact numbers.
PairSet MakePairs(const Motion& mo, int inliers, int outliers, bool collinear, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(8.0f, 88.0f);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    PairSet s;
    const float c = std::cos(mo.angle), sn = std::sin(mo.angle);
    for (int i = 0; i < inliers; ++i) {
        float x = pos(rng), y = pos(rng);
        // y is drawn first and then replaced, so the collinear case uses up as many random numbers
        // as the scattered one. With x in 8..88 the line gives y in 14..54, still inside the
        // frame.
        if (collinear) y = 0.5f * x + 10.0f;
        s.test.push_back({x, y, 0.0f, 0});
        s.ref.push_back({c * x - sn * y + mo.dx + noise(rng), sn * x + c * y + mo.dy + noise(rng), 0.0f, 0});
    }
    for (int i = 0; i < outliers; ++i) {
        s.test.push_back({pos(rng), pos(rng), 0.0f, 0});
        s.ref.push_back({pos(rng), pos(rng), 0.0f, 0});
    }
    // Interleave so that outliers are not all at the end.
    std::shuffle(s.ref.begin(), s.ref.end(), std::mt19937(seed + 1));
    // A second generator with the same seed, on a vector of the same length, repeats the
    // permutation used for ref and keeps the pairs together. One generator shared by both shuffles
    // would permute them differently and turn inliers into outliers.
    std::shuffle(s.test.begin(), s.test.end(), std::mt19937(seed + 1));
    return s;
}

using FloatFit = uint16_t (*)(const ST_MatchPair*, const ST_MatchPair*, uint16_t, ST_HMatrix*, uint16_t*);

struct Variant {
    const char* name;
    FloatFit fit;
};

// The entry points share one signature, so a further variant needs just a row here to go through
// all the cases below. The name appears only in failure traces.
const Variant kVariants[] = {
    {"narrow", ZvRansacNewNarrow},
    {"wide", ZvRansacNewWide},
    {"angle", ZvRansacNewAngle},
};

// Each variant recovers the motion from clean pairs, with half outliers and
// from collinear pairs; too few pairs give no consensus and leave H alone.
TEST(FloatConsensus, RecoversKnownMotionAcrossCases) {
    // minCount is a lower bound, not the expected count, because a fit may drop some noisy
    // inliers. Three and four pairs are long enough to pass the length check tested further down,
    // yet must still end without a consensus.
    struct Case {
        const char* name;
        int inliers, outliers;
        bool collinear;
        int minCount;  // 0: expect no consensus
    } cases[] = {
        {"pure inliers", 20, 0, false, 15},
        {"half outliers", 20, 20, false, 12},
        {"collinear", 12, 0, true, 8},
        {"three pairs", 3, 0, false, 0},
        {"four pairs", 4, 0, false, 0},
    };
    const Motion mo{0.35f, 6.0f, -4.0f};
    for (const Variant& v : kVariants) {
        for (const Case& cs : cases) {
            SCOPED_TRACE(std::string(v.name) + " / " + cs.name);
            PairSet s = MakePairs(mo, cs.inliers, cs.outliers, cs.collinear, 7);
            ST_HMatrix H;
            // 42 cannot come from a cosine, so finding it in m[0] afterwards shows that a fit
            // without consensus did not write there.
            for (float& e : H.m) e = 42.0f;
            // The list has room for every pair, the largest possible count. 0xFFFF is no valid
            // index for these sets of at most 40 pairs, so it marks entries that were not written.
            std::vector<uint16_t> list(s.ref.size(), 0xFFFF);
            const uint16_t n =
                v.fit(s.ref.data(), s.test.data(), static_cast<uint16_t>(s.ref.size()), &H, list.data());
            if (cs.minCount == 0) {
                EXPECT_EQ(n, 0);
                EXPECT_EQ(H.m[0], 42.0f);
                continue;
            }
            // ASSERT rather than EXPECT: without a consensus, the checks of H and the list below
            // would only report follow-up errors.
            ASSERT_GE(n, cs.minCount);
            EXPECT_LE(n, cs.inliers);
            EXPECT_NEAR(H.m[9], mo.angle, 0.02f);
            EXPECT_NEAR(H.m[2], mo.dx, 0.6f);
            EXPECT_NEAR(H.m[5], mo.dy, 0.6f);
            // The rotation entries have to agree with the stored angle itself, not just with the
            // true motion, so that m[0], m[1] and m[9] describe one rotation.
            EXPECT_FLOAT_EQ(H.m[0], std::cos(H.m[9]));
            EXPECT_FLOAT_EQ(H.m[1], -std::sin(H.m[9]));
            EXPECT_EQ(H.m[8], 1.0f);
            // Every listed pair is an inlier of the returned motion.
            for (int k = 0; k < n; ++k) {
                const ST_MatchPair& t = s.test[list[k]];
                const ST_MatchPair& r = s.ref[list[k]];
                // The 1.2 pixel bound per axis leaves room for the noise of up to 0.2 in the
                // reference point plus the error of the fitted motion.
                EXPECT_NEAR(H.m[0] * t.x + H.m[1] * t.y + H.m[2], r.x, 1.2f);
                EXPECT_NEAR(H.m[3] * t.x + H.m[4] * t.y + H.m[5], r.y, 1.2f);
            }
        }
    }
}

TEST(FloatConsensus, RefusesMissingSetsAndShortListsWithTheirMessages) {
    zvtest::LogCapture log;
    ST_MatchPair p[3] = {};
    EXPECT_EQ(ZvRansacNewAngle(nullptr, p, 3, nullptr, nullptr), 0);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvRansacNew...(refSet == NULL) || (testSet == NULL)\n"));
    // Length 2 is the largest one this message covers. The array holds three pairs, so the refusal
    // comes from the length argument alone.
    EXPECT_EQ(ZvRansacNewNarrow(p, p, 2, nullptr, nullptr), 0);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvRansacNew...setLength < 3\n"));
}

// A good run first counts the allocations, then each one is made to fail in turn. Every failure
// has to end in a count of 0 with H.m[0] still zero.
TEST(FloatConsensus, EveryAllocationFailureGivesNoConsensus) {
    PairSet s = MakePairs({0.1f, 2.0f, 3.0f}, 12, 0, false, 3);
    // Reset after the pairs are built, so that the count belongs to the fit that follows.
    zvtest::ResetAllocCount();
    ASSERT_GT(ZvRansacNewWide(s.ref.data(), s.test.data(), 12, nullptr, nullptr), 0);
    const int32_t allocs = zvtest::AllocCount();
    // Pins the number of allocations. A change that adds or removes one has to update this 5,
    // while the loop below follows by itself.
    ASSERT_EQ(allocs, 5);
    for (int32_t k = 0; k < allocs; ++k) {
        zvtest::AllocFault fault(k);
        ST_HMatrix H{};
        EXPECT_EQ(ZvRansacNewWide(s.ref.data(), s.test.data(), 12, &H, nullptr), 0) << k;
        EXPECT_EQ(H.m[0], 0.0f);
    }
}

// ZvFastAtan2 takes x first and y second, the reverse of std::atan2: (0, 3) gives pi/2. On the
// negative x axis it gives -pi, where std::atan2 gives +pi for y = +0.
TEST(FastAtan2, WorkedValuesAndSeriesAccuracy) {
    EXPECT_EQ(ZvFastAtan2(0.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(ZvFastAtan2(-1.0f, 0.0f), -kPi);  // y = 0, x < 0 gives -pi
    // At k = 1 the series would sum to about 0.7905 instead of 0.7854, too far off for
    // EXPECT_FLOAT_EQ. Equal magnitudes of x and y therefore need a result that does not come from
    // the series.
    EXPECT_FLOAT_EQ(ZvFastAtan2(1.0f, 1.0f), kPi / 4);
    EXPECT_FLOAT_EQ(ZvFastAtan2(1.0f, -1.0f), -kPi / 4);
    EXPECT_FLOAT_EQ(ZvFastAtan2(-2.0f, 2.0f), 3 * kPi / 4);
    EXPECT_FLOAT_EQ(ZvFastAtan2(-2.0f, -2.0f), -3 * kPi / 4);
    EXPECT_FLOAT_EQ(ZvFastAtan2(0.0f, 3.0f), kPi / 2);
    EXPECT_FLOAT_EQ(ZvFastAtan2(0.0f, -3.0f), -kPi / 2);
    // k = 0.5: 0.5 - 0.125/3 + 0.03125/5 - 0.0078125/7 + 0.001953125/15.
    const float k = 0.5f;
    // The sum is about 0.46360, while the true arc tangent of 0.5 is 0.46365. Comparing with the
    // sum ties the function to this very polynomial, so a more accurate formula would fail here.
    const float a = k - (k * k * k) * 0.33333334f + (k * k * k * k * k) * 0.2f -
                    (k * k * k * k * k * k * k) * 0.14285715f + (k * k * k * k * k * k * k * k * k) * 0.06666667f;
    EXPECT_FLOAT_EQ(ZvFastAtan2(2.0f, 1.0f), a);
    EXPECT_FLOAT_EQ(ZvFastAtan2(-2.0f, -1.0f), -(3.1415927f - a));
    // The series with its 1/15 term stays within 0.006 rad of the true angle.
    for (float t = -3.1f; t < 3.1f; t += 0.01f)
        EXPECT_NEAR(ZvFastAtan2(std::cos(t), std::sin(t)), t, 0.006f) << t;
}

TEST(EstimateRotParms, ExactPairsGiveTheirMotionAndBadArgumentsWriteNothing) {
    // Only the test points of this set are used. The loop below rebuilds each reference point from
    // the test point at the same index, so the shuffle does not matter.
    PairSet s = MakePairs({-0.5f, 10.0f, 2.0f}, 10, 0, false, 11);
    // Remove the noise: the least-squares fit is then exact up to the arc tangent.
    for (size_t i = 0; i < s.ref.size(); ++i) {
        const float c = std::cos(-0.5f), sn = std::sin(-0.5f);
        s.ref[i].x = c * s.test[i].x - sn * s.test[i].y + 10.0f;
        s.ref[i].y = sn * s.test[i].x + c * s.test[i].y + 2.0f;
    }
    std::vector<uint16_t> idx = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    float dx = 0, dy = 0, th = 0;
    ZvEstimateRotParms(&dx, &dy, &th, s.ref.data(), s.test.data(), idx.data(), 10);
    // The shift tolerance follows from the angle tolerance. An error of 0.005 rad at about 68
    // pixels from the origin, the middle of the 8..88 range, moves a point by about 0.34 pixels,
    // hence 0.4 for dx and dy.
    EXPECT_NEAR(th, -0.5f, 0.005f);
    EXPECT_NEAR(dx, 10.0f, 0.4f);
    EXPECT_NEAR(dy, 2.0f, 0.4f);

    zvtest::LogCapture log;
    // Each of the next three calls has a single bad argument: a null output, a zero count, then a
    // null reference set. The 7s must survive all of them, also in the outputs that were valid.
    dx = dy = th = 7.0f;
    ZvEstimateRotParms(&dx, nullptr, &th, s.ref.data(), s.test.data(), idx.data(), 10);
    ZvEstimateRotParms(&dx, &dy, &th, s.ref.data(), s.test.data(), idx.data(), 0);
    ZvEstimateRotParms(&dx, &dy, &th, nullptr, s.test.data(), idx.data(), 10);
    EXPECT_EQ(dx, 7.0f);
    EXPECT_EQ(th, 7.0f);
    EXPECT_TRUE(log.Contains("(dx == NULL) || (dy == NULL) || (dtheta == NULL)"));
    EXPECT_TRUE(log.Contains("(consensusSetIndex == NULL) || (consensusSetNums == 0)"));
    EXPECT_TRUE(log.Contains("ZvEstimateRotParms...(refSet == NULL) || (testSet == NULL)"));
}

// The second argument is the vertex and the result is in degrees. For a, o, b the arms are (10, 0)
// and (0, 20), their dot product is 0, and the angle is 90.
TEST(TriangleAngle, DegenerateAndStraightCases) {
    const ST_Point2f o{10, 10}, a{20, 10}, b{10, 30}, c{0, 10};
    EXPECT_FLOAT_EQ(ZvTriangleAngle2f(&a, &o, &b), 90.0f);
    EXPECT_EQ(ZvTriangleAngle2f(&a, &o, &c), 180.0f);  // opposite directions
    EXPECT_EQ(ZvTriangleAngle2f(&a, &o, &a), 0.0f);
    // The dot product with a zero arm is 0 too, so the cosine becomes 0 / 1 and the result is 90
    // instead of a NaN from 0 / 0.
    EXPECT_FLOAT_EQ(ZvTriangleAngle2f(&o, &o, &a), 90.0f);  // zero arm: product replaced by 1
    EXPECT_FLOAT_EQ(ZvTriangleAngle16({20, 10}, {10, 10}, {10, 30}), 90.0f);
    EXPECT_FLOAT_EQ(ZvTriangleAngle16({10, 10}, {10, 10}, {10, 10}), 90.0f);
    EXPECT_EQ(ZvTriangleAngle16({20, 10}, {10, 10}, {0, 10}), 180.0f);
}

TEST(RelGeomCheck, OrientationAndLengthTolerances) {
    // Differences from the seed; the reference triangle (s, i, j) is
    // counter-clockwise.
    const ST_Point2f a{-10, 0}, a2{0, -10};
    // The cross product of a and a2 is +100, and the mirrored row gives -100, which both checks
    // refuse. The second check is the looser one: with b2 grown from 10 to 11.5 only the first
    // refuses, at 13 both do.
    struct Case {
        ST_Point2f b, b2;
        bool pass1, pass2;
    } cases[] = {
        {{-10, 0}, {0, -10}, true, true},       // same triangle
        {{-10, 0}, {0, 10}, false, false},      // mirrored
        {{-10, 0}, {0, -11.5f}, false, true},   // |i - j| grows by ~1.06
        {{-10, 0}, {0, -13.0f}, false, false},  // grows by ~2.27
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZvRelGeomCheck1(&a, &a2, &c.b, &c.b2), c.pass1);
        EXPECT_EQ(ZvRelGeomCheck2(&a, &a2, &c.b, &c.b2), c.pass2);
    }
    // A degenerate (collinear) triangle passes the orientation test.
    const ST_Point2f l1{-10, 0}, l2{-20, 0}, m1{0, -10}, m2{0, -20};
    // Both cross products are 0 and the side lengths 10, 20 and 10 agree, so neither the
    // orientation nor the lengths can refuse this pair of triangles.
    EXPECT_TRUE(ZvRelGeomCheck1(&l1, &l2, &m1, &m2));
}

// ---- 16-bit path -----------------------------------------------------------

struct Pairs16 {
    std::vector<ST_Point16> ref, test;
};

// Rounding adds up to half a pixel per axis on each side of a pair, on top of the noise, so the
// 16-bit tests need wider tolerances than the float ones. std::lround takes halves away from zero,
// for example -2.5 to -3.
Pairs16 ToPoints16(const PairSet& s) {
    Pairs16 p;
    for (size_t i = 0; i < s.ref.size(); ++i) {
        p.ref.push_back({static_cast<int16_t>(std::lround(s.ref[i].x)), static_cast<int16_t>(std::lround(s.ref[i].y))});
        p.test.push_back(
            {static_cast<int16_t>(std::lround(s.test[i].x)), static_cast<int16_t>(std::lround(s.test[i].y))});
    }
    return p;
}

TEST(RansacNew16, RecoversMotionWithOrWithoutOutputs) {
    const Motion mo{-0.25f, -5.0f, 7.0f};
    Pairs16 p = ToPoints16(MakePairs(mo, 24, 16, false, 5));
    const uint16_t n = static_cast<uint16_t>(p.ref.size());
    ST_HMatrix H{};
    std::vector<uint16_t> list(n);
    const uint16_t count = ZvRansacNew16(p.ref.data(), p.test.data(), n, &H, list.data());
    ASSERT_GE(count, 12);
    EXPECT_NEAR(H.m[9], mo.angle, 0.04f);
    EXPECT_NEAR(H.m[2], mo.dx, 1.5f);
    EXPECT_NEAR(H.m[5], mo.dy, 1.5f);
    // Without H and list the count is the same.
    EXPECT_EQ(ZvRansacNew16(p.ref.data(), p.test.data(), n, nullptr, nullptr), count);
    std::vector<uint16_t> list2(n);
    EXPECT_EQ(ZvRansacNew16(p.ref.data(), p.test.data(), n, nullptr, list2.data()), count);
    // Only the first count entries are compared, since nothing is promised about the rest of the
    // list.
    EXPECT_TRUE(std::equal(list.begin(), list.begin() + count, list2.begin()));
    EXPECT_EQ(ZvRansacNew16(p.ref.data(), p.test.data(), 3, &H, nullptr), 0);
}

TEST(RansacNew16, FailedMatrixLogsItsRow) {
    Pairs16 p = ToPoints16(MakePairs({0, 0, 0}, 8, 0, false, 2));
    zvtest::LogCapture log;
    // Index 1 fails the second allocation, which has to be row 0 of the matrix for the message
    // below. An allocation added ahead of it would shift the index.
    zvtest::AllocFault fault(1);
    EXPECT_EQ(ZvRansacNew16(p.ref.data(), p.test.data(), 8, nullptr, nullptr), 0);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvRansacNew...pDArray[0] == NULL\n"));
}

TEST(EstimateRotParms16, LargeSetsOfFarPointsStayExact) {
    // 400 pairs of coordinates near 30000: the plain 32-bit sums would overflow.
    std::vector<ST_Point16> ref, test;
    const float a = 0.2f, c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 400; ++i) {
        // The largest values are 30199 and 29299, within int16_t. One product of such coordinates
        // is about 9e8, so three of them already exceed a signed 32-bit sum and five an unsigned
        // one.
        const int16_t x = static_cast<int16_t>(30000 + (i * 37) % 200), y = static_cast<int16_t>(29000 + (i * 53) % 300);
        test.push_back({x, y});
        // The rotation is about (30000, 29000) to keep the results in range. About the origin, y
        // would become about 5960 + 28422 = 34382, beyond the int16_t limit of 32767.
        const float cx = x - 30000.0f, cy = y - 29000.0f;
        ref.push_back({static_cast<int16_t>(std::lround(c * cx - s * cy + 30000.0f)),
                       static_cast<int16_t>(std::lround(s * cx + c * cy + 29000.0f))});
    }
    std::vector<uint16_t> idx(400);
    for (int i = 0; i < 400; ++i) idx[i] = static_cast<uint16_t>(i);
    float dx = 0, dy = 0, th = 0;
    ZvEstimateRotParms16(&dx, &dy, &th, ref.data(), test.data(), idx.data(), 400);
    // The shift is not compared. It refers to the origin, about 41700 pixels away, so an angle
    // error of just 0.001 rad would change it by about 42 pixels.
    EXPECT_NEAR(th, a, 0.01f);
}

TEST(Ransac, RecoversMotionAndAlwaysWritesATransform) {
    const Motion mo{0.3f, 4.0f, -6.0f};
    Pairs16 p = ToPoints16(MakePairs(mo, 20, 6, false, 9));
    const uint16_t n = static_cast<uint16_t>(p.ref.size());
    ST_HMatrix H{};
    std::vector<uint16_t> inl(n);
    const uint16_t count = ZvRansac(p.ref.data(), p.test.data(), n, &H, inl.data());
    EXPECT_GE(count, 13);
    EXPECT_NEAR(H.m[9], mo.angle, 0.05f);
    EXPECT_NEAR(H.m[2], mo.dx, 2.0f);
    EXPECT_NEAR(H.m[5], mo.dy, 2.0f);

    // Too few consistent pairs: the identity, never the caller's old contents.
    for (float& e : H.m) e = 9.0f;
    // No two of these pairs fit one rigid motion, because every side differs in length: about 49
    // against 9, 69 against 19, and 83 against 19.
    const ST_Point16 r3[3] = {{1, 1}, {50, 2}, {3, 70}}, t3[3] = {{1, 1}, {10, 2}, {3, 20}};
    EXPECT_EQ(ZvRansac(r3, t3, 3, &H, inl.data()), 0);
    // EXPECT_EQ treats -0.0f and 0.0f as equal, so the sign of the zero in m[1] is not tested. The
    // last two entries are m[8] = 1 and the angle 0.
    const float id[10] = {1, -0.0f, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(H.m[k], id[k]) << k;
    // Filled again so that the identity found after the failed allocation must come from that call
    // and not from the one before.
    for (float& e : H.m) e = 9.0f;
    {
        zvtest::AllocFault fault(0);
        zvtest::LogCapture log;
        EXPECT_EQ(ZvRansac(p.ref.data(), p.test.data(), n, &H, inl.data()), 0);
        EXPECT_TRUE(log.Contains("zorvanite-lib:ZvRansac...d == NULL\n"));
    }
    EXPECT_EQ(H.m[0], 1.0f);
}

TEST(TwoPairTransform, QuarterTurnsAndGeneralAngles) {
    // theta is expected in 0..2*pi, so a quarter turn clockwise is 3*pi/2 and not -pi/2. The NAN
    // rows have point distances of 14.1 against 10, which no rigid motion can match, so only their
    // angle is compared.
    struct Case {
        ST_Point16 r[2], t[2];
        float theta;
        float dx, dy;
    } cases[] = {
        {{{0, 10}, {0, 0}}, {{10, 0}, {0, 0}}, kPi / 2, 0, 0},       // dr = (-dt.y, dt.x)
        {{{0, -10}, {0, 0}}, {{10, 0}, {0, 0}}, 3 * kPi / 2, 0, 0},  // dr = (dt.y, -dt.x)
        {{{15, 7}, {5, 7}}, {{10, 0}, {0, 0}}, 0.0f, 5, 7},
        {{{-10, 3}, {0, 3}}, {{10, 0}, {0, 0}}, kPi, 0, 3},
        {{{10, 10}, {0, 0}}, {{10, 0}, {0, 0}}, kPi / 4, NAN, NAN},
        {{{10, -10}, {0, 0}}, {{10, 0}, {0, 0}}, 7 * kPi / 4, NAN, NAN},
    };
    for (const Case& c : cases) {
        // Starting from 1 shows that a result of 0 was really written.
        float dx = 1, dy = 1, th = 1;
        ZvTwoPairTransform(c.r, c.t, &dx, &dy, &th);
        EXPECT_NEAR(th, c.theta, 1e-5f);
        if (std::isnan(c.dx)) continue;
        EXPECT_NEAR(dx, c.dx, 1e-4f);
        EXPECT_NEAR(dy, c.dy, 1e-4f);
    }
}

TEST(CountInliers16, ReferenceFirstThenTestPointsThatTheMotionMoves) {
    // With the shift (10, 10) the L1 errors are 0 for pair 0, 1 for pair 1 and 70 + 70 = 140 for
    // pair 2, so only the first two count.
    const ST_Point16 ref[3] = {{15, 20}, {40, 20}, {90, 90}};
    const ST_Point16 test[3] = {{5, 10}, {30, 11}, {10, 10}};
    uint16_t out[3] = {};
    // Test points moved by (10, 10) land on the reference points 0 and 1.
    EXPECT_EQ(ZvCountInliers16(out, ref, test, 3, 10.0f, 10.0f, 0.0f), 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    // The L1 bound is strict: |ex| + |ey| = 3 is in, 4 is out.
    const ST_Point16 r1[1] = {{12, 11}}, t1[1] = {{0, 0}};
    // The moved point (10, 10) misses (12, 11) by 2 + 1 = 3. With dy = 9 in the next call the miss
    // is 2 + 2 = 4.
    EXPECT_EQ(ZvCountInliers16(out, r1, t1, 1, 10.0f, 10.0f, 0.0f), 1);
    EXPECT_EQ(ZvCountInliers16(out, r1, t1, 1, 10.0f, 9.0f, 0.0f), 0);
}

TEST(RansacHelpers, MaxIndexDistancesAndCandidateRemoval) {
    const int16_t v[5] = {3, 7, 2, 7, 1};
    EXPECT_EQ(ZvMaxValueIndex(v, 5), 1);  // first of two equal maxima
    {
        zvtest::LogCapture log;
        // 0 is also a valid index, so the return value cannot tell a null array from a maximum at
        // the front. Only the log message does.
        EXPECT_EQ(ZvMaxValueIndex(nullptr, 5), 0);
        EXPECT_TRUE(log.Contains("zorvanite-lib:ZvMaxValueIndex...s == NULL\n"));
    }
    const ST_Point16 a{0, 0}, b{200, 200}, c{3, -4};
    // The result is 16 bits wide, so 80000 wraps to 14464. Values are comparable only for points
    // less than 256 pixels apart, where the square stays below 65536.
    EXPECT_EQ(ZvPointDistSq16(&a, &b), static_cast<uint16_t>(80000 % 65536));
    EXPECT_FLOAT_EQ(ZvPointDist16(&a, &c), 5.0f);

    // Candidates 0..3 (input pairs 0, 2, 5, 7); removing inputs 0 and 5 keeps
    // 2 and 7 with their matrix entries.
    int16_t imp[4] = {4, 3, 2, 1};
    uint16_t idx[4] = {0, 2, 5, 7};
    // Each entry holds its own position, row * 4 + column, so a moved value tells where it came
    // from: 13 is row 3, column 1.
    uint8_t m[16];
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 4; ++q) m[r * 4 + q] = static_cast<uint8_t>(r * 4 + q);
    uint16_t count = 4;
    // These are input pair numbers, not positions among the candidates. Inputs 0 and 5 sit at
    // positions 0 and 2, which leaves positions 1 and 3.
    const uint16_t inl[2] = {0, 5};
    ZvUpdateItems(imp, idx, 4, &count, m, 2, inl);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(idx[0], 2);
    EXPECT_EQ(idx[1], 7);
    EXPECT_EQ(imp[0], 3);
    EXPECT_EQ(imp[1], 1);
    EXPECT_EQ(m[0], 5);   // old (1, 1)
    EXPECT_EQ(m[1], 7);   // old (1, 3)
    // The row stride stays 4 after the removal, so the second row of the smaller matrix still
    // starts at m[4] and not at m[2].
    EXPECT_EQ(m[4], 13);  // old (3, 1)
    EXPECT_EQ(m[5], 15);  // old (3, 3)
}

TEST(FastSinCos, FollowTheLibraryFunctionsOverSeveralTurns) {
    // The range covers about 1.4 turns to each side, so the argument has to be reduced correctly
    // for both signs.
    for (float x = -9.0f; x <= 9.0f; x += 0.01f) {
        EXPECT_NEAR(ZvFastSin(x), std::sin(x), 2e-4f) << x;
        EXPECT_NEAR(ZvFastCos(x), std::cos(x), 2e-4f) << x;
    }
    EXPECT_EQ(ZvFastSin(0.0f), 0.0f);
    EXPECT_EQ(ZvFastCos(0.0f), 1.0f);
    EXPECT_TRUE(std::isnan(ZvFastSin(INFINITY)));
    // 1e20 does not fit an integer type of 64 bits, so the turns cannot be counted in one. The
    // expected value uses the remainder by the float 2*pi, because over so many turns its rounding
    // error makes the result differ from std::cos(1e20f).
    EXPECT_NEAR(ZvFastCos(1e20f), std::cos(std::fmod(1e20f, 6.2831855f)), 2e-4f);
}

TEST(ScaleBiasCheck, FlagsAConsistentlyScaledSet) {
    // Test distances 10 % longer than the reference ones around the pivot.
    std::vector<ST_MatchPair> ref, test;
    // Point 0 is (10, 10), the centre of the scaling, so it stays in place and can serve as the
    // pivot. Point 1 goes from (19, 25) to (19.9, 26.5).
    for (int i = 0; i < 8; ++i) {
        const float x = 10.0f + 9.0f * i, y = 10.0f + 5.0f * ((i * 3) % 7);
        ref.push_back({x, y, 0, 0});
        test.push_back({10.0f + 1.1f * (x - 10.0f), 10.0f + 1.1f * (y - 10.0f), 0, 0});
    }
    std::vector<uint16_t> list = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<int16_t> flags(8, 0);
    EXPECT_FALSE(ZvScaleBiasCheck2f(ref.data(), test.data(), 8, list.data(), flags.data(), 8, 0));
    // The flag is a global that outlives the call. The biased set has to run first, as otherwise
    // the later check for 0 would not show that the flag was cleared.
    EXPECT_EQ(gScaleBiasFlag2f, 1);
    // Nothing to count: passes, and pivot 0 clears the flag.
    EXPECT_TRUE(ZvScaleBiasCheck2f(ref.data(), test.data(), 1, list.data(), flags.data(), 8, 0));
    EXPECT_EQ(gScaleBiasFlag2f, 0);

    std::vector<ST_Point16> r16, t16;
    for (size_t i = 0; i < ref.size(); ++i) {
        // Reference coordinates are whole numbers, so the cast loses nothing. The scaled ones need
        // rounding: 19.9 becomes 20, while truncation to 19 would hide the scale at that point.
        r16.push_back({static_cast<int16_t>(ref[i].x), static_cast<int16_t>(ref[i].y)});
        t16.push_back({static_cast<int16_t>(std::lround(test[i].x)), static_cast<int16_t>(std::lround(test[i].y))});
    }
    EXPECT_FALSE(ZvScaleBiasCheck16(r16.data(), t16.data(), 8, list.data(), flags.data(), 8, 0));
    EXPECT_EQ(gScaleBiasFlag16, 1);
}

}  // namespace
