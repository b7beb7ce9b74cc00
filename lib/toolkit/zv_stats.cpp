/*
 * Measures 8-bit images and float buffers by histogram or extremes, and remaps, thresholds or
 * plots the result. The stretches first scan the entire input for a low and a high level and only
 * then write pixels, each from its own source value. Functions that take an ST_Image** go through
 * PrepareDestination, which creates a missing image or checks the size of an existing one. Image
 * pixels are walked as width * height contiguous bytes without consulting widthStep, so rows must
 * be packed. No state is kept between calls.
 */
#include "toolkit/zv_stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// A zero or negative side counts as no pixels, so the sign never reaches the size_t conversion,
// where it would turn into a huge loop bound.
size_t PixelCount(const ST_Image* img) {
    if (img->width <= 0 || img->height <= 0) return 0;
    return static_cast<size_t>(img->width) * static_cast<size_t>(img->height);
}

// One (1, 2, 1) / 4 pass; the end bins keep their counts.
void Smooth121(const int64_t* in, int64_t* out) {
    out[0] = in[0];
    out[255] = in[255];
    // Reads in[i - 1] after out[i - 1] is written, so the two arrays must be distinct. The integer
    // division drops remainders: a lone count of 1 vanishes, and the smoothed total can be less
    // than the pixel count.
    for (int i = 1; i < 255; ++i) out[i] = (in[i - 1] + 2 * in[i] + in[i + 1]) / 4;
}

// Creates the destination when *dst is NULL; an existing one must match.
bool PrepareDestination(ST_Image** dst, int32_t width, int32_t height) {
    if (dst == nullptr) return false;
    // A created image is left in *dst for the caller, who passes the address of a NULL pointer to
    // ask for one.
    if (*dst == nullptr) {
        const ST_Size size = {height, width};
        *dst = ZvCreateImage(&size, DEPTH_8U);
        return *dst != nullptr && (*dst)->imageData != nullptr;
    }
    return (*dst)->width == width && (*dst)->height == height && (*dst)->imageData != nullptr;
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// lo..hi onto 0..255, rounded to nearest; one level (lo == hi) is all 255.
void StretchRounded(const uint8_t* src, size_t n, int32_t lo, int32_t hi, uint8_t* dst) {
    // A single level would make range zero and the division below fail.
    if (lo == hi) {
        std::memset(dst, 255, n);
        return;
    }
    const int32_t range = hi - lo;
    // Adding half the range before dividing rounds to nearest: with lo 10 and hi 17, pixel 12
    // gives (510 + 3) / 7 = 73. Pixels must not be below lo, since a negative result could wrap in
    // the cast; both callers pass the true extremes.
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(std::min(255, ((src[i] - lo) * 255 + range / 2) / range));
}

}  // namespace

