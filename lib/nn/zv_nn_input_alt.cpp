/*
 * Three ways of turning grey planes into standardised network input share the small window, crop
 * and copy helpers here. One cuts out the non-zero box of a mask and resizes it, one cuts out the
 * dark content and takes a middle window of it, and one aligns an image pair and takes the same 40
 * rows from both. In the pair path an ST_NnWindow carries the chosen offsets and the window's mask
 * from selection through copying to standardisation. In the crop paths an ST_NnCrop carries the
 * size and sum that ZvStandardize needs, so it must describe the buffer as it is at that moment.
 */
#include "nn/zv_nn_input_alt.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "nn/zv_nn_input.h"
#include "nn/zv_nn_layers.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Each factor is widened before multiplying, so the product is not limited to 32 bits. Factors
// must not be negative: one would turn into a huge size_t.
size_t Count(int32_t a, int32_t b) { return static_cast<size_t>(a) * static_cast<size_t>(b); }

// Float to byte through a truncated integer, without undefined conversions
// of values outside the integer range.
uint8_t TruncToByte(float v) {
    // Written as a negated range test so that NaN, which fails every comparison, also gives 0.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
    // The low eight bits are kept, with no clamping: 300.7 becomes 300 and then 44, -1.5 becomes
    // -1 and then 255.
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

}  // namespace

