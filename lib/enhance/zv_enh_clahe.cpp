#include "enhance/zv_enh_clahe.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_simd.h"
#include "enhance/zv_enh_scratch.h"

using zve::Buf;

namespace {

// std::round (halves away from zero) without the library call: exact for
// every float. Values of 2^23 and beyond are whole already; below, the
// fraction v - trunc(v) is exact.
inline float RoundAway(float v) {
    if (!(std::fabs(v) < 8388608.0f)) return std::round(v);
    const float t = static_cast<float>(static_cast<int32_t>(v));
    const float f = v - t;
    return t + (f >= 0.5f ? 1.0f : 0.0f) - (f <= -0.5f ? 1.0f : 0.0f);
}

#if ZV_SIMD
// RoundAway on eight lanes whose magnitude stays below 2^31 (there the
// truncation through 32-bit integers is exact, and values from 2^23 on are
// whole, so their fraction is 0).
ZV_VEC_INLINE zvsimd::F8 RoundAway8(zvsimd::F8 v) {
    using namespace zvsimd;
    const F8 t = __builtin_convertvector(__builtin_convertvector(v, I8), F8);
    const F8 f = v - t;
    const F8 one = Splat(1.0f), zero = Splat(0.0f);
    return t + (f >= Splat(0.5f) ? one : zero) - (f <= Splat(-0.5f) ? one : zero);
}
#endif

// 3-tap mean of bins 1..bins-2 (bins <= 256) from a copy on the stack, so
// it cannot fail. Only 256-bin maps are smoothed the way the tile code
// expects, other bin counts use the same rule over their own length.
template <typename T>
void Smooth3(T* h, uint32_t bins) {
    if (bins < 3) return;
    T copy[256];
    std::memcpy(copy, h, bins * sizeof(T));
#if ZV_SIMD
    if constexpr (sizeof(T) == 4) {
        // Every three-bin sum below 2^31: the sums, their single-precision
        // values and the rounding are formed eight bins at a time, exactly
        // as the running sum below forms them one by one.
        bool small = true;
        for (uint32_t k = 0; k < bins; ++k) {
            const int64_t c = static_cast<int64_t>(copy[k]);
            small = small && c < (int64_t{1} << 29) && c > -(int64_t{1} << 29);
        }
        if (small) {
            using namespace zvsimd;
            uint32_t k = 1;
            for (; k + 8 < bins; k += 8) {
                const I8 sum = Load<I8>(copy + k - 1) + Load<I8>(copy + k) + Load<I8>(copy + k + 1);
                const F8 v = RoundAway8(__builtin_convertvector(sum, F8) * Splat(0.33333334f));
                Store(h + k, __builtin_convertvector(v, I8));
            }
            for (; k + 1 < bins; ++k) {
                const int64_t sum = static_cast<int64_t>(copy[k - 1]) + copy[k] + copy[k + 1];
                h[k] = static_cast<T>(RoundAway(static_cast<float>(sum) * 0.33333334f));
            }
            return;
        }
    }
#endif
    int64_t sum = static_cast<int64_t>(copy[0]) + copy[1] + copy[2];
    for (uint32_t k = 1; k + 1 < bins; ++k) {
        if (k > 1) sum += static_cast<int64_t>(copy[k + 1]) - static_cast<int64_t>(copy[k - 2]);
        h[k] = static_cast<T>(RoundAway(static_cast<float>(sum) * 0.33333334f));
    }
}

#if ZV_SIMD
// Mapped values of running sums below 2^24, eight at a time; returns how
// many bins it wrote (a multiple of 8).
ZV_VEC_INLINE uint32_t MapRunBody(const uint32_t* sums, uint32_t n, uint8_t min, uint8_t max, float scale,
                                  uint32_t* h) {
    using namespace zvsimd;
    const F8 lo = Splat(static_cast<float>(min)), sc = Splat(scale), zero = Splat(0.0f);
    const I8 top = {max, max, max, max, max, max, max, max};
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const F8 sf = __builtin_convertvector(Load<I8>(sums + i), F8);
        F8 v = RoundAway8(lo + sf * sc);
        v = zero < v ? v : zero;
        const I8 m = __builtin_convertvector(v, I8);
        Store(h + i, m < top ? m : top);
    }
    return i;
}

#if ZV_WIDE
ZV_WIDE_TARGET uint32_t MapRunWide(const uint32_t* sums, uint32_t n, uint8_t min, uint8_t max, float scale,
                                   uint32_t* h) {
    return MapRunBody(sums, n, min, max, scale, h);
}
#endif

uint32_t MapRun(const uint32_t* sums, uint32_t n, uint8_t min, uint8_t max, float scale, uint32_t* h) {
#if ZV_WIDE
    if (zvsimd::Wide()) return MapRunWide(sums, n, min, max, scale, h);
#endif
    return MapRunBody(sums, n, min, max, scale, h);
}
#endif

}  // namespace

