// Slide enrolment V6 and V7: one swipe read as a burst, screened in three
// passes (blank frames, frames that did not move, frames of poor quality,
// condition or area); the last good frame is enrolled when the finger moved
// slowly enough between the last two good frames. When no frame is good the
// refusal is explained (too small, wet, poor, too fast).
//
// V6 records every frame's measures in the image-info buffer. V7 records
// nothing there, runs the non-finger check on each frame it turns into a
// sub-template, explains an empty pass from the best quality and area, and
// after most failures looks through the captured frames for a finger that
// moved too fast (the result becomes -8).
#include <cstring>

#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_filter.h"
#include "api/zv_api_gate.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_badpix.h"
#include "enhance/zv_enh_coverage.h"
#include "flows/zv_flow_burst.h"
#include "flows/zv_flow_common.h"
#include "quality/zv_change.h"
#include "sensor/zv_image_save.h"
#include "templates/identify/zv_enroll.h"
#include "templates/identify/zv_enroll_tips.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/identify/zv_overlap.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Continue: the flow goes on (no result yet).
constexpr int32_t kGoOn = 1;

struct Run {
    const char* name;
    bool v7;
    ST_SubTemplate* first = nullptr;  // template_fist in the log: the one enrolled
    ST_SubTemplate* end = nullptr;    // the one it is compared with for speed
    uint8_t* block = nullptr;         // the flow's images, one allocation
    uint8_t* scan = nullptr;
    uint8_t* work = nullptr;
    uint8_t* valid = nullptr;  // the frame chosen for enrolment
    uint8_t* best = nullptr;   // V6: highest quality of the quality pass
    uint8_t* firstFrame = nullptr;
    uint8_t* lastFrame = nullptr;
    uint8_t n = 0;
    bool infoFull = false;
};

const ST_ZorvaConfigInfo& Cfg() { return *gZorvaConfigInfo; }
size_t Bytes() { return ZvApiImageBytes(); }
uint16_t Cols() { return static_cast<uint16_t>(Cfg().cols); }
uint16_t Rows() { return static_cast<uint16_t>(Cfg().rows); }

// Wet share in percent; the measure's failures count as not wet.
int32_t Wet(const uint8_t* image) {
    const int32_t w = ZvGetWetPercent(image, Cols(), Rows());
    return w < 0 ? 0 : w;
}

bool IsWet(int32_t wet) { return wet > static_cast<int32_t>(Cfg().wetPercentThr); }

void Drop(Run& run) {
    zorva_delete_invalid_sensor_image();
    run.n = ZvBurstCount();
}

int32_t NonFinger(const Run& run, const uint8_t* image, const char* step) {
    if (Cfg().enrollNonFingerDetect != 1) return 0;
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int32_t v = zorva_EnrollNonFingerPredict(image);
    ZV_LIB_COST_END(&t, "%s...zorva_EnrollNonFingerPredict cost time = %d ms\n", run.name);
    if (v == 0) return 0;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...%s..NOT finger image, value = %d, ret = %d\n", run.name, step, v, -5);
    return -5;
}

// A fresh sub-template in *slot extracted from `image`: 0, -1 (no record)
// or -3 (extraction failed, *code the extraction's result).
int32_t Extract(ST_SubTemplate** slot, uint8_t* image, int32_t* code) {
    if (!ZvApiRenewTemplate(slot)) return -1;
    *code = ZvGetTemplate(image, *slot, nullptr);
    return *code == 0 ? 0 : -3;
}

// Runs Extract and, on a failure, logs the step's line (the formats stay
// literals) and returns its code from the calling function.
#define ZV_EXTRACT_OR_RETURN(slot, image, recordFmt, failFmt)         \
    do {                                                              \
        int32_t zv_code_ = 0;                                         \
        const int32_t zv_r_ = Extract((slot), (image), &zv_code_);    \
        if (zv_r_ == -1) {                                            \
            ZV_LOG(ZV_LOG_ERROR, recordFmt, run.name, -1);            \
            return -1;                                                \
        }                                                             \
        if (zv_r_ != 0) {                                             \
            ZV_LOG(ZV_LOG_ERROR, failFmt, run.name, zv_code_, -3);    \
            return -3;                                                \
        }                                                             \
    } while (0)

