#include "nn/zv_nn_layers.h"

#include <cstddef>
#include <cstring>

#include "core/zv_simd.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

size_t Count(int32_t a, int32_t b) { return static_cast<size_t>(a) * static_cast<size_t>(b); }

// Elementwise passes: each value is computed on its own, so lanes are free.
// x = (x - mean) * scale + shift.
void AffineRun(float* p, size_t n, float scale, float mean, float shift) {
    size_t i = 0;
#if ZV_SIMD
    using namespace zvsimd;
    const F4 sc = Splat4(scale), mn = Splat4(mean), sh = Splat4(shift);
    for (; i + 4 <= n; i += 4) Store(p + i, (Load<F4>(p + i) - mn) * sc + sh);
#endif
    for (; i < n; ++i) p[i] = (p[i] - mean) * scale + shift;
}

void ScaleRun(float* p, size_t n, float f) {
    size_t i = 0;
#if ZV_SIMD
    using namespace zvsimd;
    const F4 v = Splat4(f);
    for (; i + 4 <= n; i += 4) Store(p + i, Load<F4>(p + i) * v);
#endif
    for (; i < n; ++i) p[i] = p[i] * f;
}

void AddRun(float* p, size_t n, float b) {
    size_t i = 0;
#if ZV_SIMD
    using namespace zvsimd;
    const F4 v = Splat4(b);
    for (; i + 4 <= n; i += 4) Store(p + i, Load<F4>(p + i) + v);
#endif
    for (; i < n; ++i) p[i] += b;
}


struct ConvShape {
    int32_t inC, inR, inK;
    int32_t outC, outR, outK;
    int32_t kR, kK;
    int32_t groups;
    int32_t sR, sK;
    int32_t pR, pK;
};

// The fast path keeps its padded plane and tap table on the stack: a
// forward pass takes no memory. Larger shapes take the plain path.
constexpr size_t kPlaneFloats = 8192;  // one padded input plane
constexpr int32_t kMaxTaps = 64;
constexpr int32_t kZeroRow = 1024;     // a row of zeros standing for the border rows
alignas(32) const float kZeros[kZeroRow] = {};

size_t PaddedPlaneFloats(const ConvShape& s) {
    const size_t rows = static_cast<size_t>(s.inR) + 2u * static_cast<size_t>(s.pR);
    const size_t cols = static_cast<size_t>(s.inK) + 2u * static_cast<size_t>(s.pK);
    const size_t phaseLen = (cols + static_cast<size_t>(s.sK) - 1u) / static_cast<size_t>(s.sK);
    return rows * static_cast<size_t>(s.sK) * phaseLen;
}

// Reads straight from the input: no column border and unit column stride.
bool DirectRows(const ConvShape& s) { return s.pK == 0 && s.sK == 1 && s.inK <= kZeroRow; }

bool FastConvFits(const ConvShape& s) {
    if (s.inC <= 0 || s.inR <= 0 || s.inK <= 0 || s.outC <= 0 || s.outR <= 0 || s.outK <= 0 || s.kR <= 0 ||
        s.kK <= 0 || s.sR <= 0 || s.sK <= 0 || s.pR < 0 || s.pK < 0)
        return false;
    if (static_cast<int64_t>(s.kR) * s.kK > kMaxTaps) return false;
    return DirectRows(s) || PaddedPlaneFloats(s) <= kPlaneFloats;
}

