// Operations around the Fourier transform: quadrant swaps of a spectrum,
// elliptic low-, high- and band-pass masks, the image filter FFTFilter, a
// magnitude threshold, conversions between images and spectra, a spectrum
// display image, a border mask, a log-power enhancement, and the 7 x 7
// local-mean background of an 8-bit image.
//
// Spectra are ST_Complex arrays (zv_fft.h) in natural order (zero frequency
// at element 0) unless stated; images are 8-bit rows x cols bytes without
// gaps. Note the size order of each operation: some take cols first.
//
// Elliptic masks, with hr = rows / 2, hc = cols / 2 (the centre of the
// centred spectrum) and a ratio r: r < 1 gives semi-axes ay = trunc(hr * r),
// ax = trunc(hc * r); 1 <= r <= 1.4 the inscribed ellipse (ay = hr,
// ax = hc); above 1.4 no mask at all. Element (y, x) of the centred spectrum
// lies outside when (x - hc)^2 ay^2 + (y - hr)^2 ax^2 > ax^2 ay^2. The masks
// address the centred positions directly, so they need no extra memory and
// cannot half-fail.
#pragma once

#include <cstdint>

#include "toolkit/zv_fft.h"

extern "C" {

// new(y, x) = old((y + ceil(R/2)) mod R, (x + ceil(C/2)) mod C): the zero
// frequency moves to (R/2, C/2), in place (no memory is taken, so the swap
// cannot fail). Nothing changes for a null spectrum or a zero size.
void ZvFftShift(ST_Complex* spectrum, uint16_t rows, uint16_t cols);
// The inverse swap (floor instead of ceil): undoes ZvFftShift for odd sizes.
void ZvIfftShift(ST_Complex* spectrum, uint16_t rows, uint16_t cols);

// filter code 0: nothing (0). (filter & 0xF0) == 0x10: forward transform,
// elliptic low-pass for ratio <= 1.4, inverse transform, real parts clamped
// to 0..255 back into `image`, which is then copied to `output`. Any
// non-zero code then runs ZvImgFilterEnhance(image, rows, cols, filter,
// output) (for 0x10..0x1F the 3 x 3 mean). Logs one level-3 line per step
// done. 0 done; -1 for null buffers or a zero size with a non-zero code, or
// when memory runs short at any step (image and output then untouched by
// the step that failed) or the 3 x 3 step refuses the image.
int32_t FFTFilter(uint8_t* image, uint8_t filter, uint16_t rows, uint16_t cols, float ratio, uint8_t* output);

// Elliptic low-pass: clears every element outside the ellipse. -1 null
// spectrum, else 0.
int32_t ZvFftLowPass(ST_Complex* spectrum, uint16_t rows, uint16_t cols, float ratio);
int32_t ZvFftLowPass2(ST_Complex* spectrum, uint16_t cols, uint16_t rows, float ratio);
// Clears every element inside or on the ellipse. -1 null spectrum, else 0.
int32_t ZvFftHighPass(ST_Complex* spectrum, uint16_t cols, uint16_t rows, float ratio);
// Low-pass with the outer ratio, then high-pass with the inner one; each
// stage is skipped above 1.4. Always 0 (a null spectrum does nothing).
int32_t ZvFftBandPass(ST_Complex* spectrum, uint16_t cols, uint16_t rows, float inner, float outer);
// Clears every element whose magnitude is below factor * mean magnitude
// (double precision). -1 null spectrum or no memory, else 0.
int32_t ZvFftMagnitudeThreshold(ST_Complex* spectrum, uint16_t rows, uint16_t cols, float factor);

// Forward transform of an image / float plane. -1 null pointer, -2 no
// memory, -3 the transform failed (zero size), else 0.
int32_t ZvImgToSpectrum(const uint8_t* image, uint16_t rows, uint16_t cols, ST_Complex* spectrum);
int32_t ZvFloatImgToSpectrum(const float* plane, uint16_t rows, uint16_t cols, ST_Complex* spectrum);
// Inverse transform into an image (real parts clamped to 0..255, truncated)
// or a float plane (real parts). -1 null pointer or zero size, -2 no memory
// (nothing written), else 0.
int32_t ZvSpectrumToImg(const ST_Complex* spectrum, uint16_t rows, uint16_t cols, uint8_t* image);
int32_t ZvSpectrumToFloatImg(const ST_Complex* spectrum, uint16_t rows, uint16_t cols, float* plane);
// Display image of the magnitudes in centred order, (m - min) * 255 / e
// capped at 255, e growing with the magnitude sum. The spectrum is not
// changed. -1 null pointer or no memory, else 0.
int32_t ZvSpectrumMagnitudeImg(const ST_Complex* spectrum, uint16_t cols, uint16_t rows, uint8_t* image);
// Clears the first and last row and column except the four corners. -1 null
// spectrum, else 0.
int32_t ZvFftZeroBorder(ST_Complex* spectrum, uint16_t cols, uint16_t rows);
// Transform of the image (zeros for a null image), ZvFftZeroBorder, inverse
// into `output` as ZvSpectrumToImg when it is not null. -1 when memory runs
// short, else 0.
int32_t ZvImgFftBorderFilter(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* output);
// out = in * (g / gmax)^exponent with g = log(|in| + 1). A spectrum of zero
// magnitudes is copied unchanged. -1 null pointer, -2 no memory, else 0.
int32_t ZvFftLogPowerEnhance(const ST_Complex* in, uint16_t rows, uint16_t cols, float exponent, ST_Complex* out);

// 7 x 7 mean of every pixel, border windows clipped to the image and divided
// by their own pixel count (16 at a corner, 28 along an edge, 49 inside).
// The two int32 arguments are not read. 0; -1 null buffer or a side below
// 4; -2 no memory (output untouched).
int32_t ZvLocalMeanBackground(const uint8_t* image, uint16_t rows, uint16_t cols, int32_t unused1, int32_t unused2,
                              float* output);
// output = pixel - local-mean background. 0; -1 null buffer or a side of 0
// or less; -2 no memory; -3 the background failed (a side below 4).
int32_t ZvSubLocalMeanBackground(const uint8_t* image, int16_t rows, int16_t cols, int32_t unused, float* output);

}  // extern "C"
