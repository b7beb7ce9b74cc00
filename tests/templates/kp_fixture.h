// Builders shared by the keypoint tests: float images, hand-made pyramids,
// extraction parameters and a deterministic blob-textured capture.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "templates/keypoints/zv_keypoint.h"
#include "templates/keypoints/zv_kp_pyramid.h"
#include "toolkit/zv_image.h"

namespace kptest {

inline float* RowF(const ST_Image* img, int32_t r) {
    return reinterpret_cast<float*>(img->imageData + static_cast<size_t>(r) * img->widthStep);
}

template <class Px>
ST_Image* FloatImage(int32_t rows, int32_t cols, Px px) {
    ST_Size s{rows, cols};
    ST_Image* img = ZvCreateImage(&s, DEPTH_32F);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) RowF(img, y)[x] = static_cast<float>(px(x, y));
    return img;
}

// A pyramid of `octvs` octaves of `levels` zero images; octave o has the
// sides of octave 0 halved o times. Released with ZvReleasePyr.
inline ST_Image*** ZeroPyramid(int32_t octvs, int32_t levels, int32_t rows, int32_t cols) {
    auto*** pyr = static_cast<ST_Image***>(ZvSafeAlloc(static_cast<int32_t>(sizeof(ST_Image**)) * octvs));
    for (int32_t o = 0; o < octvs; ++o) {
        pyr[o] = static_cast<ST_Image**>(ZvSafeAlloc(static_cast<int32_t>(sizeof(ST_Image*)) * levels));
        for (int32_t l = 0; l < levels; ++l) pyr[o][l] = FloatImage(rows >> o, cols >> o, [](int, int) { return 0; });
    }
    return pyr;
}

// Adds a round quadratic blob of peak `peak` at (r, c) of interval `intv`
// of octave o: v - 0.1 v (dr^2 + dc^2 + dl^2) inside radius 2, so it is a
// strict, well-curved extremum whose refinement converges at once.
inline void AddBlob(ST_Image*** dog, int32_t o, int32_t intv, int32_t r, int32_t c, float peak) {
    for (int32_t dl = -1; dl <= 1; ++dl)
        for (int32_t dr = -2; dr <= 2; ++dr)
            for (int32_t dc = -2; dc <= 2; ++dc) {
                const float k = 0.1f * static_cast<float>(dr * dr + dc * dc + dl * dl);
                RowF(dog[o][intv + dl], r + dr)[c + dc] = peak - peak * k;
            }
}

// FNV-1a digest of byte runs, for fixed-digest tests.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Mix(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
};

// Linear congruential stream; Next() gives its top 24 bits.
struct Lcg {
    uint32_t seed;
    uint32_t Next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
};

// A one-octave pyramid of `levels` images whose pixels take px() level by
// level, row by row. Released with ZvReleasePyr.
template <class Px>
ST_Image*** FilledPyramid(int32_t levels, int32_t rows, int32_t cols, Px px) {
    ST_Image*** pyr = ZeroPyramid(1, levels, rows, cols);
    for (int32_t l = 0; l < levels; ++l)
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x) RowF(pyr[0][l], y)[x] = px();
    return pyr;
}

inline ST_FeatureParams DefaultParams(ST_Image* img) {
    ST_FeatureParams p;
    ZvInitFeatureParams(&p, img);
    return p;
}

// Blob texture from integer arithmetic only (no libm), so the capture is the
// same on every build: a 13 x 13 grid of pseudo-random levels, bilinearly
// spread, plus a ridge-like stripe pattern.
inline ST_Image* BlobCapture(int32_t rows, int32_t cols, uint32_t seed) {
    constexpr int32_t kGrid = 13, kCell = 8;
    std::vector<int32_t> grid(static_cast<size_t>(kGrid * kGrid));
    uint32_t s = seed;
    for (auto& g : grid) {
        s = s * 1664525u + 1013904223u;
        g = static_cast<int32_t>((s >> 24) & 255u);
    }
    ST_Size size{rows, cols};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t gx = (x % ((kGrid - 1) * kCell)) / kCell;
            const int32_t gy = (y % ((kGrid - 1) * kCell)) / kCell;
            const int32_t fx = x % kCell, fy = y % kCell;
            const int32_t a = grid[static_cast<size_t>(gy * kGrid + gx)];
            const int32_t b = grid[static_cast<size_t>(gy * kGrid + gx + 1)];
            const int32_t c = grid[static_cast<size_t>((gy + 1) * kGrid + gx)];
            const int32_t d = grid[static_cast<size_t>((gy + 1) * kGrid + gx + 1)];
            const int32_t top = a * (kCell - fx) + b * fx, bot = c * (kCell - fx) + d * fx;
            int32_t v = (top * (kCell - fy) + bot * fy) / (kCell * kCell);
            v = (v * 3) / 4 + (((x + 2 * y) / 3) % 4 < 2 ? 40 : 0);
            img->imageData[static_cast<size_t>(y) * img->widthStep + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    return img;
}

}  // namespace kptest
