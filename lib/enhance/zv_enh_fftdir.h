// Spectral and directional enhancement of an 8-bit image: weak and
// high-frequency components removed in the frequency domain, a percentile
// stretch, sharpening along the local gradient direction with four 7x7
// directional kernels, and a multi-scale band-pass of box means.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// *dst: NULL (an 8-bit image of src's size is created and handed back) or an
// 8-bit image of the same size; it is written only on success. 0; -1 no
// memory, a bad argument, or an image below 6 x 6 (the field's box and the
// band-pass means need that much mirror).
int32_t ZvFftDirectionalEnhance(const ST_Image* src, ST_Image** dst);

}  // extern "C"
