// Consensus fit on float point pairs: the deterministic RANSAC-like search
// for the largest set of pairs that one rigid motion explains, with its
// least-squares fit and fast arc tangent.
//
// Pair i is refSet[i] and testSet[i]; the motion maps test points onto
// reference points: ref = (cos t * x - sin t * y + dx, sin t * x + cos t * y + dy),
// stored as {cos t, -sin t, dx, sin t, cos t, dy, 0, 0, 1, t}.
//
// The search builds a distance-preservation graph, takes the most and the
// second most consistent pairs as seeds, checks each seed's neighbours
// against each other, fits by least squares, drops outliers and refits once.
// There is no random draw: results are reproducible.
//
// The three float variants differ only in the second-stage test and the
// inlier test; all three log under the name ZvRansacNew:
//   ZvRansacNewNarrow  same orientation and length within 1.0, |ex|, |ey| < 1.2
//   ZvRansacNewWide    same orientation and length within 2.0, |ex| + |ey| < 2.5
//   ZvRansacNewAngle   angle at the seed within 3 degrees,    |ex|, |ey| < 1.2
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

// One point of a matched pair in the verification arrays; the fits read only
// x and y.
typedef struct ST_MatchPair {
    float x;
    float y;
    float ori;    // feature orientation, radians
    int16_t bin;  // orientation-difference bin of the pair, 0..18
} ST_MatchPair;

// Result buffer of the float fits as the verification uses them.
extern ST_HMatrix gRansacHMatrix;

// Count >= 5 with the consensus (positions into the two arrays) in the first
// count entries of `consensus` (when given, capacity setLength) and the
// motion in H (when given); 0 when no consensus, H and list untouched.
uint16_t ZvRansacNewNarrow(const ST_MatchPair* refSet, const ST_MatchPair* testSet, uint16_t setLength,
                           ST_HMatrix* H, uint16_t* consensus);
uint16_t ZvRansacNewWide(const ST_MatchPair* refSet, const ST_MatchPair* testSet, uint16_t setLength,
                         ST_HMatrix* H, uint16_t* consensus);
uint16_t ZvRansacNewAngle(const ST_MatchPair* refSet, const ST_MatchPair* testSet, uint16_t setLength,
                          ST_HMatrix* H, uint16_t* consensus);

// Least-squares rotation and translation of the listed pairs. Writes nothing
// (and logs) for a NULL output, a NULL or empty list, or NULL sets.
void ZvEstimateRotParms(float* dx, float* dy, float* dtheta, const ST_MatchPair* refSet,
                        const ST_MatchPair* testSet, const uint16_t* consensusSetIndex, uint16_t consensusSetNums);

// Approximate atan2(y, x) in radians, -pi..pi. The series' last term uses
// 0.06666667 (1/15): stored transforms depend on that exact arithmetic.
float ZvFastAtan2(float x, float y);

// Second-stage tests as stand-alone functions, over the difference vectors
// a = s - i, a2 = s - j (reference) and b = s - i, b2 = s - j (test): same
// triangle orientation (or a degenerate one) and |i - j| preserved within 1.0
// (Check1) or 2.0 (Check2).
bool ZvRelGeomCheck1(const ST_Point2f* a, const ST_Point2f* a2, const ST_Point2f* b, const ST_Point2f* b2);
bool ZvRelGeomCheck2(const ST_Point2f* a, const ST_Point2f* a2, const ST_Point2f* b, const ST_Point2f* b2);

// Angle at q of the triangle (p, q, r) in degrees, 0..180; a zero length
// gives 90.
float ZvTriangleAngle2f(const ST_Point2f* p, const ST_Point2f* q, const ST_Point2f* r);

// Scale-bias check around list[pivot]: false (and the flag set) once enough
// consistent entries are mostly longer, or mostly shorter, in the test set
// than in the reference set. The flag is cleared when pivot is 0.
extern int16_t gScaleBiasFlag2f;
bool ZvScaleBiasCheck2f(const ST_MatchPair* refSet, const ST_MatchPair* testSet, uint16_t listLength,
                        const uint16_t* list, const int16_t* flags, uint32_t total, int32_t pivot);

}  // extern "C"
