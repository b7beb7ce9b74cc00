/*
 * Computes sums and means over odd square windows with running sums, so the work per pixel does
 * not grow with the window. The float filters, ZvBoxFilter_s32 and the 9x9 mean share
 * SeparableBoxSums, which sums along rows into a Scratch image, then down its columns, and hands
 * each window sum to the caller's lambda for scaling. ZvBoxSum_s32 runs its own two passes over a
 * framed copy, and the 11x11 mean passes its rounding rule to zvt::BoxMeanRows. Scratch lives for
 * one call and is released on success and failure alike.
 */
#include "toolkit/zv_boxfilter.h"
#include "toolkit/zv_border.h"

#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "toolkit/zv_boxmean_rows.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

template <typename T>
T* Take(size_t count) {
    return zvt::TakeBlock<T>(count);
}

// Scratch of the separable filters: index tables, one bordered row, the
// column accumulator and the intermediate image of horizontal sums.
template <typename Acc>
struct Scratch {
    // Entry i is the source column read at position i - r; rowIdx does the same for rows.
    int32_t* colIdx = nullptr;
    int32_t* rowIdx = nullptr;
    Acc* row = nullptr;
    // Per column, the sum of the 2r window rows shared by one output row and the next.
    Acc* acc = nullptr;
    // Holds H rows, not H + 2r: frame rows are found again through rowIdx instead of being stored.
    Acc* inter = nullptr;
    // A failed block does not stop the others from being taken, so the caller must call Release
    // after a false return too. The :: is needed because this member hides the free function of
    // the same name.
    bool Take(int32_t H, int32_t W, int32_t r) {
        colIdx = ::Take<int32_t>(static_cast<size_t>(W) + 2u * static_cast<size_t>(r));
        rowIdx = ::Take<int32_t>(static_cast<size_t>(H) + 2u * static_cast<size_t>(r));
        row = ::Take<Acc>(static_cast<size_t>(W) + 2u * static_cast<size_t>(r));
        acc = ::Take<Acc>(static_cast<size_t>(W));
        inter = ::Take<Acc>(static_cast<size_t>(H) * static_cast<size_t>(W));
        return colIdx && rowIdx && row && acc && inter;
    }
    void Release() {
        ZvSafeFree(colIdx);
        ZvSafeFree(rowIdx);
        ZvSafeFree(row);
        ZvSafeFree(acc);
        ZvSafeFree(inter);
        *this = Scratch{};
    }
};

// Horizontal then vertical running sums with reflect-101 index tables.
// `Acc` carries the arithmetic: float for the float means, uint32_t (wrapping)
// for the integer filters. `emit(y, x, windowSum)` stores one output.
template <typename Acc, typename In, typename Emit>
void SeparableBoxSums(const In* src, int32_t H, int32_t W, int32_t r, Scratch<Acc>& s, Emit emit) {
    const int32_t bw = W + 2 * r;
    for (int32_t i = 0; i < bw; ++i) s.colIdx[i] = ZvBorderReflect101(i - r, W);
    for (int32_t i = 0; i < H + 2 * r; ++i) s.rowIdx[i] = ZvBorderReflect101(i - r, H);
    for (int32_t y = 0; y < H; ++y) {
        const In* line = src + static_cast<size_t>(y) * static_cast<size_t>(W);
        for (int32_t i = 0; i < bw; ++i) s.row[i] = static_cast<Acc>(line[s.colIdx[i]]);
        Acc* out = s.inter + static_cast<size_t>(y) * static_cast<size_t>(W);
        Acc sum = 0;
        for (int32_t i = 0; i <= 2 * r; ++i) sum = sum + s.row[i];
        out[0] = sum;
        for (int32_t x = 1; x < W; ++x) {
            // Slides the window one pixel: for r = 1 the row 1 2 3 is framed as 2 1 2 3 2, giving
            // 5, then 5 + (3 - 2) = 6, then 6 + (2 - 1) = 7. With float, regrouping the terms can
            // change the last bits of the result.
            sum = sum + (s.row[x + 2 * r] - s.row[x - 1]);
            out[x] = sum;
        }
    }
    auto inter = [&](int32_t rowIndex, int32_t x) {
        return s.inter[static_cast<size_t>(s.rowIdx[rowIndex]) * static_cast<size_t>(W) + static_cast<size_t>(x)];
    };
    for (int32_t x = 0; x < W; ++x) s.acc[x] = 0;
    // Seeds 2r rows, one short of a full window, because the loop below adds the last row as it
    // emits.
    for (int32_t i = 0; i < 2 * r; ++i)
        for (int32_t x = 0; x < W; ++x) s.acc[x] = inter(i, x) + s.acc[x];
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const Acc e = inter(y + 2 * r, x);
            const Acc f = inter(y, x);
            emit(y, x, s.acc[x] + e);
            // Adds the row that entered and drops the top one, leaving rows y + 1 to y + 2r for
            // the next y. In uint32_t a negative difference wraps and cancels out in the sum.
            s.acc[x] = (e - f) + s.acc[x];
        }
    }
}

