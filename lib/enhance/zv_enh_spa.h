// Background flattening and histogram re-centring of 8-bit images: a
// pyramid-weighted neighbourhood sum is subtracted from every pixel, the
// result shifted to a minimum of 0, and the grey levels re-centred on the
// main histogram peak.
//
// ZvSpaFilterParams is a hidden argument: the sensor flattening
// (ZvImageSmooth) sets the sizes, radius and gain for its own call and
// restores the record before it returns; the public filter (ZvSpaFilter_U8)
// sets them and leaves them set.
#pragma once

#include <cstdint>

extern "C" {

typedef struct ST_SpaFilterParams {
    uint16_t rows;      // image height
    uint16_t cols;      // image width (row length)
    uint16_t radius;    // neighbourhood (2r + 1) x (2r + 1)
    uint16_t strength;  // weight of the neighbourhood subtraction
    float gain;         // gain handed to the stretch
} ST_SpaFilterParams;

// Read by every ZvSpaFilter call; callers set the sizes, radius and gain.
extern ST_SpaFilterParams ZvSpaFilterParams;

// Flattening then ZvHistContrastStretch. False for a null image, missing
// memory or a radius of 0 or above 255 (image untouched), else the stretch's
// result.
bool ZvSpaFilter(uint8_t* image);
// The gain is held to 1..100 (a gain that is not a number takes 1). False
// for a null image.
bool ZvHistContrastStretch(uint8_t* image, uint16_t width, uint16_t height, float gain);
// Main peak of a 256-bin histogram and the levels where it fades out.
bool ZvHistPeakRange(const uint32_t* histogram, uint16_t* hi, uint16_t* lo, uint16_t* peak);
// The flattening alone with the caller's factor and sizes; false for a null
// image, a radius above 255 or missing memory (image untouched).
bool ZvSpaFilterCore(uint8_t* image, float factor, uint16_t rows, uint16_t cols, uint16_t radius);
// The same flattening with the border reflected about the edge pixel (edge
// not repeated); false for a null image, a radius above 255 or not below
// both sizes, or missing memory (image untouched).
bool ZvSpaFlattenReflect101(uint8_t* image, float factor, uint16_t rows, uint16_t cols, uint16_t radius);
// Mirrored copy (edge repeated) with a border of radius; *padded is a
// ZvSafeAlloc block the caller releases.
bool ZvPadReflect_u8(const uint8_t* image, uint8_t** padded, uint16_t rows, uint16_t cols, uint16_t radius);

void ZvSetSpaFilterSize(uint16_t cols, uint16_t rows);
void ZvSetSpaFilterRadius(uint16_t radius);
float ZvSetSpaFilterGain(float gain);

}  // extern "C"
