#include "enhance/zv_enh_clahe.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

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

// Hands out the counts cut off above the limit one at a time, sweeping
// the bins with a stride that follows the counts still to place.
template <typename T>
void Redistribute(T* h, uint32_t bins, T limit, int64_t excess) {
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

// Tiles of up to this many pixels take the 256-bin tile path below: every
// three-bin sum, clip quantity and running sum then stays below 2^24, so
// 32-bit lanes hold them and single precision holds them exactly.
constexpr uint32_t kSmallTile = 1u << 20;

// One equalisation call: the tiling, the clip limit, and where the tile maps
// (256 bytes per tile: mapped values never pass 255) and the per-column
// tables of the blend live.
struct ClaheCall {
    const uint8_t* image;
    uint32_t width, nx, ny, bins, tw, th, N, limit;
    uint8_t min, max;
    float scale;
    const uint8_t* lut;
    uint8_t* maps;
    uint32_t* tileWork;  // `bins` counts, for the general tile path
    // Window of the image whose blended values are written to `out`.
    uint32_t cx, cy, cw, ch;
    uint8_t* out;
    uint32_t outStride;
    // lut is the identity (the full range in 256 bins).
    bool identity;
    // Per window column: the two weights and the sub-region width, the
    // reciprocal of the sub-region area (per row band), and a row's four
    // map values; per run of columns between the same two tile columns,
    // its first column and the tiles' offsets into a row of maps.
    uint32_t *xr, *xl, *subW, *runStart, *runOffL, *runOffR;
    float* recip;
    uint32_t* gathered;
};

#if ZV_SIMD
// 32-bit lanes of the tile and blend passes: eight (32-byte vectors) on the
// baseline and AVX2 tiers, sixteen on the AVX-512 tier.
template <int L>
struct Lanes {
    typedef int32_t I __attribute__((vector_size(4 * L)));
    typedef uint32_t U __attribute__((vector_size(4 * L)));
    typedef float F __attribute__((vector_size(4 * L)));
    typedef uint8_t B __attribute__((vector_size(L)));
};

template <typename V>
ZV_VEC_INLINE V SplatV(std::remove_cvref_t<decltype(V{}[0])> x) {
    V v;
    for (size_t i = 0; i < sizeof(V) / sizeof(x); ++i) v[i] = x;
    return v;
}

// RoundAway on whole vectors whose magnitude stays below 2^31.
template <typename F, typename I>
ZV_VEC_INLINE F RoundAwayV(F v) {
    const F t = __builtin_convertvector(__builtin_convertvector(v, I), F);
    const F f = v - t;
    const F one = SplatV<F>(1.0f), zero = SplatV<F>(0.0f);
    return t + (f >= SplatV<F>(0.5f) ? one : zero) - (f <= SplatV<F>(-0.5f) ? one : zero);
}

// RoundAway to whole 32-bit lanes for values from 0 up to 2^31: the
// truncation plus one where the fraction reaches a half (from 2^23 on the
// fraction is 0, as the scalar rounding leaves those values).
template <typename F, typename I>
ZV_VEC_INLINE I RoundAwayNonNeg(F v) {
    const I t = __builtin_convertvector(v, I);
    return t - (v - __builtin_convertvector(t, F) >= SplatV<F>(0.5f));
}

// Running sum across the lanes of one vector.
template <typename I>
ZV_VEC_INLINE I PrefixSum(I x) {
    const I z = {};
    if constexpr (sizeof(I) == 32) {
        x += __builtin_shufflevector(x, z, 8, 0, 1, 2, 3, 4, 5, 6);
        x += __builtin_shufflevector(x, z, 8, 8, 0, 1, 2, 3, 4, 5);
        x += __builtin_shufflevector(x, z, 8, 8, 8, 8, 0, 1, 2, 3);
    } else {
        x += __builtin_shufflevector(x, z, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
        x += __builtin_shufflevector(x, z, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
        x += __builtin_shufflevector(x, z, 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
        x += __builtin_shufflevector(x, z, 16, 16, 16, 16, 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    return x;
}

template <typename I>
ZV_VEC_INLINE I LastLane(I x) {
    if constexpr (sizeof(I) == 32)
        return __builtin_shufflevector(x, x, 7, 7, 7, 7, 7, 7, 7, 7);
    else
        return __builtin_shufflevector(x, x, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15);
}

// L bytes widened to 32-bit lanes and back (low bytes), as interleaves
// with zeros and a byte pick, which the compiler turns into single
// zero-extending moves and packs.
template <int L>
ZV_VEC_INLINE typename Lanes<L>::U WidenBytes(const uint8_t* p) {
    if constexpr (L == 8) {
        return zvsimd::Widen8(p);
    } else {
        typedef uint16_t H16 __attribute__((vector_size(32)));
        typedef uint16_t H32 __attribute__((vector_size(64)));
        const zvsimd::B16 b = zvsimd::Load<zvsimd::B16>(p), z = {};
        const H16 h = reinterpret_cast<H16>(__builtin_shufflevector(
            b, z, 0, 16, 1, 16, 2, 16, 3, 16, 4, 16, 5, 16, 6, 16, 7, 16, 8, 16, 9, 16, 10, 16, 11, 16, 12, 16, 13, 16,
            14, 16, 15, 16));
        const H16 zh = {};
        return reinterpret_cast<typename Lanes<L>::U>(
            static_cast<H32>(__builtin_shufflevector(h, zh, 0, 16, 1, 16, 2, 16, 3, 16, 4, 16, 5, 16, 6, 16, 7, 16, 8,
                                                     16, 9, 16, 10, 16, 11, 16, 12, 16, 13, 16, 14, 16, 15, 16)));
    }
}
template <int L, typename V>
ZV_VEC_INLINE void NarrowBytes(uint8_t* p, V v) {
    if constexpr (L == 8)
        zvsimd::Narrow8(p, reinterpret_cast<zvsimd::U8x32>(v));
    else
        zvsimd::Store(p, __builtin_convertvector(v, typename Lanes<L>::B));
}

template <typename I>
ZV_VEC_INLINE int64_t LaneSum(I x) {
    int64_t s = 0;
    for (size_t i = 0; i < sizeof(I) / 4; ++i) s += x[i];
    return s;
}
#endif

// Histogram, three-bin mean, clip and mapping of one 256-bin tile of at
// most kSmallTile pixels, L bins at a time.
template <int L, bool Identity>
ZV_VEC_INLINE void SmallTileMap(const ClaheCall& c, const uint8_t* tile, uint8_t* map) {
    // Counts at 1..256 with a zero on either side for the three-bin sums.
    int32_t h[264];
    std::memset(h, 0, sizeof h);
    for (uint32_t y = 0; y < c.th; ++y) {
        const uint8_t* row = tile + static_cast<size_t>(y) * c.width;
        for (uint32_t x = 0; x < c.tw; ++x) h[1 + (Identity ? row[x] : c.lut[row[x]])] += 1;
    }
    int32_t s[256];
    const int32_t limit = static_cast<int32_t>(c.limit);
    int64_t excess = 0;
#if ZV_SIMD
    using namespace zvsimd;
    typedef typename Lanes<L>::I I;
    typedef typename Lanes<L>::F F;
    const I lim = SplatV<I>(limit), zero = {};
    {
        // The counts above the limit are summed on the way.
        I acc = zero;
        for (uint32_t k = 0; k < 256; k += L) {
            const I sum = Load<I>(h + k) + Load<I>(h + k + 1) + Load<I>(h + k + 2);
            const I v = RoundAwayNonNeg<F, I>(__builtin_convertvector(sum, F) * SplatV<F>(0.33333334f));
            Store(s + k, v);
            const I d = v - lim;
            acc += d > zero ? d : zero;
        }
        excess = LaneSum(acc);
    }
    // The end bins keep their counts.
    auto over = [limit](int32_t v) { return static_cast<int64_t>(std::max(v - limit, 0)); };
    excess += over(h[1]) - over(s[0]) + over(h[256]) - over(s[255]);
    s[0] = h[1];
    s[255] = h[256];
    // Every bin takes the even share up to the limit; the bins already over
    // it give their share back. Without a share the bins over the limit are
    // cut in the mapping pass: the redistribution below treats them as it
    // treats full bins.
    const int32_t incr = static_cast<int32_t>(excess / 256);
    if (incr > 0) {
        const I add = SplatV<I>(incr);
        I taken = zero;
        for (uint32_t k = 0; k < 256; k += L) {
            const I v = Load<I>(s + k);
            const I up = v + add;
            const I t = up < lim ? up : lim;
            taken += v <= lim ? t - v : zero;
            Store(s + k, t);
        }
        excess -= LaneSum(taken);
    }
#else
    for (uint32_t k = 0; k < 256; ++k)
        s[k] = static_cast<int32_t>(RoundAway(static_cast<float>(h[k] + h[k + 1] + h[k + 2]) * 0.33333334f));
    s[0] = h[1];
    s[255] = h[256];
    for (uint32_t k = 0; k < 256; ++k)
        if (s[k] > limit) excess += s[k] - limit;
    const int32_t incr = static_cast<int32_t>(excess / 256);
    for (uint32_t k = 0; k < 256; ++k) {
        const int32_t t = std::min(s[k] + incr, limit);
        if (s[k] <= limit) excess -= t - s[k];
        s[k] = t;
    }
#endif
    Redistribute(s, 256, limit, excess);

    // Running sums in order, then the mapping of each.
#if ZV_SIMD
    {
        const F lo = SplatV<F>(static_cast<float>(c.min)), sc = SplatV<F>(c.scale), fzero = SplatV<F>(0.0f);
        const I top = SplatV<I>(c.max);
        I carry = zero;
        if (c.min <= c.max) {
            // Levels and the scale are not negative: no value below 0.
            for (uint32_t k = 0; k < 256; k += L) {
                const I v = Load<I>(s + k);
                const I x = PrefixSum(v < lim ? v : lim) + carry;
                carry = LastLane(x);
                const I m = RoundAwayNonNeg<F, I>(lo + __builtin_convertvector(x, F) * sc);
                NarrowBytes<L>(map + k, m < top ? m : top);
            }
        } else {
            for (uint32_t k = 0; k < 256; k += L) {
                const I u = Load<I>(s + k);
                const I x = PrefixSum(u < lim ? u : lim) + carry;
                carry = LastLane(x);
                F v = RoundAwayV<F, I>(lo + __builtin_convertvector(x, F) * sc);
                v = fzero < v ? v : fzero;
                const I m = __builtin_convertvector(v, I);
                NarrowBytes<L>(map + k, m < top ? m : top);
            }
        }
    }
#else
    uint32_t run = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        run += static_cast<uint32_t>(s[k]);
        const float v = RoundAway(static_cast<float>(c.min) + static_cast<float>(run) * c.scale);
        map[k] = static_cast<uint8_t>(std::min(static_cast<uint32_t>(c.max), static_cast<uint32_t>(std::max(0.0f, v))));
    }
#endif
}

// Any bin count and tile size: the step functions one after the other.
void GeneralTileMap(const ClaheCall& c, const uint8_t* tile, uint8_t* map) {
    uint32_t* h = c.tileWork;
    ZvClaheMakeHistogram(tile, c.width, c.tw, c.th, c.bins, c.lut, h);
    Smooth3(h, std::min<uint32_t>(c.bins, 256));
    ZvClaheClipHistogram(h, c.bins, c.limit);
    ZvClaheMapHistogram(h, c.min, c.max, c.bins, c.N);
    // Bins are lut values, below 256 and below `bins`.
    for (uint32_t b = 0; b < std::min<uint32_t>(c.bins, 256); ++b) map[b] = static_cast<uint8_t>(h[b]);
}

// Where a window coordinate falls among the sub-regions of the blend along
// one axis: first half tile, n - 1 whole tiles, last half tile. False past
// the last sub-region (an odd tile side leaves one row or column as it is).
struct Span {
    uint32_t lo, hi, at, size;  // tiles on either side, offset in and size of the sub-region
};
inline bool SpanOf(uint32_t p, uint32_t tile, uint32_t n, Span* s) {
    const uint32_t half = tile / 2;
    if (p < half) {
        *s = {0, 0, p, half};
        return true;
    }
    const uint32_t k = (p - half) / tile;
    if (k + 1 < n) {
        *s = {k, k + 1, p - half - k * tile, tile};
        return true;
    }
    const uint32_t q = p - half - (n - 1) * tile;
    if (q >= half) return false;
    *s = {n - 1, n - 1, q, half};
    return true;
}

template <int L>
ZV_VEC_INLINE void ClaheBody(const ClaheCall& c) {
    const bool small = c.bins == 256 && c.N <= kSmallTile;
    for (uint32_t j = 0; j < c.ny; ++j)
        for (uint32_t k = 0; k < c.nx; ++k) {
            const uint8_t* tile = c.image + static_cast<size_t>(j) * c.th * c.width + static_cast<size_t>(k) * c.tw;
            uint8_t* map = c.maps + (static_cast<size_t>(j) * c.nx + k) * 256;
            if (small && c.identity)
                SmallTileMap<L, true>(c, tile, map);
            else if (small)
                SmallTileMap<L, false>(c, tile, map);
            else
                GeneralTileMap(c, tile, map);
        }

    // Columns of the window inside the blended sub-regions: a prefix of it,
    // cut into runs that blend the same pair of tile columns.
    uint32_t cols = 0, runs = 0;
    for (Span sp; cols < c.cw && SpanOf(c.cx + cols, c.tw, c.nx, &sp); ++cols) {
        if (sp.at == 0 || cols == 0) {
            c.runStart[runs] = cols;
            c.runOffL[runs] = sp.lo * 256;
            c.runOffR[runs] = sp.hi * 256;
            ++runs;
        }
        c.xr[cols] = sp.at;
        c.xl[cols] = sp.size - sp.at;
        c.subW[cols] = sp.size;
    }
    c.runStart[runs] = cols;
    // Sums below 2^31 convert to single precision in signed lanes.
    [[maybe_unused]] const bool signedSums = static_cast<uint64_t>(255) * c.tw * c.th < (uint64_t{1} << 31);
    // A pixel's four map values packed into one word (LU, RU, LB, RB from
    // the low byte up).
    uint32_t* const g = c.gathered;
    uint32_t recipFor = 0;
    for (uint32_t r = 0; r < c.ch; ++r) {
        const uint8_t* src = c.image + static_cast<size_t>(c.cy + r) * c.width + c.cx;
        uint8_t* dst = c.out + static_cast<size_t>(r) * c.outStride;
        Span sp;
        if (!SpanOf(c.cy + r, c.th, c.ny, &sp)) {
            std::memmove(dst, src, c.cw);
            continue;
        }
        if (sp.size != recipFor) {
            for (uint32_t x = 0; x < cols; ++x) c.recip[x] = 1.0f / static_cast<float>(c.subW[x] * sp.size);
            recipFor = sp.size;
        }
        // The four map values of every pixel, run by run.
        const uint8_t* up = c.maps + static_cast<size_t>(sp.lo) * c.nx * 256;
        const uint8_t* down = c.maps + static_cast<size_t>(sp.hi) * c.nx * 256;
        for (uint32_t k = 0; k < runs; ++k) {
            const uint8_t *ul = up + c.runOffL[k], *ur = up + c.runOffR[k];
            const uint8_t *dl = down + c.runOffL[k], *dr = down + c.runOffR[k];
            const uint32_t end = c.runStart[k + 1];
            if (c.identity) {
                for (uint32_t x = c.runStart[k]; x < end; ++x) {
                    const uint32_t b = src[x];
                    g[x] = ul[b] | static_cast<uint32_t>(ur[b]) << 8 | static_cast<uint32_t>(dl[b]) << 16 |
                           static_cast<uint32_t>(dr[b]) << 24;
                }
            } else {
                for (uint32_t x = c.runStart[k]; x < end; ++x) {
                    const uint32_t b = c.lut[src[x]];
                    g[x] = ul[b] | static_cast<uint32_t>(ur[b]) << 8 | static_cast<uint32_t>(dl[b]) << 16 |
                           static_cast<uint32_t>(dr[b]) << 24;
                }
            }
        }
        const uint32_t yb = sp.at, yt = sp.size - sp.at;
        uint32_t x = 0;
#if ZV_SIMD
        if (signedSums) {
            using namespace zvsimd;
            typedef typename Lanes<L>::U U;
            typedef typename Lanes<L>::I I;
            typedef typename Lanes<L>::F F;
            const U vt = SplatV<U>(yt), vb = SplatV<U>(yb);
            for (; x + L <= cols; x += L) {
                const U xl = Load<U>(c.xl + x), xr = Load<U>(c.xr + x);
                const U four = Load<U>(g + x), byte = SplatV<U>(255u);
                const U lu = four & byte, ru = (four >> 8) & byte, lb = (four >> 16) & byte, rb = four >> 24;
                const U sum = vt * (xl * lu + xr * ru) + vb * (xl * lb + xr * rb);
                NarrowBytes<L>(dst + x, RoundAwayNonNeg<F, I>(__builtin_convertvector(reinterpret_cast<I>(sum), F) *
                                                              Load<F>(c.recip + x)));
            }
        }
#endif
        for (; x < cols; ++x) {
            const uint32_t xl = c.xl[x], xr = c.xr[x];
            const uint32_t four = g[x];
            const uint32_t sum = yt * (xl * (four & 255u) + xr * ((four >> 8) & 255u)) +
                                 yb * (xl * ((four >> 16) & 255u) + xr * (four >> 24));
            dst[x] = static_cast<uint8_t>(RoundAway(static_cast<float>(sum) * c.recip[x]));
        }
        if (cols < c.cw) std::memmove(dst + cols, src + cols, c.cw - cols);
    }
}

#if ZV_WIDE
ZV_WIDE_TARGET void ClaheWide(const ClaheCall& c) { ClaheBody<8>(c); }
ZV_WIDEST_TARGET void ClaheWidest(const ClaheCall& c) { ClaheBody<16>(c); }
#endif

void ClaheRun(const ClaheCall& c) {
#if ZV_WIDE
    if (zvsimd::Widest()) {
        ClaheWidest(c);
        return;
    }
    if (zvsimd::Wide()) {
        ClaheWide(c);
        return;
    }
#endif
    ClaheBody<8>(c);
}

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
    Redistribute(h, bins, limit, excess);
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

int32_t ZvImgClaheCrop(const uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint8_t max,
                       uint32_t nx, uint32_t ny, uint32_t bins, float clip, uint32_t cx, uint32_t cy, uint32_t cw,
                       uint32_t ch, uint8_t* out, uint32_t outStride) {
    // Tile areas are 32-bit: sides are held to 16 bits like the other
    // entries of the equalisation.
    if (image == nullptr || nx < 2 || ny < 2 || width == 0 || height == 0 || width > 65535 || height > 65535 ||
        width % nx != 0 || height % ny != 0 || !(clip < 1.0f))
        return -1;
    if (out == nullptr || cx > width || cw > width - cx || cy > height || ch > height - cy || outStride < cw)
        return -1;
    if (bins == 0) bins = 256;
    const uint32_t tw = width / nx, th = height / ny;
    const uint32_t N = tw * th;
    const bool small = bins == 256 && N <= kSmallTile;
    // One block: the per-column tables, the general tile path's counts,
    // then the tile maps.
    const size_t cwz = cw;
    const size_t words = 8 * cwz + 3 + (small ? 0 : bins);
    Buf<uint32_t> block(words + static_cast<size_t>(nx) * ny * 64);
    if (!block) return -2;
    const uint32_t m = static_cast<uint32_t>(std::ceil(static_cast<float>(N) / static_cast<float>(bins)));
    // A negative clip factor could take the limit below 0; it stops at 0
    // (the product is held there first, so -infinity converts too).
    const float extra = std::max(std::round(static_cast<float>(N - m) * clip), -static_cast<float>(m) - 1.0f);
    const int64_t lim = static_cast<int64_t>(m) + static_cast<int64_t>(extra);
    uint8_t lut[256] = {};
    ZvClaheMakeLut(lut, min, max, bins);
    ClaheCall c{};
    c.image = image;
    c.width = width;
    c.nx = nx;
    c.ny = ny;
    c.bins = bins;
    c.tw = tw;
    c.th = th;
    c.N = N;
    c.limit = static_cast<uint32_t>(std::max<int64_t>(0, lim));
    c.min = min;
    c.max = max;
    c.scale = static_cast<float>(max - min) / static_cast<float>(N);
    c.lut = lut;
    c.identity = min == 0 && max == 255 && bins == 256;
    uint32_t* w = block.get();
    c.xr = w;
    c.xl = w + cwz;
    c.subW = w + 2 * cwz;
    c.recip = reinterpret_cast<float*>(w + 3 * cwz);
    c.gathered = w + 4 * cwz;
    c.runStart = w + 5 * cwz;
    c.runOffL = w + 6 * cwz + 1;
    c.runOffR = w + 7 * cwz + 2;
    c.tileWork = small ? nullptr : w + 8 * cwz + 3;
    c.maps = reinterpret_cast<uint8_t*>(w + words);
    c.cx = cx;
    c.cy = cy;
    c.cw = cw;
    c.ch = ch;
    c.out = out;
    c.outStride = outStride;
    ClaheRun(c);
    return 0;
}

int32_t ZvImgClahe(uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint8_t max, uint32_t nx,
                   uint32_t ny, uint32_t bins, float clip) {
    // Every tile map is made before the first pixel is blended, so the
    // image can take its own results.
    return ZvImgClaheCrop(image, width, height, min, max, nx, ny, bins, clip, 0, 0, width, height, image, width);
}

int32_t ZvPadReflectInto_u8(const uint8_t* image, uint16_t width, uint16_t height, uint16_t pad, uint8_t* padded) {
    if (image == nullptr || padded == nullptr) return -1;
    // An empty image has nothing to mirror into a border.
    if (width == 0 || height == 0) return pad == 0 ? 0 : -1;
    const int32_t pw = width + 2 * pad;
    zvt::BorderCopy(zvt::BorderRule::Symmetric, image, height, width, pad, pad, height + 2 * pad, pw,
                    static_cast<size_t>(pw), padded);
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
    // Only the image's own part of the padded plane is blended.
    const int32_t rc = ZvImgClaheCrop(padded.get(), W, H, 0, 255, 12, 12, 256, clip, p, p,
                                      static_cast<uint32_t>(width), height, image, static_cast<uint32_t>(width));
    return rc == 0 ? 0 : -4;
}

}  // extern "C"
