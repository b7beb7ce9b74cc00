// Image utility entry points: coverage of two images, the share of whitish
// regions, background subtraction, and the trimming of a slide enrolment's
// saved frames.
#include <cstring>

#include "api/zv_api_sensor.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "enhance/zv_enh_abnormal.h"
#include "enhance/zv_enh_background.h"
#include "enhance/zv_enh_coverage.h"
#include "sensor/zv_image_save.h"
#include "core/zv_state.h"
#include "templates/extract/zv_extract.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

int32_t zorva_CoverArea(const uint8_t* a, const uint8_t* b, uint16_t rows, uint16_t cols) {
    if (a == nullptr || b == nullptr || gZorvaConfigInfo == nullptr) return -1;
    return ZvCoverArea(a, b, rows, cols, gZorvaConfigInfo->coverFactor);
}

int32_t zorva_GetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* whiteArea) {
    return ZvGetWhiteAbnormal(image, cols, rows, whiteArea);
}

// The unnamed fourth parameter is accepted and ignored.
int32_t zorva_BackgroundSubtract(const uint8_t* in, int32_t cols, int32_t rows, int32_t, uint8_t* out) {
    if (in == nullptr || out == nullptr || cols <= 0 || rows <= 0) return -1;
    return ZvBackgroundSubtract(in, cols, rows, out);
}

}  // extern "C"

extern "C" {

// Percentage of the rows x cols pixels that the transform h moves to a place still inside the same
// frame. It reads the first six entries of h, row by row: three for x, then three for y.
uint32_t zorva_GetTransformOverlap(uint16_t rows, uint16_t cols, const float* h) {
    if (h == nullptr || rows == 0 || cols == 0) return 0;
    // trunc(v) lies in [0, limit) exactly when -1 < v < limit; NaN is outside.
    const auto inside = [](float v, int32_t limit) { return v > -1.0f && v < static_cast<float>(limit); };
    // 64 bits, because count * 100 is formed before the division: a full 65535 x 65535 frame would
    // overflow 32 bits.
    uint64_t count = 0;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            // j is the column and i the row; the 0.5 makes the truncation round. With 100 columns
            // and a plain shift of h[2] = 50, columns 0 to 49 land on 50.5 to 99.5 and count,
            // column 50 lands on 100.5 and does not, so the result is 50.
            const float x = h[0] * static_cast<float>(j) + h[1] * static_cast<float>(i) + h[2] + 0.5f;
            const float y = h[3] * static_cast<float>(j) + h[4] * static_cast<float>(i) + h[5] + 0.5f;
            count += (inside(x, cols) && inside(y, rows)) ? 1u : 0u;
        }
    // Integer division drops the fraction: 2 of 3 pixels give 66.
    return static_cast<uint32_t>(count * 100u / (static_cast<uint64_t>(rows) * cols));
}

}  // extern "C"

namespace {

// Area of a sensor-sized frame by the library's own measure, 0 when it
// cannot be rated.
uint8_t FrameArea(const uint8_t* frame) {
    uint8_t area = 0;
    if (ZvApiMeasure(frame, nullptr, &area, nullptr, nullptr) != 0) area = 0;
    return area;
}

}  // namespace

