// The door into the networks: which network answers a question, input
// preparation, the class index and the prediction rate `gPredictRate`
// (core/zv_state.h).
//
// Class index: 0 finger / live finger, 1 not a finger / fake finger, -1
// refusal or failure (including a network that is not built or whose pass
// failed: never a stale score), -2 (pair prediction only) out of memory.
// The rate is written only when a class is found; a refusal before that
// leaves it unchanged.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"

extern "C" {

// True when gChipCode is 9 or 10: the tall network inputs (120x40, 160x40).
int32_t ZvIsWideSensorChip(void);

// In place: exp(x - max) in double, stored as float and summed in float, then
// each divided by the sum. Nothing for a null list or count <= 0.
void softmax(float* values, int32_t count);

// Index of the largest value (strictly greater wins, so ties keep the lower
// index; the search starts from -999999.0). Writes that value through `rate`.
// -1, rate unchanged, when nothing wins (no values, all NaN or all at or
// below -999999.0). Logs the result at level 3.
int32_t find_max(const float* values, int32_t count, float* rate);

// Non-finger check of one 8-bit capture (srcRows x srcCols, packed): 40x40
// network, or with `wide` the 120x40 network A (net choice 0 or 1) or B
// (2 and above). -1 when enable is 0.
int32_t predict_no_finger_model(const uint8_t* image, int32_t srcRows, int32_t srcCols, uint8_t enable,
                                uint8_t netChoice, int32_t wide, float* rate);

// Single-image fake-finger check (mode 2): 160x40 network with `wide`, else 80x64.
int32_t predict_fake_finger_model(const uint8_t* image, int32_t srcRows, int32_t srcCols, uint8_t mode, int32_t wide,
                                  float* rate);

// Pair fake-finger check (mode 1). `first` is the stored enrolment image,
// `second` the capture, both srcRows x srcCols grey float planes, changed in
// place by the preparation. The destination must be 160 x 40. The rate is a
// softmax probability.
int32_t predict_fake_finger_pair_model(float* first, float* second, int32_t reserved1, int32_t reserved2,
                                       const ST_HMatrix* transform, int32_t srcRows, int32_t srcCols,
                                       int32_t dstRows, int32_t dstCols, uint8_t mode, float* rate);

// ---- glue: the build / release rule in its several shapes ----

// Pair network on prepared 160x40 inputs: -1 unless mode is 1.
int32_t run_fake_finger_pair_model(const float* first, const float* second, int32_t reserved1, int32_t reserved2,
                                   uint8_t mode, float* rate);
int32_t init_fake_finger_model(uint8_t mode);
int32_t free_fake_finger_model(uint8_t mode);
int32_t init_fake_finger_model_method2(uint8_t mode, int32_t wide);
int32_t free_fake_finger_model_method2(uint8_t mode, int32_t wide);
int32_t init_no_finger_model(uint8_t enable, int32_t netSet, int32_t version);
int32_t free_no_finger_model(uint8_t enable, int32_t netSet);
int32_t init_all_models(uint8_t type, uint8_t enable, int32_t netSet, int32_t version);
int32_t free_all_models(uint8_t type, uint8_t enable, int32_t netSet);
int32_t predict_finger_models(int32_t reserved0, const uint8_t* image, int32_t srcRows, int32_t srcCols, uint8_t type,
                              uint8_t enable, uint8_t netChoice, float* first, float* second, int32_t reserved1,
                              int32_t reserved2, const ST_HMatrix* transform, int32_t dstRows, int32_t dstCols,
                              int32_t wide, float* rate);

// The library initialisation's rule: releases every network the settings
// name, then builds them: fakeDetectMode 1 the pair network, 2 the 160x40
// (wide) or 80x64 network; nonFingerDetectVer non-zero: A with weight version
// enrollNet and then B (wide), or the 40x40 network. Returns 0, or -1 when
// any of those builds failed (each failure is logged).
int32_t ZvBuildNetModels(uint8_t fakeDetectMode, uint8_t nonFingerDetectVer, uint8_t enrollNet, int32_t wide);
// The teardown's rule (callers pass the copies kept in gSensorInfor): frees
// what ZvBuildNetModels built for the same settings. Returns 0.
int32_t ZvReleaseNetModels(uint8_t fakeDetectMode, uint8_t nonFingerDetectVer, int32_t wide);

}  // extern "C"
