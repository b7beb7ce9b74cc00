// Touch enrolment, its collecting form, the forced enrolments and the
// single-capture slide enrolments V3 and V4. Each works on the capture the
// host placed in the image buffer.
#include <cstring>

#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_gate.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "flows/zv_flow_common.h"
#include "templates/match/zv_alg_state.h"
#include "templates/identify/zv_enroll.h"
#include "templates/identify/zv_enroll_tips.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/identify/zv_overlap.h"
#include "templates/extract/zv_quality_wrap.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Turns the capture in the shared image buffers into a sub-template, then enrols it into a finger
// or queues it for a later enrolment. The exported calls check the buffers first and run the
// flow's body under ZvFlowHeld; the ordinary flows measure, gate, extract and ask the tips and
// duplicate questions before they store, while the forced one goes straight to extraction.
// template_cur carries the last kept sub-template from call to call as the reference for the next
// capture. A frame refused by the tips question waits in g_forceEnrollBuf. Frames are copied
// whole, g_fp_image_buf->size bytes, so source and destination must be distinct buffers of at
// least that length.
void CopyImage(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, g_fp_image_buf->size); }

// Duplicate check: -7 when the capture matches an enrolled finger, else 0.
int32_t Duplicate(ST_SubTemplate* tpl, const char* name) {
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    // Only the value 1 turns the check on; with any other setting the capture passes without a
    // comparison.
    if (c.enrollmentDuplicateCheckEn != 1) return 0;
    int16_t fid = 255, upd = 0;
    ST_HMatrix H = {};
    const int32_t v = ZvVerifyByTemplate(tpl, &fid, &upd, &H, c.verifyQuicklyEn);
    // Just a result of 0 counts as a match. -1 is logged as a new finger, and any other value also
    // lets the enrolment go on, without a log line.
    if (v == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...The finger already existence, enroll failed!, ret = %d\n", name, -7);
        return -7;
    }
    if (v == -1) ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...The finger is new, not existence!\n", name);
    return 0;
}

// Asks the predictor about the image when enrollNonFingerDetect is 1. Any nonzero verdict becomes
// -5, so the raw value survives only in the log line.
int32_t NonFinger(const uint8_t* image, const char* name) {
    if (gZorvaConfigInfo->enrollNonFingerDetect != 1) return 0;
    const int32_t v = zorva_EnrollNonFingerPredict(image);
    if (v == 0) return 0;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, value = %d, ret = %d\n", name, v, -5);
    return -5;
}

// The refusals of a capture below the quality or area threshold (-3, -4).
ZvGate Quality(const FpSensorImageInfo& q) { return ZvPoorQualityGate(q.quality, gZorvaConfigInfo->imageQualityScore); }
ZvGate Area(const FpSensorImageInfo& q) { return ZvSmallAreaGate(q.area, gZorvaConfigInfo->validArea); }

