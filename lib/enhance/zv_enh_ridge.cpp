/*
 * Repairs ridge texture in stages that feed each other: an inverted, stretched Laplacian of
 * Gaussian, a half-size round of guided denoising, an oriented envelope normalisation mixed back
 * in, and a second denoising round that is stretched into the output. The orientation step yields
 * one direction per pixel, and the directional maxima walk along it using a shared offset table
 * built on first use. Failures travel up as negative codes, and an output plane is written only
 * after the steps that can fail have succeeded.
 */
#include "enhance/zv_enh_ridge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "enhance/zv_enh_nlm.h"
#include "enhance/zv_enh_scratch.h"
#include "toolkit/zv_bilinear.h"
#include "toolkit/zv_gauss.h"

using zve::Area;
using zve::Buf;

namespace {

// DirectionalMax takes only the first three steps; the two offset functions reach the rest.
// Offsets stay within -25..25, which int8_t holds; a value above 127 would not fit.
constexpr int32_t kSteps = 25;

// Indexed by whole degree, then by step minus one. Rows grow downward, so direction 90 points
// straight down; the opposite way is the same entry with its sign flipped.
struct DirectionTables {
    int8_t col[180][kSteps];
    int8_t row[180][kSteps];
};

// Rounds half-way values away from zero, or toward zero when asked; values
// within 1e-9 of a half count as the half (k x cos 60 and k x sin 30).
int8_t RoundStep(long double v, bool halfTowardZero) {
    const long double a = std::fabs(v);
    const long double f = a - std::floor(a);
    long double r;
    // At 60 degrees k = 3 gives 1.5, which becomes 1 with halfTowardZero and 2 without. The
    // tolerance is needed because the computed product can land just beside the half, and plain
    // rounding would then pick a side by chance.
    if (std::fabs(f - 0.5L) < 1e-9L)
        r = halfTowardZero ? std::floor(a) : std::floor(a) + 1;
    else
        r = std::floor(a + 0.5L);
    return static_cast<int8_t>(v < 0 ? -r : r);
}

const DirectionTables& Tables() {
    // A function-local static is built once, on the first call, and C++ makes concurrent first
    // callers wait for it. Afterwards it is only read.
    static const DirectionTables t = [] {
        DirectionTables d{};
        const long double pi = 3.141592653589793238462643383279502884L;
        for (int32_t a = 0; a < 180; ++a)
            for (int32_t k = 1; k <= kSteps; ++k) {
                const long double rad = static_cast<long double>(a) * pi / 180.0L;
                // Only the cosine at 60 degrees rounds halves toward zero: step 1 there is column
                // 0, row 1, while direction 120 gives column -1, row 1.
                d.col[a][k - 1] = RoundStep(k * std::cos(rad), a == 60);
                d.row[a][k - 1] = RoundStep(k * std::sin(rad), false);
            }
        return d;
    }();
    return t;
}

// Structure-tensor smoothing: a sigma-1 Gaussian in 16.16 in the middle of
// 19 taps.
constexpr int32_t kTensorKernel[19] = {0, 0, 0, 0, 0, 8, 290, 3538, 15858, 26145, 15858, 3538, 290, 8, 0, 0, 0, 0, 0};

// dst must not be src: each pixel reads up to six neighbours, so values already written would
// carry a maximum further than three steps.
void DirectionalMax(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, bool cross,
                    uint16_t* dst) {
    const DirectionTables& t = Tables();
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
            int32_t d = ori[i] % 180;
            // Turns by 90 degrees and stays inside the table: 30 becomes 120 and 120 becomes 30.
            if (cross) d = d < 90 ? d + 90 : d - 90;
            uint16_t v = src[i];
            for (int32_t k = 0; k < 3; ++k)
                for (int32_t s : {1, -1}) {
                    const int32_t yy = y + s * t.row[d][k], xx = x + s * t.col[d][k];
                    if (yy < 0 || yy >= rows || xx < 0 || xx >= cols) continue;
                    v = std::max(v, src[static_cast<size_t>(yy) * static_cast<size_t>(cols) + static_cast<size_t>(xx)]);
                }
            dst[i] = v;
        }
}

