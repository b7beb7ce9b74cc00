// Enrolment by image: one capture becomes one sub-template of a finger.
//
// Every return path after the argument check writes the exit record and
// sets the stage word back to 0; only the final store step changes the
// finger slot and the image store.
#include <cstring>

#include "api/zv_api_capture.h"
#include "api/zv_api_gate.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/identify/zv_enroll.h"
#include "templates/identify/zv_enroll_tips.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/store/zv_finger_keep.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"

namespace {

void ExitRecord(uint16_t fingerId, uint16_t enrollIndex, int32_t ret, bool forced) {
    gAlgStage = 0;
    ST_EnrollResultInfo& r = gEnrollResultInfo;
    r.maxNum = static_cast<uint8_t>(gFeatureMaxNum);
    r.minNum = static_cast<uint8_t>(gFeatureMinNum);
    r.fingerId = static_cast<uint8_t>(fingerId);
    r.enrollIndex = static_cast<uint8_t>(enrollIndex);
    (forced ? r.forceEnrollRet : r.enrollRet) = ret;
    r.subTplsNum = static_cast<uint8_t>(ZvGetCurrentSubtemplatesNum(static_cast<uint8_t>(fingerId < 5 ? fingerId : 255)));
}

enum class Mode { kNormal, kForced, kHarness };

// Tips check: -6 (the capture kept for a forced enrolment) when the finger
// should move, else 0.
int32_t Tips(ST_SubTemplate* tpl, uint16_t fingerId, uint16_t enrollIndex, const char* name) {
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    if (c.enrollmentTipsEn == 0) return 0;
    const int16_t d = ZvEnrollTipsTemplate(c.enrollmentTipsEn, tpl, fingerId, static_cast<int16_t>(enrollIndex),
                                           c.tipsMinArea, c.tipsMaxArea, 0, c.tipsAngle);
    if (d == 0) return 0;
    std::memcpy(g_fp_image_buf->g_forceEnrollBuf, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size);
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...should move a little! ZvEnrollTipsTemplate() = %d, ret = %d\n", name, d,
           -6);
    return -6;
}

int32_t NonFinger(const char* name) {
    if (gZorvaConfigInfo->enrollNonFingerDetect != 1) return 0;
    const int32_t v = zorva_EnrollNonFingerPredict(g_fp_image_buf->g_fpImageBuf);
    if (v == 0) return 0;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, value = %d, ret = %d\n", name, v, -5);
    return -5;
}

// The whole enrolment. The forced form skips the host rating and every gate;
// the harness form checks for a finger before rating, keeps the result
// records and checks tips before duplicates.
// The capture's rating and gates: no finger (-5), quality (-3), area (-4);
// a forced enrolment passes the quality and area. The harness keeps the
// last-image records as they were. 0, or the refusal's code.
int32_t RateAndGate(Mode mode, const char* name, ZvCaptureRating* rating) {
    const bool forced = mode == Mode::kForced, harness = mode == Mode::kHarness;
    const uint8_t last[3] = {gLastImageQuality, gLastImageArea, gLastImageCond};
    ZvApiRateCapture(!forced, rating);
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    const FpSensorImageInfo& q = rating->info;
    if (harness) {
        gLastImageQuality = last[0];
        gLastImageArea = last[1];
        gLastImageCond = last[2];
        const bool hookRated = rating->result >= 0 && !rating->hookIgnored && zorva_GetImgQualityByFw != nullptr;
        if (!hookRated && (rating->result < 0 || q.area == 0 || q.quality == 0)) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetImageQuality error, NOT finger image, ret = %d\n", name, -5);
            return -5;
        }
    } else {
        std::memcpy(&gEnrollResultInfo, &rating->info, sizeof(rating->info));
        if (rating->result < 0 || q.area == 0 || q.quality == 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetImageQuality() = %d, error, NOT finger image, ret = %d\n",
                   name, rating->result, -5);
            return -5;
        }
    }
    if (forced) return 0;
    const ZvGate quality = ZvPoorQualityGate(q.quality, c.imageQualityScore);
    const ZvGate area = ZvSmallAreaGate(q.area, c.validArea);
    if (harness) return ZvSaidGates(name, quality, area);
    if (NonFinger(name) != 0) return -5;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...image quality = %d (thr = %d), area = %d (thr = %d)\n", name, q.quality,
               c.imageQualityScore, q.area, c.validArea);
    return ZvFirstRefusal(name, {quality, area});
}

