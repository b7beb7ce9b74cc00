/*
 * Times three toolkit workloads on synthetic data: a Gaussian and difference pyramid, a float box
 * mean at three window sizes, and the filling and draining of a sequence. The image benchmarks
 * create and fill their images before the timed loop and release them after it, so only the
 * kernels are timed. The sequence benchmark creates and releases its storage inside the loop, so
 * that cost is part of its figure.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "toolkit/zv_resize.h"
#include "toolkit/zv_seq.h"
#include "toolkit/zv_smooth.h"

namespace {

ST_Image* Float(int32_t rows, int32_t cols) {
    ST_Size s{rows, cols};
    return ZvCreateImage(&s, DEPTH_32F);
}

void Fill(ST_Image* img) {
    for (int32_t y = 0; y < img->height; ++y) {
        // The row offset is added before the cast to float, so widthStep counts bytes and a row
        // may be wider than its pixels.
        auto* row = reinterpret_cast<float*>(img->imageData + static_cast<size_t>(y) * img->widthStep);
        // The shift applies to the whole product x * y, and the mask keeps values in 0 to 255: x =
        // 10, y = 4 gives 1310 + 284 + 5 = 1599, stored as 63.
        for (int32_t x = 0; x < img->width; ++x) row[x] = static_cast<float>((x * 131 + y * 71 + (x * y >> 3)) & 255);
    }
}

// A keypoint scale space of a 96x96 capture: doubled base, three octaves of
// six Gaussian levels smoothed from one another, halved octave starts and
// five difference levels per octave.
void BM_SmoothingPyramid96(benchmark::State& state) {
    const auto mode = static_cast<uint8_t>(state.range(0));
    const int32_t octaves = 3, levels = 6;
    ST_Image* input = Float(96, 96);
    Fill(input);
    std::vector<ST_Image*> gauss, dog;
    int32_t side = 192;
    // Sides run 192, 96, 48. Each octave adds six Gaussian images but five differences, so gauss
    // ends with 18 images and dog with 15.
    for (int32_t o = 0; o < octaves; ++o, side /= 2)
        for (int32_t l = 0; l < levels; ++l) {
            gauss.push_back(Float(side, side));
            if (l > 0) dog.push_back(Float(side, side));
        }
    for (auto _ : state) {
        ZvUpSample(input, gauss[0]);
        ZvFastGaussianSmooth(gauss[0], gauss[0], 0, mode);
        for (int32_t o = 0; o < octaves; ++o) {
            // The strides differ because dog has one level fewer: octave 2 starts at gauss[12] and
            // dog[10].
            ST_Image** g = &gauss[static_cast<size_t>(o * levels)];
            ST_Image** d = &dog[static_cast<size_t>(o * (levels - 1))];
            // Octave 1 starts from gauss[3] and octave 2 from gauss[9], so the previous octave
            // must be smoothed first.
            if (o > 0) ZvResize(gauss[static_cast<size_t>((o - 1) * levels + levels - 3)], g[0]);
            for (int32_t l = 1; l < levels; ++l) ZvFastGaussianSmooth(g[l - 1], g[l], static_cast<uint16_t>(l), mode);
            for (int32_t l = 1; l < levels; ++l) ZvSubImage(g[l - 1], g[l], d[l - 1]);
        }
        benchmark::DoNotOptimize(dog.back()->imageData);
        benchmark::ClobberMemory();
    }
    // The loop variable is a copy of the pointer, so the vector's own elements are not changed by
    // the release; nothing reads them afterwards.
    for (ST_Image* img : gauss) ZvReleaseImage(&img);
    for (ST_Image* img : dog) ZvReleaseImage(&img);
    ZvReleaseImage(&input);
}
BENCHMARK(BM_SmoothingPyramid96)->Arg(0)->Arg(16);

void BM_BoxMean32f(benchmark::State& state) {
    const auto size = static_cast<uint16_t>(state.range(0));
    ST_Image* src = Float(192, 192);
    ST_Image* dst = Float(192, 192);
    Fill(src);
    for (auto _ : state) {
        ZvBoxMean_32f(src, dst, size);
        benchmark::DoNotOptimize(dst->imageData);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 192 * 192);
    ZvReleaseImage(&src);
    ZvReleaseImage(&dst);
}
BENCHMARK(BM_BoxMean32f)->Arg(3)->Arg(5)->Arg(9);

// Candidate lists: push a few thousand 40-byte records, then drain from the front.
void BM_SeqPushPopFront(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    uint8_t rec[ZV_SEQ_ELEM_SIZE] = {};
    uint8_t out[ZV_SEQ_ELEM_SIZE];
    for (auto _ : state) {
        ST_MemStorage* storage = ZvCreateMemStorage(0);
        ST_Seq* seq = ZvCreateSeq(storage);
        for (int32_t i = 0; i < n; ++i) {
            rec[0] = static_cast<uint8_t>(i);
            ZvSeqPush(seq, rec);
        }
        while (seq->total > 0) ZvSeqPopFront(seq, out);
        benchmark::DoNotOptimize(out);
        ZvReleaseMemStorage(&storage);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SeqPushPopFront)->Arg(1000)->Arg(5000);

}  // namespace
