/*
 * Decides whether a capture is worth enrolling by matching it against stored sub-templates and
 * judging the resulting transform by rotation and frame overlap. The entry points pick the slots
 * to compare and stop at the first negative answer, so a capture is wanted only when no checked
 * slot refuses it. A slot check first passes the gates, then takes a score and a transform from
 * ZvVerifyTwoTemplate; a score below the FAR level threshold means no match and answers 0.
 * Otherwise the transform goes to JudgeV2 or JudgeV3, or to the separate test in v1. The enrolled
 * store and gSensorInfor are read here but not changed, so both must be set up beforehand.
 */
#include "templates/identify/zv_enroll_tips.h"

#include <cmath>
#include <cstdio>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_rigidfit16.h"
#include "templates/match/zv_verify.h"
#include "templates/identify/zv_overlap.h"

namespace {

// Answers 0 for an unset frame size, so a negative width or height never turns into a huge
// unsigned product. Callers that divide by the result must handle 0.
uint32_t FramePixels() {
    if (gSensorInfor.width <= 0 || gSensorInfor.height <= 0) return 0;
    return static_cast<uint32_t>(gSensorInfor.width) * static_cast<uint32_t>(gSensorInfor.height);
}

// Slot s - 1 of a finger, or NULL when the finger or the slot does not exist
// (the callers pass the finger being enrolled and its count; anything else
// must not read outside the store).
ST_SubTemplate* EnrolledSlot(int16_t fingerId, int16_t s) {
    if (fingerId < 0 || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) return nullptr;
    const ST_ZorvaEnrollTemplate* f = gEnrolledTemplate[fingerId];
    // The stored count is read as unsigned, so a damaged negative value becomes a large count. The
    // separate MAX_SUBTEMPLATES_PER_FINGER test below then keeps the index inside the array.
    const int32_t count = static_cast<uint16_t>(f->currentSubtemplatesNum);
    if (s < 1 || s > count || s > MAX_SUBTEMPLATES_PER_FINGER) return nullptr;
    return &gEnrolledTemplate[fingerId]->subtemplates[s - 1];
}

// Area and angle rules of the v2 check after a match.
int16_t JudgeV2(const char* name, const ST_HMatrix& H, uint32_t minArea, uint32_t maxArea, uint8_t angle) {
    const uint32_t ang = ZvTipsDeltaAng(&H);
    const uint32_t ovl = ZvTipsDeltaOverlap(&H);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...DeltaAng = %d, angThr = %d, DeltaOverlap = %d, overlapThr = %d\n", name, ang,
           angle, ovl, maxArea);
    // The lower area is tested first and its bound is inclusive: with minArea 50, an overlap of 50
    // is enrolled whatever the rotation, even if maxArea is set lower than minArea.
    if (ovl <= minArea) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...DeltaOverlap( = %d) <= %d, ret = 0, need enroll\n", name, ovl, minArea);
        return 0;
    }
    if (ovl >= maxArea) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...DeltaOverlap( = %d) >= Threshold(= %d), ret = -1, no need enroll\n",
               name, ovl, maxArea);
        return -1;
    }
    // Only overlaps strictly between the two areas get here. With areas 50 and 80 and angle 20, an
    // overlap of 65 is refused at 19 degrees and enrolled at 20, since equality passes.
    if (ang < angle) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...DeltaAng(= %d) < Threshold(= %d), ret = -2, no need enroll\n", name,
               ang, angle);
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...DeltaAng(= %d) > Threshold(= %d), ret = 0, need enroll\n", name, ang,
           angle);
    return 0;
}

