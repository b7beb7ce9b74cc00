/*
 * Blends two filtered versions of a 16-bit grey plane into one output: 7/20 of a locally enhanced
 * version and 13/20 of a band-filtered one. The enhanced version comes from a fixed chain that
 * standardises pixels against their neighbourhood, stretches, quantises, smooths along the local
 * direction, repairs texture, then smooths and normalises again. The steps hand on their result
 * through shared work planes, partly in place, so their order matters. Local mean and deviation
 * come from integral images, which make the cost per pixel independent of the window radius.
 * Failures travel up as negative codes, and callers replace a step's code with their own.
 */
#include "enhance/zv_enh_prethresh.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "enhance/zv_enh_bandpass.h"
#include "enhance/zv_enh_dirnorm.h"
#include "enhance/zv_enh_gabor.h"
#include "enhance/zv_enh_orient.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_fixconv.h"

using zvq::Scratch;

namespace {

// Unsigned subtraction keeps the difference right when the millisecond counter wraps: start
// 0xFFFFFFF0 and now 0x10 give 32.
inline int32_t CostEnd(const ZvCostTimer& t) {
    return (int32_t)((uint32_t)gGetTimeMs() - (uint32_t)t.start);
}
// Must hold before CostEnd is called, since that calls gGetTimeMs without checking it.
inline bool CostOn(const ZvCostTimer& t) { return t.running && gPrintFuncTime == 1 && gGetTimeMs != nullptr; }

// Local statistics; false only for memory.
bool LocalStats(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t r, int32_t* mean,
                int32_t* dev) {
    const size_t R = (size_t)rows, C = (size_t)cols, N = R * C, I = (R + 1) * (C + 1);
    Scratch<int32_t> n(N), s(N), q(N), In(I), Is(I), Iq(I);
    if (!n || !s || !q || !In || !Is || !Iq) return false;
    for (size_t i = 0; i < N; ++i) {
        const bool ok = mask[i] != 0;
        n[i] = ok ? 1 : 0;
        s[i] = ok ? src[i] : 0;
        // The cast comes first because uint16_t promotes to int, where squares from 46341 upwards
        // overflow. The 32 bits are stored as they are and read back as unsigned.
        q[i] = ok ? (int32_t)((uint32_t)src[i] * src[i]) : 0;
    }
    ZvIntegralSum_s32(n.get(), rows, cols, In.get());
    ZvIntegralSum_s32(s.get(), rows, cols, Is.get());
    ZvIntegralSum_s32(q.get(), rows, cols, Iq.get());
    // Windows are clipped to the image: a larger radius changes nothing and
    // must not overflow the window ends.
    if (r > rows || r > cols) r = rows > cols ? rows : cols;
    // Sum over rows y0..y1-1 and columns x0..x1-1 from four table corners. The tables may wrap
    // modulo 2^32; the difference is still exact while the true window sum stays below 2^32.
    auto box = [&](const int32_t* T, size_t y0, size_t y1, size_t x0, size_t x1) -> int64_t {
        const size_t W1 = C + 1;
        return (int64_t)(uint32_t)((uint32_t)T[y1 * W1 + x1] - (uint32_t)T[y0 * W1 + x1] - (uint32_t)T[y1 * W1 + x0] +
                                   (uint32_t)T[y0 * W1 + x0]);
    };
    for (int32_t y = 0; y < rows; ++y) {
        // Half-open and clipped: with 10 rows and r = 4, y = 0 covers rows 0..4 and y = 9 covers
        // rows 5..9.
        const size_t y0 = (size_t)(y - r > 0 ? y - r : 0), y1 = (size_t)(y + r + 1 < rows ? y + r + 1 : rows);
        for (int32_t x = 0; x < cols; ++x) {
            const size_t x0 = (size_t)(x - r > 0 ? x - r : 0), x1 = (size_t)(x + r + 1 < cols ? x + r + 1 : cols);
            const int64_t Nn = box(In.get(), y0, y1, x0, x1);
            const int64_t S = box(Is.get(), y0, y1, x0, x1);
            const int64_t Q = box(Iq.get(), y0, y1, x0, x1);
            int64_t num = Nn * Q - S * S;
            if (num < 0) num = 1;
            // The + 1 keeps the divisor above zero when no pixel in the window is masked in.
            // Values 10 and 14 give Nn = 2, S = 24, Q = 296, so num = 16 and var = 16 / 5 = 3.
            const int64_t var = num / (Nn * Nn + 1);
            int64_t m, d;
            if (Nn <= 1) {
                m = S * 256;
                d = var;
            } else {
                m = (S * 256 + Nn / 2) / Nn;
                // The root is cut to a whole number before scaling, so var = 3 gives 256, not 443.
                // The mean above keeps its fraction in 1/256 steps.
                d = (int64_t)std::sqrt((double)var) * 256;
            }
            // Callers divide by the deviation, so flat or empty windows must not yield 0.
            if (d == 0) d = 1;
            const size_t i = (size_t)y * C + (size_t)x;
            mean[i] = (int32_t)m;
            dev[i] = (int32_t)d;
        }
    }
    return true;
}

int32_t PreThreshold(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    const size_t N = (size_t)rows * (size_t)cols;
    Scratch<int16_t> B(N), E(N);
    if (!B || !E) return -2;
    if (ZvImageEnhanceSmall(src, rows, cols, E.get()) != 0) return -3;
    ZvCostTimer t;
    ZvCostBegin(&t);
    if (ZvGaussBandFilter(src, rows, cols, B.get()) != 0) return -5;
    ZV_LIB_COST_END(&t, "%s...ZvGaussBandFilter cost time = %d ms\n", "ZvPreThresholdProcess");
    // dst is first written here, after both filters have succeeded, so a failure leaves it
    // untouched. The + 10 rounds to nearest: E = 100 and B = 200 give 3310 / 20 = 165.
    for (size_t i = 0; i < N; ++i)
        dst[i] = (uint16_t)((7u * (uint16_t)E[i] + 13u * (uint32_t)(uint16_t)B[i] + 10u) / 20u);
    return 0;
}

// The weights add up to 1, so flat areas keep their level; a 160 among neighbours of 80 becomes
// 120.
const float kSmooth3x3[9] = {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.5f, 0.0625f, 0.0625f, 0.0625f, 0.0625f};

}  // namespace