extern "C" {

int32_t ZvHistPercentStretch(const uint8_t* src, uint16_t a, uint16_t b, float fraction, uint8_t* dst) {
    // A fraction that is not a number (or infinite) has no pixel count.
    if (src == nullptr || dst == nullptr || !std::isfinite(fraction)) return -1;
    const size_t n = static_cast<size_t>(a) * static_cast<size_t>(b);

    int64_t H[256] = {0};
    for (size_t i = 0; i < n; ++i) ++H[src[i]];
    int64_t T[256];
    int64_t S[256];
    // Two passes act as a (1, 4, 6, 4, 1) / 16 filter: a lone spike of 16 becomes 4, 8, 4 in T and
    // 1, 4, 6, 4, 1 in S. The level searches below use S, while the pixels themselves are remapped
    // unsmoothed.
    Smooth121(H, T);
    Smooth121(T, S);

    // Finite fractions far outside 0..1 are held to a count the walks can use.
    const float tf = static_cast<float>(n) * fraction;
    // Converting a float beyond the int64_t range is undefined, and the product may even overflow
    // to infinity, so the clamp has to come before the cast.
    const int64_t t = static_cast<int64_t>(std::clamp(tf, -4.0e18f, 4.0e18f));

    // Low level: where the running count from the dark end first passes t.
    int32_t lo = 0;
    if (!(S[0] > t)) {
        int64_t sum = 0;
        int32_t j = 0;
        for (; j < 256; ++j) {
            sum += S[j];
            if (sum > t) break;
        }
        // Reached when the count passes t only at the last level, or not at all (j is 256), which
        // would index past S below.
        if (j >= 255) {
            lo = 255;
        } else {
            // Picks whichever side of the crossing lies nearer to t, the lower level on a tie.
            // With t = 10, a count of 7 before level j and 12 after it, under is 3 and over is 2,
            // so lo is j. Here j is at least 1, because S[0] > t was handled above.
            const int64_t over = sum - t;
            const int64_t under = t - (sum - S[j]);
            lo = under > over ? j : j - 1;
        }
    }

    // High level: skip the bright peak, then walk down until t is passed.
    // Both walks stop at level 0 rather than leave the histogram.
    int32_t top = 255;
    while (top > 0 && S[top] < 2) --top;
    const double peakLimit = 0.8 * static_cast<double>(t);
    int32_t m = top - 1;
    while (m >= 0 && static_cast<double>(S[m]) > peakLimit) --m;
    int32_t p = m - 1;
    int64_t sum = 0;
    // With a negative t no level is at or below peakLimit, so m runs to -1 and p is held at 0.
    // Both lo and hi are then 0 and the output is all 255.
    if (p < 0) p = 0;
    while (sum <= t) {
        if (p <= 0) {
            p = 0;
            break;
        }
        // One level, or two levels counting only the lower one.
        --p;
        if (S[p] < t) {
            if (p == 0) break;
            --p;
            sum += S[p];
        }
    }
    int32_t hi;
    if (p == 0 || p == 255) {
        hi = p;
    } else {
        // Mirror of the low-level choice: under is the distance from t back to the count before
        // S[p] was added, and a tie goes to p + 1. The walk leaves with p above 0 only right after
        // adding S[p], so that subtraction is valid.
        const int64_t over = sum - t;
        const int64_t under = S[p] - over;
        hi = under > over ? p : p + 1;
    }

    if (lo == hi) {
        std::memset(dst, 255, n);
        return 0;
    }
    const int32_t d = hi - lo;
    const int32_t half = d >> 1;
    // Unlike the min-max stretches, pixels may lie outside lo..hi, hence the clamp. With lo 50 and
    // hi 150, pixel 100 gives 12800 / 100 = 128, pixel 40 gives -25 and becomes 0, and pixel 200
    // gives 383 and becomes 255.
    for (size_t i = 0; i < n; ++i) dst[i] = Clamp255(((src[i] - lo) * 255 + half) / d);
    return 0;
}

void ZvStretch254_8u(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (n <= 1) {
        std::memset(dst, 0, n);
        return;
    }
    uint8_t lo = 255;
    uint8_t hi = 0;
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, src[i]);
        hi = std::max(hi, src[i]);
    }
    // A flat image becomes 0 here, whereas the other stretches turn it into 255.
    if (lo == hi) {
        std::memset(dst, 0, n);
        return;
    }
    const float factor = 254.0f / static_cast<float>(hi - lo);
    // The cast truncates instead of rounding. With lo 10 and hi 137 the factor is 2, so pixel 20
    // maps to 20 and pixel 137 to 254.
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(static_cast<float>(src[i] - lo) * factor);
}

int32_t ZvMinMaxStretch_8u(const ST_Image* src, ST_Image** dst) {
    if (src == nullptr || src->imageData == nullptr) return -1;
    if (!PrepareDestination(dst, src->width, src->height)) return -1;
    const size_t n = PixelCount(src);
    const uint8_t* s = src->imageData;
    uint8_t* d = (*dst)->imageData;
    int32_t lo = 255;
    int32_t hi = 0;
    for (size_t i = 0; i < n; ++i) {
        lo = std::min<int32_t>(lo, s[i]);
        hi = std::max<int32_t>(hi, s[i]);
    }
    // Without pixels lo and hi still hold their inverted start values, 255 and 0, which must not
    // reach the stretch.
    if (n == 0) return 0;
    StretchRounded(s, n, lo, hi, d);
    return 0;
}

int32_t ZvMinMaxStretchBuf_8u(const uint8_t* src, uint16_t a, uint16_t b, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return -1;
    const size_t n = static_cast<size_t>(a) * static_cast<size_t>(b);
    // The two walks below have no bounds check; they end because at least one bin is occupied,
    // which this return ensures.
    if (n == 0) return 0;
    size_t hist[256] = {0};
    for (size_t i = 0; i < n; ++i) ++hist[src[i]];
    int32_t lo = 0;
    while (hist[lo] == 0) ++lo;
    int32_t hi = 255;
    while (hist[hi] == 0) --hi;
    StretchRounded(src, n, lo, hi, dst);
    return 0;
}

bool ZvFiniteRange_32f(const float* values, size_t n, float* lo, float* hi) {
    bool any = false;
    *lo = *hi = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        // Skipped values never touch the extremes; the first finite one seeds both through `any`.
        // If there is none, the outputs stay 0 and the result is false.
        if (!std::isfinite(values[i])) continue;
        *lo = any ? std::min(*lo, values[i]) : values[i];
        *hi = any ? std::max(*hi, values[i]) : values[i];
        any = true;
    }
    return any;
}

