/*
 * Smooths a 16-bit plane by averaging pixels whose surroundings look alike, and offers the steps
 * on the way as exported functions. ZvNlmDenoise drives the chain: a locally normalised guide is
 * built at full size, plane and guide are halved together, the filter weighs pixels by guide
 * similarity, and the result is stretched, enlarged and stretched again. Window sums, both for the
 * local statistics and for the patch distances, come from summed-area tables, so their cost does
 * not depend on the window or patch size. Scratch planes are allocated per call and checked before
 * use; the only shared data is the constant weight table.
 */
#include "enhance/zv_enh_nlm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_simd.h"
#include "enhance/zv_enh_percentile.h"
#include "enhance/zv_enh_scratch.h"
#include "toolkit/zv_bilinear.h"

using zve::Area;
using zve::Buf;

// NlmFilter indexes this with the patch distance scaled so that the divisor lands on 256. A
// distance equal to the divisor gives entry 256, weight 94; a perfect match gives entry 0, weight
// 256. Both callers set the limit to twice the divisor, so the index stays at or below 512.
// Raising a limit beyond that ratio must keep the index under 1024.
extern "C" const int32_t gZvNlmWeightTable[1024] = {
    256, 255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241,
    240, 240, 239, 238, 237, 236, 235, 234, 233, 232, 231, 230, 229, 229, 228, 227,
    226, 225, 224, 223, 222, 222, 221, 220, 219, 218, 217, 216, 216, 215, 214, 213,
    212, 211, 211, 210, 209, 208, 207, 207, 206, 205, 204, 203, 203, 202, 201, 200,
    199, 199, 198, 197, 196, 196, 195, 194, 193, 192, 192, 191, 190, 190, 189, 188,
    187, 187, 186, 185, 184, 184, 183, 182, 182, 181, 180, 179, 179, 178, 177, 177,
    176, 175, 175, 174, 173, 173, 172, 171, 171, 170, 169, 169, 168, 167, 167, 166,
    165, 165, 164, 163, 163, 162, 161, 161, 160, 160, 159, 158, 158, 157, 156, 156,
    155, 155, 154, 153, 153, 152, 152, 151, 150, 150, 149, 149, 148, 148, 147, 146,
    146, 145, 145, 144, 144, 143, 142, 142, 141, 141, 140, 140, 139, 139, 138, 138,
    137, 136, 136, 135, 135, 134, 134, 133, 133, 132, 132, 131, 131, 130, 130, 129,
    129, 128, 128, 127, 127, 126, 126, 125, 125, 124, 124, 123, 123, 122, 122, 121,
    121, 120, 120, 120, 119, 119, 118, 118, 117, 117, 116, 116, 115, 115, 114, 114,
    114, 113, 113, 112, 112, 111, 111, 111, 110, 110, 109, 109, 108, 108, 108, 107,
    107, 106, 106, 105, 105, 105, 104, 104, 103, 103, 103, 102, 102, 101, 101, 101,
    100, 100, 99, 99, 99, 98, 98, 98, 97, 97, 96, 96, 96, 95, 95, 95,
    94, 94, 93, 93, 93, 92, 92, 92, 91, 91, 91, 90, 90, 90, 89, 89,
    88, 88, 88, 87, 87, 87, 86, 86, 86, 85, 85, 85, 84, 84, 84, 83,
    83, 83, 82, 82, 82, 82, 81, 81, 81, 80, 80, 80, 79, 79, 79, 78,
    78, 78, 77, 77, 77, 77, 76, 76, 76, 75, 75, 75, 75, 74, 74, 74,
    73, 73, 73, 72, 72, 72, 72, 71, 71, 71, 71, 70, 70, 70, 69, 69,
    69, 69, 68, 68, 68, 68, 67, 67, 67, 67, 66, 66, 66, 65, 65, 65,
    65, 64, 64, 64, 64, 63, 63, 63, 63, 62, 62, 62, 62, 62, 61, 61,
    61, 61, 60, 60, 60, 60, 59, 59, 59, 59, 58, 58, 58, 58, 58, 57,
    57, 57, 57, 56, 56, 56, 56, 56, 55, 55, 55, 55, 55, 54, 54, 54,
    54, 53, 53, 53, 53, 53, 52, 52, 52, 52, 52, 51, 51, 51, 51, 51,
    50, 50, 50, 50, 50, 49, 49, 49, 49, 49, 48, 48, 48, 48, 48, 48,
    47, 47, 47, 47, 47, 46, 46, 46, 46, 46, 46, 45, 45, 45, 45, 45,
    44, 44, 44, 44, 44, 44, 43, 43, 43, 43, 43, 43, 42, 42, 42, 42,
    42, 42, 41, 41, 41, 41, 41, 41, 41, 40, 40, 40, 40, 40, 40, 39,
    39, 39, 39, 39, 39, 38, 38, 38, 38, 38, 38, 38, 37, 37, 37, 37,
    37, 37, 37, 36, 36, 36, 36, 36, 36, 36, 35, 35, 35, 35, 35, 35,
    35, 35, 34, 34, 34, 34, 34, 34, 34, 33, 33, 33, 33, 33, 33, 33,
    33, 32, 32, 32, 32, 32, 32, 32, 32, 31, 31, 31, 31, 31, 31, 31,
    31, 30, 30, 30, 30, 30, 30, 30, 30, 30, 29, 29, 29, 29, 29, 29,
    29, 29, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 27, 27, 27, 27,
    27, 27, 27, 27, 27, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 25,
    25, 25, 25, 25, 25, 25, 25, 25, 25, 24, 24, 24, 24, 24, 24, 24,
    24, 24, 24, 24, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 23, 22,
    22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 21, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 20, 20, 20, 20, 20, 20, 20, 20, 20,
    20, 20, 20, 20, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
    19, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 17,
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 14,
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
    14, 14, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9, 9, 9, 9,
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    9, 9, 9, 9, 9, 9, 9, 9, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 0,
};

