/*
 * Flattens a capture in three steps: a local mean goes into scratch memory, the signed difference
 * is taken while its extremes are tracked, and that difference is mapped linearly onto the output.
 */
#include "enhance/zv_enh_background.h"

#include <algorithm>
#include <cstddef>

#include "enhance/zv_enh_scratch.h"
#include "toolkit/zv_fftfilter.h"

using zve::Area;
using zve::Buf;

extern "C" {

int32_t ZvBackgroundSubtract(const uint8_t* src, int32_t cols, int32_t rows, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return -1;
    if (cols < 1 || rows < 1 || cols > 65535 || rows > 65535) return -3;
    const size_t n = Area(rows, cols);
    Buf<float> F(n);
    if (!F) return -2;
    Buf<float> B(n);
    if (!B) return -3;
    if (ZvLocalMeanBackground(src, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 0, 0, B.get()) != 0)
        return -3;
    float lo = 0.0f, hi = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        F[i] = static_cast<float>(src[i]) - B[i];
        if (i == 0 || F[i] < lo) lo = F[i];
        if (i == 0 || F[i] > hi) hi = F[i];
    }
    const float range = hi - lo;
    if (static_cast<double>(range) > 1e-5) {
        // Example: extremes -20 and 107 give a range of 127 and a scale of 2, so a difference of
        // 10 becomes 60.
        const float scale = 254.0f / range;
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((F[i] - lo) * scale);
    } else {
        for (size_t i = 0; i < n; ++i) dst[i] = 0;
    }
    return 0;
}

}  // extern "C"
