/*
 * Grows or refreshes an enrolled finger's subtemplates from the candidate capture held in
 * gZorvaTempupdateInfor. UpdateBody matches the candidate against the stored slots, grades each
 * match, measures how much new frame area it brings, then appends it while there is room or
 * replaces a slot picked by four rules in turn. A replacement goes through ReplaceWith, which
 * relinks later slots before CoverageWith recomputes their new-area percentages.
 * ZvLoadCurrentUpdateTemplate can fill the candidate; both update entry points drop it whatever
 * the result, so a further attempt needs a new one. Sensor settings, templates and candidate are
 * globals, and nothing here locks them.
 */
#include "templates/zv_tpl_update.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/zv_alg_state.h"
#include "templates/zv_enroll.h"
#include "templates/zv_recall.h"
#include "templates/zv_rigidfit16.h"
#include "templates/zv_verify.h"
#include "templates/zv_match_state.h"
#include "templates/zv_tpl_format.h"
#include "templates/zv_transform.h"
#include "toolkit/zv_image.h"

namespace {

// Sizes the per-slot stack arrays, so loops over a finger's stored count must stop here as well.
constexpr int32_t kSubs = MAX_SUBTEMPLATES_PER_FINGER;

// One byte per sensor pixel, or null when the size is unset or too large. The product is formed in
// 64 bits so the range check sees the true value. The caller frees the map.
uint8_t* AllocFlags() {
    const int64_t n = static_cast<int64_t>(gSensorInfor.width) * gSensorInfor.height;
    if (n <= 0 || n > INT32_MAX) return nullptr;
    return static_cast<uint8_t*>(ZvSafeAlloc(static_cast<int32_t>(n)));
}

uint32_t FramePixels() {
    // CoverageWith divides by this result, so an unset sensor size gives 1 instead of 0.
    if (gSensorInfor.width <= 0 || gSensorInfor.height <= 0) return 1;
    return static_cast<uint32_t>(gSensorInfor.width) * static_cast<uint32_t>(gSensorInfor.height);
}

// Threshold of an update level; a level whose table entry is 0 still needs
// a real (non-zero) score.
uint32_t T(int32_t level) {
    // A negative level must not reach the lookup, where the unsigned cast would make it a huge
    // level; it ends up with the floor of 1.
    const uint32_t t = level < 0 ? 0u : ZvUpdateFarLevelScoreThr(static_cast<uint32_t>(level));
    return t > 0 ? t : 1u;
}

// The coverage recomputation on a caller's flag map.
void CoverageWith(ST_ZorvaEnrollTemplate* finger, uint16_t start, uint8_t* flags) {
    // For each slot from start on, marks the pixels that its reference and the lower slots already
    // cover, and stores the remaining share of the frame as newAreaPercent. The map and the count
    // n restart for each slot, while visited keeps one slot from being applied twice.
    const uint32_t pixels = FramePixels();
    for (int32_t d = start; d < static_cast<uint16_t>(finger->currentSubtemplatesNum) && d < kSubs; ++d) {
        std::memset(flags, 0, pixels);
        uint8_t visited[kSubs] = {};
        uint32_t n = 0;
        ST_SubTemplate* D = &finger->subtemplates[d];
        const int32_t r = D->refIndex;
        // A slot that is its own reference keeps the percentage it already has.
        if (r == d) continue;
        const int32_t count = static_cast<uint16_t>(finger->currentSubtemplatesNum);
        // The reference may sit above d, so it is handled apart from the loop over lower slots; an
        // index outside the stored slots is skipped.
        if (r >= 0 && r < count && r < kSubs) {
            ZvCoverByTransform(&finger->subtemplates[r], D, &D->refHMatrix, flags, &n);
            visited[r] = 1;
        }
        for (int32_t l = 0; l < d; ++l) {
            ST_SubTemplate* Ls = &finger->subtemplates[l];
            // A non-zero code marks a direct match, for which slotTransform[l] holds the packed
            // transform.
            if (ZvGet2BitValue(D->matchCodes, static_cast<uint8_t>(l)) != 0 && !visited[l]) {
                ST_HMatrix H;
                ZvUnpackTransform(&H, &D->slotTransform[l]);
                ZvCoverByTransform(Ls, D, &H, flags, &n);
                visited[l] = 1;
            }
            // Two slots with the same reference can be related without a direct match: D's
            // transform to the reference is combined with the inverse of the other slot's. A
            // direct match, handled just above, takes precedence through visited.
            if (Ls->refIndex == r && l != r && !visited[l]) {
                ST_HMatrix inv, C;
                ZvInvertHMatrix(&inv, &Ls->refHMatrix);
                ZvComposeHMatrix(&C, &D->refHMatrix, &inv);
                ZvCoverByTransform(Ls, D, &C, flags, &n);
                visited[l] = 1;
            }
        }
        // Integer division rounds down: with 10000 pixels and n = 2500 the result is 75, and with
        // n = 1 it is 99.
        D->newAreaPercent = static_cast<int16_t>(static_cast<uint8_t>((pixels - n) * 100u / pixels));
    }
}

// Replacement with the flag map already in hand, so that nothing can fail
// after the finger starts to change.
int32_t ReplaceWith(int16_t fingerId, int16_t index, const uint8_t* codes, uint8_t* flags) {
    // Callers have checked fingerId and index and filled the candidate. The copy comes first
    // because it can fail; codes, links and percentages change after it has succeeded.
    ST_ZorvaEnrollTemplate* finger = gEnrolledTemplate[fingerId];
    ST_SubTemplate* cand = &gZorvaTempupdateInfor->updateVerifyTemplate;
    if (ZvSubTemplateCopy(&finger->subtemplates[index], cand) != 0) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:ZvTemplateReplace...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n",
               fingerId, index);
        return -1;
    }
    ST_SubTemplate* R = &finger->subtemplates[index];
    // The slot takes the codes passed by the caller, which describe matches against this finger's
    // slots.
    std::memcpy(R->matchCodes, codes, ZV_MATCH_CODE_BYTES);
    const uint32_t thr = ZvFarLevelScoreThr(gSensorInfor.farLevel);
    const int32_t count = static_cast<uint16_t>(finger->currentSubtemplatesNum);
    for (int32_t i = index + 1; i < count && i < kSubs; ++i) {
        ST_SubTemplate* S = &finger->subtemplates[i];
        // The print this slot referred to has just been overwritten, so its old transform no
        // longer applies; it becomes its own reference until the match below links it again.
        if (S->refIndex == index) S->refIndex = static_cast<int16_t>(i);
        const uint8_t code = ZvGet2BitValue(codes, static_cast<uint8_t>(i));
        // Codes 2 and 3 are the strong matches set by UpdateBody; other slots are not worth a new
        // match.
        if (code != 2 && code != 3) continue;
        ST_HMatrix H{};
        const uint32_t score = finger->validFlg == 1 ? ZvVerifyTwoTemplate(S, R, &H, 0, 1) : 0;
        // The score check above zero matters when the threshold is 0, since a finger whose
        // validFlg is not 1 scores 0 and must not be linked with an empty transform.
        if (score >= thr && score > 0) ZvLinkToRoot(S, finger, index, &H);
    }
    // Has to follow the relinking, because coverage reads refIndex and refHMatrix.
    CoverageWith(finger, static_cast<uint16_t>(index), flags);
    return 0;
}

