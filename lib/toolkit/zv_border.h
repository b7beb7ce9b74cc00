// The library's one border engine: the index maps of the three rules (for
// window loops that read through the border per tap) and zvt::BorderCopy
// (padded copies, any frame width); every padded copy in the library is a
// thin wrapper over it or, in the hot byte-window kernels, over its one-fold
// case zvt::FoldOnceFrame.
//
// Border fills: copy an H x W image into the centre of an
// (H + 2*py) x (W + 2*px) destination and fill the frame from the image's own
// edge pixels, so window operations can read a full window everywhere.
//
// Rules, for a frame position k = 1, 2, ... outside the image:
//   symmetric   (edge repeated):     left k reads column k-1,  right reads W-k
//   reflect-101 (edge not repeated): left k reads column k,    right reads W-1-k
//   replicate:                       the nearest edge pixel
//
// A frame wider than the rule allows (symmetric: py <= H, px <= W;
// reflect-101: n <= H-1, n <= W-1), a negative size or a null buffer is
// refused with -1 and the destination is left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

extern "C" {

int32_t ZvMirrorFill_u8(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, uint8_t* dst);
int32_t ZvReflect101Fill_u8(const uint8_t* src, uint16_t H, uint16_t W, uint16_t n, uint8_t* dst);
int32_t ZvReplicateFill_u8(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, uint8_t* dst);
int32_t ZvMirrorFill_s32(const int32_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst);
int32_t ZvMirrorFill_u8_s32(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst);
int32_t ZvMirrorFill_u16_s32(const uint16_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst);
// Note the order: column frame before row frame.
int32_t ZvReplicateFill_s16(const int16_t* src, uint16_t H, uint16_t W, uint16_t px, uint16_t py, int16_t* dst);

}  // extern "C"

// The border rules as index maps: the source index read at offset i of an
// axis of length n (i < 0 or i >= n lies in the frame).

// Reflect-101 index of i on an axis of length n (-1 -> 1, n -> n - 2), folded
// as often as needed so any offset lands inside 0..n-1; n <= 1 gives 0.
// Inline because window loops call it per tap.
inline int32_t ZvReflect101Index(int32_t i, int32_t n) {
    if (n <= 1) return 0;
    // Inside the axis or one reflection away (all but huge windows): no
    // division.
    if (i >= 0 && i < n) return i;
    if (i < 0 && i > -n) return -i;
    if (i >= n && i - n <= n - 2) return n - 2 - (i - n);
    const int32_t period = 2 * n - 2;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// Symmetric index, the edge repeated (-1 -> 0, n -> n - 1), folded as often
// as needed; n = 1 gives 0.
inline int32_t ZvSymmetricIndex(int32_t i, int32_t n) {
    if (n == 1) return 0;
    // Inside the axis or one reflection away: no division.
    if (i >= 0 && i < n) return i;
    if (i < 0 && i >= -n) return -i - 1;
    if (i >= n && i < 2 * n) return 2 * n - 1 - i;
    const int32_t period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

// Replicate index: the nearest edge pixel.
inline int32_t ZvReplicateIndex(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

namespace zvt {

enum class BorderRule { Symmetric, Reflect101, Replicate };

inline int32_t BorderIndex(BorderRule rule, int32_t i, int32_t n) {
    switch (rule) {
        case BorderRule::Symmetric: return ZvSymmetricIndex(i, n);
        case BorderRule::Reflect101: return ZvReflect101Index(i, n);
        default: return ZvReplicateIndex(i, n);
    }
}

// The one border engine: writes outRows x outCols values of dst (rows
// dstStride apart), value (y, x) being src's pixel at
// (BorderIndex(y - top, H), BorderIndex(x - left, W)). The image sits at
// (top, left); frames of any width fold as often as needed. The caller has
// checked the sizes (H, W >= 1 where a frame reads the image) and that
// 0 <= top, 0 <= left, top + H <= outRows and left + W <= outCols <=
// dstStride. Rows inside the image are built first; frame rows are whole
// copies (dstStride values) of them.
// Source rows lie srcStride values apart (0: W, rows back to back).
template <typename In, typename Out>
void BorderCopy(BorderRule rule, const In* src, int32_t H, int32_t W, int32_t top, int32_t left, int32_t outRows,
                int32_t outCols, size_t dstStride, Out* dst, size_t srcStride = 0) {
    const int32_t right = outCols - left - W;
    if (srcStride == 0) srcStride = static_cast<size_t>(W);
    for (int32_t r = 0; r < H; ++r) {
        const In* s = src + static_cast<size_t>(r) * srcStride;
        Out* d = dst + static_cast<size_t>(top + r) * dstStride;
        if constexpr (std::is_same_v<In, Out>) {
            if (W > 0) std::memcpy(d + left, s, static_cast<size_t>(W) * sizeof(Out));
        } else {
            for (int32_t c = 0; c < W; ++c) d[left + c] = static_cast<Out>(s[c]);
        }
        for (int32_t k = 1; k <= left; ++k) d[left - k] = static_cast<Out>(s[BorderIndex(rule, -k, W)]);
        for (int32_t k = 1; k <= right; ++k)
            d[left + W - 1 + k] = static_cast<Out>(s[BorderIndex(rule, W - 1 + k, W)]);
    }
    const size_t rowBytes = dstStride * sizeof(Out);
    for (int32_t y = 0; y < outRows; ++y) {
        if (y >= top && y < top + H) continue;
        const int32_t from = top + BorderIndex(rule, y - top, H);
        std::memcpy(dst + static_cast<size_t>(y) * dstStride, dst + static_cast<size_t>(from) * dstStride, rowBytes);
    }
}

// The engine's one-fold case written out, for the hot byte-window kernels
// (integral means and extremes, the median), where the per-pixel rule
// dispatch measured 10-25% slower: an H x W byte image into the centre of a
// plane of rows bw bytes apart, with a frame of py rows and px columns,
// each frame pixel mirrored once. The caller has checked the sizes: px < W
// and py < H for reflect-101, px <= W and py <= H for symmetric.
template <BorderRule Rule>
inline void FoldOnceFrame(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, size_t bw,
                          uint8_t* pad) {
    static_assert(Rule != BorderRule::Replicate, "one fold mirrors");
    // Reflect-101 leaves the edge pixel out of the mirror; symmetric repeats it.
    constexpr int32_t skip = Rule == BorderRule::Reflect101 ? 1 : 0;
    const size_t w = static_cast<size_t>(W);
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * w;
        uint8_t* d = pad + (static_cast<size_t>(y) + static_cast<size_t>(py)) * bw + px;
        std::memcpy(d, s, w);
        uint8_t* right = d + w - 1;
        for (int32_t i = 1; i <= px; ++i) {
            d[-i] = s[i - 1 + skip];
            right[i] = s[W - i - skip];
        }
    }
    for (int32_t j = 1; j <= py; ++j) {
        std::memcpy(pad + static_cast<size_t>(py - j) * bw, pad + static_cast<size_t>(py - 1 + j + skip) * bw, bw);
        std::memcpy(pad + static_cast<size_t>(py + H - 1 + j) * bw, pad + static_cast<size_t>(py + H - j - skip) * bw,
                    bw);
    }
}

}  // namespace zvt
