// Repair of saturated pixels: every 255 of an 8-bit capture becomes the mean
// of the unsaturated pixels in the smallest square window (3..31) around it
// that holds any; farther pixels keep 255.
#pragma once

#include <cstdint>

extern "C" {

// Odd window edges 3, 5, ..., 33 and a 0 terminator; searches read at most
// the first 15 entries (largest window 31 x 31).
extern const int32_t gZvRepairWindowTable[17];

// In place. 0 done; -1 NULL image or a working block unavailable (image
// unchanged).
int32_t ZvBadPixRepair(uint8_t* image, uint16_t width, uint16_t height);

// integral(y, x) = count of (mask == value) in rows 0..y, columns 0..x.
void ZvMaskValueIntegral(const uint8_t* mask, int32_t value, int32_t rows, int32_t cols, int32_t* integral);
// Window edge per pixel whose mask equals value (0 when none qualifies);
// other pixels keep what `windows` held.
void ZvSelectRepairWindows(const uint8_t* mask, int32_t value, const int32_t* integral, int32_t* windows,
                           const int32_t* table, int32_t rows, int32_t cols, float threshold);
// dst = truncated mean of the src pixels != excluded inside each pixel's
// window (clipped); pixels without a window or without such pixels keep dst.
void ZvFillMaskedMean(const uint8_t* src, uint8_t* dst, const int32_t* windows, int32_t rows, int32_t cols,
                      int32_t excluded);

// Building blocks of the repair variants.
int32_t ZvGetIntAt(const int32_t* array, int32_t rows, int32_t cols, int32_t row, int32_t col);
int32_t ZvGetByteAt(const uint8_t* array, int32_t rows, int32_t cols, int32_t row, int32_t col);
void ZvMakeValueMask(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t value);
void ZvWindowValueCount(const int32_t* integral, int32_t half, int32_t rows, int32_t cols, int32_t row, int32_t col,
                        int32_t* masked, int32_t* area);
int32_t ZvSelectRepairWindow(const int32_t* integral, const int32_t* table, int32_t rows, int32_t cols, int32_t row,
                             int32_t col, float threshold);
void ZvWindowMeanExcluding(const uint8_t* image, int32_t rows, int32_t cols, int32_t row, int32_t col,
                           int32_t radius, int32_t excluded, float* sum, float* count);
void ZvReplaceMasked(uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols, int32_t maskValue,
                     int32_t newValue);
void ZvCopyNonZero(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols);
void ZvRepairMaskedPixels(uint8_t* image, const uint8_t* mask, int32_t* integral, int32_t* windows, uint8_t* repair,
                          const int32_t* table, int32_t rows, int32_t cols, float threshold);
void ZvRepairMaskedPixelsInPlace(uint8_t* image, const uint8_t* mask, int32_t* integral, int32_t* windows,
                                 const int32_t* table, int32_t rows, int32_t cols, int32_t maskValue,
                                 int32_t excluded, float threshold);
void ZvFillMaskedMeanIterative(const uint8_t* src, uint8_t* dst, int32_t* windows, int32_t rows, int32_t cols,
                               int32_t excluded);
void ZvRepairMaskedPixelsIterative(uint8_t* image, const uint8_t* mask, int32_t* integral, int32_t* windows,
                                   const int32_t* table, int32_t rows, int32_t cols, int32_t maskValue,
                                   int32_t excluded, float threshold);

}  // extern "C"
