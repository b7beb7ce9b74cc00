#include "toolkit/zv_bilinear.h"

#include <algorithm>
#include <cstddef>

#include "core/zv_simd.h"

#if ZV_WIDE
#include <immintrin.h>
#endif

namespace {

// One axis position: the lower source index and the weights (in 1/4096) of
// that index and the next one. The two weights always add up to 4096.
struct Tap {
    int32_t i0;
    uint32_t w0;
    uint32_t w1;
};

// Destination index k of n maps to (k + 1/2) * ns / n - 1/2 source pixels.
// The numerator is formed in 64 bits: for the library's small images the
// value equals the 32-bit one, and larger sizes cannot overflow.
inline Tap AxisTap(int32_t k, int32_t ns, int32_t n) {
    const int64_t num = static_cast<int64_t>(ns) * 2048 + static_cast<int64_t>(k) * ns * 4096;
    const int64_t d = num / n - 2048;
    Tap t;
    if (d < 0) {
        t = {0, 4096u, 0u};
    } else {
        const uint32_t f = static_cast<uint32_t>(d & 4095);
        t = {static_cast<int32_t>(d >> 12), 4096u - f, f};
    }
    if (t.i0 > ns - 2) t = {ns - 2, 0u, 4096u};
    return t;
}

bool Refused(const void* src, int32_t Hs, int32_t Ws, const void* dst, int32_t Hd, int32_t Wd) {
    return src == nullptr || dst == nullptr || Hs < 2 || Ws < 2 || Hd < 0 || Wd < 0;
}

// Every output is c0 * (r0 * a + r1 * b) + c1 * (r0 * c + r1 * d) + 2^23,
// shifted right by 24, for the 2 x 2 source values a, b (column i0, rows
// i0 and i0 + 1) and c, d (column i0 + 1). All terms are non-negative and
// their sum stays below 2^32 (4096 * 4096 * 255 + 2^23), so the value is an
// exact integer however it is grouped: the fast path forms the two one-axis
// mixes in whichever order needs fewer of them.
constexpr int32_t kMaxSide = 1024;  // widest rows the stack buffers hold
constexpr uint32_t kHalf = 8388608u;

// Columns at the destination's positions: out[j] = c0 * s[i0] + c1 * s[i0 + 1].
void MixColumnsFrom(int32_t j, const uint8_t* s, const int32_t* i0, const uint32_t* c0, const uint32_t* c1,
                    int32_t n, uint32_t* out) {
    for (; j < n; ++j) {
        const uint8_t* p = s + i0[j];
        out[j] = c0[j] * p[0] + c1[j] * p[1];
    }
}

// Groups of 8 destination columns whose source pairs lie within 16 bytes:
// base[g] is the first source byte (-1: the group runs scalar), mask[g]
// the byte positions of the 8 left values, then of the 8 right values.
struct ColumnGroups {
    int32_t base[kMaxSide / 8];
    uint8_t mask[kMaxSide / 8][16];
};

void PlanGroups(const int32_t* i0, int32_t n, int32_t width, ColumnGroups* g) {
    for (int32_t k = 0; k + 8 <= n; k += 8) {
        const int32_t base = i0[k];
        const bool fits = i0[k + 7] + 1 - base < 16 && base + 16 <= width;
        g->base[k / 8] = fits ? base : -1;
        for (int32_t l = 0; l < 8 && fits; ++l) {
            g->mask[k / 8][l] = static_cast<uint8_t>(i0[k + l] - base);
            g->mask[k / 8][8 + l] = static_cast<uint8_t>(i0[k + l] + 1 - base);
        }
    }
}

#if ZV_WIDE
// Wide form: one 16-byte load and one byte shuffle fetch the 8 pairs of a
// group; the products are formed in 32-bit lanes.
ZV_WIDE_TARGET void MixColumnsWide(const uint8_t* s, const ColumnGroups& g, const int32_t* i0, const uint32_t* c0,
                                   const uint32_t* c1, int32_t n, uint32_t* out) {
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const int32_t base = g.base[j / 8];
        if (base < 0) {
            MixColumnsFrom(j, s, i0, c0, c1, j + 8, out);
            continue;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + base));
        const __m128i pairs = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.mask[j / 8])));
        const __m256i a = _mm256_cvtepu8_epi32(pairs);
        const __m256i b = _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(pairs, pairs));
        const __m256i wa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c0 + j));
        const __m256i wb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1 + j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            _mm256_add_epi32(_mm256_mullo_epi32(wa, a), _mm256_mullo_epi32(wb, b)));
    }
    MixColumnsFrom(j, s, i0, c0, c1, n, out);
}
#endif

