#include "toolkit/zv_smooth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "toolkit/zv_scratch.h"

extern "C" {
ST_GaussKernelBank gGaussKernelBank = {0, nullptr, nullptr};
}

namespace {

// 1/k rounded to six decimals: the box means multiply by these stored values,
// so results depend on them exactly. Windows hold at most 81 pixels.
constexpr float kRecip[90] = {
    0.0f,      1.000000f, 0.500000f, 0.333333f, 0.250000f, 0.200000f, 0.166667f, 0.142857f, 0.125000f,
    0.111111f, 0.100000f, 0.090909f, 0.083333f, 0.076923f, 0.071429f, 0.066667f, 0.062500f, 0.058824f,
    0.055556f, 0.052632f, 0.050000f, 0.047619f, 0.045455f, 0.043478f, 0.041667f, 0.040000f, 0.038462f,
    0.037037f, 0.035714f, 0.034483f, 0.033333f, 0.032258f, 0.031250f, 0.030303f, 0.029412f, 0.028571f,
    0.027778f, 0.027027f, 0.026316f, 0.025641f, 0.025000f, 0.024390f, 0.023810f, 0.023256f, 0.022727f,
    0.022222f, 0.021739f, 0.021277f, 0.020833f, 0.020408f, 0.020000f, 0.019608f, 0.019231f, 0.018868f,
    0.018519f, 0.018182f, 0.017857f, 0.017544f, 0.017241f, 0.016949f, 0.016667f, 0.016393f, 0.016129f,
    0.015873f, 0.015625f, 0.015385f, 0.015152f, 0.014925f, 0.014706f, 0.014493f, 0.014286f, 0.014085f,
    0.013889f, 0.013699f, 0.013514f, 0.013333f, 0.013158f, 0.012987f, 0.012821f, 0.012658f, 0.012500f,
    0.012346f, 0.012195f, 0.012048f, 0.011905f, 0.011765f, 0.011628f, 0.011494f, 0.011364f, 0.011236f,
};

// Box passes per level, and the box sizes of each level in the order run.
constexpr uint16_t kPassesMode0[6] = {4, 4, 3, 3, 3, 3};
constexpr uint16_t kPassesMode16[6] = {0, 4, 3, 3, 3, 0};
constexpr uint16_t kPassesOther[6] = {4, 3, 3, 3, 3, 3};
constexpr uint16_t kBoxesMode0And16[6][6] = {
    {3, 3, 3, 3, 3, 3}, {3, 3, 3, 5, 0, 0}, {3, 3, 5, 0, 0, 0},
    {3, 3, 5, 0, 0, 0}, {3, 3, 5, 0, 0, 0}, {3, 3, 5, 0, 0, 0},
};
constexpr uint16_t kBoxesOther[6][6] = {
    {3, 3, 3, 3, 3, 3}, {3, 3, 3, 0, 0, 0}, {3, 3, 3, 0, 0, 0},
    {3, 3, 5, 0, 0, 0}, {3, 3, 5, 0, 0, 0}, {3, 3, 5, 0, 0, 0},
};

// Fixed Gaussian kernels: sizes and half-kernels exp(-i^2 / (2 sigma^2)),
// i = 0..9, for the incremental blurs of a base-1.6, three-interval scale
// space over a doubled image (sigma 1.2490, 1.2263, 1.5450, 1.9466, 2.4525,
// 3.0900), each value rounded to single precision.
constexpr int32_t kGaussSize[6] = {9, 9, 11, 13, 15, 19};
constexpr float kGaussHalf[6][10] = {
    {1.0f, 0.725776731967926f, 0.2774675488471985f, 0.05587627738714218f, 0.005927189253270626f,
     0.00033118927967734635f, 9.747872354637366e-06f, 1.5112958351437555e-07f, 1.234227609003824e-09f,
     5.309420438026624e-12f},
    {1.0f, 0.7171266674995422f, 0.2644743025302887f, 0.05016060546040535f, 0.004892533645033836f,
     0.00024541246239095926f, 6.330691121547716e-06f, 8.398415474175636e-08f, 5.729745566895872e-10f,
     2.010319211445677e-12f},
    {1.0f, 0.8110191226005554f, 0.4326377213001251f, 0.15180282294750214f, 0.035034630447626114f,
     0.005318355746567249f, 0.0005310304695740342f, 3.487575668259524e-05f, 1.5065726302054827e-06f,
     4.2807386080312426e-08f},
    {1.0f, 0.8763814568519592f, 0.5898922681808472f, 0.30495700240135193f, 0.12108515202999115f,
     0.03692576661705971f, 0.008648773655295372f, 0.0015558433951810002f, 0.0002149629290215671f,
     2.2811174858361483e-05f},
    {1.0f, 0.9202354550361633f, 0.7171266674995422f, 0.4732500910758972f, 0.2644743025302887f,
     0.12516248226165771f, 0.05016060546040535f, 0.017023518681526184f, 0.004892533645033836f,
     0.0011907381704077125f},
    {1.0f, 0.9489815831184387f, 0.8110191226005554f, 0.6241945624351501f, 0.4326377213001251f,
     0.2700501084327698f, 0.15180282294750214f, 0.07684770971536636f, 0.035034630447626114f,
     0.01438399963080883f},
};

bool HoldsStrided32f(const ST_Image* img) {
    if (img->imageData == nullptr || img->depth != DEPTH_32F || img->width < 0 || img->height < 0 ||
        img->widthStep < 0 || img->imageSize < 0)
        return false;
    if (static_cast<size_t>(img->width) * 4u > static_cast<size_t>(img->widthStep)) return false;
    return static_cast<size_t>(img->widthStep) * static_cast<size_t>(img->height) <=
           static_cast<size_t>(img->imageSize);
}

const float* RowC(const ST_Image* img, int32_t y) {
    return reinterpret_cast<const float*>(img->imageData +
                                          static_cast<size_t>(y) * static_cast<size_t>(img->widthStep));
}

float* Row(ST_Image* img, int32_t y) {
    return reinterpret_cast<float*>(img->imageData + static_cast<size_t>(y) * static_cast<size_t>(img->widthStep));
}

// Separable Gaussian with kernel size k from the half-kernel `half`
// (half[0] is the centre). Packed rows of `width` floats.
int32_t GaussianSmoothCore(const ST_Image* src, ST_Image* dst, int32_t k, const float* half) {
    if (k < 3) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...ksize < 3\n");
        return -1;
    }
    const int32_t w = src->width;
    const int32_t ht = src->height;
    const int32_t h = (k - 1) / 2;
    auto* kernel = zvt::TakeBlock<float>(static_cast<size_t>(k));
    if (kernel == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...pKernel == NULL\n");
        return -1;
    }
    for (int32_t i = 0; i <= h; ++i) kernel[i] = half[h - i];
    for (int32_t i = 1; i <= h; ++i) kernel[h + i] = kernel[h - i];
    float sum = 0.0f;
    for (int32_t i = 0; i < k; ++i) sum = sum + kernel[i];
    if (std::fabs(sum) > 1e-10f) {
        const float inv = 1.0f / sum;
        for (int32_t i = 0; i < k; ++i) kernel[i] = kernel[i] * inv;
    }