// Requiring k below both sides keeps the radius k >> 1 inside the image. k = 0 passes; callers
// that refuse it test for it themselves.
bool BasicRefusal(const void* src, const void* dst, int32_t H, int32_t W, int32_t k) {
    return src == nullptr || dst == nullptr || W <= 0 || H <= 0 || k < 0 || k >= W || k >= H;
}

int32_t FloatBox(const float* src, int32_t H, int32_t W, int32_t k, float* dst, bool logFailure) {
    const int32_t r = k >> 1;
    // The window is always odd: k = 4 and k = 5 both give r = 2 and a 5x5 window, and k = 0 or 1
    // gives a single pixel.
    const int32_t m = 2 * r + 1;
    Scratch<float> s;
    if (!s.Take(H, W, r)) {
        if (logFailure) ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' malloc memory fail, ret = %d\n", "ZvImgBoxFilter", -2);
        s.Release();
        return -2;
    }
    const float area = static_cast<float>(m * m);
    SeparableBoxSums<float>(src, H, W, r, s, [&](int32_t y, int32_t x, float sum) {
        dst[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] = sum / area;
    });
    s.Release();
    return 0;
}

// Mean of the fixed (2R+1)-square window in integer arithmetic, rounded to
// nearest; each side must exceed the window.
template <int32_t R, typename Pixel>
int32_t RoundedBoxMean(const Pixel* src, int32_t H, int32_t W, Pixel* dst) {
    constexpr uint32_t area = static_cast<uint32_t>((2 * R + 1) * (2 * R + 1));
    if (src == nullptr || dst == nullptr || W < 2 * R + 2 || H < 2 * R + 2) return -1;
    Scratch<uint32_t> s;
    if (!s.Take(H, W, R)) {
        s.Release();
        return -2;
    }
    // Adding half the area first rounds to nearest: for R = 4 the area is 81, so a sum of 121
    // gives 161 / 81 = 1 and 122 gives 162 / 81 = 2. The largest 16-bit window sum, 81 x 65535,
    // still fits in uint32_t.
    SeparableBoxSums<uint32_t>(src, H, W, R, s, [&](int32_t y, int32_t x, uint32_t sum) {
        dst[static_cast<size_t>(y) * W + x] = static_cast<Pixel>((sum + area / 2) / area);
    });
    s.Release();
    return 0;
}

// (S + 60) / 121 for the 11x11 windows; on sixteen 16-bit sums
// (S + 60 < 2^15) the quotient is (S + 60) x 34664 / 2^22 rounded down,
// exact on that whole range.
struct RoundedMean11 {
    uint8_t Scalar(uint32_t S) const { return static_cast<uint8_t>((S + 60u) / 121u); }
#if ZV_WIDE
    ZV_WIDE_TARGET __m128i Wide(__m256i S) const {
        const __m256i v = _mm256_add_epi16(S, _mm256_set1_epi16(60));
        // The high-half multiply shifts by 16 and the second shift by 6, making the 22 bits. 34664
        // turns negative as int16_t, but the unsigned multiply reads the same bits as 34664. For S
        // = 182, 242 x 34664 / 2^22 gives 2.
        const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<int16_t>(34664))), 6);
        // Packing the two 128-bit halves keeps pixel order without a permute; the largest sum, 121
        // x 255, gives 255, so nothing saturates.
        return _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    }
#endif
};

}  // namespace

