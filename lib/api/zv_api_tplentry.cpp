// Template-based entries: serialised sub-templates in place of images, for
// recognition-rate measurements over template sets.
#include <cmath>
#include <cstring>

#include "api/zv_api_capture.h"
#include "api/zv_api_gate.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/identify/zv_enroll.h"
#include "templates/identify/zv_enroll_tips.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_rigidfit16.h"
#include "templates/match/zv_verify.h"
#include "templates/identify/zv_overlap.h"
#include "templates/store/zv_finger_keep.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"

namespace {

// Parses one serialised sub-template into a fresh record, or NULL.
ST_SubTemplate* Parse(const uint8_t* data, uint32_t size) {
    ST_SubTemplate* t = ZvApiNewTemplate();
    if (t == nullptr) return nullptr;
    uint32_t offset = 0;
    // Null data never reaches the parser, and a refused parse gives the record back here. The
    // release takes the pointer's address, so the return below yields NULL; otherwise the caller
    // owns the record and must release it.
    if (data == nullptr || ZvInitSubTplData(size, data, &offset, t) != 0) ZvApiReleaseTemplate(&t);
    return t;
}

// The same for an entry point: without a record it says `failed` (the entry
// point, `ret`).
ST_SubTemplate* ParseOrSay(const char* func, const uint8_t* data, uint32_t size, const char* failed, int32_t ret) {
    ST_SubTemplate* t = Parse(data, size);
    // `failed` is itself the format: it needs a %s, then a %d, and must start with ZV_LIB_PREFIX
    // because plain ZV_LOG adds none.
    if (t == nullptr) ZV_LOG(ZV_LOG_ERROR, failed, func, ret);
    return t;
}

// Inverse of a rigid transform: rotation transposed, translation -(R^T t).
ST_HMatrix Inverse(const ST_HMatrix& h) {
    // Copying first carries over the bottom row. For a quarter turn with m[0..5] = {0, -1, 5, 1,
    // 0, 2} the result is {0, 1, -2, -1, 0, 5}: the input takes (0, 0) to (5, 2), and the inverse
    // takes that back to (0, 0). With scale or shear the transpose would not be the inverse.
    ST_HMatrix r = h;
    r.m[0] = h.m[0];
    r.m[1] = h.m[3];
    r.m[3] = h.m[1];
    r.m[4] = h.m[4];
    r.m[2] = -(h.m[0] * h.m[2] + h.m[3] * h.m[5]);
    r.m[5] = -(h.m[1] * h.m[2] + h.m[4] * h.m[5]);
    r.m[9] = -h.m[9];
    return r;
}

// A template identification's outcome: 0 after the success line, or -2
// after `failed` (entry point, the matcher's answer, the result).
int32_t Outcome(const char* func, bool matched, int32_t answer, const char* failed) {
    if (!matched) {
        ZV_LOG(ZV_LOG_ERROR, failed, func, answer, -2);
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...identify success!, ret = %d\n", func, 0);
    return 0;
}

}  // namespace

extern "C" {

// Tips, duplicate check and store run in that order, each only while ret is still 0, so the first
// refusal decides the code: -6 for tips, -7 for a finger already enrolled, -2 for a failed store.
// -1 stands for no configuration, an unreadable template or a memory shortage. Every path leaves
// through the one exit, which releases the template, closes the hold and resets gAlgStage.
int32_t zorva_EnrollFrrFarByTpl(uint16_t fingerId, uint16_t enrollIndex, const uint8_t* data, uint16_t size) {
    gPredictRate = 0.0f;
    gAlgStage = 1;
    zorva_DestroyRescanImage();
    // A duplicate check short of memory may miss the enrolled finger: then
    // nothing is stored.
    ZvFingerHold hold;
    int32_t ret = 0;
    ST_SubTemplate* t = nullptr;
    const ST_ZorvaConfigInfo* c = gZorvaConfigInfo;
    if (c == nullptr) {
        ret = -1;
    } else if ((t = Parse(data, size)) == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_cur = NULL, ret = %d\n", __func__, -1);
        ret = -1;
    } else {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...tplSize = 0x%x\n", __func__, size);
        // Unlike gAlgStage, this flag stays set on return. While it is 1, zorva_UpdateTemplate
        // skips rating the image buffer, which this entry does not fill.
        gTplInputFlag = 1;
        if (c->enrollmentTipsEn != 0) {
            const int16_t d = ZvEnrollTipsTemplate(c->enrollmentTipsEn, t, fingerId, static_cast<int16_t>(enrollIndex),
                                                   c->tipsMinArea, c->tipsMaxArea, 0, c->tipsAngle);
            if (d != 0) {
                ret = -6;
                ZV_LIB_LOG(ZV_LOG_ERROR, "%s...should move a little! ZvEnrollTipsTemplate() = %d, ret = %d\n",
                       __func__, d, ret);
            }
        }
        if (ret == 0 && c->enrollmentDuplicateCheckEn == 1) {
            int16_t fid = 255, upd = 0;
            ST_HMatrix H = {};
            // Here 0 means a match was found, which is the refusal; the finger, update flag and
            // transform filled in are not used.
            if (ZvVerifyByTemplate(t, &fid, &upd, &H, c->verifyQuicklyEn) == 0) {
                ret = -7;
                ZV_LIB_LOG(ZV_LOG_ERROR, "%s...The finger(%d) already existence, enroll failed!, ret = %d\n",
                       __func__, fingerId, ret);
            } else {
                ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...The finger is new, not existence!\n", __func__);
            }
        }
        if (ret == 0) {
            uint8_t flag = 0;
            const int16_t e = ZvEnrollByTemplate(t, static_cast<int16_t>(fingerId), static_cast<int16_t>(enrollIndex), &flag);
            if (e != 0) {
                ret = -2;
                ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to enroll! ZvEnrollByTemplate() = %d, ret = %d\n",
                       __func__, e, ret);
            } else {
                ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll success!, ret = %d, enroll_index = %d\n", __func__, 0,
                       enrollIndex);
            }
        }
    }
    ZvApiReleaseTemplate(&t);
    // Close stands first in the condition so that it runs whatever ret is. An earlier refusal such
    // as -7 keeps its code; only a success turns into -1.
    if (hold.Close() && ret == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...out of memory during the call, nothing stored, ret = %d\n", __func__, -1);
        ret = -1;
    }
    gAlgStage = 0;
    return ret;
}