namespace {

// floor(sqrt(v)) for v >= 0, exact for every 64-bit value.
int64_t ISqrt(int64_t v) {
    if (v <= 0) return 0;
    // The double estimate can be off for large v, because values above 2^53 are rounded on
    // conversion, so the two loops below correct it. They compare s with v / s instead of s * s
    // with v, which cannot overflow. For v = 24 the estimate 4 stands: 4 > 6 is false and 5 <= 4
    // is false.
    int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (s > 0 && s > v / s) --s;
    while ((s + 1) <= v / (s + 1)) ++s;
    return s;
}

// Each entry is the running sum of its own row plus the entry straight above. The 2 x 2 input 1 2
// / 3 4 gives the rows 0 0 0, 0 1 3 and 0 4 10. dst needs (rows + 1) * (cols + 1) entries and must
// not overlap src.
void IntegralU32(const int32_t* src, int32_t rows, int32_t cols, int32_t* dst) {
    const size_t w = static_cast<size_t>(cols) + 1;
    for (size_t x = 0; x < w; ++x) dst[x] = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t* line = src + static_cast<size_t>(y) * static_cast<size_t>(cols);
        int32_t* prev = dst + static_cast<size_t>(y) * w;
        int32_t* cur = prev + w;
        cur[0] = 0;
        // The sum runs in unsigned arithmetic because wrapping is defined there; a signed overflow
        // would not be.
        uint32_t run = 0;
        for (int32_t x = 0; x < cols; ++x) {
            run += static_cast<uint32_t>(line[x]);
            cur[x + 1] = static_cast<int32_t>(run + static_cast<uint32_t>(prev[x + 1]));
        }
    }
}

// Sum of the rectangle rows y0..y1, columns x0..x1 (inclusive) of the table.
inline uint32_t BoxSum(const int32_t* I, int32_t cols, int32_t y0, int32_t x0, int32_t y1, int32_t x1) {
    // The table is one column wider than the source, so cols is the source width here. Entry (r,
    // c) covers the rows above r and the columns left of c, hence the + 1 on the inclusive far
    // corner. In the table 0 0 0 / 0 1 3 / 0 4 10, the single pixel (1, 1) is 10 - 3 - 4 + 1 = 4.
    // Callers must pass corners already clipped to the source.
    const size_t w = static_cast<size_t>(cols) + 1;
    const uint32_t a = static_cast<uint32_t>(I[static_cast<size_t>(y1 + 1) * w + static_cast<size_t>(x1 + 1)]);
    const uint32_t b = static_cast<uint32_t>(I[static_cast<size_t>(y0) * w + static_cast<size_t>(x1 + 1)]);
    const uint32_t c = static_cast<uint32_t>(I[static_cast<size_t>(y1 + 1) * w + static_cast<size_t>(x0)]);
    const uint32_t d = static_cast<uint32_t>(I[static_cast<size_t>(y0) * w + static_cast<size_t>(x0)]);
    return a - b - c + d;
}

