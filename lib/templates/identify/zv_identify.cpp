#include "templates/identify/zv_identify.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/match/zv_cross_check.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_rigidfit16.h"
#include "templates/match/zv_verify.h"
#include "templates/store/zv_work_blocks.h"
#include "templates/store/zv_match_state.h"
#include "templates/match/zv_transform.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr int32_t kFingers = ZV_FINGER_NUM;
constexpr int32_t kSubs = MAX_SUBTEMPLATES_PER_FINGER;

bool FingerUsable(int32_t f) { return gEnrolledTemplate[f] != nullptr && gEnrolledTemplate[f]->validFlg == 1; }

int32_t FingerCount(int32_t f) { return static_cast<uint16_t>(gEnrolledTemplate[f]->currentSubtemplatesNum); }

bool IdentifyStage(uint32_t stage) { return stage == 2 || stage == 4 || stage == 5; }

// Stable descending order by count: swaps only when the left count is smaller.
template <typename T>
void SortByHits(T* order, const uint32_t* hits, int32_t n) {
    for (int32_t pass = 0; pass < n - 1; ++pass) {
        for (int32_t i = 0; i < n - 1 - pass; ++i) {
            if (hits[order[i]] < hits[order[i + 1]]) {
                const T t = order[i];
                order[i] = order[i + 1];
                order[i + 1] = t;
            }
        }
    }
}

int16_t RoundToI16(float v) {
    const float r = std::round(v);  // halves away from zero
    if (!(r > -32768.0f)) return -32768;
    if (r > 32767.0f) return 32767;
    return static_cast<int16_t>(r);
}

struct Work {
    uint32_t fingerHits[kFingers];
    uint8_t fingerOrder[kFingers];
    uint32_t subHits[kFingers][kSubs];
    uint8_t subOrder[kFingers][kSubs];
    uint8_t belowMark[kFingers][kSubs];
    uint8_t crossRejected[kFingers];
};

