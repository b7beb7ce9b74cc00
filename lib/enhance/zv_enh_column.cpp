#include "enhance/zv_enh_column.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/zv_state.h"
#include "enhance/zv_enh_scratch.h"

using zve::Area;
using zve::Buf;

namespace {

// The sums live in fixed tables of this many columns; wider images are
// measured in blocks of columns.
constexpr int32_t kColumnBlock = 100;

}  // namespace

extern "C" {

void ZvColumnStatistics(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols, float* dev,
                        float* mean) {
    if (image == nullptr || mask == nullptr || dev == nullptr || mean == nullptr || rows < 0 || cols < 1) return;
    for (int32_t c0 = 0; c0 < cols; c0 += kColumnBlock) {
        const int32_t width = std::min(kColumnBlock, cols - c0);
        int64_t count[kColumnBlock] = {}, sum[kColumnBlock] = {}, sumSq[kColumnBlock] = {};
        for (int32_t y = 0; y < rows; ++y) {
            const size_t base = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(c0);
            for (int32_t k = 0; k < width; ++k) {
                if (mask[base + k] == 0) continue;
                const int64_t v = image[base + k];
                count[k] += 1;
                sum[k] += v;
                sumSq[k] += v * v;
            }
        }
        for (int32_t k = 0; k < width; ++k) {
            const int64_t c = count[k];
            if (c <= 0) {
                mean[c0 + k] = 0.0f;
                dev[c0 + k] = 1.0f;
                continue;
            }
            const float variance = static_cast<float>((c * sumSq[k] - sum[k] * sum[k]) / (c * c));
            dev[c0 + k] = variance > 1.0f ? std::sqrt(variance) : 1.0f;
            mean[c0 + k] = static_cast<float>(sum[k] / c);
        }
    }
}

int32_t ZvColumnNormalize(uint8_t* image, int32_t rows, int32_t cols) {
    if (image == nullptr) return -1;
    if (rows < 1 || cols < 1) return 0;
    const size_t n = Area(rows, cols);
    Buf<uint8_t> M(n);
    Buf<float> F(n), dev(static_cast<size_t>(cols)), mean(static_cast<size_t>(cols));
    if (!M || !F || !dev || !mean) return -2;
    for (size_t i = 0; i < n; ++i) {
        M[i] = image[i] < 251 ? 1 : 0;
        F[i] = static_cast<float>(image[i]);
    }
    ZvColumnStatistics(image, M.get(), rows, cols, dev.get(), mean.get());
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            float& f = F[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)];
            f = static_cast<float>(static_cast<double>(f - mean[x]) / (static_cast<double>(dev[x]) + 1e-6));
        }
    float lo = F[0], hi = F[0];
    for (size_t i = 1; i < n; ++i) {
        lo = std::min(lo, F[i]);
        hi = std::max(hi, F[i]);
    }
    const float scale =
        static_cast<double>(hi - lo) < 1e-6 ? 0.0f : static_cast<float>(250 * (1.0 / static_cast<double>(hi - lo)));
    for (size_t i = 0; i < n; ++i) image[i] = M[i] ? static_cast<uint8_t>((F[i] - lo) * scale) : 254;
    return 0;
}

// The identification's improve-feature flag: one byte, whichever name sets it,
// so that its second extraction really skips the column normalisation.
void ZvSetSecondPassFlag(uint8_t value) { gImproveFeatureFlag = value; }

bool ZvIsAlgoMode4(void) { return gSensorInfor.algoMode == 4; }

}  // extern "C"
