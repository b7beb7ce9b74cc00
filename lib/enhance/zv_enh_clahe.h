// Contrast-limited adaptive histogram equalisation of 8-bit planes: clipped,
// smoothed tile histograms turned into mappings and blended bilinearly
// between tile centres.
//
// The clip redistribution stops when no bin is below the limit: excess that
// cannot fit is dropped.
#pragma once

#include <cstdint>

extern "C" {

// In place. 0; -1 null image, sides of 0 or above 65535, sizes not
// divisible by the tile counts, tile counts below 2 or clip >= 1; -2 no
// memory (image unchanged).
int32_t ZvImgClahe(uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint8_t max, uint32_t nx,
                   uint32_t ny, uint32_t bins, float clip);
// The same equalisation of `image` (left as it is), with only the window
// of cw x ch pixels at (cx, cy) blended and written to `out` (rows
// outStride apart; may be `image` itself with the window the whole image).
// 0; -1 as above, a null `out` or a window outside the image; -2 no memory.
int32_t ZvImgClaheCrop(const uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint8_t max,
                       uint32_t nx, uint32_t ny, uint32_t bins, float clip, uint32_t cx, uint32_t cy, uint32_t cw,
                       uint32_t ch, uint8_t* out, uint32_t outStride);
// The 12 x 12 tile call on a copy with a mirrored border of
// 12 - (height mod 24) / 2 pixels. 0; -1 null image or clip >= 1; -2 no
// memory; -4 the equalisation refused the padded sizes (image unchanged).
int32_t ZvImgClaheMirror12(uint8_t* image, int32_t width, uint32_t height, float clip);

void ZvClaheMakeLut(uint8_t* lut, uint8_t min, uint8_t max, uint32_t bins);
void ZvClaheMakeHistogram(const uint8_t* tile, uint32_t stride, uint32_t tileWidth, uint32_t tileHeight,
                          uint32_t bins, const uint8_t* lut, uint32_t* histogram);
// 3-tap mean of bins 1..254 of a 256-bin histogram, rounded. 0; -1 null.
int32_t ZvHistSmooth3(int32_t* histogram);
void ZvClaheClipHistogram(uint32_t* histogram, uint32_t bins, uint32_t limit);
void ZvClaheMapHistogram(uint32_t* histogram, uint8_t min, uint8_t max, uint32_t bins, uint32_t pixelCount);
void ZvClaheInterpolate(uint8_t* region, uint32_t stride, const uint32_t* mapLU, const uint32_t* mapRU,
                        const uint32_t* mapLB, const uint32_t* mapRB, uint32_t subWidth, uint32_t subHeight,
                        const uint8_t* lut);
// Mirrored border with the edge repeated, pad pixels on every side, into a
// (width + 2 pad) x (height + 2 pad) plane. 0; -1 null pointer, or an empty
// image with a border to fill (nothing written).
int32_t ZvPadReflectInto_u8(const uint8_t* image, uint16_t width, uint16_t height, uint16_t pad, uint8_t* padded);

}  // extern "C"
