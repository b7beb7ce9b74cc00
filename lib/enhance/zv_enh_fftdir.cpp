#include "enhance/zv_enh_fftdir.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "enhance/zv_enh_orient.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_fft.h"
#include "toolkit/zv_fftfilter.h"
#include "toolkit/zv_fixconv.h"
#include "toolkit/zv_integral.h"
#include "toolkit/zv_stats.h"

using zvq::Scratch;

namespace {

// Second differences across rows (K0) and along one diagonal (K2); K1 and
// K3 are their transpose and mirror.
const int8_t kK0[49] = {
    1,  3,  5,  7,   5,   3,  1,   //
    0,  0,  0,  0,   0,   0,  0,   //
    0,  0,  0,  0,   0,   0,  0,   //
    -2, -6, -10, -14, -10, -6, -2, //
    0,  0,  0,  0,   0,   0,  0,   //
    0,  0,  0,  0,   0,   0,  0,   //
    1,  3,  5,  7,   5,   3,  1,
};
const int8_t kK2[49] = {
    -2, 0,  0,   7,   0,   0,  9,  //
    0,  -6, 0,   0,   5,   0,  0,  //
    0,  0,  -10, 0,   0,   3,  0,  //
    1,  0,  0,   -14, 0,   0,  1,  //
    0,  3,  0,   0,   -10, 0,  0,  //
    0,  0,  5,   0,   0,   -6, 0,  //
    9,  0,  0,   7,   0,   0,  -2,
};
constexpr float kScale = -0.071428575f;

void BuildKernels(float (*D)[49]) {
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            const int32_t i = y * 7 + x;
            const float delta = i == 24 ? 1.0f : 0.0f;
            D[0][i] = delta + (float)kK0[i] * kScale;
            D[1][i] = delta + (float)kK0[x * 7 + y] * kScale;
            D[2][i] = delta + (float)kK2[i] * kScale;
            D[3][i] = delta + (float)kK2[y * 7 + (6 - x)] * kScale;
        }
}

inline uint8_t Clamp8(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// 3x3 mean with a one-pixel reflect-101 border, x 0.11111111, truncated.
void Mean3x3(const uint8_t* src, size_t W, size_t H, uint8_t* dst) {
    auto m = [](long i, long n) { return (size_t)ZvReflect101Index((int32_t)i, (int32_t)n); };
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) {
            uint32_t s = 0;
            for (long dy = -1; dy <= 1; ++dy)
                for (long dx = -1; dx <= 1; ++dx) s += src[m((long)y + dy, (long)H) * W + m((long)x + dx, (long)W)];
            const float v = (float)s * 0.11111111f;
            dst[y * W + x] = v >= 255.0f ? 255 : (uint8_t)(int32_t)v;
        }
}

}  // namespace

