// Building blocks shared by the networks: ghost modules, squeeze-and-
// excitation steps, stride-2 depthwise reductions, and the shared body that
// five of the six networks end in (8 x 40 x 40 front output -> 2 scores).
//
// Every block has a build (point the records into the weight table in layer
// order, allocate the owned buffers), a run (0, or -1 as soon as a step
// cannot run: a missing buffer or scratch memory that cannot be had) and a
// release (frees what the build allocated, harmless when repeated).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/zv_nn_layers.h"

extern "C" {

// Reads a weight table's arrays in layer order.
typedef struct ST_NnCursor {
    const float* next;
} ST_NnCursor;

// Ghost module at S x S: pointwise 1x1 convolution inCh -> half, its
// normalisation (and leaky ReLU when the module has activation), depthwise
// 3x3 (pad 1, stride 1) of those half channels, its normalisation (and leaky);
// both halves side by side in the concatenation buffer, pointwise first.
typedef struct ST_NnGhost {
    ST_NnLayer pw;
    ST_NnNormLayer pwBn;
    ST_NnShape pwAct;
    ST_NnLayer dw;
    ST_NnNormLayer dwBn;
    ST_NnShape dwAct;
    ST_NnShape concat;
} ST_NnGhost;

// Squeeze-and-excitation on C channels of S x S: channel means, dense
// C -> hidden (no bias), leaky, dense hidden -> C (no bias), leaky, and the
// planes multiplied in place by those factors (no sigmoid).
typedef struct ST_NnExcite {
    ST_NnShape pool;
    ST_NnShape poolView;
    ST_NnLayer fc1;
    ST_NnShape act1;
    ST_NnLayer fc2;
    ST_NnShape act2;
    ST_NnShape factorView;
    ST_NnShape scale;
} ST_NnExcite;

// Depthwise 3x3, stride 2, pad 1, then normalisation (no activation).
typedef struct ST_NnReduce {
    ST_NnLayer dw;
    ST_NnNormLayer bn;
} ST_NnReduce;

// The feature stages every network runs on its 8 x 40 x 40 front output,
// records in step order, on C channels between the ghost modules (the body
// 4, the pair network's branch 8): ghosts with activation take 8 channels
// to C / 2 + C / 2, ghosts without take C to 4 + 4; excitations have C / 2
// hidden values. Output: g6.concat, 8 x 10 x 10.
typedef struct ST_NnTrunk {
    ST_NnGhost g1;        // 8 -> C at 40, with activation
    ST_NnExcite se1;      // C channels at 40
    ST_NnGhost g2;        // C -> 4 + 4 at 40
    ST_NnGhost g3;        // 8 -> C at 40, with activation
    ST_NnReduce r1;       // C x 40 x 40 -> C x 20 x 20
    ST_NnExcite se2;
    ST_NnGhost g4;        // C -> 4 + 4 at 20
    ST_NnGhost g5;        // 8 -> C at 20, with activation
    ST_NnReduce r2;       // -> C x 10 x 10
    ST_NnExcite se3;
    ST_NnGhost g6;        // C -> 4 + 4 at 10
} ST_NnTrunk;

// The dense head every network ends in, records in step order: dense
// in -> hidden1 with bias, its vector normalisation and leaky ReLU; the same
// to hidden2; dense hidden2 -> 2 with bias, whose record fc3 holds the two
// scores.
typedef struct ST_NnHead {
    ST_NnLayer fc1;
    ST_NnNormLayer bn1;
    ST_NnShape act1;
    ST_NnLayer fc2;
    ST_NnNormLayer bn2;
    ST_NnShape act2;
    ST_NnLayer fc3;
} ST_NnHead;

// The shared body, records in step order.
typedef struct ST_NnBody {
    ST_NnNormLayer bn0;   // step 1
    ST_NnShape act0;
    ST_NnTrunk trunk;     // C = 4
    ST_NnShape act6;      // leaky over all 800 values
    ST_NnShape pool;      // 2x2 max pool -> 8 x 5 x 5
    ST_NnShape flat;      // view of the 200 pooled values
    ST_NnHead head;       // 200 -> 50 -> 20 -> 2: head.fc3 is the output record
} ST_NnBody;

const float* ZvNnTake(ST_NnCursor* cursor, size_t count);

int32_t ZvNnBuildGhost(ST_NnGhost* g, ST_NnCursor* w, int32_t inChannels, int32_t half, int32_t side);
int32_t ZvNnRunGhost(ST_NnGhost* g, const float* input, int32_t inChannels, int32_t half, int32_t side,
                     int32_t activation);
void ZvNnFreeGhost(ST_NnGhost* g);

int32_t ZvNnBuildExcite(ST_NnExcite* se, ST_NnCursor* w, int32_t channels, int32_t hidden, int32_t side);
int32_t ZvNnRunExcite(ST_NnExcite* se, float* planes, int32_t channels, int32_t hidden, int32_t side);
void ZvNnFreeExcite(ST_NnExcite* se);

int32_t ZvNnBuildReduce(ST_NnReduce* r, ST_NnCursor* w, int32_t channels, int32_t side);
int32_t ZvNnRunReduce(ST_NnReduce* r, const float* input, int32_t channels, int32_t side);
void ZvNnFreeReduce(ST_NnReduce* r);

int32_t ZvNnBuildTrunk(ST_NnTrunk* t, ST_NnCursor* w, int32_t channels);
// Runs the stages on `input` (8 x 40 x 40; the first excitation scales the
// first ghost's output in place).
int32_t ZvNnRunTrunk(ST_NnTrunk* t, const float* input, int32_t channels);
void ZvNnFreeTrunk(ST_NnTrunk* t);

// The body reads 11,856 floats from the cursor.
int32_t ZvNnBuildBody(ST_NnBody* body, ST_NnCursor* w);
// Dense layer of a network head taking its weights and bias from the cursor,
// then (when bn is given) its vector normalisation and activation shape.
int32_t ZvNnBuildHeadDense(ST_NnLayer* fc, ST_NnNormLayer* bn, ST_NnShape* act, ST_NnCursor* w, int32_t in,
                           int32_t out);
int32_t ZvNnBuildHead(ST_NnHead* h, ST_NnCursor* w, int32_t in, int32_t hidden1, int32_t hidden2);
int32_t ZvNnRunHead(ST_NnHead* h, const float* input, int32_t in, int32_t hidden1, int32_t hidden2);
void ZvNnFreeHead(ST_NnHead* h);
// Runs the body on the front's 8 x 40 x 40 output (normalised in place).
int32_t ZvNnRunBody(ST_NnBody* body, float* frontOut);
// The same on a front output already normalised and activated with the
// body's first step (bn0, leaky ReLU), as the front's last convolution does
// through ZvNnConv2dNormAct.
int32_t ZvNnRunBodyNormalised(ST_NnBody* body, float* frontOut);
void ZvNnFreeBody(ST_NnBody* body);

}  // extern "C"
