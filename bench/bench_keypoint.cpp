// Keypoint extraction of one capture (scale space, search, orientation,
// descriptors) at the two sensor sizes, and its scale-space part alone.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/zv_state.h"
#include "templates/keypoints/zv_keypoint.h"
#include "templates/keypoints/zv_kp_pyramid.h"
#include "toolkit/zv_image.h"

namespace {

// Ridge-like stripes over pseudo-random blobs, integer arithmetic only.
ST_Image* Capture(int32_t rows, int32_t cols) {
    ST_Size s{rows, cols};
    ST_Image* img = ZvCreateImage(&s, DEPTH_8U);
    uint32_t seed = 12345u;
    int32_t blob[16][16];
    for (auto& row : blob)
        for (auto& v : row) {
            seed = seed * 1664525u + 1013904223u;
            // Keeps seven high bits of the seed, so a cell's value lies between 0 and 127.
            v = static_cast<int32_t>((seed >> 24) & 127u);
        }
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            // Stripes come from the parity of a slanted ramp. In row 0, x = 0 and 1 give 0
            // (bright), x = 2 and 3 give 1 (dark), and x = 4 gives 2, bright again. The x * y term
            // bends them slightly.
            const int32_t stripe = ((x * 3 + y * 2 + (x * y) / 64) / 5) % 2 == 0 ? 90 : 0;
            // The brightest pixel is 60 + 90 + 63 = 213, so the cast to a byte never wraps.
            img->imageData[y * img->widthStep + x] =
                static_cast<uint8_t>(60 + stripe + blob[(y / 13) % 16][(x / 13) % 16] / 2);
        }
    return img;
}


void BM_KeypointExtraction(benchmark::State& state) {
    ZvResetSharedState();
    ST_Image* img = Capture(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    ST_FeatureParams p;
    ZvInitFeatureParams(&p, img);
    uint64_t found = 0;
    for (auto _ : state) {
        ST_Feature* f1 = nullptr;
        ST_Feature* f2 = nullptr;
        // The third argument picks the extractor. Either one hands back two feature arrays that
        // this loop must free in each round, or memory would grow with the iteration count.
        found = state.range(2) != 0 ? ZvGetMfbFeatures(&p, &f1, &f2) : ZvGetMfsFeatures(&p, &f1, &f2);
        ZvSafeFree(f1);
        ZvSafeFree(f2);
    }
    // Two counts share one 64-bit result: 0x0000000500000007 means 7 maxima and 5 minima.
    state.counters["maxima"] = static_cast<double>(found & 0xFFFFFFFFu);
    state.counters["minima"] = static_cast<double>(found >> 32);
    ZvReleaseImage(&img);
}
// rows, cols, pattern descriptor
BENCHMARK(BM_KeypointExtraction)->Args({96, 96, 0})->Args({196, 40, 0})->Args({96, 96, 1})->Unit(benchmark::kMicrosecond);

void BM_KeypointScaleSpace(benchmark::State& state) {
    ZvResetSharedState();
    ST_Image* img = Capture(96, 96);
    for (auto _ : state) {
        ST_Image* base = ZvCreateInitImg(img, 1);
        ST_Image*** g = ZvBuildGaussPyr(base, 2, 3);
        ZvReleaseImage(&base);
        // Built from the Gaussian pyramid, which therefore has to live until this call is done;
        // the base image is no longer needed by then.
        ST_Image*** d = ZvBuildDogPyr(g, 2, 3);
        ZvReleasePyr(&g, 2, 6);
        ZvReleasePyr(&d, 2, 6);
    }
    ZvReleaseImage(&img);
}
BENCHMARK(BM_KeypointScaleSpace)->Unit(benchmark::kMicrosecond);

}  // namespace
