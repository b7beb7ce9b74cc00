// Capture quality: the quality record, the two measures and the dispatch by
// chip index.
//
// Images are 8-bit grey, row-major, rows of exactly `width` bytes. Every
// buffer size and pixel count is computed in full width, so any sensor size
// up to 65535 x 65535 is rated without wrapping (results for images of fewer
// than 65536 pixels are those of 16-bit counting).
#pragma once

#include <cstdint>

extern "C" {

// Quality result of one capture. Callers preset all five bytes to 255 (not
// measured); the measures write values 0..100 and never touch `reserved`.
// Only the measure for chip indexes 8 to 11 writes `contrast`.
typedef struct FpSensorImageInfo {
    uint8_t quality;
    uint8_t area;      // share of the sensor covered by the finger, percent
    uint8_t cond;      // share in usable pattern regions, percent
    uint8_t contrast;  // pixels far above their local mean among those above it, percent
    uint8_t reserved;
} FpSensorImageInfo;

// Runs ZvImgQuality_Chip8To11 for gChipIndex 8..11 (validBits untouched),
// else ZvImgQuality_Other (contrast untouched); returns its result.
int32_t ZvImgQuality(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                     uint8_t* cond, uint8_t* contrast, uint8_t* validBits);

// Measure of the chip 8..11 sensors: unsaturated pixels, binarisation against
// the 11 x 11 local mean, region rules chosen by gChipIndex.
// 0; -1 a null pointer (nothing written); -2 a pixel mask cannot be had;
// -3 width or height below 12, or a later buffer or the region step failed.
// The trailing argument is not read.
int32_t ZvImgQuality_Chip8To11(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                               uint8_t* quality, uint8_t* contrast, uint8_t* cond, int32_t unused);

// Variance measure: valid pixels by 9 x 9 window variance, 8 x 8 block bands.
// validBits (optional, pre-cleared by the caller, width * height / 8 + 1
// bytes) receives one bit per valid pixel, least significant bit first.
// 0; -1 a null pointer, an image narrower or lower than 6 pixels (its
// mirrored frame would need pixels it does not have) or no own bit map;
// -2 a working buffer cannot be had.
int32_t ZvImgQuality_Other(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                           uint8_t* cond, uint8_t* validBits);

// Single steps of the chip 8..11 family, kept for tools.
// out = 1 where pixel >= its 11 x 11 mirrored local mean + offset, else 0.
// 0; -1 null; -2 no mean buffer; -3 rows or cols below 12 or no work buffer.
int32_t ZvLocalMeanThreshold_u8(const uint8_t* image, uint16_t rows, uint16_t cols, int32_t unused1, int32_t offset,
                                int32_t unused2, uint8_t* out);
// Percent of pixels below 251; -1 for a null image or an empty size.
int32_t ZvUnsaturatedPercent(const uint8_t* image, uint16_t width, uint16_t height);
// Percent of pixels from 11 to 243; -1 for a null image or an empty size.
int32_t ZvMidRangePercent(const uint8_t* image, uint16_t width, uint16_t height);
// Adds every pixel to hist (256 counts, not cleared first). 0; -1 null.
int32_t ZvAddHistogram_u8(const uint8_t* image, uint16_t width, uint16_t height, int32_t* hist);
// Stretches the mid band of a tall capture into out when its histogram
// tails are lopsided; out is left unwritten otherwise. 0; -1 null; -2 no memory.
int32_t ZvMidBandStretch_u8(const uint8_t* image, uint16_t rows, uint16_t cols, uint8_t* out);

}  // extern "C"
