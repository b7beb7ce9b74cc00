// Identification by the library's own capture flows: the dispatcher with the
// automatic match level, the touch identification over several captures and
// the slide identification.
//
// "No match" of the verifier is tested as "not 0". A fake verdict (-20) is
// never turned into a match by the optimisation policy.
#include <cstring>

#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_filter.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_abnormal.h"
#include "enhance/zv_enh_background.h"
#include "enhance/zv_enh_badpix.h"
#include "flows/zv_flow_common.h"
#include "sensor/zv_image_save.h"
#include "templates/match/zv_alg_state.h"
#include "templates/identify/zv_auto_level.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/store/zv_match_state.h"
#include "templates/identify/zv_overlap.h"
#include "templates/identify/zv_tpl_update.h"
#include "toolkit/zv_image.h"
#include "templates/extract/zv_quality_wrap.h"

extern "C" {
uint8_t gIdentifyOverlap = 0;
}

namespace {

void CopyImage(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, g_fp_image_buf->size); }

// Releases *t and extracts g_fpImageBufAlg into a fresh record. -1 when no
// record can be had, else the extraction's result.
int32_t Extract(ST_SubTemplate** t, FpSensorImageInfo* rating) {
    if (!ZvApiRenewTemplate(t)) return -1;
    return ZvGetTemplate(g_fp_image_buf->g_fpImageBufAlg, *t, rating);
}

// ---- touch identification ----

struct Touch {
    const char* name = "zorva_NoneSlideIdentify";
    ST_ZorvaConfigInfo c{};  // configuration as read at entry
    uint8_t a = 0;           // attempt number (1 for the first capture)
    uint32_t validImage = 0, normalImageCnt = 0, ret2 = 0;
    uint8_t maxQuality = 0, maxArea = 0, maxCond = 0;
    int32_t maxPhyArea = 0;
    uint8_t firstQuality = 0, firstArea = 0, firstCond = 0;
    ST_SubTemplate* first = nullptr;
    ST_SubTemplate* cur = nullptr;
    FpSensorImageInfo info{};
    int16_t fid = 255, upd = 0;
    ST_HMatrix H{};
    uint32_t score = 0, scoreFid = 255;
    bool abnormal = false;
};

// What a step of one capture pass decides: go on with the pass, capture
// again, or end the flow with `code`.
struct Pass {
    enum Kind { kOn, kAgain, kEnd } kind;
    int32_t code;
};
constexpr Pass kOn{Pass::kOn, 0};
constexpr Pass kAgain{Pass::kAgain, 0};
constexpr Pass End(int32_t code) { return Pass{Pass::kEnd, code}; }

// When another capture is allowed: clears the interrupt mode, logs `line`
// and asks for the next pass; otherwise ends the flow with `endCode`.
Pass Rescan(Touch& s, int32_t endCode, const char* rescanLine, const char* endLine) {
    if (s.a < s.c.imageRescanCnt) {
        gZorvaConfigInfo->mcuInterruptMode = 0;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s%s", s.name, rescanLine);
        return kAgain;
    }
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s%s", s.name, endLine);
    return End(endCode);
}

// One verification of the first (validImage 1) or current template.
int32_t Verify(Touch& s) {
    ST_SubTemplate* t = s.validImage == 1 ? s.first : s.cur;
    if (t == nullptr) return -1;
    s.H = ST_HMatrix{};
    ZvCostTimer tm;
    ZvCostBegin(&tm);
    const int32_t v = ZvVerifyByTemplate(t, &s.fid, &s.upd, &s.H, s.c.verifyQuicklyEn);
    ZV_LIB_COST_END(&tm, "%s...ZvVerifyByTemplate cost time = %d ms\n", s.name);
    s.score = ZvGetMatchScore();
    s.scoreFid = gVerifyFingerId;
    gAlgStage = 4;
    return v;
}

