/*
 * Checks polygon overlap, containment, orientation and measures, as well as the creation and
 * release of contours. Input polygons are views over vectors owned by the test, while results go
 * into contours whose storage comes from the library and whose capacity limits what can be
 * written. Frame tests pass a 2 x 3 motion matrix and compare the overlap of the moved and the
 * fixed frame with areas worked out by hand. Views must not be released through the library, and
 * owned contours must be.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/alloc_fault.h"
#include "templates/match/zv_contour.h"

namespace {

// A contour over a test-owned vector (never released through the library).
ST_Contour View(std::vector<ST_Point2f>& pts) { return ST_Contour{static_cast<int32_t>(pts.size()), static_cast<int32_t>(pts.size()), pts.data()}; }

// Ties the release to the scope, so the storage is freed even when an ASSERT leaves the test
// early. Do not copy it: both copies would release the same items.
struct OwnedContour {
    ST_Contour c{};
    explicit OwnedContour(int32_t n) { ZvInitContours(&c, n); }
    ~OwnedContour() { ZvReleaseContour(&c); }
};

// Writes six floats row by row, so that x' = m[0] * x + m[1] * y + m[2] and y' = m[3] * x + m[4] *
// y + m[5].
void Rigid(float angle, float tx, float ty, float* m) {
    m[0] = std::cos(angle);
    m[1] = -std::sin(angle);
    m[2] = tx;
    m[3] = std::sin(angle);
    m[4] = std::cos(angle);
    m[5] = ty;
}

TEST(Contour, FrameOverlapOfSimpleTransforms) {
    struct Case {
        float angle, tx, ty;
        int32_t cols, rows;
        int32_t count;
        float area;
        int32_t ret;
    };
    // A frame of 96 columns spans 0..95, so its width is 95. A shift of 10 leaves 10..95, which is
    // 85. Return value 0 does not mean that the frames overlap: the frame moved away also gives 0,
    // with no points, while a single touching corner gives 1.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 96, 96, 4, 95.0f * 95.0f, 0},       // identity: the frame itself
        {0.0f, 0.0f, 0.0f, 40, 196, 4, 39.0f * 195.0f, 0},
        {0.0f, 10.0f, 0.0f, 96, 96, 4, 85.0f * 95.0f, 0},      // shifted: a rectangle
        {0.0f, 10.0f, 20.0f, 96, 96, 4, 85.0f * 75.0f, 0},
        {0.0f, 200.0f, 0.0f, 96, 96, 0, 0.0f, 0},              // moved away
        {0.0f, 95.0f, 95.0f, 96, 96, 1, 0.0f, 1},              // corners touch only
    };
    for (const Case& k : cases) {
        float m[6];
        Rigid(k.angle, k.tx, k.ty, m);
        OwnedContour out(ZV_CONTOUR_QUAD_POINTS);
        EXPECT_EQ(ZvFrameOverlapContour(m, k.cols, k.rows, &out.c), k.ret) << k.tx << "," << k.ty;
        EXPECT_EQ(out.c.count, k.count) << k.tx << "," << k.ty;
        EXPECT_FLOAT_EQ(ZvFrameOverlapArea(m, k.cols, k.rows), k.area) << k.tx << "," << k.ty;
    }
}

TEST(Contour, RotatedFrameGivesOctagonInsideFrame) {
    float m[6];
    // Rotate the 96 x 96 frame by 45 degrees about its centre.
    const float a = 0.78539816f;
    const float c = 47.5f;
    Rigid(a, 0.0f, 0.0f, m);
    // The shift is centre minus rotated centre, which keeps (47.5, 47.5) in place. Here that gives
    // about 47.5 for m[2] and 47.5 - 67.18 = -19.68 for m[5].
    m[2] = c - (m[0] * c + m[1] * c);
    m[5] = c - (m[3] * c + m[4] * c);
    OwnedContour out(ZV_CONTOUR_QUAD_POINTS);
    ASSERT_EQ(ZvFrameOverlapContour(m, 96, 96, &out.c), 0);
    EXPECT_EQ(out.c.count, 8);
    // Regular octagon of inradius 47.5: area 8 * r^2 * tan(22.5 deg).
    const float expected = 8.0f * 47.5f * 47.5f * 0.41421356f;
    // The expected value is about 7476.6.
    EXPECT_NEAR(ZvContourArea(out.c), expected, 1.0f);
    // Every point lies inside or on the frame, in positive orientation.
    std::vector<ST_Point2f> frame{{0, 0}, {95, 0}, {95, 95}, {0, 95}};
    // 0 is accepted besides 1, because the corners of the octagon lie on the edges of the frame.
    for (int32_t i = 0; i < out.c.count; ++i) EXPECT_GE(ZvPointInContour(View(frame), out.c.items[i]), 0);
    float sr = 0, lr = 0, ar = 0;
    EXPECT_EQ(ZvContourEquivalentRect(out.c, &ar, &sr, &lr), -1);  // an octagon has no equal rectangle
    EXPECT_EQ(sr, 0.0f);
    EXPECT_EQ(lr, 0.0f);
}

TEST(Contour, ConvexIntersectionAreas) {
    std::vector<ST_Point2f> a{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    std::vector<ST_Point2f> b{{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    std::vector<ST_Point2f> inner{{2, 2}, {4, 2}, {4, 4}, {2, 4}};
    std::vector<ST_Point2f> apart{{20, 0}, {30, 0}, {30, 10}, {20, 10}};
    std::vector<ST_Point2f> tri{{0, 0}, {20, 0}, {0, 20}};
    OwnedContour out(ZV_CONTOUR_INTERSECT_POINTS);
    float area = -1.0f;
    // The return value 5 is not the number of stored points, which is 4. Read out.count for that.
    EXPECT_EQ(ZvConvexIntersectArea(View(a), View(b), &out.c, &area), 5);
    EXPECT_FLOAT_EQ(area, 25.0f);
    EXPECT_EQ(out.c.count, 4);
    EXPECT_GE(ZvConvexIntersectArea(View(b), View(a), &out.c, &area), 1);
    EXPECT_FLOAT_EQ(area, 25.0f);
    // The corner (10, 10) lies exactly on x + y = 20, so the triangle takes nothing away and the
    // full 100 remains.
    ZvConvexIntersectArea(View(a), View(tri), &out.c, &area);  // a cut by the hypotenuse
    EXPECT_FLOAT_EQ(area, 100.0f);
    std::vector<ST_Point2f> tri2{{0, 0}, {10, 0}, {0, 10}};
    std::vector<ST_Point2f> sq{{0, 0}, {6, 0}, {6, 6}, {0, 6}};
    ZvConvexIntersectArea(View(sq), View(tri2), &out.c, &area);
    // The cut runs from (6, 4) to (4, 6), which removes a right triangle with legs of 2 and area
    // 2.
    EXPECT_FLOAT_EQ(area, 36.0f - 2.0f);  // the corner (6, 6) cut off beyond x + y = 10
    // Containment without a crossing and polygons apart: no area.
    ZvConvexIntersectArea(View(a), View(inner), &out.c, &area);
    // The inner square has area 4, yet the result is 0. A zero area therefore does not prove that
    // two polygons are apart; containment needs its own test with ZvContourInContour.
    EXPECT_EQ(area, 0.0f);
    ZvConvexIntersectArea(View(a), View(apart), &out.c, &area);
    EXPECT_EQ(area, 0.0f);
    // Checked form refuses degenerate polygons; plain form refuses NULLs.
    std::vector<ST_Point2f> two{{0, 0}, {1, 1}};
    // The 5 shows that the checked form resets the area to 0 when it refuses the input.
    area = 5.0f;
    EXPECT_EQ(ZvConvexIntersectAreaChecked(View(a), View(two), &out.c, &area), 0);
    EXPECT_EQ(area, 0.0f);
    EXPECT_EQ(ZvConvexIntersectArea(View(a), View(b), nullptr, &area), -1);
    EXPECT_EQ(ZvConvexIntersectArea(View(a), View(b), &out.c, nullptr), -1);
}

TEST(Contour, TinyOutputIsNeverOverrun) {
    std::vector<ST_Point2f> a{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    std::vector<ST_Point2f> b{{5, -2}, {12, 5}, {5, 12}, {-2, 5}};
    // The overlap has eight corners, so three places are too few. This function stays within the
    // capacity, whereas ZvCalcInterSectionContour below refuses with -1 and leaves the count at 0.
    OwnedContour small(3);
    float area = 0.0f;
    EXPECT_LE(ZvConvexIntersectArea(View(a), View(b), &small.c, &area), 3);
    EXPECT_LE(small.c.count, 3);
    // The same two polygons as above, now as four x, y pairs in a flat array.
    float quad[8] = {0, 0, 10, 0, 10, 10, 0, 10};
    float rot[8] = {5, -2, 12, 5, 5, 12, -2, 5};
    OwnedContour two(2);
    EXPECT_EQ(ZvCalcInterSectionContour(quad, rot, &two.c), -1);  // 8 points do not fit
    EXPECT_EQ(two.c.count, 0);
    OwnedContour eight(8);
    EXPECT_EQ(ZvCalcInterSectionContour(quad, rot, &eight.c), 0);
    EXPECT_EQ(eight.c.count, 8);
    // The edge x - y = 7 cuts the corner (10, 0) with legs of 3, an area of 4.5. Four such corners
    // leave 100 - 18 = 82.
    EXPECT_FLOAT_EQ(ZvContourArea(eight.c), 82.0f);  // four corners of 4.5 cut off
    OwnedContour big(ZV_CONTOUR_INTERSECT_POINTS);
    EXPECT_EQ(ZvConvexIntersectArea(View(a), View(b), &big.c, &area), 9);
    EXPECT_FLOAT_EQ(area, 82.0f);
}

TEST(Contour, PointAndContourContainment) {
    std::vector<ST_Point2f> sq{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    struct Case {
        ST_Point2f p;
        int32_t want;
    };
    // 1 means inside, 0 on the boundary and -1 outside.
    const Case cases[] = {
        {{5, 5}, 1}, {{0, 0}, 0}, {{10, 10}, 0}, {{5, 0}, 0}, {{5, 10}, 0},  // corners and horizontal edges
        {{0, 5}, 0}, {{10, 5}, 0}, {{11, 5}, -1}, {{-1, 5}, -1}, {{5, 11}, -1},
    };
    for (const Case& k : cases) EXPECT_EQ(ZvPointInContour(View(sq), k.p), k.want) << k.p.x << "," << k.p.y;
    std::vector<ST_Point2f> two{{0, 0}, {1, 1}};
    // Fewer than three points enclose nothing, so even a point equal to a vertex counts as
    // outside.
    EXPECT_EQ(ZvPointInContour(View(two), ST_Point2f{0, 0}), -1);

    std::vector<ST_Point2f> inner{{2, 2}, {4, 2}, {4, 4}, {2, 4}};
    std::vector<ST_Point2f> cross{{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    std::vector<ST_Point2f> none;
    EXPECT_EQ(ZvContourInContour(View(sq), View(inner)), 1);
    // The order of the arguments does not matter: either contour may be the inner one. Equal
    // contours and an empty one also count as contained, while a partial overlap gives 0.
    EXPECT_EQ(ZvContourInContour(View(inner), View(sq)), 1);
    EXPECT_EQ(ZvContourInContour(View(sq), View(sq)), 1);
    EXPECT_EQ(ZvContourInContour(View(sq), View(cross)), 0);
    EXPECT_EQ(ZvContourInContour(View(sq), View(none)), 1);
}

TEST(Contour, OrientationRectangleAndInnerRadius) {
    // The signed area of this order is -100, so the points have to be reversed. The whole list is
    // turned round, which makes the old last point (10, 0) the first one.
    std::vector<ST_Point2f> cw{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    ST_Contour c = View(cw);
    EXPECT_EQ(ZvContourFixOrientation(&c), 0);
    const std::vector<ST_Point2f> reversed{{10, 0}, {10, 10}, {0, 10}, {0, 0}};
    // The view shares the storage of the vector, so the reversal shows up in cw itself.
    for (size_t i = 0; i < cw.size(); ++i) {
        EXPECT_EQ(cw[i].x, reversed[i].x);
        EXPECT_EQ(cw[i].y, reversed[i].y);
    }
    std::vector<ST_Point2f> ccw{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const auto keep = ccw;
    c = View(ccw);
    ZvContourFixOrientation(&c);
    for (size_t i = 0; i < ccw.size(); ++i) EXPECT_EQ(ccw[i].x, keep[i].x);
    // Points on one line have a signed area of 0, which must not count as negative, so their order
    // stays.
    std::vector<ST_Point2f> line{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    const auto lineKeep = line;
    c = View(line);
    EXPECT_EQ(ZvContourFixOrientation(&c), 0);
    for (size_t i = 0; i < line.size(); ++i) EXPECT_EQ(line[i].x, lineKeep[i].x);
    EXPECT_EQ(ZvContourFixOrientation(nullptr), -1);

    float area = 0, s = 0, l = 0;
    EXPECT_EQ(ZvContourEquivalentRect(View(ccw), &area, &s, &l), 0);
    EXPECT_FLOAT_EQ(area, 100.0f);
    EXPECT_FLOAT_EQ(s, 10.0f);
    EXPECT_FLOAT_EQ(l, 10.0f);
    std::vector<ST_Point2f> rect{{0, 0}, {40, 0}, {40, 10}, {0, 10}};
    EXPECT_EQ(ZvContourEquivalentRect(View(rect), &area, &s, &l), 0);
    EXPECT_FLOAT_EQ(s, 10.0f);
    EXPECT_FLOAT_EQ(l, 40.0f);

    float r = 0;
    EXPECT_EQ(ZvContourInnerRadius(View(ccw), &r), 0);
    // Only the magnitude is compared, so the test leaves the sign of the radius open. For a square
    // of side 10 it is 5.
    EXPECT_FLOAT_EQ(std::fabs(r), 5.0f);
    std::vector<ST_Point2f> none;
    EXPECT_EQ(ZvContourInnerRadius(View(none), &r), -1);
    // r still held the 5 from the square, so 0 shows that the failing call reset it.
    EXPECT_EQ(r, 0.0f);
}

TEST(Contour, AllocationFailuresLeaveEmptyContours) {
    // Starts zeroed, because ZvInitContours2 below releases whatever block the contour already
    // holds.
    ST_Contour c{};
    {
        zvtest::AllocFault fail(0);
        ZvInitContours(&c, 8);
    }
    EXPECT_EQ(c.items, nullptr);
    EXPECT_EQ(c.capacity, 0);
    EXPECT_EQ(ZvContourArea(c), 0.0f);
    float m[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(ZvFrameOverlapContour(m, 96, 96, &c), -1);
    {
        zvtest::AllocFault fail(0);
        // The function takes no output contour and needs storage of its own. If that fails it
        // returns 0, the same value as for frames that do not overlap.
        EXPECT_EQ(ZvFrameOverlapArea(m, 96, 96), 0.0f);
    }
    EXPECT_EQ(ZvInitContours2(&c, 4), 0);
    EXPECT_EQ(c.capacity, 4);
    EXPECT_EQ(ZvInitContours2(&c, 8), 0);  // releases the old block first (sanitizer build checks the leak)
    EXPECT_EQ(c.capacity, 8);
    EXPECT_EQ(ZvReleaseContour(&c), 0);
    EXPECT_EQ(ZvReleaseContour(nullptr), -1);
    float a1 = 0, a2 = 0, ab = 0;
    float shift[6] = {1, 0, 10, 0, 1, 0};
    // The frame moved by 10 keeps 85 x 95 inside the fixed frame, and all of that lies in the
    // overlap of the identity, so ab equals a2.
    EXPECT_EQ(ZvFrameOverlapPair(m, shift, 96, 96, &a1, &a2, &ab), 0);
    EXPECT_FLOAT_EQ(a1, 95.0f * 95.0f);
    EXPECT_FLOAT_EQ(a2, 85.0f * 95.0f);
    EXPECT_FLOAT_EQ(ab, 85.0f * 95.0f);
    ZvContourSelfTest();
}

}  // namespace
