/*
 * Estimates the rotation and shift that carry 16-bit test points onto their reference points when
 * some of the pairs are wrong. ZvRansacNew16 hands the point operations to a shared consensus
 * routine. ZvRansac builds a matrix of pairs that keep their distance, seeds a transform from two
 * well-connected points, counts the inliers, refits by least squares and removes those inliers
 * before the next round. Matrix, importance and index arrays describe the same points in the same
 * order, so a step that drops a point must compact all three. Fast sine and cosine and small
 * distance helpers stand apart.
 */
#include "templates/match/zv_rigidfit16.h"

#include <cmath>
#include <cstdlib>

#include "core/zv_log.h"
#include "templates/match/zv_consensus.h"
#include "templates/match/zv_consensus_core.h"
#include "toolkit/zv_scratch.h"

extern "C" {
int16_t gScaleBiasFlag16 = 0;
}

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
// Removal mark of a candidate: never an input index (n <= 65535).
constexpr uint16_t kRemoved = 0xFFFF;

float Length16(const ST_Point16& a, const ST_Point16& b) {
    const float dx = static_cast<float>(a.x - b.x);
    const float dy = static_cast<float>(a.y - b.y);
    return std::sqrt(dx * dx + dy * dy);
}

int32_t SquaredDist(const ST_Point16& a, const ST_Point16& b) {
    const int32_t dx = a.x - b.x;
    const int32_t dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Nearest integer, halves away from zero, taken as a 16-bit value; false
// when the value is not a number or far outside any frame.
bool RoundToI16(float v, int16_t* out) {
    // A NaN fails this comparison too. The limit keeps the conversion to int32_t below within
    // range.
    if (!(std::fabs(v) < 1.0e9f)) return false;
    // The cast truncates, so half is added away from zero first: 2.5 becomes 3, -2.5 becomes -3
    // and -2.4 becomes -2.
    const float r = v < 0.0f ? v - 0.5f : v + 0.5f;
    *out = static_cast<int16_t>(static_cast<int32_t>(r));
    return true;
}

struct Ops16 {
    float Length(const ST_Point16& a, const ST_Point16& b) const { return Length16(a, b); }
    bool Second(const ST_Point16* r, const ST_Point16* t, int32_t s, int32_t i, int32_t j) const {
        // Point s is the vertex on both sides. A rotation and shift keep the angle between the
        // arms to i and j, so a difference of 3 degrees or more speaks against the triple.
        return std::fabs(ZvTriangleAngle16(r[i], r[s], r[j]) - ZvTriangleAngle16(t[i], t[s], t[j])) < 3.0f;
    }
    void Fit(float* dx, float* dy, float* th, const ST_Point16* r, const ST_Point16* t, const uint16_t* idx,
             uint16_t n) const {
        ZvEstimateRotParms16(dx, dy, th, r, t, idx, n);
    }
    bool Inlier(const ST_Point16& r, const ST_Point16& t, float c, float s, float dx, float dy) const {
        const float tx = static_cast<float>(t.x), ty = static_cast<float>(t.y);
        int16_t x = 0, y = 0;
        // The mapped point is rounded to whole pixels first and may then be off by one on each
        // axis: 9.6 passes against 11, while 9.4 becomes 9 and fails.
        if (!RoundToI16(c * tx - s * ty + dx, &x) || !RoundToI16(s * tx + c * ty + dy, &y)) return false;
        return std::abs(x - r.x) < 2 && std::abs(y - r.y) < 2;
    }
    void RowFailed() const { ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansacNew...pDArray[%d] == NULL\n", 0); }
};

void WriteMotion(ST_HMatrix* H, float dx, float dy, float th) {
    if (H == nullptr) return;
    const float c = std::cos(th), s = std::sin(th);
    const float m[10] = {c, -s, dx, s, c, dy, 0.0f, 0.0f, 1.0f, th};
    for (int32_t k = 0; k < 10; ++k) H->m[k] = m[k];
}

// Brings x into [0, 2 pi) by whole turns; far-out values go through fmod
// first so that the stepping stays short.
float WrapTurn(float x) {
    // fmod keeps the sign of x, so negative values still need the loop below: -1 becomes 5.283.
    if (std::fabs(x) > 64.0f * kTwoPi) x = std::fmod(x, kTwoPi);
    while (x < 0.0f) x += kTwoPi;
    while (x >= kTwoPi) x -= kTwoPi;
    return x;
}

// Folds x (any finite angle) into [0, pi/2] and answers the sign its
// quarter of the turn gives the function.
constexpr float kSinSigns[4] = {1.0f, 1.0f, -1.0f, -1.0f};
constexpr float kCosSigns[4] = {1.0f, -1.0f, -1.0f, 1.0f};
float FoldQuarter(float* x, const float* signs) {
    float v = WrapTurn(*x);
    int32_t q = 3;
    if (v <= kHalfPi) {
        q = 0;
    } else if (v <= kPi) {
        q = 1;
        v = kPi - v;
    } else if (v <= 4.71238898038469f) {
        q = 2;
        v = v - kPi;
    } else {
        v = kTwoPi - v;
    }
    *x = v;
    return signs[q];
}

}  // namespace

extern "C" {

uint16_t ZvRansacNew16(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t setLength, ST_HMatrix* H,
                       uint16_t* consensus) {
    return zvc::ConsensusFit(refSet, testSet, setLength, H, consensus, Ops16{});
}

void ZvEstimateRotParms16(float* dx, float* dy, float* dtheta, const ST_Point16* refSet, const ST_Point16* testSet,
                          const uint16_t* consensusSetIndex, uint16_t consensusSetNums) {
    if (!zvc::RotParmsArgsOk(dx, dy, dtheta, refSet, testSet, consensusSetIndex, consensusSetNums)) return;
    // 64-bit sums: equal to the 32-bit ones wherever those do not overflow,
    // and still exact for large sets of far-apart points.
    const int64_t n = consensusSetNums;
    int64_t s1 = 0, s2 = 0, sumRx = 0, sumRy = 0, sumTx = 0, sumTy = 0;
    for (int64_t a = 0; a < n; ++a) {
        const ST_Point16& r = refSet[consensusSetIndex[a]];
        const ST_Point16& t = testSet[consensusSetIndex[a]];
        s1 += static_cast<int64_t>(r.x) * t.x + static_cast<int64_t>(r.y) * t.y;
        s2 += static_cast<int64_t>(r.y) * t.x - static_cast<int64_t>(r.x) * t.y;
        sumRx += r.x;
        sumRy += r.y;
        sumTx += t.x;
        sumTy += t.y;
    }
    // The double sums over all (i, j) factor exactly in integers.
    const int64_t p = -(sumTx * sumRx + sumTy * sumRy);
    const int64_t q = sumRx * sumTy - sumRy * sumTx;
    // Both arguments are n times the dot and cross sums taken about the centroids, so a shift
    // between the sets has no effect on the angle. Reference points (0, 0), (0, 10) and test
    // points (0, 0), (10, 0) give 0 and 200 - 100 = 100, a quarter turn.
    const float th = ZvFastAtan2(static_cast<float>(n * s1 + p), static_cast<float>(n * s2 + q));
    const float c = std::cos(th), s = std::sin(th);
    float sx = 0.0f, sy = 0.0f;
    // With the angle fixed, the best shift in the least-squares sense is the mean of each
    // reference point minus its rotated test point.
    for (int64_t a = 0; a < n; ++a) {
        const ST_Point16& r = refSet[consensusSetIndex[a]];
        const ST_Point16& t = testSet[consensusSetIndex[a]];
        const float rx = r.x, ry = r.y, tx = t.x, ty = t.y;
        sx += rx - c * tx + s * ty;
        sy += ry - s * tx - c * ty;
    }
    const float fn = static_cast<float>(n);
    *dx = sx / fn;
    *dy = sy / fn;
    *dtheta = th;
}

// The angle lies at b, the middle argument, between the arms to c and to a.
float ZvTriangleAngle16(ST_Point16 a, ST_Point16 b, ST_Point16 c) {
    return zvc::ArmAngleDegrees(static_cast<float>(c.x - b.x), static_cast<float>(c.y - b.y),
                                static_cast<float>(a.x - b.x), static_cast<float>(a.y - b.y));
}

float ZvPointDist16(const ST_Point16* a, const ST_Point16* b) {
    if (a == nullptr || b == nullptr) return 0.0f;
    const float dx = static_cast<uint16_t>(std::abs(a->x - b->x));
    const float dy = static_cast<uint16_t>(std::abs(a->y - b->y));
    return std::sqrt(dx * dx + dy * dy);
}

uint16_t ZvPointDistSq16(const ST_Point16* a, const ST_Point16* b) {
    if (a == nullptr || b == nullptr) return 0;
    const uint32_t dx = static_cast<uint16_t>(std::abs(a->x - b->x));
    const uint32_t dy = static_cast<uint16_t>(std::abs(a->y - b->y));
    return static_cast<uint16_t>(dx * dx + dy * dy);
}

// Marks two pairs as consistent when the distance between their points is nearly the same on both
// sides, which a rotation and shift would preserve. Just ones are written, so the matrix must
// arrive zeroed, with room for n x n entries.
void ZvBuildConsistency16(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t n, uint8_t* matrix,
                          int16_t* ptImportance, uint16_t* ptIndex, uint16_t* count, uint16_t* stride) {
    if (refSet == nullptr || testSet == nullptr || matrix == nullptr || ptImportance == nullptr ||
        ptIndex == nullptr || count == nullptr || stride == nullptr)
        return;
    const size_t w = n;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i + 1; j < n; ++j) {
            const int32_t ds = SquaredDist(testSet[i], testSet[j]);
            const int32_t dr = SquaredDist(refSet[i], refSet[j]);
            // Coinciding points give no direction to fix a rotation, so such pairs are never
            // linked.
            if (ds == 0 || dr == 0) continue;
            // The cast cuts toward zero, so lengths of 13.9 and 10 differ by 3 and pass, while 14
            // and 10 give 4 and fail.
            const int32_t d = static_cast<int32_t>(std::sqrt(static_cast<float>(ds)) -
                                                   std::sqrt(static_cast<float>(dr)));
            if (std::abs(d) < 4) {
                matrix[static_cast<size_t>(i) * w + j] = 1;
                matrix[static_cast<size_t>(j) * w + i] = 1;
            }
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        int16_t s = 0;
        // Importance is the number of consistent partners; the diagonal is never set, so a point
        // does not count itself.
        for (int32_t j = 0; j < n; ++j) s = static_cast<int16_t>(s + matrix[static_cast<size_t>(i) * w + j]);
        ptImportance[i] = s;
    }
    uint16_t c = 0;
    for (int32_t i = 0; i < n; ++i)
        if (ptImportance[i] > 2) ptIndex[c++] = static_cast<uint16_t>(i);
    // Nothing has to move when every point is kept, and with two or fewer ZvRansac gives up
    // anyway.
    if (c > 2 && c < n) {
        // In place: every read position lies at or after the write position.
        for (int32_t a = 0; a < c; ++a)
            for (int32_t b = 0; b < c; ++b)
                matrix[static_cast<size_t>(a) * c + b] = matrix[static_cast<size_t>(ptIndex[a]) * w + ptIndex[b]];
        // Dropped points no longer count as partners, so the sums are taken again; they can now
        // fall below 3.
        for (int32_t a = 0; a < c; ++a) {
            int16_t s = 0;
            for (int32_t b = 0; b < c; ++b) s = static_cast<int16_t>(s + matrix[static_cast<size_t>(a) * c + b]);
            ptImportance[a] = s;
        }
    }
    *count = c;
    *stride = c;
}

// Ties go to the lowest index. A count of 0 also answers 0, so callers must know that the list is
// not empty.
uint16_t ZvMaxValueIndex(const int16_t* s, uint16_t count) {
    if (s == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvMaxValueIndex...s == NULL\n");
        return 0;
    }
    uint16_t best = 0;
    for (uint16_t i = 1; i < count; ++i)
        if (s[i] > s[best]) best = i;
    return best;
}

// Seeks two points a and b that are consistent with each other and share a third consistent point.
// Removals made on the way stay in the caller's arrays and in *count, even when the search ends
// without a pair.
uint8_t ZvFindCandi2Pts(ST_Point16* initRef2Pts, ST_Point16* initTest2Pts, const ST_Point16* refSet,
                        const ST_Point16* testSet, uint8_t* matrix, int16_t* ptImportance, uint16_t* ptIndex,
                        uint16_t stride, uint16_t* count) {
    if (initRef2Pts == nullptr || initTest2Pts == nullptr || refSet == nullptr || testSet == nullptr ||
        matrix == nullptr || ptImportance == nullptr || ptIndex == nullptr || count == nullptr || *count > stride)
        return 0;
    int32_t k = *count;
    const size_t cap = k > 0 ? static_cast<size_t>(k) : 1u;
    auto* tempImportance = zvt::TakeBlock<int16_t>(cap);
    if (tempImportance == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFindCandi2Pts...tempImportance == NULL\n");
        return 0;
    }
    auto* tempIndex = zvt::TakeBlock<uint16_t>(cap);
    if (tempIndex == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFindCandi2Pts...tempIndex == NULL\n");
        ZvSafeFree(tempImportance);
        return 0;
    }
    const size_t w = stride;
    auto at = [&](int32_t r, int32_t c) -> uint8_t& { return matrix[static_cast<size_t>(r) * w + c]; };
    uint8_t found = 0;
    while (k > 2 && found == 0) {
        // Position a is the best connected of the remaining points; ptIndex turns such positions
        // into input indices.
        const int32_t a = ZvMaxValueIndex(ptImportance, static_cast<uint16_t>(k));
        int32_t m = 0;
        for (int32_t j = 0; j < k; ++j)
            if (at(a, j) == 1) {
                tempIndex[m] = static_cast<uint16_t>(j);
                tempImportance[m] = ptImportance[j];
                ++m;
            }
        // Best importance first; a tried candidate is marked -1.
        for (int32_t tries = 0; tries < m && found == 0; ++tries) {
            const int32_t pick = ZvMaxValueIndex(tempImportance, static_cast<uint16_t>(m));
            const int32_t b = tempIndex[pick];
            // The third point d merely confirms the pair and is not returned; two consistent
            // points alone could agree by chance.
            for (int32_t d = 0; d < k; ++d) {
                if (d == a || d == b || at(a, d) != 1 || at(b, d) != 1) continue;
                initRef2Pts[0] = refSet[ptIndex[a]];
                initRef2Pts[1] = refSet[ptIndex[b]];
                initTest2Pts[0] = testSet[ptIndex[a]];
                initTest2Pts[1] = testSet[ptIndex[b]];
                found = 1;
                break;
            }
            // Below any importance, so this entry is not picked again and m tries cover each
            // partner once.
            tempImportance[pick] = -1;
        }
        if (found) break;
        // Candidate a has no usable partner: drop its entries, row and column.
        for (int32_t j = a; j + 1 < k; ++j) {
            // The importances move along but are not recomputed, so after removals they rank by
            // earlier partner counts.
            ptImportance[j] = ptImportance[j + 1];
            ptIndex[j] = ptIndex[j + 1];
        }
        // Rows and columns after a move up by one, still spaced by stride. Ascending order keeps
        // each write at or before its read, so no value is lost before it is copied.
        for (int32_t r = 0, nr = 0; r < k; ++r) {
            if (r == a) continue;
            for (int32_t c = 0, nc = 0; c < k; ++c) {
                if (c == a) continue;
                at(nr, nc++) = at(r, c);
            }
            ++nr;
        }
        --k;
    }
    *count = static_cast<uint16_t>(k);
    ZvSafeFree(tempIndex);
    ZvSafeFree(tempImportance);
    return found;
}

void ZvUpdateItems(int16_t* ptImportance, uint16_t* ptIndex, uint16_t stride, uint16_t* count, uint8_t* matrix,
                   uint16_t inlierCount, const uint16_t* inliers) {
    if (ptImportance == nullptr || ptIndex == nullptr || count == nullptr || matrix == nullptr ||
        (inliers == nullptr && inlierCount > 0) || *count > stride)
        return;
    const int32_t k = *count;
    auto* newLeftPtIndex =
        zvt::TakeBlock<uint16_t>(k > 0 ? static_cast<size_t>(k) : 1u);
    if (newLeftPtIndex == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvUpdateItems...newLeftPtIndex == NULL\n");
        return;
    }
    // Both lists ascend: each search resumes after the previous hit. The scan
    // starts at position 0 and marks removals apart from index values, so
    // input pair 0 is treated like any other.
    int32_t from = 0;
    // With ptIndex {0, 2, 5, 7} and inliers {2, 3, 7}, the entries 2 and 7 are marked; 3 has no
    // entry and leaves the start position alone, so 0 and 5 remain.
    for (int32_t e = 0; e < inlierCount; ++e) {
        for (int32_t j = from; j < k; ++j)
            if (ptIndex[j] == inliers[e]) {
                ptIndex[j] = kRemoved;
                from = j + 1;
                break;
            }
    }
    int32_t kept = 0;
    for (int32_t j = 0; j < k; ++j) {
        if (ptIndex[j] == kRemoved) continue;
        ptIndex[kept] = ptIndex[j];
        ptImportance[kept] = ptImportance[j];
        newLeftPtIndex[kept] = static_cast<uint16_t>(j);
        ++kept;
    }
    // One point or none needs no matrix, as ZvRansac stops at a count of 1.
    if (kept > 1) {
        const size_t w = stride;
        for (int32_t a = 0; a < kept; ++a)
            for (int32_t b = 0; b < kept; ++b)
                matrix[static_cast<size_t>(a) * w + b] = matrix[newLeftPtIndex[a] * w + newLeftPtIndex[b]];
    }
    *count = static_cast<uint16_t>(kept);
    ZvSafeFree(newLeftPtIndex);
}

void ZvTwoPairTransform(const ST_Point16* initRef2Pts, const ST_Point16* initTest2Pts, float* dx, float* dy,
                        float* theta) {
    if (initRef2Pts == nullptr || initTest2Pts == nullptr || dx == nullptr || dy == nullptr || theta == nullptr)
        return;
    const ST_Point16 r0 = initRef2Pts[0], r1 = initRef2Pts[1];
    const ST_Point16 t0 = initTest2Pts[0], t1 = initTest2Pts[1];
    const int32_t rx = r0.x - r1.x, ry = r0.y - r1.y;
    const int32_t tx = t0.x - t1.x, ty = t0.y - t1.y;
    double th;
    // Exact quarter turns are caught in integers, which avoids dividing by a zero dot product: a
    // test arm (10, 0) and a reference arm (0, 10) give pi / 2.
    if (rx == -ty && ry == tx) {
        th = 3.14159265358979323846 / 2.0;
    } else if (rx == ty && ry == -tx) {
        th = 3.0 * 3.14159265358979323846 / 2.0;
    } else {
        const double cross = static_cast<double>(tx) * ry - static_cast<double>(rx) * ty;
        const double dot = static_cast<double>(tx) * rx + static_cast<double>(ty) * ry;
        // atan covers half a turn, so a negative dot adds pi and a negative result a full turn,
        // for a range of 0 to 2 pi. Test arm (10, 0) and reference arm (-10, 1) give atan(-0.1) +
        // pi = 3.042. The tiny addend matters when the arms are perpendicular but of different
        // length and dot is 0.
        th = std::atan(cross / (dot + 1e-10));
        if (dot < 0.0) th += 3.14159265358979323846;
        if (th < 0.0) th += 2.0 * 3.14159265358979323846;
    }
    const float t = static_cast<float>(th);
    const float s = std::sin(t), c = std::cos(t);
    // The two arms may differ in length, so no single shift need fit both points exactly;
    // averaging the two shifts splits the error.
    const float a0 = static_cast<float>(r0.x) - c * t0.x + s * t0.y;
    const float a1 = static_cast<float>(r1.x) - c * t1.x + s * t1.y;
    const float b0 = static_cast<float>(r0.y) - s * t0.x - c * t0.y;
    const float b1 = static_cast<float>(r1.y) - s * t1.x - c * t1.y;
    *dx = (a0 + a1) / 2.0f;
    *dy = (b0 + b1) / 2.0f;
    *theta = t;
}

uint16_t ZvCountInliers16(uint16_t* out, const ST_Point16* refPts, const ST_Point16* testPts, uint16_t count,
                          float tx, float ty, float theta) {
    if (refPts == nullptr || testPts == nullptr) return 0;
    const float c = std::cos(theta), s = std::sin(theta);
    uint16_t num = 0;
    for (uint16_t j = 0; j < count; ++j) {
        const float qx = testPts[j].x, qy = testPts[j].y;
        const float ex = static_cast<float>(refPts[j].x) - (c * qx - s * qy) - tx;
        const float ey = static_cast<float>(refPts[j].y) - (s * qx + c * qy) - ty;
        // The limit applies to the sum of both axis errors: 2.5 and 1.4 pass, 2 and 2 do not.
        if (std::fabs(ex) + std::fabs(ey) < 4.0f) {
            // Indices come out ascending, which ZvUpdateItems relies on; out needs room for count
            // entries.
            if (out != nullptr) out[num] = j;
            ++num;
        }
    }
    return num;
}

uint16_t ZvRansac(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t n, ST_HMatrix* H,
                  uint16_t* inliers) {
    // Identity until a refit runs, so no path leaves a stale transform.
    float dx = 0.0f, dy = 0.0f, th = 0.0f;
    WriteMotion(H, dx, dy, th);
    if (refSet == nullptr || testSet == nullptr || inliers == nullptr || n < 3) return 0;
    const size_t nn = n;
    auto* matrix = zvt::TakeBlock<uint8_t>(nn * nn);
    if (matrix == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansac...d == NULL\n");
        return 0;
    }
    auto* ptImportance = zvt::TakeBlock<int16_t>(nn);
    auto* ptIndex = ptImportance ? zvt::TakeBlock<uint16_t>(nn)
                                 : nullptr;
    auto* initRef2Pts = ptIndex ? zvt::TakeBlock<ST_Point16>(2) : nullptr;
    auto* initTest2Pts = initRef2Pts ? zvt::TakeBlock<ST_Point16>(2) : nullptr;
    auto release = [&]() {
        ZvSafeFree(initTest2Pts);
        ZvSafeFree(initRef2Pts);
        ZvSafeFree(ptIndex);
        ZvSafeFree(ptImportance);
        ZvSafeFree(matrix);
    };
    // Each allocation is tried just when the one before it succeeded, so the last pointer stands
    // for them all.
    if (initTest2Pts == nullptr) {
        if (ptImportance == nullptr)
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansac...ptImportance == NULL\n");
        else if (ptIndex == nullptr)
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansac...ptIndex == NULL\n");
        else if (initRef2Pts == nullptr)
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansac...initRef2Pts == NULL\n");
        else
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvRansac...initTest2Pts == NULL\n");
        release();
        return 0;
    }
    uint16_t count = 0, stride = 0;
    ZvBuildConsistency16(refSet, testSet, n, matrix, ptImportance, ptIndex, &count, &stride);
    // A seed needs three mutually consistent points; with fewer the transform stays the identity.
    if (count < 3) {
        release();
        return 0;
    }
    uint16_t best = 0, result = 0;
    bool decided = false;
    for (int32_t iter = 0; iter < 10 && !decided; ++iter) {
        if (!ZvFindCandi2Pts(initRef2Pts, initTest2Pts, refSet, testSet, matrix, ptImportance, ptIndex, stride,
                             &count)) {
            result = best;
            decided = true;
            break;
        }
        float sx = 0.0f, sy = 0.0f, st = 0.0f;
        ZvTwoPairTransform(initRef2Pts, initTest2Pts, &sx, &sy, &st);
        // Inliers are counted over all n input pairs, including those already removed from the
        // matrix.
        const uint16_t i = ZvCountInliers16(inliers, refSet, testSet, n, sx, sy, st);
        // Half the input, rounded down, ends the search at once: 10 inliers are enough for n = 21.
        if (i >= n / 2) {
            ZvEstimateRotParms16(&dx, &dy, &th, refSet, testSet, inliers, i);
            result = i;
            decided = true;
            break;
        }
        if (i >= best) {
            best = i;
            ZvEstimateRotParms16(&dx, &dy, &th, refSet, testSet, inliers, i);
        }
        if (count < 2) {
            result = best;
            decided = true;
            break;
        }
        // Taking out the inliers makes the next seed come from other points.
        ZvUpdateItems(ptImportance, ptIndex, stride, &count, matrix, i, inliers);
        if (count <= 1) {
            result = best;
            decided = true;
        }
    }
    if (!decided) result = best;
    release();
    WriteMotion(H, dx, dy, th);
    return result;
}

bool ZvScaleBiasCheck16(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t listLength,
                        const uint16_t* list, const int16_t* flags, uint32_t total, int32_t pivot) {
    struct Ops {
        float Length(const ST_Point16& a, const ST_Point16& b) const { return Length16(a, b); }
        float Angle(const ST_Point16& a, const ST_Point16& b, const ST_Point16& c) const {
            return ZvTriangleAngle16(a, b, c);
        }
    };
    return zvc::ScaleBiasCheck(refSet, testSet, listLength, list, flags, total, pivot, &gScaleBiasFlag16, Ops{});
}

float ZvFastSin(float x) {
    // Folding presumes a finite angle, so infinities and NaN are answered before it.
    if (!std::isfinite(x)) return std::nanf("");
    const float sign = FoldQuarter(&x, kSinSigns);
    const float x2 = x * x, x3 = x2 * x, x5 = x3 * x2, x7 = x5 * x2;
    // The polynomial is close just within a quarter turn, hence the folding; at pi / 2 it gives
    // about 0.99999.
    return sign * (x - x3 * 0.16666667f + x5 * 0.008333334f - x7 * 0.0001921968f);
}

float ZvFastCos(float x) {
    if (!std::isfinite(x)) return std::nanf("");
    const float sign = FoldQuarter(&x, kCosSigns);
    const float x2 = x * x, x4 = x2 * x2, x6 = x4 * x2, x8 = x6 * x2;
    // Only even powers appear, and at pi / 2 the terms cancel to nearly 0.
    return sign * (1.0f - x2 * 0.5f + x4 * 0.041666668f - x6 * 0.0013888889f + x8 * 0.000024173858f);
}

}  // extern "C"
