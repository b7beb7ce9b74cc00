/*
 * Remaps the levels of an 8-bit image through a contrast curve centred on the mean level of a
 * blurred copy. Prepare runs first in each version and leaves the blurred plane in dst, where the
 * histogram is taken; a level range, a centre and a 256-entry table follow from it. Apply then
 * reads the unblurred src and overwrites dst, so the blur shapes the curve but not the output's
 * detail. Two versions share Lomo and pass in their own range and curve, while the third smooths
 * its histogram and sets its range itself.
 */
#include "enhance/zv_enh_lomo.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "enhance/zv_enh_scratch.h"
#include "quality/zv_scratch.h"

using zvq::Scratch;

namespace {

// Checks, creation of dst and the blur (step 1). 0 to go on, else the result.
int32_t Prepare(const ST_Image* src, ST_Image** dst, uint32_t blurRadius) {
    if (src == nullptr || dst == nullptr || src->imageData == nullptr || src->depth != DEPTH_8U || src->width < 1 ||
        src->height < 1 || src->widthStep < src->width) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvLomoU8Image.........input image is not reliable\n");
        return -1;
    }
    // An image created here stays in *dst even if the blur then runs out of memory, so the caller
    // has to release it on that failure too.
    if (*dst == nullptr) {
        // The initialiser gives height first, then width.
        ST_Size size{src->height, src->width};
        *dst = ZvCreateImage(&size, DEPTH_8U);
        if (*dst == nullptr) return -1;
    }
    ST_Image* d = *dst;
    if (d->width != src->width || d->height != src->height) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvLomoU8Image.........size not reliable\n");
        return -2;
    }
    if (d->imageData == nullptr || d->depth != DEPTH_8U || d->widthStep < d->width) return -1;
    const int32_t W = src->width, H = src->height;
    const size_t ss = (size_t)src->widthStep, ds = (size_t)d->widthStep;
    if (blurRadius < 1) {
        // Rows are copied one by one because the two strides may differ.
        for (int32_t y = 0; y < H; ++y) std::memcpy(d->imageData + y * ds, src->imageData + y * ss, (size_t)W);
        return 0;
    }
    // A radius beyond the image's larger side (or 4096) is taken as that: the
    // window then spans the whole mirrored image, and the work follows the
    // image, not the parameter.
    uint32_t cap = (uint32_t)(W > H ? W : H);
    if (cap > 4096) cap = 4096;
    const int32_t r = (int32_t)(blurRadius > cap ? cap : blurRadius);
    const int32_t w = 2 * r + 1;
    const size_t PW = (size_t)W + 2 * (size_t)r, PH = (size_t)H + 2 * (size_t)r;
    Scratch<uint8_t> pad(PW * PH);
    Scratch<uint32_t> col(PW);
    if (!pad || !col) return -1;  // dst not written
    zvt::BorderCopy(zvt::BorderRule::Reflect101, src->imageData, H, W, r, r, (int32_t)PH, (int32_t)PW, PW, pad.get(),
                    ss);
    // Each entry of col is the sum of one padded column over the w rows of the current window;
    // this fills it for output row 0.
    for (size_t x = 0; x < PW; ++x) {
        uint32_t s = 0;
        for (size_t y = 0; y < (size_t)w; ++y) s += pad[y * PW + x];
        col[x] = s;
    }
    const float area = (float)w * (float)w;
    for (size_t y = 0; y < (size_t)H; ++y) {
        // Moving down a row adds the entering row and drops the leaving one: with w = 5 and y = 1,
        // row 5 comes in and row 0 goes out. The work per pixel thus does not grow with the
        // radius.
        if (y > 0)
            for (size_t x = 0; x < PW; ++x) col[x] += (uint32_t)pad[(y + (size_t)w - 1) * PW + x] - pad[(y - 1) * PW + x];
        // S starts afresh on each row, so float rounding cannot build up down the image. Sums are
        // exact up to w = 255 (at most 16581375, below 2^24); wider windows may round, and the
        // clamp below absorbs any overshoot.
        float S = 0.0f;
        for (size_t x = 0; x < (size_t)w; ++x) S += (float)col[x];
        uint8_t* out = d->imageData + y * ds;
        for (size_t x = 0; x < (size_t)W; ++x) {
            if (x > 0) S = S - (float)col[x - 1] + (float)col[x + (size_t)w - 1];
            const float m = S / area;
            out[x] = m >= 255.0f ? 255 : m <= 0.0f ? 0 : (uint8_t)(int32_t)m;
        }
    }
    return 0;
}

