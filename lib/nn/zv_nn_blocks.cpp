#include "nn/zv_nn_blocks.h"

namespace {

void DropView(ST_NnShape* s) { s->out = nullptr; }
void DropView(ST_NnNormLayer* s) { s->out = nullptr; }

}  // namespace

extern "C" {

const float* ZvNnTake(ST_NnCursor* cursor, size_t count) {
    const float* p = cursor->next;
    cursor->next += count;
    return p;
}

// ---- ghost module ----

int32_t ZvNnBuildGhost(ST_NnGhost* g, ST_NnCursor* w, int32_t inChannels, int32_t half, int32_t side) {
    const size_t h = static_cast<size_t>(half);
    if (ZvNnInitConvLayer(&g->pw, ZvNnTake(w, h * static_cast<size_t>(inChannels)), side, side, half, side, side) != 0)
        return -1;
    const float* scale = ZvNnTake(w, h);
    const float* mean = ZvNnTake(w, h);
    const float* shift = ZvNnTake(w, h);
    ZvNnInitNormLayer(&g->pwBn, scale, mean, shift, side, side, half, side, side);
    ZvNnInitShape(&g->pwAct, side, side, half, side, side);
    if (ZvNnInitConvLayer(&g->dw, ZvNnTake(w, h * 9), side, side, half, side, side) != 0) return -1;
    scale = ZvNnTake(w, h);
    mean = ZvNnTake(w, h);
    shift = ZvNnTake(w, h);
    ZvNnInitNormLayer(&g->dwBn, scale, mean, shift, side, side, half, side, side);
    ZvNnInitShape(&g->dwAct, side, side, half, side, side);
    // The two branches then write straight into the halves of one buffer.
    return ZvNnInitConcat(&g->concat, &g->pw.out, &g->dw.out, half, side, side, 2 * half, side, side);
}

int32_t ZvNnRunGhost(ST_NnGhost* g, const float* input, int32_t inChannels, int32_t half, int32_t side,
                     int32_t activation) {
    if (g->concat.out == nullptr) return -1;
    // Each convolution's normalisation and activation are applied as its
    // values are stored.
    if (ZvNnConv2dNormAct(input, &g->pw, &g->pwBn, activation, inChannels, side, side, half, side, side, 1, 1, 1, 1,
                          1, 0, 0) != 0)
        return -1;
    if (activation && ZvNnSetOutput(g->pw.out, &g->pwAct) != 0) return -1;
    // The cheap half works on the pointwise half's finished output.
    if (ZvNnConv2dNormAct(g->pw.out, &g->dw, &g->dwBn, activation, half, side, side, half, side, side, 3, 3, half, 1,
                          1, 1, 1) != 0)
        return -1;
    if (activation && ZvNnSetOutput(g->dw.out, &g->dwAct) != 0) return -1;
    return 0;
}

void ZvNnFreeGhost(ST_NnGhost* g) {
    if (g->concat.out != nullptr) {
        // The branches point into the concatenation buffer.
        ZvNnFreeBuffer(&g->concat.out);
        g->pw.out = nullptr;
        g->dw.out = nullptr;
    } else {
        // A build that stopped before the concatenation left the branches
        // holding buffers of their own.
        ZvNnFreeBuffer(&g->pw.out);
        ZvNnFreeBuffer(&g->dw.out);
    }
    DropView(&g->pwBn);
    DropView(&g->pwAct);
    DropView(&g->dwBn);
    DropView(&g->dwAct);
}

// ---- squeeze-and-excitation ----

int32_t ZvNnBuildExcite(ST_NnExcite* se, ST_NnCursor* w, int32_t channels, int32_t hidden, int32_t side) {
    const size_t c = static_cast<size_t>(channels);
    const size_t h = static_cast<size_t>(hidden);
    if (ZvNnInitGlobalPool(&se->pool, side, side, channels) != 0) return -1;
    ZvNnInitVectorShape(&se->poolView, channels);
    if (ZvNnInitDense(&se->fc1, ZvNnTake(w, h * c), nullptr, hidden) != 0) return -1;
    ZvNnInitVectorShape(&se->act1, hidden);
    if (ZvNnInitDense(&se->fc2, ZvNnTake(w, c * h), nullptr, channels) != 0) return -1;
    ZvNnInitVectorShape(&se->act2, channels);
    ZvNnInitVectorShape(&se->factorView, channels);
    ZvNnInitScaleShape(&se->scale, side, side, channels, side, side);
    return 0;
}

int32_t ZvNnRunExcite(ST_NnExcite* se, float* planes, int32_t channels, int32_t hidden, int32_t side) {
    if (ZvNnGlobalAvgPool(planes, &se->pool, channels, side, side) != 0) return -1;
    if (ZvNnSetOutput(se->pool.out, &se->poolView) != 0) return -1;
    if (ZvNnDense(se->poolView.out, &se->fc1, channels, hidden) != 0) return -1;
    if (ZvNnLeakyRelu(se->fc1.out, &se->act1) != 0) return -1;
    if (ZvNnDense(se->act1.out, &se->fc2, hidden, channels) != 0) return -1;
    if (ZvNnLeakyRelu(se->fc2.out, &se->act2) != 0) return -1;
    if (ZvNnSetOutput(se->act2.out, &se->factorView) != 0) return -1;
    return ZvNnChannelScale(se->factorView.out, &se->scale, planes, channels, side, side);
}

void ZvNnFreeExcite(ST_NnExcite* se) {
    ZvNnFreeBuffer(&se->pool.out);
    ZvNnFreeBuffer(&se->fc1.out);
    ZvNnFreeBuffer(&se->fc2.out);
    DropView(&se->poolView);
    DropView(&se->act1);
    DropView(&se->act2);
    DropView(&se->factorView);
    DropView(&se->scale);
}

// ---- stride-2 reduction ----

int32_t ZvNnBuildReduce(ST_NnReduce* r, ST_NnCursor* w, int32_t channels, int32_t side) {
    const size_t c = static_cast<size_t>(channels);
    const int32_t half = side / 2;
    if (ZvNnInitConvLayer(&r->dw, ZvNnTake(w, c * 9), side, side, channels, half, half) != 0) return -1;
    const float* scale = ZvNnTake(w, c);
    const float* mean = ZvNnTake(w, c);
    const float* shift = ZvNnTake(w, c);
    ZvNnInitNormLayer(&r->bn, scale, mean, shift, half, half, channels, half, half);
    return 0;
}

int32_t ZvNnRunReduce(ST_NnReduce* r, const float* input, int32_t channels, int32_t side) {
    const int32_t half = side / 2;
    return ZvNnConv2dNormAct(input, &r->dw, &r->bn, 0, channels, side, side, channels, half, half, 3, 3, channels, 2,
                             2, 1, 1);
}

void ZvNnFreeReduce(ST_NnReduce* r) {
    ZvNnFreeBuffer(&r->dw.out);
    DropView(&r->bn);
}

// ---- shared body ----

int32_t ZvNnBuildHeadDense(ST_NnLayer* fc, ST_NnNormLayer* bn, ST_NnShape* act, ST_NnCursor* w, int32_t in, int32_t out) {
    const size_t o = static_cast<size_t>(out);
    const float* weights = ZvNnTake(w, o * static_cast<size_t>(in));
    const float* bias = ZvNnTake(w, o);
    if (ZvNnInitDense(fc, weights, bias, out) != 0) return -1;
    if (bn != nullptr) {
        const float* scale = ZvNnTake(w, o);
        const float* mean = ZvNnTake(w, o);
        const float* shift = ZvNnTake(w, o);
        ZvNnInitVectorNorm(bn, scale, mean, shift, out);
        ZvNnInitVectorShape(act, out);
    }
    return 0;
}

int32_t ZvNnBuildBody(ST_NnBody* b, ST_NnCursor* w) {
    const float* scale = ZvNnTake(w, 8);
    const float* mean = ZvNnTake(w, 8);
    const float* shift = ZvNnTake(w, 8);
    ZvNnInitNormLayer(&b->bn0, scale, mean, shift, 40, 40, 8, 40, 40);
    ZvNnInitShape(&b->act0, 40, 40, 8, 40, 40);
    if (ZvNnBuildGhost(&b->g1, w, 8, 2, 40) != 0) return -1;
    if (ZvNnBuildExcite(&b->se1, w, 4, 2, 40) != 0) return -1;
    if (ZvNnBuildGhost(&b->g2, w, 4, 4, 40) != 0) return -1;
    if (ZvNnBuildGhost(&b->g3, w, 8, 2, 40) != 0) return -1;
    if (ZvNnBuildReduce(&b->r1, w, 4, 40) != 0) return -1;
    if (ZvNnBuildExcite(&b->se2, w, 4, 2, 20) != 0) return -1;
    if (ZvNnBuildGhost(&b->g4, w, 4, 4, 20) != 0) return -1;
    if (ZvNnBuildGhost(&b->g5, w, 8, 2, 20) != 0) return -1;
    if (ZvNnBuildReduce(&b->r2, w, 4, 20) != 0) return -1;
    if (ZvNnBuildExcite(&b->se3, w, 4, 2, 10) != 0) return -1;
    if (ZvNnBuildGhost(&b->g6, w, 4, 4, 10) != 0) return -1;
    ZvNnInitShape(&b->act6, 10, 10, 8, 10, 10);
    if (ZvNnInitPool10x10(&b->pool) != 0) return -1;
    ZvNnInitVectorShape(&b->flat, 200);
    if (ZvNnBuildHeadDense(&b->fc1, &b->bn1, &b->act1, w, 200, 50) != 0) return -1;
    if (ZvNnBuildHeadDense(&b->fc2, &b->bn2, &b->act2, w, 50, 20) != 0) return -1;
    return ZvNnBuildHeadDense(&b->fc3, nullptr, nullptr, w, 20, 2);
}

int32_t ZvNnRunBody(ST_NnBody* b, float* frontOut) {
    if (ZvNnBatchNorm(frontOut, &b->bn0, 8, 40, 40) != 0) return -1;
    if (ZvNnLeakyRelu(frontOut, &b->act0) != 0) return -1;
    return ZvNnRunBodyNormalised(b, frontOut);
}

int32_t ZvNnRunBodyNormalised(ST_NnBody* b, float* frontOut) {
    b->bn0.out = frontOut;
    if (ZvNnSetOutput(frontOut, &b->act0) != 0) return -1;
    if (ZvNnRunGhost(&b->g1, frontOut, 8, 2, 40, 1) != 0) return -1;
    if (ZvNnRunExcite(&b->se1, b->g1.concat.out, 4, 2, 40) != 0) return -1;
    if (ZvNnRunGhost(&b->g2, b->g1.concat.out, 4, 4, 40, 0) != 0) return -1;
    if (ZvNnRunGhost(&b->g3, b->g2.concat.out, 8, 2, 40, 1) != 0) return -1;
    if (ZvNnRunReduce(&b->r1, b->g3.concat.out, 4, 40) != 0) return -1;
    if (ZvNnRunExcite(&b->se2, b->r1.dw.out, 4, 2, 20) != 0) return -1;
    if (ZvNnRunGhost(&b->g4, b->r1.dw.out, 4, 4, 20, 0) != 0) return -1;
    if (ZvNnRunGhost(&b->g5, b->g4.concat.out, 8, 2, 20, 1) != 0) return -1;
    if (ZvNnRunReduce(&b->r2, b->g5.concat.out, 4, 20) != 0) return -1;
    if (ZvNnRunExcite(&b->se3, b->r2.dw.out, 4, 2, 10) != 0) return -1;
    if (ZvNnRunGhost(&b->g6, b->r2.dw.out, 4, 4, 10, 0) != 0) return -1;
    if (ZvNnLeakyRelu(b->g6.concat.out, &b->act6) != 0) return -1;
    if (ZvNnMaxPool2x2(b->act6.out, &b->pool) != 0) return -1;
    if (ZvNnSetOutput(b->pool.out, &b->flat) != 0) return -1;
    if (ZvNnDense(b->flat.out, &b->fc1, 200, 50) != 0) return -1;
    if (ZvNnBatchNormVector(b->fc1.out, &b->bn1, 50) != 0) return -1;
    if (ZvNnLeakyRelu(b->fc1.out, &b->act1) != 0) return -1;
    if (ZvNnDense(b->act1.out, &b->fc2, 50, 20) != 0) return -1;
    if (ZvNnBatchNormVector(b->fc2.out, &b->bn2, 20) != 0) return -1;
    if (ZvNnLeakyRelu(b->fc2.out, &b->act2) != 0) return -1;
    return ZvNnDense(b->act2.out, &b->fc3, 20, 2);
}

void ZvNnFreeBody(ST_NnBody* b) {
    DropView(&b->bn0);
    DropView(&b->act0);
    ZvNnFreeGhost(&b->g1);
    ZvNnFreeExcite(&b->se1);
    ZvNnFreeGhost(&b->g2);
    ZvNnFreeGhost(&b->g3);
    ZvNnFreeReduce(&b->r1);
    ZvNnFreeExcite(&b->se2);
    ZvNnFreeGhost(&b->g4);
    ZvNnFreeGhost(&b->g5);
    ZvNnFreeReduce(&b->r2);
    ZvNnFreeExcite(&b->se3);
    ZvNnFreeGhost(&b->g6);
    DropView(&b->act6);
    ZvNnFreeBuffer(&b->pool.out);
    DropView(&b->flat);
    ZvNnFreeBuffer(&b->fc1.out);
    DropView(&b->bn1);
    DropView(&b->act1);
    ZvNnFreeBuffer(&b->fc2.out);
    DropView(&b->bn2);
    DropView(&b->act2);
    ZvNnFreeBuffer(&b->fc3.out);
}

}  // extern "C"