    const size_t planeBytes = static_cast<size_t>(w) * static_cast<size_t>(ht) * 4u;
    if (planeBytes > static_cast<size_t>(INT32_MAX)) {
        ZvSafeFree(kernel);
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...pImg == NULL\n");
        return -1;
    }
    auto* tmp = zvt::TakeBlock<float>(planeBytes / 4u);
    if (tmp == nullptr) {
        ZvSafeFree(kernel);
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...pImg == NULL\n");
        return -1;
    }
    auto* acc = zvt::TakeBlock<float>(static_cast<size_t>(w));
    if (acc == nullptr) {
        ZvSafeFree(kernel);
        ZvSafeFree(tmp);
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...pTemp == NULL\n");
        return -1;
    }

    const float* s = reinterpret_cast<const float*>(src->imageData);
    const size_t uw = static_cast<size_t>(w);
    // Horizontal pass: interior columns take the plain weighted sum; columns
    // whose window leaves the row use the inside taps, renormalised.
    for (int32_t y = 0; y < ht; ++y) {
        const float* srow = s + static_cast<size_t>(y) * uw;
        float* trow = tmp + static_cast<size_t>(y) * uw;
        for (int32_t x = 0; x < w; ++x) {
            if (x - h >= 0 && x + h < w) {
                float v = 0.0f;
                for (int32_t i = 0; i < k; ++i) v = v + kernel[i] * srow[x - h + i];
                trow[x] = v;
            } else {
                float v = 0.0f;
                float ws = 0.0f;
                for (int32_t i = 0; i < k; ++i) {
                    const int32_t j = x - h + i;
                    if (j < 0 || j >= w) continue;
                    v = v + kernel[i] * srow[j];
                    ws = ws + kernel[i];
                }
                trow[x] = std::fabs(ws) > 1e-10f ? v / ws : 0.0f;
            }
        }
    }
    // Vertical pass into the destination; the source is no longer read.
    float* d = reinterpret_cast<float*>(dst->imageData);
    float inv = 0.0f;
    for (int32_t y = 0; y < ht; ++y) {
        for (int32_t x = 0; x < w; ++x) acc[x] = 0.0f;
        float ws = 0.0f;
        for (int32_t i = 0; i < k; ++i) {
            const int32_t r = y - h + i;
            if (r < 0 || r >= ht) continue;
            const float* trow = tmp + static_cast<size_t>(r) * uw;
            const float wt = kernel[i];
            for (int32_t x = 0; x < w; ++x) acc[x] = acc[x] + wt * trow[x];
            ws = ws + wt;
        }
        if (std::fabs(ws) > 1e-10f) inv = 1.0f / ws;
        float* drow = d + static_cast<size_t>(y) * uw;
        for (int32_t x = 0; x < w; ++x) drow[x] = acc[x] * inv;
    }
    ZvSafeFree(kernel);
    ZvSafeFree(tmp);
    ZvSafeFree(acc);
    return 0;
}

