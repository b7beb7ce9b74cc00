/*
 * Takes the difference of two fixed-point Gaussians and maps the useful part of its range onto
 * 0..255. ZvGaussBandFilter drives the flow: it marks the valid pixels, shifts the levels up by 8
 * bits, filters twice, subtracts and hands the signed difference to ZvRobustStretch. The stretch
 * sets its band from statistics of the masked pixels but rewrites the whole plane. The two range
 * routines report too little data as a band of 0..0 with return code 0, and the stretch relies on
 * that.
 */
#include "enhance/zv_enh_bandpass.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "enhance/zv_enh_percentile.h"
#include "enhance/zv_enh_scratch.h"
#include "quality/zv_scratch.h"

using zvq::Scratch;

namespace {

inline bool Valid(uint16_t v) { return v >= 1 && v <= 254; }

// The start both band routines share: the band cleared to 0..0 (when it can
// be written), then the inputs checked. False for a refusal; `N` gets the
// pixel count.
bool RangeStart(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high, int32_t* low,
                size_t* N) {
    if (high == nullptr || low == nullptr) return false;
    *high = 0;
    *low = 0;
    if (values == nullptr || mask == nullptr || rows <= 0 || cols <= 0) return false;
    *N = (size_t)rows * (size_t)cols;
    return true;
}

}  // namespace

extern "C" {

int32_t ZvGaussKernel1D(float sigma, int32_t n, float* weights) {
    if (weights == nullptr || n <= 0) return 0;
    // A window of n = 7 gives (3 - 1) * 0.3 + 0.8 = 1.4. Even n = 1 gives 0.5, so a derived sigma
    // never makes s2 zero.
    if (sigma <= 0.0f) sigma = ((float)(n - 1) * 0.5f - 1.0f) * 0.3f + 0.8f;
    const double s2 = (double)sigma * (double)sigma;
    const double centre = (double)(n - 1) * 0.5;
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d = (double)i - centre;
        const float w = (float)std::exp(-(d * d) * 0.5 / s2);
        weights[i] = w;
        sum += (double)w;
    }
    const double scale = 1.0 / sum;
    for (int32_t i = 0; i < n; ++i) weights[i] = (float)((double)weights[i] * scale);
    return 0;
}