// Enrols `tpl` into the finger: 0 after the success line, or -2 after the
// failure line; `timed` adds the cost-time line of the enrolment.
int32_t EnrolInto(ST_SubTemplate* tpl, uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, const char* name,
                  bool timed) {
    // The timer starts zeroed and is begun only for a timed call, which keeps the cost-time line
    // out of the touch enrolment.
    ZvCostTimer t{0, false};
    if (timed) ZvCostBegin(&t);
    const int16_t s = ZvEnrollByTemplate(tpl, static_cast<int16_t>(fingerId), enrollIndex, out);
    ZV_LIB_COST_END(&t, "%s...ZvEnrollByTemplate cost time = %d ms\n", name);
    // Every nonzero status is folded into -2; the status itself is found only in the log. The
    // caller still owns `tpl` on both outcomes.
    if (s != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to enroll! ZvEnrollByTemplate() = %d, ret = %d\n", name, s, -2);
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll success!, ret = %d\n", name, 0);
    return 0;
}

// Makes `tpl` the reference of the next capture, releasing the old one.
void SetTemplateCur(ST_SubTemplate* tpl) {
    // ZvApiReleaseTemplate takes the address of a pointer, so the old reference goes through a
    // local. template_cur owns `tpl` from here on. `tpl` must not already be template_cur, or the
    // template just released would be stored again.
    ST_SubTemplate* old = template_cur;
    ZvApiReleaseTemplate(&old);
    template_cur = tpl;
}

// An entry point's frame: its enter line, the buffer check (`notReady`
// without buffers), then `body` timed as the total, the stage cleared after.
template <typename Body>
int32_t Entry(const char* name, int32_t notReady, Body body) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter\n", name);
    // The body runs only after this check, which is why the flows below read gZorvaConfigInfo and
    // g_fp_image_buf without testing them.
    if (!ZvFlowReady(name)) return notReady;
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int32_t ret = body();
    // Clearing the stage here covers every return inside the body, so the flows can set it to 1
    // and leave at any point.
    gAlgStage = 0;
    ZV_LIB_COST_END(&t, "%s...total cost time = %d ms\n", name);
    return ret;
}

// ---- touch enrolment ----

int32_t NoneSlideEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, const char* name) {
    // Touch flow: capture, non-finger check, gates, extraction, duplicate check, tips, enrolment.
    // The first refusal ends it, and how far it got decides what stays behind: before
    // SetTemplateCur the old reference survives, after it the new sub-template is the reference
    // even when the capture is refused.
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    if (fingerId < 5) zorva_ResetFingerScoreHistory(fingerId);
    gAlgStage = 1;
    FpSensorImageInfo infoRec;
    std::memset(&infoRec, 255, sizeof(infoRec));  // what a failed capture leaves
    FpSensorImageInfo* info = &infoRec;
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int32_t r = zorva_GetImageData(nullptr, info);
    ZV_LIB_COST_END(&t, "%s...zorva_GetImageData cost time = %d ms\n", name);
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...zorva_GetImageData ret = %d\n", name, r);
    // The measurement is copied over the leading bytes of the result record, so both structures
    // must begin with the same layout. This happens before `r` is tested, so a failed capture is
    // recorded too, with bytes of 255 wherever nothing was measured. The finger and index are
    // written after the copy.
    std::memcpy(&gEnrollResultInfo, info, sizeof(*info));
    gEnrollResultInfo.fingerId = static_cast<uint8_t>(fingerId);
    gEnrollResultInfo.enrollIndex = enrollIndex;
    if (r < 0) {
        if (r == -8)
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...finger move too fast, ret = %d\n", name, r);
        else if (r == -5)
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...none finger image, error, ret = %d\n", name, r);
        else
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to get image, error, ret = %d\n", name, r);
        return r;
    }
    const FpSensorImageInfo q = *info;
    const uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    const int32_t phy = ZvFlowPhyArea(alg);
    // The touched area is passed as a byte, so the -1 of a missing image becomes 255, a value no
    // percentage reaches. A measured share of 60 goes through as 60.
    zorva_SetImageInfoBuf_v2(0, q.area, q.quality, q.cond, static_cast<uint8_t>(phy < 0 ? 255 : phy),
                             zorva_GetImagePixel(alg));
    if (NonFinger(alg, name) != 0) return -5;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...image quality = %d (thr = %d), area = %d (thr = %d), cond = %d (thr = %d)\n",
           name, q.quality, c.imageQualityScore, q.area, c.validArea, q.cond, c.imageValidCondScale);
    // Wetness shares the code -3 with the quality gate, so the return value alone does not tell
    // the two apart; the log line does.
    const ZvGate wet = {q.cond, c.imageValidCondScale, -3,
                        ZV_LIB_PREFIX "%s...image is too wet(= %d),threshold = %d, error, ret = %d\n"};
    // Area is listed before quality here, while the collecting and slide flows pass quality first.
    // A change of order can change which code is reported for a capture that fails both.
    if (const int32_t r = ZvFirstRefusal(name, {Area(q), Quality(q), wet}); r != 0) return r;
    ST_SubTemplate* tpl = ZvApiNamedTemplate(name);
    if (tpl == nullptr) return -1;
    // Extraction gets its own copy of the measurement, so `q` stays as it was measured.
    FpSensorImageInfo rating = q;
    ZvCostBegin(&t);
    const int32_t e = ZvGetTemplate(g_fp_image_buf->g_fpImageBufAlg, tpl, &rating);
    ZV_LIB_COST_END(&t, "%s...ZvGetTemplate cost time = %d ms\n", name);
    // Copied before `e` is looked at, so the after-extraction buffer shows this capture even when
    // the extraction failed.
    CopyImage(g_fp_image_buf->g_fpImageBufAfterSpa, g_fp_image_buf->g_fpImageBufAlg);
    if (e != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", name, e, e);
        // The sub-template has no other owner yet, so this exit must release it; template_cur
        // still holds the previous one.
        ZvApiReleaseTemplate(&tpl);
        return e;
    }
    // Ownership moves to template_cur, so none of the returns below may release `tpl`.
    SetTemplateCur(tpl);  // kept whatever the outcome
    if (Duplicate(tpl, name) != 0) return -7;
    if (c.enrollmentTipsEn != 0) {
        const int16_t d = ZvEnrollTipsTemplate(c.enrollmentTipsEn, tpl, fingerId, enrollIndex, c.tipsMinArea,
                                               c.tipsMaxArea, 0, c.tipsAngle);
        if (d != 0) {
            // The raw frame, not the processed one, is set aside; zorva_SlideForceEnroll can queue
            // it if the user insists on this capture.
            CopyImage(g_fp_image_buf->g_forceEnrollBuf, g_fp_image_buf->g_fpImageBuf);
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...should move a little! ZvEnrollTipsTemplate() = %d, ret = %d\n",
                   name, d, -6);
            return -6;
        }
    }
    if (EnrolInto(tpl, fingerId, enrollIndex, out, name, false) != 0) return -2;
    // Reached only after a successful enrolment, so a refused capture is not kept for the finger.
    ZvApiKeepEnrolCapture(fingerId, name);
    return 0;
}