// A normal or harness enrolment keeps the template as the current one,
// whatever the outcome, then asks the tips (-6) and the duplicate check
// (-7); the harness asks the tips first.
int32_t AdoptAndCheck(ST_SubTemplate* tpl, uint16_t fingerId, uint16_t enrollIndex, bool harness, const char* name) {
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    ST_SubTemplate* old = template_cur;
    ZvApiReleaseTemplate(&old);
    template_cur = tpl;  // kept whatever the outcome
    if (harness && Tips(tpl, fingerId, enrollIndex, name) != 0) return -6;
    if (c.enrollmentDuplicateCheckEn == 1) {
        int16_t fid = 255, upd = 0;
        ST_HMatrix H = {};
        const int32_t v = ZvVerifyByTemplate(tpl, &fid, &upd, &H, c.verifyQuicklyEn);
        if (v == 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...The finger(%d) already existence, enroll failed!, ret = %d\n", name,
                   fid, -7);
            return -7;
        }
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...The finger is new, not existence!\n", name);
    }
    if (!harness && Tips(tpl, fingerId, enrollIndex, name) != 0) return -6;
    return 0;
}

// Stores the template into the finger unless memory ran short during the
// call (-1); a refusal of the store is -2 (-1 when memory ran out in it). A
// forced enrolment's template is released here.
int32_t Store(ST_SubTemplate* tpl, uint16_t fingerId, uint16_t enrollIndex, bool forced, const char* name) {
    if (ZvFingerHoldShort()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...out of memory while rating or extracting, nothing stored, ret = %d\n",
               name, -1);
        if (forced) ZvApiReleaseTemplate(&tpl);
        return -1;
    }
    uint8_t flag = 0;
    const int16_t e = ZvEnrollByTemplate(tpl, static_cast<int16_t>(fingerId), static_cast<int16_t>(enrollIndex), &flag);
    if (forced) ZvApiReleaseTemplate(&tpl);
    if (e != 0) {
        // Memory running out is -1, the header's "no memory"; a refusal -2.
        const int32_t ret = ZvFingerHoldShort() ? -1 : -2;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to enroll! ZvEnrollByTemplate() = %d, ret = %d\n", name, e, ret);
        return ret;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll success!, ret = %d\n", name, 0);
    ZvApiKeepEnrolCapture(fingerId, name);
    return 0;
}

int32_t Enroll(uint16_t fingerId, uint16_t enrollIndex, const uint8_t* image, Mode mode, const char* name) {
    const bool forced = mode == Mode::kForced, harness = mode == Mode::kHarness;
    // A step that ran short of memory answers a fallback, not what it would
    // have measured: nothing built on it is stored.
    ZvFingerHold hold;
    ZvCaptureRating rating;
    int32_t ret = ZvApiTakeCapture(image, true);
    if (ret != 0) return ret;
    gAlgStage = 1;
    if (harness && NonFinger(name) != 0) return -5;
    ret = RateAndGate(mode, name, &rating);
    if (ret != 0) return ret;
    ST_SubTemplate* tpl = ZvApiNamedTemplate(name);
    if (tpl == nullptr) return -1;
    FpSensorImageInfo info = rating.info;
    ret = ZvGetTemplate(g_fp_image_buf->g_fpImageBufAlg, tpl, &info);
    if (ret != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", name, ret, ret);
        ZvApiReleaseTemplate(&tpl);
        return ret;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...fingerId = %d, enrollIndex = %d\n", name, fingerId, enrollIndex);
    if (!forced) {
        ret = AdoptAndCheck(tpl, fingerId, enrollIndex, harness, name);
        if (ret != 0) return ret;
    }
    return Store(tpl, fingerId, enrollIndex, forced, name);
}

int32_t Entry(uint16_t fingerId, uint16_t enrollIndex, const uint8_t* image, bool forced, const char* name) {
    const Mode mode = forced ? Mode::kForced : Mode::kNormal;
    zorva_DestroyRescanImage();
    ZvResetEnrollResultInfo();
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    gPredictRate = 0.0f;
    gAlgStage = 0;
    if (image == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "image == NULL\n");
        return -1;
    }
    const int32_t ret = Enroll(fingerId, enrollIndex, image, mode, name);
    ExitRecord(fingerId, enrollIndex, ret, forced);
    return ret;
}

}  // namespace

extern "C" {

int32_t zorva_EnrollByImage(uint16_t fingerId, uint16_t enrollIndex, const uint8_t* image) {
    return Entry(fingerId, enrollIndex, image, false, "zorva_EnrollByImage");
}

int32_t zorva_ForceEnrollByImage(uint16_t fingerId, uint16_t enrollIndex, const uint8_t* image) {
    return Entry(fingerId, enrollIndex, image, true, "zorva_ForceEnrollByImage");
}

int32_t zorva_Enroll_frr_far(const uint8_t* image) {
    zorva_DestroyRescanImage();
    gPredictRate = 0.0f;
    int32_t ret = -1;
    if (image != nullptr) {
        ret = Enroll(0, gEnrollIndex, image, Mode::kHarness, "zorva_Enroll_frr_far");
        if (ret == 0) ++gEnrollIndex;
    }
    gAlgStage = 0;
    return ret;
}

}  // extern "C"