// Counts are added to h, so the caller must pass it zeroed.
void Histogram(const ST_Image* img, int32_t* h) {
    for (int32_t y = 0; y < img->height; ++y) {
        const uint8_t* row = img->imageData + (size_t)y * (size_t)img->widthStep;
        for (int32_t x = 0; x < img->width; ++x) ++h[row[x]];
    }
}

int32_t MeanLevel(const int32_t* h, int32_t lo, int32_t hi) {
    if (lo > hi) return 127;
    uint64_t s = 0, H = 0;
    for (int32_t k = lo; k <= hi; ++k) {
        s += (uint64_t)k * (uint32_t)h[k];
        H += (uint32_t)h[k];
    }
    // An empty range or one without pixels yields the middle level 127, avoiding a division by
    // zero.
    if (H == 0) return 127;
    // Adding half the count rounds to nearest: one pixel at 10 and one at 11 give (21 + 1) / 2 =
    // 11.
    return (int32_t)((s + H / 2) / H);
}

// S-curve through 128 at level g, where L times scale sets its width. With g = 100, L = 100 and
// scale 0.1, level 110 has z = -1 and maps to 187. A scale of +0 makes a hard step, 0 below g and
// 255 above, and a negative one turns the curve round. L must not be 0.
int32_t Logistic(int32_t k, int32_t g, int32_t L, float scale) {
    const float z = -((float)(k - g) / (float)L) / scale;
    double c = 256.0 / (1.0 + std::pow(2.7182817459106445, (double)z));
    // A zero scale at the centre level gives 0/0: take the curve's centre.
    if (std::isnan(c)) c = 128.0;
    const double v = c + 0.5;
    return v >= 255.0 ? 255 : (int32_t)v;
}

void Apply(const ST_Image* src, ST_Image* dst, const int32_t* table) {
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = src->imageData + (size_t)y * (size_t)src->widthStep;
        uint8_t* d = dst->imageData + (size_t)y * (size_t)dst->widthStep;
        for (int32_t x = 0; x < src->width; ++x) d[x] = (uint8_t)table[s[x]];
    }
}

// An empty histogram leaves lo = 256 above hi = -1, the state MeanLevel and Lomo test for.
void OccupiedRange(const int32_t* h, int32_t* lo, int32_t* hi) {
    *lo = 256;
    *hi = -1;
    for (int32_t k = 0; k < 256; ++k)
        if (h[k]) {
            if (*lo == 256) *lo = k;
            *hi = k;
        }
}

// Level where the count accumulated down from `from` first reaches t (0 when
// it never does), and up from 0 (255 when it never does).
int32_t WalkDown(const int32_t* h, int32_t from, int64_t t) {
    // A target of 0 is met at the first level looked at, even an empty one, so an image of fewer
    // than 10 pixels gets the range 0..255 in ZvLomoU8Image_v1.
    int64_t acc = 0;
    for (int32_t k = from; k >= 0; --k) {
        acc += h[k];
        if (acc >= t) return k;
    }
    return 0;
}
int32_t WalkUp(const int32_t* h, int64_t t) {
    int64_t acc = 0;
    for (int32_t k = 0; k < 256; ++k) {
        acc += h[k];
        if (acc >= t) return k;
    }
    return 255;
}

// The run both first versions share: blur, histogram, the version's range,
// then a table over it by the version's curve (flat above the range).
template <typename Range, typename Curve>
int32_t Lomo(const ST_Image* src, ST_Image** dst, uint32_t blurRadius, Range range, Curve curve) {
    const int32_t r = Prepare(src, dst, blurRadius);
    if (r != 0) return r;
    int32_t h[256] = {}, table[256] = {};
    Histogram(*dst, h);
    int32_t lo, hi;
    range(h, &lo, &hi);
    const int32_t g = MeanLevel(h, lo, hi);
    // The range comes from the blurred plane, but src can hold levels outside it, so the table has
    // to answer for all 256; those below lo stay 0.
    if (lo <= hi) {
        const int32_t L = hi - lo + 1;
        for (int32_t k = lo; k <= hi; ++k) table[k] = curve(k, g, L, lo);
        for (int32_t k = hi + 1; k < 256; ++k) table[k] = table[hi];
    }
    Apply(src, *dst, table);
    return 0;
}

}  // namespace