bool GaussArgsOk(const ST_Image* src, const ST_Image* dst) {
    if (src == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...(src == NULL) || (dst == NULL)\n");
        return false;
    }
    if (!HoldsStrided32f(src) || !HoldsStrided32f(dst) || src->width != dst->width ||
        src->height != dst->height) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...image size or depth error\n");
        return false;
    }
    return true;
}

// Copies the pixels of each row; widthStep padding is left alone, so images
// with different strides copy correctly.
void CopyRows(const ST_Image* src, ST_Image* dst) {
    if (src->imageData == dst->imageData) return;
    const size_t rowBytes = static_cast<size_t>(src->width) * 4u;
    for (int32_t y = 0; y < src->height; ++y) std::memcpy(Row(dst, y), RowC(src, y), rowBytes);
}

// Scratch floats of one box mean over rows of `width` pixels: a column-sum
// row, and for the vector path a block of kLanes such rows, their transpose
// and the transposed outputs.
constexpr int32_t kLanes = 8;
constexpr size_t BoxScratchFloats(int32_t width) {
    return static_cast<size_t>(width) * (ZV_SIMD ? 3u * kLanes : 1u);
}

// The vertical running sum of output row y (y > 0) from the column sums of
// row y - 1 in `prev` (the scalar loop updates one buffer in place).
ZV_VEC_INLINE void ColumnSums(const ST_Image* src, int32_t n, int32_t y, const float* prev, float* c) {
    const int32_t w = src->width;
    const int32_t h = src->height;
    const int32_t enter = y + n;
    const int32_t leave = y - n - 1;
    const bool in = enter < h;
    const bool out = leave >= 0;
    const float* re = in ? RowC(src, enter) : nullptr;
    const float* rl = out ? RowC(src, leave) : nullptr;
    int32_t x = 0;
#if ZV_SIMD
    using zvsimd::F8;
    using zvsimd::Load;
    using zvsimd::Store;
    if (in && out) {
        for (; x + 8 <= w; x += 8) Store(c + x, (Load<F8>(re + x) - Load<F8>(rl + x)) + Load<F8>(prev + x));
    } else if (in) {
        for (; x + 8 <= w; x += 8) Store(c + x, Load<F8>(prev + x) + Load<F8>(re + x));
    } else if (out) {
        for (; x + 8 <= w; x += 8) Store(c + x, Load<F8>(prev + x) - Load<F8>(rl + x));
    }
#endif
    if (in && out) {
        for (; x < w; ++x) c[x] = (re[x] - rl[x]) + prev[x];
    } else if (in) {
        for (; x < w; ++x) c[x] = prev[x] + re[x];
    } else if (out) {
        for (; x < w; ++x) c[x] = prev[x] - rl[x];
    } else if (c != prev) {
        std::memcpy(c, prev, static_cast<size_t>(w) * 4u);
    }
}

