#include "templates/match/zv_bitagree.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "toolkit/zv_image.h"
#include "templates/store/zv_work_blocks.h"

#if ZV_WIDE
#include <immintrin.h>
#endif

namespace {

// Maps of more pixels would need indexes beyond 16 bits and could count up
// to the failure value.
constexpr uint32_t kMaxPixels = 0xFFFEu;

inline uint32_t WordBit(const uint64_t* words, uint32_t i) { return static_cast<uint32_t>((words[i >> 6] >> (i & 63u)) & 1u); }
inline uint32_t MaskBit(const uint8_t* mask, uint32_t i) { return (mask[i >> 3] >> (i & 7u)) & 1u; }
// Bits i .. i + 7 of a little-endian bit map (a bitmap's 64-bit words read
// as bytes on the x86 processors that have the wide path), all of them
// inside the map: the second byte is read only when they reach into it.
[[maybe_unused]] inline uint32_t EightBits(const uint8_t* bytes, uint32_t i) {
    uint32_t v = bytes[i >> 3];
    if ((i & 7u) != 0) v |= static_cast<uint32_t>(bytes[(i >> 3) + 1]) << 8;
    return (v >> (i & 7u)) & 0xFFu;
}

// Half away from zero; false for a value no pixel can have (including NaN),
// so a wild transform cannot overflow the conversion. Inline rather than a
// library call per pixel: what truncation cuts off is exact in float, so
// comparing it with one half rounds exactly as round() does.
inline bool RoundCoord(float v, int32_t* out) {
    if (!(v > -65536.0f && v < 65536.0f)) return false;
    int32_t i = static_cast<int32_t>(v);
    const float rest = v - static_cast<float>(i);
    i += (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
    *out = i;
    return true;
}

// Working data of one whole-map pass: running sums of m0 and m1, row
// offsets and the agreement flag of every visited pixel (kept sites,
// zv_work_blocks.h).
ZvKeptSite gTableSites[4];
struct Tables {
    float* X = nullptr;
    float* Y = nullptr;
    uint16_t* rowOff = nullptr;
    uint8_t* P = nullptr;
    ~Tables() {
        ZvGiveKept(&gTableSites[0], X);
        ZvGiveKept(&gTableSites[1], Y);
        ZvGiveKept(&gTableSites[2], rowOff);
        ZvGiveKept(&gTableSites[3], P);
    }
};

// 0 ready; 1 no flag block (logged by the caller); 2 no tables.
int32_t BuildTables(Tables* t, const ST_HMatrix* H, int32_t rows, int32_t cols) {
    const int32_t n = rows * cols;
    // Flags are read only where written.
    t->P = ZvTakeKeptBlock<uint8_t>(&gTableSites[3], static_cast<size_t>(n), false);
    if (t->P == nullptr) return 1;
    const int32_t len = rows > cols ? rows : cols;
    t->X = ZvTakeKeptBlock<float>(&gTableSites[0], static_cast<size_t>(len));
    t->Y = ZvTakeKeptBlock<float>(&gTableSites[1], static_cast<size_t>(len));
    t->rowOff = ZvTakeKeptBlock<uint16_t>(&gTableSites[2], static_cast<size_t>(rows));
    if (t->X == nullptr || t->Y == nullptr || t->rowOff == nullptr) return 2;
    const float m0 = H->m[0];
    const float m1 = H->m[1];
    // Two additions per coordinate instead of two products per pixel.
    for (int32_t k = 1; k < len; ++k) {
        t->X[k] = t->X[k - 1] + m0;
        t->Y[k] = t->Y[k - 1] + m1;
    }
    for (int32_t k = 1; k < rows; ++k) t->rowOff[k] = static_cast<uint16_t>(t->rowOff[k - 1] + cols);
    return 0;
}

// Quarter counts of the visiting order; returns their sum.
uint16_t Quarters(const uint8_t* P, uint16_t o[6]) {
    const uint32_t n = o[0];
    const uint32_t q = n / 4;
    const uint32_t h = n / 2;
    const uint32_t bounds[5] = {0, q, h, h + q, n};
    uint32_t total = 0;
    for (int32_t k = 0; k < 4; ++k) {
        uint32_t c = 0;
        uint32_t i = bounds[k];
        // Eight flags (0 or 1) at a time: their sum (at most 8) is the top
        // byte of the word times 0x0101010101010101.
        for (; i + 8 <= bounds[k + 1]; i += 8) {
            uint64_t w;
            std::memcpy(&w, P + i, sizeof w);
            c += static_cast<uint32_t>((w * 0x0101010101010101ull) >> 56);
        }
        for (; i < bounds[k + 1]; ++i) c += P[i];
        o[k + 1] = static_cast<uint16_t>(c);
        total += c;
    }
    return static_cast<uint16_t>(total);
}

#if ZV_WIDE
// Eight mapped coordinates: RoundCoord lane by lane (the same range test,
// truncation and exact remainder); lanes beyond any pixel are cleared in
// *ok.
ZV_WIDE_TARGET ZV_VEC_INLINE __m256i RoundLanes(__m256 v, __m256* ok) {
    *ok = _mm256_and_ps(*ok, _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(-65536.0f), _CMP_GT_OQ),
                                           _mm256_cmp_ps(v, _mm256_set1_ps(65536.0f), _CMP_LT_OQ)));
    const __m256i i = _mm256_cvttps_epi32(v);
    const __m256 rest = _mm256_sub_ps(v, _mm256_cvtepi32_ps(i));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    return _mm256_add_epi32(_mm256_sub_epi32(i, up), down);
}