// Merge of the weak partial matches collected during the walk: the pairs of
// one finger's candidates judged together by the consensus fit. 0 when a
// group is accepted (finger in *fingerOut), else 65535.
int32_t MergePartialMatches(uint32_t thr, uint32_t acceptThr, int16_t* fingerOut) {
    ST_MultiAreaMatchList* list = gMultiAreaMatchList;
    const int32_t total = list->candidatePairTotal;
    const char* name = "ZvVerifyByTemplate";
    static_assert(sizeof(ST_Point16) == 4, "two 16-bit coordinates");
    auto* tempPos = zvt::TakeBlock<ST_Point16>(static_cast<size_t>(total) + 1u);
    auto* samplePos = zvt::TakeBlock<ST_Point16>(static_cast<size_t>(total) + 1u);
    auto* indexes = zvt::TakeBlock<uint16_t>(static_cast<size_t>(total) + 1u);
    int32_t result = ZV_VERIFY_NO_MATCH;
    if (tempPos == nullptr) ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tempPointPos == NULL\n", name);
    if (samplePos == nullptr) ZV_LIB_LOG(ZV_LOG_ERROR, "%s...samplePointPos == NULL\n", name);
    if (indexes == nullptr) ZV_LIB_LOG(ZV_LOG_ERROR, "%s...matchIndex == NULL\n", name);
    if (tempPos != nullptr && samplePos != nullptr && indexes != nullptr) {
        const int32_t cands = list->candidateCount < ZV_MULTI_AREA_CANDIDATES
                                  ? static_cast<int32_t>(list->candidateCount)
                                  : static_cast<int32_t>(ZV_MULTI_AREA_CANDIDATES);
        for (int32_t i = 0; i < cands && result != 0; ++i) {
            ST_MultiAreaCandidate& ci = list->candidates[i];
            if (ci.used) continue;
            ci.used = 1;
            int32_t n = 0;
            auto append = [&](const ST_MultiAreaCandidate& c) {
                const int32_t pc = c.pairCount < ZV_MULTI_AREA_PAIRS ? c.pairCount : ZV_MULTI_AREA_PAIRS;
                for (int32_t k = 0; k < pc && n < total; ++k, ++n) {
                    samplePos[n] = ST_Point16{RoundToI16(c.samplePointPos[k].x), RoundToI16(c.samplePointPos[k].y)};
                    tempPos[n] = ST_Point16{RoundToI16(c.tempPointPos[k].x), RoundToI16(c.tempPointPos[k].y)};
                }
            };
            append(ci);
            float maxRatio = ci.ratio;
            for (int32_t k = i + 1; k < cands; ++k) {
                ST_MultiAreaCandidate& ck = list->candidates[k];
                if (ck.used || ck.fingerId != ci.fingerId) continue;
                append(ck);
                ck.used = 1;
                if (ck.ratio > maxRatio) maxRatio = ck.ratio;
            }
            if (static_cast<uint32_t>(n) < thr) continue;
            for (int32_t a = 0; a < n; ++a) {
                if (samplePos[a].x == 0 && samplePos[a].y == 0) continue;
                for (int32_t b = a + 1; b < n; ++b) {
                    if (std::abs(samplePos[b].x - samplePos[a].x) <= 2 && std::abs(samplePos[b].y - samplePos[a].y) <= 2) {
                        samplePos[b] = ST_Point16{0, 0};
                    }
                }
            }
            int32_t m = 0;
            for (int32_t a = 0; a < n; ++a) {
                if (samplePos[a].x == 0 && samplePos[a].y == 0) continue;
                samplePos[m] = samplePos[a];
                tempPos[m] = tempPos[a];
                ++m;
            }
            for (int32_t j = 0; j < m; ++j) indexes[j] = static_cast<uint16_t>(j);
            ST_HMatrix Hm{};
            const uint16_t s = ZvRansacNew16(tempPos, samplePos, static_cast<uint16_t>(m), &Hm, indexes);
            if (s > gVerifyScores) {
                gVerifyScores = s;
                gVerifyFingerId = static_cast<uint32_t>(ci.fingerId);
            }
            bool accept = false;
            if (gSensorInfor.adjustMatchEn == 1) {
                accept = s >= acceptThr && (gAutoMatchLevel.continueSucessMatchNum > 0 || maxRatio >= 0.85f);
            } else if (gSensorInfor.adjustMatchEn == 0) {
                accept = s >= thr + 3 && s >= acceptThr;
            }
            if (accept) {
                *fingerOut = static_cast<int16_t>(ci.fingerId);
                result = 0;
            }
        }
    }
    ZvSafeFree(indexes);
    ZvSafeFree(samplePos);
    ZvSafeFree(tempPos);
    return result;
}

void CopyProbeLogged(ST_SubTemplate* dst, const ST_SubTemplate* probe) {
    if (ZvSubTemplateCopy(dst, probe) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n",
               "ZvVerifyByTemplate");
    }
}

// What one verification carries from step to step: the probe and the
// caller's outputs, the walk's order, the running best, and the match
// records that are published when the walk ends.
struct VerifyRun {
    ST_SubTemplate* probe;
    int16_t* matchFingerId;
    int16_t* updateFlag;
    ST_HMatrix* H;
    uint8_t verifyQuicklyEn;
    bool idStage;
    Work* w = nullptr;
    uint32_t* priority = nullptr;
    ST_MultiAreaMatchList* list = nullptr;
    uint32_t thr = 0;        // score of the verify FAR level
    uint32_t acceptThr = 0;  // the same, but a level of 0 still needs a score
    int32_t rows = 0;
    int32_t cols = 0;
    uint32_t best = 0;
    int32_t bestFinger = 0;
    int32_t bestSub = 0;
    ST_HMatrix bestH{};
    uint32_t maxInliers = 0;
    int32_t matchCnts = 0;
    int32_t reverseMachCnts = 0;
    ST_ZorvaMachInfo bestInfo{};
    ST_ZorvaMachInfo reverseInfo{};
};

