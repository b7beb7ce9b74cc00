#include "toolkit/zv_filter3x3.h"

#include <cstddef>
#include <cstring>

#include "core/zv_simd.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_boxmean_rows.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"
#include "toolkit/zv_stats.h"

namespace {

// Work-buffer sizes are formed in size_t: no 16-bit wrap for large sensors.
size_t PaddedSize(int32_t rows, int32_t cols, int32_t r) {
    return (static_cast<size_t>(rows) + 2u * static_cast<size_t>(r)) *
           (static_cast<size_t>(cols) + 2u * static_cast<size_t>(r));
}

// Reflect-101 frame of r pixels (edge not repeated). Needs r < rows, r < cols.
void PadReflect101(const uint8_t* src, int32_t rows, int32_t cols, int32_t r, uint8_t* pad) {
    const size_t stride = static_cast<size_t>(cols) + 2u * static_cast<size_t>(r);
    zvt::BorderCopy(zvt::BorderRule::Reflect101, src, rows, cols, r, r, rows + 2 * r, cols + 2 * r, stride, pad);
}

// The padded copy and the column sums of one filtering call, both taken
// before any pixel is written; Release frees them in that order.
struct PadWork {
    uint8_t* pad = nullptr;
    uint32_t* c = nullptr;
    bool Take(size_t padBytes, size_t stride) {
        pad = zvt::TakeBlock<uint8_t>(padBytes);
        c = zvt::TakeBlock<uint32_t>(stride);
        if (pad != nullptr && c != nullptr) return true;
        Release();
        return false;
    }
    void Release() {
        ZvSafeFree(pad);
        ZvSafeFree(c);
    }
};

inline uint8_t ClampByte(float v) {
    const int32_t t = static_cast<int32_t>(v);
    return static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

// Box mean over a padded copy already in `pad`: integer column sums slid down
// once per row, a single-precision row sum slid along each row.
void BoxMeanPadded(const uint8_t* pad, int32_t rows, int32_t cols, int32_t r, float scale, uint32_t* c,
                   uint8_t* dst) {
    const int32_t win = 2 * r + 1;
    const size_t stride = static_cast<size_t>(cols) + 2u * static_cast<size_t>(r);
    for (size_t x = 0; x < stride; ++x) {
        uint32_t s = 0;
        for (int32_t j = 0; j < win; ++j) s += pad[static_cast<size_t>(j) * stride + x];
        c[x] = s;
    }
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* out = dst + static_cast<size_t>(y) * static_cast<size_t>(cols);
        float s = 0.0f;
        for (int32_t j = 0; j < win; ++j) s = s + static_cast<float>(c[j]);
        out[0] = ClampByte(s * scale);
        for (int32_t x = 1; x < cols; ++x) {
            s = (s - static_cast<float>(c[x - 1])) + static_cast<float>(c[x + 2 * r]);
            out[x] = ClampByte(s * scale);
        }
        if (y + 1 < rows) {
            const uint8_t* enter = pad + (static_cast<size_t>(y) + static_cast<size_t>(win)) * stride;
            const uint8_t* leave = pad + static_cast<size_t>(y) * stride;
            for (size_t x = 0; x < stride; ++x) c[x] += static_cast<uint32_t>(enter[x]) - static_cast<uint32_t>(leave[x]);
        }
    }
}

// 3x3 median of a padded copy: a running 256-bin histogram slid along each
// row; the median moves from its previous value by counting the window
// values at or below it.
void Median3x3Padded(const uint8_t* pad, int32_t rows, int32_t cols, uint8_t* dst) {
    const size_t stride = static_cast<size_t>(cols) + 2u;
    for (int32_t y = 0; y < rows; ++y) {
        int32_t hist[256] = {0};
        const uint8_t* p0 = pad + static_cast<size_t>(y) * stride;
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t i = 0; i < 3; ++i) ++hist[p0[static_cast<size_t>(j) * stride + static_cast<size_t>(i)]];
        int32_t m = 0;
        int32_t le = hist[0];
        while (le < 5) le += hist[++m];
        uint8_t* out = dst + static_cast<size_t>(y) * static_cast<size_t>(cols);
        out[0] = static_cast<uint8_t>(m);
        for (int32_t x = 1; x < cols; ++x) {
            for (int32_t j = 0; j < 3; ++j) {
                const uint8_t* row = p0 + static_cast<size_t>(j) * stride;
                const int32_t gone = row[x - 1];
                const int32_t come = row[x + 2];
                --hist[gone];
                if (gone <= m) --le;
                ++hist[come];
                if (come <= m) ++le;
            }
            while (le < 5) le += hist[++m];
            while (le - hist[m] >= 5) le -= hist[m--];
            out[x] = static_cast<uint8_t>(m);
        }
    }
}