// Re-extracts the template verified last; `code` gets the failure.
bool Reextract(Touch& s, FpSensorImageInfo* rating, int32_t* code) {
    ST_SubTemplate** t = s.validImage == 1 ? &s.first : &s.cur;
    const int32_t e = Extract(t, rating);
    if (*t == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_cur, ret = %d\n", s.name, -1);
        *code = -1;
        return false;
    }
    CopyImage(g_fp_image_buf->g_fpImageBufAfterSpa, g_fp_image_buf->g_fpImageBufAlg);
    if (e != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", s.name, e, e);
        *code = e;
        return false;
    }
    return true;
}

// Before every capture after the first: the finger must still be on.
Pass FingerStillOn(Touch& s) {
    if (s.a == 0) return kOn;
    gAlgStage = s.a == 1 ? 5 : 4;
    if (zorva_GetFingerStatusByFw != nullptr) {
        const uint8_t st = zorva_GetFingerStatusByFw();
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...finget status\n", s.name);
        if (st == 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to get image, finger off, ret = %d\n", s.name, -2);
            return End(-2);
        }
    }
    return kOn;
}

// One capture and its rating, the capture's own refusals and the moved-
// finger check.
Pass Capture(Touch& s) {
    const ST_ZorvaConfigInfo& c = s.c;
    ++s.a;
    if (s.a == 2) {
        s.firstQuality = s.info.quality;
        s.firstArea = s.info.area;
        s.firstCond = s.info.cond;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...verify %d times\n", s.name, s.a);
    ZvCostTimer tm;
    ZvCostBegin(&tm);
    const int32_t r = zorva_GetImageData(nullptr, &s.info);
    ZV_LIB_COST_END(&tm, "%s...zorva_GetImageData cost time = %d ms\n", s.name);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...zorva_GetImageData ret = %d\n", s.name, r);
    if (r == -5) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, value = %d, ret = %d\n", s.name, r, -5);
        return End(-5);
    }
    if (r == -4) return Rescan(s, -4, "...current image area < thr, rescan again\n", "...area is too small, ret = -4\n");
    if (r == -3)
        return Rescan(s, -3, "...current image quality < thr, rescan again\n", "...quality is too low, ret = -3\n");
    if (r != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to get image, finger move too fast, ret = %d\n", s.name, -8);
        return End(-8);
    }
    if (c.forceIdentifyEnable != 2) {
        zorva_SaveEnrollImage(g_fp_image_buf->g_fpImageBufAlg);
        if (zorva_CheckIdentifyImageMove() == 1)
            return Rescan(s, -11, "...finger not move, rescan again\n", "...finger not move, end. ret = -11\n");
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...finger has moved\n", s.name);
    }
    return kOn;
}

// The best quality, area, condition and physical area over the captures,
// with the captures that gave the best area and quality kept aside.
void TrackBest(Touch& s, const FpSensorImageInfo& q) {
    const ST_ZorvaConfigInfo& c = s.c;
    const uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    ZV_LIB_LOG(ZV_LOG_INFO,
           "%s...image quality = %d (thr = %d), area = %d (thr = %d), cond = %d (thr = %d)\n", s.name,
           q.quality, c.imageQualityScore, q.area, c.validArea, q.cond, c.imageValidCondScale);
    if (q.area > s.maxArea) {
        s.maxArea = q.area;
        CopyImage(g_fp_image_buf->g_fpImageBufReserve1, alg);
    }
    if (q.quality > s.maxQuality) {
        s.maxQuality = q.quality;
        CopyImage(g_fp_image_buf->g_fpImageBufReserve2, alg);
    }
    if (q.cond > s.maxCond) s.maxCond = q.cond;
    const int32_t phy = ZvFlowPhyArea(alg);
    if (phy > s.maxPhyArea) {
        s.maxPhyArea = phy;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...image maxPhyArea = %d\n", s.name, phy);
    }
}

