// Setters of the configuration record and of the shared parameter blocks,
// getters and constants.
#include <cstring>
#include <initializer_list>

#include "api/zv_api_sensor.h"
#include "api/zv_api_state.h"
#include "core/zv_far_level.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"

namespace {

// The record the setters write, or NULL (logged) when the library has not
// been created: a setter called then changes nothing. Every setter says a
// setting changed, through here or itself.
ST_ZorvaConfigInfo* Cfg(const char* name) {
    // Reported before the record is checked, so a call that sets nothing still counts as a change.
    // Setters that go through Cfg need no report of their own.
    ZvSettingChanged();
    if (gZorvaConfigInfo == nullptr)
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...config info is NULL, nothing set\n", name);
    // Callers must test the result before they write to it; the missing record has already been
    // logged under the setter's name.
    return gZorvaConfigInfo;
}

// Ties the limit hosts compile against to the one BoundedFarLevel enforces. If only one of them
// were changed, the build would stop here.
static_assert(int{ZORVA_FAR_LEVEL_MAX} == int{ZV_FAR_LEVEL_MAX}, "the public highest FAR level is the library's");

// FAR levels beyond the score tables are stored as the strictest level.
zv_far_t BoundedFarLevel(zv_far_t level, const char* name) {
    // The highest level itself is still accepted; only values above it are logged and clamped.
    if (level <= ZV_FAR_LEVEL_MAX) return level;
    ZV_LIB_LOG(ZV_LOG_WARN, "%s...far level %d > %d, set %d\n", name, level, ZV_FAR_LEVEL_MAX,
           ZV_FAR_LEVEL_MAX);
    return ZvClampFarLevel(level);
}

// (int)(scale * 100) into the u16 area gates; values the integer cannot
// hold are clamped instead of converted out of range.
uint16_t AreaPercent(float scale) {
    const float p = scale * 100.0f;
    // Written as a negated comparison so that NaN gives 0 as well as zero and negative scales; a
    // plain p <= 0 test would let NaN through to the cast.
    if (!(p > 0.0f)) return 0;
    if (p >= 65535.0f) return 65535;
    // The fraction is cut off, not rounded: a scale of 0.125 gives 12.5 and is stored as 12, while
    // 0.5 gives 50.
    return static_cast<uint16_t>(static_cast<int32_t>(p));
}

bool IsOneOf(uint32_t v, std::initializer_list<uint32_t> list) {
    for (uint32_t x : list)
        if (x == v) return true;
    return false;
}

// Detector tuning for a sensor geometry; first matching row wins.
void TuneDetector(uint32_t cols, uint32_t rows) {
    // The feature limit for branches that do not choose their own; two branches below raise it to
    // 200.
    uint16_t cap = 160;
    if (cols == 96 && rows == 96) {
        // Only the contrast threshold is set for 96 x 96. The curvature threshold keeps the value
        // it had before the call.
        gAlgInfor.contrThr = 0.08f;
    } else if ((cols == 64 && rows == 80) || (cols == 80 && rows == 64)) {
        // Both thresholds are written straight into gAlgInfor here, so these two sizes do not pass
        // through ZvSetContrCurvThr as the later ones do.
        gAlgInfor.contrThr = 0.02f;
        gAlgInfor.curvThr = 15;
    } else if ((cols == 64 && rows == 64) || (cols == 64 && rows == 128) || (cols == 80 && rows == 128) ||
               (cols == 88 && rows == 88) || (cols == 128 && rows == 64) || (cols == 128 && rows == 80)) {
        ZvSetContrCurvThr(0.02f, 15);
    } else if (cols == 56 && rows == 56) {
        ZvSetContrCurvThr(0.02f, 20);
    } else if ((cols == 52 && rows == 52) || (cols == 50 && rows == 50)) {
        ZvSetContrCurvThr(0.01f, 20);
    } else if ((cols == 80 && rows == 120) || (cols == 80 && rows == 134) || (cols == 120 && rows == 80) ||
               (cols == 134 && rows == 80)) {
        ZvSetContrCurvThr(0.02f, 15);
        // These sizes share their thresholds with the 64 x 64 group and differ from it only in the
        // feature limit, 200 instead of 160.
        cap = 200;
    } else if (IsOneOf(cols, {36, 40, 48, 112, 120, 128}) && IsOneOf(rows, {36, 40, 48, 112, 120, 128})) {
        // Cols and rows are tested separately, so mixed pairs match too: 112 x 48 lands here,
        // while 120 x 80 was already taken by the branch above.
        ZV_LIB_LOG(ZV_LOG_INFO, "Image size: %d x %d\n\n", cols, rows);
        ZvSetContrCurvThr(0.01f, 10);  // the curvature is refused by the range check and stays
    } else {
        // Sizes named in no branch, 100 x 100 for example, get the highest contrast threshold
        // passed to ZvSetContrCurvThr and the larger feature limit.
        ZvSetContrCurvThr(0.04f, 15);
        cap = 200;
    }
    // Reached from every branch, so each geometry change replaces the feature limit set earlier.
    ZvSetMaxFeatureNum(cap);
}

// The body the setters share: once a record is known to exist, the value
// goes through the setter's rule (`bound`, when it has one), into the field
// and to its mirror in the algorithm's state. The record, or NULL (nothing
// set) when there is none.
ST_ZorvaConfigInfo* SetMirrored(const char* name, uint8_t ST_ZorvaConfigInfo::*field, uint8_t v,
                                void (*mirror)(uint8_t), uint8_t (*bound)(uint8_t, const char*) = nullptr) {
    ST_ZorvaConfigInfo* c = Cfg(name);
    if (c == nullptr) return nullptr;
    // The bound runs before both writes, so the record and the mirror receive the same value. A
    // fake-finger mode of 7, for instance, reaches both as 2.
    if (bound != nullptr) v = bound(v, name);
    c->*field = v;
    mirror(v);
    // Returning the record lets a caller fill related fields without a second Cfg call, which
    // would report another change.
    return c;
}

// The non-finger classifier has versions 0 and 1.
uint8_t BoundedNonFingerVer(uint8_t ver, const char* name) {
    // Larger versions fall back to 1, not 0: asking for version 5 selects version 1 and logs a
    // warning.
    if (ver <= 1) return ver;
    ZV_LIB_LOG(ZV_LOG_WARN, "%s...err: ver > 1, set ver = 1\n", name);
    return 1;
}

// The fake-finger modes end at 2.
uint8_t BoundedFakeMode(uint8_t mode, const char*) { return mode > 2 ? 2 : mode; }

// A template count: the record keeps its low byte, the mirror the value.
void SetTplCount(const char* name, uint8_t ST_ZorvaConfigInfo::*field, int32_t n, void (*mirror)(int32_t)) {
    ST_ZorvaConfigInfo* c = Cfg(name);
    if (c == nullptr) return;
    // A count of 300 leaves 44 in the record, while the mirror receives 300; the two agree for
    // counts from 0 to 255.
    c->*field = static_cast<uint8_t>(n);
    mirror(n);
}

// An area scale with the percentage the area gates compare: 0, or -1
// without a record.
int32_t SetAreaScale(const char* name, float ST_ZorvaConfigInfo::*scale, uint16_t ST_ZorvaConfigInfo::*area,
                     float v) {
    ST_ZorvaConfigInfo* c = Cfg(name);
    if (c == nullptr) return -1;
    // The scale is kept exactly as given, even when AreaPercent clamps it: a scale of -1 stays -1
    // in the record while the area becomes 0.
    c->*scale = v;
    c->*area = AreaPercent(v);
    return 0;
}

// Writes a constant text into a caller buffer of `capacity` bytes.
int32_t PutText(char* out, uint32_t capacity, const char* text, size_t bytes) {
    // A text that does not fit is refused whole and nothing is written. The byte count is the
    // caller's: the 8 given for "v1.5.68" covers seven characters and the terminator, so a
    // capacity of 7 fails.
    if (out == nullptr || capacity < bytes) return -1;
    std::memcpy(out, text, bytes);
    return 0;
}

// The non-finger version and the fake-finger mode with the other fields
// their setters take.
ST_ZorvaConfigInfo* SetNonFingerVer(const char* name, uint8_t ver) {
    // Shared by the setter that takes only a version and the one that also takes parameters, so
    // both apply the same limit and mirror.
    return SetMirrored(name, &ST_ZorvaConfigInfo::nonFingerDetectVer, ver, ZvSetNonFingerDetectVer,
                       BoundedNonFingerVer);
}

ST_ZorvaConfigInfo* SetFakeMode(const char* name, uint8_t mode) {
    return SetMirrored(name, &ST_ZorvaConfigInfo::fakeDetectMode, mode, ZvSetFakeFingerDetectMode, BoundedFakeMode);
}

}  // namespace

