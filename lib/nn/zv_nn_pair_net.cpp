// The fake-finger pair network: one feature branch (one set of weights) run
// on the enrolment image and then on the capture, the two 800-value feature
// vectors multiplied element by element, and a dense head to two outputs.
#include <cstddef>

#include "core/zv_log.h"
#include "nn/weights/zv_weights.h"
#include "nn/zv_nn_nets.h"

namespace {

constexpr const char* kInitName = "ZvInitFakeFingerPairNet160x40";
constexpr const char* kRunName = "ZvRunFakeFingerPairNet160x40";

int32_t BuildPair(ST_NnPairNet* n, const float* table) {
    ST_NnCursor w = {table};
    if (ZvNnInitConvLayer(&n->conv1, ZvNnTake(&w, 36), 160, 40, 4, 80, 40) != 0) return -1;
    if (ZvNnInitConvLayer(&n->conv2, ZvNnTake(&w, 288), 80, 40, 8, 40, 40) != 0) return -1;
    const float* scale = ZvNnTake(&w, 8);
    const float* mean = ZvNnTake(&w, 8);
    const float* shift = ZvNnTake(&w, 8);
    ZvNnInitNormLayer(&n->bn0, scale, mean, shift, 40, 40, 8, 40, 40);
    ZvNnInitShape(&n->act0, 40, 40, 8, 40, 40);
    if (ZvNnBuildTrunk(&n->trunk, &w, 8) != 0) return -1;
    ZvNnInitVector800(&n->view1);
    if (ZvNnInitFlatten800(&n->vec1) != 0) return -1;
    ZvNnInitVector800(&n->view2);
    if (ZvNnInitFlatten800(&n->vec2) != 0) return -1;
    ZvNnInitVector800(&n->prodView);
    return ZvNnBuildHead(&n->head, &w, 800, 200, 100);
}

// One branch pass: 160 x 40 input -> 800 features copied into `vec`.
int32_t RunBranch(ST_NnPairNet* n, const float* input, ST_NnShape* view, ST_NnShape* vec) {
    if (ZvNnConv2d(input, &n->conv1, 1, 160, 40, 4, 80, 40, 3, 3, 1, 2, 1, 1, 1) != 0) return -1;
    // Normalised and activated as its values are stored.
    if (ZvNnConv2dNormAct(n->conv1.out, &n->conv2, &n->bn0, 1, 4, 80, 40, 8, 40, 40, 3, 3, 1, 2, 1, 1, 1) != 0)
        return -1;
    if (ZvNnSetOutput(n->conv2.out, &n->act0) != 0) return -1;
    if (ZvNnRunTrunk(&n->trunk, n->conv2.out, 8) != 0) return -1;
    if (ZvNnSetOutput(n->trunk.g6.concat.out, view) != 0) return -1;
    return ZvNnCopy800(view->out, vec);
}

}  // namespace

extern "C" {

ST_NnPairNet gZvFakeFingerPairNet160x40;

int32_t ZvFreeFakeFingerPairNet160x40(void) {
    ST_NnPairNet* n = &gZvFakeFingerPairNet160x40;
    n->built = 0;
    ZvNnFreeBuffer(&n->conv1.out);
    ZvNnFreeBuffer(&n->conv2.out);
    n->bn0.out = nullptr;
    n->act0.out = nullptr;
    ZvNnFreeTrunk(&n->trunk);
    n->view1.out = nullptr;
    ZvNnFreeBuffer(&n->vec1.out);
    n->view2.out = nullptr;
    ZvNnFreeBuffer(&n->vec2.out);
    n->prodView.out = nullptr;
    ZvNnFreeHead(&n->head);
    return 0;
}

int32_t ZvInitFakeFingerPairNet160x40(void) {
    ZvFreeFakeFingerPairNet160x40();  // a repeated build must not leak
    if (gZvFakeFingerPairNet160x40Count != kZvFakeFingerPairFloats) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...weight table size mismatch\n", kInitName);
        return -1;
    }
    if (BuildPair(&gZvFakeFingerPairNet160x40, gZvFakeFingerPairNet160x40Weights) != 0) return -1;
    gZvFakeFingerPairNet160x40.built = 1;
    return 0;
}

int32_t ZvRunFakeFingerPairNet160x40(const float* first, const float* second) {
    ST_NnPairNet* n = &gZvFakeFingerPairNet160x40;
    if (!n->built) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...network not built\n", kRunName);
        return -1;
    }
    if (first == nullptr || second == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input == NULL\n", kRunName);
        return -1;
    }
    // The first input's features are parked in vec1 before the second pass
    // reuses the branch buffers.
    int32_t rc = RunBranch(n, first, &n->view1, &n->vec1);
    if (rc == 0) rc = RunBranch(n, second, &n->view2, &n->vec2);
    if (rc == 0) rc = ZvNnMul800(&n->prodView, n->vec1.out, n->vec2.out);
    if (rc == 0) rc = ZvNnRunHead(&n->head, n->prodView.out, 800, 200, 100);
    if (rc != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...forward pass failed, no scores\n", kRunName);
        return -1;
    }
    return 0;
}

}  // extern "C"
