// Template update: after a successful identification the matched capture
// (the candidate in gZorvaTempupdateInfor) is added to its finger while the
// finger has room, or replaces the sub-template that contributes least.
// Every failure leaves the finger exactly as it was.
//
// All memory is taken before anything changes; the candidate is consumed by
// every call.
#pragma once

#include <cstdint>

extern "C" {

// 0 added or replaced; -2 not worth it; -1 error or no slot to replace.
// *fingerIdOut receives the candidate's finger when it qualified.
int32_t ZvTemplateUpdate(uint32_t update, uint32_t* fingerIdOut);
// Forgets the update candidate an identification left (nothing to update).
void ZvDropUpdateCandidate(void);
// Loads a serialised sub-template as the candidate. 0; -1; -2 parse error.
int32_t ZvLoadCurrentUpdateTemplate(int16_t fingerId, int16_t score, uint32_t size, const uint8_t* data);
// Valid pixels of the candidate; 0 without a candidate record.
int32_t ZvCountUpdateValidPixels(void);

// Replaces sub-template `index` of the finger with the candidate, re-links
// the later sub-templates and recomputes their new-area figures. 0, or -1
// with the finger unchanged.
int32_t ZvTemplateReplace(int16_t fingerId, int16_t index, int32_t unused, const uint8_t* codes);
// Recomputes the new-area figure of every linked sub-template from `start`.
// 0, or -1 (figures unchanged) when its flag map cannot be had.
int32_t ZvCalTemplateCoverage(int16_t fingerId, uint16_t start);

// Internal: the update as fed by the template buffer, where a capture must
// relate to some sub-template at the update threshold itself.
int32_t ZvTemplateUpdateBuffered(uint32_t* fingerIdOut);

}  // extern "C"
