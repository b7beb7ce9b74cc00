#include "templates/identify/zv_enroll.h"

#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_rigidfit16.h"
#include "templates/match/zv_verify.h"
#include "templates/store/zv_finger_keep.h"
#include "templates/match/zv_transform.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"
#include "templates/store/zv_work_blocks.h"

namespace {

constexpr uint8_t kCodeLower = 1;
constexpr uint8_t kCodeUpdate = 2;
constexpr uint8_t kCodeOverlap = 3;

}  // namespace

extern "C" {

uint32_t ZvCoverByTransform(const ST_SubTemplate* target, const ST_SubTemplate* source, const ST_HMatrix* H,
                            uint8_t* flags, uint32_t* covered) {
    if (target == nullptr || source == nullptr || H == nullptr) return 0;
    int32_t fresh = 0;
    int32_t total = 0;
    if (flags != nullptr) {
        ZvMarkMaskOverlap(target, source, H->m, flags, &fresh, &total);
    }
    if (covered != nullptr) *covered += static_cast<uint32_t>(fresh);
    return static_cast<uint32_t>(total);
}

void ZvLinkToRoot(ST_SubTemplate* sub, const ST_ZorvaEnrollTemplate* finger, int32_t target, const ST_HMatrix* H) {
    if (sub == nullptr || finger == nullptr || H == nullptr || target < 0 || target >= MAX_SUBTEMPLATES_PER_FINGER) return;
    const ST_SubTemplate& t = finger->subtemplates[target];
    if (t.refIndex == target) {
        sub->refIndex = static_cast<int16_t>(target);
        sub->refHMatrix = *H;
    } else {
        const ST_HMatrix h = *H;  // H may be sub's own link
        sub->refIndex = t.refIndex;
        ZvComposeHMatrix(&sub->refHMatrix, &h, &t.refHMatrix);
    }
}

}  // extern "C"

namespace {

constexpr const char* kEnrolName = "ZvEnrollByTemplate";

// Step 1: the sub-template, the finger, and an index that is 0 (the finger
// afresh) or the finger's count (the next slot), within the enrolment
// limit. *count is the number of sub-templates kept before the new one.
bool AdmitEnrolment(const ST_SubTemplate* tpl, int16_t fingerId, int16_t enrollIndex, uint32_t* count) {
    const bool fingerOk = fingerId >= 0 && fingerId < ZV_FINGER_NUM;
    if (tpl == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEnrollByTemplate...zorva_template = NULL, ret = %d\n", -1);
        return false;
    }
    if (!fingerOk || gEnrolledTemplate[fingerId] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEnrollByTemplate...finger_id > %d, ret = %d\n", 4, -1);
        return false;
    }
    if (enrollIndex > 95) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEnrollByTemplate...enroll_index > %d, ret = %d\n", 95, -1);
        return false;
    }
    const int32_t maxCount = gSensorInfor.enrollMaxTplCount;
    if (static_cast<uint32_t>(static_cast<int32_t>(enrollIndex)) > static_cast<uint32_t>(maxCount - 1)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEnrollByTemplate...enroll_index > %d, ret = %d\n", maxCount - 1, -1);
        return false;
    }
    const ST_ZorvaEnrollTemplate* finger = gEnrolledTemplate[fingerId];
    // Index 0 starts the finger afresh; the old sub-templates are dropped only
    // once the new one is in place, so a refusal or a failure changes nothing.
    // The count is compared unsigned: a negative count is as full as it gets.
    *count = enrollIndex == 0 ? 0u : static_cast<uint16_t>(finger->currentSubtemplatesNum);
    if (*count >= MAX_SUBTEMPLATES_PER_FINGER || static_cast<int64_t>(*count) >= maxCount) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "ZvEnrollByTemplate...gEnrolledTemplate[%d]->currentSubtemplatesNum(=%d) >= "
               "MAX_SUBTEMPLATES_PER_FINGER(=%d) or gSensorInfor.enrollMaxTplCount(=%d)",
               fingerId, finger->currentSubtemplatesNum, MAX_SUBTEMPLATES_PER_FINGER, maxCount);
        return false;
    }
    // A sub-template goes right after the ones the finger holds (or starts
    // it afresh at 0): at any other index the count would cover an empty
    // slot, and the finger's stored form would be refused on loading.
    if (enrollIndex != 0 && static_cast<uint32_t>(enrollIndex) != *count) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "ZvEnrollByTemplate...enroll_index(=%d) is neither 0 nor the finger's count(=%u), "
               "ret = %d\n",
               enrollIndex, *count, -1);
        return false;
    }
    return true;
}

