// Valid-area segmentation: which pixels of a capture carry usable texture.
//
// The image is smoothed by a 3x3 mean, its grey values are stretched into a
// histogram, and sparse stretches at the dark and the bright end give two
// thresholds: mask 1 marks pixels at or above the low one, mask 2 pixels at or
// below the high one (values 0/1). Each mask is then cleaned by two 5x5 vote
// passes that fill small holes and remove specks. Callers take the pixels
// marked in both masks as the valid area.
#pragma once

#include <cstdint>

extern "C" {

// 0 done; -1 null pointer, rows or cols not positive, or an image below
// 2 x 2 (no mirror partner for the border); -2 when any work memory is
// missing (masks then hold no valid answer).
int32_t ZvValidAreaSegment(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* mask1, uint8_t* mask2);

// Mask from the dark-end threshold (1 where value - min >= threshold) /
// from the bright-end threshold (1 where value - min <= threshold).
// 0 done, -1 bad argument, -2 no memory (mask untouched).
int32_t ZvValidAreaLowMask(const uint8_t* smoothed, int32_t rows, int32_t cols, uint8_t* mask);
int32_t ZvValidAreaHighMask(const uint8_t* smoothed, int32_t rows, int32_t cols, uint8_t* mask);

// Sum of bins start..end inclusive, 0 when end < start.
float ZvHistRangeSum(const float* hist, int32_t start, int32_t end);
// Threshold search over a 250-bin histogram: a run of more than five low
// 7-bin sums ended by a high one. Up: 0..200; down: 50..249 or 250.
int32_t ZvHistValleyUp(const float* hist, int32_t start, float level);
int32_t ZvHistValleyDown(const float* hist, int32_t start, float level);

// 256-bin histogram of the bytes stretched onto 0..255. 0, or -1 for a null
// pointer or count < 1.
int32_t ZvStretchedHistogram(const uint8_t* data, int32_t count, int32_t unused, float* hist);
// One in-place pass of the 5-tap moving average (ends average fewer bins).
// 0, -1 null, -2 no scratch.
int32_t ZvMovingAverage5(float* values, int32_t count);
// Three smoothing passes over a 250-bin histogram in place, then the low /
// high threshold search. Threshold index, -1 null, -2 no scratch.
int32_t ZvValidAreaLowThreshold(float* hist);
int32_t ZvValidAreaHighThreshold(float* hist);
// Vote passes 1 and 2 (low mask) / 3 and 4 (high mask).
// 0, -1 null mask or sizes below 1, -2 no copy.
int32_t ZvCleanLowMask(uint8_t* mask, int32_t rows, int32_t cols);
int32_t ZvCleanHighMask(uint8_t* mask, int32_t rows, int32_t cols);
// Mean over rows r0..r1 inclusive and columns c0..c1-1, clipped to the
// image; 0.0 for an empty rectangle, -1.0 for a null image or bad size.
float ZvWindowMean(const uint8_t* image, int32_t rows, int32_t cols, int32_t r0, int32_t r1, int32_t c0, int32_t c1);
// Per pixel: (v - min) * 254 / (max - min) over the clipped 15x15 window when
// max - min > 1, else the destination pixel is left as it was.
// 0, -1 null pointer or zero size.
int32_t ZvLocalStretch15x15(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t unused, uint8_t* dst);

}  // extern "C"