// Capture, the blank-frame pass and the unmoved-frame pass.
int32_t Capture(Run& run) {
    const ST_ZorvaConfigInfo& c = Cfg();
    const char* name = run.name;
    if (ZvBurstCapture(name) != 0) return -5;
    const size_t bytes = Bytes();
    const int32_t images = run.v7 ? 3 : 6;
    run.block = zvt::TakeBlock<uint8_t>(bytes * static_cast<size_t>(images));
    if (run.block == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvAlloc image buf error!, ret = %d\n", name, -1);
        return -1;
    }
    run.scan = run.block;
    run.work = run.block + bytes;
    run.valid = run.block + 2 * bytes;
    if (!run.v7) {
        run.best = run.block + 3 * bytes;
        run.firstFrame = run.block + 4 * bytes;
        run.lastFrame = run.block + 5 * bytes;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...Enroll start!\n", name);

    run.n = ZvBurstCount();
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...1.1..get_img_num = %d, get_img_index = %d\n", name, run.n, run.n);
    if (run.n == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...1.2..NOT finger image, finger move too fast, ret = %d\n", name, -8);
        return -8;
    }
    for (uint32_t i = 1; i <= run.n; ++i) {
        ZvBurstFrame(static_cast<uint8_t>(i), run.scan);
        const ZvFrameRating q = ZvBurstRate(run.scan);
        const uint8_t phy = run.v7 ? 0 : ZvBurstPhyArea(run.scan);
        zorva_SaveRescanImage(run.scan);
        ZvPercentileStretch_U8(run.scan, static_cast<int16_t>(Cols()), static_cast<int16_t>(Rows()),
                               c.contrastEnhanceColMargin, c.contrastEnhanceRowMargin, run.scan, 0.001f, 0.001f);
        const uint32_t pixel = zorva_GetImagePixel(run.scan);
        if (!run.v7 && zorva_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), q.area, q.quality, q.cond, phy, pixel) != 0 &&
            imageInfoBuf != nullptr && !run.infoFull) {
            // The buffer was sized for fewer frames than this burst holds.
            run.infoFull = true;
            ZV_LIB_LOG(ZV_LOG_WARN, "%s...image info buffer full, frame %d and later not recorded\n", name,
                   i);
        }
        if (q.area == 0) {
            zorva_set_sensor_image_invalid(static_cast<uint8_t>(i));
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...2.1 image %d is invalid\n", name, i);
        }
    }
    Drop(run);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...4.1..get_img_num = %d, get_img_index = %d\n", name, run.n, run.n);
    if (run.n == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...4.2..NOT finger image, finger move too fast, ret = %d\n", name, -8);
        return -8;
    }
    uint8_t* cur = g_fp_image_buf->g_fpImageBuf;
    for (uint32_t i = 1; run.n >= 2 && i + 1 <= run.n; ++i) {
        ZvBurstFrame(static_cast<uint8_t>(i), cur);
        ZvBurstFrame(static_cast<uint8_t>(i + 1), run.work);
        const int32_t v = ZvCoverArea(cur, run.work, Rows(), Cols(), c.coverFactor);
        if (v == 1 || v == -1) {
            zorva_set_sensor_image_invalid(static_cast<uint8_t>(i + 1));
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...5.1 image %d is invalid\n", name, i + 1);
        }
    }
    Drop(run);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...5.2..get_img_num = %d, get_img_index = %d\n", name, run.n, run.n);
    if (run.n == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...5.3..NOT finger image, finger move too fast, ret = %d\n", name, -8);
        return -8;
    }
    return kGoOn;
}

