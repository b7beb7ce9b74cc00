/*
 * Derives local means and variances by box-averaging a plane and its squares, and uses them to
 * amplify detail, smooth noise or mark busy areas. The in-place filters gather their statistics in
 * float work planes and write img only after the box filters have succeeded, ending in a rescale
 * to the byte range. The mask takes another path: its thresholded plane goes through Morph twice,
 * first shrinking and then growing, before it is copied out.
 */
#include "enhance/zv_enh_localcontrast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "enhance/zv_enh_scratch.h"
#include "toolkit/zv_boxfilter.h"
#include "toolkit/zv_gauss.h"
#include "toolkit/zv_stats.h"

using zve::Area;
using zve::Buf;

namespace {

// Needs n of at least 1, since the first value seeds both extremes.
void MinMax(const float* v, size_t n, float* lo, float* hi) {
    *lo = v[0];
    *hi = v[0];
    for (size_t i = 1; i < n; ++i) {
        *lo = std::min(*lo, v[i]);
        *hi = std::max(*hi, v[i]);
    }
}

// img = (A - lo) * 250 / (hi - lo), truncated; 0 for a flat A. lo and hi
// are taken over the finite values; +infinity reads 250, -infinity and
// values that are not numbers read 0 (never converted).
void Rescale250(const float* A, size_t n, uint8_t* img) {
    float lo = 0.0f, hi = 0.0f;
    ZvFiniteRange_32f(A, n, &lo, &hi);
    // For a range of -10 to 40 the scale is 5, so a value of 0 becomes 50 and the maximum 250.
    const float scale = static_cast<double>(hi - lo) < 1e-6 ? 0.0f : 250.0f / (hi - lo);
    for (size_t i = 0; i < n; ++i) {
        if (std::isfinite(A[i]))
            img[i] = static_cast<uint8_t>((A[i] - lo) * scale);
        else
            img[i] = A[i] > 0.0f ? 250 : 0;
    }
}

// Running extreme over 2h + 1 samples along rows, then along columns, with
// reflect-101 borders; src and dst may be the same. False when the
// intermediate plane cannot be had.
bool Morph(const uint8_t* src, int32_t rows, int32_t cols, int32_t h, bool takeMax, uint8_t* dst) {
    // The row pass is complete in tmp before dst is touched, and the column pass reads only tmp;
    // this is what lets src and dst be the same plane. The two passes together cover a square of
    // side 2h + 1.
    Buf<uint8_t> tmp(Area(rows, cols));
    if (!tmp) return false;
    auto pick = [takeMax](uint8_t a, uint8_t b) { return takeMax ? std::max(a, b) : std::min(a, b); };
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* line = src + static_cast<size_t>(y) * static_cast<size_t>(cols);
        for (int32_t x = 0; x < cols; ++x) {
            uint8_t v = line[x];
            for (int32_t d = -h; d <= h; ++d) v = pick(v, line[ZvReflect101Index(x + d, cols)]);
            tmp[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)] = v;
        }
    }
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            uint8_t v = tmp[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)];
            for (int32_t d = -h; d <= h; ++d)
                v = pick(v, tmp[static_cast<size_t>(ZvReflect101Index(y + d, rows)) * static_cast<size_t>(cols) +
                                static_cast<size_t>(x)]);
            dst[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)] = v;
        }
    return true;
}

}  // namespace

