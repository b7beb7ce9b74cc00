// Column normalisation: each column of an 8-bit capture is brought to zero
// mean and unit deviation over its unsaturated pixels, then the image is
// rescaled to 0..250 with the saturated pixels marked 254.
//
// Column statistics are taken in blocks of 100 columns, so any width works.
// gSecondPassFlag itself lives in core state (core/zv_state.h); its setter is
// here, beside its user.
#pragma once

#include <cstdint>

extern "C" {

// Per column: mean and deviation (at least 1) of the pixels whose mask byte
// is non-zero; integer quotients. A column without such pixels gets mean 0
// and deviation 1. Any width is accepted.
void ZvColumnStatistics(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols, float* dev,
                        float* mean);
// In place. 0 done; -1 image NULL; -2 a working block unavailable.
int32_t ZvColumnNormalize(uint8_t* image, int32_t rows, int32_t cols);

void ZvSetSecondPassFlag(uint8_t value);
bool ZvIsAlgoMode4(void);

}  // extern "C"