// Window statistics of the valid pixels: mean256 and dev256 per pixel from
// the integrals of value, value^2 and the valid count.
void MeanDevFromIntegrals(const int32_t* Iv, const int32_t* Iq, const int32_t* Ic, int32_t rows, int32_t cols,
                          int32_t t, int32_t* mean256, int32_t* dev256) {
    for (int32_t y = 0; y < rows; ++y) {
        // The window is clipped at the image sides, so border pixels use fewer samples; dividing
        // by the count F rather than by a fixed area keeps their mean right.
        const int32_t y0 = std::max(0, y - t), y1 = std::min(rows - 1, y + t);
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t x0 = std::max(0, x - t), x1 = std::min(cols - 1, x + t);
            // F is the number of valid pixels, G their sum and Q the sum of their squares. Q is
            // only exact while the window's squares add up to less than 2^32.
            const int64_t F = BoxSum(Ic, cols, y0, x0, y1, x1);
            const int64_t G = BoxSum(Iv, cols, y0, x0, y1, x1);
            const int64_t Q = BoxSum(Iq, cols, y0, x0, y1, x1);
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
            // With no valid pixel there is nothing to divide by. The deviation becomes 1 rather
            // than 0 because ZvLocalNormalize_16u divides by it.
            if (F == 0) {
                mean256[i] = 0;
                dev256[i] = 1;
                continue;
            }
            mean256[i] = static_cast<int32_t>((256 * G + F / 2) / F);
            // This is the variance computed in integers, with + 1 in the divisor, which lowers it
            // noticeably only for small counts. For the values 10 and 20, F = 2, G = 30 and Q =
            // 500: the mean is 3840 (15 * 256), var = 100 / 5 = 20, and the deviation is 4 * 256 =
            // 1024.
            const int64_t var = (F * Q - G * G) / (F * F + 1);
            // The root is cut to a whole grey level before scaling, so the deviation is either 1
            // or a multiple of 256.
            dev256[i] = var < 1 ? 1 : static_cast<int32_t>(ISqrt(var) * 256);
        }
    }
}

// The window statistics of `ZvLocalMeanDev_16u` into caller arrays; -3 when
// the integrals cannot be had.
int32_t LocalMeanDev(const uint16_t* v, const uint8_t* mask, int32_t rows, int32_t cols, int32_t window,
                     int32_t* mean256, int32_t* dev256, int32_t* tmpA, int32_t* tmpB, int32_t* tmpC) {
    // tmpA and tmpB may be the same arrays as mean256 and dev256. That works because the three
    // tables are complete before MeanDevFromIntegrals writes its first result; keep that order.
    const size_t n = Area(rows, cols);
    for (size_t i = 0; i < n; ++i) {
        const int32_t val = mask[i] ? static_cast<int32_t>(v[i]) : 0;
        tmpA[i] = val;
        // Squared as unsigned, since 65535 * 65535 does not fit a signed 32-bit value but does fit
        // 32 bits.
        tmpB[i] = static_cast<int32_t>(static_cast<uint32_t>(val) * static_cast<uint32_t>(val));
        tmpC[i] = mask[i] ? 1 : 0;
    }
    const size_t ni = Area(rows + 1, cols + 1);
    Buf<int32_t> Iv(ni), Iq(ni), Ic(ni);
    if (!Iv || !Iq || !Ic) return -3;
    IntegralU32(tmpA, rows, cols, Iv.get());
    IntegralU32(tmpB, rows, cols, Iq.get());
    IntegralU32(tmpC, rows, cols, Ic.get());
    // The half width is window / 2, so 8 and 9 both cover 9 x 9 pixels.
    MeanDevFromIntegrals(Iv.get(), Iq.get(), Ic.get(), rows, cols, window / 2, mean256, dev256);
    return 0;
}

