// Image overlap: how much of the sensor frame two captures share once the
// pixel grid is moved by the rigid transform that relates them.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

// Grid points (i, j) of a cols x rows frame whose image under H lies inside
// the frame: positions accumulated row by row in single precision.
uint32_t ZvGridOverlapCount(const ST_HMatrix* H, int32_t cols, int32_t rows);
// The same with each coordinate rounded (+0.5, truncated toward zero).
uint32_t ZvGridOverlapCountRounded(const ST_HMatrix* H, int32_t cols, int32_t rows);

// Percentages of the sensor frame (gSensorInfor); 0 for NULL or an empty frame.
// ZvFrameOverlapPercent counts with the rounded positions or without, and
// logs nothing; the two ZvCalImageOverlap forms log what they found.
uint32_t ZvFrameOverlapPercent(const ST_HMatrix* H, bool rounded);
uint32_t ZvCalImageOverlap(const ST_HMatrix* H);
uint32_t ZvCalImageOverlap_v1(const ST_HMatrix* H);
// -1 NULL; 0 no match; else the overlap percentage of the match.
int32_t ZvGetImageOverlap(ST_SubTemplate* a, ST_SubTemplate* b);
// -1 NULL; 2 no match; 1 overlap below areaThr percent; 0 otherwise.
int32_t ZvIsGetRequiredImage(ST_SubTemplate* a, ST_SubTemplate* b, uint8_t areaThr);
// Flattens a capture and blanks what lies outside its finger area (only
// with spaEn 1); silent on missing memory.
void ZvSpaValidAreaFill(uint8_t* image, int32_t cols, int32_t rows);

}  // extern "C"
