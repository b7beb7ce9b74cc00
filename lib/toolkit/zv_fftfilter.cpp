/*
 * Filters images through their two-dimensional Fourier spectrum, and computes a 7 x 7 local mean
 * directly on pixels. ToSpectrum turns pixels into complex values, the masks clear spectrum
 * elements in place, and Inverse brings real parts back. The masks expect natural order and work
 * out centred positions themselves, so ZvFftShift must not be applied before them. Work blocks are
 * released before a function returns, except the one Inverse hands to its caller. Several entry
 * points take cols before rows and swap them for the helpers.
 */
#include "toolkit/zv_fftfilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "toolkit/zv_filter3x3.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Never an empty request: at least one element.
template <typename T>
T* Take(size_t count) {
    return zvt::TakeBlock<T>(count == 0 ? 1 : count);
}

// Widened before multiplying: two uint16_t operands promote to int, and 65535 * 65535 exceeds a
// 32-bit int.
inline size_t Count(uint16_t rows, uint16_t cols) { return static_cast<size_t>(rows) * cols; }

// Real part clamped to 0..255, truncated toward zero.
inline uint8_t ClampPixel(float v) {
    if (v > 255.0f) return 255;
    // Written as a negated test so that NaN also becomes 0 instead of reaching the cast, where it
    // would be undefined.
    if (!(v >= 0.0f)) return 0;
    return static_cast<uint8_t>(v);
}

void Rotate(ST_Complex* spectrum, uint16_t rows, uint16_t cols, bool forward) {
    if (spectrum == nullptr || rows == 0 || cols == 0) return;
    const size_t R = rows, C = cols;
    // Forward rounds up and inverse rounds down, so the two offsets add up to R and cancel. With R
    // = 5, forward (a = 3) moves row 0 to row 2, and inverse (a = 2) moves it back.
    const size_t a = forward ? (R + 1) / 2 : R / 2;
    const size_t b = forward ? (C + 1) / 2 : C / 2;
    // In place, without a work block: a shift that could fail would leave
    // the callers (which cannot be told) with an unshifted spectrum.
    // new row y = old row (y + a) mod R.
    std::rotate(spectrum, spectrum + a * C, spectrum + R * C);
    for (size_t y = 0; y < R; ++y) {
        ST_Complex* row = spectrum + y * C;
        std::rotate(row, row + b, row + C);
    }
}

// Ellipse around the centre of the centred spectrum, and the row and column
// band it is tested in.
struct Ellipse {
    bool active = false;
    int64_t hr = 0, hc = 0, ay = 0, ax = 0;
};

