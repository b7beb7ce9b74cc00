#include "enhance/zv_enh_lcn.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"

using zvq::Scratch;

extern "C" {

void ZvPadReplicate_8u(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t tw, int32_t th) {
    if (src == nullptr || dst == nullptr || sw < 1 || sh < 1) return;
    // A target narrower by one would give a margin of 0 (division truncates
    // toward zero) and an overrun: refuse any target smaller than the source.
    if (tw < sw || th < sh) return;
    // Equal margins; an odd spare column on the right is not filled, only
    // copied along with the edge rows.
    const int32_t mx = (tw - sw) / 2, my = (th - sh) / 2;
    zvt::BorderCopy(zvt::BorderRule::Replicate, src, sh, sw, my, mx, th, sw + 2 * mx, (size_t)tw, dst);
}

void ZvSmooth121_8u(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
    if (src == nullptr || dst == nullptr || width < 1 || height < 1 || src == dst) return;
    const size_t W = (size_t)width;
    std::memcpy(dst, src, W * (size_t)height);
    if (height <= 2 || width <= 2) return;
    for (int32_t y = 1; y < height - 1; ++y) {
        const uint8_t* a = src + (size_t)(y - 1) * W;
        const uint8_t* b = a + W;
        const uint8_t* c = b + W;
        uint8_t* o = dst + (size_t)y * W;
        for (size_t x = 1; x + 1 < W; ++x)
            o[x] = (uint8_t)((4u * b[x] + 2u * ((uint32_t)b[x - 1] + b[x + 1] + a[x] + c[x]) + a[x - 1] + a[x + 1] +
                              c[x - 1] + c[x + 1]) >> 4);
    }
}

int32_t ZvSmooth121InPlace_8u(uint8_t* image, int32_t width, int32_t height) {
    if (image == nullptr || width < 1 || height < 1) return -1;
    const size_t N = (size_t)width * (size_t)height;
    Scratch<uint8_t> copy(N);
    if (!copy) return -1;
    std::memcpy(copy.get(), image, N);
    ZvSmooth121_8u(copy.get(), image, width, height);
    return 1;
}

void ZvMinMaxStretchInPlace_8u(uint8_t* image, int32_t width, int32_t height) {
    if (image == nullptr || width < 1 || height < 1) return;
    const size_t N = (size_t)width * (size_t)height;
    uint8_t lo = 255, hi = 0;
    for (size_t i = 0; i < N; ++i) {
        if (image[i] < lo) lo = image[i];
        if (image[i] > hi) hi = image[i];
    }
    if (hi == lo) return;
    const int32_t span = hi - lo;
    for (size_t i = 0; i < N; ++i) image[i] = (uint8_t)(((int32_t)image[i] - lo) * 255 / span);
}

int32_t ZvBoxMean11_32s(int32_t* values, int32_t width, int32_t height) {
    if (values == nullptr || width < 11 || height < 11) return -1;
    const size_t W = (size_t)width, H = (size_t)height;
    // Window sums of 32-bit values need 39 bits: sums are 64-bit, the scaled
    // mean is held to the 32-bit range.
    Scratch<int64_t> work(W * H);
    if (!work) return -1;
    auto scaled = [](int64_t s) {
        const int64_t v = (s * 17) >> 11;
        return (int32_t)(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    };
    for (size_t x = 0; x < W; ++x) {
        int64_t s = 0;
        for (size_t y = 0; y < 11; ++y) s += values[y * W + x];
        work[5 * W + x] = s;
    }
    for (size_t y = 6; y + 6 <= H; ++y)
        for (size_t x = 0; x < W; ++x)
            work[y * W + x] = work[(y - 1) * W + x] - values[(y - 6) * W + x] + values[(y + 5) * W + x];
    std::memset(values, 0, W * H * sizeof(int32_t));
    for (size_t y = 5; y + 6 <= H; ++y) {
        const int64_t* w = work.get() + y * W;
        int32_t* o = values + y * W;
        int64_t s = 0;
        for (size_t x = 0; x < 11; ++x) s += w[x];
        o[5] = scaled(s);
        for (size_t x = 6; x + 6 <= W; ++x) {
            s = s - w[x - 6] + w[x + 5];
            o[x] = scaled(s);
        }
    }
    return 0;
}

int32_t ZvLocalContrastNorm_8u(uint8_t* image, int32_t width, int32_t height, float factor) {
    // A factor that is not finite gives no gain to clamp: refused.
    if (image == nullptr || width < 1 || height < 1 || !std::isfinite(factor)) return -1;
    const size_t W = (size_t)width + 10, H = (size_t)height + 10, N = W * H;
    Scratch<uint8_t> P(N), second(N);
    Scratch<int32_t> wide(N);
    if (!P || !second || !wide) return -1;
    const int32_t Wp = (int32_t)W, Hp = (int32_t)H;
    ZvPadReplicate_8u(image, width, height, P.get(), Wp, Hp);
    std::memcpy(second.get(), P.get(), N);
    ZvSmooth121_8u(second.get(), P.get(), Wp, Hp);
    ZvMinMaxStretchInPlace_8u(P.get(), Wp, Hp);

    for (size_t i = 0; i < N; ++i) wide[i] = P[i];
    if (ZvBoxMean11_32s(wide.get(), Wp, Hp) != 0) return -1;
    // A full-white window scales to 256: keep the mean at 255 instead of
    // letting the byte wrap to 0.
    for (size_t i = 0; i < N; ++i) second[i] = (uint8_t)(wide[i] > 255 ? 255 : wide[i]);
    for (size_t i = 0; i < N; ++i) wide[i] = (int32_t)P[i] * (int32_t)P[i];
    if (ZvBoxMean11_32s(wide.get(), Wp, Hp) != 0) return -1;

    const size_t n = (size_t)width * (size_t)height;
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += image[i];
    const float A = (float)total * factor / (float)n;

    for (size_t y = 5; y < (size_t)height + 5; ++y)
        for (size_t x = 5; x < (size_t)width + 5; ++x) {
            const size_t i = y * W + x;
            const int32_t m = second[i];
            // The 17/2048 scale can put the mean of squares just below the
            // squared mean in bright flat areas: read that as no deviation.
            int32_t var = wide[i] - m * m;
            if (var < 0) var = 0;
            const float d = (float)std::sqrt((double)var);
            float g = A / (d > 0.0001f ? d : 0.0001f);
            if (g > 5.0f) g = 5.0f;
            // A negative factor has no lower bound on the gain: the result is
            // held to 0..255 before it becomes an integer (0 x infinity keeps
            // the mean).
            const float fv = g * (float)((int32_t)P[i] - m) + (float)m;
            int32_t v = fv != fv ? m : fv <= 0.0f ? 0 : fv >= 255.0f ? 255 : (int32_t)fv;
            P[i] = (uint8_t)v;
        }
    for (size_t y = 0; y < (size_t)height; ++y)
        std::memcpy(image + y * (size_t)width, P.get() + (y + 5) * W + 5, (size_t)width);
    std::memcpy(second.get(), image, n);
    ZvSmooth121_8u(second.get(), image, width, height);
    return 0;
}

int32_t ZvLocalContrastNormDefault_8u(uint8_t* image, int32_t width, int32_t height) {
    return ZvLocalContrastNorm_8u(image, width, height, 0.8f);
}

}  // extern "C"
