// Change detection between two successive captures of one sensor: coverage,
// the non-finger classifier's verdict on each, and how far the best-matching
// 15 x 15 patch pair of strong-gradient points has moved.
#pragma once

#include <cstdint>

extern "C" {

typedef struct ST_ChangePoint {
    int16_t x;  // column
    int16_t y;  // row
} ST_ChangePoint;

// count and a buffer of kChangePointMax points (ZvInitChangePointList).
typedef struct ST_ChangePointList {
    int32_t count;
    ST_ChangePoint* points;
} ST_ChangePointList;

typedef struct ST_PatchPair {
    float score;
    int16_t x1, y1;  // point of the first capture
    int16_t x2, y2;  // point of the second capture
} ST_PatchPair;

enum { kChangePointMax = 50, kPatchSide = 15, kPatchSize = 225 };

// Decision thresholds (process-wide): the largest coverage difference in
// percentage points still unchanged, the largest displacement in pixels still
// still, the largest patch score that yields a displacement at all.
extern float gChangeCoverThr;
extern float gChangeMoveThr;
extern float gChangePatchThr;
// Each stores its argument and returns it.
float ZvSetChangeCoverThr(float value);
float ZvSetChangeMoveThr(float value);
float ZvSetChangePatchThr(float value);

// 0 unchanged; 1 moved less than 3 pixels while the coverage changed;
// 2 changed; -1 a missing image, a buffer that cannot be had or a failed
// point detection.
int32_t ZvEnrollSpeedFastJustify(const uint8_t* first, const uint8_t* second, uint16_t width, uint16_t height);

// Pixels at most 250, times 100, over all pixels; -1 for an empty size.
int32_t ZvChangeCoverage(const uint8_t* image, uint16_t width, uint16_t height);

// Up to 50 local gradient maxima (magnitude >= 2, none strictly greater within
// 10 pixels) of the 5 x 5-smoothed image, rows 7..rows-8 and columns
// 7..cols-8 in raster order; none when a side is 14 or fewer.
// 0; -1 missing image, list or list buffer; -2 gradient plane, -3 smoothed
// plane, -4 bordered plane or column sums short.
int32_t ZvDetectChangePoints(const uint8_t* image, uint16_t rows, uint16_t cols, ST_ChangePointList* points);

// Pairs the points of the two lists by rising patch score, each point used
// once; writes min(count1, count2) records (none when a list is empty).
// 0; -2 a missing image, list or pair array, a count outside 0..50, or score
// memory short.
int32_t ZvMatchChangePoints(const uint8_t* first, const uint8_t* second, uint16_t rows, uint16_t cols,
                            const ST_ChangePointList* points1, const ST_ChangePointList* points2,
                            ST_PatchPair* pairs);

// 15 x 15 values around point (x in the low 16 bits, y in the high 16 bits),
// -1 outside the image. Nothing for a null pointer.
void ZvGetPatch15(const uint8_t* image, uint16_t rows, uint16_t cols, int32_t point, int16_t* patch);

// Sobel magnitude of every inner pixel; the frame copies its inner
// neighbour. 0; -1 null pointer or a side below 3.
int32_t ZvSobelMagnitude(const uint8_t* image, uint16_t rows, uint16_t cols, float* magnitude);

// Smallest score (the first of equals in raster order); position[0] its
// column, position[1] its row; its row and column are then blanked to
// 3.4028235e38. 3.4028235e38 for a null pointer or an empty matrix.
float ZvTakeBestPair(float* scores, int32_t rows, int32_t cols, int16_t* position);

// Spread of the differences a - b over positions valid in both patches:
// sqrt(sum((d - mean)^2)) / k; 3.4028235e38 when no position is valid.
float ZvPatchScore(const int16_t* a, const int16_t* b);
// ZvPatchScore of patch against the image's patch at point; *valid 0 when a
// score exists, else -1 (result 3.4028235e38).
float ZvPatchScoreAt(const uint8_t* image, uint16_t rows, uint16_t cols, const int16_t* patch, int32_t point,
                     int32_t* valid);

// The decision on one best pair: first and second carry the finger flag in
// the low byte and the coverage (signed) in the high 32 bits.
int32_t ZvJudgeChange(const ST_PatchPair* best, int32_t pairPresent, int64_t first, int64_t second);

// Takes the 50-point buffer (count 0). 0; -1 missing list; -2 no memory.
int32_t ZvInitChangePointList(ST_ChangePointList* list);
// Frees and clears the buffer. 0; -1 missing list.
int32_t ZvFreeChangePointList(ST_ChangePointList* list);
// min(n, m) zeroed pair records (free with ZvSafeFree), null when that is 0
// or less or memory is short.
ST_PatchPair* ZvAllocPatchPairs(int32_t n, int32_t m);

}  // extern "C"