// Area ladder with a graded angle threshold.
int16_t JudgeV3(const char* name, const ST_HMatrix& H, uint32_t minArea, uint32_t maxArea, uint8_t angle) {
    const uint32_t ang = ZvTipsDeltaAng(&H);
    const uint32_t ovl = ZvTipsDeltaOverlap(&H);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...DeltaAng = %d, Threshold = %d\n", name, ang, angle);
    // Rungs of overlap in percent. The first rung that reaches maxArea is lowered to it and its
    // index becomes k: minArea 50 and maxArea 75 give 50, 60, 70, 75, 90, 100 with k = 3. If
    // maxArea is not above minArea, or is above 100, k stays 0.
    uint32_t L[6] = {minArea, 60, 70, 80, 90, 100};
    uint32_t k = 0;
    for (uint32_t r = 0; r < 6; ++r) {
        if (maxArea <= L[r]) {
            k = r;
            L[r] = maxArea;
            break;
        }
    }
    uint32_t A[6];
    for (uint32_t l = 0; l < 6; ++l) A[l] = angle;
    // The required rotation grows in k steps up to the full angle, in integer division: angle 20
    // with k = 3 gives 6, 13, 20. With k = 0 the loop does not run, so there is no division by
    // zero and each entry keeps the full angle.
    for (uint32_t l = 0; l < k; ++l) A[l] = static_cast<uint32_t>(angle) * (l + 1) / k;
    int32_t j = -1;
    for (int32_t r = 0; r < 6; ++r) {
        if (ovl <= L[r]) {
            j = r;
            break;
        }
    }
    // The overlap lies above the last rung, for instance 96 when maxArea 95 has replaced the 100.
    // It must leave here because j = -1 cannot index the tables.
    if (j < 0) return -1;
    if (j == 0) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...DeltaOverlap( = %d) <= %d, ret = 0, need enroll\n", name, ovl, L[0]);
        return 0;
    }
    // An overlap equal to maxArea still lands on rung k, and a larger one may land on a later
    // rung, so the rung alone does not show that the limit is reached. This test has to come
    // before the angle lookup.
    if (ovl >= maxArea) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...DeltaOverlap( = %d) >= Threshold( = %d), ret = -1, no need enroll\n",
               name, ovl, maxArea);
        return -1;
    }
    // Rung j uses the threshold of the step below it, as rung 0 needs no rotation. Continuing the
    // example with 50, 75 and angle 20, an overlap of 65 gives j = 2 and needs 13 degrees, while
    // 72 gives j = 3 and needs the full 20.
    if (ang < A[j - 1]) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...DeltaAng( = %d) < Threshold( = %d), ret = -2, no need enroll\n", name,
               ang, A[j - 1]);
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...DeltaAng( = %d) > Threshold( = %d), ret = 0, need enroll\n", name, ang,
           A[j - 1]);
    return 0;
}

// The gates every enrolled-slot check opens with: a capture, a slot to
// compare with (the first capture has none: 0) and that slot. Returns the
// slot, or NULL with the check's answer in *ret. `noCapture` and `noSlot`
// (NULL: nothing is said) are the check's own literals.
ST_SubTemplate* SlotGates(const char* name, ST_SubTemplate* capture, int16_t fingerId, int16_t s,
                          const char* noCapture, const char* noSlot, int16_t* ret) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter!\n", name);
    *ret = -1;
    // Tested before the slot number, so a missing capture answers -1 even when s is 0.
    if (capture == nullptr) {
        // The literal is used as the format string itself, so whatever a caller passes must take
        // exactly one string argument, the name. The same holds for noSlot.
        ZV_LOG(ZV_LOG_ERROR, noCapture, name);
        return nullptr;
    }
    if (s == 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll_index = 0, leave\n", name);
        *ret = 0;
        return nullptr;
    }
    ST_SubTemplate* slot = EnrolledSlot(fingerId, s);
    if (slot == nullptr && noSlot != nullptr) ZV_LOG(ZV_LOG_ERROR, noSlot, name);
    return slot;
}

// Chooses the judgement after a match: kV2 applies one fixed angle between the two areas, kV3 an
// angle that rises with the overlap.
enum class Rule { kV2, kV3 };