extern "C" {

int32_t zorva_GetSavedImage(uint8_t* out, uint32_t capacity, uint8_t n) {
    const size_t bytes = ZvApiImageBytes();
    // The frame length travels as uint16_t below, so a larger image is refused rather than cut.
    if (out == nullptr || bytes == 0 || bytes > 65535 || capacity < bytes) return -1;
    return zorva_GetSensorImageBuff(out, static_cast<uint16_t>(bytes), n);
}

// Marks frames invalid in three passes (blank ones at the start, ones covered by their
// predecessor, small ones at the end), deletes them once and returns the number left, or -1 when
// none is. The passes work with the frame numbers from before the deletion, so the deletion has to
// come after all of them. g_fpImageBuf serves as a frame buffer here and loses its image.
int32_t zorva_GetSlideEnrollImageCnt(void) {
    const char* name = "zorva_GetSlideEnrollImageCnt";
    const size_t bytes = ZvApiImageBytes();
    if (!ZvApiBuffersUsable() || bytes > 65535) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvAlloc image buf error!, ret = %d\n", name, -1);
        return -1;
    }
    auto* scratch = zvt::TakeBlock<uint8_t>(bytes);
    if (scratch == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvAlloc image buf error!, ret = %d\n", name, -1);
        return -1;
    }
    uint8_t* frame = g_fp_image_buf->g_fpImageBuf;
    const auto len = static_cast<uint16_t>(bytes);
    uint8_t index = 0;
    int32_t n = zorva_get_sensor_image_num(&index);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...get_img_num = %d, get_img_index = %d\n", name, n, index);
    int32_t ret = -1;
    if (n == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, ret = %d\n", name, -1);
    } else {
        // Leading blank frames.
        int32_t first = 1;
        for (; first <= n; ++first) {
            // Cleared before each read, since the read's result is not checked: a read that copies
            // nothing leaves zeros instead of the frame before.
            std::memset(frame, 0, bytes);
            zorva_get_sensor_image_buff(frame, len, static_cast<uint8_t>(first));
            if (FrameArea(frame) != 0) break;
        }
        // When no frame has any area, first is n + 1 and all n are marked.
        for (int32_t i = 1; i < first && i <= n; ++i) zorva_set_sensor_image_invalid(static_cast<uint8_t>(i));
        // Frames that the one before them already covers.
        for (int32_t j = first; j < n; ++j) {
            std::memset(frame, 0, bytes);
            std::memset(scratch, 0, bytes);
            zorva_get_sensor_image_buff(frame, len, static_cast<uint8_t>(j));
            zorva_get_sensor_image_buff(scratch, len, static_cast<uint8_t>(j + 1));
            const int32_t cover = ZvCoverArea(frame, scratch, static_cast<uint16_t>(gZorvaConfigInfo->rows),
                                              static_cast<uint16_t>(gZorvaConfigInfo->cols),
                                              gZorvaConfigInfo->coverFactor);
            if (cover == 1 || cover == -1) zorva_set_sensor_image_invalid(static_cast<uint8_t>(j + 1));
        }
        // Trailing frames of too small an area.
        int32_t k = n;
        // An area equal to validArea still counts as too small. With n = 6 and frames 5 and 6 too
        // small, k stops at 4 and frames 5 and 6 are marked; k = 0 marks them all.
        for (; k >= 1; --k) {
            std::memset(scratch, 0, bytes);
            zorva_get_sensor_image_buff(scratch, len, static_cast<uint8_t>(k));
            if (FrameArea(scratch) > gZorvaConfigInfo->validArea) break;
        }
        for (int32_t i = k + 1; i <= n; ++i) zorva_set_sensor_image_invalid(static_cast<uint8_t>(i));
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...3...last_valid_image = %d\n", name, k);
        zorva_delete_invalid_sensor_image();
        n = zorva_get_sensor_image_num(&index);
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...4...get_img_num = %d, get_img_index = %d\n", name, n, index);
        if (n == 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, ret = %d\n", name, -1);
        } else {
            ret = n;
        }
    }
    ZvSafeFree(scratch);
    return ret;
}

}  // extern "C"

extern "C" {

int32_t zorva_GetImageTemplate(const uint8_t* image, uint32_t* offset, uint8_t* buffer, uint32_t capacity) {
    if (image == nullptr || offset == nullptr || buffer == nullptr || !ZvApiBuffersUsable()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = %d\n", __func__, -1);
        return -1;
    }
    ST_SubTemplate* t = ZvCreateSubTemplate();
    if (t == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_cur = NULL, ret = %d\n", __func__, -2);
        return -2;
    }
    // The extraction works in place: it gets a copy, the caller's image stays.
    const size_t bytes = g_fp_image_buf->size;
    auto* copy = zvt::TakeBlock<uint8_t>(bytes);
    // Stays -1 when no copy could be taken, so a lack of memory is reported as -3, like a failed
    // extraction.
    int32_t r = -1;
    if (copy != nullptr) {
        std::memcpy(copy, image, bytes);
        r = ZvGetTemplate(copy, t, nullptr);
        ZvSafeFree(copy);
    }
    int32_t ret = 0;
    if (r != 0) {
        ret = -3;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetTemplate() = %d, error, ret = %d\n", __func__, r, ret);
    } else if (ZvGetSubTplData(buffer, capacity, offset, t) != 0) {
        ret = -1;  // no room in the caller's buffer: nothing written
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...buffer too small, ret = %d\n", __func__, ret);
    } else {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...tpl size = %d\n", __func__, *offset);
    }
    // The template's contents go first, then the template itself; success and failure after its
    // creation both come through here.
    ZvFreeSubTemplate(t);
    ZvSafeFree(t);
    gAlgStage = 0;
    return ret;
}

}  // extern "C"