// Column sums of the rows inside the window of output row 0.
ZV_VEC_INLINE void FirstColumnSums(const ST_Image* src, int32_t n, float* c) {
    const int32_t w = src->width;
    const float* r0 = RowC(src, 0);
    for (int32_t x = 0; x < w; ++x) c[x] = r0[x];
    for (int32_t r = 1; r <= n && r < src->height; ++r) {
        const float* rr = RowC(src, r);
        for (int32_t x = 0; x < w; ++x) c[x] = c[x] + rr[x];
    }
}

inline int32_t WindowRows(int32_t h, int32_t n, int32_t y) { return std::min(h - 1, y + n) - std::max(0, y - n) + 1; }
inline int32_t WindowCols(int32_t w, int32_t n, int32_t x) { return std::min(w - 1, x + n) - std::max(0, x - n) + 1; }

// Column ranges of the horizontal running sum: [1, a) only takes a column
// in, [a, b) takes one in and drops one, [b, w) only drops one; when the
// window is wider than the row, [b, a) neither takes nor drops.
struct Spans {
    int32_t a, b;
};
inline Spans RowSpans(int32_t w, int32_t n) { return {std::min(w, n + 1), std::max(1, w - n)}; }

#if ZV_SIMD
// The horizontal pass of kLanes rows at once: lane l of ct[x] is column sum
// x of row l, and each lane runs exactly the scalar running sum of its row.
ZV_VEC_INLINE void BlockRunningSums(const float* ct, const zvsimd::F8* recip, float* ot, int32_t w, int32_t n) {
    using zvsimd::F8;
    using zvsimd::Load;
    using zvsimd::Store;
    static_assert(kLanes == 8, "one F8 per column");
    auto at = [ct](int32_t x) { return Load<F8>(ct + static_cast<size_t>(x) * kLanes); };
    F8 t = at(0);
    for (int32_t i = 1; i <= n && i < w; ++i) t = t + at(i);
    auto out = [&](int32_t x) { Store(ot + static_cast<size_t>(x) * kLanes, t * recip[WindowCols(w, n, x)]); };
    out(0);
    const Spans s = RowSpans(w, n);
    int32_t x = 1;
    for (; x < std::min(s.a, s.b); ++x) {
        t = t + at(x + n);
        out(x);
    }
    if (s.a <= s.b) {
        // Every window here is 2n + 1 columns wide.
        const F8 full = recip[2 * n + 1];
        for (; x < s.b; ++x) {
            t = t + (at(x + n) - at(x - n - 1));
            Store(ot + static_cast<size_t>(x) * kLanes, t * full);
        }
    } else {
        for (; x < s.a; ++x) out(x);
    }
    for (; x < w; ++x) {
        t = t - at(x - n - 1);
        out(x);
    }
}