extern "C" {

// ---- setters with rules ----

void zorva_IcInfoSwitch(uint8_t chip) {
    // Does not go through Cfg, as the chip is not stored in the configuration record; the change
    // therefore has to be reported here.
    ZvSettingChanged();
    // The chip is held in the SPI instance as well as in the library's chip code and index, so all
    // of them are set together. Without an SPI instance this step does nothing and the other two
    // still run.
    ZvApiSensorSetChip(chip);
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_set_icinfo %d\n\n", chip);
    ZvSetChipCode(chip);
    ZvSetChipIndex(chip);
}

void zorva_SetFpSensorColsRows(uint8_t cols, uint8_t rows) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    if (c == nullptr) return;
    ZvSetSensorColsRows(cols, rows);
    // The record must have the new size before the buffers are re-created below, because they are
    // sized from the configuration.
    c->cols = cols;
    c->rows = rows;
    ZvApiSensorSetGeometry(cols, rows);
    // This replaces detector thresholds and the feature limit, so a host that wants its own limit
    // must call zorva_SetMaxFeatureNum after setting the geometry.
    TuneDetector(cols, rows);
    // Buffers made for another size would be read past their end by code
    // that works on the new one: they follow the geometry.
    if (g_fp_image_buf != nullptr && g_fp_image_buf->size != static_cast<uint32_t>(cols) * rows) {
        if (zorva_CreateZorvaImgeBufInstance() == nullptr)
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...image buffers not re-sized, released\n", __func__);
    }
}

