/*
 * Pads images with mirrored or replicated edge pixels. Each exported function picks a rule and
 * element types and forwards to Fill, which has FrameFits check the sizes before zvt::BorderCopy
 * writes anything. Nothing is allocated here, so dst must already hold (H + 2*py) x (W + 2*px)
 * values.
 */
#include "toolkit/zv_border.h"

#include <cstddef>
#include <cstring>

namespace {

using zvt::BorderRule;

// Frames one fold wide at most (symmetric: py <= H, px <= W; reflect-101:
// n <= H-1, n <= W-1); replicate needs an image wherever a frame reads one.
bool FrameFits(BorderRule r, int32_t H, int32_t W, int32_t py, int32_t px) {
    if (H < 0 || W < 0 || py < 0 || px < 0) return false;
    switch (r) {
        case BorderRule::Symmetric: return py <= H && px <= W;
        // An empty axis fails here even with no frame, since 0 <= -1 is false; the other rules
        // accept H = 0 as long as py = 0.
        case BorderRule::Reflect101: return py <= H - 1 && px <= W - 1;
        default: return (H > 0 || py == 0) && (W > 0 || px == 0);
    }
}

template <typename In, typename Out>
int32_t Fill(BorderRule rule, const In* src, int32_t H, int32_t W, int32_t py, int32_t px, Out* dst) {
    if (src == nullptr || dst == nullptr || !FrameFits(rule, H, W, py, px)) return -1;
    const size_t stride = static_cast<size_t>(W) + 2u * static_cast<size_t>(px);
    // H = 0 passes FrameFits only with py = 0, so the destination has no rows to write.
    if (H == 0) return 0;
    zvt::BorderCopy(rule, src, H, W, py, px, H + 2 * py, W + 2 * px, stride, dst);
    return 0;
}

}  // namespace

extern "C" {

int32_t ZvMirrorFill_u8(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, uint8_t* dst) {
    return Fill(BorderRule::Symmetric, src, H, W, py, px, dst);
}

// With n = 2 the row 10 20 30 becomes 30 20 10 20 30 20 10.
int32_t ZvReflect101Fill_u8(const uint8_t* src, uint16_t H, uint16_t W, uint16_t n, uint8_t* dst) {
    return Fill(BorderRule::Reflect101, src, H, W, n, n, dst);
}

int32_t ZvReplicateFill_u8(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, uint8_t* dst) {
    return Fill(BorderRule::Replicate, src, H, W, py, px, dst);
}

int32_t ZvMirrorFill_s32(const int32_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst) {
    return Fill(BorderRule::Symmetric, src, H, W, py, px, dst);
}

int32_t ZvMirrorFill_u8_s32(const uint8_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst) {
    return Fill(BorderRule::Symmetric, src, H, W, py, px, dst);
}

int32_t ZvMirrorFill_u16_s32(const uint16_t* src, int32_t H, int32_t W, int32_t py, int32_t px, int32_t* dst) {
    return Fill(BorderRule::Symmetric, src, H, W, py, px, dst);
}

int32_t ZvReplicateFill_s16(const int16_t* src, uint16_t H, uint16_t W, uint16_t px, uint16_t py, int16_t* dst) {
    // Fill takes the row frame first, so the two frame arguments swap places here.
    return Fill(BorderRule::Replicate, src, H, W, py, px, dst);
}

}  // extern "C"
