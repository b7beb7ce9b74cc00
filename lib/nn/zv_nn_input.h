// Network input preparation: captures become float planes of a network's
// shape with values 0..1.
//
// Float planes are row-major with no gaps between rows. A 2x3 affine map
// a0..a5 sends (x = column, y = row) to (a0 x + a1 y + a2, a3 x + a4 y + a5).
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

// Resizes an 8-bit capture (srcRows x srcCols, packed) bilinearly in 12-bit
// fixed point to dstRows x dstCols and writes value / 255 as floats. 0, or -1
// (output untouched) for a null buffer, a source below 2x2, an empty
// destination or a working plane that cannot be had.
int32_t ZvPrepareNetInput(const uint8_t* image, int32_t srcRows, int32_t srcCols, int32_t reserved, int32_t dstRows,
                          int32_t dstCols, float* output);

// Pair network input. `first` is the stored enrolment image, `second` the
// capture, both rows x cols grey planes (0..255), changed in place: the
// capture loses its saturated top and bottom bands, is moved by the inverse
// of `transform` onto the enrolment image, and the enrolment image is blanked
// (0) wherever the moved capture has no data. Both are then resized to
// dstRows x dstCols and divided by 255: the enrolment image into firstOut,
// the moved capture into secondOut. 0, or -1 with nothing changed (a null
// buffer, a plane below 2x2, an empty destination, or a working plane that
// cannot be had).
int32_t ZvPrepareFakeFingerPairInput(float* first, float* second, int32_t reserved1, int32_t reserved2,
                                     float* firstOut, float* secondOut, const ST_HMatrix* transform, int32_t rows,
                                     int32_t cols, int32_t dstRows, int32_t dstCols);

// Inverse of the transform's 2x3 part; a singular transform gives all zeros.
void ZvInvertAffine2x3(const ST_HMatrix* transform, float inverse[6]);

// Saturated band limits of a grey plane. The four limits must come preset to
// -1. A row's normal pixels lie in 1..245, its bright ones above 245. The top
// scan (rows downwards) starts a band at the first row with a bright pixel
// and ends it at the first later row with more than 5 normal pixels; it stops
// at the first row with more than 5 normal pixels either way. The bottom scan
// does the same upwards. A band that never ends leaves its start at -1.
void ZvFindSaturatedBands(const float* plane, int32_t rows, int32_t cols, int32_t* topStart, int32_t* topEnd,
                          int32_t* bottomStart, int32_t* bottomEnd);
// One scan of the saturated-band search: rows from startRow towards stopRow
// (inclusive; direction 1 downwards, any other value upwards), counting only
// the first pixelsPerRow pixels of each row. Same rules and final exchange as
// ZvFindSaturatedBands. 0, or -1 for a null pointer.
int32_t ZvFindSaturatedBandFrom(const float* plane, int32_t rowStride, int32_t startRow, int32_t stopRow,
                                int32_t direction, int32_t pixelsPerRow, int32_t* start, int32_t* end);
// Sets rows first..last (inclusive) to 0; nothing when first > last.
void ZvZeroRows(float* plane, int32_t cols, int32_t firstRow, int32_t lastRow);
// Finds the two bands and zeroes them (each through its ending row).
void ZvClearSaturatedBands(float* plane, int32_t rows, int32_t cols);

// Bilinear backward warp: destination (i, j) samples the source at
// map(j, i) when that point lies in (0, cols - 1] x (0, rows - 1]; elsewhere
// destination and mask stay as they were. A sampled value that is not 0 sets
// the mask to 1.0. Neighbours with weight 0 are not read. 0, or -1 for a null
// buffer or a source below 2x2.
int32_t ZvWarpAffineMasked(const float* src, float* dst, float* mask, const float map[6], int32_t reserved,
                           int32_t rows, int32_t cols);
// Every pixel whose mask is exactly 0.0 takes `value`.
void ZvFillMaskedPixels(float* plane, const float* mask, int32_t reserved, int32_t rows, int32_t cols, float value);
// Float bilinear resize with half-pixel centres and edge clamp. 0, or -1 for
// a null buffer or a source below 2x2 (every output reads a 2x2 block).
int32_t ZvResizeF32Bilinear(const float* src, int32_t srcRows, int32_t srcCols, float* dst, int32_t dstRows,
                            int32_t dstCols);

}  // extern "C"