constexpr const char* kVerifyName = "ZvVerifyByTemplate";

// Step 1: nothing of the last verification stays published.
void ClearPublishedScores(const VerifyRun& run, uint32_t stage, ST_ZorvaMachInfo* bestInfo,
                          ST_ZorvaMachInfo* reverseInfo) {
    gVerifyHMatrix = ST_HMatrix{};
    gVerifyScores = 0;
    gVerifyFingerId = ZV_NONE_ID;
    gVerifyTemplateId = ZV_NONE_ID;
    gVerifyScoresAlt = 0;
    gRansacInlierNum = 0;
    if (stage == 1 || run.idStage) {
        gZorvaMachInfo = ST_ZorvaMachInfo{};
        gZorvaMachInfo.fingerId = ZV_NONE_ID;
        gZorvaMachInfo.matchIndex = ZV_NONE_ID;
        gZorvaMachInfo.updateIndex = ZV_NONE_ID;
        *bestInfo = gZorvaMachInfo;
        *reverseInfo = gZorvaMachInfo;
    }
}

// Step 2: the caller's outputs and the update records start empty.
void ClearOutcome(const VerifyRun& run) {
    *run.matchFingerId = ZV_NONE_ID;
    *run.updateFlag = 0;
    if (gTemplateBuffer != nullptr) {
        gTemplateBuffer->lastMatchState = 0;
        gTemplateBuffer->updateDeclined = 0;
        gTemplateBuffer->lastMatchFingerId = ZV_NONE_ID;
    }
    if (gZorvaTempupdateInfor != nullptr) {
        gZorvaTempupdateInfor->updateFingerId = ZV_NONE_ID;
        gZorvaTempupdateInfor->updateDecisionEn = 0;
        gZorvaTempupdateInfor->reserved = 0;
        std::memset(gZorvaTempupdateInfor->updateVerifyTemplate.matchCodes, 0, ZV_MATCH_CODE_BYTES);
    }
}

// Step 3: fingers in the order of recent identifications (stale entries are
// dropped), each finger's sub-templates in the order of its recent matches.
// Only entries naming a real sub-template count: a stale index must not push
// one of the finger's real sub-templates out of the walk.
void OrderFingers(Work& w, uint32_t* priority) {
    if (priority != nullptr) {
        for (uint32_t e = ZV_PRIORITY_RING; e < ZV_PRIORITY_RING + ZV_PRIORITY_RING_NUM; ++e) {
            if (priority[e] >= static_cast<uint32_t>(kFingers)) continue;
            if (FingerUsable(static_cast<int32_t>(priority[e]))) {
                w.fingerHits[priority[e]] += 1;
            } else {
                priority[e] = ZV_NONE_ID;
            }
        }
    }
    for (int32_t f = 0; f < kFingers; ++f) w.fingerOrder[f] = static_cast<uint8_t>(f);
    SortByHits(w.fingerOrder, w.fingerHits, kFingers);
    for (int32_t f = 0; f < kFingers; ++f) {
        for (int32_t i = 0; i < kSubs; ++i) w.subOrder[f][i] = static_cast<uint8_t>(i);
        if (priority == nullptr || gEnrolledTemplate[f] == nullptr) continue;
        const uint32_t count = static_cast<uint32_t>(FingerCount(f));
        const uint32_t* recent = priority + ZV_PRIORITY_RECENT + f * ZV_PRIORITY_RECENT_NUM;
        for (uint32_t k = 0; k < ZV_PRIORITY_RECENT_NUM; ++k) {
            if (recent[k] < static_cast<uint32_t>(kSubs) && recent[k] < count) w.subHits[f][recent[k]] += 1;
        }
        SortByHits(w.subOrder[f], w.subHits[f], kSubs);
    }
}

