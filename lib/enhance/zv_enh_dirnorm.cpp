#include "enhance/zv_enh_dirnorm.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "enhance/zv_enh_bandpass.h"
#include "quality/zv_scratch.h"

using zvq::Scratch;

namespace {

const uint16_t kAtanTable[14] = {3217, 1899, 1003, 509, 256, 128, 64, 32, 16, 8, 4, 2, 1, 0};

struct OffsetTables {
    int8_t dx[180][25];
    int8_t dy[180][25];
    OffsetTables() {
        for (int32_t d = 0; d < 180; ++d) {
            const double a = (double)d * 3.14159265358979323846 / 180.0;
            for (int32_t k = 1; k <= 25; ++k) {
                dx[d][k - 1] = RoundAway((double)k * std::cos(a));
                dy[d][k - 1] = RoundAway((double)k * std::sin(a));
            }
        }
    }
    // The products of exact halves (k cos 60 etc.) come out a hair off .5 in
    // double; nudge them outwards so that they round away from zero.
    static int8_t RoundAway(double v) { return (int8_t)std::lround(v + (v >= 0 ? 1e-9 : -1e-9)); }
};

const OffsetTables& Tables() {
    static const OffsetTables t;
    return t;
}

// Vectoring CORDIC, four steps; stops turning once y reaches 0. Held in 64
// bits so that any 32-bit input is safe (same values wherever 32 bits do).
int32_t Cordic4(int64_t x, int64_t y, int64_t* xOut) {
    int32_t c = 0;
    for (int32_t i = 0; i < 4; ++i) {
        if (y > 0) {
            const int64_t nx = x + (y >> i), ny = y - (x >> i);
            x = nx, y = ny;
            c += kAtanTable[i];
        } else if (y < 0) {
            const int64_t nx = x - (y >> i), ny = y + (x >> i);
            x = nx, y = ny;
            c -= kAtanTable[i];
        } else {
            break;
        }
    }
    if (xOut) *xOut = x;
    return c;
}

}  // namespace

extern "C" int32_t ZvTensorDirection(int32_t sxx, int32_t syy, int32_t sxy) {
    // 64-bit terms: the smoothed planes are 16-bit, but any input is safe.
    const int64_t g = ((int64_t)sxx - syy) * 256;
    const int64_t h = g < 0 ? -g : g;
    const int64_t p = (int64_t)sxy * 1024;
    const bool negative = p < 33292800;
    const int64_t o = negative ? 33292800 - p : p - 33292800;
    int32_t c;
    if (h == 0) {
        c = negative ? -6434 : 6434;
    } else {
        c = Cordic4(h, o, nullptr);
        if (g <= 0)
            c = negative ? c - 12868 : 12868 - c;
        else if (negative)
            c = -c;
    }
    int32_t theta = (c * 90 + 6434) / 12868 + 90;
    if (theta < 0) theta += 180;
    if (theta > 179) theta -= 180;
    return theta;
}

namespace {

// Steps 2-4: gradients, smoothed tensor and direction.
int32_t Direction(const int16_t* src, int32_t rows, int32_t cols, uint16_t* dir) {
    const size_t R = (size_t)rows, C = (size_t)cols, N = R * C;
    Scratch<uint16_t> pxx(N), pyy(N), pxy(N);
    if (!pxx || !pyy || !pxy) return -2;
    for (size_t y = 0; y < R; ++y)
        for (size_t x = 0; x < C; ++x) {
            // Differences of 16-bit values square past 32 bits: the products
            // are 64-bit and keep their low 16 bits as before.
            int64_t gx = 0, gy = 0;
            if (y >= 1 && y + 1 < R && x >= 1 && x + 1 < C) {
                gx = (int64_t)src[y * C + x + 1] - src[y * C + x - 1];
                gy = (int64_t)src[(y + 1) * C + x] - src[(y - 1) * C + x];
            }
            const size_t i = y * C + x;
            pxx[i] = (uint16_t)(gx * gx);
            pyy[i] = (uint16_t)(gy * gy);
            pxy[i] = (uint16_t)((gx * gy + 65026) >> 1);
        }
    if (ZvGaussFilterQ16_16u(pxx.get(), rows, cols, 0x40000, 25, pxx.get()) != 0 ||
        ZvGaussFilterQ16_16u(pyy.get(), rows, cols, 0x40000, 25, pyy.get()) != 0 ||
        ZvGaussFilterQ16_16u(pxy.get(), rows, cols, 0x40000, 25, pxy.get()) != 0)
        return -3;
    for (size_t i = 0; i < N; ++i) dir[i] = (uint16_t)ZvTensorDirection(pxx[i], pyy[i], pxy[i]);
    return 0;
}

// One envelope pass: max over +-1..3 steps along (cross = false) or across
// the pixel's direction.
void MaxPass(const uint16_t* src, const uint16_t* dir, int32_t rows, int32_t cols, bool cross, uint16_t* dst) {
    const OffsetTables& t = Tables();
    const size_t C = (size_t)cols;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            const size_t p = (size_t)i * C + (size_t)j;
            int32_t d = dir[p] % 180;
            if (cross) d = d < 90 ? d + 90 : d - 90;
            uint16_t m = src[p];
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t ox = t.dx[d][k], oy = t.dy[d][k];
                for (int32_t sgn = -1; sgn <= 1; sgn += 2) {
                    const int32_t y = i + sgn * oy, x = j + sgn * ox;
                    if (y < 0 || y >= rows || x < 0 || x >= cols) continue;
                    const uint16_t v = src[(size_t)y * C + (size_t)x];
                    if (v > m) m = v;
                }
            }
            dst[p] = m;
        }
}

}  // namespace

