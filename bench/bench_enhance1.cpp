// Time of the heavier enhancement steps on one 96 x 96 capture: the
// non-local-means denoising, CLAHE (plain and on the raw-frame chain's
// bordered copy), the saturated-pixel repair, the background flattening,
// the non-linear stretch and the ridge-texture repair (two denoising rounds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "enhance/zv_enh_clahe.h"
#include "enhance/zv_enh_nlm.h"
#include "enhance/zv_enh_raw.h"
#include "enhance/zv_enh_ridge.h"
#include "enhance/zv_enh_satrepair.h"
#include "enhance/zv_enh_spa.h"
#include "enhance/zv_enh_stretch.h"

namespace {

constexpr int32_t kSide = 96;

// Ridges of period ~8 pixels turning across the window, with noise and a
// saturated patch.
std::vector<uint8_t> Capture() {
    std::vector<uint8_t> img(static_cast<size_t>(kSide) * kSide);
    // The fixed seed makes each call return the same pixels, so timings from different benchmarks
    // and runs compare like with like.
    uint32_t noise = 777;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            // The ridge angle grows along the diagonal, from 0.4 rad at the top left to 0.4 +
            // 0.015 * 190 = 3.25 rad at the bottom right, so direction-dependent steps meet many
            // orientations.
            const float a = 0.4f + 0.015f * static_cast<float>(x + y);
            const float s = std::sin((static_cast<float>(x) * std::cos(a) + static_cast<float>(y) * std::sin(a)) *
                                     0.785398f);
            // The multiplication wraps modulo 2^32, which is defined for unsigned values. The
            // noise is taken from bit 16 upwards because the low bits of such a generator repeat
            // after short cycles.
            noise = noise * 1103515245u + 12345u;
            // Noise spans -10 to 10, so ridge pixels stay between 50 and 210 and the value 255
            // belongs to the patch below alone.
            const float v = 130.0f + 70.0f * s + static_cast<float>((noise >> 16) % 21) - 10.0f;
            img[static_cast<size_t>(y) * kSide + static_cast<size_t>(x)] =
                static_cast<uint8_t>(std::fmax(0.0f, std::fmin(250.0f, v)));
        }
    // The patch is 12 rows by 15 columns, 180 pixels at full scale.
    for (int32_t y = 10; y < 22; ++y)
        for (int32_t x = 60; x < 75; ++x) img[static_cast<size_t>(y) * kSide + static_cast<size_t>(x)] = 255;
    return img;
}

void BM_NlmDenoise(benchmark::State& state) {
    // Work before the state loop is not timed, so building the capture does not count towards the
    // result.
    const std::vector<uint8_t> img = Capture();
    std::vector<uint16_t> src(img.begin(), img.end()), dst(src.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZvNlmDenoise(src.data(), kSide, kSide, dst.data()));
        // Makes the compiler treat memory as observed, so it cannot drop the writes to the output
        // buffer as unused.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NlmDenoise)->Unit(benchmark::kMicrosecond);

void BM_Clahe12x12(benchmark::State& state) {
    const std::vector<uint8_t> img = Capture();
    std::vector<uint8_t> work(img.size());
    for (auto _ : state) {
        // The equalisation works in place. Without this copy the second round would start from an
        // already equalised image. The copy of 9216 bytes lies inside the timed loop and is part
        // of the figure.
        std::memcpy(work.data(), img.data(), img.size());
        benchmark::DoNotOptimize(ZvImgClahe(work.data(), kSide, kSide, 0, 255, 12, 12, 256, 0.04f));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Clahe12x12)->Unit(benchmark::kMicrosecond);

void BM_ClahePadded100(benchmark::State& state) {
    // 100 x 100 needs a border of 6 on each side for 8 x 8 tiles.
    std::vector<uint8_t> img(100 * 100);
    // 37 and 251 share no factor, so the pattern runs through all 251 values from 0 to 250 before
    // it repeats, and since 100 is no multiple of 251, neighbouring rows differ.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 37) % 251);
    std::vector<uint8_t> work(img.size());
    for (auto _ : state) {
        std::memcpy(work.data(), img.data(), img.size());
        benchmark::DoNotOptimize(ZvImgClahePadded(work.data(), 100, 100, 0, 255, 8, 8, 256, 0.04f));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClahePadded100)->Unit(benchmark::kMicrosecond);

void BM_RawImageEnhance(benchmark::State& state) {
    const std::vector<uint8_t> img = Capture();
    std::vector<uint16_t> raw(img.size());
    // Imitates a raw frame beyond 8 bits: an offset, a threefold gain and a ramp of 2 per column.
    // A pixel of 130 in column 10 becomes 300 + 390 + 20 = 710; the largest possible value, 300 +
    // 765 + 190 = 1255, fits 16 bits easily.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(300 + 3 * img[i] + (i % kSide) * 2);
    std::vector<uint8_t> out(img.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZvRawImageEnhance(raw.data(), kSide, kSide, out.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RawImageEnhance)->Unit(benchmark::kMicrosecond);

void BM_BadPixRepair(benchmark::State& state) {
    const std::vector<uint8_t> img = Capture();
    std::vector<uint8_t> work(img.size());
    for (auto _ : state) {
        // Brings the saturated patch back for each round, as the repair writes into the same
        // buffer.
        std::memcpy(work.data(), img.data(), img.size());
        benchmark::DoNotOptimize(ZvBadPixRepair(work.data(), kSide, kSide));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BadPixRepair)->Unit(benchmark::kMicrosecond);

void BM_SpaFilter(benchmark::State& state) {
    const std::vector<uint8_t> img = Capture();
    std::vector<uint8_t> work(img.size());
    // ZvSpaFilterParams is shared by the whole process. The copy is taken before the size call, so
    // whatever that call changes in the struct is undone as well.
    const ST_SpaFilterParams saved = ZvSpaFilterParams;
    ZvSetSpaFilterSize(kSide, kSide);
    ZvSpaFilterParams.gain = 0.0f;
    for (auto _ : state) {
        std::memcpy(work.data(), img.data(), img.size());
        benchmark::DoNotOptimize(ZvSpaFilter(work.data()));
        benchmark::ClobberMemory();
    }
    // Benchmarks that run later in this process find the parameters as they were before this one.
    ZvSpaFilterParams = saved;
}
BENCHMARK(BM_SpaFilter)->Unit(benchmark::kMicrosecond);

void BM_NonLinearStretch(benchmark::State& state) {
    const std::vector<uint8_t> img = Capture();
    std::vector<uint8_t> out(img.size());
    for (auto _ : state) {
        // The capture is const and the result goes to its own buffer, so no restoring copy is
        // needed and the figure holds the stretch alone.
        benchmark::DoNotOptimize(ZvNonLinearStretch_U8(img.data(), kSide, kSide, out.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NonLinearStretch)->Unit(benchmark::kMicrosecond);

void BM_RidgeTextureRepair(benchmark::State& state) {
    const std::vector<uint8_t> img = Capture();
    // The range constructor widens each byte to 16 bits and leaves its value unchanged.
    std::vector<uint16_t> src(img.begin(), img.end()), out(src.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZvRidgeTextureRepair_16u(src.data(), kSide, kSide, out.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RidgeTextureRepair)->Unit(benchmark::kMicrosecond);

}  // namespace