// 255 x (v - min) / (max - min) in float, 0 for a flat plane.
template <typename In>
float MinMaxFactor(const In* v, size_t n, In* lo) {
    // The first element seeds both extremes, so n must be at least 1.
    In mn = v[0], mx = v[0];
    for (size_t i = 1; i < n; ++i) {
        mn = std::min(mn, v[i]);
        mx = std::max(mx, v[i]);
    }
    *lo = mn;
    // A range of 10..61 gives the factor 5. The 0 for a flat plane avoids a division by zero and
    // sends every pixel to 0.
    return mn < mx ? 255.0f / static_cast<float>(mx - mn) : 0.0f;
}

// Inverted, stretched Laplacian of Gaussian into `out` via `put(i, value)`.
template <typename Put>
int32_t InvertedLoG(const uint16_t* img, int32_t rows, int32_t cols, Put put) {
    const size_t n = Area(rows, cols);
    Buf<float> F(n);
    if (!F) return -2;
    for (size_t i = 0; i < n; ++i) F[i] = static_cast<float>(img[i]);
    // The Laplacian is signed, so the plane stays float until after the stretch. Both filters run
    // in place.
    if (ZvLaplacian9_32f(F.get(), rows, cols, 0, 1.0f, F.get()) != 0) return -3;
    if (ZvGaussianBlur9_32f(F.get(), rows, cols, 0, 1.0f, F.get()) != 0) return -4;
    float lo = F[0], hi = F[0];
    for (size_t i = 1; i < n; ++i) {
        lo = std::min(lo, F[i]);
        hi = std::max(hi, F[i]);
    }
    // A range below 1e-6 counts as flat, and put then receives 255 everywhere. Otherwise the
    // lowest response becomes 255 and the highest about 0.
    const float f = static_cast<double>(hi - lo) < 1e-6 ? 0.0f : 255.0f * (1.0f / (hi - lo));
    for (size_t i = 0; i < n; ++i) put(i, 255.0f - (F[i] - lo) * f);
    return 0;
}

}  // namespace

