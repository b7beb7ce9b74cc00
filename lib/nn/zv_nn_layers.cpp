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

struct ConvShape {
    int32_t inC, inR, inK;
    int32_t outC, outR, outK;
    int32_t kR, kK;
    int32_t groups;
    int32_t sR, sK;
    int32_t pR, pK;
};

// The fast path keeps its padded planes on the stack: a forward pass takes
// no memory. Larger shapes take the plain path.
constexpr size_t kPlaneFloats = 8192;     // one padded input plane
constexpr size_t kScratchFloats = 16384;  // all of them
constexpr int32_t kMaxTaps = 64;

// Padded planes: each input channel with its zero border, rows of `pitch`.
// A stride-2 read takes two vectors and keeps their even lanes, so it reads
// one value past the last one it uses: one spare value ends the planes.
struct PaddedShape {
    int32_t rows, pitch;
    size_t plane;  // floats per channel
};

PaddedShape Padded(const ConvShape& s) {
    const int32_t rows = s.inR + 2 * s.pR;
    const int32_t pitch = s.inK + 2 * s.pK;
    return {rows, pitch, Count(rows, pitch)};
}

// The input is read in place: no border and unit column stride.
bool ReadsInPlace(const ConvShape& s) { return s.pR == 0 && s.pK == 0 && s.sK == 1; }

bool TileConvFits(const ConvShape& s) {
    if (s.inC <= 0 || s.inR <= 0 || s.inK <= 0 || s.outC <= 0 || s.outR <= 0 || s.outK <= 0 || s.kR <= 0 ||
        s.kK <= 0 || s.sR <= 0 || s.pR < 0 || s.pK < 0 || s.groups <= 0 || s.inC % s.groups != 0)
        return false;
    if (s.sK != 1 && s.sK != 2) return false;
    if (static_cast<int64_t>(s.kR) * s.kK > kMaxTaps) return false;
    if (ReadsInPlace(s)) return true;
    const PaddedShape p = Padded(s);
    return p.plane <= kPlaneFloats && p.plane * static_cast<size_t>(s.inC) + 1 <= kScratchFloats;
}

// One convolution as the tiles see it. Output channel o reads input group
// o mod groups; a normalisation (scale non-null) and the leaky ReLU are
// applied to each finished value before it is stored.
struct TileJob {
    const float* input;
    int32_t inR, inK, inC, pR, pK;
    float* scratch;       // padded planes, when the input is not read in place
    const float* planes;  // input channel c at planes + c * planeStride
    size_t planeStride;
    int32_t rowStep;      // input offset from one output row to the next
    int32_t taps;
    int32_t tapOff[kMaxTaps];  // input offset of each kernel element, in tap order
    const float* weights;
    int32_t perGroup, groups, outC;
    const float* bias;
    const float* scale;
    const float* mean;
    const float* shift;
    bool leaky;
    float* out;
    int32_t outPlane, outR, outK;
};

// The tiles' small loops over output channels and positions run fully
// unrolled, so that their accumulators stay in registers.
#define ZV_NN_UNROLL _Pragma("GCC unroll 16")

// L input values for L consecutive outputs: consecutive (SK 1) or every
// second one (SK 2, the even lanes of two vectors). Vectors go through
// pointers only: clang refuses to pass wide vectors by value into a helper
// not built for their unit.
template <typename V, int32_t SK>
ZV_VEC_INLINE void LoadTaps(V* x, const float* p) {
    if constexpr (SK == 1 || sizeof(V) == sizeof(float)) {
        std::memcpy(x, p, sizeof(V));
    } else {
        V a, b;
        std::memcpy(&a, p, sizeof(V));
        std::memcpy(&b, p + sizeof(V) / sizeof(float), sizeof(V));
        if constexpr (sizeof(V) == 16) *x = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        else if constexpr (sizeof(V) == 32) *x = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        else *x = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    }
}

// n >= L floats from src to dst (or zeros when src is null), L at a time,
// the last step moved back to end at n.
template <typename V, int32_t L>
ZV_VEC_INLINE void CopyRun(float* dst, const float* src, int32_t n) {
    V v = V{};
    for (int32_t i = 0;; i += L) {
        if (i > n - L) i = n - L;
        if (src != nullptr) std::memcpy(&v, src + i, sizeof(V));
        std::memcpy(dst + i, &v, sizeof(V));
        if (i == n - L) break;
    }
}

