// Change detection between two captures: coverage, finger verdicts and the
// displacement of the best-matching patch pair.
#include "quality/zv_change.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "quality/zv_nonfinger.h"
#include "quality/zv_region_internal.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

using zvq::Scratch;

// Stands for a missing score and for an unknown displacement. The pair search looks for the
// smallest value, so a cell holding this loses to any real score.
constexpr float kNoScore = FLT_MAX;
// Equal to kPatchHalf, so the 15 x 15 patch around a detected point lies wholly inside the image.
constexpr int32_t kScanMargin = 7;
constexpr int32_t kSuppressRadius = 10;
constexpr int32_t kPatchHalf = 7;

// Euclidean distance between the two points of a pair: (10, 20) and (13, 24) give 5.
float Displacement(const ST_PatchPair& p) {
    const float dy = static_cast<float>(p.y1 - p.y2);
    const float dx = static_cast<float>(p.x1 - p.x2);
    const float s = dy * dy + dx * dx;
    return static_cast<float>(std::sqrt(static_cast<double>(s)));
}

// Packs one capture's verdict for ZvJudgeChange: coverage in the high 32 bits, finger flag in bit
// 0. The casts through unsigned types keep a coverage of -1 from spilling into other bits, and it
// is read back as -1.
int64_t PackCapture(bool finger, int32_t coverage) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(coverage)) << 32) | (finger ? 1 : 0);
}

}  // namespace