// Returns 0 for a match, -2 for none and -1 for null or unreadable input. The outputs are preset
// to 255 and 0 before parsing, so an unreadable template reports no finger; after a null argument
// they are left untouched.
int32_t zorva_IdentifyFrrFarByTpl(uint8_t* matchId, uint8_t* updated, uint16_t size, const uint8_t* data) {
    zorva_DestroyRescanImage();
    gPredictRate = 0.0f;
    if (matchId == nullptr || updated == nullptr || data == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = %d\n", __func__, -1);
        return -1;
    }
    *matchId = 255;
    *updated = 0;
    gAlgStage = 2;
    gTplInputFlag = 1;
    int32_t ret;
    ST_SubTemplate* t = ParseOrSay(__func__, data, size,
                                   ZV_LIB_PREFIX "%s...fail to enroll! ZvDataToZorvaTemplate() != 0, ret = %d\n", -1);
    if (t == nullptr) {
        ret = -1;
    } else {
        int16_t fid = 255, upd = 0;
        ST_HMatrix H = {};
        const int32_t v = ZvVerifyByTemplate(t, &fid, &upd, &H, 1);
        ret = Outcome(__func__, v == 0, v,
                      ZV_LIB_PREFIX "%s...identify fail! ZvVerifyByTemplate() = %d, error, ret = %d\n");
        // Whatever the matcher left in fid and upd must not reach the caller after a failure.
        if (ret != 0) {
            fid = 255;
            upd = 0;
        }
        *matchId = static_cast<uint8_t>(fid);
        *updated = static_cast<uint8_t>(upd);
    }
    ZvApiReleaseTemplate(&t);
    gAlgStage = 0;
    return ret;
}

// Returns 0 when the score reaches threshold, -2 when it stays below, -1 for null input, -3 for an
// unreadable sample and -4 for an unreadable second template. A non-null transform needs room for
// the ten floats of ST_HMatrix; it is filled even when the match fails, but not when parsing does.
int32_t zorva_VerifyTwoTemplate(uint16_t sampleSize, const uint8_t* sample, uint16_t size, const uint8_t* data,
                                uint32_t threshold, float* transform) {
    if (sample == nullptr || data == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = %d\n", __func__, -1);
        return -1;
    }
    gAlgStage = 2;
    gTplInputFlag = 1;
    int32_t ret;
    ST_SubTemplate* a = ParseOrSay(
        __func__, sample, sampleSize,
        ZV_LIB_PREFIX "%s...fail to get sample template! ZvDataToZorvaTemplate() != 0, ret = %d\n", -3);
    ST_SubTemplate* b = nullptr;
    if (a != nullptr)
        b = ParseOrSay(__func__, data, size,
                       ZV_LIB_PREFIX "%s...fail to get template! ZvDataToZorvaTemplate() != 0, ret = %d\n", -4);
    if (a == nullptr) {
        ret = -3;
    } else if (b == nullptr) {
        ret = -4;
    } else {
        ST_HMatrix forward = {};
        uint32_t s = ZvVerifyTwoTemplate(a, b, &forward, 1, 1);
        ST_HMatrix best = forward;
        // A near miss gets a second try with the roles swapped; a score of 0 does not. With
        // threshold 50, forward 40 and reverse 60 give s = 60 and a match, while a reverse of 30
        // leaves s at 40 and the result at -2.
        if (s != 0 && s < threshold) {
            ST_HMatrix back = {};
            const uint32_t s2 = ZvVerifyTwoTemplate(b, a, &back, 1, 1);
            if (s2 > s) {
                s = s2;
                // back belongs to the swapped order, so it is inverted to give the caller the same
                // direction whichever pass won.
                best = Inverse(back);
            }
        }
        if (transform != nullptr) std::memcpy(transform, best.m, sizeof(best.m));
        ret = Outcome(__func__, s >= threshold, static_cast<int32_t>(s),
                      ZV_LIB_PREFIX "%s...identify fail! ZvVerifyTwoTemplate() = %d, error, ret = %d\n");
    }
    ZvApiReleaseTemplate(&a);
    ZvApiReleaseTemplate(&b);
    gAlgStage = 0;
    return ret;
}


