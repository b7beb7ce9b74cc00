/*
 * Reads a run of sensor frames into one caller-supplied buffer, judges them and hands the ones to
 * keep to the saved-image list. The dispatch maps the chip index in the SPI record to a loop,
 * ZvSlideReadLoop looks up that loop's row in kMembers, and the row picks the reader, the error
 * handling and the keep rule. The SPI and slide-enrol records must both exist before a loop runs,
 * since they supply the sizes, frame counts and limits. The extern "C" functions reach the same
 * readers and loops without the dispatch, so there the caller picks the chip.
 */
#include "sensor/zv_slide.h"

#include <cstring>

#include "core/zv_log.h"
#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_read.h"
#include "sensor/zv_spi.h"
#include "sensor/zv_zw4140.h"

namespace {

// Both sides are bytes, so the product is at most 255 x 255 = 65,025.
uint32_t RawPixels(const ST_ZvSpiObj* spi) { return (uint32_t)spi->raw_cols * spi->raw_rows; }

// Frame readers of the loops, in one shape.
typedef int32_t (*FrameReader)(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex);

// The ZW4140 reader takes no frame index, so it is dropped here; the other adapters pass it on.
int32_t ReadZw4140(uint8_t* b, uint32_t cap, uint32_t) { return ZvZw4140ReadImage(b, cap); }
int32_t ReadZw4160(uint8_t* b, uint32_t cap, uint32_t i) { return ZvForwardRead(ZV_FWD_ZW4160, b, cap, i); }
int32_t ReadZw4180(uint8_t* b, uint32_t cap, uint32_t i) { return ZvForwardRead(ZV_FWD_ZW4180, b, cap, i); }
int32_t ReadZw4190(uint8_t* b, uint32_t cap, uint32_t i) { return ZvForwardRead(ZV_FWD_ZW4190, b, cap, i); }
int32_t ReadZw4230(uint8_t* b, uint32_t cap, uint32_t i) { return ZvForwardRead(ZV_FWD_ZW4230, b, cap, i); }

// What a failed frame does.
enum class OnError {
    Abort,           // "get image error", -1 at once
    ContinueZeroed,  // "get image error" with the reader's result, the frame zeroed, read as 0
    ContinueLogged,  // "get image error" with the reader's result, read as 0
    ContinueQuiet,   // "get image error, ret" with 0 at warning level, read as 0
};

// Decides which frames reach the saved list and which run limit applies. Under the two judging
// rules a frame that reaches the threshold resets the run.
enum class Keep {
    Threshold,   // low frames are not saved; three in a row end the loop
    EveryFrame,  // every frame is saved; the low-deviation limit of low frames in a row ends the loop
    Unjudged,    // every frame is saved, no statistic
};

struct Member {
    const char* name;
    // Empties the saved list first and takes getImageCnt as the frame count; a verify row keeps
    // the list and uses rescanCnt.
    bool enroll;
    // The host's start and base read come before the first frame, and a failed read end turns the
    // loop's result into -1.
    bool bracketed;
    FrameReader read;
    // Sizes the buffer check by ZvZw4140ImageNeed, since that reader can need two bytes per pixel.
    bool zw4140;
    OnError onError;
    Keep keep;
};

// Indexed directly by ZvSlideLoop, so the rows must stay in the enum's order. A row inserted in
// only one of the two places would give the later loops the wrong settings.
const Member kMembers[] = {
    {"zw4140_SlideEnrollReadImage", true, true, ReadZw4140, true, OnError::Abort, Keep::Threshold},
    {"zw4140_SlideVerifyReadImage", false, true, ReadZw4140, true, OnError::Abort, Keep::Threshold},
    {"zw4160_SlideEnrollReadImage", true, false, ReadZw4160, false, OnError::ContinueZeroed, Keep::EveryFrame},
    {"zw4160_SlideVerifyReadImage", false, true, ReadZw4160, false, OnError::ContinueLogged, Keep::Unjudged},
    {"zw4180_SlideEnrollReadImage", true, false, ReadZw4180, false, OnError::ContinueQuiet, Keep::EveryFrame},
    {"zw4180_SlideVerifyReadImage", false, true, ReadZw4180, false, OnError::Abort, Keep::Threshold},
    {"zw4190_SlideEnrollReadImage", true, false, ReadZw4190, false, OnError::ContinueQuiet, Keep::EveryFrame},
    {"zw4190_SlideVerifyReadImage", false, false, ReadZw4190, false, OnError::Abort, Keep::Threshold},
    {"zw4230_SlideEnrollReadImage", true, false, ReadZw4230, false, OnError::ContinueQuiet, Keep::EveryFrame},
};

constexpr uint8_t kThresholdRunLimit = 3;

}  // namespace