// 4 x 4 transposes between `rows` rows of `w` floats (stride `stride`) and
// w columns of kLanes floats (lanes lane0 .. lane0 + 3).
ZV_VEC_INLINE void Transpose4(zvsimd::F4& a, zvsimd::F4& b, zvsimd::F4& c, zvsimd::F4& d) {
    const zvsimd::F4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const zvsimd::F4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const zvsimd::F4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const zvsimd::F4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// All kLanes rows of `rows` (stride uw) at once: ct[x * kLanes + l] =
// rows[l][x]. Each vector is built from the halves of rows l and l + 4, so
// that the transpose stays within vector halves.
ZV_VEC_INLINE void RowsToLanes8(const float* rows, size_t uw, int32_t w, float* ct) {
    using zvsimd::F4;
    using zvsimd::F8;
    using zvsimd::Load;
    using zvsimd::Store;
    static_assert(kLanes == 8, "eight rows");
    auto pair = [rows, uw](int32_t l, int32_t x) {
        const float* r = rows + static_cast<size_t>(x);
        return __builtin_shufflevector(Load<F4>(r + static_cast<size_t>(l) * uw),
                                       Load<F4>(r + static_cast<size_t>(l + 4) * uw), 0, 1, 2, 3, 4, 5, 6, 7);
    };
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const F8 a = pair(0, x), b = pair(1, x), c = pair(2, x), d = pair(3, x);
        const F8 u0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 u1 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 u2 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 u3 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
        float* p = ct + static_cast<size_t>(x) * kLanes;
        Store(p, __builtin_shufflevector(u0, u2, 0, 1, 8, 9, 4, 5, 12, 13));
        Store(p + kLanes, __builtin_shufflevector(u0, u2, 2, 3, 10, 11, 6, 7, 14, 15));
        Store(p + 2 * kLanes, __builtin_shufflevector(u1, u3, 0, 1, 8, 9, 4, 5, 12, 13));
        Store(p + 3 * kLanes, __builtin_shufflevector(u1, u3, 2, 3, 10, 11, 6, 7, 14, 15));
    }
    for (; x < w; ++x)
        for (int32_t l = 0; l < kLanes; ++l) ct[static_cast<size_t>(x) * kLanes + l] = rows[static_cast<size_t>(l) * uw + x];
}

// Lanes -> rows, the way back for the outputs.
ZV_VEC_INLINE void LanesToRows(const float* ot, int32_t w, int32_t l0, float* const* rows) {
    using zvsimd::F4;
    using zvsimd::Load;
    using zvsimd::Store;
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const float* p = ot + static_cast<size_t>(x) * kLanes + l0;
        F4 a = Load<F4>(p), b = Load<F4>(p + kLanes), c = Load<F4>(p + 2 * kLanes), d = Load<F4>(p + 3 * kLanes);
        Transpose4(a, b, c, d);
        Store(rows[0] + x, a);
        Store(rows[1] + x, b);
        Store(rows[2] + x, c);
        Store(rows[3] + x, d);
    }
    for (; x < w; ++x)
        for (int32_t l = 0; l < 4; ++l) rows[l][x] = ot[static_cast<size_t>(x) * kLanes + l0 + l];
}

// The box mean a block of kLanes output rows at a time: the vertical
// running sums fill kLanes column-sum rows (vectorised across columns),
// their transpose puts each row in one lane, and the horizontal running
// sums then run across rows.
ZV_VEC_INLINE void BoxMeanBlocks(const ST_Image* src, ST_Image* dst, int32_t n, float* scratch) {
    const int32_t w = src->width;
    const int32_t h = src->height;
    const size_t uw = static_cast<size_t>(w);
    float* rowsBuf = scratch;             // kLanes rows of w column sums
    float* ct = rowsBuf + kLanes * uw;    // w x kLanes
    float* ot = ct + kLanes * uw;         // w x kLanes
    // Each lane's reciprocal for windows of 1 .. 2n + 1 columns, and the
    // window rows they were made for.
    zvsimd::F8 recip[2 * 4 + 2];
    int32_t rbRows[kLanes] = {};
    // Row 0 of a block starts from the last row of the block before.
    const float* prev = nullptr;
    for (int32_t y0 = 0; y0 < h; y0 += kLanes) {
        const int32_t lanes = std::min(kLanes, h - y0);
        for (int32_t l = 0; l < lanes; ++l) {
            float* c = rowsBuf + static_cast<size_t>(l) * uw;
            const int32_t y = y0 + l;
            if (y == 0)
                FirstColumnSums(src, n, c);
            else
                ColumnSums(src, n, y, prev, c);
            prev = c;
        }
        // Unused lanes of the last block read zeros; their outputs land in
        // their own (no longer needed) rows.
        for (int32_t l = lanes; l < kLanes; ++l) std::memset(rowsBuf + static_cast<size_t>(l) * uw, 0, uw * 4u);
        RowsToLanes8(rowsBuf, uw, w, ct);
        int32_t blockRows[kLanes];
        for (int32_t l = 0; l < kLanes; ++l) blockRows[l] = l < lanes ? WindowRows(h, n, y0 + l) : 1;
        if (std::memcmp(blockRows, rbRows, sizeof(blockRows)) != 0) {
            for (int32_t k = 1; k <= 2 * n + 1; ++k)
                for (int32_t l = 0; l < kLanes; ++l) recip[k][l] = kRecip[blockRows[l] * k];
            std::memcpy(rbRows, blockRows, sizeof(rbRows));
        }
        BlockRunningSums(ct, recip, ot, w, n);
        float* outRows[kLanes];
        for (int32_t l = 0; l < kLanes; ++l) outRows[l] = l < lanes ? Row(dst, y0 + l) : rowsBuf + static_cast<size_t>(l) * uw;
        for (int32_t g = 0; g < kLanes; g += 4) LanesToRows(ot, w, g, outRows + g);
    }
}

