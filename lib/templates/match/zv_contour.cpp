/*
 * Intersects small convex polygons to find how much of an image frame stays covered after one or
 * two affine maps. A frame overlap maps the four frame corners, gathers the edge crossings and
 * enclosed corners of both quadrilaterals, drops duplicates and sorts the rest into boundary
 * order. To intersect two such overlaps, a second method walks both boundaries edge by edge. It
 * tells inside from outside by the point order, so it relies on the positive order the first
 * method leaves. Results go into blocks the caller sets up first and releases afterwards; the
 * intersection code does not enlarge them.
 */
#include "templates/match/zv_contour.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "core/zv_log.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Collected crossings of two quadrilaterals: 16 edge pairs and 8 corners.
constexpr int32_t kQuadCollectMax = 24;

// Exact comparison: points that differ by one rounding step count as different.
bool SamePoint(ST_Point2f a, ST_Point2f b) { return a.x == b.x && a.y == b.y; }

// Corners sit on the first and last pixel index, so 36 x 176 gives (0, 0), (35, 0), (35, 175), (0,
// 175) and an area of 35 * 175 = 6125. The order makes positive turns in the sense of ZvAreaSign.
void Frame(int32_t cols, int32_t rows, float* out) {
    const float c = static_cast<float>(cols - 1);
    const float r = static_cast<float>(rows - 1);
    const float pts[8] = {0.0f, 0.0f, c, 0.0f, c, r, 0.0f, r};
    for (int i = 0; i < 8; ++i) out[i] = pts[i];
}

// A mapping that mirrors also reverses the turning direction of the corners, so code that takes
// the result must cope with either direction.
void MapQuad(const float* m, const float* in, float* out) {
    for (int i = 0; i < 4; ++i) {
        const float x = in[2 * i];
        const float y = in[2 * i + 1];
        out[2 * i] = m[0] * x + m[1] * y + m[2];
        out[2 * i + 1] = m[3] * x + m[4] * y + m[5];
    }
}

// Output of the convex intersection: slot 0 holds a sentinel, so the first
// real point always differs from "the last one".
struct Collector {
    // Borrowed from the output contour; the collector does not free it.
    ST_Point2f* items;
    int32_t capacity;
    int32_t used;  // slots in use, sentinel included

    // Looks back one point only. A boundary that closes on its first point therefore keeps that
    // repeat, and ZvConvexIntersectArea removes it at the end.
    void Append(ST_Point2f p) {
        if (used > 0 && SamePoint(items[used - 1], p)) return;
        AppendAlways(p);
    }
    void AppendAlways(ST_Point2f p) {
        if (used >= capacity) return;  // callers size for the largest polygon; never write past
        items[used++] = p;
    }
};

// Which polygon's boundary currently runs inside the other one and so supplies vertices to the
// result. It stays kUnknown until a crossing decides it.
enum InFlag { kUnknown, kPIn, kQIn };

// Called at a crossing. The polygon whose edge head lies on the positive side of the other's edge
// is the one going inside; when neither does, the earlier answer stands.
InFlag ZvContourInOut(InFlag inflag, int32_t aHB, int32_t bHA) {
    if (aHB > 0) return kPIn;
    if (bHA > 0) return kQIn;
    return inflag;
}

// The index wraps but the counter does not, because the walk uses the counter to tell when a
// polygon has made a full turn. The vertex passed in is the head of the edge being left behind.
int32_t ZvContourAdvance(int32_t index, int32_t* counter, int32_t size, bool output, ST_Point2f vertex,
                         Collector* col) {
    if (output) col->Append(vertex);
    *counter += 1;
    return (index + 1) % size;
}

void ZvContourAddSegment(ST_Point2f p, ST_Point2f q, Collector* col) {
    col->Append(p);
    col->Append(q);
}

// Shoelace sum in single precision, starting from the last point.
float ShoelaceSum(const ST_Point2f* pts, int32_t n) {
    // The result is twice the signed area, positive for positive turns. n must be at least 1
    // because the last point is read first. For the corners (0, 0), (35, 0), (35, 175), (0, 175)
    // the terms are 0, 0, 6125 and 6125, which gives 12250 for an area of 6125.
    float sum = 0.0f;
    float px = pts[n - 1].x;
    float py = pts[n - 1].y;
    for (int32_t i = 0; i < n; ++i) {
        sum += px * pts[i].y - pts[i].x * py;
        px = pts[i].x;
        py = pts[i].y;
    }
    return sum;
}

