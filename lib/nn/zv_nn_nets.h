// The six networks: three non-finger networks, two single-image fake-finger
// networks and the fake-finger pair network.
//
// Each network is one process-wide record set with a builder (0, or -1 when
// a buffer cannot be allocated or its weight table has the wrong size), a
// forward pass and a release. The builder releases an earlier build first,
// so a repeated build never leaks. Release frees every buffer the build
// allocated and is harmless when repeated.
//
// Forward passes return 0 with the two scores in the network's output record
// (the last dense layer: outTotal 2, out the scores), or -1 without scores
// when the network is not built, the input is missing, or a step could not
// take its scratch memory: the output record must then not be read.
//
// The records are unprotected globals: calls into one network must not
// overlap.
//
// Network buffers are taken through zvt::TakeBlock (toolkit/zv_scratch.h, over
// ZvSafeAlloc), so the allocation-fault tests reach every one of them.
#pragma once

#include <cstdint>

#include "nn/zv_nn_blocks.h"

extern "C" {

// A single-image network: one to three front convolutions, then the body.
typedef struct ST_NnSingleNet {
    ST_NnLayer front[3];  // unused front records stay zero
    ST_NnBody body;       // body.head.fc3 is the output record
    int32_t built;        // 1 after a complete build, 0 otherwise
} ST_NnSingleNet;

// The pair network: one branch run on each input, the features multiplied
// element by element, and a three-layer dense head.
typedef struct ST_NnPairNet {
    ST_NnLayer conv1;     // 1 -> 4, 3x3, stride 2x1, pad 1: 4 x 80 x 40
    ST_NnLayer conv2;     // 4 -> 8, 3x3, stride 2x1, pad 1: 8 x 40 x 40
    ST_NnNormLayer bn0;
    ST_NnShape act0;
    ST_NnTrunk trunk;     // C = 8
    ST_NnShape view1;     // branch output of the first input
    ST_NnShape vec1;      // owns 800: first input's features, then the product
    ST_NnShape view2;
    ST_NnShape vec2;      // owns 800: second input's features
    ST_NnShape prodView;
    ST_NnHead head;       // 800 -> 200 -> 100 -> 2: head.fc3 is the output record
    int32_t built;
} ST_NnPairNet;

extern ST_NnSingleNet gZvNonFingerNet120x40A;
extern ST_NnSingleNet gZvNonFingerNet120x40B;
extern ST_NnSingleNet gZvNonFingerNet40x40;
extern ST_NnSingleNet gZvFakeFingerNet160x40;
extern ST_NnSingleNet gZvFakeFingerNet80x64;
extern ST_NnPairNet gZvFakeFingerPairNet160x40;

// Non-finger networks on 120 rows x 40 columns. A has two weight versions
// (0 and 1); any other version builds nothing and answers 0.
int32_t ZvInitNonFingerNet120x40A(int32_t version);
int32_t ZvInitNonFingerNet120x40B(void);
int32_t ZvRunNonFingerNet120x40A(const float* input);  // 4,800 floats
int32_t ZvRunNonFingerNet120x40B(const float* input);
int32_t ZvFreeNonFingerNet120x40A(void);
int32_t ZvFreeNonFingerNet120x40B(void);
// Start of version 0's or 1's table; NULL for any other version.
const float* ZvGetNonFingerNet120x40AWeights(int32_t version);

// Non-finger network on 40 x 40.
int32_t ZvInitNonFingerNet40x40(void);
int32_t ZvRunNonFingerNet40x40(const float* input);  // 1,600 floats
int32_t ZvFreeNonFingerNet40x40(void);

// Fake-finger network on 160 rows x 40 columns.
int32_t ZvInitFakeFingerNet160x40(void);
int32_t ZvRunFakeFingerNet160x40(const float* input);  // 6,400 floats
int32_t ZvFreeFakeFingerNet160x40(void);

// Fake-finger network on 80 rows x 64 columns (reads only rows 0-49 and
// columns 0-45 of its input).
int32_t ZvInitFakeFingerNet80x64(void);
int32_t ZvRunFakeFingerNet80x64(const float* input);  // 5,120 floats
int32_t ZvFreeFakeFingerNet80x64(void);

// Fake-finger pair network on two planes of 160 x 40: first the enrolment
// image, second the capture moved onto it.
int32_t ZvInitFakeFingerPairNet160x40(void);
int32_t ZvRunFakeFingerPairNet160x40(const float* first, const float* second);
int32_t ZvFreeFakeFingerPairNet160x40(void);

}  // extern "C"
