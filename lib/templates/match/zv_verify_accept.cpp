// Acceptance checks of the pairwise verification after the consensus:
// bitmap agreement under the transform, the foreign-body check, the score
// adjustment by agreement, the weak-score rule, feature recall and the chip
// rule.
#include <cmath>
#include <cstdint>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/match/zv_bin_adjust.h"
#include "templates/match/zv_bitagree.h"
#include "templates/store/zv_match_state.h"
#include "templates/match/zv_verify_stages.h"

namespace zvm {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Bitmap agreement of the sample mapped into the template. Layouts that
// differ, bitmaps that do not cover the frame, a transform that cannot be
// mapped through and a failed count all mean no agreement.
void BitmapCheck(VerifyContext* c, uint8_t maskOff) {
    c->uniformSize = 0;
    for (int32_t k = 0; k < 5; ++k) c->overLapSize[k] = 0;
    if (c->sample->binWordNum != c->tpl->binWordNum || !BitmapsCover(c->sample, c->rows, c->cols) ||
        !BitmapsCover(c->tpl, c->rows, c->cols) || !HMatrixUsable(c->H))
        return;
    const uint16_t rows = static_cast<uint16_t>(c->rows), cols = static_cast<uint16_t>(c->cols);
    const uint8_t margin = gSensorInfor.binImageEnhance == 1 ? 2 : 0;
    const auto* a = reinterpret_cast<const uint64_t*>(c->tpl->templateBinDiscr);
    const auto* b = reinterpret_cast<const uint64_t*>(c->sample->templateBinDiscr);
    const uint16_t got =
        gSensorInfor.smallSensor != 0
            ? ZvGetUniformRegSizeSmall(a, b, c->tpl->templatePixValid, c->sample->templatePixValid, c->H, nullptr,
                                       &rows, &cols, c->overLapSize, margin, maskOff)
            : ZvGetUniformRegSizeAll(a, b, c->tpl->templatePixValid, c->sample->templatePixValid, c->H, nullptr,
                                     &rows, &cols, c->overLapSize, margin, maskOff);
    if (got == ZV_AGREE_FAIL) {
        for (int32_t k = 0; k < 5; ++k) c->overLapSize[k] = 0;
        return;
    }
    c->uniformSize = got;
}

// More than 90 % of the frame's grid points stay inside the frame under H:
// inside x 10 > all x 9, in integers.
bool MostlyInside(const ST_HMatrix* H, int32_t cols, int32_t rows) {
    const float* m = H->m;
    int64_t inside = 0;
    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    for (int32_t y = 0; y < rows; ++y) {
        const float fy = static_cast<float>(y);
        for (int32_t x = 0; x < cols; ++x) {
            const float fx = static_cast<float>(x);
            const float u = m[0] * fx + m[1] * fy + m[2];
            const float v = m[3] * fx + m[4] * fy + m[5];
            if (u >= 0.0f && u < fc && v >= 0.0f && v < fr) ++inside;
        }
    }
    return inside * 10 > static_cast<int64_t>(cols) * rows * 9;
}

bool ForeignBody(const VerifyContext& c, uint32_t lowerBar) {
    const float* m = c.H->m;
    return gSensorInfor.foreignBodyAttack != 0 && c.m >= lowerBar && m[9] < 0.08f && std::fabs(m[2]) < 8.0f &&
           std::fabs(m[5]) < 8.0f && MostlyInside(c.H, c.cols, c.rows);
}

// Sample features that land, under H, within 1.5 pixels and 0.2 rad of a
// template feature of their type; each position is recalled once.
int32_t Recall(VerifyContext* c) {
    const float* m = c->H->m;
    const float theta = m[9];
    const ST_Feature* sf = c->sample->pTemplateFeature;
    const ST_Feature* tf = c->tpl->pTemplateFeature;
    int32_t k = 0;
    for (int32_t t = 0; t < c->gs.groups; ++t) {
        const int32_t tStart = c->gt.start[t];
        const int32_t tCount = t < c->gt.groups ? c->gt.count[t] : 0;
        for (int32_t i = c->gs.start[t]; i < c->gs.start[t] + c->gs.count[t]; ++i) {
            const ST_Feature& f = sf[i];
            bool seen = false;
            for (int32_t e = 0; e < k && !seen; ++e) seen = c->recallPts[e].x == f.x && c->recallPts[e].y == f.y;
            if (seen) continue;
            const float x = m[0] * f.x + m[1] * f.y + m[2];
            const float y = m[3] * f.x + m[4] * f.y + m[5];
            if (!(x >= 0.0f && x < static_cast<float>(c->cols) && y >= 0.0f && y < static_cast<float>(c->rows)))
                continue;
            float a = f.ori - theta;
            if (a > kPi) a -= kTwoPi;
            if (a < -kPi) a += kTwoPi;
            for (int32_t j = tStart; j < tStart + tCount; ++j) {
                if (!(std::fabs(tf[j].x - x) < 1.5f && std::fabs(tf[j].y - y) < 1.5f)) continue;
                float d = std::fabs(a - tf[j].ori);
                if (d > kPi) d = kTwoPi - d;
                if (!(d <= 0.2f)) continue;
                c->recallPts[k++] = ST_MatchPair{f.x, f.y, f.ori, 0};
                break;
            }
        }
    }
    return k;
}

// The score bars of the routing: below `lower` the bitmap stage is skipped,
// from `upper` on a consensus stands without it when recall is allowed.
struct Bars {
    uint32_t lower;
    uint32_t upper;
};

// First bitmap check (only for a non-zero score) and the multi-area record
// of a small score with a wide agreement. Answers the agreement ratio r0.
float FirstBitmapLook(VerifyContext* c) {
    if (gMultiAreaMatchList != nullptr) gMultiAreaMatchList->pairCount = 0;
    if (c->m == 0) return 0.0f;
    BitmapCheck(c, 0);
    const float r0 = static_cast<float>(c->uniformSize) / static_cast<float>(c->overLapSize[0] + 1);
    if (c->m < 15 && r0 > 0.7f && gMultiAreaMatchList != nullptr) {
        gMultiAreaMatchList->ratio = r0;
        gMultiAreaMatchList->pairCount = static_cast<int32_t>(c->m);
    }
    return r0;
}

void RecordFirstLook(const VerifyContext& c, float r0, int32_t frame) {
    ST_ZorvaMachInfo& info = gZorvaMachInfo;
    info.ransacScore = static_cast<int32_t>(c.m);
    info.matchScore = static_cast<int32_t>(c.m);
    info.binScore = 0;
    info.uniformSize = c.uniformSize;
    info.overlapSize = c.overLapSize[0];
    info.ration = r0;
    info.uniformSizeMaxValue = 0;
    info.uniformSizeMinValue = 0;
    info.minMaxRatio = 0.0f;
    RecordQuarterExtremes(c.overLapSize);
    info.overlapPercent = static_cast<uint8_t>(c.overLapSize[0] * 100 / (frame + 1));
    info.rationPercent = static_cast<uint8_t>(static_cast<int32_t>(r0 * 100.0f));
}

struct Routed {
    int16_t recallSwitch = 0;
    float recallWeight = 0.0f;
};

// Routing by the score: a foreign body needs near-full agreement; a weak
// score skips the bitmap stage; a middle one, and a strong one without
// recall, is adjusted by the bitmap agreement.
Routed Route(VerifyContext* c, const Bars& bars, bool bitmapDone) {
    Routed out;
    bool adjust = false;
    if (ForeignBody(*c, bars.lower)) {
        if (c->sample->binWordNum == c->tpl->binWordNum) BitmapCheck(c, 1);
        if (static_cast<float>(c->uniformSize) < 0.85f * static_cast<float>(c->overLapSize[0])) {
            c->m = 0;
            ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...after foreignBody, m = %d\n", kVerifyName, 0);
        }
    } else if (c->m < bars.lower) {
        // Too weak for the bitmap stage: score unchanged, no recall.
    } else if (c->m < bars.upper) {
        adjust = true;
    } else {
        // A strong consensus stands as it is when recall is allowed; without
        // recall it still meets the bitmap penalties.
        adjust = c->recallEn == 0;
    }
    if (!adjust) return out;
    if (!bitmapDone && c->sample->binWordNum == c->tpl->binWordNum) BitmapCheck(c, 0);
    const BinAdjust a = AdjustByBitmap(gSensorInfor.algoMode == 3, c->m, c->recallEn, c->uniformSize, c->overLapSize);
    c->m = a.score;
    out.recallSwitch = a.recallSwitch;
    out.recallWeight = a.recallWeight;
    gZorvaMachInfo.matchScore = static_cast<int32_t>(c->m);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...after BinCheck, m = %d, uniformSize = %d, overLapSize[0] = %d\n",
           kVerifyName, static_cast<int32_t>(c->m), static_cast<int32_t>(c->uniformSize),
           static_cast<int32_t>(c->overLapSize[0]));
    return out;
}

