/*
 * Wraps the toolkit's median and computes a local threshold mask. ZvSauvolaThreshold inverts the
 * source, pads it by 5 and slides an 11 x 11 window over it, keeping column sums of values and
 * squares so that a step to the right only adds one column and drops another. Mean and variance go
 * to planes of their own, and the mask is written last, from those planes.
 */
#include "enhance/zv_enh_threshold.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_median.h"

using zvq::Scratch;

extern "C" {

int32_t ZvMedian3x3_8u(const uint8_t* P, uint16_t width, uint16_t height, uint8_t* M) {
    if (P == nullptr || M == nullptr) return -3;
    if (width == 0 || height == 0) return 0;
    return ZvMedianFilter_8u(P, width, height, 1, M);
}

int32_t ZvSauvolaThreshold(const uint8_t* src, uint16_t width, uint16_t height, float k, uint8_t* mask) {
    if (src == nullptr || mask == nullptr || width < 6 || height < 6) return -1;
    const size_t W = width, H = height, N = W * H;
    Scratch<uint8_t> V(N);
    Scratch<float> mean(N), var(N);
    if (!V || !mean || !var) return -2;
    const size_t PW = W + 10, PH = H + 10;
    Scratch<uint8_t> pad(PW * PH);
    Scratch<uint32_t> sq(PW * PH), colS(PW), colQ(PW);
    if (!pad || !sq || !colS || !colQ) return -3;
    for (size_t i = 0; i < N; ++i) V[i] = (uint8_t)(255 - src[i]);
    // Reflect-101 border of 5 (column -j is column j).
    zvt::BorderCopy(zvt::BorderRule::Reflect101, V.get(), (int32_t)H, (int32_t)W, 5, 5, (int32_t)PH, (int32_t)PW, PW,
                    pad.get());
    for (size_t i = 0; i < PW * PH; ++i) sq[i] = (uint32_t)pad[i] * pad[i];
    for (size_t x = 0; x < PW; ++x) {
        uint32_t s = 0, q = 0;
        for (size_t y = 0; y < 11; ++y) {
            s += pad[y * PW + x];
            q += sq[y * PW + x];
        }
        colS[x] = s;
        colQ[x] = q;
    }
    for (size_t y = 0; y < H; ++y) {
        if (y > 0)
            for (size_t x = 0; x < PW; ++x) {
                // Row y + 10 enters and row y - 1 leaves; a negative difference wraps in uint32_t
                // and cancels out in the sum.
                colS[x] += (uint32_t)pad[(y + 10) * PW + x] - pad[(y - 1) * PW + x];
                colQ[x] += sq[(y + 10) * PW + x] - sq[(y - 1) * PW + x];
            }
        uint32_t S = 0, Q = 0;
        for (size_t x = 0; x < 11; ++x) S += colS[x], Q += colQ[x];
        for (size_t x = 0; x < W; ++x) {
            if (x > 0) {
                S += colS[x + 10] - colS[x - 1];
                Q += colQ[x + 10] - colQ[x - 1];
            }
            // Both sums convert exactly: the largest Q, 121 * 65025 = 7868025, is below 2^24.
            const float s = (float)S, q = (float)Q;
            mean[y * W + x] = s * 0.008264462f;
            // The factor is 1 / (121 * 120), which makes this the sample variance.
            var[y * W + x] = (121.0f * q - s * s) * 6.8870526e-5f;
        }
    }
    for (size_t i = 0; i < N; ++i) {
        const float m = mean[i];
        const float dev = var[i] > 0.0f ? std::sqrt(var[i]) : 0.0f;
        // With m 100, dev 32 and k 0.2, T is 80 + 5 = 85, so a V of 84 is marked.
        const float T = m * (1.0f - k) + dev * m * k / 128.0f;
        mask[i] = T > (float)V[i] ? 255 : 0;
    }
    return 0;
}

}  // extern "C"
