// Noisy ridge images for the measure and enhancement tests: a sinusoid
// across the frame plus uniform noise of -10..10 drawn from mt19937(seed), so
// a test's image is the same on every run and every machine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zvtest {

// 8-bit w x h: 128 + 90 sin(2 pi (0.8 x + 0.6 y) / period), clamped to 0..255.
inline std::vector<uint8_t> NoisyRidges8(int32_t w, int32_t h, uint32_t seed, double period) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double s = std::sin((x * 0.8 + y * 0.6) * 2.0 * 3.14159265358979 / period);
            v[y * w + x] = static_cast<uint8_t>(
                std::clamp(128 + static_cast<int32_t>(90 * s) + static_cast<int32_t>(rng() % 21) - 10, 0, 255));
        }
    return v;
}

// 16-bit rows x cols: 128 + 70 sin(0.9 x + 0.4 y) in single precision.
inline std::vector<uint16_t> NoisyRidges16(int32_t rows, int32_t cols, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> img(static_cast<size_t>(rows) * cols);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const float p = std::sin(0.9f * static_cast<float>(x) + 0.4f * static_cast<float>(y));
            img[static_cast<size_t>(y) * cols + x] =
                static_cast<uint16_t>(128 + 70 * p + static_cast<float>(rng() % 21) - 10);
        }
    return img;
}

}  // namespace zvtest
