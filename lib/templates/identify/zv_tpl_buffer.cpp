/*
 * Keeps captures that failed to match or whose update was declined, and offers them to the
 * template update once a later match names their finger. Store puts them into a ring of slots and
 * groups those that match each other; Credit marks the slots that match an identified probe,
 * together with their groups. ZvTemplateUpdateEnhance drives both, tries the credited slots and
 * then repairs the groups. Slot state 0 is empty, 1 stored, 2 credited by its own match and 3
 * credited through its group.
 */
#include "templates/identify/zv_tpl_buffer.h"

#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_rigidfit16.h"
#include "templates/match/zv_verify.h"
#include "templates/store/zv_match_state.h"
#include "templates/identify/zv_tpl_update.h"
#include "toolkit/zv_image.h"

namespace {

constexpr int32_t kSlots = ZV_TEMPLATE_BUFFER_SLOTS;

bool HasFeatures(const ST_SubTemplate* t) {
    return t != nullptr && t->pTemplateFeature != nullptr && (t->nFeatureNum[0] + t->nFeatureNum[1]) > 0;
}

// A buffered capture and a probe match well two points above the identify
// threshold, and never below the update threshold: a capture that joins a
// finger through the buffer must have matched like one that joins directly.
uint32_t WellThr() {
    // For example, an identify threshold of 10 gives 12, and an update threshold of 15 then raises
    // it to 15. The lower limit of 1 matters in Store, where an empty slot scores 0 and must not
    // pass.
    const uint32_t idThr = static_cast<uint32_t>(ZvFarLevelScoreThr(gSensorInfor.farLevel)) + 2u;
    const uint32_t upThr = ZvUpdateFarLevelScoreThr(gSensorInfor.updateFarLevel);
    const uint32_t t = idThr > upThr ? idThr : upThr;
    return t > 0 ? t : 1u;
}

uint32_t Score(ST_TemplateBuffer* b, int32_t slot, ST_SubTemplate* probe) {
    ST_HMatrix H{};
    const uint32_t s = ZvVerifyTwoTemplate(&b->slots[slot], probe, &H, 0, 1);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...match score = %d, thr = %d\n", "ZvTemplateBuffRefresh", s,
           ZvUpdateFarLevelScoreThr(gSensorInfor.updateFarLevel));
    return s;
}

void ResetSlot(ST_TemplateBuffer* b, int32_t s) {
    b->slotGroup[s] = static_cast<uint8_t>(s);
    b->slotFingerId[s] = ZV_NONE_ID;
    b->slotHasMembers[s] = 0;
}

// A direct match gives state 2 and hands the finger to the slot's whole group, whose other stored
// slots get 3. If slots 1 and 4 share a group and only 4 matches, 4 becomes 2 and 1 becomes 3.
void Credit(ST_TemplateBuffer* b, ST_SubTemplate* probe, uint8_t fingerId) {
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...match ok\n", "ZvTemplateBuffRefresh");
    for (int32_t j = 0; j < kSlots; ++j) b->slotFingerId[j] = ZV_NONE_ID;
    const uint32_t thr = WellThr();
    for (int32_t j = 0; j < kSlots; ++j) {
        if (b->slotState[j] == 0) continue;
        if (Score(b, j, probe) < thr) continue;
        b->slotState[j] = 2;
        b->slotFingerId[j] = fingerId;
        const uint8_t g = b->slotGroup[j];
        if (g == ZV_NONE_ID) continue;
        for (int32_t k = 0; k < kSlots; ++k) {
            if (b->slotGroup[k] != g) continue;
            b->slotFingerId[k] = fingerId;
            // Only state 1 is raised, so a slot that already matched directly keeps 2 and an empty
            // one stays empty.
            if (b->slotState[k] == 1) b->slotState[k] = 3;
        }
    }
}

