// Matching services this unit calls, as the pairwise verification declares
// them. Kept in one place so the callers switch to the verifier's own header
// in one edit.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "templates/zv_subtemplate.h"

extern "C" {

// Score of sample against template; H receives sample -> template.
uint16_t ZvVerifyTwoTemplate(const ST_SubTemplate* sample, const ST_SubTemplate* tpl, ST_HMatrix* H,
                             uint8_t recallEn, uint8_t verifyQuicklyEn);
// Nine match ratios of two sub-templates under H; 0, -1 bad input, -2 memory.
int32_t ZvCountTransformMatches(const ST_SubTemplate* first, const ST_SubTemplate* second, int32_t cols,
                                int32_t rows, const ST_HMatrix* H, float* ratios);
// Consensus count of 16-bit point pairs (>= 5, or 0).
uint16_t ZvRansacNew16(const ST_Point16* refSet, const ST_Point16* testSet, uint16_t setLength, ST_HMatrix* H,
                       uint16_t* consensus);

}  // extern "C"
