// Checks that recognise captures which are not an ordinary finger image:
// noisy outer columns beside a bright quiet middle, a very bright band of
// rows, and large near-white regions.
#pragma once

#include <cstdint>

extern "C" {

// 0 normal, 1 noisy outer columns, 2 bright band; always 0 unless the chip
// index is 9 or 10, and 0 when the mask cannot be had.
uint8_t ZvAbnormalImageDetect(const uint8_t* image, int32_t rows, int32_t cols);
// Outer-column noise against the middle columns; 0 for fewer than 7 columns.
float ZvColumnEdgeScore(const float* dev, const float* mean, int32_t cols);
float ZvColumnEdgeScoreOf(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols, float* score);
uint8_t ZvColumnEdgeCheck(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols);
// 2 when some band of 36 rows between the first and last fully valid edge
// rows has a mean above 200, else 0.
uint8_t ZvBrightBandCheck(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols);
// Share (percent) of the image in 4-connected regions of more than 100
// pixels valued 201..249. 0; -1 NULL image or output, or a zero size; -2 no
// memory for the mask; -3 the region labelling failed.
int32_t ZvGetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* whitePercent);

}  // extern "C"