void zorva_SetModuleType(uint16_t type) {
    ZvSettingChanged();
    ZvSetModuleType(type);
}

void zorva_SetTransferBytesMax(uint32_t n) {
    ZvSettingChanged();
    ZvApiSensorSetTransferBytesMax(n);
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_SetTransferBytesMax : %d\n", n);
}

void zorva_SetAlgFarLevel(zv_far_t level) {
    // The level is bounded first, then stored and mirrored as the verify level. The update level
    // has its own field and mirror, so changing one leaves the other alone.
    SetMirrored(__func__, &ST_ZorvaConfigInfo::algFarLevel, level, ZvSetVerifyFarLevel, BoundedFarLevel);
}

void zorva_SetUpdateTemplateFarLevel(zv_far_t level) {
    SetMirrored(__func__, &ST_ZorvaConfigInfo::updateTemplateFarLevel, level, ZvSetUpdateFarLevel, BoundedFarLevel);
}

void zorva_SetAlgoMode(uint8_t mode) { SetMirrored(__func__, &ST_ZorvaConfigInfo::algoMode, mode, ZvSetAlgoMode); }

void zorva_SetNonFingerDetect(uint8_t ver, uint8_t param1, uint8_t param2) {
    ST_ZorvaConfigInfo* c = SetNonFingerVer(__func__, ver);
    // Without a record the version was not set either, so the parameters are dropped with it.
    if (c == nullptr) return;
    // The two parameters go into the record only; zorva_SetNonFingerDetectParameter also hands
    // them to ZvSetNonFingerSensitivity.
    c->nonFingerDetectParam1 = param1;
    c->nonFingerDetectParam2 = param2;
}

void zorva_SetNonFingerDetectVer(uint8_t ver) { SetNonFingerVer(__func__, ver); }

