// Valid-area segmentation of one 96 x 96 capture, as template extraction
// runs it on every capture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quality/zv_segment.h"

namespace {

// A synthetic capture: oblique ridges of period ~8 px inside an elliptic
// finger area, a bright saturated background and mild noise.
std::vector<uint8_t> SyntheticCapture(int rows, int cols) {
    std::vector<uint8_t> img(static_cast<size_t>(rows) * cols);
    uint32_t seed = 12345u;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>((seed >> 24) % 16) - 8.0f;
            const float dx = (x - cols * 0.5f) / (cols * 0.42f);
            const float dy = (y - rows * 0.55f) / (rows * 0.5f);
            float v = 235.0f + noise;
            if (dx * dx + dy * dy < 1.0f) v = 110.0f + 70.0f * std::sin(0.78f * (0.8f * x + 0.6f * y)) + noise;
            img[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return img;
}

void BM_ValidAreaSegment96(benchmark::State& state) {
    const int rows = 96, cols = 96;
    const std::vector<uint8_t> img = SyntheticCapture(rows, cols);
    std::vector<uint8_t> m1(img.size()), m2(img.size());
    for (auto _ : state) {
        const int32_t ret = ZvValidAreaSegment(img.data(), rows, cols, m1.data(), m2.data());
        benchmark::DoNotOptimize(ret);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * rows * cols);
}
BENCHMARK(BM_ValidAreaSegment96);

}  // namespace
