#include "toolkit/zv_integral.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/zv_simd.h"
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

// Running row sums added to the row above, eight columns at a time: the
// prefix of a vector by three shifted additions plus the sum carried from the
// vectors before. The sums wrap in 32 bits, so any order of additions gives
// the same table. Returns the first column left to the scalar loop, with the
// row's sum so far in *carry.
ZV_VEC_INLINE int32_t TableRowBody(const int32_t* line, int32_t W, const int32_t* above, int32_t* out,
                                   uint32_t* carry) {
    int32_t c = 0;
#if ZV_SIMD
    using zvsimd::U8x32;
    const U8x32 z = {};
    U8x32 run = zvsimd::SplatU(*carry);
    for (; c + 8 <= W; c += 8) {
        U8x32 v = zvsimd::Load<U8x32>(line + c);
        v += __builtin_shufflevector(z, v, 0, 8, 9, 10, 11, 12, 13, 14);
        v += __builtin_shufflevector(z, v, 0, 1, 8, 9, 10, 11, 12, 13);
        v += __builtin_shufflevector(z, v, 0, 1, 2, 3, 8, 9, 10, 11);
        v += run;
        zvsimd::Store(out + c, v + zvsimd::Load<U8x32>(above + c));
        run = __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
    }
    *carry = run[0];
#endif
    return c;
}

#if ZV_WIDE
ZV_WIDE_TARGET int32_t TableRowWide(const int32_t* line, int32_t W, const int32_t* above, int32_t* out,
                                    uint32_t* carry) {
    return TableRowBody(line, W, above, out, carry);
}
#endif

// One table row: out[c] = above[c] + (line[0] + ... + line[c]), wrapping.
void TableRow(const int32_t* line, int32_t W, const int32_t* above, int32_t* out) {
    uint32_t s = 0;
    int32_t c = 0;
#if ZV_WIDE
    if (zvsimd::Wide())
        c = TableRowWide(line, W, above, out, &s);
    else
#endif
        c = TableRowBody(line, W, above, out, &s);
    for (; c < W; ++c) {
        s += static_cast<uint32_t>(line[c]);
        out[c] = static_cast<int32_t>(static_cast<uint32_t>(above[c]) + s);
    }
}

// Window means from the table, eight outputs at a time, through the very
// steps of the one-output loop: the 32-bit sum, its single-precision
// quotient, widened to double, the half added, clamped and truncated.
// Returns the first column left to the scalar loop.
template <typename Out>
ZV_VEC_INLINE int32_t MeanRowBody(const int32_t* top, const int32_t* bottom, int32_t span, int32_t W, float area,
                                  double lo, double hi, Out* dst) {
    int32_t c = 0;
#if ZV_SIMD
    using zvsimd::F4;
    using zvsimd::F8;
    using zvsimd::I8;
    using zvsimd::U8x32;
    typedef double D4 __attribute__((vector_size(32)));
    typedef int32_t I4 __attribute__((vector_size(16)));
    const F8 a = zvsimd::Splat(area);
    const D4 half = D4{} + 0.5, low = D4{} + lo, high = D4{} + hi;
    [[maybe_unused]] const I8 ceiling = zvsimd::Splat8(static_cast<int32_t>(hi < 2147483647.0 ? hi : 2147483647.0));
    [[maybe_unused]] auto round = [&](F4 q) {
        D4 v = __builtin_convertvector(q, D4) + half;
        v = v < low ? low : v;
        v = v > high ? high : v;
        return __builtin_convertvector(v, I4);
    };
    for (; c + 8 <= W; c += 8) {
        const U8x32 S = zvsimd::Load<U8x32>(top + c) - zvsimd::Load<U8x32>(top + c + span) -
                        zvsimd::Load<U8x32>(bottom + c) + zvsimd::Load<U8x32>(bottom + c + span);
        const F8 q = __builtin_convertvector(reinterpret_cast<I8>(S), F8) / a;
        I8 v;
        if constexpr (std::is_signed_v<Out>) {
            const I4 v0 = round(__builtin_shufflevector(q, q, 0, 1, 2, 3));
            const I4 v1 = round(__builtin_shufflevector(q, q, 4, 5, 6, 7));
            v = __builtin_shufflevector(v0, v1, 0, 1, 2, 3, 4, 5, 6, 7);
        } else {
            // Unsigned images: for 0 <= q < 2^24, truncating q + 0.5 is
            // truncating q and adding one when the part cut off (exact in
            // float) is at least one half. A sum past 2^31 wraps negative,
            // as in the one-output loop, whose clamp then gives 0.
            v = __builtin_convertvector(q, I8);
            v -= (q - __builtin_convertvector(v, F8)) >= zvsimd::Splat(0.5f);
            v = v > ceiling ? ceiling : v;
            v = v < 0 ? I8{} : v;
        }
        if constexpr (sizeof(Out) == 1) {
            zvsimd::Narrow8(reinterpret_cast<uint8_t*>(dst + c), reinterpret_cast<U8x32>(v));
        } else if constexpr (sizeof(Out) == 4) {
            zvsimd::Store(dst + c, v);
        } else {
            for (int32_t k = 0; k < 8; ++k) dst[c + k] = static_cast<Out>(v[k]);
        }
    }
#endif
    return c;
}