// The recalled count replaces the score; in mode 3 a larger count only
// raises it by its weight.
void ApplyRecall(VerifyContext* c, float recallWeight) {
    const int32_t k = Recall(c);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...after Recall, m = %d\n", kVerifyName, k);
    if (gSensorInfor.algoMode == 3 && static_cast<uint32_t>(k) > c->m)
        c->m += static_cast<uint32_t>(static_cast<float>(static_cast<uint32_t>(k) - c->m) * recallWeight);
    else
        c->m = static_cast<uint32_t>(k);
}

void RecordFinal(const VerifyContext& c) {
    gZorvaMachInfo.finalScore = static_cast<uint8_t>(c.m);
    gZorvaMachInfo.reverseMatch = gReverseMatchFlag;
    if (gReverseMatchFlag == 0) {
        gZorvaMachInfo.tplQuality = c.tpl->templateQuality;
        gZorvaMachInfo.tplArea = c.tpl->templateArea;
        gZorvaMachInfo.tplCondition = c.tpl->templateCondition;
        gZorvaMachInfo.tplContrast = c.tpl->templateContrast;
    }
}

// Chip rule: two good captures that overlap widely need more agreement.
void ChipRule(VerifyContext* c, int32_t frame) {
    if (gChipCode != 10 || c->sample->templateQuality <= 80 || c->tpl->templateQuality <= 80) return;
    const float overlap = static_cast<float>(gZorvaMachInfo.overlapSize);
    const int32_t score = gZorvaMachInfo.matchScore;
    if ((overlap > 0.6f * static_cast<float>(frame) && score < 9) ||
        (overlap > 0.5f * static_cast<float>(frame) && score < 8))
        c->m = 0;
}

}  // namespace

