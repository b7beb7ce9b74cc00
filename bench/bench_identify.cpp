// Identification of one capture against five enrolled fingers of 96
// sub-templates each, as the engine runs it for every touch. A stranger's
// capture walks every sub-template; an owner's stops at its first accepted
// match.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace {

std::vector<uint8_t> Load(const std::string& name) {
    std::vector<uint8_t> px;
    ST_Image* img = ZvReadBmp((std::string(ZV_TEST_FIXTURES) + "/api/" + name).c_str());
    if (img == nullptr || img->width != 96 || img->height != 96) {
        if (img != nullptr) ZvReleaseImage(&img);
        return px;
    }
    px.resize(96 * 96);
    for (int y = 0; y < 96; ++y) std::memcpy(&px[y * 96], img->imageData + y * img->widthStep, 96);
    ZvReleaseImage(&img);
    return px;
}

// Fingers 7100..7104 enrolled with 96 sub-templates each: their first five
// impressions, each shifted by whole pixels so that no two are alike.
bool Enrol() {
    ZvResetSharedState();
    gLogMode = 0;
    gSensorInfor.width = 96;
    gSensorInfor.height = 96;
    gSensorInfor.enrollMaxTplCount = 96;
    gSensorInfor.alg_max_tpl_count = 96;
    if (ZvInitAlgorithm() != 0) return false;
    gAlgStage = 1;
    for (int f = 0; f < 5; ++f) {
        ST_ZorvaEnrollTemplate* finger = gEnrolledTemplate[f];
        if (finger == nullptr) return false;
        int n = 0;
        for (int i = 1; i <= 5 && n < 96; ++i) {
            const std::vector<uint8_t> px = Load(std::to_string(7100 + f) + "_" + std::to_string(i) + ".bmp");
            if (px.empty()) return false;
            for (int s = 0; s < 20 && n < 96; ++s) {
                std::vector<uint8_t> moved(px.size(), 230);
                const int dx = s % 5 - 2, dy = s / 5 - 2;
                for (int y = 0; y < 96; ++y)
                    for (int x = 0; x < 96; ++x)
                        if (y - dy >= 0 && y - dy < 96 && x - dx >= 0 && x - dx < 96)
                            moved[y * 96 + x] = px[(y - dy) * 96 + x - dx];
                ST_SubTemplate* t = ZvCreateSubTemplate();
                if (t == nullptr) return false;
                if (ZvGetTemplate(moved.data(), t, nullptr) == 0 &&
                    ZvSubTemplateCopy(&finger->subtemplates[n], t) == 0) {
                    finger->subtemplates[n].refIndex = n;
                    ++n;
                }
                ZvDestroySubTemplate(t);
            }
        }
        finger->currentSubtemplatesNum = static_cast<int16_t>(n);
        finger->validFlg = 1;
    }
    gAlgStage = 0;
    return true;
}

void Identify(benchmark::State& state, const std::vector<uint8_t>& probePixels) {
    if (!Enrol() || probePixels.empty()) {
        state.SkipWithError("fixtures missing");
        return;
    }
    ST_SubTemplate* probe = ZvCreateSubTemplate();
    gAlgStage = 2;
    ZvGetTemplate(const_cast<uint8_t*>(probePixels.data()), probe, nullptr);
    int32_t r = 0;
    for (auto _ : state) {
        int16_t fid = 0, upd = 0;
        ST_HMatrix H{};
        r = ZvVerifyByTemplate(probe, &fid, &upd, &H, 1);
        benchmark::DoNotOptimize(r);
    }
    state.counters["accepted"] = r == 0;
    state.counters["subtemplates"] = 5 * gEnrolledTemplate[0]->currentSubtemplatesNum;
    ZvDestroySubTemplate(probe);
    gAlgStage = 0;
    ZvDeinitAlgorithm();
    ZvResetSharedState();
}

void BM_IdentifyStranger(benchmark::State& state) {
    // Finger 7104's last impression mirrored left to right: a print of no
    // enrolled finger, with the ridge statistics of a real capture.
    std::vector<uint8_t> px = Load("7104_6.bmp");
    for (int y = 0; y < 96 && !px.empty(); ++y)
        for (int x = 0; x < 48; ++x) std::swap(px[y * 96 + x], px[y * 96 + 95 - x]);
    Identify(state, px);
}
BENCHMARK(BM_IdentifyStranger)->Unit(benchmark::kMillisecond);

void BM_IdentifyOwner(benchmark::State& state) { Identify(state, Load("7102_6.bmp")); }
BENCHMARK(BM_IdentifyOwner)->Unit(benchmark::kMillisecond);

}  // namespace
