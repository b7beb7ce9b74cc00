/*
 * Computes forward and inverse 2-D complex transforms by running 1-D transforms down the columns
 * from `in` to `out`, then along the rows of `out`. Each length is factorised, and the factors
 * give a digit-reversal permutation and a twiddle table; the 1-D routine permutes its input and
 * merges sub-transforms of growing length L until L reaches n. The butterflies are templates over
 * one complex value or eight columns side by side, so both forms share one set of formulas. The
 * column and row passes share one work block and reuse its table space, so the columns must be
 * finished before the row tables are built.
 */
#include "toolkit/zv_fft.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/zv_simd.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Enough for the fully expanded radix list too: each radix is at least 2, so a positive 32-bit
// length has at most 30 of them (2^30).
constexpr int32_t kMaxFactors = 32;

inline ST_Complex Mul(ST_Complex a, ST_Complex b) {
    return ST_Complex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline ST_Complex Add(ST_Complex a, ST_Complex b) { return ST_Complex{a.re + b.re, a.im + b.im}; }
inline ST_Complex Sub(ST_Complex a, ST_Complex b) { return ST_Complex{a.re - b.re, a.im - b.im}; }
// a * (-i)
inline ST_Complex MulNegI(ST_Complex a) { return ST_Complex{a.im, -a.re}; }

#if ZV_SIMD
// Eight columns' values side by side: the transforms of the columns run in
// the lanes, each lane with exactly the operations of its own transform.
// Aligned for the widest tier's loads whichever tier builds the caller.
struct alignas(32) Lanes8 {
    // Real and imaginary parts sit in separate vectors, so a complex product needs only lane-wise
    // arithmetic and no shuffling.
    zvsimd::F8 re, im;
};
// One scalar twiddle serves all eight lanes, because the lanes hold the same position of eight
// different columns.
inline Lanes8 Mul(Lanes8 a, ST_Complex b) { return Lanes8{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Lanes8 Add(Lanes8 a, Lanes8 b) { return Lanes8{a.re + b.re, a.im + b.im}; }
inline Lanes8 Sub(Lanes8 a, Lanes8 b) { return Lanes8{a.re - b.re, a.im - b.im}; }
inline Lanes8 MulNegI(Lanes8 a) { return Lanes8{a.im, -a.re}; }
#endif

// 1 counts as a power of two, so callers that want a real radix test for values above 1 as well.
inline bool IsPow2(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Rounds up for other values; the callers pass powers of two, for which the result is exact (8
// gives 3).
int32_t Log2(int32_t n) {
    int32_t k = 0;
    while ((1 << k) < n) ++k;
    return k;
}

// Radices in the order the butterflies consume them: the power of two as
// single binary digits, then the odd factors.
int32_t ExpandRadices(int32_t nf, const int32_t* factors, int32_t* radices) {
    // For n = 360 the factors 8, 5, 3, 3 become the radices 2, 2, 2, 5, 3, 3. A factor of 1, as
    // for n = 1, adds nothing, so the list can be empty.
    int32_t m = 0;
    for (int32_t i = 0; i < nf; ++i) {
        if (factors[i] > 1 && IsPow2(factors[i])) {
            for (int32_t b = Log2(factors[i]); b > 0; --b) radices[m++] = 2;
        } else if (factors[i] > 1) {
            radices[m++] = factors[i];
        }
    }
    return m;
}

// The sub-transforms of length L inside each block of L * p are combined.
// A twiddle w_M^(j k) with M = L * p is table entry j * k * (n / M).
template <typename T>
struct Pass {
    T* data;
    int32_t n;
    const ST_Complex* tw;
    int32_t twStep;  // table entries per unit of n
    // The butterflies pass j * k * step with j < radix and k < L, which stays below n, so the
    // index needs no reduction modulo n.
    ST_Complex W(int64_t idx) const { return tw[static_cast<size_t>(idx) * static_cast<size_t>(twStep)]; }
};

// Merges neighbouring pairs of L-point transforms into 2L-point ones in place. With n = 8 and L =
// 2, step is 2, so k = 1 reads table entry 2, which is -i. For k = 0 the twiddle is 1 and the
// product is skipped.
template <typename T>
ZV_VEC_INLINE void Radix2(const Pass<T>& p, int32_t L) {
    const int32_t M = 2 * L, step = p.n / M;
    for (int32_t g = 0; g < p.n; g += M)
        for (int32_t k = 0; k < L; ++k) {
            T& x0 = p.data[g + k];
            T& x1 = p.data[g + k + L];
            const T a1 = k == 0 ? x1 : Mul(x1, p.W(static_cast<int64_t>(k) * step));
            const T a0 = x0;
            x0 = Add(a0, a1);
            x1 = Sub(a0, a1);
        }
}

// Two binary digits at once: after bit reversal residue r of the block lives
// in quarter rev2(r), so residues 1 and 2 are read from quarters 2 and 1.
template <typename T>
ZV_VEC_INLINE void Radix4(const Pass<T>& p, int32_t L) {
    const int32_t M = 4 * L, step = p.n / M;
    for (int32_t g = 0; g < p.n; g += M)
        for (int32_t k = 0; k < L; ++k) {
            T* b = p.data + g + k;
            // Both values are read before any store, since the four results go back to the same
            // places. The outputs are in natural order, so only the inputs have quarters 1 and 2
            // exchanged.
            T a0 = b[0], a1 = b[2 * L], a2 = b[L], a3 = b[3 * L];
            if (k != 0) {
                const int64_t kk = static_cast<int64_t>(k) * step;
                a1 = Mul(a1, p.W(kk));
                a2 = Mul(a2, p.W(2 * kk));
                a3 = Mul(a3, p.W(3 * kk));
            }
            // t0 and t1 are the 2-point transform of the even residues, t2 and t3 that of the odd
            // ones; the factor -i in t3 is the quarter-turn twiddle, done by a swap and a sign
            // change.
            const T t0 = Add(a0, a2), t1 = Sub(a0, a2), t2 = Add(a1, a3), t3 = MulNegI(Sub(a1, a3));
            b[0] = Add(t0, t2);
            b[2 * L] = Sub(t0, t2);
            b[L] = Add(t1, t3);
            b[3 * L] = Sub(t1, t3);
        }
}

// Uses the symmetry of the cube roots of unity: both non-trivial roots have real part -c and
// imaginary parts -s and +s. Outputs 1 and 2 therefore share m = a0 - c * (a1 + a2) and differ
// only in the sign of the rotated difference.
template <typename T>
ZV_VEC_INLINE void Radix3(const Pass<T>& p, int32_t L) {
    const int32_t M = 3 * L, step = p.n / M;
    const float c = 0.5f, s = 0.8660254f;
    for (int32_t g = 0; g < p.n; g += M)
        for (int32_t k = 0; k < L; ++k) {
            T* b = p.data + g + k;
            T a0 = b[0], a1 = b[L], a2 = b[2 * L];
            if (k != 0) {
                const int64_t kk = static_cast<int64_t>(k) * step;
                a1 = Mul(a1, p.W(kk));
                a2 = Mul(a2, p.W(2 * kk));
            }
            const T sum = Add(a1, a2), diff = Sub(a1, a2);
            const T m{a0.re - c * sum.re, a0.im - c * sum.im};
            b[0] = Add(a0, sum);
            b[L] = T{m.re + s * diff.im, m.im - s * diff.re};
            b[2 * L] = T{m.re - s * diff.im, m.im + s * diff.re};
        }
}

// Pairs the inputs as a1 with a4 and a2 with a3, because their roots are conjugates. Sums then
// feed the cosine part and differences the sine part, and each of these serves two outputs: 1 with
// 4, and 2 with 3.
template <typename T>
ZV_VEC_INLINE void Radix5(const Pass<T>& p, int32_t L) {
    const int32_t M = 5 * L, step = p.n / M;
    const float cQ = 0.25f, cH = 0.559017f, s1 = 0.9510565f, sSum = 1.5388417f, sDiff = 0.36327127f;
    for (int32_t g = 0; g < p.n; g += M)
        for (int32_t k = 0; k < L; ++k) {
            T* b = p.data + g + k;
            T a0 = b[0], a1 = b[L], a2 = b[2 * L], a3 = b[3 * L], a4 = b[4 * L];
            if (k != 0) {
                const int64_t kk = static_cast<int64_t>(k) * step;
                a1 = Mul(a1, p.W(kk));
                a2 = Mul(a2, p.W(2 * kk));
                a3 = Mul(a3, p.W(3 * kk));
                a4 = Mul(a4, p.W(4 * kk));
            }
            const T b1 = Add(a1, a4), b2 = Add(a2, a3), d1 = Sub(a1, a4), d2 = Sub(a2, a3);
            const T s = Add(b1, b2);
            // m1 + m2 equals a0 + cos72 b1 + cos144 b2, and m1 - m2 has the two cosines exchanged.
            // This works because the cosines are (sqrt5 - 1) / 4 and -(sqrt5 + 1) / 4, so one
            // quarter and one sqrt5 / 4 product replace four cosine products.
            const T m1{a0.re - cQ * s.re, a0.im - cQ * s.im};
            const T m2{cH * (b1.re - b2.re), cH * (b1.im - b2.im)};
            const T e1 = Add(m1, m2), e2 = Sub(m1, m2);
            const T t{s1 * (d1.re + d2.re), s1 * (d1.im + d2.im)};
            const T u{t.re - sDiff * d2.re, t.im - sDiff * d2.im};  // sin72 d1 + sin36 d2
            const T v{sSum * d1.re - t.re, sSum * d1.im - t.im};    // sin36 d1 - sin72 d2
            b[0] = Add(a0, s);
            // Adding (u.im, -u.re) adds -i * u; the mirrored output 4 subtracts it.
            b[L] = T{e1.re + u.im, e1.im - u.re};
            b[4 * L] = T{e1.re - u.im, e1.im + u.re};
            b[2 * L] = T{e2.re + v.im, e2.im - v.re};
            b[3 * L] = T{e2.re - v.im, e2.im + v.re};
        }
}

// Direct radix-point transform for odd factors above 5, at a cost that grows with radix squared
// per group. `scratch` must hold radix values.
template <typename T>
ZV_VEC_INLINE void RadixGeneric(const Pass<T>& p, int32_t L, int32_t radix, T* scratch) {
    const int32_t M = radix * L, step = p.n / M, rootStep = p.n / radix;
    for (int32_t g = 0; g < p.n; g += M)
        for (int32_t k = 0; k < L; ++k) {
            T* b = p.data + g + k;
            // All twiddled inputs are saved first, because each output needs all of them and the
            // outputs overwrite their places.
            for (int32_t j = 0; j < radix; ++j) {
                const T x = b[static_cast<size_t>(j) * L];
                scratch[j] = (j == 0 || k == 0) ? x : Mul(x, p.W(static_cast<int64_t>(j) * k * step));
            }
            for (int32_t q = 0; q < radix; ++q) {
                T acc = scratch[0];
                int32_t e = 0;  // (j * q) mod radix
                for (int32_t j = 1; j < radix; ++j) {
                    // Since q < radix, one subtraction keeps e in range without a division. For
                    // radix 7 and q = 2, e runs 2, 4, 6, 1, 3, 5.
                    e += q;
                    if (e >= radix) e -= radix;
                    acc = Add(acc, Mul(scratch[j], p.W(static_cast<int64_t>(e) * rootStep)));
                }
                b[static_cast<size_t>(q) * L] = acc;
            }
        }
}

// True when a length has a factor that the radix 2 to 5 butterflies cannot take, so that `scratch`
// must exist. Powers of two such as 8 are excluded because they are split into radix 2 and 4
// steps.
bool NeedsGeneric(int32_t n) {
    int32_t f[kMaxFactors];
    const int32_t nf = ZvFftFactorize(n, f);
    for (int32_t i = 0; i < nf; ++i)
        if (!IsPow2(f[i]) && f[i] > 5) return true;
    return false;
}

// Gives 0 when no generic butterfly is needed.
int32_t LargestGeneric(int32_t n) {
    int32_t f[kMaxFactors];
    const int32_t nf = ZvFftFactorize(n, f);
    int32_t m = 0;
    for (int32_t i = 0; i < nf; ++i)
        if (!IsPow2(f[i]) && f[i] > 5 && f[i] > m) m = f[i];
    return m;
}

// `factors` stays unset until BuildPlan fills it, and only its first nf entries have meaning.
struct Plan {
    int32_t n = 0;
    int32_t nf = 0;
    int32_t factors[kMaxFactors];
    bool inPlace = false;
};

void BuildPlan(Plan& plan, int32_t n, int32_t* perm, ST_Complex* tw) {
    plan.n = n;
    plan.nf = ZvFftFactorize(n, plan.factors);
    // With the power of two first and the odd primes descending, equal ends mean a single factor
    // or a repeated prime, such as 9 = 3 * 3. The radix list then reads the same both ways and the
    // permutation undoes itself. For 15 = 5 * 3 it does not, so a second buffer is used.
    plan.inPlace = plan.factors[0] == plan.factors[plan.nf - 1];
    ZvFftInitTables(n, plan.nf, plan.factors, perm, tw);
}

// Inlined into each caller, so the vector form is built for the caller's tier.
template <typename T>
ZV_VEC_INLINE void Fft1DT(const T* src, T* dst, int32_t n, int32_t nf, const int32_t* factors, const int32_t* perm,
            const ST_Complex* tw, int32_t tabLen, T* scratch, int32_t direction, float scale) {
    if (n <= 0) return;
    // Lets a longer table serve a shorter length: with tabLen = 8 and n = 4, every second entry of
    // the permutation 0 4 2 6 1 5 3 7 gives 0 2 1 3. Without an exact multiple the tables are read
    // one by one.
    const int32_t step = tabLen >= n && tabLen % n == 0 ? tabLen / n : 1;
    const bool inverse = direction != 0;
    if (src == dst) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = perm[static_cast<size_t>(i) * step];
            // Each pair is swapped once, when its lower index is met; without this test the second
            // visit would undo the swap. Swapping is enough only for a permutation that is its own
            // inverse.
            if (i < j) {
                const T t = dst[i];
                dst[i] = dst[j];
                dst[j] = t;
            }
        }
        // Conjugating before and after a forward transform yields the inverse, so the butterflies
        // need no direction of their own.
        if (inverse)
            for (int32_t i = 0; i < n; ++i) dst[i].im = -dst[i].im;
    } else {
        for (int32_t i = 0; i < n; ++i) {
            const T v = src[perm[static_cast<size_t>(i) * step]];
            dst[i] = T{v.re, inverse ? -v.im : v.im};
        }
    }

    const Pass<T> pass{dst, n, tw, step};
    // L is the length already transformed and must grow in the order used for the permutation. For
    // 360 = 8 * 5 * 3 * 3 it goes 1, 2, 8, 40, 120, 360.
    int32_t L = 1;
    for (int32_t f = 0; f < nf; ++f) {
        const int32_t radix = factors[f];
        if (radix <= 1) continue;
        if (IsPow2(radix)) {
            int32_t bits = Log2(radix);
            // An odd number of binary digits leaves one digit unpaired, so a radix 2 step takes it
            // first and radix 4 steps take the rest: 8 is one of each, 16 is two of radix 4.
            if (bits % 2 != 0) {
                Radix2(pass, L);
                L *= 2;
                --bits;
            }
            for (; bits > 0; bits -= 2) {
                Radix4(pass, L);
                L *= 4;
            }
        } else if (radix == 3) {
            Radix3(pass, L);
            L *= 3;
        } else if (radix == 5) {
            Radix5(pass, L);
            L *= 5;
        } else {
            RadixGeneric(pass, L, radix, scratch);
            L *= radix;
        }
    }

    if (inverse) {
        if (scale == 1.0f) {
            for (int32_t i = 0; i < n; ++i) dst[i].im = -dst[i].im;
        } else {
            // The negative factor performs the closing conjugation and the scaling in one step.
            for (int32_t i = 0; i < n; ++i) dst[i] = T{dst[i].re * scale, dst[i].im * -scale};
        }
    } else if (scale != 1.0f) {
        for (int32_t i = 0; i < n; ++i) dst[i] = T{dst[i].re * scale, dst[i].im * scale};
    }
}

#if ZV_SIMD
// Columns x .. x + 7 through their transforms in the lanes of `a` (b: the
// second line buffer, s: the generic radix's scratch), rows values each.
ZV_VEC_INLINE void EightColumnsBody(const ST_Complex* in, ST_Complex* out, size_t C, int32_t rows, size_t x,
                                    bool inPlace, int32_t nf, const int32_t* factors, const int32_t* perm,
                                    const ST_Complex* tw, Lanes8* a, Lanes8* b, Lanes8* s, int32_t direction) {
    // Transposes while loading: row i of the eight columns becomes element i of the line, with
    // column x + l in lane l. Columns x to x + 7 must therefore exist.
    for (int32_t i = 0; i < rows; ++i) {
        const ST_Complex* p = in + static_cast<size_t>(i) * C + x;
        for (int32_t l = 0; l < 8; ++l) {
            a[i].re[l] = p[l].re;
            a[i].im[l] = p[l].im;
        }
    }
    // The unscaled transform is enough here, since the inverse factor is applied once, in the row
    // pass.
    Lanes8* res = inPlace ? a : b;
    Fft1DT(a, res, rows, nf, factors, perm, tw, rows, s, direction, 1.0f);
    for (int32_t i = 0; i < rows; ++i) {
        ST_Complex* p = out + static_cast<size_t>(i) * C + x;
        for (int32_t l = 0; l < 8; ++l) p[l] = ST_Complex{res[i].re[l], res[i].im[l]};
    }
}

// `flatten` pulls the templates and lane operators into this function, so they are compiled for
// its instruction set.
__attribute__((flatten)) void EightColumnsBase(const ST_Complex* in, ST_Complex* out, size_t C, int32_t rows,
                                               size_t x, bool inPlace, int32_t nf, const int32_t* factors,
                                               const int32_t* perm, const ST_Complex* tw, Lanes8* a, Lanes8* b,
                                               Lanes8* s, int32_t direction) {
    EightColumnsBody(in, out, C, rows, x, inPlace, nf, factors, perm, tw, a, b, s, direction);
}
#if ZV_WIDE
// Same body built for the wider instruction set; it may run only where zvsimd::Wide() is true,
// which the caller tests.
ZV_WIDE_TARGET __attribute__((flatten)) void EightColumnsWide(const ST_Complex* in, ST_Complex* out, size_t C,
                                                              int32_t rows, size_t x, bool inPlace, int32_t nf,
                                                              const int32_t* factors, const int32_t* perm,
                                                              const ST_Complex* tw, Lanes8* a, Lanes8* b, Lanes8* s,
                                                              int32_t direction) {
    EightColumnsBody(in, out, C, rows, x, inPlace, nf, factors, perm, tw, a, b, s, direction);
}
#endif
#endif

}  // namespace

extern "C" {

int32_t ZvFftFactorize(int32_t n, int32_t* factors) {
    // Keeps 4 and the other short lengths as one factor, and lets n = 1 give the list {1} instead
    // of an empty one.
    if (n <= 5) {
        factors[0] = n;
        return 1;
    }
    int32_t nf = 0;
    // Isolates the lowest set bit, which is the whole power of two in n: 360 gives 8 and leaves
    // 45.
    const int32_t p2 = n & -n;
    if (p2 > 1) {
        factors[nf++] = p2;
        n /= p2;
    }
    const int32_t firstOdd = nf;
    int32_t d = 3;
    while (n > 1) {
        // No divisor up to the square root remains, so the rest is prime and is the last factor.
        // For 45, d = 3 divides twice, then 9 > 5 stores the 5.
        if (static_cast<int64_t>(d) * d > n) {
            factors[nf++] = n;
            break;
        }
        if (n % d == 0) {
            factors[nf++] = d;
            n /= d;
        } else {
            d += 2;
        }
    }
    // Trial division finds the odd factors in ascending order; reversing only this part keeps the
    // power of two in front, so 8, 3, 3, 5 becomes 8, 5, 3, 3.
    for (int32_t i = firstOdd, j = nf - 1; i < j; ++i, --j) {
        const int32_t t = factors[i];
        factors[i] = factors[j];
        factors[j] = t;
    }
    return nf;
}

// perm and tw must each have room for n entries, and the factors must be those of n in the order
// the butterflies will use.
void ZvFftInitTables(int32_t n, int32_t nf, const int32_t* factors, int32_t* perm, ST_Complex* tw) {
    if (n <= 0) return;
    int32_t radices[kMaxFactors];
    const int32_t m = ExpandRadices(nf, factors, radices);
    // Digit reversal: place i with digits d0 (radix e0, lowest) .. takes the
    // input whose digits run the other way.
    for (int32_t pos = 0; pos < n; ++pos) {
        // For n = 6 with radices 2 and 3, place 1 has digits 1, 0 and takes input 1 * 3 + 0 = 3.
        // The whole permutation is 0 3 1 4 2 5, which puts the pairs (0,3), (1,4), (2,5) side by
        // side for the first radix 2 step.
        int32_t rest = pos, idx = 0;
        for (int32_t s = 0; s < m; ++s) {
            const int32_t d = rest % radices[s];
            rest /= radices[s];
            idx = idx * radices[s] + d;
        }
        perm[pos] = idx;
    }

    tw[0] = ST_Complex{1.0f, 0.0f};
    if (n == 1) return;
    // The half-turn entry is set exactly, as the loop below stops short of it for even n.
    if (n % 2 == 0) tw[n / 2] = ST_Complex{-1.0f, 0.0f};
    ST_Complex w1;
    if (IsPow2(n)) {
        const int32_t k = Log2(n);
        const double angle = 6.283185307179586 / std::ldexp(1.0, k);
        w1 = ST_Complex{static_cast<float>(std::cos(angle)), -static_cast<float>(std::sin(angle))};
    } else {
        const float s = static_cast<float>(std::sin(static_cast<double>(-6.2831855f / static_cast<float>(n))));
        w1 = ST_Complex{std::sqrt(1.0f - s * s), s};
    }
    ST_Complex w = w1;
    // Only the first half is multiplied out; the rest follows from tw[n - k] being the conjugate
    // of tw[k]. For n = 5 the steps k = 1 and 2 also fill 4 and 3. Each product builds on the
    // rounded one before, so a different multiplication order would change the low bits.
    for (int32_t k = 1; k < (n + 1) / 2; ++k) {
        if (k > 1) w = Mul(w, w1);
        tw[k] = w;
        tw[n - k] = ST_Complex{w.re, -w.im};
    }
}

void ZvFft1D(const ST_Complex* src, ST_Complex* dst, int32_t n, int32_t nf, const int32_t* factors,
             const int32_t* perm, const ST_Complex* tw, int32_t tabLen, ST_Complex* scratch, int32_t direction,
             float scale) {
    Fft1DT(src, dst, n, nf, factors, perm, tw, tabLen, scratch, direction, scale);
}

// The offset is formed in pointer width because it can pass 32 bits: 65535 rows with a stride of
// 524280 bytes reach about 34 GB.
void ZvFftGatherColumn(const void* src, int32_t stride, int32_t count, void* dst) {
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(d + static_cast<size_t>(i) * 8u, s + static_cast<ptrdiff_t>(i) * stride, 8);
}

void ZvFftScatterColumn(const void* src, int32_t stride, int32_t count, void* dst) {
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(d + static_cast<ptrdiff_t>(i) * stride, s + static_cast<size_t>(i) * 8u, 8);
}

int32_t ZvFft2D(const ST_Complex* in, uint16_t rows, uint16_t cols, uint32_t direction, ST_Complex* out) {
    if (in == nullptr || out == nullptr || rows == 0 || cols == 0 || direction > 1) return -1;
    const size_t longest = rows > cols ? rows : cols;
    // Twiddles, permutation and two line buffers for the longer side; with
    // vector extensions also three line buffers of eight columns, aligned
    // for their vectors, in the same block.
    const size_t base = longest * (3u * sizeof(ST_Complex) + sizeof(int32_t));
#if ZV_SIMD
    // A single row needs no column transform, and below eight columns no full group of lanes
    // exists.
    const bool eight = cols >= 8 && rows >= 2;
    // The extra alignof(Lanes8) bytes leave room to round the start address up to the vector
    // alignment.
    const size_t laneBytes = eight ? 3u * static_cast<size_t>(rows) * sizeof(Lanes8) + alignof(Lanes8) : 0u;
#else
    const size_t laneBytes = 0;
#endif
    const size_t bytes = base + laneBytes;
    if (bytes > 0x7FFFFFFFu) return -2;
    auto* work = zvt::TakeBlock<uint8_t>(bytes);
    if (work == nullptr) return -2;
    int32_t genericLen = 0;
    if (rows >= 2 && NeedsGeneric(rows)) genericLen = LargestGeneric(rows);
    if (cols >= 2 && NeedsGeneric(cols) && LargestGeneric(cols) > genericLen) genericLen = LargestGeneric(cols);
    ST_Complex* scratch = nullptr;
    if (genericLen > 0) {
        // Sized by the longer side, which is at least as large as any radix of either length. Both
        // allocations come before the first write to `out`, so a failure leaves it untouched.
        scratch = zvt::TakeBlock<ST_Complex>(longest);
        if (scratch == nullptr) {
            ZvSafeFree(work);
            return -2;
        }
    }
    auto* tw = reinterpret_cast<ST_Complex*>(work);
    auto* line0 = tw + longest;
    auto* line1 = line0 + longest;
    auto* perm = reinterpret_cast<int32_t*>(line1 + longest);
    const bool inverse = direction == 1;
    const size_t R = rows, C = cols;
    Plan plan;

    if (rows >= 2) {
        BuildPlan(plan, rows, perm, tw);
        const int32_t stride = static_cast<int32_t>(C * sizeof(ST_Complex));
        size_t x = 0;
#if ZV_SIMD
        // Eight columns at a time; the last columns one at a time.
        if (eight) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(work + base);
            // Rounds up to the next multiple of the alignment, which is a power of two; the three
            // lane buffers of R elements then follow one another.
            auto* lanes = reinterpret_cast<Lanes8*>((at + alignof(Lanes8) - 1) & ~(uintptr_t{alignof(Lanes8)} - 1));
            for (; x + 8 <= C; x += 8) {
#if ZV_WIDE
                if (zvsimd::Wide())
                    EightColumnsWide(in, out, C, rows, x, plan.inPlace, plan.nf, plan.factors, perm, tw, lanes,
                                     lanes + R, lanes + 2 * R, inverse ? 1 : 0);
                else
#endif
                    EightColumnsBase(in, out, C, rows, x, plan.inPlace, plan.nf, plan.factors, perm, tw, lanes,
                                     lanes + R, lanes + 2 * R, inverse ? 1 : 0);
            }
        }
#endif
        // Takes the columns left after the groups of eight, or all of them when the lanes are not
        // used: with 13 columns, x runs from 8 to 12.
        for (; x < C; ++x) {
            ZvFftGatherColumn(in + x, stride, rows, line0);
            ST_Complex* res = plan.inPlace ? line0 : line1;
            ZvFft1D(line0, res, rows, plan.nf, plan.factors, perm, tw, rows, scratch, inverse ? 1 : 0, 1.0f);
            ZvFftScatterColumn(res, stride, rows, out + x);
        }
    } else {
        // With one row the column transform is the identity, but the row pass works on `out` and
        // needs the data there.
        std::memcpy(out, in, C * sizeof(ST_Complex));
    }

    // The product is taken as unsigned, because 65535 * 65535 fits 32 unsigned bits but not 32
    // signed ones.
    const float scale = inverse ? 1.0f / static_cast<float>(static_cast<uint32_t>(rows) * cols) : 1.0f;
    if (cols >= 2) {
        // Overwrites the permutation and twiddles of the column pass, which is complete by now.
        BuildPlan(plan, cols, perm, tw);
        for (size_t y = 0; y < R; ++y) {
            ST_Complex* row = out + y * C;
            if (plan.inPlace) {
                ZvFft1D(row, row, cols, plan.nf, plan.factors, perm, tw, cols, scratch, inverse ? 1 : 0, scale);
            } else {
                ZvFft1D(row, line1, cols, plan.nf, plan.factors, perm, tw, cols, scratch, inverse ? 1 : 0, scale);
                std::memcpy(row, line1, C * sizeof(ST_Complex));
            }
        }
    } else if (scale != 1.0f) {
        // With one column there is no row transform to carry the inverse factor. Both parts take
        // the same sign, because the column pass has already conjugated its result.
        for (size_t y = 0; y < R; ++y) out[y] = ST_Complex{out[y].re * scale, out[y].im * scale};
    }
    ZvSafeFree(scratch);
    ZvSafeFree(work);
    return 0;
}

}  // extern "C"