int32_t ZvGaussFilterQ16_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t sigmaQ16, int32_t n,
                             uint16_t* dst) {
    // An even window has no centre tap for the folded vertical pass.
    if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0 || n < 1 || n > 99 || (n & 1) == 0)
        return -1;
    const int32_t c = n / 2;
    const size_t R = (size_t)rows, C = (size_t)cols, cc = (size_t)c;
    Scratch<int32_t> border(2 * cc + 1);
    Scratch<uint16_t> padded(C + 2 * cc);
    Scratch<uint32_t> inter((R + 2 * cc) * C);
    if (!border || !padded || !inter) return -3;

    float w[100];
    ZvGaussKernel1D((float)sigmaQ16 / 65536.0f, n, w);
    int32_t K[100];
    // Truncation keeps the sum of the taps at about 65536 or less, so a full-scale row, 65535 *
    // 65536 = 4294901760, still fits the unsigned 32-bit accumulator.
    for (int32_t i = 0; i < n; ++i) K[i] = (int32_t)(w[i] * 65536.0f);

    // Border columns: left position k stands for column k - c, right
    // position k for column cols + k.
    for (int32_t k = 0; k < c; ++k) {
        border[(size_t)k] = ZvReflect101Index(k - c, cols);
        border[cc + (size_t)k] = ZvReflect101Index(cols + k, cols);
    }

    uint16_t* p = padded.get();
    for (size_t y = 0; y < R; ++y) {
        const uint16_t* row = src + y * C;
        std::memcpy(p + cc, row, C * sizeof(uint16_t));
        for (size_t k = 0; k < cc; ++k) {
            p[k] = row[border[k]];
            p[cc + C + k] = row[border[cc + k]];
        }
        // Row y lands c rows down in inter, which leaves room for the mirrored rows above. dst is
        // not written until all source rows have been read, which is what lets it be src.
        uint32_t* out = inter.get() + (cc + y) * C;
        for (size_t x = 0; x < C; ++x) {
            uint32_t acc = 0;
            for (int32_t i = 0; i < n; ++i) acc += (uint32_t)K[i] * (uint32_t)p[x + (size_t)i];
            out[x] = acc >> 16;
        }
    }
    // Vertical border rows mirror the filtered image rows.
    for (int32_t k = 0; k < c; ++k) {
        const size_t top = (size_t)ZvReflect101Index(-1 - k, rows);
        const size_t bottom = (size_t)ZvReflect101Index(rows + k, rows);
        std::memcpy(inter.get() + (size_t)(c - 1 - k) * C, inter.get() + (cc + top) * C, C * sizeof(uint32_t));
        std::memcpy(inter.get() + (cc + R + (size_t)k) * C, inter.get() + (cc + bottom) * C,
                    C * sizeof(uint32_t));
    }
    for (size_t y = 0; y < R; ++y) {
        const uint32_t* mid = inter.get() + (cc + y) * C;
        uint16_t* out = dst + y * C;
        for (size_t x = 0; x < C; ++x) {
            // The weights are symmetric about c, so the rows j above and j below share the tap K[c
            // + j] and are added before one multiplication.
            uint32_t acc = (uint32_t)K[c] * mid[x];
            // Rows above are addressed from the row pointer, never by an
            // index that wraps below zero.
            for (size_t j = 1; j <= cc; ++j)
                acc += (uint32_t)K[cc + j] * ((mid - j * C)[x] + mid[x + j * C]);
            out[x] = (uint16_t)(acc >> 16);
        }
    }
    return 0;
}

int32_t ZvRobustRange(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                      int32_t* low) {
    size_t N = 0;
    if (!RangeStart(values, mask, rows, cols, high, low, &N)) return -1;
    int32_t vmin = 2147483392, vmax = 0;
    int64_t count = 0;
    for (size_t i = 0; i < N; ++i) {
        if (!mask[i]) continue;
        if (values[i] < vmin) vmin = values[i];
        if (values[i] > vmax) vmax = values[i];
        ++count;
    }
    // With nothing masked, vmin keeps its large start value and the range is negative, so the band
    // stays at 0..0.
    const int64_t range = (int64_t)vmax - (int64_t)vmin;
    if (range <= 0) return 0;
    // Wide sums: a value spread can be large enough that 32 bits would wrap.
    int64_t h[400] = {};
    for (size_t i = 0; i < N; ++i) {
        if (!mask[i]) continue;
        // Each value carries a total weight of range, split between its two nearest bins. With
        // vmin 0 and range 100, value 50 gives f = 19950, b = 199 and e = 50, so bins 199 and 200
        // get 50 each.
        const int64_t f = ((int64_t)values[i] - vmin) * 399;
        const int64_t b = f / range;
        const int64_t e = f - b * range;
        if (b >= 399) {
            h[399] += range;
        } else {
            h[b] += range - e;
            h[b + 1] += e;
        }
    }
    // The histogram holds range * count in all, so t is 0.5 % of it: range 100 and 1000 pixels
    // give 500, the weight of five pixels. Bins go back to values through bin * range / 399,
    // rounded by the added 200.
    const int64_t t = range * count * 5 / 1000;
    *low = (int32_t)(vmin + (zve::RisingPassBin(h, t, 399) * range + 200) / 399);
    *high = (int32_t)(vmin + (zve::FallingPassBin(h, t, 0) * range + 200) / 399);
    return 0;
}