// Every input channel into its padded plane, and the spare value after them.
template <typename V, int32_t L>
ZV_VEC_INLINE void PadChannels(TileJob& j) {
    const int32_t pitch = j.inK + 2 * j.pK;
    const int32_t rows = j.inR + 2 * j.pR;
    const size_t plane = Count(rows, pitch);
    const size_t inPlane = Count(j.inR, j.inK);
    for (int32_t c = 0; c < j.inC; ++c) {
        const float* src = j.input + static_cast<size_t>(c) * inPlane;
        float* dst = j.scratch + static_cast<size_t>(c) * plane;
        const int32_t border = j.pR * pitch;
        if (border >= L) {
            CopyRun<V, L>(dst, nullptr, border);
            CopyRun<V, L>(dst + plane - border, nullptr, border);
        } else {
            for (int32_t i = 0; i < border; ++i) dst[i] = dst[plane - border + i] = 0.0f;
        }
        for (int32_t y = 0; y < j.inR; ++y) {
            float* row = dst + Count(y + j.pR, pitch);
            for (int32_t x = 0; x < j.pK; ++x) row[x] = row[pitch - 1 - x] = 0.0f;
            if (j.inK >= L) CopyRun<V, L>(row + j.pK, src + Count(y, j.inK), j.inK);
            else std::memcpy(row + j.pK, src + Count(y, j.inK), static_cast<size_t>(j.inK) * sizeof(float));
        }
    }
    j.scratch[plane * static_cast<size_t>(j.inC)] = 0.0f;
    j.planes = j.scratch;
    j.planeStride = plane;
}

// OB output channels (of one group) at NP vector positions, held in
// registers over all input channels of the group. Per output value exactly
// the plain arithmetic: each input channel's kernel sum over the taps in
// order, added to the value that started at 0, in channel order; then the
// bias, the normalisation and the activation. The kernel sum here starts at
// its first product instead of at 0: the two differ only in the sign of a
// zero sum, and adding a zero of either sign to the running value gives the
// same result, since that value, starting at +0, can never become -0.
// Positions may repeat and output channels may repeat: they recompute and
// store the same values.
template <typename V, int32_t SK, int32_t OB, int32_t NP>
ZV_VEC_INLINE void Tile(const TileJob& j, const int32_t* outs, int32_t firstIn, const int32_t* inPos,
                        const int32_t* outPos) {
    V acc[OB][NP];
    ZV_NN_UNROLL
    for (int32_t o = 0; o < OB; ++o)
        ZV_NN_UNROLL
        for (int32_t p = 0; p < NP; ++p) acc[o][p] = V{};
    for (int32_t q = 0; q < j.perGroup; ++q) {
        const float* plane = j.planes + static_cast<size_t>(firstIn + q) * j.planeStride;
        const float* w[OB];
        ZV_NN_UNROLL
        for (int32_t o = 0; o < OB; ++o)
            w[o] = j.weights + (Count(outs[o], j.perGroup) + static_cast<size_t>(q)) * static_cast<size_t>(j.taps);
        V s[OB][NP];
        ZV_NN_UNROLL
        for (int32_t p = 0; p < NP; ++p) {
            V x;
            LoadTaps<V, SK>(&x, plane + j.tapOff[0] + inPos[p]);
            ZV_NN_UNROLL
            for (int32_t o = 0; o < OB; ++o) s[o][p] = x * w[o][0];
        }
        for (int32_t t = 1; t < j.taps; ++t) {
            const float* base = plane + j.tapOff[t];
            ZV_NN_UNROLL
            for (int32_t p = 0; p < NP; ++p) {
                V x;
                LoadTaps<V, SK>(&x, base + inPos[p]);
                ZV_NN_UNROLL
                for (int32_t o = 0; o < OB; ++o) s[o][p] += x * w[o][t];
            }
        }
        ZV_NN_UNROLL
        for (int32_t o = 0; o < OB; ++o)
            ZV_NN_UNROLL
            for (int32_t p = 0; p < NP; ++p) acc[o][p] += s[o][p];
    }
    ZV_NN_UNROLL
    for (int32_t o = 0; o < OB; ++o) {
        const int32_t c = outs[o];
        if (j.bias != nullptr) {
            const float b = j.bias[c];
            ZV_NN_UNROLL
            for (int32_t p = 0; p < NP; ++p) acc[o][p] += b;
        }
        if (j.scale != nullptr) {
            const float sc = j.scale[c], mn = j.mean[c], sh = j.shift[c];
            ZV_NN_UNROLL
            for (int32_t p = 0; p < NP; ++p) acc[o][p] = (acc[o][p] - mn) * sc + sh;
        }
        if (j.leaky) {
            ZV_NN_UNROLL
            for (int32_t p = 0; p < NP; ++p) acc[o][p] = acc[o][p] < V{} ? acc[o][p] * ZV_NN_LEAKY_SLOPE : acc[o][p];
        }
        float* dst = j.out + Count(c, j.outPlane);
        ZV_NN_UNROLL
        for (int32_t p = 0; p < NP; ++p) std::memcpy(dst + outPos[p], &acc[o][p], sizeof(V));
    }
}

