// Identification by image: does one capture belong to an enrolled finger?
//
// The result records (matched id, update flag, matchRet, the identification
// result of the automatic match level) and the stage word are written on
// every return path; the enrolled fingers and the image store are never
// changed here.
#include <cstring>

#include "api/zv_api_capture.h"
#include "api/zv_api_gate.h"
#include "api/zv_api_filter.h"
#include "api/zv_api_probe_keep.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_abnormal.h"
#include "enhance/zv_enh_background.h"
#include "nn/zv_predict.h"
#include "templates/match/zv_alg_state.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/identify/zv_match_info.h"
#include "templates/store/zv_match_state.h"
#include "templates/extract/zv_quality_wrap.h"
#include "toolkit/zv_image.h"
#include "templates/identify/zv_tpl_update.h"

extern "C" {
uint32_t gAbnormalImageRun = 0;
}

void ZvApiNoteAbnormalImage(bool abnormal) {
    if (!abnormal) {
        gAbnormalImageRun = 0;
        return;
    }
    ++gAbnormalImageRun;
    if (gAbnormalImageRun >= 5 && gSensorInfor.adjustMatchEn == 1) {
        gSensorInfor.farLevel = gAutoMatchLevel.raisedFarLevel;
        gAutoMatchLevel.recallEn = 0;
    }
}

namespace {

constexpr const char* kName = "zorva_IdentifyByImage";
constexpr const char* kHarnessName = "zorva_Identify_frr_far";

struct Outcome {
    int32_t ret = -2;
    int16_t fid = 255;
    int16_t upd = 0;
};

// Extracts g_fpImageBufAlg into a fresh template (the old one released) and
// matches it. Returns the match result, or sets *fail to the failing code.
int32_t ExtractAndMatch(ST_SubTemplate** tpl, FpSensorImageInfo* rating, ST_HMatrix* H, uint8_t quick, Outcome* o,
                        bool* failed) {
    if (!ZvApiRenewTemplate(tpl)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_cur = NULL, ret = %d\n", kName, -1);
        o->ret = -1;
        *failed = true;
        return -1;
    }
    const int32_t r = ZvApiExtractProbe(g_fp_image_buf->g_fpImageBufAlg, *tpl, rating);
    if (r != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", kName, r, r);
        o->ret = r;
        *failed = true;
        return r;
    }
    return ZvVerifyByTemplate(*tpl, &o->fid, &o->upd, H, quick);
}

// The identification; `harness` runs the recognition-rate twin: finger
// check before rating, plain verify gates, no rating messages of the host.
// The capture's gates: the finger check of the harness, the rating (a
// capture without area or quality is no finger), then quality and area.
// 0, or the refusal's code; `rating` gets the rating.
int32_t GateCapture(const char* name, const ST_ZorvaConfigInfo& c, bool harness, ZvCaptureRating* rating) {
    const bool plainGates = harness || c.forceIdentifyEnable == 0;
    const uint8_t qGate = plainGates ? c.imageVerifyQualityScore : 0;
    const uint16_t aGate = plainGates ? c.verifyValidArea : 0;
    if (harness && c.identifyNonFingerDetect == 1) {
        const int32_t v = zorva_IdentifyNonFingerPredict(g_fp_image_buf->g_fpImageBuf);
        if (v != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, value = %d, ret = %d\n", name, v, -5);
            return -5;
        }
    }
    ZvApiRateCapture(true, rating);
    if (rating->hookIgnored && !harness)
        ZV_LIB_LOG(ZV_LOG_WARN, "%s...zorva_GetImgQualityByFw() = %d, area = %d, quality = %d, cond = %d, contrast = %d\n",
               name, -1, rating->hookBytes[1], rating->hookBytes[0], rating->hookBytes[2], rating->hookBytes[3]);
    const FpSensorImageInfo& q = rating->info;
    if (rating->result < 0 || q.area == 0 || q.quality == 0) {
        if (harness) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetImageQuality error, NOT finger image, ret = %d\n", name, -5);
        } else {
            ZV_LIB_LOG(ZV_LOG_ERROR,
                   "%s...ZvGetImageQuality() = %d, area = %d, quality = %d, NOT finger image, ret = %d\n",
                   name, rating->result, q.area, q.quality, -5);
        }
        return -5;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...image quality = %d (thr = %d), area = %d (thr = %d)\n", name, q.quality,
           c.imageQualityScore, q.area, c.validArea);
    return ZvFirstRefusal(name, {ZvPoorQualityGate(q.quality, qGate), ZvSmallAreaGate(q.area, aGate)});
}

