// Optional steps of template extraction that need more than one call: the
// bad-pixel bits, the valid area of the ordinary modes, the band-pass
// variance valid area of algorithm mode 4 and the denoising of the working
// image. Planes are packed rows x cols bytes; bit masks hold bit i % 8 of
// byte i / 8 for pixel i and are maskBytes long (rows x cols / 8 + 1).
//
// The one-call steps (stretch, column normalisation, local contrast, enhanced
// bitmap) are called inline from lib/enhance.
#pragma once

#include <cstdint>

#include "toolkit/zv_image.h"

extern "C" {

// P = bits of the usable pixels of the bad-pixel detector (not at or next to
// a saturated defect); the detector's own result is not looked at.
// 0; -1 no memory for its byte mask (P untouched).
int32_t ZvExtractBadPixBits(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* P, int32_t maskBytes);

// Valid area outside mode 4. L: 1 where the capture pixel is <= 250 (count
// c250); M1, M2: the segmentation masks with A = pixels set in both and B2 =
// pixels of M2. When the <= 250 map and the masks disagree (both below 90 %
// of the frame, or more than 20 % apart) the <= 250 map stays the valid area
// (V as given); else the masks take over (both masks while M2 covers less
// than 90 %, else M1 alone) and V is rewritten. Pixels outside the valid area
// are set to 128 in the image.
void ZvExtractValidArea(uint8_t* image, int32_t rows, int32_t cols, const uint8_t* L, const uint8_t* M1,
                        const uint8_t* M2, int64_t c250, int64_t A, int64_t B2, uint8_t* V, int32_t maskBytes);

// Mode-4 valid area. M1 holds the capture on entry and its band-pass image
// (3 x 3 minus 11 x 11 box means, stretched to 0..254) on return; M2 the
// local-variance mask (threshold 9); V = bits where M2 and L are both set.
// 0; -2 a box filter, the variance mask or a working plane failed (V then
// cleared).
int32_t ZvExtractBandPassValidArea(uint8_t* M1, uint8_t* M2, const uint8_t* L, int32_t rows, int32_t cols,
                                   uint8_t* V, int32_t maskBytes);

// Mode-4 working image: W = 0.35 x denoised + 0.65 x W (truncated) through
// W's row stride; a failing denoise leaves W as it was. The denoising result.
int32_t ZvExtractDenoiseWorking(ST_Image* W);

}  // extern "C"
