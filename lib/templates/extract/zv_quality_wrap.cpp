/*
 * Thin C entry points over the image quality measure, the feature classifier and the finger
 * networks. The quality and feature calls read the geometry from gSensorInfor at call time, so
 * that record must be filled first; the network calls pass on the caller's rows and cols. Enrol
 * and identify variants go through the same helper and so treat an image alike. The network calls
 * share gPredictRate, so read the rate before the next prediction.
 */
#include "templates/extract/zv_quality_wrap.h"

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "nn/zv_predict.h"
#include "quality/zv_nonfinger.h"

namespace {

// Narrowed to 16 bits: sides up to 65535 pass unchanged.
uint16_t Cols() { return static_cast<uint16_t>(gSensorInfor.width); }
uint16_t Rows() { return static_cast<uint16_t>(gSensorInfor.height); }

// The measure's result travels as a signed 16-bit value.
int32_t Quality(const uint8_t* image, uint8_t* validBits, FpSensorImageInfo* info) {
    // The narrowing comes before the widening to int32_t, so a result whose low 16 bits are 0xFFFF
    // comes out as -1. The members of info are addressed here, so it must not be null; both
    // callers check that.
    return static_cast<int16_t>(ZvImgQuality(image, Cols(), Rows(), &info->area, &info->quality, &info->cond, &info->contrast, validBits));
}

int32_t NonFingerFeature(const uint8_t* image) {
    if (image == nullptr) return -1;
    // The probability ends in this local and is dropped; callers get the return code only, and
    // gPredictRate is not passed on this path.
    float probability = 0.0f;
    return ZvNonFingerFeaturePredict(image, Cols(), Rows(), &probability);
}

// The name comes from the caller because __func__ in here would put the helper's name in the cost
// log.
int32_t NonFingerNet(const char* name, const uint8_t* image, int32_t rows, int32_t cols, uint8_t version,
                     uint8_t netChoice) {
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int32_t ret = predict_no_finger_model(image, rows, cols, version, netChoice, ZvIsWideSensorChip(),
                                                &gPredictRate);
    ZV_LIB_COST_END(&t, "%s...predict_no_finger_model cost time = %d ms\n", name);
    return ret;
}

}  // namespace

extern "C" {

int32_t ZvGetImageQuality(const uint8_t* image, FpSensorImageInfo* info) {
    if (image == nullptr || info == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = %d\n", __func__, -1);
        return -1;
    }
    return Quality(image, nullptr, info);
}

int32_t ZvGetImageQualityInter(const uint8_t* pImageBuff, uint8_t* validBits, FpSensorImageInfo* pFpSensorImageInfo) {
    if (pImageBuff == nullptr || pFpSensorImageInfo == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "ZvGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)\n");
        return -1;
    }
    // validBits is left out of the check above because null is a permitted value for it.
    return Quality(pImageBuff, validBits, pFpSensorImageInfo);
}

int32_t ZvEnrollNonFingerFeaturePredict(const uint8_t* image) { return NonFingerFeature(image); }
int32_t ZvIdentifyNonFingerFeaturePredict(const uint8_t* image) { return NonFingerFeature(image); }

int32_t ZvEnrollNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols, uint8_t version, uint8_t netChoice) {
    return NonFingerNet(__func__, image, rows, cols, version, netChoice);
}

int32_t ZvIdentifyNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols, uint8_t version,
                                   uint8_t netChoice) {
    return NonFingerNet(__func__, image, rows, cols, version, netChoice);
}

int32_t ZvFakeFingerPredict_Method2(const uint8_t* image, int32_t rows, int32_t cols, uint8_t mode) {
    ZvCostTimer t;
    ZvCostBegin(&t);
    const int32_t ret = predict_fake_finger_model(image, rows, cols, mode, ZvIsWideSensorChip(), &gPredictRate);
    ZV_LIB_COST_END(&t, "%s...predict_fake_finger_model cost time = %d ms\n", __func__);
    return ret;
}

// Both planes have one size, so rows and cols are passed once for each. Unlike the single-image
// call, this one is not timed.
int32_t ZvFakeFingerPredict(float* probe, float* enrolled, int32_t rows, int32_t cols, const ST_HMatrix* transform,
                            uint8_t mode) {
    // The pair network takes the enrolled capture first and the probe second.
    return predict_fake_finger_pair_model(enrolled, probe, rows, cols, transform, rows, cols, 160, 40, mode,
                                          &gPredictRate);
}

int32_t ZvReinitNetModels(uint8_t fakeMode, uint8_t nonFingerSwitch, uint8_t weightVersion) {
    // The wide flag is read at build time, so the chip must be settled before the networks are
    // built.
    return ZvBuildNetModels(fakeMode, nonFingerSwitch, weightVersion, ZvIsWideSensorChip());
}

}  // extern "C"
