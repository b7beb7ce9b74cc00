/*
 * Subtracts a pyramid-weighted sum of the neighbours from each pixel, shifts the result to start
 * at 0 and spreads the grey levels around the main peak. Flatten pads the image, sums columns into
 * V and rows of V into F, and rewrites the image only after F is complete, since the shift needs
 * the minimum of the whole plane. ZvSpaFilter then hands the image to ZvHistContrastStretch, which
 * gets its range from ZvHistPeakRange. ZvSpaFilter takes its sizes and radius from the global
 * record, so the setters must run before it.
 */
#include "enhance/zv_enh_spa.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/zv_simd.h"
#include "enhance/zv_enh_scratch.h"
#include "toolkit/zv_border.h"

using zve::Area;
using zve::Buf;

ST_SpaFilterParams ZvSpaFilterParams = {64, 80, 5, 20, 0.75f};

namespace {

void FillMirror(const uint8_t* image, int32_t rows, int32_t cols, int32_t r, uint8_t* padded) {
    zvt::BorderCopy(zvt::BorderRule::Symmetric, image, rows, cols, r, r, rows + 2 * r, cols + 2 * r,
                    static_cast<size_t>(cols) + 2u * static_cast<size_t>(r), padded);
}

// Largest flattening radius: the work per pixel grows with the square of the
// radius, so a caller's radius must not decide minutes of work.
constexpr int32_t kMaxRadius = 255;

// Weighted sums of the 32-bit rows: at most (r + 1)^4 x 255, which stays
// below 2^31 up to this radius.
constexpr int32_t kMaxRadius32 = 52;

// One output row of the flattening with 32-bit sums, eight columns at a
// time: integer sums are exact in any grouping, and each output's float
// steps are those of the 64-bit loop.
ZV_VEC_INLINE void FlattenRow32(const uint8_t* image, const uint8_t* padded, float factor, int32_t y, int32_t cols,
                                int32_t r, int32_t* V, float* F) {
    const int32_t pc = cols + 2 * r;
    const int32_t taps = 2 * r + 1;
    // Weight of the pixel itself: the tent t peaks at r + 1 in both directions, which gives 36 for
    // radius 5.
    const int32_t centre = (r + 1) * (r + 1);
    // Tent weights: radius 2 gives 1, 2, 3, 2, 1, whose sum is (r + 1)^2 = 9.
    auto t = [r](int32_t i) { return std::min(i + 1, 2 * r + 1 - i); };
    // Padded row y is image row y - r, so the 2r + 1 rows from here are centred on image row y.
    const uint8_t* top = padded + static_cast<size_t>(y) * static_cast<size_t>(pc);
    int32_t x = 0;
#if ZV_SIMD
    using namespace zvsimd;
    // The column sums span the full padded width because the row pass reads r columns beyond both
    // image edges.
    for (; x + 8 <= pc; x += 8) {
        U8x32 s = {};
        for (int32_t i = 0; i < taps; ++i)
            s += static_cast<uint32_t>(t(i)) * Widen8(top + static_cast<size_t>(i) * static_cast<size_t>(pc) + x);
        Store(V + x, s);
    }
#endif
    for (; x < pc; ++x) {
        int32_t s = 0;
        for (int32_t i = 0; i < taps; ++i) s += t(i) * top[static_cast<size_t>(i) * static_cast<size_t>(pc) + x];
        V[x] = s;
    }
    const uint8_t* row = image + static_cast<size_t>(y) * static_cast<size_t>(cols);
    float* out = F + static_cast<size_t>(y) * static_cast<size_t>(cols);
    x = 0;
#if ZV_SIMD
    const F8 f = Splat(factor);
    for (; x + 8 <= cols; x += 8) {
        I8 S = {};
        for (int32_t j = 0; j < taps; ++j) S += t(j) * Load<I8>(V + x + j);
        const I8 v = reinterpret_cast<I8>(Widen8(row + x));
        Store(out + x, __builtin_convertvector(v, F8) - __builtin_convertvector(S - centre * v, F8) * f);
    }
#endif
    for (; x < cols; ++x) {
        int32_t S = 0;
        for (int32_t j = 0; j < taps; ++j) S += t(j) * V[x + j];
        const int32_t v = row[x];
        // The pixel's own share is taken out of S first. A flat 100 with radius 5 and factor
        // 1/1500 has S = 129600 and centre * v = 3600, so 84 is subtracted and 16 is left.
        out[x] = static_cast<float>(v) - static_cast<float>(S - centre * v) * factor;
    }
}

#if ZV_WIDE
ZV_WIDE_TARGET void FlattenRow32Wide(const uint8_t* image, const uint8_t* padded, float factor, int32_t y, int32_t cols,
                                     int32_t r, int32_t* V, float* F) {
    FlattenRow32(image, padded, factor, y, cols, r, V, F);
}
#endif

// How the border of the neighbourhood sums is filled: edge repeated, or
// reflected about the edge pixel (the public filter's border).
enum class Border { Mirror, Reflect101 };

// Steps of the flattening on caller sizes; false when memory fails.
bool Flatten(uint8_t* image, float factor, int32_t rows, int32_t cols, int32_t r, Border border = Border::Mirror) {
    if (rows < 1 || cols < 1) return true;
    const int32_t pc = cols + 2 * r;
    const size_t n = Area(rows, cols);
    Buf<float> F(n);
    Buf<uint8_t> padded(Area(rows + 2 * r, pc));
    Buf<int64_t> V(static_cast<size_t>(pc));
    if (!F || !padded || !V) return false;
    if (border == Border::Reflect101)
        ZvReflect101Fill_u8(image, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols),
                            static_cast<uint16_t>(r), padded.get());
    else
        FillMirror(image, rows, cols, r, padded.get());
    float m = 102400.0f;
    // Full-scale sums reach 2012072655 at radius 52, but 2168279280 at radius 53, past the
    // 2147483647 an int32_t holds.
    if (r <= kMaxRadius32) {
        // The 64-bit row buffer holds the 32-bit sums.
        auto* V32 = reinterpret_cast<int32_t*>(V.get());
        for (int32_t y = 0; y < rows; ++y) {
#if ZV_WIDE
            if (zvsimd::Wide())
                FlattenRow32Wide(image, padded.get(), factor, y, cols, r, V32, F.get());
            else
#endif
                FlattenRow32(image, padded.get(), factor, y, cols, r, V32, F.get());
        }
        for (size_t i = 0; i < n; ++i) m = std::min(m, F[i]);
    } else {
        const int32_t taps = 2 * r + 1;
        const int32_t centre = (r + 1) * (r + 1);
        auto t = [r](int32_t i) { return std::min(i + 1, 2 * r + 1 - i); };
        // Weighted sums grow with the fourth power of the radius: 64 bits hold
        // them for every radius taken.
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < pc; ++x) {
                int64_t s = 0;
                for (int32_t i = 0; i < taps; ++i)
                    s += t(i) * padded[static_cast<size_t>(y + i) * static_cast<size_t>(pc) + static_cast<size_t>(x)];
                V[x] = s;
            }
            for (int32_t x = 0; x < cols; ++x) {
                int64_t S = 0;
                for (int32_t j = 0; j < taps; ++j) S += t(j) * V[x + j];
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
                const int32_t v = image[i];
                F[i] = static_cast<float>(v) - static_cast<float>(S - static_cast<int64_t>(centre) * v) * factor;
                m = std::min(m, F[i]);
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const float d = F[i] - m;
        // d is not negative, as m is the minimum. 255 + 0.5 still truncates to 255; a pixel with a
        // larger d keeps its input level.
        if (d <= 255.0f) image[i] = static_cast<uint8_t>(d + 0.5f);
    }
    return true;
}