// A weak score with point pairs is kept as a candidate for the merge of
// partial matches (step 8).
void KeepPartialMatch(VerifyRun& run, uint32_t score, int32_t f) {
    ST_MultiAreaMatchList* list = run.list;
    if (list == nullptr || score <= 1 || score >= run.thr || list->pairCount == 0 ||
        list->candidateCount >= ZV_MULTI_AREA_CANDIDATES)
        return;
    ST_MultiAreaCandidate& c = list->candidates[list->candidateCount];
    const int32_t pc = list->pairCount < ZV_MULTI_AREA_PAIRS ? list->pairCount : ZV_MULTI_AREA_PAIRS;
    c.pairCount = pc;
    std::memcpy(c.tempPointPos, list->tempPointPos, sizeof(ST_Point2f) * static_cast<size_t>(pc));
    std::memcpy(c.samplePointPos, list->samplePointPos, sizeof(ST_Point2f) * static_cast<size_t>(pc));
    c.fingerId = f;
    c.ratio = list->ratio;
    list->candidateCount += 1;
    list->candidatePairTotal += pc;
}

// Step 4: the probe against one sub-template, then, when that scores but
// below the threshold, the sub-template against the probe; the better of
// the two counts (a reverse transform is inverted into the forward one).
uint32_t ScorePair(VerifyRun& run, ST_SubTemplate* S, int32_t f, ST_HMatrix* Hf) {
    const char* name = kVerifyName;
    if (run.list != nullptr) run.list->pairCount = 0;
    gReverseMatchFlag = 0;
    ZvCostTimer timer;
    ZvCostBegin(&timer);
    const uint8_t recallEn = gSensorInfor.adjustMatchEn == 1 ? gAutoMatchLevel.recallEn : 1;
    uint32_t score = ZvVerifyTwoTemplate(run.probe, S, Hf, recallEn, run.verifyQuicklyEn);
    ++run.matchCnts;
    ZV_LIB_COST_END(&timer, "%s...ZvVerifySubTemplate cost time = %d ms\n", name);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...ZvVerifySubTemplate() score = %d, matchCnts = %d\n", name, score,
           run.matchCnts);
    KeepPartialMatch(run, score, f);
    if (score == 0 || score >= run.thr) return score;
    if (run.idStage) run.reverseInfo = gZorvaMachInfo;
    gReverseMatchFlag = 1;
    ST_HMatrix Hr{};
    const uint32_t score2 = ZvVerifyTwoTemplate(S, run.probe, &Hr, recallEn, run.verifyQuicklyEn);
    ++run.reverseMachCnts;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...reverse mach ZvVerifyTwoTemplate() score = %d, reverseMachCnts = %d\n",
           name, score2, run.reverseMachCnts);
    if (score2 > score) {
        ZvInvertHMatrix(Hf, &Hr);
        return score2;
    }
    if (run.idStage) gZorvaMachInfo = run.reverseInfo;
    return score;
}

// What the cross check of step 6 needs of a scored pair: the transforms to
// the matched sub-template and to its reference.
ST_CrossCheckInfo CrossCheckInfoOf(uint32_t score, const ST_SubTemplate* S, int32_t inx, const ST_HMatrix& Hf) {
    ST_CrossCheckInfo info{};
    if (score == 0) return info;
    const int32_t r = S->refIndex & 0xFF;
    info.refIndex = static_cast<uint8_t>(r);
    info.subIndex = static_cast<uint8_t>(inx);
    info.score = static_cast<int32_t>(score);
    info.matchScore = gZorvaMachInfo.matchScore;
    info.overlapSize = gZorvaMachInfo.overlapSize;
    info.ration = gZorvaMachInfo.ration;
    if (inx == r) {
        info.toReference = Hf;
    } else {
        ZvComposeHMatrix(&info.toReference, &Hf, &S->refHMatrix);
    }
    info.toMatched = Hf;
    return info;
}