void zorva_SetFakeFingerDetect(uint8_t mode, uint8_t method, uint8_t sensitivity) {
    // The mode is limited to 2 on the way in, while method and sensitivity are stored as given.
    ST_ZorvaConfigInfo* c = SetFakeMode(__func__, mode);
    if (c == nullptr) return;
    c->fakeDetectMethod = method;
    c->fakeDetectSensitivity = sensitivity;
}

void zorva_SetTrueFalseFingerDetect(uint8_t mode) { SetFakeMode(__func__, mode); }

void zorva_SetNonFingerDetectParameter(uint8_t param1, uint8_t param2) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    if (c == nullptr) return;
    c->nonFingerDetectParam1 = param1;
    c->nonFingerDetectParam2 = param2;
    // Called only once the record is known to exist, so the sensitivity does not change while the
    // record is missing.
    ZvSetNonFingerSensitivity(param1, param2);
}

int32_t zorva_SetImageValidAreaScale(float scale) {
    // Writes two fields: the scale itself and validArea as a whole percentage. The verify variant
    // below does the same with its own pair, so enrolment and verification values can differ.
    return SetAreaScale(__func__, &ST_ZorvaConfigInfo::imageValidAreaScale, &ST_ZorvaConfigInfo::validArea, scale);
}

int32_t zorva_SetImageVerifyValidAreaScale(float scale) {
    return SetAreaScale(__func__, &ST_ZorvaConfigInfo::imageVerifyValidAreaScale, &ST_ZorvaConfigInfo::verifyValidArea,
                        scale);
}

void zorva_SetEnrollMaxTpl(int32_t n) {
    SetTplCount(__func__, &ST_ZorvaConfigInfo::enrollMaxTpl, n, ZvSetEnrollMaxTpl);
}

void zorva_SetFpAlgMaxTpl(int32_t n) {
    SetTplCount(__func__, &ST_ZorvaConfigInfo::fpAlgMaxTpl, n, ZvSetFpAlgMaxTpl);
}

void zorva_SetOptimizeIdentifyLevel(uint8_t level, uint8_t scoreThr, uint8_t qualityThr) {
    // The three values are globals outside the record, so they can be set before the library is
    // created.
    ZvSettingChanged();
    optimizeIdentifyLevel = level;
    optimizeScoreThr = scoreThr;
    optimizeQualityThr = qualityThr;
}

void zorva_SetMaxFeatureNum(uint16_t n) {
    ZvSettingChanged();
    ZvSetMaxFeatureNum(n);
}

// ---- setters with a mirror in gSensorInfor ----

#define ZV_MIRROR_SETTER(name, field, mirror)          \
    void name(uint8_t v) {                             \
        ST_ZorvaConfigInfo* c = Cfg(#name);            \
        if (c == nullptr) return;                      \
        c->field = v;                                  \
        mirror(v);                                     \
    }

// Each setter from this macro stores the value unbounded in its field and then passes it to its
// mirror. Without a record neither happens, which keeps the two from drifting apart.
ZV_MIRROR_SETTER(zorva_SetForeignBodyAttackSwitch, foreignBodyAttackSwitch, ZvSetForeignBodyAttackSwitch)
ZV_MIRROR_SETTER(zorva_SpaEn, spaEn, ZvSetSpaEn)
ZV_MIRROR_SETTER(zorva_SetImageStretchEn, imageStretchEn, ZvSetImageStretchEn)
ZV_MIRROR_SETTER(zorva_SetClassifierOn, classifierOn, ZvSetClassifierOn)
ZV_MIRROR_SETTER(zorva_SetNegativeTemplateBuffEn, negativeTemplateBuffEn, ZvSetNegativeTemplateBuffEn)
ZV_MIRROR_SETTER(zorva_SetMulTemplateCrossCheckEn, mulTemplateCrossCheckEn, ZvSetMulTemplateCrossCheckEn)
ZV_MIRROR_SETTER(zorva_SetAdjustMatchEn, adjustMatchEn, ZvSetAdjustMatchEn)
ZV_MIRROR_SETTER(zorva_UpdateTemplateOutsideEn, updateTemplateOutsideEn, ZvUpdateTemplateOutsideEn)
ZV_MIRROR_SETTER(zorva_SetTemplateBuffEn, templateBuffEn, ZvSetTemplateBuffEn)
ZV_MIRROR_SETTER(zorva_SetMultiAreaMatchEn, multiAreaMatchEn, ZvSetMultiAreaMatchEn)
ZV_MIRROR_SETTER(zorva_SetBinImageEnhance, binImageEnhance, ZvSetBinImageEnhance)

#undef ZV_MIRROR_SETTER

void zorva_SetBadPixBitRef(uint8_t v) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    if (c == nullptr) return;
    c->badPixBitRef = v;
    // One value drives two mirrors: the reference as given, and the mask enable, which receives
    // the same number and not a separate flag.
    ZvSetBadPixBitRef(v);
    ZvSetBadPixMaskEn(v);
}

