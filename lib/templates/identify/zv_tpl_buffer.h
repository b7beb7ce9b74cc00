// Template buffer: up to 16 recent identification captures that the update
// did not use. When a later capture is identified as finger F, buffered
// captures that match it well (and their groups) are offered to the update
// for F. Works only with templateBuffEn.
//
// A buffered capture is credited at max(identify threshold + 2, update
// threshold) and joins a finger only when the update finds a slot at the
// update threshold itself (group credit alone is not enough).
#pragma once

#include <cstdint>

#include "templates/store/zv_subtemplate.h"

extern "C" {

// Refreshes the buffer with the last identification's capture, then offers
// the credited captures to the update. Always 0.
int32_t ZvTemplateUpdateEnhance(void);
// failFlag 1 (or a declined update): store the probe; 0: credit the buffer
// to fingerId. Always 0.
int32_t ZvTemplateBuffRefresh(ST_SubTemplate* probe, uint8_t failFlag, uint8_t fingerId);

}  // extern "C"