// The quality and area gates (both 0 when identification is forced).
Pass Gates(Touch& s, const FpSensorImageInfo& q) {
    const ST_ZorvaConfigInfo& c = s.c;
    const bool plainGates = c.forceIdentifyEnable == 0;
    const uint8_t qGate = plainGates ? c.imageVerifyQualityScore : 0;
    const uint8_t aGate = plainGates ? static_cast<uint8_t>(c.verifyValidArea) : 0;
    if (q.quality < qGate)
        return Rescan(s, -3, "...current image quality < thr, rescan again\n", "...quality is too low, ret = -3\n");
    if (q.area < aGate) return Rescan(s, -4, "...current image area < thr, rescan again\n", "...area is too small, ret = -4\n");
    return kOn;
}

// A valid capture: the abnormal-image check, then its template (the first
// valid capture's is kept as `first`).
Pass TakeTemplate(Touch& s, const FpSensorImageInfo& q) {
    const ST_ZorvaConfigInfo& c = s.c;
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    ++s.validImage;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...validImage = %d\n", s.name, s.validImage);
    s.abnormal = false;
    if (c.abnormalImgDetectMode != 0) {
        s.abnormal = ZvAbnormalImageDetect(alg, static_cast<int32_t>(c.rows), static_cast<int32_t>(c.cols)) != 0;
        ZvApiNoteAbnormalImage(s.abnormal);
    }
    ST_SubTemplate** t = s.validImage == 1 ? &s.first : &s.cur;
    FpSensorImageInfo rating = q;
    ZvCostTimer tm;
    ZvCostBegin(&tm);
    const int32_t e = Extract(t, &rating);
    if (*t == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, s.validImage == 1 ? ZV_LIB_PREFIX "%s...template_first = NULL, ret = %d\n"
                                               : ZV_LIB_PREFIX "%s...template_cur, ret = %d\n",
               s.name, -1);
        return End(-1);
    }
    ZV_LIB_COST_END(&tm, "%s...ZvGetTemplate cost time = %d ms\n", s.name);
    CopyImage(g_fp_image_buf->g_fpImageBufAfterSpa, alg);
    if (e != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", s.name, e, e);
        return End(e);
    }
    return kOn;
}

// A later capture that covers too little beyond the first is not verified:
// it counts as a failed attempt and another capture is asked for.
Pass OverlapCheck(Touch& s, const FpSensorImageInfo& q) {
    const ST_ZorvaConfigInfo& c = s.c;
    if (!(s.a > 1 && s.first != nullptr && s.cur != nullptr && c.rescanOverlapAreaThreshold < 99)) return kOn;
    const int32_t g = ZvIsGetRequiredImage(s.first, s.cur, c.rescanOverlapAreaThreshold);
    if (g != 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s..tpl overlap..get the usefully image! (rescan times = %d)\n", s.name, s.a);
        return kOn;
    }
    s.ret2 = 1;
    if (q.area > c.normalImageAreaThr) {
        ++s.normalImageCnt;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s..tpl overlap..normalImageCnt = %d, area = %d, area_thr = %d\n", s.name,
               s.normalImageCnt, q.area, c.normalImageAreaThr);
    }
    if (s.normalImageCnt >= c.normalImageRescanCnt) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s..tpl overlap..identify fail! normalImageCnt = %d, normalImageThr = %d, ret = %d\n", s.name,
               s.normalImageCnt, c.normalImageRescanCnt, -9);
        return End(-9);
    }
    if (s.a >= c.imageRescanCnt) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s..tpl overlap..identify fail! ZvVerifyByTemplate() = %d, ret = %d\n", s.name,
               0, -9);
        return End(-9);
    }
    gZorvaConfigInfo->mcuInterruptMode = 0;
    ZV_LIB_LOG(ZV_LOG_ERROR,
           "%s..tpl overlap..current tpl and first tpl overlap area > overlap_area_thr(=%d), rescan again\n",
           s.name, c.rescanOverlapAreaThreshold);
    return kAgain;
}