int32_t ZvSlideReadLoop(ZvSlideLoop loop, uint8_t* frame, uint32_t capacity, bool cropToRegion,
                        uint32_t* framesRead) {
    const Member& m = kMembers[loop];
    // Cleared ahead of the checks, so a refused call reports 0 frames.
    if (framesRead != nullptr) *framesRead = 0;
    const ST_ZvSpiObj* spi = zvSpiObj;
    const ST_ZvSlideEnrollInstance* slide = ZvSlideEnrollInstance;
    if (spi == nullptr || slide == nullptr || frame == nullptr) return -1;
    const uint32_t pixels = RawPixels(spi);
    // A 64 x 80 frame needs 5,120 bytes in 8-bit mode, but the ZW4140 in 16-bit mode needs 10,240.
    const uint32_t need = m.zw4140 ? ZvZw4140ImageNeed(spi) : pixels;
    if (need > capacity) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...buffer too small, need = %d, capacity = %d\n", m.name, (int)need,
               (int)capacity);
        return -1;
    }
    // The region is cut only where the centre crop can cut it; frames are
    // judged at the size they are kept.
    const bool crop = cropToRegion && spi->image_cols < spi->raw_cols && spi->image_rows <= spi->raw_rows;
    // Must match the layout BitConventer leaves. After a crop the rows lie image_cols bytes apart,
    // so judging with the raw width would mix pixels of different rows.
    const uint8_t statCols = crop ? spi->image_cols : spi->raw_cols;
    const uint8_t statRows = crop ? spi->image_rows : spi->raw_rows;

    // Both counts are bytes, so a loop reads at most 255 frames. With 0 the loop body is skipped
    // and the result stays 0.
    const uint8_t count = m.enroll ? slide->getImageCnt : slide->rescanCnt;
    // Comes after the checks, so a refused call keeps the earlier images. If the start below
    // fails, the list is already empty.
    if (m.enroll) zorva_DestroyImage();
    if (m.bracketed) {
        if (!ZvReadStartAndBase(m.name)) return -1;
        ZV_LIB_LOG(ZV_LOG_INFO, "read image...baselen = %d\n", spi->baseLen);
    }
    if (m.enroll)
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll_image_cnt = %d\n", m.name, count);
    else
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...identify_image_cnt = %d\n", m.name, count);

    // A limit of 0 turns the early stop off: the run is at least 1 when compared, and 255 frames
    // cannot wrap it back to 0.
    const uint8_t runLimit = m.keep == Keep::EveryFrame ? slide->emptyFrameLimit : kThresholdRunLimit;
    int32_t result = 0;
    uint8_t lowRun = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t r = m.read(frame, capacity, i);
        // Counts the request before its result is known, so failed frames are included.
        if (framesRead != nullptr) ++*framesRead;
        if (r < 0) {
            switch (m.onError) {
                case OnError::Abort:
                    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...get image error = %d\n", m.name, r);
                    // The saved frames stay; the host's bracket is closed.
                    if (m.bracketed) ZvReadEnd(m.name);
                    return -1;
                case OnError::ContinueZeroed:
                    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...get image error = %d\n", m.name, r);
                    // Clears the whole raw frame, so what the buffer held before is not saved in
                    // place of the failed frame.
                    std::memset(frame, 0, pixels);
                    break;
                case OnError::ContinueLogged:
                    // The buffer keeps whatever the reader left in it, and the frame still goes on
                    // to the keep rule.
                    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...get image error = %d\n", m.name, r);
                    break;
                case OnError::ContinueQuiet:
                    ZV_LIB_LOG(ZV_LOG_WARN, "%s...get image error, ret = %d\n", m.name, 0);
                    break;
            }
            // From here the failure counts as success, so a loop whose last frame failed can still
            // return 0.
            r = 0;
        }
        // Only the last frame's result survives to the return; earlier ones are overwritten.
        result = r;
        // Has to precede both judging and saving so that they see the region. Only the first
        // image_cols x image_rows bytes are rewritten; the rest of the buffer keeps raw data.
        if (crop) BitConventer(frame);
        if (m.keep == Keep::Unjudged) {
            zorva_SaveImage(frame);
            ZV_LIB_LOG(ZV_LOG_INFO, "%s......save image index = %d\n", m.name, (int)i);
            // Skips the statistic and the run count, so these loops always go through their full
            // frame count.
            continue;
        }
        const uint32_t s = zorva_StandardDeviation(frame, statCols, statRows);
        // A frame exactly at the threshold is useful: with 225 set, 225 passes and 224 is low.
        if (s >= slide->standardDeviationThr) {
            zorva_SaveImage(frame);
            lowRun = 0;
        } else {
            ++lowRun;
            if (m.keep == Keep::EveryFrame) zorva_SaveImage(frame);
            // With a limit of 3 and frames good, low, low, good, low, low, low, the run goes 0, 1,
            // 2, 0, 1, 2, 3 and the loop ends at the seventh. EveryFrame has then saved all seven,
            // Threshold only the two good ones.
            if (lowRun == runLimit) {
                ZV_LIB_LOG(ZV_LOG_INFO, "%s......read image finish! no_usefull_image = %d\n", m.name,
                       lowRun);
                break;
            }
        }
        if (m.keep == Keep::EveryFrame)
            ZV_LIB_LOG(ZV_LOG_INFO, "%s......save image index = %d\n", m.name, (int)i);
    }
    // Also reached after an early stop. Images saved so far stay in the list even when the end
    // fails and the answer is -1.
    if (m.bracketed) return ZvReadEnd(m.name) ? result : -1;
    return result;
}

