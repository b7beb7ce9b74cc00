// One touch identification of a 96 x 96 capture against five enrolled
// fingers, by the capture flow (zorva_Identify: all five slots at once) and
// by the engine adapter's identify step as it runs today (the capture's
// templates kept for the walk with zorva_KeepProbeTemplates; for each stored
// finger: empty slot 0, import its template, reset the match score, identify
// by image; stop at the first match). An owner's capture matches at once; a
// stranger's is refused: the flow asks for a second capture (a second
// extraction and verification) before it refuses, the adapter's step
// extracts once and compares with all five fingers. The extraction alone is
// timed for reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zorva_api.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/extract/zv_extract.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace {

std::vector<uint8_t> Load(int finger, int impression) {
    std::vector<uint8_t> px;
    const std::string path = std::string(ZV_TEST_FIXTURES) + "/api/" + std::to_string(7100 + finger) + "_" +
                             std::to_string(impression) + ".bmp";
    ST_Image* img = ZvReadBmp(path.c_str());
    if (img == nullptr) return px;
    if (img->width == 96 && img->height == 96) {
        px.resize(96 * 96);
        for (int y = 0; y < 96; ++y) std::memcpy(&px[y * 96], img->imageData + y * img->widthStep, 96);
    }
    ZvReleaseImage(&img);
    return px;
}

struct Blob {
    uint8_t type = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;
};

std::vector<Blob> gBlobs;
std::vector<uint8_t> gProbe;

// Fingers 0..4 enrolled from impressions 1..4 each (forced: no gate refuses
// one), their stored templates kept for the adapter's road. Probes are
// impression 5 of finger 2 (an owner) and impression 6 of finger 3, which
// matches no finger.
bool Setup() {
    static bool done = false;
    if (done) return true;
    gLogMode = 0;
    if (zorva_SensorResourceCreate() != 0) return false;
    zorva_SetFpSensorColsRows(96, 96);
    zorva_VerifyQuicklyEn(1);
    // Repeated refusals would raise the automatic match level and make every
    // later identification stricter: each timing starts from the same level.
    zorva_SetAdjustMatchEn(0);
    if (zorva_InitFpAlg() != 0) return false;
    for (int f = 0; f < 5; ++f) {
        for (int i = 1; i <= 4; ++i) {
            const auto px = Load(f, i);
            if (px.empty() || zorva_ForceEnrollByImage(static_cast<uint16_t>(f), static_cast<uint16_t>(i - 1), px.data()) != 0)
                return false;
        }
        zorva_SetTplValidFlag(static_cast<uint16_t>(f));
        Blob b;
        b.data.resize(zorva_GetTplDataSize(static_cast<uint16_t>(f)) + 64);
        if (zorva_GetTplData(static_cast<int16_t>(f), &b.type, &b.size, b.data.data(),
                             static_cast<uint32_t>(b.data.size())) != 0)
            return false;
        gBlobs.push_back(b);
    }
    done = true;
    return true;
}

void LoadAllSlots() {
    for (int f = 0; f < 5; ++f) {
        zorva_RemoveFingerTemplate(static_cast<uint8_t>(f));
        zorva_IniAlgTplData(static_cast<int16_t>(f), gBlobs[f].type, gBlobs[f].size, gBlobs[f].data.data(),
                            gBlobs[f].size);
    }
}

uint8_t gStatusCalls = 0;
uint8_t FingerStays() {
    ++gStatusCalls;
    return 1;  // the same capture stays in the buffer: the second attempt sees it again
}

void BM_FlowTouchIdentify(benchmark::State& state) {
    const bool owner = state.range(0) == 1;
    if (!Setup()) {
        state.SkipWithError("setup failed");
        return;
    }
    LoadAllSlots();
    const auto probe = owner ? Load(2, 5) : Load(3, 6);
    zorva_SetFingerStatusCallback(&FingerStays);
    int32_t last = 0;
    for (auto _ : state) {
        zorva_SetImageBuff(probe.data(), static_cast<uint16_t>(probe.size()));
        uint8_t id = 0, upd = 0;
        last = zorva_Identify(&id, &upd);
        benchmark::DoNotOptimize(id);
    }
    zorva_SetFingerStatusCallback(nullptr);
    state.counters["result"] = last;
}

void BM_AdapterStepIdentify(benchmark::State& state) {
    const bool owner = state.range(0) == 1;
    if (!Setup()) {
        state.SkipWithError("setup failed");
        return;
    }
    const auto probe = owner ? Load(2, 5) : Load(3, 6);
    // The adapter holds one finger at a time, in slot 0.
    for (int f = 0; f < 5; ++f) zorva_RemoveFingerTemplate(static_cast<uint8_t>(f));
    int32_t last = 0;
    for (auto _ : state) {
        zorva_KeepProbeTemplates(1);
        for (int f = 0; f < 5; ++f) {
            zorva_RemoveFingerTemplate(0);
            zorva_IniAlgTplData(0, gBlobs[f].type, gBlobs[f].size, gBlobs[f].data.data(), gBlobs[f].size);
            zorva_ResetMatchScore();
            uint8_t id = 0, upd = 0;
            last = zorva_IdentifyByImage(probe.data(), 2, &id, &upd);
            if (last == 0) break;
        }
        zorva_KeepProbeTemplates(0);
    }
    state.counters["result"] = last;
}

void BM_FlowExtraction(benchmark::State& state) {
    if (!Setup()) {
        state.SkipWithError("setup failed");
        return;
    }
    const auto probe = Load(2, 5);
    for (auto _ : state) {
        std::vector<uint8_t> img = probe;
        ST_SubTemplate* t = ZvCreateSubTemplate();
        benchmark::DoNotOptimize(ZvGetTemplate(img.data(), t, nullptr));
        ZvFreeSubTemplate(t);
        ZvSafeFree(t);
    }
}

}  // namespace

BENCHMARK(BM_FlowTouchIdentify)->Arg(1)->Arg(0)->ArgName("owner")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdapterStepIdentify)->Arg(1)->Arg(0)->ArgName("owner")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlowExtraction)->Unit(benchmark::kMicrosecond);