extern "C" {

int32_t ZvBorderReflect101(int32_t p, int32_t n) { return ZvReflect101Index(p, n); }

int32_t ZvImgBoxFilter(const float* src, int32_t H, int32_t W, int32_t k, float* dst) {
    if (BasicRefusal(src, dst, H, W, k)) return -1;
    return FloatBox(src, H, W, k, dst, true);
}

int32_t ZvImgBoxFilter_v2(const float* src, int32_t H, int32_t W, int32_t k, float* dst) {
    if (BasicRefusal(src, dst, H, W, k) || k == 0) return -1;
    // A one-pixel window is copied, which keeps the values exact where a float running sum could
    // round; memmove allows the buffers to overlap.
    if (k == 1) {
        if (dst != src) std::memmove(dst, src, static_cast<size_t>(H) * static_cast<size_t>(W) * sizeof(float));
        return 0;
    }
    return FloatBox(src, H, W, k, dst, false);
}

int32_t ZvBoxFilter_s32(const int32_t* src, int32_t H, int32_t W, int32_t k, int32_t* dst, uint8_t flag) {
    if (BasicRefusal(src, dst, H, W, k) || k == 0) return -1;
    if (k == 1) {
        if (dst != src) std::memmove(dst, src, static_cast<size_t>(H) * static_cast<size_t>(W) * sizeof(int32_t));
        return 0;
    }
    const int32_t r = k >> 1;
    const int32_t m = 2 * r + 1;
    Scratch<uint32_t> s;
    if (!s.Take(H, W, r)) {
        s.Release();
        return -2;
    }
    SeparableBoxSums<uint32_t>(src, H, W, r, s, [&](int32_t y, int32_t x, uint32_t sum) {
        // Sums wrap modulo 2^32, so negative inputs come out right whenever the true sum fits in
        // int32_t. With flag set the division truncates toward zero: for k = 3 a sum of -10 gives
        // -1, and 17 gives 1.
        const int32_t v = static_cast<int32_t>(sum);
        dst[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] = flag != 0 ? v / (m * m) : v;
    });
    s.Release();
    return 0;
}

int32_t ZvBoxSum_s32(const int32_t* src, int32_t H, int32_t W, int32_t k, int32_t* dst) {
    // Unlike the filters above, k may exceed the image sides, because the window reads a framed
    // copy and not a reflected index.
    if (src == nullptr || dst == nullptr || H <= 0 || W <= 0 || k < 0) return -1;
    const int32_t r = k >> 1;
    const size_t fw = static_cast<size_t>(W) + 2u * static_cast<size_t>(r);
    const size_t fh = static_cast<size_t>(H) + 2u * static_cast<size_t>(r);
    uint32_t* framed = Take<uint32_t>(fh * fw);
    uint32_t* horiz = Take<uint32_t>(fh * static_cast<size_t>(W));
    if (framed == nullptr || horiz == nullptr) {
        ZvSafeFree(framed);
        ZvSafeFree(horiz);
        return -2;
    }
    // Only the centre is written, so windows reaching past the edge add whatever values Take left
    // in the frame.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            framed[(static_cast<size_t>(y) + r) * fw + static_cast<size_t>(x) + r] =
                static_cast<uint32_t>(src[static_cast<size_t>(y) * W + x]);
    // Frame rows are summed as well, since the vertical pass reads all fh rows directly.
    for (size_t y = 0; y < fh; ++y) {
        const uint32_t* in = framed + y * fw;
        uint32_t* out = horiz + y * static_cast<size_t>(W);
        uint32_t sum = 0;
        for (int32_t i = 0; i <= 2 * r; ++i) sum += in[i];
        out[0] = sum;
        for (int32_t x = 1; x < W; ++x) {
            sum += in[x + 2 * r] - in[x - 1];
            out[x] = sum;
        }
    }
    for (int32_t x = 0; x < W; ++x) {
        uint32_t sum = 0;
        for (int32_t i = 0; i <= 2 * r; ++i) sum += horiz[static_cast<size_t>(i) * W + x];
        dst[x] = static_cast<int32_t>(sum);
        for (int32_t y = 1; y < H; ++y) {
            // Row y's window covers framed rows y to y + 2r, so row y + 2r enters and row y - 1
            // leaves.
            sum += horiz[(static_cast<size_t>(y) + 2 * r) * W + x] - horiz[(static_cast<size_t>(y) - 1) * W + x];
            dst[static_cast<size_t>(y) * W + x] = static_cast<int32_t>(sum);
        }
    }
    ZvSafeFree(framed);
    ZvSafeFree(horiz);
    return 0;
}

int32_t ZvBoxMean9_16u(const uint16_t* src, int32_t H, int32_t W, int32_t unused, uint16_t* dst) {
    (void)unused;
    return RoundedBoxMean<4>(src, H, W, dst);
}

int32_t ZvBoxMean11_8u(const uint8_t* src, int32_t H, int32_t W, int32_t unused, uint8_t* dst) {
    (void)unused;
    // 12 is 2 x 5 + 2, the same one-more-than-the-window limit that RoundedBoxMean applies.
    if (src == nullptr || dst == nullptr || W < 12 || H < 12) return -1;
    return zvt::BoxMeanRows(src, H, W, 5, RoundedMean11{}, dst);
}

// Copies the centre and leaves the frame cells as they were, and returns silently on refused
// input. With W = 4, px = 2 and py = 1 the stride is 8 and the first pixel lands at index 10. The
// buffers must not overlap.
void ZvCopyIntoFrame_s32(const int32_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst) {
    if (src == nullptr || dst == nullptr || H <= 0 || W <= 0 || py < 0 || px < 0) return;
    const size_t stride = static_cast<size_t>(W) + 2u * static_cast<size_t>(px);
    for (int32_t y = 0; y < H; ++y)
        std::memcpy(dst + (static_cast<size_t>(y) + py) * stride + px, src + static_cast<size_t>(y) * W,
                    static_cast<size_t>(W) * sizeof(int32_t));
}

}  // extern "C"