extern "C" {

float ZvFastAtan2Deg(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float eps = static_cast<float>(2.220446e-16);
    float a;
    // Dividing the smaller magnitude by the larger keeps t within 0..1, so the polynomial only has
    // to cover 0..45 degrees. The eps turns 0/0 into 0, so the point (0, 0) yields angle 0.
    if (ax >= ay) {
        const float t = ay / (ax + eps);
        const float t2 = t * t;
        a = t * (57.283623f + t2 * (-18.667446f + t2 * (8.914f - 2.5397243f * t2)));
    } else {
        const float t = ax / (ay + eps);
        const float t2 = t * t;
        a = 90.0f - t * (57.283623f + t2 * (-18.667446f + t2 * (8.914f - 2.5397243f * t2)));
    }
    // The mirror for x must come before the one for y: (-1, -1) goes from about 45 to 135 and then
    // to 225.
    if (x < 0) a = 180.0f - a;
    if (y < 0) a = 360.0f - a;
    return a;
}

// A 0 is also a regular offset, as direction 90 has column 0 at every step, so it cannot serve as
// an error sign.
int8_t ZvDirectionColOffset(int32_t d, int32_t k) {
    if (d < 0 || d >= 180 || k < 1 || k > kSteps) return 0;
    return Tables().col[d][k - 1];
}

int8_t ZvDirectionRowOffset(int32_t d, int32_t k) {
    if (d < 0 || d >= 180 || k < 1 || k > kSteps) return 0;
    return Tables().row[d][k - 1];
}

// Gradient products are averaged instead of angles, so the opposite gradients on the two flanks of
// a ridge reinforce each other. The angle is taken only after smoothing.
int32_t ZvRidgeOrientation_16u(const uint16_t* img, int32_t rows, int32_t cols, uint16_t* ori) {
    if (img == nullptr || ori == nullptr || rows < 1 || cols < 1) return -1;
    const size_t n = Area(rows, cols);
    Buf<uint16_t> Gxx(n), Gyy(n), Gxy(n);
    if (!Gxx || !Gyy || !Gxy) return -2;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
            if (y == 0 || x == 0 || y == rows - 1 || x == cols - 1) {
                Gxx[i] = 0;
                Gyy[i] = 0;
                // This is the stored form of a zero product, (0 + 65026) / 2. Frame pixels lack a
                // neighbour on one side and so count as having no gradient.
                Gxy[i] = 32513;
                continue;
            }
            const int64_t gx = static_cast<int64_t>(img[i + 1]) - img[i - 1];
            const int64_t gy = static_cast<int64_t>(img[i + static_cast<size_t>(cols)]) - img[i - static_cast<size_t>(cols)];
            // Grey values 0..255 keep every term in 16 bits; larger inputs
            // saturate.
            Gxx[i] = static_cast<uint16_t>(std::min<int64_t>(gx * gx, 65535));
            Gyy[i] = static_cast<uint16_t>(std::min<int64_t>(gy * gy, 65535));
            // Shifting and halving fits the signed product into the unsigned plane the blur takes:
            // gx = 10 and gy = -20 give (-200 + 65026) / 2 = 32413.
            Gxy[i] = static_cast<uint16_t>(std::clamp<int64_t>((gx * gy + 65026) / 2, 0, 65535));
        }
    for (uint16_t* g : {Gxx.get(), Gyy.get(), Gxy.get()}) {
        const int32_t rc = ZvImgGaussianblur_16u(g, rows, cols, 19, 1.0f, kTensorKernel, g);
        if (rc != 0) return rc == -2 ? -2 : -3;
    }
    for (size_t i = 0; i < n; ++i) {
        // Undoes the shift, within one unit (32413 gives -199), and doubles the result, because
        // atan2(2 gx gy, gx² - gy²) is twice the gradient angle.
        const float c = 2.0f * (2.0f * static_cast<float>(Gxy[i]) - 65025.0f);
        const float s = static_cast<float>(Gxx[i]) - static_cast<float>(Gyy[i]);
        const float theta = ZvFastAtan2Deg(c, s);
        // Halving gives the gradient angle, and the 90 turns it into the ridge direction across
        // it. For a horizontal gradient theta may fall near 0 or near 360; both end at 90, a
        // vertical ridge.
        int32_t o = static_cast<int32_t>(std::floor(theta * 0.5f + 0.5f)) - 90;
        if (o < 0) o += 180;
        ori[i] = static_cast<uint16_t>(std::min(o, 179));
    }
    return 0;
}

void ZvDirectionalMax_16u(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || ori == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
    DirectionalMax(src, ori, rows, cols, false, dst);
}

