// Layer records and kernels of the library's small convolutional networks.
//
// Activations are 32-bit floats, channel after channel, each channel's plane
// row after row: value (c, r, k) of a C x R x K tensor is at c*R*K + r*K + k.
// Flattening keeps that order, so it never copies. Arithmetic is single
// precision in the order written here, every product rounded before it is
// added (the build forbids contraction into fused multiply-adds).
//
// Weight layouts: convolution [output channel][input channel within its
// group][kernel row][kernel column]; dense [output][input]; normalisation
// three arrays (scale, mean, shift) of one value per channel or element.
//
// Results: 0 on success, -1 for a missing buffer (or an allocation that
// failed). No kernel checks sizes: the caller guarantees that every buffer
// holds the counts it passes.
//
// One generic convolution (ZvNnConv2d) serves every layer shape;
// ZvNnConv2dNormAct is the same convolution with the following normalisation
// and leaky ReLU applied to each value before it is stored (the blocks and the
// fronts' last layer use it). Its fast path computes tiles of several output
// channels by several vector positions in registers over all input channels,
// on the vector tier in use (16-lane vectors on AVX-512, 8 on AVX2, 4 on the
// baseline, scalar without vector extensions); each value keeps the plain
// order of operations, so every tier gives the same bits.
#pragma once

#include <cstdint>

