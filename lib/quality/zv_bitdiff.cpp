/*
 * Compares two binarised templates after a match transform has laid one over the other. Each valid
 * pixel of the second template is mapped into the first one's frame, and spots where just one of
 * the two has ridge are collected in two separate byte planes. Flood filling then sizes the
 * connected regions of each plane, so that small scattered differences drop out of the totals. The
 * larger total is the result, together with the range of rows that overlapped. The comparison
 * reads one byte per pixel, so packed bitmaps must be unpacked first.
 */
#include "quality/zv_bitdiff.h"

#include <algorithm>
#include <cstddef>

#include "quality/zv_region.h"
#include "quality/zv_scratch.h"

namespace {

// Nearest integer, halves away from zero; positions beyond the i32 range are
// returned as -1 (outside every plane).
int32_t RoundAway(float v) {
    const float r = v < 0.0f ? v - 0.5f : v + 0.5f;
    // The range test is negated so that NaN, which fails both comparisons, also gives -1. The
    // mapping loop drops negative positions.
    if (!(r > -2147483648.0f && r < 2147483648.0f)) return -1;
    return static_cast<int32_t>(r);
}

// Labels the 1-pixels of `plane` 8-connectedly (labels 2..255, row by row)
// and sums, in 16 bits, the sizes of the regions of more than 7 pixels.
// False when a buffer cannot be had; the plane is then left as it was.
bool LargeRegionTotal(uint8_t* plane, int32_t rows, int32_t cols, uint16_t* total) {
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    zvq::Scratch<ZvFillPoint> stack(n);
    if (!stack) return false;
    zvq::Scratch<int32_t> counts(256);
    if (!counts) return false;
    // Labels start at 2 because 0 and 1 are already pixel values. After the scan, next is one past
    // the last label used, at most 256.
    int32_t next = 2;
    int32_t count = 0;
    // Beyond label 255 the remaining regions keep the value 1 and count for nothing.
    for (int32_t y = 0; y < rows && next <= 255; ++y) {
        for (int32_t x = 0; x < cols && next <= 255; ++x) {
            if (plane[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)] != 1) continue;
            ZvFloodFill8U8(plane, rows, cols, 0, x, y, static_cast<uint8_t>(next), stack.get(), &count);
            ++next;
        }
    }
    for (size_t k = 0; k < n; ++k) counts[plane[k]]++;
    uint16_t sum = 0;
    // Starting at 2 leaves out the background and any unlabelled pixels. Regions of 7, 8 and 20
    // pixels give 28.
    for (int32_t l = 2; l < next; ++l)
        if (counts[static_cast<size_t>(l)] > 7) sum = static_cast<uint16_t>(sum + counts[static_cast<size_t>(l)]);
    *total = sum;
    return true;
}

}  // namespace

extern "C" {

void ZvUnpackBits(const uint8_t* packed, int32_t rows, int32_t columns, uint8_t* output) {
    if (packed == nullptr || output == nullptr || rows <= 0 || columns <= 0) return;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    // Pixel 10, for example, is bit 2 of byte 1. Rows follow each other without padding to whole
    // bytes.
    for (size_t k = 0; k < n; ++k) output[k] = static_cast<uint8_t>((packed[k >> 3] >> (k & 7u)) & 1u);
}

int32_t ZvBinImgDiffRegions(const uint8_t* firstBits, const uint8_t* secondBits, const uint8_t* firstValid,
                            const uint8_t* secondValid, const ST_HMatrix* transform, int32_t rows, int32_t columns,
                            uint16_t* largerTotal, uint16_t* rowSpan) {
    if (firstBits == nullptr || secondBits == nullptr || firstValid == nullptr || secondValid == nullptr ||
        transform == nullptr || largerTotal == nullptr || rowSpan == nullptr || rows <= 0 || columns <= 0 ||
        rows > 65535 || columns > 65535)
        return -1;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    zvq::Scratch<uint8_t> onlySecond(n);  // second has ridge, first none
    if (!onlySecond) return -2;
    zvq::Scratch<uint8_t> onlyFirst(n);  // first has ridge, second none
    if (!onlyFirst) return -2;

    const float m00 = transform->m[0], m01 = transform->m[1], m02 = transform->m[2];
    const float m10 = transform->m[3], m11 = transform->m[4], m12 = transform->m[5];
    int32_t minRow = rows;
    int32_t maxRow = 0;
    const size_t cols = static_cast<size_t>(columns);
    for (int32_t i = 0; i < rows; ++i) {
        const float fi = static_cast<float>(i);
        for (int32_t j = 0; j < columns; ++j) {
            const size_t k2 = static_cast<size_t>(i) * cols + static_cast<size_t>(j);
            if (secondValid[k2] == 0) continue;
            const float fj = static_cast<float>(j);
            const int32_t x = RoundAway((fi * m01 + fj * m00) + m02);
            const int32_t y = RoundAway((fj * m10 + fi * m11) + m12);
            if (x < 0 || x > columns - 1 || y < 0 || y > rows - 1) continue;
            const size_t k1 = static_cast<size_t>(y) * cols + static_cast<size_t>(x);
            if (firstValid[k1] == 0) continue;
            minRow = std::min(minRow, i);
            maxRow = std::max(maxRow, i);
            const bool second = secondBits[k2] == 1;
            const bool first = firstBits[k1] == 1;
            // Marks go to the first template's position. Two second pixels that round to the same
            // spot mark it once if they agree, and can mark it in both planes if they differ.
            if (second && !first) onlySecond[k1] = 1;
            if (!second && first) onlyFirst[k1] = 1;
        }
    }
    *rowSpan = static_cast<uint16_t>(maxRow - minRow);

    uint16_t totalSecond = 0;
    uint16_t totalFirst = 0;
    bool ok = LargeRegionTotal(onlySecond.get(), rows, columns, &totalSecond);
    // The call stands before the && so that this plane is labelled even when the first one failed;
    // a failed plane keeps its total of 0.
    ok = LargeRegionTotal(onlyFirst.get(), rows, columns, &totalFirst) && ok;
    *largerTotal = std::max(totalSecond, totalFirst);
    return ok ? 0 : -3;
}

}  // extern "C"
