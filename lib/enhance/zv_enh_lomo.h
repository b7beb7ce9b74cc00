// Logistic (S-shaped) contrast curves centred on the mean grey level of a
// box-blurred copy, applied to the input pixels of an 8-bit ST_Image.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// *dst NULL: an 8-bit image of src's size is created and handed back (also
// when the call fails later). Rows are addressed through widthStep. Blur
// radii above the image's larger side are taken as that side.
// 0; -1 src (or dst address) NULL, src not 8-bit, or no memory for a new
// dst or the blur (dst not written); -2 dst of another size.
int32_t ZvLomoU8Image(const ST_Image* src, ST_Image** dst, float curveScale, uint32_t blurRadius,
                      uint8_t robustRange);
int32_t ZvLomoU8Image_v1(const ST_Image* src, ST_Image** dst, float curveScale, uint32_t blurRadius,
                         uint8_t robustRange);
int32_t ZvLomoU8Image_v2(const ST_Image* src, ST_Image** dst, float curveScale, uint32_t blurRadius);

}  // extern "C"
