/*
 * Blurs images with separable Gaussian kernels and computes a nine-tap Laplacian, using mirrored
 * borders that do not repeat the edge pixel. Each filter runs a horizontal pass into scratch rows,
 * then a vertical pass over a table of row pointers in which the mirrored rows are repeated
 * pointers. Integer images use 16.16 taps and drop the fraction after each pass; float images use
 * nine-tap sums. The 8-bit blur keeps three rows at a time and picks the cheapest arithmetic its
 * taps allow, while the others keep the whole intermediate plane. Vector code handles the bulk of
 * a row and scalar loops the rest.
 */
#include "toolkit/zv_gauss.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "toolkit/zv_boxfilter.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Binomial kernels used when no sigma is given, by tap count 1, 3, 5, 7.
constexpr float kSmallGauss[4][7] = {
    {1.0f, 0, 0, 0, 0, 0, 0},
    {0.25f, 0.5f, 0.25f, 0, 0, 0, 0},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f, 0, 0},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
};

// Never an empty request: at least one element.
template <typename T>
T* Take(size_t count) {
    // With k = 1 the 16-bit blur has no border indices and asks for 0 elements; raising that to 1
    // keeps a null result meaning that memory ran short.
    return zvt::TakeBlock<T>(count == 0 ? 1 : count);
}

// Also used as the offset of row H in rows of W elements. Widening before the product matters:
// 50000 * 50000 does not fit in 32 bits.
inline size_t Plane(int32_t H, int32_t W) { return static_cast<size_t>(H) * static_cast<size_t>(W); }

// 16.16 tap: halves away from zero.
inline int32_t ToFixed(float tap) {
    const float t = tap * 65536.0f;
    return t >= 0.0f ? static_cast<int32_t>(t + 0.5f) : static_cast<int32_t>(t - 0.5f);
}