// One enrolled-slot check (v2 or v3).
int16_t SlotCheck(Rule rule, const char* name, ST_SubTemplate* capture, int16_t fingerId, int16_t s, uint32_t minArea,
                  uint32_t maxArea, uint8_t angle) {
    int16_t ret = 0;
    ST_SubTemplate* slot = SlotGates(name, capture, fingerId, s, ZV_LIB_PREFIX "%s...zorvaTemplate = NULL, leave\n",
                                     ZV_LIB_PREFIX "%s...input err, leave\n", &ret);
    if (slot == nullptr) return ret;
    ST_HMatrix H{};
    ZvCostTimer t;
    ZvCostBegin(&t);
    const uint16_t score = ZvVerifyTwoTemplate(capture, slot, &H, 1, 1);
    ZV_LIB_COST_END(&t, "%s...ZvVerifyTwoTemplate cost time = %d ms\n", name);
    // Without a match the transform says nothing usable about overlap or rotation, so it is not
    // judged and the capture counts as new for this slot.
    if (score < ZvFarLevelScoreThr(gSensorInfor.farLevel)) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...NO Mach, ret = 0, need enroll\n", name);
        return 0;
    }
    return rule == Rule::kV2 ? JudgeV2(name, H, minArea, maxArea, angle) : JudgeV3(name, H, minArea, maxArea, angle);
}

// The counterpart of SlotCheck for two sub-templates supplied by the caller: no finger or slot is
// looked up, and either pointer being null answers -1. The sample takes the place of the capture
// as first argument of the verification.
int16_t SampleCheck(Rule rule, const char* name, ST_SubTemplate* tpl, ST_SubTemplate* sample, uint32_t minArea,
                    uint32_t maxArea, uint8_t angle) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter!\n", name);
    if (tpl == nullptr || sample == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...zorvaTemplate or zorvaSample = NULL, leave\n", name);
        return -1;
    }
    ST_HMatrix H{};
    const uint16_t score = ZvVerifyTwoTemplate(sample, tpl, &H, 1, 1);
    if (score < ZvFarLevelScoreThr(gSensorInfor.farLevel)) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...NO Mach, ret = 0, need enroll\n", name);
        return 0;
    }
    return rule == Rule::kV2 ? JudgeV2(name, H, minArea, maxArea, angle) : JudgeV3(name, H, minArea, maxArea, angle);
}

// First slot of the window of the N most recent of `count` slots (1-based).
int32_t WindowStart(int32_t count, int32_t N) { return count >= N ? count - N + 1 : 1; }

}  // namespace

