// Enrolment of every image the slide and collecting flows queued in the
// enrolment image list: each is extracted and appended to one finger with
// consecutive indexes; no gate runs (the images were screened when taken).
#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "flows/zv_flow_common.h"
#include "templates/identify/zv_enroll.h"
#include "templates/extract/zv_extract.h"
#include "templates/store/zv_tpl_format.h"

namespace {

// Empties the queue of collected captures into a finger in one call. The exported function gets
// one sub-template, lends it to EnrollAll for every image in turn, and runs that loop under
// ZvFlowHeld so that a memory failure undoes the finger. The result is the number of images
// enrolled, or an error code when there were none. Afterwards both lists and template_cur are
// dropped whatever happened, so the next collection starts without a reference.
constexpr const char* kName = "zorva_SlideEnrollAllImage";

int32_t EnrollAll(uint16_t fingerId, ST_SubTemplate* tpl) {
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    const uint16_t len = static_cast<uint16_t>(ZvApiImageBytes());
    const uint8_t n = zorva_GetEnrollImageNum();
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll image count = %d\n", kName, n);
    if (n == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...zorva_GetListNodeNumber() = 0, error, ret = %d\n", kName, -1);
        return -1;
    }
    // Holds the outcome of the latest image and is returned only if no image was enrolled.
    int32_t ret = -1;
    uint8_t index = 0;
    // The counter is wider than `n` on purpose: with 255 images a byte counter would wrap to 0 and
    // the loop would not end.
    for (uint32_t k = 1; k <= n; ++k) {
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enroll cnt = %d\n", kName, k);
        // Each image is taken out of the list; one that cannot be had (saved
        // at another image size) is skipped, never enrolled from stale data.
        if (zorva_GetEnrollImageBuff(alg, len, static_cast<uint8_t>(k)) != 0) {
            ZV_LIB_LOG(ZV_LOG_WARN, "%s...enroll image %d not available, ret = %d\n", kName, k, -1);
            ret = -1;
            continue;
        }
        ZvCostTimer t;
        ZvCostBegin(&t);
        const int32_t e = ZvGetTemplate(alg, tpl, nullptr);
        ZV_LIB_COST_END(&t, "%s...ZvGetTemplate cost time = %d ms\n", kName);
        if (e != 0) {
            ZV_LIB_LOG(ZV_LOG_WARN, "%s...ZvGetTemplate() = %d, error, ret = %d\n", kName, e, e);
            ret = e;
            continue;
        }
        uint8_t flag = 0;
        ZvCostBegin(&t);
        // `index` moves only after a success, so skipped images leave no gap. If the second of
        // three images fails, the first and third get indexes 0 and 1.
        const int16_t r = ZvEnrollByTemplate(tpl, static_cast<int16_t>(fingerId), index, &flag);
        ZV_LIB_COST_END(&t, "%s...ZvEnrollByTemplate cost time = %d ms\n", kName);
        if (r != 0) {
            ZV_LIB_LOG(ZV_LOG_WARN, "%s...fail to enroll! ZvEnrollByTemplate() = %d, index = %d, ret = %d\n",
                   kName, r, k, -2);
            ret = -2;
            continue;
        }
        ++index;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll success!, enroll_ok_cnt = %d, enroll_index = %d\n", kName,
               index, index);
        ret = 0;
    }
    // One success is enough to hide the failures: in that example the call returns 2, even if the
    // last image had been the one to fail.
    if (index > 0) ret = index;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll_success_cnt = %d, ret = %d\n", kName, index, ret);
    return ret;
}

}  // namespace

extern "C" int32_t zorva_SlideEnrollAllImage(uint16_t fingerId) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter\n", kName);
    ZvCostTimer total;
    ZvCostBegin(&total);
    int32_t ret = -1;
    // Unusable buffers and a failed allocation both give null here, so they share one refusal of
    // -1.
    ST_SubTemplate* tpl = ZvApiBuffersUsable() ? ZvApiNewTemplate() : nullptr;
    if (tpl == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_cur = NULL, ret = %d\n", kName, -1);
    } else {
        gAlgStage = 1;
        ret = ZvFlowHeld(kName, [&] { return EnrollAll(fingerId, tpl); });
        ZvApiReleaseTemplate(&tpl);
    }
    // The cleanup also runs after a refusal, so queued captures cannot be tried again with a
    // second call.
    zorva_DestroyEnrollImage();
    zorva_DestroyImageTpl();
    ZvApiReleaseTemplate(&template_cur);
    gAlgStage = 0;
    ZV_LIB_COST_END(&total, "%s...total cost time = %d ms\n", kName);
    return ret;
}
