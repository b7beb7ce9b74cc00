// Two-dimensional discrete Fourier transform of complex single-precision
// arrays (rows x cols elements, row-major, real part first, no gaps), any
// size from 1 x 1 to 65535 x 65535, built from a mixed-radix decimation-in-
// time transform (radix 4 and 2 for the power of two, 3, 5 and a generic
// butterfly for larger odd factors).
//
// Forward: F(u, v) = sum f(y, x) exp(-2 pi i (u y / rows + v x / cols)),
// unscaled. Inverse: the conjugate kernel and 1 / (rows * cols).
#pragma once

#include <cstdint>

extern "C" {

typedef struct ST_Complex {
    float re;
    float im;
} ST_Complex;

// direction 0 forward, 1 inverse. `in` and `out` are distinct; `in` is not
// changed. 0 done; -1 null array, zero size or a direction above 1 (nothing
// written); -2 work memory short (nothing written).
int32_t ZvFft2D(const ST_Complex* in, uint16_t rows, uint16_t cols, uint32_t direction, ST_Complex* out);

// Factor list of n (at most 10 entries for n <= 65535): the power of two
// first, then the odd prime factors in descending order; n <= 5 is a single
// factor. Returns the number of factors.
int32_t ZvFftFactorize(int32_t n, int32_t* factors);
// perm[i]: the input index placed at i before the butterflies (mixed-radix
// digit reversal; bit reversal for a power of two); tw[k] = exp(-2 pi i k/n)
// by running products of the first twiddle in single precision.
void ZvFftInitTables(int32_t n, int32_t nf, const int32_t* factors, int32_t* perm, ST_Complex* tw);
// One vector of length n. src may equal dst only when the first and last
// factors are equal (the permutation is then its own inverse). tabLen is a
// multiple of n the tables were built for; scratch holds the largest odd
// factor above 5 (may be null otherwise). direction 1 conjugates in and out;
// then real parts are scaled by `scale` and imaginary parts by -scale for
// the inverse (both by `scale` forward).
void ZvFft1D(const ST_Complex* src, ST_Complex* dst, int32_t n, int32_t nf, const int32_t* factors,
             const int32_t* perm, const ST_Complex* tw, int32_t tabLen, ST_Complex* scratch, int32_t direction,
             float scale);
// count 8-byte elements taken every `stride` bytes into consecutive places,
// and back.
void ZvFftGatherColumn(const void* src, int32_t stride, int32_t count, void* dst);
void ZvFftScatterColumn(const void* src, int32_t stride, int32_t count, void* dst);

}  // extern "C"