// The capture and its gates of the collecting touch enrolment: 0 or its code.
int32_t NoneSlideEnrollPcCapture(const char* name) {
    FpSensorImageInfo infoRec;
    // Filled with 255 bytes so that fields the capture does not set hold a fixed value instead of
    // stack contents.
    std::memset(&infoRec, 255, sizeof(infoRec));  // what a failed capture leaves
    FpSensorImageInfo* info = &infoRec;
    const int32_t r = zorva_GetImageData(nullptr, info);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...zorva_GetImageData ret = %d\n", name, r);
    if (r == -8) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...finger move too fast, ret = %d\n", name, -8);
        return -8;
    }
    if (r < 0) {
        // Every capture failure except -8 is reported as -10. A -5 from zorva_GetImageData
        // therefore leaves as -10, and -5 from this function comes from the NonFinger check alone.
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to get image, error, ret = %d\n", name, -10);
        return -10;
    }
    const FpSensorImageInfo q = *info;
    if (NonFinger(g_fp_image_buf->g_fpImageBufAlg, name) != 0) return -5;
    return ZvSaidGates(name, Quality(q), Area(q));
}

// Collects one capture for a later enrolment instead of storing it into a finger. It has two
// halves: up to the `ret != 0` exit each step may refuse and nothing is kept, and after it the
// image, the reference and the serialised sub-template are kept in turn. A new check belongs in
// the first half.
int32_t NoneSlideEnrollPc(const char* name) {
    ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    // The sub-template comes first: without one nothing is captured.
    ST_SubTemplate* tpl = ZvApiNamedTemplate(name);
    if (tpl == nullptr) return -1;
    const int32_t r = NoneSlideEnrollPcCapture(name);
    if (r != 0) {
        ZvApiReleaseTemplate(&tpl);
        return r;
    }
    const int32_t e = ZvGetTemplateLite(g_fp_image_buf->g_fpImageBufAlg, tpl);
    CopyImage(g_fp_image_buf->g_fpImageBufAfterSpa, g_fp_image_buf->g_fpImageBufAlg);
    int32_t ret = 0;
    if (e != 0) {
        // The extraction code is logged but the caller gets -1, unlike the touch enrolment, which
        // returns the code itself.
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", name, e, -1);
        ret = -1;
    }
    if (ret == 0) {
        zorva_GetImageTplNum();
        // This writes the shared configuration, not a copy, so flows that read enrollmentTipsEn
        // later find it at 1 until it is set again.
        c.enrollmentTipsEn = 1;
        // Starts as accepted: the first capture has no reference to be compared with and must
        // pass. Only an answer of 0 refuses.
        int32_t s = 1;
        if (template_cur != nullptr) {
            ZvCostTimer t;
            ZvCostBegin(&t);
            s = ZvIsGetRequiredImage(template_cur, tpl, static_cast<uint8_t>(c.tipsMaxArea));
            ZV_LIB_COST_END(&t, "%s...ZvEnrollTipsTemplate cost time = %d ms\n", name);
        }
        if (s == 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...should move a little! ZvEnrollTipsTemplate() = %d, ret = %d\n",
                   name, 0, -6);
            ret = -6;
        }
    }
    if (ret == 0) ret = Duplicate(tpl, name);
    uint8_t* block = nullptr;
    uint32_t size = 0;
    if (ret == 0) {
        // The serialised sub-template is made before anything is kept, so a
        // refusal for memory leaves both lists and the reference as they were.
        size = ZvGetSubTplDataSize(tpl);
        uint32_t offset = 0;
        // A size of 0, or one of 0x7FFFFFFF and above, is refused before any allocation and ends
        // as -1 like a failed one.
        block = size > 0 && size < 0x7FFFFFFFu ? zvt::TakeBlock<uint8_t>(size) : nullptr;
        if (block == nullptr || ZvGetSubTplData(block, size, &offset, tpl) != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...no memory for the template, ret = %d\n", name, -1);
            ret = -1;
        }
    }
    // The one exit for refusals after extraction. `tpl` was never handed to template_cur, so it is
    // released here and the earlier reference stays for the next attempt.
    if (ret != 0) {
        ZvSafeFree(block);
        ZvApiReleaseTemplate(&tpl);
        return ret;
    }
    zorva_SaveEnrollImage(g_fp_image_buf->g_fpImageBuf);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...16.1..save valid enroll image\n", name);
    if (c.imageSaveEn == 1) {
        // The rescan store is emptied before the save, so it does not gather one frame per call.
        zorva_DestroyRescanImage();
        zorva_SaveRescanImage(g_fp_image_buf->g_fpImageBuf);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...16.2..save image\n", name);
    }
    // template_cur owns `tpl` from here, which is why the success path frees only the block.
    SetTemplateCur(tpl);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...tplSize = %d\n", "ZvGetTplSize", size);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...16.3..get tplSize = %d\n", name, size);
    zorva_SaveImageTpls(block, size);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...16.4..save tpl\n", name);
    ZvSafeFree(block);
    return 0;
}