int64_t SemiAxis(int32_t half, float ratio) {
    const float v = std::trunc(static_cast<float>(half) * ratio);
    // Held in 16 bits; the clamp only matters for absurd ratios.
    return static_cast<int64_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// For 8 x 8 and ratio 0.5 the centre is (4, 4) and both semi-axes are 2, giving the band 2..6.
// Ratio 0 leaves just the centre; negative semi-axes leave an empty band.
Ellipse MakeEllipse(uint16_t rows, uint16_t cols, float ratio) {
    Ellipse e;
    if (!(ratio <= 1.4f)) return e;
    e.active = true;
    e.hr = rows / 2;
    e.hc = cols / 2;
    if (ratio < 1.0f) {
        e.ay = SemiAxis(rows / 2, ratio);
        e.ax = SemiAxis(cols / 2, ratio);
    } else {
        e.ay = e.hr;
        e.ax = e.hc;
    }
    return e;
}

// Needed besides Outside because a semi-axis can be 0: with ay = 0 the inequality there reads 0 >
// 0 along the centre row, and only this band excludes elements beyond ax.
inline bool InBand(const Ellipse& e, int64_t yc, int64_t xc) {
    return yc >= e.hr - e.ay && yc <= e.hr + e.ay && xc >= e.hc - e.ax && xc <= e.hc + e.ax;
}

// The ellipse equation is multiplied out to stay in exact integers. With both semi-axes 2, offset
// (2, 0) gives 16 > 16 and is inside, (2, 2) gives 32 > 16 and is outside. Callers test InBand
// first, which limits each product to 32767^4, so the sum fits 64 bits.
inline bool Outside(const Ellipse& e, int64_t yc, int64_t xc) {
    const int64_t dx = xc - e.hc, dy = yc - e.hr;
    return dx * dx * e.ay * e.ay + dy * dy * e.ax * e.ax > e.ax * e.ax * e.ay * e.ay;
}

// Visits every element with its position in the centred spectrum: the
// element at natural (y, x) sits at ((y + R/2) mod R, (x + C/2) mod C).
template <typename Fn>
void ForEachCentred(ST_Complex* spectrum, uint16_t rows, uint16_t cols, Fn fn) {
    const size_t R = rows, C = cols;
    for (size_t y = 0; y < R; ++y) {
        // Natural row 0 maps to R / 2, where ZvFftShift would put it; for R = 5, row 3 maps to 0.
        const int64_t yc = static_cast<int64_t>((y + R / 2) % R);
        for (size_t x = 0; x < C; ++x) {
            const int64_t xc = static_cast<int64_t>((x + C / 2) % C);
            fn(spectrum[y * C + x], yc, xc);
        }
    }
}

void LowPass(ST_Complex* spectrum, uint16_t rows, uint16_t cols, float ratio) {
    const Ellipse e = MakeEllipse(rows, cols, ratio);
    if (!e.active) return;
    ForEachCentred(spectrum, rows, cols, [&](ST_Complex& v, int64_t yc, int64_t xc) {
        if (!InBand(e, yc, xc) || Outside(e, yc, xc)) v = ST_Complex{0.0f, 0.0f};
    });
}

// Negates the test of LowPass, so at one ratio up to 1.4 each element is cleared by exactly one of
// the two.
void HighPass(ST_Complex* spectrum, uint16_t rows, uint16_t cols, float ratio) {
    const Ellipse e = MakeEllipse(rows, cols, ratio);
    if (!e.active) return;
    ForEachCentred(spectrum, rows, cols, [&](ST_Complex& v, int64_t yc, int64_t xc) {
        if (InBand(e, yc, xc) && !Outside(e, yc, xc)) v = ST_Complex{0.0f, 0.0f};
    });
}

// Inverse transform into a fresh block; -1 zero size, -2 no memory.
int32_t Inverse(const ST_Complex* spectrum, uint16_t rows, uint16_t cols, ST_Complex** result) {
    *result = nullptr;
    if (rows == 0 || cols == 0) return -1;
    ST_Complex* block = Take<ST_Complex>(Count(rows, cols));
    if (block == nullptr) return -2;
    // The fourth argument selects the direction: 1 here, 0 for the forward transform in
    // ToSpectrum. On success the caller owns the block.
    const int32_t r = ZvFft2D(spectrum, rows, cols, 1, block);
    if (r != 0) {
        ZvSafeFree(block);
        return r;
    }
    *result = block;
    return 0;
}

// Transforms a complex copy of the pixels with zero imaginary parts. A shortage stays -2 and other
// transform failures become -3, so ZvImgFftBorderFilter can tell them apart.
template <typename Pixel>
int32_t ToSpectrum(const Pixel* plane, uint16_t rows, uint16_t cols, ST_Complex* spectrum) {
    if (plane == nullptr || spectrum == nullptr) return -1;
    const size_t n = Count(rows, cols);
    ST_Complex* block = Take<ST_Complex>(n);
    if (block == nullptr) return -2;
    for (size_t i = 0; i < n; ++i) block[i] = ST_Complex{static_cast<float>(plane[i]), 0.0f};
    const int32_t r = ZvFft2D(block, rows, cols, 0, spectrum);
    ZvSafeFree(block);
    if (r == -2) return -2;
    return r == 0 ? 0 : -3;
}

// The real part of the inverse transform as pixels: bytes clamped to
// 0..255, floats as they are.
inline void PutReal(uint8_t& pixel, float re) { pixel = ClampPixel(re); }
inline void PutReal(float& pixel, float re) { pixel = re; }

// Pixels are written only after the inverse has succeeded in its own block, so a failure leaves
// the plane as it was.
template <typename Pixel>
int32_t FromSpectrum(const ST_Complex* spectrum, uint16_t rows, uint16_t cols, Pixel* plane) {
    if (spectrum == nullptr || plane == nullptr) return -1;
    ST_Complex* result = nullptr;
    const int32_t r = Inverse(spectrum, rows, cols, &result);
    if (r != 0) return r;
    const size_t n = Count(rows, cols);
    for (size_t i = 0; i < n; ++i) PutReal(plane[i], result[i].re);
    ZvSafeFree(result);
    return 0;
}

}  // namespace

