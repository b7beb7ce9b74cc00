// Raw 16-bit frames to enhanced 8-bit images (column correction, 3 x 3 mean,
// background flattening, bordered CLAHE) and a CLAHE wrapper for sizes that
// are not multiples of the tile counts.
#pragma once

#include <cstdint>

extern "C" {

// Valid raw values are above 199. Each column's mean over its valid pixels
// is removed and the differences stretched to 0..255 (half up); invalid
// pixels and pixels of flat columns become 255. 0; -1 a pointer NULL or a
// size not positive; -2 no memory.
int32_t ZvRawColumnCorrect(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* image, uint8_t* valid);
// The whole chain; invalid pixels end as 255. 0; -1 raw or out NULL or a
// size below 1; -2 no memory in any step (out untouched).
int32_t ZvRawImageEnhance(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* out);
// ZvImgClahe on a copy with a mirrored border that makes the sizes
// multiples of the tile counts (at least 8 each way). 0 (also when the
// equalisation refuses the sizes); -1 image NULL or a side above 65535; -2
// no memory for the copy
// or the equalisation (image unchanged).
int32_t ZvImgClahePadded(uint8_t* image, uint32_t width, uint32_t height, uint8_t low, uint8_t high, uint32_t tilesX,
                         uint32_t tilesY, uint32_t bins, float clip);

}  // extern "C"