// The quality pass over two or more frames: marks poor frames; V6 keeps the
// best, first and last frames, V7 the best quality and area.
void QualityPass(Run& run, uint8_t* bestQuality, uint8_t* bestArea) {
    const ST_ZorvaConfigInfo& c = Cfg();
    uint32_t smallQuality = 0, smallArea = 0;
    *bestQuality = 0;
    *bestArea = 0;
    for (uint32_t i = 1; i <= run.n; ++i) {
        ZvBurstFrame(static_cast<uint8_t>(i), run.scan);
        std::memcpy(run.work, run.scan, Bytes());
        if (!run.v7 && i == 1) std::memcpy(run.firstFrame, run.scan, Bytes());
        if (!run.v7 && i == run.n) std::memcpy(run.lastFrame, run.scan, Bytes());
        const ZvFrameRating q = ZvBurstRate(run.work);
        if (q.quality > *bestQuality) {
            *bestQuality = q.quality;
            if (!run.v7) std::memcpy(run.best, run.work, Bytes());
        }
        if (run.v7 && q.area > *bestArea) *bestArea = q.area;
        const uint8_t idx = static_cast<uint8_t>(i);
        if (q.quality < c.imageQualityScore) {
            zorva_set_sensor_image_invalid(idx);
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...7.2..image %d is invalid, small_quality_cnt = %d\n", run.name, i,
                   ++smallQuality);
        } else if (q.cond < c.imageValidCondScale) {
            zorva_set_sensor_image_invalid(idx);
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...7.4..image %d is invalid, small_quality_cnt = %d\n", run.name, i,
                   ++smallQuality);
        } else if (q.area < c.validArea) {
            zorva_set_sensor_image_invalid(idx);
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...7.6..image %d is invalid, small_area_cnt = %d\n", run.name, i,
                   ++smallArea);
        }
    }
    Drop(run);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...8.1..get_img_num = %d, get_img_index = %d\n", run.name, run.n, run.n);
}

// The one frame left after the unmoved-frame pass, in the scan, valid and
// work buffers, and its rating.
ZvFrameRating OnlyFrame(Run& run) {
    ZvBurstFrame(1, run.scan);
    std::memcpy(run.valid, run.scan, Bytes());
    std::memcpy(run.work, run.scan, Bytes());
    return ZvBurstRate(run.work);
}

// The enrolment's quality and condition gates (-3) with the step's line.
ZvGate QualityGate(const ZvFrameRating& q, const char* line) { return {q.quality, Cfg().imageQualityScore, -3, line}; }
ZvGate CondGate(const ZvFrameRating& q, const char* line) { return {q.cond, Cfg().imageValidCondScale, -3, line}; }

// V6 with one frame left after the unmoved-frame pass.
int32_t V6OneFrame(Run& run) {
    const ST_ZorvaConfigInfo& c = Cfg();
    const char* name = run.name;
    const ZvFrameRating q = OnlyFrame(run);
    const uint8_t phy = ZvBurstPhyArea(run.valid);
    const int32_t wet = Wet(run.scan);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...5.6..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n",
           name, phy, q.area, q.quality, q.cond, wet);
    if (phy <= c.enrollPhyAreaThr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...5.19..area is small, ret = %d\n", name, -4);
        return -4;
    }
    if (ZvFirstRefusal(name, {QualityGate(q, ZV_LIB_PREFIX "%s...5.7..quality( = %d) low (Thr = %d) , ret = %d\n"),
                            CondGate(q, ZV_LIB_PREFIX "%s...5.9..cond( = %d) low (Thr = %d) , ret = %d\n")}) != 0)
        return -3;
    if (q.area < c.validArea) {
        const int32_t ret = IsWet(wet) ? -3 : -4;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...5.11..ret = %d\n", name, ret);
        return ret;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...5.13..get valid image, next get tpl\n", name);
    ZV_EXTRACT_OR_RETURN(&run.first, run.work, ZV_LIB_PREFIX "%s...5.14..template_fist, ret = %d\n",
                         ZV_LIB_PREFIX "%s...5.16...ZvGetTemplateForEnroll() = %d, error, ret = %d\n");
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..5.18..get first tpl\n", name);
    zorva_SetValidImageInfoBuf(1, 0);
    return kGoOn;
}

