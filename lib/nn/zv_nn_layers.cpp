#include "nn/zv_nn_layers.h"

#include <cstddef>
#include <cstring>

#include "toolkit/zv_image.h"

namespace {

size_t Count(int32_t a, int32_t b) { return static_cast<size_t>(a) * static_cast<size_t>(b); }

// Buffer byte sizes are computed in size_t; the allocator takes an i32, which
// every network buffer fits comfortably (the largest is 16,128 floats).
float* AllocFloats(size_t count) {
    const size_t bytes = count * sizeof(float);
    if (bytes > 0x7FFFFFFFu) return nullptr;
    return static_cast<float*>(ZvNnAlloc(static_cast<int32_t>(bytes)));
}

}  // namespace

extern "C" {

int32_t gZvNnAllocFailAfter = -1;

void* ZvNnAlloc(int32_t bytes) {
    if (gZvNnAllocFailAfter == 0) {
        gZvNnAllocFailAfter = -1;
        return nullptr;
    }
    if (gZvNnAllocFailAfter > 0) --gZvNnAllocFailAfter;
    return ZvSafeAlloc(bytes);
}

void ZvNnFreeBuffer(float** buffer) {
    if (buffer == nullptr) return;
    ZvSafeFree(*buffer);
    *buffer = nullptr;
}

int32_t ZvNnPadPlanes(const float* src, float* dst, int32_t padRow, int32_t padCol, int32_t rows, int32_t cols,
                      int32_t paddedRows, int32_t paddedCols, int32_t planes) {
    if (src == nullptr || dst == nullptr) return -1;
    const size_t srcPlane = Count(rows, cols);
    const size_t dstPlane = Count(paddedRows, paddedCols);
    for (int32_t p = 0; p < planes; ++p) {
        const float* s = src + static_cast<size_t>(p) * srcPlane;
        float* d = dst + static_cast<size_t>(p) * dstPlane + Count(padRow, paddedCols) + static_cast<size_t>(padCol);
        for (int32_t r = 0; r < rows; ++r) {
            std::memcpy(d + Count(r, paddedCols), s + Count(r, cols), static_cast<size_t>(cols) * sizeof(float));
        }
    }
    return 0;
}

int32_t ZvNnConvValid(const float* plane, const float* kernel, int32_t rowLength, int32_t outRows, int32_t outCols,
                      int32_t kernelRows, int32_t kernelCols, int32_t strideRow, int32_t strideCol, float* out) {
    if (plane == nullptr || kernel == nullptr || out == nullptr) return -1;
    for (int32_t r = 0; r < outRows; ++r) {
        for (int32_t k = 0; k < outCols; ++k) {
            float sum = 0.0f;
            for (int32_t i = 0; i < kernelRows; ++i) {
                const float* row = plane + Count(r * strideRow + i, rowLength) + static_cast<size_t>(k) * strideCol;
                const float* kr = kernel + Count(i, kernelCols);
                for (int32_t j = 0; j < kernelCols; ++j) sum += row[j] * kr[j];
            }
            out[Count(r, outCols) + static_cast<size_t>(k)] = sum;
        }
    }
    return 0;
}

int32_t ZvNnConv2d(const float* input, ST_NnLayer* layer, int32_t inChannels, int32_t inRows, int32_t inCols,
                   int32_t outChannels, int32_t outRows, int32_t outCols, int32_t kernelRows, int32_t kernelCols,
                   int32_t groups, int32_t strideRow, int32_t strideCol, int32_t padRow, int32_t padCol) {
    if (input == nullptr || layer == nullptr || layer->out == nullptr || groups <= 0) return -1;
    const size_t outPlane = Count(outRows, outCols);
    float* work = AllocFloats(outPlane);
    if (work == nullptr) return -1;

    const float* src = input;
    float* padded = nullptr;
    int32_t planeRows = inRows;
    int32_t planeCols = inCols;
    if (padRow > 0 || padCol > 0) {
        planeRows = inRows + 2 * padRow;
        planeCols = inCols + 2 * padCol;
        padded = AllocFloats(static_cast<size_t>(inChannels) * Count(planeRows, planeCols));
        if (padded == nullptr) {
            ZvSafeFree(work);
            return -1;
        }
        ZvNnPadPlanes(input, padded, padRow, padCol, inRows, inCols, planeRows, planeCols, inChannels);
        src = padded;
    }
    const size_t planeSize = Count(planeRows, planeCols);
    const int32_t perGroup = inChannels / groups;
    const size_t kernelSize = Count(kernelRows, kernelCols);

    for (int32_t o = 0; o < outChannels; ++o) {
        float* dst = layer->out + static_cast<size_t>(o) * outPlane;
        for (size_t n = 0; n < outPlane; ++n) dst[n] = 0.0f;
        const int32_t first = (o % groups) * perGroup;
        for (int32_t q = 0; q < perGroup; ++q) {
            if (layer->weights == nullptr) continue;  // contributes nothing
            const float* kernel = layer->weights + (Count(o, perGroup) + static_cast<size_t>(q)) * kernelSize;
            const float* plane = src + static_cast<size_t>(first + q) * planeSize;
            ZvNnConvValid(plane, kernel, planeCols, outRows, outCols, kernelRows, kernelCols, strideRow, strideCol,
                          work);
            for (size_t n = 0; n < outPlane; ++n) dst[n] += work[n];
        }
        if (layer->bias != nullptr) {
            const float b = layer->bias[o];
            for (size_t n = 0; n < outPlane; ++n) dst[n] += b;
        }
    }
    ZvSafeFree(padded);
    ZvSafeFree(work);
    return 0;
}

int32_t ZvNnBatchNorm(float* data, ST_NnNormLayer* layer, int32_t channels, int32_t rows, int32_t cols) {
    if (data == nullptr || layer == nullptr || layer->scale == nullptr || layer->mean == nullptr ||
        layer->shift == nullptr)
        return -1;
    const size_t plane = Count(rows, cols);
    for (int32_t c = 0; c < channels; ++c) {
        float* p = data + static_cast<size_t>(c) * plane;
        const float scale = layer->scale[c];
        const float mean = layer->mean[c];
        const float shift = layer->shift[c];
        for (size_t n = 0; n < plane; ++n) p[n] = (p[n] - mean) * scale + shift;
    }
    layer->out = data;
    return 0;
}

int32_t ZvNnBatchNormVector(float* data, ST_NnNormLayer* layer, int32_t count) {
    if (data == nullptr || layer == nullptr || layer->scale == nullptr || layer->mean == nullptr ||
        layer->shift == nullptr)
        return -1;
    for (int32_t i = 0; i < count; ++i) data[i] = (data[i] - layer->mean[i]) * layer->scale[i] + layer->shift[i];
    layer->out = data;
    return 0;
}

int32_t ZvNnAffine(float* data, int64_t count, float scale, float mean, float shift) {
    if (data == nullptr) return -1;
    for (int64_t i = 0; i < count; ++i) data[i] = (data[i] - mean) * scale + shift;
    return 0;
}

int32_t ZvNnLeakyRelu(float* data, ST_NnShape* layer) {
    if (data == nullptr || layer == nullptr) return -1;
    for (int32_t i = 0; i < layer->outTotal; ++i) {
        if (data[i] < 0.0f) data[i] = data[i] * ZV_NN_LEAKY_SLOPE;
    }
    layer->out = data;
    return 0;
}

int32_t ZvNnGlobalAvgPool(const float* input, ST_NnShape* layer, int32_t channels, int32_t rows, int32_t cols) {
    if (input == nullptr || layer == nullptr || layer->out == nullptr) return -1;
    const size_t plane = Count(rows, cols);
    const float n = static_cast<float>(rows * cols);
    for (int32_t c = 0; c < channels; ++c) {
        const float* p = input + static_cast<size_t>(c) * plane;
        float sum = 0.0f;
        for (size_t i = 0; i < plane; ++i) sum += p[i];
        layer->out[c] = sum / n;
    }
    return 0;
}

int32_t ZvNnDense(const float* input, ST_NnLayer* layer, int32_t inCount, int32_t outCount) {
    if (input == nullptr || layer == nullptr || layer->out == nullptr) return -1;
    for (int32_t i = 0; i < outCount; ++i) {
        float sum = 0.0f;
        if (layer->weights != nullptr) {
            const float* w = layer->weights + Count(i, inCount);
            for (int32_t j = 0; j < inCount; ++j) sum += input[j] * w[j];
        }
        if (layer->bias != nullptr) sum += layer->bias[i];
        layer->out[i] = sum;
    }
    return 0;
}

int32_t ZvNnChannelScale(const float* factors, ST_NnShape* layer, float* planes, int32_t channels, int32_t rows,
                         int32_t cols) {
    if (factors == nullptr || layer == nullptr || planes == nullptr) return -1;
    const size_t plane = Count(rows, cols);
    for (int32_t c = 0; c < channels; ++c) {
        float* p = planes + static_cast<size_t>(c) * plane;
        const float f = factors[c];
        for (size_t i = 0; i < plane; ++i) p[i] = p[i] * f;
    }
    layer->out = planes;
    return 0;
}

int32_t ZvNnMaxPool2x2Plane(const float* input, float* out) {
    if (input == nullptr || out == nullptr) return -1;
    for (int32_t r = 0; r < 5; ++r) {
        for (int32_t k = 0; k < 5; ++k) {
            const float* a = input + (2 * r) * 10 + 2 * k;
            const float block[4] = {a[0], a[1], a[10], a[11]};
            float m = ZV_NN_POOL_START;
            for (float v : block) {
                if (v > m) m = v;
            }
            out[r * 5 + k] = m;
        }
    }
    return 0;
}

int32_t ZvNnMaxPool2x2(const float* input, ST_NnShape* layer) {
    if (input == nullptr || layer == nullptr || layer->out == nullptr) return -1;
    for (int32_t c = 0; c < 8; ++c) {
        ZvNnMaxPool2x2Plane(input + static_cast<size_t>(c) * 100, layer->out + Count(c, layer->outPlane));
    }
    return 0;
}

int32_t ZvNnMul800(ST_NnShape* layer, float* a, const float* b) {
    if (layer == nullptr || a == nullptr || b == nullptr) return -1;
    for (int32_t i = 0; i < 800; ++i) a[i] = b[i] * a[i];
    layer->out = a;
    return 0;
}

int32_t ZvNnCopy800(const float* src, ST_NnShape* layer) {
    if (src == nullptr || layer == nullptr || layer->out == nullptr) return -1;
    std::memcpy(layer->out, src, 800 * sizeof(float));
    return 0;
}

int32_t ZvNnSetOutput(float* buffer, ST_NnShape* layer) {
    if (layer == nullptr) return -1;
    layer->out = buffer;
    return buffer == nullptr ? -1 : 0;
}

int32_t ZvNnIdentity(void) { return 0; }

// ---- set-up operations ----

int32_t ZvNnInitConvLayer(ST_NnLayer* layer, const float* weights, int32_t inRows, int32_t inCols, int32_t outChannels,
                          int32_t outRows, int32_t outCols) {
    layer->weights = weights;
    layer->bias = nullptr;
    layer->inPlane = inRows * inCols;
    layer->outPlane = outRows * outCols;
    layer->outTotal = outChannels * layer->outPlane;
    layer->outBytes = 4 * layer->outTotal;
    layer->out = AllocFloats(static_cast<size_t>(layer->outTotal));
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitDense(ST_NnLayer* layer, const float* weights, const float* bias, int32_t units) {
    layer->weights = weights;
    layer->bias = bias;
    layer->outTotal = units;
    layer->outBytes = 4 * units;
    layer->out = AllocFloats(static_cast<size_t>(units));
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitNormLayer(ST_NnNormLayer* layer, const float* scale, const float* mean, const float* shift,
                          int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows, int32_t outCols) {
    layer->scale = scale;
    layer->mean = mean;
    layer->shift = shift;
    layer->inPlane = inRows * inCols;
    layer->outPlane = outRows * outCols;
    layer->outTotal = channels * layer->outPlane;
    layer->outBytes = 4 * layer->outTotal;
    return 0;
}

int32_t ZvNnInitVectorNorm(ST_NnNormLayer* layer, const float* scale, const float* mean, const float* shift,
                           int32_t count) {
    layer->scale = scale;
    layer->mean = mean;
    layer->shift = shift;
    layer->outTotal = count;
    layer->outBytes = 4 * count;
    return 0;
}

int32_t ZvNnInitShape(ST_NnShape* layer, int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows,
                      int32_t outCols) {
    layer->inPlane = inRows * inCols;
    layer->outPlane = outRows * outCols;
    layer->outTotal = channels * layer->outPlane;
    layer->outBytes = 4 * layer->outTotal;
    return 0;
}

int32_t ZvNnInitScaleShape(ST_NnShape* layer, int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows,
                           int32_t outCols) {
    return ZvNnInitShape(layer, inRows, inCols, channels, outRows, outCols);
}

int32_t ZvNnInitConcat(ST_NnShape* layer, float** firstOut, float** secondOut, int32_t firstChannels, int32_t rows,
                       int32_t cols, int32_t outChannels, int32_t outRows, int32_t outCols) {
    const int32_t total = outChannels * outRows * outCols;
    float* buffer = AllocFloats(static_cast<size_t>(total));
    if (buffer == nullptr) return -1;
    layer->inPlane = rows * cols;
    layer->outPlane = outRows * outCols;
    layer->outTotal = total;
    layer->outBytes = 4 * total;
    layer->out = buffer;
    ZvNnFreeBuffer(firstOut);
    ZvNnFreeBuffer(secondOut);
    *firstOut = buffer;
    *secondOut = buffer + static_cast<size_t>(firstChannels) * Count(rows, cols);
    return 0;
}

int32_t ZvNnInitGlobalPool(ST_NnShape* layer, int32_t rows, int32_t cols, int32_t channels) {
    layer->inPlane = rows * cols;
    layer->outPlane = 1;
    layer->outTotal = channels;
    layer->outBytes = 4 * channels;
    layer->out = AllocFloats(static_cast<size_t>(channels));
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitPool10x10(ST_NnShape* layer) {
    layer->inPlane = 100;
    layer->outPlane = 25;
    layer->outTotal = 200;
    layer->outBytes = 800;
    layer->out = AllocFloats(200);
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitFlatten800(ST_NnShape* layer) {
    layer->outTotal = 800;
    layer->outBytes = 3200;
    layer->out = AllocFloats(800);
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitVector800(ST_NnShape* layer) {
    layer->outTotal = 800;
    layer->outBytes = 3200;
    return 0;
}

int32_t ZvNnInitVectorShape(ST_NnShape* layer, int32_t count) {
    layer->outTotal = count;
    layer->outBytes = 4 * count;
    return 0;
}

int32_t ZvNnInitScalarShape(ST_NnShape* layer) { return ZvNnInitVectorShape(layer, 1); }

}  // extern "C"
