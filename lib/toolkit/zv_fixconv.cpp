/*
 * Applies small float kernels to integer images in 16.16 fixed point, and separately computes an
 * integer arctangent in degrees. Each filter entry point checks its arguments with Refused, then
 * calls Convolve with a small function that maps the rounded sum to the output type. Convolve
 * works on a mirrored 32-bit copy of the image, so the inner loops need no border cases.
 */
#include "toolkit/zv_fixconv.h"

#include <cmath>
#include <cstddef>

#include "toolkit/zv_border.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

enum class Fill { U8, U16, S32 };

// Kernel entries whose 16.16 value does not fit an i32 have no fixed-point
// form; they are refused rather than converted with undefined results.
bool KernelFits(const float* kernel, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float v = kernel[i] * 65536.0f;
        // The negated range test also refuses NaN; what passes can be cast to int32_t in Convolve.
        if (!(v > -2147483648.0f && v < 2147483648.0f)) return false;
    }
    return true;
}

inline int32_t ToResult(int64_t sum) {
    return static_cast<int32_t>(sum > 0 ? (sum + 0x8000) >> 16 : (sum - 0x8000) >> 16);
}

// The kernel is applied unflipped: entry (j, i) weights source pixel (y + j - py, x + i - px). An
// even side reaches one pixel further back than forward: kw = 4 covers x - 2 to x + 1.
template <typename In, typename Out, typename Store>
int32_t Convolve(const In* src, int32_t W, int32_t H, const float* kernel, int32_t kw, int32_t kh, Out* dst,
                 Store store) {
    const int32_t py = kh / 2;
    const int32_t px = kw / 2;
    const size_t bw = static_cast<size_t>(W) + 2u * static_cast<size_t>(px);
    const size_t bh = static_cast<size_t>(H) + 2u * static_cast<size_t>(py);
    const size_t taps = static_cast<size_t>(kw) * static_cast<size_t>(kh);
    // An oversized request is reported like a shortage, before anything is taken.
    if (bw * bh * sizeof(int32_t) > INT32_MAX || taps * sizeof(int32_t) > INT32_MAX) return -2;
    auto* bordered = zvt::TakeBlock<int32_t>(bw * bh);
    auto* fixed = zvt::TakeBlock<int32_t>(taps);
    if (bordered == nullptr || fixed == nullptr) {
        ZvSafeFree(bordered);
        ZvSafeFree(fixed);
        return -2;
    }
    if constexpr (sizeof(In) == 1)
        ZvMirrorFill_u8_s32(src, H, W, py, px, bordered);
    else if constexpr (sizeof(In) == 2)
        ZvMirrorFill_u16_s32(src, H, W, py, px, bordered);
    else
        ZvMirrorFill_s32(src, H, W, py, px, bordered);
    // The cast truncates: 0.11111111 becomes 7281, so nine such taps add up to 65529 rather than
    // 65536. A flat image of 255 gives 254.97, which ToResult still rounds to 255.
    for (size_t i = 0; i < taps; ++i) fixed[i] = static_cast<int32_t>(kernel[i] * 65536.0f);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            int64_t sum = 0;
            for (int32_t j = 0; j < kh; ++j) {
                const int32_t* row = bordered + (static_cast<size_t>(y) + j) * bw + static_cast<size_t>(x);
                const int32_t* k = fixed + static_cast<size_t>(j) * static_cast<size_t>(kw);
                for (int32_t i = 0; i < kw; ++i) {
                    // The product is a 32-bit value (wrapping), the sum 64-bit.
                    const int32_t p = static_cast<int32_t>(static_cast<uint32_t>(k[i]) * static_cast<uint32_t>(row[i]));
                    sum += p;
                }
            }
            dst[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] = store(ToResult(sum));
        }
    }
    ZvSafeFree(bordered);
    ZvSafeFree(fixed);
    return 0;
}