// Verification, then the second looks a failure may get: the improved
// features (mode 4), and a dry capture's contrast or filter enhancement.
// `v` gets the last verification's result.
Pass VerifyWithSecondLooks(Touch& s, const FpSensorImageInfo& q, int32_t* v) {
    const ST_ZorvaConfigInfo& c = s.c;
    uint8_t* buf = g_fp_image_buf->g_fpImageBuf;
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    int32_t code = 0;
    *v = Verify(s);
    if (*v != 0 && c.improveFeatureEn == 1 && gSensorInfor.algoMode == 4) {
        CopyImage(alg, buf);
        gImproveFeatureFlag = 1;
        FpSensorImageInfo rating = q;
        const bool ok = Reextract(s, s.validImage == 1 ? &rating : nullptr, &code);
        if (ok) *v = Verify(s);
        gImproveFeatureFlag = 0;
        if (!ok) return End(code);
    }
    if (*v != 0 && q.cond <= c.filterEnhanceThreshold && (c.contrastEnhanceEn == 1 || c.filterEnhanceEn == 1)) {
        if (c.contrastEnhanceEn == 1) {
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...image contrast enhance\n", s.name);
            ZvPercentileStretch_U8(buf, static_cast<int16_t>(c.cols), static_cast<int16_t>(c.rows),
                                   c.contrastEnhanceColMargin, c.contrastEnhanceRowMargin, buf, 0.001f, 0.001f);
        }
        if (c.filterEnhanceEn == 1) {
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...image filter enhance\n", s.name);
            ZvBackgroundSubtract(buf, static_cast<int32_t>(c.cols), static_cast<int32_t>(c.rows), buf);
        }
        CopyImage(alg, buf);
        if (!Reextract(s, nullptr, &code)) return End(code);
        *v = Verify(s);
    }
    return kOn;
}

// A failed verification: counted, and the flow ends when enough normal
// captures failed or no capture is left (a fake finger then says so);
// otherwise another capture is asked for.
Pass AfterFailure(Touch& s, const FpSensorImageInfo& q, int32_t v) {
    const ST_ZorvaConfigInfo& c = s.c;
    ++s.ret2;
    if (q.area > c.normalImageAreaThr) {
        ++s.normalImageCnt;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...normalImageCnt = %d, area = %d, area_thr = %d\n", s.name, s.normalImageCnt,
               q.area, c.normalImageAreaThr);
    }
    if (s.normalImageCnt >= c.normalImageRescanCnt) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s...identify fail! normalImageCnt = %d, normalImageThr = %d, ret = %d, ret_2 = %d\n", s.name,
               s.normalImageCnt, c.normalImageRescanCnt, -2, s.ret2);
        return End(-2);
    }
    if (s.a >= c.imageRescanCnt) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify fail! ZvVerifyByTemplate() = %d, error, ret = %d, ret_2 = %d\n",
               s.name, v, -2, s.ret2);
        if (c.fakeDetectMethod == 0 && c.fakeDetectMode == 2 &&
            ZvFakeFingerPredict_Method2(g_fp_image_buf->g_fpImageBuf, static_cast<int32_t>(c.rows),
                                        static_cast<int32_t>(c.cols), 2) != 0) {
            s.fid = 255;
            s.upd = 0;
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify FAIL, is fake finger!, ret = %d, rate = %f\n", s.name, -20,
                   static_cast<double>(gPredictRate));
            return End(-20);
        }
        return End(-2);
    }
    gZorvaConfigInfo->mcuInterruptMode = 0;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify fail! ZvVerifyByTemplate() = %d, error, ret = %d, ret_2 = %d, rescan again\n",
           s.name, v, -2, s.ret2);
    return kAgain;
}