void MixColumns(const uint8_t* s, const ColumnGroups& g, const int32_t* i0, const uint32_t* c0, const uint32_t* c1,
                int32_t n, uint32_t* out) {
#if ZV_WIDE
    if (zvsimd::Wide()) return MixColumnsWide(s, g, i0, c0, c1, n, out);
#endif
    (void)g;
    MixColumnsFrom(0, s, i0, c0, c1, n, out);
}

// Rows: out[x] = r0 * a[x] + r1 * b[x] of 8-bit rows.
ZV_VEC_INLINE void MixRows8Body(const uint8_t* a, const uint8_t* b, uint32_t r0, uint32_t r1, int32_t n, uint32_t* out) {
    int32_t x = 0;
#if ZV_SIMD
    using namespace zvsimd;
    const U8x32 w0 = SplatU(r0), w1 = SplatU(r1);
    for (; x + 8 <= n; x += 8) {
        const U8x32 va = Widen8(a + x);
        const U8x32 vb = Widen8(b + x);
        Store(out + x, w0 * va + w1 * vb);
    }
#endif
    for (; x < n; ++x) out[x] = r0 * a[x] + r1 * b[x];
}

// Final rows: dst[x] = (r0 * a[x] + r1 * b[x] + 2^23) >> 24 of mixed rows.
ZV_VEC_INLINE void FinishRowsBody(const uint32_t* a, const uint32_t* b, uint32_t r0, uint32_t r1, int32_t n, uint8_t* dst) {
    int32_t x = 0;
#if ZV_SIMD
    using namespace zvsimd;
    const U8x32 w0 = SplatU(r0), w1 = SplatU(r1);
    const U8x32 half = SplatU(kHalf);
    for (; x + 8 <= n; x += 8) {
        const U8x32 v = (w0 * Load<U8x32>(a + x) + w1 * Load<U8x32>(b + x) + half) >> 24;
        Narrow8(dst + x, v);
    }
#endif
    for (; x < n; ++x) dst[x] = static_cast<uint8_t>((r0 * a[x] + r1 * b[x] + kHalf) >> 24);
}

#if ZV_WIDE
ZV_WIDE_TARGET void MixRows8Wide(const uint8_t* a, const uint8_t* b, uint32_t r0, uint32_t r1, int32_t n,
                                 uint32_t* out) {
    MixRows8Body(a, b, r0, r1, n, out);
}
ZV_WIDE_TARGET void FinishRowsWide(const uint32_t* a, const uint32_t* b, uint32_t r0, uint32_t r1, int32_t n,
                                   uint8_t* dst) {
    FinishRowsBody(a, b, r0, r1, n, dst);
}
#endif

#if ZV_WIDE
// Sixteen lanes on the AVX-512 tier, as generic vectors (the compiler's
// 512-bit intrinsics trip its own uninitialised-value warning).
typedef uint32_t U16x32 __attribute__((vector_size(64)));
typedef int32_t I16x32 __attribute__((vector_size(64)));

// Sixteen bytes widened to 32-bit lanes (one zero-extending move).
ZV_WIDEST_TARGET ZV_VEC_INLINE U16x32 Widen16(const uint8_t* p) {
    typedef uint16_t H16 __attribute__((vector_size(32)));
    typedef uint16_t H32 __attribute__((vector_size(64)));
    const zvsimd::B16 b = zvsimd::Load<zvsimd::B16>(p), z = {};
    const H16 h = reinterpret_cast<H16>(__builtin_shufflevector(b, z, 0, 16, 1, 16, 2, 16, 3, 16, 4, 16, 5, 16, 6,
                                                                16, 7, 16, 8, 16, 9, 16, 10, 16, 11, 16, 12, 16, 13,
                                                                16, 14, 16, 15, 16));
    const H16 zh = {};
    return reinterpret_cast<U16x32>(static_cast<H32>(__builtin_shufflevector(
        h, zh, 0, 16, 1, 16, 2, 16, 3, 16, 4, 16, 5, 16, 6, 16, 7, 16, 8, 16, 9, 16, 10, 16, 11, 16, 12, 16, 13, 16,
        14, 16, 15, 16)));
}

ZV_WIDEST_TARGET void MixRows8Widest(const uint8_t* a, const uint8_t* b, uint32_t r0, uint32_t r1, int32_t n,
                                     uint32_t* out) {
    U16x32 w0, w1;
    for (int k = 0; k < 16; ++k) {
        w0[k] = r0;
        w1[k] = r1;
    }
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) zvsimd::StoreWidest(out + x, w0 * Widen16(a + x) + w1 * Widen16(b + x));
    for (; x < n; ++x) out[x] = r0 * a[x] + r1 * b[x];
}
#endif