// mu -/+ 3s over the masked values; false (band 0..0) for 100 or fewer.
void ThreeSigma(const int32_t* z, const uint8_t* mask, size_t n, int64_t* lo, int64_t* hi) {
    const zve::MaskedMoments mo = zve::MomentsOf(z, mask, n);
    const int64_t k = mo.count, sum = mo.sum;
    // Sums of squared 32-bit values can pass 64 bits, so the second moment stays in 128 bits until
    // it is clamped below.
    const __int128 sq = mo.squares;
    *lo = *hi = 0;
    // The 0..0 band left here makes RobustStretch find an empty range, because its lower bound
    // cannot fall below 0 nor its upper bound rise above 0. A plane with 100 or fewer valid pixels
    // therefore becomes all 1.
    if (k <= 100) return;
    const int64_t mu = (sum + k / 2) / k;
    // The rounded mean is subtracted here, so for a narrow spread the difference can come out
    // negative. The next lines then fall back to a deviation of 1.
    const __int128 m2 = (sq + k / 2) / k - static_cast<__int128>(mu) * mu;
    const int64_t var = m2 > INT64_MAX ? INT64_MAX : (m2 < INT64_MIN ? INT64_MIN : static_cast<int64_t>(m2));
    const int64_t s = var < 1 ? 1 : ISqrt(var);
    *lo = mu - 3 * s;
    *hi = mu + 3 * s;
}

// Steps of the robust stretch: percentile points, masked extremes and the
// three-sigma band bound the range; the values become 0..255, or all 1 when
// the range is empty.
void RobustStretch(int32_t* z, const uint8_t* mask, int32_t rows, int32_t cols) {
    const size_t n = Area(rows, cols);
    int32_t hi0 = 0, lo0 = 0;
    // The helper takes the high output before the low one; swapping them would empty the range.
    ZvPercentileRange_s32(z, mask, rows, cols, &hi0, &lo0);
    // Starting the extremes inverted means a mask without valid pixels ends with lo above hi and
    // takes the flat branch.
    int64_t zmin = INT64_MAX, zmax = INT64_MIN;
    for (size_t i = 0; i < n; ++i) {
        if (!mask[i]) continue;
        zmin = std::min<int64_t>(zmin, z[i]);
        zmax = std::max<int64_t>(zmax, z[i]);
    }
    int64_t bandLo = 0, bandHi = 0;
    ThreeSigma(z, mask, n, &bandLo, &bandHi);
    // The tightest of the three estimates wins on each side, so a few outliers cannot widen the
    // range.
    const int64_t lo = std::max({static_cast<int64_t>(lo0), zmin, bandLo});
    const int64_t hi = std::min({static_cast<int64_t>(hi0), zmax, bandHi});
    if (lo < hi) {
        const int64_t d = hi - lo;
        for (size_t i = 0; i < n; ++i) {
            // Pixels outside the mask are mapped too and rely on the clamp, since they had no say
            // in the range. With lo = -4096 and hi = 4096, z = 0 gives (4096 * 255 + 4096) / 8192
            // = 128.
            const int64_t v = ((static_cast<int64_t>(z[i]) - lo) * 255 + d / 2) / d;
            z[i] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
        }
    } else {
        for (size_t i = 0; i < n; ++i) z[i] = 1;
    }
}

// (v - lo) * f truncated, f = 255 / (hi - lo) in float (0 when flat).
void Stretch255(const uint16_t* v, size_t n, uint16_t* out) {
    // The extremes are found in a full pass before anything is written, so out may be v itself.
    // For a range of 10..60 the factor is 5.1 and the value 35 becomes 127. A flat plane becomes
    // all 0.
    uint16_t lo = 65535, hi = 0;
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
    const float f = lo < hi ? 255.0f / static_cast<float>(hi - lo) : 0.0f;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(static_cast<float>(v[i] - lo) * f);
}

