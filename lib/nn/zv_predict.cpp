/*
 * Builds, runs and releases the detection networks and turns their scores into an answer. A
 * prediction prepares its input in a scratch block, runs a network held in a global record, and
 * lets find_max pick the winning output from that record's last dense layer. A network must be
 * built before it is used: until then its forward pass fails and the prediction answers -1. The
 * mode and width flags select the record, so build, prediction and release have to be given
 * matching values.
 */
#include "nn/zv_predict.h"

#include <cmath>
#include <cstddef>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "nn/zv_nn_input.h"
#include "nn/zv_nn_nets.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Hands rc back unchanged, so a build call can be logged and still be nested inside Worse().
int32_t Report(int32_t rc, const char* network) {
    if (rc != 0) ZV_LIB_LOG(ZV_LOG_ERROR, "%s...build of %s failed\n", "ZvBuildNetModels", network);
    return rc;
}

// First failure wins; 0 only when both succeeded.
int32_t Worse(int32_t a, int32_t b) { return a != 0 ? a : b; }

}  // namespace

extern "C" {

int32_t ZvIsWideSensorChip(void) { return (gChipCode == 9 || gChipCode == 10) ? 1 : 0; }

// Works in place. For finite scores the largest one becomes exp(0) = 1, so the sum is at least 1
// and the division is always defined. Example: {2, 0} becomes {1, 0.135}, the sum is 1.135, and
// the result is about {0.881, 0.119}.
void softmax(float* values, int32_t count) {
    if (values == nullptr || count <= 0) return;
    // Subtracting the maximum keeps large scores from overflowing to inf/inf.
    float maxValue = values[0];
    for (int32_t i = 1; i < count; ++i)
        if (values[i] > maxValue) maxValue = values[i];
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        // The difference is taken in double because two floats of opposite sign near the float
        // limit would overflow in single precision. The result is at most 1, and scores far below
        // the maximum simply underflow to 0.
        values[i] = static_cast<float>(std::exp(static_cast<double>(values[i]) - static_cast<double>(maxValue)));
        sum += values[i];
    }
    for (int32_t i = 0; i < count; ++i) values[i] = values[i] / sum;
}

// Returns the index of the largest value and stores that value in *rate. The comparison is strict,
// so a tie goes to the lower index: {0.5, 0.5} gives 0. Returns -1 when nothing wins.
int32_t find_max(const float* values, int32_t count, float* rate) {
    float best = -999999.0f;
    int32_t index = -1;
    if (values != nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            if (values[i] > best) {
                best = values[i];
                index = i;
            }
        }
    }
    // Nothing won (no values, NaN, or all at or below the start): the rate
    // keeps its value rather than reading outside the list.
    if (index >= 0 && rate != nullptr) *rate = best;
    // With no winner the log shows the caller's own *rate, which is therefore read here: it must
    // be initialised before the call.
    const double shown = index >= 0 ? static_cast<double>(best) : (rate != nullptr ? static_cast<double>(*rate) : 0.0);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...detect ret = %d, detect rate = %f\n", "find_max", index, shown);
    return index;
}

// Returns the winning output index, or -1 on any failure, in which case *rate is left alone. The
// rate is the raw network score, as no softmax is applied on this path. netChoice matters only
// when wide is nonzero.
int32_t predict_no_finger_model(const uint8_t* image, int32_t srcRows, int32_t srcCols, uint8_t enable,
                                uint8_t netChoice, int32_t wide, float* rate) {
    const int32_t rows = wide != 0 ? 120 : 40;
    float* input = zvt::TakeBlock<float>(static_cast<size_t>(rows) * 40u);
    if (input == nullptr) return -1;
    // enable is tested after the preparation, so a disabled call still needs the scratch block and
    // ends in -1.
    if (ZvPrepareNetInput(image, srcRows, srcCols, 0, rows, 40, input) != 0 || enable == 0) {
        ZvSafeFree(input);
        return -1;
    }
    ST_NnSingleNet* net;
    int32_t rc;
    if (wide == 0) {
        net = &gZvNonFingerNet40x40;
        rc = ZvRunNonFingerNet40x40(input);
    } else if (netChoice > 1) {
        // B has to be built for this choice: init_no_finger_model does so only for netSet 1,
        // ZvBuildNetModels whenever wide is nonzero.
        net = &gZvNonFingerNet120x40B;
        rc = ZvRunNonFingerNet120x40B(input);
    } else {
        net = &gZvNonFingerNet120x40A;
        rc = ZvRunNonFingerNet120x40A(input);
    }
    // The input can go before the scores are read, because they lie in the network's own output
    // buffer.
    ZvSafeFree(input);
    if (rc != 0) return -1;  // not built or the pass failed: no score to judge
    return find_max(net->body.head.fc3.out, net->body.head.fc3.outTotal, rate);
}

