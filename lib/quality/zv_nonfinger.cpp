// Non-finger feature classifier: features, standardisation, network, decision.
#include "quality/zv_nonfinger.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_state.h"
#include "quality/zv_nonfinger_tables.h"
#include "quality/zv_scratch.h"
#include "quality/zv_texture.h"
#include "toolkit/zv_median.h"

namespace {

using zvq::kNonFingerFeatures;
using zvq::kNonFingerHidden;
using zvq::kNonFingerOutputs;
using zvq::Scratch;

// The quarter image must keep 3 pixels a side for its gradients. Larger
// sides need no limit: every stage counts in full width.
constexpr uint16_t kMinSide = 12;

// Limiting the argument to -45..45 keeps both exponentials finite: e^45 is about 3.5e19, well
// inside a float. From about 89 on, e^z would be infinite and the quotient inf / inf, not a
// number.
float Tanh45(float z) {
    if (z > 45.0f) z = 45.0f;
    if (z < -45.0f) z = -45.0f;
    const float a = std::exp(z);
    const float b = std::exp(-z);
    return (a - b) / (a + b);
}

// Texture features of one image into f[0..2] (and the matrix scratch).
int32_t TextureFeatures(const uint8_t* img, uint16_t w, uint16_t h, float* matrix, float* f) {
    if (ZvCooccurrence8(img, w, h, 0, matrix) != 0) return -9;
    if (ZvCooccurrenceTexture(matrix, 0, f) != 0) return -6;
    return 0;
}

}  // namespace

namespace zvq {

int32_t NonFingerFeatures(const uint8_t* image, uint16_t w, uint16_t h, float* features) {
    const size_t n = static_cast<size_t>(w) * h;
    // The quarter image read back below has only (w / 4) * (h / 4) pixels, so n / 4 bytes hold it
    // with room to spare: a 12 x 12 capture reserves 36 bytes for 9 pixels.
    Scratch<uint8_t> median(n), norm(n), quarter(n / 4);
    Scratch<float> matrix(64), vec(kNonFingerFeatures);
    if (!median || !norm || !quarter || !matrix || !vec) return -2;
    if (ZvMedianFilter_8u(image, w, h, 1, median.get()) != 0) return -2;
    // The normalisation, gradient and subsampling calls take height before width, while the median
    // and co-occurrence calls take width first. Both are uint16_t, so the compiler does not notice
    // a swap.
    if (ZvLocalMinMaxNormalize(median.get(), h, w, 0, norm.get()) != 0) return -4;

    float* f = vec.get();
    int32_t ret = TextureFeatures(norm.get(), w, h, matrix.get(), f + 0);
    if (ret != 0) return ret;
    float grad[7];
    if (ZvGradientHistogram(median.get(), h, w, 0, grad) != 0) return -7;
    // The full-size image leaves out grad[4] and grad[5]; the quarter image below leaves out only
    // grad[5]. That makes 5 + 6 gradient values, and with the 6 texture values the 17 the network
    // expects.
    for (int32_t k = 0; k < 4; ++k) f[6 + k] = grad[k];
    f[10] = grad[6];

    ZvSubsample4(norm.get(), h, w, quarter.get());
    const uint16_t qw = static_cast<uint16_t>(w / 4);
    const uint16_t qh = static_cast<uint16_t>(h / 4);
    ret = TextureFeatures(quarter.get(), qw, qh, matrix.get(), f + 3);
    if (ret != 0) return ret;
    if (ZvGradientHistogram(quarter.get(), qh, qw, 0, grad) != 0) return -7;
    for (int32_t k = 0; k < 5; ++k) f[11 + k] = grad[k];
    f[16] = grad[6];
    std::memcpy(features, f, sizeof(float) * kNonFingerFeatures);
    return 0;
}

}  // namespace zvq

namespace {

// Standardisation and the network; returns the finger probability.
float Probability(const float* features) {
    // Standardisation works in place, so it gets a copy and the caller's vector stays as it was.
    float x[kNonFingerFeatures];
    std::memcpy(x, features, sizeof(x));
    ZvNonFingerStandardize(x);
    float h1[kNonFingerHidden];
    float h2[kNonFingerHidden];
    for (int32_t u = 0; u < kNonFingerHidden; ++u) h1[u] = ZvNonFingerNetUnit(x, kNonFingerFeatures, u, 0);
    for (int32_t u = 0; u < kNonFingerHidden; ++u) h2[u] = ZvNonFingerNetUnit(h1, kNonFingerHidden, u, 1);
    const float o0 = ZvNonFingerNetUnit(h2, kNonFingerHidden, 0, 2);
    const float o1 = ZvNonFingerNetUnit(h2, kNonFingerHidden, 1, 2);
    // The outputs are e^z, so this share is a softmax: z values of 1 and 0 give 2.718 / 3.718,
    // about 0.73. If o0 overflows, or both outputs underflow to 0, the result is not a number.
    return o0 / (o0 + o1);
}

}  // namespace