int32_t ZvFloat2U8Norm(const float* values, int32_t a, int32_t b, uint8_t* dst) {
    if (values == nullptr || dst == nullptr || a < 0 || b < 0) return -1;
    const size_t n = static_cast<size_t>(a) * static_cast<size_t>(b);
    if (n == 0) return 0;
    // Extremes over the finite values; infinities clamp to 0 / 255 and values
    // that are not numbers read 0.
    float lo = 0.0f;
    float hi = 0.0f;
    ZvFiniteRange_32f(values, n, &lo, &hi);
    // Also covers input without a finite value, where both extremes are 0. Values equal to the
    // single level become 255, as does positive infinity.
    if (lo == hi) {
        for (size_t i = 0; i < n; ++i) dst[i] = std::isnan(values[i]) ? 0 : (values[i] < lo ? 0 : 255);
        return 0;
    }
    const float factor = 255.0f / (hi - lo);
    for (size_t i = 0; i < n; ++i) {
        float v = (values[i] - lo) * factor;
        v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        // NaN fails both comparisons of the clamp and arrives here unchanged; casting it would be
        // undefined. Other values truncate: over the range -1..1, the value 0 gives 127.5 and is
        // stored as 127.
        dst[i] = std::isnan(v) ? 0 : static_cast<uint8_t>(v);
    }
    return 0;
}

int32_t ZvCalcHist_8u(const ST_Image* src, int32_t* hist, int32_t lo, int32_t hi) {
    if (hist == nullptr) return -1;
    // Every counter is cleared so none keeps a value from an earlier call.
    std::memset(hist, 0, 256 * sizeof(int32_t));
    // From here on a refusal leaves the histogram zeroed, not untouched.
    if (src == nullptr) return -1;
    if (src->depth != DEPTH_8U) return -2;
    if (src->width <= 0 || src->height <= 0 || src->imageData == nullptr) return -3;
    lo = std::max(lo, 0);
    hi = std::min(hi, 255);
    const size_t n = PixelCount(src);
    const uint8_t* s = src->imageData;
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = s[i];
        if (v >= lo && v <= hi) ++hist[v];
    }
    return 0;
}

int32_t ZvHistLevelAtCount(const uint32_t* hist, int16_t* level, uint32_t target) {
    if (hist == nullptr || level == nullptr) return -3;
    uint32_t sum = 0;
    for (int16_t i = 0; i < 256; ++i) {
        sum += hist[i];
        // Finds the first level whose running count reaches the target, equality included. With
        // counts 3, 0, 4, target 3 gives level 0 and target 4 gives level 2. Target 0 gives level
        // 0, and a target above the total gives 256, one past the last level.
        if (sum >= target) {
            *level = i;
            return 0;
        }
    }
    *level = 256;
    return 0;
}

void ZvMinMax_8u(const uint8_t* src, uint16_t a, uint16_t b, uint8_t* min, uint8_t* max) {
    const size_t n = static_cast<size_t>(a) * static_cast<size_t>(b);
    // Refused or empty input leaves *min and *max as they were, so the caller must have set them
    // if it reads them regardless.
    if (src == nullptr || min == nullptr || max == nullptr || n == 0) return;
    uint8_t lo = src[0];
    uint8_t hi = src[0];
    for (size_t i = 1; i < n; ++i) {
        // Both extremes start at the first pixel, so lo <= hi holds throughout and a new maximum
        // cannot also be a new minimum.
        if (src[i] > hi)
            hi = src[i];
        else if (src[i] < lo)
            lo = src[i];
    }
    *min = lo;
    *max = hi;
}

int32_t ZvThresholdRange_8u(const ST_Image* src, ST_Image** dst, int32_t lo, int32_t hi, uint8_t flag) {
    if (src == nullptr || src->imageData == nullptr || dst == nullptr) return -1;
    // The existing image is checked here and not in PrepareDestination, whose single false could
    // not separate a mismatch (-2) from a failed creation (-1).
    if (*dst == nullptr) {
        if (!PrepareDestination(dst, src->width, src->height)) return -1;
    } else if ((*dst)->width != src->width || (*dst)->height != src->height || (*dst)->imageData == nullptr) {
        return -2;
    }
    const size_t n = PixelCount(src);
    const uint8_t* s = src->imageData;
    uint8_t* d = (*dst)->imageData;
    // Both bounds are inclusive. A nonzero flag, or lo above hi, clears the whole mask.
    for (size_t i = 0; i < n; ++i) d[i] = (flag == 0 && lo <= s[i] && s[i] <= hi) ? 255 : 0;
    return 0;
}

