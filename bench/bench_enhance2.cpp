// Time of the heavier enhancement and binarisation steps on one 96 x 96
// capture (the product's square sensor).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "enhance/zv_enh_badpix.h"
#include "enhance/zv_enh_bandpass.h"
#include "enhance/zv_enh_bigenh.h"
#include "enhance/zv_enh_binimg.h"
#include "enhance/zv_enh_dirnorm.h"
#include "enhance/zv_enh_gabor.h"
#include "enhance/zv_enh_lcn.h"
#include "enhance/zv_enh_orient.h"
#include "enhance/zv_enh_prethresh.h"
#include "enhance/zv_enh_threshold.h"
#include "toolkit/zv_image.h"

namespace {

constexpr int32_t kSide = 96;

// Ridges of period ~8 pixels turning across the window, with light noise.
std::vector<uint16_t> Capture16() {
    std::vector<uint16_t> img((size_t)kSide * kSide);
    // Restarting from one seed on each call gives all benchmarks here the same capture.
    uint32_t noise = 12345;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            // The angle rises with x and falls with y: from 0.5 - 0.95 = -0.45 rad at the bottom
            // left to 0.5 + 1.9 = 2.4 rad at the top right.
            const float a = 0.5f + 0.02f * (float)x - 0.01f * (float)y;
            // 0.785398 is pi / 4, so where the angle holds still one full ridge period takes 8
            // pixels.
            const float s = std::sin(((float)x * std::cos(a) + (float)y * std::sin(a)) * 0.785398f);
            noise = noise * 1103515245u + 12345u;
            // Noise spans -4 to 4, so values lie between 130 - 64 = 66 and 130 + 64 = 194. They
            // fit 8 bits, which Capture8 relies on.
            const float v = 130.0f - 60.0f * s + (float)((noise >> 16) % 9) - 4.0f;
            img[(size_t)y * kSide + x] = (uint16_t)std::fmax(1.0f, std::fmin(254.0f, v));
        }
    return img;
}

std::vector<uint8_t> Capture8() {
    const std::vector<uint16_t> c = Capture16();
    // Narrows each 16-bit value to a byte; no pixel exceeds 194, so nothing is cut off and both
    // forms hold the same picture.
    return std::vector<uint8_t>(c.begin(), c.end());
}

void BM_GaussBandFilter(benchmark::State& state) {
    const auto src = Capture16();
    std::vector<int16_t> dst(src.size());
    // The source is const, so each round filters the same pixels without a fresh copy, and the
    // figure contains no copying.
    for (auto _ : state) benchmark::DoNotOptimize(ZvGaussBandFilter(src.data(), kSide, kSide, dst.data()));
}
BENCHMARK(BM_GaussBandFilter)->Unit(benchmark::kMillisecond);

void BM_OrientedSmooth(benchmark::State& state) {
    const auto src = Capture16();
    std::vector<uint16_t> dst(src.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(ZvOrientedSmooth_16u(src.data(), kSide, kSide, 1.2f, 5, 0.1f, dst.data()));
}
BENCHMARK(BM_OrientedSmooth)->Unit(benchmark::kMillisecond);

void BM_DirectionalNormalize(benchmark::State& state) {
    const auto c = Capture16();
    // The normalisation reads signed pixels. The conversion is exact because the capture stays far
    // below 32767.
    const std::vector<int16_t> src(c.begin(), c.end());
    std::vector<int16_t> dst(src.size());
    for (auto _ : state) benchmark::DoNotOptimize(ZvDirectionalNormalize(src.data(), kSide, kSide, dst.data()));
}
BENCHMARK(BM_DirectionalNormalize)->Unit(benchmark::kMillisecond);

void BM_GaborTextureRepair(benchmark::State& state) {
    const auto src = Capture16();
    std::vector<int16_t> dst(src.size());
    for (auto _ : state) benchmark::DoNotOptimize(ZvGaborTextureRepair(src.data(), kSide, kSide, dst.data()));
}
BENCHMARK(BM_GaborTextureRepair)->Unit(benchmark::kMillisecond);

void BM_PreThresholdProcess(benchmark::State& state) {
    const auto src = Capture16();
    std::vector<uint16_t> dst(src.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(ZvPreThresholdProcess(src.data(), kSide, kSide, dst.data(), nullptr));
}
BENCHMARK(BM_PreThresholdProcess)->Unit(benchmark::kMillisecond);

void BM_ImageEnhanceBig(benchmark::State& state) {
    const auto src = Capture16();
    std::vector<uint16_t> dst(src.size());
    for (auto _ : state) benchmark::DoNotOptimize(ZvImageEnhanceBig(src.data(), kSide, kSide, dst.data()));
}
BENCHMARK(BM_ImageEnhanceBig)->Unit(benchmark::kMillisecond);

void BM_GenBinImgV2(benchmark::State& state) {
    const auto px = Capture8();
    ST_Size size{kSide, kSide};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    // Copies row by row because the image's rows are widthStep bytes apart, which may be more than
    // the 96 bytes of a packed row.
    for (int32_t y = 0; y < kSide; ++y)
        std::memcpy(img->imageData + (size_t)y * img->widthStep, px.data() + (size_t)y * kSide, kSide);
    // Room for one bit per pixel, rounded up to whole words: (9216 + 63) / 64 = 144.
    std::vector<uint64_t> words((kSide * kSide + 63) / 64);
    uint16_t count = 0;
    for (auto _ : state) {
        // The call gets the address of the pointer and could change it. A new local pointer in
        // each round makes every call start at the beginning of the same buffer.
        uint64_t* p = words.data();
        benchmark::DoNotOptimize(ZvGenBinImgV2(img, &p, &count));
    }
    // One image serves all rounds, so it is released only after the loop; unlike the vectors, it
    // does not free itself.
    ZvReleaseImage(&img);
}
BENCHMARK(BM_GenBinImgV2)->Unit(benchmark::kMillisecond);

void BM_SauvolaThreshold(benchmark::State& state) {
    const auto src = Capture8();
    std::vector<uint8_t> mask(src.size());
    for (auto _ : state) benchmark::DoNotOptimize(ZvSauvolaThreshold(src.data(), kSide, kSide, 0.1f, mask.data()));
}
// Reported in microseconds, unlike the benchmarks above, which use milliseconds; mind the unit
// when comparing figures.
BENCHMARK(BM_SauvolaThreshold)->Unit(benchmark::kMicrosecond);

void BM_WetPercentAndBadPixels(benchmark::State& state) {
    const auto src = Capture8();
    std::vector<uint8_t> mask(src.size());
    // Both steps run in each round, so the figure is their sum and cannot show which of them
    // became slower.
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZvGetWetPercent(src.data(), kSide, kSide));
        benchmark::DoNotOptimize(ZvBadPixselDetect(src.data(), kSide, kSide, mask.data()));
    }
}
BENCHMARK(BM_WetPercentAndBadPixels)->Unit(benchmark::kMicrosecond);

void BM_LocalContrastNorm(benchmark::State& state) {
    const auto src = Capture8();
    // Sized in advance so that the assignment in the loop can reuse this storage instead of
    // allocating within the timing.
    std::vector<uint8_t> img(src.size());
    for (auto _ : state) {
        // The normalisation overwrites its input; without this assignment each later round would
        // normalise its own earlier result. The copy is timed too.
        img = src;
        benchmark::DoNotOptimize(ZvLocalContrastNormDefault_8u(img.data(), kSide, kSide));
    }
}
BENCHMARK(BM_LocalContrastNorm)->Unit(benchmark::kMicrosecond);

}  // namespace