// Returns -5 when no finger is seen and -1 for bad arguments, no record or a buffer too small;
// gate refusals and extraction errors pass through unchanged. imageOut needs g_fp_image_buf->size
// bytes, since capacity covers only buffer.
int32_t zorva_GetFpImageAndTpl(uint8_t mode, uint8_t* imageOut, uint32_t* offset, uint8_t* buffer, uint32_t capacity) {
    zorva_DestroyRescanImage();
    if (imageOut == nullptr || offset == nullptr || buffer == nullptr || !ZvApiBuffersUsable()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = %d\n", __func__, -1);
        gAlgStage = 0;
        return -1;
    }
    ST_SubTemplate* t = ZvApiNamedTemplate(__func__);
    if (t == nullptr) {
        gAlgStage = 0;
        return -1;
    }
    gTplInputFlag = 1;
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    // A mode other than 0 or 1 keeps both thresholds at 0, leaves gAlgStage as it was and skips
    // the non-finger predictions below.
    uint8_t qThr = 0;
    uint16_t aThr = 0;
    if (mode == 0) {
        qThr = c.imageQualityScore;
        aThr = c.validArea;
        gAlgStage = 1;
    } else if (mode == 1) {
        qThr = c.imageVerifyQualityScore;
        aThr = c.verifyValidArea;
        gAlgStage = 2;
    }
    // The capture is the one the host placed in the image buffer; the
    // extraction works on the algorithm copy so that it stays as placed.
    const size_t n = g_fp_image_buf->size;
    ZvCaptureRating rating;
    ZvApiRateCapture(true, &rating);
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, n);
    const FpSensorImageInfo& q = rating.info;
    int32_t ret = 0;
    if (rating.result < 0 || q.area == 0 || q.quality == 0) {
        ret = -5;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetImageQuality error, NOT finger image, ret = %d\n", __func__, ret);
    } else {
        ret = ZvFirstRefusal(__func__, {ZvPoorQualityGate(q.quality, qThr), ZvSmallAreaGate(q.area, aThr)});
    }
    if (ret == 0) {
        int32_t v = 0;
        // Each prediction runs only in its own mode and with its switch at exactly 1; otherwise v
        // stays 0, which passes.
        if (mode == 0 && c.enrollNonFingerDetect == 1) v = zorva_EnrollNonFingerPredict(g_fp_image_buf->g_fpImageBuf);
        if (mode == 1 && c.identifyNonFingerDetect == 1)
            v = zorva_IdentifyNonFingerPredict(g_fp_image_buf->g_fpImageBuf);
        if (v != 0) {
            ret = -5;
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, value = %d, ret = %d\n", __func__, v, ret);
        }
    }
    if (ret == 0) {
        // The image goes out before extraction, so the caller has it even when ret then reports a
        // failed extraction or a short buffer.
        std::memcpy(imageOut, g_fp_image_buf->g_fpImageBuf, n);
        FpSensorImageInfo info = rating.info;
        const int32_t r = ZvGetTemplate(g_fp_image_buf->g_fpImageBufAlg, t, &info);
        if (r != 0) {
            ret = r;
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", __func__, r, r);
        } else if (ZvGetSubTplData(buffer, capacity, offset, t) != 0) {
            ret = -1;  // no room in the caller's buffer: nothing written
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...buffer too small, ret = %d\n", __func__, ret);
        }
    }
    ZvApiReleaseTemplate(&t);
    gAlgStage = 0;
    return ret;
}

}  // extern "C"