int32_t ZvMeanStd3Range(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                        int32_t* low) {
    size_t N = 0;
    if (!RangeStart(values, mask, rows, cols, high, low, &N)) return -1;
    // The band ends are held to the 32-bit range.
    const zve::MaskedMoments mo = zve::MomentsOf(values, mask, N);
    const int64_t n = mo.count, S = mo.sum;
    const __int128 Q = mo.squares;
    if (n <= 100) return 0;
    auto narrow = [](int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v)); };
    const int64_t m = (S + n / 2) / n;
    const int64_t p = (int64_t)((Q + n / 2) / n);
    // m and p are rounded separately, so m * m can reach or pass p when the values are nearly
    // flat. A deviation of 1 is used then: a flat 5 gives 2..8. With m = 10 and p = 109 the band
    // is 1..19.
    if (m * m < p) {
        const int64_t d = (int64_t)std::sqrt((double)(p - m * m));
        *high = narrow(m + 3 * d);
        *low = narrow(m - 3 * d);
    } else {
        *high = narrow(m + 3);
        *low = narrow(m - 3);
    }
    return 0;
}

int32_t ZvRobustStretch(int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols) {
    if (values == nullptr || mask == nullptr || rows <= 0 || cols <= 0) return -1;
    const size_t N = (size_t)rows * (size_t)cols;
    int32_t vmin = 16777216, vmax = -16777216;
    for (size_t i = 0; i < N; ++i) {
        if (!mask[i]) continue;
        if (values[i] < vmin) vmin = values[i];
        if (values[i] > vmax) vmax = values[i];
    }
    int32_t hi1, lo1, hi2, lo2;
    ZvRobustRange(values, mask, rows, cols, &hi1, &lo1);
    ZvMeanStd3Range(values, mask, rows, cols, &hi2, &lo2);
    // The band is the overlap of the three ranges: largest lower end, smallest upper end. A 0..0
    // from either routine holds lower at 0 or more and upper at 0 or less, so the call ends in -4.
    int64_t lower = lo1;
    if (vmin > lower) lower = vmin;
    if (lo2 > lower) lower = lo2;
    int64_t upper = hi1;
    if (vmax < upper) upper = vmax;
    if (hi2 < upper) upper = hi2;
    const int64_t range = upper - lower;
    if (range <= 0) return -4;
    for (size_t i = 0; i < N; ++i) {
        // Pixels outside the band, masked or not, are mapped too, hence the clamp. With lower -100
        // and upper 100, value 0 gives (25500 + 100) / 200 = 128.
        int64_t v = (((int64_t)values[i] - lower) * 255 + range / 2) / range;
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        values[i] = (int32_t)v;
    }
    return 0;
}

int32_t ZvGaussBandFilter(const uint16_t* src, int32_t rows, int32_t cols, int16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const size_t N = (size_t)rows * (size_t)cols;
    Scratch<uint8_t> mask(N);
    Scratch<uint16_t> x(N), g6(N), g1(N);
    Scratch<int32_t> d(N);
    if (!mask || !x || !g6 || !g1 || !d) return -2;
    for (size_t i = 0; i < N; ++i) {
        mask[i] = Valid(src[i]) ? 1 : 0;
        x[i] = (uint16_t)(src[i] << 8);
    }
    // The sigmas are 0x60000 / 65536 = 6 and 0x10000 / 65536 = 1; 31 taps reach 15 pixels each
    // way, 7 taps reach 3. The difference below is positive where a spot is brighter than its
    // wider surroundings.
    if (ZvGaussFilterQ16_16u(x.get(), rows, cols, 0x60000, 31, g6.get()) != 0) return -3;
    if (ZvGaussFilterQ16_16u(x.get(), rows, cols, 0x10000, 7, g1.get()) != 0) return -3;
    for (size_t i = 0; i < N; ++i) d[i] = (int32_t)g1[i] - (int32_t)g6[i];
    if (ZvRobustStretch(d.get(), mask.get(), rows, cols) != 0) return -4;
    for (size_t i = 0; i < N; ++i) dst[i] = (int16_t)d[i];
    return 0;
}

}  // extern "C"
