// The API tests' fixture (support/api_library.h) and their captures.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "api/zorva_api.h"
#include "api/zv_api_state.h"
#include "core/zv_state.h"
#include "support/api_library.h"
#include "support/synth_print.h"

namespace zvtest {

// Ridge-like test capture: a sinusoidal pattern inside an elliptic finger
// area on a light background; the fingerprint measures rate it as a finger.
inline std::vector<uint8_t> RidgeImage(int32_t cols, int32_t rows, float period = 7.0f, float angle = 0.6f) {
    std::vector<uint8_t> img(static_cast<size_t>(cols) * rows, 230);
    const float cx = cols / 2.0f, cy = rows / 2.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const float dx = (x - cx) / (cols * 0.55f), dy = (y - cy) / (rows * 0.55f);
            if (dx * dx + dy * dy > 1.0f) continue;
            const float t = (x * c + y * s) * 6.2831853f / period;
            img[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(128.0f + 100.0f * std::sin(t));
        }
    return img;
}

}  // namespace zvtest