// The non-local-means filter with patch half size b, offsets -R..R whose
// Chebyshev length exceeds `inner`, distance limit and index divisor.
// Row y of the squared differences between the padded guide (pr x pc) and
// itself moved by (dy, dx), dy >= 0: pixel x pairs with (y + dy, x + dx)
// where that lies in the plane. The square of a difference of two 16-bit
// values fits 32 bits, so it is formed modulo 2^32 from the signed
// difference, eight pixels at a time.
void SquaredDiffRow(const uint16_t* pg, int32_t pr, int32_t pc, int32_t y, int32_t dy, int32_t dx, int32_t* out) {
    // Rows without a partner are zeroed, so that the summed-area table over the whole padded plane
    // is built from defined values.
    if (y + dy >= pr) {
        std::memset(out, 0, static_cast<size_t>(pc) * sizeof(int32_t));
        return;
    }
    const uint16_t* a = pg + static_cast<size_t>(y) * static_cast<size_t>(pc);
    const uint16_t* b = pg + static_cast<size_t>(y + dy) * static_cast<size_t>(pc);
    // Columns x0..x1 - 1 are those whose partner x + dx stays in the row. With pc = 20, dx = -3
    // gives 3..19 and dx = 3 gives 0..16.
    const int32_t x0 = std::max(0, -dx), x1 = std::min(pc, pc - dx);
    for (int32_t x = 0; x < x0 && x < pc; ++x) out[x] = 0;
    int32_t x = x0;
#if ZV_SIMD
    typedef uint16_t H8 __attribute__((vector_size(16)));
    for (; x + 8 <= x1; x += 8) {
        const auto d = __builtin_convertvector(zvsimd::Load<H8>(a + x), zvsimd::I8) -
                       __builtin_convertvector(zvsimd::Load<H8>(b + x + dx), zvsimd::I8);
        // Viewing a negative difference as unsigned leaves its square unchanged modulo 2^32: -3
        // becomes 2^32 - 3, whose square is again 9.
        const auto u = reinterpret_cast<zvsimd::U8x32>(d);
        zvsimd::Store(out + x, reinterpret_cast<zvsimd::I8>(u * u));
    }
#endif
    for (; x < x1; ++x) {
        const int32_t d = static_cast<int32_t>(a[x]) - static_cast<int32_t>(b[x + dx]);
        const uint32_t ad = static_cast<uint32_t>(d < 0 ? -d : d);
        out[x] = static_cast<int32_t>(ad * ad);
    }
    for (x = std::max(x1, 0); x < pc; ++x) out[x] = 0;
}