// ---- forced enrolment ----

int32_t NoneSlideForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, const char* name) {
    // The forced flow has no quality, area, finger, duplicate or tips check; only a missing
    // template, a failed extraction or a failed enrolment can stop it.
    ST_SubTemplate* tpl = ZvApiNamedTemplate(name);
    if (tpl == nullptr) return -1;
    gAlgStage = 1;
    int32_t ret;
    // The working buffer is refilled from the raw one, because an earlier flow may have left
    // another image in it. This also picks up the frame zorva_ForceEnroll has just brought back.
    CopyImage(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf);
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int32_t e = ZvGetTemplate(g_fp_image_buf->g_fpImageBufAlg, tpl, nullptr);
    ZV_LIB_COST_END(&t, "%s...ZvGetTemplate cost time = %d ms\n", name);
    CopyImage(g_fp_image_buf->g_fpImageBufAfterSpa, g_fp_image_buf->g_fpImageBufAlg);
    if (e != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", name, e, e);
        ret = e;
    } else {
        ret = EnrolInto(tpl, fingerId, enrollIndex, out, name, true);
        if (ret == 0) ZvApiKeepEnrolCapture(fingerId, name);
    }
    // Released on success and failure alike: a forced capture does not become template_cur, so
    // later tips comparisons still use the last ordinary one.
    ZvApiReleaseTemplate(&tpl);
    return ret;
}

