#include "templates/identify/zv_tpl_update.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/identify/zv_enroll.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_rigidfit16.h"
#include "templates/match/zv_verify.h"
#include "templates/store/zv_finger_keep.h"
#include "templates/store/zv_match_state.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"
#include "templates/match/zv_transform.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"
#include "templates/store/zv_work_blocks.h"

namespace {

constexpr int32_t kSubs = MAX_SUBTEMPLATES_PER_FINGER;

// One flag byte per frame pixel; none for a frame without pixels.
uint8_t* TakeFrameFlags() {
    const int64_t n = static_cast<int64_t>(gSensorInfor.width) * gSensorInfor.height;
    if (n <= 0) return nullptr;
    return zvt::TakeBlock<uint8_t>(static_cast<size_t>(n));
}

uint32_t FramePixels() {
    if (gSensorInfor.width <= 0 || gSensorInfor.height <= 0) return 1;
    return static_cast<uint32_t>(gSensorInfor.width) * static_cast<uint32_t>(gSensorInfor.height);
}

// Threshold of an update level; a level whose table entry is 0 still needs
// a real (non-zero) score.
uint32_t T(int32_t level) {
    const uint32_t t = level < 0 ? 0u : ZvUpdateFarLevelScoreThr(static_cast<uint32_t>(level));
    return t > 0 ? t : 1u;
}

// The coverage recomputation on a caller's flag map.
void CoverageWith(ST_ZorvaEnrollTemplate* finger, uint16_t start, uint8_t* flags) {
    const uint32_t pixels = FramePixels();
    for (int32_t d = start; d < static_cast<uint16_t>(finger->currentSubtemplatesNum) && d < kSubs; ++d) {
        std::memset(flags, 0, pixels);
        uint8_t visited[kSubs] = {};
        uint32_t n = 0;
        ST_SubTemplate* D = &finger->subtemplates[d];
        const int32_t r = D->refIndex;
        if (r == d) continue;
        const int32_t count = static_cast<uint16_t>(finger->currentSubtemplatesNum);
        if (r >= 0 && r < count && r < kSubs) {
            ZvCoverByTransform(&finger->subtemplates[r], D, &D->refHMatrix, flags, &n);
            visited[r] = 1;
        }
        for (int32_t l = 0; l < d; ++l) {
            ST_SubTemplate* Ls = &finger->subtemplates[l];
            if (ZvGet2BitValue(D->matchCodes, static_cast<uint8_t>(l)) != 0 && !visited[l]) {
                ST_HMatrix H;
                ZvUnpackTransform(&H, &D->slotTransform[l]);
                ZvCoverByTransform(Ls, D, &H, flags, &n);
                visited[l] = 1;
            }
            if (Ls->refIndex == r && l != r && !visited[l]) {
                ST_HMatrix inv, C;
                ZvInvertHMatrix(&inv, &Ls->refHMatrix);
                ZvComposeHMatrix(&C, &D->refHMatrix, &inv);
                ZvCoverByTransform(Ls, D, &C, flags, &n);
                visited[l] = 1;
            }
        }
        D->newAreaPercent = static_cast<int16_t>(static_cast<uint8_t>((pixels - n) * 100u / pixels));
    }
}

// Replacement with the flag map already in hand, so that nothing can fail
// after the finger starts to change.
int32_t ReplaceWith(int16_t fingerId, int16_t index, const uint8_t* codes, uint8_t* flags) {
    ST_ZorvaEnrollTemplate* finger = gEnrolledTemplate[fingerId];
    ST_SubTemplate* cand = &gZorvaTempupdateInfor->updateVerifyTemplate;
    if (ZvSubTemplateCopy(&finger->subtemplates[index], cand) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvTemplateReplace...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n",
               fingerId, index);
        return -1;
    }
    ST_SubTemplate* R = &finger->subtemplates[index];
    std::memcpy(R->matchCodes, codes, ZV_MATCH_CODE_BYTES);
    const uint32_t thr = ZvFarLevelScoreThr(gSensorInfor.farLevel);
    const int32_t count = static_cast<uint16_t>(finger->currentSubtemplatesNum);
    for (int32_t i = index + 1; i < count && i < kSubs; ++i) {
        ST_SubTemplate* S = &finger->subtemplates[i];
        if (S->refIndex == index) S->refIndex = static_cast<int16_t>(i);
        const uint8_t code = ZvGet2BitValue(codes, static_cast<uint8_t>(i));
        if (code != 2 && code != 3) continue;
        ST_HMatrix H{};
        const uint32_t score = finger->validFlg == 1 ? ZvVerifyTwoTemplate(S, R, &H, 0, 1) : 0;
        if (score >= thr && score > 0) ZvLinkToRoot(S, finger, index, &H);
    }
    CoverageWith(finger, static_cast<uint16_t>(index), flags);
    return 0;
}