extern "C" {

// The table has (rows + 1) x (cols + 1) entries with a zero top row and left column, so window
// lookups need no border case. Each entry adds the running sum of its row to the entry above, in
// unsigned arithmetic so that wrapping is well defined.
int32_t ZvIntegralSum_s32(const int32_t* src, int32_t rows, int32_t cols, int32_t* integral) {
    if (src == nullptr || integral == nullptr || rows < 0 || cols < 0) return -1;
    const size_t C = (size_t)cols, W1 = C + 1;
    std::memset(integral, 0, W1 * sizeof(int32_t));
    for (size_t y = 0; y < (size_t)rows; ++y) {
        integral[(y + 1) * W1] = 0;
        uint32_t run = 0;
        for (size_t x = 0; x < C; ++x) {
            run += (uint32_t)src[y * C + x];
            integral[(y + 1) * W1 + x + 1] = (int32_t)(run + (uint32_t)integral[y * W1 + x + 1]);
        }
    }
    return 0;
}

// Mean and deviation are in 1/256 grey steps, taken over masked-in pixels only but written for
// every pixel. The deviation is at least 1.
int32_t ZvLocalMeanStd_16u(const uint16_t* src, const uint8_t* mask, int32_t rows, int32_t cols, int32_t radius,
                           int32_t* mean, int32_t* std) {
    if (src == nullptr || mask == nullptr || mean == nullptr || std == nullptr || rows <= 0 || cols <= 0 ||
        radius < 0)
        return -1;
    return LocalStats(src, mask, rows, cols, radius, mean, std) ? 0 : -2;
}

int32_t ZvWhiteStrech(const uint16_t* src, int32_t rows, int32_t cols, int32_t radius, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0 || radius < 0) return -1;
    const size_t N = (size_t)rows * (size_t)cols;
    Scratch<uint8_t> mask(N);
    Scratch<int32_t> mean(N), dev(N), z(N);
    if (!mask || !mean || !dev || !z) return -2;
    // Values of 0 and above 254 stay out of the statistics, yet they still get a score below.
    for (size_t i = 0; i < N; ++i) mask[i] = (src[i] >= 1 && src[i] <= 254) ? 1 : 0;
    if (!LocalStats(src, mask.get(), rows, cols, radius, mean.get(), dev.get())) return -3;
    // Distance from the local mean in 1/4096 deviations; the 1/256 scale of both cancels out.
    // Source 14 with mean 3072 and deviation 256 gives 8192, two deviations.
    for (size_t i = 0; i < N; ++i)
        z[i] = (int32_t)((((int64_t)src[i] * 256 - mean[i]) * 4096 + dev[i] / 2) / dev[i]);
    if (ZvRobustStretch(z.get(), mask.get(), rows, cols) != 0) return -4;
    for (size_t i = 0; i < N; ++i) dst[i] = (uint16_t)z[i];
    return 0;
}

