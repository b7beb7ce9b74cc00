// Probe templates kept across the identifications of one capture.
//
// The engine adapter identifies one capture against each stored finger in
// turn, one finger in slot 0 at a time, so the same capture would be
// extracted once per finger. While keeping is on, every extraction that the
// identification by image runs is kept with what decided it (the capture as
// handed to the extraction, the rating it was given, the second-extraction
// flag and the settings the extraction reads) and with everything it left
// behind (the sub-template, the working capture, the settings and counters
// it wrote, the lines it logged). A later extraction with the same inputs
// takes the kept answer: the same sub-template, the same state and the same
// log lines, without the work. A public setter called in between drops
// everything kept, whatever it set.
#pragma once

#include <cstdint>

#include "quality/zv_quality.h"
#include "templates/store/zv_subtemplate.h"

// Runs ZvGetTemplate on the capture, or, while keeping is on and the inputs
// are those of a kept extraction, gives its kept answer. Same contract and
// codes as ZvGetTemplate.
int32_t ZvApiExtractProbe(uint8_t* image, ST_SubTemplate* out, const FpSensorImageInfo* given);

// Turns keeping on or off; both drop what is kept.
void ZvApiKeepProbes(bool on);