// V6 when the quality pass left no frame: the refusal explained from the
// best frame and the speed between the first and the last frame.
int32_t V6Explain(Run& run) {
    const ST_ZorvaConfigInfo& c = Cfg();
    const char* name = run.name;
    ZV_EXTRACT_OR_RETURN(&run.first, run.firstFrame, ZV_LIB_PREFIX "%s...9.1...template_fist, ret = %d\n",
                         ZV_LIB_PREFIX "%s...9.2..ZvGetTemplateForEnroll() = %d, error, ret = %d\n");
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..9.3..get first tpl\n", name);
    ZV_EXTRACT_OR_RETURN(&run.end, run.lastFrame, ZV_LIB_PREFIX "%s...9.4...template_end, ret = %d\n",
                         ZV_LIB_PREFIX "%s...9.6..ZvGetTemplateForEnroll() = %d, error, ret = %d\n");
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..9.8..get end tpl\n", name);
    const int32_t s = ZvIsGetRequiredImage(run.first, run.end, c.slideEnrollSpeedThreshold);
    const uint8_t phy = ZvBurstPhyArea(run.best);
    const ZvFrameRating q = ZvBurstRate(run.best);
    const int32_t wet = Wet(run.best);
    if (s == 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s..9.9..speed < thr, image is ok\n", name);
        if (phy <= c.enrollPhyAreaThr) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s..9.15..phy_area < Thr, ret = %d\n", name, -4);
            return -4;
        }
        if (ZvFirstRefusal(name, {QualityGate(q, ZV_LIB_PREFIX "%s...9.11..quality( = %d) low (Thr = %d) , ret = %d\n"),
                                CondGate(q, ZV_LIB_PREFIX "%s...9.12..cond( = %d) low (Thr = %d) , ret = %d\n"),
                                {wet, static_cast<int32_t>(c.wetPercentThr), -3,
                                 ZV_LIB_PREFIX "%s...9.13..wetPrcent( = %d) > (Thr = %d) , ret = %d\n",
                                 ZvRefuse::kAbove}}) != 0)
            return -3;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...9.14..ret = %d\n", name, -4);
        return -4;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...9.16..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n",
           name, phy, q.area, q.quality, q.cond, wet);
    if (phy > c.enrollPhyAreaThr && (q.cond < c.imageValidCondScale || IsWet(wet))) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s..9.18..speed > thr, BUT all image are wet fingers, ret = %d\n", name,
               -3);
        return -3;
    }
    if (q.area < c.validArea) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s..9.17..area is small, ret = %d\n", name, -4);
        return -4;
    }
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s..9.19..speed > thr, move too fast! ret = %d\n", name, -8);
    return -8;
}

// V7 with one frame left after the unmoved-frame pass.
int32_t V7OneFrame(Run& run) {
    const ST_ZorvaConfigInfo& c = Cfg();
    const char* name = run.name;
    const ZvFrameRating q = OnlyFrame(run);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...5.6..area = %d, quality = %d, cond = %d, wetPrcent = %d\n", name, q.area,
           q.quality, q.cond, 0);
    if (NonFinger(run, run.work, "5.8") != 0) return -5;
    if (ZvFirstRefusal(name, {QualityGate(q, ZV_LIB_PREFIX "%s...5.9..quality( = %d) low (Thr = %d) , ret = %d\n"),
                            CondGate(q, ZV_LIB_PREFIX "%s...5.10..cond( = %d) low (Thr = %d) , ret = %d\n")}) != 0)
        return -3;
    if (q.area < c.validArea) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...5.11..ret = %d\n", name, -4);
        return -4;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...5.12..get valid image, next get tpl\n", name);
    ZV_EXTRACT_OR_RETURN(&run.first, run.work, ZV_LIB_PREFIX "%s...5.13..template_fist, ret = %d\n",
                         ZV_LIB_PREFIX "%s...5.14...ZvGetTemplateForEnroll() = %d, error, ret = %d\n");
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..5.15..get first tpl\n", name);
    return kGoOn;
}