// Each pair of pixels is visited once, and its weight is credited to both, as the patch distance
// is the same in either direction. Results are 256 times the weighted mean, so values should not
// exceed 255 if they are to fit 16 bits. dst is written only after the last read of the inputs and
// may therefore be one of them.
int32_t NlmFilter(const uint16_t* values, const uint16_t* guide, int32_t rows, int32_t cols, int32_t b, int32_t R,
                  int32_t inner, uint32_t limit, uint32_t divisor, uint16_t* dst) {
    if (values == nullptr || guide == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    // With a border of b, the patch centred on image pixel (y, x) occupies padded rows y..y + 2b
    // and columns x..x + 2b. No patch needs clipping, and the zeros from SquaredDiffRow lie
    // outside the patches that are summed.
    const int32_t pr = rows + 2 * b, pc = cols + 2 * b;
    const size_t n = Area(rows, cols), np = Area(pr, pc);
    Buf<uint16_t> pg(np);
    Buf<int32_t> diff(np), integ(Area(pr + 1, pc + 1));
    Buf<uint32_t> wsum(n), vsum(n);
    if (!pg || !diff || !integ || !wsum || !vsum) return -2;
    ZvSymmetricPad_16u(guide, rows, cols, b, b, pg.get());
    for (size_t i = 0; i < n; ++i) {
        // A pixel starts with a small weight of its own, against 256 for a perfect match. W is
        // thus never 0, and a pixel without similar partners keeps its value: for 100, (256 * 300
        // + 1) / 3 = 25600, which is 100 * 256.
        wsum[i] = 3;
        vsum[i] = 3u * values[i];
    }
    // Offsets that reach past the image pair no pixels: the walk stops at the
    // image's sides, so the work follows the image, not the radius.
    const int32_t Ry = std::min(R, rows - 1), Rx = std::min(R, cols - 1);
    for (int32_t dy = 0; dy <= Ry; ++dy) {
        for (int32_t dx = -Rx; dx <= Rx; ++dx) {
            // Offsets to the left in the same row are the mirror images of those to the right;
            // visiting them as well would count the pairs twice.
            if (dy == 0 && dx <= 0) continue;
            // Near neighbours are left out, leaving a square ring. For R = 7 and inner = 3 it
            // holds 225 - 49 = 176 offsets, walked as 88 pairs of opposites.
            if (std::max(std::abs(dy), std::abs(dx)) <= inner) continue;
            // Squared guide differences over the padded plane, where the
            // partner also lies inside it (0 elsewhere).
            for (int32_t y = 0; y < pr; ++y)
                SquaredDiffRow(pg.get(), pr, pc, y, dy, dx, diff.get() + static_cast<size_t>(y) * static_cast<size_t>(pc));
            // One table per offset turns each patch distance into four lookups. It has to be
            // rebuilt whenever dy or dx changes.
            IntegralU32(diff.get(), pr, pc, integ.get());
            for (int32_t y = 0; y + dy < rows; ++y) {
                for (int32_t x = std::max(0, -dx); x < cols && x + dx < cols; ++x) {
                    // The distance is only meaningful while the patch sum stays below 2^32. Guide
                    // values up to 255 keep an 11 x 11 patch at 121 * 65025 = 7868025 or less.
                    const uint32_t ssd = BoxSum(integ.get(), pc, y, x, y + 2 * b, x + 2 * b);
                    if (ssd >= limit) continue;
                    const uint64_t idx = (static_cast<uint64_t>(ssd) * 256u + divisor / 2) / divisor;
                    const uint32_t wgt = static_cast<uint32_t>(gZvNlmWeightTable[idx]);
                    const size_t p = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
                    const size_t q =
                        static_cast<size_t>(y + dy) * static_cast<size_t>(cols) + static_cast<size_t>(x + dx);
                    wsum[p] += wgt;
                    wsum[q] += wgt;
                    vsum[p] += wgt * values[q];
                    vsum[q] += wgt * values[p];
                }
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const uint64_t W = wsum[i], S = vsum[i];
        // Both forms compute 256 * S / W with rounding; the first divides by W / 256 once the
        // total weight is large. The 7-pixel search tops out at 3 + 176 * 256 = 45059 and so takes
        // the second form.
        const uint64_t out = W > 65536 ? (S + W / 512) / (W / 256) : (256 * S + W / 2) / W;
        dst[i] = static_cast<uint16_t>(out);
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t ZvSymmetricPad_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t p, int32_t q, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || p < 0 || q < 0) return -1;
    // dst holds rows + 2p lines of cols + 2q values without gaps between them.
    const int32_t pc = cols + 2 * q;
    zvt::BorderCopy(zvt::BorderRule::Symmetric, src, rows, cols, p, q, rows + 2 * p, pc, static_cast<size_t>(pc), dst);
    return 0;
}

void ZvIntegral_s32(const int32_t* src, int32_t rows, int32_t cols, int32_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 0 || cols < 0) return;
    IntegralU32(src, rows, cols, dst);
}

void ZvIntegral_s32b(const int32_t* src, int32_t rows, int32_t cols, int32_t* dst) {
    ZvIntegral_s32(src, rows, cols, dst);
}

void ZvPercentileRange_s32(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                           int32_t* low) {
    if (high == nullptr || low == nullptr) return;
    *high = *low = 0;
    if (values == nullptr || mask == nullptr || rows < 1 || cols < 1) return;
    const size_t n = Area(rows, cols);
    int64_t mn = 0, mx = 0, c = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!mask[i]) continue;
        // The count doubles as the first-pixel test, so mn and mx start from a masked value and
        // not from 0.
        if (c == 0 || values[i] < mn) mn = values[i];
        if (c == 0 || values[i] > mx) mx = values[i];
        ++c;
    }
    const int64_t range = mx - mn;
    int64_t bin[400] = {};
    if (range > 0) {
        for (size_t i = 0; i < n; ++i) {
            if (!mask[i]) continue;
            // Each pixel is split between the two nearest of 400 bins by its distance to them,
            // with a total share of range. For values 0..1000, the value 500 gives t = 199500, b =
            // 199 and r = 500, hence 500 to each of bins 199 and 200. The maximum lands on bin 399
            // with r = 0.
            const int64_t t = (values[i] - mn) * 399;
            const int64_t b = std::clamp<int64_t>(t / range, 0, 399);
            const int64_t r = t - b * range;
            bin[b] += range - r;
            bin[b < 399 ? b + 1 : 399] += r;
        }
    }
    // A pixel adds range to the bins, so the whole histogram weighs c * range and T is 0.5 % of
    // that. Bin numbers turn back into values through range / 399. When the masked values are all
    // equal, or there are none, range is 0 and both results are mn.
    const int64_t T = c * range / 200;
    *low = static_cast<int32_t>(mn + (zve::RisingPassBin(bin, T, 0) * range + 200) / 399);
    *high = static_cast<int32_t>(mn + (zve::FallingPassBin(bin, T, 1) * range + 200) / 399);
}

