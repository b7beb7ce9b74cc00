// Whole template extraction of a synthetic capture (tools/synthprint) at the
// two sensor sizes, default settings (algorithm mode 1, spa filter on), and
// in the other algorithm modes; plus the steps that dominate it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/extract/zv_extract.h"
#include "templates/keypoints/zv_keypoint.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/extract/zv_tpl_bitmap.h"
#include "toolkit/zv_bmp.h"

namespace {

std::vector<uint8_t> LoadPacked(const char* name, int32_t* rows, int32_t* cols) {
    const std::string path = std::string(ZV_TEST_FIXTURES) + "/templates/" + name;
    ST_Image* img = ZvReadBmp(path.c_str());
    std::vector<uint8_t> px;
    // An empty vector reports a file that could not be read. rows and cols are then left
    // unwritten, so callers set them to 0 first.
    if (img == nullptr) return px;
    *rows = img->height;
    *cols = img->width;
    px.resize(static_cast<size_t>(*rows) * *cols);
    // Drops any row padding: source rows lie widthStep bytes apart, the packed result exactly
    // cols.
    for (int32_t y = 0; y < *rows; ++y)
        std::memcpy(&px[static_cast<size_t>(y) * *cols], img->imageData + static_cast<size_t>(y) * img->widthStep,
                    static_cast<size_t>(*cols));
    ZvReleaseImage(&img);
    return px;
}

void Extraction(benchmark::State& state, const char* file, uint8_t mode) {
    // The settings are process-wide. They are reset before this run's are written and again at the
    // end, so one mode does not carry over into the next.
    ZvResetSharedState();
    int32_t rows = 0, cols = 0;
    const std::vector<uint8_t> capture = LoadPacked(file, &rows, &cols);
    if (capture.empty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    // Size and mode must be in place before ZvInitAlgorithm, which sets the algorithm up for this
    // run.
    gSensorInfor.width = cols;
    gSensorInfor.height = rows;
    gSensorInfor.algoMode = mode;
    ZvInitAlgorithm();
    ST_SubTemplate* sub = ZvCreateSubTemplate();
    std::vector<uint8_t> work(capture.size());
    for (auto _ : state) {
        // ZvGetTemplate takes writable pixels, so each round extracts from a fresh copy of the
        // capture.
        std::memcpy(work.data(), capture.data(), capture.size());
        benchmark::DoNotOptimize(ZvGetTemplate(work.data(), sub, nullptr));
    }
    // One sub-template is reused by all rounds, so this is the feature count of the last
    // extraction, both groups added.
    state.counters["features"] = sub->nFeatureNum[0] + sub->nFeatureNum[1];
    ZvDestroySubTemplate(sub);
    ZvDeinitAlgorithm();
    ZvResetSharedState();
}

void BM_GetTemplate96x96(benchmark::State& s) { Extraction(s, "synth_96x96.bmp", static_cast<uint8_t>(s.range(0))); }
void BM_GetTemplate40x196(benchmark::State& s) { Extraction(s, "synth_40x196.bmp", static_cast<uint8_t>(s.range(0))); }
// The argument is the algorithm mode: five runs, for modes 0 to 4.
BENCHMARK(BM_GetTemplate96x96)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTemplate40x196)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The plain bitmap alone on the 96 x 96 capture.
void BM_GenBinImg96x96(benchmark::State& state) {
    int32_t rows = 0, cols = 0;
    const std::vector<uint8_t> capture = LoadPacked("synth_96x96.bmp", &rows, &cols);
    const ST_Size size{rows, cols};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    for (int32_t y = 0; y < rows; ++y) std::memcpy(img->imageData + y * img->widthStep, &capture[y * cols], cols);
    // 96 x 96 pixels at one bit each fill 9216 / 64 = 144 words; the buffer has one more.
    std::vector<uint64_t> bits(145);
    for (auto _ : state) {
        // Renewed each round, as the call receives the pointer's address and could move it.
        uint64_t* p = bits.data();
        uint16_t words = 0;
        benchmark::DoNotOptimize(ZvGenBinImg(img, &p, &words));
    }
    ZvReleaseImage(&img);
}
BENCHMARK(BM_GenBinImg96x96)->Unit(benchmark::kMicrosecond);

}  // namespace