extern "C" {

const int8_t (*ZvDirectionOffsetsDx())[25] { return Tables().dx; }
const int8_t (*ZvDirectionOffsetsDy())[25] { return Tables().dy; }

int16_t ZvCordicAtan2Q12(int32_t* y, int32_t* x) {
    if (y == nullptr || x == nullptr) return 0;
    const int64_t yv = *y, xv = *x;
    const int64_t ay = yv < 0 ? -yv : yv, ax = xv < 0 ? -xv : xv;
    auto store = [x](int64_t m) { *x = (int32_t)(m > INT32_MAX ? INT32_MAX : m); };
    if (yv == 0) {
        store(ax);
        return (int16_t)(xv <= 0 ? 12868 : 0);
    }
    if (xv == 0) {
        store(ay);
        return (int16_t)(yv <= 0 ? -6434 : 6434);
    }
    int64_t xf = 0;
    int32_t c = Cordic4(ax, ay, &xf);
    if (xv <= 0)
        c = yv <= 0 ? c - 12868 : 12868 - c;
    else if (yv < 0)
        c = -c;
    store((xf * 39898 + 0x8000) >> 16);
    return (int16_t)c;
}

int32_t ZvRidgeDirection_16s(const int16_t* src, int32_t rows, int32_t cols, uint16_t* direction) {
    if (src == nullptr || direction == nullptr || rows < 1 || cols < 1) return -1;
    return Direction(src, rows, cols, direction);
}

int32_t ZvOrientedMax_16u(const uint16_t* src, const uint16_t* direction, int32_t rows, int32_t cols,
                          uint16_t* dst) {
    if (src == nullptr || direction == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    MaxPass(src, direction, rows, cols, false, dst);
    return 0;
}

int32_t ZvOrientedMaxCross_16u(const uint16_t* src, const uint16_t* direction, int32_t rows, int32_t cols,
                               uint16_t* dst) {
    if (src == nullptr || direction == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    MaxPass(src, direction, rows, cols, true, dst);
    return 0;
}

int32_t ZvCopyPlane_16s(const int16_t* src, int16_t* dst, int32_t rows, int32_t cols, const void* check) {
    if (src == nullptr || dst == nullptr || check == nullptr || rows < 0 || cols < 0) return -1;
    std::memmove(dst, src, (size_t)rows * (size_t)cols * sizeof(int16_t));
    return 0;
}

int32_t ZvDirectionalNormalize(const int16_t* src, int32_t rows, int32_t cols, int16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const size_t N = (size_t)rows * (size_t)cols;
    Scratch<uint16_t> dir(N), v(N), a(N), D(N), E(N);
    if (!dir || !v || !a || !D || !E) return -2;
    const int32_t r = Direction(src, rows, cols, dir.get());
    if (r != 0) return r;
    for (size_t i = 0; i < N; ++i) v[i] = (uint16_t)src[i];
    MaxPass(v.get(), dir.get(), rows, cols, false, a.get());
    MaxPass(a.get(), dir.get(), rows, cols, true, D.get());
    // Lower envelope as the maximum of the inverted plane.
    for (size_t i = 0; i < N; ++i) v[i] = (uint16_t)(65535 - v[i]);
    MaxPass(v.get(), dir.get(), rows, cols, false, a.get());
    MaxPass(a.get(), dir.get(), rows, cols, true, E.get());
    for (size_t i = 0; i < N; ++i) E[i] = (uint16_t)(65535 - E[i]);
    if (ZvGaussFilterQ16_16u(D.get(), rows, cols, 0xffff, 5, D.get()) != 0 ||
        ZvGaussFilterQ16_16u(E.get(), rows, cols, 0xffff, 5, E.get()) != 0)
        return -7;
    for (size_t i = 0; i < N; ++i) {
        const int32_t d = D[i], e = E[i];
        int32_t out = 0;
        if (d > e) {
            const int32_t span = d - e;
            int32_t t = (int32_t)(uint16_t)src[i] - e;
            if (t < 0) t = 0;
            if (t > span) t = span;
            out = (t * 255 + span / 2) / span;
        }
        dst[i] = (int16_t)out;
    }
    return 0;
}

}  // extern "C"