extern "C" {

// The exact comparison suits masks from ZvWarpAffineMasked, which marks valid pixels with
// precisely 1.0; any other value leaves the pixel alone.
void ZvFillValidPixelsWhite(const float* mask, float* plane, int32_t reserved, int32_t rows, int32_t cols) {
    (void)reserved;
    if (mask == nullptr || plane == nullptr) return;
    const size_t n = Count(rows, cols);
    for (size_t i = 0; i < n; ++i)
        if (mask[i] == 1.0f) plane[i] = 255.0f;
}

int32_t ZvSelectFixedRowWindow(const float* mask, int32_t reserved1, int32_t reserved2, int32_t cols, int32_t rows,
                               ST_NnWindow* window) {
    (void)reserved1;
    (void)reserved2;
    if (mask == nullptr || window == nullptr || window->buffer == nullptr || cols <= 0) return -1;
    // The last two windows overlap in rows 156-159, which lets the fifth one end exactly at row
    // 196.
    static const int32_t kStarts[5] = {0, 40, 80, 120, 156};
    int32_t best = -1;
    int32_t bestCount = -1;
    for (int32_t w = 0; w < 5; ++w) {
        // With 100 rows, for example, the starts 0 and 40 qualify, while 80 would need 120 rows.
        if (kStarts[w] + 40 > rows) continue;  // windows must lie inside the plane
        const float* p = mask + Count(kStarts[w], cols);
        int32_t n = 0;
        for (size_t i = 0; i < Count(40, cols); ++i)
            if (p[i] == 1.0f) ++n;
        // Starting from -1 lets a window without a single 1.0 become the best so far; the strict
        // comparison keeps the earlier of equal windows.
        if (n > bestCount) {
            bestCount = n;
            best = w;
        }
    }
    // A plane of fewer than 40 rows has no candidate; that is not an error, and the record stays
    // as it was.
    if (best < 0) return 0;
    // The limit is a share of the whole plane, not of the window: 90 x 50 gives 1498.5, cut to
    // 1498, so a window needs at least 1499 of its 2000 pixels set.
    const int32_t threshold = static_cast<int32_t>(0.333 * rows * cols);
    // The return value is 0 whether or not a window is taken. A caller that presets start to -1
    // can tell the two cases apart by it.
    if (bestCount > threshold) {
        window->value = bestCount;
        window->start = kStarts[best] * cols;
        window->end = (kStarts[best] + 40) * cols;
        std::memcpy(window->buffer, mask + window->start, Count(40, cols) * sizeof(float));
    }
    return 0;
}

// Sums each row once, then adds up 40 row sums per candidate start. On a mask of 0.0 and 1.0 the
// winning sum is the number of valid pixels, which ZvStandardizeMasked later uses as its n.
int32_t ZvFindBestRowWindow40(const float* plane, int32_t rows, int32_t cols, int32_t reserved1, int32_t reserved2,
                              ST_NnWindow* window) {
    (void)reserved1;
    (void)reserved2;
    if (plane == nullptr || window == nullptr || window->buffer == nullptr || rows < 40 || rows > 196 || cols <= 0)
        return -1;
    // The fixed size is the reason planes above 196 rows are refused.
    float rowSum[196];
    for (int32_t r = 0; r < rows; ++r) {
        const float* p = plane + Count(r, cols);
        float s = 0.0f;
        for (int32_t c = 0; c < cols; ++c) s += p[c];
        rowSum[r] = s;
    }
    const int32_t lastStart = rows - 40 <= 1 ? 0 : rows - 41;
    int32_t bestStart = 0;
    float bestSum = 0.0f;
    for (int32_t s = 0; s <= lastStart; ++s) {
        float sum = 0.0f;
        for (int32_t r = s; r < s + 40; ++r) sum += rowSum[r];
        // The first window is taken whatever its sum, so planes with negative sums still get a
        // result.
        if (s == 0 || sum > bestSum) {
            bestSum = sum;
            bestStart = s;
        }
    }
    // A sum outside the int32 range, or NaN, is recorded as 0, because converting it would be
    // undefined.
    window->value = (bestSum > -2147483648.0f && bestSum < 2147483648.0f) ? static_cast<int32_t>(bestSum) : 0;
    window->start = bestStart * cols;
    window->end = (bestStart + 40) * cols;
    const float* p = plane + window->start;
    // Values are added to what the buffer holds, so it must arrive zeroed if it is to serve as the
    // window's mask afterwards.
    for (size_t i = 0; i < Count(40, cols); ++i) window->buffer[i] += p[i];
    return 0;
}

int32_t ZvCopyRowWindow(const float* plane, uint8_t* bytePlane, int32_t reserved, const ST_NnWindow* window,
                        float* sum, float* dest) {
    (void)reserved;
    // This catches a record whose offsets are still -1. An empty window (start equal to end)
    // passes and yields the sum 0.
    if (plane == nullptr || window == nullptr || sum == nullptr || dest == nullptr || window->start < 0 ||
        window->end < window->start)
        return -1;
    float s = 0.0f;
    // `dest` is filled from index 0, while the byte plane keeps the plane's own offsets; its bytes
    // outside the window are not touched.
    for (int32_t i = window->start; i < window->end; ++i) {
        dest[i - window->start] = plane[i];
        s += plane[i];
        if (bytePlane != nullptr) bytePlane[i] = TruncToByte(plane[i]);
    }
    *sum = s;
    return 0;
}

// `values` and the window's mask are matched index by index, so both must start at the same pixel
// and hold at least `count` entries. The mean comes from the caller's `sum`; nothing is summed
// again here.
int32_t ZvStandardizeMasked(float* values, int32_t count, const ST_NnWindow* window, float sum) {
    // A window value of 1 would make the divisor n - 1 zero.
    if (values == nullptr || window == nullptr || window->buffer == nullptr || window->value < 2) return -1;
    const float* mask = window->buffer;
    const float mean = sum / static_cast<float>(window->value);
    float squares = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        if (mask[i] == 1.0f) {
            values[i] = values[i] - mean;
            squares += values[i] * values[i];
        }
    }
    // The 0.1 keeps the divisor above zero when all masked values are equal. Values 1 and 3 with
    // sum 4 and n = 2: mean 2, squares 2, s = 1.414 + 0.1, results about -0.66 and 0.66.
    const float s = static_cast<float>(
        std::sqrt(static_cast<double>(squares) / static_cast<double>(window->value - 1)) + 0.1);
    for (int32_t i = 0; i < count; ++i)
        if (mask[i] == 1.0f) values[i] = values[i] / s;
    return 0;
}