// The fixed-point passes work modulo 2^32; a sum beyond the top saturates so
// an oversized kernel cannot turn a bright pixel dark.
inline uint32_t ShiftSum(int64_t sum) {
    // Taps adding up to 65537 on a 16-bit white pixel give 65535 * 65537, exactly UINT32_MAX. At
    // 65538 the sum would wrap to 65534 and shift to 0, so it is held at 65535, whose low byte is
    // 255 for 8-bit outputs.
    if (sum > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX >> 16;
    return static_cast<uint32_t>(sum) >> 16;
}

// Shared kernel construction; `useTaylor` selects the first-version exponential.
void BuildKernel(float* dst, int32_t m, double sigma, bool useTaylor) {
    // Writes nothing for m below 1.
    if (m <= 0) return;
    const float* table = nullptr;
    if ((m & 1) != 0 && m <= 7 && sigma <= 0) table = kSmallGauss[m / 2];
    // Replaces a missing sigma before it is squared and divided by: 3 taps give 0.8 and 9 taps
    // give 1.7. It runs even when a table is used, where it just keeps scale finite.
    if (sigma <= 0) sigma = ((m - 1) * 0.5 - 1) * 0.3 + 0.8;
    const double scale = -0.5 / (sigma * sigma);
    double sum = 0;
    for (int32_t i = 0; i < m; ++i) {
        // Distance from the middle of the kernel; for an even m the middle falls between two taps.
        const double x = i - (m - 1) * 0.5;
        float tap;
        if (table != nullptr)
            tap = table[i];
        else
            tap = static_cast<float>(useTaylor ? ZvExpTaylor((x * scale) * x) : std::exp((x * scale) * x));
        dst[i] = tap;
        sum += tap;
    }
    // The sum is taken over the stored float taps. The tables already add up to 1, so this leaves
    // them unchanged.
    const double inv = 1.0 / sum;
    for (int32_t i = 0; i < m; ++i) dst[i] = static_cast<float>(static_cast<double>(dst[i]) * inv);
}

// Scratch of the 3x3 8-bit blur: the border indices, one bordered source
// row, and a ring of three horizontal-pass rows with their pointers.
struct Blur3Scratch {
    int32_t* border = nullptr;        // left and right index
    uint8_t* row = nullptr;           // W + 2
    const int32_t** table = nullptr;  // the ring's three rows, oldest first
    int32_t* inter = nullptr;         // 3 x W
    // The global qualifier is needed because this member hides the template of the same name. On
    // false some blocks may be held, so Release must still be called.
    bool Take(int32_t W) {
        border = ::Take<int32_t>(2);
        row = ::Take<uint8_t>(static_cast<size_t>(W) + 2u);
        table = ::Take<const int32_t*>(3);
        inter = ::Take<int32_t>(Plane(3, W));
        return border && row && table && inter;
    }
    // With clear set, the blocks are zeroed before they are given back. The null tests cover a
    // Take that stopped short.
    void Release(bool clear, int32_t W) {
        if (clear) {
            if (border) std::memset(border, 0, 2 * sizeof(int32_t));
            if (row) std::memset(row, 0, static_cast<size_t>(W) + 2u);
            if (table) std::memset(static_cast<void*>(table), 0, 3 * sizeof(*table));
            if (inter) std::memset(inter, 0, Plane(3, W) * sizeof(int32_t));
        }
        ZvSafeFree(border);
        ZvSafeFree(row);
        ZvSafeFree(static_cast<void*>(table));
        ZvSafeFree(inter);
    }
};

// The two passes over rows when no sum can pass 32 bits (taps not negative
// and adding up to at most 65537, as every normalised 3-tap kernel does):
// each output is then (k0 a + k1 b + k2 c) >> 16 exactly as in the 64-bit
// passes, computed a vector of outputs at a time.
struct Taps3 {
    uint32_t k0, k1, k2;
};

// Rounding three taps that add up to 1 can raise their total from 65536 to at most 65537. With
// that total, 255 * 65537 >> 16 is still 255, so the second pass has the same bound as the first
// and its result fits a byte.
bool Narrow3(const int32_t* k) {
    return k[0] >= 0 && k[1] >= 0 && k[2] >= 0 && static_cast<int64_t>(k[0]) + k[1] + k[2] <= 65537;
}

// Output x reads row[x] to row[x + 2], so the row must hold W + 2 bytes. The last vector step
// starts no later than W - 8 and ends on the final one.
ZV_VEC_INLINE void Row3NarrowBody(const uint8_t* row, int32_t W, const Taps3& t, int32_t* dst) {
    int32_t x = 0;
#if ZV_SIMD
    using namespace zvsimd;
    const U8x32 v0 = SplatU(t.k0), v1 = SplatU(t.k1), v2 = SplatU(t.k2);
    for (; x + 8 <= W; x += 8) {
        const U8x32 a = Widen8(row + x);
        const U8x32 b = Widen8(row + x + 1);
        const U8x32 c = Widen8(row + x + 2);
        Store(dst + x, (v0 * a + v1 * b + v2 * c) >> 16);
    }
#endif
    for (; x < W; ++x) dst[x] = static_cast<int32_t>((t.k0 * row[x] + t.k1 * row[x + 1] + t.k2 * row[x + 2]) >> 16);
}

// Reads 32-bit horizontal results at the same x in three rows, with rows[0] the upper neighbour
// and rows[2] the lower.
ZV_VEC_INLINE void Col3NarrowBody(const int32_t* const* rows, int32_t W, const Taps3& t, uint8_t* dst) {
    int32_t x = 0;
#if ZV_SIMD
    using namespace zvsimd;
    const U8x32 v0 = SplatU(t.k0), v1 = SplatU(t.k1), v2 = SplatU(t.k2);
    for (; x + 8 <= W; x += 8) {
        const U8x32 s = v0 * Load<U8x32>(rows[0] + x) + v1 * Load<U8x32>(rows[1] + x) + v2 * Load<U8x32>(rows[2] + x);
        Narrow8(dst + x, s >> 16);
    }
#endif
    for (; x < W; ++x) {
        const uint32_t s = t.k0 * static_cast<uint32_t>(rows[0][x]) + t.k1 * static_cast<uint32_t>(rows[1][x]) +
                           t.k2 * static_cast<uint32_t>(rows[2][x]);
        dst[x] = static_cast<uint8_t>(s >> 16);
    }
}

#if ZV_WIDE
// The shared body compiled for the wider instruction set. It must stay behind the run-time test in
// Row3Narrow, since a processor without those instructions cannot run it.
ZV_WIDE_TARGET void Row3NarrowWide(const uint8_t* row, int32_t W, const Taps3& t, int32_t* dst) {
    Row3NarrowBody(row, W, t, dst);
}
ZV_WIDE_TARGET void Col3NarrowWide(const int32_t* const* rows, int32_t W, const Taps3& t, uint8_t* dst) {
    Col3NarrowBody(rows, W, t, dst);
}
#endif

void Row3Narrow(const uint8_t* row, int32_t W, const Taps3& t, int32_t* dst) {
#if ZV_WIDE
    if (zvsimd::Wide()) return Row3NarrowWide(row, W, t, dst);
#endif
    Row3NarrowBody(row, W, t, dst);
}

void Col3Narrow(const int32_t* const* rows, int32_t W, const Taps3& t, uint8_t* dst) {
#if ZV_WIDE
    if (zvsimd::Wide()) return Col3NarrowWide(rows, W, t, dst);
#endif
    Col3NarrowBody(rows, W, t, dst);
}

// Taps sharing a power-of-two factor 2^z: with k_i = m_i 2^z every pass
// output (sum k_i x_i) >> 16 equals (sum m_i x_i) >> (16 - z) exactly. When
// those sums stay within 16 bits (the binomial 1, 2, 1 default gives
// m = 1, 2, 1 and a shift of 2), both passes run in 16-bit lanes.
struct Small3 {
    uint16_t m0, m1, m2;
    int32_t shift;
};

// For the default taps 16384, 32768, 16384 the common factor is 2^14, leaving 1, 2, 1 and a shift
// of 2. For sigma 1 the taps are 17961, 29613, 17961, which are odd, so the row sum is far too
// large and the function says no.
bool SmallTaps(const int32_t* k, Small3* out) {
    if (k[0] < 0 || k[1] < 0 || k[2] < 0) return false;
    const uint32_t all = static_cast<uint32_t>(k[0]) | static_cast<uint32_t>(k[1]) | static_cast<uint32_t>(k[2]);
    // The count of trailing zeros is undefined for 0, so a kernel of zeros leaves here.
    if (all == 0) return false;
    const int32_t z = __builtin_ctz(all);
    // Keeps the shift from going negative. At z = 16 a lone tap of 65536 becomes 1 with no shift,
    // as happens for a very small sigma.
    if (z > 16) return false;
    const uint32_t m0 = static_cast<uint32_t>(k[0]) >> z, m1 = static_cast<uint32_t>(k[1]) >> z,
                   m2 = static_cast<uint32_t>(k[2]) >> z;
    const uint32_t sum = m0 + m1 + m2;
    // The largest value the horizontal pass can produce, and so the largest input of the vertical
    // pass; both sums are tested against 16 bits.
    const uint32_t rowMax = (sum * 255u) >> (16 - z);
    if (sum * 255u > 65535u || sum * rowMax > 65535u) return false;
    *out = {static_cast<uint16_t>(m0), static_cast<uint16_t>(m1), static_cast<uint16_t>(m2), 16 - z};
    return true;
}

#if ZV_SIMD
ZV_VEC_INLINE zvsimd::W16 WidenBytes16(const uint8_t* p) {
    using namespace zvsimd;
    const B16 v = Load<B16>(p), z = {};
    // Pairing each byte with a zero byte above it gives a 16-bit lane of the same value when the
    // low byte comes first in memory.
    return reinterpret_cast<W16>(__builtin_shufflevector(v, z, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7,
                                                         23, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15,
                                                         31));
}
#endif

#if ZV_SIMD
// 32 lanes of 16 bits for the AVX-512 tier: widening by interleaves with
// zeros and narrowing by a pick of the low bytes (single moves there).
typedef uint16_t W32 __attribute__((vector_size(64)));

ZV_VEC_INLINE W32 WidenBytes32(const uint8_t* p) {
    using namespace zvsimd;
    const B32 v = Load<B32>(p), z = {};
    return reinterpret_cast<W32>(__builtin_shufflevector(
        v, z, 0, 32, 1, 33, 2, 34, 3, 35, 4, 36, 5, 37, 6, 38, 7, 39, 8, 40, 9, 41, 10, 42, 11, 43, 12, 44, 13, 45, 14,
        46, 15, 47, 16, 48, 17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55, 24, 56, 25, 57, 26, 58, 27, 59, 28,
        60, 29, 61, 30, 62, 31, 63));
}

// The vector's size selects the loader: 32 bytes hold 16 lanes, 64 bytes hold 32.
template <typename V>
ZV_VEC_INLINE V WidenRow(const uint8_t* p) {
    if constexpr (sizeof(V) == 32)
        return WidenBytes16(p);
    else
        return WidenBytes32(p);
}

// Takes the even-numbered bytes, the low half of each lane, so a value above 255 would lose its
// upper part.
template <typename V>
ZV_VEC_INLINE void StoreLowBytes(uint8_t* p, V s) {
    using namespace zvsimd;
    if constexpr (sizeof(V) == 32) {
        const B32 b = reinterpret_cast<B32>(s);
        Store(p, __builtin_shufflevector(b, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
    } else {
        const B64 b = reinterpret_cast<B64>(s);
        Store(p, __builtin_shufflevector(b, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36,
                                         38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62));
    }
}
#endif

// The three inputs of an output of either pass: bytes of one row at
// x, x + 1, x + 2 (horizontal), or 16-bit values of three rows at x
// (vertical); one lane each, or V's lanes from x on.
struct RowInputs {
    const uint8_t* row;
    ZV_VEC_INLINE int32_t One(int32_t x, int32_t k) const { return row[x + k]; }
#if ZV_SIMD
    template <typename V>
    ZV_VEC_INLINE V Lanes(int32_t x, int32_t k) const {
        return WidenRow<V>(row + x + k);
    }
#endif
};

struct ColumnInputs {
    const uint16_t* const* rows;
    ZV_VEC_INLINE int32_t One(int32_t x, int32_t k) const { return rows[k][x]; }
#if ZV_SIMD
    template <typename V>
    ZV_VEC_INLINE V Lanes(int32_t x, int32_t k) const {
        return zvsimd::Load<V>(rows[k] + x);
    }
#endif
};

#if ZV_SIMD
// The type of dst picks the overload: 16-bit lanes are stored whole for the horizontal pass and
// cut to bytes for the vertical one. This lets Small3Body serve both passes.
template <typename V>
ZV_VEC_INLINE void StoreLanes(uint16_t* p, V s) {
    zvsimd::Store(p, s);
}
template <typename V>
ZV_VEC_INLINE void StoreLanes(uint8_t* p, V s) {
    StoreLowBytes(p, s);
}
#endif

// One pass of small taps: out[x] = (m0 a + m1 b + m2 c) >> shift over W
// outputs. V: 16-bit lanes (16 per 32-byte vector, 32 per 64-byte one).
template <typename V, typename Inputs, typename Out>
ZV_VEC_INLINE void Small3Body(Inputs in, int32_t W, const Small3& t, Out* dst) {
    int32_t x = 0;
#if ZV_SIMD
    constexpr int32_t L = static_cast<int32_t>(sizeof(V) / 2);
    const V v0 = V{} + t.m0, v1 = V{} + t.m1, v2 = V{} + t.m2;
    // Rows of L or more end with a step flush with their end.
    if (W >= L) {
        for (;; x += L) {
            // With W = 20 and 16 lanes the steps start at 0 and 4: the second is pulled back from
            // 16 so that it ends at 20 and no scalar tail is needed.
            if (x + L > W) x = W - L;
            const V s = v0 * in.template Lanes<V>(x, 0) + v1 * in.template Lanes<V>(x, 1) +
                        v2 * in.template Lanes<V>(x, 2);
            StoreLanes(dst + x, static_cast<V>(s >> t.shift));
            if (x + L == W) return;
        }
    }
#endif
    // Reached with vectors only when the row is shorter than one of them.
    for (; x < W; ++x)
        dst[x] = static_cast<Out>((t.m0 * in.One(x, 0) + t.m1 * in.One(x, 1) + t.m2 * in.One(x, 2)) >> t.shift);
}

template <typename V>
ZV_VEC_INLINE void Row3SmallBody(const uint8_t* row, int32_t W, const Small3& t, uint16_t* dst) {
    Small3Body<V>(RowInputs{row}, W, t, dst);
}

template <typename V>
ZV_VEC_INLINE void Col3SmallBody(const uint16_t* const* rows, int32_t W, const Small3& t, uint8_t* dst) {
    Small3Body<V>(ColumnInputs{rows}, W, t, dst);
}

#if ZV_SIMD
typedef zvsimd::W16 SmallLanes;
#else
// Without vectors the lane type merely fills the template argument, as the scalar loop does the
// work.
typedef uint16_t SmallLanes;
#endif

#if ZV_WIDE
ZV_WIDE_TARGET void Row3SmallWide(const uint8_t* row, int32_t W, const Small3& t, uint16_t* dst) {
    Row3SmallBody<zvsimd::W16>(row, W, t, dst);
}
ZV_WIDE_TARGET void Col3SmallWide(const uint16_t* const* rows, int32_t W, const Small3& t, uint8_t* dst) {
    Col3SmallBody<zvsimd::W16>(rows, W, t, dst);
}
ZV_WIDEST_TARGET void Row3SmallWidest(const uint8_t* row, int32_t W, const Small3& t, uint16_t* dst) {
    Row3SmallBody<W32>(row, W, t, dst);
}
ZV_WIDEST_TARGET void Col3SmallWidest(const uint16_t* const* rows, int32_t W, const Small3& t, uint8_t* dst) {
    Col3SmallBody<W32>(rows, W, t, dst);
}
#endif

void Row3Small(const uint8_t* row, int32_t W, const Small3& t, uint16_t* dst) {
#if ZV_WIDE
    // Below 32 outputs the widest form would fall to its scalar loop, so shorter rows go to the
    // 16-lane version.
    if (W >= 32 && zvsimd::Widest()) return Row3SmallWidest(row, W, t, dst);
    if (zvsimd::Wide()) return Row3SmallWide(row, W, t, dst);
#endif
    Row3SmallBody<SmallLanes>(row, W, t, dst);
}

void Col3Small(const uint16_t* const* rows, int32_t W, const Small3& t, uint8_t* dst) {
#if ZV_WIDE
    if (W >= 32 && zvsimd::Widest()) return Col3SmallWidest(rows, W, t, dst);
    if (zvsimd::Wide()) return Col3SmallWide(rows, W, t, dst);
#endif
    Col3SmallBody<SmallLanes>(rows, W, t, dst);
}

// Runs the 3x3 blur for both public versions. The flag firstVersion selects the series
// exponential, the log line when memory is short and the clearing of scratch before it is freed.
// Nothing is written to dst unless the scratch was obtained.
int32_t Blur3_8u(const uint8_t* src, int32_t H, int32_t W, float sigma, uint8_t* dst, bool firstVersion) {
    // A sigma that is not a number gives taps that are not numbers.
    if (src == nullptr || dst == nullptr || H <= 0 || W < 1 || std::isnan(sigma)) return -1;
    Blur3Scratch s;
    if (!s.Take(W)) {
        if (firstVersion)
            ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' malloc memory fail, ret = %d\n", "ZvImgGaussianblur", -2);
        s.Release(firstVersion, W);
        return -2;
    }
    float taps[3];
    if (firstVersion)
        ZvGaussianKernel3(taps, 0, sigma);
    else
        ZvGaussianKernel(taps, 3, sigma);
    // Sigma 1 gives 17961, 29613, 17961, which add up to 65535: too large for the 16-bit path but
    // fit for the 32-bit one.
    const int32_t k[3] = {ToFixed(taps[0]), ToFixed(taps[1]), ToFixed(taps[2])};
    Small3 small3 = {};
    const bool small = SmallTaps(k, &small3);
    const bool narrow = Narrow3(k);
    const Taps3 taps3 = {static_cast<uint32_t>(k[0]), static_cast<uint32_t>(k[1]), static_cast<uint32_t>(k[2])};

    s.border[0] = ZvBorderReflect101(-1, W);
    s.border[1] = ZvBorderReflect101(W, W);
    // Horizontal pass of image row y into ring slot y mod 3. Vertical pass
    // of output row y reads the horizontal rows y - 1, y, y + 1 (reflected
    // at the edges), so row y + 1 is formed before output row y is written:
    // dst may be src, as every source row is read before its output row.
    auto horizontal = [&](int32_t y) {
        const uint8_t* line = src + Plane(y, W);
        // A single-column image has no line[1] for the edge formulas below, so it goes through the
        // bordered row instead.
        if (small && W >= 2) {
            // Straight from the source line (no bordered copy to read back
            // while its stores are in flight): the inner outputs read
            // line[x - 1 .. x + 1], the two edge ones their reflected
            // neighbour.
            uint16_t* o = reinterpret_cast<uint16_t*>(s.inter + Plane(y % 3, W));
            // Output i of this call is centred on line[i + 1], hence the store from o + 1. For W =
            // 2 the count is 0 and the two edge formulas write the whole row.
            Row3Small(line, W - 2, small3, o + 1);
            o[0] = static_cast<uint16_t>(
                (small3.m0 * line[s.border[0]] + small3.m1 * line[0] + small3.m2 * line[1]) >> small3.shift);
            o[W - 1] = static_cast<uint16_t>(
                (small3.m0 * line[W - 2] + small3.m1 * line[W - 1] + small3.m2 * line[s.border[1]]) >> small3.shift);
            return;
        }
        // One reflected pixel is placed on each side, so the three-tap passes need no edge cases.
        s.row[0] = line[s.border[0]];
        std::memcpy(s.row + 1, line, static_cast<size_t>(W));
        s.row[W + 1] = line[s.border[1]];
        int32_t* out = s.inter + Plane(y % 3, W);
        if (small) Row3Small(s.row, W, small3, reinterpret_cast<uint16_t*>(out));
        else if (narrow) Row3Narrow(s.row, W, taps3, out);
        else ZvGaussRow3_8u(s.row, W, k, 0, out);
    };
    // Three consecutive rows have different remainders by 3, so the rows an output needs do not
    // overwrite each other. Row 5 lands on row 2, which was last needed for output 3.
    auto slot = [&](int32_t y) { return s.inter + Plane(y % 3, W); };
    // Output row 0 needs rows 0 and 1, as its upper neighbour is row 1 reflected. Hence both are
    // ready before the loop, which adds rows from 2 on.
    horizontal(0);
    if (H > 1) horizontal(1);
    for (int32_t y = 0; y < H; ++y) {
        if (y + 1 < H && y >= 1) horizontal(y + 1);
        s.table[0] = slot(ZvBorderReflect101(y - 1, H));
        s.table[1] = slot(y);
        s.table[2] = slot(ZvBorderReflect101(y + 1, H));
        // The tests must follow the same order as in the horizontal pass, because small decides
        // whether the ring holds 16-bit or 32-bit values.
        if (small) {
            const uint16_t* rows16[3] = {reinterpret_cast<const uint16_t*>(s.table[0]),
                                         reinterpret_cast<const uint16_t*>(s.table[1]),
                                         reinterpret_cast<const uint16_t*>(s.table[2])};
            Col3Small(rows16, W, small3, dst + Plane(y, W));
        } else if (narrow) Col3Narrow(s.table, W, taps3, dst + Plane(y, W));
        else ZvGaussCol3_8u(s.table, W, k, 0, dst + Plane(y, W));
    }
    s.Release(firstVersion, W);
    return 0;
}

}  // namespace

extern "C" {

// Splits x into a whole part n and a fraction f, multiplies out the power for n and uses a
// ninth-degree series for f. For x = -2.5, n is -2 and f is -0.5: 0.60653 / 7.38905 gives about
// 0.08208.
double ZvExpTaylor(double x) {
    const double n = std::trunc(x);
    const double f = x - n;
    double e = 1.0;
    // Past a few thousand factors the product is already 0 or infinite, so
    // the loop can stop there without changing the result.
    const double steps = std::fabs(n) < 4096.0 ? std::fabs(n) : 4096.0;
    for (double i = 0; i < steps; i += 1.0) e *= 2.718281;
    // The loop multiplies |n| times, so a negative whole part needs the reciprocal.
    if (n < 0) e = 1.0 / e;
    const double f2 = f * f, f3 = f2 * f, f4 = f3 * f, f5 = f4 * f, f6 = f5 * f, f7 = f6 * f, f8 = f7 * f,
                 f9 = f8 * f;
    // Terms are added from low to high degree in a fixed order; regrouping them could change the
    // last bits of the result.
    double s = f + 1.0;
    s += f2 * 0.5;
    s += f3 / 6.0;
    s += f4 / 24.0;
    s += f5 / 120.0;
    s += f6 / 720.0;
    double t = f7 / 5040.0 + s;
    t += f8 / 40320.0;
    t += f9 / 362880.0;
    return t * e;
}

void ZvGaussianKernel(float* dst, int32_t m, double sigma) {
    if (dst == nullptr) return;
    BuildKernel(dst, m, sigma, false);
}

// Always writes three taps, so dst must have room for them whatever the second argument says.
void ZvGaussianKernel3(float* dst, int32_t unused, double sigma) {
    (void)unused;
    if (dst == nullptr) return;
    BuildKernel(dst, 3, sigma, true);
}

// The general form for taps that fit neither faster path: 64-bit sums make room for negative or
// large taps. The row must hold W + 2 bytes.
void ZvGaussRow3_8u(const uint8_t* row, int32_t W, const int32_t* kernel, int32_t unused, int32_t* dst) {
    (void)unused;
    for (int32_t x = 0; x < W; ++x) {
        const int64_t sum = static_cast<int64_t>(kernel[0]) * row[x] + static_cast<int64_t>(kernel[1]) * row[x + 1] +
                            static_cast<int64_t>(kernel[2]) * row[x + 2];
        dst[x] = static_cast<int32_t>(ShiftSum(sum));
    }
}

void ZvGaussCol3_8u(const int32_t* const* rows, int32_t W, const int32_t* kernel, int32_t unused, uint8_t* dst) {
    (void)unused;
    for (int32_t x = 0; x < W; ++x) {
        const int64_t sum = static_cast<int64_t>(kernel[0]) * rows[0][x] +
                            static_cast<int64_t>(kernel[1]) * rows[1][x] + static_cast<int64_t>(kernel[2]) * rows[2][x];
        dst[x] = static_cast<uint8_t>(ShiftSum(sum));
    }
}

// The row must hold W + m - 1 samples. Results are at most 65535, so the vertical pass receives
// values of the same range as the source.
void ZvGaussRowPass_16u(const uint16_t* row, int32_t W, const int32_t* kernel, int32_t m, int32_t* dst) {
    for (int32_t x = 0; x < W; ++x) {
        int64_t sum = 0;
        for (int32_t i = 0; i < m; ++i) sum += static_cast<int64_t>(kernel[i]) * row[x + i];
        dst[x] = static_cast<int32_t>(ShiftSum(sum));
    }
}

// Output x sums column x of rows[0] to rows[m - 1], so passing the pointer table advanced by one
// moves the window down a row.
void ZvGaussColPass_16u(const int32_t* const* rows, int32_t W, const int32_t* kernel, int32_t m, uint16_t* dst) {
    for (int32_t x = 0; x < W; ++x) {
        int64_t sum = 0;
        for (int32_t i = 0; i < m; ++i) sum += static_cast<int64_t>(kernel[i]) * rows[i][x];
        dst[x] = static_cast<uint16_t>(ShiftSum(sum));
    }
}

}  // extern "C"

namespace {

// Nine-tap sums of floats: src(t, x) gives the vector of inputs under tap t
// for the outputs at x. Each lane forms product 0 plus +0.0, then adds the
// other products in tap order, exactly as the one-output loop; four vectors
// of outputs run side by side so the chains of additions overlap. Returns
// the first output left to the scalar loop.
template <typename V, int32_t L, typename Src>
ZV_VEC_INLINE int32_t Sum9Body(int32_t W, const float* kernel, float* dst, Src src) {
    int32_t x = 0;
#if ZV_SIMD
    V k[9];
    // Adding a scalar to a zero vector copies the tap into each lane.
    for (int32_t i = 0; i < 9; ++i) k[i] = V{} + kernel[i];
    const V zero = {};
    for (; x + 4 * L <= W; x += 4 * L) {
        // Adding +0.0 turns a first product of -0.0 into +0.0, as the scalar loops do, so an
        // output does not depend on which loop formed it.
        V s0 = src(0, x) * k[0] + zero, s1 = src(0, x + L) * k[0] + zero;
        V s2 = src(0, x + 2 * L) * k[0] + zero, s3 = src(0, x + 3 * L) * k[0] + zero;
        for (int32_t i = 1; i < 9; ++i) {
            s0 += src(i, x) * k[i];
            s1 += src(i, x + L) * k[i];
            s2 += src(i, x + 2 * L) * k[i];
            s3 += src(i, x + 3 * L) * k[i];
        }
        std::memcpy(dst + x, &s0, sizeof(V));
        std::memcpy(dst + x + L, &s1, sizeof(V));
        std::memcpy(dst + x + 2 * L, &s2, sizeof(V));
        std::memcpy(dst + x + 3 * L, &s3, sizeof(V));
    }
    // With 8 lanes and W = 45, the loop above covers 32 outputs and this one 8 more; the function
    // returns 40 and the caller finishes the last 5.
    for (; x + L <= W; x += L) {
        V s0 = src(0, x) * k[0] + zero;
        for (int32_t i = 1; i < 9; ++i) s0 += src(i, x) * k[i];
        std::memcpy(dst + x, &s0, sizeof(V));
    }
#endif
    return x;
}

template <typename V>
ZV_VEC_INLINE V LoadAt(const float* p) {
    V v;
    // Copying bytes allows addresses that are not aligned to the vector size, which row + x + i
    // usually is not.
    std::memcpy(&v, p, sizeof(V));
    return v;
}

#if ZV_SIMD
template <typename V>
ZV_VEC_INLINE int32_t SepRow9Body(const float* row, int32_t W, const float* kernel, float* dst) {
    return Sum9Body<V, sizeof(V) / 4>(W, kernel, dst, [row](int32_t i, int32_t x) { return LoadAt<V>(row + x + i); });
}

template <typename V>
ZV_VEC_INLINE int32_t SepCol9Body(const float* const* rows, int32_t W, const float* kernel, float* dst) {
    return Sum9Body<V, sizeof(V) / 4>(W, kernel, dst, [rows](int32_t i, int32_t x) { return LoadAt<V>(rows[i] + x); });
}
#endif

#if ZV_WIDE
typedef float F16 __attribute__((vector_size(64)));
ZV_WIDE_TARGET int32_t SepRow9Wide(const float* row, int32_t W, const float* kernel, float* dst) {
    return SepRow9Body<zvsimd::F8>(row, W, kernel, dst);
}
ZV_WIDE_TARGET int32_t SepCol9Wide(const float* const* rows, int32_t W, const float* kernel, float* dst) {
    return SepCol9Body<zvsimd::F8>(rows, W, kernel, dst);
}
ZV_WIDEST_TARGET int32_t SepRow9Widest(const float* row, int32_t W, const float* kernel, float* dst) {
    return SepRow9Body<F16>(row, W, kernel, dst);
}
ZV_WIDEST_TARGET int32_t SepCol9Widest(const float* const* rows, int32_t W, const float* kernel, float* dst) {
    return SepCol9Body<F16>(rows, W, kernel, dst);
}
#endif

int32_t SepRow9Vector(const float* row, int32_t W, const float* kernel, float* dst) {
#if ZV_WIDE
    if (zvsimd::Widest()) {
        const int32_t x = SepRow9Widest(row, W, kernel, dst);
        // Continues after the last 64-byte step with 32-byte ones: for W = 45 the first call
        // covers 32 outputs and this one 8. It counts on the widest tier including the wide one.
        return x + SepRow9Wide(row + x, W - x, kernel, dst + x);
    }
    if (zvsimd::Wide()) return SepRow9Wide(row, W, kernel, dst);
#endif
#if ZV_SIMD
    return SepRow9Body<zvsimd::F8>(row, W, kernel, dst);
#else
    return 0;
#endif
}

int32_t SepCol9Vector(const float* const* rows, int32_t W, const float* kernel, float* dst) {
#if ZV_WIDE
    if (zvsimd::Widest()) {
        const int32_t x = SepCol9Widest(rows, W, kernel, dst);
        if (x == W) return x;
        const float* shifted[9];
        // The inputs are nine separate rows, so each pointer has to be moved on by x; a single
        // offset would not do.
        for (int32_t i = 0; i < 9; ++i) shifted[i] = rows[i] + x;
        return x + SepCol9Wide(shifted, W - x, kernel, dst + x);
    }
    if (zvsimd::Wide()) return SepCol9Wide(rows, W, kernel, dst);
#endif
#if ZV_SIMD
    return SepCol9Body<zvsimd::F8>(rows, W, kernel, dst);
#else
    return 0;
#endif
}

}  // namespace

extern "C" {

// The row must hold W + 8 samples, as output x reads row[x] to row[x + 8]. The kernel is applied
// without flipping.
void ZvSepRow9_32f(const float* row, int32_t W, const float* kernel, int32_t unused, float* dst) {
    (void)unused;
    int32_t x = SepRow9Vector(row, W, kernel, dst);
    for (; x < W; ++x) {
        float s = row[x] * kernel[0] + 0.0f;
        for (int32_t i = 1; i < 9; ++i) s += row[x + i] * kernel[i];
        dst[x] = s;
    }
}

void ZvSepCol9_32f(const float* const* rows, int32_t W, const float* kernel, int32_t unused, float* dst) {
    (void)unused;
    int32_t x = SepCol9Vector(rows, W, kernel, dst);
    for (; x < W; ++x) {
        float s = rows[0][x] * kernel[0] + 0.0f;
        for (int32_t i = 1; i < 9; ++i) s += rows[i][x] * kernel[i];
        dst[x] = s;
    }
}

int32_t ZvImgGaussianblur(const uint8_t* src, int32_t H, int32_t W, int32_t unused1, float sigma, int32_t unused2,
                          uint8_t* dst) {
    (void)unused1;
    (void)unused2;
    return Blur3_8u(src, H, W, sigma, dst, true);
}

int32_t ZvImgGaussianblur_v2(const uint8_t* src, int32_t H, int32_t W, int32_t unused1, float sigma, int32_t unused2,
                             uint8_t* dst) {
    (void)unused1;
    (void)unused2;
    return Blur3_8u(src, H, W, sigma, dst, false);
}

// Filters the whole plane horizontally before writing any output row, so dst may be src. A
// caller's kernel holds 16.16 taps and replaces sigma altogether. It must have k | 1 entries,
// which is one more than k when k is even.
int32_t ZvImgGaussianblur_16u(const uint16_t* src, int32_t H, int32_t W, int32_t k, float sigma,
                              const int32_t* kernel, uint16_t* dst) {
    // Kernels past 1023 taps are refused: their scratch and work would grow
    // with the caller's number, not with the image.
    if (src == nullptr || dst == nullptr || H <= 0 || W < 1 || k < 0 || k > 1023 ||
        (kernel == nullptr && std::isnan(sigma)))
        return -1;
    // The tap count is 2r + 1 in either case: k = 4 and k = 5 both give 5 taps and radius 2, and k
    // = 0 gives one tap and no border.
    const int32_t m = k | 1;
    const int32_t r = k / 2;
    const size_t bw = static_cast<size_t>(W) + 2u * static_cast<size_t>(r);
    int32_t* border = Take<int32_t>(2u * static_cast<size_t>(r));
    uint16_t* row = Take<uint16_t>(bw);
    auto** table = Take<const int32_t*>(static_cast<size_t>(H) + 2u * static_cast<size_t>(r));
    int32_t* inter = Take<int32_t>(Plane(H, W));
    int32_t* fixedTaps = kernel == nullptr ? Take<int32_t>(static_cast<size_t>(m)) : nullptr;
    float* floatTaps = kernel == nullptr ? Take<float>(static_cast<size_t>(m)) : nullptr;
    auto release = [&] {
        ZvSafeFree(border);
        ZvSafeFree(row);
        ZvSafeFree(static_cast<void*>(table));
        ZvSafeFree(inter);
        ZvSafeFree(fixedTaps);
        ZvSafeFree(floatTaps);
    };
    if (!border || !row || !table || !inter || (kernel == nullptr && (!fixedTaps || !floatTaps))) {
        release();
        return -2;
    }
    if (kernel == nullptr) {
        ZvGaussianKernel(floatTaps, m, sigma);
        for (int32_t i = 0; i < m; ++i) fixedTaps[i] = ToFixed(floatTaps[i]);
        // From here both sources of taps are handled alike; the block is still freed through
        // fixedTaps.
        kernel = fixedTaps;
    }
    // border[0..r): left indices, border[r..2r): right indices.
    for (int32_t j = -r; j < 0; ++j) {
        border[j + r] = ZvBorderReflect101(j, W);
        border[r + j + r] = ZvBorderReflect101(W + r + j, W);
    }
    // Mirrored rows are stored as pointers into inter, so no row is filtered twice. The pointers
    // are set up before the rows they refer to are filled.
    for (int32_t j = -r; j < 0; ++j) {
        table[j + r] = inter + Plane(ZvBorderReflect101(j, H), W);
        table[static_cast<size_t>(H) + static_cast<size_t>(r + j + r)] =
            inter + Plane(ZvBorderReflect101(H + r + j, H), W);
    }
    for (int32_t y = 0; y < H; ++y) table[static_cast<size_t>(y) + static_cast<size_t>(r)] = inter + Plane(y, W);

    for (int32_t y = 0; y < H; ++y) {
        const uint16_t* line = src + Plane(y, W);
        for (int32_t j = 0; j < r; ++j) row[j] = line[border[j]];
        std::memcpy(row + r, line, static_cast<size_t>(W) * sizeof(uint16_t));
        for (int32_t j = 0; j < r; ++j) row[static_cast<size_t>(W) + static_cast<size_t>(r + j)] = line[border[r + j]];
        ZvGaussRowPass_16u(row, W, kernel, m, inter + Plane(y, W));
    }
    // Starting at table + y, the pass sees image rows y - r to y + r, with image row y in the
    // middle.
    for (int32_t y = 0; y < H; ++y) ZvGaussColPass_16u(table + y, W, kernel, m, dst + Plane(y, W));
    release();
    return 0;
}

// Each output row is written after the whole source has been filtered horizontally, so dst may be
// src. A sigma of 0 or less becomes 1.7.
int32_t ZvGaussianBlur9_32f(const float* src, int32_t H, int32_t W, int32_t unused, float sigma, float* dst) {
    (void)unused;
    if (src == nullptr || dst == nullptr || H <= 0 || W < 1) return -1;
    const size_t bw = static_cast<size_t>(W) + 8u;
    int32_t* colIdx = Take<int32_t>(bw);
    float* row = Take<float>(bw);
    auto** table = Take<const float*>(static_cast<size_t>(H) + 8u);
    float* inter = Take<float>(Plane(H, W));
    if (!colIdx || !row || !table || !inter) {
        ZvSafeFree(colIdx);
        ZvSafeFree(row);
        ZvSafeFree(static_cast<void*>(table));
        ZvSafeFree(inter);
        return -2;
    }
    float kernel[9];
    ZvGaussianKernel(kernel, 9, sigma);
    for (size_t i = 0; i < bw; ++i) colIdx[i] = ZvBorderReflect101(static_cast<int32_t>(i) - 4, W);
    // Entry i stands for image row i - 4, so nine entries from table + y are centred on row y.
    for (int32_t i = 0; i < H + 8; ++i) table[i] = inter + Plane(ZvBorderReflect101(i - 4, H), W);
    for (int32_t y = 0; y < H; ++y) {
        const float* line = src + Plane(y, W);
        // The border columns through the index table, the row itself copied.
        for (size_t i = 0; i < 4u; ++i) row[i] = line[colIdx[i]];
        std::memcpy(row + 4, line, static_cast<size_t>(W) * sizeof(float));
        for (size_t i = static_cast<size_t>(W) + 4u; i < bw; ++i) row[i] = line[colIdx[i]];
        ZvSepRow9_32f(row, W, kernel, 0, inter + Plane(y, W));
    }
    for (int32_t y = 0; y < H; ++y) ZvSepCol9_32f(table + y, W, kernel, 0, dst + Plane(y, W));
    ZvSafeFree(colIdx);
    ZvSafeFree(row);
    ZvSafeFree(static_cast<void*>(table));
    ZvSafeFree(inter);
    return 0;
}

// Builds both kernels by repeated steps on a unit impulse. Six smoothings and two differences give
// 1 4 4 -4 -10 -4 4 4 1, which add up to 0; eight smoothings give the binomial row 1 8 28 56 70 56
// 28 8 1, which add up to 256.
int32_t ZvSobelKernels9(int32_t* deriv, int32_t* smooth, int32_t unused1, int32_t unused2, int32_t unused3) {
    (void)unused1;
    (void)unused2;
    (void)unused3;
    if (deriv == nullptr || smooth == nullptr) return -1;
    auto* work = Take<int32_t>(10);
    if (work == nullptr) return -2;
    // Smoothing adds the left neighbour, differencing subtracts from it;
    // walking right to left keeps the old left value readable.
    auto build = [&](int32_t smoothSteps, int32_t diffSteps, int32_t* out) {
        for (int32_t j = 0; j < 10; ++j) work[j] = j == 0 ? 1 : 0;
        for (int32_t s = 0; s < smoothSteps; ++s)
            for (int32_t j = 8; j >= 0; --j) work[j] = work[j] + (j > 0 ? work[j - 1] : 0);
        for (int32_t s = 0; s < diffSteps; ++s)
            for (int32_t j = 8; j >= 0; --j) work[j] = (j > 0 ? work[j - 1] : 0) - work[j];
        for (int32_t j = 0; j < 9; ++j) out[j] = work[j];
    };
    build(6, 2, deriv);
    build(8, 0, smooth);
    ZvSafeFree(work);
    return 0;
}

// Adds the second derivatives along both axes, each smoothed across the other one. dst is written
// in the last loop alone, so it may be src. At least 5 rows are needed for row -4 to reflect onto
// row 4.
int32_t ZvLaplacian9_32f(const float* src, int32_t H, int32_t W, int32_t unused, float scale, float* dst) {
    (void)unused;
    if (src == nullptr || dst == nullptr || H < 5 || W < 1) return -1;
    const size_t bw = static_cast<size_t>(W) + 8u;
    const size_t plane = Plane(H, W);
    int32_t* colIdx = Take<int32_t>(bw);
    float* row = Take<float>(bw);
    auto** tableA = Take<const float*>(static_cast<size_t>(H) + 8u);
    auto** tableB = Take<const float*>(static_cast<size_t>(H) + 8u);
    float* A = Take<float>(plane);
    float* B = Take<float>(plane);
    float* d2x = Take<float>(plane);
    float* d2y = Take<float>(plane);
    int32_t* ik = Take<int32_t>(18);
    auto release = [&] {
        ZvSafeFree(colIdx);
        ZvSafeFree(row);
        ZvSafeFree(static_cast<void*>(tableA));
        ZvSafeFree(static_cast<void*>(tableB));
        ZvSafeFree(A);
        ZvSafeFree(B);
        ZvSafeFree(d2x);
        ZvSafeFree(d2y);
        ZvSafeFree(ik);
    };
    if (!colIdx || !row || !tableA || !tableB || !A || !B || !d2x || !d2y || !ik) {
        release();
        return -2;
    }
    // The two kernels share one block: derivative taps in entries 0 to 8, smoothing taps in 9 to
    // 17.
    if (ZvSobelKernels9(ik, ik + 9, 0, 0, 0) != 0) {
        release();
        return -3;
    }
    float d[9], s[9];
    for (int32_t i = 0; i < 9; ++i) {
        d[i] = static_cast<float>(ik[i]);
        s[i] = static_cast<float>(ik[9 + i]);
    }
    for (size_t i = 0; i < bw; ++i) colIdx[i] = ZvBorderReflect101(static_cast<int32_t>(i) - 4, W);
    for (int32_t y = 0; y < H; ++y) {
        const float* line = src + Plane(y, W);
        for (size_t i = 0; i < bw; ++i) row[i] = line[colIdx[i]];
        // A takes the derivative along the row and B the smoothing; the vertical pass then applies
        // the opposite kernel to each.
        ZvSepRow9_32f(row, W, d, 0, A + Plane(y, W));
        ZvSepRow9_32f(row, W, s, 0, B + Plane(y, W));
    }
    // Rows -4..-1 read rows 4..1 and rows H..H+3 read H-2..H-5.
    for (int32_t i = 0; i < H + 8; ++i) {
        const int32_t y = i - 4;
        const int32_t src_row = ZvBorderReflect101(y, H);
        tableA[i] = A + Plane(src_row, W);
        tableB[i] = B + Plane(src_row, W);
    }
    for (int32_t y = 0; y < H; ++y) {
        ZvSepCol9_32f(tableA + y, W, s, 0, d2x + Plane(y, W));
        ZvSepCol9_32f(tableB + y, W, d, 0, d2y + Plane(y, W));
    }
    // The kernels are not normalised, so scale has to bring the result into range: away from the
    // borders, a source of x * x / 2 gives 64 * 256 = 16384 before scaling.
    for (size_t i = 0; i < plane; ++i) dst[i] = (d2y[i] + d2x[i]) * scale;
    release();
    return 0;
}

}  // extern "C"