bool CandidateUsable() {
    return gZorvaTempupdateInfor != nullptr && gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature != nullptr &&
           gZorvaTempupdateInfor->updateVerifyTemplate.nFeatureNum[0] + gZorvaTempupdateInfor->updateVerifyTemplate.nFeatureNum[1] > 0;
}

void ConsumeCandidate(int32_t result) {
    ZvDropUpdateCandidate();
    if (gTemplateBuffer != nullptr) gTemplateBuffer->updateDeclined = result == -2 ? 1 : 0;
    if (gSensorInfor.adjustMatchEn == 1) {
        uint8_t& n = gAutoMatchLevel.continueSucessUpdateNum;
        n = result == 0 ? static_cast<uint8_t>(n < 255 ? n + 1 : 255) : 0;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...continueSucessUpdateNum = %d\n", "ZvTemplateUpdate",
           gAutoMatchLevel.continueSucessUpdateNum);
}

constexpr const char* kUpdateName = "ZvTemplateUpdate";

// What one template update carries from step to step: the candidate (the
// last identification's probe) and the finger it matched, the working
// memory, and what the scoring found per slot.
struct UpdateRun {
    ST_SubTemplate* cand = nullptr;
    int32_t F = 0;  // the matched finger
    ST_ZorvaEnrollTemplate* finger = nullptr;
    int32_t count = 0;     // sub-templates the finger holds
    int32_t capacity = 0;  // sub-templates a finger may hold
    uint8_t* flags = nullptr;       // the candidate's covered pixels
    ST_HMatrix* Hs = nullptr;       // candidate to each slot
    uint8_t* coverFlags = nullptr;  // the map a replacement needs
    int32_t u = 0;                  // update FAR level
    uint32_t w = 0, h = 0;
    uint32_t level[kSubs] = {};  // 0 no match, 1 near the threshold, 2 at it, 3 at it and mostly overlapping
    uint8_t codes[ZV_MATCH_CODE_BYTES] = {};
    int32_t linkTarget = -1;  // first slot at the threshold: the candidate's reference
    ST_HMatrix linkH{};
    uint32_t maxScore = 0;
    uint32_t covered = 0;  // candidate pixels the matching slots already cover

    ~UpdateRun() { ZvFreeBlocks(coverFlags, Hs, flags); }
};

// Step 1: a usable candidate, an update asked for and decided by the
// identification, a finger that exists, and (mode 3) a large enough capture.
bool Admit(uint32_t update, UpdateRun& run) {
    const char* name = kUpdateName;
    if (!CandidateUsable()) return false;
    ST_ZorvaTempupdateInfor* info = gZorvaTempupdateInfor;
    run.cand = &info->updateVerifyTemplate;
    run.F = info->updateFingerId;
    if (update == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...error, update = %d, ret = %d\n", name, update, -1);
        return false;
    }
    if (info->updateDecisionEn == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...error, update decision disable, ret = %d\n", name, -1);
        return false;
    }
    if (run.F < 0 || run.F >= ZV_FINGER_NUM || gEnrolledTemplate[run.F] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...finger_id > %d, error, ret = %d\n", name, 4, -1);
        return false;
    }
    if (gSensorInfor.algoMode == 3 && info->imageArea <= 40) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...imageArea < %d, error, ret = %d\n", name, 40, -1);
        return false;
    }
    run.finger = gEnrolledTemplate[run.F];
    const int32_t held = static_cast<uint16_t>(run.finger->currentSubtemplatesNum);
    run.count = held < kSubs ? held : kSubs;
    run.capacity = gSensorInfor.alg_max_tpl_count;
    if (run.capacity > kSubs) run.capacity = kSubs;
    if (run.capacity < 0) run.capacity = 0;
    return true;
}