// Works in place on crop->count values and trusts crop->sum to be their sum; a stale sum would
// shift the whole result.
int32_t ZvStandardize(float* values, const ST_NnCrop* crop) {
    if (values == nullptr || crop == nullptr || crop->count < 2) return -1;
    const float mean = crop->sum / static_cast<float>(crop->count);
    float squares = 0.0f;
    for (int32_t i = 0; i < crop->count; ++i) {
        values[i] = values[i] - mean;
        squares += values[i] * values[i];
    }
    const float s = static_cast<float>(std::sqrt(static_cast<double>(squares) / static_cast<double>(crop->count - 1)));
    for (int32_t i = 0; i < crop->count; ++i) values[i] = values[i] / (s + 0.1f);
    return 0;
}

int32_t ZvFindNonZeroBox(const float* plane, int32_t rows, int32_t cols, int32_t* top, int32_t* bottom, int32_t* left,
                         int32_t* right) {
    if (plane == nullptr || top == nullptr || bottom == nullptr || left == nullptr || right == nullptr || rows <= 0 ||
        cols <= 0)
        return -1;
    // The loops below add into these blocks without clearing them, so they rely on TakeBlock
    // returning zeroed memory.
    float* rowSum = zvt::TakeBlock<float>(static_cast<size_t>(rows));
    float* colSum = zvt::TakeBlock<float>(static_cast<size_t>(cols));
    // Either block may have been obtained without the other, so both are released.
    if (rowSum == nullptr || colSum == nullptr) {
        ZvSafeFree(rowSum);
        ZvSafeFree(colSum);
        return -1;
    }
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const float v = plane[Count(r, cols) + static_cast<size_t>(c)];
            rowSum[r] += v;
            colSum[c] += v;
        }
    *top = *bottom = *left = *right = -1;
    // The test is on sums, so values of opposite sign could cancel; a mask without negative values
    // cannot lose a row or column that way. Ones at (2, 3) and (5, 7) give rows 2..5 and columns
    // 3..7.
    for (int32_t r = 0; r < rows; ++r)
        if (rowSum[r] != 0.0f) {
            if (*top < 0) *top = r;
            *bottom = r;
        }
    for (int32_t c = 0; c < cols; ++c)
        if (colSum[c] != 0.0f) {
            if (*left < 0) *left = c;
            *right = c;
        }
    ZvSafeFree(rowSum);
    ZvSafeFree(colSum);
    return 0;
}

int32_t ZvCopyRect32(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t reserved1,
                     int32_t reserved2, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    (void)reserved1;
    (void)reserved2;
    // The far edges are not compared with the planes' sizes, which are unknown here: the caller
    // must keep the rectangle inside the source and the destination large enough. The two must not
    // overlap.
    if (src == nullptr || dst == nullptr || left < 0 || top < 0 || right < left || bottom < top) return -1;
    // Both edges belong to the rectangle: left 3 and right 7 copy 5 floats per row.
    const size_t width = static_cast<size_t>(right - left + 1);
    for (int32_t r = top; r <= bottom; ++r)
        std::memcpy(dst + Count(r - top, dstStride), src + Count(r, srcStride) + static_cast<size_t>(left),
                    width * sizeof(float));
    return 0;
}

// Scans inwards from each of the four sides and stops at the first row or column dark enough.
// Columns are counted over the full height, not just between the rows found. The record is written
// on success alone.
float* ZvCropDarkContent(const float* plane, int32_t rows, int32_t cols, ST_NnCrop* crop) {
    if (plane == nullptr || crop == nullptr || rows <= 0 || cols <= 0) return nullptr;
    auto darkInRow = [&](int32_t r) {
        int32_t n = 0;
        for (int32_t c = 0; c < cols; ++c) n += plane[Count(r, cols) + static_cast<size_t>(c)] < 128.0f;
        return n;
    };
    auto darkInCol = [&](int32_t c) {
        int32_t n = 0;
        for (int32_t r = 0; r < rows; ++r) n += plane[Count(r, cols) + static_cast<size_t>(c)] < 128.0f;
        return n;
    };
    int32_t top = -1, bottom = -1, left = -1, right = -1;
    for (int32_t r = 0; r < rows && top < 0; ++r)
        if (darkInRow(r) > 8) top = r;
    for (int32_t r = rows - 1; r >= 0 && bottom < 0; --r)
        if (darkInRow(r) > 8) bottom = r;
    for (int32_t c = 0; c < cols && left < 0; ++c)
        if (darkInCol(c) > 5) left = c;
    for (int32_t c = cols - 1; c >= 0 && right < 0; --c)
        if (darkInCol(c) > 5) right = c;
    if (top < 0 || bottom < 0 || left < 0 || right < 0) return nullptr;
    const int32_t h = bottom - top + 1;
    const int32_t w = right - left + 1;
    float* out = zvt::TakeBlock<float>(Count(h, w));
    if (out == nullptr) return nullptr;
    ZvCopyRect32(plane, cols, out, w, 0, 0, left, right, top, bottom);
    float sum = 0.0f;
    // The sum covers the whole box, bright pixels included, because ZvStandardize takes its mean
    // over all of it.
    for (size_t i = 0; i < Count(h, w); ++i) sum += out[i];
    crop->cols = w;
    crop->rows = h;
    crop->count = h * w;
    crop->sum = sum;
    return out;
}