extern "C" {

int32_t ZvLocalContrastEnhance(uint8_t* img, int32_t rows, int32_t cols) {
    if (img == nullptr || rows < 1 || cols < 1) return -1;
    const size_t n = Area(rows, cols);
    Buf<float> A(n), B(n);
    Buf<uint8_t> G(n);
    if (!A || !B || !G) return -2;
    // The blur goes to a work plane: img is written only at the end, so no
    // later failure leaves it half done.
    if (ZvImgGaussianblur_v2(img, rows, cols, 0, -1.0f, 0, G.get()) != 0) return -3;
    int64_t S = 0;
    for (size_t i = 0; i < n; ++i) {
        A[i] = static_cast<float>(G[i]);
        B[i] = static_cast<float>(G[i]) * static_cast<float>(G[i]);
        S += G[i];
    }
    if (ZvImgBoxFilter(A.get(), rows, cols, 7, A.get()) != 0 || ZvImgBoxFilter(B.get(), rows, cols, 7, B.get()) != 0)
        return -4;
    // The mean is an integer division, so a true mean of 127.9 counts as 127 and gives g = 25.4.
    const float g = 0.2f * static_cast<float>(S / static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const float m = A[i];
        // Rounding in the two float means can leave a flat window slightly negative, which would
        // make the root not a number; it counts as no deviation.
        const float var = B[i] - m * m;
        const float sd = var > 0.0f ? std::sqrt(var) : 0.0f;
        const float d = std::max(1.0f, sd);
        const float v = static_cast<float>(G[i]);
        // The amplified difference is added to the pixel, not to the mean. With g = 20, d = 5,
        // mean 100 and pixel 110 the result is 4 x 10 + 110 = 150. The floor of 1 on d keeps the
        // factor from exceeding g in smooth areas.
        A[i] = (g / d) * (v - m) + v;
    }
    Rescale250(A.get(), n, img);
    return 0;
}

int32_t ZvLocalVarianceMask(const uint8_t* img, int32_t rows, int32_t cols, float a, uint8_t* mask) {
    if (img == nullptr || mask == nullptr) return -1;
    // Comparing squares avoids a root per pixel, and the sign of a has no effect.
    const float thr = a * a;
    if (rows < 10 || cols < 10) return -3;
    const size_t n = Area(rows, cols);
    Buf<uint16_t> M(n), Q(n);
    if (!M || !Q) return -2;
    for (size_t i = 0; i < n; ++i) {
        M[i] = img[i];
        // The largest square, 65025, still fits 16 bits.
        Q[i] = static_cast<uint16_t>(img[i] * img[i]);
    }
    if (ZvBoxMean9_16u(M.get(), rows, cols, 0, M.get()) != 0 || ZvBoxMean9_16u(Q.get(), rows, cols, 0, Q.get()) != 0)
        return -3;
    // The mask is written only once the clean-up buffers are had, so a
    // shortage leaves it untouched.
    Buf<uint8_t> raw(n);
    if (!raw) return -4;
    for (size_t i = 0; i < n; ++i)
        raw[i] = thr < static_cast<float>(Q[i]) - static_cast<float>(static_cast<int32_t>(M[i]) * M[i]) ? 1 : 0;
    // The erosion takes 3 pixels off each side and the dilation gives back 2, so away from the
    // borders a 9-pixel-wide area ends 7 wide, while anything narrower than 7 disappears. Swapping
    // the two steps would fill gaps instead of removing specks.
    if (!Morph(raw.get(), rows, cols, 3, false, raw.get())) return -4;
    if (!Morph(raw.get(), rows, cols, 2, true, raw.get())) return -4;
    std::copy(raw.get(), raw.get() + n, mask);
    return 0;
}

int32_t ZvLocalWienerFilter(uint8_t* img, int32_t rows, int32_t cols, int32_t k, float noise) {
    if (img == nullptr || rows < 1 || cols < 1 || !std::isfinite(noise)) return -1;
    const size_t n = Area(rows, cols);
    Buf<float> A(n), B(n);
    if (!A || !B) return -2;
    for (size_t i = 0; i < n; ++i) {
        A[i] = static_cast<float>(img[i]);
        B[i] = static_cast<float>(img[i]) * static_cast<float>(img[i]);
    }
    if (ZvImgBoxFilter(A.get(), rows, cols, k, A.get()) != 0 || ZvImgBoxFilter(B.get(), rows, cols, k, B.get()) != 0)
        return -3;
    for (size_t i = 0; i < n; ++i) {
        const float var = B[i] - A[i] * A[i];
        // A flat window without noise (0 / 0) keeps its pixel.
        float w = var / (var + noise);
        if (w != w) w = 1.0f;
        // The weight moves the pixel towards its window mean as noise outgrows the variance:
        // variance 30 and noise 10 give w = 0.75, so pixel 120 over mean 100 becomes 115.
        A[i] = (1.0f - w) * A[i] + w * static_cast<float>(img[i]);
    }
    // A negative noise can cancel the variance and make the weight infinite; Rescale250 maps such
    // results to 0 or 250 without converting them.
    Rescale250(A.get(), n, img);
    return 0;
}

int32_t ZvDiffOfBoxes_U8(uint8_t* img, int32_t rows, int32_t cols) {
    if (img == nullptr || rows < 1 || cols < 1) return -1;
    const size_t n = Area(rows, cols);
    Buf<float> A(n), B(n);
    if (!A || !B) return -2;
    for (size_t i = 0; i < n; ++i) A[i] = B[i] = static_cast<float>(img[i]);
    if (ZvImgBoxFilter(A.get(), rows, cols, 3, A.get()) != 0 || ZvImgBoxFilter(B.get(), rows, cols, 11, B.get()) != 0)
        return -3;
    for (size_t i = 0; i < n; ++i) A[i] = A[i] - B[i];
    float lo = 0.0f, hi = 0.0f;
    MinMax(A.get(), n, &lo, &hi);
    // Zero difference has no fixed output level: with lo = -20 and hi = 30 the scale is 5.08 and
    // an unchanged area lands on 101.
    const float scale =
        static_cast<double>(hi - lo) < 1e-6 ? 0.0f : static_cast<float>(254 * (1.0 / static_cast<double>(hi - lo)));
    for (size_t i = 0; i < n; ++i) img[i] = static_cast<uint8_t>((A[i] - lo) * scale);
    return 0;
}

void ZvFloatToU8Range(const float* src, int32_t rows, int32_t cols, float low, float high, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
    const size_t n = Area(rows, cols);
    float lo = 0.0f, hi = 0.0f;
    MinMax(src, n, &lo, &hi);
    // A flat source gets scale 0 and so low everywhere. Otherwise, source 0..10 with low 50 and
    // high 150 sends 4 to 90; a high below low inverts the image.
    const float scale = static_cast<double>(hi - lo) < 1e-6 ? 0.0f : (high - low) * (1.0f / (hi - lo));
    // Ranges beyond 0..255 keep the low byte of the truncated value.
    for (size_t i = 0; i < n; ++i) {
        // The limits are the outermost float values strictly inside the 32-bit integer range,
        // since converting a float beyond that range is undefined.
        const float v = std::clamp((src[i] - lo) * scale + low, -2147483520.0f, 2147483520.0f);
        dst[i] = static_cast<uint8_t>(static_cast<int32_t>(v));
    }
}

}  // extern "C"