// Verification, then the second looks a failure may get: the improved
// features (mode 4), and a dry capture's contrast or filter enhancement.
// Answers the last verification's result; *failed when a look could not be
// taken (o->ret holds why).
int32_t VerifyWithSecondLooks(const ST_ZorvaConfigInfo& c, ST_SubTemplate** tpl, FpSensorImageInfo* q,
                              ST_HMatrix* H, Outcome* o, bool* failed) {
    int32_t v = ExtractAndMatch(tpl, q, H, 1, o, failed);
    if (!*failed) {
        gAlgStage = 4;
        if (v != 0 && c.improveFeatureEn == 1 && gSensorInfor.algoMode == 4) {
            std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size);
            gImproveFeatureFlag = 1;
            v = ExtractAndMatch(tpl, q, H, c.verifyQuicklyEn, o, failed);
            gImproveFeatureFlag = 0;
        }
    }
    if (!*failed && v != 0 && q->cond <= c.filterEnhanceThreshold &&
        (c.contrastEnhanceEn == 1 || c.filterEnhanceEn == 1)) {
        uint8_t* img = g_fp_image_buf->g_fpImageBuf;
        if (c.contrastEnhanceEn == 1)
            ZvPercentileStretch_U8(img, static_cast<int16_t>(c.cols), static_cast<int16_t>(c.rows),
                                   c.contrastEnhanceColMargin, c.contrastEnhanceRowMargin, img, 0.001f, 0.001f);
        if (c.filterEnhanceEn == 1)
            ZvBackgroundSubtract(img, static_cast<int32_t>(c.cols), static_cast<int32_t>(c.rows), img);
        std::memcpy(g_fp_image_buf->g_fpImageBufAlg, img, g_fp_image_buf->size);
        v = ExtractAndMatch(tpl, nullptr, H, 1, o, failed);
    }
    return v;
}

// No match: -2, or -20 when the mode-2 fake-finger check calls it a fake.
int32_t NoMatch(const char* name, const ST_ZorvaConfigInfo& c, int32_t v) {
    int32_t ret = -2;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify fail! ZvVerifyByTemplate() = %d, error, ret = %d\n", name, v, ret);
    if (c.fakeDetectMethod == 0 && c.fakeDetectMode == 2 &&
        ZvFakeFingerPredict_Method2(g_fp_image_buf->g_fpImageBuf, static_cast<int32_t>(c.rows),
                                    static_cast<int32_t>(c.cols), 2) != 0) {
        ret = -20;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify FAIL, is fake finger!, ret = %d, rate = %f\n", name, ret,
               static_cast<double>(gPredictRate));
    }
    return ret;
}

// A match: the capture kept aside, then the fake-finger check the
// configuration asks for, which can turn it into a refusal (-20).
int32_t Matched(const char* name, const ST_ZorvaConfigInfo& c, Outcome* o, bool harness) {
    int32_t ret = 0;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...identify success!, ret = %d\n", name, ret);
    std::memcpy(g_fp_image_buf->g_fpImageBufReserve1, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size);
    std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size);
    bool fake = false;
    if (c.fakeDetectMethod == 1) {
        if (c.fakeDetectMode == 1) {
            fake = ZvApiPairFakeCheck(o->fid, name) != 0;
        } else if (c.fakeDetectMode == 2) {
            fake = ZvFakeFingerPredict_Method2(g_fp_image_buf->g_fpImageBuf, static_cast<int32_t>(c.rows),
                                               static_cast<int32_t>(c.cols), 2) != 0;
        }
    }
    if (fake) {
        o->fid = 255;
        o->upd = 0;
        ret = -20;
        if (harness) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify FAIL, is fake finger!, ret = %d, rate = %f\n", name, ret,
                   static_cast<double>(gPredictRate));
        } else {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify FAIL, is false finger!, ret = %d, rate = %f\n", name,
                   ret, static_cast<double>(gPredictRate));
        }
    }
    return ret;
}