// Edge crossings, a's edges outside, b's inside; true when any was found.
bool CollectCrossings(const float* a, const float* b, ST_Point2f* pts, int32_t* n) {
    bool crossed = false;
    for (int i = 0; i < 4; ++i) {
        const int i1 = (i + 1) % 4;
        const float Ax = a[2 * i], Ay = a[2 * i + 1];
        const float ux = a[2 * i1] - Ax, uy = a[2 * i1 + 1] - Ay;
        for (int j = 0; j < 4; ++j) {
            const int j1 = (j + 1) % 4;
            const float Bx = b[2 * j], By = b[2 * j + 1];
            const float vx = b[2 * j1] - Bx, vy = b[2 * j1 + 1] - By;
            const float den = uy * vx - ux * vy;
            // Parallel edges have no single crossing, and the division below would blow up. Where
            // such edges overlap, the ends of the shared part come from CollectCorners or from
            // crossings with the neighbouring edges.
            if (std::fabs(static_cast<double>(den)) < 1e-6) continue;
            const float t = ((By - Ay) * vx - (Bx - Ax) * vy) / den;
            const float w = (ux * (By - Ay) - uy * (Bx - Ax)) / den;
            // t is the position along a's edge and w along b's. Both ends are included, so a
            // corner lying on an edge can be reported several times; DropRepeats merges those
            // reports.
            if (t >= 0.0f && t <= 1.0f && w >= 0.0f && w <= 1.0f) {
                pts[(*n)++] = ST_Point2f{Ax + t * ux, Ay + t * uy};
                crossed = true;
            }
        }
    }
    return crossed;
}

// The point lies inside or on the quadrilateral: on one side of all edges.
bool InsideQuad(const float* quad, float px, float py) {
    // The corner order may turn either way: an interior point gives four positive products for one
    // direction and four negative ones for the other. A zero product is counted as positive.
    int pos = 0;
    int neg = 0;
    for (int j = 0; j < 4; ++j) {
        const int j1 = (j + 1) % 4;
        const float vx = quad[2 * j1] - quad[2 * j];
        const float vy = quad[2 * j1 + 1] - quad[2 * j + 1];
        const float v = vx * (py - quad[2 * j + 1]) - vy * (px - quad[2 * j]);
        if (v >= 0.0f) ++pos; else ++neg;
    }
    return pos == 4 || neg == 4;
}

// Corners of one quadrilateral inside (or on) the other, a's first.
void CollectCorners(const float* a, const float* b, ST_Point2f* pts, int32_t* n) {
    // Supplies the vertices that are not crossings. When one quadrilateral lies wholly within the
    // other, its four corners are found here without any edge crossing.
    for (int i = 0; i < 4; ++i) {
        if (InsideQuad(b, a[2 * i], a[2 * i + 1])) pts[(*n)++] = ST_Point2f{a[2 * i], a[2 * i + 1]};
    }
    for (int i = 0; i < 4; ++i) {
        if (InsideQuad(a, b[2 * i], b[2 * i + 1])) pts[(*n)++] = ST_Point2f{b[2 * i], b[2 * i + 1]};
    }
}

float Dist2(ST_Point2f p, ST_Point2f q) {
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    return dx * dx + dy * dy;
}

// Duplicates: the last point moves into the gap and is examined next.
void DropRepeats(ST_Point2f* pts, int32_t* n) {
    for (int32_t i = 0; i < *n; ++i) {
        for (int32_t j = i + 1; j < *n;) {
            // The limit is a squared distance, so points up to 1e-8 apart merge. Around 1 and
            // above, neighbouring floats are further apart than that, and only equal coordinates
            // match.
            if (Dist2(pts[i], pts[j]) <= 1e-16f) {
                // This breaks the sequence of the points, which is harmless because OrderBoundary
                // sorts them afterwards. j stays put so that the moved point is tested too.
                pts[j] = pts[*n - 1];
                --*n;
            } else {
                ++j;
            }
        }
    }
}