extern "C" {

void ZvFftShift(ST_Complex* spectrum, uint16_t rows, uint16_t cols) { Rotate(spectrum, rows, cols, true); }

void ZvIfftShift(ST_Complex* spectrum, uint16_t rows, uint16_t cols) { Rotate(spectrum, rows, cols, false); }

int32_t FFTFilter(uint8_t* image, uint8_t filter, uint16_t rows, uint16_t cols, float ratio, uint8_t* output) {
    if (filter == 0) return 0;
    if (image == nullptr || output == nullptr || rows == 0 || cols == 0) return -1;
    // Codes 0x10..0x1F put the low-pass in front; in ZvImgFilterEnhance they match neither 2 nor 3
    // and so select the plain mean.
    if ((filter & 0xF0) == 0x10) {
        const size_t n = Count(rows, cols);
        ST_Complex* spectrum = Take<ST_Complex>(n);
        if (spectrum == nullptr) return -1;
        int32_t r = ToSpectrum(image, rows, cols, spectrum);
        if (r != 0) {
            ZvSafeFree(spectrum);
            return -1;
        }
        LowPass(spectrum, rows, cols, ratio);
        ST_Complex* result = nullptr;
        r = Inverse(spectrum, rows, cols, &result);
        ZvSafeFree(spectrum);
        if (r != 0) return -1;
        // The input image is overwritten because the 3 x 3 step below reads its source from it.
        for (size_t i = 0; i < n; ++i) image[i] = ClampPixel(result[i].re);
        ZvSafeFree(result);
        if (output != image) std::memcpy(output, image, n);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s..image fft filter finish! filter = %d\n", "FFTFilter",
               static_cast<int32_t>(filter));
    }
    // Both -1 and -2 become -1. If a single row is refused here after a low-pass, output keeps the
    // low-passed image.
    if (ZvImgFilterEnhance(image, rows, cols, filter, output) != 0) return -1;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..image filter enhance finish! filter = %d\n", "FFTFilter",
           static_cast<int32_t>(filter));
    return 0;
}

int32_t ZvFftLowPass(ST_Complex* spectrum, uint16_t rows, uint16_t cols, float ratio) {
    if (spectrum == nullptr) return -1;
    LowPass(spectrum, rows, cols, ratio);
    return 0;
}

int32_t ZvFftLowPass2(ST_Complex* spectrum, uint16_t cols, uint16_t rows, float ratio) {
    return ZvFftLowPass(spectrum, rows, cols, ratio);
}

int32_t ZvFftHighPass(ST_Complex* spectrum, uint16_t cols, uint16_t rows, float ratio) {
    if (spectrum == nullptr) return -1;
    HighPass(spectrum, rows, cols, ratio);
    return 0;
}

// Leaves a ring. On 16 x 16 with inner 0.25 and outer 0.5 the semi-axes are 2 and 4, so along the
// centre row only elements 3 and 4 away from the centre survive.
int32_t ZvFftBandPass(ST_Complex* spectrum, uint16_t cols, uint16_t rows, float inner, float outer) {
    if (spectrum == nullptr) return 0;
    LowPass(spectrum, rows, cols, outer);
    HighPass(spectrum, rows, cols, inner);
    return 0;
}

// The mean must be known before anything is cleared, hence two passes. Magnitudes 1, 1, 1, 5 have
// mean 2, so factor 1 clears the ones and keeps the 5. A magnitude equal to the limit stays.
int32_t ZvFftMagnitudeThreshold(ST_Complex* spectrum, uint16_t rows, uint16_t cols, float factor) {
    if (spectrum == nullptr) return -1;
    const size_t n = Count(rows, cols);
    if (n == 0) return 0;
    double* mags = Take<double>(n);
    if (mags == nullptr) return -1;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double re = spectrum[i].re, im = spectrum[i].im;
        mags[i] = std::sqrt(re * re + im * im);
        sum += mags[i];
    }
    const double mean = sum / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i)
        if (static_cast<double>(factor) * mean > mags[i]) spectrum[i] = ST_Complex{0.0f, 0.0f};
    ZvSafeFree(mags);
    return 0;
}