// One percent rounded to nearest: 1260 gives 13, and a count below 50 gives 0.
uint32_t Percent(uint32_t count) { return static_cast<uint32_t>(count * 0.01 + 0.5); }

}  // namespace

extern "C" {

bool ZvHistPeakRange(const uint32_t* h, uint16_t* hi, uint16_t* lo, uint16_t* peakOut) {
    if (h == nullptr || hi == nullptr || lo == nullptr || peakOut == nullptr) return false;
    int32_t peak = 2;
    uint32_t best = 10;
    int32_t countdown = 0;
    // The range keeps j - 2 and j + 2 inside the 256 bins. A peak needs more than 10 counts;
    // without one, level 2 stands.
    for (int32_t j = 2; j <= 252; ++j) {
        if (h[j] > best && h[j] >= h[j - 2] && h[j] >= h[j - 1] && h[j] >= h[j + 1] && h[j] >= h[j + 2]) {
            peak = j;
            best = h[j];
            // A peak at 40 lets the search run on to 90: a higher local peak up to there replaces
            // it and restarts the count, a later one is not seen.
            countdown = 1;
        } else if (countdown > 0 && ++countdown >= 51) {
            break;
        }
    }
    // The fade-out searches work on their own copy of the counts (on the
    // stack: the search cannot run out of memory).
    uint32_t w[256];
    std::copy(h, h + 256, w);
    int32_t high = peak + 1, low = peak - 1;
    uint32_t d = 1;
    bool lowFound = false;
    if (peak >= 5) {
        d = Percent(w[peak]);
        const uint32_t f = std::max<uint32_t>(3, d), g = std::max<uint32_t>(2, d);
        // Walks down from the peak to the first level where bins m and m - 1 are below g and the
        // bins from 4 to m are all below f. For a peak of 1000 both limits are 10.
        for (int32_t m = peak - 1; m >= 4 && !lowFound; --m) {
            bool ok = w[m - 1] < g && w[m] < g;
            for (int32_t k = 4; k <= m && ok; ++k) ok = w[k] < f;
            if (ok) {
                low = m;
                lowFound = true;
            }
        }
    }
    // Bins 3 to 1 are tried next, with the limit held at 1 or above so that a small peak can still
    // match empty bins; level 0 is the last resort.
    if (!lowFound) {
        low = 0;
        for (int32_t l = std::min(peak - 1, 3); l >= 1; --l)
            if (w[l] <= std::max<uint32_t>(d, 1)) {
                low = l;
                break;
            }
    }
    bool highFound = false;
    uint32_t x = 1;
    if (peak < 249) {
        x = Percent(w[peak]);
        // Five bins in a row must lie below 1% of the peak; m + 4 ends at 253. A peak under 50
        // counts makes x 0, which no count is below, so the fallback search decides.
        for (int32_t m = peak + 1; m <= 249 && !highFound; ++m) {
            bool ok = true;
            for (int32_t k = m; k <= m + 4 && ok; ++k) ok = w[k] < x;
            if (ok) {
                high = m;
                highFound = true;
            }
        }
    }
    if (!highFound) {
        high = 255;
        for (int32_t i = std::max(250, peak + 1); i <= 254; ++i)
            if (w[i] <= std::max<uint32_t>(x, 1)) {
                high = i;
                break;
            }
    }
    *hi = static_cast<uint16_t>(high);
    *lo = static_cast<uint16_t>(low);
    *peakOut = static_cast<uint16_t>(peak);
    return true;
}

bool ZvHistContrastStretch(uint8_t* image, uint16_t width, uint16_t height, float gain) {
    if (image == nullptr) return false;
    const size_t n = Area(width, height);
    uint32_t h[256] = {};
    for (size_t i = 0; i < n; ++i) h[image[i]] += 1;
    uint16_t hi = 0, lo = 0, peak = 0;
    if (!ZvHistPeakRange(h, &hi, &lo, &peak)) return false;
    const int32_t hi2 = hi > lo ? hi : lo + 1;
    // With gain 0.75, lo 80 and hi 180, g is 191.25 / 100 = 1.9125; level 180 then lies 50 above
    // the centre 130 and maps to 223.
    float g = gain * 255.0f / static_cast<float>(hi2 - lo);
    // A gain that is not a number stretches like the smallest gain.
    if (g >= 100.0f) g = 100.0f;
    else if (!(g >= 1.0f)) g = 1.0f;
    const float centre = static_cast<float>(lo + hi2) * 0.5f;
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = static_cast<int32_t>((static_cast<float>(image[i]) - centre) * g + 128.0f);
        image[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    return true;
}

bool ZvSpaFilterCore(uint8_t* image, float factor, uint16_t rows, uint16_t cols, uint16_t radius) {
    if (image == nullptr || radius > kMaxRadius) return false;
    return Flatten(image, factor, rows, cols, radius);
}

// Reflecting about the edge reads up to radius pixels inward, image row radius for padded row 0,
// so both sides must exceed the radius.
bool ZvSpaFlattenReflect101(uint8_t* image, float factor, uint16_t rows, uint16_t cols, uint16_t radius) {
    if (image == nullptr || radius > kMaxRadius || rows <= radius || cols <= radius) return false;
    return Flatten(image, factor, rows, cols, radius, Border::Reflect101);
}

bool ZvPadReflect_u8(const uint8_t* image, uint8_t** padded, uint16_t rows, uint16_t cols, uint16_t radius) {
    if (image == nullptr || padded == nullptr) return false;
    *padded = nullptr;
    const size_t bytes = Area(rows + 2 * radius, cols + 2 * radius);
    if (bytes > static_cast<size_t>(INT32_MAX)) return false;
    uint8_t* p = zvt::TakeBlock<uint8_t>(bytes);
    if (p == nullptr) return false;
    if (rows > 0 && cols > 0) FillMirror(image, rows, cols, radius, p);
    *padded = p;
    return true;
}

bool ZvSpaFilter(uint8_t* image) {
    const ST_SpaFilterParams prm = ZvSpaFilterParams;
    // Radius 0 is refused because the divisor of the factor would be 0.
    if (image == nullptr || prm.radius == 0 || prm.radius > kMaxRadius) return false;
    const int32_t r = prm.radius;
    // Radius 5 gives a divisor of 120 * 10 = 1200; with strength 20 the factor is 0.8 / 1200,
    // about 0.00067.
    const float factor = static_cast<float>(prm.strength) * 0.04f /
                         static_cast<float>(((2 * r + 1) * (2 * r + 1) - 1) * 2 * r);
    if (!Flatten(image, factor, prm.rows, prm.cols, r)) return false;
    return ZvHistContrastStretch(image, prm.rows, prm.cols, prm.gain);
}

// Takes the columns first, the reverse of the record's field order.
void ZvSetSpaFilterSize(uint16_t cols, uint16_t rows) {
    ZvSpaFilterParams.cols = cols;
    ZvSpaFilterParams.rows = rows;
}

void ZvSetSpaFilterRadius(uint16_t radius) { ZvSpaFilterParams.radius = radius; }

// The value is stored as given; ZvHistContrastStretch limits the slope it derives from the gain,
// not the gain itself.
float ZvSetSpaFilterGain(float gain) {
    ZvSpaFilterParams.gain = gain;
    return gain;
}

}  // extern "C"