// Near-coincident points that the test above keeps apart: drop the later
// point of the closest pair until the polygon fits eight points.
void ThinToQuadPoints(ST_Point2f* pts, int32_t* n) {
    // Two convex quadrilaterals share at most eight vertices, so anything beyond that is the same
    // vertex computed twice with different rounding.
    while (*n > ZV_CONTOUR_QUAD_POINTS) {
        // Stays a valid index even if no distance compares below FLT_MAX, so each round removes
        // one point and the loop ends.
        int32_t drop = 1;
        float best = FLT_MAX;
        for (int32_t i = 0; i < *n; ++i) {
            for (int32_t j = i + 1; j < *n; ++j) {
                const float d = Dist2(pts[i], pts[j]);
                if (d < best) {
                    best = d;
                    drop = j;
                }
            }
        }
        pts[drop] = pts[*n - 1];
        --*n;
    }
}

// Boundary order: each point is followed by the one that leaves all the
// remaining points on its non-negative side.
void OrderBoundary(ST_Point2f* pts, int32_t n) {
    // Slot 0 is the fixed start and each pass settles slot k; the last slot needs no pass. Fewer
    // than three points are left as they are.
    for (int32_t k = 1; k <= n - 2; ++k) {
        for (int32_t j = k + 1; j < n; ++j) {
            const ST_Point2f o = pts[k - 1];
            // Negative when point j lies on the negative side of the line from o through point k,
            // so j must come earlier. With o = (18, 0), k = (35, 131) and j = (35, 0) the value is
            // 0 * 17 - 17 * 131 = -2227, and the two are swapped.
            const float v = (pts[j].y - o.y) * (pts[k].x - o.x) - (pts[j].x - o.x) * (pts[k].y - o.y);
            if (v < 0.0f) ZvPointSwap(&pts[j], &pts[k]);
        }
    }
}

// Gives an empty contour room for n points (none for n <= 0); a failed
// allocation is logged under `name` and leaves the contour without room.
void TakeItems(ST_Contour* c, int32_t n, const char* name) {
    if (n <= 0) return;
    c->items = zvt::TakeBlock<ST_Point2f>(static_cast<size_t>(n));
    if (c->items == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s... ZvSafeAlloc() == null\n", name);
    } else {
        // Set only on success, so a non-zero capacity implies a block.
        c->capacity = n;
    }
}

}  // namespace

