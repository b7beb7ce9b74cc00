// Byte box means over small square windows with the reflect-101 border,
// shared by the 3x3 / (2r + 1) mean and the rounded 11x11 mean: running
// column sums slid down once per row, window sums along the row, and one
// mapping of each window sum to the output byte (the caller's `Finish`).
// Window sums are exact integers, so the order of the additions changes
// nothing; the vector path (AVX2, sixteen outputs at a time) gives the
// bytes of the scalar one. Internal to lib/toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/zv_simd.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

#if ZV_WIDE
#include <immintrin.h>
#endif

namespace zvt {

// Widest window whose sums fit 16 bits: 15 x 15 x 255 < 65536.
constexpr int32_t kBoxRowsMaxRadius = 7;

// Finish supplies:
//   uint8_t Scalar(uint32_t S) const             one output from its window sum
//   __m128i Wide(__m256i S) const (AVX2 target)  sixteen outputs from 16-bit sums
namespace boxrows {

#if ZV_WIDE
// col[x] += add[x] - sub[x] over n columns (16-bit, wrapping; the running
// sums themselves never leave 0..65535). Returns the columns done.
ZV_WIDE_TARGET ZV_VEC_INLINE int32_t StepColumnsWide(const uint8_t* add, const uint8_t* sub, int32_t n, uint16_t* col) {
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(add + x)));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x));
        c = _mm256_add_epi16(c, a);
        if (sub != nullptr)
            c = _mm256_sub_epi16(c, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + x))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + x), c);
    }
    return x;
}

// Sixteen outputs from the bordered column sums at cs + x.
template <int32_t R, class Finish>
ZV_WIDE_TARGET ZV_VEC_INLINE void BlockWide(const uint16_t* cs, int32_t x, const Finish& finish, uint8_t* out) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cs + x));
    for (int32_t j = 1; j <= 2 * R; ++j)
        s = _mm256_add_epi16(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cs + x + j)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), finish.Wide(s));
}

// One output row from the bordered column sums cs[0 .. n + 2r). n >= 16:
// the last vector overlaps the one before instead of leaving a tail.
template <int32_t R, class Finish>
ZV_WIDE_TARGET ZV_VEC_INLINE void RowWide(const uint16_t* cs, int32_t n, const Finish& finish, uint8_t* out) {
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) BlockWide<R>(cs, x, finish, out);
    if (x < n) BlockWide<R>(cs, n - 16, finish, out);
}

template <int32_t R, class Finish>
ZV_WIDE_TARGET void RowsWide(const uint8_t* src, int32_t rows, int32_t cols, const Finish& finish, uint16_t* cs,
                             uint8_t* dst) {
    const size_t w = static_cast<size_t>(cols);
    auto line = [&](int32_t k) { return src + static_cast<size_t>(ZvReflect101Index(k, rows)) * w; };
    uint16_t* col = cs + R;
    std::memset(col, 0, w * sizeof(uint16_t));
    for (int32_t k = -R; k <= R; ++k) {
        const uint8_t* in = line(k);
        for (int32_t x = StepColumnsWide(in, nullptr, cols, col); x < cols; ++x) col[x] = static_cast<uint16_t>(col[x] + in[x]);
    }
    for (int32_t y = 0; y < rows; ++y) {
        if (y > 0) {
            const uint8_t* add = line(y + R);
            const uint8_t* sub = line(y - R - 1);
            for (int32_t x = StepColumnsWide(add, sub, cols, col); x < cols; ++x)
                col[x] = static_cast<uint16_t>(col[x] + add[x] - sub[x]);
        }
        for (int32_t j = 1; j <= R; ++j) {
            col[-j] = col[j];
            col[cols - 1 + j] = col[cols - 1 - j];
        }
        RowWide<R>(cs, cols, finish, dst + static_cast<size_t>(y) * w);
    }
}
#endif

// The same one output at a time: column sums in 32 bits, the window sum
// slid along the row.
template <class Finish>
void RowsScalar(const uint8_t* src, int32_t rows, int32_t cols, int32_t r, const Finish& finish, uint32_t* cs,
                uint8_t* dst) {
    const size_t w = static_cast<size_t>(cols);
    auto line = [&](int32_t k) { return src + static_cast<size_t>(ZvReflect101Index(k, rows)) * w; };
    uint32_t* col = cs + r;
    std::memset(col, 0, w * sizeof(uint32_t));
    for (int32_t k = -r; k <= r; ++k) {
        const uint8_t* in = line(k);
        for (int32_t x = 0; x < cols; ++x) col[x] += in[x];
    }
    for (int32_t y = 0; y < rows; ++y) {
        if (y > 0) {
            const uint8_t* add = line(y + r);
            const uint8_t* sub = line(y - r - 1);
            for (int32_t x = 0; x < cols; ++x) col[x] = col[x] + add[x] - sub[x];
        }
        for (int32_t j = 1; j <= r; ++j) {
            col[-j] = col[j];
            col[cols - 1 + j] = col[cols - 1 - j];
        }
        uint8_t* out = dst + static_cast<size_t>(y) * w;
        uint32_t s = 0;
        for (int32_t j = 0; j < 2 * r; ++j) s += cs[j];
        for (int32_t x = 0; x < cols; ++x) {
            s += cs[x + 2 * r];
            out[x] = finish.Scalar(s);
            s -= cs[x];
        }
    }
}

}  // namespace boxrows

// dst = box mean of src over (2r + 1)^2 windows; r < rows and r < cols
// (checked by the caller). dst may be src (the source is then copied
// first). 0 done, -2 no work memory (dst untouched).
template <class Finish>
int32_t BoxMeanRows(const uint8_t* src, int32_t rows, int32_t cols, int32_t r, const Finish& finish, uint8_t* dst) {
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    const size_t bordered = static_cast<size_t>(cols) + 2u * static_cast<size_t>(r);
    // The vector path reads the column sums as 16-bit values.
    Scratch<uint32_t> sumBlock;
    if (!sumBlock.Take(bordered)) return -2;
    uint32_t* sums = sumBlock.get();
    Scratch<uint8_t> copy;
    if (src < dst + n && dst < src + n) {
        if (!copy.Take(n)) return -2;
        std::memcpy(copy.get(), src, n);
        src = copy.get();
    }
#if ZV_WIDE
    if (zvsimd::Wide() && cols >= 16 && r <= kBoxRowsMaxRadius) {
        auto* cs = reinterpret_cast<uint16_t*>(sums);
        switch (r) {
            case 0: boxrows::RowsWide<0>(src, rows, cols, finish, cs, dst); return 0;
            case 1: boxrows::RowsWide<1>(src, rows, cols, finish, cs, dst); return 0;
            case 2: boxrows::RowsWide<2>(src, rows, cols, finish, cs, dst); return 0;
            case 3: boxrows::RowsWide<3>(src, rows, cols, finish, cs, dst); return 0;
            case 4: boxrows::RowsWide<4>(src, rows, cols, finish, cs, dst); return 0;
            case 5: boxrows::RowsWide<5>(src, rows, cols, finish, cs, dst); return 0;
            case 6: boxrows::RowsWide<6>(src, rows, cols, finish, cs, dst); return 0;
            case 7: boxrows::RowsWide<7>(src, rows, cols, finish, cs, dst); return 0;
            default: break;
        }
    }
#endif
    boxrows::RowsScalar(src, rows, cols, r, finish, sums, dst);
    return 0;
}

}  // namespace zvt
