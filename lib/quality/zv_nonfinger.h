// Non-finger feature classifier: 17 texture and edge features of a capture,
// standardised with constants chosen by the chip index, module type and the
// non-finger flag, then a 17-13-13-2 network whose first output's share is the
// finger probability.
//
// Settings read on every use (lib/core/zv_state.h): gChipIndex, gModuleType,
// gNonFingerFlag (parameter set choice) and gNonFingerThreshold (a capture is
// a finger when its probability is greater).
#pragma once

#include <cstdint>

extern "C" {

// 0 finger; -5 not a finger; -1 null image or output, or a side below 12;
// -2 a working buffer or the median's scratch is short; -4 the
// normalisation failed; -9 a co-occurrence matrix failed; -6 the texture
// scratch is short; -7 the gradient scratch is short. The probability is
// written for 0 and -5 only. The image is only read.
int32_t ZvNonFingerFeaturePredict(const uint8_t* image, uint16_t width, uint16_t height, float* probability);

// Standardisation, network and decision on a given feature vector (copied,
// not changed): 0 when the probability written is greater than the
// threshold, 1 otherwise; -1 for a null vector or output.
int32_t ZvNonFingerFeatureNetPredict(const float* features, int32_t unused, float* probability);

// x[k] = (x[k] - mean[k]) / scale[k] with the current set. 0; -1 null.
int32_t ZvNonFingerStandardize(float* features);

// One unit of layer 0 (17 inputs, tanh), 1 (13 inputs, tanh) or 2 (output,
// e^z) over the first `count` inputs. 0.0 for a null input, another layer,
// a unit outside the layer or a count outside 0..row length.
float ZvNonFingerNetUnit(const float* inputs, int32_t count, int32_t unit, int32_t layer);

// Index 0..6 of the parameter set the globals select now.
int32_t ZvNonFingerParamSet(void);

// Stand-alone setters of the classifier's globals.
void ZvSetNonFingerChipIndex(uint16_t value);
void ZvSetNonFingerModuleType(uint16_t value);
void ZvSetNonFingerThreshold(uint8_t flag, float threshold);

}  // extern "C"

namespace zvq {

// Stages of ZvNonFingerFeaturePredict before the network: the 17 features of
// an image whose sides are at least 12 (not checked here). 0 or the
// predictor's failure code (-2, -4, -9, -6, -7).
int32_t NonFingerFeatures(const uint8_t* image, uint16_t width, uint16_t height, float* features);

}  // namespace zvq
