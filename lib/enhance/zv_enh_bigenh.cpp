/*
 * Enhances a grey image by averaging each half-size pixel with distant pixels whose surroundings
 * look alike, then stretching the result and doubling it back. ZvImageEnhanceBig runs this twice
 * on its working copy R: the first result is normalised and blended into R, the second goes to the
 * output. ZvTextureRepair compares patches on the guide plane but averages the data plane,
 * collecting weights and weighted sums in padded planes until a final division. Resize, Upsample
 * and Stretch do the work behind the checked exported versions.
 */
#include "enhance/zv_enh_bigenh.h"

#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "enhance/zv_enh_dirnorm.h"
#include "enhance/zv_enh_nlm.h"
#include "enhance/zv_enh_prethresh.h"
#include "quality/zv_scratch.h"

using zvq::Scratch;

namespace {

void Resize(const uint16_t* src, int32_t sr, int32_t sc, int32_t dr, int32_t dc, uint16_t* dst) {
    auto axis = [](int32_t j, int32_t s, int32_t d, int32_t* idx, int32_t* frac) {
        // L is the source position of the centre of output pixel j, in 1/4096 pixel. Shrinking 4
        // to 2, j = 0 gives 2048 * 4 / 2 - 2048 = 2048, halfway between pixels 0 and 1.
        const int64_t L = ((int64_t)j * 4096 + 2048) * s / d - 2048;
        if (L < 0) {
            *idx = 0;
            *frac = 0;
            return;
        }
        const int64_t whole = L >> 12;
        // Past the last pair, the full weight on the second partner lands on the last pixel.
        // Enlarging 2 to 4, j = 3 gives L = 5120, so idx is 0 and frac 4096, which reads pixel 1.
        if (whole > s - 2) {
            // A single line has no partner: stay on it.
            *idx = s >= 2 ? s - 2 : 0;
            *frac = s >= 2 ? 4096 : 0;
        } else {
            *idx = (int32_t)whole;
            *frac = (int32_t)(L & 0xfff);
        }
    };
    for (int32_t j = 0; j < dr; ++j) {
        int32_t r, fy;
        axis(j, sr, dr, &r, &fy);
        const int32_t r1 = r + 1 < sr ? r + 1 : r;
        for (int32_t k = 0; k < dc; ++k) {
            int32_t c, fx;
            axis(k, sc, dc, &c, &fx);
            const int32_t c1 = c + 1 < sc ? c + 1 : c;
            const int64_t a = src[(size_t)r * sc + c], b = src[(size_t)r * sc + c1];
            const int64_t e = src[(size_t)r1 * sc + c], f = src[(size_t)r1 * sc + c1];
            // The four weights add up to 4096 * 4096 = 2^24, so 0x800000 rounds to nearest. A
            // 16-bit level times 2^24 needs the 64-bit operands.
            const int64_t v = ((4096 - fx) * (a * (4096 - fy) + fy * e) + fx * (b * (4096 - fy) + fy * f) + 0x800000) >> 24;
            dst[(size_t)j * dc + k] = (uint16_t)v;
        }
    }
}

void Upsample(const uint16_t* half, int32_t hr, int32_t hc, int32_t rows, int32_t cols, uint16_t* dst) {
    for (int32_t m = 0; m < rows; ++m) {
        // The next half row is held at the last one. With rows = 4 and hr = 2, row 3 would want
        // half row 2 and averages row 1 with itself instead.
        const int32_t m1 = (m + 1) / 2 < hr - 1 ? (m + 1) / 2 : hr - 1;
        for (int32_t n = 0; n < cols; ++n) {
            const int32_t c1 = (n + 1) / 2 < hc - 1 ? (n + 1) / 2 : hc - 1;
            auto H = [&](int32_t y, int32_t x) { return (uint32_t)half[(size_t)y * hc + x]; };
            uint32_t v;
            if ((m & 1) == 0 && (n & 1) == 0)
                v = H(m / 2, n / 2);
            else if ((m & 1) == 0)
                v = (H(m / 2, (n - 1) / 2) + H(m / 2, c1)) >> 1;
            else if ((n & 1) == 0)
                v = (H((m - 1) / 2, n / 2) + H(m1, n / 2)) >> 1;
            else
                v = (H((m - 1) / 2, (n - 1) / 2) + H((m - 1) / 2, c1) + H(m1, (n - 1) / 2) + H(m1, c1)) >> 2;
            dst[(size_t)m * cols + n] = (uint16_t)v;
        }
    }
}

void Stretch(const uint16_t* src, size_t n, uint16_t* dst) {
    uint16_t lo = 65535, hi = 0;
    for (size_t i = 0; i < n; ++i) {
        if (src[i] < lo) lo = src[i];
        if (src[i] > hi) hi = src[i];
    }
    // In a flat plane the numerators below are all 0, so the divisor 255 just avoids a division by
    // zero. Both extremes are known before the first write, which is why dst may be src.
    const uint32_t range = lo < hi ? (uint32_t)(hi - lo) : 255u;
    for (size_t i = 0; i < n; ++i) dst[i] = (uint16_t)((uint32_t)(src[i] - lo) * 255u / range);
}

}  // namespace

