#include "templates/match/zv_verify.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "core/zv_state.h"
#include "templates/match/zv_consensus.h"
#include "templates/match/zv_descr_pairs.h"
#include "templates/store/zv_match_state.h"
#include "templates/match/zv_verify_stages.h"
#include "toolkit/zv_image.h"
#include "templates/store/zv_work_blocks.h"

namespace {

using zvm::kVerifyName;

// Required margin of the best agreement over the runner-up, by best >> 5.
constexpr uint8_t kMarginMode0[9] = {64, 64, 64, 12, 8, 6, 3, 2, 1};
constexpr uint8_t kMarginMode234[9] = {64, 64, 64, 2, 2, 2, 2, 1, 1};
constexpr uint8_t kMarginDefault[9] = {64, 64, 64, 12, 8, 6, 2, 2, 1};

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Work memory of one verification; everything is released on return (or
// kept for the next verification while an identification keeps its work).
enum Site { kImage0, kImage1, kImage2, kImage3, kTempPointPos, kSamplePointPos, kTempPos, kSamplePos, kMatchIndex,
            kNbrs, kSites };
ZvKeptSite gSites[kSites];

struct VerifyWork {
    uint8_t* images[4] = {};
    ST_MatchPair* tempPointPos = nullptr;
    ST_MatchPair* samplePointPos = nullptr;
    ST_MatchPair* tempPos = nullptr;
    ST_MatchPair* samplePos = nullptr;
    uint16_t* matchIndex = nullptr;
    const ST_Feature** nbrs = nullptr;
    ~VerifyWork() {
        ZvGiveKept(&gSites[kNbrs], nbrs);
        ZvGiveKept(&gSites[kMatchIndex], matchIndex);
        ZvGiveKept(&gSites[kSamplePos], samplePos);
        ZvGiveKept(&gSites[kTempPos], tempPos);
        ZvGiveKept(&gSites[kSamplePointPos], samplePointPos);
        ZvGiveKept(&gSites[kTempPointPos], tempPointPos);
        for (int32_t k = 0; k < 4; ++k) ZvGiveKept(&gSites[kImage0 + k], images[k]);
    }
};

// One block of the work memory; `missing` (a literal naming the block) is
// logged when it cannot be had.
template <class T>
bool TakeOrSay(T** p, Site site, size_t count, const char* missing) {
    *p = ZvTakeKeptBlock<T>(&gSites[site], count);
    if (*p != nullptr) return true;
    ZV_LOG(ZV_LOG_ERROR, missing, kVerifyName);
    return false;
}

// The four images are written whole before they are read.
bool Allocate(VerifyWork* w, size_t frame, size_t pairs) {
    for (int32_t k = 0; k < 4; ++k) {
        w->images[k] = ZvTakeKeptBlock<uint8_t>(&gSites[kImage0 + k], frame, false);
        if (w->images[k] == nullptr) return false;
    }
    return TakeOrSay(&w->tempPointPos, kTempPointPos, pairs, ZV_LIB_PREFIX "%s...tempPointPos == NULL\n") &&
           TakeOrSay(&w->samplePointPos, kSamplePointPos, pairs, ZV_LIB_PREFIX "%s...samplePointPos == NULL\n") &&
           TakeOrSay(&w->tempPos, kTempPos, pairs, ZV_LIB_PREFIX "%s...tempPos == NULL\n") &&
           TakeOrSay(&w->samplePos, kSamplePos, pairs, ZV_LIB_PREFIX "%s...samplePos == NULL\n") &&
           TakeOrSay(&w->matchIndex, kMatchIndex, pairs, ZV_LIB_PREFIX "%s...matchIndex == NULL\n") &&
           TakeOrSay(&w->nbrs, kNbrs, 2, ZV_LIB_PREFIX "%s...nbrs == NULL\n");
}

// Best template partner of every sample feature of the same type, kept when
// clearly better than the runner-up. Returns the number of pairs.
int32_t DescriptorPairs(const zvm::VerifyContext& c, VerifyWork* w) {
    const uint8_t mode = gSensorInfor.algoMode;
    const uint8_t* margin = mode == 0 ? kMarginMode0 : (mode >= 2 && mode <= 4) ? kMarginMode234 : kMarginDefault;
    const ST_Feature* sf = c.sample->pTemplateFeature;
    const ST_Feature* tf = c.tpl->pTemplateFeature;
    zvm::Partners found;
    int32_t pairs = 0;
    for (int32_t t = 0; t < c.gs.groups; ++t) {
        const int32_t tStart = c.gt.start[t];
        const int32_t tCount = t < c.gt.groups ? c.gt.count[t] : 0;
        const int32_t sStart = c.gs.start[t], sCount = c.gs.count[t];
        if (tCount == 0 || sCount == 0) continue;
        zvm::BestPartners(sf + sStart, sCount, tf + tStart, tCount, &found);
        for (int32_t n = 0; n < sCount; ++n) {
            const int32_t i = sStart + n, q = found.q[n], r = found.r[n], best = tStart + found.best[n];
            w->nbrs[0] = &tf[best];
            bool accept = q >= 160 && r < q - margin[q >> 5];
            if (mode == 4) accept = accept || (q >= 190 && r < q - 1) || q >= 221;
            if (!accept) continue;
            w->samplePointPos[pairs] = ST_MatchPair{sf[i].x, sf[i].y, sf[i].ori, 0};
            w->tempPointPos[pairs] = ST_MatchPair{tf[best].x, tf[best].y, tf[best].ori, 0};
            ++pairs;
        }
    }
    return pairs;
}

// Bins a kept pair by orientation difference (10-degree steps, 18 only at
// exactly pi; a non-finite orientation joins no window).
inline int16_t OriBin(float sOri, float tOri) {
    float d = std::fabs(sOri - tOri);
    if (d > kPi) d = kTwoPi - d;
    return (d >= 0.0f && d <= kPi) ? static_cast<int16_t>(d * 5.729578f) : int16_t{18};
}

// Pairs are compacted in place, their bins stored; returns their number.
// The quadratic form: voids exact duplicates of every pair not yet voided,
// then keeps pairs with a positive sample point.
int32_t BinPairsQuadratic(VerifyWork* w, int32_t pairs) {
    ST_MatchPair* s = w->samplePointPos;
    ST_MatchPair* t = w->tempPointPos;
    for (int32_t k = 0; k < pairs; ++k) {
        if (s[k].x == -1.0f && s[k].y == -1.0f) continue;
        for (int32_t j = k + 1; j < pairs; ++j)
            if (s[j].x == s[k].x && s[j].y == s[k].y && t[j].x == t[k].x && t[j].y == t[k].y) {
                s[j].x = -1.0f;
                s[j].y = -1.0f;
            }
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < pairs; ++k) {
        if (!(s[k].x > 0.0f && s[k].y > 0.0f)) continue;
        const int16_t bin = OriBin(s[k].ori, t[k].ori);
        s[kept] = s[k];
        t[kept] = t[k];
        s[kept].bin = bin;
        t[kept].bin = bin;
        ++kept;
    }
    return kept;
}

// The same in one pass. A pair with a positive sample point is voided
// exactly when an earlier pair has equal sample and template points: the
// first of equal pairs is never voided and voids all later ones. Earlier
// kept pairs are found through a hash of their points (with -0 read as +0,
// which compares equal; a NaN template point equals nothing).
constexpr int32_t kPairSlots = 1024;
int32_t BinPairs(VerifyWork* w, int32_t pairs) {
    if (pairs > kPairSlots / 2) return BinPairsQuadratic(w, pairs);
    ST_MatchPair* s = w->samplePointPos;
    ST_MatchPair* t = w->tempPointPos;
    int16_t slot[kPairSlots];
    std::memset(slot, 0xff, sizeof(slot));
    int32_t kept = 0;
    for (int32_t k = 0; k < pairs; ++k) {
        const ST_MatchPair sk = s[k], tk = t[k];
        if (!(sk.x > 0.0f && sk.y > 0.0f)) continue;
        if (!std::isnan(tk.x) && !std::isnan(tk.y)) {
            uint32_t h = std::bit_cast<uint32_t>(sk.x) * 0x9E3779B1u;
            h = (h ^ std::bit_cast<uint32_t>(sk.y)) * 0x85EBCA77u;
            h = (h ^ std::bit_cast<uint32_t>(tk.x + 0.0f)) * 0xC2B2AE3Du;
            h = (h ^ std::bit_cast<uint32_t>(tk.y + 0.0f)) * 0x27D4EB2Fu;
            uint32_t i = h >> 22;
            bool repeat = false;
            for (; slot[i] >= 0; i = (i + 1) & (kPairSlots - 1)) {
                const int32_t m = slot[i];
                if (s[m].x == sk.x && s[m].y == sk.y && t[m].x == tk.x && t[m].y == tk.y) {
                    repeat = true;
                    break;
                }
            }
            if (repeat) continue;
            slot[i] = static_cast<int16_t>(kept);
        }
        const int16_t bin = OriBin(sk.ori, tk.ori);
        s[kept] = sk;
        t[kept] = tk;
        s[kept].bin = bin;
        t[kept].bin = bin;
        ++kept;
    }
    return kept;
}

using FloatFit = uint16_t (*)(const ST_MatchPair*, const ST_MatchPair*, uint16_t, ST_HMatrix*, uint16_t*);

FloatFit ChooseFit() {
    if (gSensorInfor.smallSensor != 0) return ZvRansacNewNarrow;
    const uint8_t mode = gSensorInfor.algoMode;
    if (mode >= 2 && mode <= 4) return ZvRansacNewWide;
    return ZvRansacNewAngle;
}

// Weak match: its pairs, template points carried into the sample frame.
void RecordMultiArea(const VerifyWork& w, const ST_HMatrix& H, int32_t n) {
    if (gMultiAreaMatchList == nullptr) return;
    const float c = H.m[0], s = H.m[3], dx = H.m[2], dy = H.m[5];
    for (int32_t k = 0; k < n && k < ZV_MULTI_AREA_PAIRS; ++k) {
        const int32_t p = w.matchIndex[k];
        const ST_MatchPair& sp = w.samplePos[p];
        const ST_MatchPair& tp = w.tempPos[p];
        gMultiAreaMatchList->samplePointPos[k] = ST_Point2f{sp.x, sp.y};
        gMultiAreaMatchList->tempPointPos[k] =
            ST_Point2f{c * tp.x + s * tp.y - (c * dx + s * dy), -s * tp.x + c * tp.y + (s * dx - c * dy)};
    }
}

// Consensus per window of bins j - 1 and j; the largest wins (the earlier on
// a tie). Returns the raw score.
uint32_t WindowConsensus(zvm::VerifyContext* c, VerifyWork* w, int32_t pairs) {
    const FloatFit fit = ChooseFit();
    // Windows of fewer than four pairs are never fitted: counted first.
    int32_t perBin[19] = {};
    for (int32_t k = 0; k < pairs; ++k) {
        const int16_t b = w->samplePointPos[k].bin;
        if (b >= 0 && b <= 18) ++perBin[b];
    }
    uint32_t m = 0;
    for (int32_t j = 1; j <= 17; ++j) {
        if (perBin[j - 1] + perBin[j] < 4) continue;
        int32_t n = 0;
        for (int32_t k = 0; k < pairs; ++k) {
            const int16_t b = w->samplePointPos[k].bin;
            if (b != j - 1 && b != j) continue;
            w->tempPos[n] = w->tempPointPos[k];
            w->samplePos[n] = w->samplePointPos[k];
            ++n;
        }
        if (n < 4) continue;
        const uint16_t got = fit(w->tempPos, w->samplePos, static_cast<uint16_t>(n), &gRansacHMatrix, w->matchIndex);
        if (got <= m || !zvm::HMatrixUsable(&gRansacHMatrix)) continue;
        m = got;
        *c->H = gRansacHMatrix;
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...in ransac....maxMatchNum = %d\n", kVerifyName,
               static_cast<int32_t>(m));
        gRansacInlierNum = m;
        if (m >= 1 && m <= 14) RecordMultiArea(*w, *c->H, static_cast<int32_t>(m));
    }
    return m;
}

}  // namespace

