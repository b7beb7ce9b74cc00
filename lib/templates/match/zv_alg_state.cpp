/*
 * Builds and tears down the matcher's global state, turns FAR levels into score thresholds, and
 * reads and writes the shared parameter blocks. ZvInitAlgorithm tears down whatever exists, then
 * builds step by step; once a step fails the later ones are skipped and the same teardown runs
 * again. The verify and update level setters write gSensorInfor together with gAutoMatchLevel,
 * which holds the base level and the stricter level derived from it. Code that changes a level
 * directly in gSensorInfor would leave those derived values behind.
 */
#include "templates/match/zv_alg_state.h"

#include <cstring>

#include "core/zv_log.h"
#include "nn/zv_predict.h"
#include "templates/store/zv_match_state.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

const uint8_t gFarLevelScoreThr[ZV_FAR_LEVEL_NUM] = {0, 0,  0,  0,  1,  2,  3,  4,  4,  4,  4,
                                                     5, 5,  6,  7,  8,  8,  9,  10, 11, 12, 13,
                                                     14, 15, 16, 17, 18, 19, 20, 0,  0,  0};
// No entry is above its counterpart in the identify table, and from level 16 on the two are equal.
// Level 10 asks for 2 here and for 4 there.
const uint8_t gUpdateFarLevelScoreThr[ZV_FAR_LEVEL_NUM] = {0, 0,  0,  0,  0,  0,  0,  0,  0,  1,  2,
                                                           3, 4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                           14, 15, 16, 17, 18, 19, 20, 0,  0,  0};

}  // extern "C"

namespace {

// A setting taken only up to its limit; above it the old value stays and
// `refusal` (a literal without arguments) is logged.
void SetUpTo(uint16_t* setting, uint16_t v, uint16_t limit, const char* refusal) {
    // The limit itself is accepted: with a limit of 12, 12 is stored, while 13 is refused and the
    // earlier value stays.
    if (v <= limit) {
        *setting = v;
    } else {
        ZvLogOwnLine(ZV_LOG_ERROR, refusal);
    }
}

// The maximum is searched for because the tables end in zeros; taking the last entry would give 0
// instead of the 20 at level 28.
uint8_t TableMax(const uint8_t* table) {
    uint8_t m = 0;
    for (uint32_t i = 0; i < ZV_FAR_LEVEL_NUM; ++i) m = table[i] > m ? table[i] : m;
    return m;
}

uint8_t BoundedThr(const uint8_t* table, uint32_t level) {
    return level < ZV_FAR_LEVEL_NUM ? table[level] : TableMax(table);
}

// Levels 24 and up have no level in the table that is 5 points stricter;
// they get the strictest defined level, as the API's setters do.
uint8_t Raised(const uint8_t* table, uint32_t level) {
    // Identify level 11 has threshold 5, so 10 is wanted and the scan stops at level 18. Level 24
    // has 16 and would need 21, which the table lacks, so the scan runs out.
    const uint32_t want = static_cast<uint32_t>(BoundedThr(table, level)) + 5u;
    for (uint32_t r = level; r + 1 < ZV_FAR_LEVEL_NUM; ++r) {
        if (table[r + 1] >= want) return static_cast<uint8_t>(r + 1);
    }
    return ZV_FAR_LEVEL_MAX;
}

// Releases what the slots and the last probe own; the buffer block itself stays for the caller to
// free.
void FreeSlots(ST_TemplateBuffer* buf) {
    for (auto& s : buf->slots) ZvFreeSubTemplate(&s);
    ZvFreeSubTemplate(&buf->lastProbe);
}

// Gives each slot its own index as group and clears its finger and state. The stored sub-templates
// and writePos are not touched, which is why ZvInitTempalteBuf sets writePos itself.
void ResetBufOrder(ST_TemplateBuffer* buf) {
    for (uint8_t i = 0; i < ZV_TEMPLATE_BUFFER_SLOTS; ++i) {
        buf->slotGroup[i] = i;
        buf->slotHasMembers[i] = 0;
        buf->slotFingerId[i] = ZV_NONE_ID;
        buf->slotState[i] = 0;
    }
}

}  // namespace