// One capture pass: kOn when its capture matched.
Pass OnePass(Touch& s) {
    if (const Pass p = FingerStillOn(s); p.kind != Pass::kOn) return p;
    if (const Pass p = Capture(s); p.kind != Pass::kOn) return p;
    const FpSensorImageInfo q = s.info;
    TrackBest(s, q);
    if (const Pass p = Gates(s, q); p.kind != Pass::kOn) return p;
    if (const Pass p = TakeTemplate(s, q); p.kind != Pass::kOn) return p;
    if (const Pass p = OverlapCheck(s, q); p.kind != Pass::kOn) return p;
    int32_t v = 0;
    if (const Pass p = VerifyWithSecondLooks(s, q, &v); p.kind != Pass::kOn) return p;
    const ST_ZorvaConfigInfo& c = s.c;
    if (s.abnormal && c.abnormalImgDetectMode == 2) s.upd = 0;
    s.score = ZvGetMatchScore();
    s.scoreFid = gVerifyFingerId;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...machScore = %d, machFingerId = %d\n", s.name, s.score, s.scoreFid);
    return v == 0 ? kOn : AfterFailure(s, q, v);
}

// A match: the captures kept aside, then the fake-finger check the
// configuration asks for, which can turn the match into a refusal.
int32_t Matched(Touch& s, uint8_t* matchId, uint8_t* updateFlag) {
    const ST_ZorvaConfigInfo& c = s.c;
    uint8_t* buf = g_fp_image_buf->g_fpImageBuf;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...identify success!, ret = %d, ret_2 = %d\n", s.name, 0, s.ret2);
    CopyImage(g_fp_image_buf->g_fpImageBufReserve1, buf);
    CopyImage(g_fp_image_buf->g_fpImageBufReserve2, buf);
    int32_t code = 0;
    if (c.fakeDetectMethod == 1) {
        bool fake = false;
        if (c.fakeDetectMode == 1) {
            ZvCostTimer tm;
            ZvCostBegin(&tm);
            fake = ZvApiPairFakeCheck(s.fid, s.name) != 0;
            ZV_LIB_COST_END(&tm, "%s...ZvFakeFingerPredict cost time = %d ms\n", s.name);
        } else if (c.fakeDetectMode == 2) {
            fake = ZvFakeFingerPredict_Method2(buf, static_cast<int32_t>(c.rows), static_cast<int32_t>(c.cols), 2) != 0;
        }
        if (fake) {
            s.fid = 255;
            s.upd = 0;
            code = -20;
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify FAIL, is fake finger!, ret = %d, rate = %f\n", s.name, code,
                   static_cast<double>(gPredictRate));
        }
    }
    *matchId = static_cast<uint8_t>(s.fid);
    *updateFlag = static_cast<uint8_t>(s.upd);
    return code;
}

// The capture loop; answers the flow's code before the exit steps.
int32_t TouchLoop(Touch& s, uint8_t* matchId, uint8_t* updateFlag) {
    for (;;) {
        const Pass p = OnePass(s);
        if (p.kind == Pass::kEnd) return p.code;
        if (p.kind == Pass::kOn) return Matched(s, matchId, updateFlag);
    }
}

// Final diagnosis of a failure from the best values over all captures.
int32_t Diagnose(const Touch& s, int32_t code) {
    if (code == 0 || code == -5 || code == -8 || code == -20) return code;
    const ST_ZorvaConfigInfo& c = s.c;
    if (c.identifyNonFingerDetect == 1) {
        ZvCostTimer tm;
        ZvCostBegin(&tm);
        const int32_t v = zorva_IdentifyNonFingerPredict(g_fp_image_buf->g_fpImageBufReserve2);
        ZV_LIB_COST_END(&tm, "%s...zorva_IdentifyNonFingerPredict cost time = %d ms\n", s.name);
        if (v != 0) code = -5;
    }
    if (code != -5) {
        if (s.maxCond < c.imageVerifyValidCondScale)
            code = -5;
        else if (s.maxQuality < c.imageVerifyQualityScore)
            code = s.maxArea < c.verifyValidArea ? -4 : -3;
        else if (s.maxArea < c.verifyValidArea)
            code = -4;
        else
            code = -2;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...maxQuality = %d, maxArea = %d, ret = %d\n", s.name, s.maxQuality, s.maxArea,
           code);
    return code;
}