int32_t ZvPlotHistogram(const int32_t* values, int32_t cols, int32_t rows, int32_t n, ST_Image** dst) {
    if (values == nullptr || n == 0 || cols <= 0 || rows <= 0) return -1;
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) m = std::max(m, values[i]);
    // Keeps the yScale division away from zero when no value is positive.
    if (m == 0 || n < 1) m = 1;
    if (!PrepareDestination(dst, cols, rows)) return -1;
    uint8_t* d = (*dst)->imageData;
    // Both scales carry 8 fractional bits, and the 128 added later is one half. With 100 rows and
    // a maximum of 40, yScale is 640, so a value of 10 is (6400 + 128) / 256 = 25 rows tall.
    const int64_t yScale = static_cast<int64_t>(rows) * 256 / m;
    const int64_t xStep = static_cast<int64_t>(cols) * 256 / n;
    int64_t pos = 128;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t first = pos / 256;
        // Ends one column before the next bar's first, so bars neither overlap nor leave gaps: 100
        // columns and 8 bars give 0..12, then 13..24. With more bars than columns some get last <
        // first and are not drawn.
        const int64_t last = std::min<int64_t>((pos + xStep) / 256 - 1, cols - 1);
        pos += xStep;
        int64_t top = rows - (yScale * values[i] + 128) / 256;
        if (top < 0) top = 0;
        for (int64_t x = first; x <= last; ++x) {
            if (x < 0) continue;
            for (int64_t y = top; y < rows; ++y) {
                uint8_t& px = d[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)];
                // Pixels that are already nonzero keep their value, so bars fill in around marks
                // present in the destination.
                if (px == 0) px = 255;
            }
        }
    }
    return 0;
}

int32_t ZvPlotLutCurve(const int32_t* curve, int32_t cols, int32_t rows, ST_Image** dst) {
    if (curve == nullptr || cols <= 0 || rows <= 0) return -1;
    if (!PrepareDestination(dst, cols, rows)) return -1;
    uint8_t* d = (*dst)->imageData;
    // Does no bounds check; the loops below must keep x and y inside the plot.
    auto put = [&](int32_t y, int64_t x, uint8_t v) {
        d[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)] = v;
    };
    int64_t pos = 128;
    for (int32_t i = 0; i < 256; ++i) {
        const int64_t first = pos / 256;
        // Each curve entry advances cols / 256 columns in 8-bit fixed point. At 512 columns entry
        // 0 covers columns 0 and 1; at 128 columns every second entry draws nothing.
        const int64_t last = std::min<int64_t>((pos + cols) / 256 - 1, cols - 1);
        pos += cols;
        for (int64_t x = first; x <= last; ++x) {
            // Curve values beyond 0..255 only move the mark off the plot; the
            // height is held where it still converts.
            const double h = std::clamp(rows * static_cast<double>(curve[i]) / 255.0, -8.0, rows + 1.0);
            int32_t r = rows - static_cast<int32_t>(h);
            if (r < 0) r = 0;
            for (int32_t y = std::max(r - 2, 0); y < std::min(r + 2, rows); ++y) put(y, x, 100);
            // Reference diagonal from bottom left to top right. It is drawn after the curve, so
            // its 128 replaces the curve's 100 where they meet.
            int32_t e = static_cast<int32_t>(rows - rows * static_cast<double>(i) / 255.0);
            if (e < 0) e = 0;
            for (int32_t y = std::max(e - 1, 0); y < std::min(e + 1, rows); ++y) put(y, x, 128);
        }
    }
    return 0;
}

int32_t ZvFloorF(float x) {
    // Rounds half away from zero, then steps down if that overshot: 2.7 goes to 3 and back to 2,
    // -2.3 goes to -2 and then to -3. The value must fit int32_t.
    const int32_t r = x >= 0.0f ? static_cast<int32_t>(x + 0.5f) : static_cast<int32_t>(x - 0.5f);
    return x < static_cast<float>(r) ? r - 1 : r;
}

int32_t ZvCeilF(float x) {
    // Same rounding, corrected upwards: 2.3 goes to 2 and then 3, -2.7 goes to -3 and then -2.
    const int32_t r = x >= 0.0f ? static_cast<int32_t>(x + 0.5f) : static_cast<int32_t>(x - 0.5f);
    return static_cast<float>(r) < x ? r + 1 : r;
}

ST_IntPair ZvIntPair(int32_t first, int32_t second) { return ST_IntPair{first, second}; }

// Truncates towards zero, then sets the lowest bit, so even results move up by one: 4.9 gives 5,
// 5.2 gives 5, and -4.0 gives -3.
int32_t ZvOddInt(float x) { return static_cast<int32_t>(x) | 1; }

}  // extern "C"