extern "C" {

int32_t ZvLomoU8Image(const ST_Image* src, ST_Image** dst, float curveScale, uint32_t blurRadius,
                      uint8_t robustRange) {
    return Lomo(
        src, dst, blurRadius,
        [robustRange](const int32_t* h, int32_t* lo, int32_t* hi) {
            OccupiedRange(h, lo, hi);
            // With pure white present the robust range ends at the highest occupied level up to
            // 250, so clipped pixels do not widen it: levels 20, 180 and 255 give hi = 180 and L =
            // 161. If nothing lies at or below 250, hi stays 255.
            if (h[255] != 0) {
                *hi = 255;
                if (robustRange != 0)
                    for (int32_t k = 250; k >= 0; --k)
                        if (h[k]) {
                            *hi = k;
                            break;
                        }
            }
        },
        [curveScale](int32_t k, int32_t g, int32_t L, int32_t) { return Logistic(k, g, L, curveScale); });
}

int32_t ZvLomoU8Image_v1(const ST_Image* src, ST_Image** dst, float curveScale, uint32_t blurRadius,
                         uint8_t robustRange) {
    return Lomo(
        src, dst, blurRadius,
        [src, robustRange](const int32_t* h, int32_t* lo, int32_t* hi) {
            if (robustRange != 0) {
                const uint64_t n = (uint64_t)src->width * (uint64_t)src->height;
                // A tenth of the pixels is passed over at each end before a level counts as the
                // edge of the range.
                const int64_t t = (int64_t)((double)n * 0.1);
                *hi = WalkDown(h, 255, t);
                *lo = WalkUp(h, t);
            } else {
                OccupiedRange(h, lo, hi);
            }
        },
        // A dark start gives the straight ramp in place of the curve.
        [curveScale](int32_t k, int32_t g, int32_t L, int32_t lo) {
            // The ramp is used when lo is above 60 or curveScale is not positive. It scales k
            // itself, not k - lo, so with L = 200 level 100 gives 128 and levels from L upwards
            // give 255.
            const float scale = lo > 60 ? 0.0f : curveScale;
            if (scale > 0.0f) return Logistic(k, g, L, scale);
            const float v = (float)k / (float)L * 256.0f;
            return v >= 255.0f ? 255 : (int32_t)v;
        });
}

int32_t ZvLomoU8Image_v2(const ST_Image* src, ST_Image** dst, float curveScale, uint32_t blurRadius) {
    const int32_t r = Prepare(src, dst, blurRadius);
    if (r != 0) return r;
    int32_t raw[256] = {}, s[256], table[256] = {};
    Histogram(*dst, raw);
    std::memcpy(s, raw, sizeof(s));
    for (int32_t pass = 0; pass < 2; ++pass) {
        int32_t prev[256];
        // Each pass reads a copy because s[k - 1] has already been replaced when level k is
        // computed. Levels 0 and 255 keep their raw counts.
        std::memcpy(prev, s, sizeof(prev));
        for (int32_t k = 1; k < 255; ++k) s[k] = (prev[k - 1] + 2 * prev[k] + prev[k + 1]) >> 2;
    }
    const double n = (double)src->width * (double)src->height;
    int32_t peakLevel = 255, peak = s[255];
    // The scan runs downwards with >=, so of equal peaks the lowest level wins.
    for (int32_t k = 254; k >= 201; --k)
        if (s[k] >= peak) {
            peak = s[k];
            peakLevel = k;
        }
    int32_t top = 255;
    // A bright peak holding over a fifth of the pixels is cut off at the first level below it with
    // a count under both limits, or at 200 if there is none. With n = 1000, a peak of 300 at 240,
    // then 260 and 190, the limits are 200 and 255 and top becomes 238.
    if ((double)peak > 0.2 * n && peakLevel > 200) {
        top = 200;
        for (int32_t k = peakLevel; k > 200; --k)
            if ((double)s[k] < 0.2 * n && (double)s[k] < 0.85 * (double)peak) {
                top = k;
                break;
            }
    }
    // The shifts above drop remainders and top may exclude levels, so the tenth is taken from what
    // is left in s, not from n.
    int64_t T = 0;
    for (int32_t k = 0; k <= top; ++k) T += s[k];
    const int64_t t = (int64_t)((double)T * 0.1);
    const int32_t hi = WalkDown(s, top, t);
    const int32_t lo = WalkUp(s, t);
    int32_t L = hi - lo + 1;
    // The floor keeps a narrow range from turning the curve into a near step: lo = 100 and hi =
    // 119 give 20, raised to 50.
    if (L < 50) L = 50;
    const int32_t g = MeanLevel(s, lo, hi);
    // Unlike in Lomo, levels outside lo..hi also follow the curve.
    for (int32_t k = 0; k < 256; ++k) table[k] = Logistic(k, g, L, curveScale);
    Apply(src, *dst, table);
    return 0;
}

}  // extern "C"
