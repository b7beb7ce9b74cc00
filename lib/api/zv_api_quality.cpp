// Quality and prediction entry points: rating a capture, the non-finger and
// fake-finger predictions with the configured switches.
//
// Every member that rates an image sets its outputs to a defined value
// before measuring and answers a failure when the measure fails, so a caller
// never reads a byte the measure did not write.
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "quality/zv_quality.h"
#include "templates/extract/zv_quality_wrap.h"

// Turns a measure of a capture, or a non-finger or fake-finger prediction, into the codes the API
// returns. An entry either passes on the caller's image or takes one of the library's own buffers
// through LibraryBuffer, which answers null when they cannot be used. Except in
// zorva_SendImageAndGetImgInfo, ratings go through ZvApiMeasure: it skips null outputs, writes
// nothing when the measure fails and leaves contrast alone while it reads 255, so callers set
// their defaults first. The prediction switches are read from gZorvaConfigInfo on each call, so a
// changed setting counts from the next one.
int32_t ZvApiMeasure(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast) {
    FpSensorImageInfo info = {0, 0, 0, 255, 255};
    const int32_t ret = ZvGetImageQuality(image, &info);
    if (ret != 0) return ret;
    if (quality != nullptr) *quality = info.quality;
    if (area != nullptr) *area = info.area;
    if (cond != nullptr) *cond = info.cond;
    if (contrast != nullptr && info.contrast != 255) *contrast = info.contrast;
    return 0;
}

