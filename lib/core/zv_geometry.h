// Point and rigid-transform records. They sit at the bottom of the library
// because the quality and network layers read transforms that the matcher
// produces; the operations on them live in templates/match/zv_transform.h.
#pragma once

#include <cstdint>

extern "C" {

// Row-major 3x3 matrix {cos, -sin, tx, sin, cos, ty, 0, 0, 1} and the angle
// in radians: (x, y) -> (m[0]x + m[1]y + m[2], m[3]x + m[4]y + m[5]).
typedef struct ST_HMatrix {
    float m[10];
} ST_HMatrix;

// Stored 4-byte form of a transform.
typedef struct ST_PackedTransform {
    int8_t dx;
    int8_t dy;
    int16_t angle;  // radians * 8192
} ST_PackedTransform;

typedef struct ST_Point2f {
    float x;  // column
    float y;  // row
} ST_Point2f;

typedef struct ST_Point16 {
    int16_t x;
    int16_t y;
} ST_Point16;

}  // extern "C"