float* ZvGrowBuffer32(const float* old, ST_NnCrop* crop, int32_t minRows, int32_t minCols) {
    if (old == nullptr || crop == nullptr) return nullptr;
    // NULL here means nothing to enlarge, the same answer as for a failure, so a caller that must
    // tell them apart compares the sizes first.
    if (crop->rows >= minRows && crop->cols >= minCols) return nullptr;
    // Each dimension grows on its own: 30 x 100 with a minimum of 64 x 64 becomes 64 x 100.
    const int32_t rows = crop->rows > minRows ? crop->rows : minRows;
    const int32_t cols = crop->cols > minCols ? crop->cols : minCols;
    float* out = zvt::TakeBlock<float>(Count(rows, cols));
    if (out == nullptr) return nullptr;
    // The old content goes in without its last row and last column.
    for (int32_t r = 0; r + 1 < crop->rows; ++r)
        for (int32_t c = 0; c + 1 < crop->cols; ++c)
            out[Count(r, cols) + static_cast<size_t>(c)] = old[Count(r, crop->cols) + static_cast<size_t>(c)];
    // The record changes after the copy, which still needs the old column count as the source
    // stride. crop->sum is not updated.
    crop->rows = rows;
    crop->cols = cols;
    crop->count = rows * cols;
    return out;
}

int32_t ZvPrepareCroppedNetInput(const float* plane, const float* mask, int32_t rows, int32_t cols, float* output,
                                 int32_t outRows, int32_t outCols) {
    if (plane == nullptr || output == nullptr || outRows <= 0 || outCols <= 0) return -1;
    int32_t top, bottom, left, right;
    // A null mask is caught inside the search, which then returns -1.
    const int32_t rc = ZvFindNonZeroBox(mask, rows, cols, &top, &bottom, &left, &right);
    // A mask without content returns 0 as well, with the output unwritten.
    if (rc != 0 || top < 0 || left < 0) return rc;
    const int32_t h = bottom - top + 1;
    const int32_t w = right - left + 1;
    float* box = zvt::TakeBlock<float>(Count(h, w));
    if (box == nullptr) return -1;
    ZvCopyRect32(plane, cols, box, w, 0, 0, left, right, top, bottom);
    // A box below 2 x 2 cannot be resized bilinearly: the output is left alone.
    if (ZvResizeF32Bilinear(box, h, w, output, outRows, outCols) == 0) {
        // Standardising follows the resize, so the sum is taken over the resized values and not
        // over the box.
        ST_NnCrop crop = {outCols, outRows, outRows * outCols, 0.0f};
        for (int32_t i = 0; i < crop.count; ++i) crop.sum += output[i];
        ZvStandardize(output, &crop);
    }
    ZvSafeFree(box);
    return rc;
}

