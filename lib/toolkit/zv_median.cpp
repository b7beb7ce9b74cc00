#include "toolkit/zv_median.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Selection passes over a scratch copy: position p receives the smallest of
// positions p..n-1 (the first of equal values wins). Writes position `rank`.
void SelectRank(const float* values, uint32_t n, uint32_t rank, float* out) {
    const size_t bytes = static_cast<size_t>(n) * sizeof(float);
    if (bytes > INT32_MAX) return;
    auto* v = zvt::TakeBlock<float>(n);
    if (v == nullptr) return;
    std::memcpy(v, values, bytes);
    for (uint32_t p = 0; p <= rank; ++p) {
        uint32_t best = p;
        for (uint32_t i = p + 1; i < n; ++i)
            if (v[best] > v[i]) best = i;
        const float t = v[p];
        v[p] = v[best];
        v[best] = t;
    }
    *out = v[rank];
    ZvSafeFree(v);
}

// 3 x 3 median by a sorting network over the bordered plane, a vector of
// outputs per step. Each column's three values are put in order (low,
// middle, high); the median of the nine is the median of the largest low,
// the middle middle and the smallest high. Only comparisons: every path
// gives the same bytes.
#if ZV_SIMD
template <typename V>
ZV_VEC_INLINE void Sort2(V& a, V& b) {
    const V lo = a < b ? a : b;
    b = a < b ? b : a;
    a = lo;
}

template <typename V>
ZV_VEC_INLINE V Median9(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2) {
    using zvsimd::Load;
    V lo[3], mid[3], hi[3];
    for (int32_t k = 0; k < 3; ++k) {
        V a = Load<V>(r0 + k), b = Load<V>(r1 + k), c = Load<V>(r2 + k);
        Sort2(a, b);
        Sort2(b, c);
        Sort2(a, b);
        lo[k] = a;
        mid[k] = b;
        hi[k] = c;
    }
    V l = lo[0] > lo[1] ? lo[0] : lo[1];
    l = l > lo[2] ? l : lo[2];
    V h = hi[0] < hi[1] ? hi[0] : hi[1];
    h = h < hi[2] ? h : hi[2];
    V m0 = mid[0], m1 = mid[1], m2 = mid[2];
    Sort2(m0, m1);
    Sort2(m1, m2);
    Sort2(m0, m1);
    Sort2(l, m1);
    Sort2(m1, h);
    Sort2(l, m1);
    return m1;
}

// Rows of the bordered plane (bw = W + 2 bytes) into W outputs per row; a
// row's last step sits flush with its end.
template <typename V>
ZV_VEC_INLINE void Median3Rows(const uint8_t* pad, size_t bw, int32_t W, int32_t H, uint8_t* dst) {
    constexpr int32_t L = static_cast<int32_t>(sizeof(V));
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* r0 = pad + static_cast<size_t>(y) * bw;
        uint8_t* out = dst + static_cast<size_t>(y) * W;
        for (int32_t x = 0;; x += L) {
            if (x + L > W) x = W - L;
            zvsimd::Store(out + x, Median9<V>(r0 + x, r0 + bw + x, r0 + 2 * bw + x));
            if (x + L == W) break;
        }
    }
}

#if ZV_WIDE
ZV_WIDE_TARGET void Median3RowsWide(const uint8_t* pad, size_t bw, int32_t W, int32_t H, uint8_t* dst) {
    Median3Rows<zvsimd::B32>(pad, bw, W, H, dst);
}
#endif
#endif

// 0 when the sorting network took the plane (rows at least 16 wide).
bool Median3Fast(const uint8_t* pad, size_t bw, int32_t W, int32_t H, uint8_t* dst) {
#if ZV_SIMD
#if ZV_WIDE
    if (W >= 32 && zvsimd::Wide()) {
        Median3RowsWide(pad, bw, W, H, dst);
        return true;
    }
#endif
    if (W >= 16) {
        Median3Rows<zvsimd::B16>(pad, bw, W, H, dst);
        return true;
    }
#endif
    return false;
}

}  // namespace

extern "C" {

uint8_t GetMiddleValue(const float* values, int32_t unused, float* out) {
    (void)unused;
    if (values == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "GetMiddleValue...pData == NULL\n");
        return 0;
    }
    if (out != nullptr) SelectRank(values, 8, 4, out);
    return 0;
}

