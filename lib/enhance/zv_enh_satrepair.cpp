/*
 * Replaces masked or saturated pixels by the mean of usable pixels around them. A running count of
 * masked pixels lets the search test a window with four lookups; the smallest window holding an
 * unmasked pixel is stored for each masked pixel, and a fill step averages over it. The repairs
 * differ in where the means go: into a separate plane merged afterwards, straight into the image,
 * or ring by ring from the edge of a hole inwards. The count must be built before the windows, and
 * the windows before the fill.
 */
#include "enhance/zv_enh_satrepair.h"

#include <algorithm>
#include <cstddef>

#include "core/zv_log.h"
#include "enhance/zv_enh_scratch.h"

using zve::Area;
using zve::Buf;

// Odd sizes in rising order, so the first match is the smallest window. The search looks at no
// more than 15 entries (3 to 31 here) and stops early at a size below 2; a caller's own table must
// satisfy the same limits.
extern "C" const int32_t gZvRepairWindowTable[17] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 0};

namespace {

// Widening before the multiplication keeps large planes from overflowing 32 bits.
inline size_t At(int32_t y, int32_t x, int32_t cols) {
    return static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
}

// Entries above or left of the image count as 0, so the plane needs no extra zero row or column
// and windows touching those edges need no special case.
inline int32_t S(const int32_t* I, int32_t cols, int32_t y, int32_t x) {
    return (y < 0 || x < 0) ? 0 : I[At(y, x, cols)];
}

// Window of half size h around (y, x) clipped to the image.
struct Window {
    int32_t top, bottom, left, right;
};

// Both ends are inclusive. For a centre inside the image the window holds at least that pixel, so
// its area is never 0; at a corner, h = 1 leaves 2 x 2 pixels.
inline Window Clip(int32_t rows, int32_t cols, int32_t y, int32_t x, int32_t h) {
    return {std::max(0, y - h), std::min(rows - 1, y + h), std::max(0, x - h), std::min(cols - 1, x + h)};
}

inline void CountIn(const int32_t* I, int32_t cols, const Window& w, int32_t* masked, int32_t* area) {
    *masked = S(I, cols, w.bottom, w.right) - S(I, cols, w.top - 1, w.right) - S(I, cols, w.bottom, w.left - 1) +
              S(I, cols, w.top - 1, w.left - 1);
    *area = (w.bottom - w.top + 1) * (w.right - w.left + 1);
}

int32_t SearchWindow(const int32_t* I, const int32_t* table, int32_t rows, int32_t cols, int32_t y, int32_t x,
                     float threshold) {
    // With 8 of 9 pixels masked the quotient is 0 and 1.0 exceeds a threshold of 0.5, so size 3 is
    // returned; with 9 of 9 it is 1 and the next size is tried. Thresholds from 0 up to, but not
    // including, 1 therefore act alike.
    for (int32_t k = 0; k < 15; ++k) {
        const int32_t size = table[k];
        const int32_t h = size / 2;
        if (h == 0) return 0;
        int32_t masked = 0, area = 0;
        CountIn(I, cols, Clip(rows, cols, y, x, h), &masked, &area);
        // The quotient is integral on purpose: it is 0 unless every pixel of
        // the window is masked.
        if (1.0f - static_cast<float>(masked / area) > threshold) return size;
    }
    // No window reached an unmasked pixel. The 0 tells the fill steps to leave this pixel alone.
    return 0;
}

void MeanExcluding(const uint8_t* img, int32_t rows, int32_t cols, int32_t y, int32_t x, int32_t h,
                   int32_t excluded, float* sum, float* count) {
    const Window w = Clip(rows, cols, y, x, h);
    float s = 0.0f, c = 0.0f;
    for (int32_t yy = w.top; yy <= w.bottom; ++yy)
        for (int32_t xx = w.left; xx <= w.right; ++xx) {
            const uint8_t v = img[At(yy, xx, cols)];
            // The test looks at the grey value, not at the mask. An excluded value outside 0..255
            // matches nothing, so every pixel then counts.
            if (v != excluded) {
                s += static_cast<float>(v);
                c += 1.0f;
            }
        }
    *sum = s;
    *count = c;
}

bool Usable(const void* a, int32_t rows, int32_t cols) { return a != nullptr && rows > 0 && cols > 0; }

// The window choice every repair starts from; false when an input is missing.
bool ChooseRepairWindows(const uint8_t* image, const uint8_t* mask, int32_t* integral, int32_t* windows,
                         const int32_t* table, int32_t rows, int32_t cols, int32_t maskValue, float threshold) {
    if (!Usable(image, rows, cols) || mask == nullptr || integral == nullptr || windows == nullptr ||
        table == nullptr)
        return false;
    // Both calls must get the same mask and value, because the second reads the counts the first
    // has just written.
    ZvMaskValueIntegral(mask, maskValue, rows, cols, integral);
    ZvSelectRepairWindows(mask, maskValue, integral, windows, table, rows, cols, threshold);
    return true;
}

}  // namespace