void Store(ST_TemplateBuffer* b, ST_SubTemplate* probe) {
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...match fail or update fail, add tpl to buf\n", "ZvTemplateBuffRefresh");
    // Housekeeping of one slot.
    int32_t found = -1;
    for (int32_t s = 0; s < kSlots && found < 0; ++s) {
        if (b->slotState[s] == 0) found = s;
    }
    if (found < 0) {
        for (int32_t p = b->writePos; p < kSlots && found < 0; ++p) {
            const int32_t s = (b->writePos + p) % kSlots;
            if (b->slotState[s] != 0 && b->slotGroup[s] == s && b->slotHasMembers[s] == 0) found = s;
        }
        for (int32_t p = b->writePos; p < kSlots && found < 0; ++p) {
            const int32_t s = (b->writePos + p) % kSlots;
            if (b->slotState[s] != 0 && b->slotGroup[s] != s) found = s;
        }
    }
    if (found >= 0) ResetSlot(b, found);

    const int32_t c = b->writePos % kSlots;
    // If the slot to be overwritten leads a group, its members are split into single groups first;
    // otherwise they would count as members of the new capture without having matched it.
    if (b->slotState[c] != 0 && b->slotGroup[c] == c) {
        for (int32_t k = 0; k < kSlots; ++k) {
            if (k != c && b->slotState[k] != 0 && b->slotGroup[k] == c) {
                b->slotGroup[k] = static_cast<uint8_t>(k);
                b->slotHasMembers[k] = 0;
            }
        }
    }
    b->slotGroup[c] = static_cast<uint8_t>(c);
    // Marked empty during the copy, so a failed copy leaves no half-filled slot in use. writePos
    // then stays put too, and the next capture tries the same slot.
    b->slotState[c] = 0;
    if (ZvSubTemplateCopy(&b->slots[c], probe) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "ZvTemplateBuffRefresh...gZorvaTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n");
        return;
    }
    b->slotState[c] = 1;
    b->slotGroup[c] = static_cast<uint8_t>(c);
    b->slotHasMembers[c] = 0;
    b->slotFingerId[c] = ZV_NONE_ID;
    const uint32_t thr = WellThr();
    for (int32_t i = 0; i < kSlots; ++i) {
        if (i == c) continue;
        const uint32_t s = b->slotState[i] != 0 ? Score(b, i, probe) : 0;
        if (s < thr) continue;
        // Computed anew for each slot, because an earlier hit may have put c in a group. Say c is
        // 5: a lone slot 1 joins it, and 5 now has members. If slot 2, leading slot 3, matches
        // next, 5 is no longer alone, so the merge below moves 2 and 3 to group 5.
        const bool cAlone = b->slotGroup[c] == c && b->slotHasMembers[c] == 0;
        if (b->slotGroup[i] != i) {
            if (cAlone) b->slotGroup[c] = b->slotGroup[i];
        } else if (b->slotHasMembers[i] == 0) {
            b->slotGroup[i] = b->slotGroup[c];
            b->slotHasMembers[b->slotGroup[c]] = 1;
        } else if (cAlone) {
            b->slotGroup[c] = static_cast<uint8_t>(i);
        }
        if (b->slotGroup[i] != b->slotGroup[c]) {
            // Saved first, because the loop also rewrites slotGroup[i], and later slots must still
            // be compared with the old group.
            const uint8_t gi = b->slotGroup[i];
            for (int32_t k = 0; k < kSlots; ++k) {
                if (b->slotGroup[k] == gi) {
                    b->slotGroup[k] = b->slotGroup[c];
                    b->slotHasMembers[k] = 0;
                }
            }
        }
    }
    b->writePos = static_cast<uint8_t>((b->writePos + 1) % kSlots);
}

uint8_t OccupiedSlots(const ST_TemplateBuffer* b) {
    uint8_t n = 0;
    for (int32_t j = 0; j < kSlots; ++j) n += b->slotState[j] != 0 ? 1 : 0;
    return n;
}

}  // namespace

