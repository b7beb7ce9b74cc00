// Time to rate one capture with each quality measure, at the two sensor
// sizes of the product (96 x 96 and the narrow 40 x 196).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/zv_state.h"
#include "quality/zv_quality.h"

namespace {

// Fingerprint-like capture: ridges of period ~8 pixels whose direction turns
// across the window, fading to background towards one corner.
std::vector<uint8_t> SyntheticCapture(int32_t w, int32_t h) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * static_cast<size_t>(h));
    uint32_t noise = 12345;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The ridge angle in radians; it drifts with x and y, which is what turns the ridges.
            // The factor 0.785398 below is a quarter of pi, so one sine cycle takes 8 pixels.
            const float a = 0.5f + 0.02f * static_cast<float>(x) - 0.01f * static_cast<float>(y);
            const float s = std::sin((static_cast<float>(x) * std::cos(a) + static_cast<float>(y) * std::sin(a)) *
                                     0.785398f);
            // Rises from 0 at the top left corner to 1 where x + y reaches half of w + h: on 96 x
            // 96, x + y = 48 gives 0.5 and 96 gives 1.
            const float fade = std::fmin(1.0f, static_cast<float>(x + y) / static_cast<float>(w + h) * 2.0f);
            // Unsigned arithmetic wraps, and the fixed seed gives the same capture on every run.
            noise = noise * 1103515245u + 12345u;
            // Without fade the value is 200 plus noise of -4 to 4; at full fade the ridges swing
            // between 80 and 200.
            const float v = 200.0f - fade * (60.0f + 60.0f * s) + static_cast<float>((noise >> 16) % 9) - 4.0f;
            img[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(std::fmax(0.0f, std::fmin(255.0f, v)));
        }
    }
    return img;
}

void RunQuality(benchmark::State& state, uint16_t chip) {
    const auto w = static_cast<uint16_t>(state.range(0));
    const auto h = static_cast<uint16_t>(state.range(1));
    const std::vector<uint8_t> img = SyntheticCapture(w, h);
    // The extra byte covers a pixel count that is not a multiple of 8; 96 x 96 gives 1153 bytes.
    std::vector<uint8_t> bits(img.size() / 8 + 1);
    // The chip is not an argument of ZvImgQuality. This global is all that differs between the
    // three benchmarks, so it has to be set before the loop.
    gChipIndex = chip;
    for (auto _ : state) {
        FpSensorImageInfo info{255, 255, 255, 255, 255};
        const int32_t ret =
            ZvImgQuality(img.data(), w, h, &info.area, &info.quality, &info.cond, &info.contrast, bits.data());
        benchmark::DoNotOptimize(ret);
        benchmark::DoNotOptimize(info);
    }
    ZvResetSharedState();
}

void BM_QualityChip8(benchmark::State& state) { RunQuality(state, 8); }
void BM_QualityChip9(benchmark::State& state) { RunQuality(state, 9); }
void BM_QualityVariance(benchmark::State& state) { RunQuality(state, 7); }

}  // namespace

BENCHMARK(BM_QualityChip8)->Args({96, 96})->Args({40, 196});
BENCHMARK(BM_QualityChip9)->Args({96, 96})->Args({40, 196});
BENCHMARK(BM_QualityVariance)->Args({96, 96})->Args({40, 196});