extern "C" {

// A convolution or dense layer. The weights and bias point into a weight
// table (not owned); `out` is owned (allocated by the builder).
typedef struct ST_NnLayer {
    const float* weights;
    const float* bias;   // NULL: no bias
    int32_t inPlane;     // input rows * columns (convolutions)
    int32_t outPlane;    // output rows * columns (convolutions)
    int32_t outTotal;    // output channels * outPlane, or the unit count
    int32_t outBytes;    // 4 * outTotal
    float* out;
} ST_NnLayer;

// A batch normalisation; works in place, `out` is set to the data it normalised.
typedef struct ST_NnNormLayer {
    const float* scale;
    const float* mean;
    const float* shift;
    int32_t inPlane;
    int32_t outPlane;
    int32_t outTotal;
    int32_t outBytes;
    float* out;
} ST_NnNormLayer;

// A step without parameters. In-place and view steps (leaky ReLU, flatten,
// channel scaling, product) only point `out` at the buffer they worked on;
// concatenation, pooling and the 800-value copy own `out`.
typedef struct ST_NnShape {
    int32_t inPlane;
    int32_t outPlane;
    int32_t outTotal;
    int32_t outBytes;
    float* out;
} ST_NnShape;

// Leaky ReLU slope and the start value of the 2x2 max pool's running maximum.
#define ZV_NN_LEAKY_SLOPE 0.01f
#define ZV_NN_POOL_START (-10000000.0f)

// ---- kernels ----

// Copies each rows x cols source plane into the matching padded plane
// (planes consecutive) with its top-left value at (padRow, padCol). Writes
// nothing else: the destination must come zeroed.
int32_t ZvNnPadPlanes(const float* src, float* dst, int32_t padRow, int32_t padCol, int32_t rows, int32_t cols,
                      int32_t paddedRows, int32_t paddedCols, int32_t planes);

// Generic convolution into layer->out (every layer shape of every network).
// Output channel o reads input group o mod groups. Per output channel: the
// plane starts at 0; for each input channel of its group in ascending order
// the kernel sum (kernel rows outer, columns inner, from 0) is formed in a
// working plane and added; then bias[o] when the layer has a bias. A null
// weight pointer contributes nothing. -1 (nothing written) for a null input
// or out, or a working plane or padded copy that cannot be had.
int32_t ZvNnConv2d(const float* input, ST_NnLayer* layer, int32_t inChannels, int32_t inRows, int32_t inCols,
                   int32_t outChannels, int32_t outRows, int32_t outCols, int32_t kernelRows, int32_t kernelCols,
                   int32_t groups, int32_t strideRow, int32_t strideCol, int32_t padRow, int32_t padCol);

// ZvNnConv2d, then each value, before it is stored, normalised as
// ZvNnBatchNorm does with `norm` (when given; norm->out is then set to
// layer->out) and passed through the leaky ReLU (when `leaky` is nonzero):
// the same operations in the same order as the three separate steps.
// -1 (nothing written) as ZvNnConv2d, or for a norm without its arrays.
int32_t ZvNnConv2dNormAct(const float* input, ST_NnLayer* layer, ST_NnNormLayer* norm, int32_t leaky,
                          int32_t inChannels, int32_t inRows, int32_t inCols, int32_t outChannels, int32_t outRows,
                          int32_t outCols, int32_t kernelRows, int32_t kernelCols, int32_t groups, int32_t strideRow,
                          int32_t strideCol, int32_t padRow, int32_t padCol);

// One plane with one kernel, no padding, no bias, written directly.
int32_t ZvNnConvValid(const float* plane, const float* kernel, int32_t rowLength, int32_t outRows, int32_t outCols,
                      int32_t kernelRows, int32_t kernelCols, int32_t strideRow, int32_t strideCol, float* out);

// In place per channel c: x = (x - mean[c]) * scale[c] + shift[c].
int32_t ZvNnBatchNorm(float* data, ST_NnNormLayer* layer, int32_t channels, int32_t rows, int32_t cols);
// In place per element i: x[i] = (x[i] - mean[i]) * scale[i] + shift[i].
int32_t ZvNnBatchNormVector(float* data, ST_NnNormLayer* layer, int32_t count);
// In place: x = (x - mean) * scale + shift.
int32_t ZvNnAffine(float* data, int64_t count, float scale, float mean, float shift);

// In place over layer->outTotal values: x < 0 becomes x * 0.01f.
int32_t ZvNnLeakyRelu(float* data, ST_NnShape* layer);
// out[c] = (sum of plane c in order) / (float)(rows * cols).
int32_t ZvNnGlobalAvgPool(const float* input, ST_NnShape* layer, int32_t channels, int32_t rows, int32_t cols);
// out[i] = sum over j of in[j] * w[i * inCount + j] from 0, then + bias[i].
int32_t ZvNnDense(const float* input, ST_NnLayer* layer, int32_t inCount, int32_t outCount);
// In place: every value of plane c multiplied by factors[c].
int32_t ZvNnChannelScale(const float* factors, ST_NnShape* layer, float* planes, int32_t channels, int32_t rows,
                         int32_t cols);
// 2x2 max pool, stride 2, of 8 planes of 10x10 into 8 planes of 5x5 (plane c
// at out + c * outPlane). The running maximum starts at -1e7.
int32_t ZvNnMaxPool2x2(const float* input, ST_NnShape* layer);
int32_t ZvNnMaxPool2x2Plane(const float* input, float* out);
// a[i] = b[i] * a[i] for i < 800; out = a.
int32_t ZvNnMul800(ST_NnShape* layer, float* a, const float* b);
// Copies 800 floats into layer->out.
int32_t ZvNnCopy800(const float* src, ST_NnShape* layer);
// Zero-copy view: out = buffer.
int32_t ZvNnSetOutput(float* buffer, ST_NnShape* layer);
int32_t ZvNnIdentity(void);

// ---- set-up operations (0, or -1 when the buffer cannot be allocated) ----

int32_t ZvNnInitConvLayer(ST_NnLayer* layer, const float* weights, int32_t inRows, int32_t inCols, int32_t outChannels,
                          int32_t outRows, int32_t outCols);
int32_t ZvNnInitDense(ST_NnLayer* layer, const float* weights, const float* bias, int32_t units);
int32_t ZvNnInitNormLayer(ST_NnNormLayer* layer, const float* scale, const float* mean, const float* shift,
                          int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows, int32_t outCols);
int32_t ZvNnInitVectorNorm(ST_NnNormLayer* layer, const float* scale, const float* mean, const float* shift,
                           int32_t count);
int32_t ZvNnInitShape(ST_NnShape* layer, int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows,
                      int32_t outCols);
int32_t ZvNnInitScaleShape(ST_NnShape* layer, int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows,
                           int32_t outCols);
// Allocates the concatenation buffer (on failure nothing changes), frees what
// the two branch pointers held and points them at its two halves.
int32_t ZvNnInitConcat(ST_NnShape* layer, float** firstOut, float** secondOut, int32_t firstChannels, int32_t rows,
                       int32_t cols, int32_t outChannels, int32_t outRows, int32_t outCols);
int32_t ZvNnInitGlobalPool(ST_NnShape* layer, int32_t rows, int32_t cols, int32_t channels);
int32_t ZvNnInitPool10x10(ST_NnShape* layer);
int32_t ZvNnInitFlatten800(ST_NnShape* layer);
int32_t ZvNnInitVector800(ST_NnShape* layer);
int32_t ZvNnInitVectorShape(ST_NnShape* layer, int32_t count);
int32_t ZvNnInitScalarShape(ST_NnShape* layer);

// Frees an owned buffer and nulls the pointer (harmless when already null).
void ZvNnFreeBuffer(float** buffer);


}  // extern "C"