// Work memory of one enrolment, released on every path.
struct EnrolWork {
    ST_HMatrix* transforms = nullptr;  // new sub-template to each earlier slot
    uint8_t* flags = nullptr;          // pixels of the new one already covered
    ~EnrolWork() { ZvFreeBlocks(flags, transforms); }
};

// Step 2: work memory is taken before the finger changes, so running out of
// it leaves the finger as it was instead of half-enrolled.
bool TakeEnrolMemory(EnrolWork& work, uint32_t n, int32_t w, int32_t h) {
    work.transforms = zvt::TakeBlock<ST_HMatrix>(n);
    if (work.transforms == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEnrollByTemplate...pTempMatchHmatrix == NULL\n");
        return false;
    }
    const int64_t pixels = static_cast<int64_t>(w) * h;
    work.flags = pixels > 0 ? zvt::TakeBlock<uint8_t>(static_cast<size_t>(pixels)) : nullptr;
    if (work.flags == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEnrollByTemplate...pMatchPointFlg == NULL\n");
        return false;
    }
    return true;
}

// Step 3: the new sub-template into its slot, its own reference, and the
// finger's count covering it.
bool PlaceSubTemplate(ST_ZorvaEnrollTemplate* finger, ST_SubTemplate* tpl, int16_t fingerId, int16_t enrollIndex,
                      uint32_t n) {
    ST_SubTemplate* fresh = &finger->subtemplates[enrollIndex];
    if (ZvSubTemplateCopy(fresh, tpl) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvSubTemplateCopy() err, ret = -1\n", kEnrolName);
        return false;
    }
    if (enrollIndex == 0) finger->validFlg = 0;
    fresh->refIndex = enrollIndex;
    std::memset(fresh->slotTransform, 0, sizeof fresh->slotTransform);
    ZV_LIB_LOG(ZV_LOG_INFO, "ZvEnrollByTemplate...gEnrolledTemplate[%d]->currentSubtemplatesNum = %d\n",
           fingerId, finger->currentSubtemplatesNum);
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvEnrollByTemplate...MAX_SUBTEMPLATES_PER_FINGER = %d\n",
           MAX_SUBTEMPLATES_PER_FINGER);
    ZV_LIB_LOG(ZV_LOG_INFO, "ZvEnrollByTemplate...g_sensor_infor.alg_max_tpl_count = %d\n",
           gSensorInfor.alg_max_tpl_count);
    finger->currentSubtemplatesNum = static_cast<int16_t>(n);
    return true;
}

// Step 4a: the new sub-template against every earlier slot. A score at the
// level below the verify level earns code 1, at the update level code 2
// (and the first such slot becomes its reference), and a related slot that
// overlaps it by more than 80 % code 3; related slots mark what they cover.
void ScoreAgainstSlots(const ST_ZorvaEnrollTemplate* finger, ST_SubTemplate* tpl, uint32_t n, EnrolWork& work,
                       int32_t w, int32_t h, uint8_t* codes, uint32_t* covered, int32_t* linkTarget,
                       ST_HMatrix* linkH) {
    const uint8_t farLevel = gSensorInfor.farLevel;
    const uint8_t lowerThr = farLevel != 0 ? ZvUpdateFarLevelScoreThr(farLevel - 1u) : 0;
    const uint8_t updateThr = ZvUpdateFarLevelScoreThr(gSensorInfor.updateFarLevel);
    for (uint32_t t = 0; t + 1 < n; ++t) {
        const uint16_t score = ZvVerifyTwoTemplate(tpl, &finger->subtemplates[t], &work.transforms[t], 0, 1);
        uint8_t code = 0;
        if (farLevel != 0 && score >= lowerThr) code = kCodeLower;
        if (score >= updateThr) {
            code = kCodeUpdate;
            if (*linkTarget < 0) {
                *linkTarget = static_cast<int32_t>(t);
                *linkH = work.transforms[t];
            }
        }
        if (code != 0) {
            const uint32_t overlap =
                ZvCoverByTransform(&finger->subtemplates[t], tpl, &work.transforms[t], work.flags, covered);
            if (overlap * 100u > 80u * static_cast<uint32_t>(w) * static_cast<uint32_t>(h)) code = kCodeOverlap;
        }
        ZvSet2BitValue(codes, static_cast<uint8_t>(t), code);
    }
}

