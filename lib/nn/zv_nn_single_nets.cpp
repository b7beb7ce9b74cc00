// The five single-image networks: a front of one to three convolutions that
// brings the input to 8 x 40 x 40, then the shared body. Every front layer
// runs through the generic convolution.
#include <cstddef>

#include "core/zv_log.h"
#include "nn/weights/zv_weights.h"
#include "nn/zv_nn_nets.h"

namespace {

struct FrontConv {
    int32_t inC, inR, inK;
    int32_t outC, outR, outK;
    int32_t kR, kK;
    int32_t strideR, strideK;
    int32_t padR, padK;
};

struct NetLayout {
    int32_t frontCount;
    FrontConv conv[3];
    size_t tableFloats;
};

// 120 x 40: 5x3 stride 3x1 with a one-value border, then 1x1 4 -> 8.
constexpr NetLayout kNonFinger120x40 = {
    2,
    {{1, 120, 40, 4, 40, 40, 5, 3, 3, 1, 1, 1}, {4, 40, 40, 8, 40, 40, 1, 1, 1, 1, 0, 0}, {}},
    kZvNonFinger120x40Floats};
// 40 x 40: one 3x3 convolution with a one-value border.
constexpr NetLayout kNonFinger40x40 = {1, {{1, 40, 40, 8, 40, 40, 3, 3, 1, 1, 1, 1}, {}, {}},
                                        kZvNonFinger40x40Floats};
// 160 x 40: 5x3 stride 2x1 (2 rows / 1 column of zeros), then 3x1 stride 2x1
// (1 row of zeros).
constexpr NetLayout kFakeFinger160x40 = {
    2,
    {{1, 160, 40, 4, 80, 40, 5, 3, 2, 1, 2, 1}, {4, 80, 40, 8, 40, 40, 3, 1, 2, 1, 1, 0}, {}},
    kZvFakeFinger160x40Floats};
// 80 x 64: three unpadded convolutions keeping only the top-left part of each
// full result (72x56 of 78x62, 56x48 of 68x54, 40x40 of 52x46).
constexpr NetLayout kFakeFinger80x64 = {3,
                                         {{1, 80, 64, 4, 72, 56, 3, 3, 1, 1, 0, 0},
                                          {4, 72, 56, 4, 56, 48, 5, 3, 1, 1, 0, 0},
                                          {4, 56, 48, 8, 40, 40, 5, 3, 1, 1, 0, 0}},
                                         kZvFakeFinger80x64Floats};

int32_t FreeSingle(ST_NnSingleNet* net) {
    net->built = 0;
    for (ST_NnLayer& f : net->front) ZvNnFreeBuffer(&f.out);
    ZvNnFreeBody(&net->body);
    return 0;
}

int32_t BuildSingle(ST_NnSingleNet* net, const NetLayout& layout, const float* table, size_t tableCount,
                    const char* name) {
    FreeSingle(net);  // a repeated build must not leak the earlier buffers
    if (table == nullptr || tableCount != layout.tableFloats) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...weight table size mismatch\n", name);
        return -1;
    }
    ST_NnCursor cursor = {table};
    for (int32_t i = 0; i < layout.frontCount; ++i) {
        const FrontConv& c = layout.conv[i];
        const size_t count = static_cast<size_t>(c.outC) * static_cast<size_t>(c.inC) * static_cast<size_t>(c.kR) *
                             static_cast<size_t>(c.kK);
        if (ZvNnInitConvLayer(&net->front[i], ZvNnTake(&cursor, count), c.inR, c.inK, c.outC, c.outR, c.outK) != 0)
            return -1;
    }
    if (ZvNnBuildBody(&net->body, &cursor) != 0) return -1;
    net->built = 1;
    return 0;
}