// Turns false once ZvDropUpdateCandidate has run, which keeps one capture from being applied
// twice.
bool CandidateUsable() {
    return gZorvaTempupdateInfor != nullptr && gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature != nullptr &&
           gZorvaTempupdateInfor->updateVerifyTemplate.nFeatureNum[0] + gZorvaTempupdateInfor->updateVerifyTemplate.nFeatureNum[1] > 0;
}

// Runs after every attempt, failed ones included. Result -2 is reported through updateDeclined,
// while -1 leaves that flag at 0.
void ConsumeCandidate(int32_t result) {
    ZvDropUpdateCandidate();
    if (gTemplateBuffer != nullptr) gTemplateBuffer->updateDeclined = result == -2 ? 1 : 0;
    if (gSensorInfor.adjustMatchEn == 1) {
        uint8_t& n = gAutoMatchLevel.continueSucessUpdateNum;
        // Counts successes in a row, and any other result restarts it. It stops at 255 because
        // wrapping to 0 would look to UpdateBody like no earlier success.
        n = result == 0 ? static_cast<uint8_t>(n < 255 ? n + 1 : 255) : 0;
    }
    ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s...continueSucessUpdateNum = %d\n", "ZvTemplateUpdate",
           gAutoMatchLevel.continueSucessUpdateNum);
}

