// Rigid fits on 16-bit point pairs: the consensus fit that identification
// runs on rounded feature positions, its least-squares fit and triangle
// angle, and the older first consensus routine with its helpers.
//
// Pair i is refSet[i] and testSet[i]; motions map test points onto
// reference points, stored as {cos t, -sin t, dx, sin t, cos t, dy, 0, 0, 1, t}.
//
// The 16-bit least-squares fit keeps its integer sums in 64 bits.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

// The 16-bit twin of ZvRansacNewAngle (zv_consensus.h): same skeleton, the
// angle test, and an inlier test on coordinates rounded half away from zero
// (|x' - r.x| < 2 and |y' - r.y| < 2). H and the consensus list are written
// only when given. Count >= 5, or 0 when no consensus.
uint16_t ZvRansacNew16(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t setLength, ST_HMatrix* H,
                       uint16_t* consensus);

// Least-squares motion of the listed pairs; sums over the integer
// coordinates are formed exactly before they become floats.
void ZvEstimateRotParms16(float* dx, float* dy, float* dtheta, const ST_Point16* refSet, const ST_Point16* testSet,
                          const uint16_t* consensusSetIndex, uint16_t consensusSetNums);

// Angle at b of the triangle (a, b, c) in degrees; a zero length gives 90.
float ZvTriangleAngle16(ST_Point16 a, ST_Point16 b, ST_Point16 c);
// Euclidean distance; absolute differences taken as 16-bit unsigned values.
float ZvPointDist16(const ST_Point16* a, const ST_Point16* b);
// Squared distance in 16 bits (wraps above 65535).
uint16_t ZvPointDistSq16(const ST_Point16* a, const ST_Point16* b);

// First consensus routine. Writes H in every case: the last refit's motion,
// or the identity when no refit ran (also on refused input and failed
// memory). The inlier list (capacity n) holds the inliers of the last
// iteration that ran. Returns the best inlier count.
uint16_t ZvRansac(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t n, ST_HMatrix* H,
                  uint16_t* inliers);

// Consistency of pairs i < j: both squared distances non-zero and their
// square roots within 4 (truncated). matrix: n x n, zeroed by the caller.
// Candidates are the pairs consistent with more than two others; when
// 2 < c < n the matrix is compacted in place to c x c (row stride c) and the
// importances become its row sums. Both counts receive c.
void ZvBuildConsistency16(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t n, uint8_t* matrix,
                          int16_t* ptImportance, uint16_t* ptIndex, uint16_t* count, uint16_t* stride);

// Seed search over the candidates (count in/out, rows of `stride` bytes):
// the most important candidate a and a consistent candidate b that share a
// third consistent candidate. Candidates without such a partner are removed.
// 1 with the two seed pairs written, else 0.
uint8_t ZvFindCandi2Pts(ST_Point16* initRef2Pts, ST_Point16* initTest2Pts, const ST_Point16* refSet,
                        const ST_Point16* testSet, uint8_t* matrix, int16_t* ptImportance, uint16_t* ptIndex,
                        uint16_t stride, uint16_t* count);

// First position of the largest value; 0 (and a log line) for NULL.
uint16_t ZvMaxValueIndex(const int16_t* s, uint16_t count);

// Removes the listed input pairs (ascending) from the candidates and
// compacts the lists and the matrix; importances are kept as they were.
void ZvUpdateItems(int16_t* ptImportance, uint16_t* ptIndex, uint16_t stride, uint16_t* count, uint8_t* matrix,
                   uint16_t inlierCount, const uint16_t* inliers);

// Motion from two pairs: the rotation between the two difference vectors
// (exact quarter turns without the arc tangent) and the mean translation.
void ZvTwoPairTransform(const ST_Point16* initRef2Pts, const ST_Point16* initTest2Pts, float* dx, float* dy,
                        float* theta);

// Lists the pairs j whose test point, moved by (tx, ty, theta), lands within
// an L1 distance below 4 of its reference point; returns their number.
uint16_t ZvCountInliers16(uint16_t* out, const ST_Point16* refPts, const ST_Point16* testPts, uint16_t count,
                          float tx, float ty, float theta);

// ZvScaleBiasCheck2f (zv_consensus.h) on 16-bit pairs, with its own flag.
extern int16_t gScaleBiasFlag16;
bool ZvScaleBiasCheck16(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t listLength,
                        const uint16_t* list, const int16_t* flags, uint32_t total, int32_t pivot);

// Polynomial sine and cosine after folding into [0, pi/2].
float ZvFastSin(float x);
float ZvFastCos(float x);

}  // extern "C"
