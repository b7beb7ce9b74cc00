// Automatic match level: tightens identification while a run of
// identifications fails with low scores, and returns to the configured
// levels as soon as one succeeds (state in gAutoMatchLevel).
//
// Raised levels never pass ZV_FAR_LEVEL_MAX (ZvClampFarLevel,
// core/zv_far_level.h).
#pragma once

#include <cstdint>

extern "C" {

// result: 0 matched, anything else failed; score: the best score of that
// identification. Does nothing unless adjustMatchEn is 1.
void ZvUpdateAutoMatchLevel(int16_t result, uint16_t score);

}  // extern "C"
