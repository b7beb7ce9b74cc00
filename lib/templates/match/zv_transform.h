// Operations on rigid transforms: packing to the stored 4-byte form,
// unpacking, composing, inverting, and marking the overlap of two validity
// masks under a transform. The records live in core/zv_geometry.h.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

// Scale of the stored angle: radians * 8192.
#define ZV_PACKED_ANGLE_SCALE 8192.0f
#define ZV_PI_F 3.1415927f

// dx = m2, dy = m5, angle = m9 * 8192, each truncated toward zero.
// Translations beyond -128..127 and angles beyond the 16-bit range saturate.
void ZvPackTransform(const ST_HMatrix* in, ST_PackedTransform* out);
void ZvUnpackTransform(ST_HMatrix* out, const ST_PackedTransform* in);
// out = second * first: apply first, then second; angle wrapped to (-pi, pi].
void ZvComposeHMatrix(ST_HMatrix* out, const ST_HMatrix* first, const ST_HMatrix* second);
void ZvInvertHMatrix(ST_HMatrix* out, const ST_HMatrix* in);
// Flags (one byte per source pixel) the source's valid pixels that land on
// valid target pixels under H (first six elements); counts newly flagged and
// all covered pixels. Either count pointer may be NULL.
void ZvMarkMaskOverlap(const ST_SubTemplate* target, const ST_SubTemplate* source, const float* H,
                       uint8_t* flags, int32_t* newCount, int32_t* totalCount);

}  // extern "C"
