// FAR levels run from 0 (loosest) to ZV_FAR_LEVEL_MAX (strictest), the last
// level the score tables define. The public header's ZORVA_FAR_LEVEL_MAX is
// the same number (checked where the API stores a level).
#pragma once

#include <cstdint>

enum : uint8_t { ZV_FAR_LEVEL_MAX = 28 };

// A level past the strictest defined one is taken as the strictest: the
// table entries beyond it are 0 and would accept anything.
inline uint8_t ZvClampFarLevel(uint32_t level) {
    return level > ZV_FAR_LEVEL_MAX ? uint8_t{ZV_FAR_LEVEL_MAX} : static_cast<uint8_t>(level);
}