extern "C" {

// Overwrites the record without reading it, so it suits a fresh variable; a block already held
// would be lost. A failed allocation does not show in the return value, so callers test items.
ST_Contour* ZvInitContours(ST_Contour* c, int32_t n) {
    if (c == nullptr) return nullptr;
    c->count = 0;
    c->capacity = 0;
    c->items = nullptr;
    TakeItems(c, n, "ZvInitContours");
    return c;
}

// Reads items before anything else, so the record must have been initialised earlier. Use this one
// to resize a contour already in use; its points are not carried over.
int32_t ZvInitContours2(ST_Contour* c, int32_t n) {
    if (c == nullptr) return 0;
    if (c->items != nullptr) ZvSafeFree(c->items);
    c->items = nullptr;
    c->count = 0;
    c->capacity = 0;
    TakeItems(c, n, "ZvInitContours2");
    return 0;
}

// Clearing the pointer lets a second release of the same record pass without freeing twice.
int32_t ZvReleaseContour(ST_Contour* c) {
    if (c == nullptr) return -1;
    if (c->items != nullptr) ZvSafeFree(c->items);
    c->items = nullptr;
    c->count = 0;
    c->capacity = 0;
    return 0;
}

float ZvContourArea(ST_Contour c) {
    if (c.count <= 0 || c.items == nullptr) return 0.0f;
    const float sum = ShoelaceSum(c.items, c.count);
    // The absolute value makes the area independent of the point order.
    return static_cast<float>(std::fabs(static_cast<double>(sum) * 0.5));
}

int32_t ZvContourEquivalentRect(ST_Contour c, float* area, float* shortSide, float* longSide) {
    if (area == nullptr || shortSide == nullptr || longSide == nullptr) return -1;
    *area = 0.0f;
    *shortSide = 0.0f;
    *longSide = 0.0f;
    if (c.count <= 0 || c.items == nullptr) return -1;
    *area = ZvContourArea(c);
    double perimeter = 0.0;
    ST_Point2f prev = c.items[c.count - 1];
    for (int32_t i = 0; i < c.count; ++i) {
        const double dx = static_cast<double>(c.items[i].x - prev.x);
        const double dy = static_cast<double>(c.items[i].y - prev.y);
        perimeter += std::sqrt(dx * dx + dy * dy);
        prev = c.items[i];
    }
    // With s as half the perimeter, the sides add up to s and multiply to the area, so they are
    // the roots of x * x - s * x + area. For 35 x 175: s = 210, d = 44100 - 24500 = 19600, root =
    // 140, and the sides are 35 and 175.
    const double s = perimeter * 0.5;
    const double d = s * s - 4.0 * static_cast<double>(*area);
    // Shapes rounder than a square enclose too much area for their perimeter. A regular hexagon of
    // side 1 has s = 3 and area about 2.6, so d is about 9 - 10.4. The area stays filled in while
    // both sides stay 0.
    if (d < 0.0) return -1;
    const double root = std::sqrt(d);
    *shortSide = static_cast<float>((s - root) * 0.5);
    *longSide = static_cast<float>((s + root) * 0.5);
    return 0;
}

int32_t ZvContourFixOrientation(ST_Contour* c) {
    if (c == nullptr || c->items == nullptr || c->count < 3) return -1;
    ST_Point2f* p = c->items;
    const int32_t n = c->count;
    // The closing edge, from the last point to the first, is the reference the other edges are
    // compared with.
    const float ex = p[0].x - p[n - 1].x;
    const float ey = p[0].y - p[n - 1].y;
    for (int32_t k = 1; k < n; ++k) {
        const float v = (p[k].y - p[k - 1].y) * ex - (p[k].x - p[k - 1].x) * ey;
        // An edge parallel to the closing edge says nothing about the direction, so the next one
        // is tried. In a convex polygon the first edge that does turn decides for the whole
        // outline.
        if (v == 0.0f) continue;
        if (v < 0.0f) {
            for (int32_t i = 0; i < n / 2; ++i) ZvPointSwap(&p[i], &p[n - 1 - i]);
        }
        break;
    }
    return 0;
}

// Casts a ray from p towards larger x and counts the edges it crosses; an odd count means inside.
// This does not depend on the point order or on convexity.
int32_t ZvPointInContour(ST_Contour c, ST_Point2f p) {
    if (c.count < 3 || c.items == nullptr) return -1;
    int32_t crossings = 0;
    ST_Point2f cur = c.items[c.count - 1];
    for (int32_t i = 0; i < c.count; ++i) {
        const ST_Point2f prev = cur;
        cur = c.items[i];
        // Equality belongs to "below" and not to "above", so a vertex exactly at the height of the
        // ray is not counted for both of its edges.
        const bool bothBelow = prev.y <= p.y && cur.y <= p.y;
        const bool bothAbove = prev.y > p.y && cur.y > p.y;
        const bool bothLeft = prev.x < p.x && cur.x < p.x;
        if (bothBelow || bothAbove || bothLeft) {
            // A skipped edge can still contain p, either at its end point or along a horizontal
            // stretch, and that has to be reported as boundary before moving on.
            if (p.y == cur.y &&
                (p.x == cur.x ||
                 (p.y == prev.y && ((prev.x <= p.x && p.x <= cur.x) || (cur.x <= p.x && p.x <= prev.x))))) {
                return 0;
            }
            continue;
        }
        // The sign tells on which side of the edge p lies, and zero means on it. Downward edges
        // are flipped below so that a positive value means the edge passes to the right of p. For
        // the edge (10, 0) to (10, 10) and p = (5, 5), g is 0 * 5 - 10 * -5 = 50, one crossing.
        double g = static_cast<double>(cur.x - prev.x) * static_cast<double>(p.y - prev.y) -
                   static_cast<double>(cur.y - prev.y) * static_cast<double>(p.x - prev.x);
        if (g == 0.0) return 0;
        if (prev.y > cur.y) g = -g;
        if (g > 0.0) ++crossings;
    }
    return (crossings % 2) != 0 ? 1 : -1;
}

// Tests vertices only, which is enough when the enclosing polygon is convex. Boundary points count
// as inside in both directions, and an empty contour on either side gives 1.
int32_t ZvContourInContour(ST_Contour a, ST_Contour b) {
    bool allInside = true;
    for (int32_t i = 0; i < b.count && b.items != nullptr; ++i) {
        if (ZvPointInContour(a, b.items[i]) < 0) {
            allInside = false;
            break;
        }
    }
    if (allInside) return 1;
    for (int32_t i = 0; i < a.count && a.items != nullptr; ++i) {
        if (ZvPointInContour(b, a.items[i]) == -1) return 0;
    }
    return 1;
}

int32_t ZvContourInnerRadius(ST_Contour c, float* out) {
    if (out == nullptr) return -1;
    if (c.count <= 0 || c.items == nullptr) {
        *out = 0.0f;
        return -1;
    }
    // The centre is the plain mean of the vertices, not weighted by area, so extra points along
    // one side pull it that way.
    float cx = 0.0f;
    float cy = 0.0f;
    for (int32_t i = 0; i < c.count; ++i) {
        cx += c.items[i].x;
        cy += c.items[i].y;
    }
    cx /= static_cast<float>(c.count);
    cy /= static_cast<float>(c.count);
    // This start value is what the caller receives when all points coincide and no edge can be
    // measured.
    float best = 1e34f;
    ST_Point2f cur = c.items[c.count - 1];
    for (int32_t i = 0; i < c.count; ++i) {
        const ST_Point2f prev = cur;
        cur = c.items[i];
        const float ex = cur.x - prev.x;
        const float ey = cur.y - prev.y;
        const float len = std::sqrt(ex * ex + ey * ey);
        if (len == 0.0f) continue;  // a repeated point has no edge to measure
        // Cross product divided by edge length gives the distance to the edge's line. It is
        // signed, and reversing the point order flips the sign.
        const float h = ((cx - prev.x) * ey - (cy - prev.y) * ex) / len;
        if (h < best) best = h;
    }
    *out = best;
    return 0;
}

// For the rectangles (0, 0)-(35, 175) and (18, -44)-(53, 131), the crossings are (18, 0) and (35,
// 131), and the enclosed corners are (35, 0) and (18, 131). Sorted, they form a 17 x 131 rectangle
// of area 2227.
int32_t ZvCalcInterSectionContour(const float* a, const float* b, ST_Contour* out) {
    if (out == nullptr || a == nullptr || b == nullptr || out->items == nullptr) return -1;
    ST_Point2f pts[kQuadCollectMax];
    int32_t n = 0;
    const bool crossed = CollectCrossings(a, b, pts, &n);
    CollectCorners(a, b, pts, &n);
    if (n == 0) {
        out->count = 0;
        return 0;
    }
    // Must come before the ordering: a copy of the current start point in the next slot makes
    // every cross product there zero, so no swap would ever replace it.
    DropRepeats(pts, &n);
    ThinToQuadPoints(pts, &n);
    OrderBoundary(pts, n);
    if (out->capacity < n) {  // never write past the caller's block
        out->count = 0;
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) out->items[i] = pts[i];
    out->count = n;
    // One or two points mean the shapes merely touch. The points stay in out, so callers check
    // count before taking an area.
    if (n < 3) return crossed ? 1 : 0;
    ZvContourFixOrientation(out);
    return 0;
}

int32_t ZvAreaSign(ST_Point2f a, ST_Point2f b, ST_Point2f c) {
    const double x = static_cast<double>(c.y - a.y) * static_cast<double>(b.x - a.x) -
                     static_cast<double>(b.y - a.y) * static_cast<double>(c.x - a.x);
    // The dead zone absorbs rounding. A point 0.0000001 off a line through two points 35 apart
    // gives 0.0000035 and counts as lying on it.
    if (x > 1e-5) return 1;
    if (x < -1e-5) return -1;
    return 0;
}

// Expects c to be on the line through a and b already and compares one coordinate only. y is used
// for vertical segments, where x cannot tell points apart. Both ends count as between.
int32_t ZvBetween(ST_Point2f a, ST_Point2f b, ST_Point2f c) {
    if (a.x != b.x) return ((a.x <= c.x && c.x <= b.x) || (a.x >= c.x && c.x >= b.x)) ? 1 : 0;
    return ((a.y <= c.y && c.y <= b.y) || (a.y >= c.y && c.y >= b.y)) ? 1 : 0;
}

int32_t ZvParallelIntersect(ST_Point2f a, ST_Point2f b, ST_Point2f c, ST_Point2f d, ST_Point2f* p, ST_Point2f* q) {
    // The segments are known to be parallel, so one point off the line rules out contact, and p
    // and q are left untouched.
    if (ZvAreaSign(a, b, c) != 0) return 0;
    const bool cAB = ZvBetween(a, b, c) != 0;
    const bool dAB = ZvBetween(a, b, d) != 0;
    const bool aCD = ZvBetween(c, d, a) != 0;
    const bool bCD = ZvBetween(c, d, b) != 0;
    auto give = [&](ST_Point2f u, ST_Point2f v) {
        *p = u;
        *q = v;
        return 2;
    };
    // Full containment is tested before partial overlap. On one axis, a-b from 0 to 10 and c-d
    // from 6 to 14 reach the third case and give 6 to 10. Segments that share just an end also
    // answer 2, with p equal to q.
    if (cAB && dAB) return give(c, d);
    if (aCD && bCD) return give(a, b);
    if (cAB && bCD) return give(c, b);
    if (cAB && aCD) return give(c, a);
    if (dAB && bCD) return give(d, b);
    if (dAB && aCD) return give(d, a);
    return 0;
}

int32_t ZvSegSegIntersect(ST_Point2f a, ST_Point2f b, ST_Point2f c, ST_Point2f d, ST_Point2f* p, ST_Point2f* q) {
    const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y, dx = d.x, dy = d.y;
    const double den = ax * (dy - cy) + bx * (cy - dy) + dx * (by - ay) + cx * (ay - by);
    if (den == 0.0) return ZvParallelIntersect(a, b, c, d, p, q);
    // s is the position along a-b, t further down the one along c-d. For (0, 0)-(10, 0) against
    // (4, -5)-(4, 5), den is -100, s is 0.4 and t is 0.5, so p is (4, 0) and the answer is 1.
    const double s = (ax * (dy - cy) + cx * (ay - dy) + dx * (cy - ay)) / den;
    // Written before the range checks, so after a result of 0 the outputs may hold a point where
    // only the extended lines meet.
    p->x = static_cast<float>(ax + s * (bx - ax));
    p->y = static_cast<float>(ay + s * (by - ay));
    *q = *p;
    if (s < 0.0 || s > 1.0) return 0;
    const double t = (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by)) / den;
    if (t < 0.0 || t > 1.0) return 0;
    if (s > 0.0 && s < 1.0 && t > 0.0 && t < 1.0) return 1;
    return 3;
}