int32_t ZvImageEnhanceSmall(const uint16_t* src, int32_t rows, int32_t cols, int16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    ZvCostTimer total;
    ZvCostBegin(&total);
    const size_t N = (size_t)rows * (size_t)cols;
    Scratch<uint16_t> copy(N), W(N), G(N);
    if (!copy || !W || !G) return -2;
    std::memcpy(copy.get(), src, N * sizeof(uint16_t));

    ZvCostTimer t;
    ZvCostBegin(&t);
    if (ZvWhiteStrech(copy.get(), rows, cols, 9, W.get()) != 0) return -4;
    if (CostOn(t))
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...ZvWhiteStrech x%d cost time = %d ms\n", "ZvImageEnhanceSmall", 1,
               CostEnd(t));

    ZvCostBegin(&t);
    // The same memory seen as signed, so the quantised values replace the stretched ones in place.
    int16_t* w16 = reinterpret_cast<int16_t*>(W.get());
    if (ZvLocalQuati_16u(W.get(), rows, cols, 4, w16) != 0) return -5;
    // Takes width before height, unlike the neighbouring calls. An image below 4 x 4 is refused
    // here and moves on unsmoothed.
    ZvOrientedSmooth_16u(W.get(), cols, rows, 1.2f, 5, 0.1f, W.get());
    if (CostOn(t))
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...ZvPreQuantiy x%d cost time = %d ms\n", "ZvImageEnhanceSmall", 1,
               CostEnd(t));

    ZvCostBegin(&t);
    if (ZvGaborTextureRepair(W.get(), rows, cols, reinterpret_cast<int16_t*>(G.get())) != 0) return -7;
    if (CostOn(t))
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...ZvGaborTextureRepair x%d cost time = %d ms\n",
               "ZvImageEnhanceSmall", 1, CostEnd(t));

    // A smoothing that could not run would leave dst unwritten for the last
    // step: report it as the memory failure it is.
    if (ZvConvole3x3_16u(G.get(), cols, rows, kSmooth3x3, 0, 0, reinterpret_cast<uint16_t*>(dst)) != 0) return -2;
    if (ZvDirectionalNormalize(dst, rows, cols, dst) != 0) return -8;
    if (CostOn(total))
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...ZvImageEnhance cost time = %d ms\n", "ZvImageEnhanceSmall",
               CostEnd(total));
    return 0;
}

int32_t ZvPreThresholdProcess(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst, void* work) {
    (void)work;
    if (src == nullptr || dst == nullptr || rows == 0 || cols == 0) return -1;
    // Negative sizes are refused before any buffer is sized from them.
    if (rows < 0 || cols < 0) return -5;
    // In-place calls go through a temporary that is copied back only on success, so a failed call
    // keeps the input intact.
    if (src == dst) {
        Scratch<uint16_t> tmp((size_t)rows * (size_t)cols);
        if (!tmp) return -2;
        const int32_t r = PreThreshold(src, rows, cols, tmp.get());
        if (r == 0) std::memcpy(dst, tmp.get(), (size_t)rows * (size_t)cols * sizeof(uint16_t));
        return r;
    }
    return PreThreshold(src, rows, cols, dst);
}

}  // extern "C"
