// Quality and prediction wrappers of the capture flows: they pick the
// measure or network by chip, pass the sensor geometry of gSensorInfor,
// record the winning network output in gPredictRate and time the network
// call ("<predictor> cost time = %d ms", only with the timing switch on and a
// clock registered). Results are the measure's or predictor's own.
//
// ZvReinitNetModels is the network layer's ZvBuildNetModels for the chip in
// use (a failed build of any selected network is reported).
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "quality/zv_quality.h"

extern "C" {

// Chip index 8..11: the chip measure (writes contrast too); any other index:
// the variance measure (contrast left as it was). -1 (logged) for a NULL
// image or record, nothing measured.
int32_t ZvGetImageQuality(const uint8_t* image, FpSensorImageInfo* info);
// As ZvGetImageQuality; the variance measure also writes validBits (may be
// NULL; pre-cleared by the caller, width x height / 8 + 1 bytes).
int32_t ZvGetImageQualityInter(const uint8_t* pImageBuff, uint8_t* validBits, FpSensorImageInfo* pFpSensorImageInfo);

// The 17-feature classifier on the capture: 0 finger, 251 not a finger, 250
// or 254 on errors; -1 for a NULL image.
int32_t ZvEnrollNonFingerFeaturePredict(const uint8_t* image);
int32_t ZvIdentifyNonFingerFeaturePredict(const uint8_t* image);

// Non-finger network (version 0 runs nothing and answers -1); the wide
// networks on chips 9 and 10.
int32_t ZvEnrollNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols, uint8_t version, uint8_t netChoice);
int32_t ZvIdentifyNonFingerPredict(const uint8_t* image, int32_t rows, int32_t cols, uint8_t version,
                                   uint8_t netChoice);
// Single-image fake-finger network (mode 2 runs it).
int32_t ZvFakeFingerPredict_Method2(const uint8_t* image, int32_t rows, int32_t cols, uint8_t mode);
// Pair fake-finger network on 160 x 40 inputs (mode 1 runs it): the probe
// capture against the enrolled capture it matched under `transform`. Both
// grey float planes of rows x cols, changed in place by the preparation.
int32_t ZvFakeFingerPredict(float* probe, float* enrolled, int32_t rows, int32_t cols, const ST_HMatrix* transform,
                            uint8_t mode);

// Frees and rebuilds the networks that the fake-finger mode and the
// non-finger switch name (wide ones on chips 9 and 10). 0 when every build
// succeeded or nothing was built; -1 when any build failed.
int32_t ZvReinitNetModels(uint8_t fakeMode, uint8_t nonFingerSwitch, uint8_t weightVersion);

}  // extern "C"