void MixRows8(const uint8_t* a, const uint8_t* b, uint32_t r0, uint32_t r1, int32_t n, uint32_t* out) {
#if ZV_WIDE
    if (zvsimd::Widest()) return MixRows8Widest(a, b, r0, r1, n, out);
    if (zvsimd::Wide()) return MixRows8Wide(a, b, r0, r1, n, out);
#endif
    MixRows8Body(a, b, r0, r1, n, out);
}

void FinishRows(const uint32_t* a, const uint32_t* b, uint32_t r0, uint32_t r1, int32_t n, uint8_t* dst) {
#if ZV_WIDE
    if (zvsimd::Wide()) return FinishRowsWide(a, b, r0, r1, n, dst);
#endif
    FinishRowsBody(a, b, r0, r1, n, dst);
}

// Final columns: dst[j] = (c0 * v[i0] + c1 * v[i0 + 1] + 2^23) >> 24.
void FinishColumnsFrom(int32_t j, const uint32_t* v, const int32_t* i0, const uint32_t* c0, const uint32_t* c1,
                       int32_t n, uint8_t* dst) {
    for (; j < n; ++j) {
        const uint32_t* p = v + i0[j];
        dst[j] = static_cast<uint8_t>((c0[j] * p[0] + c1[j] * p[1] + kHalf) >> 24);
    }
}

#if ZV_WIDE
// The two mixed values of 8 (16) columns fetched by gathers from the
// mixed row; the sums wrap exactly as the scalar unsigned ones (they
// cannot pass 32 bits anyway).
ZV_WIDE_TARGET void FinishColumnsWide(const uint32_t* v, const int32_t* i0, const uint32_t* c0, const uint32_t* c1,
                                      int32_t n, uint8_t* dst) {
    const __m256i half = _mm256_set1_epi32(static_cast<int32_t>(kHalf));
    const int* base = reinterpret_cast<const int*>(v);
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i0 + j));
        const __m256i a = _mm256_i32gather_epi32(base, idx, 4);
        const __m256i b = _mm256_i32gather_epi32(base + 1, idx, 4);
        const __m256i wa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c0 + j));
        const __m256i wb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1 + j));
        const __m256i sum = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(wa, a), _mm256_mullo_epi32(wb, b)), half), 24);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(words, words));
    }
    FinishColumnsFrom(j, v, i0, c0, c1, n, dst);
}

ZV_WIDEST_TARGET void FinishColumnsWidest(const uint32_t* v, const int32_t* i0, const uint32_t* c0,
                                          const uint32_t* c1, int32_t n, uint8_t* dst) {
    typedef uint8_t B16 __attribute__((vector_size(16)));
    const int* base = reinterpret_cast<const int*>(v);
    const I16x32 none = {};
    U16x32 half;
    for (int k = 0; k < 16; ++k) half[k] = kHalf;
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const I16x32 idx = zvsimd::LoadWidest<I16x32>(i0 + j);
        const U16x32 a = reinterpret_cast<U16x32>(__builtin_ia32_gathersiv16si(none, base, idx, 0xFFFF, 4));
        const U16x32 b = reinterpret_cast<U16x32>(__builtin_ia32_gathersiv16si(none, base + 1, idx, 0xFFFF, 4));
        const U16x32 sum = (zvsimd::LoadWidest<U16x32>(c0 + j) * a + zvsimd::LoadWidest<U16x32>(c1 + j) * b + half) >> 24;
        zvsimd::Store(dst + j, __builtin_convertvector(sum, B16));
    }
    FinishColumnsFrom(j, v, i0, c0, c1, n, dst);
}
#endif

void FinishColumns(const uint32_t* v, const int32_t* i0, const uint32_t* c0, const uint32_t* c1, int32_t n,
                   uint8_t* dst) {
#if ZV_WIDE
    if (zvsimd::Widest()) return FinishColumnsWidest(v, i0, c0, c1, n, dst);
    if (zvsimd::Wide()) return FinishColumnsWide(v, i0, c0, c1, n, dst);
#endif
    FinishColumnsFrom(0, v, i0, c0, c1, n, dst);
}