// The walk's sub-template order for `finger` in the match record.
void RecordWalkOrder(const VerifyRun& run, int32_t finger) {
    std::memcpy(gZorvaMachInfo.subTempIndex, run.w->subOrder[finger], kSubs);
    for (int32_t k = 0; k < kSubs; ++k) gZorvaMachInfo.subTempScore[k] = static_cast<int32_t>(run.w->subHits[finger][k]);
}

// Step 5: a new best score is published at once (scores, transform, the
// transform's match ratios and, when identifying, the match record); while
// nothing has scored, the pair with most consensus inliers stands in.
void TrackBest(VerifyRun& run, uint32_t score, int32_t f, int32_t inx, const ST_HMatrix& Hf, ST_SubTemplate* S) {
    const char* name = kVerifyName;
    ST_SubTemplate* probe = run.probe;
    if (score > run.best) {
        run.best = score;
        run.bestFinger = f;
        run.bestSub = inx;
        run.bestH = Hf;
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...MaxMatchSccores = %d, MatchIndex = %d, MatchIndexSubTemplate = %d\n", name,
           run.best, run.bestFinger, run.bestSub);
    if (gVerifyScores < run.best) {
        gVerifyTemplateId = static_cast<uint32_t>(run.bestSub);
        gVerifyFingerId = static_cast<uint32_t>(run.bestFinger);
        gVerifyScores = run.best;
        *run.H = run.bestH;
        gVerifyHMatrix = run.bestH;
        // The record is packed: the ratios are filled in an aligned array
        // and copied in.
        float ratios[9];
        std::memset(ratios, 0xFF, sizeof ratios);
        ZvCountTransformMatches(probe, S, run.cols, run.rows, run.H, ratios);
        std::memcpy(gZorvaMachInfo.transformMatchRatios, ratios, sizeof ratios);
        if (run.idStage) {
            gZorvaMachInfo.fingerId = run.bestFinger;
            gZorvaMachInfo.recallScore = static_cast<int32_t>(run.best);
            gZorvaMachInfo.matchIndex = run.bestSub;
            gZorvaMachInfo.area = probe->templateArea;
            gZorvaMachInfo.quality = probe->templateQuality;
            gZorvaMachInfo.cond = probe->templateCondition;
            gZorvaMachInfo.contrast = probe->templateContrast;
            gZorvaMachInfo.matchScoreThr = static_cast<uint8_t>(run.thr);
            std::memcpy(gZorvaMachInfo.H_matrix, run.bestH.m, sizeof run.bestH.m);
            RecordWalkOrder(run, run.bestFinger);
            gZorvaMachInfo.subTempNum = static_cast<uint8_t>(FingerCount(run.bestFinger) & 0xFF);
            run.bestInfo = gZorvaMachInfo;
        }
    }
    if (!run.idStage || gVerifyScores != 0) return;
    gZorvaMachInfo.area = probe->templateArea;
    gZorvaMachInfo.quality = probe->templateQuality;
    gZorvaMachInfo.cond = probe->templateCondition;
    gZorvaMachInfo.contrast = probe->templateContrast;
    gZorvaMachInfo.matchScoreThr = static_cast<uint8_t>(run.thr);
    gZorvaMachInfo.subTempNum = static_cast<uint8_t>(FingerCount(run.bestFinger) & 0xFF);
    if (gRansacInlierNum > run.maxInliers) {
        run.maxInliers = gRansacInlierNum;
        gVerifyTemplateId = static_cast<uint32_t>(inx);
        gVerifyFingerId = static_cast<uint32_t>(f);
        *run.H = Hf;
        gVerifyHMatrix = Hf;
        std::memcpy(gZorvaMachInfo.H_matrix, Hf.m, sizeof Hf.m);
        gZorvaMachInfo.matchIndex = inx;
        gZorvaMachInfo.recallScore = 0;
        gZorvaMachInfo.fingerId = f;
        RecordWalkOrder(run, f);
    }
    run.bestInfo = gZorvaMachInfo;
}

enum class Verdict { Accepted, CrossRejected };