int32_t ZvLocalMeanDev_16u(const uint16_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t window,
                           int32_t* mean256, int32_t* dev256) {
    if (values == nullptr || mask == nullptr || mean256 == nullptr || dev256 == nullptr || rows < 1 || cols < 1 ||
        window < 0)
        return -1;
    const size_t n = Area(rows, cols);
    Buf<int32_t> a(n), b(n), c(n);
    if (!a || !b || !c) return -2;
    // An allocation failure inside the helper is reported with the same code as one here.
    return LocalMeanDev(values, mask, rows, cols, window, mean256, dev256, a.get(), b.get(), c.get()) == 0 ? 0 : -2;
}

void ZvMeanThreeSigma_s32(const int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols, int32_t* high,
                          int32_t* low) {
    if (high == nullptr || low == nullptr) return;
    *high = *low = 0;
    if (values == nullptr || mask == nullptr || rows < 1 || cols < 1) return;
    int64_t lo = 0, hi = 0;
    // The band can reach past the 32-bit limits, since it extends three deviations beyond the
    // mean, hence the clamps below.
    ThreeSigma(values, mask, Area(rows, cols), &lo, &hi);
    *low = static_cast<int32_t>(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX));
    *high = static_cast<int32_t>(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX));
}

int32_t ZvRobustStretch_s32(int32_t* values, const uint8_t* mask, int32_t rows, int32_t cols) {
    if (values == nullptr || mask == nullptr || rows < 1 || cols < 1) return -1;
    RobustStretch(values, mask, rows, cols);
    return 0;
}

int32_t ZvLocalNormalize_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t window, uint16_t* dst) {
    // A negative window would walk its rows backwards, out of the tables.
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || window < 0) return -1;
    const size_t n = Area(rows, cols);
    Buf<uint8_t> V(n);
    Buf<int32_t> M256(n), D256(n), Z(n);
    if (!V || !M256 || !D256 || !Z) return -2;
    // Pixels of 255 and above are kept out of the statistics and the stretch limits, yet they
    // still receive an output value.
    for (size_t i = 0; i < n; ++i) V[i] = src[i] < 255 ? 1 : 0;
    // The three result arrays carry the integral inputs until the window
    // statistics overwrite them.
    if (LocalMeanDev(src, V.get(), rows, cols, window, M256.get(), D256.get(), M256.get(), D256.get(), Z.get()) != 0)
        return -3;
    for (size_t i = 0; i < n; ++i) {
        // This is (value - mean) / deviation in units of 1/4096. With value 20, M256 = 3840 and
        // D256 = 1024 the quotient is 5120, or 1.25 deviations. A deviation of 1 can push it past
        // 32 bits, which the clamp catches.
        const int64_t num = (256 * static_cast<int64_t>(src[i]) - M256[i]) * 4096 + D256[i] / 2;
        Z[i] = static_cast<int32_t>(std::clamp<int64_t>(num / D256[i], INT32_MIN, INT32_MAX));
    }
    RobustStretch(Z.get(), V.get(), rows, cols);
    // dst is first written here, after the last read of src, so both may be the same plane.
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(Z[i]);
    return 0;
}