extern "C" {

uint32_t ZvTipsDeltaAng(const ST_HMatrix* H) {
    if (H == nullptr) return 0;
    const float deg = std::fabs(H->m[9]) * 180.0f / 3.1415927f;
    // Written as a negated comparison so that NaN fails it too. Converting NaN or a value beyond
    // the 32-bit range to an unsigned integer is undefined, so these answer 0 degrees.
    if (!(deg < 4.0e9f)) return 0;
    // Adding a half before truncation rounds to the nearest degree: 0.5 radians is about 28.65
    // degrees and gives 29.
    return static_cast<uint32_t>(deg + 0.5f);
}

uint32_t ZvTipsDeltaOverlap(const ST_HMatrix* H) { return ZvFrameOverlapPercent(H, true); }

int16_t ZvEnrollTipsTemplate_v2(ST_SubTemplate* capture, int16_t fingerId, int16_t s, uint32_t minArea,
                                uint32_t maxArea, uint32_t unused, uint8_t angle) {
    return SlotCheck(Rule::kV2, "ZvEnrollTipsTemplate_v2", capture, fingerId, s, minArea, maxArea, angle);
}

int16_t ZvEnrollTipsTemplate_v3(ST_SubTemplate* capture, int16_t fingerId, int16_t s, uint32_t minArea,
                                uint32_t maxArea, uint32_t unused, uint8_t angle) {
    return SlotCheck(Rule::kV3, "ZvEnrollTipsTemplate_v3", capture, fingerId, s, minArea, maxArea, angle);
}

int16_t ZvEnrollTipsTemplate_v1(ST_SubTemplate* capture, int16_t fingerId, int16_t s, uint32_t minArea,
                                uint32_t maxArea, uint32_t unused, uint8_t angle) {
    const char* name = "ZvEnrollTipsTemplate_v1";
    int16_t ret = 0;
    // With no text for a missing slot, that case answers -1 without an error message.
    ST_SubTemplate* slot = SlotGates(
        name, capture, fingerId, s, ZV_LIB_PREFIX "%s...zorvaTemplate = NULL, return = -1, leave\n", nullptr, &ret);
    if (slot == nullptr) return ret;
    ST_HMatrix H{};
    ZvCostTimer t;
    ZvCostBegin(&t);
    const uint16_t score = ZvVerifyTwoTemplate(capture, slot, &H, 1, 1);
    if (t.running && gPrintFuncTime == 1 && gGetTimeMs != nullptr) {
        // Unsigned subtraction keeps the difference right when the millisecond counter wraps
        // between the two readings.
        const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(gGetTimeMs()) - static_cast<uint32_t>(t.start));
        ZV_LIB_LOG(ZV_LOG_INFO, "ZvEnrollTipsTemplate...ZvVerifyTwoTemplate cost time = %d ms\n", diff);
    }
    if (score < ZvFarLevelScoreThr(gSensorInfor.farLevel)) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...NO Mach, ret = 0, leave\n", name);
        return 0;
    }
    const uint32_t ang = ZvTipsDeltaAng(&H);
    // Rotation is judged before area here, the reverse of JudgeV2, and minArea is not consulted. A
    // matching capture with too little rotation is therefore refused with -2 however small its
    // overlap.
    if (ang < angle) {
        ZV_LIB_LOG(ZV_LOG_INFO,
               "%s...matchPointNum, DeltaAng( = %d) < Threshold( = %d), ret = -2, leave\n", name, ang,
               angle);
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...Mach score = %d, DeltaAng = %d, Threshold = %d\n", name, score, ang, angle);
    const uint32_t pixels = FramePixels();
    const uint32_t c = ZvGridOverlapCountRounded(&H, gSensorInfor.width, gSensorInfor.height);
    const float shown = pixels != 0 ? static_cast<float>(c) * 100.0f / static_cast<float>(pixels) : 0.0f;
    // Compares the exact pixel share without dividing, in 64 bits so the products cannot wrap. For
    // 5120 pixels and maxArea 75 the limit is 384000, which 3840 covered pixels just reach, giving
    // -1. The float percentage serves the log only.
    if (static_cast<uint64_t>(c) * 100u >= static_cast<uint64_t>(pixels) * maxArea) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...DeltaOverlap( = %3.2f) > Threshold( = %d), ret = -1\n", name,
               static_cast<double>(shown), maxArea);
        return -1;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...DeltaOverlap( = %3.2f) < Threshold( = %d), ret = 0\n", name,
           static_cast<double>(shown), maxArea);
    return 0;
}