// Keeps one current edge on each polygon and repeatedly advances one of them, so the edges chase
// each other around the boundaries. Both inputs must be convex and in positive order, and out must
// not share its block with them, since it is written while they are still read.
int32_t ZvConvexIntersectArea(ST_Contour p, ST_Contour q, ST_Contour* out, float* area) {
    if (out == nullptr || area == nullptr) return -1;
    *area = 0.0f;
    if (out->items == nullptr || p.items == nullptr || q.items == nullptr) return -1;
    out->count = 0;
    const int32_t n = p.count;
    const int32_t m = q.count;
    // The sentinel takes the first slot, so a block of N points can return at most N - 1.
    if (out->capacity < 1) return 0;
    Collector col{out->items, out->capacity, 0};
    col.AppendAlways(ST_Point2f{FLT_MAX, FLT_MAX});
    bool early = false;
    if (n > 0 && m > 0) {
        const ST_Point2f origin{0.0f, 0.0f};
        int32_t a = 0, b = 0, aa = 0, ba = 0;
        InFlag inflag = kUnknown;
        bool firstPoint = true;
        // Runs until both polygons have made a full turn. Where they never cross, one could keep
        // advancing alone, so two turns of either also end the loop.
        do {
            const int32_t a1 = (a + n - 1) % n;
            const int32_t b1 = (b + m - 1) % m;
            const ST_Point2f A = ZvPointSub(p.items[a], p.items[a1]);
            const ST_Point2f B = ZvPointSub(q.items[b], q.items[b1]);
            const int32_t cross = ZvAreaSign(origin, A, B);
            // Says on which side of q's edge the head of p's edge lies; the next value is the
            // reverse. Positive means inside that edge.
            const int32_t aHB = ZvAreaSign(q.items[b1], q.items[b], p.items[a]);
            const int32_t bHA = ZvAreaSign(p.items[a1], p.items[a], q.items[b]);
            ST_Point2f pt{}, pt2{};
            const int32_t code = ZvSegSegIntersect(p.items[a1], p.items[a], q.items[b1], q.items[b], &pt, &pt2);
            if (code == 1 || code == 3) {
                if (inflag == kUnknown && firstPoint) {
                    col.AppendAlways(pt);
                    // Counting restarts at the first crossing, so both boundaries are followed for
                    // a full turn from there, whatever was passed while searching.
                    aa = ba = 0;
                    firstPoint = false;
                }
                col.Append(pt);
                inflag = ZvContourInOut(inflag, aHB, bHA);
            }
            const double dot = static_cast<double>(A.x) * B.x + static_cast<double>(A.y) * B.y;
            // Overlapping edges that run in opposite directions have the interiors on opposite
            // sides, so the shared segment is the whole intersection and the area stays 0.
            if (code == 2 && dot < 0.0) {
                ZvContourAddSegment(pt, pt2, &col);
                early = true;
                break;
            }
            // The edges are parallel and each lies outside the other, so a line separates the
            // polygons.
            if (cross == 0 && aHB < 0 && bHA < 0) {
                early = true;
                break;
            } else if (cross == 0 && aHB == 0 && bHA == 0) {
                if (inflag == kPIn) {
                    b = ZvContourAdvance(b, &ba, m, false, q.items[b], &col);
                } else {
                    a = ZvContourAdvance(a, &aa, n, false, p.items[a], &col);
                }
            } else if (cross >= 0) {
                // The edge that advances is the one still heading towards the other's line, so a
                // crossing is not overtaken. Its head is output only while its polygon is the
                // inner one.
                if (bHA > 0) {
                    a = ZvContourAdvance(a, &aa, n, inflag == kPIn, p.items[a], &col);
                } else {
                    b = ZvContourAdvance(b, &ba, m, inflag == kQIn, q.items[b], &col);
                }
            } else {
                if (aHB > 0) {
                    b = ZvContourAdvance(b, &ba, m, inflag == kQIn, q.items[b], &col);
                } else {
                    a = ZvContourAdvance(a, &aa, n, inflag == kPIn, p.items[a], &col);
                }
            }
        } while ((aa < n || ba < m) && aa < 2 * n && ba < 2 * m);
    }
    // Drop the sentinel.
    int32_t k = col.used - 1;
    for (int32_t i = 0; i < k; ++i) out->items[i] = out->items[i + 1];
    // Without a crossing no vertex was output, so k is 0 here and the area stays 0.
    if (!early && k > 0) {
        const float sum = ShoelaceSum(out->items, k);
        *area = static_cast<float>(std::fabs(static_cast<double>(sum)) * 0.5);
        // The walk usually ends on the point it began with. That repeat adds nothing to the sum
        // above, so removing it afterwards does not change the area.
        if (k > 1 && SamePoint(out->items[k - 1], out->items[0])) --k;
    }
    out->count = k;
    return k + 1;
}