extern "C" {

// Module type and flag matter only for chip 8: module 1 with flag 1 gives set 2, module 2 gives
// set 4 whatever the flag. The result indexes the tables directly, so it has to stay within 0..6.
int32_t ZvNonFingerParamSet(void) {
    const uint16_t chip = gChipIndex;
    if (chip == 9 || chip == 10) return 5;
    if (chip != 8) return 6;
    const uint16_t module = gModuleType;
    const bool alt = gNonFingerFlag == 1;
    if (module == 1) return alt ? 2 : 3;
    if (module == 2) return 4;
    return alt ? 1 : 0;
}

// Works in place and keeps no mark of having run, so a second call on the same vector would shift
// and scale it again.
int32_t ZvNonFingerStandardize(float* features) {
    if (features == nullptr) return -1;
    const int32_t set = ZvNonFingerParamSet();
    for (int32_t k = 0; k < kNonFingerFeatures; ++k)
        features[k] = (features[k] - gNonFingerMean[k][set]) / gNonFingerScale[k][set];
    return 0;
}

// The set is looked up anew on each call. The settings must therefore stay the same throughout a
// prediction, or units of different sets would be mixed.
float ZvNonFingerNetUnit(const float* inputs, int32_t count, int32_t unit, int32_t layer) {
    if (inputs == nullptr) return 0.0f;
    const int32_t set = ZvNonFingerParamSet();
    const float* row = nullptr;
    float bias = 0.0f;
    int32_t rowLength = 0;
    int32_t units = 0;
    switch (layer) {
        case 0: rowLength = kNonFingerFeatures; units = kNonFingerHidden; break;
        case 1: rowLength = kNonFingerHidden; units = kNonFingerHidden; break;
        case 2: rowLength = kNonFingerHidden; units = kNonFingerOutputs; break;
        default: return 0.0f;
    }
    // A unit or count outside the layer would read another unit's row or past the table.
    if (unit < 0 || unit >= units || count < 0 || count > rowLength) return 0.0f;
    // The row is picked only after the range check, since `unit` indexes both weights and bias.
    // Rows lie end to end: unit 2 of layer 0 starts at weight 34. The default case is layer 2, as
    // other layers have already returned.
    switch (layer) {
        case 0: row = gNonFingerW1[set] + unit * rowLength; bias = gNonFingerB1[set][unit]; break;
        case 1: row = gNonFingerW2[set] + unit * rowLength; bias = gNonFingerB2[set][unit]; break;
        default: row = gNonFingerW3[set] + unit * rowLength; bias = gNonFingerB3[set][unit]; break;
    }
    float z = 0.0f;
    for (int32_t i = 0; i < count; ++i) z += row[i] * inputs[i];
    z += bias;
    return layer == 2 ? std::exp(z) : Tanh45(z);
}

int32_t ZvNonFingerFeatureNetPredict(const float* features, int32_t unused, float* probability) {
    if (features == nullptr || probability == nullptr) return -1;
    const float p = Probability(features);
    *probability = p;
    return p > gNonFingerThreshold ? 0 : 1;
}

int32_t ZvNonFingerFeaturePredict(const uint8_t* image, uint16_t width, uint16_t height, float* probability) {
    if (image == nullptr || probability == nullptr) return -1;
    if (width < kMinSide || height < kMinSide) return -1;
    float features[kNonFingerFeatures];
    const int32_t ret = zvq::NonFingerFeatures(image, width, height, features);
    if (ret != 0) return ret;
    const float p = Probability(features);
    *probability = p;
    // Equality, and a probability that is not a number, are not a finger.
    return p > gNonFingerThreshold ? 0 : -5;
}

// ZvImgQuality dispatches on the same gChipIndex, so this setter also changes which quality
// measure runs.
void ZvSetNonFingerChipIndex(uint16_t value) { gChipIndex = value; }
void ZvSetNonFingerModuleType(uint16_t value) { gModuleType = value; }
void ZvSetNonFingerThreshold(uint8_t flag, float threshold) {
    gNonFingerFlag = flag;
    gNonFingerThreshold = threshold;
}

}  // extern "C"