namespace {

// The chip's slide loop for enrolment or verification; chips without one
// take a single image.
int32_t SlideRead(bool enroll, uint8_t* frame, uint32_t capacity, bool cropToRegion, uint32_t* framesRead) {
    // Needed here as well as in the loop, because the null return and the single-image path never
    // reach ZvSlideReadLoop.
    if (framesRead != nullptr) *framesRead = 0;
    if (zvSpiObj == nullptr) return -1;
    ZvSlideLoop loop;
    switch (zvSpiObj->icinfo) {
        case ZV_CHIP_ZW4140:
            loop = enroll ? ZV_SLIDE_ZW4140_ENROLL : ZV_SLIDE_ZW4140_VERIFY;
            break;
        case ZV_CHIP_ZW4160:
            loop = enroll ? ZV_SLIDE_ZW4160_ENROLL : ZV_SLIDE_ZW4160_VERIFY;
            break;
        case ZV_CHIP_ZW4180:
            loop = enroll ? ZV_SLIDE_ZW4180_ENROLL : ZV_SLIDE_ZW4180_VERIFY;
            break;
        case ZV_CHIP_ZW4190:
        // Shares the ZW4190 rows, so the log lines of a ZW4210 carry the zw4190 names.
        case ZV_CHIP_ZW4210:
            loop = enroll ? ZV_SLIDE_ZW4190_ENROLL : ZV_SLIDE_ZW4190_VERIFY;
            break;
        default: {
            // Tells a read that began from one refused earlier, which counts 0 frames. On this
            // path cropToRegion is not passed on, and neither the saved list nor the slide record
            // is touched here.
            bool reading = false;
            const int32_t r = ZvSensorReadImage(frame, capacity, &reading);
            if (framesRead != nullptr && reading) *framesRead = 1;
            return r;
        }
    }
    return ZvSlideReadLoop(loop, frame, capacity, cropToRegion, framesRead);
}

}  // namespace

int32_t ZvSlideEnrollRead(uint8_t* frame, uint32_t capacity, bool cropToRegion, uint32_t* framesRead) {
    return SlideRead(true, frame, capacity, cropToRegion, framesRead);
}

int32_t ZvSlideVerifyRead(uint8_t* frame, uint32_t capacity, bool cropToRegion, uint32_t* framesRead) {
    return SlideRead(false, frame, capacity, cropToRegion, framesRead);
}