int16_t ZvEnrollTipsTemplate(uint32_t tipsSwitch, ST_SubTemplate* capture, uint16_t fingerId, int16_t count,
                             uint32_t minArea, uint32_t maxArea, uint32_t unused, uint8_t angle) {
    const char* name = "ZvEnrollTipsTemplate";
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter!\n", name);
    const int32_t N = static_cast<int32_t>(tipsSwitch & 0xFFu);
    const uint32_t V = tipsSwitch >> 16;
    // Finger numbers above 32767 become negative here and are then refused by EnrolledSlot.
    const int16_t fid = static_cast<int16_t>(fingerId);
    int16_t ret = 0;
    if (V == 1) {
        // Variant 1 checks one fixed slot, the one with zero-based index N, or the latest if the
        // finger has not got that far. With N = 2, a count of 5 gives s = 3 and a count of 2 gives
        // s = 2; a count of 0 gives s = 0, which the gates answer with 0.
        const int16_t s = static_cast<int16_t>(N < count ? N + 1 : count);
        ret = ZvEnrollTipsTemplate_v2(capture, fid, s, minArea, maxArea, unused, angle);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...ret = %d, tpl_index = %d\n", name, ret, s - 1);
    } else {
        // With count 5 and N = 3 the window is slots 3, 4 and 5. If N or count is 0 the start lies
        // past count, no check runs and the answer stays 0.
        for (int32_t s = WindowStart(count, N); s <= count; ++s) {
            ret = V == 0 ? ZvEnrollTipsTemplate_v2(capture, fid, static_cast<int16_t>(s), minArea, maxArea, unused, angle)
                         : ZvEnrollTipsTemplate_v3(capture, fid, static_cast<int16_t>(s), minArea, maxArea, unused, angle);
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...ret = %d, tpl_index = %d\n", name, ret, s - 1);
            // Stopping here keeps the refusal as the result; a later slot answering 0 would
            // otherwise overwrite it.
            if (ret < 0) break;
        }
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...overlap area, ret = %d, leave\n", name, ret);
    return ret;
}

int16_t ZvSlideEnrollTipsTemplate_v1(ST_SubTemplate* tpl, ST_SubTemplate* sample, uint32_t minArea, uint32_t maxArea,
                                     uint32_t unused, uint8_t angle) {
    // The numbering is one lower than in the enrolled-slot checks: this v1 applies the kV2 rule,
    // and the slide v2 below applies kV3.
    return SampleCheck(Rule::kV2, "ZvSlideEnrollTipsTemplate_v1", tpl, sample, minArea, maxArea, angle);
}

int16_t ZvSlideEnrollTipsTemplate_v2(ST_SubTemplate* tpl, ST_SubTemplate* sample, uint32_t minArea, uint32_t maxArea,
                                     uint32_t unused, uint8_t angle) {
    return SampleCheck(Rule::kV3, "ZvSlideEnrollTipsTemplate_v2", tpl, sample, minArea, maxArea, angle);
}

int16_t ZvSlideEnrollTipsTemplate(uint32_t tipsSwitch, int16_t count, ST_SubTemplate* tpl, ST_SubTemplate* sample,
                                  uint32_t minArea, uint32_t maxArea, uint8_t angle) {
    const char* name = "ZvSlideEnrollTipsTemplate";
    const int32_t N = static_cast<int32_t>(tipsSwitch & 0xFFu);
    const uint32_t V = tipsSwitch >> 16;
    int16_t ret = 0;
    ZvCostTimer t;
    ZvCostBegin(&t);
    for (int32_t s = WindowStart(count, N); s <= count; ++s) {
        // Any nonzero variant takes the graded kV3 rule here, including 1, which has no
        // single-check meaning in this function.
        ret = V == 0 ? ZvSlideEnrollTipsTemplate_v1(tpl, sample, minArea, maxArea, 0, angle)
                     : ZvSlideEnrollTipsTemplate_v2(tpl, sample, minArea, maxArea, 0, angle);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...ret = %d, tpl_index = %d\n", name, ret, s - 1);
        if (ret < 0) break;
    }
    ZV_LIB_COST_END(&t, "%s...ZvEnrollTipsTemplate cost time = %d ms\n", name);
    return ret;
}

int16_t ZvEnrollTipsAllTemplate(ST_SubTemplate* capture, int16_t fingerId, int16_t count, uint32_t unused1,
                                uint32_t maxArea, uint32_t unused2, uint8_t angle) {
    const char* name = "ZvEnrollTipsAllTemplate";
    int16_t ret = 0;
    ZvCostTimer t;
    ZvCostBegin(&t);
    // Goes through the slots from the first up to count with no window, so the cost grows with the
    // finger until one refuses. The 0 passed as minArea has no effect, since v1 has no lower area
    // bound.
    for (int32_t s = 1; s <= count; ++s) {
        ret = ZvEnrollTipsTemplate_v1(capture, fingerId, static_cast<int16_t>(s), 0, maxArea, 0, angle);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...ret = %d, tpl_index = %d\n", name, ret, s - 1);
        if (ret < 0) break;
    }
    ZV_LIB_COST_END(&t, "%s...ZvEnrollTipsTemplate cost time = %d ms\n", name);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...overlap area, ret = %d, leave\n", name, ret);
    return ret;
}

}  // extern "C"