void AcceptanceChecks(VerifyContext* c, ZvCostTimer* binStart) {
    const uint32_t thr = ZvFarLevelScoreThr(gSensorInfor.farLevel);
    const uint32_t cap = (c->cols == 56 && c->rows == 56) ? 5u : 6u;
    const Bars bars{thr < cap ? thr : cap, thr > 15u ? thr : 15u};
    const bool summary = StageRecordsSummary(gAlgStage);
    const int32_t frame = c->cols * c->rows;

    const bool bitmapDone = c->m != 0;
    const float r0 = FirstBitmapLook(c);
    if (summary) RecordFirstLook(*c, r0, frame);
    ZV_LIB_COST_END(binStart, "%s...ZvRansacNew cost time = %d ms\n", kVerifyName);
    ZvCostTimer bitmapTimer;
    ZvCostBegin(&bitmapTimer);

    const Routed routed = Route(c, bars, bitmapDone);
    // Weak-score rule, on the figures as the record holds them.
    if (gZorvaMachInfo.ransacScore < static_cast<int32_t>(bars.lower) && gZorvaMachInfo.ration < 0.72f)
        gZorvaMachInfo.matchScore = 0;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...after foreignBody and BinCheck, m = %d\n", kVerifyName,
           static_cast<int32_t>(c->m));
    ZV_LIB_COST_END(&bitmapTimer, "%s...ZvGetUniformRegSizeAll cost time = %d ms\n", kVerifyName);
    if (StageRecordsDetails(gAlgStage)) gZorvaMachInfo.recallEn = static_cast<uint8_t>(routed.recallSwitch);

    if (routed.recallSwitch == 1 && HMatrixUsable(c->H)) ApplyRecall(c, routed.recallWeight);
    if (summary) RecordFinal(*c);
    ChipRule(c, frame);
}

}  // namespace zvm