int32_t NoneSlideIdentify(uint8_t* matchId, uint8_t* updateFlag) {
    Touch s;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...enter\n", s.name);
    ZvCostTimer total;
    ZvCostBegin(&total);
    zorva_ClearImageInfoBuf();
    zorva_DestroyEnrollImage();
    zorva_DestroyRescanImage();
    if (!ZvFlowReady(s.name)) return -1;
    gAlgStage = 2;
    s.c = *gZorvaConfigInfo;
    int32_t code = TouchLoop(s, matchId, updateFlag);
    gZorvaConfigInfo->mcuInterruptMode = s.c.mcuInterruptMode;
    ZvApiReleaseTemplate(&s.cur);
    ZvApiReleaseTemplate(&s.first);
    gImproveFeatureFlag = 0;
    gAlgStage = 0;
    code = Diagnose(s, code);
    if (zorva_ReportIdentifyResult != nullptr) {
        const int32_t w = ZvGetWetPercent(g_fp_image_buf->g_fpImageBuf, static_cast<uint16_t>(s.c.cols),
                                          static_cast<uint16_t>(s.c.rows));
        if (w < 0)
            code = -1;
        else
            zorva_ReportIdentifyResult(code, w, s.firstArea, s.firstQuality, s.firstCond, 0);
    }
    gIdentifyOverlap = s.score != 0 ? static_cast<uint8_t>(ZvCalImageOverlap(&s.H)) : 0;
    // The policy records every score; a fake verdict is never turned into a
    // match, so it never writes the caller's finger byte then.
    uint8_t accepted = *matchId;
    uint8_t quality[5];
    std::memcpy(quality, &s.info, sizeof(quality));
    const int32_t o = zorva_OptimizeIdentify(s.score, s.scoreFid, quality, &accepted);
    if (o == 0 && code != -20) {
        code = 0;
        *matchId = accepted;
    }
    // The captures stay listed for the post-identify analysis.
    ZvFlowKeepIdentifyImages();
    ZV_LIB_COST_END(&total, "%s...total cost time = %d ms\n", s.name);
    return code;
}

// ---- slide identification ----

// The slide identification's run: the configuration as read at entry, the
// attempt count and the two templates.
struct Slide {
    static constexpr const char* kName = "zorva_SildeIdentify";
    ST_ZorvaConfigInfo c{};
    uint8_t a = 0;
    uint32_t validImage = 0;
    bool more = false;  // another attempt is allowed after this one
    ST_SubTemplate* cur = nullptr;
    ST_SubTemplate* first = nullptr;
};

// The capture the host placed: kept when asked, checked for a finger, rated
// and held to the area threshold. `q` gets the rating.
Pass RateSlideCapture(Slide& s, FpSensorImageInfo* q) {
    const ST_ZorvaConfigInfo& c = s.c;
    const char* const kName = Slide::kName;
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...verify %d times\n", kName, s.a);
    ZvCostTimer tm;
    ZvCostBegin(&tm);
    if (c.imageSaveEn == 1) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...save %d image\n", kName, s.a);
        zorva_SaveRescanImage(alg);
    }
    ZV_LIB_COST_END(&tm, "%s...zorva_GetImageData cost time = %d ms\n", kName);
    if (c.identifyNonFingerDetect == 1) {
        ZvCostBegin(&tm);
        const int32_t v = zorva_IdentifyNonFingerPredict(alg);
        ZV_LIB_COST_END(&tm, "%s...zorva_IdentifyNonFingerPredict cost time = %d ms\n", kName);
        if (v != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, value = %d, ret = %d\n", kName, v, -5);
            return End(-5);
        }
    }
    std::memset(q, 255, sizeof(*q));
    if (ZvGetImageQuality(alg, q) < 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetImageQuality error, ret = %d\n", kName, -5);
        return End(-5);
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...image area = %d, threshold = %d\n", kName, q->area, c.verifyValidArea);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...image quality = %d, threshold = %d\n", kName, q->quality,
           c.imageVerifyQualityScore);
    if (q->area <= c.verifyValidArea) {
        if (s.more) {
            gZorvaConfigInfo->mcuInterruptMode = 0;
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...current image area = 0, rescan again\n", kName);
            return kAgain;
        }
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify fail! , error, ret = %d\n", kName, -4);
        return End(-4);
    }
    return kOn;
}