// Step 6, the acceptance rule for a score at the threshold. The match is
// taken, template update allowed, when the transform hardly shears (|H[1]|
// at most 0.25) or more than 12 pairs agree; when the overlap covers less
// than a third of the probe's area and the cross check is on, the finger's
// other sub-templates must confirm it (-1 refuses the finger, 1 allows the
// update, 0 takes the match without it); otherwise it is taken.
Verdict Accept(VerifyRun& run, ST_ZorvaEnrollTemplate* finger, int32_t f, int32_t index, int32_t position,
               const ST_CrossCheckInfo& info) {
    const char* name = kVerifyName;
    const float h1 = run.H->m[1];
    ZV_LIB_LOG(ZV_LOG_DEBUG,
           "%s...value = %d, H_matrix[1] = %f, gZorvaMachInfo.matchScore = %d, "
           "gZorvaMachInfo.overlapsize = %d, imgArea = %d, zorvaTemplate->templateArea = %d\n",
           name, 0, static_cast<double>(h1), gZorvaMachInfo.matchScore, gZorvaMachInfo.overlapSize,
           run.rows * run.cols, run.probe->templateArea);
    if (std::fabs(h1) <= 0.25f || gZorvaMachInfo.matchScore > 12) {
        *run.updateFlag = 1;
    } else if (static_cast<double>(run.rows) * run.cols * 0.33 * run.probe->templateArea >
                   static_cast<double>(gZorvaMachInfo.overlapSize) * 100.0 &&
               gSensorInfor.mulTemplateCrossCheckEn != 0) {
        const ST_ZorvaMachInfo saved = gZorvaMachInfo;
        ZvCostTimer ct;
        ZvCostBegin(&ct);
        const int32_t ret =
            ZvTemplate2TemplateMatch(run.probe, finger, run.w->subOrder[f], index, run.rows, run.cols, info, 6);
        ZV_LIB_COST_END(&ct, "%s...ZvTemplate2TemplateMatch cost time = %d ms\n", name);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...mulCheckRet = %d\n", name, ret);
        gZorvaMachInfo = saved;
        if (ret == -1) {
            *run.updateFlag = 0;
            run.best = 0;
            run.w->crossRejected[position] = 1;
            return Verdict::CrossRejected;
        }
        *run.updateFlag = ret == 1 ? 1 : 0;
    } else {
        *run.updateFlag = 1;
    }
    *run.matchFingerId = static_cast<int16_t>(run.bestFinger);
    return Verdict::Accepted;
}

// Steps 4 to 6 over the walk: sub-template rank by rank, finger by finger
// in their order, until one is accepted. Weak pairs are marked so that the
// update of the finger that finally matches skips only its own weak slots.
bool Walk(VerifyRun& run) {
    const char* name = kVerifyName;
    Work& w = *run.w;
    for (int32_t index = 0; index < kSubs; ++index) {
        for (int32_t position = 0; position < kFingers; ++position) {
            const int32_t f = w.fingerOrder[position];
            if (!FingerUsable(f) || index > FingerCount(f) - 1) continue;
            const int32_t inx = w.subOrder[f][index];
            ST_ZorvaEnrollTemplate* finger = gEnrolledTemplate[f];
            ST_SubTemplate* S = &finger->subtemplates[inx];
            ZV_LIB_LOG(ZV_LOG_DEBUG,
                   "%s...verify index = %d,finger_id[%d]->subtemplates[%d],total_subtemp = %d\n", name,
                   index, f, inx, FingerCount(f));
            ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...matchSubTempIndexByPriority inx = %d\n", name, inx);
            ST_HMatrix Hf{};
            const uint32_t score = ScorePair(run, S, f, &Hf);
            const ST_CrossCheckInfo info = CrossCheckInfoOf(score, S, inx, Hf);
            TrackBest(run, score, f, inx, Hf, S);
            gVerifyScoresAlt = static_cast<uint32_t>(gZorvaMachInfo.matchScore);
            if (score < run.acceptThr) {
                w.belowMark[f][inx] = 1;
                continue;
            }
            if (Accept(run, finger, f, index, position, info) == Verdict::Accepted) return true;
        }
    }
    return false;
}