void zorva_SetValidBitRef(uint8_t v) {
    // The record has no part in this setter or the ones after it up to zorva_SetImprovedLevel, so
    // each reports the change itself.
    ZvSettingChanged();
    ZvSetValidBitRef(v);
}
void zorva_SetUpdateTemplateThreshold(uint16_t v) {
    ZvSettingChanged();
    // The library side takes a signed 16-bit value, so 0 to 32767 is the range that arrives
    // unchanged.
    ZvSetUpdateTemplateThreshold(static_cast<int16_t>(v));
}
void zorva_SetUpdateTemplateAreaThreshold(uint16_t v) {
    ZvSettingChanged();
    ZvSetUpdateTemplateAreaThreshold(static_cast<int16_t>(v));
}
void zorva_SetImprovedFrrEn(uint8_t) {
    ZvSettingChanged();
    ZvSetImprovedFrrEn();
}
void zorva_SetImprovedLevel(uint8_t v) {
    ZvSettingChanged();
    ZvSetImprovedLevel(v);
}

// ---- plain configuration setters ----

#define ZV_FIELD_SETTER(name, type, field)  \
    void name(type v) {                     \
        ST_ZorvaConfigInfo* c = Cfg(#name); \
        if (c != nullptr) c->field = v;     \
    }
// Same as the macro above, except that the host learns of a missing record through -1 and not from
// the log alone.
#define ZV_FIELD_SETTER_RET(name, type, field) \
    int32_t name(type v) {                     \
        ST_ZorvaConfigInfo* c = Cfg(#name);    \
        if (c == nullptr) return -1;           \
        c->field = v;                          \
        return 0;                              \
    }

// These setters write one field with no limit and no mirror. A value that needs either belongs in
// SetMirrored or a setter written out in full, such as zorva_SetRescanOverlapAreaThreshold.
ZV_FIELD_SETTER(zorva_VerifyQuicklyEn, uint8_t, verifyQuicklyEn)
ZV_FIELD_SETTER(zorva_SetFilterEnhanceEn, uint8_t, filterEnhanceEn)
ZV_FIELD_SETTER(zorva_SetFilterEnhanceThreshold, uint8_t, filterEnhanceThreshold)
ZV_FIELD_SETTER(zorva_SetEnrollmentTipsEn, uint32_t, enrollmentTipsEn)
ZV_FIELD_SETTER(zorva_SetImageQualityScore, uint8_t, imageQualityScore)
ZV_FIELD_SETTER(zorva_SetImageVerifyQualityScore, uint8_t, imageVerifyQualityScore)
ZV_FIELD_SETTER(zorva_EnrollmentDuplicateCheckEn, uint8_t, enrollmentDuplicateCheckEn)
ZV_FIELD_SETTER_RET(zorva_SetImageValidCondScale, uint8_t, imageValidCondScale)
ZV_FIELD_SETTER_RET(zorva_SetImageVerifyValidCondScale, uint8_t, imageVerifyValidCondScale)
ZV_FIELD_SETTER_RET(zorva_SetEnrollPhyAreaThreshold, uint16_t, enrollPhyAreaThr)
ZV_FIELD_SETTER_RET(zorva_SetNormalImageAreaThreshold, uint16_t, normalImageAreaThr)
ZV_FIELD_SETTER_RET(zorva_SetPhyAreaThreshold, uint16_t, phyAreaThr)
ZV_FIELD_SETTER_RET(zorva_SetWetPercentThreshold, uint32_t, wetPercentThr)
ZV_FIELD_SETTER_RET(zorva_SetMcuInterrupMode, uint8_t, mcuInterruptMode)
ZV_FIELD_SETTER(zorva_EnrollNonFingerDetect, uint8_t, enrollNonFingerDetect)
ZV_FIELD_SETTER(zorva_EnrollNonFingerDetectNet, uint8_t, enrollNonFingerDetectNet)
ZV_FIELD_SETTER(zorva_IdentifyNonFingerDetect, uint8_t, identifyNonFingerDetect)
ZV_FIELD_SETTER(zorva_SetImproveFeatureEn, uint8_t, improveFeatureEn)
ZV_FIELD_SETTER(zorva_SetAbnormalImgDetectMode, uint8_t, abnormalImgDetectMode)
ZV_FIELD_SETTER(zorva_SetReservedParam, uint8_t, reservedParam)
ZV_FIELD_SETTER(zorva_SetSlideFastEnrollEn, uint8_t, slideFastEnrollEn)
ZV_FIELD_SETTER(zorva_SetForceIdentifyEnable, uint8_t, forceIdentifyEnable)
ZV_FIELD_SETTER(zorva_SetImageRepeatMode, uint8_t, image_repeat_mode)
ZV_FIELD_SETTER(zorva_SetNormalImageRescanCnt, uint8_t, normalImageRescanCnt)
ZV_FIELD_SETTER(zorva_SetImageSaveEn, uint8_t, imageSaveEn)
ZV_FIELD_SETTER(zorva_SetOneSlideEnrollMaxTpls, uint8_t, oneSlideEnrollMaxTpls)
ZV_FIELD_SETTER(zorva_SetSlideEnrollArealapThreshold, uint8_t, slideEnrollArealapThreshold)
ZV_FIELD_SETTER(zorva_SetSlideEnrollSpeedThreshold, uint8_t, slideEnrollSpeedThreshold)
ZV_FIELD_SETTER(zorva_SetSlideVerifySpeedThreshold, uint8_t, slideVerifySpeedThreshold)
ZV_FIELD_SETTER(zorva_SetSmallAreaImageUpdateEn, uint8_t, smallAreaImageUpdateEn)
ZV_FIELD_SETTER(zorva_SetCoverFactor, float, coverFactor)
ZV_FIELD_SETTER(zorva_SetImageNoiseFilter, uint8_t, imageNoiseFilter)

#undef ZV_FIELD_SETTER
#undef ZV_FIELD_SETTER_RET

void zorva_FilterEnhance(uint8_t en, uint8_t thr) {
    // Sets in one call the two fields that zorva_SetFilterEnhanceEn and
    // zorva_SetFilterEnhanceThreshold write separately; the last call wins.
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    if (c == nullptr) return;
    c->filterEnhanceEn = en;
    c->filterEnhanceThreshold = thr;
}

void zorva_SetEnrollmentTipsParameter(uint32_t minArea, uint32_t maxArea, uint8_t delta, uint8_t angle) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    if (c == nullptr) return;
    // The values are stored unchecked, and the minimum is not compared with the maximum. The tips
    // switch is a separate field and stays as it was.
    c->tipsMinArea = minArea;
    c->tipsMaxArea = maxArea;
    c->tipsDelta = delta;
    c->tipsAngle = angle;
}

void zorva_SetDirtyParameter(uint8_t area, uint8_t quality, uint8_t cond) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    if (c == nullptr) return;
    c->dirtyAreaThr = area;
    c->dirtyQualityThr = quality;
    c->dirtyCondThr = cond;
}