int32_t ZvConvexIntersectAreaChecked(ST_Contour p, ST_Contour q, ST_Contour* out, float* area) {
    // Returns before out is touched, so its earlier contents remain.
    if (p.count < 3 || q.count < 3) {
        if (area != nullptr) *area = 0.0f;
        return 0;
    }
    return ZvConvexIntersectArea(p, q, out, area);
}

// On a 36 x 176 frame, m = {1, 0, 18, 0, 1, -44} moves the corners to (18, -44) through (53, 131)
// and leaves an overlap of 17 x 131.
int32_t ZvFrameOverlapContour(const float* m, int32_t cols, int32_t rows, ST_Contour* out) {
    if (m == nullptr || out == nullptr || out->items == nullptr) return -1;
    float R[8];
    float mR[8];
    Frame(cols, rows, R);
    MapQuad(m, R, mR);
    return ZvCalcInterSectionContour(R, mR, out);
}

float ZvFrameOverlapArea(const float* m, int32_t cols, int32_t rows) {
    ST_Contour c;
    ZvInitContours(&c, ZV_CONTOUR_QUAD_POINTS);
    float area = 0.0f;
    // A failed allocation gives 0, the same answer as no overlap.
    if (m != nullptr && c.items != nullptr) {
        ZvFrameOverlapContour(m, cols, rows, &c);
        if (c.count >= 3) area = ZvContourArea(c);
    }
    ZvReleaseContour(&c);
    return area;
}