// Step 2, all memory first: one transform per slot the finger really holds
// (the slots are indexed by the count), the candidate's flag map, and the
// map a replacement needs. Without any of them nothing changes.
bool TakeMemory(UpdateRun& run) {
    const char* name = kUpdateName;
    run.flags = TakeFrameFlags();
    if (run.flags == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...pMatchPointFlg == NULL\n", name);
        return false;
    }
    const int32_t nH = run.count > 0 ? run.count : 1;
    run.Hs = zvt::TakeBlock<ST_HMatrix>(static_cast<size_t>(nH));
    run.coverFlags = TakeFrameFlags();
    if (run.Hs == nullptr || run.coverFlags == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...pTempMatchHmatrix == NULL\n", name);
        return false;
    }
    return true;
}

// Step 3, the scoring: the candidate against every slot it was not already
// found weak against, the reverse match where the forward one is near the
// threshold; each slot gets its level and match code, the first slot at the
// threshold becomes the candidate's reference, and the pixels the matching
// slots cover are counted.
void ScoreSlots(UpdateRun& run) {
    ST_SubTemplate* cand = run.cand;
    ST_ZorvaEnrollTemplate* finger = run.finger;
    const int32_t u = run.u;
    for (int32_t i = 0; i < run.count; ++i) {
        if (ZvGet2BitValue(cand->matchCodes, static_cast<uint8_t>(i)) != 0) continue;
        const uint32_t s1 =
            finger->validFlg == 1 ? ZvVerifyTwoTemplate(cand, &finger->subtemplates[i], &run.Hs[i], 0, 1) : 0;
        uint32_t s = s1;
        uint32_t s2 = 0;
        if (s1 >= 5 && s1 < T(u)) {
            ST_HMatrix Hr{};
            s2 = ZvVerifyTwoTemplate(&finger->subtemplates[i], cand, &Hr, 0, 1);
            if (s2 > s1) {
                s = s2;
                ZvInvertHMatrix(&run.Hs[i], &Hr);
            }
        }
        if (u > 1 && s >= T(u - 1)) run.level[i] = 1;
        if (s > run.maxScore) run.maxScore = s;
        if (s >= T(u)) {
            run.level[i] = 2;
            ZvSet2BitValue(run.codes, static_cast<uint8_t>(i), 2);
            if (run.linkTarget < 0) {
                run.linkTarget = i;
                run.linkH = run.Hs[i];
            }
        } else if (u > 2 && s2 >= T(u - 2) && s1 >= T(u - 2)) {
            run.level[i] = 1;
        }
        if (run.level[i] != 0) {
            const uint32_t overlap =
                ZvCoverByTransform(&finger->subtemplates[i], cand, &run.Hs[i], run.flags, &run.covered);
            if (overlap * 100u > 80u * run.w * run.h) {
                run.level[i] = 3;
                ZvSet2BitValue(run.codes, static_cast<uint8_t>(i), 3);
            }
            ZvPackTransform(&run.Hs[i], &cand->slotTransform[i]);
        }
    }
}

// Step 4, the decline rule (automatic levels, modes 2 and 4): a best score
// at most one above the threshold, no update in a row yet and fewer than
// three matches in a row adds nothing worth a slot.
bool Declines(const UpdateRun& run) {
    if (gSensorInfor.adjustMatchEn != 1) return false;
    const char* name = kUpdateName;
    ZV_LIB_LOG(ZV_LOG_INFO,
           "%s...ucMaxMatchPointNum = %d, continueSucessUpdateNum = %d, continueSucessMatchNum = %d\n",
           name, run.maxScore, gAutoMatchLevel.continueSucessUpdateNum, gAutoMatchLevel.continueSucessMatchNum);
    if ((gSensorInfor.algoMode == 2 || gSensorInfor.algoMode == 4) && run.maxScore <= T(run.u) + 1 &&
        gAutoMatchLevel.continueSucessUpdateNum == 0 && gAutoMatchLevel.continueSucessMatchNum < 3) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s...NO need update, ucMaxMatchPointNum( = %d) <= updateFarLevel + 1( = %d), "
               "continueSucessUpdateNum( = %d) < 1, continueSucessMatchNum( = %d) < 3",
               name, run.maxScore, T(run.u) + 1, 0, gAutoMatchLevel.continueSucessMatchNum);
        return true;
    }
    return false;
}

// Step 5: the references of matching slots cover the candidate too (through
// the slot), and the candidate is linked to its reference.
void CoverAndLink(UpdateRun& run) {
    ST_ZorvaEnrollTemplate* finger = run.finger;
    for (int32_t i = 0; i < run.count; ++i) {
        if (run.level[i] == 0) continue;
        const int32_t r = finger->subtemplates[i].refIndex;
        if (r == i || r < 0 || r > run.count - 1 || run.level[r] != 0) continue;
        ST_HMatrix C;
        ZvComposeHMatrix(&C, &run.Hs[i], &finger->subtemplates[i].refHMatrix);
        ZvCoverByTransform(&finger->subtemplates[r], run.cand, &C, run.flags, &run.covered);
    }
    if (run.linkTarget >= 0) ZvLinkToRoot(run.cand, finger, run.linkTarget, &run.linkH);
}

