// Ridge enhancement for larger images: at half resolution a non-local-means
// texture repair rebuilds the image from similar 15x15 patches at least 11
// pixels away, guided by a local z-score stretch; two passes with a
// directional normalisation and blend between them. 16-bit planes holding
// grey levels 0..255, row-major.
#pragma once

#include <cstdint>

extern "C" {

// dst written only on success (0..255). 0; -1 null pointer or size <= 0;
// -2 no memory; -3 the z-score stretch failed; -5 the texture repair
// failed; -8 the directional normalisation failed.
int32_t ZvImageEnhanceBig(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// dst = 256 x the weighted mean of data over far similar patches (patch
// distances measured on guide). The last argument is not read. 0; -1 null
// pointer, a size below 1 or no memory; -3 integral image failure.
int32_t ZvTextureRepair(const uint16_t* data, const uint16_t* guide, int32_t rows, int32_t cols, uint16_t* dst,
                        int32_t unused);
// Border of 7 on every side, mirrored with the edge repeated (folded again
// for images narrower than the border). Always 0 (-1 refused).
int32_t ZvPadReflect7_16s(const int16_t* src, int32_t rows, int32_t cols, int16_t* padded);
// out[y * stride + x] = (a - b)^2 over rows x cols elements laid out with the
// given row stride.
void ZvSquaredDiff_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t stride,
                       int32_t* out);
// 12-bit fixed-point bilinear resize with half-pixel centres. 0; -1 refused.
int32_t ZvResizeBilinear_16u(const uint16_t* src, int32_t srcRows, int32_t srcCols, int32_t dstRows,
                             int32_t dstCols, int16_t* dst);
// Doubling of a half plane (averages of 2 or 4 neighbours). 0; -1 refused
// (also a half plane smaller than ceil(rows / 2) x ceil(cols / 2)).
int32_t ZvUpsample2x_16u(const uint16_t* half, int32_t halfRows, int32_t halfCols, int32_t rows, int32_t cols,
                         int16_t* dst);
// (v - lo) x 255 / (hi - lo), or / 255 for a flat plane. dst may be src.
int32_t ZvMinMaxStretch_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);
// dst = (13 a + 7 b + 10) / 20.
int32_t ZvBlendEnhance_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, uint16_t* dst);

}  // extern "C"
