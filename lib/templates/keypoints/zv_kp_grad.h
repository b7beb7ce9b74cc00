// Gradient magnitude and fast orientation of eight neighbouring pixels at
// once, for the keypoint steps' gradient caches: lane l computes exactly
// what ZvCalcGradMagOri computes for pixel (y, x + l) with descriptor
// variants 0 and 1 (the same single-precision operations in the same
// order), so a cache filled either way holds the same bits.
#pragma once

#include <cstdint>

#include "core/zv_simd.h"
#include "toolkit/zv_image.h"

namespace zvkp {

// Angles of the fast orientation (shared with the single-pixel form).
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kThreeQuarterPi = 2.3561945f;
constexpr float kTiny = 1e-10f;
// atan(k / 10) minus the series at k / 10, to six decimals.
constexpr float kAtanCorr[10] = {0.0f, 0.0f, 0.0f, 0.0f, -0.000003f, -0.000037f, -0.000253f, -0.001274f, -0.005082f,
                                 -0.017001f};

#if ZV_SIMD
// Lane l of a comparison mask as bit l (the sign bits, gathered by two
// mask moves where the processor has them).
ZV_VEC_INLINE uint32_t LaneBits(zvsimd::I8 m) {
#if defined(__x86_64__) || defined(__i386__)
    const __m128 lo = reinterpret_cast<__m128>(__builtin_shufflevector(m, m, 0, 1, 2, 3));
    const __m128 hi = reinterpret_cast<__m128>(__builtin_shufflevector(m, m, 4, 5, 6, 7));
    return static_cast<uint32_t>(_mm_movemask_ps(lo)) | (static_cast<uint32_t>(_mm_movemask_ps(hi)) << 4);
#else
    uint32_t bits = 0;
    for (int32_t l = 0; l < 8; ++l) bits |= static_cast<uint32_t>(m[l] != 0) << l;
    return bits;
#endif
}

// ZvFastAtanUnit lane by lane.
ZV_VEC_INLINE zvsimd::F8 FastAtanUnit8(zvsimd::F8 t) {
    using namespace zvsimd;
    const F8 t2 = t * t;
    const F8 t3 = t2 * t;
    const F8 t5 = t3 * t2;
    const F8 t7 = t5 * t2;
    const F8 t9 = t7 * t2;
    const F8 k10 = Splat(10.0f) * t;
    const F8 held = k10 >= Splat(9.0f) ? Splat(9.0f) : (k10 > Splat(0.0f) ? k10 : Splat(0.0f));
    const I8 k = __builtin_convertvector(held, I8);
    F8 corr = Splat(0.0f);
    for (int32_t j = 4; j < 10; ++j) corr = k == j ? Splat(kAtanCorr[j]) : corr;
    return t - t3 / Splat(3.0f) + t5 / Splat(5.0f) - t7 / Splat(7.0f) + t9 / Splat(9.0f) + corr;
}

// Pixels (y, x) .. (y, x + 7) of `img`; rows y - 1 .. y + 1 and columns
// x - 1 .. x + 8 must exist.
ZV_VEC_INLINE void GradMagOri8(const ST_Image* img, int32_t y, int32_t x, zvsimd::F8* mag, zvsimd::F8* ori) {
    using namespace zvsimd;
    auto row = [img](int32_t r) {
        return reinterpret_cast<const float*>(img->imageData + static_cast<size_t>(r) * static_cast<size_t>(img->widthStep));
    };
    const float* up = row(y - 1);
    const float* mid = row(y);
    const float* down = row(y + 1);
    const F8 dx = Load<F8>(mid + x + 1) - Load<F8>(mid + x - 1);
    const F8 dy = Load<F8>(up + x) - Load<F8>(down + x);
    *mag = Sqrt(dx * dx + dy * dy);
    const F8 zero = Splat(0.0f);
    const F8 ax = Abs(dx), ay = Abs(dy);
    const I8 tiny = (ax < Splat(kTiny)) & (ay < Splat(kTiny));
    // The folded arctangent of the smaller over the larger.
    const I8 xLess = ax < ay;
    const F8 lo = xLess ? ax : ay, hi = xLess ? ay : ax;
    const F8 t = lo / hi;
    const I8 diagonal = __builtin_convertvector(Splat(10.0f) * t, I8) >= 10;
    const F8 atanT = FastAtanUnit8(t);
    const F8 phi = ay > ax ? Splat(kHalfPi) - atanT : atanT;
    const I8 dxPos = dx > zero, dyPos = dy > zero, dyNonNeg = dy >= zero;
    const F8 q = Splat(kQuarterPi), q3 = Splat(kThreeQuarterPi), pi = Splat(kPi);
    const F8 onDiagonal = dxPos ? (dyPos ? q : -q) : (dyPos ? q3 : -q3);
    const F8 offDiagonal = dxPos ? (dyNonNeg ? phi : -phi) : (dyPos ? pi - phi : phi - pi);
    *ori = tiny ? zero : (diagonal ? onDiagonal : offDiagonal);
}

// Gradient caches: lanes of pixels (y, x) .. (y, x + 7) that `need` marks get
// freshly computed values in *mag / *ori and in the cache rows; the other
// lanes keep (and store back) what they held.
ZV_VEC_INLINE void FillGradCache8(const ST_Image* img, int32_t y, int32_t x, zvsimd::I8 need, float* magRow,
                                  float* oriRow, zvsimd::F8* mag, zvsimd::F8* ori) {
    using namespace zvsimd;
    F8 gm, go;
    GradMagOri8(img, y, x, &gm, &go);
    *mag = need ? gm : *mag;
    *ori = need ? go : *ori;
    Store(magRow + x, *mag);
    Store(oriRow + x, *ori);
}
#endif

}  // namespace zvkp
