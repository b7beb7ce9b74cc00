/*
 * Repairs ridge texture by filtering each pixel with the one of twelve 7x7 wave kernels that fits
 * the ridge direction around it. GaborCore stretches its plane, halves it, has
 * ZvBlockRidgeDirection_8u turn the half plane into a full-size angle plane, and convolves the
 * stretched plane by those angles. ZvGaborRepairFilter_8u stops there and hands over only a
 * finished plane, while ZvGaborTextureRepair lets GaborCore write straight into dst and goes on
 * working in it.
 */
#include "enhance/zv_enh_gabor.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "enhance/zv_enh_lcn.h"
#include "enhance/zv_enh_orient.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_gabor.h"

using zvq::Scratch;

namespace {

constexpr double kTwoPi = 6.2831854820251465;
constexpr double kRadToDeg = (double)57.29578f;

void BuildBank(float* bank) {
    float a = 0.0f;
    for (int32_t k = 0; k < 12; ++k) {
        const float c = std::cos(a);
        // The positive root is the right sine only because the twelve angles run from 0 to about
        // 165 degrees; a bank going past 180 would need the sign.
        const float s = std::sqrt(1.0f - c * c);
        float* w = bank + (size_t)k * 49;
        float sum = 0.0f;
        for (int32_t u = -3; u <= 3; ++u)
            for (int32_t v = -3; v <= 3; ++v) {
                const float xp = (float)v * c + (float)u * s;
                const float yp = (float)u * c - (float)v * s;
                const float e = std::exp(-(xp * xp + yp * yp) * 0.13850416f) * std::cos(1.2566371f * xp);
                w[(u + 3) * 7 + (v + 3)] = e;
                sum += e;
            }
        // Weights summing to one let a flat area keep its level.
        for (int32_t i = 0; i < 49; ++i) w[i] = w[i] / sum;
        a += 0.2617994f;
    }
}

// Steps 3-7 on the 8-bit plane U (stretched in place); Gabor output to dst.
// false: no memory.
bool GaborCore(uint8_t* U, int32_t rows, int32_t cols, int16_t* dst) {
    const size_t R = (size_t)rows, C = (size_t)cols;
    const int32_t hr = rows / 2, hc = cols / 2;
    Scratch<uint8_t> half((size_t)hr * (size_t)hc + 1), dir(R * C);
    Scratch<float> bank(12 * 49);
    if (!half || !dir || !bank) return false;
    ZvMinMaxStretchInPlace_8u(U, cols, rows);
    ZvHalfDownsample_8u(U, rows, cols, hr, hc, half.get());
    // Width comes before height here, the reverse of the downsample call above.
    ZvBlockRidgeDirection_8u(half.get(), hc, hr, dir.get(), cols);
    BuildBank(bank.get());
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const size_t i = (size_t)y * C + (size_t)x;
            // A stored direction runs along the ridge and a kernel's wave must run across it,
            // hence the quarter turn: a horizontal ridge (0) asks for 90, where the wave runs down
            // the columns.
            const int32_t k = ZvAngleToBinIndex((int32_t)dir[i] + 90, 15.000001f);
            const float* w = bank.get() + (size_t)k * 49;
            float S = 0.0f, T = 0.0f;
            for (int32_t u = -3; u <= 3; ++u) {
                const int32_t yy = y + u;
                if (yy < 0 || yy >= rows) continue;
                for (int32_t v = -3; v <= 3; ++v) {
                    const int32_t xx = x + v;
                    if (xx < 0 || xx >= cols) continue;
                    const float wt = w[(u + 3) * 7 + (v + 3)];
                    S += (float)U[(size_t)yy * C + (size_t)xx] * wt;
                    T += wt;
                }
            }
            if (S != 0.0f) {
                // T holds only the weights that fell inside the image, so dividing by it makes up
                // for a cut window. Results above 32767 keep their 16-bit pattern in dst and read
                // as negative until viewed as unsigned.
                const float q = S / T;
                // Near the border the in-image weights can nearly cancel.
                dst[i] = (int16_t)(q > 65535.0f ? 65535 : q < 0.0f ? 0 : (int32_t)q);
            } else {
                dst[i] = (int16_t)U[i];
            }
        }
    return true;
}

}  // namespace

