/*
 * Converts rigid motions between a 3x3 float matrix and a small integer record, chains and inverts
 * them, and measures how far two valid-pixel masks overlap under one. Packing reads only the
 * translation and the angle in m[9], and unpacking rebuilds sine and cosine from that angle, so
 * composing and inverting must keep m[9] in step with the rotation entries. Both build their
 * result in a local before storing it. The overlap walk takes its frame size from gSensorInfor.
 */
#include "templates/match/zv_transform.h"

#include <cmath>
#include <cstring>

#include "core/zv_state.h"

namespace {

// Truncation toward zero into [lo, hi]. Values outside saturate, so a large
// translation keeps its sign instead of wrapping round; NaN becomes 0.
int32_t TruncSaturate(float v, int32_t lo, int32_t hi) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<float>(lo)) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int32_t>(v);
}

bool MaskBit(const uint8_t* mask, int32_t maskSize, uint32_t n) {
    const uint32_t byte = n / 8u;
    // Bits run from the lowest upward: pixel 10 is bit 2 of byte 1. Pixels past the end of the
    // mask count as not valid.
    if (byte >= static_cast<uint32_t>(maskSize)) return false;
    return ((mask[byte] >> (n % 8u)) & 1u) != 0;
}

}  // namespace

extern "C" {

void ZvPackTransform(const ST_HMatrix* in, ST_PackedTransform* out) {
    if (in == nullptr || out == nullptr) return;
    out->dx = static_cast<int8_t>(TruncSaturate(in->m[2], INT8_MIN, INT8_MAX));
    out->dy = static_cast<int8_t>(TruncSaturate(in->m[5], INT8_MIN, INT8_MAX));
    // An angle of pi gives 25735, so wrapped angles fit; saturation starts just below 4 radians.
    out->angle = static_cast<int16_t>(TruncSaturate(in->m[9] * ZV_PACKED_ANGLE_SCALE, INT16_MIN, INT16_MAX));
}

void ZvUnpackTransform(ST_HMatrix* out, const ST_PackedTransform* in) {
    if (in == nullptr || out == nullptr) return;
    // The factor is exactly 1 / ZV_PACKED_ANGLE_SCALE; change both together. Packing dropped the
    // fractions, so a dx of 5.7 comes back as 5.
    const float a = static_cast<float>(in->angle) * 0.0001220703125f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    out->m[0] = c;
    out->m[1] = -s;
    out->m[2] = static_cast<float>(in->dx);
    out->m[3] = s;
    out->m[4] = c;
    out->m[5] = static_cast<float>(in->dy);
    out->m[6] = 0.0f;
    out->m[7] = 0.0f;
    out->m[8] = 1.0f;
    out->m[9] = a;
}

void ZvComposeHMatrix(ST_HMatrix* out, const ST_HMatrix* first, const ST_HMatrix* second) {
    if (out == nullptr || first == nullptr || second == nullptr) return;
    const float* A = first->m;
    const float* B = second->m;
    ST_HMatrix r;  // out may alias an input
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i * 3 + j] = B[i * 3 + 0] * A[0 * 3 + j] + B[i * 3 + 1] * A[1 * 3 + j] + B[i * 3 + 2] * A[2 * 3 + j];
        }
    }
    // One correction is enough only while both input angles lie within a half turn: 3.0 + 1.0 =
    // 4.0 becomes about -2.283.
    const float s = A[9] + B[9];
    if (s > ZV_PI_F) {
        r.m[9] = s - 2.0f * ZV_PI_F;
    } else if (s <= -ZV_PI_F) {
        r.m[9] = s + 2.0f * ZV_PI_F;
    } else {
        r.m[9] = s;
    }
    *out = r;
}

void ZvInvertHMatrix(ST_HMatrix* out, const ST_HMatrix* in) {
    if (out == nullptr || in == nullptr) return;
    const float* m = in->m;
    ST_HMatrix r;
    r.m[0] = m[0];
    r.m[1] = -m[1];
    // The inverse translation is the transposed rotation applied to the negated translation, which
    // holds only for rigid input. A quarter turn with dx = 3, dy = 0 inverts to dx = 0, dy = 3.
    r.m[2] = -(m[4] * m[2] - m[5] * m[1]);
    r.m[3] = -m[3];
    r.m[4] = m[4];
    r.m[5] = m[3] * m[2] - m[5] * m[0];
    r.m[6] = m[6];
    r.m[7] = m[7];
    r.m[8] = m[8];
    r.m[9] = -m[9];
    *out = r;
}

void ZvMarkMaskOverlap(const ST_SubTemplate* target, const ST_SubTemplate* source, const float* H,
                       uint8_t* flags, int32_t* newCount, int32_t* totalCount) {
    if (target == nullptr || source == nullptr || H == nullptr || flags == nullptr) return;
    // Reset before the mask check, so a missing mask reports 0. newCount is only added to; the
    // caller sets its start value.
    if (totalCount != nullptr) *totalCount = 0;
    if (target->templatePixValid == nullptr || source->templatePixValid == nullptr) return;
    const int32_t cols = gSensorInfor.width;
    const int32_t rows = gSensorInfor.height;
    if (cols <= 0 || rows <= 0) return;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            const uint32_t n = static_cast<uint32_t>(y) * static_cast<uint32_t>(cols) + static_cast<uint32_t>(x);
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            // Positions beyond 16 bits (or NaN) are skipped rather than
            // wrapped, where they could alias a pixel inside the frame.
            const float px = H[0] * fx + H[1] * fy + H[2] + 0.5f;
            const float py = H[3] * fx + H[4] * fy + H[5] + 0.5f;
            // Written as a negated range test because NaN fails every comparison; it also keeps
            // the casts below defined.
            if (!(px > -32769.0f && px < 32768.0f && py > -32769.0f && py < 32768.0f)) continue;
            const int32_t tx = static_cast<int32_t>(px);
            const int32_t ty = static_cast<int32_t>(py);
            if (tx < 0 || tx >= cols || ty < 0 || ty >= rows) continue;
            // The masks were sized at initialisation; a later geometry change
            // must not read past them.
            if (!MaskBit(source->templatePixValid, source->maskBufSize, n)) continue;
            const uint32_t t = static_cast<uint32_t>(ty) * static_cast<uint32_t>(cols) + static_cast<uint32_t>(tx);
            if (!MaskBit(target->templatePixValid, target->maskBufSize, t)) continue;
            // Flags persist between calls, so a pixel covered under an earlier transform adds to
            // totalCount again but not to newCount.
            if (flags[n] == 0) {
                flags[n] = 1;
                if (newCount != nullptr) *newCount += 1;
            }
            if (totalCount != nullptr) *totalCount += 1;
        }
    }
}

}  // extern "C"
