// Further capture-quality variants beside the two main measures: block-score
// measures, region-and-texture measures, a texture valid map, a local
// threshold over an integral image, corner responses from Sobel products and
// a finger-cover check.
//
// Images are 8-bit grey, row-major, rows of exactly `width` bytes. Valid-bit
// maps hold bit y * width + x, least significant bit first; the operations
// only set bits, so callers clear the map first (width * height / 8 + 1
// bytes). Buffer sizes and pixel counts are full width.
#pragma once

#include <cstdint>

extern "C" {

// Block-score measures: area = unsaturated share, brightness = closeness of
// the unsaturated mean to mid-grey, quality = mean band weight of the
// variances of 256-pixel runs of the centred crop (multiples of 16 a side).
// 0; -1 image or an output null, or no own bit map; -2 working masks short.
int32_t ZvImgQuality_BlockScore(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                uint8_t* quality, uint8_t* brightness, uint8_t* zero, uint8_t* validBits);
// The same with wider variance bands and no zero output.
int32_t ZvImgQuality_BlockScoreWide(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                    uint8_t* quality, uint8_t* brightness, uint8_t* validBits);

// Region measure on the 11 x 11 local-mean binarisation, with the 8-bit tip
// region rules and a corner-texture mask. 0; -1 image or an output null;
// -2 first masks or own bit map short; -3 width or height below 12, or a
// later buffer or the region step failed.
int32_t ZvImgQuality_RegionTexture(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                   uint8_t* quality, uint8_t* contrast, uint8_t* validBits);
// The same on a 3 x 3 clipped local threshold, with the 8-bit share region
// rules; any non-empty size. 0; -1; -2; -3 width or height 0, or a later
// failure (a threshold table that cannot be had is logged).
int32_t ZvImgQuality_DynRegionTexture(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                      uint8_t* quality, uint8_t* contrast, uint8_t* validBits);

// Valid bits where the pixel's 5 x 5 neighbourhood is unsaturated and a corner
// response above 20 lies in its 8 x 8 neighbourhood. The nine middle
// arguments are not read. 0; -1 null image or no own bit map; -2 no memory.
int32_t ZvTextureValidMap(const uint8_t* image, uint16_t width, uint16_t height, int32_t a1, int32_t a2, int32_t a3,
                          int32_t a4, int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                          uint8_t* validBits);

// out = 1 where pixel - (window mean, clipped window, truncated) >= threshold
// (polarity 1) or < threshold (any other polarity), else 0.
// 0; -1 null pointer or a negative window; -2 table short (logged).
int32_t ZvDynThreshold(const uint8_t* image, uint8_t* out, uint16_t width, uint16_t height, int32_t window,
                       int32_t threshold, int32_t polarity);

// table (width + 1) x (height + 1): row 0 and column 0 zero, entry (y + 1,
// x + 1) the sum of rows 0..y, columns 0..x (wrapping in 32 bits).
void ZvIntegralImage_u8(const uint8_t* image, uint16_t width, uint16_t height, int32_t* table);

// Products of the interior Sobel gradients: Ixx = Gx^2 >> 8, Iyy = Gy^2 >> 8,
// Ixy = |Gx Gy| >> 8; border entries are not written.
// 0; -1 null pointer or a size not positive.
int32_t ZvSobelProducts(const uint8_t* image, int32_t rows, int32_t cols, int32_t* Ixx, int32_t* Iyy, int32_t* Ixy);

// Corner response min(trunc(| |Ixx Iyy - Ixy^2| - (Ixx + Iyy)^2 k |), 255);
// an element whose response truncates to 0 keeps its byte. 0; -1 null (logged).
int32_t ZvCalResponse(const int32_t* Ixx, const int32_t* Iyy, const int32_t* Ixy, uint8_t* out, int32_t rows,
                      int32_t cols, float k);

// 0 finger present; 1 cover below the minimum (a minimum above 100 counts as
// 80); 2 texture out of range; -1 null image or a side of 1 (too small for
// the median's mirror); -2 a working buffer short.
int32_t ZvFingerCoverCheck(const uint8_t* image, uint16_t width, uint16_t height, uint8_t minCover);

}  // extern "C"
