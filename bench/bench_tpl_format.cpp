// Export and import of a full finger in the stored template format (96 x 96
// sensor, 16 sub-templates of 160 features): the adapter runs both around
// every identification.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"

namespace {

// Writes straight through the pointer in slot 0 without a null check, so it must run after
// ZvInitAlgorithm, as SetUp does.
void FillFinger() {
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[0];
    for (int i = 0; i < 16; ++i) {
        ST_SubTemplate& t = slot->subtemplates[i];
        // The two counts must add up to the 160 features allocated and filled below.
        t.nFeatureNum[0] = 100;
        t.nFeatureNum[1] = 60;
        t.featureTypeNum = 2;
        // 160 features at 44 bytes each, 7040 bytes per sub-template.
        t.featBufSize = 160 * 44;
        t.pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(t.featBufSize));
        for (int k = 0; k < 160; ++k) t.pTemplateFeature[k].x = static_cast<float>(k);
    }
    slot->currentSubtemplatesNum = 16;
}

// Prepares a filled slot 0 and its exported bytes before each run, outside the timing. Export
// repeats that export, and Import reads the saved bytes.
class TplFixture : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        ZvResetSharedState();
        ZvInitAlgorithm();
        FillFinger();
        // The buffer takes its full capacity first because the export writes into it; size then
        // receives the length, which Import passes on instead of the capacity.
        data.assign(ZV_TPL_DATA_MAX, 0);
        uint8_t type = 0;
        ZvGetTplData(0, &type, &size, data.data(), static_cast<uint32_t>(data.size()));
    }
    void TearDown(const benchmark::State&) override { ZvDeinitAlgorithm(); }
    std::vector<uint8_t> data;
    uint32_t size = 0;
};

BENCHMARK_F(TplFixture, Export)(benchmark::State& state) {
    std::vector<uint8_t> out(ZV_TPL_DATA_MAX);
    for (auto _ : state) {
        uint8_t type = 0;
        uint32_t n = 0;
        benchmark::DoNotOptimize(ZvGetTplData(0, &type, &n, out.data(), static_cast<uint32_t>(out.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

BENCHMARK_F(TplFixture, Import)(benchmark::State& state) {
    for (auto _ : state) {
        // Slot 1 is cleared before each import, so no iteration meets the previous result; slot 0
        // is left alone. The clearing is part of the measured time.
        ZvClearEnrollTemplate(1);
        benchmark::DoNotOptimize(ZvIniAlgTplData(1, ZV_TPL_TYPE, size, data.data(), size));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

}  // namespace