uint8_t GetMiddleValueN(const float* values, uint32_t n, float* out) {
    if (values == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "GetMiddleValue...pData == NULL\n");
        return 0;
    }
    if (out != nullptr && n > 0) SelectRank(values, n, n / 2, out);
    return 0;
}

}  // extern "C"

namespace {

#if ZV_SIMD
// The median of every k x k window of 32 (or 64) neighbouring pixels at
// once, bit by bit from the top: the median is the largest m for which fewer
// than `rank` window values lie below m. Compares and counts only, so it is
// the value the histogram walk settles on. Windows of up to 49 values keep
// their counts in bytes.
template <typename V, int32_t K>
ZV_VEC_INLINE void MedianBlock(const uint8_t* pad, size_t bw, uint8_t* out) {
    constexpr int32_t kRank = K * K / 2 + 1;
    V m = {};
    for (int32_t bit = 128; bit > 0; bit >>= 1) {
        const V t = m | static_cast<uint8_t>(bit);
        V below = {};
        for (int32_t j = 0; j < K; ++j)
            for (int32_t i = 0; i < K; ++i) {
                V v;
                std::memcpy(&v, pad + static_cast<size_t>(j) * bw + static_cast<size_t>(i), sizeof(V));
                below -= reinterpret_cast<V>(v < t);
            }
        m = below < static_cast<uint8_t>(kRank) ? t : m;
    }
    std::memcpy(out, &m, sizeof(V));
}

// Rows of at least one vector: the last block of a row ends at the row's
// end (overlapping the one before), so no column is left over.
template <typename V, int32_t K>
ZV_VEC_INLINE void MedianRowsBody(const uint8_t* pad, size_t bw, int32_t W, int32_t H, uint8_t* dst) {
    constexpr int32_t L = sizeof(V);
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* base = pad + static_cast<size_t>(y) * bw;
        uint8_t* out = dst + static_cast<size_t>(y) * W;
        for (int32_t x = 0;; x += L) {
            if (x + L > W) x = W - L;
            MedianBlock<V, K>(base + x, bw, out + x);
            if (x + L >= W) break;
        }
    }
}

typedef uint8_t Bytes32 __attribute__((vector_size(32)));
typedef uint8_t Bytes64 __attribute__((vector_size(64)));

template <int32_t K>
void MedianRowsBase(const uint8_t* pad, size_t bw, int32_t W, int32_t H, uint8_t* dst) {
    MedianRowsBody<Bytes32, K>(pad, bw, W, H, dst);
}
#if ZV_WIDE
template <int32_t K>
ZV_WIDE_TARGET void MedianRowsWide(const uint8_t* pad, size_t bw, int32_t W, int32_t H, uint8_t* dst) {
    MedianRowsBody<Bytes32, K>(pad, bw, W, H, dst);
}
template <int32_t K>
ZV_WIDEST_TARGET void MedianRowsWidest(const uint8_t* pad, size_t bw, int32_t W, int32_t H, uint8_t* dst) {
    MedianRowsBody<Bytes64, K>(pad, bw, W, H, dst);
}
#endif

template <int32_t K>
bool MedianRows(const uint8_t* pad, size_t bw, int32_t W, int32_t H, uint8_t* dst) {
#if ZV_WIDE
    if (W >= 64 && zvsimd::Widest()) {
        MedianRowsWidest<K>(pad, bw, W, H, dst);
        return true;
    }
    if (W >= 32 && zvsimd::Wide()) {
        MedianRowsWide<K>(pad, bw, W, H, dst);
        return true;
    }
#endif
    if (W < 32) return false;
    MedianRowsBase<K>(pad, bw, W, H, dst);
    return true;
}
#endif

// 0 when the vector selection took the plane (5 x 5 and 7 x 7 windows, rows
// of at least one vector).
bool MedianSelectFast(const uint8_t* pad, size_t bw, int32_t W, int32_t H, int32_t r, uint8_t* dst) {
#if ZV_SIMD
    if (r == 2) return MedianRows<5>(pad, bw, W, H, dst);
    if (r == 3) return MedianRows<7>(pad, bw, W, H, dst);
#endif
    (void)pad;
    (void)bw;
    (void)W;
    (void)H;
    (void)r;
    (void)dst;
    return false;
}

}  // namespace

