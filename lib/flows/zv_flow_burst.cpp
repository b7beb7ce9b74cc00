// Burst helpers of the slide enrolment flows.
#include "flows/zv_flow_burst.h"

#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_coverage.h"
#include "sensor/zv_image_save.h"
#include "templates/identify/zv_identify.h"
#include "toolkit/zv_image.h"

// Fetches, rates and screens the saved frames of a slide burst and spaces the picks for enrolment.
// ZvBurstScreen drives the frame helpers: it copies frames by number into g_fpImageBuf and the
// caller's work image, rates or compares them there, and marks the bad ones. It relies on frames
// numbered 1 to n, so the caller deletes the marked ones and counts again only afterwards.
bool ZvBurstFrame(uint8_t index, uint8_t* out) {
    const size_t n = ZvApiImageBytes();
    for (const ZvImageSaveNode* p = g_imageSave; p != nullptr; p = p->pNext) {
        if (p->Cnt != index) continue;
        // A frame that is too short ends the search and falls through to the zero fill, so a
        // caller that ignores the result sees a blank image, not the previous frame.
        if (p->Buf == nullptr || p->bufLen < n) break;
        std::memcpy(out, p->Buf, n);
        return true;
    }
    std::memset(out, 0, n);
    return false;
}

uint8_t ZvBurstCount(void) {
    uint8_t n = 0;
    // The answer is the call's return value; n only fills its out parameter.
    return zorva_get_sensor_image_num(&n);
}

ZvFrameRating ZvBurstRate(const uint8_t* image) {
    ZvFrameRating r;
    r.result = ZvApiMeasure(image, &r.quality, &r.area, &r.cond, &r.contrast);
    return r;
}

uint8_t ZvBurstPhyArea(const uint8_t* image) {
    const size_t pixels = static_cast<size_t>(gSensorInfor.width) * gSensorInfor.height;
    if (image == nullptr || pixels == 0) return 0;
    size_t count = 0;
    for (size_t i = 0; i < pixels; ++i) count += (image[i] >= 11 && image[i] <= 243) ? 1 : 0;
    // The division truncates: 25,599 of 25,600 pixels in range give 99.
    return static_cast<uint8_t>(count * 100 / pixels);
}

void ZvBurstScreen(const char* name, uint8_t n, uint8_t* work, bool logEnd) {
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    uint8_t* cur = g_fp_image_buf->g_fpImageBuf;
    const uint16_t cols = static_cast<uint16_t>(c.cols), rows = static_cast<uint16_t>(c.rows);

    // Leading frames without any finger area.
    uint32_t first = 1;
    // If no frame has any area, `first` ends at n + 1 and the pair loop below does not run. The
    // 32-bit counter can pass 255.
    for (; first <= n; ++first) {
        ZvBurstFrame(static_cast<uint8_t>(first), cur);
        if (ZvBurstRate(cur).area != 0) break;
        zorva_set_sensor_image_invalid(static_cast<uint8_t>(first));
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...2.1 image %d is invalid\n", name, first);
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...2.1...first_valid_image = %d, get_img_num = %d\n", name, first, n);

    // Frames that repeat their predecessor (the finger did not move). The
    // pairs follow the numbering: a frame marked here is still compared
    // with its successor.
    for (uint32_t j = first; j + 1 <= n; ++j) {
        ZvBurstFrame(static_cast<uint8_t>(j), cur);
        ZvBurstFrame(static_cast<uint8_t>(j + 1), work);
        const int32_t v = ZvCoverArea(cur, work, rows, cols, c.coverFactor);
        if (v == 1 || v == -1) {
            zorva_set_sensor_image_invalid(static_cast<uint8_t>(j + 1));
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...2.2 image %d is invalid\n", name, j + 1);
        }
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...2.2...first_valid_image = %d, get_img_num = %d\n", name, first, n);

    // Trailing frames with too little area (the finger leaving the sensor).
    uint32_t last = n;
    for (; last >= 1; --last) {
        ZvBurstFrame(static_cast<uint8_t>(last), work);
        // An area equal to validArea still counts as trailing. The pass runs down to frame 1, so
        // `last` is 0 when no frame exceeds it.
        if (ZvBurstRate(work).area > c.validArea) break;
        zorva_set_sensor_image_invalid(static_cast<uint8_t>(last));
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...3 image %d is invalid\n", name, last);
    }
    if (logEnd) ZV_LIB_LOG(ZV_LOG_INFO, "%s...3...last_valid_image = %d\n", name, last);
}

uint32_t ZvBurstPicks(uint32_t frames, uint32_t wanted, uint8_t* picks, float* step) {
    uint32_t count = frames;
    float s = 1.0f;
    if (frames > wanted) {
        count = wanted;
        s = static_cast<float>(frames) / static_cast<float>(wanted);
    }
    float pos = 1.0f;
    for (uint32_t t = 0; t < count; ++t) {
        // With 7 frames and 3 picks the step is 2.33: positions 1, 3.33 and 5.67 give frames 1, 3
        // and 6. A step above 1 keeps the picks distinct and within `frames`.
        picks[t] = static_cast<uint8_t>(static_cast<int32_t>(pos + 0.5f));
        pos += s;
    }
    if (step != nullptr) *step = s;
    return count;
}

int32_t ZvBurstDuplicateMatch(ST_SubTemplate* tpl, const char* name) {
    int16_t fid = 255, upd = 0;
    ST_HMatrix H = {};
    ZvCostTimer t;
    ZvCostBegin(&t);
    // fid, upd and H are required by the call and dropped here.
    const int32_t v = ZvVerifyByTemplate(tpl, &fid, &upd, &H, gZorvaConfigInfo->verifyQuicklyEn);
    ZV_LIB_COST_END(&t, "%s...ZvVerifyByTemplate cost time = %d ms\n", name);
    return v;
}