// The lines of a step that turns a burst frame into a sub-template, V6's
// then V7's; V7 first checks the frame for a finger (its step `nonFinger`).
struct Stage {
    const char* nonFinger;
    const char* noRecord[2];
    const char* failed[2];
    const char* taken[2];
};

constexpr Stage kOnlyStage = {
    "10.4",
    {ZV_LIB_PREFIX "%s...10.3..template_fist, ret = %d\n", ZV_LIB_PREFIX "%s...10.5..template_fist, ret = %d\n"},
    {ZV_LIB_PREFIX "%s...10.5...ZvGetTemplateForEnroll() = %d, error, ret = %d\n",
     ZV_LIB_PREFIX "%s...10.6...ZvGetTemplate() = %d, error, ret = %d\n"},
    {ZV_LIB_PREFIX "%s..10.7..get first tpl\n", ZV_LIB_PREFIX "%s..10.7..get first tpl\n"},
};
constexpr Stage kEndStage = {
    "11.1",
    {ZV_LIB_PREFIX "%s...11.1..template_end, ret = %d\n", ZV_LIB_PREFIX "%s...11.2..template_end, ret = %d\n"},
    {ZV_LIB_PREFIX "%s...11.3...ZvGetTemplateForEnroll() = %d, error, ret = %d\n",
     ZV_LIB_PREFIX "%s...11.3...ZvGetTemplate() = %d, error, ret = %d\n"},
    {ZV_LIB_PREFIX "%s..11.5..get end tpl\n", ZV_LIB_PREFIX "%s..11.4..get end tpl\n"},
};
constexpr Stage kLastStage = {
    "12.1",
    {ZV_LIB_PREFIX "%s...12.1...template_fist, ret = %d\n", ZV_LIB_PREFIX "%s...12.2...template_fist, ret = %d\n"},
    {ZV_LIB_PREFIX "%s...12.3..ZvGetTemplateForEnroll() = %d, error, ret = %d\n",
     ZV_LIB_PREFIX "%s...12.3..ZvGetTemplate() = %d, error, ret = %d\n"},
    {ZV_LIB_PREFIX "%s..12.5..get first tpl\n", ZV_LIB_PREFIX "%s..12.4..get first tpl\n"},
};

// Burst frame `index` becomes the work image (and, when `keep`, the frame to
// enrol), then the sub-template in *slot: 0, or the step's refusal.
int32_t FrameTemplate(Run& run, uint8_t index, bool keep, ST_SubTemplate** slot, const Stage& stage) {
    ZvBurstFrame(index, run.scan);
    std::memcpy(run.work, run.scan, Bytes());
    if (keep) std::memcpy(run.valid, run.scan, Bytes());
    if (run.v7 && NonFinger(run, run.work, stage.nonFinger) != 0) return -5;
    const int v = run.v7 ? 1 : 0;
    ZV_EXTRACT_OR_RETURN(slot, run.work, stage.noRecord[v], stage.failed[v]);
    ZV_LOG(ZV_LOG_INFO, stage.taken[v], run.name);
    return 0;
}