int32_t predict_fake_finger_model(const uint8_t* image, int32_t srcRows, int32_t srcCols, uint8_t mode, int32_t wide,
                                  float* rate) {
    // These sizes must equal what the chosen forward pass reads: 160 x 40 = 6,400 floats or 80 x
    // 64 = 5,120.
    const int32_t rows = wide != 0 ? 160 : 80;
    const int32_t cols = wide != 0 ? 40 : 64;
    float* input = zvt::TakeBlock<float>(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    if (input == nullptr) return -1;
    if (ZvPrepareNetInput(image, srcRows, srcCols, 0, rows, cols, input) != 0 || mode != 2) {
        ZvSafeFree(input);
        return -1;
    }
    // The record and the run call below must pick by the same flag, or find_max would read the
    // scores of a network that was not run.
    ST_NnSingleNet* net = wide != 0 ? &gZvFakeFingerNet160x40 : &gZvFakeFingerNet80x64;
    const int32_t rc = wide != 0 ? ZvRunFakeFingerNet160x40(input) : ZvRunFakeFingerNet80x64(input);
    ZvSafeFree(input);
    if (rc != 0) return -1;
    return find_max(net->body.head.fc3.out, net->body.head.fc3.outTotal, rate);
}

int32_t run_fake_finger_pair_model(const float* first, const float* second, int32_t reserved1, int32_t reserved2,
                                   uint8_t mode, float* rate) {
    (void)reserved1;
    (void)reserved2;
    if (mode != 1) return -1;
    if (ZvRunFakeFingerPairNet160x40(first, second) != 0) return -1;
    ST_NnLayer* out = &gZvFakeFingerPairNet160x40.head.fc3;
    // Overwrites the raw scores in the output record, so the rate reported here is a share between
    // 0 and 1, unlike the raw score of the single-image predictions.
    softmax(out->out, out->outTotal);
    return find_max(out->out, out->outTotal, rate);
}

// Returns -2 when a scratch plane cannot be allocated and -1 for every other failure, so callers
// should test for a negative value rather than for -1 alone.
int32_t predict_fake_finger_pair_model(float* first, float* second, int32_t reserved1, int32_t reserved2,
                                       const ST_HMatrix* transform, int32_t srcRows, int32_t srcCols,
                                       int32_t dstRows, int32_t dstCols, uint8_t mode, float* rate) {
    // The pair network reads exactly two 160 x 40 planes.
    if (dstRows != 160 || dstCols != 40) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...bad destination %d x %d\n", "predict_fake_finger_pair_model",
               dstRows, dstCols);
        return -1;
    }
    float* in1 = zvt::TakeBlock<float>(static_cast<size_t>(dstRows) * static_cast<size_t>(dstCols));
    float* in2 = zvt::TakeBlock<float>(static_cast<size_t>(dstRows) * static_cast<size_t>(dstCols));
    if (in1 == nullptr || in2 == nullptr) {
        ZvSafeFree(in1);
        ZvSafeFree(in2);
        return -2;
    }
    // Stays -1 when the mode is not 1 or the preparation fails, so those paths also reach the two
    // frees below.
    int32_t result = -1;
    if (mode == 1 && ZvPrepareFakeFingerPairInput(first, second, reserved1, reserved2, in1, in2, transform, srcRows,
                                                  srcCols, dstRows, dstCols) == 0) {
        result = run_fake_finger_pair_model(in1, in2, 0, 0, 1, rate);
    }
    ZvSafeFree(in1);
    ZvSafeFree(in2);
    return result;
}

// ---- glue ----

int32_t init_fake_finger_model(uint8_t mode) { return mode == 1 ? ZvInitFakeFingerPairNet160x40() : 0; }

int32_t free_fake_finger_model(uint8_t mode) {
    if (mode == 1) ZvFreeFakeFingerPairNet160x40();
    return 0;
}

// A mode other than 2 builds nothing and counts as success. wide must match the value later given
// to predict_fake_finger_model, which otherwise looks for the other network.
int32_t init_fake_finger_model_method2(uint8_t mode, int32_t wide) {
    if (mode != 2) return 0;
    // Both builds report their failures (the 80x64 one included).
    return wide != 0 ? ZvInitFakeFingerNet160x40() : ZvInitFakeFingerNet80x64();
}

int32_t free_fake_finger_model_method2(uint8_t mode, int32_t wide) {
    if (mode != 2) return 0;
    return wide != 0 ? ZvFreeFakeFingerNet160x40() : ZvFreeFakeFingerNet80x64();
}

// netSet 0 builds the 40x40 network, 1 builds both 120x40 networks, and any other value builds
// only A. B is attempted even if A failed, and A's error is then the one returned.
int32_t init_no_finger_model(uint8_t enable, int32_t netSet, int32_t version) {
    if (enable == 0) return 0;
    if (netSet == 0) return ZvInitNonFingerNet40x40();
    int32_t rc = ZvInitNonFingerNet120x40A(version);
    if (netSet == 1) rc = Worse(rc, ZvInitNonFingerNet120x40B());
    return rc;
}