int32_t ZvImgToSpectrum(const uint8_t* image, uint16_t rows, uint16_t cols, ST_Complex* spectrum) {
    return ToSpectrum(image, rows, cols, spectrum);
}

int32_t ZvFloatImgToSpectrum(const float* plane, uint16_t rows, uint16_t cols, ST_Complex* spectrum) {
    return ToSpectrum(plane, rows, cols, spectrum);
}

int32_t ZvSpectrumToImg(const ST_Complex* spectrum, uint16_t rows, uint16_t cols, uint8_t* image) {
    return FromSpectrum(spectrum, rows, cols, image);
}

int32_t ZvSpectrumToFloatImg(const ST_Complex* spectrum, uint16_t rows, uint16_t cols, float* plane) {
    return FromSpectrum(spectrum, rows, cols, plane);
}

int32_t ZvSpectrumMagnitudeImg(const ST_Complex* spectrum, uint16_t cols, uint16_t rows, uint8_t* image) {
    if (spectrum == nullptr || image == nullptr) return -1;
    const size_t R = rows, C = cols, n = R * C;
    if (n == 0) return 0;
    double* mags = Take<double>(n);
    if (mags == nullptr) return -1;
    // Read in centred order: centred (y, x) is natural ((y + ceil(R/2)) mod R, ...).
    double sum = 0, lowest = 0;
    for (size_t y = 0; y < R; ++y)
        for (size_t x = 0; x < C; ++x) {
            const ST_Complex& v = spectrum[((y + (R + 1) / 2) % R) * C + (x + (C + 1) / 2) % C];
            const double re = v.re, im = v.im;
            const double m = std::sqrt(re * re + im * im);
            mags[y * C + x] = m;
            sum += m;
            if (y + x == 0 || m < lowest) lowest = m;
        }
    // d is squared and the divisor e doubled while sum exceeds d * d. With n = 4 and sum = 100,
    // one round gives d = 16 and e = 8, so a magnitude 2 above the minimum shows as 63.
    double d = static_cast<double>(n), e = static_cast<double>(n);
    // A single element (d = 1) would square forever; growth must be real.
    while (sum / d > d) {
        const double next = d * d;
        if (!(next > d)) break;
        d = next;
        e = 2 * e;
    }
    for (size_t i = 0; i < n; ++i) {
        double v = (mags[i] - lowest) * 255.0 / e;
        if (!(v < 255.0)) v = 255.0;
        image[i] = static_cast<uint8_t>(v);
    }
    ZvSafeFree(mags);
    return 0;
}

int32_t ZvFftZeroBorder(ST_Complex* spectrum, uint16_t cols, uint16_t rows) {
    if (spectrum == nullptr) return -1;
    const size_t R = rows, C = cols;
    if (R == 0 || C == 0) return 0;
    const ST_Complex zero{0.0f, 0.0f};
    // The loop bounds spare the corners, among them element 0, the zero frequency, which carries
    // the overall brightness.
    for (size_t x = 1; x + 1 < C; ++x) {
        spectrum[x] = zero;
        spectrum[(R - 1) * C + x] = zero;
    }
    for (size_t y = 1; y + 1 < R; ++y) {
        spectrum[y * C] = zero;
        spectrum[y * C + C - 1] = zero;
    }
    return 0;
}

int32_t ZvImgFftBorderFilter(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* output) {
    ST_Complex* spectrum = Take<ST_Complex>(Count(rows, cols));
    if (spectrum == nullptr) return -1;
    int32_t r = 0;
    if (image != nullptr) r = ZvImgToSpectrum(image, rows, cols, spectrum);
    if (r == 0 || r == -3) {
        ZvFftZeroBorder(spectrum, cols, rows);
        if (output != nullptr && rows != 0 && cols != 0) r = ZvSpectrumToImg(spectrum, rows, cols, output);
    }
    ZvSafeFree(spectrum);
    // Only a shortage is reported, as -1; other codes end as 0.
    return r == -2 ? -1 : 0;
}

