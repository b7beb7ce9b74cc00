/*
 * Turns images into float planes of the size a network expects, with 0..255 scaled to 0..1. A
 * single image is resized as bytes and then scaled. A pair takes a longer path: saturated rows of
 * the second image are cleared, that image is warped onto the first, the first is blanked wherever
 * the warp left no value, and only then are both resized and scaled. The mask written by the warp
 * links the two images, so clearing has to come before it and blanking after it. The pair path
 * changes both source planes in place.
 */
#include "nn/zv_nn_input.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "core/zv_log.h"
#include "nn/zv_nn_layers.h"
#include "toolkit/zv_bilinear.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Widens before multiplying, because 50,000 x 50,000 = 2,500,000,000 does not fit in int32_t.
// Arguments must not be negative, as the cast would turn them into huge values.
size_t Count(int32_t a, int32_t b) { return static_cast<size_t>(a) * static_cast<size_t>(b); }

// Byte size of a plane as the allocator's i32, or -1 when it does not fit.
int32_t PlaneBytes(int32_t rows, int32_t cols, size_t elemSize) {
    // A 30,000 x 30,000 plane of floats needs 3,600,000,000 bytes, above the limit of
    // 2,147,483,647, and so gives -1.
    const size_t bytes = Count(rows, cols) * elemSize;
    return bytes > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(bytes);
}

}  // namespace

extern "C" {

// The output is written only after the resize has succeeded, so a return of -1 leaves it
// untouched.
int32_t ZvPrepareNetInput(const uint8_t* image, int32_t srcRows, int32_t srcCols, int32_t reserved, int32_t dstRows,
                          int32_t dstCols, float* output) {
    (void)reserved;
    if (image == nullptr || output == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...image == NULL || output == NULL\n", "ZvPrepareNetInput");
        return -1;
    }
    // The bilinear kernel reads a 2x2 neighbourhood of every output.
    if (srcRows < 2 || srcCols < 2 || dstRows <= 0 || dstCols <= 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...bad size %d x %d -> %d x %d\n", "ZvPrepareNetInput", srcRows, srcCols,
               dstRows, dstCols);
        return -1;
    }
    const int32_t bytes = PlaneBytes(dstRows, dstCols, 1);
    auto* work = bytes < 0 ? nullptr : zvt::TakeBlock<uint8_t>(static_cast<size_t>(bytes));
    if (work == nullptr) return -1;
    // Interpolating into bytes limits the output to the 256 values k / 255. The pair path
    // interpolates in float and has no such steps.
    if (ZvResizeU8Bilinear(image, srcRows, srcCols, work, dstRows, dstCols) != 0) {
        ZvSafeFree(work);
        return -1;
    }
    const size_t n = Count(dstRows, dstCols);
    for (size_t i = 0; i < n; ++i) output[i] = static_cast<float>(work[i]) / 255.0f;
    ZvSafeFree(work);
    return 0;
}

// Reads the matrix row by row as x' = m00 x + m01 y + m02 and y' = m10 x + m11 y + m12. A zero
// determinant gives zeros instead of a division by zero; the warp then maps each pixel to (0, 0),
// which it counts as outside.
void ZvInvertAffine2x3(const ST_HMatrix* transform, float inverse[6]) {
    const float m00 = transform->m[0], m01 = transform->m[1], m02 = transform->m[2];
    const float m10 = transform->m[3], m11 = transform->m[4], m12 = transform->m[5];
    const float det = m11 * m00 - m10 * m01;
    const float d = det == 0.0f ? 0.0f : static_cast<float>(1.0 / static_cast<double>(det));
    inverse[0] = d * m11;
    inverse[1] = -d * m01;
    inverse[3] = -d * m10;
    inverse[4] = d * m00;
    // The offsets are derived from the inverted linear part, so they come last. For a pure shift
    // by (3, 5) they become -3 and -5.
    inverse[2] = -inverse[0] * m02 - inverse[1] * m12;
    inverse[5] = -inverse[3] * m02 - inverse[4] * m12;
}

// Walks the rows from startRow towards stopRow, down when direction is 1 and up otherwise. The
// first row with a bright pixel opens the band, and the first row with more than 5 normal pixels
// ends the search. That row is itself stored as the end: with rows 0 to 2 saturated and row 3
// normal, the result is 0 and 3. Both slots must hold -1 on entry, because they are written only
// when an edge is found.
int32_t ZvFindSaturatedBandFrom(const float* plane, int32_t rowStride, int32_t startRow, int32_t stopRow,
                                int32_t direction, int32_t pixelsPerRow, int32_t* start, int32_t* end) {
    if (plane == nullptr || start == nullptr || end == nullptr) return -1;
    const int32_t step = direction == 1 ? 1 : -1;
    bool started = false;
    for (int32_t r = startRow; step > 0 ? r <= stopRow : r >= stopRow; r += step) {
        // A negative stopRow would otherwise let an upward walk reach row -1, which Count would
        // turn into a huge offset.
        if (r < 0) break;
        const float* row = plane + Count(r, rowStride);
        int32_t normal = 0;
        int32_t bright = 0;
        for (int32_t c = 0; c < pixelsPerRow; ++c) {
            // Pixels below 1 count as neither kind, so an empty row neither opens a band nor ends
            // one.
            if (row[c] > 245.0f)
                ++bright;
            else if (row[c] >= 1.0f)
                ++normal;
        }
        // Tested before the bright pixels, so a row with 6 normal pixels stops the search even if
        // it has bright ones too.
        if (normal > 5) {
            if (started) *end = r;
            break;
        }
        if (!started && bright > 0) {
            *start = r;
            started = true;
        }
    }
    // A band that never ended leaves its start in the end slot and -1 as its
    // start, so it is not cleared.
    if (*end < *start) std::swap(*start, *end);
    return 0;
}