// The original formulation: a working plane per output channel and a padded
// copy of the input, both allocated per call. Shapes beyond the fast path's
// stack buffers come here.
int32_t PlainConv(const float* input, ST_NnLayer* layer, const ConvShape& s) {
    const size_t outPlane = Count(s.outR, s.outK);
    float* work = zvt::TakeBlock<float>(outPlane);
    if (work == nullptr) return -1;

    const float* src = input;
    float* padded = nullptr;
    int32_t planeRows = s.inR;
    int32_t planeCols = s.inK;
    if (s.pR > 0 || s.pK > 0) {
        planeRows = s.inR + 2 * s.pR;
        planeCols = s.inK + 2 * s.pK;
        padded = zvt::TakeBlock<float>(static_cast<size_t>(s.inC) * Count(planeRows, planeCols));
        if (padded == nullptr) {
            ZvSafeFree(work);
            return -1;
        }
        ZvNnPadPlanes(input, padded, s.pR, s.pK, s.inR, s.inK, planeRows, planeCols, s.inC);
        src = padded;
    }
    const size_t planeSize = Count(planeRows, planeCols);
    const int32_t perGroup = s.inC / s.groups;
    const size_t kernelSize = Count(s.kR, s.kK);

    for (int32_t o = 0; o < s.outC; ++o) {
        float* dst = layer->out + static_cast<size_t>(o) * outPlane;
        for (size_t n = 0; n < outPlane; ++n) dst[n] = 0.0f;
        const int32_t first = (o % s.groups) * perGroup;
        for (int32_t q = 0; q < perGroup; ++q) {
            if (layer->weights == nullptr) continue;  // contributes nothing
            const float* kernel = layer->weights + (Count(o, perGroup) + static_cast<size_t>(q)) * kernelSize;
            const float* plane = src + static_cast<size_t>(first + q) * planeSize;
            ZvNnConvValid(plane, kernel, planeCols, s.outR, s.outK, s.kR, s.kK, s.sR, s.sK, work);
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

// dst[k] += (kernel sum of output k) for k < n: the sum starts at 0 and takes
// tap t = i * kK + j in ascending order, tap[t][k] being the input value
// under kernel element (i, j) for output k. Lanes are output values.
template <int32_t T>
ZV_VEC_INLINE void ConvRowBody(const float* const* tap, const float* w, int32_t taps, int32_t n, float* dst,
                               bool wide) {
    const int32_t count = T > 0 ? T : taps;
    int32_t k = 0;
#if ZV_SIMD
    using namespace zvsimd;
    if (wide) {
        // 16 outputs per step in two 8-lane accumulators.
        for (; k + 16 <= n; k += 16) {
            F8 a = Splat(0.0f), b = Splat(0.0f);
            for (int32_t t = 0; t < count; ++t) {
                const F8 wt = Splat(w[t]);
                a += Load<F8>(tap[t] + k) * wt;
                b += Load<F8>(tap[t] + k + 8) * wt;
            }
            Store(dst + k, Load<F8>(dst + k) + a);
            Store(dst + k + 8, Load<F8>(dst + k + 8) + b);
        }
    }
    for (; k + 8 <= n; k += 8) {
        F4 a = Splat4(0.0f), b = Splat4(0.0f);
        for (int32_t t = 0; t < count; ++t) {
            const F4 wt = Splat4(w[t]);
            a += Load<F4>(tap[t] + k) * wt;
            b += Load<F4>(tap[t] + k + 4) * wt;
        }
        Store(dst + k, Load<F4>(dst + k) + a);
        Store(dst + k + 4, Load<F4>(dst + k + 4) + b);
    }
    if (k + 4 <= n) {
        F4 a = Splat4(0.0f);
        for (int32_t t = 0; t < count; ++t) a += Load<F4>(tap[t] + k) * Splat4(w[t]);
        Store(dst + k, Load<F4>(dst + k) + a);
        k += 4;
    }
#endif
    for (; k < n; ++k) {
        float sum = 0.0f;
        for (int32_t t = 0; t < count; ++t) sum += tap[t][k] * w[t];
        dst[k] += sum;
    }
}

template <int32_t T>
void ConvRowBase(const float* const* tap, const float* w, int32_t taps, int32_t n, float* dst) {
    ConvRowBody<T>(tap, w, taps, n, dst, false);
}

#if ZV_WIDE
template <int32_t T>
ZV_WIDE_TARGET void ConvRowWide(const float* const* tap, const float* w, int32_t taps, int32_t n, float* dst) {
    ConvRowBody<T>(tap, w, taps, n, dst, true);
}
#endif

#if ZV_WIDE
// Two rows at once on the wide unit: for each 32 outputs of both rows, eight
// sums side by side, so the adder's latency is hidden. Every output still
// forms its own sum from 0 over the taps in order (products rounded, then
// added) and adds it to dst, as ConvRowBody does. Returns the first output
// left to the one-row steps.
// One step of 8 Q outputs of both rows. Loads, stores and splats are written
// out and only pointers cross the call: clang refuses to pass 32-byte
// vectors through helpers built for the baseline.
template <int32_t T, int32_t Q>
ZV_VEC_INLINE void TwoRowsStep(const float* const* tapA, const float* const* tapB, const float* w, int32_t taps,
                               int32_t k, float* dstA, float* dstB) {
    using zvsimd::F8;
    const int32_t count = T > 0 ? T : taps;
    F8 a[Q], b[Q];
    for (int32_t q = 0; q < Q; ++q) a[q] = b[q] = F8{};
    for (int32_t t = 0; t < count; ++t) {
        const F8 wt = F8{} + w[t];
        for (int32_t q = 0; q < Q; ++q) {
            F8 xa, xb;
            std::memcpy(&xa, tapA[t] + k + 8 * q, sizeof(F8));
            std::memcpy(&xb, tapB[t] + k + 8 * q, sizeof(F8));
            a[q] += xa * wt;
            b[q] += xb * wt;
        }
    }
    for (int32_t q = 0; q < Q; ++q) {
        F8 da, db;
        std::memcpy(&da, dstA + k + 8 * q, sizeof(F8));
        std::memcpy(&db, dstB + k + 8 * q, sizeof(F8));
        da += a[q];
        db += b[q];
        std::memcpy(dstA + k + 8 * q, &da, sizeof(F8));
        std::memcpy(dstB + k + 8 * q, &db, sizeof(F8));
    }
}

template <int32_t T>
ZV_WIDE_TARGET int32_t ConvTwoRowsWide(const float* const* tapA, const float* const* tapB, const float* w,
                                       int32_t taps, int32_t n, float* dstA, float* dstB) {
    int32_t k = 0;
    for (; k + 32 <= n; k += 32) TwoRowsStep<T, 4>(tapA, tapB, w, taps, k, dstA, dstB);
    for (; k + 16 <= n; k += 16) TwoRowsStep<T, 2>(tapA, tapB, w, taps, k, dstA, dstB);
    return k;
}

int32_t ConvTwoRowsAny(const float* const* tapA, const float* const* tapB, const float* w, int32_t taps, int32_t n,
                       float* dstA, float* dstB) {
    switch (taps) {
        case 3: return ConvTwoRowsWide<3>(tapA, tapB, w, taps, n, dstA, dstB);
        case 9: return ConvTwoRowsWide<9>(tapA, tapB, w, taps, n, dstA, dstB);
        case 15: return ConvTwoRowsWide<15>(tapA, tapB, w, taps, n, dstA, dstB);
        default: return ConvTwoRowsWide<0>(tapA, tapB, w, taps, n, dstA, dstB);
    }
}
#endif

template <int32_t T>
void ConvRow(const float* const* tap, const float* w, int32_t taps, int32_t n, float* dst) {
#if ZV_WIDE
    if (n >= 16 && zvsimd::Wide()) return ConvRowWide<T>(tap, w, taps, n, dst);
#endif
    ConvRowBase<T>(tap, w, taps, n, dst);
}

void ConvRowAny(const float* const* tap, const float* w, int32_t taps, int32_t n, float* dst) {
    switch (taps) {
        case 1: return ConvRow<1>(tap, w, taps, n, dst);
        case 3: return ConvRow<3>(tap, w, taps, n, dst);
        case 9: return ConvRow<9>(tap, w, taps, n, dst);
        case 15: return ConvRow<15>(tap, w, taps, n, dst);
        default: return ConvRow<0>(tap, w, taps, n, dst);
    }
}

// Same arithmetic as PlainConv per output value (plane from 0, each input
// channel's kernel sum added in channel order, then the bias), computed row
// by row across output values. Padded zeros are real zeros in the reads, so
// products with them are formed exactly as before.
int32_t FastConv(const float* input, ST_NnLayer* layer, const ConvShape& s) {
    const size_t outPlane = Count(s.outR, s.outK);
    const size_t inPlane = Count(s.inR, s.inK);
    for (size_t n = 0; n < outPlane * static_cast<size_t>(s.outC); ++n) layer->out[n] = 0.0f;
    const int32_t perGroup = s.inC / s.groups;
    const int32_t taps = s.kR * s.kK;
    const bool direct = DirectRows(s);
    // A 1x1, stride 1 convolution over whole rows reads each plane as one row.
    const bool flat = direct && taps == 1 && s.sR == 1 && s.pR == 0 && s.outK == s.inK && s.outR <= s.inR;

    alignas(32) float plane[kPlaneFloats];
    const int32_t padCols = s.inK + 2 * s.pK;
    const int32_t phaseLen = (padCols + s.sK - 1) / s.sK;
    const float* tap[kMaxTaps];
    [[maybe_unused]] const float* tap2[kMaxTaps];
    [[maybe_unused]] const float* tail[kMaxTaps];
    [[maybe_unused]] const float* tail2[kMaxTaps];
    [[maybe_unused]] const bool pairs = zvsimd::Wide() && taps > 1 && s.outK >= 16;

    if (layer->weights != nullptr) {
        if (!direct) std::memset(plane, 0, PaddedPlaneFloats(s) * sizeof(float));
        for (int32_t c = 0; c < perGroup * s.groups; ++c) {
            const float* channel = input + static_cast<size_t>(c) * inPlane;
            if (!direct) {
                // Padded copy of this channel, each row split into its sK
                // column phases: column x of padded row y is at
                // ((y * sK + x % sK) * phaseLen + x / sK). The border stays
                // zero from the first channel on.
                for (int32_t y = 0; y < s.inR; ++y) {
                    const float* row = channel + Count(y, s.inK);
                    float* base = plane + Count(y + s.pR, s.sK) * static_cast<size_t>(phaseLen);
                    if (s.sK == 1) {
                        std::memcpy(base + s.pK, row, static_cast<size_t>(s.inK) * sizeof(float));
                        continue;
                    }
                    int32_t phase = s.pK % s.sK;
                    size_t at = static_cast<size_t>(s.pK / s.sK);
                    for (int32_t x = 0; x < s.inK; ++x) {
                        base[Count(phase, phaseLen) + at] = row[x];
                        if (++phase == s.sK) {
                            phase = 0;
                            ++at;
                        }
                    }
                }
            }
            const int32_t group = c / perGroup;
            const int32_t q = c - group * perGroup;
            auto weightsOf = [&](int32_t o) {
                return layer->weights + (Count(o, perGroup) + static_cast<size_t>(q)) * static_cast<size_t>(taps);
            };
            if (flat) {
                tap[0] = channel;
                for (int32_t o = group; o < s.outC; o += s.groups)
                    ConvRowAny(tap, weightsOf(o), 1, static_cast<int32_t>(outPlane),
                               layer->out + static_cast<size_t>(o) * outPlane);
                continue;
            }
            // The input value under kernel element (i, j) for output row r;
            // the same for every output channel reading this channel.
            auto rowTaps = [&](int32_t r, const float** t) {
                for (int32_t i = 0; i < s.kR; ++i) {
                    const int32_t y = r * s.sR + i;  // padded row
                    for (int32_t j = 0; j < s.kK; ++j) {
                        const float* p;
                        if (direct) {
                            const int32_t iy = y - s.pR;
                            p = (iy < 0 || iy >= s.inR) ? kZeros : channel + Count(iy, s.inK) + j;
                        } else {
                            p = plane + (Count(y, s.sK) + static_cast<size_t>(j % s.sK)) * static_cast<size_t>(phaseLen) +
                                static_cast<size_t>(j / s.sK);
                        }
                        t[i * s.kK + j] = p;
                    }
                }
            };
            int32_t r = 0;
#if ZV_WIDE
            // Rows in pairs where a pair fills whole vectors (the outputs up
            // to a multiple of 16); the rest of each row as before.
            if (pairs) {
                const int32_t done = s.outK / 16 * 16;
                for (; r + 2 <= s.outR; r += 2) {
                    rowTaps(r, tap);
                    rowTaps(r + 1, tap2);
                    for (int32_t t = 0; t < taps; ++t) {
                        tail[t] = tap[t] + done;
                        tail2[t] = tap2[t] + done;
                    }
                    for (int32_t o = group; o < s.outC; o += s.groups) {
                        const float* w = weightsOf(o);
                        float* dA = layer->out + static_cast<size_t>(o) * outPlane + Count(r, s.outK);
                        float* dB = dA + s.outK;
                        ConvTwoRowsAny(tap, tap2, w, taps, s.outK, dA, dB);
                        if (done < s.outK) {
                            ConvRowAny(tail, w, taps, s.outK - done, dA + done);
                            ConvRowAny(tail2, w, taps, s.outK - done, dB + done);
                        }
                    }
                }
            }
#endif
            for (; r < s.outR; ++r) {
                rowTaps(r, tap);
                for (int32_t o = group; o < s.outC; o += s.groups)
                    ConvRowAny(tap, weightsOf(o), taps, s.outK,
                               layer->out + static_cast<size_t>(o) * outPlane + Count(r, s.outK));
            }
        }
    }
    if (layer->bias != nullptr) {
        for (int32_t o = 0; o < s.outC; ++o) {
            float* dst = layer->out + static_cast<size_t>(o) * outPlane;
            AddRun(dst, outPlane, layer->bias[o]);
        }
    }
    return 0;
}

}  // namespace

extern "C" {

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
    const ConvShape sh = {inChannels, inRows,     inCols,    outChannels, outRows, outCols, kernelRows,
                          kernelCols, groups,     strideRow, strideCol,   padRow,  padCol};
    if (FastConvFits(sh)) return FastConv(input, layer, sh);
    return PlainConv(input, layer, sh);
}

int32_t ZvNnBatchNorm(float* data, ST_NnNormLayer* layer, int32_t channels, int32_t rows, int32_t cols) {
    if (data == nullptr || layer == nullptr || layer->scale == nullptr || layer->mean == nullptr ||
        layer->shift == nullptr)
        return -1;
    const size_t plane = Count(rows, cols);
    for (int32_t c = 0; c < channels; ++c) {
        AffineRun(data + static_cast<size_t>(c) * plane, plane, layer->scale[c], layer->mean[c], layer->shift[c]);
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
    if (count > 0) AffineRun(data, static_cast<size_t>(count), scale, mean, shift);
    return 0;
}

int32_t ZvNnLeakyRelu(float* data, ST_NnShape* layer) {
    if (data == nullptr || layer == nullptr) return -1;
    int32_t i = 0;
#if ZV_SIMD
    using namespace zvsimd;
    const F4 zero = Splat4(0.0f), slope = Splat4(ZV_NN_LEAKY_SLOPE);
    for (; i + 4 <= layer->outTotal; i += 4) {
        const F4 v = Load<F4>(data + i);
        Store(data + i, v < zero ? v * slope : v);
    }
#endif
    for (; i < layer->outTotal; ++i) {
        if (data[i] < 0.0f) data[i] = data[i] * ZV_NN_LEAKY_SLOPE;
    }
    layer->out = data;
    return 0;
}

int32_t ZvNnGlobalAvgPool(const float* input, ST_NnShape* layer, int32_t channels, int32_t rows, int32_t cols) {
    if (input == nullptr || layer == nullptr || layer->out == nullptr) return -1;
    const size_t plane = Count(rows, cols);
    const float n = static_cast<float>(rows * cols);
    // Each channel's sum runs in plane order; four channels run side by
    // side so that their additions overlap.
    int32_t c = 0;
    for (; c + 4 <= channels; c += 4) {
        const float* p0 = input + static_cast<size_t>(c) * plane;
        const float* p1 = p0 + plane;
        const float* p2 = p1 + plane;
        const float* p3 = p2 + plane;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        for (size_t i = 0; i < plane; ++i) {
            s0 += p0[i];
            s1 += p1[i];
            s2 += p2[i];
            s3 += p3[i];
        }
        layer->out[c] = s0 / n;
        layer->out[c + 1] = s1 / n;
        layer->out[c + 2] = s2 / n;
        layer->out[c + 3] = s3 / n;
    }
    for (; c < channels; ++c) {
        const float* p = input + static_cast<size_t>(c) * plane;
        float sum = 0.0f;
        for (size_t i = 0; i < plane; ++i) sum += p[i];
        layer->out[c] = sum / n;
    }
    return 0;
}

int32_t ZvNnDense(const float* input, ST_NnLayer* layer, int32_t inCount, int32_t outCount) {
    if (input == nullptr || layer == nullptr || layer->out == nullptr) return -1;
    int32_t i = 0;
    if (layer->weights != nullptr) {
        // Four outputs side by side, each summed in input order.
        for (; i + 4 <= outCount; i += 4) {
            const float* w0 = layer->weights + Count(i, inCount);
            const float* w1 = w0 + inCount;
            const float* w2 = w1 + inCount;
            const float* w3 = w2 + inCount;
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
            for (int32_t j = 0; j < inCount; ++j) {
                const float x = input[j];
                s0 += x * w0[j];
                s1 += x * w1[j];
                s2 += x * w2[j];
                s3 += x * w3[j];
            }
            if (layer->bias != nullptr) {
                s0 += layer->bias[i];
                s1 += layer->bias[i + 1];
                s2 += layer->bias[i + 2];
                s3 += layer->bias[i + 3];
            }
            layer->out[i] = s0;
            layer->out[i + 1] = s1;
            layer->out[i + 2] = s2;
            layer->out[i + 3] = s3;
        }
    }
    for (; i < outCount; ++i) {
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
        ScaleRun(planes + static_cast<size_t>(c) * plane, plane, factors[c]);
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
    layer->out = zvt::TakeBlock<float>(static_cast<size_t>(layer->outTotal));
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitDense(ST_NnLayer* layer, const float* weights, const float* bias, int32_t units) {
    layer->weights = weights;
    layer->bias = bias;
    layer->outTotal = units;
    layer->outBytes = 4 * units;
    layer->out = zvt::TakeBlock<float>(static_cast<size_t>(units));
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
    float* buffer = zvt::TakeBlock<float>(static_cast<size_t>(total));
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
    layer->out = zvt::TakeBlock<float>(static_cast<size_t>(channels));
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitPool10x10(ST_NnShape* layer) {
    layer->inPlane = 100;
    layer->outPlane = 25;
    layer->outTotal = 200;
    layer->outBytes = 800;
    layer->out = zvt::TakeBlock<float>(200);
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitFlatten800(ST_NnShape* layer) {
    layer->outTotal = 800;
    layer->outBytes = 3200;
    layer->out = zvt::TakeBlock<float>(800);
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