// ---- slide enrolment V3 / V4: one capture per call ----

int32_t SlideEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, bool collect, const char* name) {
    // Serves V3 (`collect` false), which enrols at once, and V4 (`collect` true), which only
    // queues the image. `ret` acts as a gate through the whole function: each step runs only while
    // it is 0, so all paths after the allocation meet at the single release at the end.
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    uint8_t* buf = g_fp_image_buf->g_fpImageBuf;
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    ST_SubTemplate* tpl = ZvApiNamedTemplate(name);
    if (tpl == nullptr) return -1;
    gAlgStage = 1;
    ZvCostTimer t;
    ZvCostBegin(&t);  // the capture is taken as the host delivered it
    ZV_LIB_COST_END(&t, "%s...GetFpImage cost time = %d ms\n", name);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...GetFpImage ret = %d\n", name, 0);
    // V4 copies the raw frame before it is measured; V3 copies it only once the quality call has
    // succeeded, so its working buffer is untouched by a capture that could not be measured.
    if (collect) CopyImage(alg, buf);
    // Saving comes before the gates, so refused captures are saved as well.
    if (c.imageSaveEn == 1) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...save %d image\n", name, enrollIndex);
        zorva_SaveRescanImage(buf);
    }
    FpSensorImageInfo infoRec;
    std::memset(&infoRec, 255, sizeof(infoRec));
    FpSensorImageInfo* info = &infoRec;
    int32_t ret = 0;
    if (ZvGetImageQuality(buf, info) < 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetImageQuality error, ret = %d\n", name, -5);
        // A failed measurement shares the code -5 with the non-finger refusal.
        ret = -5;
    }
    if (ret == 0 && !collect) CopyImage(alg, buf);
    if (ret == 0 && c.enrollNonFingerDetect == 1) {
        ZvCostBegin(&t);
        ret = NonFinger(collect ? buf : alg, name);
        ZV_LIB_COST_END(&t, "%s...zorva_EnrollNonFingerPredict cost time = %d ms\n", name);
    }
    const FpSensorImageInfo q = *info;
    if (ret == 0) ret = ZvSaidGates(name, Quality(q), Area(q));
    if (ret == 0) {
        ZvCostBegin(&t);
        // V4 extracts from the raw buffer and leaves `alg` holding the copy made at the start; V3
        // extracts from `alg` and then keeps that buffer as the after-extraction image.
        const int32_t e = collect ? ZvGetTemplateLite(buf, tpl) : ZvGetTemplate(alg, tpl, nullptr);
        ZV_LIB_COST_END(&t, "%s...ZvGetTemplate cost time = %d ms\n", name);
        if (!collect) CopyImage(g_fp_image_buf->g_fpImageBufAfterSpa, alg);
        if (e != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", name, e, e);
            ret = e;
        }
    }
    // V3 asks the tips question against the finger it is filling. V4 has stored nothing in the
    // finger yet, so it compares with the last accepted capture, and the first one passes because
    // there is no reference.
    if (ret == 0 && c.enrollmentTipsEn != 0) {
        if (!collect) {
            ZvCostBegin(&t);
            const int16_t d = ZvEnrollTipsTemplate(c.enrollmentTipsEn, tpl, fingerId, enrollIndex, c.tipsMinArea,
                                                   c.tipsMaxArea, 0, c.tipsAngle);
            ZV_LIB_COST_END(&t, "%s...ZvEnrollTipsTemplate cost time = %d ms\n", name);
            if (d != 0) {
                ZV_LIB_LOG(ZV_LOG_ERROR, "%s...should move a little! ZvEnrollTipsTemplate() = %d, ret = %d\n",
                       name, d, -6);
                CopyImage(g_fp_image_buf->g_forceEnrollBuf, buf);
                ret = -6;
            }
        } else if (template_cur != nullptr) {
            ZvCostBegin(&t);
            const int32_t s = ZvIsGetRequiredImage(template_cur, tpl, c.slideEnrollArealapThreshold);
            ZV_LIB_COST_END(&t, "%s...ZvIsGetRequiredImage cost time = %d ms\n", name);
            if (s == 0) {
                // `alg` still holds the frame as copied before extraction ran on `buf`, so that
                // copy is the one set aside.
                CopyImage(g_fp_image_buf->g_forceEnrollBuf, alg);
                ZV_LIB_LOG(ZV_LOG_ERROR, "%s...should move a little! thr = %d, ret = %d\n", name,
                       c.slideEnrollArealapThreshold, -6);
                ret = -6;
            }
        }
    }
    // Duplicate tests the same setting itself; testing it here keeps the cost-time line out when
    // the check is off.
    if (ret == 0 && c.enrollmentDuplicateCheckEn == 1) {
        ZvCostBegin(&t);
        ret = Duplicate(tpl, name);
        ZV_LIB_COST_END(&t, "%s...ZvVerifyByTemplate cost time = %d ms\n", name);
    }
    if (ret == 0 && !collect) ret = EnrolInto(tpl, fingerId, enrollIndex, out, name, true);
    if (ret == 0 && collect) {
        SetTemplateCur(tpl);
        // template_cur owns the template now. Without this the release below would be given the
        // live reference.
        tpl = nullptr;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...save tpl\n", name);
        zorva_SaveEnrollImage(buf);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...save %d enroll image\n", name, enrollIndex);
    }
    ZvApiReleaseTemplate(&tpl);
    return ret;
}

}  // namespace