extern "C" {

// A declined update counts like a failed match: the probe is stored even with failFlag 0. Other
// failFlag values do nothing, and the result is 0 in each case.
int32_t ZvTemplateBuffRefresh(ST_SubTemplate* probe, uint8_t failFlag, uint8_t fingerId) {
    ST_TemplateBuffer* b = gTemplateBuffer;
    if (gSensorInfor.templateBuffEn == 0 || b == nullptr || !HasFeatures(probe)) return 0;
    if (failFlag == 1 || b->updateDeclined == 1) {
        Store(b, probe);
    } else if (failFlag == 0) {
        Credit(b, probe, fingerId);
    }
    return 0;
}

int32_t ZvTemplateUpdateEnhance(void) {
    const char* name = "ZvTemplateUpdateEnhance";
    ST_TemplateBuffer* b = gTemplateBuffer;
    if (gSensorInfor.templateBuffEn == 0 || b == nullptr || gZorvaTempupdateInfor == nullptr) return 0;
    // The loop below reads the index of each buffered update from gZorvaMachInfo.updateIndex, so
    // the value found on entry is put aside here and restored at the end.
    const int32_t savedUpdateIndex = gZorvaMachInfo.updateIndex;
    if (b->lastMatchState == 1) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...match ok, fresh buf\n", name);
        b->lastMatchState = 0;
        ZvTemplateBuffRefresh(&b->lastProbe, 0, b->lastMatchFingerId);
        ZvDropSubTemplateFeatures(&b->lastProbe);
    } else if (b->lastMatchState == 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...match fail, fresh buf\n", name);
        ZvTemplateBuffRefresh(&b->lastProbe, 1, ZV_NONE_ID);
        ZvDropSubTemplateFeatures(&b->lastProbe);
    }
    int32_t cnt = 0;
    for (int32_t j = 0; j < kSlots; ++j) cnt += (b->slotState[j] == 2 || b->slotState[j] == 3) ? 1 : 0;
    gZorvaMachInfo.buffEnMatchCnt = static_cast<uint8_t>(cnt);
    gZorvaMachInfo.buffEnUpdateCnt = 0;
    std::memset(gZorvaMachInfo.buffEnUpdateIndex, 0xFF, sizeof gZorvaMachInfo.buffEnUpdateIndex);
    if (cnt == 0) {
        gZorvaMachInfo.buffEnTotalCnt = static_cast<uint8_t>(gZorvaMachInfo.buffEnTotalCnt + OccupiedSlots(b));
        return 0;
    }
    std::memset(gZorvaTempupdateInfor->updateVerifyTemplate.matchCodes, 0, ZV_MATCH_CODE_BYTES);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...buff cnts = %d\n", name, cnt);
    // Passes alternate between states 2 and 3, so direct matches go first and a rejected slot gets
    // another try in a later pass of its kind. With three credited slots the order is 2, 3, 2.
    for (int32_t p = 0; p < cnt; ++p) {
        const uint8_t want = (p % 2 == 0) ? 2 : 3;
        for (int32_t j = 0; j < kSlots; ++j) {
            if (b->slotState[j] != want || b->slotFingerId[j] >= ZV_FINGER_NUM) continue;
            gZorvaTempupdateInfor->updateDecisionEn = 1;
            gZorvaTempupdateInfor->updateFingerId = b->slotFingerId[j];
            gZorvaTempupdateInfor->updateMatchScore = 0;
            if (ZvSubTemplateCopy(&gZorvaTempupdateInfor->updateVerifyTemplate, &b->slots[j]) != 0) continue;
            std::memset(gZorvaTempupdateInfor->updateVerifyTemplate.matchCodes, 0, ZV_MATCH_CODE_BYTES);
            uint32_t fid = ZV_NONE_ID;
            if (ZvTemplateUpdateBuffered(&fid) == 0) {
                ZV_LIB_LOG(ZV_LOG_INFO, "%s...update ok, buf idx = %d, fingerId = %d\n", name, j, fid);
                b->slotState[j] = 0;
                b->slotGroup[j] = static_cast<uint8_t>(j);
                b->slotHasMembers[j] = 0;
                if (gZorvaMachInfo.buffEnUpdateCnt < 16) {
                    gZorvaMachInfo.buffEnUpdateIndex[gZorvaMachInfo.buffEnUpdateCnt] =
                        static_cast<uint8_t>(gZorvaMachInfo.updateIndex & 0xFF);
                }
                gZorvaMachInfo.buffEnUpdateCnt += 1;
            }
        }
    }
    // Credits end here: 2 and 3 return to 1. Where a leader was used up, its first remaining
    // member takes over. If leader 2 is now empty and 4 and 6 belonged to it, slot 4 becomes
    // leader and 6 moves to group 4; at its own turn, 6 finds an occupied leader and stays.
    for (int32_t i = 0; i < kSlots; ++i) {
        if (b->slotState[i] == 2 || b->slotState[i] == 3) b->slotState[i] = 1;
        const uint8_t L = b->slotGroup[i];
        if (L < kSlots && b->slotState[L] == 0 && b->slotState[i] != 0) {
            bool joined = false;
            for (int32_t j = 0; j < kSlots; ++j) {
                if (j != i && b->slotState[j] != 0 && b->slotGroup[j] == L) {
                    b->slotGroup[j] = static_cast<uint8_t>(i);
                    b->slotState[j] = 1;
                    joined = true;
                }
            }
            b->slotGroup[i] = static_cast<uint8_t>(i);
            if (joined) b->slotHasMembers[i] = 1;
        }
    }
    for (int32_t i = 0; i < kSlots; ++i) b->slotFingerId[i] = ZV_NONE_ID;
    gZorvaMachInfo.updateIndex = savedUpdateIndex;
    // Adds to the earlier count rather than replacing it, and counts after the updates, so used-up
    // slots are left out.
    gZorvaMachInfo.buffEnTotalCnt = static_cast<uint8_t>(gZorvaMachInfo.buffEnTotalCnt + OccupiedSlots(b));
    return 0;
}

}  // extern "C"