extern "C" {

int32_t ZvMedianFilter_8u(const uint8_t* src, uint16_t W, uint16_t H, uint16_t r, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return -3;
    if (W == 0 || H == 0) return 0;
    // The reflect-101 border needs a mirror partner for every frame pixel.
    if (r >= W || r >= H) return -3;
    const int32_t k = 2 * r + 1;
    const int32_t rank = k * k / 2 + 1;  // 1-based count
    const size_t bw = static_cast<size_t>(W) + 2u * r;
    const size_t bh = static_cast<size_t>(H) + 2u * r;
    if (bw * bh > INT32_MAX) return -2;
    auto* pad = zvt::TakeBlock<uint8_t>(bw * bh);
    auto* A = zvt::TakeBlock<int32_t>(256);
    auto* B = zvt::TakeBlock<int32_t>(256);
    if (pad == nullptr || A == nullptr || B == nullptr) {
        ZvSafeFree(pad);
        ZvSafeFree(A);
        ZvSafeFree(B);
        return -2;
    }
    zvt::FoldOnceFrame<zvt::BorderRule::Reflect101>(src, H, W, r, r, bw, pad);
    if ((r == 1 && Median3Fast(pad, bw, W, H, dst)) || MedianSelectFast(pad, bw, W, H, r, dst)) {
        ZvSafeFree(pad);
        ZvSafeFree(A);
        ZvSafeFree(B);
        return 0;
    }
    // Moves the median m (with c = count of values <= m) to the smallest
    // level whose cumulative count reaches the rank.
    auto settle = [rank](const int32_t* h, int32_t& m, int32_t& c) {
        while (c < rank) c += h[++m];
        while (c - h[m] >= rank) c -= h[m--];
    };
    for (int32_t j = 0; j < k; ++j)
        for (int32_t i = 0; i < k; ++i) ++A[pad[static_cast<size_t>(j) * bw + i]];
    int32_t mA = 0;
    int32_t cA = A[0];
    settle(A, mA, cA);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* out = dst + static_cast<size_t>(y) * W;
        out[0] = static_cast<uint8_t>(mA);
        std::memcpy(B, A, 256 * sizeof(int32_t));
        int32_t m = mA;
        int32_t c = cA;
        for (int32_t x = 1; x < W; ++x) {
            for (int32_t j = 0; j < k; ++j) {
                const uint8_t* row = pad + (static_cast<size_t>(y) + j) * bw;
                const int32_t gone = row[x - 1];
                const int32_t come = row[x - 1 + k];
                --B[gone];
                if (gone <= m) --c;
                ++B[come];
                if (come <= m) ++c;
            }
            settle(B, m, c);
            out[x] = static_cast<uint8_t>(m);
        }
        if (y + 1 < H) {
            const uint8_t* top = pad + static_cast<size_t>(y) * bw;
            const uint8_t* below = pad + (static_cast<size_t>(y) + k) * bw;
            for (int32_t i = 0; i < k; ++i) {
                --A[top[i]];
                if (top[i] <= mA) --cA;
                ++A[below[i]];
                if (below[i] <= mA) ++cA;
            }
            settle(A, mA, cA);
        }
    }
    ZvSafeFree(pad);
    ZvSafeFree(A);
    ZvSafeFree(B);
    return 0;
}

int32_t ZvShellSort5_s32(int32_t* v) {
    if (v == nullptr) return 0;
    for (int32_t gap : {2, 1}) {
        for (int32_t i = gap; i < 5; ++i) {
            const int32_t t = v[i];
            int32_t j = i;
            while (j >= gap && t < v[j - gap]) {
                v[j] = v[j - gap];
                j -= gap;
            }
            v[j] = t;
        }
    }
    return 0;
}

int32_t ZvCrossMedian5_8u(const uint8_t* src, uint16_t W, uint16_t H, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || W < 2 || H < 2) return -1;
    for (int32_t y = 0; y < H; ++y) {
        const int32_t up = y > 0 ? y - 1 : y + 1;
        const int32_t down = y < H - 1 ? y + 1 : y - 1;
        for (int32_t x = 0; x < W; ++x) {
            const int32_t left = x > 0 ? x - 1 : x + 1;
            const int32_t right = x < W - 1 ? x + 1 : x - 1;
            int32_t v[5] = {src[static_cast<size_t>(y) * W + x], src[static_cast<size_t>(y) * W + left],
                            src[static_cast<size_t>(y) * W + right], src[static_cast<size_t>(up) * W + x],
                            src[static_cast<size_t>(down) * W + x]};
            ZvShellSort5_s32(v);
            dst[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(v[2]);
        }
    }
    return 0;
}

}  // extern "C"
