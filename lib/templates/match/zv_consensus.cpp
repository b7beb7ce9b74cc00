/*
 * Binds the shared consensus search of zv_consensus_core.h to float point pairs and supplies the
 * geometry it calls back for. Each public fit passes a small ops struct to zvc::ConsensusFit,
 * which takes lengths, the second-stage test, the least-squares fit and the inlier test from it.
 * The fit turns centred sums into an angle through ZvFastAtan2 and derives the translation from
 * that angle. The scale-bias check works the same way, but keeps a flag between calls, so its
 * pivots have to be walked starting at 0.
 */
#include "templates/match/zv_consensus.h"

#include <cmath>

#include "core/zv_log.h"
#include "templates/match/zv_consensus_core.h"

extern "C" {
// No function here writes this by itself; a fit fills it only when the caller passes its address
// as H.
ST_HMatrix gRansacHMatrix = {};
// Survives between calls: a failed check sets it, and later pivots then pick their third corner
// differently until pivot 0 clears it.
int16_t gScaleBiasFlag2f = 0;
}

namespace {

float Length2f(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// Same triangle orientation (a zero cross product passes) and |i - j|
// preserved within `tol`, over the difference vectors from the seed.
bool SameShape(const ST_Point2f& a, const ST_Point2f& a2, const ST_Point2f& b, const ST_Point2f& b2, float tol) {
    const float crossRef = a.x * a2.y - a2.x * a.y;
    const float crossTest = b.x * b2.y - b2.x * b.y;
    // Lengths alone cannot tell a triangle from its mirror image, which no rotation can produce;
    // opposite cross product signs expose it.
    if (crossRef * crossTest < 0.0f) return false;
    // a - a2 is (s - i) - (s - j) = j - i, so the seed cancels out and the side opposite it is
    // compared.
    const float lr = Length2f(a.x - a2.x, a.y - a2.y);
    const float lt = Length2f(b.x - b2.x, b.y - b2.y);
    return std::fabs(lr - lt) < tol;
}

ST_Point2f Diff(const ST_MatchPair& p, const ST_MatchPair& q) { return ST_Point2f{p.x - q.x, p.y - q.y}; }

struct FloatOps {
    float Length(const ST_MatchPair& a, const ST_MatchPair& b) const { return Length2f(a.x - b.x, a.y - b.y); }
    void Fit(float* dx, float* dy, float* t, const ST_MatchPair* r, const ST_MatchPair* s, const uint16_t* idx,
             uint16_t n) const {
        ZvEstimateRotParms(dx, dy, t, r, s, idx, n);
    }
    // The float fits log nothing when the matrix block cannot be had; ConsensusFit still returns
    // 0.
    void RowFailed() const {}
};

struct ShapeOps : FloatOps {
    float tol;
    explicit ShapeOps(float t) : tol(t) {}
    bool Second(const ST_MatchPair* r, const ST_MatchPair* t, int32_t s, int32_t i, int32_t j) const {
        return SameShape(Diff(r[s], r[i]), Diff(r[s], r[j]), Diff(t[s], t[i]), Diff(t[s], t[j]), tol);
    }
};

struct NarrowOps : ShapeOps {
    NarrowOps() : ShapeOps(1.0f) {}
    bool Inlier(const ST_MatchPair& r, const ST_MatchPair& t, float c, float s, float dx, float dy) const {
        const float ex = c * t.x - s * t.y + dx - r.x;
        const float ey = s * t.x + c * t.y + dy - r.y;
        return std::fabs(ex) < 1.2f && std::fabs(ey) < 1.2f;
    }
};

// Looser than the narrow box: errors of (1.1, 1.1) pass both tests, while (2.4, 0) passes only
// this one.
struct WideOps : ShapeOps {
    WideOps() : ShapeOps(2.0f) {}
    bool Inlier(const ST_MatchPair& r, const ST_MatchPair& t, float c, float s, float dx, float dy) const {
        const float ex = c * t.x - s * t.y + dx - r.x;
        const float ey = s * t.x + c * t.y + dy - r.y;
        return std::fabs(ex) + std::fabs(ey) < 2.5f;
    }
};

struct AngleOps : NarrowOps {
    // Hides the inherited Second. ConsensusFit is a template over the concrete ops type, so this
    // one is chosen without virtual calls.
    bool Second(const ST_MatchPair* r, const ST_MatchPair* t, int32_t s, int32_t i, int32_t j) const {
        const ST_Point2f ri{r[i].x, r[i].y}, rs{r[s].x, r[s].y}, rj{r[j].x, r[j].y};
        const ST_Point2f ti{t[i].x, t[i].y}, ts{t[s].x, t[s].y}, tj{t[j].x, t[j].y};
        return std::fabs(ZvTriangleAngle2f(&ri, &rs, &rj) - ZvTriangleAngle2f(&ti, &ts, &tj)) < 3.0f;
    }
};

}  // namespace

extern "C" {

// The seed is the last entry of a returned consensus; a pass whose seed fails the inlier test is
// dropped.
uint16_t ZvRansacNewNarrow(const ST_MatchPair* refSet, const ST_MatchPair* testSet, uint16_t setLength,
                           ST_HMatrix* H, uint16_t* consensus) {
    return zvc::ConsensusFit(refSet, testSet, setLength, H, consensus, NarrowOps{});
}

uint16_t ZvRansacNewWide(const ST_MatchPair* refSet, const ST_MatchPair* testSet, uint16_t setLength,
                         ST_HMatrix* H, uint16_t* consensus) {
    return zvc::ConsensusFit(refSet, testSet, setLength, H, consensus, WideOps{});
}

uint16_t ZvRansacNewAngle(const ST_MatchPair* refSet, const ST_MatchPair* testSet, uint16_t setLength,
                          ST_HMatrix* H, uint16_t* consensus) {
    return zvc::ConsensusFit(refSet, testSet, setLength, H, consensus, AngleOps{});
}

void ZvEstimateRotParms(float* dx, float* dy, float* dtheta, const ST_MatchPair* refSet,
                        const ST_MatchPair* testSet, const uint16_t* consensusSetIndex, uint16_t consensusSetNums) {
    if (!zvc::RotParmsArgsOk(dx, dy, dtheta, refSet, testSet, consensusSetIndex, consensusSetNums)) return;
    const int32_t n = consensusSetNums;
    float s1 = 0.0f, s2 = 0.0f, p = 0.0f, q = 0.0f;
    for (int32_t a = 0; a < n; ++a) {
        const ST_MatchPair& r = refSet[consensusSetIndex[a]];
        const ST_MatchPair& t = testSet[consensusSetIndex[a]];
        s1 += r.x * t.x + r.y * t.y;
        s2 += r.y * t.x - r.x * t.y;
    }
    // The double sum equals the product of the coordinate sums, which centres both point sets
    // without computing centroids.
    for (int32_t a = 0; a < n; ++a) {
        const ST_MatchPair& ta = testSet[consensusSetIndex[a]];
        const ST_MatchPair& ra = refSet[consensusSetIndex[a]];
        for (int32_t b = 0; b < n; ++b) {
            const ST_MatchPair& rb = refSet[consensusSetIndex[b]];
            const ST_MatchPair& tb = testSet[consensusSetIndex[b]];
            p += ta.x * rb.x + ta.y * rb.y;
            q += ra.x * tb.y - ra.y * tb.x;
        }
    }
    p = -p;
    const float fn = static_cast<float>(n);
    // Both arguments are n times the centred sums. Test points (0,0), (1,0) against reference
    // (0,0), (0,1) give s1 = 0, s2 = 1, p = 0, q = -1, hence atan2(2 - 1, 0), a quarter turn.
    const float th = ZvFastAtan2(fn * s1 + p, fn * s2 + q);
    const float c = std::cos(th), s = std::sin(th);
    float sx = 0.0f, sy = 0.0f;
    // With the angle fixed, the best translation is the mean of reference point minus rotated test
    // point.
    for (int32_t a = 0; a < n; ++a) {
        const ST_MatchPair& r = refSet[consensusSetIndex[a]];
        const ST_MatchPair& t = testSet[consensusSetIndex[a]];
        sx += r.x - c * t.x + s * t.y;
        sy += r.y - s * t.x - c * t.y;
    }
    *dx = sx / fn;
    *dy = sy / fn;
    *dtheta = th;
}

float ZvFastAtan2(float x, float y) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    // Keeps 0 / 0 out of the ratio below.
    if (ax < 1e-10f && ay < 1e-10f) return 0.0f;
    const float k = (ax < ay ? ax : ay) / (ax > ay ? ax : ay);
    // Reached when both magnitudes are practically equal. The short series is least accurate
    // there, about 0.7905 at k = 1 instead of 0.7854.
    if (static_cast<int32_t>(k * 10.0f) >= 10) {
        const float a = x > 0.0f ? 0.78539819f : 2.3561945f;
        return y > 0.0f ? a : -a;
    }
    const float k2 = k * k;
    const float k3 = k2 * k;
    const float k5 = k3 * k2;
    const float k7 = k5 * k2;
    const float k9 = k7 * k2;
    float a = k - k3 * 0.33333334f + k5 * 0.2f - k7 * 0.14285715f + k9 * 0.06666667f;
    // The series ran on the smaller over the larger magnitude, so steep angles are taken from the
    // complement: x = 1, y = 2 gives 1.5708 - 0.4636 = 1.1072.
    if (ay > ax) a = 1.5707964f - a;
    if (x > 0.0f) return y < 0.0f ? -a : a;
    a = 3.1415927f - a;
    // With y = 0 and negative x the result is -pi, where std::atan2 gives +pi for a positive zero.
    return y > 0.0f ? a : -a;
}

bool ZvRelGeomCheck1(const ST_Point2f* a, const ST_Point2f* a2, const ST_Point2f* b, const ST_Point2f* b2) {
    if (a == nullptr || a2 == nullptr || b == nullptr || b2 == nullptr) return false;
    return SameShape(*a, *a2, *b, *b2, 1.0f);
}

bool ZvRelGeomCheck2(const ST_Point2f* a, const ST_Point2f* a2, const ST_Point2f* b, const ST_Point2f* b2) {
    if (a == nullptr || a2 == nullptr || b == nullptr || b2 == nullptr) return false;
    return SameShape(*a, *a2, *b, *b2, 2.0f);
}

float ZvTriangleAngle2f(const ST_Point2f* p, const ST_Point2f* q, const ST_Point2f* r) {
    // A NULL corner yields 0 degrees, unlike a zero-length arm, which yields 90.
    if (p == nullptr || q == nullptr || r == nullptr) return 0.0f;
    return zvc::ArmAngleDegrees(r->x - q->x, r->y - q->y, p->x - q->x, p->y - q->y);
}

// Invalid arguments or a pivot outside the list return true and leave the flag alone. With total =
// 10 five entries are needed: 4 longer and 1 shorter fail (2 x 3 >= 4), 3 and 2 do not (2 x 1 <
// 3).
bool ZvScaleBiasCheck2f(const ST_MatchPair* refSet, const ST_MatchPair* testSet, uint16_t listLength,
                        const uint16_t* list, const int16_t* flags, uint32_t total, int32_t pivot) {
    struct Ops {
        float Length(const ST_MatchPair& a, const ST_MatchPair& b) const { return Length2f(a.x - b.x, a.y - b.y); }
        float Angle(const ST_MatchPair& a, const ST_MatchPair& b, const ST_MatchPair& c) const {
            const ST_Point2f pa{a.x, a.y}, pb{b.x, b.y}, pc{c.x, c.y};
            return ZvTriangleAngle2f(&pa, &pb, &pc);
        }
    };
    return zvc::ScaleBiasCheck(refSet, testSet, listLength, list, flags, total, pivot, &gScaleBiasFlag2f, Ops{});
}

}  // extern "C"