// All output channels of one group, OB at a time, over every vector
// position of L outputs: L-wide steps along each output row, the last step
// of a row moved back to end at the row's end (outK >= L); the last tile
// repeats the last position.
template <typename V, int32_t L, int32_t SK, int32_t OB, int32_t NP>
ZV_VEC_INLINE void GroupTiles(const TileJob& j, int32_t group) {
    const int32_t firstIn = group * j.perGroup;
    const int32_t lastK = j.outK - L;
    for (int32_t ob = group; ob < j.outC; ob += OB * j.groups) {
        int32_t outs[OB];
        ZV_NN_UNROLL
        for (int32_t o = 0; o < OB; ++o) {
            const int32_t c = ob + o * j.groups;
            outs[o] = c < j.outC ? c : outs[o > 0 ? o - 1 : 0];
        }
        int32_t r = 0, k = 0;
        while (r < j.outR) {
            int32_t inPos[NP], outPos[NP];
            ZV_NN_UNROLL
            for (int32_t p = 0; p < NP; ++p) {
                if (r < j.outR) {
                    const int32_t at = k < lastK ? k : lastK;
                    inPos[p] = r * j.rowStep + at * SK;
                    outPos[p] = r * j.outK + at;
                    if (at == lastK) {
                        k = 0;
                        ++r;
                    } else {
                        k += L;
                    }
                } else {
                    inPos[p] = inPos[p > 0 ? p - 1 : 0];
                    outPos[p] = outPos[p > 0 ? p - 1 : 0];
                }
            }
            Tile<V, SK, OB, NP>(j, outs, firstIn, inPos, outPos);
        }
    }
}

// B vectors of accumulators per tile, shared among the output channels of a
// group read together.
template <typename V, int32_t L, int32_t SK, int32_t B>
ZV_VEC_INLINE void RunTilesStep(const TileJob& j) {
    const int32_t perGroupOut = (j.outC + j.groups - 1) / j.groups;
    for (int32_t g = 0; g < j.groups && g < j.outC; ++g) {
        if (perGroupOut >= 8 && B >= 16) GroupTiles<V, L, SK, 8, B / 8>(j, g);
        else if (perGroupOut >= 4) GroupTiles<V, L, SK, 4, B / 4>(j, g);
        else if (perGroupOut >= 2) GroupTiles<V, L, SK, 2, B / 2>(j, g);
        else GroupTiles<V, L, SK, 1, 8>(j, g);
    }
}

template <typename V, int32_t L, int32_t B>
ZV_VEC_INLINE void RunTiles(TileJob& j, int32_t sK) {
    if (j.planes == nullptr) PadChannels<V, L>(j);
    if (sK == 2) RunTilesStep<V, L, 2, B>(j);
    else RunTilesStep<V, L, 1, B>(j);
}

#if ZV_SIMD
typedef float F16 __attribute__((vector_size(64)));

// Vector width per tier: the widest that fits a row (or the flat plane).
bool Fits(const TileJob& j, int32_t l) { return j.outK >= l; }

