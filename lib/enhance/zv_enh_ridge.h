// Ridge-texture repair for 16-bit planes holding grey values 0..255: ridge
// orientation from the smoothed structure tensor, grey extremes along and
// across it, a local min-max normalisation between the envelopes, and two
// rounds of non-local-means denoising on the inverted Laplacian of Gaussian.
#pragma once

#include <cstdint>

extern "C" {

// Angle of (x, y) in degrees, 0 <= angle < 360, by a polynomial.
float ZvFastAtan2Deg(float y, float x);
// Column and row offsets of direction d (0..179) at step k (1..25); 0 for
// arguments outside the tables.
int8_t ZvDirectionColOffset(int32_t d, int32_t k);
int8_t ZvDirectionRowOffset(int32_t d, int32_t k);
// Ridge direction per pixel in whole degrees 0..179. 0; -1 NULL or a size
// below 1; -2 no memory (also inside a smoothing pass); -3 a smoothing pass
// refused.
int32_t ZvRidgeOrientation_16u(const uint16_t* img, int32_t rows, int32_t cols, uint16_t* ori);
// dst = maximum of src over steps 1..3 both ways along (across) each
// pixel's direction, points outside the image skipped.
void ZvDirectionalMax_16u(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, uint16_t* dst);
void ZvCrossDirectionalMax_16u(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, uint16_t* dst);
// Position of each pixel between its blurred lower and upper directional
// envelopes, 0..255. 0; -1 NULL or a size below 1; -2 no memory (in any
// step); -3 the orientation refused; -4 a blur refused.
int32_t ZvDirectionalNormalize_16u(const uint16_t* img, int32_t rows, int32_t cols, uint16_t* out);
// 255 minus the min-max stretched Laplacian of Gaussian. 0; -1 NULL or a
// size below 1; -2 no memory; -3 the Laplacian failed (fewer than 5 rows);
// -4 the blur failed.
int32_t ZvInvertedLoG_16u(const uint16_t* img, int32_t rows, int32_t cols, int16_t* out);
// The whole chain. 0; -1 NULL or a side below 4; -2 no memory (in any step
// but the guide and the filter, which answer -4 and -5); -3 Laplacian or blur
// failed; -4 the guide failed; -5 the filter failed. out is written only on 0.
int32_t ZvRidgeTextureRepair_16u(const uint16_t* img, int32_t rows, int32_t cols, uint16_t* out);

}  // extern "C"