extern "C" {

// Each entry counts the matches in the rectangle from the top left corner to itself, inclusive.
// Raster order matters: the entries above and to the left must already be final.
void ZvMaskValueIntegral(const uint8_t* mask, int32_t value, int32_t rows, int32_t cols, int32_t* I) {
    if (!Usable(mask, rows, cols) || I == nullptr) return;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            I[At(y, x, cols)] = (mask[At(y, x, cols)] == value ? 1 : 0) + S(I, cols, y - 1, x) +
                                S(I, cols, y, x - 1) - S(I, cols, y - 1, x - 1);
}

void ZvSelectRepairWindows(const uint8_t* mask, int32_t value, const int32_t* I, int32_t* windows,
                           const int32_t* table, int32_t rows, int32_t cols, float threshold) {
    if (!Usable(mask, rows, cols) || I == nullptr || windows == nullptr || table == nullptr) return;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            if (mask[At(y, x, cols)] == value)
                windows[At(y, x, cols)] = SearchWindow(I, table, rows, cols, y, x, threshold);
}

// src may equal dst; means written earlier in raster order then enter the later ones.
void ZvFillMaskedMean(const uint8_t* src, uint8_t* dst, const int32_t* windows, int32_t rows, int32_t cols,
                      int32_t excluded) {
    if (!Usable(src, rows, cols) || dst == nullptr || windows == nullptr) return;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t s = windows[At(y, x, cols)];
            if (s <= 0) continue;
            float sum = 0.0f, count = 0.0f;
            MeanExcluding(src, rows, cols, y, x, s / 2, excluded, &sum, &count);
            // The mean is cut, not rounded: 100 and 101 give 100. If the window holds nothing but
            // excluded values, dst keeps what it had.
            if (count != 0.0f) dst[At(y, x, cols)] = static_cast<uint8_t>(sum / count);
        }
}

int32_t ZvBadPixRepair(uint8_t* image, uint16_t width, uint16_t height) {
    const size_t n = static_cast<size_t>(width) * height;
    Buf<uint8_t> mask, repair;
    Buf<int32_t> integral, windows;
    // The null test comes first, so nothing is requested for a missing image.
    if (image == nullptr || !mask.Take(n) || !repair.Take(n) || !integral.Take(n) || !windows.Take(n)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...malloc err, ret = -1\n", "ZvBadPixRepair");
        return -1;
    }
    // Saturated pixels are marked with 255 because ZvRepairMaskedPixels looks for that mask value.
    for (size_t i = 0; i < n; ++i) mask[i] = image[i] == 255 ? 255 : 0;
    // The order is rows, then columns, hence height before width. The largest window reaches 15
    // pixels each way, so pixels deeper inside a saturated area stay at 255.
    ZvRepairMaskedPixels(image, mask.get(), integral.get(), windows.get(), repair.get(), gZvRepairWindowTable,
                         height, width, 0.5f);
    return 0;
}

// Outside the array the answer is 0, which a stored value can also be; ZvGetByteAt answers -1
// there, which no byte can be.
int32_t ZvGetIntAt(const int32_t* array, int32_t rows, int32_t cols, int32_t row, int32_t col) {
    if (array == nullptr || row < 0 || col < 0 || row >= rows || col >= cols) return 0;
    return array[At(row, col, cols)];
}

int32_t ZvGetByteAt(const uint8_t* array, int32_t rows, int32_t cols, int32_t row, int32_t col) {
    if (array == nullptr || row < 0 || col < 0 || row >= rows || col >= cols) return -1;
    return array[At(row, col, cols)];
}

void ZvMakeValueMask(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t value) {
    if (!Usable(src, rows, cols) || dst == nullptr) return;
    // The marks are 1, so this mask suits the repairs that take a maskValue, not
    // ZvRepairMaskedPixels with its fixed 255.
    for (size_t i = 0; i < Area(rows, cols); ++i) dst[i] = src[i] == value ? 1 : 0;
}

void ZvWindowValueCount(const int32_t* I, int32_t half, int32_t rows, int32_t cols, int32_t row, int32_t col,
                        int32_t* masked, int32_t* area) {
    if (!Usable(I, rows, cols) || masked == nullptr || area == nullptr || half < 0) return;
    CountIn(I, cols, Clip(rows, cols, row, col, half), masked, area);
}

