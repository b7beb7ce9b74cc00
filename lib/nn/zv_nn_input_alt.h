// Alternative network input preparation: row windows, crops and
// standardisation. Part of the library's toolbox; the predictions of this
// system prepare their inputs with zv_nn_input.h instead.
//
// Planes are row-major floats without gaps. Offsets are pixel offsets into a
// plane, the end exclusive. Every operation checks its buffers and sizes and
// answers -1 (or NULL) for what it cannot do, before writing anything.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

// A chosen row window: `buffer` (caller's), a count or sum, and the window's
// start and end offsets (-1 while nothing is chosen).
typedef struct ST_NnWindow {
    float* buffer;
    int32_t value;
    int32_t start;
    int32_t end;
} ST_NnWindow;

// A crop: its size, value count and value sum.
typedef struct ST_NnCrop {
    int32_t cols;
    int32_t rows;
    int32_t count;
    float sum;
} ST_NnCrop;

// Every pixel whose mask is exactly 1.0 becomes 255.0.
void ZvFillValidPixelsWhite(const float* mask, float* plane, int32_t reserved, int32_t rows, int32_t cols);

// Counts the 1.0 pixels of the row windows 0-39, 40-79, 80-119, 120-159 and
// 156-195 (windows not wholly inside the plane are skipped); the largest
// count wins (the first of equal ones). When it exceeds (int)(0.333 * rows *
// cols) the window record gets the count, the window's offsets and its 40 *
// cols values in its buffer; otherwise it is left as it was. 0, or -1 for a
// null pointer.
int32_t ZvSelectFixedRowWindow(const float* mask, int32_t reserved1, int32_t reserved2, int32_t cols, int32_t rows,
                               ST_NnWindow* window);

// The 40-row window with the largest sum (rows 40..196; the first of equal
// sums): the record gets the sum truncated, the offsets, and the window's
// values added into its buffer. 0, or -1 for a null pointer or rows outside
// 40..196.
int32_t ZvFindBestRowWindow40(const float* plane, int32_t rows, int32_t cols, int32_t reserved1, int32_t reserved2,
                              ST_NnWindow* window);

// Copies the window's values into `dest` and writes their sum; with a byte
// plane, each value truncated to an integer is also stored as a byte at the
// same offset there. 0, or -1 for a null pointer or a window not chosen.
int32_t ZvCopyRowWindow(const float* plane, uint8_t* bytePlane, int32_t reserved, const ST_NnWindow* window,
                        float* sum, float* dest);

// Standardises the values whose mask (the window's buffer) is exactly 1.0,
// n = window value: mean = sum / n; s = sqrt(sum of squared deviations /
// (n - 1)) + 0.1. 0, or -1 for a null pointer or n below 2.
int32_t ZvStandardizeMasked(float* values, int32_t count, const ST_NnWindow* window, float sum);

// mean = sum / count, then (value - mean) / (s + 0.1), s the sample standard
// deviation. 0, or -1 for a null pointer or a count below 2.
int32_t ZvStandardize(float* values, const ST_NnCrop* crop);

// First and last rows and columns whose sums are not 0 (-1 when none).
// 0, or -1 when its buffers cannot be had or a pointer is null.
int32_t ZvFindNonZeroBox(const float* plane, int32_t rows, int32_t cols, int32_t* top, int32_t* bottom, int32_t* left,
                         int32_t* right);

// Copies the inclusive rectangle (left, right, top, bottom) of the source to
// the destination's top-left, row by row; strides in elements. 0, or -1 for
// a null pointer or an inverted rectangle.
int32_t ZvCopyRect32(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t reserved1,
                     int32_t reserved2, int32_t left, int32_t right, int32_t top, int32_t bottom);

// Crops the box of dark content (rows with more than 8 values below 128,
// columns with more than 5) into a new plane (free with ZvSafeFree) and fills
// the record; NULL when a side is missing or memory is short.
float* ZvCropDarkContent(const float* plane, int32_t rows, int32_t cols, ST_NnCrop* crop);

// NULL when the record is already at least minRows x minCols; otherwise a new
// zeroed plane of the larger rows and columns holding the old content except
// its last row and column in its top-left corner, and the record takes the
// new size. The old buffer stays the caller's.
float* ZvGrowBuffer32(const float* old, ST_NnCrop* crop, int32_t minRows, int32_t minCols);

// Mask box of the plane, resized to the output and standardised. Returns the
// box search's result (0, or -1).
int32_t ZvPrepareCroppedNetInput(const float* plane, const float* mask, int32_t rows, int32_t cols, float* output,
                                 int32_t outRows, int32_t outCols);

// Dark-content crop, standardised, enlarged when smaller than the output,
// and its centred output-sized window. 0, or -1 when there is no crop.
int32_t ZvPrepareCenteredNetInput(const float* plane, int32_t rows, int32_t cols, int32_t reserved, int32_t outRows,
                                  int32_t outCols, float* output);

// Pair preparation by row windows: the capture's bands cleared, the capture
// moved onto the enrolment image, the enrolment image filled with 255 where
// the moved capture has no data; then the best 40-row window of the mask, and
// for the enrolment image and then the moved capture the window copied into
// its output (40 * cols values; and its byte plane, when given) and
// standardised over the window's mask. 0, or -1.
int32_t ZvPrepareFakeFingerPairWindows(float* first, float* second, uint8_t* firstBytes, uint8_t* secondBytes,
                                       float* firstOut, float* secondOut, const ST_HMatrix* transform, int32_t rows,
                                       int32_t cols, int32_t outRows, int32_t outCols);

}  // extern "C"
