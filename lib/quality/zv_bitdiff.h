// Bit unpacking of stored template bitmaps and the difference regions of two
// binarised templates under a match transform.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

// out[k] = bit k of the packed array (byte k / 8, least significant bit
// first) for k < rows * columns. Nothing is written for null buffers or
// non-positive sizes.
void ZvUnpackBits(const uint8_t* packed, int32_t rows, int32_t columns, uint8_t* output);

// Maps every valid pixel of the second template (row i, column j) into the
// first template's frame with the first two rows of `transform`, rounding
// halves away from zero, and marks where exactly one of the two has ridge
// inside both valid areas. Writes the larger 16-bit sum of the 8-connected
// one-sided regions of more than 7 pixels, and the span (largest minus
// smallest, 16 bits) of the second template's rows that took part.
// All planes are unpacked (one byte per pixel, rows x columns).
// 0 done; -1 missing argument or sizes not in 1..65535 (nothing written);
// -2 no memory for the working planes (nothing written); -3 no memory for a
// labelling buffer (both results written, that plane's sum counting 0).
int32_t ZvBinImgDiffRegions(const uint8_t* firstBits, const uint8_t* secondBits, const uint8_t* firstValid,
                            const uint8_t* secondValid, const ST_HMatrix* transform, int32_t rows, int32_t columns,
                            uint16_t* largerTotal, uint16_t* rowSpan);

}  // extern "C"