void ZvCrossDirectionalMax_16u(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols,
                               uint16_t* dst) {
    if (src == nullptr || ori == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
    DirectionalMax(src, ori, rows, cols, true, dst);
}

// out may be img: the last loop reads img only at the index it is about to write.
int32_t ZvDirectionalNormalize_16u(const uint16_t* img, int32_t rows, int32_t cols, uint16_t* out) {
    if (img == nullptr || out == nullptr || rows < 1 || cols < 1) return -1;
    const size_t n = Area(rows, cols);
    Buf<uint16_t> ori(n), T(n), U(n), L(n);
    if (!ori || !T || !U || !L) return -2;
    const int32_t orc = ZvRidgeOrientation_16u(img, rows, cols, ori.get());
    if (orc != 0) return orc == -2 ? -2 : -3;
    DirectionalMax(img, ori.get(), rows, cols, false, T.get());
    DirectionalMax(T.get(), ori.get(), rows, cols, true, U.get());
    // The complement turns the maximum into a minimum, so the same two walks give the lower
    // envelope. L can be the target of the second walk because its content has already passed into
    // T.
    for (size_t i = 0; i < n; ++i) L[i] = static_cast<uint16_t>(65535 - img[i]);
    DirectionalMax(L.get(), ori.get(), rows, cols, false, T.get());
    DirectionalMax(T.get(), ori.get(), rows, cols, true, L.get());
    for (size_t i = 0; i < n; ++i) L[i] = static_cast<uint16_t>(65535 - L[i]);
    for (uint16_t* g : {U.get(), L.get()}) {
        const int32_t rc = ZvImgGaussianblur_16u(g, rows, cols, 5, 1.0f, nullptr, g);
        if (rc != 0) return rc == -2 ? -2 : -4;
    }
    for (size_t i = 0; i < n; ++i) {
        const int64_t u = U[i], l = L[i], v = img[i];
        if (l < u) {
            const int64_t span = u - l;
            // The envelopes are blurred, so a pixel can lie outside them and has to be clamped.
            // With l = 40, u = 200 and v = 100, pos is 60 and the result (15300 + 80) / 160 = 96.
            const int64_t pos = std::min(std::max<int64_t>(v - l, 0), span);
            out[i] = static_cast<uint16_t>((pos * 255 + span / 2) / span);
        } else {
            out[i] = 0;
        }
    }
    return 0;
}

int32_t ZvInvertedLoG_16u(const uint16_t* img, int32_t rows, int32_t cols, int16_t* out) {
    if (img == nullptr || out == nullptr || rows < 1 || cols < 1) return -1;
    return InvertedLoG(img, rows, cols, [out](size_t i, float v) { out[i] = static_cast<int16_t>(v); });
}

int32_t ZvRidgeTextureRepair_16u(const uint16_t* img, int32_t rows, int32_t cols, uint16_t* out) {
    if (img == nullptr || out == nullptr || rows < 4 || cols < 4) return -1;
    const size_t n = Area(rows, cols);
    const int32_t h = rows / 2, w = cols / 2;
    const size_t nh = Area(h, w);
    Buf<uint16_t> R(n), G(n), Rh(nh), Gh(nh), N(nh), S(n), D(n);
    if (!R || !G || !Rh || !Gh || !N || !S || !D) return -2;
    const int32_t rc = InvertedLoG(img, rows, cols, [&R](size_t i, float v) { R[i] = static_cast<uint16_t>(v); });
    if (rc == -2) return -2;
    if (rc != 0) return -3;
    for (int32_t pass = 0; pass < 2; ++pass) {
        // The guide is rebuilt from R in each pass, so the second round is steered by the blended
        // plane.
        if (ZvLocalNormalize_16u(R.get(), rows, cols, 13, G.get()) != 0) return -4;
        ZvResizeU16Bilinear(R.get(), rows, cols, Rh.get(), h, w);
        ZvResizeU16Bilinear(G.get(), rows, cols, Gh.get(), h, w);
        if (ZvNlmFilter_16u(Rh.get(), Gh.get(), h, w, N.get()) != 0) return -5;
        uint16_t lo = 0;
        const float f = MinMaxFactor(N.get(), nh, &lo);
        for (size_t i = 0; i < nh; ++i) N[i] = static_cast<uint16_t>(static_cast<float>(N[i] - lo) * f);
        // Goes back to the full size explicitly, since halving an odd side drops a row or column.
        ZvResizeU16Bilinear(N.get(), h, w, S.get(), rows, cols);
        if (pass == 0) {
            // The envelope normalisation is optional here: without an
            // orientation the denoised plane goes on as it is; without
            // memory the chain fails.
            const int32_t rc = ZvDirectionalNormalize_16u(S.get(), rows, cols, D.get());
            if (rc == -2) return -2;
            if (rc == 0) std::memcpy(S.get(), D.get(), n * 2);
            // S = 200 and R = 101 give 70 + 65.65, cut to 135. Only the first pass feeds R; the
            // second leaves its denoised plane in S for the final stretch.
            for (size_t i = 0; i < n; ++i)
                R[i] = static_cast<uint16_t>(static_cast<float>(S[i]) * 0.35f + static_cast<float>(R[i]) * 0.65f);
        }
    }
    uint16_t lo = 0;
    const float f = MinMaxFactor(S.get(), n, &lo);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(static_cast<float>(S[i] - lo) * f);
    return 0;
}

}  // extern "C"
