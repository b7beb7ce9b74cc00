// Slide enrolment V5: one swipe decides which of its frames go to the
// enrolment image list (enrolled later, all at once). A slow swipe keeps its
// last frame, a fast one several frames spread over it (or is refused).
#include <cstring>

#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "flows/zv_flow_burst.h"
#include "flows/zv_flow_common.h"
#include "sensor/zv_image_save.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/identify/zv_overlap.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"

namespace {

constexpr const char* kName = "zorva_SlideEnroll_V5";

struct Run {
    ST_SubTemplate* first = nullptr;  // template_fist in the log
    ST_SubTemplate* end = nullptr;
    uint8_t* work = nullptr;
};

// Copies the screened burst to the rescan list so that a host can look at
// a refused swipe.
void SaveBurst(uint8_t n, uint8_t* work) {
    if (gZorvaConfigInfo->imageSaveEn != 1) return;
    for (uint32_t i = 1; i <= n; ++i) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...save %d image\n", kName, i);
        ZvBurstFrame(static_cast<uint8_t>(i), work);
        zorva_SaveRescanImage(work);
    }
}

// `tpl` becomes template_cur (which then owns it); the old one is released.
void HandOver(ST_SubTemplate** tpl) {
    ZvApiReleaseTemplate(&template_cur);
    template_cur = *tpl;
    *tpl = nullptr;
}

void SaveRescan(const uint8_t* image, uint32_t number) {
    if (gZorvaConfigInfo->imageSaveEn != 1) return;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...save %d image\n", kName, number);
    zorva_SaveRescanImage(image);
}

// First frame: its reduced sub-template is measured against the previous
// swipe (-6) and the enrolled fingers (-7). 0, or the refusal.
int32_t CheckFirstFrame(Run& run, uint8_t n) {
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    uint8_t* work = run.work;
    ZvBurstFrame(1, work);
    const int32_t e = ZvGetTemplateLite(work, run.first);
    if (e != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", kName, e, e);
        return e;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..5..get first tpl\n", kName);
    if (c.enrollmentTipsEn != 0 && template_cur != nullptr) {
        ZvCostTimer ts;
        ZvCostBegin(&ts);
        const int32_t s = ZvIsGetRequiredImage(template_cur, run.first, c.slideEnrollArealapThreshold);
        ZV_LIB_COST_END(&ts, "%s...ZvIsGetRequiredImage cost time = %d ms\n", kName);
        if (s == 0) {
            ZvBurstFrame(1, work);
            std::memcpy(g_fp_image_buf->g_forceEnrollBuf, work, ZvApiImageBytes());
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s..6.should move a little! thr = %d, ret = %d\n", kName,
                   c.slideEnrollArealapThreshold, -6);
            SaveBurst(n, work);
            return -6;
        }
    }
    if (c.enrollmentDuplicateCheckEn == 1) {
        const int32_t v = ZvBurstDuplicateMatch(run.first, kName);
        if (v == 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s..7.The finger already existence, enroll failed!, ret = %d\n", kName, -7);
            SaveBurst(n, work);
            return -7;
        }
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...The finger is new, not existence!\n", kName);
    }
    return 0;
}

// A fast swipe with fast enrolment on: frames picked evenly over the burst
// are kept, one enrolment image each. Answers how many.
int32_t KeepPicks(Run& run, uint8_t n, uint8_t enrollIndex, uint8_t remain) {
    uint8_t* work = run.work;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...get_img_num = %d, enroll_remain = %d\n", kName, n, remain);
    uint8_t picks[256];
    float step = 1.0f;
    const uint32_t count = ZvBurstPicks(n, remain, picks, &step);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...image_space = %f\n", kName, static_cast<double>(step));
    uint32_t kept = 0, local = enrollIndex;
    for (uint32_t k = 0; k < count; ++k) {
        ZvBurstFrame(picks[k], work);
        zorva_SaveEnrollImage(work);
        ++kept;
        ++local;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...speed > thr, enroll_cont = %d, save %d enroll image\n", kName, kept,
               picks[k]);
        SaveRescan(work, local);
    }
    return static_cast<int32_t>(kept);
}

int32_t Body(Run& run, uint8_t enrollIndex) {
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    const uint8_t remain = static_cast<uint8_t>(c.enrollMaxTpl - enrollIndex);
    const int32_t frames =
        ZvBurstTake(kName, false, ZV_LIB_PREFIX "%s..4..get_img_num = %d, get_img_index = %d\n", &run.work);
    if (frames < 0) return frames;
    const uint8_t n = static_cast<uint8_t>(frames);
    uint8_t* work = run.work;
    int32_t e = CheckFirstFrame(run, n);
    if (e != 0) return e;

    if (n == 1) {
        // The extraction filters its image in place: keep the frame itself.
        ZvBurstFrame(1, work);
        zorva_SaveEnrollImage(work);
        HandOver(&run.first);
        const int32_t ret = remain < 2 ? 1 : 2;
        ZV_LIB_LOG(ZV_LOG_INFO, "%s..8.normall enroll, enroll cnt = %d\n", kName, ret);
        SaveRescan(work, enrollIndex);
        return ret;
    }

    // Speed: how much of the first frame the last one still shows.
    ZvBurstFrame(n, work);
    e = ZvGetTemplateLite(work, run.end);
    if (e != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", kName, e, e);
        return e;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..9..get last tpl\n", kName);
    const int32_t s = ZvIsGetRequiredImage(run.first, run.end, c.slideEnrollSpeedThreshold);
    int32_t ret = 0;
    if (s == 0) {
        ZvBurstFrame(n, work);
        zorva_SaveEnrollImage(work);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s.10..speed < thr, slide_enroll_cont = %d, save %d enroll image\n", kName,
               1, enrollIndex);
        SaveRescan(work, enrollIndex);
        ret = 1;
    } else if (c.slideFastEnrollEn == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s..11.speed > thr, move too fast! ret = %d\n", kName, -8);
        SaveBurst(n, work);
        return -8;
    } else {
        ret = KeepPicks(run, n, enrollIndex, remain);
    }
    HandOver(&run.end);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...save tpl\n", kName);
    return ret;
}

}  // namespace

extern "C" int32_t zorva_SlideEnroll_V5(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    (void)fingerId;  // nothing is enrolled here
    (void)out;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter\n", kName);
    if (!ZvFlowReady(kName)) return -1;
    Run run;
    run.first = ZvApiNewTemplate();
    if (run.first == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_fist = NULL, ret = %d\n", kName, -1);
        return -1;
    }
    ZvCostTimer total;
    ZvCostBegin(&total);
    int32_t ret = -1;
    run.end = ZvApiNewTemplate();
    if (run.end == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_end = NULL, ret = %d\n", kName, -1);
    } else {
        gAlgStage = 1;
        ret = ZvFlowHeld(kName, [&] { return Body(run, enrollIndex); });
    }
    ZvApiReleaseTemplate(&run.first);
    ZvApiReleaseTemplate(&run.end);
    ZvSafeFree(run.work);
    gAlgStage = 0;
    ZV_LIB_COST_END(&total, "%s...total cost time = %d ms\n", kName);
    return ret;
}
