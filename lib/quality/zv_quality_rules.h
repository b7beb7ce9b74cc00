// Final quality rules of the chip 8..11 measure, kept apart so that their
// thresholds can be checked one by one.
#pragma once

#include <cstdint>

namespace zvq {

// Chip index 8: the raw quality is capped by the boundary-per-tip ratio of
// the kept regions; few boundary pixels per tip means a ragged pattern.
inline uint32_t FinalQualityChip8(uint32_t q, uint32_t ratio) {
    if (ratio >= 8 && ratio <= 14) {
        if (q > 70) q -= 3 * (ratio - 7);
    } else if (ratio == 7) {
        if (q > 60) q = q % 5 + 45;
        else if (q > 50) q = q % 5 + 40;
    } else if (ratio >= 4 && ratio <= 6) {
        if (q > 50) q = q % 5 + 40;
    } else if (ratio <= 3) {
        if (q > 40) q = q % 10 + 30;
    }
    return q;
}

// Other chip indexes: blend quality with contrast, lift mid blends of good
// captures, damp blends of poor ones, and cap by the condition.
inline uint32_t FinalQualityOther(uint32_t q, uint32_t contrast, uint32_t cond) {
    uint32_t m = (q + contrast) / 2;
    if (q > 50 && m >= 36 && m <= 49) m += 15;
    if (q < 50 && m > 50) m -= 5;
    if (cond < 30) m = cond + 5;
    return m;
}

}  // namespace zvq
