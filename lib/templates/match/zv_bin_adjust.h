// Score adjustment by bitmap agreement, shared by the verification and the
// stand-alone adjustment routines. Internal to lib/templates.
#pragma once

#include <cstdint>

namespace zvm {

struct BinAdjust {
    uint32_t score;       // adjusted score m'
    int16_t recallSwitch;
    float ratio;          // agreement ratio r
    float recallWeight;   // algorithm mode 3 only
};

// Agreement ratio, overlap step and the floors; mode3 selects the
// algorithm-mode-3 rules. Records uniformSize, overlapSize, ration and
// binScore in gZorvaMachInfo on identification stages. overLapSize: u16[6].
BinAdjust AdjustByBitmap(bool mode3, uint32_t m, uint8_t recallEn, uint16_t uniformSize,
                         const uint16_t* overLapSize);

// On identification stages: largest and smallest quarter agreement and
// 4 x largest / (overlap + 1) into gZorvaMachInfo.
void RecordQuarterExtremes(const uint16_t* overLapSize);

}  // namespace zvm
