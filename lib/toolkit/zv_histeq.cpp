/*
 * Contrast operations on unpadded pixel planes: a local rank equaliser, a global equaliser and two
 * linear stretches. The local one copies its input into a scratch plane extended by mirrored rows,
 * so its vertical window needs no edge tests, then counts ranks in that copy while writing the
 * output. The global one turns a histogram into a lookup table and maps the pixels through it. The
 * stretches scan for the extremes, derive one factor from them, and convert each result through
 * the shared LowByte. Nothing is kept between calls.
 */
#include "toolkit/zv_histeq.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr int32_t kHalf = 27;          // mirrored rows above and below
constexpr int32_t kWinRows = 2 * kHalf + 1;

uint8_t* TakeBytes(size_t n) { return n == 0 ? nullptr : zvt::TakeBlock<uint8_t>(n); }

// Truncates toward zero and keeps the low byte, without undefined
// conversions for values outside the int range.
inline uint8_t LowByte(float v) {
    // NaN is the one value unequal to itself, and converting it to an integer would be undefined.
    if (!(v == v)) return 0;
    // As a float this constant rounds to 2^31, so every value that gets past both range checks
    // fits int32_t.
    if (v >= 2147483647.0f) return 0xFF;
    if (v <= -2147483648.0f) return 0;
    // Going through int32_t makes the byte wrap instead of saturate: 300.7 becomes 300 and then
    // 44, and -1.5 becomes -1 and then 255.
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Smallest and largest of n >= 1 values, scanning from the first.
template <typename T>
void Extremes(const T* src, size_t n, T* lo, T* hi) {
    T mn = src[0], mx = src[0];
    for (size_t i = 1; i < n; ++i) {
        if (src[i] < mn) mn = src[i];
        if (src[i] > mx) mx = src[i];
    }
    *lo = mn;
    *hi = mx;
}

}  // namespace

extern "C" {

void ZvMirrorRows27_u8(const uint8_t* src, int32_t H, int32_t W, int32_t unused1, int32_t unused2, uint8_t* dst) {
    (void)unused1;
    (void)unused2;
    if (src == nullptr || dst == nullptr || W < 1 || H < kHalf) return;
    const size_t w = static_cast<size_t>(W);
    std::memcpy(dst + static_cast<size_t>(kHalf) * w, src, static_cast<size_t>(H) * w);
    for (int32_t i = 0; i < kHalf; ++i) {
        // Source row 0 lands in row 26, directly above its original in row 27, and source row 26
        // lands in row 0.
        std::memcpy(dst + static_cast<size_t>(kHalf - 1 - i) * w, src + static_cast<size_t>(i) * w, w);
        std::memcpy(dst + (static_cast<size_t>(H) + kHalf + i) * w, src + static_cast<size_t>(H - 1 - i) * w, w);
    }
}

int32_t curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* mask, int32_t H, int32_t W,
                                                uint8_t* dst) {
    if (src == nullptr || dst == nullptr || W < 1 || H < kHalf) return -1;
    const size_t w = static_cast<size_t>(W);
    const size_t bytes = (static_cast<size_t>(H) + 2u * kHalf) * w;
    uint8_t* img = TakeBytes(bytes);
    uint8_t* msk = TakeBytes(bytes);
    if (img == nullptr || msk == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' malloc memory fail, ret = %d\n",
               "curved_surface_img_localequalizehist_v2", -2);
        // Either block may be the one that failed; ZvSafeFree ignores null.
        ZvSafeFree(img);
        ZvSafeFree(msk);
        return -2;
    }
    ZvMirrorRows27_u8(src, H, W, 0, 0, img);
    if (mask != nullptr) ZvMirrorRows27_u8(mask, H, W, 0, 0, msk);
    // The mirrored copy holds the whole source, so dst may overwrite it.
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t c = img[(static_cast<size_t>(y) + kHalf) * w + static_cast<size_t>(x)];
            int32_t count = 0;
            int32_t atOrBelow = 0;
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t cx = x + dx;
                if (cx < 0 || cx >= W) continue;
                count += kWinRows;
                // Row y of the extended copy is image row y - 27, so 55 steps down from here
                // centre the window on y.
                const uint8_t* col = img + static_cast<size_t>(y) * w + static_cast<size_t>(cx);
                for (int32_t j = 0; j < kWinRows; ++j) atOrBelow += col[static_cast<size_t>(j) * w] <= c ? 1 : 0;
            }
            // The middle column is inside the image for every x, so count is at least 55. With 83
            // of 165 values at or below c, 83 * 255 / 165 gives 128.
            dst[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = static_cast<uint8_t>(atOrBelow * 255 / count);
        }
    }
    std::memset(img, 0, bytes);
    ZvSafeFree(img);
    ZvSafeFree(msk);
    return 0;
}

void ZvEqualizeHist_8u(const uint8_t* src, int32_t W, int32_t H, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || W <= 0 || H <= 0) return;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    uint64_t hist[256] = {};
    for (size_t i = 0; i < n; ++i) ++hist[src[i]];
    uint8_t table[256];
    uint64_t cum = 0;
    for (int32_t v = 0; v < 256; ++v) {
        cum += hist[v];
        // For pixels 10, 10, 20, 30 the table gives 127, 191 and 255. The 64-bit product matters
        // once cum passes 16843009, where 32 bits would wrap.
        table[v] = static_cast<uint8_t>(cum * 255u / n);
    }
    for (size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
}

void ZvStretchToU8_16u(const uint16_t* src, int32_t H, int32_t W, int32_t unused1, int32_t unused2, uint8_t* dst) {
    (void)unused1;
    (void)unused2;
    if (src == nullptr || dst == nullptr || H <= 0 || W <= 0) return;
    const size_t n = static_cast<size_t>(H) * static_cast<size_t>(W);
    uint16_t lo = 0, hi = 0;
    Extremes(src, n, &lo, &hi);
    const int32_t range = static_cast<int32_t>(hi) - static_cast<int32_t>(lo);
    // The range is a whole number here, so the threshold catches just zero and avoids the
    // division.
    float factor = static_cast<double>(range) < 1e-6 ? 0.0f : static_cast<float>(1.0 / range);
    factor = factor * 255.0f;
    for (size_t i = 0; i < n; ++i)
        dst[i] = LowByte(static_cast<float>(static_cast<int32_t>(src[i]) - lo) * factor + 0.0f);
}

void ZvStretchToU8_32f(const float* src, int32_t H, int32_t W, float lo, float hi, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || H <= 0 || W <= 0) return;
    const size_t n = static_cast<size_t>(H) * static_cast<size_t>(W);
    float mn = 0.0f, mx = 0.0f;
    Extremes(src, n, &mn, &mx);
    const float range = mx - mn;
    // Float images whose spread is below 1e-6 count as flat, even if their values differ slightly.
    float factor = static_cast<double>(range) < 1e-6 ? 0.0f : 1.0f / range;
    factor = factor * (hi - lo);
    // With data from 0 to 1, lo 0 and hi 300, the value 1 maps to 300 and is stored as 44.
    for (size_t i = 0; i < n; ++i) dst[i] = LowByte((src[i] - mn) * factor + lo);
}

}  // extern "C"
