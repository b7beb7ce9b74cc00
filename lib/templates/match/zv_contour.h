// Plane geometry on small convex polygons: how much of the sensor frame two
// captures share once one of them is moved by a rigid transform. The frame of
// a cols x rows image is (0, 0), (cols - 1, 0), (cols - 1, rows - 1),
// (0, rows - 1); a transform is six floats (x, y) -> (m0 x + m1 y + m2,
// m3 x + m4 y + m5).
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

// A polygon in boundary order. Passed by value where it is only read.
typedef struct ST_Contour {
    int32_t count;     // points in use
    int32_t capacity;  // points `items` can hold
    ST_Point2f* items; // ZvSafeAlloc block or NULL
} ST_Contour;

// Room for the intersection of two quadrilaterals and for the intersection
// of two such polygons.
enum : int32_t {
    ZV_CONTOUR_QUAD_POINTS = 8,
    ZV_CONTOUR_INTERSECT_POINTS = 33,
};

// count = capacity = 0; with n > 0 a block of n points (logged when missing).
ST_Contour* ZvInitContours(ST_Contour* c, int32_t n);
// Releases any existing block, then as ZvInitContours. Always 0.
int32_t ZvInitContours2(ST_Contour* c, int32_t n);
// -1 for NULL, else releases the block, zeroes the record and answers 0.
int32_t ZvReleaseContour(ST_Contour* c);

// Shoelace area; 0 for an empty contour.
float ZvContourArea(ST_Contour c);
// Sides of the rectangle with the same area and perimeter. -1 (sides 0) for
// a NULL output, an empty contour or no real solution.
int32_t ZvContourEquivalentRect(ST_Contour c, float* area, float* shortSide, float* longSide);
// Reverses the point order when the first non-degenerate turn is negative.
// -1 for NULL or fewer than 3 points.
int32_t ZvContourFixOrientation(ST_Contour* c);
// 1 inside, 0 on the boundary, -1 outside or fewer than 3 points.
int32_t ZvPointInContour(ST_Contour c, ST_Point2f p);
// 1 when b lies inside or on a, or a inside or on b; else 0.
int32_t ZvContourInContour(ST_Contour a, ST_Contour b);
// Smallest signed distance of the centroid to an edge. -1 (*out 0) when empty.
int32_t ZvContourInnerRadius(ST_Contour c, float* out);

// Intersection polygon of two convex quadrilaterals (x0, y0, ..., x3, y3).
// 0 with the polygon in out (count 0 when nothing overlaps); 1 when fewer
// than 3 points remain after a boundary crossing; -1 for NULL arguments or
// an output without room for the result (count 0).
int32_t ZvCalcInterSectionContour(const float* a, const float* b, ST_Contour* out);
// Intersection polygon of two convex polygons and its area. Answers the
// number of points + 1, 0 when out has no room at all, -1 for NULL
// arguments. Containment without a boundary crossing yields area 0.
int32_t ZvConvexIntersectArea(ST_Contour p, ST_Contour q, ST_Contour* out, float* area);
// As above, but area 0 and result 0 when p or q has fewer than 3 points.
int32_t ZvConvexIntersectAreaChecked(ST_Contour p, ST_Contour q, ST_Contour* out, float* area);

// Area of frame intersect m(frame); 0 below 3 points.
float ZvFrameOverlapArea(const float* m, int32_t cols, int32_t rows);
// out = frame intersect m(frame); result of ZvCalcInterSectionContour.
int32_t ZvFrameOverlapContour(const float* m, int32_t cols, int32_t rows, ST_Contour* out);
// Both frame overlaps and the area of their intersection. Always 0.
int32_t ZvFrameOverlapPair(const float* m1, const float* m2, int32_t cols, int32_t rows, float* area1,
                           float* area2, float* areaBoth);
void ZvContourSelfTest(void);

// Primitives of the convex intersection.
int32_t ZvAreaSign(ST_Point2f a, ST_Point2f b, ST_Point2f c);
int32_t ZvBetween(ST_Point2f a, ST_Point2f b, ST_Point2f c);
// 0 no intersection, 1 proper crossing, 2 collinear overlap (p..q), 3 at an end.
int32_t ZvSegSegIntersect(ST_Point2f a, ST_Point2f b, ST_Point2f c, ST_Point2f d, ST_Point2f* p, ST_Point2f* q);
int32_t ZvParallelIntersect(ST_Point2f a, ST_Point2f b, ST_Point2f c, ST_Point2f d, ST_Point2f* p, ST_Point2f* q);

ST_Point2f ZvPointSub(ST_Point2f a, ST_Point2f b);
ST_Point2f ZvPointAdd(ST_Point2f a, ST_Point2f b);
void ZvPointSwap(ST_Point2f* a, ST_Point2f* b);
double ZvSafeSqrt(double v);

}  // extern "C"
