// Grey-level statistics of 8-bit images: histograms, extremes, the level at
// which a cumulative count is reached, contrast stretches onto the full 8-bit
// range, a range threshold, two plotting helpers for inspection, and a few
// small numeric helpers.
//
// Where an ST_Image is passed its pixels are read as packed rows
// (element y * width + x). Operations taking an ST_Image** create a DEPTH_8U
// destination when the pointer it holds is NULL and leave it to the caller.
// Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

typedef struct ST_IntPair {
    int32_t first;
    int32_t second;
} ST_IntPair;

// Percentile stretch: the low and high levels are found on a twice-smoothed
// histogram so that about `fraction` of the pixels fall outside each; the
// range between them is mapped onto 0..255. dst may be src. Returns 0;
// -1 for a null buffer or a fraction that is not finite (nothing written).
int32_t ZvHistPercentStretch(const uint8_t* src, uint16_t a, uint16_t b, float fraction, uint8_t* dst);
// Maps [min, max] onto 0..254; a flat image (or at most one byte) becomes 0.
void ZvStretch254_8u(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t* dst);
// 0 done, -1 null source, null destination address, a destination of another
// size, or a destination that cannot be created.
int32_t ZvMinMaxStretch_8u(const ST_Image* src, ST_Image** dst);
// 0 (also for an empty buffer), -1 null buffer.
int32_t ZvMinMaxStretchBuf_8u(const uint8_t* src, uint16_t a, uint16_t b, uint8_t* dst);
// Lowest and highest finite value of n floats (both 0 when there is none);
// false when no value is finite.
bool ZvFiniteRange_32f(const float* values, size_t n, float* lo, float* hi);
// Min-max stretch of the finite values onto 0..255 (truncated); +infinity
// reads 255, -infinity and values that are not numbers read 0; a plane with
// one finite level reads 255 there. 0 done, -1 null pointer or negative size.
int32_t ZvFloat2U8Norm(const float* values, int32_t a, int32_t b, uint8_t* dst);
// Clears all 256 counters of hist (even when the image is then refused) and
// counts every pixel v with lo <= v <= hi into hist[v].
// 0 done, -1 null image or histogram, -2 not DEPTH_8U, -3 no pixels.
int32_t ZvCalcHist_8u(const ST_Image* src, int32_t* hist, int32_t lo, int32_t hi);
// First level at which the running count reaches target, 256 when never.
// 0 done, -3 null pointer.
int32_t ZvHistLevelAtCount(const uint32_t* hist, int16_t* level, uint32_t target);
// Outputs are untouched for an empty or null buffer.
void ZvMinMax_8u(const uint8_t* src, uint16_t a, uint16_t b, uint8_t* min, uint8_t* max);
// 255 where lo <= v <= hi and flag is 0, else 0.
// 0 done, -1 null source / no destination, -2 size mismatch.
int32_t ZvThresholdRange_8u(const ST_Image* src, ST_Image** dst, int32_t lo, int32_t hi, uint8_t flag);
// Bar chart of n values into a rows x cols image. 0 done, -1 refused.
int32_t ZvPlotHistogram(const int32_t* values, int32_t cols, int32_t rows, int32_t n, ST_Image** dst);
// A 256-entry curve (0..255; values beyond draw no curve mark or clip at
// the top) against the identity. 0 done, -1 refused
// (null curve, bad size, or a given destination that is not rows x cols).
int32_t ZvPlotLutCurve(const int32_t* curve, int32_t cols, int32_t rows, ST_Image** dst);

int32_t ZvFloorF(float x);
int32_t ZvCeilF(float x);
ST_IntPair ZvIntPair(int32_t first, int32_t second);
// truncate(x) with its lowest bit set: odd window sizes from a scale.
int32_t ZvOddInt(float x);

}  // extern "C"