extern "C" {

// Initial values are our choice: 10 percentage points of coverage, 5 pixels
// of movement, and a patch score of 2 (a difference spread of about 30 grey
// levels over a full 15 x 15 patch).
float gChangeCoverThr = 10.0f;
float gChangeMoveThr = 5.0f;
float gChangePatchThr = 2.0f;

float ZvSetChangeCoverThr(float value) { return gChangeCoverThr = value; }
float ZvSetChangeMoveThr(float value) { return gChangeMoveThr = value; }
float ZvSetChangePatchThr(float value) { return gChangePatchThr = value; }

// Pixels brighter than 250 count as uncovered. The division drops the fraction, so 2 covered
// pixels out of 3 give 66.
int32_t ZvChangeCoverage(const uint8_t* image, uint16_t width, uint16_t height) {
    if (image == nullptr || width == 0 || height == 0) return -1;
    const size_t n = static_cast<size_t>(width) * height;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += image[i] <= 250 ? 1 : 0;
    return static_cast<int32_t>(count * 100 / n);
}

int32_t ZvSobelMagnitude(const uint8_t* image, uint16_t rows, uint16_t cols, float* magnitude) {
    if (image == nullptr || magnitude == nullptr || rows < 3 || cols < 3) return -1;
    const size_t h = rows;
    const size_t w = cols;
    zvq::ForEachSobel(image, h, w, [magnitude](size_t i, int32_t gx, int32_t gy) {
        magnitude[i] = std::sqrt(static_cast<float>(gx * gx + gy * gy));
    });
    // Top and bottom rows are filled before the side columns. The column loop then takes the
    // corners from these rows, so swapping the loops would copy values not yet written.
    for (size_t x = 1; x + 1 < w; ++x) {
        magnitude[x] = magnitude[w + x];
        magnitude[(h - 1) * w + x] = magnitude[(h - 2) * w + x];
    }
    for (size_t y = 0; y < h; ++y) {
        magnitude[y * w] = magnitude[y * w + 1];
        magnitude[y * w + w - 1] = magnitude[y * w + w - 2];
    }
    return 0;
}

// Smooths the image, takes its gradient and keeps the local maxima. The count is cleared first, so
// a failure for lack of memory leaves an empty list. The scan stops at 50 points, which keeps the
// topmost ones and not the strongest.
int32_t ZvDetectChangePoints(const uint8_t* image, uint16_t rows, uint16_t cols, ST_ChangePointList* points) {
    if (image == nullptr || points == nullptr || points->points == nullptr) return -1;
    points->count = 0;
    const int32_t h = rows;
    const int32_t w = cols;
    // No pixel lies in the scanned area; the planes would serve nothing.
    if (h <= 2 * kScanMargin || w <= 2 * kScanMargin) return 0;
    // Two extra pixels on each side give every 5 x 5 window its full 25 values, so one fixed
    // divisor also works at the image edges.
    const size_t bw = static_cast<size_t>(w) + 4;
    const size_t bh = static_cast<size_t>(h) + 4;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);

    Scratch<uint8_t> bordered(bw * bh);
    Scratch<int32_t> colSums(bw);
    if (!bordered || !colSums) return -4;
    Scratch<uint8_t> smooth(n);
    if (!smooth) return -3;
    Scratch<float> mag(n);
    if (!mag) return -2;

    zvt::BorderCopy(zvt::BorderRule::Reflect101, image, h, w, 2, 2, h + 4, w + 4, bw, bordered.get());
    // 5 x 5 means: column sums over five bordered rows, slid along each row.
    for (size_t x = 0; x < bw; ++x) {
        int32_t s = 0;
        for (size_t k = 0; k < 5; ++k) s += bordered[k * bw + x];
        colSums[x] = s;
    }
    // When row y starts, colSums holds bordered rows y to y + 4, which is the window centred on
    // image row y.
    for (int32_t y = 0; y < h; ++y) {
        int32_t s = 0;
        for (size_t k = 0; k < 5; ++k) s += colSums[k];
        uint8_t* out = smooth.get() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x) {
            // Moves the window one column right: column x + 4 enters and column x - 1 leaves.
            if (x > 0) s += colSums[static_cast<size_t>(x) + 4] - colSums[static_cast<size_t>(x) - 1];
            // 0.04 is 1/25, and the fraction is dropped: a sum of 1010 gives 40.
            const int32_t v = static_cast<int32_t>(static_cast<float>(s) * 0.04f);
            out[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        // After the last row the entering row would be h + 4, one past the end of the bordered
        // plane.
        if (y + 1 == h) break;
        const uint8_t* leave = bordered.get() + static_cast<size_t>(y) * bw;
        const uint8_t* enter = bordered.get() + static_cast<size_t>(y + 5) * bw;
        for (size_t x = 0; x < bw; ++x) colSums[x] += enter[x] - leave[x];
    }
    // The result needs no check: both sides are above 14 here and both planes exist.
    ZvSobelMagnitude(smooth.get(), rows, cols, mag.get());

    int32_t count = 0;
    // A 15 x 15 image has exactly one candidate, the pixel at (7, 7).
    for (int32_t y = kScanMargin; y <= h - kScanMargin - 1 && count < kChangePointMax; ++y) {
        for (int32_t x = kScanMargin; x <= w - kScanMargin - 1 && count < kChangePointMax; ++x) {
            const float m = mag[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
            if (!(m >= 2.0f)) continue;
            // The window is clipped to the image and not to the scanned area, so a stronger pixel
            // in the margin can suppress a point although it cannot become one itself.
            const int32_t y0 = y - kSuppressRadius < 0 ? 0 : y - kSuppressRadius;
            const int32_t y1 = y + kSuppressRadius > h - 1 ? h - 1 : y + kSuppressRadius;
            const int32_t x0 = x - kSuppressRadius < 0 ? 0 : x - kSuppressRadius;
            const int32_t x1 = x + kSuppressRadius > w - 1 ? w - 1 : x + kSuppressRadius;
            // Only a strictly greater neighbour rejects the pixel, so equal maxima close together
            // are all kept.
            bool peak = true;
            for (int32_t yy = y0; yy <= y1 && peak; ++yy) {
                const float* r = mag.get() + static_cast<size_t>(yy) * static_cast<size_t>(w);
                for (int32_t xx = x0; xx <= x1; ++xx)
                    if (r[xx] > m) {
                        peak = false;
                        break;
                    }
            }
            if (!peak) continue;
            points->points[count].x = static_cast<int16_t>(x);
            points->points[count].y = static_cast<int16_t>(y);
            ++count;
        }
    }
    points->count = count;
    return 0;
}

void ZvGetPatch15(const uint8_t* image, uint16_t rows, uint16_t cols, int32_t point, int16_t* patch) {
    if (image == nullptr || patch == nullptr) return;
    // Both halves are read as signed 16-bit values, so negative coordinates survive. The point x =
    // 5, y = 20 is packed as 1310725.
    const int32_t x = static_cast<int16_t>(point & 0xFFFF);
    const int32_t y = static_cast<int16_t>((point >> 16) & 0xFFFF);
    int16_t* out = patch;
    for (int32_t yy = y - kPatchHalf; yy <= y + kPatchHalf; ++yy)
        for (int32_t xx = x - kPatchHalf; xx <= x + kPatchHalf; ++xx) {
            // Grey levels are 0 to 255, so -1 cannot be mistaken for a pixel; this is why patches
            // are 16-bit signed.
            const bool inside = yy >= 0 && yy < rows && xx >= 0 && xx < cols;
            *out++ = inside ? image[static_cast<size_t>(yy) * cols + static_cast<size_t>(xx)] : -1;
        }
}

// Subtracting the mean difference makes the score ignore a uniform brightness shift: if b is a
// plus 20 everywhere, the score is 0. The root is divided by k, not by its square root, so fewer
// valid positions raise the score for the same spread. A spread of 30 scores 2 over 225 positions
// and 3 over 100.
float ZvPatchScore(const int16_t* a, const int16_t* b) {
    if (a == nullptr || b == nullptr) return kNoScore;
    int32_t k = 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < kPatchSize; ++i)
        if (a[i] >= 0 && b[i] >= 0) {
            sum += a[i] - b[i];
            ++k;
        }
    if (k == 0) return kNoScore;
    const float mean = static_cast<float>(sum) / static_cast<float>(k);
    float s2 = 0.0f;
    for (int32_t i = 0; i < kPatchSize; ++i)
        if (a[i] >= 0 && b[i] >= 0) {
            const float d = static_cast<float>(a[i] - b[i]) - mean;
            s2 += d * d;
        }
    return static_cast<float>(std::sqrt(static_cast<double>(s2)) / static_cast<double>(k));
}

// Cuts the patch at point out of the image and scores it against the given one. With a missing
// image or patch the score keeps its initial kNoScore. The valid pointer may be null.
float ZvPatchScoreAt(const uint8_t* image, uint16_t rows, uint16_t cols, const int16_t* patch, int32_t point,
                     int32_t* valid) {
    int16_t other[kPatchSize];
    float score = kNoScore;
    if (image != nullptr && patch != nullptr) {
        ZvGetPatch15(image, rows, cols, point, other);
        score = ZvPatchScore(patch, other);
    }
    if (valid != nullptr) *valid = score < kNoScore ? 0 : -1;
    return score;
}

float ZvTakeBestPair(float* scores, int32_t rows, int32_t cols, int16_t* position) {
    if (scores == nullptr || position == nullptr || rows <= 0 || cols <= 0) return kNoScore;
    const size_t c = static_cast<size_t>(cols);
    size_t best = 0;
    const size_t n = static_cast<size_t>(rows) * c;
    for (size_t i = 1; i < n; ++i)
        if (scores[i] < scores[best]) best = i;
    const float value = scores[best];
    // Turns the flat index back into row and column: index 7 with 3 columns is row 2, column 1, so
    // position becomes {1, 2}.
    const size_t br = best / c;
    const size_t bc = best % c;
    position[0] = static_cast<int16_t>(bc);
    position[1] = static_cast<int16_t>(br);
    // Blanking the row and the column takes both points out of the running, so repeated calls pair
    // other points while real scores remain. The caller's matrix is changed.
    for (size_t r = 0; r < static_cast<size_t>(rows); ++r) scores[r * c + bc] = kNoScore;
    for (size_t x = 0; x < c; ++x) scores[br * c + x] = kNoScore;
    return value;
}

// Scores every point of the first list against every point of the second, then repeatedly takes
// the smallest score left. This is a greedy choice, not the best overall assignment. The best pair
// ends up in pairs[0], the record ZvEnrollSpeedFastJustify passes on for judging.
int32_t ZvMatchChangePoints(const uint8_t* first, const uint8_t* second, uint16_t rows, uint16_t cols,
                            const ST_ChangePointList* points1, const ST_ChangePointList* points2,
                            ST_PatchPair* pairs) {
    // Either image missing is refused: the patches of both are read.
    if (first == nullptr || second == nullptr || points1 == nullptr || points2 == nullptr || pairs == nullptr)
        return -2;
    const int32_t n1 = points1->count;
    const int32_t n2 = points2->count;
    if (n1 < 0 || n1 > kChangePointMax || n2 < 0 || n2 > kChangePointMax) return -2;
    // An empty list is a success and leaves pairs untouched. It is tested before the point
    // buffers, which may then be null.
    if (n1 == 0 || n2 == 0) return 0;
    if (points1->points == nullptr || points2->points == nullptr) return -2;
    const size_t c1 = static_cast<size_t>(n1);
    const size_t c2 = static_cast<size_t>(n2);
    Scratch<int16_t> patches1(c1 * kPatchSize), patches2(c2 * kPatchSize);
    Scratch<float> scores(c1 * c2);
    if (!patches1 || !patches2 || !scores) return -2;

    // The 16-bit unsigned casts stop a negative x from setting the bits that belong to y.
    auto packed = [](const ST_ChangePoint& p) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p.x)) |
                                    (static_cast<uint32_t>(static_cast<uint16_t>(p.y)) << 16));
    };
    for (size_t i = 0; i < c1; ++i) ZvGetPatch15(first, rows, cols, packed(points1->points[i]), &patches1[i * kPatchSize]);
    for (size_t j = 0; j < c2; ++j)
        ZvGetPatch15(second, rows, cols, packed(points2->points[j]), &patches2[j * kPatchSize]);
    for (size_t i = 0; i < c1; ++i)
        for (size_t j = 0; j < c2; ++j)
            scores[i * c2 + j] = ZvPatchScore(&patches1[i * kPatchSize], &patches2[j * kPatchSize]);

    const int32_t n = n1 < n2 ? n1 : n2;
    for (int32_t k = 0; k < n; ++k) {
        int16_t pos[2];
        const float s = ZvTakeBestPair(scores.get(), n1, n2, pos);
        // Matrix rows are points of the first list and columns are points of the second, hence
        // pos[1] here and pos[0] below.
        const ST_ChangePoint& p = points1->points[pos[1]];
        const ST_ChangePoint& q = points2->points[pos[0]];
        pairs[k] = ST_PatchPair{s, p.x, p.y, q.x, q.y};
    }
    return 0;
}