int32_t ZvPrepareCenteredNetInput(const float* plane, int32_t rows, int32_t cols, int32_t reserved, int32_t outRows,
                                  int32_t outCols, float* output) {
    (void)reserved;
    if (output == nullptr || outRows <= 0 || outCols <= 0) return -1;
    ST_NnCrop crop = {};
    float* buf = ZvCropDarkContent(plane, rows, cols, &crop);
    if (buf == nullptr) return -1;
    // Done before enlarging, so the zeros added around the content equal its mean and do not enter
    // the statistics.
    ZvStandardize(buf, &crop);
    // The size test must come first, since ZvGrowBuffer32 also returns NULL when the crop is
    // already large enough.
    if (crop.rows < outRows || crop.cols < outCols) {
        float* grown = ZvGrowBuffer32(buf, &crop, outRows, outCols);
        // The old buffer is released before the result is checked, so the failing path does not
        // leak it.
        ZvSafeFree(buf);
        if (grown == nullptr) return -1;
        buf = grown;
    }
    // Neither difference can be negative after the enlargement. 100 crop rows for 64 output rows
    // start at 18 and end at 81; a dimension that was enlarged starts at 0, with its content at
    // the top or left.
    const int32_t r0 = (crop.rows - outRows) / 2;
    const int32_t c0 = (crop.cols - outCols) / 2;
    ZvCopyRect32(buf, crop.cols, output, outCols, 0, 0, c0, c0 + outCols - 1, r0, r0 + outRows - 1);
    ZvSafeFree(buf);
    return 0;
}

int32_t ZvPrepareFakeFingerPairWindows(float* first, float* second, uint8_t* firstBytes, uint8_t* secondBytes,
                                       float* firstOut, float* secondOut, const ST_HMatrix* transform, int32_t rows,
                                       int32_t cols, int32_t outRows, int32_t outCols) {
    // outRows and outCols serve purely as a capacity check: each output receives 40 * cols values
    // in a row, unresized, so 100 columns need room for 4000.
    if (first == nullptr || second == nullptr || firstOut == nullptr || secondOut == nullptr || transform == nullptr ||
        rows < 40 || rows > 196 || cols < 2 || outRows <= 0 || outCols <= 0 ||
        Count(outRows, outCols) < Count(40, cols))
        return -1;
    float* moved = zvt::TakeBlock<float>(Count(rows, cols));
    float* mask = zvt::TakeBlock<float>(Count(rows, cols));
    float* windowMask = zvt::TakeBlock<float>(Count(40, cols));
    int32_t rc = -1;
    if (moved != nullptr && mask != nullptr && windowMask != nullptr) {
        float inverse[6];
        // The warp looks up a source point for each destination pixel, hence the inverse, which
        // leads from the enrolment image back to the capture.
        ZvInvertAffine2x3(transform, inverse);
        // Must precede the warp: a sample that is 0 does not set the mask, so cleared bands count
        // as having no data.
        ZvClearSaturatedBands(second, rows, cols);
        // Pixels outside the capture are left as they were, so `moved` and `mask` have to start
        // out zeroed.
        ZvWarpAffineMasked(second, moved, mask, inverse, 0, rows, cols);
        ZvFillMaskedPixels(first, mask, 0, rows, cols, 255.0f);
        // windowMask receives the mask's chosen rows, and both standardisations below read it.
        ST_NnWindow window = {windowMask, 0, -1, -1};
        rc = ZvFindBestRowWindow40(mask, rows, cols, 0, 0, &window);
        const int32_t n = window.end - window.start;
        float sum = 0.0f;
        // The byte plane gets the grey values before standardisation, with the 255 fill already in
        // place.
        if (rc == 0) rc = ZvCopyRowWindow(first, firstBytes, 0, &window, &sum, firstOut);
        if (rc == 0) ZvStandardizeMasked(firstOut, n, &window, sum);  // fewer than 2 valid pixels: left as copied
        // `sum` is overwritten here, so the enrolment image has to be standardised before this
        // copy.
        if (rc == 0) rc = ZvCopyRowWindow(moved, secondBytes, 0, &window, &sum, secondOut);
        if (rc == 0) ZvStandardizeMasked(secondOut, n, &window, sum);
    }
    ZvSafeFree(moved);
    ZvSafeFree(mask);
    ZvSafeFree(windowMask);
    return rc;
}

}  // extern "C"