extern "C" {

void ZvClaheMakeLut(uint8_t* lut, uint8_t min, uint8_t max, uint32_t bins) {
    if (lut == nullptr || max < min) return;
    const uint32_t q = bins / (static_cast<uint32_t>(max - min) + 1u);
    for (uint32_t v = min; v <= max; ++v) lut[v] = static_cast<uint8_t>(q * (v - min));
}

void ZvClaheMakeHistogram(const uint8_t* tile, uint32_t stride, uint32_t tileWidth, uint32_t tileHeight,
                          uint32_t bins, const uint8_t* lut, uint32_t* histogram) {
    if (tile == nullptr || lut == nullptr || histogram == nullptr) return;
    for (uint32_t b = 0; b < bins; ++b) histogram[b] = 0;
    for (uint32_t y = 0; y < tileHeight; ++y) {
        const uint8_t* row = tile + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < tileWidth; ++x) {
            const uint8_t b = lut[row[x]];
            if (b < bins) histogram[b] += 1;
        }
    }
}

int32_t ZvHistSmooth3(int32_t* histogram) {
    if (histogram == nullptr) return -1;
    Smooth3(histogram, 256);
    return 0;
}

void ZvClaheClipHistogram(uint32_t* h, uint32_t bins, uint32_t limit) {
    if (h == nullptr || bins == 0) return;
    int64_t excess = 0;
    for (uint32_t b = 0; b < bins; ++b)
        if (h[b] > limit) excess += static_cast<int64_t>(h[b]) - limit;
    const int64_t incr = excess / bins;
    const int64_t upper = static_cast<int64_t>(limit) - incr;
    for (uint32_t b = 0; b < bins; ++b) {
        if (h[b] > limit) {
            h[b] = limit;
        } else if (static_cast<int64_t>(h[b]) > upper) {
            excess -= static_cast<int64_t>(limit) - h[b];
            h[b] = limit;
        } else {
            h[b] = static_cast<uint32_t>(h[b] + incr);
            excess -= incr;
        }
    }
    while (excess > 0) {
        // Counts that no bin can take any more are dropped rather than swept
        // for ever.
        bool room = false;
        for (uint32_t b = 0; b < bins && !room; ++b) room = h[b] < limit;
        if (!room) break;
        for (uint32_t start = 0; start < bins && excess > 0; ++start) {
            const uint32_t step = std::max<uint32_t>(1u, static_cast<uint32_t>(bins / static_cast<uint64_t>(excess)));
            for (uint32_t b = start; b < bins && excess > 0; b += step)
                if (h[b] < limit) {
                    h[b] += 1;
                    excess -= 1;
                }
        }
    }
}

void ZvClaheMapHistogram(uint32_t* h, uint8_t min, uint8_t max, uint32_t bins, uint32_t pixelCount) {
    if (h == nullptr || pixelCount == 0) return;
    const float scale = static_cast<float>(max - min) / static_cast<float>(pixelCount);
    uint32_t s = 0;
    uint32_t i = 0;
#if ZV_SIMD
    // Running sums first (in order), then the mapping eight bins at a time
    // while the sums stay below 2^24 (exact as floats, like the scalar
    // conversion of the same sums).
    if (bins <= 256) {
        uint32_t sums[256];
        uint32_t n = 0;
        for (; n < bins; ++n) {
            s += h[n];
            sums[n] = s;
            if (s >= (1u << 24)) break;
        }
        i = MapRun(sums, n, min, max, scale, h);
        s = i == 0 ? 0 : sums[i - 1];
    }
#endif
    for (; i < bins; ++i) {
        s += h[i];
        const float v = RoundAway(static_cast<float>(min) + static_cast<float>(s) * scale);
        h[i] = std::min(static_cast<uint32_t>(max), static_cast<uint32_t>(std::max(0.0f, v)));
    }
}

void ZvClaheInterpolate(uint8_t* region, uint32_t stride, const uint32_t* LU, const uint32_t* RU,
                        const uint32_t* LB, const uint32_t* RB, uint32_t w, uint32_t h, const uint8_t* lut) {
    if (region == nullptr || LU == nullptr || RU == nullptr || LB == nullptr || RB == nullptr || lut == nullptr ||
        w == 0 || h == 0)
        return;
    const float recip = 1.0f / static_cast<float>(w * h);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t yi = h - y;
        uint8_t* row = region + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t xi = w - x;
            const uint8_t b = lut[row[x]];
            const uint32_t v = yi * (xi * LU[b] + x * RU[b]) + y * (xi * LB[b] + x * RB[b]);
            row[x] = static_cast<uint8_t>(RoundAway(static_cast<float>(v) * recip));
        }
    }
}