int32_t RunSingle(ST_NnSingleNet* net, const NetLayout& layout, const float* input, const char* name) {
    if (!net->built) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...network not built\n", name);
        return -1;
    }
    if (input == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input == NULL\n", name);
        return -1;
    }
    const float* src = input;
    int32_t rc = 0;
    for (int32_t i = 0; i < layout.frontCount && rc == 0; ++i) {
        const FrontConv& c = layout.conv[i];
        // The last one stores its values through the body's first step.
        const bool last = i == layout.frontCount - 1;
        rc = ZvNnConv2dNormAct(src, &net->front[i], last ? &net->body.bn0 : nullptr, last ? 1 : 0, c.inC, c.inR,
                               c.inK, c.outC, c.outR, c.outK, c.kR, c.kK, 1, c.strideR, c.strideK, c.padR, c.padK);
        src = net->front[i].out;
    }
    if (rc == 0) rc = ZvNnRunBodyNormalised(&net->body, net->front[layout.frontCount - 1].out);
    if (rc != 0) {
        // The output record may hold an earlier pass's scores: say so.
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...forward pass failed, no scores\n", name);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

ST_NnSingleNet gZvNonFingerNet120x40A;
ST_NnSingleNet gZvNonFingerNet120x40B;
ST_NnSingleNet gZvNonFingerNet40x40;
ST_NnSingleNet gZvFakeFingerNet160x40;
ST_NnSingleNet gZvFakeFingerNet80x64;

const float* ZvGetNonFingerNet120x40AWeights(int32_t version) {
    if (version == 0) return gZvNonFingerNet120x40AWeights;
    if (version == 1) return gZvNonFingerNet120x40AWeights + kZvNonFinger120x40Floats;
    return nullptr;
}

int32_t ZvInitNonFingerNet120x40A(int32_t version) {
    const float* table = ZvGetNonFingerNet120x40AWeights(version);
    if (table == nullptr) return 0;  // only versions 0 and 1 exist: nothing to build
    const size_t count = version == 0 ? gZvNonFingerNet120x40AV0Count : gZvNonFingerNet120x40AV1Count;
    // Version 1 sits behind version 0: a short version 0 would shift it.
    const size_t count0 = gZvNonFingerNet120x40AV0Count;
    return BuildSingle(&gZvNonFingerNet120x40A, kNonFinger120x40, count0 == kZvNonFinger120x40Floats ? table : nullptr,
                       count, "ZvInitNonFingerNet120x40A");
}

int32_t ZvInitNonFingerNet120x40B(void) {
    return BuildSingle(&gZvNonFingerNet120x40B, kNonFinger120x40, gZvNonFingerNet120x40BWeights,
                       gZvNonFingerNet120x40BCount, "ZvInitNonFingerNet120x40B");
}

int32_t ZvRunNonFingerNet120x40A(const float* input) {
    return RunSingle(&gZvNonFingerNet120x40A, kNonFinger120x40, input, "ZvRunNonFingerNet120x40A");
}

int32_t ZvRunNonFingerNet120x40B(const float* input) {
    return RunSingle(&gZvNonFingerNet120x40B, kNonFinger120x40, input, "ZvRunNonFingerNet120x40B");
}

int32_t ZvFreeNonFingerNet120x40A(void) { return FreeSingle(&gZvNonFingerNet120x40A); }
int32_t ZvFreeNonFingerNet120x40B(void) { return FreeSingle(&gZvNonFingerNet120x40B); }

int32_t ZvInitNonFingerNet40x40(void) {
    return BuildSingle(&gZvNonFingerNet40x40, kNonFinger40x40, gZvNonFingerNet40x40Weights, gZvNonFingerNet40x40Count,
                       "ZvInitNonFingerNet40x40");
}

int32_t ZvRunNonFingerNet40x40(const float* input) {
    return RunSingle(&gZvNonFingerNet40x40, kNonFinger40x40, input, "ZvRunNonFingerNet40x40");
}

int32_t ZvFreeNonFingerNet40x40(void) { return FreeSingle(&gZvNonFingerNet40x40); }

int32_t ZvInitFakeFingerNet160x40(void) {
    return BuildSingle(&gZvFakeFingerNet160x40, kFakeFinger160x40, gZvFakeFingerNet160x40Weights,
                       gZvFakeFingerNet160x40Count, "ZvInitFakeFingerNet160x40");
}

int32_t ZvRunFakeFingerNet160x40(const float* input) {
    return RunSingle(&gZvFakeFingerNet160x40, kFakeFinger160x40, input, "ZvRunFakeFingerNet160x40");
}

int32_t ZvFreeFakeFingerNet160x40(void) { return FreeSingle(&gZvFakeFingerNet160x40); }

int32_t ZvInitFakeFingerNet80x64(void) {
    return BuildSingle(&gZvFakeFingerNet80x64, kFakeFinger80x64, gZvFakeFingerNet80x64Weights,
                       gZvFakeFingerNet80x64Count, "ZvInitFakeFingerNet80x64");
}

int32_t ZvRunFakeFingerNet80x64(const float* input) {
    return RunSingle(&gZvFakeFingerNet80x64, kFakeFinger80x64, input, "ZvRunFakeFingerNet80x64");
}

int32_t ZvFreeFakeFingerNet80x64(void) { return FreeSingle(&gZvFakeFingerNet80x64); }

}  // extern "C"