bool AnyCrossRejected(const Work& w) {
    bool any = false;
    for (int32_t p = 0; p < kFingers; ++p) any = any || w.crossRejected[p] != 0;
    return any;
}

// Step 7: an accepted finger is offered to the template update and the
// template buffer (identification only) and moves up the finger order.
void PublishMatch(const VerifyRun& run) {
    const int32_t bestFinger = run.bestFinger;
    if (run.idStage) {
        if (gZorvaTempupdateInfor != nullptr) {
            gZorvaTempupdateInfor->updateFingerId = static_cast<int16_t>(bestFinger);
            gZorvaTempupdateInfor->updateMatchScore = static_cast<int16_t>(run.best);
            gZorvaTempupdateInfor->updateDecisionEn = 1;
            CopyProbeLogged(&gZorvaTempupdateInfor->updateVerifyTemplate, run.probe);
        }
        if (gTemplateBuffer != nullptr) {
            gTemplateBuffer->lastMatchState = 1;
            gTemplateBuffer->lastMatchFingerId = static_cast<uint8_t>(bestFinger);
            CopyProbeLogged(&gTemplateBuffer->lastProbe, run.probe);
        }
    }
    uint32_t* priority = run.priority;
    if (priority != nullptr) {
        uint32_t& ringWrite = priority[ZV_PRIORITY_RING_WRITE];
        uint32_t& recentWrite = priority[ZV_PRIORITY_RECENT_WRITE + bestFinger];
        if (ringWrite >= ZV_PRIORITY_RING_NUM) ringWrite = 0;  // a damaged position never writes outside
        if (recentWrite >= ZV_PRIORITY_RECENT_NUM) recentWrite = 0;
        priority[ZV_PRIORITY_RING + ringWrite] = static_cast<uint32_t>(bestFinger);
        priority[ZV_PRIORITY_RECENT + bestFinger * ZV_PRIORITY_RECENT_NUM + recentWrite] =
            static_cast<uint32_t>(run.bestSub);
        ringWrite = ringWrite + 1 > ZV_PRIORITY_RING_NUM - 1 ? 0 : ringWrite + 1;
        recentWrite = recentWrite + 1 > ZV_PRIORITY_RECENT_NUM - 1 ? 0 : recentWrite + 1;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...Verify Success! finger_id = %d, MaxMatchSccores = %d, MatchIndex = %d\n",
           kVerifyName, *run.matchFingerId, run.best, run.bestSub);
}

// Step 8: without an accepted finger and with no finger refused by the cross
// check, two or more weak partial matches may together make one match,
// which never updates the template.
int32_t MergeWeakMatches(const VerifyRun& run) {
    const ST_MultiAreaMatchList* list = run.list;
    if (AnyCrossRejected(*run.w) || list == nullptr || list->candidateCount < 2 || gSensorInfor.multiAreaMatchEn != 1)
        return ZV_VERIFY_NO_MATCH;
    int16_t fid = ZV_NONE_ID;
    if (MergePartialMatches(run.thr, run.acceptThr, &fid) != 0) return ZV_VERIFY_NO_MATCH;
    *run.matchFingerId = fid;
    *run.updateFlag = 0;
    if (gZorvaTempupdateInfor != nullptr) gZorvaTempupdateInfor->updateDecisionEn = 0;
    return 0;
}

