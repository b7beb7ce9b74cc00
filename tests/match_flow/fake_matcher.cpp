/*
 * Replaces the pairwise verifier and two of its helpers at link time with answers a test can
 * choose. A verification asks the installed script first and otherwise scores two tagged windows
 * by their overlap; the result goes out as return value, transform and a few matcher globals.
 * Script and call counter are shared by the whole executable, so ResetFake has to run between
 * tests.
 */
#include "match_flow/fake_matcher.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/zv_state.h"
#include "templates/store/zv_match_state.h"
#include "toolkit/zv_image.h"

namespace zvtest {
namespace {

ScriptFn gScript;
int32_t gCalls = 0;

FakeResult DefaultRule(const ST_SubTemplate* s, const ST_SubTemplate* t) {
    FakeResult r;
    if (s->reservedBytes[0] == 0 || s->reservedBytes[0] != t->reservedBytes[0]) return r;
    const int32_t dx = static_cast<int8_t>(s->reservedBytes[1]) - static_cast<int8_t>(t->reservedBytes[1]);
    const int32_t dy = static_cast<int8_t>(s->reservedBytes[2]) - static_cast<int8_t>(t->reservedBytes[2]);
    const int32_t w = gSensorInfor.width;
    const int32_t h = gSensorInfor.height;
    const int32_t ox = w - std::abs(dx);
    const int32_t oy = h - std::abs(dy);
    // Both sides must be checked before multiplying: windows 200 apart in x and y on a 96 x 96
    // frame give -104 * -104, a positive product that would pass as overlap.
    if (ox <= 0 || oy <= 0) return r;
    const float share = static_cast<float>(ox * oy) / static_cast<float>(w * h);
    if (share < 0.2f) return r;
    // A shift of 20 columns on 96 x 96 leaves 76 / 96 = 0.79, times 30 is 23.75, cut to 23;
    // identical windows give 30.
    r.score = static_cast<uint16_t>(share * 30.0f);
    r.H = Translation(static_cast<float>(dx), static_cast<float>(dy));
    r.inliers = r.score;
    return r;
}

}  // namespace

// Offsets are stored as raw bytes and DefaultRule casts them back to int8_t, so -20 survives as
// 236. Byte 3 stays free for a test's own mark.
void Tag(ST_SubTemplate* t, uint8_t finger, int8_t dx, int8_t dy) {
    t->reservedBytes[0] = finger;
    t->reservedBytes[1] = static_cast<uint8_t>(dx);
    t->reservedBytes[2] = static_cast<uint8_t>(dy);
}

void Script(ScriptFn fn) { gScript = std::move(fn); }
void ResetFake() {
    gScript = nullptr;
    gCalls = 0;
}
int32_t VerifyCalls() { return gCalls; }

ST_HMatrix Translation(float dx, float dy, float angle) {
    ST_HMatrix H{};
    H.m[0] = std::cos(angle);
    H.m[1] = -std::sin(angle);
    H.m[2] = dx;
    H.m[3] = std::sin(angle);
    H.m[4] = std::cos(angle);
    H.m[5] = dy;
    H.m[8] = 1.0f;
    // The angle is kept a second time beside the 3 x 3 matrix, so a test can change m[9] alone
    // without touching the rotation terms.
    H.m[9] = angle;
    return H;
}

ST_SubTemplate* MakeSub(uint8_t finger, int8_t dx, int8_t dy) {
    ST_SubTemplate* t = ZvCreateSubTemplate();
    if (t == nullptr) return nullptr;
    t->nFeatureNum[0] = 2;
    t->nFeatureNum[1] = 2;
    t->featureTypeNum = 2;
    t->featBufSize = 4 * ZV_FEATURE_SIZE;
    t->pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(t->featBufSize));
    for (int i = 0; i < 4; ++i) {
        t->pTemplateFeature[i].x = 10.0f + 20.0f * static_cast<float>(i);
        t->pTemplateFeature[i].y = 30.0f;
    }
    std::memset(t->templatePixValid, 0xFF, static_cast<size_t>(t->maskBufSize));
    t->templateArea = 100;
    t->templateQuality = 80;
    Tag(t, finger, dx, dy);
    return t;
}

}  // namespace zvtest

extern "C" {

uint16_t __wrap_ZvVerifyTwoTemplate(const ST_SubTemplate* sample, const ST_SubTemplate* tpl, ST_HMatrix* H, uint8_t,
                                     uint8_t) {
    ++zvtest::gCalls;
    zvtest::FakeResult r;
    // A script that returns false has its writes to r discarded, since DefaultRule's result
    // replaces the whole struct.
    if (!(zvtest::gScript && zvtest::gScript(sample, tpl, &r))) r = zvtest::DefaultRule(sample, tpl);
    if (H != nullptr) *H = r.H;
    gRansacInlierNum = r.inliers;
    gZorvaMachInfo.matchScore = r.score;
    gZorvaMachInfo.overlapSize = r.overlapSize;
    return r.score;
}

int32_t __wrap_ZvCountTransformMatches(const ST_SubTemplate*, const ST_SubTemplate*, int32_t, int32_t, const ST_HMatrix*,
                                      float* ratios) {
    for (int i = 0; i < 9; ++i) ratios[i] = 0.5f;
    return 0;
}

uint16_t __wrap_ZvRansacNew16(const ST_Point16*, const ST_Point16*, uint16_t setLength, ST_HMatrix*, uint16_t*) {
    return setLength;  // every merged pair agrees
}

}  // extern "C"