// The order of the tests decides the answer. With the default thresholds and equal finger flags,
// coverages of 40 and 55 give 1 for a move of 2 pixels and 2 for a move of 4. Coverages of 40 and
// 45 give 0 for a move of 4 and 2 for a move of 6.
int32_t ZvJudgeChange(const ST_PatchPair* best, int32_t pairPresent, int64_t first, int64_t second) {
    const bool finger1 = (first & 0xFF) != 0;
    const bool finger2 = (second & 0xFF) != 0;
    const int32_t cov1 = static_cast<int32_t>(static_cast<uint64_t>(first) >> 32);
    const int32_t cov2 = static_cast<int32_t>(static_cast<uint64_t>(second) >> 32);
    const int32_t diff = cov1 > cov2 ? cov1 - cov2 : cov2 - cov1;
    const float d = static_cast<float>(diff);
    // Without a pair, coverage alone decides and the finger flags are not consulted.
    if (pairPresent == 0 || best == nullptr) return d > gChangeCoverThr ? 2 : 0;
    // A pair that matches too poorly says nothing about movement. Its displacement becomes
    // kNoScore, which rules out result 1 and exceeds the default movement limit, so the answer is
    // then 2.
    const float move = best->score <= gChangePatchThr ? Displacement(*best) : kNoScore;
    if (finger1 != finger2) return 2;
    if (move < 3.0f && d > gChangeCoverThr) return 1;
    if (d > gChangeCoverThr) return 2;
    if (move > gChangeMoveThr) return 2;
    return 0;
}

