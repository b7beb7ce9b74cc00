#include "toolkit/zv_integral.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/zv_simd.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_run_extreme.h"
#include "toolkit/zv_scratch.h"

namespace {

template <typename T>
T* Take(size_t count) {
    return zvt::TakeBlock<T>(count);
}

bool WindowFits(const void* src, const void* dst, int32_t W, int32_t H, int32_t rx, int32_t ry) {
    return src != nullptr && dst != nullptr && W > 0 && H > 0 && rx >= 0 && ry >= 0 && rx <= W && ry <= H;
}

// Running row sums added to the row above, a vector of columns at a time:
// the prefix of the vector by shifted additions, plus the row's sum carried
// from the vectors before. The carry grows by the vector's total (its last
// prefix lane), which does not wait for the carry itself, so one addition per
// vector is all that runs in sequence. Whole tables take four rows side by
// side (each adds to the new row before it, read once). The sums wrap
// in 32 bits, so any order of additions gives the same table. Returns the
// first column left to the scalar loop, with each row's sum so far in carry.
template <int32_t Rows>
ZV_VEC_INLINE int32_t TableRowsBody(const int32_t* const* lines, int32_t W, const int32_t* above,
                                    int32_t* const* outs, uint32_t* carry) {
    int32_t c = 0;
#if ZV_SIMD
    using zvsimd::U8x32;
    const U8x32 z = {};
    // The loops over the rows are unrolled so that the sums stay in
    // registers (in memory they would put a store and a load on the chain).
    U8x32 run[Rows];
#pragma GCC unroll 4
    for (int32_t k = 0; k < Rows; ++k) run[k] = zvsimd::SplatU(carry[k]);
    auto step = [&](const int32_t* line, int32_t* out, U8x32& row, U8x32& run) {
        U8x32 v = zvsimd::Load<U8x32>(line + c);
        // Within each half first (shifts that stay inside 16-byte lanes),
        // then the low half's total into the high half.
        v += __builtin_shufflevector(z, v, 0, 8, 9, 10, 0, 12, 13, 14);
        v += __builtin_shufflevector(z, v, 0, 0, 8, 9, 0, 0, 12, 13);
        v += __builtin_shufflevector(z, v, 0, 0, 0, 0, 11, 11, 11, 11);
        row += v + run;
        zvsimd::Store(out + c, row);
        run += __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
    };
    for (; c + 8 <= W; c += 8) {
        U8x32 row = zvsimd::Load<U8x32>(above + c);
#pragma GCC unroll 4
        for (int32_t k = 0; k < Rows; ++k) step(lines[k], outs[k], row, run[k]);
    }
#pragma GCC unroll 4
    for (int32_t k = 0; k < Rows; ++k) carry[k] = run[k][0];
#endif
    return c;
}

#if ZV_WIDE
template <int32_t Rows>
ZV_WIDE_TARGET int32_t TableRowsWide(const int32_t* const* lines, int32_t W, const int32_t* above,
                                     int32_t* const* outs, uint32_t* carry) {
    return TableRowsBody<Rows>(lines, W, above, outs, carry);
}

// Sixteen 32-bit lanes for the 64-byte unit (named here: a vector type
// formed inside a template loses its width when passed on).
typedef uint32_t U16x32 __attribute__((vector_size(64)));
typedef int32_t I16x32 __attribute__((vector_size(64)));
typedef float F16x32 __attribute__((vector_size(64)));

// One row's sixteen columns: *row (the row above) becomes this row.
ZV_WIDEST_TARGET ZV_VEC_INLINE void TableStep16(const int32_t* line, int32_t* out, U16x32* row, U16x32* run) {
    const U16x32 z = {};
    U16x32 v = zvsimd::LoadWidest<U16x32>(line);
    v += __builtin_shufflevector(z, v, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
    v += __builtin_shufflevector(z, v, 0, 1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29);
    v += __builtin_shufflevector(z, v, 0, 1, 2, 3, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27);
    v += __builtin_shufflevector(z, v, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    *row += v + *run;
    zvsimd::StoreWidest(out, *row);
    *run += __builtin_shufflevector(v, v, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15);
}

// Sixteen columns at a time on the 64-byte unit, then the 8-wide form.
template <int32_t Rows>
ZV_WIDEST_TARGET int32_t TableRowsWidest(const int32_t* const* lines, int32_t W, const int32_t* above,
                                         int32_t* const* outs, uint32_t* carry) {
    const U16x32 z = {};
    U16x32 run[Rows];
#pragma GCC unroll 4
    for (int32_t k = 0; k < Rows; ++k) run[k] = z + carry[k];
    int32_t c = 0;
    for (; c + 16 <= W; c += 16) {
        U16x32 row = zvsimd::LoadWidest<U16x32>(above + c);
#pragma GCC unroll 4
        for (int32_t k = 0; k < Rows; ++k) TableStep16(lines[k] + c, outs[k] + c, &row, &run[k]);
    }
#pragma GCC unroll 4
    for (int32_t k = 0; k < Rows; ++k) carry[k] = run[k][0];
    if (c == W) return c;
    const int32_t* restLines[Rows];
    int32_t* restOuts[Rows];
    for (int32_t k = 0; k < Rows; ++k) {
        restLines[k] = lines[k] + c;
        restOuts[k] = outs[k] + c;
    }
    return c + TableRowsBody<Rows>(restLines, W - c, above + c, restOuts, carry);
}
#endif

// Table rows: out[c] = above[c] + (line[0] + ... + line[c]), wrapping; each
// further row's above is the previous row's out.
template <int32_t Rows>
void TableRows(const int32_t* const* lines, int32_t W, const int32_t* above, int32_t* const* outs) {
    uint32_t s[Rows] = {};
    int32_t c = 0;
#if ZV_WIDE
    if (zvsimd::Widest())
        c = TableRowsWidest<Rows>(lines, W, above, outs, s);
    else if (zvsimd::Wide())
        c = TableRowsWide<Rows>(lines, W, above, outs, s);
    else
#endif
        c = TableRowsBody<Rows>(lines, W, above, outs, s);
    for (int32_t k = 0; k < Rows; ++k) {
        const int32_t* line = lines[k];
        const int32_t* up = k == 0 ? above : outs[k - 1];
        int32_t* out = outs[k];
        for (int32_t x = c; x < W; ++x) {
            s[k] += static_cast<uint32_t>(line[x]);
            out[x] = static_cast<int32_t>(static_cast<uint32_t>(up[x]) + s[k]);
        }
    }
}

void TableRow(const int32_t* line, int32_t W, const int32_t* above, int32_t* out) {
    TableRows<1>(&line, W, above, &out);
}

// Window means from the table, a vector of outputs at a time, with the
// value of the one-output loop (the 32-bit sum, its single-precision
// quotient q, widened to double, the half added, clamped and truncated)
// formed in single precision from the truncated quotient t and the part cut
// off, both exact in float:
// - q >= 0: t, plus one when q - t >= 1/2;
// - q < 0: the sum q + 1/2 truncates toward zero, which is t, plus one when
//   t - q < 1/2 unless t is 0 (there q + 1/2 lies in (-1/2, 1/2) and
//   truncates to 0);
// - q >= 2^31 (only a sum of 2^31 - 1 over one pixel) clamps to 2^31 - 1.
// Unsigned images have q >= 0 below 2^24; a sum past 2^31 wraps negative as
// in the one-output loop, whose clamp then gives 0. Returns the first
// column left to the scalar loop.
template <typename Out, typename VI, typename VU, typename VF>
ZV_VEC_INLINE int32_t MeanRowBody(const int32_t* top, const int32_t* bottom, int32_t span, int32_t W, float area,
                                  double hi, Out* dst) {
    int32_t c = 0;
#if ZV_SIMD
    constexpr int32_t N = sizeof(VI) / 4;
    const VF a = VF{} + area, half = VF{} + 0.5f;
    [[maybe_unused]] const VI ceiling = VI{} + static_cast<int32_t>(hi < 2147483647.0 ? hi : 2147483647.0);
    for (; c + N <= W; c += N) {
        const VU S = zvsimd::Load<VU>(top + c) - zvsimd::Load<VU>(top + c + span) - zvsimd::Load<VU>(bottom + c) +
                     zvsimd::Load<VU>(bottom + c + span);
        const VF q = __builtin_convertvector(reinterpret_cast<VI>(S), VF) / a;
        VI v = __builtin_convertvector(q, VI);
        const VF t = __builtin_convertvector(v, VF);
        if constexpr (std::is_signed_v<Out>) {
            // t < 0 exactly when q <= -1; the part cut off, q - t, is exact
            // and carries the sign of q. (Masks are not combined with each
            // other: the compiler would take such lanes one at a time.)
            const VF f = q - t;
            const VI neg = v >> 31;
            VU u = reinterpret_cast<VU>(v);
            u -= reinterpret_cast<VU>(f >= half);
            u -= reinterpret_cast<VU>(neg & (f > -half));
            v = reinterpret_cast<VI>(u);
            v = q >= 2147483648.0f ? VI{} + 2147483647 : v;
        } else {
            v -= (q - t) >= half;
            v = v > ceiling ? ceiling : v;
            v = v < 0 ? VI{} : v;
        }
        if constexpr (sizeof(Out) == 4) {
            zvsimd::Store(dst + c, v);
        } else {
            typedef Out VO __attribute__((vector_size(N * sizeof(Out))));
            const VO o = __builtin_convertvector(v, VO);
            std::memcpy(dst + c, &o, sizeof(o));
        }
    }
#endif
    return c;
}

#if ZV_WIDE
template <typename Out>
ZV_WIDE_TARGET int32_t MeanRowWide(const int32_t* top, const int32_t* bottom, int32_t span, int32_t W, float area,
                                   double hi, Out* dst) {
    return MeanRowBody<Out, zvsimd::I8, zvsimd::U8x32, zvsimd::F8>(top, bottom, span, W, area, hi, dst);
}
template <typename Out>
ZV_WIDEST_TARGET int32_t MeanRowWidest(const int32_t* top, const int32_t* bottom, int32_t span, int32_t W,
                                       float area, double hi, Out* dst) {
    const int32_t c = MeanRowBody<Out, I16x32, U16x32, F16x32>(top, bottom, span, W, area, hi, dst);
    return c + MeanRowBody<Out, zvsimd::I8, zvsimd::U8x32, zvsimd::F8>(top + c, bottom + c, span, W - c, area, hi, dst + c);
}
#endif

template <typename Out>
int32_t MeanRow(const int32_t* top, const int32_t* bottom, int32_t span, int32_t W, float area, double hi,
                Out* dst) {
#if ZV_WIDE
    if (zvsimd::Widest()) return MeanRowWidest(top, bottom, span, W, area, hi, dst);
    if (zvsimd::Wide()) return MeanRowWide(top, bottom, span, W, area, hi, dst);
#endif
#if ZV_SIMD
    return MeanRowBody<Out, zvsimd::I8, zvsimd::U8x32, zvsimd::F8>(top, bottom, span, W, area, hi, dst);
#else
    return 0;
#endif
}

// A source row as 32-bit values.
template <typename In>
void WidenRow(const In* row, int32_t W, int32_t* out) {
    int32_t c = 0;
    if constexpr (std::is_same_v<In, int32_t>) {
        std::memcpy(out, row, static_cast<size_t>(W) * sizeof(int32_t));
        return;
    }
    for (; c < W; ++c) out[c] = static_cast<int32_t>(row[c]);
}

template <typename In, typename Out>
int32_t IntegralBoxMean(const In* src, int32_t W, int32_t H, int32_t rx, int32_t ry, Out* dst, int64_t lo,
                        int64_t hi) {
    if (!WindowFits(src, dst, W, H, rx, ry)) return -1;
    const size_t bw = static_cast<size_t>(W) + 2u * static_cast<size_t>(rx);
    // The table is built row by row from one bordered row at a time (the
    // image with the edge-repeating mirror of rx columns and ry rows), and
    // only the 2 ry + 2 rows the current output row reads are kept, in a
    // ring: the same rows as in the whole table. The bottom ry source rows
    // are copied first, since the mirror reads them again after the output
    // rows above them are written (the output may be the source).
    const size_t ts = bw + 1;
    const int32_t R = 2 * ry + 2;
    auto* line = Take<int32_t>(bw);
    auto* ring = Take<int32_t>(static_cast<size_t>(R) * ts);
    const size_t tailCount = static_cast<size_t>(ry) * static_cast<size_t>(W);
    auto* tail = tailCount > 0 ? Take<In>(tailCount) : nullptr;
    if (line == nullptr || ring == nullptr || (tailCount > 0 && tail == nullptr)) {
        ZvSafeFree(line);
        ZvSafeFree(ring);
        ZvSafeFree(tail);
        return -1;
    }
    if (tailCount > 0)
        std::memcpy(tail, src + static_cast<size_t>(H - ry) * static_cast<size_t>(W), tailCount * sizeof(In));
    auto slot = [&](int32_t t) { return ring + static_cast<size_t>(t % R) * ts; };
    int32_t built = 0;  // table rows made so far beyond row 0 (all zero)
    const float area = static_cast<float>((2 * rx + 1) * (2 * ry + 1));
    for (int32_t r = 0; r < H; ++r) {
        for (; built < r + 2 * ry + 1; ++built) {
            const int32_t k = built - ry;
            const int32_t sy = ZvSymmetricIndex(k, H);
            const In* row = sy >= H - ry ? tail + static_cast<size_t>(sy - (H - ry)) * static_cast<size_t>(W)
                                         : src + static_cast<size_t>(sy) * static_cast<size_t>(W);
            WidenRow(row, W, line + rx);
            for (int32_t j = 1; j <= rx; ++j) {
                line[rx - j] = static_cast<int32_t>(row[j - 1]);
                line[rx + W - 1 + j] = static_cast<int32_t>(row[W - j]);
            }
            TableRow(line, static_cast<int32_t>(bw), slot(built) + 1, slot(built + 1) + 1);
        }
        const int32_t* top = slot(r);
        const int32_t* bottom = slot(r + 2 * ry + 1);
        int32_t c = MeanRow(top, bottom, 2 * rx + 1, W, area, static_cast<double>(hi), dst + static_cast<size_t>(r) * W);
        for (; c < W; ++c) {
            const size_t c0 = static_cast<size_t>(c), c1 = c0 + 2u * static_cast<size_t>(rx) + 1u;
            const int32_t S = static_cast<int32_t>(static_cast<uint32_t>(top[c0]) - static_cast<uint32_t>(top[c1]) -
                                                   static_cast<uint32_t>(bottom[c0]) +
                                                   static_cast<uint32_t>(bottom[c1]));
            const double q = static_cast<double>(static_cast<float>(S) / area) + 0.5;
            // Clamped before conversion; every in-range value is unchanged.
            const double limited = std::min(std::max(q, static_cast<double>(lo)), static_cast<double>(hi));
            dst[static_cast<size_t>(r) * static_cast<size_t>(W) + c0] = static_cast<Out>(static_cast<int64_t>(limited));
        }
    }
    ZvSafeFree(line);
    ZvSafeFree(ring);
    ZvSafeFree(tail);
    return 0;
}

// Window means of bytes without the table. A byte window's sum S is exact
// in 32 bits, so it may be formed in any order: here as running column sums
// of the 2 ry + 1 rows, added along the row. For an odd area A (every
// window's) below 16384 the mean rounds through a multiplication by the
// single-precision reciprocal to the value of the quotient form:
// S <= 255 A < 2^24 converts exactly, the product lies within 255 x 2^-23 <
// 3.1e-5 of S / A, and S / A is never closer than 1 / (2A) > 3.1e-5 to a
// rounding step k + 1/2 (2S - (2k + 1) A is odd, so never 0); the quotient
// S / A in single precision stays on the same side of the step as well.
constexpr int32_t kByteMeanMaxArea = 16383;
// Beyond this many columns the table's four reads per output cost less.
constexpr int32_t kByteMeanMaxTaps = 31;

bool ByteMeanFits(int32_t rx, int32_t ry) {
    const int64_t area = (2 * static_cast<int64_t>(rx) + 1) * (2 * static_cast<int64_t>(ry) + 1);
    return area <= kByteMeanMaxArea && 2 * rx + 1 <= kByteMeanMaxTaps;
}

// One output row: S[x] = col[x] + ... + col[x + taps - 1], then the rounded
// mean, a vector of outputs at a time: the truncated product plus one where
// the part cut off (exact in float) is at least one half. Returns the first
// output left to the scalar loop.
template <typename VI, typename VF, int32_t Taps = 0>
ZV_VEC_INLINE int32_t ByteMeanRowBody(const uint32_t* col, int32_t W, int32_t anyTaps, float recip, uint8_t* dst) {
    // Windows up to 11 wide have their own copy with the taps unrolled.
    const int32_t taps = Taps > 0 ? Taps : anyTaps;
    int32_t x = 0;
#if ZV_SIMD
    constexpr int32_t N = sizeof(VI) / 4;
    typedef uint8_t VB __attribute__((vector_size(N)));
    const VF r = VF{} + recip, half = VF{} + 0.5f;
    for (; x + N <= W; x += N) {
        VI S = zvsimd::Load<VI>(col + x);
        for (int32_t j = 1; j < taps; ++j) S += zvsimd::Load<VI>(col + x + j);
        const VF q = __builtin_convertvector(S, VF) * r;
        VI v = __builtin_convertvector(q, VI);
        v -= (q - __builtin_convertvector(v, VF)) >= half;
        if constexpr (N == 8) {
            zvsimd::Narrow8(dst + x, reinterpret_cast<zvsimd::U8x32>(v));
        } else {
            const VB b = __builtin_convertvector(v, VB);
            std::memcpy(dst + x, &b, sizeof(b));
        }
    }
#endif
    return x;
}

// col[c] += add[c] (- sub[c]), eight columns at a time.
template <bool Sub>
ZV_VEC_INLINE int32_t ColumnStepBody(const uint8_t* add, const uint8_t* sub, int32_t W, uint32_t* col) {
    int32_t c = 0;
#if ZV_SIMD
    for (; c + 8 <= W; c += 8) {
        zvsimd::U8x32 v = zvsimd::Load<zvsimd::U8x32>(col + c) + zvsimd::Widen8(add + c);
        if constexpr (Sub) v -= zvsimd::Widen8(sub + c);
        zvsimd::Store(col + c, v);
    }
#endif
    return c;
}

#if ZV_WIDE
template <int32_t Taps>
ZV_WIDE_TARGET int32_t ByteMeanRowWide(const uint32_t* col, int32_t W, int32_t taps, float recip, uint8_t* dst) {
    return ByteMeanRowBody<zvsimd::I8, zvsimd::F8, Taps>(col, W, taps, recip, dst);
}
template <int32_t Taps>
ZV_WIDEST_TARGET int32_t ByteMeanRowWidest(const uint32_t* col, int32_t W, int32_t taps, float recip,
                                           uint8_t* dst) {
    const int32_t x = ByteMeanRowBody<I16x32, F16x32, Taps>(col, W, taps, recip, dst);
    return x + ByteMeanRowBody<zvsimd::I8, zvsimd::F8, Taps>(col + x, W - x, taps, recip, dst + x);
}
template <bool Sub>
ZV_WIDE_TARGET int32_t ColumnStepWide(const uint8_t* add, const uint8_t* sub, int32_t W, uint32_t* col) {
    return ColumnStepBody<Sub>(add, sub, W, col);
}
#endif

template <int32_t Taps>
int32_t ByteMeanRowVector(const uint32_t* col, int32_t W, int32_t taps, float recip, uint8_t* dst) {
#if ZV_WIDE
    if (zvsimd::Widest()) return ByteMeanRowWidest<Taps>(col, W, taps, recip, dst);
    if (zvsimd::Wide()) return ByteMeanRowWide<Taps>(col, W, taps, recip, dst);
#endif
#if ZV_SIMD
    return ByteMeanRowBody<zvsimd::I8, zvsimd::F8, Taps>(col, W, taps, recip, dst);
#else
    return 0;
#endif
}

void ByteMeanRow(const uint32_t* col, int32_t W, int32_t taps, float recip, uint8_t* dst) {
    int32_t x = 0;
    switch (taps) {
        case 1: x = ByteMeanRowVector<1>(col, W, taps, recip, dst); break;
        case 3: x = ByteMeanRowVector<3>(col, W, taps, recip, dst); break;
        case 5: x = ByteMeanRowVector<5>(col, W, taps, recip, dst); break;
        case 7: x = ByteMeanRowVector<7>(col, W, taps, recip, dst); break;
        case 9: x = ByteMeanRowVector<9>(col, W, taps, recip, dst); break;
        case 11: x = ByteMeanRowVector<11>(col, W, taps, recip, dst); break;
        default: x = ByteMeanRowVector<0>(col, W, taps, recip, dst); break;
    }
    for (; x < W; ++x) {
        uint32_t S = 0;
        for (int32_t j = 0; j < taps; ++j) S += col[x + j];
        const float q = static_cast<float>(S) * recip;
        int32_t v = static_cast<int32_t>(q);
        v += (q - static_cast<float>(v)) >= 0.5f ? 1 : 0;
        dst[x] = static_cast<uint8_t>(v);
    }
}

template <bool Sub>
void ColumnStep(const uint8_t* add, const uint8_t* sub, int32_t W, uint32_t* col) {
    int32_t c = 0;
#if ZV_WIDE
    if (zvsimd::Wide())
        c = ColumnStepWide<Sub>(add, sub, W, col);
    else
#endif
        c = ColumnStepBody<Sub>(add, sub, W, col);
    for (; c < W; ++c) col[c] += add[c] - (Sub ? static_cast<uint32_t>(sub[c]) : 0u);
}

// Byte box means for ByteMeanFits windows. The rows in the window are kept
// as copies in a ring, so that the row leaving, and a bottom-mirror row
// entering again, are read from the copy after the output (which may be
// the source) has overwritten the image row.
int32_t ByteBoxMean(const uint8_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, uint8_t* dst) {
    const int32_t R = 2 * ry + 1, taps = 2 * rx + 1;
    const size_t w = static_cast<size_t>(W), bw = w + 2u * static_cast<size_t>(rx);
    auto* ring = Take<uint8_t>(static_cast<size_t>(R) * w);
    auto* col = Take<uint32_t>(bw);
    if (ring == nullptr || col == nullptr) {
        ZvSafeFree(ring);
        ZvSafeFree(col);
        return -1;
    }
    // Window row k (image row k, mirrored with the edge repeated) sits in
    // slot k mod R; a row below the image is the copy of its mirror image,
    // which entered fewer than R rows before (and never shares its slot).
    auto slot = [&](int32_t k) { return ring + static_cast<size_t>((k % R + R) % R) * w; };
    auto row = [&](int32_t k) {
        return k < 0 ? src + static_cast<size_t>(-k - 1) * w
                     : (k < H ? src + static_cast<size_t>(k) * w : slot(2 * H - 1 - k));
    };
    auto keep = [&](int32_t k, const uint8_t* from) {
        if (slot(k) != from) std::memcpy(slot(k), from, w);
    };
    std::memset(col, 0, bw * sizeof(uint32_t));
    uint32_t* inner = col + rx;
    for (int32_t k = -ry; k <= ry; ++k) {
        ColumnStep<false>(row(k), nullptr, W, inner);
        keep(k, row(k));
    }
    const float recip = 1.0f / static_cast<float>(taps * R);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t j = 1; j <= rx; ++j) {
            col[rx - j] = inner[j - 1];
            col[static_cast<size_t>(rx) + w - 1 + static_cast<size_t>(j)] = inner[W - j];
        }
        ByteMeanRow(col, W, taps, recip, dst + static_cast<size_t>(y) * w);
        if (y + 1 < H) {
            // The row entering takes the slot of the row leaving.
            const int32_t come = y + ry + 1;
            const uint8_t* in = row(come);
            ColumnStep<true>(in, slot(y - ry), W, inner);
            keep(come, in);
        }
    }
    ZvSafeFree(ring);
    ZvSafeFree(col);
    return 0;
}

// Extreme of every clipped window [i - r, i + r] of a line of n values read
// at stride `inStep`, written at stride `outStep`. A monotone queue of
// indices (n entries of scratch) lets each value enter and leave once, so
// the work follows the line, not the radius.
template <bool Max>
void ClippedRunExtreme(const uint16_t* in, size_t inStep, int32_t n, int32_t r, int32_t* queue, uint16_t* out,
                       size_t outStep) {
    auto at = [&](int32_t i) { return in[static_cast<size_t>(i) * inStep]; };
    int32_t head = 0, tail = 0, next = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = i > r ? i - r : 0;
        const int32_t b = i < n - 1 - r ? i + r : n - 1;
        for (; next <= b; ++next) {
            const uint16_t v = at(next);
            while (tail > head && (Max ? at(queue[tail - 1]) <= v : at(queue[tail - 1]) >= v)) --tail;
            queue[tail++] = next;
        }
        while (queue[head] < a) ++head;
        out[static_cast<size_t>(i) * outStep] = at(queue[head]);
    }
}

}  // namespace

