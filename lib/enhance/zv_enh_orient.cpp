#include "enhance/zv_enh_orient.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_simd.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_integral.h"
#include "toolkit/zv_scratch.h"

using zvq::Scratch;

namespace {

// One half row of 16-bit pixels, eight outputs at a time: the same integer
// sum (exact, any order) from the columns 2x - 1, 2x and 2x + 1 of the three
// rows, read as pairs of pixels in 32-bit lanes (the low half the even
// column) so that no lanes need reordering. Outputs 1..last; returns the
// first left to the one-pixel loop.
ZV_VEC_INLINE int32_t HalfRow16(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, int32_t cols,
                                int32_t last, uint16_t* out) {
    int32_t x = 1;
#if ZV_SIMD
    using zvsimd::U8x32;
    auto sides = [](const uint16_t* row, int32_t at, U8x32* left, U8x32* centre, U8x32* right) {
        const U8x32 a = zvsimd::Load<U8x32>(row + at), b = zvsimd::Load<U8x32>(row + at - 1);
        *centre = a & 0xffffu;
        *right = a >> 16;
        *left = b & 0xffffu;
    };
    // The pairs read reach column 2x + 15.
    for (; x + 7 <= last && 2 * x + 15 <= cols - 1; x += 8) {
        U8x32 l0, c0, q0, l1, c1, q1, l2, c2, q2;
        sides(r0, 2 * x, &l0, &c0, &q0);
        sides(r1, 2 * x, &l1, &c1, &q1);
        sides(r2, 2 * x, &l2, &c2, &q2);
        const U8x32 v = (4u * c1 + 2u * (l1 + q1 + c0 + c2) + l0 + q0 + l2 + q2) >> 4;
        typedef uint16_t H8 __attribute__((vector_size(16)));
        const H8 h = __builtin_convertvector(v, H8);
        std::memcpy(out + x, &h, sizeof(h));
    }
#endif
    return x;
}

#if ZV_WIDE
ZV_WIDE_TARGET int32_t HalfRow16Wide(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, int32_t cols,
                                     int32_t last, uint16_t* out) {
    return HalfRow16(r0, r1, r2, cols, last, out);
}
#endif

// One row pair of the 2 x 2 blocks, sixteen half pixels at a time; returns
// the first half pixel left to the one-pixel loop.
ZV_VEC_INLINE size_t BlockRowBody(const uint8_t* half, size_t hc, uint8_t* top, uint8_t* bottom) {
    size_t x = 0;
#if ZV_SIMD
    using zvsimd::B16;
    for (; x + 16 <= hc; x += 16) {
        const B16 v = zvsimd::Load<B16>(half + x);
        const B16 lo = __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        const B16 hi = __builtin_shufflevector(v, v, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
        zvsimd::Store(top + 2 * x, lo);
        zvsimd::Store(top + 2 * x + 16, hi);
        zvsimd::Store(bottom + 2 * x, lo);
        zvsimd::Store(bottom + 2 * x + 16, hi);
    }
#endif
    return x;
}

#if ZV_WIDE
ZV_WIDE_TARGET size_t BlockRowWide(const uint8_t* half, size_t hc, uint8_t* top, uint8_t* bottom) {
    return BlockRowBody(half, hc, top, bottom);
}
#endif

template <typename T>
void HalfDownsample(const T* src, int32_t rows, int32_t cols, int32_t hr, int32_t hc, T* half) {
    if (src == nullptr || half == nullptr || rows <= 0 || cols <= 0 || hr <= 0 || hc <= 0) return;
    const size_t C = (size_t)cols, HC = (size_t)hc;
    // Sampled borders; an odd size's last even line has no half row.
    for (int32_t i = 0; i < rows; i += 2) {
        if (i / 2 >= hr) break;
        half[(size_t)(i / 2) * HC] = src[(size_t)i * C];
        half[(size_t)(i / 2) * HC + HC - 1] = src[(size_t)i * C + C - 1];
    }
    for (int32_t j = 0; j < cols; j += 2) {
        if (j / 2 >= hc) break;
        half[(size_t)(j / 2)] = src[(size_t)j];
        half[(size_t)(hr - 1) * HC + (size_t)(j / 2)] = src[(size_t)(rows - 1) * C + (size_t)j];
    }
    if (cols <= 4) return;
    const int32_t xEnd = ((cols - 5) >> 1) + 1;
    for (int32_t i = 2; i < rows - 2; i += 2) {
        const T* r0 = src + (size_t)(i - 1) * C;
        const T* r1 = src + (size_t)i * C;
        const T* r2 = src + (size_t)(i + 1) * C;
        T* out = half + (size_t)(i / 2) * HC;
        int32_t x = 1;
        if constexpr (sizeof(T) == 2) {
            const int32_t last = xEnd < hc - 1 ? xEnd : hc - 1;
#if ZV_WIDE
            if (zvsimd::Wide())
                x = HalfRow16Wide(r0, r1, r2, cols, last, out);
            else
#endif
                x = HalfRow16(r0, r1, r2, cols, last, out);
        }
        for (; x <= xEnd && x < hc; ++x) {
            const size_t j = 2 * (size_t)x;
            const uint32_t v = 4u * r1[j] + 2u * ((uint32_t)r1[j - 1] + r1[j + 1] + r0[j] + r2[j]) + r0[j - 1] +
                               r0[j + 1] + r2[j - 1] + r2[j + 1];
            out[x] = (T)(v >> 4);
        }
    }
}

// Kernel index of a field value: 0 around 0 / 180, else 14-degree bins.
inline int32_t KernelIndex(uint8_t o) {
    if (o <= 7 || o > 173) return 0;
    return 1 + (o - 7) / 14;
}

void BuildKernel(float ratio, float sigmaFactor, float angle, int32_t r, float* w) {
    const float c = std::cos(angle);
    const float s = std::sqrt(1.0f - c * c);
    const float g = (float)r * sigmaFactor;
    const float B = -0.5f / (g * g * 3.14159265f) / (ratio * ratio + 1.0f);
    const float r2 = ratio * ratio;
    const int32_t n = 2 * r + 1;
    float sum = 0.0f;
    for (int32_t y = -r; y <= r; ++y)
        for (int32_t x = -r; x <= r; ++x) {
            const float u = (float)y * c - (float)x * s;
            const float v = (float)x * c + (float)y * s;
            const float e = std::exp((u * u * r2 + v * v) * B);
            w[(size_t)(y + r) * n + (size_t)(x + r)] = e;
            sum += e;
        }
    for (int32_t i = 0; i < n * n; ++i) w[i] = w[i] / sum;
}

constexpr double kTwoPi = 6.2831854820251465;
constexpr double kRadToDeg = (double)57.29578f;

// Doubled-angle terms of one row, eight pixels at a time with the integer
// steps of the one-pixel loop (32-bit products wrap alike). Loads and stores
// are written out so that only pointers cross into the function. Returns
// the first pixel left to that loop.
ZV_VEC_INLINE size_t GradRowBody(const uint16_t* t, const uint16_t* m, const uint16_t* b, size_t HC, int32_t* A,
                                 int32_t* B) {
    size_t x = 1;
#if ZV_SIMD
    typedef uint16_t H8 __attribute__((vector_size(16)));
    typedef int32_t I8v __attribute__((vector_size(32)));
    typedef uint32_t U8v __attribute__((vector_size(32)));
    auto at = [](const uint16_t* p) {
        H8 h;
        std::memcpy(&h, p, sizeof(h));
        return __builtin_convertvector(h, I8v);
    };
    for (; x + 9 <= HC; x += 8) {
        const I8v tl = at(t + x - 1), tc = at(t + x), tr = at(t + x + 1);
        const I8v ml = at(m + x - 1), mr = at(m + x + 1);
        const I8v bl = at(b + x - 1), bc = at(b + x), br = at(b + x + 1);
        const I8v gx = (tr + 2 * mr + br - tl - 2 * ml - bl) * 16;
        const I8v gy = (bl + 2 * bc + br - tl - 2 * tc - tr) * 16;
        const U8v ux = (U8v)gx, uy = (U8v)gy;
        const U8v a = 2u * ux * uy, c = ux * ux - uy * uy;
        std::memcpy(A + x, &a, sizeof(a));
        std::memcpy(B + x, &c, sizeof(c));
    }
#endif
    return x;
}

#if ZV_WIDE
ZV_WIDE_TARGET size_t GradRowWide(const uint16_t* t, const uint16_t* m, const uint16_t* b, size_t HC, int32_t* A,
                                  int32_t* B) {
    return GradRowBody(t, m, b, HC, A, B);
}
#endif

// The whole degree of the doubled angle atan2(a, b), as the field defines it.
inline uint8_t ExactDegrees(int32_t a, int32_t b) {
    double phi = std::atan2((double)a, (double)b);
    if (phi < 0.0) phi += kTwoPi;
    int32_t d = (int32_t)(phi * kRadToDeg * 0.5 + 0.5);
    if (d == 0) d = 180;
    return (uint8_t)d;
}

// A vector of pixels at a time in single precision without the library
// arctangent: a polynomial arctangent of the octant's ratio (within 1.4e-8
// radians of the true one), the octant's angle added. Against the exact
// form the degree value v is off by less than 4.2e-5 (conversions and each
// rounding of the chain, about 9.2e-7 radians, times 28.65, plus the
// roundings of v itself; 2.2e-5 seen over 40 million pairs), so a pixel
// whose v lies more than 1e-4 from a whole number truncates to exactly its
// degree; the few within it take the exact form. Returns the first pixel
// left to the scalar loop.
template <typename VF, typename VI>
ZV_VEC_INLINE size_t DegreesBody(const int32_t* A, const int32_t* B, size_t n, uint8_t* degrees) {
    size_t i = 0;
#if ZV_SIMD
    constexpr size_t N = sizeof(VF) / 4;
    typedef uint8_t VB __attribute__((vector_size(N)));
    const VF zero = {}, one = zero + 1.0f;
    for (; i + N <= n; i += N) {
        VI ai, bi;
        std::memcpy(&ai, A + i, sizeof(ai));
        std::memcpy(&bi, B + i, sizeof(bi));
        const VF a = __builtin_convertvector(ai, VF), b = __builtin_convertvector(bi, VF);
        const VF ax = a < zero ? -a : a, bx = b < zero ? -b : b;
        const VI steep = ax > bx;
        const VF hi = steep ? ax : bx, lo = steep ? bx : ax;
        const VF t = hi > zero ? lo / (hi > zero ? hi : one) : zero;
        const VF t2 = t * t;
        VF p = zero + 0.0028662257f;
        p = p * t2 - 0.0161657367f;
        p = p * t2 + 0.0429096138f;
        p = p * t2 - 0.0752896400f;
        p = p * t2 + 0.1065626393f;
        p = p * t2 - 0.1420889944f;
        p = p * t2 + 0.1999355085f;
        p = p * t2 - 0.3333314528f;
        VF r = t * (p * t2 + 1.0f);
        r = steep ? 1.5707964f - r : r;
        r = b < zero ? 3.1415927f - r : r;
        r = a < zero ? -r : r;
        const VF phi = r < zero ? r + static_cast<float>(kTwoPi) : r;
        const VF v = phi * static_cast<float>(kRadToDeg * 0.5) + 0.5f;
        // 0 <= v < 182: the conversion is exact.
        VI d = __builtin_convertvector(v, VI);
        const VF frac = v - __builtin_convertvector(d, VF);
        // Within 1e-4 of either end: one comparison (masks are not
        // combined with each other: the compiler would take such lanes one
        // at a time).
        const VF off = frac - 0.5f;
        const VI close = reinterpret_cast<VF>(reinterpret_cast<VI>(off) & 0x7fffffff) > 0.5f - 1e-4f;
        d = d == 0 ? d + 180 : d;
        // Any lane close: the mask as bytes, read as whole words.
        uint64_t words[N / 8];
        if constexpr (N == 8) {
            zvsimd::Narrow8(degrees + i, reinterpret_cast<zvsimd::U8x32>(d));
            zvsimd::Narrow8(reinterpret_cast<uint8_t*>(words), reinterpret_cast<zvsimd::U8x32>(close));
        } else {
            const VB out = __builtin_convertvector(d, VB), closeBytes = __builtin_convertvector(close, VB);
            std::memcpy(degrees + i, &out, sizeof(out));
            std::memcpy(words, &closeBytes, sizeof(words));
        }
        uint64_t any = 0;
        for (size_t k = 0; k < N / 8; ++k) any |= words[k];
        if (any != 0)
            for (size_t k = 0; k < N; ++k)
                if (close[k] != 0) degrees[i + k] = ExactDegrees(A[i + k], B[i + k]);
    }
#endif
    return i;
}

#if ZV_WIDE
typedef float F16v __attribute__((vector_size(64)));
typedef int32_t I16v __attribute__((vector_size(64)));
ZV_WIDE_TARGET size_t DegreesWide(const int32_t* A, const int32_t* B, size_t n, uint8_t* degrees) {
    return DegreesBody<zvsimd::F8, zvsimd::I8>(A, B, n, degrees);
}
ZV_WIDEST_TARGET size_t DegreesWidest(const int32_t* A, const int32_t* B, size_t n, uint8_t* degrees) {
    const size_t i = DegreesBody<F16v, I16v>(A, B, n, degrees);
    return i + DegreesBody<zvsimd::F8, zvsimd::I8>(A + i, B + i, n - i, degrees + i);
}
#endif

}  // namespace

extern "C" {

void ZvHalfDownsample_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t halfRows, int32_t halfCols,
                          uint16_t* half) {
    HalfDownsample(src, rows, cols, halfRows, halfCols, half);
}

void ZvHalfDownsample_8u(const uint8_t* src, int32_t rows, int32_t cols, int32_t halfRows, int32_t halfCols,
                         uint8_t* half) {
    HalfDownsample(src, rows, cols, halfRows, halfCols, half);
}

void ZvDoubleAngleGrad_16u(const uint16_t* half, int32_t hr, int32_t hc, int32_t* A, int32_t* B) {
    if (half == nullptr || A == nullptr || B == nullptr || hr <= 0 || hc <= 0) return;
    const size_t HC = (size_t)hc;
    // The border stays zero; every other term is written below.
    std::memset(A, 0, HC * sizeof(int32_t));
    std::memset(B, 0, HC * sizeof(int32_t));
    std::memset(A + (size_t)(hr - 1) * HC, 0, HC * sizeof(int32_t));
    std::memset(B + (size_t)(hr - 1) * HC, 0, HC * sizeof(int32_t));
    for (int32_t y = 1; y < hr - 1; ++y) {
        A[(size_t)y * HC] = B[(size_t)y * HC] = 0;
        A[(size_t)y * HC + HC - 1] = B[(size_t)y * HC + HC - 1] = 0;
    }
    for (int32_t y = 1; y < hr - 1; ++y) {
        const uint16_t* t = half + (size_t)(y - 1) * HC;
        const uint16_t* m = t + HC;
        const uint16_t* b = m + HC;
        size_t x = 1;
#if ZV_WIDE
        if (zvsimd::Wide())
            x = GradRowWide(t, m, b, HC, A + (size_t)y * HC, B + (size_t)y * HC);
        else
#endif
            x = GradRowBody(t, m, b, HC, A + (size_t)y * HC, B + (size_t)y * HC);
        for (; x + 1 < HC; ++x) {
            const int32_t gx = ((int32_t)t[x + 1] + 2 * m[x + 1] + b[x + 1] - t[x - 1] - 2 * m[x - 1] - b[x - 1]) * 16;
            const int32_t gy = ((int32_t)b[x - 1] + 2 * b[x] + b[x + 1] - t[x - 1] - 2 * t[x] - t[x + 1]) * 16;
            // 32-bit terms: wrap (defined) rather than overflow on 8.8 input.
            const uint32_t ux = (uint32_t)gx, uy = (uint32_t)gy;
            A[(size_t)y * HC + x] = (int32_t)(2u * ux * uy);
            B[(size_t)y * HC + x] = (int32_t)(ux * ux - uy * uy);
        }
    }
}

void ZvDoubleAngleToDegrees(const int32_t* A, const int32_t* B, int32_t rows, int32_t cols, uint8_t* degrees) {
    if (A == nullptr || B == nullptr || degrees == nullptr || rows <= 0 || cols <= 0) return;
    const size_t n = (size_t)rows * (size_t)cols;
    size_t i = 0;
#if ZV_WIDE
    if (zvsimd::Widest())
        i = DegreesWidest(A, B, n, degrees);
    else if (zvsimd::Wide())
        i = DegreesWide(A, B, n, degrees);
    else
#endif
#if ZV_SIMD
        i = DegreesBody<zvsimd::F8, zvsimd::I8>(A, B, n, degrees);
#endif
    for (; i < n; ++i) degrees[i] = ExactDegrees(A[i], B[i]);
}

void ZvBlockUpsample2x_8u(const uint8_t* half, int32_t hr, int32_t hc, int32_t width, uint8_t* full) {
    if (half == nullptr || full == nullptr || hr <= 0 || hc <= 0 || width < 2 * hc) return;
    const size_t W = (size_t)width;
    for (size_t y = 0; y < (size_t)hr; ++y) {
        size_t x = 0;
#if ZV_WIDE
        if (zvsimd::Wide())
            x = BlockRowWide(half + y * (size_t)hc, (size_t)hc, full + 2 * y * W, full + (2 * y + 1) * W);
        else
#endif
            x = BlockRowBody(half + y * (size_t)hc, (size_t)hc, full + 2 * y * W, full + (2 * y + 1) * W);
        for (; x < (size_t)hc; ++x) {
            const uint8_t v = half[y * (size_t)hc + x];
            full[2 * y * W + 2 * x] = v;
            full[2 * y * W + 2 * x + 1] = v;
            full[(2 * y + 1) * W + 2 * x] = v;
            full[(2 * y + 1) * W + 2 * x + 1] = v;
        }
    }
}

int32_t ZvOrientField_16u(const uint16_t* src, int32_t height, int32_t width, int32_t boxRadius, uint8_t* field) {
    if (src == nullptr || field == nullptr || boxRadius < 0) return -1;
    const int32_t hr = height >> 1, hc = width >> 1;
    // The box mean mirrors a border as wide as its radius.
    if (hr < 1 || hc < 1 || hr < boxRadius || hc < boxRadius) return -1;
    const size_t HN = (size_t)hr * (size_t)hc;
    Scratch<uint16_t> half(HN);
    Scratch<int32_t> A(HN), B(HN);
    Scratch<uint8_t> hf(HN);
    if (!half || !A || !B || !hf) return -1;
    ZvHalfDownsample_16u(src, height, width, hr, hc, half.get());
    ZvDoubleAngleGrad_16u(half.get(), hr, hc, A.get(), B.get());
    if (ZvIntegralBoxMean_s32(A.get(), hc, hr, boxRadius, boxRadius, A.get()) != 0) return -1;
    if (ZvIntegralBoxMean_s32(B.get(), hc, hr, boxRadius, boxRadius, B.get()) != 0) return -1;
    ZvDoubleAngleToDegrees(A.get(), B.get(), hr, hc, hf.get());
    // Only an odd last column and row are left out of the blocks.
    const size_t W = (size_t)width;
    if (width > 2 * hc)
        for (size_t y = 0; y < 2 * (size_t)hr; ++y) field[y * W + W - 1] = 0;
    if (height > 2 * hr) std::memset(field + 2 * (size_t)hr * W, 0, W);
    ZvBlockUpsample2x_8u(hf.get(), hr, hc, width, field);
    return 0;
}

int32_t ZvOrientedKernel(const ST_OrientedKernelParams* params, ST_OrientedKernel* kernel) {
    if (kernel == nullptr || params == nullptr || params->radius < 0 || params->radius > 1000) return -1;
    const int32_t n = 2 * params->radius + 1;
    float* w = zvt::TakeBlock<float>((size_t)n * (size_t)n);
    if (w == nullptr) return -2;
    BuildKernel(params->ratio, params->sigmaFactor, params->angle, params->radius, w);
    ZvSafeFree(kernel->weights);
    kernel->weights = w;
    kernel->size = n;
    return 0;
}

int32_t ZvOrientedSmooth_16u(const uint16_t* src, int32_t width, int32_t height, float ratio, int32_t radius,
                             float sigmaFactor, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || width < 4 || height < 4 || radius < 0 || radius > 1000) return -1;
    const size_t W = (size_t)width, H = (size_t)height, N = W * H;
    const int32_t n = 2 * radius + 1;
    const size_t kn = (size_t)n * (size_t)n;
    Scratch<float> bank(14 * kn);
    Scratch<uint8_t> field(N);
    Scratch<uint16_t> tmp(src == dst ? N : 0);
    if (!bank || !field || (src == dst && !tmp)) return -1;
    float angle = 0.0f;
    for (int32_t k = 0; k < 14; ++k) {
        BuildKernel(ratio, sigmaFactor, angle, radius, bank.get() + (size_t)k * kn);
        angle += 0.22439948f;
    }
    if (ZvOrientField_16u(src, height, width, 2, field.get()) != 0) return -1;
    uint16_t* out = src == dst ? tmp.get() : dst;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = (size_t)y * W + (size_t)x;
            const float* w = bank.get() + (size_t)KernelIndex(field[i]) * kn;
            float S = 0.0f, T = 0.0f;
            for (int32_t dy = -radius; dy <= radius; ++dy) {
                const int32_t yy = y + dy;
                if (yy < 0 || yy >= height) continue;
                const float* wr = w + (size_t)(dy + radius) * n + radius;
                const uint16_t* sr = src + (size_t)yy * W;
                for (int32_t dx = -radius; dx <= radius; ++dx) {
                    const int32_t xx = x + dx;
                    if (xx < 0 || xx >= width) continue;
                    S += (float)sr[xx] * wr[dx];
                    T += wr[dx];
                }
            }
            // A kernel that is not a number (ratio or sigma factor 0, say)
            // leaves the pixel as it is, like an empty window.
            const float q = S / T;
            if (S != 0.0f && q == q) {
                out[i] = q > 65535.0f ? (uint16_t)65535 : q < 0.0f ? (uint16_t)0 : (uint16_t)(int32_t)q;
            } else {
                out[i] = src[i];
            }
        }
    if (src == dst) std::memcpy(dst, tmp.get(), N * sizeof(uint16_t));
    return 0;
}

