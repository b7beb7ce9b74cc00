// Image operations of the API that the library's own flows use too.
#pragma once

#include <cstdint>

extern "C" {

// Stretch between the lowCut and highCut percentiles of the region inside
// the margins; the margin bands become half the high level. `out` may be
// `image`. 0; -1 a NULL pointer, a side not positive, or margins that leave
// no region (negative, or twice a margin reaching the side).
int32_t ZvPercentileStretch_U8(const uint8_t* image, int16_t w, int16_t h, int16_t colMargin, int16_t rowMargin,
                               uint8_t* out, float highCut, float lowCut);
// The same with the region's extremes and one margin for both directions.
// 0; -1 a NULL pointer, a side not positive, or a margin outside the image.
int32_t ZvMinMaxStretch_U8(const uint8_t* image, int16_t w, int16_t h, int16_t margin, uint8_t* out);
// Background flattening (radius 5, mirrored border) and contrast stretch of
// a sensor-sized image in place. 0; -1 a NULL image, a sensor side below 6
// or no memory (image unchanged).
int32_t ZvSpaFilter_U8(uint8_t* image);

}  // extern "C"