extern "C" {

int32_t ZvPadReflect7_16s(const int16_t* src, int32_t rows, int32_t cols, int16_t* padded) {
    return ZvSymmetricPad_16u(reinterpret_cast<const uint16_t*>(src), rows, cols, 7, 7,
                              reinterpret_cast<uint16_t*>(padded)) == 0
               ? 0
               : -1;
}

void ZvSquaredDiff_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t stride,
                       int32_t* out) {
    if (a == nullptr || b == nullptr || out == nullptr || rows <= 0 || cols <= 0 || stride < cols) return;
    for (size_t y = 0; y < (size_t)rows; ++y)
        for (size_t x = 0; x < (size_t)cols; ++x) {
            const size_t i = y * (size_t)stride + x;
            // The square fits 32 bits for differences of up to 46340, far above what grey levels
            // of 0..255 need.
            const int32_t d = (int32_t)a[i] - (int32_t)b[i];
            out[i] = d * d;
        }
}

int32_t ZvResizeBilinear_16u(const uint16_t* src, int32_t srcRows, int32_t srcCols, int32_t dstRows,
                             int32_t dstCols, int16_t* dst) {
    if (src == nullptr || dst == nullptr || srcRows < 1 || srcCols < 1 || dstRows < 1 || dstCols < 1) return -1;
    Resize(src, srcRows, srcCols, dstRows, dstCols, reinterpret_cast<uint16_t*>(dst));
    return 0;
}

int32_t ZvUpsample2x_16u(const uint16_t* half, int32_t halfRows, int32_t halfCols, int32_t rows, int32_t cols,
                         int16_t* dst) {
    if (half == nullptr || dst == nullptr || rows < 1 || cols < 1 || halfRows < (rows + 1) / 2 ||
        halfCols < (cols + 1) / 2)
        return -1;
    Upsample(half, halfRows, halfCols, rows, cols, reinterpret_cast<uint16_t*>(dst));
    return 0;
}

int32_t ZvMinMaxStretch_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    Stretch(src, (size_t)rows * (size_t)cols, dst);
    return 0;
}