// The capture's template: the first valid capture's into `first`, later
// ones into a fresh `cur`.
Pass SlideTemplate(Slide& s, FpSensorImageInfo* q) {
    const char* const kName = Slide::kName;
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    ++s.validImage;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...validImage = %d\n", kName, s.validImage);
    ZvCostTimer tm;
    ZvCostBegin(&tm);
    int32_t e;
    if (s.validImage == 1) {
        s.first = ZvApiNewTemplate();
        if (s.first == nullptr) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_first = NULL, ret = %d\n", kName, -1);
            return End(-1);
        }
        e = ZvGetTemplate(alg, s.first, q);
    } else {
        // A fresh record each time: the extraction does not release the
        // features an earlier attempt left in it.
        e = Extract(&s.cur, q);
        if (s.cur == nullptr) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_cur = NULL, ret = %d\n", kName, -1);
            return End(-1);
        }
    }
    ZV_LIB_COST_END(&tm, "%s...ZvGetTemplate cost time = %d ms\n", kName);
    CopyImage(g_fp_image_buf->g_fpImageBufAfterSpa, alg);
    if (e != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", kName, e, e);
        return End(e);
    }
    return kOn;
}

// A later capture must cover enough beyond the first, unless it is the last.
Pass SlideOverlap(Slide& s) {
    const char* const kName = Slide::kName;
    if (!(s.a > 1 && s.first != nullptr)) return kOn;
    if (ZvIsGetRequiredImage(s.first, s.cur, s.c.rescanOverlapAreaThreshold) != 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...get the usefully image! (rescan times = %d)\n", kName, s.a);
        return kOn;
    }
    if (s.more) {
        gZorvaConfigInfo->mcuInterruptMode = 0;
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s...current tpl and first tpl overlap area > overlap_area_thr(=%d), rescan again\n", kName,
               s.c.rescanOverlapAreaThreshold);
        return kAgain;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...the last image, need verify!\n", kName);
    return kOn;
}

// One attempt: kOn with the outputs written when it matched.
Pass SlidePass(Slide& s, uint8_t* matchId, uint8_t* updateFlag) {
    const char* const kName = Slide::kName;
    s.more = static_cast<uint8_t>(s.a + 1) < s.c.imageRescanCnt;
    ++s.a;
    FpSensorImageInfo q;
    if (const Pass p = RateSlideCapture(s, &q); p.kind != Pass::kOn) return p;
    if (const Pass p = SlideTemplate(s, &q); p.kind != Pass::kOn) return p;
    if (const Pass p = SlideOverlap(s); p.kind != Pass::kOn) return p;
    int16_t fid = 255, upd = 0;
    ST_HMatrix H{};
    ZvCostTimer tm;
    ZvCostBegin(&tm);
    const int32_t v = ZvVerifyByTemplate(s.validImage == 1 ? s.first : s.cur, &fid, &upd, &H, s.c.verifyQuicklyEn);
    ZV_LIB_COST_END(&tm, "%s...ZvVerifyByTemplate cost time = %d ms\n", kName);
    if (v == 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...identify success!, ret = %d\n", kName, 0);
        *matchId = static_cast<uint8_t>(fid);
        *updateFlag = static_cast<uint8_t>(upd);
        return kOn;
    }
    if (s.more) {
        gZorvaConfigInfo->mcuInterruptMode = 0;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify fail! ZvVerifyByTemplate() = %d, error, ret = %d, rescan again\n",
               kName, v, -2);
        return kAgain;
    }
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...identify fail! ZvVerifyByTemplate() = %d, error, ret = %d\n", kName, v, -2);
    return End(-2);
}