extern "C" {

void ZvBlockRidgeDirection_8u(const uint8_t* half, int32_t W, int32_t H, uint8_t* direction, int32_t fullWidth) {
    if (half == nullptr || direction == nullptr || W <= 0 || H <= 0 || fullWidth < 2 * W) return;
    const size_t HW = (size_t)W;
    auto terms = [&](int32_t r, int32_t c, int32_t* ta, int32_t* tb) {
        const uint8_t* t = half + (size_t)(r - 1) * HW;
        const uint8_t* m = t + HW;
        const uint8_t* d = m + HW;
        const int32_t gx = (int32_t)t[c + 1] + 2 * m[c + 1] + d[c + 1] - t[c - 1] - 2 * m[c - 1] - d[c - 1];
        const int32_t gy = (int32_t)d[c - 1] + 2 * d[c] + d[c + 1] - t[c - 1] - 2 * t[c] - t[c + 1];
        *ta = gx * gx - gy * gy;
        *tb = 2 * gx * gy;
    };
    // The Sobel terms are tabulated once when memory allows; otherwise they
    // are recomputed inside every window (same sums, only slower).
    Scratch<int32_t> a((size_t)W * (size_t)H), b((size_t)W * (size_t)H);
    const bool table = a && b;
    if (table)
        for (int32_t r = 1; r < H - 1; ++r)
            for (int32_t c = 1; c < W - 1; ++c) terms(r, c, &a[(size_t)r * HW + c], &b[(size_t)r * HW + c]);
    const size_t FW = (size_t)fullWidth;
    for (int32_t i = 0; i < H; ++i)
        for (int32_t p = 0; p < W; ++p) {
            // Each Sobel value lies within 1020 either way, so 729 terms of at most 2 x 1020 x
            // 1020 stay near 1.52e9 and fit 32 bits. A larger window needs this bound checked
            // again.
            int32_t A = 0, B = 0;
            // Clipping to 1..H-2 keeps the 3x3 reads inside the plane and skips the border
            // entries, which the table never fills.
            const int32_t r0 = i - 13 < 1 ? 1 : i - 13, r1 = i + 13 > H - 2 ? H - 2 : i + 13;
            const int32_t c0 = p - 13 < 1 ? 1 : p - 13, c1 = p + 13 > W - 2 ? W - 2 : p + 13;
            for (int32_t r = r0; r <= r1; ++r)
                for (int32_t c = c0; c <= c1; ++c) {
                    int32_t ta, tb;
                    if (table) {
                        ta = a[(size_t)r * HW + c];
                        tb = b[(size_t)r * HW + c];
                    } else {
                        terms(r, c, &ta, &tb);
                    }
                    A += ta;
                    B += tb;
                }
            // A window without gradient gives atan2(0, 0) = 0 and so direction 135.
            double phi = std::atan2((double)A, (double)B);
            if (phi < 0.0) phi += kTwoPi;
            // The summed products carry twice the gradient angle, hence the half. Vertical ridges
            // give A > 0, B = 0: phi is 90 degrees, d 45, e 90. Horizontal ones give 270, 135 and
            // 0.
            const int32_t d = (int32_t)(phi * kRadToDeg * 0.5 + 0.5);
            const uint8_t e = (uint8_t)(d <= 135 ? 135 - d : 315 - d);
            const size_t y = 2 * (size_t)i, x = 2 * (size_t)p;
            direction[y * FW + x] = e;
            direction[y * FW + x + 1] = e;
            direction[(y + 1) * FW + x] = e;
            direction[(y + 1) * FW + x + 1] = e;
        }
}

int32_t ZvGaborRepairFilter_8u(const uint8_t* src, int32_t rows, int32_t cols, int16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const size_t N = (size_t)rows * (size_t)cols;
    Scratch<uint8_t> U(N);
    Scratch<int16_t> out(N);
    if (!U || !out) return -2;
    std::memcpy(U.get(), src, N);
    if (!GaborCore(U.get(), rows, cols, out.get())) return -2;
    std::memcpy(dst, out.get(), N * sizeof(int16_t));
    return 0;
}

int32_t ZvGaborTextureRepair(const uint16_t* src, int32_t rows, int32_t cols, int16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -3;
    const size_t N = (size_t)rows * (size_t)cols;
    Scratch<uint8_t> A(N);
    if (!A) return -1;
    // The cast drops the high byte: 300 becomes 44.
    for (size_t i = 0; i < N; ++i) A[i] = (uint8_t)src[i];
    {
        Scratch<uint8_t> U(N);
        if (!U) return -3;
        std::memcpy(U.get(), A.get(), N);
        if (!GaborCore(U.get(), rows, cols, dst)) return -3;
    }
    // The unsigned view reads GaborCore's values back as 0..65535; smoothing and quantisation then
    // both work in place on dst.
    uint16_t* d = reinterpret_cast<uint16_t*>(dst);
    if (ZvOrientedSmooth_16u(d, cols, rows, 1.2f, 3, 0.1f, d) != 0) return -2;
    ZvLocalQuati_16u(d, rows, cols, 9, dst);
    return 0;
}

}  // extern "C"