extern "C" {

uint8_t ZvFarLevelScoreThr(uint32_t level) { return BoundedThr(gFarLevelScoreThr, level); }
uint8_t ZvUpdateFarLevelScoreThr(uint32_t level) { return BoundedThr(gUpdateFarLevelScoreThr, level); }
uint8_t ZvRaisedFarLevel(uint32_t level) { return Raised(gFarLevelScoreThr, level); }
uint8_t ZvRaisedUpdateFarLevel(uint32_t level) { return Raised(gUpdateFarLevelScoreThr, level); }

// Returns 0, -2 when the buffer cannot be allocated, or the error of the first sub-template that
// fails. In that last case the buffer stays in gTemplateBuffer, and ZvFreeTemplateBuf has to
// release it.
int32_t ZvInitTempalteBuf(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter.\n", "ZvInitTempalteBuf");
    ZvFreeTemplateBuf();  // an earlier buffer would otherwise be lost
    int32_t ret = 0;
    gTemplateBuffer = zvt::TakeBlock<ST_TemplateBuffer>(1);
    if (gTemplateBuffer == nullptr) {
        ret = -2;
    } else {
        ST_TemplateBuffer* buf = gTemplateBuffer;
        ResetBufOrder(buf);
        buf->writePos = 0;
        buf->lastMatchFingerId = ZV_NONE_ID;
        for (auto& s : buf->slots) {
            ret = ZvInitSubTemplate(&s);
            if (ret != 0) break;
        }
        if (ret == 0) ret = ZvInitSubTemplate(&buf->lastProbe);
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave, ret = %d\n", "ZvInitTempalteBuf", ret);
    return ret;
}

void ZvFreeTemplateBuf(void) {
    if (gTemplateBuffer == nullptr) return;
    // The slots go first, because their contents can only be reached through the block freed
    // below.
    FreeSlots(gTemplateBuffer);
    ResetBufOrder(gTemplateBuffer);
    ZvSafeFree(gTemplateBuffer);
    gTemplateBuffer = nullptr;
}

int32_t ZvResetTemplateBufOrder(void) {
    if (gTemplateBuffer != nullptr) ResetBufOrder(gTemplateBuffer);
    return 0;
}

// The pointers freed here are set to null, so ZvInitAlgorithm can call this both before building
// and after a partial build.
int32_t ZvDeinitAlgorithm(void) {
    // The network layer's teardown rule; the only place this layer reaches it.
    ZvReleaseNetModels(gSensorInfor.fakeDetectMode, gSensorInfor.nonFingerDetectVer, ZvIsWideSensorChip());
    if (gZorvaTempupdateInfor != nullptr) {
        // The record owns this sub-template, so it is released while the record still exists.
        ZvFreeSubTemplate(&gZorvaTempupdateInfor->updateVerifyTemplate);
        ZvSafeFree(gZorvaTempupdateInfor);
        gZorvaTempupdateInfor = nullptr;
    }
    ZvFreeEnrollTemplates();
    ZvFreeTemplateBuf();
    ZvSafeFree(gZorvaMatchPriority);
    gZorvaMatchPriority = nullptr;
    ZvSafeFree(gMultiAreaMatchList);
    gMultiAreaMatchList = nullptr;
    return 0;
}

// The FAR levels must already be in gSensorInfor, since the automatic level state is derived from
// them here. Later changes go through ZvSetVerifyFarLevel and ZvSetUpdateFarLevel, which refresh
// the derived values.
int32_t ZvInitAlgorithm(void) {
    const uint8_t level = gSensorInfor.farLevel;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter, algFarLevel = %d, thr = %d\n", "ZvInitAlgorithm", level,
           ZvFarLevelScoreThr(level));
    ZvDeinitAlgorithm();

    gAutoMatchLevel.failRunLimit = 6;
    gAutoMatchLevel.successRunLimit = 6;
    gAutoMatchLevel.continueFailMatchNum = 0;
    gAutoMatchLevel.continueSucessMatchNum = 0;
    gAutoMatchLevel.continueSucessUpdateNum = 0;
    gAutoMatchLevel.successFarLevel = level;
    gAutoMatchLevel.raisedFarLevel = ZvRaisedFarLevel(level);
    gAutoMatchLevel.baseFarLevel = level;
    gAutoMatchLevel.baseUpdateFarLevel = gSensorInfor.updateFarLevel;
    // The raise goes through the update table, so it can differ from the identify one: level 11
    // asks for 3 there, and the first level asking for 8 is 16, not 18.
    gAutoMatchLevel.raisedUpdateFarLevel = ZvRaisedUpdateFarLevel(gSensorInfor.updateFarLevel);
    gAutoMatchLevel.recallEn = 1;

    bool ok = true;
    gZorvaTempupdateInfor =
        zvt::TakeBlock<ST_ZorvaTempupdateInfor>(1);
    if (gZorvaTempupdateInfor == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitAlgorithm...create gUpdateScores FAIL!\n");
        ok = false;
    } else {
        // Finger ids index gEnrolledTemplate from 0, so having no finger needs a value of its own.
        gZorvaTempupdateInfor->updateFingerId = ZV_NONE_ID;
        if (ZvInitSubTemplate(&gZorvaTempupdateInfor->updateVerifyTemplate) != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvInitSubTemplate() err.\n", "ZvInitAlgorithm");
            ok = false;
        }
    }
    if (ok && ZvInitErollTemplate() != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvInitErollTemplate() err.\n", "ZvInitAlgorithm");
        ok = false;
    }
    if (ok) {
        gZorvaMatchPriority = zvt::TakeBlock<uint32_t>(ZV_PRIORITY_ENTRIES);
        if (gZorvaMatchPriority == nullptr) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitAlgorithm...create gZorvaMatchPriority FAIL!\n");
            ok = false;
        } else {
            ZvResetMatchPriority(gZorvaMatchPriority);
        }
    }
    if (ok) {
        gMultiAreaMatchList =
            zvt::TakeBlock<ST_MultiAreaMatchList>(1);
        ok = gMultiAreaMatchList != nullptr;
    }
    if (ok && ZvInitTempalteBuf() != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvInitTempalteBuf() err.\n", "ZvInitAlgorithm");
        ok = false;
    }
    if (!ok) {
        ZvDeinitAlgorithm();
        return -1;
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave, ret = 0\n", "ZvInitAlgorithm");
    return 0;
}

// Setting a level also ends an earlier raise: the working level is replaced and recallEn goes back
// to 1.
void ZvSetVerifyFarLevel(uint8_t level) {
    gSensorInfor.farLevel = level;
    gAutoMatchLevel.successFarLevel = level;
    gAutoMatchLevel.baseFarLevel = level;
    gAutoMatchLevel.raisedFarLevel = ZvRaisedFarLevel(level);
    gAutoMatchLevel.recallEn = 1;
}

// Leaves recallEn alone, so a raise of the verify level stays in force when only the update level
// changes.
void ZvSetUpdateFarLevel(uint8_t level) {
    gSensorInfor.updateFarLevel = level;
    gAutoMatchLevel.baseUpdateFarLevel = level;
    gAutoMatchLevel.raisedUpdateFarLevel = ZvRaisedUpdateFarLevel(level);
}

// Acts only when adjustMatchEn is exactly 1. The raised level was computed from the base level,
// not from the current one, so a second call does not raise it further.
void ZvRaiseVerifyFarLevel(void) {
    if (gSensorInfor.adjustMatchEn != 1) return;
    gSensorInfor.farLevel = gAutoMatchLevel.raisedFarLevel;
    gAutoMatchLevel.recallEn = 0;
}

uint8_t ZvGetAlgFarLevel(void) { return gSensorInfor.farLevel; }

void ZvGetVerifyFarLevel(uint8_t* level, uint8_t* threshold) {
    if (level != nullptr) *level = gSensorInfor.farLevel;
    if (threshold != nullptr) *threshold = ZvFarLevelScoreThr(gSensorInfor.farLevel);
}

// Sets smallSensor along with the size, so the two stay in step. Only the three exact squares
// count as small: 56 by 52 gives 0.
void ZvSetSensorColsRows(int16_t cols, int16_t rows) {
    gSensorInfor.width = cols;
    gSensorInfor.height = rows;
    gSensorInfor.smallSensor =
        ((cols == 56 && rows == 56) || (cols == 52 && rows == 52) || (cols == 50 && rows == 50)) ? 1 : 0;
}

void ZvSetEnrollMaxTpl(int32_t n) { gSensorInfor.enrollMaxTplCount = n; }
void ZvSetFpAlgMaxTpl(int32_t n) { gSensorInfor.alg_max_tpl_count = n; }
// Modes 0 to 4 are kept; a higher one becomes 1 and is not clamped to 4.
void ZvSetAlgoMode(uint8_t mode) { gSensorInfor.algoMode = mode < 5 ? mode : 1; }
void ZvSetForeignBodyAttackSwitch(uint8_t v) { gSensorInfor.foreignBodyAttack = v != 0 ? 1 : 0; }
void ZvSetSpaEn(uint8_t v) { gSensorInfor.spaEn = v; }
void ZvUpdateTemplateOutsideEn(uint8_t v) { gSensorInfor.updateTemplateOutsideEn = v; }
void ZvSetUpdateTemplateThreshold(int16_t v) { gSensorInfor.updateTemplateThreshold = v; }
void ZvSetUpdateTemplateAreaThreshold(int16_t v) { gSensorInfor.updateTemplateAreaThreshold = v; }
void ZvSetImprovedFrrEn(void) { gSensorInfor.improvedFrrEn = 1; }
void ZvSetImprovedLevel(uint8_t v) { gSensorInfor.improvedLevel = v; }
void ZvSetTemplateBuffEn(uint8_t v) { gSensorInfor.templateBuffEn = v; }
void ZvSetMultiAreaMatchEn(uint8_t v) { gSensorInfor.multiAreaMatchEn = v; }
void ZvSetBadPixBitRef(uint8_t v) { gSensorInfor.badPixBitRef = v; }
void ZvSetBinImageEnhance(uint8_t v) { gSensorInfor.binImageEnhance = v; }
void ZvSetNonFingerDetectVer(uint8_t v) { gSensorInfor.nonFingerDetectVer = v; }
void ZvSetFakeFingerDetectMode(uint8_t v) { gSensorInfor.fakeDetectMode = v; }
void ZvSetImageStretchEn(uint8_t v) { gSensorInfor.imageStretchEn = v; }
void ZvSetClassifierOn(uint8_t v) { gSensorInfor.classifierOn = v; }
void ZvSetNegativeTemplateBuffEn(uint8_t v) { gSensorInfor.negativeTemplateBuffEn = v; }
void ZvSetMulTemplateCrossCheckEn(uint8_t v) { gSensorInfor.mulTemplateCrossCheckEn = v; }
void ZvSetAdjustMatchEn(uint8_t v) { gSensorInfor.adjustMatchEn = v; }

void ZvSetChipCode(uint16_t code) { SetUpTo(&gChipCode, code, 12, ZV_LIB_PREFIX "There is no such chip!!\n"); }

uint16_t ZvGetChipCode(void) { return gChipCode; }
void ZvSetChipIndex(uint16_t index) { gChipIndex = index; }
void ZvSetModuleType(uint16_t type) { gModuleType = type; }
void ZvSetValidBitRef(uint8_t v) { gValidBitRef = v != 0 ? 1 : 0; }
uint8_t ZvGetValidBitRef(void) { return gValidBitRef; }
// Writes the global gBadPixBitRef, whereas ZvSetBadPixBitRef writes the similarly named field of
// gSensorInfor; neither updates the other.
void ZvSetBadPixMaskEn(uint8_t v) { gBadPixBitRef = v; }
uint8_t ZvGetBadPixMaskEn(void) { return gBadPixBitRef; }

// Each value is judged on its own and silently ignored outside its range, whose ends are excluded:
// curvThr is taken from 11 to 29, while 10 and 30 leave the old value.
void ZvSetContrCurvThr(float contrThr, uint32_t curvThr) {
    if (contrThr > 0.001f && contrThr < 0.2f) gAlgInfor.contrThr = contrThr;
    const float curv = static_cast<float>(curvThr);
    if (curv > 10.0f && curv < 30.0f) gAlgInfor.curvThr = static_cast<int32_t>(curvThr);
}

// The two values can differ: with 400 the cap is refused and gMaxFeatureNum stays as it was, while
// featureNumLimit becomes 400.
void ZvSetMaxFeatureNum(uint16_t n) {
    ZvSetFeatureNumCap(n);
    gSensorInfor.featureNumLimit = n;
}

void ZvSetFeatureNumCap(uint16_t n) {
    SetUpTo(&gMaxFeatureNum, n, 300, ZV_LIB_PREFIX "The maximum feature num of setting is too large!\n");
}

uint16_t ZvGetMaxFeatureNum(void) { return gMaxFeatureNum; }
uint16_t ZvGetDefaultMaxFeatureNum(void) { return 160; }

void ZvGetAlgInfor(ST_AlgInfor* out) {
    if (out != nullptr) *out = gAlgInfor;
}

uint8_t ZvSetNonFingerSensitivity(uint8_t param, uint8_t sensitivity) {
    static const float kThr[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    gNonFingerParamSel = param;
    // Sensitivity 0 to 8 selects 0.1 to 0.9, and anything higher uses 0.5, the same as 4. The
    // return value is the argument as given, so it does not show that the fallback was used.
    gNonFingerProbThr = sensitivity <= 8 ? kThr[sensitivity] : 0.5f;
    return sensitivity;
}

uint32_t ZvGetMatchScore(void) {
    // Both conditions must hold; chip code 10 in another mode still reads gVerifyScores.
    if (gSensorInfor.algoMode == 4 && gChipCode == 10) return gVerifyScoresAlt;
    return gVerifyScores;
}

void ZvClearMatchScore(void) { gVerifyScores = 0; }

int32_t ZvGetMatchTransform(ST_HMatrix* out) {
    if (out == nullptr) return -1;
    *out = gVerifyHMatrix;
    return 0;
}

void ZvClearMatchTransform(void) { gVerifyHMatrix = ST_HMatrix{}; }
uint32_t ZvGetVerifyFingerId(void) { return gVerifyFingerId; }
uint32_t ZvGetVerifyTemplateId(void) { return gVerifyTemplateId; }
uint32_t ZvGetUpdateTemplateId(void) { return gUpdateTemplateId; }
// Resets to 0, unlike the two template ids, which go to ZV_NONE_ID. As 0 is also a usable finger
// index, the id alone does not prove a match.
void ZvClearVerifyFingerId(void) { gVerifyFingerId = 0; }
void ZvClearVerifyTemplateId(void) { gVerifyTemplateId = ZV_NONE_ID; }
void ZvClearUpdateTemplateId(void) { gUpdateTemplateId = ZV_NONE_ID; }

void ZvGetFeatureNum(int32_t* maxNum, int32_t* minNum) {
    if (maxNum != nullptr) *maxNum = gFeatureMaxNum;
    if (minNum != nullptr) *minNum = gFeatureMinNum;
}

int32_t ZvClearFeatureNum(void) {
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    return 0;
}

// Answers 0 both for an id outside the finger table and for a finger without an enrolled template.
uint16_t ZvGetCurrentSubtemplatesNum(uint8_t fingerId) {
    if (fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) return 0;
    return static_cast<uint16_t>(gEnrolledTemplate[fingerId]->currentSubtemplatesNum);
}

// The image must hold width times height bytes. A null image gives 0xFFFFFFFF, which no percentage
// can equal, and an empty frame gives 0 before the division is reached.
uint32_t ZvGetValidPixelPercent(const uint8_t* image) {
    if (image == nullptr) return static_cast<uint32_t>(-1);
    // Going through 16 bits keeps each side at 65535 or less, so the 64-bit product cannot
    // overflow.
    const uint32_t cols = static_cast<uint16_t>(gSensorInfor.width);
    const uint32_t rows = static_cast<uint16_t>(gSensorInfor.height);
    const uint64_t total = static_cast<uint64_t>(cols) * rows;
    if (total == 0) return 0;
    uint64_t count = 0;
    // Both bounds count as valid, so the lowest 11 and the highest 12 grey values are left out.
    for (uint64_t i = 0; i < total; ++i) count += (image[i] >= 11 && image[i] <= 243) ? 1u : 0u;
    // Multiplying first keeps the fraction: 5000 of 6400 pixels give 500000 / 6400 = 78, where
    // dividing first would give 0.
    return static_cast<uint32_t>(count * 100u / total);
}

void ZvClearByte(uint8_t* p) {
    if (p != nullptr) *p = 0;
}

}  // extern "C"
