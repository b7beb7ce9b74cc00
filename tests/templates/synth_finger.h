// Synthetic fingers for the matcher tests: a finger is a set of feature
// points (position, orientation, type, descriptor) and a ridge pattern on
// an unbounded plane; a capture views it through a rigid motion and crops
// it to the sensor frame of gSensorInfor.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/zv_geometry.h"
#include "core/zv_state.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_image.h"

namespace zvtest {

struct FingerPoint {
    float x, y, ori;
    uint8_t type;
    uint32_t descr[8];
};

struct SynthFinger {
    std::vector<FingerPoint> points;
    uint32_t seed;
};

// `count` points spread over a plane larger than the frame.
inline SynthFinger MakeFinger(uint32_t seed, int count = 160, float lo = -30.0f, float hi = 130.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(lo, hi), ori(-3.1f, 3.1f);
    SynthFinger f{{}, seed};
    for (int i = 0; i < count; ++i) {
        FingerPoint p{};
        p.x = pos(rng);
        p.y = pos(rng);
        p.ori = ori(rng);
        p.type = static_cast<uint8_t>(rng() & 1u);
        for (uint32_t& w : p.descr) w = static_cast<uint32_t>(rng());
        f.points.push_back(p);
    }
    return f;
}

// Rigid view of the finger: capture = R(angle) * finger + (tx, ty).
struct View {
    float angle, tx, ty;
};

// Ridge bit of the finger plane: slowly curving stripes about 8 pixels apart.
inline bool RidgeBit(const SynthFinger& f, float x, float y) {
    const float phase = 0.13f * x + 0.07f * y + 1.5f * std::sin(0.031f * x + 0.017f * y + static_cast<float>(f.seed % 7));
    return std::sin(phase * 3.0f) > 0.0f;
}

struct CaptureOptions {
    int descriptorFlips = 6;      // bits flipped per descriptor
    float descriptorKeep = 1.0f;  // share of features keeping their descriptor (the rest get noise)
    bool randomBitmap = false;    // bitmap of noise instead of the ridges
    uint8_t quality = 70;
    int extraPoints = 0;          // unrelated features added inside the frame
    float margin = 2.0f;          // features kept inside [margin, side - margin)
    int patchX = 0, patchY = 0, patchSide = 0;  // square of inverted bitmap bits
};

inline float WrapAngle(float a) {
    while (a > 3.1415927f) a -= 6.2831855f;
    while (a <= -3.1415927f) a += 6.2831855f;
    return a;
}

inline void SetBit(uint8_t* bits, size_t i, bool v) {
    if (v) bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7u)));
}

// A sub-template of the finger seen through `v` (release with
// ZvDestroySubTemplate). Maxima (type 0) first, then minima.
inline ST_SubTemplate* MakeCapture(const SynthFinger& f, const View& v, const CaptureOptions& o = {},
                                   uint32_t noiseSeed = 1) {
    ST_SubTemplate* t = ZvCreateSubTemplate();
    if (t == nullptr) return nullptr;
    const int32_t cols = gSensorInfor.width, rows = gSensorInfor.height;
    const float c = std::cos(v.angle), s = std::sin(v.angle);
    std::mt19937 rng(noiseSeed);
    std::vector<ST_Feature> groups[2];
    for (const FingerPoint& p : f.points) {
        const float x = c * p.x - s * p.y + v.tx;
        const float y = s * p.x + c * p.y + v.ty;
        if (!(x >= o.margin && x < cols - o.margin && y >= o.margin && y < rows - o.margin)) continue;
        // Orientations count upwards (y up) while rows count down: a view
        // turned by +angle in pixel coordinates turns orientations by -angle.
        ST_Feature g{x, y, WrapAngle(p.ori - v.angle), {}};
        for (int k = 0; k < 8; ++k) g.descr[k] = p.descr[k];
        if (std::uniform_real_distribution<float>(0.0f, 1.0f)(rng) >= o.descriptorKeep)
            for (uint32_t& w : g.descr) w = static_cast<uint32_t>(rng());
        for (int k = 0; k < o.descriptorFlips; ++k) {
            const uint32_t bit = rng() % 256u;
            g.descr[bit / 32] ^= 1u << (bit % 32);
        }
        groups[p.type].push_back(g);
    }
    std::uniform_real_distribution<float> px(o.margin, static_cast<float>(cols) - o.margin - 0.01f);
    std::uniform_real_distribution<float> py(o.margin, static_cast<float>(rows) - o.margin - 0.01f);
    for (int i = 0; i < o.extraPoints; ++i) {
        ST_Feature g{px(rng), py(rng), 0.5f, {}};
        for (uint32_t& w : g.descr) w = static_cast<uint32_t>(rng());
        groups[i & 1].push_back(g);
    }
    for (auto& g : groups)
        if (g.size() > 255) g.resize(255);
    const size_t n = groups[0].size() + groups[1].size();
    t->nFeatureNum[0] = static_cast<uint8_t>(groups[0].size());
    t->nFeatureNum[1] = static_cast<uint8_t>(groups[1].size());
    t->featureTypeNum = 2;
    t->featBufSize = static_cast<int32_t>(n * sizeof(ST_Feature));
    t->pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(t->featBufSize > 0 ? t->featBufSize : 4));
    size_t k = 0;
    for (auto& g : groups)
        for (const ST_Feature& e : g) t->pTemplateFeature[k++] = e;
    // Bitmap: each capture pixel looks up the finger plane; the mask is full.
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const float dx = static_cast<float>(x) - v.tx, dy = static_cast<float>(y) - v.ty;
            const float fx = c * dx + s * dy, fy = -s * dx + c * dy;
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
            bool bit = o.randomBitmap ? (rng() & 1u) != 0 : RidgeBit(f, fx, fy);
            if (x >= o.patchX && x < o.patchX + o.patchSide && y >= o.patchY && y < o.patchY + o.patchSide) bit = !bit;
            SetBit(t->templateBinDiscr, i, bit);
            SetBit(t->templatePixValid, i, true);
        }
    t->binWordNum = t->binBufSize / 8;
    t->templateQuality = o.quality;
    t->templateArea = 90;
    return t;
}

// Sample-to-template transform of two views of one finger.
inline ST_HMatrix ExpectedTransform(const View& tpl, const View& sample) {
    const float a = tpl.angle - sample.angle;
    const float c = std::cos(a), s = std::sin(a);
    ST_HMatrix h{};
    const float tx = tpl.tx - (c * sample.tx - s * sample.ty);
    const float ty = tpl.ty - (s * sample.tx + c * sample.ty);
    const float m[10] = {c, -s, tx, s, c, ty, 0, 0, 1, a};
    for (int k = 0; k < 10; ++k) h.m[k] = m[k];
    return h;
}

}  // namespace zvtest
