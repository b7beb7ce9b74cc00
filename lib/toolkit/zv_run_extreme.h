// Direct extremes of short windows over 8-bit rows, a vector of outputs per
// step (16 bytes, or 32 / 64 where the processor has the wider units); a
// row at least one vector long ends with one step placed flush with its end
// (recomputing a few outputs with the same values), a shorter one runs
// scalar. Every output is a plain maximum or minimum, so the order of the
// comparisons does not matter and all paths agree. dst must not overlap the
// source rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zv_simd.h"

namespace zvx {

template <bool Max>
inline uint8_t Pick(uint8_t a, uint8_t b) {
    return Max ? (a > b ? a : b) : (a < b ? a : b);
}

// Element k of a window: source + offset + k * stride, for one of three
// source forms (a row, rows by pointer, rows evenly spaced).
struct AlongRow {
    const uint8_t* src;
    const uint8_t* At(int32_t k, int32_t x) const { return src + x + k; }
};
struct ByPointer {
    const uint8_t* const* rows;
    const uint8_t* At(int32_t k, int32_t x) const { return rows[k] + x; }
};
struct Spaced {
    const uint8_t* first;
    size_t stride;
    const uint8_t* At(int32_t k, int32_t x) const { return first + static_cast<size_t>(k) * stride + x; }
};

#if ZV_SIMD
template <bool Max, typename V, typename Src>
ZV_VEC_INLINE void ExtremeVec(Src s, int32_t n, int32_t window, uint8_t* dst) {
    constexpr int32_t L = static_cast<int32_t>(sizeof(V));
    for (int32_t x = 0;; x += L) {
        if (x + L > n) x = n - L;
        V m = zvsimd::Load<V>(s.At(0, x));
        for (int32_t k = 1; k < window; ++k) {
            const V v = zvsimd::Load<V>(s.At(k, x));
            m = Max ? (m > v ? m : v) : (m < v ? m : v);
        }
        zvsimd::Store(dst + x, m);
        if (x + L == n) return;
    }
}

#if ZV_WIDE
template <bool Max, typename Src>
ZV_WIDE_TARGET void ExtremeWide(Src s, int32_t n, int32_t window, uint8_t* dst) {
    ExtremeVec<Max, zvsimd::B32>(s, n, window, dst);
}
template <bool Max, typename Src>
ZV_WIDEST_TARGET void ExtremeWidest(Src s, int32_t n, int32_t window, uint8_t* dst) {
    ExtremeVec<Max, zvsimd::B64>(s, n, window, dst);
}
#endif
#endif

template <bool Max, typename Src>
void Extreme(Src s, int32_t n, int32_t window, uint8_t* dst) {
#if ZV_SIMD
#if ZV_WIDE
    if (n >= 64 && zvsimd::Widest()) return ExtremeWidest<Max>(s, n, window, dst);
    if (n >= 32 && zvsimd::Wide()) return ExtremeWide<Max>(s, n, window, dst);
#endif
    if (n >= 16) return ExtremeVec<Max, zvsimd::B16>(s, n, window, dst);
#endif
    for (int32_t x = 0; x < n; ++x) {
        uint8_t m = *s.At(0, x);
        for (int32_t k = 1; k < window; ++k) m = Pick<Max>(m, *s.At(k, x));
        dst[x] = m;
    }
}

// Row form: dst[x] = extreme of src[x .. x + window - 1] for x < n.
template <bool Max>
void RowExtreme(const uint8_t* src, int32_t n, int32_t window, uint8_t* dst) {
    Extreme<Max>(AlongRow{src}, n, window, dst);
}

// Column form: dst[x] = extreme of rows[0][x] .. rows[window - 1][x] for x < n.
template <bool Max>
void ColumnExtreme(const uint8_t* const* rows, int32_t n, int32_t window, uint8_t* dst) {
    Extreme<Max>(ByPointer{rows}, n, window, dst);
}

// Column form over evenly spaced rows: rows first + k * stride.
template <bool Max>
void ColumnExtreme(const uint8_t* first, size_t stride, int32_t n, int32_t window, uint8_t* dst) {
    Extreme<Max>(Spaced{first, stride}, n, window, dst);
}

}  // namespace zvx
