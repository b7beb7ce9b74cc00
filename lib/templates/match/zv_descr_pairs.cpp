#include "templates/match/zv_descr_pairs.h"

#include <bit>
#include <cstring>

#include "core/zv_simd.h"

#if ZV_WIDE
#include <immintrin.h>
#endif

namespace zvm {

namespace {

// One lane's walk over the template group, as the one-feature loop does it:
// a higher agreement moves the best into the runner-up, an equal or lower one
// can only raise the runner-up.
inline void Step(int32_t a, int32_t k, int32_t* q, int32_t* r, int32_t* best) {
    if (a > *q) {
        *r = *q;
        *q = a;
        *best = k;
    } else if (a > *r) {
        *r = a;
    }
}

[[maybe_unused]] void PartnersScalar(const ST_Feature* s, int32_t ns, const ST_Feature* t, int32_t nt,
                                     Partners* out) {
    for (int32_t i = 0; i < ns; ++i) {
        int32_t q = -1, r = -1, best = 0;
        for (int32_t k = 0; k < nt; ++k) {
            int32_t d = 0;
            for (int32_t j = 0; j < 8; ++j) d += std::popcount(s[i].descr[j] ^ t[k].descr[j]);
            Step(256 - d, k, &q, &r, &best);
        }
        out->q[i] = q;
        out->r[i] = r;
        out->best[i] = best;
    }
}

#if ZV_SIMD

// The walk for L sample features at once. U: L unsigned 32-bit lanes, I: the
// same as signed; count(words, descr) gives every lane's Hamming distance to
// one template descriptor, written through a pointer (a wide vector returned
// by value would change the calling convention outside its tier, which clang
// refuses). Lanes past ns see zero descriptors and are not read back. Each
// tier flattens it (with its count) into a function built for that tier.
template <typename U, typename I, int L, typename Count>
void PartnersBody(const ST_Feature* s, int32_t ns, const ST_Feature* t, int32_t nt, Partners* out,
                                Count count) {
    static_assert(L <= 16 && (kMaxGroupFeatures + 1) % L == 0, "lanes must tile the outputs");
    for (int32_t i0 = 0; i0 < ns; i0 += L) {
        // Sample descriptors word by word: word j of lane l in column l.
        uint32_t cols[8][L];
        for (int32_t l = 0; l < L; ++l) {
            const bool live = i0 + l < ns;
            for (int32_t j = 0; j < 8; ++j) cols[j][l] = live ? s[i0 + l].descr[j] : 0u;
        }
        U w[8];
#pragma GCC unroll 8
        for (int32_t j = 0; j < 8; ++j) std::memcpy(&w[j], cols[j], sizeof(U));
        I q = I{} - 1, r = I{} - 1, best = I{};
        for (int32_t k = 0; k < nt; ++k) {
            I d;
            count(w, t[k].descr, &d);
            const I a = (I{} + 256) - d;
            const I gt = a > q;
            r = gt ? q : (a > r ? a : r);
            q = gt ? a : q;
            best = gt ? I{} + k : best;
        }
        std::memcpy(out->q + i0, &q, sizeof(I));
        std::memcpy(out->r + i0, &r, sizeof(I));
        std::memcpy(out->best + i0, &best, sizeof(I));
    }
}

typedef uint32_t U4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

// Bits counted by shifts and masks: byte counts of every word summed (at most
// 64 per byte), then the four bytes of each lane.
struct CountShifts {
    void operator()(const U4* w, const uint32_t* d, I4* out) const {
        U4 acc = {};
#pragma GCC unroll 8
        for (int32_t j = 0; j < 8; ++j) {
            U4 x = w[j] ^ d[j];
            x = x - ((x >> 1) & 0x55555555u);
            x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
            acc += (x + (x >> 4)) & 0x0f0f0f0fu;
        }
        acc = (acc & 0x00ff00ffu) + ((acc >> 8) & 0x00ff00ffu);
        *out = reinterpret_cast<I4>((acc + (acc >> 16)) & 0xffffu);
    }
};

__attribute__((flatten)) void PartnersBase(const ST_Feature* s, int32_t ns, const ST_Feature* t, int32_t nt, Partners* out) {
    PartnersBody<U4, I4, 4>(s, ns, t, nt, out, CountShifts{});
}

#endif  // ZV_SIMD

#if ZV_WIDE
typedef uint32_t U8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U16 __attribute__((vector_size(64)));
typedef int32_t I16 __attribute__((vector_size(64)));

// Bits counted by a 16-entry table of nibble counts looked up in every byte;
// byte counts of the words summed, then the bytes of each lane.
struct CountTable {
    ZV_WIDE_TARGET void operator()(const U8* w, const uint32_t* d, I8* out) const {
        const __m256i table =
            _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
        const __m256i nibble = _mm256_set1_epi8(0x0f);
        __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int32_t j = 0; j < 8; ++j) {
            const __m256i x = _mm256_xor_si256(reinterpret_cast<__m256i>(w[j]), _mm256_set1_epi32(static_cast<int32_t>(d[j])));
            const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble));
            const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
            acc = _mm256_add_epi8(acc, _mm256_add_epi8(lo, hi));
        }
        const __m256i pairs = _mm256_maddubs_epi16(acc, _mm256_set1_epi8(1));
        *out = reinterpret_cast<I8>(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
};

ZV_WIDE_TARGET __attribute__((flatten)) void PartnersWide(const ST_Feature* s, int32_t ns, const ST_Feature* t, int32_t nt, Partners* out) {
    PartnersBody<U8, I8, 8>(s, ns, t, nt, out, CountTable{});
}

// The processor counts the bits of each lane.
struct CountLanes {
    ZV_BITCOUNT_TARGET void operator()(const U16* w, const uint32_t* d, I16* out) const {
        __m512i c[8];
#pragma GCC unroll 8
        for (int32_t j = 0; j < 8; ++j)
            c[j] = _mm512_popcnt_epi32(
                _mm512_xor_si512(reinterpret_cast<__m512i>(w[j]), _mm512_set1_epi32(static_cast<int32_t>(d[j]))));
        const __m512i s01 = _mm512_add_epi32(c[0], c[1]), s23 = _mm512_add_epi32(c[2], c[3]);
        const __m512i s45 = _mm512_add_epi32(c[4], c[5]), s67 = _mm512_add_epi32(c[6], c[7]);
        *out = reinterpret_cast<I16>(_mm512_add_epi32(_mm512_add_epi32(s01, s23), _mm512_add_epi32(s45, s67)));
    }
};

ZV_BITCOUNT_TARGET __attribute__((flatten)) void PartnersBitCount(const ST_Feature* s, int32_t ns, const ST_Feature* t, int32_t nt,
                                         Partners* out) {
    PartnersBody<U16, I16, 16>(s, ns, t, nt, out, CountLanes{});
}
#endif  // ZV_WIDE

}  // namespace

void BestPartners(const ST_Feature* s, int32_t ns, const ST_Feature* t, int32_t nt, Partners* out) {
#if ZV_WIDE
    if (zvsimd::WidestBitCount())
        PartnersBitCount(s, ns, t, nt, out);
    else if (zvsimd::Wide())
        PartnersWide(s, ns, t, nt, out);
    else
        PartnersBase(s, ns, t, nt, out);
#elif ZV_SIMD
    PartnersBase(s, ns, t, nt, out);
#else
    PartnersScalar(s, ns, t, nt, out);
#endif
    if (nt == 1)
        for (int32_t i = 0; i < ns; ++i) out->r[i] = out->q[i];
}

}  // namespace zvm
