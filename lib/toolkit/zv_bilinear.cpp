#include "toolkit/zv_bilinear.h"

#include <cstddef>

namespace {

// One axis position: the lower source index and the weights (in 1/4096) of
// that index and the next one.
struct Tap {
    int32_t i0;
    uint32_t w0;
    uint32_t w1;
};

// Destination index k of n maps to (k + 1/2) * ns / n - 1/2 source pixels.
// The numerator is formed in 64 bits: for the library's small images the
// value equals the 32-bit one, and larger sizes cannot overflow.
inline Tap AxisTap(int32_t k, int32_t ns, int32_t n) {
    const int64_t num = static_cast<int64_t>(ns) * 2048 + static_cast<int64_t>(k) * ns * 4096;
    const int64_t d = num / n - 2048;
    Tap t;
    if (d < 0) {
        t = {0, 4096u, 0u};
    } else {
        const uint32_t f = static_cast<uint32_t>(d & 4095);
        t = {static_cast<int32_t>(d >> 12), 4096u - f, f};
    }
    if (t.i0 > ns - 2) t = {ns - 2, 0u, 4096u};
    return t;
}

bool Refused(const void* src, int32_t Hs, int32_t Ws, const void* dst, int32_t Hd, int32_t Wd) {
    return src == nullptr || dst == nullptr || Hs < 2 || Ws < 2 || Hd < 0 || Wd < 0;
}

}  // namespace

extern "C" {

int32_t ZvResizeU8Bilinear(const uint8_t* src, int32_t Hs, int32_t Ws, uint8_t* dst, int32_t Hd, int32_t Wd) {
    if (Refused(src, Hs, Ws, dst, Hd, Wd)) return -1;
    const size_t ss = static_cast<size_t>(Ws);
    for (int32_t i = 0; i < Hd; ++i) {
        const Tap r = AxisTap(i, Hs, Hd);
        const uint8_t* p0 = src + static_cast<size_t>(r.i0) * ss;
        const uint8_t* p1 = p0 + ss;
        uint8_t* out = dst + static_cast<size_t>(i) * static_cast<size_t>(Wd);
        for (int32_t j = 0; j < Wd; ++j) {
            const Tap c = AxisTap(j, Ws, Wd);
            const size_t x = static_cast<size_t>(c.i0);
            // Largest sum: 4096 * 4096 * 255 + 0x800000 < 2^32.
            const uint32_t v = (c.w0 * (r.w0 * p0[x] + r.w1 * p1[x]) +
                                c.w1 * (r.w0 * p0[x + 1] + r.w1 * p1[x + 1]) + 8388608u) >> 24;
            out[j] = static_cast<uint8_t>(v);
        }
    }
    return 0;
}

int32_t ZvResizeU16Bilinear(const uint16_t* src, int32_t Hs, int32_t Ws, uint16_t* dst, int32_t Hd, int32_t Wd) {
    if (Refused(src, Hs, Ws, dst, Hd, Wd)) return -1;
    const size_t ss = static_cast<size_t>(Ws);
    for (int32_t i = 0; i < Hd; ++i) {
        const Tap r = AxisTap(i, Hs, Hd);
        const uint16_t* p0 = src + static_cast<size_t>(r.i0) * ss;
        const uint16_t* p1 = p0 + ss;
        uint16_t* out = dst + static_cast<size_t>(i) * static_cast<size_t>(Wd);
        const uint64_t b0 = r.w0, b1 = r.w1;
        for (int32_t j = 0; j < Wd; ++j) {
            const Tap c = AxisTap(j, Ws, Wd);
            const size_t x = static_cast<size_t>(c.i0);
            const uint64_t v = (c.w0 * (b0 * p0[x] + b1 * p1[x]) + c.w1 * (b0 * p0[x + 1] + b1 * p1[x + 1]) +
                                8388608u) >> 24;
            out[j] = static_cast<uint16_t>(v);
        }
    }
    return 0;
}

}  // extern "C"