// Returns 0 when the candidate was stored, -2 when it was declined or matched too weakly, and -1
// for a refused call, a failed allocation or copy, or when no slot is worth replacing. The finger
// is not modified before the candidate has qualified.
int32_t UpdateBody(uint32_t update, uint32_t* fingerIdOut, bool buffered) {
    const char* name = "ZvTemplateUpdate";
    if (!CandidateUsable()) return -1;
    ST_ZorvaTempupdateInfor* info = gZorvaTempupdateInfor;
    ST_SubTemplate* cand = &info->updateVerifyTemplate;
    const int32_t F = info->updateFingerId;
    if (update == 0) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...error, update = %d, ret = %d\n", name, update, -1);
        return -1;
    }
    if (info->updateDecisionEn == 0) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...error, update decision disable, ret = %d\n", name, -1);
        return -1;
    }
    if (F < 0 || F >= ZV_FINGER_NUM || gEnrolledTemplate[F] == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...finger_id > %d, error, ret = %d\n", name, 4, -1);
        return -1;
    }
    // The floor applies in algoMode 3 alone, and an area of exactly 40 is refused too.
    if (gSensorInfor.algoMode == 3 && info->imageArea <= 40) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...imageArea < %d, error, ret = %d\n", name, 40, -1);
        return -1;
    }
    ST_ZorvaEnrollTemplate* finger = gEnrolledTemplate[F];
    // Read as unsigned, a negative stored count becomes large and is clamped: -1 reads as 65535
    // and gives kSubs.
    const int32_t count = static_cast<uint16_t>(finger->currentSubtemplatesNum) < kSubs
                              ? static_cast<uint16_t>(finger->currentSubtemplatesNum)
                              : kSubs;
    // Decides between appending and replacing. A limit of 0 or less sends every qualified
    // candidate to replacement.
    int32_t capacity = gSensorInfor.alg_max_tpl_count;
    if (capacity > kSubs) capacity = kSubs;
    if (capacity < 0) capacity = 0;

    // All memory first: one transform per slot the finger really holds (the
    // slots are indexed by the count), the candidate's flag map, and the map
    // a replacement needs. Without any of them nothing changes.
    uint8_t* flags = AllocFlags();
    if (flags == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...pMatchPointFlg == NULL\n", name);
        return -1;
    }
    // Avoids a zero-sized request for an empty finger. Such a finger has nothing to match, so the
    // attempt ends with -2.
    const int32_t nH = count > 0 ? count : 1;
    auto* Hs = static_cast<ST_HMatrix*>(ZvSafeAlloc(nH * static_cast<int32_t>(sizeof(ST_HMatrix))));
    uint8_t* coverFlags = AllocFlags();
    if (Hs == nullptr || coverFlags == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...pTempMatchHmatrix == NULL\n", name);
        ZvSafeFree(coverFlags);
        ZvSafeFree(Hs);
        ZvSafeFree(flags);
        return -1;
    }
    // Set again once a slot has been written, so an attempt that fails after this point leaves
    // ZV_NONE_ID.
    gUpdateTemplateId = ZV_NONE_ID;
    ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s...finger_id[%d]->subtemplates_num= %d\n", name, F, count);

    const int32_t u = gSensorInfor.updateFarLevel;
    const uint32_t w = static_cast<uint32_t>(gSensorInfor.width);
    const uint32_t h = static_cast<uint32_t>(gSensorInfor.height);
    uint32_t level[kSubs] = {};
    uint8_t codes[ZV_MATCH_CODE_BYTES] = {};
    int32_t linkTarget = -1;
    ST_HMatrix linkH{};
    uint32_t maxScore = 0;
    uint32_t covered = 0;
    int32_t result = -1;
    for (int32_t i = 0; i < count; ++i) {
        // A slot the candidate already carries a code for is not matched here; its level stays 0
        // and its entry in Hs is never read.
        if (ZvGet2BitValue(cand->matchCodes, static_cast<uint8_t>(i)) != 0) continue;
        const uint32_t s1 = finger->validFlg == 1 ? ZvVerifyTwoTemplate(cand, &finger->subtemplates[i], &Hs[i], 0, 1) : 0;
        uint32_t s = s1;
        uint32_t s2 = 0;
        // A weak but non-trivial score gets a second try with the roles swapped. With T(u) = 12,
        // s1 = 9 and s2 = 13, the slot scores 13 and passes. The swapped match yields the opposite
        // transform, so it is inverted before use.
        if (s1 >= 5 && s1 < T(u)) {
            ST_HMatrix Hr{};
            s2 = ZvVerifyTwoTemplate(&finger->subtemplates[i], cand, &Hr, 0, 1);
            if (s2 > s1) {
                s = s2;
                ZvInvertHMatrix(&Hs[i], &Hr);
            }
        }
        // Level 1 is a near miss, one threshold step below the update level; it counts as support
        // but sets no code.
        if (u > 1 && s >= T(u - 1)) level[i] = 1;
        if (s > maxScore) maxScore = s;
        if (s >= T(u)) {
            level[i] = 2;
            ZvSet2BitValue(codes, static_cast<uint8_t>(i), 2);
            // The lowest matching slot becomes the link target, not the one with the best score.
            if (linkTarget < 0) {
                linkTarget = i;
                linkH = Hs[i];
            }
        } else if (u > 2 && s2 >= T(u - 2) && s1 >= T(u - 2)) {
            // Two steps below is still accepted as a near miss when both directions agree. Where
            // the swapped match did not run, s2 is 0 and fails, as T is at least 1.
            level[i] = 1;
        }
        if (level[i] != 0) {
            // The flag map and the covered total are shared by all slots, so they build up the
            // area the finger already has.
            const uint32_t overlap = ZvCoverByTransform(&finger->subtemplates[i], cand, &Hs[i], flags, &covered);
            // On a 100 x 100 frame this needs more than 8000 overlapping pixels. Level 3 marks a
            // near duplicate and replaces even a level 1, so it counts as a strong match below.
            if (overlap * 100u > 80u * w * h) {
                level[i] = 3;
                ZvSet2BitValue(codes, static_cast<uint8_t>(i), 3);
            }
            // Kept with the candidate so that CoverageWith can unpack it once the candidate is a
            // stored slot.
            ZvPackTransform(&Hs[i], &cand->slotTransform[i]);
        }
    }
    bool declined = false;
    if (gSensorInfor.adjustMatchEn == 1) {
        ZV_LOG(ZV_LOG_INFO,
               "zorvanite-lib:%s...ucMaxMatchPointNum = %d, continueSucessUpdateNum = %d, continueSucessMatchNum = %d\n",
               name, maxScore, gAutoMatchLevel.continueSucessUpdateNum, gAutoMatchLevel.continueSucessMatchNum);
        // Holds back a first update resting on a bare pass: with T(u) = 12 a best score of 13 is
        // declined and 14 goes on. One earlier success or three matches in a row lift the
        // restriction.
        if ((gSensorInfor.algoMode == 2 || gSensorInfor.algoMode == 4) && maxScore <= T(u) + 1 &&
            gAutoMatchLevel.continueSucessUpdateNum == 0 && gAutoMatchLevel.continueSucessMatchNum < 3) {
            ZV_LOG(ZV_LOG_ERROR,
                   "zorvanite-lib:%s...NO need update, ucMaxMatchPointNum( = %d) <= updateFarLevel + 1( = %d), "
                   "continueSucessUpdateNum( = %d) < 1, continueSucessMatchNum( = %d) < 3",
                   name, maxScore, T(u) + 1, 0, gAutoMatchLevel.continueSucessMatchNum);
            declined = true;
            result = -2;
        }
    }
    if (!declined) {
        // References that did not match directly still cover area, reached through a matched
        // slot's own transform. This needs a second pass because a reference can have a higher
        // index, whose level is not known in the first.
        for (int32_t i = 0; i < count; ++i) {
            if (level[i] == 0) continue;
            const int32_t r = finger->subtemplates[i].refIndex;
            if (r == i || r < 0 || r > count - 1 || level[r] != 0) continue;
            ST_HMatrix C;
            ZvComposeHMatrix(&C, &Hs[i], &finger->subtemplates[i].refHMatrix);
            ZvCoverByTransform(&finger->subtemplates[r], cand, &C, flags, &covered);
        }
        // Done before the candidate is copied, so the link goes into the slot with it.
        if (linkTarget >= 0) ZvLinkToRoot(cand, finger, linkTarget, &linkH);
        int32_t cnt1 = 0, cnt2 = 0;
        for (int32_t i = 0; i < count; ++i) {
            cnt1 += level[i] != 0 ? 1 : 0;
            cnt2 += level[i] >= 2 ? 1 : 0;
        }
        // Two near misses or one strong match are enough: levels 1, 0, 1 qualify, while 1, 0, 0 do
        // not.
        bool qualified = cnt1 > 1 || cnt2 > 0;
        // A buffered capture was never matched against this finger by an
        // identification: it must reach the update threshold itself.
        if (buffered && cnt2 == 0) qualified = false;
        // Written as soon as the candidate qualifies, even if storing it then fails; otherwise the
        // caller's value is untouched.
        if (qualified && fingerIdOut != nullptr) *fingerIdOut = static_cast<uint32_t>(F);
        uint32_t V = 0;
        const uint32_t nBits = w * h;
        // Counts the valid pixels, lowest bit of each byte first, stopping at the end of a mask
        // shorter than the frame.
        for (uint32_t k = 0; k < nBits && k / 8u < static_cast<uint32_t>(cand->maskBufSize); ++k) {
            V += (cand->templatePixValid[k / 8u] >> (k % 8u)) & 1u;
        }
        // Valid area not yet covered, as a rounded share of the whole frame: 9000 valid and 2440
        // covered of 10000 give 65.6, stored as 66. The comparison keeps the unsigned difference
        // from wrapping.
        const uint8_t percent =
            V > covered ? static_cast<uint8_t>(static_cast<float>(V - covered) * 100.0f / static_cast<float>(nBits) + 0.5f)
                        : 0;
        if (count < capacity) {
            ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...finger_id[%d]->currentSubtemplatesNum(= %d) < %d\n", name, F,
                   count, gSensorInfor.alg_max_tpl_count);
            if (!qualified) {
                ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s...updatE FAIL, ret = %d\n", name, -2);
                result = -2;
            } else {
                ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...MatchLevelCnt_1(= %d) > 1,or MatchLevelCnt_2(= %d) > 0\n",
                       name, cnt1, cnt2);
                ST_SubTemplate* slot = &finger->subtemplates[count];
                if (ZvSubTemplateCopy(slot, cand) != 0) {
                    ZV_LOG(ZV_LOG_ERROR,
                           "zorvanite-lib:%s...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n", name,
                           F, count);
                    result = -1;
                } else {
                    gZorvaMachInfo.updateIndex = count;
                    gUpdateTemplateId = static_cast<uint32_t>(count);
                    // Raised after the copy has succeeded, so a failed copy leaves the slot
                    // outside the count.
                    finger->currentSubtemplatesNum = static_cast<int16_t>(count + 1);
                    ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...increase subtemplates! finger_id[%d]->currentSubtemplatesNum= %d\n",
                           name, F, count + 1);
                    std::memcpy(slot->matchCodes, codes, sizeof codes);
                    slot->newAreaPercent = percent;
                    finger->totalNewArea += percent;
                    ZV_LOG(ZV_LOG_INFO,
                           "zorvanite-lib:%s...updata success! condition: finger_id[%d]->currentSubtemplatesNum(=%d) < "
                           "current_tpls(=%d)\n",
                           name, F, count, gSensorInfor.alg_max_tpl_count);
                    result = 0;
                }
            }
        } else if (!qualified) {
            ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s...update FAIL, ret = %d\n", name, -2);
            result = -2;
        } else {
            // The four rules run in order, each one only while no slot has been found. Ties go to
            // the lowest index.
            int32_t j = -1;
            int32_t rule = 0;
            int32_t bestVal = 0;
            // Among near duplicates of the candidate, takes the one adding least, provided the
            // candidate adds more: at 30 percent against 20 and 12, the slot with 12 goes.
            for (int32_t i = 0; i < count; ++i) {  // extend area
                const int32_t a = finger->subtemplates[i].newAreaPercent;
                if (ZvGet2BitValue(codes, static_cast<uint8_t>(i)) == 3 && a < percent && (j < 0 || a < bestVal)) {
                    j = i;
                    bestVal = a;
                    rule = 1;
                }
            }
            if (j < 0) {  // area
                // Next come slots that hold a near-duplicate code themselves, so the finger keeps
                // similar coverage without them.
                for (int32_t i = 0; i < count; ++i) {
                    const ST_SubTemplate& S = finger->subtemplates[i];
                    bool has3 = false;
                    for (int32_t k = 0; k < capacity && k < kSubs && !has3; ++k) {
                        has3 = ZvGet2BitValue(S.matchCodes, static_cast<uint8_t>(k)) == 3;
                    }
                    if (has3 && S.newAreaPercent < percent && (j < 0 || S.newAreaPercent < bestVal)) {
                        j = i;
                        bestVal = S.newAreaPercent;
                        rule = 2;
                    }
                }
            }
            if (j < 0) {  // least useful
                int32_t k = -1;
                for (int32_t i = 0; i < count; ++i) {
                    const int32_t a = finger->subtemplates[i].newAreaPercent;
                    if (a < 100 && (k < 0 || a < bestVal)) {
                        k = i;
                        bestVal = a;
                    }
                }
                // Without any duplicate the gain must be at least 3 points: against a lowest value
                // of 20, a candidate at 22 fails and 23 replaces. Slots at 100 were passed over.
                if (k >= 0 && percent >= bestVal + 3) {
                    j = k;
                    rule = 3;
                }
            }
            if (j < 0) {  // smaller capture
                for (int32_t i = 0; i < count; ++i) {
                    const ST_SubTemplate& S = finger->subtemplates[i];
                    // Last resort: a slot with a smaller templateArea, under 100, that adds no
                    // more than the candidate. The value left in bestVal by the previous rule is
                    // ignored while j is negative.
                    if (S.newAreaPercent <= percent && S.templateArea < cand->templateArea && S.templateArea < 100 &&
                        (j < 0 || S.templateArea < bestVal)) {
                        j = i;
                        bestVal = S.templateArea;
                        rule = 4;
                    }
                }
            }
            if (j >= 0) {
                // The code described the print about to be overwritten; kept, it would record the
                // slot as matching itself.
                ZvSet2BitValue(codes, static_cast<uint8_t>(j), 0);
                if (ReplaceWith(static_cast<int16_t>(F), static_cast<int16_t>(j), codes, coverFlags) == 0) {
                    gZorvaMachInfo.updateIndex = j;
                    gUpdateTemplateId = static_cast<uint32_t>(j);
                    if (rule == 1) {
                        ZV_LOG(ZV_LOG_INFO,
                               "zorvanite-lib:%s...update success! condition: extend area is batter! replace template "
                               "finger_id[%d]->subtemplates[%d]\n",
                               name, F, j);
                    } else if (rule == 2) {
                        ZV_LOG(ZV_LOG_INFO,
                               "zorvanite-lib:%s...updata success! condition: area is batter! replace template "
                               "finger_id[%d]\n",
                               name, F);
                    } else {
                        ZV_LOG(ZV_LOG_INFO,
                               "zorvanite-lib:%s...update success! condition:  replace no usefull subtemplate! "
                               "finger_id[%d]\n",
                               name, F);
                    }
                    result = 0;
                }
            }
        }
    }
    ZvSafeFree(coverFlags);
    ZvSafeFree(Hs);
    ZvSafeFree(flags);
    return result;
}

}  // namespace