// Step 6: the candidate qualifies with two slots near the threshold or one
// at it; a buffered capture was never matched against this finger by an
// identification, so it must reach the update threshold itself.
bool Qualifies(const UpdateRun& run, bool buffered, int32_t* cnt1, int32_t* cnt2) {
    for (int32_t i = 0; i < run.count; ++i) {
        *cnt1 += run.level[i] != 0 ? 1 : 0;
        *cnt2 += run.level[i] >= 2 ? 1 : 0;
    }
    const bool qualified = *cnt1 > 1 || *cnt2 > 0;
    return qualified && !(buffered && *cnt2 == 0);
}

// The share of the frame the candidate adds: its valid pixels not covered
// by the matching slots, in percent, rounded.
uint8_t NewAreaPercent(const UpdateRun& run) {
    const ST_SubTemplate* cand = run.cand;
    uint32_t V = 0;
    const uint32_t nBits = run.w * run.h;
    for (uint32_t k = 0; k < nBits && k / 8u < static_cast<uint32_t>(cand->maskBufSize); ++k) {
        V += (cand->templatePixValid[k / 8u] >> (k % 8u)) & 1u;
    }
    return V > run.covered
               ? static_cast<uint8_t>(static_cast<float>(V - run.covered) * 100.0f / static_cast<float>(nBits) + 0.5f)
               : 0;
}

// Step 7a, a finger with room: a qualified candidate is appended as the
// next slot.
int32_t Append(UpdateRun& run, bool qualified, int32_t cnt1, int32_t cnt2, uint8_t percent) {
    const char* name = kUpdateName;
    const int32_t F = run.F;
    const int32_t count = run.count;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...finger_id[%d]->currentSubtemplatesNum(= %d) < %d\n", name, F, count,
           gSensorInfor.alg_max_tpl_count);
    if (!qualified) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...updatE FAIL, ret = %d\n", name, -2);
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...MatchLevelCnt_1(= %d) > 1,or MatchLevelCnt_2(= %d) > 0\n", name, cnt1,
           cnt2);
    ST_SubTemplate* slot = &run.finger->subtemplates[count];
    if (ZvSubTemplateCopy(slot, run.cand) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n",
               name, F, count);
        return -1;
    }
    gZorvaMachInfo.updateIndex = count;
    gUpdateTemplateId = static_cast<uint32_t>(count);
    run.finger->currentSubtemplatesNum = static_cast<int16_t>(count + 1);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...increase subtemplates! finger_id[%d]->currentSubtemplatesNum= %d\n", name,
           F, count + 1);
    std::memcpy(slot->matchCodes, run.codes, sizeof run.codes);
    slot->newAreaPercent = percent;
    run.finger->totalNewArea += percent;
    ZV_LIB_LOG(ZV_LOG_INFO,
           "%s...updata success! condition: finger_id[%d]->currentSubtemplatesNum(=%d) < "
           "current_tpls(=%d)\n",
           name, F, count, gSensorInfor.alg_max_tpl_count);
    return 0;
}

