/*
 * Marks saturated areas, measures dark even ones and flattens brightness, with one box-sum helper
 * behind all three. BoxSums hands each pixel's window sums to a callback, in which the callers
 * form means or variances. In the masks 0 is the marked value, and Spread widens those zeros by a
 * square radius.
 */
#include "enhance/zv_enh_badpix.h"

#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "enhance/zv_enh_threshold.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"

using zvq::Scratch;

namespace {

// Window sums S (and Q of squares when q is given) of every (2b+1)^2
// reflect-101 window, from unsigned column sums and a single-precision
// running row sum. false: no memory.
template <typename Fn>
bool BoxSums(const uint8_t* src, size_t W, size_t H, size_t b, bool squares, Fn&& emit) {
    const size_t PW = W + 2 * b, PH = H + 2 * b, win = 2 * b + 1;
    Scratch<uint8_t> pad(PW * PH);
    // Without squares these buffers shrink to one element, so the single allocation test below
    // holds for both modes.
    Scratch<uint32_t> sq(squares ? PW * PH : 1), colS(PW), colQ(squares ? PW : 1);
    if (!pad || !sq || !colS || !colQ) return false;
    zvt::BorderCopy(zvt::BorderRule::Reflect101, src, (int32_t)H, (int32_t)W, (int32_t)b, (int32_t)b, (int32_t)PH,
                    (int32_t)PW, PW, pad.get());
    if (squares)
        for (size_t i = 0; i < PW * PH; ++i) sq[i] = (uint32_t)pad[i] * pad[i];
    for (size_t x = 0; x < PW; ++x) {
        uint32_t s = 0, q = 0;
        for (size_t y = 0; y < win; ++y) {
            s += pad[y * PW + x];
            if (squares) q += sq[y * PW + x];
        }
        colS[x] = s;
        if (squares) colQ[x] = q;
    }
    for (size_t y = 0; y < H; ++y) {
        if (y > 0)
            for (size_t x = 0; x < PW; ++x) {
                // The window moves down one row: the entering row is added and the leaving one
                // dropped. Unsigned wrap in the difference cancels out in the sum.
                colS[x] += (uint32_t)pad[(y + win - 1) * PW + x] - pad[(y - 1) * PW + x];
                if (squares) colQ[x] += sq[(y + win - 1) * PW + x] - sq[(y - 1) * PW + x];
            }
        // For the 11 x 11 window the sum of squares is at most 121 * 65025 = 7868025, below 2^24,
        // so single precision holds it exactly.
        float S = 0.0f, Q = 0.0f;
        for (size_t x = 0; x < win; ++x) {
            S += (float)colS[x];
            if (squares) Q += (float)colQ[x];
        }
        for (size_t x = 0; x < W; ++x) {
            if (x > 0) {
                S = S - (float)colS[x - 1] + (float)colS[x + win - 1];
                if (squares) Q = Q - (float)colQ[x - 1] + (float)colQ[x + win - 1];
            }
            emit(y * W + x, S, Q);
        }
    }
    return true;
}

inline uint8_t TruncClamp(float v) { return v >= 255.0f ? 255 : v <= 0.0f ? 0 : (uint8_t)(int32_t)v; }

// Zeros spread from the zeros of src (one pass) into dst, a copy of src.
void Spread(const uint8_t* src, uint8_t* dst, size_t W, size_t H, size_t r) {
    std::memcpy(dst, src, W * H);
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) {
            // Tests src and not dst; otherwise freshly written zeros would seed more zeros and the
            // spread would run on across the image.
            if (src[y * W + x] != 0) continue;
            // Compares before subtracting because the coordinates are unsigned; near an edge the
            // square is cut to the image.
            const size_t y0 = y > r ? y - r : 0, y1 = y + r < H - 1 ? y + r : H - 1;
            const size_t x0 = x > r ? x - r : 0, x1 = x + r < W - 1 ? x + r : W - 1;
            for (size_t yy = y0; yy <= y1; ++yy) std::memset(dst + yy * W + x0, 0, x1 - x0 + 1);
        }
}

}  // namespace