// Pixels x .. x + 7 of row y mapped into the first map (at iA = mx + my x
// cols). Returns, as bits in lane order, the pixels that land inside the
// margin frame; *visit gets those of them whose mask bits are set (both
// maps' when maskOn: ownMask holds the second map's eight bits) and *agree
// those whose ridge bits are equal (ownBits: the second map's eight bits).
// The first map's bits are gathered: its ridge bits as the 32-bit halves of
// its words, its mask bits from the 4 bytes at the pixel's byte, moved back
// to end at the last of the maskBytes bytes (never read past them).
ZV_WIDE_TARGET uint32_t AgreeEightWide(const float* X, const float* Y, float xRow, float yRow, float m2, float m5,
                                       int32_t x, int32_t lo, int32_t hiX, int32_t hiY, int32_t cols,
                                       const uint64_t* A, const uint8_t* MA, int32_t maskBytes, bool maskOn,
                                       uint32_t ownBits, uint32_t ownMask, uint32_t* visit, uint32_t* agree) {
    const __m256 fx = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(X + x), _mm256_set1_ps(yRow)), _mm256_set1_ps(m2));
    const __m256 fy = _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(xRow), _mm256_loadu_ps(Y + x)), _mm256_set1_ps(m5));
    __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    const __m256i ix = RoundLanes(fx, &ok);
    const __m256i iy = RoundLanes(fy, &ok);
    const __m256i low = _mm256_set1_epi32(lo - 1);
    __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(ix, low), _mm256_cmpgt_epi32(iy, low));
    in = _mm256_and_si256(in, _mm256_cmpgt_epi32(_mm256_set1_epi32(hiX), ix));
    in = _mm256_and_si256(in, _mm256_cmpgt_epi32(_mm256_set1_epi32(hiY), iy));
    in = _mm256_and_si256(in, _mm256_castps_si256(ok));
    const uint32_t inside = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(in)));
    if (inside == 0) {
        *visit = 0;
        *agree = 0;
        return 0;
    }
    // Lanes outside the frame read pixel 0.
    const __m256i iA = _mm256_and_si256(in, _mm256_add_epi32(ix, _mm256_mullo_epi32(iy, _mm256_set1_epi32(cols))));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i aWord = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(A),
                                                      _mm256_srli_epi32(iA, 5), in, 4);
    const __m256i aBit = _mm256_and_si256(_mm256_srlv_epi32(aWord, _mm256_and_si256(iA, _mm256_set1_epi32(31))), one);
    const __m256i bBit = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int32_t>(ownBits)), lane), one);
    *agree = inside & static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(aBit, bBit))));
    uint32_t seen = inside;
    if (maskOn) {
        const __m256i byte = _mm256_srli_epi32(iA, 3);
        const __m256i at = _mm256_min_epi32(byte, _mm256_set1_epi32(maskBytes - 4));
        const __m256i word = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(MA), at,
                                                         in, 1);
        const __m256i shift = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(byte, at), 3),
                                               _mm256_and_si256(iA, _mm256_set1_epi32(7)));
        const __m256i maBit = _mm256_and_si256(_mm256_srlv_epi32(word, shift), one);
        seen &= ownMask & static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(maBit, one))));
    }
    *visit = seen;
    return inside;
}
#endif

// Set bits of every byte value.
constexpr auto kBitCount8 = [] {
    struct Table {
        uint8_t n[256];
        constexpr uint8_t operator[](uint32_t i) const { return n[i]; }
    } t{};
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t k = 0; k < 8; ++k) t.n[i] = static_cast<uint8_t>(t.n[i] + ((i >> k) & 1u));
    return t;
}();

enum class Form { All, Small };

