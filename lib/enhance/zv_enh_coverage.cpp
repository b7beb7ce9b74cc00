#include "enhance/zv_enh_coverage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/zv_log.h"

extern "C" {

int32_t ZvCoverArea(const uint8_t* P, const uint8_t* Q, uint16_t rows, uint16_t cols, float thr) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter\n", "ZvCoverArea");
    if (P == nullptr || Q == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input = NULL\n", "ZvCoverArea");
        return -1;
    }
    const int32_t m = std::min(rows, cols);
    int32_t t = m < 11 ? m / 2 : 5;
    if (m % 2 == 0) t -= 1;
    // An empty image has no window; it correlates with nothing.
    if (t < 0) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...k3 = %f, thr = %f\n", "ZvCoverArea", 0.0, static_cast<double>(thr));
        return 0.0f > thr ? 1 : 0;
    }
    const int32_t u = 2 * t + 1;
    const int32_t cy = rows / 2, cx = cols / 2;
    int64_t sp = 0, spp = 0, sq = 0, sqq = 0, spq = 0;
    for (int32_t y = cy - t; y <= cy + t; ++y)
        for (int32_t x = cx - t; x <= cx + t; ++x) {
            const size_t i = static_cast<size_t>(y) * cols + static_cast<size_t>(x);
            const int64_t p = P[i], q = Q[i];
            sp += p;
            spp += p * p;
            sq += q;
            sqq += q * q;
            spq += p * q;
        }
    const int64_t uu = static_cast<int64_t>(u) * u;
    const bool flatP = uu * spp == sp * sp;
    const bool flatQ = uu * sqq == sq * sq;
    float k;
    if (flatP || flatQ) {
        k = (flatP && !flatQ) ? 0.0f : 1.0f;
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...k1 = %f\n", "ZvCoverArea", static_cast<double>(k));
    } else {
        const float h = 1.0f / static_cast<float>(uu);
        const float fp = static_cast<float>(sp), fq = static_cast<float>(sq);
        const float num = static_cast<float>(spq) - fp * fq * h;
        const float vp = static_cast<float>(spp) - fp * fp * h;
        const float vq = static_cast<float>(sqq) - fq * fq * h;
        k = num / std::sqrt(vp * vq);
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...k2 = %f\n", "ZvCoverArea", static_cast<double>(k));
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...k3 = %f, thr = %f\n", "ZvCoverArea", static_cast<double>(k),
           static_cast<double>(thr));
    return k > thr ? 1 : 0;
}

float ZvAffineCoverage(const float* map, uint16_t rows, uint16_t cols) {
    if (map == nullptr) return -1.0f;
    if (rows == 0 || cols == 0) return 0.0f;
    int32_t inside = 0;
    float rowX = map[2], rowY = map[5];
    for (int32_t y = 0; y < rows; ++y) {
        float X = rowX, Y = rowY;
        for (int32_t x = 0; x < cols; ++x) {
            if (X >= 0.0f && X < static_cast<float>(cols) && Y >= 0.0f && Y < static_cast<float>(rows)) ++inside;
            X += map[0];
            Y += map[3];
        }
        rowX += map[1];
        rowY += map[4];
    }
    return static_cast<float>(inside) / static_cast<float>(static_cast<int32_t>(rows) * cols);
}

}  // extern "C"