extern "C" {

// The four plain forms pass no real buffer size, so the caller must provide room for the chip's
// full raw frame.
int32_t zorva_fp_sensor_read_zw4160_image(uint8_t* buffer, uint32_t frameIndex) {
    return ZvForwardRead(ZV_FWD_ZW4160, buffer, ZV_CAPACITY_UNCHECKED, frameIndex);
}
int32_t zorva_fp_sensor_read_zw4180_image(uint8_t* buffer, uint32_t frameIndex) {
    return ZvForwardRead(ZV_FWD_ZW4180, buffer, ZV_CAPACITY_UNCHECKED, frameIndex);
}
int32_t zorva_fp_sensor_read_zw4190_image(uint8_t* buffer, uint32_t frameIndex) {
    return ZvForwardRead(ZV_FWD_ZW4190, buffer, ZV_CAPACITY_UNCHECKED, frameIndex);
}
int32_t zorva_fp_sensor_read_zw4230_image(uint8_t* buffer, uint32_t frameIndex) {
    return ZvForwardRead(ZV_FWD_ZW4230, buffer, ZV_CAPACITY_UNCHECKED, frameIndex);
}
// The checked twins differ from the plain forms only in the capacity handed to the same reader.
int32_t zorva_fp_sensor_read_zw4160_image_checked(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex) {
    return ZvForwardRead(ZV_FWD_ZW4160, buffer, ZvCheckedCapacity(capacity), frameIndex);
}
int32_t zorva_fp_sensor_read_zw4180_image_checked(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex) {
    return ZvForwardRead(ZV_FWD_ZW4180, buffer, ZvCheckedCapacity(capacity), frameIndex);
}
int32_t zorva_fp_sensor_read_zw4190_image_checked(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex) {
    return ZvForwardRead(ZV_FWD_ZW4190, buffer, ZvCheckedCapacity(capacity), frameIndex);
}
int32_t zorva_fp_sensor_read_zw4230_image_checked(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex) {
    return ZvForwardRead(ZV_FWD_ZW4230, buffer, ZvCheckedCapacity(capacity), frameIndex);
}
// Fixes the frame index at 0, for callers that take one frame instead of a series.
int32_t zorva_fp_sensor_read_zw4160_image_single(uint8_t* buffer) { return zorva_fp_sensor_read_zw4160_image(buffer, 0); }
int32_t zorva_fp_sensor_read_zw4180_image_single(uint8_t* buffer) { return zorva_fp_sensor_read_zw4180_image(buffer, 0); }
int32_t zorva_fp_sensor_read_zw4190_image_single(uint8_t* buffer) { return zorva_fp_sensor_read_zw4190_image(buffer, 0); }
int32_t zorva_fp_sensor_read_zw4230_image_single(uint8_t* buffer) { return zorva_fp_sensor_read_zw4230_image(buffer, 0); }

// Each loop's public form and its checked twin.
#define ZV_SLIDE_LOOP_ENTRY(fn, loop)                                                           \
    int32_t fn(uint8_t* buffer) { return ZvSlideReadLoop(loop, buffer, ZV_CAPACITY_UNCHECKED, false); } \
    int32_t fn##_checked(uint8_t* buffer, uint32_t capacity) {                                  \
        return ZvSlideReadLoop(loop, buffer, ZvCheckedCapacity(capacity), false);               \
    }
// Each line defines two functions. Both pass false for the crop, so frames are judged and saved at
// raw size, and neither reports a frame count.
ZV_SLIDE_LOOP_ENTRY(zw4140_SlideEnrollReadImage, ZV_SLIDE_ZW4140_ENROLL)
ZV_SLIDE_LOOP_ENTRY(zw4140_SlideVerifyReadImage, ZV_SLIDE_ZW4140_VERIFY)
ZV_SLIDE_LOOP_ENTRY(zw4160_SlideEnrollReadImage, ZV_SLIDE_ZW4160_ENROLL)
ZV_SLIDE_LOOP_ENTRY(zw4160_SlideVerifyReadImage, ZV_SLIDE_ZW4160_VERIFY)
ZV_SLIDE_LOOP_ENTRY(zw4180_SlideEnrollReadImage, ZV_SLIDE_ZW4180_ENROLL)
ZV_SLIDE_LOOP_ENTRY(zw4180_SlideVerifyReadImage, ZV_SLIDE_ZW4180_VERIFY)
ZV_SLIDE_LOOP_ENTRY(zw4190_SlideEnrollReadImage, ZV_SLIDE_ZW4190_ENROLL)
ZV_SLIDE_LOOP_ENTRY(zw4190_SlideVerifyReadImage, ZV_SLIDE_ZW4190_VERIFY)
ZV_SLIDE_LOOP_ENTRY(zw4230_SlideEnrollReadImage, ZV_SLIDE_ZW4230_ENROLL)
#undef ZV_SLIDE_LOOP_ENTRY

}  // extern "C"