void ZvFindSaturatedBands(const float* plane, int32_t rows, int32_t cols, int32_t* topStart, int32_t* topEnd,
                          int32_t* bottomStart, int32_t* bottomEnd) {
    ZvFindSaturatedBandFrom(plane, cols, 0, rows - 1, 1, cols, topStart, topEnd);
    // The upward walk meets the larger row first, for example 99 and then 96. The swap in the
    // finder turns this into 96 and 99, the order ZvZeroRows needs.
    ZvFindSaturatedBandFrom(plane, cols, rows - 1, 0, -1, cols, bottomStart, bottomEnd);
}

void ZvZeroRows(float* plane, int32_t cols, int32_t firstRow, int32_t lastRow) {
    // Both ends are included, and lastRow is not checked against the height of the plane, so the
    // caller has to keep it inside.
    if (plane == nullptr || firstRow < 0 || firstRow > lastRow) return;
    for (int32_t r = firstRow; r <= lastRow; ++r) {
        float* row = plane + Count(r, cols);
        for (int32_t c = 0; c < cols; ++c) row[c] = 0.0f;
    }
}

void ZvClearSaturatedBands(float* plane, int32_t rows, int32_t cols) {
    int32_t topStart = -1, topEnd = -1, bottomStart = -1, bottomEnd = -1;
    ZvFindSaturatedBands(plane, rows, cols, &topStart, &topEnd, &bottomStart, &bottomEnd);
    if (topStart != -1) ZvZeroRows(plane, cols, topStart, topEnd);
    if (bottomStart != -1) ZvZeroRows(plane, cols, bottomStart, bottomEnd);
}

// Works backwards: map gives the position in src for each destination pixel, so the result has no
// holes. Pixels that fall outside are skipped, which leaves dst and mask as they were, so both
// must arrive filled with zeros. src and dst must not overlap, since src is still read while dst
// is written.
int32_t ZvWarpAffineMasked(const float* src, float* dst, float* mask, const float map[6], int32_t reserved,
                           int32_t rows, int32_t cols) {
    (void)reserved;
    if (src == nullptr || dst == nullptr || mask == nullptr || map == nullptr || rows < 2 || cols < 2) return -1;
    const float maxX = static_cast<float>(cols - 1);
    const float maxY = static_cast<float>(rows - 1);
    for (int32_t i = 0; i < rows; ++i) {
        const float fi = static_cast<float>(i);
        for (int32_t j = 0; j < cols; ++j) {
            const float fj = static_cast<float>(j);
            const float x = (map[0] * fj + map[1] * fi) + map[2];
            const float y = (map[3] * fj + map[4] * fi) + map[5];
            // Strict at 0: a position exactly on row 0 or column 0 counts as outside.
            if (!(x > 0.0f && y > 0.0f && x <= maxX && y <= maxY)) continue;
            // Truncation equals rounding down because x and y are positive here. For x = 2.25 and
            // y = 3.5, fx is 0.25 and fy is 0.5, so the left neighbours weigh 0.375 each and the
            // right ones 0.125 each.
            const int32_t x0 = static_cast<int32_t>(x);
            const int32_t y0 = static_cast<int32_t>(y);
            const float fx = x - static_cast<float>(x0);
            const float fy = y - static_cast<float>(y0);
            const float* r0 = src + Count(y0, cols);
            // On the last row or column the far neighbour's weight is 0: it is
            // not read (it lies outside the plane).
            const float w01 = fx * (1.0f - fy);
            const float w00 = (1.0f - fx) * (1.0f - fy);
            const float w10 = (1.0f - fx) * fy;
            const float w11 = fx * fy;
            const float t01 = w01 == 0.0f ? 0.0f : w01 * r0[x0 + 1];
            const float t00 = w00 == 0.0f ? 0.0f : w00 * r0[x0];
            const float t10 = w10 == 0.0f ? 0.0f : w10 * r0[cols + x0];
            const float t11 = w11 == 0.0f ? 0.0f : w11 * r0[cols + x0 + 1];
            const float value = ((t01 + t00) + t10) + t11;
            const size_t at = Count(i, cols) + static_cast<size_t>(j);
            // A result of exactly 0 stays unmarked, just like a position outside. Rows cleared in
            // the second image therefore blank the matching pixels of the first.
            if (value != 0.0f) mask[at] = 1.0f;  // true for NaN as well
            dst[at] = value;
        }
    }
    return 0;
}