// Two or more frames left: the quality pass, then the frame to enrol.
int32_t Choose(Run& run) {
    const ST_ZorvaConfigInfo& c = Cfg();
    const char* name = run.name;
    uint8_t bestQuality = 0, bestArea = 0;
    QualityPass(run, &bestQuality, &bestArea);
    if (run.n == 0) {
        if (!run.v7) return V6Explain(run);
        if (NonFinger(run, run.work, "8.3") != 0) return -5;
        const int32_t refused = ZvFirstRefusal(
            name, {{bestQuality, c.imageQualityScore, -3,
                    ZV_LIB_PREFIX "%s...8.4..maxQuality(= %d) <= thr(= %d), ret = %d\n", ZvRefuse::kAtMost},
                   {bestArea, c.validArea, -4, ZV_LIB_PREFIX "%s...8.5..maxValidArea(= %d) <= thr(= %d), ret = %d\n",
                    ZvRefuse::kAtMost}});
        if (refused != 0) return refused;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...8.6...ret = %d\n", name, -2);
        return -2;
    }
    if (run.n == 1) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...10.1..only one image\n", name);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...10.2..get valid image\n", name);
        if (const int32_t r = FrameTemplate(run, 1, true, &run.first, kOnlyStage); r != 0) return r;
        if (!run.v7) zorva_SetValidImageInfoBuf(1, 0);
        return kGoOn;
    }
    // The frame before the last only serves the speed check; the last good
    // frame is the one enrolled.
    if (const int32_t r = FrameTemplate(run, static_cast<uint8_t>(run.n - 1), false, &run.end, kEndStage); r != 0)
        return r;
    if (const int32_t r = FrameTemplate(run, run.n, true, &run.first, kLastStage); r != 0) return r;
    const int32_t s = ZvIsGetRequiredImage(run.end, run.first, c.slideEnrollSpeedThreshold);
    if (!run.v7) zorva_SetValidImageInfoBuf(2, static_cast<uint8_t>(s));
    if (s == 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s.12.6..speed < thr, image is ok\n", name);
        return kGoOn;
    }
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s..12.7..speed > thr, move too fast! ret = %d\n", name, -8);
    return -8;
}

// Non-finger check (V6), tips, duplicate check and the enrolment of the
// chosen frame; the chosen sub-template stays in template_cur whatever the
// outcome after the non-finger check.
int32_t Tail(Run& run, uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    const ST_ZorvaConfigInfo& c = Cfg();
    const char* name = run.name;
    std::memcpy(run.scan, run.valid, Bytes());
    std::memcpy(run.work, run.valid, Bytes());
    if (!run.v7 && NonFinger(run, run.work, "13.1") != 0) return -5;
    ZvApiReleaseTemplate(&template_cur);
    template_cur = run.first;
    run.first = nullptr;
    if (c.enrollmentTipsEn != 0) {
        ZvCostTimer t;
        ZvCostBegin(&t);
        const int16_t tips = ZvEnrollTipsTemplate(c.enrollmentTipsEn, template_cur, fingerId, enrollIndex,
                                                  c.tipsMinArea, c.tipsMaxArea, 0, c.tipsAngle);
        ZV_LIB_COST_END(&t, "%s...ZvEnrollTipsTemplate cost time = %d ms\n", name);
        if (tips != 0) {
            std::memcpy(g_fp_image_buf->g_forceEnrollBuf, run.valid, Bytes());
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...14.1..should move a little! ZvEnrollTipsTemplate() = %d, ret = %d\n",
                   name, tips, -6);
            return -6;
        }
    }
    if (c.enrollmentDuplicateCheckEn == 1) {
        const int32_t v = ZvBurstDuplicateMatch(template_cur, name);
        if (v == 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s..15.1.The finger already existence, enroll failed!, ret = %d\n",
                   name, -7);
            return -7;
        }
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...15.2..The finger is new, not existence!, ret = %d\n", name, v);
    }
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int16_t e = ZvEnrollByTemplate(template_cur, static_cast<int16_t>(fingerId), enrollIndex, out);
    ZV_LIB_COST_END(&t, "%s...ZvEnrollByTemplate cost time = %d ms\n", name);
    int32_t ret = 0;
    if (e != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fail to enroll! ZvEnrollByTemplate() = %d, ret = %d\n", name, e, -2);
        ret = -2;
    } else {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll success!, ret = %d\n", name, 0);
    }
    zorva_SaveEnrollImage(run.valid);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...16.1..save valid enroll image\n", name);
    zorva_DestroyRescanImage();
    if (c.imageSaveEn == 1) {
        zorva_SaveRescanImage(run.valid);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...16.2..save image\n", name);
    }
    return ret;
}