void zorva_IdentifyNonFingerDetectNet(uint8_t v) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    // Any non-zero input is stored as 2, so code reading the field sees 0 or 2 from this setter
    // and not the number passed in.
    if (c != nullptr) c->identifyNonFingerDetectNet = v == 0 ? 0 : 2;
}

void zorva_SetImageRescanCnt(uint8_t v) {
    // The mirror here is the slide-enrol side of the sensor layer, not the algorithm's state.
    SetMirrored(__func__, &ST_ZorvaConfigInfo::imageRescanCnt, v, ZvApiSlideSetRescanCnt);
}

void zorva_SetRescanOverlapAreaThreshold(uint8_t v) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    // Limited to 100 without a log entry: 130 is stored as 100.
    if (c != nullptr) c->rescanOverlapAreaThreshold = v > 100 ? 100 : v;
}

void zorva_SetSlideEnrollEn(uint8_t v) {
    SetMirrored(__func__, &ST_ZorvaConfigInfo::slideEnrollEn, v, ZvApiSlideSetEnrollEn);
}

void zorva_SetSlideEnrollOption(uint8_t v) {
    SetMirrored(__func__, &ST_ZorvaConfigInfo::slideEnrollOption, v, ZvApiSlideSetEnrollOption);
}

void zorva_SetMLOGOEnhance(uint8_t v) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    // Normalised to 0 or 1, so a host passing 5 leaves 1 in the field.
    if (c != nullptr) c->mlogoEnhance = v != 0 ? 1 : 0;
}