#if ZV_WIDE
ZV_WIDE_TARGET void BoxMeanBlocksWide(const ST_Image* src, ST_Image* dst, int32_t n, float* scratch) {
    BoxMeanBlocks(src, dst, n, scratch);
}
#endif
#endif

// The box mean of ZvBoxMean_32f for 1 <= n <= 4 on checked, distinct,
// non-empty images, with the caller's scratch of BoxScratchFloats(width).
void BoxMeanCore(const ST_Image* src, ST_Image* dst, int32_t n, float* scratch) {
#if ZV_SIMD
#if ZV_WIDE
    if (zvsimd::Wide()) {
        BoxMeanBlocksWide(src, dst, n, scratch);
        return;
    }
#endif
    BoxMeanBlocks(src, dst, n, scratch);
#else
    const int32_t w = src->width;
    const int32_t h = src->height;
    float* c = scratch;
    FirstColumnSums(src, n, c);
    const Spans s = RowSpans(w, n);
    for (int32_t y = 0; y < h; ++y) {
        if (y > 0) ColumnSums(src, n, y, c, c);
        const int32_t rows = WindowRows(h, n, y);
        float* d = Row(dst, y);
        float t = c[0];
        for (int32_t i = 1; i <= n && i < w; ++i) t = t + c[i];
        d[0] = t * kRecip[rows * WindowCols(w, n, 0)];
        int32_t x = 1;
        for (; x < std::min(s.a, s.b); ++x) {
            t = t + c[x + n];
            d[x] = t * kRecip[rows * WindowCols(w, n, x)];
        }
        if (s.a <= s.b) {
            for (; x < s.b; ++x) {
                t = t + (c[x + n] - c[x - n - 1]);
                d[x] = t * kRecip[rows * WindowCols(w, n, x)];
            }
        } else {
            for (; x < s.a; ++x) d[x] = t * kRecip[rows * WindowCols(w, n, x)];
        }
        for (; x < w; ++x) {
            t = t - c[x - n - 1];
            d[x] = t * kRecip[rows * WindowCols(w, n, x)];
        }
    }
#endif
}

float* TakeBoxScratch(int32_t width) { return zvt::TakeBlock<float>(BoxScratchFloats(width)); }

// One pass of the fast Gaussian: box size 0 or 1 copies, else the box mean.
void BoxPass(const ST_Image* src, ST_Image* dst, uint16_t size, float* c) {
    if (size < 2)
        CopyRows(src, dst);
    else
        BoxMeanCore(src, dst, size / 2, c);
}

}  // namespace

