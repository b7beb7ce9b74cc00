// The one portable vector layer of the library's hot kernels.
//
// Kernels work on several output values at once (never reordering a sum of
// one output): a lane computes exactly what the scalar loop computes, with
// the same single-precision operations in the same order, so results are
// bit-identical whichever path runs. Every kernel keeps its scalar loop for
// the tail of a row and for compilers without vector extensions
// (ZV_SIMD == 0; define ZV_NO_SIMD to force that path).
//
// The vectors are GCC/Clang generic vectors: the compiler maps them onto
// whatever the target offers (two SSE2 registers per 32-byte vector on a
// baseline x86-64 build) and never contracts a multiply and an add under
// -ffp-contract=off.
#pragma once

#include <cstdint>
#include <cstring>
#if (defined(__GNUC__) || defined(__clang__)) && !defined(ZV_NO_SIMD) && (defined(__x86_64__) || defined(__i386__))
#include <xmmintrin.h>
#endif

#if (defined(__GNUC__) || defined(__clang__)) && !defined(ZV_NO_SIMD)
#define ZV_SIMD 1
#else
#define ZV_SIMD 0
#endif

// Wider vector units (AVX2 on x86-64) are used only where the processor
// reports them, by kernels compiled for them with ZV_WIDE_TARGET; they work
// on 32-byte vectors with the same lane arithmetic.
#if ZV_SIMD && (defined(__x86_64__) || defined(__i386__))
#define ZV_WIDE 1
#define ZV_WIDE_TARGET __attribute__((target("avx2")))
// Byte kernels that gain from 64-byte vectors have a third tier.
#define ZV_WIDEST_TARGET __attribute__((target("avx2,avx512f,avx512bw")))
// ... and bit counts a fourth.
#define ZV_BITCOUNT_TARGET __attribute__((target("avx2,popcnt,avx512f,avx512bw,avx512vpopcntdq")))
#else
#define ZV_WIDE 0
#define ZV_WIDE_TARGET
#define ZV_WIDEST_TARGET
#define ZV_BITCOUNT_TARGET
#endif

// Kernels shared by the baseline and the wide path are inlined into each.
#if defined(__GNUC__) || defined(__clang__)
#define ZV_VEC_INLINE inline __attribute__((always_inline))
#else
#define ZV_VEC_INLINE inline
#endif

namespace zvsimd {

// Vector tier in use: 0 baseline, 1 AVX2, 2 AVX-512 (byte and word
// instructions), 3 AVX-512 that also counts the bits of each lane: the best
// the processor has, unless a test has lowered it to compare the paths.
extern int32_t gWideLevel;
inline bool Wide() { return ZV_WIDE && gWideLevel >= 1; }
inline bool Widest() { return ZV_WIDE && gWideLevel >= 2; }
inline bool WidestBitCount() { return ZV_WIDE && gWideLevel >= 3; }
// Whole switch: on = the best tier available. Returns the previous state.
bool SetWide(bool on);
// One tier (held to what the processor has); returns the previous tier.
int32_t SetWideLevel(int32_t level);

// Unaligned loads and stores (memcpy compiles to one move); plain
// templates, so kernels that name them build on the scalar path too.
template <typename V, typename T>
ZV_VEC_INLINE V Load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}
template <typename V, typename T>
ZV_VEC_INLINE void Store(T* p, V v) {
    std::memcpy(p, &v, sizeof(V));
}

// The same for 64-byte vectors in widest-tier kernels: built for that tier
// themselves, since clang refuses to pass or return such vectors through a
// helper built for the baseline (it would change the calling convention).
template <typename V, typename T>
ZV_WIDEST_TARGET ZV_VEC_INLINE V LoadWidest(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}
template <typename V, typename T>
ZV_WIDEST_TARGET ZV_VEC_INLINE void StoreWidest(T* p, V v) {
    std::memcpy(p, &v, sizeof(V));
}

}  // namespace zvsimd

#if ZV_SIMD
// The vectors never cross a library boundary: no ABI note needed.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zvsimd {

// 4 and 8 floats, 8 x 32-bit integers, 16 and 32 bytes. The 16-byte types
// fit one register of every vector unit; loops that keep accumulators use
// them so that nothing is spilled on a baseline build.
typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U8x32 __attribute__((vector_size(32)));
typedef uint8_t B16 __attribute__((vector_size(16)));
typedef uint8_t B32 __attribute__((vector_size(32)));
typedef uint8_t B64 __attribute__((vector_size(64)));
typedef uint16_t W16 __attribute__((vector_size(32)));

// Eight bytes widened to eight 32-bit lanes, and back (the low byte of
// each lane), by byte shuffles the compiler maps onto unpack and shuffle
// instructions.
ZV_VEC_INLINE U8x32 Widen8(const uint8_t* p) {
    typedef uint64_t Q2 __attribute__((vector_size(16)));
    typedef uint16_t H8 __attribute__((vector_size(16)));
    typedef uint16_t H16 __attribute__((vector_size(32)));
    uint64_t bits;
    std::memcpy(&bits, p, 8);
    const B16 v = reinterpret_cast<B16>(Q2{bits, 0});
    const B16 zb = {};
    const H8 h = reinterpret_cast<H8>(__builtin_shufflevector(v, zb, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    const H8 zh = {};
    return reinterpret_cast<U8x32>(
        static_cast<H16>(__builtin_shufflevector(h, zh, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15)));
}
ZV_VEC_INLINE void Narrow8(uint8_t* p, U8x32 v) {
    typedef uint8_t B8 __attribute__((vector_size(8)));
    const B32 b = reinterpret_cast<B32>(v);
    const B8 out = __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28);
    std::memcpy(p, &out, 8);
}

ZV_VEC_INLINE F8 Splat(float x) { return F8{x, x, x, x, x, x, x, x}; }
ZV_VEC_INLINE F4 Splat4(float x) { return F4{x, x, x, x}; }
ZV_VEC_INLINE I8 Splat8(int32_t x) { return I8{x, x, x, x, x, x, x, x}; }
ZV_VEC_INLINE U8x32 SplatU(uint32_t x) { return U8x32{x, x, x, x, x, x, x, x}; }

// Lane-wise square root, correctly rounded as the scalar one is.
ZV_VEC_INLINE F8 Sqrt(F8 v) {
#if defined(__x86_64__) || defined(__i386__)
    const F4 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3);
    const F4 hi = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    const F4 rl = reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(lo)));
    const F4 rh = reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(hi)));
    return __builtin_shufflevector(rl, rh, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    F8 r;
    for (int i = 0; i < 8; ++i) r[i] = __builtin_sqrtf(v[i]);
    return r;
#endif
}

// Lane-wise absolute value (the sign bit cleared, as fabs does).
ZV_VEC_INLINE F8 Abs(F8 v) {
    const I8 bits = reinterpret_cast<I8>(v) & 0x7fffffff;
    return reinterpret_cast<F8>(bits);
}

// True when no lane of a comparison mask is set.
ZV_VEC_INLINE bool NoneSet(I8 m) {
    typedef uint64_t Q4 __attribute__((vector_size(32)));
    const Q4 q = reinterpret_cast<Q4>(m);
    return (q[0] | q[1] | q[2] | q[3]) == 0;
}

// Lane-wise extremes of unsigned bytes.
template <typename V>
ZV_VEC_INLINE V Max(V a, V b) {
    return a > b ? a : b;
}
template <typename V>
ZV_VEC_INLINE V Min(V a, V b) {
    return a < b ? a : b;
}

}  // namespace zvsimd
#endif