extern "C" {

void ZvIntegralImage_s32(const int32_t* src, int32_t W, int32_t H, int32_t* table) {
    if (src == nullptr || table == nullptr || W <= 0 || H <= 0) return;
    const size_t ts = static_cast<size_t>(W) + 1u;
    auto line = [&](int32_t r) { return src + static_cast<size_t>(r) * static_cast<size_t>(W); };
    auto row = [&](int32_t r) { return table + static_cast<size_t>(r) * ts + 1; };
    int32_t r = 0;
    for (; r + 4 <= H; r += 4) {
        const int32_t* lines[4] = {line(r), line(r + 1), line(r + 2), line(r + 3)};
        int32_t* outs[4] = {row(r + 1), row(r + 2), row(r + 3), row(r + 4)};
        TableRows<4>(lines, W, row(r), outs);
    }
    for (; r < H; ++r) TableRow(line(r), W, row(r), row(r + 1));
}

int32_t ZvIntegralBoxMean_s32(const int32_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, int32_t* dst) {
    return IntegralBoxMean(src, W, H, rx, ry, dst, INT32_MIN, INT32_MAX);
}

int32_t ZvIntegralBoxMean_u8(const uint8_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, uint8_t* dst) {
    if (WindowFits(src, dst, W, H, rx, ry) && ByteMeanFits(rx, ry)) return ByteBoxMean(src, W, H, rx, ry, dst);
    return IntegralBoxMean(src, W, H, rx, ry, dst, 0, 255);
}

int32_t ZvIntegralBoxMean_16u(const uint16_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, uint16_t* dst) {
    return IntegralBoxMean(src, W, H, rx, ry, dst, 0, 65535);
}

int32_t ZvLocalMeanVar11_8u(const uint8_t* src, uint16_t W, uint16_t H, int32_t unused, float* mean, float* var) {
    (void)unused;
    if (src == nullptr || mean == nullptr || var == nullptr) return -1;
    // The reflect-101 border of 5 needs a mirror partner for every frame pixel.
    if (W < 6 || H < 6) return -1;
    const size_t bw = static_cast<size_t>(W) + 10u;
    const size_t bh = static_cast<size_t>(H) + 10u;
    auto* pad = Take<uint8_t>(bw * bh);
    auto* sq = Take<int32_t>(bw * bh);
    auto* c = Take<uint32_t>(bw);
    auto* q = Take<uint32_t>(bw);
    if (pad == nullptr || sq == nullptr || c == nullptr || q == nullptr) {
        ZvSafeFree(pad);
        ZvSafeFree(sq);
        ZvSafeFree(c);
        ZvSafeFree(q);
        return -2;
    }
    zvt::FoldOnceFrame<zvt::BorderRule::Reflect101>(src, H, W, 5, 5, bw, pad);
    for (size_t i = 0; i < bw * bh; ++i) sq[i] = static_cast<int32_t>(pad[i]) * pad[i];
    for (size_t j = 0; j < bw; ++j) {
        uint32_t cs = 0, qs = 0;
        for (size_t i = 0; i < 11; ++i) {
            cs += pad[i * bw + j];
            qs += static_cast<uint32_t>(sq[i * bw + j]);
        }
        c[j] = cs;
        q[j] = qs;
    }
    for (int32_t y = 0; y < H; ++y) {
        float S = 0.0f, Q = 0.0f;
        for (int32_t j = 0; j < 11; ++j) {
            S = S + static_cast<float>(c[j]);
            Q = Q + static_cast<float>(q[j]);
        }
        float* m = mean + static_cast<size_t>(y) * W;
        float* v = var + static_cast<size_t>(y) * W;
        m[0] = S * 0.008264462f;
        v[0] = (Q * 121.0f - S * S) * 6.8870526e-05f;
        for (int32_t x = 1; x < W; ++x) {
            S = (S - static_cast<float>(c[x - 1])) + static_cast<float>(c[x + 10]);
            Q = (Q - static_cast<float>(q[x - 1])) + static_cast<float>(q[x + 10]);
            m[x] = S * 0.008264462f;
            v[x] = (Q * 121.0f - S * S) * 6.8870526e-05f;
        }
        if (y + 1 < H) {
            const size_t enter = (static_cast<size_t>(y) + 11u) * bw;
            const size_t leave = static_cast<size_t>(y) * bw;
            for (size_t j = 0; j < bw; ++j) {
                c[j] += static_cast<uint32_t>(pad[enter + j]) - static_cast<uint32_t>(pad[leave + j]);
                q[j] += static_cast<uint32_t>(sq[enter + j]) - static_cast<uint32_t>(sq[leave + j]);
            }
        }
    }
    ZvSafeFree(pad);
    ZvSafeFree(sq);
    ZvSafeFree(c);
    ZvSafeFree(q);
    return 0;
}

int32_t ZvLocalMinMax_8u(const uint8_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, uint8_t* max,
                         uint8_t* min) {
    if (src == nullptr || W <= 0 || H <= 0 || rx < 0 || ry < 0 || rx > W || ry > H) return -1;
    const size_t bw = static_cast<size_t>(W) + 2u * static_cast<size_t>(rx);
    const size_t bh = static_cast<size_t>(H) + 2u * static_cast<size_t>(ry);
    // The bordered plane, then two rows of column extremes per output kind.
    auto* pad = Take<uint8_t>(bw * bh + 4u * bw);
    if (pad == nullptr) return -1;
    // Mirrored border with the edge repeated (rx <= W, ry <= H: one fold).
    zvt::FoldOnceFrame<zvt::BorderRule::Symmetric>(src, H, W, ry, rx, bw, pad);
    uint8_t* colRows = pad + bw * bh;  // max row 0, max row 1, min row 0, min row 1
    const int32_t kx = 2 * rx + 1, ky = 2 * ry + 1;
    const int32_t width = static_cast<int32_t>(bw);
    // Separable: the window's extreme is the row extreme of column extremes.
    // The column extremes of row y + 1 are formed before the row pass of y
    // reads row y's, so that pass never loads bytes still being stored.
    auto columns = [&](int32_t y) {
        const uint8_t* top = pad + static_cast<size_t>(y) * bw;
        uint8_t* at = colRows + static_cast<size_t>(y & 1) * bw;
        if (max != nullptr) zvx::ColumnExtreme<true>(top, bw, width, ky, at);
        if (min != nullptr) zvx::ColumnExtreme<false>(top, bw, width, ky, at + 2u * bw);
    };
    columns(0);
    for (int32_t y = 0; y < H; ++y) {
        if (y + 1 < H) columns(y + 1);
        const uint8_t* at = colRows + static_cast<size_t>(y & 1) * bw;
        const size_t out = static_cast<size_t>(y) * W;
        if (max != nullptr) zvx::RowExtreme<true>(at, W, kx, max + out);
        if (min != nullptr) zvx::RowExtreme<false>(at + 2u * bw, W, kx, min + out);
    }
    ZvSafeFree(pad);
    return 0;
}

int32_t ZvLocalMinMax_16u(const uint16_t* src, int32_t H, int32_t W, int32_t r, uint16_t* min, uint16_t* max) {
    if (src == nullptr || min == nullptr || max == nullptr || W <= 0 || H <= 0 || r < 0) return -1;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    const size_t w = static_cast<size_t>(W);
    auto* rowMin = Take<uint16_t>(n);
    auto* rowMax = Take<uint16_t>(n);
    auto* queue = Take<int32_t>(static_cast<size_t>(std::max(W, H)));
    if (rowMin == nullptr || rowMax == nullptr || queue == nullptr) {
        ZvSafeFree(rowMin);
        ZvSafeFree(rowMax);
        ZvSafeFree(queue);
        return -1;
    }
    for (int32_t y = 0; y < H; ++y) {
        const size_t at = static_cast<size_t>(y) * w;
        ClippedRunExtreme<false>(src + at, 1, W, r, queue, rowMin + at, 1);
        ClippedRunExtreme<true>(src + at, 1, W, r, queue, rowMax + at, 1);
    }
    for (int32_t x = 0; x < W; ++x) {
        ClippedRunExtreme<false>(rowMin + x, w, H, r, queue, min + x, w);
        ClippedRunExtreme<true>(rowMax + x, w, H, r, queue, max + x, w);
    }
    ZvSafeFree(rowMin);
    ZvSafeFree(rowMax);
    ZvSafeFree(queue);
    return 0;
}

}  // extern "C"
