// Removal of the slowly varying brightness of a capture: the 7 x 7 local
// mean is subtracted and the difference stretched to 0..254.
#pragma once

#include <cstdint>

extern "C" {

// dst may be src. 0; -1 src or dst NULL; -2 no memory for the difference;
// -3 a side below 1 (or above 65535), no memory for the background, or the
// background failed (sides below 4). dst is untouched on failure.
int32_t ZvBackgroundSubtract(const uint8_t* src, int32_t cols, int32_t rows, uint8_t* dst);

}  // extern "C"