// Step 7b, a full finger: the slot the candidate replaces, by the first rule
// that finds one, in this order. 1 (extend area): a slot the candidate
// mostly overlaps that adds less area than the candidate; 2 (area): a slot
// mostly overlapping another that adds less area; 3 (least useful): the
// slot adding least area, when the candidate adds at least 3 points more;
// 4 (smaller capture): a slot adding no more area whose capture is smaller.
// Within a rule the smallest value wins. -1 when no rule finds a slot.
int32_t PickReplacement(const UpdateRun& run, uint8_t percent, int32_t* rule) {
    const ST_ZorvaEnrollTemplate* finger = run.finger;
    const int32_t count = run.count;
    int32_t j = -1;
    int32_t bestVal = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t a = finger->subtemplates[i].newAreaPercent;
        if (ZvGet2BitValue(run.codes, static_cast<uint8_t>(i)) == 3 && a < percent && (j < 0 || a < bestVal)) {
            j = i;
            bestVal = a;
            *rule = 1;
        }
    }
    if (j >= 0) return j;
    for (int32_t i = 0; i < count; ++i) {
        const ST_SubTemplate& S = finger->subtemplates[i];
        bool has3 = false;
        for (int32_t k = 0; k < run.capacity && k < kSubs && !has3; ++k) {
            has3 = ZvGet2BitValue(S.matchCodes, static_cast<uint8_t>(k)) == 3;
        }
        if (has3 && S.newAreaPercent < percent && (j < 0 || S.newAreaPercent < bestVal)) {
            j = i;
            bestVal = S.newAreaPercent;
            *rule = 2;
        }
    }
    if (j >= 0) return j;
    int32_t k = -1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t a = finger->subtemplates[i].newAreaPercent;
        if (a < 100 && (k < 0 || a < bestVal)) {
            k = i;
            bestVal = a;
        }
    }
    if (k >= 0 && percent >= bestVal + 3) {
        *rule = 3;
        return k;
    }
    for (int32_t i = 0; i < count; ++i) {
        const ST_SubTemplate& S = finger->subtemplates[i];
        if (S.newAreaPercent <= percent && S.templateArea < run.cand->templateArea && S.templateArea < 100 &&
            (j < 0 || S.templateArea < bestVal)) {
            j = i;
            bestVal = S.templateArea;
            *rule = 4;
        }
    }
    return j;
}

// Step 8, the replacement of slot j; the rule that chose it is logged.
int32_t Replace(UpdateRun& run, int32_t j, int32_t rule) {
    const char* name = kUpdateName;
    const int32_t F = run.F;
    ZvSet2BitValue(run.codes, static_cast<uint8_t>(j), 0);
    if (ReplaceWith(static_cast<int16_t>(F), static_cast<int16_t>(j), run.codes, run.coverFlags) != 0) return -1;
    gZorvaMachInfo.updateIndex = j;
    gUpdateTemplateId = static_cast<uint32_t>(j);
    if (rule == 1) {
        ZV_LIB_LOG(ZV_LOG_INFO,
               "%s...update success! condition: extend area is batter! replace template "
               "finger_id[%d]->subtemplates[%d]\n",
               name, F, j);
    } else if (rule == 2) {
        ZV_LIB_LOG(ZV_LOG_INFO,
               "%s...updata success! condition: area is batter! replace template finger_id[%d]\n", name,
               F);
    } else {
        ZV_LIB_LOG(ZV_LOG_INFO,
               "%s...update success! condition:  replace no usefull subtemplate! finger_id[%d]\n", name,
               F);
    }
    return 0;
}

// The template update: admit, take memory, score the slots, decline or
// cover and link, qualify, then append to a finger with room or replace a
// slot of a full one.
int32_t UpdateBody(uint32_t update, uint32_t* fingerIdOut, bool buffered) {
    UpdateRun run;
    if (!Admit(update, run)) return -1;
    if (!TakeMemory(run)) return -1;
    gUpdateTemplateId = ZV_NONE_ID;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...finger_id[%d]->subtemplates_num= %d\n", kUpdateName, run.F, run.count);
    run.u = gSensorInfor.updateFarLevel;
    run.w = static_cast<uint32_t>(gSensorInfor.width);
    run.h = static_cast<uint32_t>(gSensorInfor.height);
    ScoreSlots(run);
    if (Declines(run)) return -2;
    CoverAndLink(run);
    int32_t cnt1 = 0, cnt2 = 0;
    const bool qualified = Qualifies(run, buffered, &cnt1, &cnt2);
    if (qualified && fingerIdOut != nullptr) *fingerIdOut = static_cast<uint32_t>(run.F);
    const uint8_t percent = NewAreaPercent(run);
    // Scores made short of memory are fallbacks (0): no finger changes on
    // them. A finger about to change is kept first.
    if (ZvFingerHoldShort() || (qualified && !ZvFingerHoldKeep(run.F))) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...out of memory during the call, no update, ret = %d\n", kUpdateName, -1);
        return -1;
    }
    if (run.count < run.capacity) return Append(run, qualified, cnt1, cnt2, percent);
    if (!qualified) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...update FAIL, ret = %d\n", kUpdateName, -2);
        return -2;
    }
    int32_t rule = 0;
    const int32_t j = PickReplacement(run, percent, &rule);
    return j >= 0 ? Replace(run, j, rule) : -1;
}

}  // namespace