extern "C" {

int32_t ZvErosion(uint8_t* mask, uint16_t cols, uint16_t rows, uint16_t radius) {
    if (mask == nullptr) return -1;
    const size_t W = cols, H = rows;
    if (W == 0 || H == 0) return 0;
    Scratch<uint8_t> C(W * H);
    if (!C) return -2;
    Spread(mask, C.get(), W, H, radius);
    std::memcpy(mask, C.get(), W * H);
    return 0;
}

int32_t ZvBadPixselDetect(const uint8_t* image, uint16_t rows, uint16_t cols, uint8_t* mask) {
    // Reflect-101 does not repeat the edge pixel, so a border of b needs b + 1 pixels per side:
    // two here, six for the 11 x 11 windows below.
    if (image == nullptr || mask == nullptr || rows < 2 || cols < 2) return -1;
    const size_t W = cols, H = rows, N = W * H;
    Scratch<uint8_t> A(N);
    if (!A) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvSafeAlloc error, ret = -2\n", "ZvBadPixselDetect");
        return -2;
    }
    const bool meanOk = BoxSums(image, W, H, 1, false,
                                [&](size_t i, float S, float) { A[i] = TruncClamp(S * 0.11111111f); });
    if (!meanOk) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvMeanImage error, ret = %d\n", "ZvBadPixselDetect", -2);
        return -2;
    }
    // The mean is truncated, so only a window of nine 255s is marked: a sum of 2294 already gives
    // 254. The erosion then clears the 5 x 5 square around each marked pixel.
    for (size_t i = 0; i < N; ++i) mask[i] = A[i] == 255 ? 0 : 1;
    if (ZvErosion(mask, cols, rows, 2) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvErosion error, ret = %d\n", "ZvBadPixselDetect", -3);
        return -3;
    }
    return 0;
}

int32_t ZvGetWetPercent(const uint8_t* image, uint16_t cols, uint16_t rows) {
    if (image == nullptr || cols < 6 || rows < 6) return -1;
    const size_t W = cols, H = rows, N = W * H;
    Scratch<uint8_t> M(N), E(N), E2(N);
    Scratch<float> mean(N), var(N);
    if (!M || !E || !E2 || !mean || !var) return -2;
    if (ZvMedian3x3_8u(image, cols, rows, M.get()) != 0) return -2;
    const bool ok = BoxSums(M.get(), W, H, 5, true, [&](size_t i, float S, float Q) {
        mean[i] = S * 0.008264462f;
        // Sample variance from the sums, (n * Q - S * S) / (n * (n - 1)) with n = 121; the factor
        // is 1 / 14520.
        var[i] = (Q * 121.0f - S * S) * 6.8870526e-5f;
    });
    if (!ok) return -2;
    // A pixel counts as wet only where its surroundings are both dark and even; dark ridged areas
    // fail the variance test.
    for (size_t i = 0; i < N; ++i) E[i] = (mean[i] < 60.0f && var[i] < 200.0f) ? 0 : 255;
    Spread(E.get(), E2.get(), W, H, 5);
    uint32_t zeros = 0;
    for (size_t i = 0; i < N; ++i) zeros += E2[i] == 0;
    // Truncated percentage: 2304 zeros out of 9216 pixels give 25.
    return (int32_t)(zeros * 100u / (uint32_t)N);
}

int32_t ZvMeanSubtractStretch(uint8_t* image, uint16_t cols, uint16_t rows) {
    if (image == nullptr || cols < 6 || rows < 6) return -1;
    const size_t W = cols, H = rows, N = W * H;
    Scratch<uint8_t> A(N);
    if (!A) return -2;
    const bool ok =
        BoxSums(image, W, H, 5, false, [&](size_t i, float S, float) { A[i] = TruncClamp(S * 0.008264462f); });
    if (!ok) return -3;
    uint8_t lo = 255, hi = 0;
    for (size_t i = 0; i < N; ++i) {
        // Stores the difference from the local mean as a byte centred on 128, in order for
        // differences of -128..127. Example: pixel 100 with mean 90 gives -118, stored as 138.
        const uint8_t w = (uint8_t)(image[i] - A[i] - 128);
        A[i] = w;
        if (w < lo) lo = w;
        if (w > hi) hi = w;
    }
    // A uniform difference has no range to stretch, and this exit also keeps the division below
    // from meeting zero.
    if ((float)(hi - lo) <= 0.01f) {
        std::memset(image, 0, N);
        return 0;
    }
    const float scale = (float)(254.0 / (double)(hi - lo));
    // Adding 0.5 rounds to nearest. Example: lo 118 and hi 245 give scale 2, so 138 becomes 40 and
    // hi becomes 254.
    for (size_t i = 0; i < N; ++i) image[i] = (uint8_t)(int32_t)((float)(A[i] - lo) * scale + 0.5f);
    return 0;
}

}  // extern "C"