extern "C" {

// The candidate is gone after this call, even when update is 0 and nothing was tried.
int32_t ZvTemplateUpdate(uint32_t update, uint32_t* fingerIdOut) {
    const int32_t result = UpdateBody(update, fingerIdOut, false);
    ConsumeCandidate(result);
    return result;
}

// Same path with the stricter rule for captures that no identification has matched to this finger:
// near misses alone do not qualify.
int32_t ZvTemplateUpdateBuffered(uint32_t* fingerIdOut) {
    const int32_t result = UpdateBody(1, fingerIdOut, true);
    ConsumeCandidate(result);
    return result;
}

// Overwrites a given slot without the scoring and rules of an update, and leaves the candidate in
// place. codes must hold ZV_MATCH_CODE_BYTES bytes and is stored as passed.
int32_t ZvTemplateReplace(int16_t fingerId, int16_t index, int32_t unused, const uint8_t* codes) {
    if (gZorvaTempupdateInfor == nullptr || codes == nullptr) {
        ZV_LOG(ZV_LOG_ERROR,
               "zorvanite-lib:ZvTemplateReplace...(pScrTemplate == NULL) || (pCoinMatchFlg == NULL), ret = -1, leave\n");
        return -1;
    }
    if (gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature == nullptr) {
        ZV_LOG(ZV_LOG_ERROR,
               "zorvanite-lib:ZvTemplateReplace...pScrTemplate->pTemplateFeature == NULLpScrTemplate->pTemplateFeature "
               "== NULL, ret = -1, leave\n");
        return -1;
    }
    // The slot must already be in use, as a replacement never raises the count.
    if (fingerId < 0 || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr || index < 0 ||
        index >= kSubs || index >= static_cast<uint16_t>(gEnrolledTemplate[fingerId]->currentSubtemplatesNum)) {
        return -1;
    }
    uint8_t* flags = AllocFlags();
    if (flags == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:ZvTemplateUpdate...pMatchPointFlg == NULL\n");
        return -1;
    }
    const int32_t r = ReplaceWith(fingerId, index, codes, flags);
    ZvSafeFree(flags);
    return r;
}

// Recomputes the percentages from slot start upwards. A start at or past the count changes nothing
// and still returns 0.
int32_t ZvCalTemplateCoverage(int16_t fingerId, uint16_t start) {
    if (fingerId < 0 || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) return -1;
    uint8_t* flags = AllocFlags();
    if (flags == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:ZvTemplateUpdate...pMatchPointFlg == NULL\n");
        return -1;
    }
    CoverageWith(gEnrolledTemplate[fingerId], start, flags);
    ZvSafeFree(flags);
    return 0;
}

// Makes serialized data the candidate for a later update of fingerId. Returns -2 when the data
// does not parse and -1 for missing input, memory or a failed copy.
int32_t ZvLoadCurrentUpdateTemplate(int16_t fingerId, int16_t score, uint32_t size, const uint8_t* data) {
    const char* name = "ZvLoadCurrentUpdateTemplate";
    if (gZorvaTempupdateInfor == nullptr || data == nullptr) return -1;
    ST_SubTemplate* scratch = ZvCreateSubTemplate();
    if (scratch == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...fail to creat tpl! zorvaTemplate = NULL, ret = %d\n", name, -1);
        return -1;
    }
    int32_t ret = 0;
    // Parsing goes into a scratch template, so bad data leaves the present candidate as it was.
    const int32_t parsed = ZvDataToZorvaTemplate(data, static_cast<uint16_t>(size), scratch);
    if (parsed != 0) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...fail to get sample template! ZvDataToZorvaTemplate() != %d, ret = %d\n",
               name, 0, parsed);
        ret = -2;
    } else {
        gZorvaTempupdateInfor->updateDecisionEn = 1;
        gZorvaTempupdateInfor->updateFingerId = fingerId;
        gZorvaTempupdateInfor->updateMatchScore = score;
        if (ZvSubTemplateCopy(&gZorvaTempupdateInfor->updateVerifyTemplate, scratch) != 0) {
            ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n",
                   name);
            ret = -1;
        }
    }
    ZvDestroySubTemplate(scratch);
    ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s...ret = %d\n", name, ret);
    return ret;
}

// Same bit count as in UpdateBody, for callers outside an update; without a candidate or mask it
// is 0.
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
    ST_SubTemplate* c = &gZorvaTempupdateInfor->updateVerifyTemplate;
    // The pointer is cleared along with the buffer and sizes, so CandidateUsable refuses the
    // candidate and a second drop does not free it again.
    ZvSafeFree(c->pTemplateFeature);
    c->pTemplateFeature = nullptr;
    c->featBufSize = 0;
    c->nFeatureNum[0] = 0;
    c->nFeatureNum[1] = 0;
    // 0 is also a valid finger index, so emptiness shows in the null pointer and the cleared
    // updateDecisionEn, not here.
    gZorvaTempupdateInfor->updateFingerId = 0;
    gZorvaTempupdateInfor->updateMatchScore = 0;
    gZorvaTempupdateInfor->updateDecisionEn = 0;
    gZorvaTempupdateInfor->reserved = 0;
    gZorvaTempupdateInfor->imageArea = 0;
}