int32_t Identify(const uint8_t* image, uint32_t stage, Outcome* o, bool harness) {
    const char* name = harness ? kHarnessName : kName;
    const ST_ZorvaConfigInfo* cp = gZorvaConfigInfo;
    int32_t ret = ZvApiTakeCapture(image, true);
    if (ret != 0) return ret;
    const ST_ZorvaConfigInfo& c = *cp;
    gAlgStage = stage & 0xFF;
    ZvCaptureRating rating;
    ret = GateCapture(name, c, harness, &rating);
    if (ret != 0) return ret;
    FpSensorImageInfo& q = rating.info;
    uint8_t abnormal = 0;
    if (c.abnormalImgDetectMode != 0) {
        abnormal = ZvAbnormalImageDetect(g_fp_image_buf->g_fpImageBufAlg, static_cast<int32_t>(c.rows),
                                         static_cast<int32_t>(c.cols));
        ZvApiNoteAbnormalImage(abnormal != 0);
    }
    ST_SubTemplate* tpl = nullptr;
    ST_HMatrix H = {};
    bool failed = false;
    const int32_t v = VerifyWithSecondLooks(c, &tpl, &q, &H, o, &failed);
    if (failed) {
        ZvApiReleaseTemplate(&tpl);
        o->fid = 255;
        o->upd = 0;
        return o->ret;
    }
    if (abnormal != 0 && c.abnormalImgDetectMode == 2) o->upd = 0;
    if (v != 0) {
        ret = NoMatch(name, c, v);
        ZvApiReleaseTemplate(&tpl);
        o->fid = 255;
        o->upd = 0;
        return ret;
    }
    ret = Matched(name, c, o, harness);
    ZvApiReleaseTemplate(&tpl);
    return ret;
}

// A failed identification reports the capture's own weakness first.
int32_t Rederive(int32_t ret) {
    if (ret >= 0 || gZorvaConfigInfo == nullptr) return ret;
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    const uint8_t q = gLastImageQuality, a = gLastImageArea, cond = gLastImageCond;
    if (ret == -1 && g_fp_image_buf == nullptr) return ret;
    const ZvGate condGate = {cond, c.imageVerifyValidCondScale, -5,
                             ZV_LIB_PREFIX "%s...image cond is too small(= %d),threshold = %d, error, ret = %d\n"};
    if (ZvFirstRefusal(kName, {condGate}) != 0) return -5;
    if (q < c.imageVerifyQualityScore && a < c.verifyValidArea) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s...image area is too small(= %d) and poor image quality(= %d),Athr = %d, Qthr = %d, error, ret = %d\n",
               kName, a, q, c.verifyValidArea, c.imageVerifyQualityScore, -4);
        return -4;
    }
    const int32_t refused = ZvFirstRefusal(
        kName, {ZvPoorQualityGate(q, c.imageVerifyQualityScore), ZvSmallAreaGate(a, c.verifyValidArea)});
    return refused != 0 ? refused : ret;
}

}  // namespace

extern "C" {

int32_t zorva_IdentifyByImage(const uint8_t* image, uint32_t stage, uint8_t* matchId, uint8_t* updated) {
    zorva_DestroyRescanImage();
    gPredictRate = 0.0f;
    // Nothing of an earlier call may be read as this call's result.
    ZvResetMatchInfo();
    ZvClearMatchScore();
    gVerifyFingerId = ZV_NONE_ID;
    gLastImageQuality = gLastImageArea = gLastImageCond = 255;
    gAlgStage = 0;
    int32_t ret = -1;
    if (image == nullptr || matchId == nullptr || updated == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "input = NULL\n");
    } else {
        *matchId = 255;
        *updated = 0;
        Outcome o;
        const uint32_t shortBefore = ZvAllocFailures();
        ret = Identify(image, stage, &o, false);
        gImproveFeatureFlag = 0;
        gAlgStage = 0;
        ret = Rederive(ret);
        if (ret == 0) {
            *matchId = static_cast<uint8_t>(o.fid);
            *updated = static_cast<uint8_t>(o.upd);
            // A capture rated or extracted short of memory is no template to
            // update a finger with: the match stands, the offer does not.
            if (ZvAllocFailures() != shortBefore && o.upd != 0) {
                ZV_LIB_LOG(ZV_LOG_WARN, "%s...out of memory under the identification, no update offered\n",
                       "zorva_IdentifyByImage");
                *updated = 0;
                ZvDropUpdateCandidate();
            }
        }
    }
    gImproveFeatureFlag = 0;
    gAlgStage = 0;
    gAutoMatchIdentifyRet = ret;
    matchRet = ret;
    return ret;
}

void zorva_KeepProbeTemplates(uint8_t on) { ZvApiKeepProbes(on != 0); }

int32_t zorva_Identify_frr_far(const uint8_t* image) {
    zorva_DestroyRescanImage();
    gPredictRate = 0.0f;
    ZvResetMatchInfo();
    ZvClearMatchScore();
    gVerifyFingerId = ZV_NONE_ID;
    int32_t ret = -1;
    if (image != nullptr) {
        Outcome o;
        ret = Identify(image, 2, &o, true);
    }
    gImproveFeatureFlag = 0;
    gAlgStage = 0;
    gAutoMatchIdentifyRet = ret;
    matchRet = ret;
    return ret;
}

}  // extern "C"