// Releases both 120x40 networks for any nonzero netSet, even if only A was built.
int32_t free_no_finger_model(uint8_t enable, int32_t netSet) {
    if (enable == 0) return 0;
    if (netSet == 0) return ZvFreeNonFingerNet40x40();
    ZvFreeNonFingerNet120x40B();
    return ZvFreeNonFingerNet120x40A();
}

// netSet also serves as the width flag of the type 2 network: 0 selects the 80x64 one, anything
// else the 160x40 one.
int32_t init_all_models(uint8_t type, uint8_t enable, int32_t netSet, int32_t version) {
    int32_t rc = 0;
    if (type == 1) rc = init_fake_finger_model(1);
    if (type == 2) rc = init_fake_finger_model_method2(2, netSet);
    if (enable != 0) rc = Worse(rc, init_no_finger_model(enable, netSet, version));
    return rc;
}

int32_t free_all_models(uint8_t type, uint8_t enable, int32_t netSet) {
    if (type == 1) free_fake_finger_model(1);
    if (type == 2) free_fake_finger_model_method2(2, netSet);
    free_no_finger_model(enable, netSet);
    return 0;
}

// Both predictions write to the same rate. With enable nonzero the non-finger prediction runs last
// and its index is returned; the fake-finger index is returned only when enable is 0. With neither
// requested the answer is 0 and rate is untouched.
int32_t predict_finger_models(int32_t reserved0, const uint8_t* image, int32_t srcRows, int32_t srcCols, uint8_t type,
                              uint8_t enable, uint8_t netChoice, float* first, float* second, int32_t reserved1,
                              int32_t reserved2, const ST_HMatrix* transform, int32_t dstRows, int32_t dstCols,
                              int32_t wide, float* rate) {
    (void)reserved0;
    (void)reserved1;
    (void)reserved2;
    int32_t result = 0;
    if (type == 1)
        result = predict_fake_finger_pair_model(first, second, srcRows, srcCols, transform, srcRows, srcCols, dstRows,
                                                dstCols, 1, rate);
    else if (type == 2)
        result = predict_fake_finger_model(image, srcRows, srcCols, 2, wide, rate);
    if (enable != 0) return predict_no_finger_model(image, srcRows, srcCols, enable, netChoice, wide, rate);
    return result;
}

// Also clears each built flag, so later runs answer -1 until the next build.
int32_t ZvReleaseNetModels(uint8_t fakeDetectMode, uint8_t nonFingerDetectVer, int32_t wide) {
    (void)fakeDetectMode;
    (void)nonFingerDetectVer;
    (void)wide;
    // Every network, not only those the settings name: settings changed
    // between build and teardown must not leave a built network behind.
    // Releasing an unbuilt network does nothing.
    ZvFreeFakeFingerPairNet160x40();
    ZvFreeFakeFingerNet160x40();
    ZvFreeFakeFingerNet80x64();
    ZvFreeNonFingerNet120x40B();
    ZvFreeNonFingerNet120x40A();
    ZvFreeNonFingerNet40x40();
    return 0;
}

// A failed build does not stop the ones after it: each init call is evaluated before Worse()
// compares the codes, and the first failure is returned. Networks that did build stay usable,
// while a failed one keeps its built flag at 0 and any buffers it obtained are freed by the next
// release.
int32_t ZvBuildNetModels(uint8_t fakeDetectMode, uint8_t nonFingerDetectVer, uint8_t enrollNet, int32_t wide) {
    ZvReleaseNetModels(fakeDetectMode, nonFingerDetectVer, wide);
    int32_t rc = 0;
    if (fakeDetectMode == 1) rc = Worse(rc, Report(ZvInitFakeFingerPairNet160x40(), "ZvFakeFingerPairNet160x40"));
    if (fakeDetectMode == 2) {
        rc = Worse(rc, wide != 0 ? Report(ZvInitFakeFingerNet160x40(), "ZvFakeFingerNet160x40")
                                 : Report(ZvInitFakeFingerNet80x64(), "ZvFakeFingerNet80x64"));
    }
    if (nonFingerDetectVer != 0) {
        if (wide != 0) {
            // enrollNet is the weight version of A. A value above 1 builds nothing yet reports
            // success, and runs of A then answer -1.
            rc = Worse(rc, Report(ZvInitNonFingerNet120x40A(enrollNet), "ZvNonFingerNet120x40A"));
            rc = Worse(rc, Report(ZvInitNonFingerNet120x40B(), "ZvNonFingerNet120x40B"));
        } else {
            rc = Worse(rc, Report(ZvInitNonFingerNet40x40(), "ZvNonFingerNet40x40"));
        }
    }
    return rc;
}

}  // extern "C"