extern "C" {

int32_t zorva_NoneSlideEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, ZvLogCallback /*unused*/) {
    constexpr const char* kName = "zorva_NoneSlideEnroll";
    return Entry(kName, -1, [&] {
        // Cleared before the flow, which writes the details of this capture into the image info
        // buffer.
        zorva_ClearImageInfoBuf();
        zorva_DestroyRescanImage();
        const int32_t ret = ZvFlowHeld(kName, [&] { return NoneSlideEnroll(fingerId, enrollIndex, out, kName); });
        // Both results are stored after the hold has closed, so they carry the -1 of a call that
        // ran out of memory. When the buffers are not ready this body does not run and both keep
        // their earlier values.
        gAutoMatchIdentifyRet = ret;
        matchRet = ret;
        return ret;
    });
}

int32_t zorva_NoneSlideEnroll_PC(void) {
    constexpr const char* kName = "zorva_NoneSlideEnroll_PC";
    return Entry(kName, -1, [] {
        gAlgStage = 1;
        // Must come before ZvFlowHeld, which notes the list lengths on entry. With 3 leftovers
        // dropped inside the hold, the noted length would be 3, and a new entry at length 1 would
        // not be seen as appended when the call is undone.
        ZvFlowDropIdentifyImages();
        return ZvFlowHeld(kName, [] { return NoneSlideEnrollPc(kName); });
    });
}