int32_t ZvNlmFilter_16u(const uint16_t* values, const uint16_t* guide, int32_t rows, int32_t cols, uint16_t* dst) {
    // The limits follow the patch area: 387200 / 121 and the 720000 / 225 of the variant below are
    // both 3200 per pixel. Changing a patch size means scaling both limit and divisor.
    return NlmFilter(values, guide, rows, cols, 5, 7, 3, 387200u, 193600u, dst);
}

int32_t ZvNlmFilter15_16u(const uint16_t* values, const uint16_t* guide, int32_t rows, int32_t cols,
                          int32_t radius, uint16_t* dst) {
    if (radius < 0) return -1;
    // Radius 7 searches the same ring as ZvNlmFilter_16u. Radius 0 has no offsets, so the result
    // is simply 256 times the input.
    return NlmFilter(values, guide, rows, cols, 7, radius, radius / 2, 720000u, 360000u, dst);
}

int32_t ZvNlmDenoise(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 4 || cols < 4) return -1;
    const size_t n = Area(rows, cols);
    const int32_t h = rows / 2, w = cols / 2;
    const size_t nh = Area(h, w);
    Buf<uint16_t> P(n), G(n), Ph(nh), Gh(nh), R(nh), Q(n);
    if (!P || !G || !Ph || !Gh || !R || !Q) return -2;
    std::memcpy(P.get(), src, n * sizeof(uint16_t));
    if (ZvLocalNormalize_16u(P.get(), rows, cols, 9, G.get()) != 0) return -4;
    // Plane and guide shrink through the same call, so that pixel i of one still belongs to pixel
    // i of the other.
    ZvResizeU16Bilinear(P.get(), rows, cols, Ph.get(), h, w);
    ZvResizeU16Bilinear(G.get(), rows, cols, Gh.get(), h, w);
    const int32_t rc = ZvNlmFilter_16u(Ph.get(), Gh.get(), h, w, R.get());
    if (rc != 0) return -5;
    // This removes the filter's factor of 256 and brings the half-size plane to 0..255 before it
    // is enlarged. The last stretch follows because interpolation between neighbours can narrow
    // that range.
    Stretch255(R.get(), nh, R.get());
    ZvResizeU16Bilinear(R.get(), h, w, Q.get(), rows, cols);
    Stretch255(Q.get(), n, dst);
    return 0;
}

int32_t ZvNlmDenoiseBlend_U8(uint8_t* img, int32_t rows, int32_t cols) {
    if (img == nullptr || rows < 1 || cols < 1) return -1;
    const size_t n = Area(rows, cols);
    Buf<uint16_t> D(n);
    if (!D) return -2;
    for (size_t i = 0; i < n; ++i) D[i] = img[i];
    // The plane is denoised in place, which works because ZvNlmDenoise writes dst last. Images
    // with a side below 4 are refused there and end as -3 with img unchanged.
    if (ZvNlmDenoise(D.get(), rows, cols, D.get()) != 0) return -3;
    for (size_t i = 0; i < n; ++i)
        img[i] = static_cast<uint8_t>(static_cast<float>(D[i]) * 0.35f + static_cast<float>(img[i]) * 0.65f);
    return 0;
}

void ZvRescaleF32(const float* src, int32_t rows, int32_t cols, float low, float high, float* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
    const size_t n = Area(rows, cols);
    float mn = src[0], mx = src[0];
    for (size_t i = 1; i < n; ++i) {
        mn = std::min(mn, src[i]);
        mx = std::max(mx, src[i]);
    }
    const float range = mx - mn;
    // A nearly flat plane gets a factor of 0 instead of a division by almost nothing, so its
    // pixels all become low. Otherwise 3 in a range of 2..6, mapped to 0..1, gives 1 * 1 * 0.25 =
    // 0.25.
    const float inv = static_cast<double>(range) < 1e-6 ? 0.0f : 1.0f / range;
    const float span = high - low;
    for (size_t i = 0; i < n; ++i) dst[i] = (src[i] - mn) * span * inv + low;
}

void ZvRescaleU16To255(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
    Stretch255(src, Area(rows, cols), dst);
}

}  // extern "C"
