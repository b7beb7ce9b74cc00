// Enhanced template binarisation: the template image is prepared
// (sharpening of small images, oriented smoothing, pre-threshold
// enhancement), median-filtered and thresholded twice (Sauvola and the
// trimmed mean); a bit is set where both say foreground. Bit arrays: pixel
// i = y x width + x is bit i % 64 (LSB first) of word i / 64.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// *wordCount = ceil(N / 64); *words NULL: the array is allocated and handed
// over on success (released on failure); else the caller's array is zeroed
// and filled. N = width x height must lie in 1..32767 (16-bit pixel count).
// 0; -1 a bad argument or a bit index outside the array; -2 no memory (in
// any step); -3 the local threshold refused the image (a side below 6).
int16_t ZvGenBinImgV2(const ST_Image* image, uint64_t** words, uint16_t* wordCount);
// The plain Gaussian-and-quantise rule on the prepared image. 0; -1 a step
// failed or a bad argument; -2 no memory for the working image.
int16_t ZvGenBinImgV2Quanti(const ST_Image* image, uint64_t** words, uint16_t* wordCount);

// dst (8-bit, same size, pixels present) = the prepared src. 0; -1 no memory
// or a bad argument (dst then holds a copy of src when it could be made).
int32_t ZvImPrepare(const ST_Image* src, ST_Image* dst);

// dst = 255 where src >= the mean of the levels between the 5 % tails, else
// 0. dst must not alias src. 0; -1 null pointer or negative size.
int32_t ZvTrimmedMeanThreshold(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst);

// dst = 255 where V >= local mean + offset (V = src for polarity 1, 255 - src
// for 0; (2r+1)^2 window, reflect-101 border). 0; -1 null pointer, polarity
// above 1, or a radius not below both sides; -2 no memory.
int32_t ZvLocalMeanThreshold(const uint8_t* src, uint16_t width, uint16_t height, uint8_t polarity,
                             uint16_t radius, int32_t offset, uint8_t* dst);

// Sets (value != 0) or clears bit index of the array. 0; -1 (logged) null
// array or index / 64 >= arrayLen.
int16_t ZvSetBitValue(uint64_t* array, uint16_t index, uint16_t arrayLen, uint8_t value);

}  // extern "C"