// The mean of a window sum: its single-precision product with the
// reciprocal of the area, truncated and clamped, as BoxMeanPadded forms it.
struct TruncatedMean {
    float scale;
    uint8_t Scalar(uint32_t S) const { return ClampByte(static_cast<float>(S) * scale); }
#if ZV_WIDE
    // Sixteen 16-bit sums: the same product in single precision, truncated;
    // the packs saturate as the clamp does.
    ZV_WIDE_TARGET __m128i Wide(__m256i S) const {
        const __m256 sc = _mm256_set1_ps(scale);
        const __m256i a = _mm256_cvttps_epi32(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(S))), sc));
        const __m256i b = _mm256_cvttps_epi32(
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(S, 1))), sc));
        const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        return _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
    }
#endif
};

// Window sums stay exact in single precision below 2^24: up to 255 x 255
// windows the running sums form exactly the sums BoxMeanPadded slides in
// single precision, so both give the same bytes.
constexpr int32_t kExactSumRadius = 127;

int32_t BoxMean(const uint8_t* src, int32_t rows, int32_t cols, int32_t r, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || r < 0 || rows <= r || cols <= r) return -1;
    const size_t stride = static_cast<size_t>(cols) + 2u * static_cast<size_t>(r);
    const size_t padBytes = PaddedSize(rows, cols, r);
    if (padBytes > INT32_MAX || stride * sizeof(uint32_t) > INT32_MAX) return -2;
    const float side = static_cast<float>(2 * r + 1);
    const float scale = 1.0f / (side * side);
    if (r <= kExactSumRadius) return zvt::BoxMeanRows(src, rows, cols, r, TruncatedMean{scale}, dst);
    PadWork w;
    if (!w.Take(padBytes, stride)) return -2;
    PadReflect101(src, rows, cols, r, w.pad);
    BoxMeanPadded(w.pad, rows, cols, r, scale, w.c, dst);
    w.Release();
    return 0;
}

}  // namespace

extern "C" {

int32_t ZvImgFilterEnhance(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t mode, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return -1;
    // Without a mirror partner for the border there is no answer.
    if (rows < 2 || cols < 2) return -1;
    const size_t stride = static_cast<size_t>(cols) + 2u;
    const size_t padBytes = PaddedSize(rows, cols, 1);
    // Both steps share one padded buffer; all memory is taken up front so a
    // shortage leaves dst untouched instead of half-filtered.
    if (padBytes > INT32_MAX) return -2;
    PadWork w;
    if (!w.Take(padBytes, stride)) return -2;
    const uint8_t* meanSrc = src;
    if (mode == 2 || mode == 3) {
        PadReflect101(src, rows, cols, 1, w.pad);
        Median3x3Padded(w.pad, rows, cols, dst);
        meanSrc = dst;
    }
    PadReflect101(meanSrc, rows, cols, 1, w.pad);
    BoxMeanPadded(w.pad, rows, cols, 1, 0.11111111f, w.c, dst);
    if (mode == 3) ZvStretch254_8u(dst, rows, cols, dst);
    w.Release();
    return 0;
}

int32_t ZvBoxMean_8u(const uint8_t* src, uint16_t width, uint16_t height, uint16_t radius, uint8_t* dst) {
    return BoxMean(src, height, width, radius, dst);
}

int32_t ZvMean3x3_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    return BoxMean(src, rows, cols, 1, dst);
}

}  // extern "C"
