// Overlap measures: normalised cross-correlation of the central windows of
// two captures, and the share of a pixel grid an affine map keeps inside.
#pragma once

#include <cstdint>

extern "C" {

// 1 when the correlation of the central windows exceeds thr, 0 otherwise,
// -1 when an image pointer is NULL.
int32_t ZvCoverArea(const uint8_t* first, const uint8_t* second, uint16_t rows, uint16_t cols, float thr);
// Share in 0..1 of the pixels that map[6] sends inside the image; -1.0 for a
// NULL map, 0 for an empty grid.
float ZvAffineCoverage(const float* map, uint16_t rows, uint16_t cols);

}  // extern "C"