int32_t ZvFrameOverlapPair(const float* m1, const float* m2, int32_t cols, int32_t rows, float* area1,
                           float* area2, float* areaBoth) {
    ST_Contour c1, c2, c3;
    ZvInitContours(&c1, ZV_CONTOUR_QUAD_POINTS);
    ZvInitContours(&c2, ZV_CONTOUR_QUAD_POINTS);
    ZvInitContours(&c3, ZV_CONTOUR_INTERSECT_POINTS);
    float a1 = 0.0f, a2 = 0.0f, ab = 0.0f;
    if (m1 != nullptr && c1.items != nullptr) {
        ZvFrameOverlapContour(m1, cols, rows, &c1);
        if (c1.count >= 3) a1 = ZvContourArea(c1);
    }
    if (m2 != nullptr && c2.items != nullptr) {
        ZvFrameOverlapContour(m2, cols, rows, &c2);
        if (c2.count >= 3) a2 = ZvContourArea(c2);
    }
    // Both inputs come from ZvFrameOverlapContour and so already have the point order the walk
    // needs. A missing transform leaves its count at 0 and skips this step.
    if (c1.count >= 3 && c2.count >= 3 && c3.items != nullptr) ZvConvexIntersectArea(c1, c2, &c3, &ab);
    if (area1 != nullptr) *area1 = a1;
    if (area2 != nullptr) *area2 = a2;
    if (areaBoth != nullptr) *areaBoth = ab;
    ZvReleaseContour(&c1);
    ZvReleaseContour(&c2);
    ZvReleaseContour(&c3);
    return 0;
}