int32_t SlideIdentify(uint8_t* matchId, uint8_t* updateFlag) {
    const char* const kName = Slide::kName;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...enter\n", kName);
    ZvCostTimer total;
    ZvCostBegin(&total);
    if (!ZvFlowReady(kName)) return -1;
    gAlgStage = 2;
    Slide s;
    s.c = *gZorvaConfigInfo;
    s.cur = ZvApiNamedTemplate(kName);
    int32_t code = s.cur == nullptr ? -1 : 0;
    while (code == 0) {
        const Pass p = SlidePass(s, matchId, updateFlag);
        if (p.kind == Pass::kOn) break;
        if (p.kind == Pass::kEnd) code = p.code;
    }
    gZorvaConfigInfo->mcuInterruptMode = s.c.mcuInterruptMode;
    zorva_DestroyImage();
    ZvApiReleaseTemplate(&s.cur);
    ZvApiReleaseTemplate(&s.first);
    gAlgStage = 0;
    ZV_LIB_COST_END(&total, "%s...total cost time = %d ms\n", kName);
    return code;
}

}  // namespace

extern "C" {

int32_t zorva_NoneSlideIdentify(uint8_t* matchId, uint8_t* updateFlag) {
    if (matchId == nullptr || updateFlag == nullptr) return -1;
    return NoneSlideIdentify(matchId, updateFlag);
}

int32_t zorva_SildeIdentify(uint8_t* matchId, uint8_t* updateFlag) {
    if (matchId == nullptr || updateFlag == nullptr) return -1;
    return SlideIdentify(matchId, updateFlag);
}

int32_t zorva_Identify(uint8_t* matchId, uint8_t* updateFlag) {
    constexpr const char* kName = "zorva_Identify";
    if (matchId == nullptr || updateFlag == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error\n", kName);
        return -1;
    }
    *matchId = 255;
    *updateFlag = 0;
    gPredictRate = 0.0f;
    const uint8_t mode = gZorvaConfigInfo != nullptr ? gZorvaConfigInfo->slideEnrollEn : 0;
    const uint32_t shortBefore = ZvAllocFailures();
    int32_t ret;
    if (mode >= 1 && mode <= 5) {
        static const char* const kLabel[6] = {"", "V1", "V2", "V3", "V4", "V4"};
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...slide_enroll_en = %d, do zorva_SildeIdentify %s\n", kName, mode,
               kLabel[mode]);
        ret = SlideIdentify(matchId, updateFlag);
    } else {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...slide_enroll_en = %d, do zorva_NoneSlideIdentify\n", kName, mode);
        ret = NoneSlideIdentify(matchId, updateFlag);
    }
    // A capture rated or extracted short of memory is no template to update
    // a finger with: the match stands, the offer does not.
    if (ret == 0 && *updateFlag != 0 && ZvAllocFailures() != shortBefore) {
        ZV_LIB_LOG(ZV_LOG_WARN, "%s...out of memory under the identification, no update offered\n", kName);
        *updateFlag = 0;
        ZvDropUpdateCandidate();
    }
    gAutoMatchIdentifyRet = ret;
    matchRet = ret;
    zorva_UpdateAutoMatchLevel();
    return ret;
}

void zorva_UpdateAutoMatchLevel(void) {
    ZvUpdateAutoMatchLevel(static_cast<int16_t>(gAutoMatchIdentifyRet), static_cast<uint16_t>(ZvGetMatchScore()));
    gAutoMatchIdentifyRet = -2;
}

int32_t zorva_GetIdentifyImageOverlap(int32_t* overlap) {
    if (overlap != nullptr) *overlap = gIdentifyOverlap;
    return gIdentifyOverlap;
}

void zorva_ClearIdentifyImageOverlap(void) { gIdentifyOverlap = 0; }

}  // extern "C"
