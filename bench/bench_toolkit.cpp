/*
 * Times bilinear resizing of 8-bit and 16-bit planes, and writing and reading back a BMP file. The
 * resize buffers are allocated before the loop, so those figures hold only the kernel. The BMP
 * figure also includes the file system and the creation and release of the image read back.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/zv_bilinear.h"
#include "toolkit/zv_bmp.h"

namespace {

std::vector<uint8_t> Plane(int32_t h, int32_t w) {
    std::vector<uint8_t> v(static_cast<size_t>(h) * w);
    // The product alone would repeat every 256 pixels; the shifted term moves each repeat by 8.
    // For example, k = 33 gives 4323 + 1 = 4324, stored as 228.
    for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<uint8_t>(k * 131 + (k >> 5));
    return v;
}

// Args: source rows, source columns, destination rows, destination columns.
void BM_ResizeU8Bilinear(benchmark::State& state) {
    const auto hs = static_cast<int32_t>(state.range(0)), ws = static_cast<int32_t>(state.range(1));
    const auto hd = static_cast<int32_t>(state.range(2)), wd = static_cast<int32_t>(state.range(3));
    const auto src = Plane(hs, ws);
    std::vector<uint8_t> dst(static_cast<size_t>(hd) * wd);
    for (auto _ : state) {
        ZvResizeU8Bilinear(src.data(), hs, ws, dst.data(), hd, wd);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Items are destination pixels, so the 96 x 96 to 40 x 40 case counts 1600 per iteration
    // whatever the source size.
    state.SetItemsProcessed(state.iterations() * hd * wd);
}
BENCHMARK(BM_ResizeU8Bilinear)->Args({96, 96, 40, 40})->Args({196, 40, 40, 120})->Args({40, 196, 40, 160});

void BM_ResizeU16Bilinear(benchmark::State& state) {
    const int32_t hs = 96, ws = 96, hd = 48, wd = 48;
    const auto s8 = Plane(hs, ws);
    // The 8-bit values are widened, not scaled, so they stay within 0 to 255. dst has the source's
    // size because the second resize returns to it.
    std::vector<uint16_t> src(s8.begin(), s8.end()), mid(static_cast<size_t>(hd) * wd), dst(src.size());
    for (auto _ : state) {
        // Half size and back, as the denoising step does.
        ZvResizeU16Bilinear(src.data(), hs, ws, mid.data(), hd, wd);
        ZvResizeU16Bilinear(mid.data(), hd, wd, dst.data(), hs, ws);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ResizeU16Bilinear);

// Write and read back a sensor-sized image through a temporary file.
void BM_BmpRoundTrip(benchmark::State& state) {
    const ST_Size size = {static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1))};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    // The process id keeps benchmark processes running at the same time from using one file.
    const std::string path = "/tmp/zv_bench_" + std::to_string(::getpid()) + ".bmp";
    for (auto _ : state) {
        if (ZvWriteBmp(path.c_str(), img) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break; the file and image
            // are still cleaned up below.
            state.SkipWithError("write failed");
            break;
        }
        ST_Image* back = ZvReadBmp(path.c_str());
        benchmark::DoNotOptimize(back);
        ZvReleaseImage(&back);
    }
    std::remove(path.c_str());
    ZvReleaseImage(&img);
}
BENCHMARK(BM_BmpRoundTrip)->Args({96, 96})->Args({196, 40});

}  // namespace