// Step 4b: coverage through the roots of the slots that related (a root
// that related itself has counted already).
void CoverThroughRoots(const ST_ZorvaEnrollTemplate* finger, ST_SubTemplate* tpl, uint32_t n, EnrolWork& work,
                       const uint8_t* codes, uint32_t* covered) {
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (ZvGet2BitValue(codes, static_cast<uint8_t>(i)) == 0) continue;
        const int32_t r = finger->subtemplates[i].refIndex;
        if (r == static_cast<int32_t>(i) || r < 0 || r >= 95 || r + 1 >= static_cast<int32_t>(n)) continue;
        if (ZvGet2BitValue(codes, static_cast<uint8_t>(r)) != 0) continue;
        ST_HMatrix C;
        ZvComposeHMatrix(&C, &work.transforms[i], &finger->subtemplates[i].refHMatrix);
        ZvCoverByTransform(&finger->subtemplates[r], tpl, &C, work.flags, covered);
    }
}

// Step 4: the new sub-template related to the finger: codes, transforms to
// every slot, the new area it brings, and its reference. The first one of a
// finger brings all of its area.
void RelateToFinger(ST_ZorvaEnrollTemplate* finger, ST_SubTemplate* tpl, int16_t enrollIndex, uint32_t n,
                    EnrolWork& work, int32_t w, int32_t h) {
    ST_SubTemplate* fresh = &finger->subtemplates[enrollIndex];
    if (enrollIndex == 0) {
        fresh->newAreaPercent = 100;
        return;
    }
    uint8_t codes[ZV_MATCH_CODE_BYTES] = {};
    uint32_t covered = 0;
    int32_t linkTarget = -1;
    ST_HMatrix linkH{};
    ScoreAgainstSlots(finger, tpl, n, work, w, h, codes, &covered, &linkTarget, &linkH);
    CoverThroughRoots(finger, tpl, n, work, codes, &covered);
    std::memcpy(fresh->matchCodes, codes, sizeof codes);
    for (uint32_t j = 0; j < n; ++j) ZvPackTransform(&work.transforms[j], &fresh->slotTransform[j]);
    const uint32_t area = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    fresh->newAreaPercent = static_cast<int16_t>(static_cast<uint8_t>(100u - covered * 100u / area));
    if (linkTarget >= 0) ZvLinkToRoot(fresh, finger, linkTarget, &linkH);
}

}  // namespace

extern "C" {

int16_t ZvEnrollByTemplate(ST_SubTemplate* tpl, int16_t fingerId, int16_t enrollIndex, uint8_t* headerFlagOut) {
    ZV_LIB_LOG(ZV_LOG_INFO, "ZvEnrollByTemplate...finger_id = %d, enroll_index = %d\n", fingerId, enrollIndex);
    uint32_t count = 0;
    if (!AdmitEnrolment(tpl, fingerId, enrollIndex, &count)) return -1;
    ST_ZorvaEnrollTemplate* finger = gEnrolledTemplate[fingerId];
    const int32_t w = gSensorInfor.width;
    const int32_t h = gSensorInfor.height;
    const uint32_t n = count + 1;
    EnrolWork work;
    if (!TakeEnrolMemory(work, n, w, h)) return -1;
    // Under a call that already ran short of memory the template may be a
    // fallback: it is not stored. The finger is kept before it changes.
    if (ZvFingerHoldShort() || !ZvFingerHoldKeep(fingerId)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEnrollByTemplate...out of memory during the call, nothing stored, ret = %d\n",
                   -1);
        return -1;
    }
    if (!PlaceSubTemplate(finger, tpl, fingerId, enrollIndex, n)) return -1;
    // Matching the new sub-template against the others may run short of
    // memory, and a comparison without it scores 0: the links and codes would
    // differ from what the finger should hold. Then the finger goes back to
    // its count and nothing is stored.
    const uint32_t shortBefore = ZvAllocFailures();
    RelateToFinger(finger, tpl, enrollIndex, n, work, w, h);
    if (ZvAllocFailures() != shortBefore) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvEnrollByTemplate...out of memory while matching, nothing stored, ret = %d\n",
               -1);
        finger->currentSubtemplatesNum = static_cast<int16_t>(count);
        return -1;
    }
    finger->totalNewArea += finger->subtemplates[enrollIndex].newAreaPercent;
    if (headerFlagOut != nullptr) *headerFlagOut = static_cast<uint8_t>(finger->headerFlag & 0xFF);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "ZvEnrollByTemplate...leave, ret = %d\n", 0);
    return 0;
}

}  // extern "C"
