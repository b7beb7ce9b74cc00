#include "toolkit/zv_border.h"

#include <cstddef>
#include <cstring>

namespace {

enum class Rule { Symmetric, Reflect101, Replicate };

// Source index read for frame distance k beyond the low (k-th before 0) or
// high (k-th after n-1) edge of an axis of length n.
inline size_t LowIndex(Rule r, int32_t k, int32_t n) {
    switch (r) {
        case Rule::Symmetric: return static_cast<size_t>(k - 1);
        case Rule::Reflect101: return static_cast<size_t>(k);
        default: return 0;
    }
    (void)n;
}
inline size_t HighIndex(Rule r, int32_t k, int32_t n) {
    switch (r) {
        case Rule::Symmetric: return static_cast<size_t>(n - k);
        case Rule::Reflect101: return static_cast<size_t>(n - 1 - k);
        default: return static_cast<size_t>(n - 1);
    }
}

bool FrameFits(Rule r, int32_t H, int32_t W, int32_t py, int32_t px) {
    if (H < 0 || W < 0 || py < 0 || px < 0) return false;
    switch (r) {
        case Rule::Symmetric: return py <= H && px <= W;
        case Rule::Reflect101: return py <= H - 1 && px <= W - 1;
        default: return (H > 0 || py == 0) && (W > 0 || px == 0);
    }
}

template <typename In, typename Out>
int32_t Fill(Rule rule, const In* src, int32_t H, int32_t W, int32_t py, int32_t px, Out* dst) {
    if (src == nullptr || dst == nullptr || !FrameFits(rule, H, W, py, px)) return -1;
    const size_t stride = static_cast<size_t>(W) + 2u * static_cast<size_t>(px);
    for (int32_t r = 0; r < H; ++r) {
        const In* s = src + static_cast<size_t>(r) * static_cast<size_t>(W);
        Out* d = dst + (static_cast<size_t>(py) + static_cast<size_t>(r)) * stride;
        for (int32_t c = 0; c < W; ++c) d[px + c] = static_cast<Out>(s[c]);
        for (int32_t k = 1; k <= px; ++k) {
            d[px - k] = static_cast<Out>(s[LowIndex(rule, k, W)]);
            d[px + W - 1 + k] = static_cast<Out>(s[HighIndex(rule, k, W)]);
        }
    }
    const size_t rowBytes = stride * sizeof(Out);
    for (int32_t k = 1; k <= py; ++k) {
        const size_t top = static_cast<size_t>(py - k);
        const size_t topFrom = static_cast<size_t>(py) + LowIndex(rule, k, H);
        const size_t bottom = static_cast<size_t>(py + H - 1 + k);
        const size_t bottomFrom = static_cast<size_t>(py) + HighIndex(rule, k, H);
        std::memcpy(dst + top * stride, dst + topFrom * stride, rowBytes);
        std::memcpy(dst + bottom * stride, dst + bottomFrom * stride, rowBytes);
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t ZvMirrorFill_u8(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, uint8_t* dst) {
    return Fill(Rule::Symmetric, src, H, W, py, px, dst);
}

int32_t ZvReflect101Fill_u8(const uint8_t* src, uint16_t H, uint16_t W, uint16_t n, uint8_t* dst) {
    return Fill(Rule::Reflect101, src, H, W, n, n, dst);
}

int32_t ZvReplicateFill_u8(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, uint8_t* dst) {
    return Fill(Rule::Replicate, src, H, W, py, px, dst);
}

int32_t ZvMirrorFill_s32(const int32_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst) {
    return Fill(Rule::Symmetric, src, H, W, py, px, dst);
}

int32_t ZvMirrorFill_u8_s32(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst) {
    return Fill(Rule::Symmetric, src, H, W, py, px, dst);
}

int32_t ZvMirrorFill_u16_s32(const uint16_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst) {
    return Fill(Rule::Symmetric, src, H, W, py, px, dst);
}

int32_t ZvReplicateFill_s16(const int16_t* src, uint16_t H, uint16_t W, uint16_t px, uint16_t py, int16_t* dst) {
    return Fill(Rule::Replicate, src, H, W, py, px, dst);
}

}  // extern "C"