// Magnitudes 1 and 3 give g = ln 2 and ln 4, or 0.5 and 1 relative to gmax; exponent 2 makes the
// weights 0.25 and 1. Both parts take the same weight, which keeps the phase. out may be in,
// because g is complete before anything is written.
int32_t ZvFftLogPowerEnhance(const ST_Complex* in, uint16_t rows, uint16_t cols, float exponent, ST_Complex* out) {
    if (in == nullptr || out == nullptr) return -1;
    const size_t n = Count(rows, cols);
    if (n == 0) return 0;
    float* g = Take<float>(n);
    if (g == nullptr) return -2;
    float gmax = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        g[i] = std::log(std::sqrt(in[i].re * in[i].re + in[i].im * in[i].im) + 1.0f);
        if (g[i] > gmax) gmax = g[i];
    }
    if (gmax == 0.0f) {
        // All magnitudes 0: nothing to weight.
        if (out != in) std::memmove(out, in, n * sizeof(ST_Complex));
        ZvSafeFree(g);
        return 0;
    }
    const double inv = 1.0 / static_cast<double>(gmax);
    for (size_t i = 0; i < n; ++i) {
        const float w = std::pow(static_cast<float>(static_cast<double>(g[i]) * inv), exponent);
        out[i] = ST_Complex{in[i].re * w, in[i].im * w};
    }
    ZvSafeFree(g);
    return 0;
}

// Slides the window with running sums: colSum holds each column over the rows in reach, s the
// columns in reach. Sums are whole numbers up to 49 * 255 = 12495, which float holds exactly, so
// repeated adding and subtracting causes no drift.
int32_t ZvLocalMeanBackground(const uint8_t* image, uint16_t rows, uint16_t cols, int32_t unused1, int32_t unused2,
                              float* output) {
    (void)unused1;
    (void)unused2;
    // The starting sums read rows 0..3 and columns 0..3 without a bounds test, so both sides must
    // be at least 4.
    if (image == nullptr || output == nullptr || rows < 4 || cols < 4) return -1;
    const int32_t R = rows, C = cols;
    float* colSum = Take<float>(static_cast<size_t>(C));
    float* recip = Take<float>(49);
    if (colSum == nullptr || recip == nullptr) {
        ZvSafeFree(colSum);
        ZvSafeFree(recip);
        return -2;
    }
    for (int32_t k = 1; k <= 49; ++k) recip[k - 1] = 1.0f / static_cast<float>(k);
    auto pixel = [&](int32_t y, int32_t x) {
        return static_cast<float>(image[static_cast<size_t>(y) * C + static_cast<size_t>(x)]);
    };
    for (int32_t x = 0; x < C; ++x) colSum[x] = pixel(0, x) + pixel(1, x) + pixel(2, x) + pixel(3, x);
    for (int32_t y = 0; y < R; ++y) {
        if (y > 0) {
            for (int32_t x = 0; x < C; ++x) {
                // At y = 5 the window moves from rows 1..7 to 2..8: row 8 enters and row 1 leaves.
                // Near the top nothing leaves, near the bottom nothing enters.
                if (y + 3 < R) colSum[x] += pixel(y + 3, x);
                if (y > 3) colSum[x] -= pixel(y - 4, x);
            }
        }
        const int32_t nr = std::min(R - 1, y + 3) - std::max(0, y - 3) + 1;
        float s = colSum[0] + colSum[1] + colSum[2] + colSum[3];
        float* out = output + static_cast<size_t>(y) * C;
        for (int32_t x = 0; x < C; ++x) {
            if (x > 0) {
                if (x + 3 < C) s += colSum[x + 3];
                if (x > 3) s -= colSum[x - 4];
            }
            const int32_t nc = std::min(C - 1, x + 3) - std::max(0, x - 3) + 1;
            out[x] = s * recip[nr * nc - 1];
        }
    }
    ZvSafeFree(colSum);
    ZvSafeFree(recip);
    return 0;
}

int32_t ZvSubLocalMeanBackground(const uint8_t* image, int16_t rows, int16_t cols, int32_t unused, float* output) {
    (void)unused;
    if (image == nullptr || output == nullptr || rows <= 0 || cols <= 0) return -1;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    float* background = Take<float>(n);
    if (background == nullptr) return -2;
    // Any failure, a shortage included, becomes -3, and output has not been written by then.
    if (ZvLocalMeanBackground(image, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 0, 0, background) !=
        0) {
        ZvSafeFree(background);
        return -3;
    }
    for (size_t i = 0; i < n; ++i) output[i] = static_cast<float>(image[i]) - background[i];
    ZvSafeFree(background);
    return 0;
}

}  // extern "C"
