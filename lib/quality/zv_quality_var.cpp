// Variance-based quality measure and the dispatch between the two measures.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "quality/zv_quality.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"

namespace {

using zvq::Scratch;

constexpr int32_t kWin = 9;
constexpr uint32_t kValidStat = 648000;  // 81^2 x variance 98.77...
// The mirrored frame is up to 6 pixels wide; smaller images cannot supply it.
constexpr int32_t kMinSide = 6;

// Padded grid along one axis: the image sits at `pad`, the grid is `total`
// long; with an odd size the far side gets one pixel more than the near one.
struct Axis {
    int32_t total;
    int32_t pad;
};

Axis GridAxis(int32_t size) {
    const int32_t rounded = (size + 4) & ~3;
    return Axis{rounded + 8, (rounded - size) / 2 + 4};
}

// Block variance bands and their weights.
int32_t BandWeight(float var) {
    if (var < 30.0f) return 0;
    if (var < 100.0f) return 1;
    if (var < 200.0f) return 2;
    if (var < 400.0f) return 3;
    if (var < 800.0f) return 4;
    if (var < 2000.0f) return 5;
    if (var < 5000.0f) return 8;
    return 10;
}

}  // namespace

extern "C" {

int32_t ZvImgQuality_Other(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                           uint8_t* cond, uint8_t* validBits) {
    if (image == nullptr || area == nullptr || quality == nullptr || cond == nullptr || width < kMinSide ||
        height < kMinSide) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = -1\n", "ZvImgQuality_Other");
        return -1;
    }
    const int32_t w = width;
    const int32_t h = height;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);

    Scratch<uint8_t> ownBits(validBits != nullptr ? 0 : n / 8 + 1);
    if (validBits == nullptr && !ownBits) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...malloc error, ret = -1\n", "ZvImgQuality_Other");
        return -1;
    }
    uint8_t* bits = validBits != nullptr ? validBits : ownBits.get();

    // The grid is filled completely: for an odd size the far frame is one
    // pixel wider, so every window read stays inside filled memory. The
    // symmetric fill takes one frame width per axis, so it frames the image
    // with the wider one and the grid is cut out of that.
    const Axis ax = GridAxis(w);
    const Axis ay = GridAxis(h);
    const int32_t wideX = ax.total - w - ax.pad;
    const int32_t wideY = ay.total - h - ay.pad;
    const size_t gw = static_cast<size_t>(ax.total);
    const size_t gh = static_cast<size_t>(ay.total);
    const size_t fw = static_cast<size_t>(w) + 2 * static_cast<size_t>(wideX);
    const size_t fh = static_cast<size_t>(h) + 2 * static_cast<size_t>(wideY);
    Scratch<uint8_t> framed(fw * fh);
    Scratch<uint8_t> grid(gw * gh);
    Scratch<uint32_t> squares(gw * gh);
    Scratch<uint32_t> colSum(gw);
    Scratch<uint32_t> colSq(gw);
    if (!framed || !grid || !squares || !colSum || !colSq) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...malloc error, ret = %d\n", "ZvImgQuality_Other", -2);
        return -2;
    }
    if (ZvMirrorFill_u8(image, h, w, wideY, wideX, framed.get()) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = -1\n", "ZvImgQuality_Other");
        return -1;
    }
    const size_t skipY = static_cast<size_t>(wideY - ay.pad);
    const size_t skipX = static_cast<size_t>(wideX - ax.pad);
    for (size_t r = 0; r < gh; ++r) {
        std::memcpy(grid.get() + r * gw, framed.get() + (r + skipY) * fw + skipX, gw);
        for (size_t c = 0; c < gw; ++c) {
            const uint32_t v = grid[r * gw + c];
            squares[r * gw + c] = 81u * v * v;
        }
    }

    // Sliding 9 x 9 sums: per-column sums of nine grid rows, nine of them per
    // window. S2 - S1^2 is 6561 x the window's variance.
    for (size_t r = 0; r < static_cast<size_t>(kWin); ++r)
        for (size_t c = 0; c < gw; ++c) {
            colSum[c] += grid[r * gw + c];
            colSq[c] += squares[r * gw + c];
        }
    uint32_t count = 0;
    float sumX = 0.0f;
    float sumX2 = 0.0f;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t s1 = 0;
        uint32_t s2 = 0;
        for (size_t c = 0; c < static_cast<size_t>(kWin); ++c) {
            s1 += colSum[c];
            s2 += colSq[c];
        }
        for (int32_t x = 0; x < w; ++x) {
            if (x > 0) {
                const size_t in = static_cast<size_t>(x) + kWin - 1;
                const size_t out = static_cast<size_t>(x) - 1;
                s1 = s1 + colSum[in] - colSum[out];
                s2 = s2 + colSq[in] - colSq[out];
            }
            const uint32_t v = s2 - s1 * s1;
            if (v > kValidStat) {
                const size_t bit = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                bits[bit >> 3] = static_cast<uint8_t>(bits[bit >> 3] | (1u << (bit & 7)));
                ++count;
                const float xv = static_cast<float>(v) * 0.000154321f;
                sumX += xv;
                sumX2 += xv * xv;
            }
        }
        if (y + 1 < h) {
            const size_t add = (static_cast<size_t>(y) + kWin) * gw;
            const size_t drop = static_cast<size_t>(y) * gw;
            for (size_t c = 0; c < gw; ++c) {
                colSum[c] = colSum[c] + grid[add + c] - grid[drop + c];
                colSq[c] = colSq[c] + squares[add + c] - squares[drop + c];
            }
        }
    }

    const uint32_t ar = static_cast<uint32_t>(static_cast<uint64_t>(count) * 100u / n);
    *area = static_cast<uint8_t>(ar);
    *quality = 0;
    *cond = 0;
    if (ar == 0) return 0;

    // Uniformity of the local variances over the whole capture (invalid
    // pixels count as 0).
    const float nf = static_cast<float>(n);
    const float j = nf * (nf * sumX2 - sumX * sumX) / (static_cast<float>(n - 1) * (sumX * sumX));

    // 8 x 8 blocks of valid pixels, weighted by variance band.
    const int32_t bw = w / 8;
    const int32_t bh = h / 8;
    int32_t weight = 0;
    for (int32_t by = 0; by < bh; ++by) {
        for (int32_t bx = 0; bx < bw; ++bx) {
            int32_t l = 0;
            int32_t s = 0;
            int32_t s2 = 0;
            for (int32_t y = by * 8; y < by * 8 + 8; ++y) {
                for (int32_t x = bx * 8; x < bx * 8 + 8; ++x) {
                    const size_t k = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                    if (((bits[k >> 3] >> (k & 7)) & 1u) == 0) continue;
                    const int32_t p = image[k];
                    ++l;
                    s += p;
                    s2 += p * p;
                }
            }
            if (l == 0) continue;
            const float var = static_cast<float>(s2 * l - s * s) / static_cast<float>(l * l);
            weight += BandWeight(var);
        }
    }
    const int64_t blocksPerArea = static_cast<int64_t>(bw) * bh * 100 / ar;
    const int32_t cd =
        blocksPerArea != 0 ? static_cast<int32_t>(static_cast<float>(weight * 10) / static_cast<float>(blocksPerArea))
                           : 0;
    const int32_t t = cd <= 50 ? 2 * cd : 2 * (100 - cd);
    uint8_t u = 0;
    if (j >= 0.0f) u = static_cast<uint8_t>(static_cast<int32_t>(100.0f / (std::sqrt(j) + 1.0f)));
    *cond = static_cast<uint8_t>(cd);
    *quality = static_cast<uint8_t>(static_cast<int32_t>(t * 0.1 + u * 0.9));
    return 0;
}

int32_t ZvImgQuality(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                     uint8_t* cond, uint8_t* contrast, uint8_t* validBits) {
    const uint16_t chip = gChipIndex;
    if (chip >= 8 && chip <= 11) return ZvImgQuality_Chip8To11(image, width, height, area, quality, contrast, cond, 0);
    return ZvImgQuality_Other(image, width, height, area, quality, cond, validBits);
}

}  // extern "C"
