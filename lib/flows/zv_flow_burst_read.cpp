// The burst read of the slide enrolment flows.
#include <algorithm>
#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "flows/zv_flow_burst.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_slide.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

int32_t ZvBurstRead(const char* name) {
    auto* frame = zvt::TakeBlock<uint8_t>(ZV_BURST_FRAME_BYTES);
    if (frame == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...no frame buffer\n", name);
        return -1;
    }
    // The chip's loop, given the frame buffer's real size (a raw frame that
    // would not fit is refused before anything is read), cuts each frame to
    // the image region before it keeps it.
    uint32_t framesRead = 0;
    const int32_t r = ZvSlideEnrollRead(frame, ZV_BURST_FRAME_BYTES, true, &framesRead);
    // The block stands for the reader's buffer, g_fpImageBufAlg: it changes
    // only when a frame was read (a chip without a reader, or a loop that
    // takes no frame, leaves the last frame V2 screens against). An image may
    // be larger than the block (up to 255 x 255): only what it holds is copied.
    if (framesRead > 0)
        std::memcpy(g_fp_image_buf->g_fpImageBufAlg, frame,
                    std::min<size_t>(ZvApiImageBytes(), ZV_BURST_FRAME_BYTES));
    ZvSafeFree(frame);
    return r;
}

int32_t ZvBurstCapture(const char* name) {
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int32_t r = ZvBurstRead(name);
    ZV_LIB_COST_END(&t, "%s...zorva_GetImageData cost time = %d ms\n", name);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...zorva_GetImageData ret = %d\n", name, r);
    if (r == 0) return 0;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to get image, error, ret = %d\n", name, -5);
    return -5;
}

int32_t ZvBurstTake(const char* name, bool logEnd, const char* countLine, uint8_t** work) {
    if (ZvBurstCapture(name) != 0) return -5;
    *work = zvt::TakeBlock<uint8_t>(ZvApiImageBytes());
    if (*work == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvAlloc image buf error!, ret = %d\n", name, -1);
        return -1;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...Enroll start!\n", name);
    uint8_t n = ZvBurstCount();
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...get_img_num = %d, get_img_index = %d\n", name, n, n);
    if (n == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, ret = %d\n", name, -1);
        return -1;
    }
    ZvBurstScreen(name, n, *work, logEnd);
    zorva_delete_invalid_sensor_image();
    n = ZvBurstCount();
    ZV_LOG(ZV_LOG_INFO, countLine, name, n, n);
    if (n == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, ret = %d\n", name, -1);
        return -1;
    }
    return n;
}