void TilesBase(TileJob& j, int32_t sK) {
    if (Fits(j, 4)) return RunTiles<zvsimd::F4, 4, 8>(j, sK);
    RunTiles<float, 1, 8>(j, sK);
}
#if ZV_WIDE
ZV_WIDE_TARGET void TilesWide(TileJob& j, int32_t sK) {
    if (Fits(j, 8)) return RunTiles<zvsimd::F8, 8, 8>(j, sK);
    if (Fits(j, 4)) return RunTiles<zvsimd::F4, 4, 8>(j, sK);
    RunTiles<float, 1, 8>(j, sK);
}
ZV_WIDEST_TARGET void TilesWidest(TileJob& j, int32_t sK) {
    if (Fits(j, 16)) return RunTiles<F16, 16, 16>(j, sK);
    if (Fits(j, 8)) return RunTiles<zvsimd::F8, 8, 16>(j, sK);
    if (Fits(j, 4)) return RunTiles<zvsimd::F4, 4, 16>(j, sK);
    RunTiles<float, 1, 16>(j, sK);
}
#endif
#endif

// The convolution with its fused steps on the tile path (shapes that fit,
// with weights).
void TileConv(const float* input, ST_NnLayer* layer, const ConvShape& s, const ST_NnNormLayer* norm, bool leaky) {
    alignas(64) float scratch[kScratchFloats];
    TileJob j;
    j.input = input;
    j.inR = s.inR;
    j.inK = s.inK;
    j.inC = s.inC;
    j.pR = s.pR;
    j.pK = s.pK;
    j.scratch = scratch;
    j.taps = s.kR * s.kK;
    j.weights = layer->weights;
    j.perGroup = s.inC / s.groups;
    j.groups = s.groups;
    j.outC = s.outC;
    j.bias = layer->bias;
    j.scale = norm != nullptr ? norm->scale : nullptr;
    j.mean = norm != nullptr ? norm->mean : nullptr;
    j.shift = norm != nullptr ? norm->shift : nullptr;
    j.leaky = leaky;
    j.out = layer->out;
    j.outPlane = s.outR * s.outK;
    j.outR = s.outR;
    j.outK = s.outK;
    int32_t pitch;
    if (ReadsInPlace(s)) {
        j.planes = input;
        j.planeStride = Count(s.inR, s.inK);
        pitch = s.inK;
    } else {
        j.planes = nullptr;  // padded copies made by the tier's own code
        j.planeStride = 0;
        pitch = Padded(s).pitch;
    }
    j.rowStep = s.sR * pitch;
    for (int32_t i = 0; i < s.kR; ++i)
        for (int32_t k = 0; k < s.kK; ++k) j.tapOff[i * s.kK + k] = i * pitch + k;
    // A 1x1, stride 1 convolution over whole rows reads each plane as one row.
    if (j.taps == 1 && s.sR == 1 && ReadsInPlace(s) && s.outK == s.inK) {
        j.outK = j.outPlane;
        j.outR = 1;
    }
#if ZV_WIDE
    if (zvsimd::Widest()) return TilesWidest(j, s.sK);
    if (zvsimd::Wide()) return TilesWide(j, s.sK);
#endif
#if ZV_SIMD
    TilesBase(j, s.sK);
#else
    RunTiles<float, 1, 8>(j, s.sK);
#endif
}

#if ZV_SIMD
// G groups of eight outputs of a dense layer, each group in the lanes of one
// vector: eight weights of each of its rows are read together and turned
// (three rounds of lane shuffles) into one vector per input, so that each
// lane still sums its own row in input order from 0, then adds its bias.
template <int32_t G>
ZV_VEC_INLINE void DenseBlock(const float* x, const float* w, const float* bias, int32_t in, float* out) {
    using zvsimd::F8;
    F8 acc[G];
    ZV_NN_UNROLL
    for (int32_t g = 0; g < G; ++g) acc[g] = F8{};
    int32_t j = 0;
    for (; j + 8 <= in; j += 8) {
        ZV_NN_UNROLL
        for (int32_t g = 0; g < G; ++g) {
            F8 r[8];
            ZV_NN_UNROLL
            for (int32_t l = 0; l < 8; ++l) std::memcpy(&r[l], w + Count(8 * g + l, in) + j, sizeof(F8));
            const F8 t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
            const F8 t1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
            const F8 t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
            const F8 t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
            const F8 t4 = __builtin_shufflevector(r[4], r[5], 0, 8, 1, 9, 4, 12, 5, 13);
            const F8 t5 = __builtin_shufflevector(r[4], r[5], 2, 10, 3, 11, 6, 14, 7, 15);
            const F8 t6 = __builtin_shufflevector(r[6], r[7], 0, 8, 1, 9, 4, 12, 5, 13);
            const F8 t7 = __builtin_shufflevector(r[6], r[7], 2, 10, 3, 11, 6, 14, 7, 15);
            const F8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
            const F8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
            const F8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
            const F8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
            const F8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
            const F8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
            const F8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
            const F8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
            // Column c: the weights of input j + c for the eight rows.
            const F8 c0 = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
            const F8 c1 = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
            const F8 c2 = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
            const F8 c3 = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
            const F8 c4 = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
            const F8 c5 = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
            const F8 c6 = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
            const F8 c7 = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
            acc[g] += c0 * x[j];
            acc[g] += c1 * x[j + 1];
            acc[g] += c2 * x[j + 2];
            acc[g] += c3 * x[j + 3];
            acc[g] += c4 * x[j + 4];
            acc[g] += c5 * x[j + 5];
            acc[g] += c6 * x[j + 6];
            acc[g] += c7 * x[j + 7];
        }
    }
    for (; j < in; ++j) {
        ZV_NN_UNROLL
        for (int32_t g = 0; g < G; ++g) {
            F8 col;
            for (int32_t l = 0; l < 8; ++l) col[l] = w[Count(8 * g + l, in) + static_cast<size_t>(j)];
            acc[g] += col * x[j];
        }
    }
    ZV_NN_UNROLL
    for (int32_t g = 0; g < G; ++g) {
        if (bias != nullptr) {
            F8 b;
            std::memcpy(&b, bias + 8 * g, sizeof(F8));
            acc[g] += b;
        }
        std::memcpy(out + 8 * g, &acc[g], sizeof(F8));
    }
}