int32_t ZvSelectRepairWindow(const int32_t* I, const int32_t* table, int32_t rows, int32_t cols, int32_t row,
                             int32_t col, float threshold) {
    if (!Usable(I, rows, cols) || table == nullptr || row < 0 || col < 0 || row >= rows || col >= cols) return 0;
    return SearchWindow(I, table, rows, cols, row, col, threshold);
}

void ZvWindowMeanExcluding(const uint8_t* image, int32_t rows, int32_t cols, int32_t row, int32_t col,
                           int32_t radius, int32_t excluded, float* sum, float* count) {
    if (!Usable(image, rows, cols) || sum == nullptr || count == nullptr || radius < 0) return;
    MeanExcluding(image, rows, cols, row, col, radius, excluded, sum, count);
}

void ZvReplaceMasked(uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols, int32_t maskValue,
                     int32_t newValue) {
    if (!Usable(image, rows, cols) || mask == nullptr) return;
    // Only the low 8 bits of newValue are stored, so 256 writes 0.
    for (size_t i = 0; i < Area(rows, cols); ++i)
        if (mask[i] == maskValue) image[i] = static_cast<uint8_t>(newValue);
}

void ZvCopyNonZero(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols) {
    if (!Usable(src, rows, cols) || dst == nullptr) return;
    for (size_t i = 0; i < Area(rows, cols); ++i)
        if (src[i] != 0) dst[i] = src[i];
}

// The means are collected in repair while image stays unchanged, so no repaired value influences
// another. The caller must clear repair beforehand, since its non-zero bytes are copied back at
// unmasked pixels too.
void ZvRepairMaskedPixels(uint8_t* image, const uint8_t* mask, int32_t* integral, int32_t* windows, uint8_t* repair,
                          const int32_t* table, int32_t rows, int32_t cols, float threshold) {
    if (repair == nullptr || !ChooseRepairWindows(image, mask, integral, windows, table, rows, cols, 255, threshold))
        return;
    ZvFillMaskedMean(image, repair, windows, rows, cols, 255);
    // A 0 in repair stands for no result, so a mean cut to 0 leaves the image pixel as it was.
    ZvCopyNonZero(repair, image, rows, cols);
}

void ZvRepairMaskedPixelsInPlace(uint8_t* image, const uint8_t* mask, int32_t* integral, int32_t* windows,
                                 const int32_t* table, int32_t rows, int32_t cols, int32_t maskValue,
                                 int32_t excluded, float threshold) {
    if (!ChooseRepairWindows(image, mask, integral, windows, table, rows, cols, maskValue, threshold)) return;
    // Source and target are one plane, so the result depends on the raster order, and pixels
    // repaired earlier serve as input unless they equal excluded.
    ZvFillMaskedMean(image, image, windows, rows, cols, excluded);
}

// The window size works as a countdown to the pass in which a pixel is filled. Inner pixels can
// build on the outer ones only if src and dst are the same plane. windows is used up and must be
// chosen again before another run.
void ZvFillMaskedMeanIterative(const uint8_t* src, uint8_t* dst, int32_t* windows, int32_t rows, int32_t cols,
                               int32_t excluded) {
    if (!Usable(src, rows, cols) || dst == nullptr || windows == nullptr) return;
    bool again = true;
    while (again) {
        again = false;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x) {
                int32_t& s = windows[At(y, x, cols)];
                // Tested before the size shrinks, so a 5 still requests the pass that will fill
                // it. A size of 7 goes to 5, then 3, and is filled in the third pass.
                if (s > 4) again = true;
                if (s == 3) {
                    float sum = 0.0f, count = 0.0f;
                    MeanExcluding(src, rows, cols, y, x, 1, excluded, &sum, &count);
                    if (count != 0.0f) dst[At(y, x, cols)] = static_cast<uint8_t>(sum / count);
                    // A 1 marks the pixel as done even when no usable neighbour was found, so it
                    // is not tried again and the loop ends.
                    s = 1;
                } else if (s > 1) {
                    // One pass closes one ring of the hole, and the needed radius drops by one,
                    // which is two in size.
                    s -= 2;
                }
            }
    }
}

void ZvRepairMaskedPixelsIterative(uint8_t* image, const uint8_t* mask, int32_t* integral, int32_t* windows,
                                   const int32_t* table, int32_t rows, int32_t cols, int32_t maskValue,
                                   int32_t excluded, float threshold) {
    if (!ChooseRepairWindows(image, mask, integral, windows, table, rows, cols, maskValue, threshold)) return;
    ZvFillMaskedMeanIterative(image, image, windows, rows, cols, excluded);
}

}  // extern "C"
