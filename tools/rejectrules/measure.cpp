// Measuring side of the reject-row derivation: crops sensor-sized windows
// from fingerprint sets (FVC layout: FFF_I.bmp, finger FFF, impression I),
// maps them onto the sensor's levels, extracts them with the library,
// verifies every pair of windows of different impressions within a set,
// and writes the features of every match the reject rows are tried on as
// CSV lines for `derive`.
#include "measure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/extract/zv_extract.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/match/zv_verify.h"
#include "tools/accuracy/zv_eval.h"

namespace zvrules {

namespace {

struct Window {
    int finger, impression;
    ST_SubTemplate* tpl;
};

// Up to `count` windows of cols x rows around the centre of the darker
// (finger) pixels: the centre, the four diagonal offsets of 0.4 window,
// then the four straight ones, clamped into the image, on the sensor's
// levels. Impressions of one finger lie at different places, so windows of
// two impressions overlap partly, as small-sensor captures do.
std::vector<std::vector<uint8_t>> Crops(const ZvEvalCapture& img, int cols, int rows, int count) {
    const int w = img.w, h = img.h;
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (img.pixels[static_cast<size_t>(y) * w + x] < 128) {
                sx += x;
                sy += y;
                n += 1;
            }
    std::vector<std::vector<uint8_t>> out;
    if (n == 0 || w < cols || h < rows) return out;
    const int cx = static_cast<int>(sx / n), cy = static_cast<int>(sy / n);
    const int dx = cols * 2 / 5, dy = rows * 2 / 5;
    const int offs[9][2] = {{0, 0}, {-dx, -dy}, {dx, dy}, {dx, -dy}, {-dx, dy}, {-dx, 0}, {dx, 0}, {0, -dy}, {0, dy}};
    for (int k = 0; k < count && k < 9; ++k) {
        const int x0 = std::clamp(cx + offs[k][0] - cols / 2, 0, w - cols);
        const int y0 = std::clamp(cy + offs[k][1] - rows / 2, 0, h - rows);
        std::vector<uint8_t> px(static_cast<size_t>(cols) * rows);
        for (int y = 0; y < rows; ++y)
            std::memcpy(&px[static_cast<size_t>(y) * cols], &img.pixels[static_cast<size_t>(y0 + y) * w + x0], cols);
        ZvEvalToSensorRange(&px);
        out.push_back(std::move(px));
    }
    return out;
}

// The quality gate under which the library tries the rows of a chip.
bool RowsTried(int chip, uint8_t qa, uint8_t qb, int32_t overlapPercent) {
    const bool bothGood = qa > 60 && qb > 60;
    const uint8_t lower = std::min(qa, qb);
    if (chip == 8) return bothGood || overlapPercent < 20;
    if (chip >= 9 && chip <= 11) return bothGood || overlapPercent < 20 || (lower > 50 && overlapPercent < 26);
    return false;
}

// Chips 9 and 10 let a refused match with a long, thin, agreeing overlap
// escape: no row can refuse it, so it neither counts as refusable nor
// limits a row.
bool Escapes(int chip, const ST_ZorvaMachInfo& m) {
    return (chip == 9 || chip == 10) && m.rationPercent > 80 && m.overlapRowSpan > 90 && m.overlapRowWidth < 18 &&
           m.overlapPercent >= 20;
}

// Settings as the adapter makes them for this geometry: the detector
// tuning the library's geometry setter applies to 96 x 96 and to other
// sizes, background flattening and the foreign-body rule on.
void Configure(const MeasureConfig& c) {
    ZvResetSharedState();
    ZvSetSensorColsRows(static_cast<int16_t>(c.cols), static_cast<int16_t>(c.rows));
    if (c.cols == 96 && c.rows == 96) {
        gAlgInfor.contrThr = 0.08f;
        ZvSetMaxFeatureNum(160);
    } else {
        ZvSetContrCurvThr(0.04f, 15);
        ZvSetMaxFeatureNum(200);
    }
    ZvSetChipCode(static_cast<uint16_t>(c.chip));
    ZvSetChipIndex(static_cast<uint16_t>(c.chip));
    ZvSetAlgoMode(static_cast<uint8_t>(c.mode));
    ZvSetVerifyFarLevel(static_cast<uint8_t>(c.farLevel));
    ZvSetSpaEn(1);
    ZvSetForeignBodyAttackSwitch(1);
}

std::string SetName(const std::string& dir) {
    std::string s = dir;
    while (!s.empty() && s.back() == '/') s.pop_back();
    const size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::vector<Window> ExtractSet(const MeasureConfig& c, const std::string& dir, MeasureCounts* counts) {
    std::vector<Window> windows;
    for (const ZvEvalCapture& img : ZvEvalLoadSet(dir)) {
        for (auto& px : Crops(img, c.cols, c.rows, c.windows)) {
            ST_SubTemplate* t = ZvCreateSubTemplate();
            if (t != nullptr && ZvGetTemplate(px.data(), t, nullptr) == 0 && t->nFeatureNum[0] + t->nFeatureNum[1] > 0) {
                windows.push_back({img.finger, img.impression, t});
                ++counts->windows;
            } else {
                ++counts->failedExtractions;
                if (t != nullptr) ZvDestroySubTemplate(t);
            }
        }
    }
    return windows;
}

}  // namespace

int Measure(const MeasureConfig& c, const std::vector<std::string>& dirs, std::FILE* out, MeasureCounts* counts) {
    Configure(c);
    if (ZvInitAlgorithm() != 0) return -1;
    const uint16_t threshold = ZvFarLevelScoreThr(gSensorInfor.farLevel);
    for (const std::string& dir : dirs) {
        const std::string set = SetName(dir);
        std::vector<Window> windows = ExtractSet(c, dir, counts);
        for (size_t a = 0; a < windows.size(); ++a)
            for (size_t b = 0; b < windows.size(); ++b) {
                if (windows[a].impression == windows[b].impression && windows[a].finger == windows[b].finger) continue;
                const bool genuine = windows[a].finger == windows[b].finger;
                (genuine ? counts->genuinePairs : counts->impostorPairs)++;
                // Identification stage, rules on, so that the library
                // records every feature the rows test. Sentinels tell
                // whether the rule stage ran to a verdict.
                gAlgStage = 2;
                gSensorInfor.classifierOn = 1;
                gZorvaMachInfo = ST_ZorvaMachInfo{};
                gZorvaMachInfo.ransacPerOverlap = -1;
                gZorvaMachInfo.classifierResult = 1;
                ST_HMatrix H{};
                const uint16_t score = ZvVerifyTwoTemplate(windows[a].tpl, windows[b].tpl, &H, 1, 0);
                const ST_ZorvaMachInfo& m = gZorvaMachInfo;
                const bool refusedNow = m.classifierResult == -11;
                // Score before the rules: a refused match was at the threshold.
                if (score >= threshold || refusedNow) (genuine ? counts->genuineAtThreshold : counts->impostorAtThreshold)++;
                const bool verdict = m.ransacPerOverlap >= 0 && (m.classifierResult == 0 || refusedNow);
                if (!verdict || !RowsTried(c.chip, windows[a].tpl->templateQuality, windows[b].tpl->templateQuality,
                                           m.overlapPercent))
                    continue;
                (genuine ? counts->genuineTried : counts->impostorTried)++;
                if (refusedNow) (genuine ? counts->genuineRefusedNow : counts->impostorRefusedNow)++;
                std::fprintf(out, "%c,%d,%d,%d,%d,%d,%d,%d,%d,%d,%s\n", genuine ? 'g' : 'i', c.chip, c.mode,
                             m.ransacScore, static_cast<int32_t>(m.diffRegionSize),
                             static_cast<int32_t>(m.recallShare), static_cast<int32_t>(m.overlapPercent),
                             static_cast<int32_t>(m.rationPercent), static_cast<int32_t>(m.finalScore),
                             Escapes(c.chip, m) ? 1 : 0, set.c_str());
            }
        for (Window& w : windows) ZvDestroySubTemplate(w.tpl);
        std::fflush(out);
        std::fprintf(stderr, "%s done: windows %lld, genuine pairs %lld, impostor pairs %lld\n", set.c_str(),
                     static_cast<long long>(counts->windows), static_cast<long long>(counts->genuinePairs),
                     static_cast<long long>(counts->impostorPairs));
    }
    ZvDeinitAlgorithm();
    return 0;
}

}  // namespace zvrules
