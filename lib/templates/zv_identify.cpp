/*
 * Identifies a probe against the enrolled fingers. ZvVerifyByTemplate ranks fingers and
 * sub-templates by recent matches, tries the best-ranked sub-template of each finger first, then
 * the next, and stops at the first acceptable score. A weak score is retried with the roles
 * swapped, and a doubtful match goes to ZvTemplate2TemplateMatch, which can reject it. If nothing
 * is accepted, MergePartialMatches may fit the weak candidates' pairs together per finger. Results
 * travel through the output arguments and process-wide globals, which each verification
 * overwrites; the order of saving and restoring them therefore matters, and calls must not
 * overlap.
 */
#include "templates/zv_identify.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/zv_alg_state.h"
#include "templates/zv_cross_check.h"
#include "templates/zv_recall.h"
#include "templates/zv_rigidfit16.h"
#include "templates/zv_verify.h"
#include "templates/zv_match_state.h"
#include "templates/zv_transform.h"
#include "toolkit/zv_image.h"

namespace {

constexpr int32_t kFingers = ZV_FINGER_NUM;
constexpr int32_t kSubs = MAX_SUBTEMPLATES_PER_FINGER;

// `f` must already be within 0 to kFingers - 1, as it is used as an index unchecked.
bool FingerUsable(int32_t f) { return gEnrolledTemplate[f] != nullptr && gEnrolledTemplate[f]->validFlg == 1; }

// Needs a non-null finger. The count is read as unsigned 16 bits and may exceed kSubs if damaged,
// so code indexing by it also checks against kSubs.
int32_t FingerCount(int32_t f) { return static_cast<uint16_t>(gEnrolledTemplate[f]->currentSubtemplatesNum); }

// In these stages ZvVerifyByTemplate also fills the match record and hands the probe on for a
// template update.
bool IdentifyStage(uint32_t stage) { return stage == 2 || stage == 4 || stage == 5; }

// Stable descending order by count: swaps only when the left count is smaller.
template <typename T>
void SortByHits(T* order, const uint32_t* hits, int32_t n) {
    // `hits` is indexed by the entries of `order`, not by position, and is not moved. Hits {0, 2,
    // 2, 1} turn the order 0, 1, 2, 3 into 1, 2, 3, 0.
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

// Per-call tables of ZvVerifyByTemplate, zeroed at the start of each call.
struct Work {
    // Number of entries in the recent-match ring that name the finger.
    uint32_t fingerHits[kFingers];
    uint8_t fingerOrder[kFingers];
    uint32_t subHits[kFingers][kSubs];
    // Sub-template numbers in walking order. The first FingerCount entries are exactly the
    // finger's real sub-templates, since only those can gain hits and the sort is stable.
    uint8_t subOrder[kFingers][kSubs];
    // Indexed by sub-template number, not by walking position; set where the score stayed below
    // the accepted minimum.
    uint8_t belowMark[kFingers][kSubs];
    // Indexed by position in fingerOrder, unlike the tables above. It is only asked whether any
    // entry is set.
    uint8_t crossRejected[kFingers];
};

// Merge of the weak partial matches collected during the walk: the pairs of
// one finger's candidates judged together by the consensus fit. 0 when a
// group is accepted (finger in *fingerOut), else 65535.
int32_t MergePartialMatches(uint32_t thr, uint32_t acceptThr, int16_t* fingerOut) {
    // The caller has checked the list for null.
    ST_MultiAreaMatchList* list = gMultiAreaMatchList;
    const int32_t total = list->candidatePairTotal;
    const char* name = "ZvVerifyByTemplate";
    // Room for one element more than the total, so the size stays above zero even for an empty
    // list.
    auto* tempPos = static_cast<ST_Point16*>(ZvSafeAlloc(total * 4 + 4));
    auto* samplePos = static_cast<ST_Point16*>(ZvSafeAlloc(total * 4 + 4));
    auto* indexes = static_cast<uint16_t*>(ZvSafeAlloc(total * 2 + 2));
    int32_t result = ZV_VERIFY_NO_MATCH;
    if (tempPos == nullptr) ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...tempPointPos == NULL\n", name);
    if (samplePos == nullptr) ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...samplePointPos == NULL\n", name);
    if (indexes == nullptr) ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...matchIndex == NULL\n", name);
    if (tempPos != nullptr && samplePos != nullptr && indexes != nullptr) {
        const int32_t cands = list->candidateCount < ZV_MULTI_AREA_CANDIDATES
                                  ? static_cast<int32_t>(list->candidateCount)
                                  : static_cast<int32_t>(ZV_MULTI_AREA_CANDIDATES);
        // Each round takes the first unused candidate and gathers the others of the same finger,
        // so a finger is judged once. The loop ends with the first accepted group.
        for (int32_t i = 0; i < cands && result != 0; ++i) {
            ST_MultiAreaCandidate& ci = list->candidates[i];
            if (ci.used) continue;
            ci.used = 1;
            int32_t n = 0;
            auto append = [&](const ST_MultiAreaCandidate& c) {
                const int32_t pc = c.pairCount < ZV_MULTI_AREA_PAIRS ? c.pairCount : ZV_MULTI_AREA_PAIRS;
                // `n < total` holds the writes inside the buffers even if the candidates' counts
                // add up to more than the stored total.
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
            // With fewer pairs than the threshold the group is dropped; its candidates stay used,
            // and the next finger gets its turn.
            if (static_cast<uint32_t>(n) < thr) continue;
            for (int32_t a = 0; a < n; ++a) {
                // A sample point of (0, 0) marks a dropped pair, so a pair really lying there is
                // dropped as well. Skipping marked points keeps them from removing others: of x =
                // 10, 12 and 13 on one row, 12 goes because of 10, but 13 stays, although it is
                // close to 12.
                if (samplePos[a].x == 0 && samplePos[a].y == 0) continue;
                for (int32_t b = a + 1; b < n; ++b) {
                    if (std::abs(samplePos[b].x - samplePos[a].x) <= 2 && std::abs(samplePos[b].y - samplePos[a].y) <= 2) {
                        samplePos[b] = ST_Point16{0, 0};
                    }
                }
            }
            // Closes the gaps in both arrays together, so that samplePos[i] and tempPos[i] still
            // belong to the same pair.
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
            // Raised even when the group is not accepted below, so these globals alone do not say
            // that there was a match.
            if (s > gVerifyScores) {
                gVerifyScores = s;
                gVerifyFingerId = static_cast<uint32_t>(ci.fingerId);
            }
            bool accept = false;
            if (gSensorInfor.adjustMatchEn == 1) {
                // With automatic adjustment the plain threshold is enough, but only after a recent
                // success or with a ratio of at least 0.85.
                accept = s >= acceptThr && (gAutoMatchLevel.continueSucessMatchNum > 0 || maxRatio >= 0.85f);
            } else if (gSensorInfor.adjustMatchEn == 0) {
                // Without adjustment the merged fit must beat the threshold by 3: a threshold of 7
                // needs a score of 10. Other values of adjustMatchEn accept nothing.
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

// A failed copy is logged and otherwise ignored; the identification result stands without it.
void CopyProbeLogged(ST_SubTemplate* dst, const ST_SubTemplate* probe) {
    if (ZvSubTemplateCopy(dst, probe) != 0) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n",
               "ZvVerifyByTemplate");
    }
}

}  // namespace

extern "C" {

// Verifies the probe against one sub-template given by number. Bad arguments give 0, the same as
// no match. The finger's range is checked before FingerUsable, which would index with it.
uint16_t ZvVerifySubTemplate(ST_SubTemplate* probe, int16_t subIndex, int16_t fingerId, ST_HMatrix* H, uint8_t recallEn,
                             uint8_t verifyQuicklyEn) {
    if (probe == nullptr || H == nullptr || fingerId < 0 || fingerId >= kFingers || !FingerUsable(fingerId)) return 0;
    if (subIndex < 0 || subIndex > FingerCount(fingerId) - 1 || subIndex >= kSubs) return 0;
    return ZvVerifyTwoTemplate(probe, &gEnrolledTemplate[fingerId]->subtemplates[subIndex], H, recallEn,
                               verifyQuicklyEn);
}

// Returns 0 for a match, ZV_VERIFY_NO_MATCH for none and -1 for a null argument. *H and the
// globals may be written without a match too, with the best attempt so far, so the return value
// decides.
int32_t ZvVerifyByTemplate(ST_SubTemplate* probe, int16_t* matchFingerId, int16_t* updateFlag, ST_HMatrix* H,
                           uint8_t verifyQuicklyEn) {
    const char* name = "ZvVerifyByTemplate";
    const uint32_t stage = gAlgStage;
    const bool idStage = IdentifyStage(stage);
    // Cleared before the arguments are checked, so a refused call does not leave the previous
    // result behind.
    gVerifyHMatrix = ST_HMatrix{};
    gVerifyScores = 0;
    gVerifyFingerId = ZV_NONE_ID;
    gVerifyTemplateId = ZV_NONE_ID;
    gVerifyScoresAlt = 0;
    gRansacInlierNum = 0;
    // bestInfo collects the record to be published at the end; reverseInfo holds the forward
    // record while the reverse pass runs.
    ST_ZorvaMachInfo bestInfo{};
    ST_ZorvaMachInfo reverseInfo{};
    if (stage == 1 || idStage) {
        gZorvaMachInfo = ST_ZorvaMachInfo{};
        gZorvaMachInfo.fingerId = ZV_NONE_ID;
        gZorvaMachInfo.matchIndex = ZV_NONE_ID;
        gZorvaMachInfo.updateIndex = ZV_NONE_ID;
        bestInfo = gZorvaMachInfo;
        reverseInfo = gZorvaMachInfo;
    }
    if (probe == nullptr || matchFingerId == nullptr || updateFlag == nullptr || H == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:ZvVerifyByTemplate...input error\n");
        return -1;
    }
    uint32_t* priority = gZorvaMatchPriority;
    // The priority table is reset once, on first use, and then carries over from call to call.
    if (gMatchPriorityReady == 0 && priority != nullptr) {
        gMatchPriorityReady = 1;
        ZvResetMatchPriority(priority);
    }
    static Work w;  // large; one call at a time (process-wide state anyway)
    std::memset(&w, 0, sizeof w);
    *matchFingerId = ZV_NONE_ID;
    *updateFlag = 0;
    // The outcome of the previous call is withdrawn first; a call that finds nothing leaves these
    // cleared values in place.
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

    // Finger order by recent identifications; stale entries are dropped.
    if (priority != nullptr) {
        for (uint32_t e = ZV_PRIORITY_RING; e < ZV_PRIORITY_RING + ZV_PRIORITY_RING_NUM; ++e) {
            // Entries that name no finger are empty slots and are passed over.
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
    // Sub-template order by the finger's recent matches. Only entries naming
    // a real sub-template count: a stale index must not push one of the
    // finger's real sub-templates out of the walk.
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

    // The threshold follows the configured level; scores below it count as weak and are retried or
    // collected.
    const uint32_t thr = ZvFarLevelScoreThr(gSensorInfor.farLevel);
    // A level whose threshold is 0 must still not accept a score of 0.
    const uint32_t acceptThr = thr > 0 ? thr : 1;
    ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...verify far level = %d\n", name, thr);
    ST_MultiAreaMatchList* list = gMultiAreaMatchList;
    if (list != nullptr) std::memset(list, 0, sizeof *list);

    const int32_t cols = gSensorInfor.width;
    const int32_t rows = gSensorInfor.height;
    uint32_t best = 0;
    int32_t bestFinger = 0;
    int32_t bestSub = 0;
    ST_HMatrix bestH{};
    uint32_t maxInliers = 0;
    int32_t matchCnts = 0;
    int32_t reverseMachCnts = 0;
    int32_t result = ZV_VERIFY_NO_MATCH;
    bool accepted = false;

    // The sub-template rank is the outer loop, so each finger's most recently matched sub-template
    // is tried before any finger's second one.
    for (int32_t index = 0; index < kSubs && !accepted; ++index) {
        for (int32_t position = 0; position < kFingers && !accepted; ++position) {
            const int32_t f = w.fingerOrder[position];
            if (!FingerUsable(f) || index > FingerCount(f) - 1) continue;
            const int32_t inx = w.subOrder[f][index];
            ST_ZorvaEnrollTemplate* finger = gEnrolledTemplate[f];
            ST_SubTemplate* S = &finger->subtemplates[inx];
            ZV_LOG(ZV_LOG_DEBUG,
                   "zorvanite-lib:%s...verify index = %d,finger_id[%d]->subtemplates[%d],total_subtemp = %d\n", name,
                   index, f, inx, FingerCount(f));
            ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...matchSubTempIndexByPriority inx = %d\n", name, inx);
            // Zeroed before each forward pass, so a count above 0 afterwards shows that this pass
            // left pairs.
            if (list != nullptr) list->pairCount = 0;
            gReverseMatchFlag = 0;
            ZvCostTimer timer;
            ZvCostBegin(&timer);
            const uint8_t recallEn = gSensorInfor.adjustMatchEn == 1 ? gAutoMatchLevel.recallEn : 1;
            ST_HMatrix Hf{};
            uint32_t score = ZvVerifyTwoTemplate(probe, S, &Hf, recallEn, verifyQuicklyEn);
            ++matchCnts;
            ZV_COST_END(&timer, "zorvanite-lib:%s...ZvVerifySubTemplate cost time = %d ms\n", name);
            ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...ZvVerifySubTemplate() score = %d, matchCnts = %d\n", name, score,
                   matchCnts);
            // Collects scores from 2 to thr - 1 for a later merge. This happens before the reverse
            // pass, whose verification could replace the pairs in the list.
            if (list != nullptr && score > 1 && score < thr && list->pairCount != 0 &&
                list->candidateCount < ZV_MULTI_AREA_CANDIDATES) {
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
            if (score != 0) {
                // Swapping the roles may find more. A forward score of 0 is not retried, and one
                // that reaches the threshold needs no second try.
                if (score < thr) {
                    if (idStage) reverseInfo = gZorvaMachInfo;
                    gReverseMatchFlag = 1;
                    ST_HMatrix Hr{};
                    const uint32_t score2 = ZvVerifyTwoTemplate(S, probe, &Hr, recallEn, verifyQuicklyEn);
                    ++reverseMachCnts;
                    ZV_LOG(ZV_LOG_DEBUG,
                           "zorvanite-lib:%s...reverse mach ZvVerifyTwoTemplate() score = %d, reverseMachCnts = %d\n",
                           name, score2, reverseMachCnts);
                    // Hr leads from the sub-template to the probe, so it is inverted to keep Hf in
                    // the forward direction. On a tie, such as 4 against 4, the forward result
                    // stays and its record is put back, as the reverse pass has overwritten it.
                    if (score2 > score) {
                        ZvInvertHMatrix(&Hf, &Hr);
                        score = score2;
                    } else if (idStage) {
                        gZorvaMachInfo = reverseInfo;
                    }
                }
            }
            ST_CrossCheckInfo info{};
            // The cross check runs only for scores of at least acceptThr, which is 1 or more, so
            // `info` is filled whenever it is used.
            if (score != 0) {
                const int32_t r = S->refIndex & 0xFF;
                info.refIndex = static_cast<uint8_t>(r);
                info.subIndex = static_cast<uint8_t>(inx);
                info.score = static_cast<int32_t>(score);
                info.matchScore = gZorvaMachInfo.matchScore;
                info.overlapSize = gZorvaMachInfo.overlapSize;
                info.ration = gZorvaMachInfo.ration;
                // A sub-template that is its own reference needs no further step; otherwise its
                // transform to the reference is added after Hf.
                if (inx == r) {
                    info.toReference = Hf;
                } else {
                    ZvComposeHMatrix(&info.toReference, &Hf, &S->refHMatrix);
                }
                info.toMatched = Hf;
            }
            // Strictly greater, so of equal scores the one tried earlier stays.
            if (score > best) {
                best = score;
                bestFinger = f;
                bestSub = inx;
                bestH = Hf;
            }
            ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...MaxMatchSccores = %d, MatchIndex = %d, MatchIndexSubTemplate = %d\n",
                   name, best, bestFinger, bestSub);
            if (gVerifyScores < best) {
                gVerifyTemplateId = static_cast<uint32_t>(bestSub);
                gVerifyFingerId = static_cast<uint32_t>(bestFinger);
                gVerifyScores = best;
                *H = bestH;
                gVerifyHMatrix = bestH;
                // The record is packed: the ratios are filled in an aligned
                // array and copied in.
                float ratios[9];
                // All bits set reads as NaN, so a ratio left unwritten cannot pass for a measured
                // one.
                std::memset(ratios, 0xFF, sizeof ratios);
                ZvCountTransformMatches(probe, S, cols, rows, H, ratios);
                std::memcpy(gZorvaMachInfo.transformMatchRatios, ratios, sizeof ratios);
                if (idStage) {
                    gZorvaMachInfo.fingerId = bestFinger;
                    gZorvaMachInfo.recallScore = static_cast<int32_t>(best);
                    gZorvaMachInfo.matchIndex = bestSub;
                    gZorvaMachInfo.area = probe->templateArea;
                    gZorvaMachInfo.quality = probe->templateQuality;
                    gZorvaMachInfo.cond = probe->templateCondition;
                    gZorvaMachInfo.contrast = probe->templateContrast;
                    gZorvaMachInfo.matchScoreThr = static_cast<uint8_t>(thr);
                    std::memcpy(gZorvaMachInfo.H_matrix, bestH.m, sizeof bestH.m);
                    // subTempIndex is ordered by rank, while subTempScore is indexed by
                    // sub-template number and holds recent hits, not match scores. The hits for
                    // rank k are subTempScore[subTempIndex[k]].
                    std::memcpy(gZorvaMachInfo.subTempIndex, w.subOrder[bestFinger], kSubs);
                    for (int32_t k = 0; k < kSubs; ++k) {
                        gZorvaMachInfo.subTempScore[k] = static_cast<int32_t>(w.subHits[bestFinger][k]);
                    }
                    gZorvaMachInfo.subTempNum = static_cast<uint8_t>(FingerCount(bestFinger) & 0xFF);
                    bestInfo = gZorvaMachInfo;
                }
            }
            // While no candidate has scored, the record describes the attempt with the most
            // inliers, with recallScore 0. The first real score replaces it above.
            if (idStage && gVerifyScores == 0) {
                gZorvaMachInfo.area = probe->templateArea;
                gZorvaMachInfo.quality = probe->templateQuality;
                gZorvaMachInfo.cond = probe->templateCondition;
                gZorvaMachInfo.contrast = probe->templateContrast;
                gZorvaMachInfo.matchScoreThr = static_cast<uint8_t>(thr);
                gZorvaMachInfo.subTempNum = static_cast<uint8_t>(FingerCount(bestFinger) & 0xFF);
                if (gRansacInlierNum > maxInliers) {
                    maxInliers = gRansacInlierNum;
                    gVerifyTemplateId = static_cast<uint32_t>(inx);
                    gVerifyFingerId = static_cast<uint32_t>(f);
                    *H = Hf;
                    gVerifyHMatrix = Hf;
                    std::memcpy(gZorvaMachInfo.H_matrix, Hf.m, sizeof Hf.m);
                    gZorvaMachInfo.matchIndex = inx;
                    gZorvaMachInfo.recallScore = 0;
                    gZorvaMachInfo.fingerId = f;
                    std::memcpy(gZorvaMachInfo.subTempIndex, w.subOrder[f], kSubs);
                    for (int32_t k = 0; k < kSubs; ++k) {
                        gZorvaMachInfo.subTempScore[k] = static_cast<int32_t>(w.subHits[f][k]);
                    }
                }
                bestInfo = gZorvaMachInfo;
            }
            gVerifyScoresAlt = static_cast<uint32_t>(gZorvaMachInfo.matchScore);
            // A score that passes here is the newest best: an earlier one this high would have
            // ended the walk or been reset to 0 by a rejection. bestFinger and bestSub therefore
            // name the current candidate.
            if (score < acceptThr) {
                // The candidate itself is marked, so the update of the finger
                // that finally matches skips only its own weak slots.
                w.belowMark[f][inx] = 1;
                continue;
            }
            const float h1 = H->m[1];
            ZV_LOG(ZV_LOG_DEBUG,
                   "zorvanite-lib:%s...value = %d, H_matrix[1] = %f, gZorvaMachInfo.matchScore = %d, "
                   "gZorvaMachInfo.overlapsize = %d, imgArea = %d, zorvaTemplate->templateArea = %d\n",
                   name, 0, static_cast<double>(h1), gZorvaMachInfo.matchScore, gZorvaMachInfo.overlapSize, rows * cols,
                   probe->templateArea);
            // For a pure rotation m[1] is the sine of the angle, so 0.25 is about 14.5 degrees. Up
            // to that, or with a match score above 12, no cross check is made.
            if (std::fabs(h1) <= 0.25f || gZorvaMachInfo.matchScore > 12) {
                *updateFlag = 1;
                accepted = true;
            } else if (static_cast<double>(rows) * cols * 0.33 * probe->templateArea >
                           static_cast<double>(gZorvaMachInfo.overlapSize) * 100.0 &&
                       gSensorInfor.mulTemplateCrossCheckEn != 0) {
                // The cross check runs further verifications that overwrite the global record, so
                // it is put back afterwards.
                const ST_ZorvaMachInfo saved = gZorvaMachInfo;
                ZvCostTimer ct;
                ZvCostBegin(&ct);
                const int32_t ret =
                    ZvTemplate2TemplateMatch(probe, finger, w.subOrder[f], index, rows, cols, info, 6);
                ZV_COST_END(&ct, "zorvanite-lib:%s...ZvTemplate2TemplateMatch cost time = %d ms\n", name);
                ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s...mulCheckRet = %d\n", name, ret);
                gZorvaMachInfo = saved;
                if (ret == -1) {
                    *updateFlag = 0;
                    // Reset so that a later candidate with a lower score can still become the
                    // best. The walk goes on, but a rejection also rules out the merge at the end.
                    best = 0;
                    w.crossRejected[position] = 1;
                    continue;
                }
                *updateFlag = ret == 1 ? 1 : 0;
                accepted = true;
            } else {
                *updateFlag = 1;
                accepted = true;
            }
            if (accepted) *matchFingerId = static_cast<int16_t>(bestFinger);
        }
    }

    if (accepted) {
        result = 0;
        if (idStage) {
            if (gZorvaTempupdateInfor != nullptr) {
                gZorvaTempupdateInfor->updateFingerId = static_cast<int16_t>(bestFinger);
                gZorvaTempupdateInfor->updateMatchScore = static_cast<int16_t>(best);
                gZorvaTempupdateInfor->updateDecisionEn = 1;
                // updateDecisionEn is set for each accepted match, whatever *updateFlag says.
                CopyProbeLogged(&gZorvaTempupdateInfor->updateVerifyTemplate, probe);
            }
            if (gTemplateBuffer != nullptr) {
                gTemplateBuffer->lastMatchState = 1;
                gTemplateBuffer->lastMatchFingerId = static_cast<uint8_t>(bestFinger);
                CopyProbeLogged(&gTemplateBuffer->lastProbe, probe);
            }
        }
        // Two rings are advanced: one of matched fingers, shared by all, and one of matched
        // sub-templates for this finger. The next call sorts its walk by them.
        if (priority != nullptr) {
            uint32_t& ringWrite = priority[ZV_PRIORITY_RING_WRITE];
            uint32_t& recentWrite = priority[ZV_PRIORITY_RECENT_WRITE + bestFinger];
            if (ringWrite >= ZV_PRIORITY_RING_NUM) ringWrite = 0;  // a damaged position never writes outside
            if (recentWrite >= ZV_PRIORITY_RECENT_NUM) recentWrite = 0;
            priority[ZV_PRIORITY_RING + ringWrite] = static_cast<uint32_t>(bestFinger);
            priority[ZV_PRIORITY_RECENT + bestFinger * ZV_PRIORITY_RECENT_NUM + recentWrite] =
                static_cast<uint32_t>(bestSub);
            // Wraps after the last slot, so the oldest entry is the next to be overwritten.
            ringWrite = ringWrite + 1 > ZV_PRIORITY_RING_NUM - 1 ? 0 : ringWrite + 1;
            recentWrite = recentWrite + 1 > ZV_PRIORITY_RECENT_NUM - 1 ? 0 : recentWrite + 1;
        }
        ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s...Verify Success! finger_id = %d, MaxMatchSccores = %d, MatchIndex = %d\n",
               name, *matchFingerId, best, bestSub);
    } else {
        bool anyRejected = false;
        for (int32_t p = 0; p < kFingers; ++p) anyRejected = anyRejected || w.crossRejected[p] != 0;
        // At least two weak candidates are needed for a merge, and a single cross-check rejection
        // forbids it.
        if (!anyRejected && list != nullptr && list->candidateCount >= 2 && gSensorInfor.multiAreaMatchEn == 1) {
            int16_t fid = ZV_NONE_ID;
            if (MergePartialMatches(thr, acceptThr, &fid) == 0) {
                result = 0;
                *matchFingerId = fid;
                *updateFlag = 0;
                // A merged match names a finger but no single sub-template, so it neither permits
                // an update nor enters the rings.
                if (gZorvaTempupdateInfor != nullptr) gZorvaTempupdateInfor->updateDecisionEn = 0;
            }
        }
    }

    ZV_LOG(ZV_LOG_INFO,
           "zorvanite-lib:%s...leave, gVerifyScores = %d, gVerifyFingerId = %d, gVerifyTemplateId = %d, ret = %d, "
           "machCnts = %d, reverseMachCnts = %d\n",
           name, gVerifyScores, gVerifyFingerId, gVerifyTemplateId, result, matchCnts, reverseMachCnts);
    // Later attempts have overwritten the global record, so the one kept for the best candidate is
    // put back before matchScore is read from it.
    if (idStage) gZorvaMachInfo = bestInfo;
    gVerifyScoresAlt = static_cast<uint32_t>(gZorvaMachInfo.matchScore);
    if (result == 0) {
        // Runs after the probe was copied into updateVerifyTemplate, so the copy cannot wipe the
        // marks. Only the matched finger's weak sub-templates get code 1, each in its own 2-bit
        // slot.
        if (gZorvaTempupdateInfor != nullptr && *matchFingerId >= 0 && *matchFingerId < kFingers) {
            for (int32_t k = 0; k < kSubs; ++k) {
                if (w.belowMark[*matchFingerId][k] != 0) {
                    ZvSet2BitValue(gZorvaTempupdateInfor->updateVerifyTemplate.matchCodes, static_cast<uint8_t>(k), 1);
                }
            }
        }
        return 0;
    }
    // After a rejection the state becomes 255 and lastProbe is left as it was. A plain miss keeps
    // state 0 and stores the probe.
    if (idStage && gTemplateBuffer != nullptr) {
        bool anyRejected = false;
        for (int32_t p = 0; p < kFingers; ++p) anyRejected = anyRejected || w.crossRejected[p] != 0;
        if (anyRejected) {
            gTemplateBuffer->lastMatchState = 255;
        } else {
            CopyProbeLogged(&gTemplateBuffer->lastProbe, probe);
        }
    }
    return ZV_VERIFY_NO_MATCH;
}

}  // extern "C"
