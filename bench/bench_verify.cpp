// One pairwise verification of two synthetic captures of the same finger
// (rotated and shifted): the matcher runs it for every enrolled sub-template
// tried during an identification.
#include <benchmark/benchmark.h>

#include "core/zv_state.h"
#include "tests/templates/synth_finger.h"
#include "templates/match/zv_verify.h"

namespace {

// args: columns, rows, finger points per 100 x 100 of plane.
void BM_VerifyTwoTemplate(benchmark::State& state) {
    ZvResetSharedState();
    gSensorInfor.width = static_cast<int32_t>(state.range(0));
    gSensorInfor.height = static_cast<int32_t>(state.range(1));
    gAlgStage = 2;
    const float span = static_cast<float>(gSensorInfor.width > gSensorInfor.height ? gSensorInfor.width
                                                                                  : gSensorInfor.height);
    // About 160 features per 96 x 96 capture, as the extraction caps them.
    const int points = static_cast<int>(160.0f * (span + 60.0f) * (span + 60.0f) /
                                        (static_cast<float>(gSensorInfor.width) * gSensorInfor.height));
    const auto finger = zvtest::MakeFinger(7, points, -30.0f, span + 30.0f);
    ST_SubTemplate* tpl = zvtest::MakeCapture(finger, {0.0f, 0.0f, 0.0f});
    ST_SubTemplate* sample = zvtest::MakeCapture(finger, {0.2f, 4.0f, -3.0f}, {}, 2);
    ST_HMatrix H{};
    uint16_t score = 0;
    for (auto _ : state) {
        score = ZvVerifyTwoTemplate(sample, tpl, &H, 1, 0);
        benchmark::DoNotOptimize(score);
    }
    state.counters["score"] = score;
    state.counters["features"] = sample->nFeatureNum[0] + sample->nFeatureNum[1];
    ZvDestroySubTemplate(sample);
    ZvDestroySubTemplate(tpl);
    ZvResetSharedState();
}
BENCHMARK(BM_VerifyTwoTemplate)->Args({96, 96})->Args({40, 196})->Unit(benchmark::kMicrosecond);

}  // namespace