extern "C" {

uint8_t ZvBoxMean_32f(const ST_Image* src, ST_Image* dst, uint16_t size) {
    if (src == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvBoxMean_32f...(src == NULL) || (dst == NULL)\n");
        return 0;
    }
    if (!HoldsStrided32f(src) || !HoldsStrided32f(dst) || src->width != dst->width ||
        src->height != dst->height) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvBoxMean_32f...image size or depth error\n");
        return 0;
    }
    if (size < 2) {
        CopyRows(src, dst);
        return 1;
    }
    const int32_t n = size / 2;
    // The reciprocal table covers windows of up to 9 x 9 pixels.
    if (n > 4) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvBoxMean_32f...size > 9\n");
        return 0;
    }
    if (src->imageData == dst->imageData) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvBoxMean_32f...src == dst\n");
        return 0;
    }
    const int32_t w = src->width;
    const int32_t h = src->height;
    if (w == 0 || h == 0) return 1;
    float* c = TakeBoxScratch(w);
    if (c == nullptr) return 0;
    BoxMeanCore(src, dst, n, c);
    ZvSafeFree(c);
    return 1;
}

uint8_t ZvFastGaussianSmooth(ST_Image* src, ST_Image* dst, uint16_t level, uint8_t mode) {
    if (src == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFastGaussianSmooth...(src == NULL) || (dst == NULL)\n");
        return 0;
    }
    if (level > 5) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFastGaussianSmooth...level > 5\n");
        return 0;
    }
    if (!HoldsStrided32f(src) || !HoldsStrided32f(dst) || src->width != dst->width ||
        src->height != dst->height || src->widthStep != dst->widthStep) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFastGaussianSmooth...image size or depth error\n");
        return 0;
    }
    const uint16_t* passes = mode == 0 ? kPassesMode0 : (mode == 16 ? kPassesMode16 : kPassesOther);
    const uint16_t* boxes = mode == 0 || mode == 16 ? kBoxesMode0And16[level] : kBoxesOther[level];
    const int32_t c = passes[level];

    // A destination apart from the source is the second ping-pong buffer
    // itself; in place (or overlapping) a temporary image is. Both work
    // blocks are taken before the first pass, so a shortage leaves both
    // images untouched.
    const auto at = [](const ST_Image* img) { return reinterpret_cast<uintptr_t>(img->imageData); };
    const bool apart = at(dst) >= at(src) + static_cast<size_t>(src->imageSize) ||
                       at(src) >= at(dst) + static_cast<size_t>(dst->imageSize);
    ST_Image* tmp = nullptr;
    if (!apart) {
        ST_Size size{src->height, src->width};
        tmp = ZvCreateImage(&size, src->depth);
    }
    float* sums = TakeBoxScratch(src->width);
    if ((!apart && tmp == nullptr) || sums == nullptr) {
        ZvReleaseImage(&tmp);
        ZvSafeFree(sums);
        return 0;
    }
    ST_Image* other = apart ? dst : tmp;
    if (src->width > 0 && src->height > 0) {
        // The source ends holding the even passes.
        for (int32_t i = 0; i <= c - 2; i += 2) {
            BoxPass(src, other, boxes[i], sums);
            BoxPass(other, src, boxes[i + 1], sums);
        }
        if ((c & 1) != 0) {
            BoxPass(src, other, boxes[c - 1], sums);
            // The temporary image has the minimum stride: copy row by row.
            if (other != dst) CopyRows(other, dst);
        } else {
            CopyRows(src, dst);
        }
    }
    ZvReleaseImage(&tmp);
    ZvSafeFree(sums);
    return 1;
}

int32_t ZvGaussianSmooth(const ST_Image* src, ST_Image* dst, int32_t level) {
    if (!GaussArgsOk(src, dst)) return -1;
    if (level < 0 || level > 5) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...level out of range\n");
        return -1;
    }
    return GaussianSmoothCore(src, dst, kGaussSize[level], kGaussHalf[level]);
}

int32_t ZvGaussianSmooth_v2(const ST_Image* src, ST_Image* dst, int32_t level) {
    if (!GaussArgsOk(src, dst)) return -1;
    const ST_GaussKernelBank& bank = gGaussKernelBank;
    if (level < 0 || level >= bank.levels || bank.sizes == nullptr || bank.halfKernels == nullptr ||
        bank.halfKernels[level] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussianSmooth...level out of range\n");
        return -1;
    }
    return GaussianSmoothCore(src, dst, bank.sizes[level], bank.halfKernels[level]);
}

}  // extern "C"
