/*
 * Builds, runs and releases the layer blocks that the networks are assembled from. A build walks
 * one cursor through a flat weight table, so the order of the build calls is the order of the
 * arrays, while a run hands each stage the output pointer of the stage before it. Some records own
 * a buffer and others only borrow one; the release functions free the former and null the latter.
 * A failed build returns at once without cleaning up, which leaves the release to the caller. That
 * release also visits records the build never reached, so their pointers must be null beforehand.
 */
#include "nn/zv_nn_blocks.h"

namespace {

// For records whose out points into memory owned by another record. Only the pointer is cleared,
// because freeing it would release the owner's buffer a second time.
void DropView(ST_NnShape* s) { s->out = nullptr; }
void DropView(ST_NnNormLayer* s) { s->out = nullptr; }

}  // namespace

extern "C" {

// The returned pointer aliases the table, so the table must outlive the records built from it. The
// cursor carries no end, so the table's size has to be settled before a build starts.
const float* ZvNnTake(ST_NnCursor* cursor, size_t count) {
    const float* p = cursor->next;
    cursor->next += count;
    return p;
}

// ---- ghost module ----

int32_t ZvNnBuildGhost(ST_NnGhost* g, ST_NnCursor* w, int32_t inChannels, int32_t half, int32_t side) {
    // The module takes half * inChannels + 15 * half floats. With 8 input channels and half = 2
    // that is 16 + 6 + 18 + 6 = 46.
    const size_t h = static_cast<size_t>(half);
    if (ZvNnInitConvLayer(&g->pw, ZvNnTake(w, h * static_cast<size_t>(inChannels)), side, side, half, side, side) != 0)
        return -1;
    // Taken in separate statements because C++ does not fix the order in which call arguments are
    // evaluated. The three arrays are equally long, so a swap would not show up in the float
    // count.
    const float* scale = ZvNnTake(w, h);
    const float* mean = ZvNnTake(w, h);
    const float* shift = ZvNnTake(w, h);
    ZvNnInitNormLayer(&g->pwBn, scale, mean, shift, side, side, half, side, side);
    ZvNnInitShape(&g->pwAct, side, side, half, side, side);
    // Nine weights per channel are enough: each channel has one 3x3 kernel and is not mixed with
    // the others.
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
    // The concatenation is the last step of the build, so a null buffer here means that the build
    // did not finish or the module was released.
    if (g->concat.out == nullptr) return -1;
    // Each convolution's normalisation and activation are applied as its
    // values are stored.
    if (ZvNnConv2dNormAct(input, &g->pw, &g->pwBn, activation, inChannels, side, side, half, side, side, 1, 1, 1, 1,
                          1, 0, 0) != 0)
        return -1;
    // The convolution has already applied the activation, so this only records its buffer as the
    // activation's output. Calling the leaky ReLU here would scale the negative values twice.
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
        // Cleared without freeing. Left dangling, these would be treated as owned buffers when a
        // repeated release takes the other branch.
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
    // With 4 channels and 2 hidden values the block takes 8 + 8 = 16 floats. The null passed to
    // each dense layer stands for its bias, so none is read from the cursor.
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
    // The views own nothing. They pass on the buffers of pool, fc1 and fc2, which is why the
    // release frees just those three.
    if (ZvNnSetOutput(se->pool.out, &se->poolView) != 0) return -1;
    if (ZvNnDense(se->poolView.out, &se->fc1, channels, hidden) != 0) return -1;
    if (ZvNnLeakyRelu(se->fc1.out, &se->act1) != 0) return -1;
    if (ZvNnDense(se->act1.out, &se->fc2, hidden, channels) != 0) return -1;
    if (ZvNnLeakyRelu(se->fc2.out, &se->act2) != 0) return -1;
    if (ZvNnSetOutput(se->act2.out, &se->factorView) != 0) return -1;
    // The planes change only now, since the means have to come from the unscaled values. A second
    // run on the same planes would scale them again.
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
    // side must be even. With stride 2 and padding 1, 40 becomes (40 + 2 - 3) / 2 + 1 = 20 in
    // integer division, which matches side / 2, but 5 would become 3 and not 2.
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
    // A null bn marks a plain output layer: nothing more is taken from the cursor, and act is not
    // touched, so it may be null as well.
    if (bn != nullptr) {
        const float* scale = ZvNnTake(w, o);
        const float* mean = ZvNnTake(w, o);
        const float* shift = ZvNnTake(w, o);
        ZvNnInitVectorNorm(bn, scale, mean, shift, out);
        ZvNnInitVectorShape(act, out);
    }
    return 0;
}

// ---- the feature stages ----

int32_t ZvNnBuildTrunk(ST_NnTrunk* t, ST_NnCursor* w, int32_t channels) {
    // channels must be even because the ghosts produce it as two halves. With 5, the first ghost
    // would give 2 + 2 = 4 planes while the excitation after it expects 5.
    const int32_t half = channels / 2;
    if (ZvNnBuildGhost(&t->g1, w, 8, half, 40) != 0) return -1;
    if (ZvNnBuildExcite(&t->se1, w, channels, half, 40) != 0) return -1;
    // half is fixed at 4 here, so the next ghost receives 4 + 4 = 8 planes whatever the channel
    // count is.
    if (ZvNnBuildGhost(&t->g2, w, channels, 4, 40) != 0) return -1;
    if (ZvNnBuildGhost(&t->g3, w, 8, half, 40) != 0) return -1;
    if (ZvNnBuildReduce(&t->r1, w, channels, 40) != 0) return -1;
    if (ZvNnBuildExcite(&t->se2, w, channels, half, 20) != 0) return -1;
    if (ZvNnBuildGhost(&t->g4, w, channels, 4, 20) != 0) return -1;
    if (ZvNnBuildGhost(&t->g5, w, 8, half, 20) != 0) return -1;
    if (ZvNnBuildReduce(&t->r2, w, channels, 20) != 0) return -1;
    if (ZvNnBuildExcite(&t->se3, w, channels, half, 10) != 0) return -1;
    return ZvNnBuildGhost(&t->g6, w, channels, 4, 10);
}

int32_t ZvNnRunTrunk(ST_NnTrunk* t, const float* input, int32_t channels) {
    const int32_t half = channels / 2;
    if (ZvNnRunGhost(&t->g1, input, 8, half, 40, 1) != 0) return -1;
    // Works in place on the first ghost's output. The next ghost reads the same pointer, so it has
    // to run after this step to see the scaled planes.
    if (ZvNnRunExcite(&t->se1, t->g1.concat.out, channels, half, 40) != 0) return -1;
    if (ZvNnRunGhost(&t->g2, t->g1.concat.out, channels, 4, 40, 0) != 0) return -1;
    if (ZvNnRunGhost(&t->g3, t->g2.concat.out, 8, half, 40, 1) != 0) return -1;
    if (ZvNnRunReduce(&t->r1, t->g3.concat.out, channels, 40) != 0) return -1;
    if (ZvNnRunExcite(&t->se2, t->r1.dw.out, channels, half, 20) != 0) return -1;
    if (ZvNnRunGhost(&t->g4, t->r1.dw.out, channels, 4, 20, 0) != 0) return -1;
    if (ZvNnRunGhost(&t->g5, t->g4.concat.out, 8, half, 20, 1) != 0) return -1;
    if (ZvNnRunReduce(&t->r2, t->g5.concat.out, channels, 20) != 0) return -1;
    if (ZvNnRunExcite(&t->se3, t->r2.dw.out, channels, half, 10) != 0) return -1;
    // Activation is off for this last ghost, so a caller that needs it applies it to
    // g6.concat.out, as the body does.
    return ZvNnRunGhost(&t->g6, t->r2.dw.out, channels, 4, 10, 0);
}

void ZvNnFreeTrunk(ST_NnTrunk* t) {
    ZvNnFreeGhost(&t->g1);
    ZvNnFreeExcite(&t->se1);
    ZvNnFreeGhost(&t->g2);
    ZvNnFreeGhost(&t->g3);
    ZvNnFreeReduce(&t->r1);
    ZvNnFreeExcite(&t->se2);
    ZvNnFreeGhost(&t->g4);
    ZvNnFreeGhost(&t->g5);
    ZvNnFreeReduce(&t->r2);
    ZvNnFreeExcite(&t->se3);
    ZvNnFreeGhost(&t->g6);
}

// ---- the dense head ----

int32_t ZvNnBuildHead(ST_NnHead* h, ST_NnCursor* w, int32_t in, int32_t hidden1, int32_t hidden2) {
    // With the body's sizes 200, 50 and 20 the three layers take 10,200 + 1,080 + 42 = 11,322
    // floats, nearly all of the body's share of the table.
    if (ZvNnBuildHeadDense(&h->fc1, &h->bn1, &h->act1, w, in, hidden1) != 0) return -1;
    if (ZvNnBuildHeadDense(&h->fc2, &h->bn2, &h->act2, w, hidden1, hidden2) != 0) return -1;
    return ZvNnBuildHeadDense(&h->fc3, nullptr, nullptr, w, hidden2, 2);
}

int32_t ZvNnRunHead(ST_NnHead* h, const float* input, int32_t in, int32_t hidden1, int32_t hidden2) {
    if (ZvNnDense(input, &h->fc1, in, hidden1) != 0) return -1;
    // The normalisation rewrites fc1.out, so the activation below reads that pointer again.
    if (ZvNnBatchNormVector(h->fc1.out, &h->bn1, hidden1) != 0) return -1;
    if (ZvNnLeakyRelu(h->fc1.out, &h->act1) != 0) return -1;
    if (ZvNnDense(h->act1.out, &h->fc2, hidden1, hidden2) != 0) return -1;
    if (ZvNnBatchNormVector(h->fc2.out, &h->bn2, hidden2) != 0) return -1;
    if (ZvNnLeakyRelu(h->fc2.out, &h->act2) != 0) return -1;
    return ZvNnDense(h->act2.out, &h->fc3, hidden2, 2);
}

void ZvNnFreeHead(ST_NnHead* h) {
    ZvNnFreeBuffer(&h->fc1.out);
    DropView(&h->bn1);
    DropView(&h->act1);
    ZvNnFreeBuffer(&h->fc2.out);
    DropView(&h->bn2);
    DropView(&h->act2);
    ZvNnFreeBuffer(&h->fc3.out);
}

// ---- the shared body ----

int32_t ZvNnBuildBody(ST_NnBody* b, ST_NnCursor* w) {
    // These arrays normalise the front's output but open the body's part of the table. The front's
    // build must therefore have taken exactly its own floats from the cursor before this point.
    const float* scale = ZvNnTake(w, 8);
    const float* mean = ZvNnTake(w, 8);
    const float* shift = ZvNnTake(w, 8);
    ZvNnInitNormLayer(&b->bn0, scale, mean, shift, 40, 40, 8, 40, 40);
    ZvNnInitShape(&b->act0, 40, 40, 8, 40, 40);
    if (ZvNnBuildTrunk(&b->trunk, w, 4) != 0) return -1;
    ZvNnInitShape(&b->act6, 10, 10, 8, 10, 10);
    if (ZvNnInitPool10x10(&b->pool) != 0) return -1;
    ZvNnInitVectorShape(&b->flat, 200);
    return ZvNnBuildHead(&b->head, w, 200, 50, 20);
}

int32_t ZvNnRunBody(ST_NnBody* b, float* frontOut) {
    // This step and the next overwrite frontOut, so each run needs a freshly computed front
    // output; reusing the buffer would normalise it twice.
    if (ZvNnBatchNorm(frontOut, &b->bn0, 8, 40, 40) != 0) return -1;
    if (ZvNnLeakyRelu(frontOut, &b->act0) != 0) return -1;
    return ZvNnRunBodyNormalised(b, frontOut);
}

int32_t ZvNnRunBodyNormalised(ST_NnBody* b, float* frontOut) {
    // Points the first two records at the buffer as if their steps had run here. The body only
    // borrows it, so its owner must keep it alive during the run and free it afterwards.
    b->bn0.out = frontOut;
    if (ZvNnSetOutput(frontOut, &b->act0) != 0) return -1;
    if (ZvNnRunTrunk(&b->trunk, frontOut, 4) != 0) return -1;
    if (ZvNnLeakyRelu(b->trunk.g6.concat.out, &b->act6) != 0) return -1;
    if (ZvNnMaxPool2x2(b->act6.out, &b->pool) != 0) return -1;
    if (ZvNnSetOutput(b->pool.out, &b->flat) != 0) return -1;
    return ZvNnRunHead(&b->head, b->flat.out, 200, 50, 20);
}

void ZvNnFreeBody(ST_NnBody* b) {
    DropView(&b->bn0);
    DropView(&b->act0);
    ZvNnFreeTrunk(&b->trunk);
    DropView(&b->act6);
    ZvNnFreeBuffer(&b->pool.out);
    DropView(&b->flat);
    ZvNnFreeHead(&b->head);
}

}  // extern "C"
