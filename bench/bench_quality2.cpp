// Time of the non-finger feature classifier, the change detection between
// two captures and the further quality variants on sensor-sized captures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/zv_state.h"
#include "quality/zv_change.h"
#include "quality/zv_nonfinger.h"
#include "quality/zv_quality_alt.h"
#include "quality/zv_texture.h"

namespace {

// Ridges of period ~8 pixels turning across the window, with light noise;
// shiftX moves the pattern for the second capture of a pair.
std::vector<uint8_t> Ridged(int32_t w, int32_t h, int32_t shiftX) {
    // Two calls of the same size draw identical noise, because the seed is fixed and advances once
    // per pixel whatever shiftX is. Only the ridges differ between the captures of a pair.
    std::vector<uint8_t> img(static_cast<size_t>(w) * static_cast<size_t>(h));
    uint32_t noise = 777;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The shifted column feeds both the angle and the phase, so the pattern moves as a
            // whole: with shiftX = 2, column 12 gets the ridge value that column 10 has without a
            // shift.
            const float fx = static_cast<float>(x - shiftX);
            const float a = 0.5f + 0.02f * fx - 0.01f * static_cast<float>(y);
            const float s = std::sin((fx * std::cos(a) + static_cast<float>(y) * std::sin(a)) * 0.785398f);
            noise = noise * 1103515245u + 12345u;
            // Spans 66 to 214 with the noise included, so the clamp below does not flatten the
            // ridges.
            const float v = 140.0f + 70.0f * s + static_cast<float>((noise >> 16) % 9) - 4.0f;
            img[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(std::fmax(0.0f, std::fmin(255.0f, v)));
        }
    return img;
}

void BM_NonFingerFeaturePredict(benchmark::State& state) {
    const auto w = static_cast<uint16_t>(state.range(0));
    const auto h = static_cast<uint16_t>(state.range(1));
    const auto img = Ridged(w, h, 0);
    gChipIndex = 8;
    float p = 0.0f;
    for (auto _ : state) {
        // The result arrives both as the return value and through p, so both are kept from being
        // optimized away.
        benchmark::DoNotOptimize(ZvNonFingerFeaturePredict(img.data(), w, h, &p));
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_NonFingerFeaturePredict)->Args({96, 96})->Args({40, 196});

void BM_LocalMinMaxNormalize(benchmark::State& state) {
    const auto img = Ridged(96, 96, 0);
    std::vector<uint8_t> out(img.size());
    for (auto _ : state) benchmark::DoNotOptimize(ZvLocalMinMaxNormalize(img.data(), 96, 96, 0, out.data()));
}
BENCHMARK(BM_LocalMinMaxNormalize);

void BM_EnrollSpeedFastJustify(benchmark::State& state) {
    const auto a = Ridged(96, 96, 0);
    // Moved two columns against the first capture, a quarter of a ridge period, so the pair is
    // similar but not identical.
    const auto b = Ridged(96, 96, 2);
    gChipIndex = 8;
    for (auto _ : state) benchmark::DoNotOptimize(ZvEnrollSpeedFastJustify(a.data(), b.data(), 96, 96));
}
BENCHMARK(BM_EnrollSpeedFastJustify);

void BM_QualityVariants(benchmark::State& state) {
    const auto img = Ridged(96, 96, 0);
    std::vector<uint8_t> bits(img.size() / 8 + 1);
    uint8_t a = 0, q = 0, c = 0, z = 0;
    for (auto _ : state) {
        // The argument is fixed for a whole run, so each run repeats a single case and its time
        // belongs to that variant alone.
        switch (state.range(0)) {
            // This variant fills a fourth score, z, which the other calls do not take.
            case 0: benchmark::DoNotOptimize(ZvImgQuality_BlockScore(img.data(), 96, 96, &a, &q, &c, &z, bits.data())); break;
            case 1: benchmark::DoNotOptimize(ZvImgQuality_RegionTexture(img.data(), 96, 96, &a, &q, &c, bits.data())); break;
            case 2: benchmark::DoNotOptimize(ZvImgQuality_DynRegionTexture(img.data(), 96, 96, &a, &q, &c, bits.data())); break;
            // Reached by argument 3; this check takes no score or bit outputs.
            default: benchmark::DoNotOptimize(ZvFingerCoverCheck(img.data(), 96, 96, 60)); break;
        }
    }
}
// DenseRange includes both ends, so variants 0, 1, 2 and 3 are registered, each shown by number in
// the benchmark's name.
BENCHMARK(BM_QualityVariants)->DenseRange(0, 3)->ArgName("variant");

}  // namespace
