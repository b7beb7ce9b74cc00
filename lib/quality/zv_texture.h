// Texture and gradient measures of 8-bit captures: the 11 x 11 local min-max
// normalisation, the 8-level grey co-occurrence matrix and its texture
// measures, the Sobel magnitude histogram, quarter sampling, and four small
// mask measures (7 x 7 median change test, dark-pixel mask, 8 x 8 block
// valid area, masked standard deviation).
//
// Images are raw row-major planes, rows stored back to back. Buffer sizes are
// computed in size_t; counts that the 8/16-bit originals kept small are full
// width here, so larger images are measured without wrapping. None of these
// operations writes its input image, and none logs.
#pragma once

#include <cstdint>

extern "C" {

// Each pixel stretched over the min..max range of its 11 x 11 window
// (reflect-101 border, folded as often as small images need):
// trunc((v - min) * T[max - min] + 0.5) capped at 255, T[j] = 255 / j except
// T[2] = 125; a flat window keeps the source value.
// 0; -1 source or destination null; -2 scratch memory short.
int32_t ZvLocalMinMaxNormalize(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t unused, uint8_t* dst);

// 8 x 8 co-occurrence of the levels value >> 5 over the right, down-right,
// down and down-left neighbour pairs, as shares of all pairs (row-major,
// [first][second]). A plane with no pair (1 x 1 or empty) leaves the matrix
// all zero. 0; -1 null pointer; -2 quantised copy short (matrix all zero).
int32_t ZvCooccurrence8(const uint8_t* image, uint16_t width, uint16_t height, int32_t unused, float* matrix);

// result[0] contrast, [1] homogeneity, [2] dissimilarity of a matrix.
// 0; -1 null pointer; -4 scratch memory short.
int32_t ZvCooccurrenceTexture(const float* matrix, int32_t unused, float* result);

// Sobel magnitudes m of the interior pixels; those with m > 10 count.
// result[0..5]: shares of counted pixels with trunc(m) in 0..99, 100..199,
// 200..399, 400..599, 600..799, 800 and up; result[6]: their mean magnitude.
// All seven 0 when no pixel counts. 0; -1 null pointer or fewer than 3 rows
// or columns (no interior); -2 scratch memory short.
int32_t ZvGradientHistogram(const uint8_t* image, uint16_t rows, uint16_t cols, int32_t unused, float* result);

// dst(r, c) = src(4r, 4c), destination rows of cols / 4 pixels, (rows + 3) / 4
// of them; dst needs ((rows + 3) / 4) * (cols / 4) bytes. 0; -1 null pointer.
int32_t ZvSubsample4(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t* dst);

// Change test against the 7 x 7 median (reflect-101 border): counts pixels
// that differ from their median by -28..+32 (not 0). 0 when that count is
// below 0.82 * rows * cols, else -3 (also for an empty plane).
// -1 null image or a side of 1..3 (too small for the median's mirror);
// -2 scratch memory short.
int32_t ZvMedianFilter7x7(const uint8_t* image, uint16_t rows, uint16_t cols);

// dst = 255 where src < 220, else 0. Does nothing for a null pointer.
void ZvDarkPixelMask(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t unused, uint8_t* dst);

// 8 x 8 blocks from the top-left (smaller at the far edges): a block with more
// than half of its mask pixels set is accepted and filled with 255 in the
// mask, any other block is cleared. *share = accepted pixels * 100 / pixels;
// *mean = the accepted blocks' mean grey values summed (dropping the fraction
// after each addition) times 1 / their number, 0 when none is accepted.
// Nothing happens for a null pointer; when scratch memory is short only
// *share (0) is written.
void ZvBlockValidArea8x8(const uint8_t* image, uint8_t* mask, uint16_t cols, uint16_t rows, int32_t unused,
                         uint8_t* share, float* mean);

// Standard deviation of the pixels whose mask byte is non-zero (0 when there
// is none). Nothing happens for a null pointer.
void ZvMaskedStdDev(const uint8_t* image, const uint8_t* mask, uint16_t rows, uint16_t cols, float* result);

}  // extern "C"

namespace zvq {

// ZvBlockValidArea8x8 with a result: false (only *share written, 0) when the
// block-mean table cannot be had.
bool BlockValidArea8x8(const uint8_t* image, uint8_t* mask, int32_t cols, int32_t rows, uint8_t* share,
                       float* mean, uint32_t* acceptedPixels);

}  // namespace zvq