template <Form form>
uint16_t Agreement(const uint64_t* A, const uint64_t* B, const uint8_t* MA, const uint8_t* MB,
                   const ST_HMatrix* H, const uint16_t* rowsIn, const uint16_t* colsIn, uint16_t* o, uint8_t b,
                   uint8_t f) {
    // Both forms report under one name.
    const bool masksNeeded = form == Form::Small || f == 0;
    if (A == nullptr || B == nullptr || H == nullptr || rowsIn == nullptr || colsIn == nullptr || o == nullptr ||
        (masksNeeded && (MA == nullptr || MB == nullptr)) ||
        static_cast<uint32_t>(*rowsIn) * static_cast<uint32_t>(*colsIn) > kMaxPixels) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetUniformRegSizeAll...input error\n");
        return ZV_AGREE_FAIL;
    }
    const int32_t rows = *rowsIn;
    const int32_t cols = *colsIn;
    Tables t;
    const int32_t built = BuildTables(&t, H, rows, cols);
    if (built == 1) ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetUniformRegSizeAll...input error\n");
    if (built != 0) return ZV_AGREE_FAIL;
    for (int32_t k = 0; k < 5; ++k) o[k] = 0;

    // Tables, transform and counts in locals: the flag stores are bytes,
    // which the compiler must otherwise assume may change any of them.
    const float* X = t.X;
    const float* Y = t.Y;
    const uint16_t* rowOff = t.rowOff;
    uint8_t* P = t.P;
    const float m2 = H->m[2], m5 = H->m[5];
    // (x, y) of the second map -> (x', y') of the first; false when the
    // mapped coordinates are beyond any pixel.
    const auto map = [X, Y, m2, m5](int32_t x, int32_t y, int32_t* mx, int32_t* my) {
        return RoundCoord(X[x] + Y[y] + m2, mx) && RoundCoord(X[y] - Y[x] + m5, my);
    };
    uint16_t visited = 0, inFrame = o[5];
    for (int32_t y = 0; y < rows; ++y) {
        int32_t x = 0;
#if ZV_WIDE
        // The whole-map form maps eight pixels at a time and visits the
        // ones inside the frame in their order.
        if (form == Form::All && zvsimd::Wide()) {
            // Mask bytes of the first map beyond its pixels are not read;
            // a map of fewer than 4 such bytes is left to the loop below.
            const int32_t maskBytes = (rows * cols + 7) / 8;
            const bool maskOn = f == 0;
            for (; maskBytes >= 4 && x + 8 <= cols; x += 8) {
                const uint32_t iB = static_cast<uint32_t>(rowOff[y]) + static_cast<uint32_t>(x);
                const uint32_t bits = EightBits(reinterpret_cast<const uint8_t*>(B), iB);
                const uint32_t own = maskOn ? EightBits(MB, iB) : 0xFFu;
                uint32_t visit = 0, agree = 0;
                const uint32_t inside = AgreeEightWide(X, Y, X[y], Y[y], m2, m5, x, b, cols - b, rows - b, cols, A, MA,
                                                       maskBytes, maskOn, bits, own, &visit, &agree);
                inFrame = static_cast<uint16_t>(inFrame + kBitCount8[inside]);
                // The visited pixels' agreement in their order.
                for (; visit != 0; visit &= visit - 1) {
                    P[visited] = static_cast<uint8_t>((agree >> __builtin_ctz(visit)) & 1u);
                    visited = static_cast<uint16_t>(visited + 1);
                }
            }
        }
#endif
        for (; x < cols; ++x) {
            const uint32_t iB = static_cast<uint32_t>(rowOff[y]) + static_cast<uint32_t>(x);
            if (form == Form::Small && f == 0 && MaskBit(MB, iB) == 0) continue;
            int32_t mx = 0;
            int32_t my = 0;
            if (!map(x, y, &mx, &my)) continue;
            if (mx < b || mx >= cols - b || my < b || my >= rows - b) continue;
            if (form == Form::All) inFrame = static_cast<uint16_t>(inFrame + 1);
            const uint32_t iA = static_cast<uint32_t>(mx) + rowOff[my];
            if (f == 0) {
                if (form == Form::All && MaskBit(MB, iB) == 0) continue;
                if (MaskBit(MA, iA) == 0) continue;
            }
            uint8_t agrees = 0;
            if (form == Form::All) {
                agrees = WordBit(A, iA) == WordBit(B, iB) ? 1 : 0;
            } else {
                // Vote of the 3 x 3 neighbourhood; its mask tests hold
                // whatever the switch says.
                int32_t counted = 0;
                int32_t agreed = 0;
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    const int32_t ny = y + dy;
                    if (ny < 0 || ny >= rows) continue;
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int32_t nx = x + dx;
                        if (nx < 0 || nx >= cols) continue;
                        const uint32_t jB = static_cast<uint32_t>(rowOff[ny]) + static_cast<uint32_t>(nx);
                        if (MaskBit(MB, jB) == 0) continue;
                        int32_t nmx = 0;
                        int32_t nmy = 0;
                        if (!map(nx, ny, &nmx, &nmy)) continue;
                        if (nmx < 0 || nmx >= cols || nmy < 0 || nmy >= rows) continue;
                        const uint32_t jA = static_cast<uint32_t>(nmx) + rowOff[nmy];
                        if (MaskBit(MA, jA) == 0) continue;
                        ++counted;
                        if (WordBit(A, jA) == WordBit(B, jB)) ++agreed;
                    }
                }
                agrees = (counted > 0 && static_cast<float>(agreed) >= 0.75f * static_cast<float>(counted)) ? 1 : 0;
            }
            P[visited] = agrees;
            visited = static_cast<uint16_t>(visited + 1);
        }
    }
    o[0] = visited;
    if (form == Form::All) o[5] = inFrame;
    return Quarters(P, o);
}

}  // namespace

