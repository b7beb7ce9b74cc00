/*
 * Works out as bit masks which pixels of a capture count, and denoises a working image.
 * ZvGetTemplate calls in at separate stages: bad-pixel bits before its pre-filters, the valid area
 * after them, and denoising once the keypoints are stored. The ordinary valid area weighs counts
 * the caller has already taken and paints rejected pixels in the image, while the mode-4 one
 * derives its own mask from M1 and leaves the image alone.
 */
#include "templates/extract/zv_extract_prefilter.h"

#include <cstddef>
#include <cstring>

#include "enhance/zv_enh_badpix.h"
#include "enhance/zv_enh_localcontrast.h"
#include "enhance/zv_enh_nlm.h"
#include "toolkit/zv_boxfilter.h"
#include "toolkit/zv_scratch.h"

namespace {

size_t Area(int32_t rows, int32_t cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

// Leaves the other bits as they are, so a mask must be zeroed before it is filled. Pixel 13 is bit
// 5 of byte 1.
inline void SetBit(uint8_t* mask, size_t i) { mask[i >> 3] = static_cast<uint8_t>(mask[i >> 3] | (1u << (i & 7u))); }

// One ZvSafeAlloc block for the length of a call.
template <typename T>
struct Block {
    T* p = nullptr;
    explicit Block(size_t count) : p(zvt::TakeBlock<T>(count)) {}
    ~Block() { ZvSafeFree(p); }
    // A copy would free the same block twice.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

}  // namespace

extern "C" {

int32_t ZvExtractBadPixBits(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* P, int32_t maskBytes) {
    const size_t n = Area(rows, cols);
    Block<uint8_t> B(n);
    if (B.p == nullptr) return -1;
    ZvBadPixselDetect(image, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), B.p);
    std::memset(P, 0, static_cast<size_t>(maskBytes));
    for (size_t i = 0; i < n; ++i)
        if (B.p[i] == 1) SetBit(P, i);
    return 0;
}

void ZvExtractValidArea(uint8_t* image, int32_t rows, int32_t cols, const uint8_t* L, const uint8_t* M1,
                        const uint8_t* M2, int64_t c250, int64_t A, int64_t B2, uint8_t* V, int32_t maskBytes) {
    const size_t n = Area(rows, cols);
    // For 10000 pixels the limits are 9000 and 2000. With c250 = 9500 and A = 7000 the gap is
    // 2500, so the <= 250 map stays; with A = 8000 it is 1500 and the masks take over.
    const auto t90 = static_cast<int64_t>(0.9 * static_cast<double>(n));
    const auto t20 = static_cast<int64_t>(0.2 * static_cast<double>(n));
    const int64_t gap = c250 > A ? c250 - A : A - c250;
    if ((c250 < t90 && A < t90) || gap > t20) {
        for (size_t i = 0; i < n; ++i)
            if (L[i] == 0) image[i] = 128;
        // V is not written on this path, so it must already hold the bits of L, as MarkNotWhite
        // leaves it.
        return;
    }
    std::memset(V, 0, static_cast<size_t>(maskBytes));
    const bool both = B2 < t90;
    for (size_t i = 0; i < n; ++i) {
        const bool valid = both ? (M1[i] != 0 && M2[i] != 0) : M1[i] != 0;
        if (!valid) image[i] = 128;
        if (both ? (M1[i] == 1 && M2[i] == 1) : M1[i] == 1) SetBit(V, i);
    }
}

int32_t ZvExtractBandPassValidArea(uint8_t* M1, uint8_t* M2, const uint8_t* L, int32_t rows, int32_t cols,
                                   uint8_t* V, int32_t maskBytes) {
    std::memset(V, 0, static_cast<size_t>(maskBytes));
    const size_t n = Area(rows, cols);
    {
        // The inner scope frees both float planes before the variance mask is computed.
        Block<float> F1(n);
        Block<float> F2(n);
        if (F1.p == nullptr || F2.p == nullptr) return -2;
        for (size_t i = 0; i < n; ++i) F1.p[i] = F2.p[i] = static_cast<float>(M1[i]);
        if (ZvImgBoxFilter(F1.p, rows, cols, 3, F1.p) != 0 || ZvImgBoxFilter(F2.p, rows, cols, 11, F2.p) != 0)
            return -2;
        for (size_t i = 0; i < n; ++i) F2.p[i] = F1.p[i] - F2.p[i];
        if (n > 0) {
            float lo = F2.p[0];
            float hi = F2.p[0];
            for (size_t i = 1; i < n; ++i) {
                if (F2.p[i] < lo) lo = F2.p[i];
                if (F2.p[i] > hi) hi = F2.p[i];
            }
            const float range = hi - lo;
            // A flat plane gets scale 0, which avoids dividing by zero and makes M1 all 0. With lo
            // = -20 and hi = 30 the scale is 5.08, so a difference of 0 becomes 101.
            const float scale = range < 1e-6f ? 0.0f : 254.0f * static_cast<float>(1.0 / static_cast<double>(range));
            for (size_t i = 0; i < n; ++i) {
                // Rounding may put the top a hair above 254; never past 255.
                const float v = (F2.p[i] - lo) * scale;
                M1[i] = static_cast<uint8_t>(v >= 255.0f ? 255 : static_cast<int32_t>(v));
            }
        }
    }
    if (ZvLocalVarianceMask(M1, rows, cols, 9.0f, M2) != 0) return -2;
    for (size_t i = 0; i < n; ++i)
        if (M2[i] != 0 && L[i] != 0) SetBit(V, i);
    return 0;
}

int32_t ZvExtractDenoiseWorking(ST_Image* W) {
    const int32_t rows = W->height;
    const int32_t cols = W->width;
    const size_t step = static_cast<size_t>(W->widthStep);
    // The denoiser takes no stride, so the rows are packed first and spread again afterwards.
    Block<uint8_t> packed(Area(rows, cols));
    if (packed.p == nullptr) return -2;
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(packed.p + static_cast<size_t>(y) * cols, W->imageData + y * step, static_cast<size_t>(cols));
    const int32_t ret = ZvNlmDenoiseBlend_U8(packed.p, rows, cols);
    // Returning before the copy back keeps W's pixels; ZvGetTemplate ignores the result and builds
    // its bitmap either way.
    if (ret != 0) return ret;
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(W->imageData + y * step, packed.p + static_cast<size_t>(y) * cols, static_cast<size_t>(cols));
    return 0;
}

}  // extern "C"