extern "C" {

int32_t ZvTemplateUpdate(uint32_t update, uint32_t* fingerIdOut) {
    const int32_t result = UpdateBody(update, fingerIdOut, false);
    ConsumeCandidate(result);
    return result;
}

int32_t ZvTemplateUpdateBuffered(uint32_t* fingerIdOut) {
    const int32_t result = UpdateBody(1, fingerIdOut, true);
    ConsumeCandidate(result);
    return result;
}

int32_t ZvTemplateReplace(int16_t fingerId, int16_t index, int32_t unused, const uint8_t* codes) {
    if (gZorvaTempupdateInfor == nullptr || codes == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "ZvTemplateReplace...(pScrTemplate == NULL) || (pCoinMatchFlg == NULL), ret = -1, leave\n");
        return -1;
    }
    if (gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "ZvTemplateReplace...pScrTemplate->pTemplateFeature == NULLpScrTemplate->pTemplateFeature "
               "== NULL, ret = -1, leave\n");
        return -1;
    }
    if (fingerId < 0 || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr || index < 0 ||
        index >= kSubs || index >= static_cast<uint16_t>(gEnrolledTemplate[fingerId]->currentSubtemplatesNum)) {
        return -1;
    }
    uint8_t* flags = TakeFrameFlags();
    if (flags == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvTemplateUpdate...pMatchPointFlg == NULL\n");
        return -1;
    }
    const int32_t r = ZvFingerHoldKeep(fingerId) ? ReplaceWith(fingerId, index, codes, flags) : -1;
    ZvSafeFree(flags);
    return r;
}

int32_t ZvCalTemplateCoverage(int16_t fingerId, uint16_t start) {
    if (fingerId < 0 || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) return -1;
    uint8_t* flags = TakeFrameFlags();
    if (flags == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvTemplateUpdate...pMatchPointFlg == NULL\n");
        return -1;
    }
    const bool kept = ZvFingerHoldKeep(fingerId);
    if (kept) CoverageWith(gEnrolledTemplate[fingerId], start, flags);
    ZvSafeFree(flags);
    return kept ? 0 : -1;
}

int32_t ZvLoadCurrentUpdateTemplate(int16_t fingerId, int16_t score, uint32_t size, const uint8_t* data) {
    const char* name = "ZvLoadCurrentUpdateTemplate";
    if (gZorvaTempupdateInfor == nullptr || data == nullptr) return -1;
    ST_SubTemplate* scratch = ZvCreateSubTemplate();
    if (scratch == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to creat tpl! zorvaTemplate = NULL, ret = %d\n", name, -1);
        return -1;
    }
    int32_t ret = 0;
    const int32_t parsed = ZvDataToZorvaTemplate(data, static_cast<uint16_t>(size), scratch);
    if (parsed != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to get sample template! ZvDataToZorvaTemplate() != %d, ret = %d\n",
               name, 0, parsed);
        ret = -2;
    } else {
        gZorvaTempupdateInfor->updateDecisionEn = 1;
        gZorvaTempupdateInfor->updateFingerId = fingerId;
        gZorvaTempupdateInfor->updateMatchScore = score;
        if (ZvSubTemplateCopy(&gZorvaTempupdateInfor->updateVerifyTemplate, scratch) != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n",
                   name);
            ret = -1;
        }
    }
    ZvDestroySubTemplate(scratch);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...ret = %d\n", name, ret);
    return ret;
}

int32_t ZvCountUpdateValidPixels(void) {
    if (gZorvaTempupdateInfor == nullptr) return 0;
    const ST_SubTemplate& c = gZorvaTempupdateInfor->updateVerifyTemplate;
    if (c.templatePixValid == nullptr) return 0;
    int32_t n = 0;
    const uint32_t bits = static_cast<uint32_t>(gSensorInfor.width) * static_cast<uint32_t>(gSensorInfor.height);
    for (uint32_t k = 0; k < bits && k / 8u < static_cast<uint32_t>(c.maskBufSize); ++k) {
        n += (c.templatePixValid[k / 8u] >> (k % 8u)) & 1u;
    }
    return n;
}

}  // extern "C"

extern "C" void ZvDropUpdateCandidate(void) {
    if (gZorvaTempupdateInfor == nullptr) return;
    ZvDropSubTemplateFeatures(&gZorvaTempupdateInfor->updateVerifyTemplate);
    gZorvaTempupdateInfor->updateFingerId = 0;
    gZorvaTempupdateInfor->updateMatchScore = 0;
    gZorvaTempupdateInfor->updateDecisionEn = 0;
    gZorvaTempupdateInfor->reserved = 0;
    gZorvaTempupdateInfor->imageArea = 0;
}