// Outputs in groups of eight (two groups side by side while they last);
// returns the first output left to the one-output loops.
ZV_VEC_INLINE int32_t DenseGroups(const float* x, const ST_NnLayer* layer, int32_t in, int32_t outCount) {
    int32_t i = 0;
    const float* b = layer->bias;
    for (; i + 16 <= outCount; i += 16)
        DenseBlock<2>(x, layer->weights + Count(i, in), b != nullptr ? b + i : nullptr, in, layer->out + i);
    for (; i + 8 <= outCount; i += 8)
        DenseBlock<1>(x, layer->weights + Count(i, in), b != nullptr ? b + i : nullptr, in, layer->out + i);
    return i;
}

#if ZV_WIDE
// Sixteen outputs in one 16-lane vector: rows l and l + 8 side by side, the
// same three shuffle rounds within each half.
ZV_WIDEST_TARGET ZV_VEC_INLINE void DenseBlock16(const float* x, const float* w, const float* bias, int32_t in,
                                                 float* out) {
    using zvsimd::F8;
    F16 acc = F16{};
    int32_t j = 0;
    for (; j + 8 <= in; j += 8) {
        F16 r[8];
        ZV_NN_UNROLL
        for (int32_t l = 0; l < 8; ++l) {
            F8 a, b;
            std::memcpy(&a, w + Count(l, in) + j, sizeof(F8));
            std::memcpy(&b, w + Count(l + 8, in) + j, sizeof(F8));
            r[l] = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        }
#define ZV_NN_LO 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29
#define ZV_NN_HI 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31
#define ZV_NN_LO2 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29
#define ZV_NN_HI2 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31
#define ZV_NN_LO4 0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27
#define ZV_NN_HI4 4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31
        const F16 t0 = __builtin_shufflevector(r[0], r[1], ZV_NN_LO);
        const F16 t1 = __builtin_shufflevector(r[0], r[1], ZV_NN_HI);
        const F16 t2 = __builtin_shufflevector(r[2], r[3], ZV_NN_LO);
        const F16 t3 = __builtin_shufflevector(r[2], r[3], ZV_NN_HI);
        const F16 t4 = __builtin_shufflevector(r[4], r[5], ZV_NN_LO);
        const F16 t5 = __builtin_shufflevector(r[4], r[5], ZV_NN_HI);
        const F16 t6 = __builtin_shufflevector(r[6], r[7], ZV_NN_LO);
        const F16 t7 = __builtin_shufflevector(r[6], r[7], ZV_NN_HI);
        const F16 u0 = __builtin_shufflevector(t0, t2, ZV_NN_LO2);
        const F16 u1 = __builtin_shufflevector(t0, t2, ZV_NN_HI2);
        const F16 u2 = __builtin_shufflevector(t1, t3, ZV_NN_LO2);
        const F16 u3 = __builtin_shufflevector(t1, t3, ZV_NN_HI2);
        const F16 u4 = __builtin_shufflevector(t4, t6, ZV_NN_LO2);
        const F16 u5 = __builtin_shufflevector(t4, t6, ZV_NN_HI2);
        const F16 u6 = __builtin_shufflevector(t5, t7, ZV_NN_LO2);
        const F16 u7 = __builtin_shufflevector(t5, t7, ZV_NN_HI2);
        acc += __builtin_shufflevector(u0, u4, ZV_NN_LO4) * x[j];
        acc += __builtin_shufflevector(u1, u5, ZV_NN_LO4) * x[j + 1];
        acc += __builtin_shufflevector(u2, u6, ZV_NN_LO4) * x[j + 2];
        acc += __builtin_shufflevector(u3, u7, ZV_NN_LO4) * x[j + 3];
        acc += __builtin_shufflevector(u0, u4, ZV_NN_HI4) * x[j + 4];
        acc += __builtin_shufflevector(u1, u5, ZV_NN_HI4) * x[j + 5];
        acc += __builtin_shufflevector(u2, u6, ZV_NN_HI4) * x[j + 6];
        acc += __builtin_shufflevector(u3, u7, ZV_NN_HI4) * x[j + 7];
#undef ZV_NN_LO
#undef ZV_NN_HI
#undef ZV_NN_LO2
#undef ZV_NN_HI2
#undef ZV_NN_LO4
#undef ZV_NN_HI4
    }
    for (; j < in; ++j) {
        F16 col;
        for (int32_t l = 0; l < 16; ++l) col[l] = w[Count(l, in) + static_cast<size_t>(j)];
        acc += col * x[j];
    }
    if (bias != nullptr) {
        F16 b;
        std::memcpy(&b, bias, sizeof(F16));
        acc += b;
    }
    std::memcpy(out, &acc, sizeof(F16));
}
#endif

