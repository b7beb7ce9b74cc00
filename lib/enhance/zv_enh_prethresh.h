// Pre-threshold enhancement of 16-bit planes (grey levels 0..255, rows x
// cols, row-major): the ridge enhancement for small images blended with the
// band-pass image, and the local z-score stretch both ridge enhancements use.
#pragma once

#include <cstdint>

extern "C" {

// dst = (7 E + 13 B + 10) / 20 with E the small-image ridge enhancement and
// B the band-pass image of src. dst may equal src; it is written only on
// success. `work` is not read. 0; -1 null pointer or a zero size; -2 no
// memory; -3 the ridge enhancement failed; -5 the band filter failed or a
// size is negative.
int32_t ZvPreThresholdProcess(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst, void* work);

// Local z-score (radius 9), quantisation with oriented smoothing, Gabor
// repair, 3x3 smoothing and directional normalisation. 0; -1 null pointer or
// size below 1; -2 no memory; -4 z-score stretch failed; -5 quantisation
// failed; -7 Gabor repair failed; -8 directional normalisation failed.
int32_t ZvImageEnhanceSmall(const uint16_t* src, int32_t rows, int32_t cols, int16_t* dst);

// Local z-score over the valid pixels (1..254) of a (2r+1)^2 window clipped
// to the image, robustly stretched to 0..255; dst written only on success.
// 0; -1 null pointer or size <= 0; -2 no memory; -3 local statistics failed;
// -4 no usable range.
int32_t ZvWhiteStrech(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, uint16_t* dst);

// Local mean (x256) and deviation (x256, at least 1) over the pixels whose
// mask byte is non-zero. 0; -1 bad argument; -2 no memory.
int32_t ZvLocalMeanStd_16u(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t radius,
                           int32_t* mean, int32_t* std);

// (rows + 1) x (cols + 1) running sums, first row and column zero; sums wrap
// in 32 bits, so differences of four entries are exact while a window's true
// sum fits. Always 0 (-1 for a null plane or a negative size).
int32_t ZvIntegralSum_s32(const int32_t* src, int32_t rows, int32_t cols, int32_t* integral);

}  // extern "C"
