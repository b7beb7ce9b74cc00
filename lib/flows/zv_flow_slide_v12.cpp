// Slide enrolment V1 and V2: one swipe, read as a burst of frames, screened
// and enrolled as evenly spread picks into the finger's slot.
#include <cstring>

#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_coverage.h"
#include "flows/zv_flow_burst.h"
#include "flows/zv_flow_common.h"
#include "sensor/zv_image_save.h"
#include "templates/identify/zv_enroll.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "toolkit/zv_image.h"

namespace {

// Carries one V1 or V2 swipe from the entry points through `SlideEnroll` into `Body`.
// `SlideEnroll` fills `name`, `v2` and `tpl`, while `work` is set during the burst capture inside
// `Body`. Both pointers are released by `SlideEnroll` after `Body` returns, so `Body` can leave at
// any point without freeing them.
struct Run {
    const char* name;
    bool v2;
    ST_SubTemplate* tpl = nullptr;
    uint8_t* work = nullptr;
};

// Answers the number of templates enrolled, or the last pick's error code when none was. A result
// of 0 means the loop had no pick to try.
int32_t Body(Run& run, uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    const char* name = run.name;
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    const uint8_t remain = static_cast<uint8_t>(c.enrollMaxTpl - enrollIndex);
    const uint16_t cols = static_cast<uint16_t>(c.cols), rows = static_cast<uint16_t>(c.rows);
    const size_t bytes = ZvApiImageBytes();
    uint8_t* cur = g_fp_image_buf->g_fpImageBuf;
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;

    // The work buffer comes back through `run.work` rather than a local, so `SlideEnroll` still
    // frees it when the capture fails.
    const int32_t frames =
        ZvBurstTake(name, true, ZV_LIB_PREFIX "%s...4...get_img_num = %d, get_img_index = %d\n", &run.work);
    if (frames < 0) return frames;
    uint8_t n = static_cast<uint8_t>(frames);
    if (run.v2) {
        // The burst's last frame shows the sensor after the finger left it:
        // frames that look like it are no finger.
        for (uint32_t i = 1; i <= n; ++i) {
            // Frame numbers start at 1. Each frame goes into `work` because `alg` is the reference
            // for the comparison and must stay unchanged through the loop.
            ZvBurstFrame(static_cast<uint8_t>(i), run.work);
            if (ZvCoverArea(alg, run.work, rows, cols, c.coverFactor) == 1) {
                zorva_set_sensor_image_invalid(static_cast<uint8_t>(i));
                ZV_LIB_LOG(ZV_LOG_INFO, "%s...5.1 image %d is invalid\n", name, i);
            }
        }
        // Frames are only marked inside the loop and removed together here, so `i` keeps naming
        // the same frame during the scan. The count must then be read again, because the picks are
        // spread over what is left.
        zorva_delete_invalid_sensor_image();
        n = ZvBurstCount();
        if (n == 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, ret = %d\n", name, -1);
            return -1;
        }
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...6...value_num = %d\n", name, n);
    } else {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...4...value_num = %d\n", name, n);
    }

    // With enrollMaxTpl 20 and enrollIndex 18, `remain` is 2, so a oneSlideEnrollMaxTpls of 5
    // still asks for 2 picks. `wanted` never exceeds 255, which `picks` has room for.
    const uint32_t wanted = remain < c.oneSlideEnrollMaxTpls ? remain : c.oneSlideEnrollMaxTpls;
    uint8_t picks[256];
    const uint32_t count = ZvBurstPicks(n, wanted, picks, nullptr);
    if (run.v2)
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...7...enroll_start_index = %d, enroll_image_num = %d\n", name, 1, count);
    else
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...5...enroll_start_index = %d, enroll_image_num = %d\n", name, 1, count);

    int32_t ret = 0;
    uint8_t enrolled = 0;
    int16_t index = enrollIndex;
    // The duplicate check runs once per swipe, on the first pick whose extraction succeeds. That
    // comes before any enrolment, so the -7 return leaves nothing of this swipe enrolled.
    bool checked = false;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t idx = picks[k];
        ZvBurstFrame(idx, cur);
        if (c.imageSaveEn == 1) {
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...save %d image\n", name, idx);
            zorva_SaveRescanImage(cur);
        }
        const int32_t e1 = ZvGetTemplate(cur, run.tpl, nullptr);
        if (e1 != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", name, e1, e1);
            ret = e1;
            continue;
        }
        if (c.enrollmentDuplicateCheckEn == 1 && !checked) {
            checked = true;
            const int32_t v = ZvBurstDuplicateMatch(run.tpl, name);
            if (v == 0) {
                ZV_LIB_LOG(ZV_LOG_ERROR, "%s...The finger already existence, enroll failed!, ret = %d\n",
                       name, -7);
                return -7;
            }
            ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...The finger is new, not existence!\n", name);
        }
        const int16_t e = ZvEnrollByTemplate(run.tpl, static_cast<int16_t>(fingerId), index, out);
        if (e != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to enroll! ZvEnrollByTemplate() = %d, ret = %d\n", name, e,
                   -2);
            ret = -2;
            continue;
        }
        // The slot number advances only on success, so failed picks leave no gap. Starting at 3
        // with three picks of which the second fails, slots 3 and 4 are filled and the result is
        // 2.
        ++index;
        ++enrolled;
        ret = 0;
        ZV_LIB_LOG(ZV_LOG_INFO,
               "%s...img_index = %d, valid_enroll_cont = %d, enroll_index = %d, enroll_remain = %d\n",
               name, idx, enrolled, index, remain);
        // V2 leaves the last enrolled frame in `alg`, replacing the reference used for screening.
        if (run.v2) std::memcpy(alg, cur, bytes);
        if (enrolled >= remain) break;
    }
    // One enrolled pick is enough for success, even if a later pick set `ret` to an error.
    if (enrolled != 0) ret = enrolled;
    return ret;
}

int32_t SlideEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, bool v2, const char* name) {
    if (!v2) ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter\n", name);
    if (!ZvFlowReady(name)) return -1;
    uint8_t spare = 0;  // a caller without a flag byte still gets a working call
    if (out == nullptr) out = &spare;
    Run run{name, v2};
    run.tpl = ZvApiNamedTemplate(name);
    if (run.tpl == nullptr) {
        zorva_DestroyImage();
        return -1;
    }
    ZvCostTimer total;
    ZvCostBegin(&total);
    gAlgStage = 1;
    // Every exit of `Body` passes through the cleanup below, which also resets the stage to 0.
    const int32_t ret = Body(run, fingerId, enrollIndex, out);
    zorva_DestroyImage();
    ZvApiReleaseTemplate(&run.tpl);
    ZvSafeFree(run.work);
    gAlgStage = 0;
    ZV_LIB_COST_END(&total, "%s...total cost time = %d ms\n", name);
    return ret;
}

}  // namespace

extern "C" {

int32_t zorva_SlideEnroll_V1(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    constexpr const char* kName = "zorva_SlideEnroll_V1";
    return ZvFlowHeld(kName, [&] { return SlideEnroll(fingerId, enrollIndex, out, false, kName); });
}

int32_t zorva_SlideEnroll_V2(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    constexpr const char* kName = "zorva_SlideEnroll_V2";
    return ZvFlowHeld(kName, [&] { return SlideEnroll(fingerId, enrollIndex, out, true, kName); });
}

}  // extern "C"