bool Refused(const void* src, const void* dst, const float* kernel, int32_t W, int32_t H, int32_t kw, int32_t kh) {
    if (src == nullptr || dst == nullptr || kernel == nullptr || W <= 0 || H <= 0 || kw <= 0 || kh <= 0) return true;
    // One even side is accepted, as in 4 x 3; only two even sides are refused.
    if (kw % 2 == 0 && kh % 2 == 0) return true;
    if (kh / 2 > H || kw / 2 > W) return true;
    // Comes last because it reads kw * kh entries and needs the null and size tests first.
    return !KernelFits(kernel, static_cast<size_t>(kw) * static_cast<size_t>(kh));
}

}  // namespace

extern "C" {

int32_t ZvConvole(const uint8_t* src, int32_t W, int32_t H, const float* kernel, int32_t kw, int32_t kh, uint8_t* dst) {
    if (Refused(src, dst, kernel, W, H, kw, kh)) return -1;
    return Convolve(src, W, H, kernel, kw, kh, dst,
                    [](int32_t v) { return static_cast<uint8_t>(v <= 0 ? 0 : (v > 255 ? 255 : v)); });
}

int32_t ZvConvole3x3_16u(const uint16_t* src, int32_t W, int32_t H, const float* kernel, int32_t unused1,
                         int32_t unused2, uint16_t* dst) {
    (void)unused1;
    (void)unused2;
    if (Refused(src, dst, kernel, W, H, 3, 3)) return -1;
    return Convolve(src, W, H, kernel, 3, 3, dst,
                    [](int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); });
}

int32_t ZvConvole_s32(const int32_t* src, int32_t W, int32_t H, const float* kernel, int32_t kw, int32_t kh,
                      int32_t* dst) {
    // The result is not clamped, so negative responses reach dst.
    if (Refused(src, dst, kernel, W, H, kw, kh) || (kw == 1 && kh == 1)) return -1;
    return Convolve(src, W, H, kernel, kw, kh, dst, [](int32_t v) { return v; });
}

int32_t ZvConvole_8u32s(const uint8_t* src, int32_t W, int32_t H, const float* kernel, int32_t kw, int32_t kh,
                        int32_t* dst) {
    if (Refused(src, dst, kernel, W, H, kw, kh) || (kw == 1 && kh == 1)) return -1;
    return Convolve(src, W, H, kernel, kw, kh, dst, [](int32_t v) { return v; });
}

// Rotates the vector (|x|, |y|) toward the x axis in shrinking steps and adds up the angles in z,
// in units where 12868 is 180 degrees. For y = x = 1 the first step makes c zero with z = 3217,
// and the conversion gives 45. The axes are answered beforehand; y = 0 with x = 0 gives 180.
int32_t ZvCordicAtan2(int32_t y, int32_t x) {
    static const int32_t kStep[13] = {3217, 1899, 1003, 509, 256, 128, 64, 32, 16, 8, 4, 2, 1};
    if (y == 0) return x > 0 ? 0 : 180;
    if (x == 0) return y > 0 ? 90 : -90;
    // 64-bit so that |INT32_MIN| and the growing e cannot overflow.
    int64_t c = y < 0 ? -static_cast<int64_t>(y) : y;
    int64_t e = x < 0 ? -static_cast<int64_t>(x) : x;
    int64_t z = 0;
    for (int i = 0; i < 13; ++i) {
        const int64_t dc = c >> i;
        const int64_t de = e >> i;
        if (c > 0) {
            e += dc;
            c -= de;
            z += kStep[i];
        } else {
            e -= dc;
            c += de;
            z -= kStep[i];
        }
        // The angle is exact here; another round would take the else branch and subtract a further
        // step.
        if (c == 0) break;
    }
    int64_t theta;
    if (x < 0)
        theta = y >= 0 ? 12868 - z : z - 12868;
    else
        theta = y >= 0 ? z : -z;
    // Half the divisor is added with the sign of theta, because integer division truncates toward
    // zero.
    return static_cast<int32_t>(theta >= 0 ? (theta * 180 + 6434) / 12868 : (theta * 180 - 6434) / 12868);
}

}  // extern "C"
