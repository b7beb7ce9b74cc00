// Directional local normalisation: ridge direction from a smoothed structure
// tensor (integer four-step CORDIC), grey envelopes over a 7-pixel cross
// aligned with it, and a stretch of every pixel between its envelopes.
// Planes are row-major, rows x cols, grey levels 0..255.
#pragma once

#include <cstdint>

extern "C" {

// dst may be src; written only on success (0..255). 0; -1 null pointer or
// size below 1; -2 no memory; -3 tensor smoothing failed; -7 envelope
// smoothing failed.
int32_t ZvDirectionalNormalize(const int16_t* src, int32_t rows, int32_t cols, int16_t* dst);

// Four-step CORDIC arctangent of *y / *x: the angle in 1/4096 radian
// (pi = 12868), the magnitude (gain-corrected) written back to *x. Distinct
// from the toolkit's ZvCordicAtan2, which answers whole degrees. A null
// pointer gives 0 and writes nothing.
int16_t ZvCordicAtan2Q12(int32_t* y, int32_t* x);

// Direction 0..179 degrees from smoothed tensor terms Sxx, Syy and the
// offset cross term Sxy (32512.5 reads as zero).
int32_t ZvTensorDirection(int32_t sxx, int32_t syy, int32_t sxy);
// Ridge direction 0..179 degrees per pixel. 0; -1 refused; -2 no memory;
// -3 tensor smoothing failed.
int32_t ZvRidgeDirection_16s(const int16_t* src, int32_t rows, int32_t cols, uint16_t* direction);
// Maximum over the pixel and three steps each way along its direction
// (ZvOrientedMax_16u) or across it (ZvOrientedMaxCross_16u); positions
// outside the image are skipped. dst must not be src. 0; -1 refused.
int32_t ZvOrientedMax_16u(const uint16_t* src, const uint16_t* direction, int32_t rows, int32_t cols,
                          uint16_t* dst);
int32_t ZvOrientedMaxCross_16u(const uint16_t* src, const uint16_t* direction, int32_t rows, int32_t cols,
                               uint16_t* dst);
// Plain copy; `check` is only tested for null. 0; -1 a null pointer or a
// negative size.
int32_t ZvCopyPlane_16s(const int16_t* src, int16_t* dst, int32_t rows, int32_t cols, const void* check);

// Offsets along whole-degree directions: round(k cos d) and round(k sin d)
// for k = 1..25, halves away from zero; [d][k - 1].
const int8_t (*ZvDirectionOffsetsDx())[25];
const int8_t (*ZvDirectionOffsetsDy())[25];

}  // extern "C"