void ZvContourSelfTest(void) {
    float q1[8] = {0, 0, 35, 0, 35, 175, 0, 175};
    float q2[8] = {18, -44, 53, -44, 53, 131, 18, 131};
    ST_Contour x, y, z;
    ZvInitContours(&x, ZV_CONTOUR_QUAD_POINTS);
    ZvInitContours(&y, ZV_CONTOUR_QUAD_POINTS);
    ZvInitContours(&z, ZV_CONTOUR_INTERSECT_POINTS);
    ZvCalcInterSectionContour(q1, q2, &x);
    for (int i = 0; i < 4; ++i) {
        // The second rectangle is the first moved by (18, 44), so both overlaps measure 17 x 131
        // and have 17 x 87 in common.
        q2[2 * i] = q1[2 * i] + 18.0f;
        q2[2 * i + 1] = q1[2 * i + 1] + 44.0f;
    }
    ZvCalcInterSectionContour(q1, q2, &y);
    float area = 0.0f;
    if (x.count > 2 && y.count > 2 && z.items != nullptr) ZvConvexIntersectArea(x, y, &z, &area);
    ZvReleaseContour(&x);
    ZvReleaseContour(&y);
    ZvReleaseContour(&z);
}

ST_Point2f ZvPointSub(ST_Point2f a, ST_Point2f b) { return ST_Point2f{a.x - b.x, a.y - b.y}; }
ST_Point2f ZvPointAdd(ST_Point2f a, ST_Point2f b) { return ST_Point2f{a.x + b.x, a.y + b.y}; }
void ZvPointSwap(ST_Point2f* a, ST_Point2f* b) {
    if (a == nullptr || b == nullptr) return;
    const ST_Point2f t = *a;
    *a = *b;
    *b = t;
}
// Negative values and NaN both fail the comparison and give 0.
double ZvSafeSqrt(double v) { return v > 0.0 ? std::sqrt(v) : 0.0; }

}  // extern "C"