int32_t ZvImgClahe(uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint8_t max, uint32_t nx,
                   uint32_t ny, uint32_t bins, float clip) {
    // Tile areas are 32-bit: sides are held to 16 bits like the other
    // entries of the equalisation.
    if (image == nullptr || nx < 2 || ny < 2 || width == 0 || height == 0 || width > 65535 || height > 65535 ||
        width % nx != 0 || height % ny != 0 || !(clip < 1.0f))
        return -1;
    if (bins == 0) bins = 256;
    Buf<uint32_t> maps(static_cast<size_t>(bins) * nx * ny);
    if (!maps) return -2;
    const uint32_t tw = width / nx, th = height / ny;
    const uint32_t N = tw * th;
    const uint32_t m = static_cast<uint32_t>(std::ceil(static_cast<float>(N) / static_cast<float>(bins)));
    // A negative clip factor could take the limit below 0; it stops at 0
    // (the product is held there first, so -infinity converts too).
    const float extra = std::max(std::round(static_cast<float>(N - m) * clip), -static_cast<float>(m) - 1.0f);
    const int64_t lim = static_cast<int64_t>(m) + static_cast<int64_t>(extra);
    const uint32_t limit = static_cast<uint32_t>(std::max<int64_t>(0, lim));
    uint8_t lut[256] = {};
    ZvClaheMakeLut(lut, min, max, bins);
    for (uint32_t j = 0; j < ny; ++j)
        for (uint32_t k = 0; k < nx; ++k) {
            uint32_t* map = maps.get() + static_cast<size_t>(j * nx + k) * bins;
            const uint8_t* tile = image + static_cast<size_t>(j) * th * width + static_cast<size_t>(k) * tw;
            ZvClaheMakeHistogram(tile, width, tw, th, bins, lut, map);
            Smooth3(map, std::min<uint32_t>(bins, 256));
            ZvClaheClipHistogram(map, bins, limit);
            ZvClaheMapHistogram(map, min, max, bins, N);
        }
    auto mapAt = [&](uint32_t row, uint32_t col) { return maps.get() + static_cast<size_t>(row * nx + col) * bins; };
    size_t top = 0;
    for (uint32_t i = 0; i <= ny; ++i) {
        const uint32_t subH = (i == 0 || i == ny) ? th / 2 : th;
        const uint32_t up = i == 0 ? 0 : (i == ny ? ny - 1 : i - 1);
        const uint32_t down = i == 0 ? 0 : (i == ny ? ny - 1 : i);
        size_t left = 0;
        for (uint32_t jx = 0; jx <= nx; ++jx) {
            const uint32_t subW = (jx == 0 || jx == nx) ? tw / 2 : tw;
            const uint32_t l = jx == 0 ? 0 : (jx == nx ? nx - 1 : jx - 1);
            const uint32_t r = jx == 0 ? 0 : (jx == nx ? nx - 1 : jx);
            ZvClaheInterpolate(image + top * width + left, width, mapAt(up, l), mapAt(up, r), mapAt(down, l),
                               mapAt(down, r), subW, subH, lut);
            left += subW;
        }
        top += subH;
    }
    return 0;
}

int32_t ZvPadReflectInto_u8(const uint8_t* image, uint16_t width, uint16_t height, uint16_t pad, uint8_t* padded) {
    if (image == nullptr || padded == nullptr) return -1;
    // An empty image has nothing to mirror into a border.
    if (width == 0 || height == 0) return pad == 0 ? 0 : -1;
    const int32_t pw = width + 2 * pad;
    for (int32_t y = 0; y < height + 2 * pad; ++y) {
        const uint8_t* src = image + static_cast<size_t>(zve::MirrorIndex(y - pad, height)) * width;
        uint8_t* out = padded + static_cast<size_t>(y) * static_cast<size_t>(pw);
        for (int32_t x = 0; x < pad; ++x) out[x] = src[zve::MirrorIndex(x - pad, width)];
        std::memcpy(out + pad, src, width);
        for (int32_t x = pad + width; x < pw; ++x) out[x] = src[zve::MirrorIndex(x - pad, width)];
    }
    return 0;
}

int32_t ZvImgClaheMirror12(uint8_t* image, int32_t width, uint32_t height, float clip) {
    if (image == nullptr || !(clip < 1.0f) || width < 1 || height < 1 || width > 65535 || height > 65535)
        return -1;
    const uint32_t p = 12u - ((height % 24u) >> 1);
    const uint32_t W = static_cast<uint32_t>(width) + 2 * p, H = height + 2 * p;
    Buf<uint8_t> padded(static_cast<size_t>(W) * H);
    if (!padded) return -2;
    ZvPadReflectInto_u8(image, static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint16_t>(p),
                        padded.get());
    if (ZvImgClahe(padded.get(), W, H, 0, 255, 12, 12, 256, clip) != 0) return -4;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(image + static_cast<size_t>(y) * static_cast<size_t>(width),
                    padded.get() + static_cast<size_t>(y + p) * W + p, static_cast<size_t>(width));
    return 0;
}

}  // extern "C"