// Fast path for rows of at most kMaxSide: column taps computed once.
// Enlarging (Hd >= Hs) mixes columns once per source row it reads, keeping
// the two latest, then mixes rows; reducing mixes the two rows of each
// output row first, then columns.
void ResizeU8Fast(const uint8_t* src, int32_t Hs, int32_t Ws, uint8_t* dst, int32_t Hd, int32_t Wd) {
    int32_t i0[kMaxSide];
    uint32_t c0[kMaxSide], c1[kMaxSide];
    for (int32_t j = 0; j < Wd; ++j) {
        const Tap c = AxisTap(j, Ws, Wd);
        i0[j] = c.i0;
        c0[j] = c.w0;
        c1[j] = c.w1;
    }
    const size_t ss = static_cast<size_t>(Ws);
    if (Hd >= Hs) {
        ColumnGroups groups;
        PlanGroups(i0, Wd, Ws, &groups);
        uint32_t mixed[2][kMaxSide];
        int32_t held[2] = {-1, -1};  // source row in each slot
        auto row = [&](int32_t y) -> const uint32_t* {
            for (int32_t s = 0; s < 2; ++s)
                if (held[s] == y) return mixed[s];
            // Rows come in non-decreasing order: replace the older one.
            const int32_t s = held[0] < held[1] ? 0 : 1;
            MixColumns(src + static_cast<size_t>(y) * ss, groups, i0, c0, c1, Wd, mixed[s]);
            held[s] = y;
            return mixed[s];
        };
        for (int32_t i = 0; i < Hd; ++i) {
            const Tap r = AxisTap(i, Hs, Hd);
            const uint32_t* a = row(r.i0);
            const uint32_t* b = row(r.i0 + 1);
            FinishRows(a, b, r.w0, r.w1, Wd, dst + static_cast<size_t>(i) * static_cast<size_t>(Wd));
        }
        return;
    }
    uint32_t v[kMaxSide];
    for (int32_t i = 0; i < Hd; ++i) {
        const Tap r = AxisTap(i, Hs, Hd);
        const uint8_t* p0 = src + static_cast<size_t>(r.i0) * ss;
        MixRows8(p0, p0 + ss, r.w0, r.w1, Ws, v);
        FinishColumns(v, i0, c0, c1, Wd, dst + static_cast<size_t>(i) * static_cast<size_t>(Wd));
    }
}

// Every output from its two source rows and columns, taps computed per
// pixel (any side). `Acc` holds the weighted sum: 32 bits suffice for bytes,
// 16-bit samples need 64.
template <typename Pixel, typename Acc>
void ResizeAnySide(const Pixel* src, int32_t Hs, int32_t Ws, Pixel* dst, int32_t Hd, int32_t Wd) {
    const size_t ss = static_cast<size_t>(Ws);
    for (int32_t i = 0; i < Hd; ++i) {
        const Tap r = AxisTap(i, Hs, Hd);
        const Pixel* p0 = src + static_cast<size_t>(r.i0) * ss;
        const Pixel* p1 = p0 + ss;
        Pixel* out = dst + static_cast<size_t>(i) * static_cast<size_t>(Wd);
        const Acc b0 = r.w0, b1 = r.w1;
        for (int32_t j = 0; j < Wd; ++j) {
            const Tap c = AxisTap(j, Ws, Wd);
            const size_t x = static_cast<size_t>(c.i0);
            const Acc v = (c.w0 * (b0 * p0[x] + b1 * p1[x]) + c.w1 * (b0 * p0[x + 1] + b1 * p1[x + 1]) + kHalf) >> 24;
            out[j] = static_cast<Pixel>(v);
        }
    }
}

}  // namespace

extern "C" {

int32_t ZvResizeU8Bilinear(const uint8_t* src, int32_t Hs, int32_t Ws, uint8_t* dst, int32_t Hd, int32_t Wd) {
    if (Refused(src, Hs, Ws, dst, Hd, Wd)) return -1;
    if (Hd == 0 || Wd == 0) return 0;
    if (Ws <= kMaxSide && Wd <= kMaxSide) {
        ResizeU8Fast(src, Hs, Ws, dst, Hd, Wd);
        return 0;
    }
    ResizeAnySide<uint8_t, uint32_t>(src, Hs, Ws, dst, Hd, Wd);
    return 0;
}
int32_t ZvResizeU16Bilinear(const uint16_t* src, int32_t Hs, int32_t Ws, uint16_t* dst, int32_t Hd, int32_t Wd) {
    if (Refused(src, Hs, Ws, dst, Hd, Wd)) return -1;
    ResizeAnySide<uint16_t, uint64_t>(src, Hs, Ws, dst, Hd, Wd);
    return 0;
}

}  // extern "C"