extern "C" {

uint16_t ZvVerifyTwoTemplate(const ST_SubTemplate* sample, const ST_SubTemplate* tpl, ST_HMatrix* H,
                             uint8_t recallEn, uint8_t /*verifyQuicklyEn*/) {
    ZvCostTimer total, step;
    ZvCostBegin(&total);
    ZvCostBegin(&step);
    zvm::VerifyContext c{};
    if (sample == nullptr || H == nullptr || tpl == nullptr || !zvm::FeatureGroupsOf(sample, &c.gs) ||
        !zvm::FeatureGroupsOf(tpl, &c.gt))
        return 0;
    c.sample = sample;
    c.tpl = tpl;
    c.H = H;
    c.cols = gSensorInfor.width;
    c.rows = gSensorInfor.height;
    c.recallEn = recallEn;
    if (c.cols <= 0 || c.rows <= 0 || c.cols > 65535 || c.rows > 65535) return 0;

    VerifyWork w;
    const size_t frame = static_cast<size_t>(c.cols) * static_cast<size_t>(c.rows);
    if (!Allocate(&w, frame, static_cast<size_t>(c.gs.total) + 1)) return 0;
    for (int32_t k = 0; k < 4; ++k) c.images[k] = w.images[k];

    int32_t pairs = DescriptorPairs(c, &w);
    ZvGiveKept(&gSites[kNbrs], w.nbrs);
    w.nbrs = nullptr;
    ZV_LIB_COST_END(&step, "%s...CalBoolDescriDist cost time = %d ms\n", kVerifyName);

    ZvCostTimer bins;
    ZvCostBegin(&bins);
    pairs = BinPairs(&w, pairs);
    if (zvm::StageRecordsDetails(gAlgStage)) gZorvaMachInfo.pointNum = pairs;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...before ransac....pointNum = %d\n", kVerifyName, pairs);

    c.m = WindowConsensus(&c, &w, pairs);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...after ransac, m = %d\n", kVerifyName, static_cast<int32_t>(c.m));

    c.recallPts = w.samplePos;
    zvm::AcceptanceChecks(&c, &bins);
    zvm::RejectRuleStage(&c);

    ZV_LIB_COST_END(&total, "%s...total cost time = %d ms\n", kVerifyName);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...leave, match score = %d\n", kVerifyName, static_cast<int32_t>(c.m));
    return static_cast<uint16_t>(c.m);
}

}  // extern "C"
