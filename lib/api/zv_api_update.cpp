// Template update after a successful identification.
#include <cstring>

#include "api/zv_api_capture.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/store/zv_match_state.h"
#include "templates/identify/zv_tpl_buffer.h"
#include "templates/identify/zv_tpl_update.h"
#include "templates/store/zv_finger_keep.h"
#include "toolkit/zv_image.h"

extern "C" {

int32_t zorva_UpdateTemplate(uint8_t updateEnable, uint8_t* fingerId) {
    const char* name = "zorva_UpdateTemplate";
    if (fingerId == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s..input error\n", name);
        return -1;
    }
    *fingerId = 255;
    ZvCostTimer total;
    ZvCostBegin(&total);
    const ST_ZorvaConfigInfo* c = gZorvaConfigInfo;
    int32_t ret = -1;
    bool gatePassed = c != nullptr;
    const uint32_t shortBefore = ZvAllocFailures();
    ZvFingerHold hold;
    // Without the library's buffers there is no rating to compare: no update.
    if (gatePassed && c->smallAreaImageUpdateEn != 1 && gTplInputFlag != 1) {
        uint8_t cond = 0;
        gatePassed = ZvApiBuffersUsable() &&
                     ZvApiMeasure(g_fp_image_buf->g_fpImageBuf, nullptr, nullptr, &cond, nullptr) == 0 &&
                     cond > c->imageVerifyValidCondScale;
        if (!gatePassed) ZV_LIB_LOG(ZV_LOG_WARN, "%s..NO Need Update Template! cond < thr\n", name);
        // A rating made short of memory is a fallback, not the capture's.
        if (gatePassed && ZvAllocFailures() != shortBefore) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s..out of memory while rating, no update\n", name);
            gatePassed = false;
        }
    }
    if (gatePassed) {
        uint32_t fid = 255;
        ret = ZvTemplateUpdate(updateEnable, &fid);
        *fingerId = static_cast<uint8_t>(fid);
        ZvCostTimer t;
        ZvCostBegin(&t);
        ZvTemplateUpdateEnhance();
        ZV_LIB_COST_END(&t, "%s...ZvTemplateUpdateEnhance cost time = %d ms\n", name);
        // A score or a copy made short of memory is a fallback: every finger
        // the update changed goes back as it was.
        if (hold.Close()) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s..out of memory during the update, no update\n", name);
            ret = -1;
            *fingerId = 255;
            gUpdateTemplateId = ZV_NONE_ID;
        } else if (c->fakeDetectMode == 1 && ret == 0) {
            // Only a slot inside the finger's record is written.
            if (gUpdateTemplateId != ZV_NONE_ID && fid < 5 && ZvApiStoreCapture(fid, gUpdateTemplateId)) {
                ST_FingerImageRecord& rec = gFingerImageStore[fid];
                if (rec.count < ZV_IMAGE_STORE_SLOTS) ++rec.count;
                ZV_LIB_LOG(ZV_LOG_INFO, "%s...update image data, index = %d\n", name,
                       static_cast<int32_t>(rec.count) - 1);
            }
            gUpdateTemplateId = ZV_NONE_ID;
        }
    }
    ZV_LIB_COST_END(&total, "%szorva_UpdateTemplate.........ZvTemplateUpdate cost time = %d ms\n", "");
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...leave, ret = %d, update_en = %d, fid = %d\n", name, ret, updateEnable,
           *fingerId);
    return ret;
}

}  // extern "C"

extern "C" {

// The index takes the place of the candidate's score, as the update reads it.
int32_t zorva_LoadCurrentUpdateTemplate(uint16_t fingerId, uint16_t index, uint16_t size, const uint8_t* data) {
    return ZvLoadCurrentUpdateTemplate(static_cast<int16_t>(fingerId), static_cast<int16_t>(index), size, data);
}

}  // extern "C"