int32_t ZvInitChangePointList(ST_ChangePointList* list) {
    if (list == nullptr) return -1;
    list->count = 0;
    list->points = zvt::TakeBlock<ST_ChangePoint>(kChangePointMax);
    // On failure the list is left with count 0 and a null buffer, so it can still be passed to
    // ZvFreeChangePointList.
    return list->points != nullptr ? 0 : -2;
}

int32_t ZvFreeChangePointList(ST_ChangePointList* list) {
    if (list == nullptr) return -1;
    ZvSafeFree(list->points);
    list->points = nullptr;
    list->count = 0;
    return 0;
}

ST_PatchPair* ZvAllocPatchPairs(int32_t n, int32_t m) {
    // Each pair uses up one point from both lists, so the shorter list sets the number of records.
    const int32_t k = n < m ? n : m;
    if (k <= 0) return nullptr;
    return zvt::TakeBlock<ST_PatchPair>(static_cast<size_t>(k));
}

// Gathers coverage and a finger verdict for each capture, then detects points, pairs them and
// judges the best pair. The result stays -1 unless every step up to the judgement succeeds.
int32_t ZvEnrollSpeedFastJustify(const uint8_t* first, const uint8_t* second, uint16_t width, uint16_t height) {
    if (first == nullptr || second == nullptr) return -1;
    float p = 0.0f;
    const int32_t cov1 = ZvChangeCoverage(first, width, height);
    // A prediction of 0 means finger. The rate written to p is not used.
    const bool finger1 = ZvNonFingerFeaturePredict(first, width, height, &p) == 0;
    const int32_t cov2 = ZvChangeCoverage(second, width, height);
    const bool finger2 = ZvNonFingerFeaturePredict(second, width, height, &p) == 0;

    // Zeroed at the start because the cleanup below frees both lists even when their
    // initialisation was never reached.
    ST_ChangePointList l1{};
    ST_ChangePointList l2{};
    ST_PatchPair* pairs = nullptr;
    int32_t ret = -1;
    // The point functions take rows before columns, so height comes first here, unlike in the
    // coverage and finger calls above.
    if (ZvInitChangePointList(&l1) == 0 && ZvInitChangePointList(&l2) == 0 &&
        ZvDetectChangePoints(first, height, width, &l1) == 0 && ZvDetectChangePoints(second, height, width, &l2) == 0) {
        const int32_t n = l1.count < l2.count ? l1.count : l2.count;
        // A null result can mean no points or no memory. Testing n separately lets a capture
        // without points still be judged, on coverage alone.
        if (n > 0) pairs = ZvAllocPatchPairs(l1.count, l2.count);
        if (n == 0 || (pairs != nullptr && ZvMatchChangePoints(first, second, height, width, &l1, &l2, pairs) == 0))
            ret = ZvJudgeChange(pairs, n > 0 ? 1 : 0, PackCapture(finger1, cov1), PackCapture(finger2, cov2));
    }
    ZvSafeFree(pairs);
    ZvFreeChangePointList(&l2);
    ZvFreeChangePointList(&l1);
    return ret;
}

}  // extern "C"