int32_t DenseBase(const float* x, const ST_NnLayer* layer, int32_t in, int32_t outCount) {
    return DenseGroups(x, layer, in, outCount);
}
#if ZV_WIDE
ZV_WIDE_TARGET int32_t DenseWide(const float* x, const ST_NnLayer* layer, int32_t in, int32_t outCount) {
    return DenseGroups(x, layer, in, outCount);
}
ZV_WIDEST_TARGET int32_t DenseWidest(const float* x, const ST_NnLayer* layer, int32_t in, int32_t outCount) {
    int32_t i = 0;
    const float* b = layer->bias;
    for (; i + 16 <= outCount; i += 16)
        DenseBlock16(x, layer->weights + Count(i, in), b != nullptr ? b + i : nullptr, in, layer->out + i);
    ST_NnLayer rest = *layer;
    rest.weights = layer->weights + Count(i, in);
    rest.bias = b != nullptr ? b + i : nullptr;
    rest.out = layer->out + i;
    return i + DenseGroups(x, &rest, in, outCount - i);
}
#endif
#endif

// Normalisation and activation as separate passes, after a convolution
// that did not take the tile path.
void NormActPasses(ST_NnLayer* layer, const ConvShape& s, const ST_NnNormLayer* norm, bool leaky) {
    const size_t plane = Count(s.outR, s.outK);
    for (int32_t c = 0; c < s.outC; ++c) {
        float* p = layer->out + static_cast<size_t>(c) * plane;
        if (norm != nullptr) AffineRun(p, plane, norm->scale[c], norm->mean[c], norm->shift[c]);
        if (leaky) {
            for (size_t i = 0; i < plane; ++i)
                if (p[i] < 0.0f) p[i] = p[i] * ZV_NN_LEAKY_SLOPE;
        }
    }
}

// The original formulation: a working plane per output channel and a padded
// copy of the input, both allocated per call. Shapes beyond the fast path's
// stack buffers, and layers without weights, come here.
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


// The output geometry of a plane layer: `channels` planes of outRows x
// outCols floats, read from planes of inRows x inCols.
template <typename Layer>
void SetPlanes(Layer* layer, int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows, int32_t outCols) {
    layer->inPlane = inRows * inCols;
    layer->outPlane = outRows * outCols;
    layer->outTotal = channels * layer->outPlane;
    layer->outBytes = 4 * layer->outTotal;
}