int32_t Body(Run& run, uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    int32_t r = Capture(run);
    if (r != kGoOn) return r;
    if (run.n == 1)
        r = run.v7 ? V7OneFrame(run) : V6OneFrame(run);
    else
        r = Choose(run);
    if (r != kGoOn) return r;
    return Tail(run, fingerId, enrollIndex, out);
}

// V7: after these failures two consecutive captured frames that show a
// finger moving too fast turn the result into -8.
int32_t MovementCheck(const Run& run, int32_t ret) {
    if (ret != -1 && ret != -2 && ret != -6 && ret != -7 && ret != -8) return ret;
    uint8_t last = 0;
    zorva_GetFpImageNum(&last);
    if (g_imageRescan == nullptr || run.scan == nullptr) return ret;
    for (const ST_ImageNode* p = g_imageRescan; p != nullptr && p->pNext != nullptr; p = p->pNext)
        ZV_LIB_LOG(ZV_LOG_TRACE,
               "zorva_GetFpImageNum......pNode->currentCnt = %d, pNode->imageRescanBuf = %p\n",
               p->currentCnt, static_cast<void*>(p->imageRescanBuf));
    const uint16_t len = static_cast<uint16_t>(Bytes());
    for (uint32_t i = 0; i < last; ++i) {
        if (zorva_GetFpImageBuffOnly(run.work, len, static_cast<uint8_t>(i)) != 0 ||
            zorva_GetFpImageBuffOnly(run.scan, len, static_cast<uint8_t>(i + 1)) != 0)
            continue;
        ZvCostTimer t;
        ZvCostBegin(&t);
        const int32_t v = ZvEnrollSpeedFastJustify(run.work, run.scan, Cols(), Rows());
        ZV_LIB_COST_END(&t, "%s..17.3..ZvEnrollSpeedFastJustify cost time = %d ms\n", run.name);
        if (v == 1 || v == 2) return -8;
    }
    return ret;
}

int32_t SlideEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, bool v7, const char* name) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter\n", name);
    if (!ZvFlowReady(name)) return -1;
    uint8_t spare = 0;  // a caller without a flag byte still gets a working call
    if (out == nullptr) out = &spare;
    ZvCostTimer total;
    ZvCostBegin(&total);
    if (imageInfoBuf != nullptr) zorva_ClearImageInfoBuf();
    zorva_DestroyRescanImage();
    Run run{name, v7};
    int32_t ret = -1;
    run.first = ZvApiNewTemplate();
    if (run.first == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_fist = NULL, ret = %d\n", name, -1);
    } else {
        run.end = ZvApiNewTemplate();
        if (run.end == nullptr) ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_end = NULL, ret = %d\n", name, -1);
    }
    if (run.end != nullptr) {
        gAlgStage = 1;
        ret = Body(run, fingerId, enrollIndex, out);
    }
    if (v7) {
        ret = MovementCheck(run, ret);
    } else {
        zorva_SetValidImageIndexInfoBuf(static_cast<uint8_t>(gZorvaConfigInfo->validArea),
                                        gZorvaConfigInfo->imageQualityScore);
    }
    ZvApiReleaseTemplate(&run.first);
    ZvApiReleaseTemplate(&run.end);
    ZvSafeFree(run.block);
    gAlgStage = 0;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...16.4..leave, ret = %d\n", name, ret);
    ZV_LIB_COST_END(&total, "%s...total cost time = %d ms\n", name);
    return ret;
}

}  // namespace

extern "C" {

int32_t zorva_SlideEnroll_V6(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    constexpr const char* kName = "zorva_SlideEnroll_V6";
    return ZvFlowHeld(kName, [&] { return SlideEnroll(fingerId, enrollIndex, out, false, kName); });
}

int32_t zorva_SlideEnroll_V7(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    constexpr const char* kName = "zorva_SlideEnroll_V7";
    return ZvFlowHeld(kName, [&] { return SlideEnroll(fingerId, enrollIndex, out, true, kName); });
}

}  // extern "C"