int32_t zorva_NoneSlideForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    constexpr const char* kName = "zorva_NoneSlideForceEnroll";
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter\n", kName);
    // This call does not use Entry because its refusal is -3 and has to empty the rescan store
    // too.
    if (gZorvaConfigInfo == nullptr || !ZvApiBuffersUsable()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...image buffer = NULL, ret = %d\n", kName, -3);
        gAlgStage = 0;
        zorva_DestroyRescanImage();
        return -3;
    }
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int32_t ret = ZvFlowHeld(kName, [&] { return NoneSlideForceEnroll(fingerId, enrollIndex, out, kName); });
    gAlgStage = 0;
    zorva_DestroyRescanImage();
    if (gZorvaConfigInfo->imageSaveEn == 1) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...save image\n", kName);
        zorva_SaveRescanImage(g_fp_image_buf->g_forceEnrollBuf);
    }
    ZV_LIB_COST_END(&t, "%s...total cost time = %d ms\n", kName);
    return ret;
}

int32_t zorva_ForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    constexpr const char* kName = "zorva_ForceEnroll";
    // Written before the forced call; the rest of the record is filled in after it, whatever the
    // result.
    gEnrollResultInfo.fingerId = static_cast<uint8_t>(fingerId);
    gEnrollResultInfo.enrollIndex = enrollIndex;
    // The slide modes that refuse with "move a little" (5 to 7) keep the
    // refused frame aside; it is brought back so the frame enrolled is the
    // one refused, not a later capture. Without buffers the forced enrolment
    // refuses, and its refusal is recorded like any other.
    const uint8_t mode = gZorvaConfigInfo != nullptr ? gZorvaConfigInfo->slideEnrollEn : 0;
    if (mode >= 5 && ZvApiBuffersUsable())
        CopyImage(g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->g_forceEnrollBuf);
    const int32_t ret = zorva_NoneSlideForceEnroll(fingerId, enrollIndex, out);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...slide_enroll mode = %d, ret = %d\n", kName, mode, ret);
    gEnrollResultInfo.maxNum = static_cast<uint8_t>(gFeatureMaxNum);
    gEnrollResultInfo.minNum = static_cast<uint8_t>(gFeatureMinNum);
    // Only forceEnrollRet is set, so enrollRet keeps what zorva_Enroll recorded for the ordinary
    // attempt.
    gEnrollResultInfo.forceEnrollRet = ret;
    gEnrollResultInfo.subTplsNum =
        fingerId < 5 ? static_cast<uint8_t>(ZvGetCurrentSubtemplatesNum(static_cast<uint8_t>(fingerId))) : 0;
    return ret;
}

// Queues the set-aside frame for zorva_SlideEnrollAllImage and stores nothing in a finger. The
// answer is 0 even when there is no buffer and nothing was queued.
int32_t zorva_SlideForceEnroll(uint16_t /*fingerId*/, uint8_t enrollIndex) {
    ZvFlowDropIdentifyImages();
    if (g_fp_image_buf != nullptr && g_fp_image_buf->g_forceEnrollBuf != nullptr) {
        zorva_SaveEnrollImage(g_fp_image_buf->g_forceEnrollBuf);
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...save force enroll image, enroll_index = %d\n", "zorva_SlideForceEnroll",
               enrollIndex);
    }
    return 0;
}

int32_t zorva_SlideEnroll_V3(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    constexpr const char* kName = "zorva_SlideEnroll_V3";
    // -5 answers for missing buffers here, the same code as a non-finger image. V3 adds nothing to
    // the enrolment image list, so it does not drop identification leftovers as V4 does.
    return Entry(kName, -5, [&] {
        return ZvFlowHeld(kName, [&] { return SlideEnroll(fingerId, enrollIndex, out, false, kName); });
    });
}

int32_t zorva_SlideEnroll_V4(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    constexpr const char* kName = "zorva_SlideEnroll_V4";
    return Entry(kName, -5, [&] {
        ZvFlowDropIdentifyImages();
        return ZvFlowHeld(kName, [&] { return SlideEnroll(fingerId, enrollIndex, out, true, kName); });
    });
}

}  // extern "C"