extern "C" {

uint16_t ZvGetUniformRegSizeAll(const uint64_t* first, const uint64_t* second, const uint8_t* firstMask,
                                const uint8_t* secondMask, const ST_HMatrix* H, const void* /*reserved*/,
                                const uint16_t* rows, const uint16_t* cols, uint16_t overLapSize[6],
                                uint8_t margin, uint8_t maskOff) {
    return Agreement<Form::All>(first, second, firstMask, secondMask, H, rows, cols, overLapSize, margin, maskOff);
}

uint16_t ZvGetUniformRegSizeSmall(const uint64_t* first, const uint64_t* second, const uint8_t* firstMask,
                                  const uint8_t* secondMask, const ST_HMatrix* H, const void* /*reserved*/,
                                  const uint16_t* rows, const uint16_t* cols, uint16_t overLapSize[6],
                                  uint8_t margin, uint8_t maskOff) {
    return Agreement<Form::Small>(first, second, firstMask, secondMask, H, rows, cols, overLapSize, margin,
                     maskOff);
}

uint16_t ZvGetUniformRegSize(const uint64_t* first, const uint64_t* second, const ST_HMatrix* H,
                             const uint16_t* wordCount, const uint16_t* r0, const uint16_t* c0, uint16_t R,
                             const uint16_t* rows, const uint16_t* cols, int16_t* mappedCount) {
    if (first == nullptr || second == nullptr || H == nullptr || wordCount == nullptr || r0 == nullptr ||
        c0 == nullptr || rows == nullptr || cols == nullptr || mappedCount == nullptr ||
        static_cast<uint32_t>(*r0) * *c0 > static_cast<uint32_t>(*rows) * *cols ||
        static_cast<uint32_t>(*rows) * *cols > kMaxPixels) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetUniformRegSize...input error\n");
        return ZV_AGREE_FAIL;
    }
    const int32_t nr = *rows;
    const int32_t nc = *cols;
    const uint32_t words = *wordCount;
    const float* m = H->m;
    uint16_t count = 0;
    uint16_t s = 0;
    // Window positions outside the map drop out; clipping first keeps a wide
    // radius from walking empty space.
    const int32_t y0 = *r0 - static_cast<int32_t>(R) < 0 ? 0 : *r0 - static_cast<int32_t>(R);
    const int32_t y1 = *r0 + static_cast<int32_t>(R) > nr ? nr : *r0 + static_cast<int32_t>(R);
    const int32_t x0 = *c0 - static_cast<int32_t>(R) < 0 ? 0 : *c0 - static_cast<int32_t>(R);
    const int32_t x1 = *c0 + static_cast<int32_t>(R) > nc ? nc : *c0 + static_cast<int32_t>(R);
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            int32_t mx = 0;
            int32_t my = 0;
            if (!RoundCoord(m[0] * fx + m[1] * fy + m[2], &mx) || !RoundCoord(m[3] * fx + m[4] * fy + m[5], &my))
                continue;
            if (mx < 0 || mx >= nc || my < 0 || my >= nr) continue;
            count = static_cast<uint16_t>(count + 1);
            const uint32_t iA = static_cast<uint16_t>(mx + nc * my);
            const uint32_t iB = static_cast<uint16_t>(x + nc * y);
            if ((iA >> 6) >= words || (iB >> 6) >= words) {
                ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetBitValue...!pArr || index >= arrLen\n");
                ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetUniformRegSize...ZvGetBitValue != 0\n");
                *mappedCount = static_cast<int16_t>(count);
                return ZV_AGREE_FAIL;
            }
            if (WordBit(first, iA) == WordBit(second, iB)) s = static_cast<uint16_t>(s + 1);
        }
    }
    *mappedCount = static_cast<int16_t>(count);
    return s;
}

}  // extern "C"