#if ZV_WIDE
template <typename Out>
ZV_WIDE_TARGET int32_t MeanRowWide(const int32_t* top, const int32_t* bottom, int32_t span, int32_t W, float area,
                                   double lo, double hi, Out* dst) {
    return MeanRowBody(top, bottom, span, W, area, lo, hi, dst);
}
#endif

template <typename Out>
int32_t MeanRow(const int32_t* top, const int32_t* bottom, int32_t span, int32_t W, float area, double lo,
                double hi, Out* dst) {
#if ZV_WIDE
    if (zvsimd::Wide()) return MeanRowWide(top, bottom, span, W, area, lo, hi, dst);
#endif
    return MeanRowBody(top, bottom, span, W, area, lo, hi, dst);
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
            const int32_t sy = k < 0 ? -k - 1 : (k >= H ? 2 * H - 1 - k : k);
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
        int32_t c = MeanRow(top, bottom, 2 * rx + 1, W, area, static_cast<double>(lo), static_cast<double>(hi),
                            dst + static_cast<size_t>(r) * W);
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
    for (int32_t r = 0; r < H; ++r)
        TableRow(src + static_cast<size_t>(r) * static_cast<size_t>(W), W, table + static_cast<size_t>(r) * ts + 1,
                 table + (static_cast<size_t>(r) + 1) * ts + 1);
}

int32_t ZvIntegralBoxMean_s32(const int32_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, int32_t* dst) {
    return IntegralBoxMean(src, W, H, rx, ry, dst, INT32_MIN, INT32_MAX);
}

int32_t ZvIntegralBoxMean_u8(const uint8_t* src, int32_t W, int32_t H, int32_t rx, int32_t ry, uint8_t* dst) {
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
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * W;
        uint8_t* d = pad + (static_cast<size_t>(y) + 5u) * bw;
        std::memcpy(d + 5, s, W);
        for (int32_t k = 1; k <= 5; ++k) {
            d[5 - k] = s[k];
            d[5 + W - 1 + k] = s[W - 1 - k];
        }
    }
    for (int32_t k = 1; k <= 5; ++k) {
        std::memcpy(pad + static_cast<size_t>(5 - k) * bw, pad + static_cast<size_t>(5 + k) * bw, bw);
        std::memcpy(pad + static_cast<size_t>(5 + H - 1 + k) * bw, pad + static_cast<size_t>(5 + H - 1 - k) * bw, bw);
    }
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
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * W;
        uint8_t* d = pad + (static_cast<size_t>(y) + static_cast<size_t>(ry)) * bw;
        std::memcpy(d + rx, s, static_cast<size_t>(W));
        for (int32_t i = 0; i < rx; ++i) {
            d[rx - 1 - i] = s[i];
            d[static_cast<size_t>(rx) + static_cast<size_t>(W) + static_cast<size_t>(i)] = s[W - 1 - i];
        }
    }
    for (int32_t j = 0; j < ry; ++j) {
        std::memcpy(pad + static_cast<size_t>(ry - 1 - j) * bw, pad + (static_cast<size_t>(ry) + j) * bw, bw);
        std::memcpy(pad + (static_cast<size_t>(ry) + H + j) * bw, pad + (static_cast<size_t>(ry) + H - 1 - j) * bw, bw);
    }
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
