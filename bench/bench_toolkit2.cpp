/*
 * Times the toolkit's frequency transforms, local equalization, blurs, and window statistics on
 * one synthetic wave pattern. Each benchmark builds its capture and output buffers before the loop
 * and then repeats the kernel on the same input, so iterations are comparable. The argument order
 * of the kernels is not uniform: some take rows before columns, others columns before rows, which
 * matters for the sizes that are not square.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "toolkit/zv_fft.h"
#include "toolkit/zv_fftfilter.h"
#include "toolkit/zv_gauss.h"
#include "toolkit/zv_histeq.h"
#include "toolkit/zv_integral.h"

namespace {

// Builds a row-major plane from a slanted sine wave plus a small repeating pattern of 0 to 10.
// Values stay between 38 and 228, so the cast to a byte needs no clamp.
std::vector<uint8_t> Capture(int32_t rows, int32_t cols) {
    std::vector<uint8_t> v(static_cast<size_t>(rows) * cols);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            v[static_cast<size_t>(y) * cols + x] =
                static_cast<uint8_t>(128 + 90 * std::sin(0.9 * x + 0.3 * y) + ((x * 7 + y * 13) % 11));
    return v;
}

// Args: rows, cols. Forward and inverse transform of a capture.
void BM_Fft2DRoundTrip(benchmark::State& state) {
    const auto rows = static_cast<uint16_t>(state.range(0)), cols = static_cast<uint16_t>(state.range(1));
    const auto img = Capture(rows, cols);
    std::vector<ST_Complex> in(img.size()), freq(img.size()), back(img.size());
    // Pixels become the real parts, with zero imaginary parts.
    for (size_t i = 0; i < img.size(); ++i) in[i] = ST_Complex{static_cast<float>(img[i]), 0.0f};
    for (auto _ : state) {
        // The fourth argument selects the direction, 0 for forward and 1 for inverse. The inverse
        // reads what the forward call wrote to freq, while in stays as the input of the next
        // iteration. The time reported covers both transforms.
        ZvFft2D(in.data(), rows, cols, 0, freq.data());
        ZvFft2D(freq.data(), rows, cols, 1, back.data());
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(state.iterations() * rows * cols);
}
// The sizes cover different factorizations: 64 is a power of two, 96 is 32 x 3, 120 and 40 bring
// in a factor of 5, and 91 x 77 has only the odd factors 7, 13 and 11.
BENCHMARK(BM_Fft2DRoundTrip)->Args({96, 96})->Args({120, 40})->Args({64, 64})->Args({91, 77});

// Frequency low-pass plus the 3x3 mean, on a fresh copy of the capture.
void BM_FftFilter(benchmark::State& state) {
    const auto rows = static_cast<uint16_t>(state.range(0)), cols = static_cast<uint16_t>(state.range(1));
    const auto orig = Capture(rows, cols);
    std::vector<uint8_t> img(orig.size()), out(orig.size());
    for (auto _ : state) {
        // This copy is inside the timed loop and counts towards the result. Both vectors have the
        // same length, so the assignment reuses the memory of img and does not allocate.
        img = orig;
        FFTFilter(img.data(), 0x11, rows, cols, 0.6f, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * rows * cols);
}
BENCHMARK(BM_FftFilter)->Args({96, 96})->Args({196, 40});

void BM_LocalEqualize(benchmark::State& state) {
    const int32_t rows = 96, cols = 96;
    const auto img = Capture(rows, cols);
    std::vector<uint8_t> out(img.size());
    for (auto _ : state) {
        // The same capture is passed for both input planes.
        curved_surface_img_localequalizehist_v2(img.data(), img.data(), rows, cols, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LocalEqualize);

// Each iteration runs the 8-bit blur and then the 16-bit blur, so the figure is the sum of the two
// and a change in it does not tell which one moved.
void BM_Gaussblur(benchmark::State& state) {
    const int32_t rows = 96, cols = 96;
    const auto img = Capture(rows, cols);
    std::vector<uint8_t> out(img.size());
    std::vector<uint16_t> w(img.begin(), img.end()), wout(img.size());
    for (auto _ : state) {
        ZvImgGaussianblur(img.data(), rows, cols, 0, -1.0f, 0, out.data());
        ZvImgGaussianblur_16u(w.data(), rows, cols, 7, 0.0f, nullptr, wout.data());
        benchmark::DoNotOptimize(wout.data());
    }
}
BENCHMARK(BM_Gaussblur);

void BM_LocalMeanBackground(benchmark::State& state) {
    const uint16_t rows = 96, cols = 96;
    const auto img = Capture(rows, cols);
    std::vector<float> out(img.size());
    for (auto _ : state) {
        ZvLocalMeanBackground(img.data(), rows, cols, 0, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LocalMeanBackground);

// Args: rows, cols, radius. The integral table's box mean over 16-bit
// pixels (its bordered rows are built per table row).
void BM_IntegralBoxMean16u(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
    const int32_t r = static_cast<int32_t>(state.range(2));
    const auto img = Capture(rows, cols);
    std::vector<uint16_t> src(img.begin(), img.end()), out(img.size());
    for (auto _ : state) {
        // Columns come before rows here, unlike in Capture, and the radius is given once per
        // direction. In the 196 x 40 case a centred window of radius 16 fits between the side
        // borders only at columns 16 to 23, so border handling weighs heavily.
        ZvIntegralBoxMean_16u(src.data(), cols, rows, r, r, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_IntegralBoxMean16u)->Args({96, 96, 2})->Args({96, 96, 8})->Args({196, 40, 16});

// Args: rows, cols. The padded-plane window statistics: min/max (radius 4),
// and the 11 x 11 mean and variance.
void BM_LocalMinMax(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
    const auto img = Capture(rows, cols);
    std::vector<uint8_t> mx(img.size()), mn(img.size());
    for (auto _ : state) {
        // Takes columns before rows and fills two separate planes in one call, so the time covers
        // both extremes.
        ZvLocalMinMax_8u(img.data(), cols, rows, 4, 4, mx.data(), mn.data());
        benchmark::DoNotOptimize(mn.data());
    }
}
BENCHMARK(BM_LocalMinMax)->Args({96, 96})->Args({196, 40});

void BM_LocalMeanVar11(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0)), cols = static_cast<int32_t>(state.range(1));
    const auto img = Capture(rows, cols);
    std::vector<float> mean(img.size()), var(img.size());
    for (auto _ : state) {
        // The casts narrow the sizes to 16 bits, which the registered sizes of at most 196 fit
        // easily; columns again come first.
        ZvLocalMeanVar11_8u(img.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), 0, mean.data(),
                            var.data());
        benchmark::DoNotOptimize(var.data());
    }
}
BENCHMARK(BM_LocalMeanVar11)->Args({96, 96})->Args({196, 40});

}  // namespace