// The output of a vector layer: `count` floats.
template <typename Layer>
void SetCount(Layer* layer, int32_t count) {
    layer->outTotal = count;
    layer->outBytes = 4 * count;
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
    return ZvNnConv2dNormAct(input, layer, nullptr, 0, inChannels, inRows, inCols, outChannels, outRows, outCols,
                             kernelRows, kernelCols, groups, strideRow, strideCol, padRow, padCol);
}

int32_t ZvNnConv2dNormAct(const float* input, ST_NnLayer* layer, ST_NnNormLayer* norm, int32_t leaky,
                          int32_t inChannels, int32_t inRows, int32_t inCols, int32_t outChannels, int32_t outRows,
                          int32_t outCols, int32_t kernelRows, int32_t kernelCols, int32_t groups, int32_t strideRow,
                          int32_t strideCol, int32_t padRow, int32_t padCol) {
    if (input == nullptr || layer == nullptr || layer->out == nullptr || groups <= 0) return -1;
    if (norm != nullptr && (norm->scale == nullptr || norm->mean == nullptr || norm->shift == nullptr)) return -1;
    const ConvShape sh = {inChannels, inRows,     inCols,    outChannels, outRows, outCols, kernelRows,
                          kernelCols, groups,     strideRow, strideCol,   padRow,  padCol};
    if (layer->weights != nullptr && TileConvFits(sh)) {
        TileConv(input, layer, sh, norm, leaky != 0);
    } else {
        if (PlainConv(input, layer, sh) != 0) return -1;
        NormActPasses(layer, sh, norm, leaky != 0);
    }
    if (norm != nullptr) norm->out = layer->out;
    return 0;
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
    // Each channel's sum runs in plane order; eight or four channels run
    // side by side so that their additions overlap.
    int32_t c = 0;
    for (; c + 8 <= channels; c += 8) {
        const float* p0 = input + static_cast<size_t>(c) * plane;
        float s[8] = {};
        for (size_t i = 0; i < plane; ++i) {
            ZV_NN_UNROLL
            for (int32_t k = 0; k < 8; ++k) s[k] += p0[static_cast<size_t>(k) * plane + i];
        }
        for (int32_t k = 0; k < 8; ++k) layer->out[c + k] = s[k] / n;
    }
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
#if ZV_SIMD
    if (layer->weights != nullptr && inCount >= 8) {
#if ZV_WIDE
        if (zvsimd::Widest()) i = DenseWidest(input, layer, inCount, outCount);
        else if (zvsimd::Wide()) i = DenseWide(input, layer, inCount, outCount);
        else
#endif
            i = DenseBase(input, layer, inCount, outCount);
    }
#endif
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
    SetPlanes(layer, inRows, inCols, outChannels, outRows, outCols);
    layer->out = zvt::TakeBlock<float>(static_cast<size_t>(layer->outTotal));
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitDense(ST_NnLayer* layer, const float* weights, const float* bias, int32_t units) {
    layer->weights = weights;
    layer->bias = bias;
    SetCount(layer, units);
    layer->out = zvt::TakeBlock<float>(static_cast<size_t>(units));
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitNormLayer(ST_NnNormLayer* layer, const float* scale, const float* mean, const float* shift,
                          int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows, int32_t outCols) {
    layer->scale = scale;
    layer->mean = mean;
    layer->shift = shift;
    SetPlanes(layer, inRows, inCols, channels, outRows, outCols);
    return 0;
}

int32_t ZvNnInitVectorNorm(ST_NnNormLayer* layer, const float* scale, const float* mean, const float* shift,
                           int32_t count) {
    layer->scale = scale;
    layer->mean = mean;
    layer->shift = shift;
    SetCount(layer, count);
    return 0;
}

int32_t ZvNnInitShape(ST_NnShape* layer, int32_t inRows, int32_t inCols, int32_t channels, int32_t outRows,
                      int32_t outCols) {
    SetPlanes(layer, inRows, inCols, channels, outRows, outCols);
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
    SetCount(layer, 800);
    layer->out = zvt::TakeBlock<float>(800);
    return layer->out == nullptr ? -1 : 0;
}

int32_t ZvNnInitVector800(ST_NnShape* layer) { return ZvNnInitVectorShape(layer, 800); }

int32_t ZvNnInitVectorShape(ST_NnShape* layer, int32_t count) {
    SetCount(layer, count);
    return 0;
}

int32_t ZvNnInitScalarShape(ST_NnShape* layer) { return ZvNnInitVectorShape(layer, 1); }

}  // extern "C"