void ZvFillMaskedPixels(float* plane, const float* mask, int32_t reserved, int32_t rows, int32_t cols, float value) {
    (void)reserved;
    if (plane == nullptr || mask == nullptr) return;
    const size_t n = Count(rows, cols);
    for (size_t i = 0; i < n; ++i)
        if (mask[i] == 0.0f) plane[i] = value;
}

int32_t ZvResizeF32Bilinear(const float* src, int32_t srcRows, int32_t srcCols, float* dst, int32_t dstRows,
                            int32_t dstCols) {
    if (src == nullptr || dst == nullptr || srcRows < 2 || srcCols < 2) return -1;
    // An empty destination counts as success with nothing written, unlike the arguments rejected
    // above.
    if (dstRows <= 0 || dstCols <= 0) return 0;
    const float rowScale = static_cast<float>(srcRows) / static_cast<float>(dstRows);
    const float colScale = static_cast<float>(srcCols) / static_cast<float>(dstCols);
    auto axis = [](int32_t i, float scale, int32_t srcSize, int32_t* p0, float* f) {
        // Aligns pixel centres. From 80 to 40 samples the scale is 2, so output 0 lies at 0.5 and
        // averages samples 0 and 1.
        const float s = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
        // Needs floor, not a cast: from 40 to 80 samples output 0 lies at -0.25, which must give
        // -1 to reach the clamp below. A cast would give 0 and a negative weight.
        int32_t q = static_cast<int32_t>(std::floor(s));
        float frac = s - static_cast<float>(q);
        if (q < 0) {
            q = 0;
            frac = 0.0f;
        }
        // Keeps the neighbour at q + 1 inside the source. In the same example output 79 lies at
        // 39.25, so q becomes 38 and the weight 1 selects sample 39.
        if (q > srcSize - 2) {
            q = srcSize - 2;
            frac = 1.0f;
        }
        *p0 = q;
        *f = frac;
    };
    for (int32_t i = 0; i < dstRows; ++i) {
        int32_t y0;
        float fy;
        axis(i, rowScale, srcRows, &y0, &fy);
        const float* r0 = src + Count(y0, srcCols);
        const float* r1 = r0 + srcCols;
        for (int32_t j = 0; j < dstCols; ++j) {
            int32_t x0;
            float fx;
            axis(j, colScale, srcCols, &x0, &fx);
            const float v = (1.0f - fx) * r0[x0] * (1.0f - fy) + (1.0f - fx) * r1[x0] * fy +
                            fx * r0[x0 + 1] * (1.0f - fy) + fx * r1[x0 + 1] * fy;
            dst[Count(i, dstCols) + static_cast<size_t>(j)] = v;
        }
    }
    return 0;
}

int32_t ZvPrepareFakeFingerPairInput(float* first, float* second, int32_t reserved1, int32_t reserved2,
                                     float* firstOut, float* secondOut, const ST_HMatrix* transform, int32_t rows,
                                     int32_t cols, int32_t dstRows, int32_t dstCols) {
    (void)reserved1;
    (void)reserved2;
    if (first == nullptr || second == nullptr || firstOut == nullptr || secondOut == nullptr ||
        transform == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input == NULL\n", "ZvPrepareFakeFingerPairInput");
        return -1;
    }
    if (rows < 2 || cols < 2 || dstRows <= 0 || dstCols <= 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...bad size %d x %d -> %d x %d\n", "ZvPrepareFakeFingerPairInput",
               rows, cols, dstRows, dstCols);
        return -1;
    }
    const int32_t bytes = PlaneBytes(rows, cols, sizeof(float));
    if (bytes < 0) return -1;
    auto* moved = zvt::TakeBlock<float>(static_cast<size_t>(bytes) / sizeof(float));
    auto* mask = zvt::TakeBlock<float>(static_cast<size_t>(bytes) / sizeof(float));
    if (moved == nullptr || mask == nullptr) {
        ZvSafeFree(moved);
        ZvSafeFree(mask);
        return -1;
    }
    float inverse[6];
    // The warp needs positions in the second image for pixels of the first, so transform is
    // expected to map the second image onto the first.
    ZvInvertAffine2x3(transform, inverse);
    ZvClearSaturatedBands(second, rows, cols);
    ZvWarpAffineMasked(second, moved, mask, inverse, 0, rows, cols);
    // Has to run before the first image is resized, while plane and mask still have the same size.
    ZvFillMaskedPixels(first, mask, 0, rows, cols, 0.0f);
    // The results of the warp and both resizes are not checked, because the guards above already
    // rule out the arguments they refuse.
    ZvResizeF32Bilinear(moved, rows, cols, secondOut, dstRows, dstCols);
    ZvResizeF32Bilinear(first, rows, cols, firstOut, dstRows, dstCols);
    const size_t n = Count(dstRows, dstCols);
    for (size_t i = 0; i < n; ++i) {
        firstOut[i] = static_cast<float>(static_cast<double>(firstOut[i]) / 255.0);
        secondOut[i] = static_cast<float>(static_cast<double>(secondOut[i]) / 255.0);
    }
    ZvSafeFree(moved);
    ZvSafeFree(mask);
    return 0;
}

}  // extern "C"
