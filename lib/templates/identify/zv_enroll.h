// Enrolment by template: adds one extracted capture to a finger slot and
// records how it relates to the finger's earlier sub-templates (link codes,
// packed transforms, the link to a root sub-template and the new area).
//
// Work memory is taken before the finger changes.
#pragma once

#include <cstdint>

#include "templates/store/zv_subtemplate.h"

extern "C" {

// 0, or -1 on every failure. enrollIndex is the finger's current count
// (0 restarts the finger). On failure the finger is left as it was (apart
// from the restart of enrollIndex 0).
int16_t ZvEnrollByTemplate(ST_SubTemplate* tpl, int16_t fingerId, int16_t enrollIndex, uint8_t* headerFlagOut);

// Pixel mapping shared by enrolment, the template update and the coverage
// recomputation: marks in `flags` (one byte per pixel of `source`) the valid
// pixels of `source` that land on valid pixels of `target` under H, adding
// newly marked ones to *covered; answers how many pixels landed.
uint32_t ZvCoverByTransform(const ST_SubTemplate* target, const ST_SubTemplate* source, const ST_HMatrix* H,
                            uint8_t* flags, uint32_t* covered);

// Links `sub` to the root of slot `target` of `finger`, H mapping sub onto
// that slot: to the slot itself when it is a root, else to its root with the
// two transforms composed.
void ZvLinkToRoot(ST_SubTemplate* sub, const ST_ZorvaEnrollTemplate* finger, int32_t target, const ST_HMatrix* H);

}  // extern "C"