extern "C" {

int32_t ZvFftDirectionalEnhance(const ST_Image* src, ST_Image** dst) {
    if (src == nullptr || dst == nullptr || src->imageData == nullptr || src->depth != DEPTH_8U ||
        src->width < 6 || src->height < 6 || src->width > 65535 || src->height > 65535 ||
        src->widthStep < src->width)
        return -1;
    const uint16_t W = (uint16_t)src->width, H = (uint16_t)src->height;
    if (*dst == nullptr) {
        ST_Size size{H, W};
        *dst = ZvCreateImage(&size, DEPTH_8U);
        if (*dst == nullptr) return -1;
    }
    ST_Image* out = *dst;
    if (out->imageData == nullptr || out->depth != DEPTH_8U || out->width != W || out->height != H ||
        out->widthStep < W)
        return -1;
    const size_t N = (size_t)W * H;
    Scratch<ST_Complex> a(N), b(N);
    Scratch<uint8_t> O(N), field(N), E(4 * N), T(N);
    Scratch<uint16_t> wide(N);
    Scratch<uint8_t> M(4 * N);
    if (!a || !b || !O || !field || !E || !T || !wide || !M) return -1;

    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) {
            a[y * W + x].re = (float)src->imageData[y * (size_t)src->widthStep + x];
            a[y * W + x].im = 0.0f;
        }
    if (ZvFft2D(a.get(), H, W, 0, b.get()) != 0) return -1;
    // Weak components: below half the mean magnitude.
    double total = 0.0;
    for (size_t i = 0; i < N; ++i) total += std::sqrt((double)b[i].re * b[i].re + (double)b[i].im * b[i].im);
    const double half = total / (double)N * 0.5;
    for (size_t i = 0; i < N; ++i)
        if (std::sqrt((double)b[i].re * b[i].re + (double)b[i].im * b[i].im) < half) b[i].re = b[i].im = 0.0f;
    // Elliptic low-pass around the centred zero frequency.
    ZvFftShift(b.get(), H, W);
    const int64_t cy = H / 2, cx = W / 2;
    const int64_t ea = (int64_t)(0.8 * (double)(H >> 1)), eb = (int64_t)(0.8 * (double)(W >> 1));
    for (int64_t i = 0; i < H; ++i)
        for (int64_t j = 0; j < W; ++j) {
            const bool outside = i < cy - ea || i > cy + ea || j < cx - eb || j > cx + eb ||
                                 (i - cy) * (i - cy) * eb * eb + (j - cx) * (j - cx) * ea * ea > ea * ea * eb * eb;
            if (outside) b[(size_t)i * W + (size_t)j].re = b[(size_t)i * W + (size_t)j].im = 0.0f;
        }
    ZvIfftShift(b.get(), H, W);
    if (ZvFft2D(b.get(), H, W, 1, a.get()) != 0) return -1;
    for (size_t i = 0; i < N; ++i) {
        const float v = a[i].re;
        O[i] = v >= 255.0f ? 255 : v <= 0.0f ? 0 : (uint8_t)(int32_t)v;
    }
    ZvHistPercentStretch(O.get(), W, H, 0.01f, O.get());

    for (size_t i = 0; i < N; ++i) wide[i] = (uint16_t)(O[i] * 256u);
    if (ZvOrientField_16u(wide.get(), H, W, 3, field.get()) != 0) return -1;

    float D[4][49];
    BuildKernels(D);
    for (int32_t k = 0; k < 4; ++k) {
        if (ZvConvole(O.get(), W, H, D[k], 7, 7, T.get()) != 0) return -1;
        Mean3x3(T.get(), W, H, E.get() + (size_t)k * N);
    }
    const uint8_t *E0 = E.get(), *E1 = E0 + N, *E2 = E1 + N, *E3 = E2 + N;
    for (size_t i = 0; i < N; ++i) {
        const int32_t o = field[i];
        int32_t d;
        if (o >= 30 && o <= 60)
            d = (int32_t)E3[i] - E2[i];
        else if (o >= 61 && o <= 119)
            d = (int32_t)E1[i] - E0[i];
        else if (o >= 120 && o <= 150)
            d = (int32_t)E2[i] - E3[i];
        else
            d = (int32_t)E0[i] - E1[i];
        const float v = (float)d * 0.3f + (float)O[i];
        O[i] = v >= 255.0f ? 255 : v <= 0.0f ? 0 : (uint8_t)(int32_t)v;
    }
    for (int32_t r = 2; r <= 5; ++r)
        if (ZvIntegralBoxMean_u8(O.get(), W, H, r, r, M.get() + (size_t)(r - 2) * N) != 0) return -1;
    const uint8_t *M2 = M.get(), *M3 = M2 + N, *M4 = M3 + N, *M5 = M4 + N;
    for (size_t i = 0; i < N; ++i)
        O[i] = Clamp8((int32_t)O[i] + 2 * ((int32_t)M3[i] - M5[i]) + (int32_t)M2[i] - M4[i]);
    for (size_t y = 0; y < H; ++y) std::memcpy(out->imageData + y * (size_t)out->widthStep, O.get() + y * W, W);
    return 0;
}

}  // extern "C"