// Step 9, the one place the outcome reaches the process-wide records: the
// best match record, the weak slots of the matched finger for the update,
// and, after a failed identification, the probe for the template buffer
// (or the mark that a finger was refused).
int32_t PublishOutcome(const VerifyRun& run, int32_t result) {
    ZV_LIB_LOG(ZV_LOG_INFO,
           "%s...leave, gVerifyScores = %d, gVerifyFingerId = %d, gVerifyTemplateId = %d, ret = %d, "
           "machCnts = %d, reverseMachCnts = %d\n",
           kVerifyName, gVerifyScores, gVerifyFingerId, gVerifyTemplateId, result, run.matchCnts,
           run.reverseMachCnts);
    if (run.idStage) gZorvaMachInfo = run.bestInfo;
    gVerifyScoresAlt = static_cast<uint32_t>(gZorvaMachInfo.matchScore);
    const int16_t matched = *run.matchFingerId;
    if (result == 0) {
        if (gZorvaTempupdateInfor != nullptr && matched >= 0 && matched < kFingers) {
            for (int32_t k = 0; k < kSubs; ++k) {
                if (run.w->belowMark[matched][k] != 0) {
                    ZvSet2BitValue(gZorvaTempupdateInfor->updateVerifyTemplate.matchCodes, static_cast<uint8_t>(k), 1);
                }
            }
        }
        return 0;
    }
    if (run.idStage && gTemplateBuffer != nullptr) {
        if (AnyCrossRejected(*run.w)) {
            gTemplateBuffer->lastMatchState = 255;
        } else {
            CopyProbeLogged(&gTemplateBuffer->lastProbe, run.probe);
        }
    }
    return ZV_VERIFY_NO_MATCH;
}

}  // namespace

extern "C" {

uint16_t ZvVerifySubTemplate(ST_SubTemplate* probe, int16_t subIndex, int16_t fingerId, ST_HMatrix* H, uint8_t recallEn,
                             uint8_t verifyQuicklyEn) {
    if (probe == nullptr || H == nullptr || fingerId < 0 || fingerId >= kFingers || !FingerUsable(fingerId)) return 0;
    if (subIndex < 0 || subIndex > FingerCount(fingerId) - 1 || subIndex >= kSubs) return 0;
    return ZvVerifyTwoTemplate(probe, &gEnrolledTemplate[fingerId]->subtemplates[subIndex], H, recallEn,
                               verifyQuicklyEn);
}

int32_t ZvVerifyByTemplate(ST_SubTemplate* probe, int16_t* matchFingerId, int16_t* updateFlag, ST_HMatrix* H,
                           uint8_t verifyQuicklyEn) {
    const uint32_t stage = gAlgStage;
    VerifyRun run{probe, matchFingerId, updateFlag, H, verifyQuicklyEn, IdentifyStage(stage)};
    ClearPublishedScores(run, stage, &run.bestInfo, &run.reverseInfo);
    if (probe == nullptr || matchFingerId == nullptr || updateFlag == nullptr || H == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvVerifyByTemplate...input error\n");
        return -1;
    }
    run.priority = gZorvaMatchPriority;
    if (gMatchPriorityReady == 0 && run.priority != nullptr) {
        gMatchPriorityReady = 1;
        ZvResetMatchPriority(run.priority);
    }
    // The pairwise verifications of the walk reuse one set of work blocks.
    const ZvKeepWork keep;
    static Work w;  // large; one call at a time (process-wide state anyway)
    std::memset(&w, 0, sizeof w);
    run.w = &w;
    ClearOutcome(run);
    OrderFingers(w, run.priority);

    run.thr = ZvFarLevelScoreThr(gSensorInfor.farLevel);
    run.acceptThr = run.thr > 0 ? run.thr : 1;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...verify far level = %d\n", kVerifyName, run.thr);
    run.list = gMultiAreaMatchList;
    if (run.list != nullptr) std::memset(run.list, 0, sizeof *run.list);
    run.cols = gSensorInfor.width;
    run.rows = gSensorInfor.height;

    int32_t result = ZV_VERIFY_NO_MATCH;
    if (Walk(run)) {
        result = 0;
        PublishMatch(run);
    } else {
        result = MergeWeakMatches(run);
    }
    return PublishOutcome(run, result);
}

}  // extern "C"