int32_t ZvBlendEnhance_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, uint16_t* dst) {
    if (a == nullptr || b == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const size_t n = (size_t)rows * (size_t)cols;
    // Shares of 65 % and 35 %, rounded: a = 100 and b = 200 give 2710 / 20 = 135. Each pixel
    // depends on its own position alone, so dst may be a, as ZvImageEnhanceBig uses it.
    for (size_t i = 0; i < n; ++i) dst[i] = (uint16_t)((13u * a[i] + 7u * b[i] + 10u) / 20u);
    return 0;
}

int32_t ZvTextureRepair(const uint16_t* data, const uint16_t* guide, int32_t rows, int32_t cols, uint16_t* dst,
                        int32_t unused) {
    (void)unused;
    if (data == nullptr || guide == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const size_t C = (size_t)cols + 14, R = (size_t)rows + 14, B = R * C;
    const size_t IC = (size_t)cols + 15, IR = (size_t)rows + 15;
    Scratch<uint16_t> D(B), G(B);
    Scratch<uint32_t> sw(B), swv(B);
    Scratch<int32_t> diff(B), weight(B), integral(IR * IC);
    if (!D || !G || !sw || !swv || !diff || !weight || !integral) return -1;
    ZvPadReflect7_16s(reinterpret_cast<const int16_t*>(data), rows, cols, reinterpret_cast<int16_t*>(D.get()));
    ZvPadReflect7_16s(reinterpret_cast<const int16_t*>(guide), rows, cols, reinterpret_cast<int16_t*>(G.get()));
    for (size_t p = 0; p < B; ++p) {
        // Each pixel starts with its own value at weight 3, so the final division never meets a
        // zero weight, even where no partner is found.
        sw[p] = 3;
        swv[p] = 3u * D[p];
    }
    for (int32_t u = -20; u <= 20; ++u)
        for (int32_t i = -20; i <= 20; ++i) {
            // Keeps offsets pointing down that leave the near square: (5, 3) is skipped, (5, 12)
            // and (11, 0) are used. Upward offsets need no turn of their own, because each pair is
            // credited to both of its pixels below.
            if (!(u > 0 && (u > 10 || i > 10 || i < -10))) continue;
            // Region: pixels whose partner p + (u, i) is an image pixel too.
            const int32_t y0 = 7, y1 = rows + 6 - u;
            const int32_t x0 = i < 0 ? 7 - i : 7, x1 = i > 0 ? cols + 6 - i : cols + 6;
            if (y1 < y0 || x1 < x0) continue;
            // A negative i wraps in size_t, but the sum comes out right: u is at least 1, and the
            // region test above has already left only planes wider than |i|.
            const size_t shift = (size_t)u * C + (size_t)(ptrdiff_t)i;
            const size_t corner = (size_t)(y0 - 7) * C + (size_t)(x0 - 7);
            if (G[corner] == 0 || G[corner + shift] == 0) continue;
            // Squared guide differences over the region grown by 7.
            const int32_t gr = y1 - y0 + 15, gc = x1 - x0 + 15;
            ZvSquaredDiff_16u(G.get() + corner, G.get() + corner + shift, gr, gc, (int32_t)C, diff.get() + corner);
            // Integral of the grown block, packed (gc + 1 wide).
            {
                // The buffer is reused with another row width for each offset, so its zero top row
                // and left column must be set again each time.
                const size_t W1 = (size_t)gc + 1;
                std::memset(integral.get(), 0, W1 * sizeof(int32_t));
                for (size_t y = 0; y < (size_t)gr; ++y) {
                    integral[(y + 1) * W1] = 0;
                    int32_t run = 0;
                    for (size_t x = 0; x < (size_t)gc; ++x) {
                        run += diff[corner + y * C + x];
                        integral[(y + 1) * W1 + x + 1] = run + integral[y * W1 + x + 1];
                    }
                }
                for (int32_t y = y0; y <= y1; ++y)
                    for (int32_t x = x0; x <= x1; ++x) {
                        const size_t ly = (size_t)(y - y0), lx = (size_t)(x - x0);
                        // Four corners give the sum over the 15x15 patch centred on (y, x),
                        // whatever its size. J is that sum divided by the 225 pixels, with 112
                        // added for rounding.
                        const int32_t Q = integral[(ly + 15) * W1 + lx + 15] - integral[ly * W1 + lx + 15] -
                                          integral[(ly + 15) * W1 + lx] + integral[ly * W1 + lx];
                        const int32_t J = (Q + 112) / 225;
                        // A mean difference of 1000 reads entry (256000 + 800) / 1600 = 160. The
                        // largest one accepted, 3199, reads entry 512, so the table must reach
                        // that far.
                        weight[(size_t)y * C + (size_t)x] = J < 3200 ? gZvNlmWeightTable[(J * 256 + 800) / 1600] : 0;
                    }
            }
            const size_t start = (size_t)y0 * C + (size_t)x0;
            if (D[start + shift] == 0) continue;
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) {
                    const size_t p = (size_t)y * C + (size_t)x;
                    const uint32_t w = (uint32_t)weight[p];
                    if (w == 0) continue;
                    sw[p] += w;
                    swv[p] += w * D[p + shift];
                    sw[p + shift] += w;
                    swv[p + shift] += w * D[p];
                }
        }
    for (size_t y = 0; y < (size_t)rows; ++y)
        for (size_t x = 0; x < (size_t)cols; ++x) {
            const size_t p = (y + 7) * C + x + 7;
            const uint32_t W = sw[p];
            uint32_t V = swv[p];
            // The result is 256 times the weighted mean. Up to W = 65536, V * 256 fits 32 bits for
            // levels of 0..255 (65536 * 255 * 256 = 4278190080); above that, W is divided by 256
            // instead. W = 100 and V = 5000, a mean of 50, give 12800.
            if (W > 65536)
                V = (V + W / 512) / (W / 256);
            else
                V = (V * 256 + W / 2) / W;
            dst[y * (size_t)cols + x] = (uint16_t)V;
        }
    return 0;
}

int32_t ZvImageEnhanceBig(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0) return -1;
    const int32_t hr = (rows + 1) / 2, hc = (cols + 1) / 2;
    const size_t N = (size_t)rows * (size_t)cols, HN = (size_t)hr * (size_t)hc;
    Scratch<uint16_t> R(N), S(N), Rh(HN), Sh(HN), T(HN), P(N);
    if (!R || !S || !Rh || !Sh || !T || !P) return -2;
    std::memcpy(R.get(), src, N * sizeof(uint16_t));
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (ZvWhiteStrech(R.get(), rows, cols, 15, S.get()) != 0) return -3;
        Resize(R.get(), rows, cols, hr, hc, Rh.get());
        Resize(S.get(), rows, cols, hr, hc, Sh.get());
        ZvCostTimer t;
        ZvCostBegin(&t);
        if (ZvTextureRepair(Rh.get(), Sh.get(), hr, hc, T.get(), 7) != 0) return -5;
        ZV_LIB_COST_END(&t, "%s...ZvTextureRepair cost time = %d ms\n", "ZvImageEnhanceBig");
        // Brings the repair's 256-fold scale back to 0..255 before the doubling.
        Stretch(T.get(), HN, T.get());
        Upsample(T.get(), hr, hc, rows, cols, P.get());
        // R is the only plane carried into the second pass. That pass skips normalising and
        // blending, so the output is the repaired plane itself.
        if (pass == 0) {
            int16_t* p16 = reinterpret_cast<int16_t*>(P.get());
            if (ZvDirectionalNormalize(p16, rows, cols, p16) != 0) return -8;
            ZvBlendEnhance_16u(R.get(), P.get(), rows, cols, R.get());
        }
    }
    // The doubling copies every half-size value, so P already spans 0..255, or is all 0 when flat,
    // and this stretch comes down to a copy into dst.
    Stretch(P.get(), N, dst);
    return 0;
}

}  // extern "C"
