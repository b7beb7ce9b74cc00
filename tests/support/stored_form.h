// The stored form of a finger slot as the public API writes it, for tests
// that compare what a call left behind.
#pragma once

#include <cstdint>
#include <vector>

#include "api/zorva_api.h"

namespace zvtest {

// Empty for an empty slot; {1} (never a stored form) when the write fails.
inline std::vector<uint8_t> FormOf(uint8_t finger) {
    if (zorva_GetSubTplsNum(finger) == 0) return {};
    std::vector<uint8_t> out(zorva_GetTplDataSize(finger));
    uint8_t type = 0;
    uint32_t size = 0;
    if (out.empty() || zorva_GetTplData(finger, &type, &size, out.data(), uint32_t(out.size())) != 0) return {1};
    out.resize(size);
    return out;
}

}  // namespace zvtest