int32_t ZvLocalQuati_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, int16_t* dst) {
    if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0 || radius < 0) return -1;
    const size_t N = (size_t)rows * (size_t)cols;
    Scratch<uint16_t> lo(N), hi(N);
    if (!lo || !hi) return -1;
    if (ZvLocalMinMax_16u(src, rows, cols, radius, lo.get(), hi.get()) != 0) return -1;
    for (size_t i = 0; i < N; ++i) {
        if (lo[i] < hi[i]) {
            const int32_t f = (int32_t)hi[i] - lo[i] + 1;
            dst[i] = (int16_t)((((int32_t)src[i] - lo[i]) * 256 + f / 2) / f);
        } else {
            dst[i] = 255;
        }
    }
    return 0;
}

int32_t ZvRotateImage_8u(const uint8_t* src, int32_t width, int32_t height, float angle, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return -1;
    const size_t W = (size_t)width, N = W * (size_t)height;
    Scratch<int32_t> acc(N);
    if (!acc) return -1;
    const int32_t cx = width >> 1, cy = height >> 1;
    const float c = std::cos(angle), s = std::sin(angle);
    for (int32_t i = 0; i < height; ++i)
        for (int32_t j = 0; j < width; ++j) {
            const float v = (float)src[(size_t)i * W + (size_t)j];
            const float X = (float)(j - cx) * c - (float)(i - cy) * s + (float)cx;
            const float Y = (float)(j - cx) * s + (float)(i - cy) * c + (float)cy;
            const float fx0 = std::floor(X), fy0 = std::floor(Y);
            if (!(fx0 > -2.0f && fx0 < (float)width && fy0 > -2.0f && fy0 < (float)height)) continue;
            const int32_t x0 = (int32_t)fx0, y0 = (int32_t)fy0;
            const float fx = X - fx0, fy = Y - fy0;
            const float w[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
            const int32_t dy[4] = {0, 0, 1, 1}, dx[4] = {0, 1, 0, 1};
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t yy = y0 + dy[k], xx = x0 + dx[k];
                if (yy < 0 || yy >= height || xx < 0 || xx >= width) continue;
                acc[(size_t)yy * W + (size_t)xx] += (int32_t)(v * 1024.0f * w[k]);
            }
        }
    for (size_t i = 0; i < N; ++i) dst[i] = (uint8_t)((acc[i] + 512) >> 10);
    return 0;
}

}  // extern "C"