void zorva_SetImageContrastEnhance(uint8_t en, uint8_t colMargin, uint8_t rowMargin) {
    ST_ZorvaConfigInfo* c = Cfg(__func__);
    if (c == nullptr) return;
    // Only the switch is normalised; the margins are stored as given, even when it is off.
    c->contrastEnhanceEn = en != 0 ? 1 : 0;
    c->contrastEnhanceColMargin = colMargin;
    c->contrastEnhanceRowMargin = rowMargin;
}

void zorva_SetSlideEnrollGetImageCnt(uint8_t v) {
    ZvSettingChanged();
    // Kept in a global and also passed to the slide instance, so the chosen count is not lost when
    // no instance exists yet.
    gSlideGetImageCnt = v;
    ZvApiSlideSetGetImageCnt(v);
}

// ---- getters and constants ----

int32_t zorva_GetAlgoApiVersion(char* out, uint32_t capacity) { return PutText(out, capacity, "v1.5.68", 8); }
int32_t zorva_GetAlgoCoreVersion(char* out, uint32_t capacity) { return PutText(out, capacity, "", 1); }
int32_t zorva_GetNoneFingerVersion(char* out, uint32_t capacity) { return PutText(out, capacity, "", 1); }
int32_t zorva_GetFakeFingerVersion(char* out, uint32_t capacity) { return PutText(out, capacity, "", 1); }
int32_t zorva_GetClassifierVersion(char* out, uint32_t capacity) { return PutText(out, capacity, "", 1); }
int32_t zorva_GetClassifierInfo(char* out, uint32_t capacity) {
    static const char kInfo[] = "Zorva ALG fp_classify v2.0.0.2 Alpha";
    return PutText(out, capacity, kInfo, sizeof(kInfo) - 1);
}
// A constant that matches the starting limit in TuneDetector. It does not follow the geometry,
// which can raise the limit to 200, nor calls to zorva_SetMaxFeatureNum.
uint8_t zorva_GetDefaultMaxFeatureNum(void) { return 160; }
void zorva_SetMaxMatchNum(uint32_t v) {
    ZvSettingChanged();
    // Stored as given in a global that the getter below reads back, independent of the
    // configuration record.
    maxMatchNum = v;
}
uint32_t zorva_GetMaxMatchNum(void) { return maxMatchNum; }

// The reserved entries have no effect and report no setting change; those with a result return 0.
void zorva_Reserved0(void) {}
void zorva_Reserved1(void) {}
void zorva_Reserved2(void) {}
void zorva_Reserved3(void) {}
void zorva_Reserved4(void) {}
void zorva_Reserved5(void) {}
void zorva_Reserved6(void) {}
void zorva_Reserved7(void) {}
uint8_t zorva_Reserved8(void) { return 0; }
uint8_t zorva_Reserved9(void) { return 0; }
uint8_t zorva_Reserved10(void) { return 0; }

}  // extern "C"