namespace {

// One of the library's own buffers, or NULL (with the measure's input-error
// line) when the buffers are missing or not of the size the measure reads.
const uint8_t* LibraryBuffer(uint8_t* ST_ZorvaImageBuf::*field) {
    // This check has to precede the dereference of g_fp_image_buf below. The pointer to member
    // lets one helper serve the main buffer and both reserve buffers.
    if (!ZvApiBuffersUsable()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = -1\n", "ZvGetImageQuality");
        return nullptr;
    }
    return g_fp_image_buf->*field;
}

// Quality of g_fpImageBuf against the enrolment gate: -1 below it or when
// no rating could be had, else 0.
int32_t EnrollQualityGate(const char* name) {
    uint8_t q = 0;
    const uint8_t* img = LibraryBuffer(&ST_ZorvaImageBuf::g_fpImageBuf);
    // A missing buffer counts as a failed measure, so both cases share the failure branch below
    // and q stays 0 in its log line.
    const int32_t m = img != nullptr ? ZvApiMeasure(img, &q, nullptr, nullptr, nullptr) : -1;
    // Without a config record the threshold is 0; q can then never be below it, and only a failed
    // measure closes the gate.
    const uint8_t thr = gZorvaConfigInfo != nullptr ? gZorvaConfigInfo->imageQualityScore : 0;
    // A rating equal to the threshold passes: with a threshold of 60, 60 answers 0 and 59 answers
    // -1. The test of m is needed as well, since a failed measure leaves q at 0, which a threshold
    // of 0 would let through.
    if (m != 0 || q < thr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...quality(=%d) < enroll_quality_threshold(=%d)\n", name, q, thr);
        return -1;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...get image quality ok!\n", name);
    return 0;
}

// The configured non-finger check: the network (version 1) or the
// feature classifier (version 0).
int32_t NonFingerPredict(const uint8_t* image, uint8_t net, bool enrol, const char* name) {
    const ST_ZorvaConfigInfo* c = gZorvaConfigInfo;
    // Stays -1 when the image or the config record is null; the leave line is logged in that case
    // too.
    int32_t ret = -1;
    if (image != nullptr && c != nullptr) {
        const auto rows = static_cast<int32_t>(c->rows), cols = static_cast<int32_t>(c->cols);
        // Any non-zero version takes the network path and is handed on with the net number; only 0
        // selects the feature classifier, which gets neither the size nor the net.
        if (c->nonFingerDetectVer != 0) {
            ret = enrol ? ZvEnrollNonFingerPredict(image, rows, cols, c->nonFingerDetectVer, net)
                        : ZvIdentifyNonFingerPredict(image, rows, cols, c->nonFingerDetectVer, net);
        } else {
            ret = enrol ? ZvEnrollNonFingerFeaturePredict(image) : ZvIdentifyNonFingerFeaturePredict(image);
        }
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...leave, ret = %d\n", name, ret);
    return ret;
}

}  // namespace

extern "C" {

int32_t zorva_SendImageAndGetQualityAreaCond(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond) {
    if (image == nullptr || quality == nullptr || area == nullptr || cond == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error\n", __func__);
        return -1;
    }
    *quality = 0;
    *area = 0;
    *cond = 0;
    // On failure the outputs keep the zeros set above, so the log line below reads defined values
    // either way.
    const int32_t m = ZvApiMeasure(image, quality, area, cond, nullptr);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...quality = %d, area = %d, cond = %d\n", __func__, *quality, *area, *cond);
    // Whatever non-zero code the measure gave, the caller sees -1.
    return m == 0 ? 0 : -1;
}

int32_t zorva_SendImageAndGetQualityArea(const uint8_t* image, uint8_t* quality, uint8_t* area) {
    if (image == nullptr || quality == nullptr || area == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error\n", __func__);
        return -1;
    }
    *quality = 0;
    *area = 0;
    const int32_t m = ZvApiMeasure(image, quality, area, nullptr, nullptr);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...quality = %d, area = %d\n", __func__, *quality, *area);
    return m == 0 ? 0 : -1;
}

// Unlike the two entries above, a failure here leaves 255 in the outputs, not 0, so a caller can
// tell an image that was not measured from one rated 0.
int32_t zorva_SendImageAndGetImgInfo(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond,
                                     uint8_t* contrast) {
    if (image == nullptr || quality == nullptr || area == nullptr || cond == nullptr || contrast == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error\n", __func__);
        return -1;
    }
    // The general measure yields no contrast: it then reads 255 (not measured).
    *quality = *area = *cond = *contrast = 255;
    // Starting from 255 makes a field the measure does not set read as 255; ZvApiMeasure starts
    // quality, area and cond from 0, so it would not give that.
    FpSensorImageInfo info = {255, 255, 255, 255, 255};
    const int32_t m = ZvGetImageQuality(image, &info);
    if (m == 0) {
        *quality = info.quality;
        *area = info.area;
        *cond = info.cond;
        *contrast = info.contrast;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...quality = %d, area = %d, cond = %d, contrast = %d\n", __func__, *quality,
           *area, *cond, *contrast);
    return m == 0 ? 0 : -1;
}

// Answers 0 when the image passes and 255 when it does not. Both limits are strict: quality 50
// against a threshold of 50 fails, 51 passes if the area is also above its own. The ratings are
// bytes, so a threshold of 255 or more can never be passed.
uint8_t zorva_VerifyImagebuf(const uint8_t* image, uint16_t qualityThr, uint16_t areaThr) {
    uint8_t q = 0, a = 0;
    // Zeros cannot exceed even thresholds of 0, so a failed measure is always refused.
    if (ZvApiMeasure(image, &q, &a, nullptr, nullptr) != 0) q = a = 0;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...quality %d area %d\n\n", __func__, q, a);
    return (q > qualityThr && a > areaThr) ? 0 : 255;
}

// The argument is ignored: this is the same gate as zorva_ImageQuality, and only the name in the
// log lines differs.
int32_t zorva_verify_image_quality_frr_far(uint8_t) { return EnrollQualityGate(__func__); }

int32_t zorva_ImageQuality(void) { return EnrollQualityGate(__func__); }

// Rates g_fpImageBuf. A 0 stands both for a rating of 0 and for a missing buffer or failed
// measure; the return value does not tell them apart.
uint8_t zorva_GetImageQuality(void) {
    uint8_t q = 0;
    const uint8_t* img = LibraryBuffer(&ST_ZorvaImageBuf::g_fpImageBuf);
    if (img == nullptr || ZvApiMeasure(img, &q, nullptr, nullptr, nullptr) != 0) q = 0;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...quality = %d\n", __func__, q);
    return q;
}

uint8_t zorva_GetImageArea(void) {
    uint8_t a = 0;
    const uint8_t* img = LibraryBuffer(&ST_ZorvaImageBuf::g_fpImageBuf);
    if (img == nullptr || ZvApiMeasure(img, nullptr, &a, nullptr, nullptr) != 0) a = 0;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...area = %d\n", __func__, a);
    return a;
}

int32_t zorva_GetIdentifyImageQualityArea(uint8_t kind, uint8_t* quality, uint8_t* area) {
    if (quality == nullptr || area == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error\n", __func__);
        return -1;
    }
    *quality = 0;
    *area = 0;
    // Kind 2 picks the first reserve buffer, and every other value, not just one, picks the
    // second.
    const uint8_t* img = LibraryBuffer(kind == 2 ? &ST_ZorvaImageBuf::g_fpImageBufReserve1
                                                 : &ST_ZorvaImageBuf::g_fpImageBufReserve2);
    uint8_t q = 0, a = 0;
    // Measuring into locals keeps the caller's outputs at 0 until success; a failure returns
    // before the result line is logged.
    if (img == nullptr || ZvApiMeasure(img, &q, &a, nullptr, nullptr) != 0) return -1;
    *quality = q;
    *area = a;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...quality = %d, area = %d\n", __func__, q, a);
    return 0;
}

int32_t zorva_EnrollNonFingerPredict(const uint8_t* image) {
    // The 0 used without a config record never reaches a predictor, because NonFingerPredict
    // answers -1 in that case.
    const uint8_t net = gZorvaConfigInfo != nullptr ? gZorvaConfigInfo->enrollNonFingerDetectNet : 0;
    return NonFingerPredict(image, net, true, __func__);
}

int32_t zorva_IdentifyNonFingerPredict(const uint8_t* image) {
    const ST_ZorvaConfigInfo* c = gZorvaConfigInfo;
    uint8_t net = 0;
    // An identify net of 0 means none of its own, and the enrolment net is used: identify 0 with
    // enrol 3 gives 3, identify 2 with enrol 3 gives 2.
    if (c != nullptr) net = c->identifyNonFingerDetectNet != 0 ? c->identifyNonFingerDetectNet : c->enrollNonFingerDetectNet;
    return NonFingerPredict(image, net, false, __func__);
}

int32_t zorva_FakeFingerPredict(const uint8_t* image) {
    const ST_ZorvaConfigInfo* c = gZorvaConfigInfo;
    int32_t ret = 0;
    // The predictor runs only in mode 2. In any other mode, or without a config record, the answer
    // is 0 even for a null image, so a 0 may also mean that no check ran.
    if (c != nullptr && c->fakeDetectMode == 2) {
        ret = image == nullptr ? -1
                               : ZvFakeFingerPredict_Method2(image, static_cast<int32_t>(c->rows),
                                                             static_cast<int32_t>(c->cols), 2);
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...leave, ret = %d\n", __func__, ret);
    return ret;
}

// Both globals take the same value, so code reading either one sees the same result.
void zorva_SetMatchResult(int32_t value) {
    gAutoMatchIdentifyRet = value;
    matchRet = value;
}

}  // extern "C"
