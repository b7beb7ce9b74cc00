/*
 * Smooths an 8-bit image into floats and rescales float pixels against their neighbourhood, both
 * on top of a mirrored border. ZvGaussImg builds a mask, frames the source by the mask's radius
 * and runs the two passes of ZvGenConvImg, which trim the framed image back to the source size.
 * ZvQuantiImg frames a float image, reduces a band of rows to the extremes of each column and
 * slides a window along them. An output image made here reaches *dst after the last step that can
 * fail, so a failed call leaves the caller's pointer as it was.
 */
#include "toolkit/zv_floatsmooth.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr uint16_t kFail = 0xFFFF;

template <typename T>
T* Row(const ST_Image* img, int32_t y) {
    // The offset is counted in bytes and in size_t, so rows may carry padding and a large image
    // does not overflow 32 bits.
    return reinterpret_cast<T*>(img->imageData + static_cast<size_t>(y) * static_cast<size_t>(img->widthStep));
}

bool HasPixels(const ST_Image* img) {
    return img != nullptr && img->imageData != nullptr && img->width > 0 && img->height > 0;
}

// The image pointer itself must not be null; callers test *dst before asking.
bool SameShape(const ST_Image* img, int32_t rows, int32_t cols, uint32_t depth) {
    return img->imageData != nullptr && img->height == rows && img->width == cols && img->depth == depth;
}

// Symmetric frame (edge repeated) of rv rows and rh columns; needs
// rv <= height and rh <= width.
template <typename T>
void FillSymmetric(const ST_Image* src, int32_t rv, int32_t rh, ST_Image* dst) {
    const int32_t h = src->height;
    const int32_t w = src->width;
    for (int32_t y = 0; y < h; ++y) {
        const T* s = Row<const T>(src, y);
        T* d = Row<T>(dst, y + rv);
        std::memcpy(d + rh, s, static_cast<size_t>(w) * sizeof(T));
        // Mirrors outwards from both edges, the edge pixel included: with rh = 2 the row a b c
        // becomes b a a b c c b.
        for (int32_t k = 0; k < rh; ++k) {
            d[rh - 1 - k] = s[k];
            d[rh + w + k] = s[w - 1 - k];
        }
    }
    const size_t rowBytes = static_cast<size_t>(w + 2 * rh) * sizeof(T);
    // Copies whole framed rows, so the corners come along; this has to follow the loop above,
    // which fills the left and right columns.
    for (int32_t k = 0; k < rv; ++k) {
        std::memcpy(Row<T>(dst, rv - 1 - k), Row<T>(dst, rv + k), rowBytes);
        std::memcpy(Row<T>(dst, rv + h + k), Row<T>(dst, rv + h - 1 - k), rowBytes);
    }
}

// Shared body of the two border fills; the messages differ per depth.
template <typename T>
uint16_t BoundFill(const ST_Image* src, int32_t rv, int32_t rh, ST_Image** dst, uint32_t depth) {
    const bool is8u = depth == DEPTH_8U;
    // The null test comes first because the framed size below is computed from src's own height
    // and width.
    if (src == nullptr || src->depth != depth) {
        if (is8u)
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvImgBoundFill_8u...DEPTH_8U != pSrc->depth\n");
        else
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvImgBoundFill_32f...DEPTH_32F != pSrc->depth\n");
        return kFail;
    }
    // The frame mirrors the image's own pixels, so it cannot be wider than
    // the image; an existing output must have the framed size.
    const int32_t rows = src->height + 2 * rv;
    const int32_t cols = src->width + 2 * rh;
    const bool fits = HasPixels(src) && rv <= src->height && rh <= src->width && dst != nullptr;
    if (!fits || (*dst != nullptr && !SameShape(*dst, rows, cols, depth))) {
        if (is8u)
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvImgBoundFill_8u...input error\n");
        else
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvImgBoundFill_32f...input error\n");
        return kFail;
    }
    // An image made here belongs to the caller once stored in *dst, and is stored only when it has
    // pixels. An image passed in is filled in place.
    if (*dst == nullptr) {
        // ST_Size is initialised rows first, then columns.
        const ST_Size size = {rows, cols};
        ST_Image* made = ZvCreateImage(&size, depth);
        if (made == nullptr || made->imageData == nullptr) {
            ZvReleaseImage(&made);
            if (is8u)
                ZV_LIB_LOG(ZV_LOG_ERROR, "ZvImgBoundFill_8u...NULL == pRet\n");
            else
                ZV_LIB_LOG(ZV_LOG_ERROR, "ZvImgBoundFill_32f...pRet == NULL\n");
            return kFail;
        }
        *dst = made;
    }
    FillSymmetric<T>(src, rv, rh, *dst);
    return 0;
}

// Extremes of each column over rows y .. y + win - 1, eight columns at a
// time: each column keeps its own compare-and-take sequence (a NaN or an
// equal sample never replaces the extreme), so any grouping of columns
// gives the same values.
ZV_VEC_INLINE void ColumnExtremes(const ST_Image* img, int32_t y, int32_t win, int32_t bw, float* colMax, float* colMin) {
    // Both loops share j, so the scalar loop finishes what the vectors leave: 21 columns take two
    // steps of eight and five single ones.
    int32_t j = 0;
#if ZV_SIMD
    using namespace zvsimd;
    for (; j + 8 <= bw; j += 8) {
        F8 mx = Load<F8>(Row<const float>(img, y) + j);
        F8 mn = mx;
        for (int32_t i = 1; i < win; ++i) {
            const F8 v = Load<F8>(Row<const float>(img, y + i) + j);
            // The comparison and the choice work lane by lane, matching the two if statements of
            // the scalar loop.
            mx = v > mx ? v : mx;
            mn = v < mn ? v : mn;
        }
        Store(colMax + j, mx);
        Store(colMin + j, mn);
    }
#endif
    for (; j < bw; ++j) {
        float mx = Row<const float>(img, y)[j];
        float mn = mx;
        for (int32_t i = 1; i < win; ++i) {
            const float v = Row<const float>(img, y + i)[j];
            if (v > mx) mx = v;
            if (v < mn) mn = v;
        }
        colMax[j] = mx;
        colMin[j] = mn;
    }
}

#if ZV_WIDE
// The same body compiled for the wider instruction set; call it only after zvsimd::Wide() has said
// yes.
ZV_WIDE_TARGET void ColumnExtremesWide(const ST_Image* img, int32_t y, int32_t win, int32_t bw, float* colMax,
                                       float* colMin) {
    ColumnExtremes(img, y, win, bw, colMax, colMin);
}
#endif

}  // namespace

extern "C" {

// Computes the centre and right half, scales them, then mirrors them to the left. *length is
// written only on success. A refused sigma leaves the old mask alone, but once sigma is accepted
// the old mask is gone, even if the new allocation fails.
uint16_t ZvGenConvMask(const float* sigma, uint16_t* length, float** mask) {
    if (sigma == nullptr || length == nullptr || mask == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenConvMask...pTemp == NULL\n");
        return kFail;
    }
    const float s = *sigma;
    const float p = 6.0f * s;
    const float rounded = p >= 0.0f ? p + 0.5f : p - 0.5f;
    // A mask longer than a u16 length (or a negative / NaN sigma) has no
    // meaningful size and is treated as a failed mask.
    if (!(rounded > -1.0f && rounded < 65535.0f)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenConvMask...pTemp == NULL\n");
        return kFail;
    }
    // Setting the low bit makes the length odd, so there is a centre tap. Sigma 1 gives 6.5, then
    // 6, then 7. Sigma 0 gives length 1 and the mask {1}. The largest value let through, 65534,
    // becomes 65535 and still fits *length.
    const int32_t n = static_cast<int32_t>(rounded) | 1;
    if (*mask != nullptr) {
        ZvSafeFree(*mask);
        *mask = nullptr;
    }
    auto* w = zvt::TakeBlock<float>(static_cast<size_t>(n));
    if (w == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenConvMask...pTemp == NULL\n");
        return kFail;
    }
    const int32_t c = n / 2;
    // For sigma 0 this is minus infinity, which does no harm because a one-tap mask skips the loop
    // that uses it.
    const float b = -1.0f / (2.0f * (s * s));
    w[c] = 1.0f;
    float sum = 1.0f;
    for (int32_t j = c + 1; j < n; ++j) {
        const float d = static_cast<float>(j - c);
        w[j] = std::exp(d * b * d);
        // Counts each tap twice, for itself and its mirror image. For sigma 1 the taps 0.6065,
        // 0.1353 and 0.0111 bring the sum to about 2.506.
        sum = sum + 2.0f * w[j];
    }
    const float inv = 1.0f / sum;
    for (int32_t j = c; j < n; ++j) w[j] = w[j] * inv;
    // Mirrored after scaling, so both halves are bit for bit equal; ZvGenConvImg relies on that
    // when it uses one weight for a pair of samples.
    for (int32_t j = c + 1; j < n; ++j) w[2 * c - j] = w[j];
    *mask = w;
    *length = static_cast<uint16_t>(n);
    return 0;
}

uint16_t ZvImgBoundFill_8u(const ST_Image* src, uint16_t vSpan, uint16_t hSpan, ST_Image** dst) {
    // Halves the spans into border widths: a span of 6 adds three pixels on each side.
    return BoundFill<uint8_t>(src, vSpan / 2, hSpan / 2, dst, DEPTH_8U);
}

uint16_t ZvImgBoundFill_32f(const ST_Image* src, uint16_t borderRows, uint16_t borderCols, ST_Image** dst) {
    return BoundFill<float>(src, borderRows, borderCols, dst, DEPTH_32F);
}

// Filters along the rows into a float image, then down its columns. The mask must be symmetric
// with *length entries, of which the first half and the centre are read. No border is made up
// here: the output loses *length / 2 pixels on each side, and an image too small to leave one is
// refused.
uint16_t ZvGenConvImg(const ST_Image* src, const uint16_t* length, const float* mask, ST_Image** dst) {
    if (!HasPixels(src) || src->depth != DEPTH_8U || length == nullptr || mask == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenConvImg...input error\n");
        return kFail;
    }
    const int32_t r = *length / 2;
    const int32_t h = src->height;
    const int32_t oh = h - 2 * r;
    const int32_t ow = src->width - 2 * r;
    if (oh <= 0 || ow <= 0 || (*dst != nullptr && !SameShape(*dst, oh, ow, DEPTH_32F))) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenConvImg...input error\n");
        return kFail;
    }
    ST_Image* made = nullptr;
    if (*dst == nullptr) {
        const ST_Size size = {oh, ow};
        made = ZvCreateImageHeader(&size, DEPTH_32F);
        if (made == nullptr) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenConvImg...pDstTemp == NULL\n");
            return kFail;
        }
        ZvCreateImageData(made);
        if (made->imageData == nullptr) {
            ZvReleaseImage(&made);
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenConvImg...pDstTemp == NULL\n");
            return kFail;
        }
    }
    // Keeps the full height, since each output row needs r filtered rows above it and r below.
    const ST_Size tmpSize = {h, ow};
    ST_Image* tmp = ZvCreateImage(&tmpSize, DEPTH_32F);
    if (tmp == nullptr || tmp->imageData == nullptr) {
        ZvReleaseImage(&tmp);
        ZvReleaseImage(&made);
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGenConvImg...pSrcTemp == NULL\n");
        return kFail;
    }
    ST_Image* out = made != nullptr ? made : *dst;
    const float centre = mask[r];
    // Centre first, then the symmetric pairs from the outermost inwards.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row<const uint8_t>(src, y);
        float* t = Row<float>(tmp, y);
        for (int32_t x = 0; x < ow; ++x) {
            float acc = static_cast<float>(s[x + r]) * centre;
            // A pair shares a weight, so its samples are added first. With r = 3 and x = 0, k = 0
            // pairs columns 6 and 0, and k = 2 pairs columns 4 and 2.
            for (int32_t k = 0; k < r; ++k)
                acc = acc + (static_cast<float>(s[x + 2 * r - k]) + static_cast<float>(s[x + k])) * mask[k];
            t[x] = acc;
        }
    }
    for (int32_t y = 0; y < oh; ++y) {
        float* o = Row<float>(out, y);
        // Output row y is centred on intermediate row y + r and reads rows y to y + 2r.
        const float* mid = Row<const float>(tmp, y + r);
        for (int32_t x = 0; x < ow; ++x) {
            float acc = mid[x] * centre;
            for (int32_t k = 0; k < r; ++k)
                acc = acc + (Row<const float>(tmp, y + 2 * r - k)[x] + Row<const float>(tmp, y + k)[x]) * mask[k];
            o[x] = acc;
        }
    }
    ZvReleaseImage(&tmp);
    if (made != nullptr) *dst = made;
    return 0;
}

// The border width must equal the mask's radius, or the result would not have the source's size.
// Sigma 2 gives 13 taps and a border of 6, so an image with fewer than 6 rows or columns is
// refused by the border fill.
uint16_t ZvGaussImg(const ST_Image* src, float sigma, ST_Image** dst) {
    float* mask = nullptr;
    uint16_t length = 0;
    if (ZvGenConvMask(&sigma, &length, &mask) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussImg...ZvGenConvMask != 0\n");
        return kFail;
    }
    ST_Image* bordered = nullptr;
    // The length is odd, so clearing its low bit gives twice the radius, and ZvImgBoundFill_8u
    // halves it again: 7 becomes 6, then 3.
    const uint16_t span = static_cast<uint16_t>(length & ~1u);
    uint16_t ret = 0;
    if (ZvImgBoundFill_8u(src, span, span, &bordered) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussImg...ZvImgBoundFill_8u != 0\n");
        ret = kFail;
    } else if (ZvGenConvImg(bordered, &length, mask, dst) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGaussImg...ZvGenConvImg != 0\n");
        ret = kFail;
    }
    ZvReleaseImage(&bordered);
    ZvSafeFree(mask);
    return ret;
}

// Windows are read from the bordered copy and the source pixel is read just before its result is
// stored, so *dst may be src itself.
uint16_t ZvQuantiImg(const ST_Image* src, uint16_t radius, ST_Image** dst) {
    if (dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvQuantiImg...input error\n");
        return kFail;
    }
    const int32_t R = radius;
    ST_Image* bordered = nullptr;
    // This call also vets src for null, depth and size, so it must come before src->height is
    // read.
    if (ZvImgBoundFill_32f(src, radius, radius, &bordered) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvQuantiImg...ZvImgBoundFill_32f != 0\n");
        return kFail;
    }
    const int32_t h = src->height;
    const int32_t w = src->width;
    // The caller's output must match the source; a made one is checked too.
    ST_Image* made = nullptr;
    if (*dst != nullptr) {
        if (!SameShape(*dst, h, w, DEPTH_32F)) {
            ZvReleaseImage(&bordered);
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvQuantiImg...input error\n");
            return kFail;
        }
    } else {
        const ST_Size size = {h, w};
        made = ZvCreateImage(&size, DEPTH_32F);
        if (made == nullptr || made->imageData == nullptr) {
            ZvReleaseImage(&made);
            ZvReleaseImage(&bordered);
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvQuantiImg...pDst == NULL\n");
            return kFail;
        }
    }
    // At least one full window wide, because w is at least 1.
    const int32_t bw = w + 2 * R;
    auto* colMax = zvt::TakeBlock<float>(static_cast<size_t>(bw));
    auto* colMin = zvt::TakeBlock<float>(static_cast<size_t>(bw));
    if (colMax == nullptr || colMin == nullptr) {
        ZvSafeFree(colMax);
        ZvSafeFree(colMin);
        ZvReleaseImage(&made);
        ZvReleaseImage(&bordered);
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvQuantiImg...pMax == NULL || pMin == NULL\n");
        return kFail;
    }
    ST_Image* out = made != nullptr ? made : *dst;
    // Rows y to y + win - 1 of the bordered image are the window centred on source row y, because
    // the border shifts the source down by R rows.
    const int32_t win = 2 * R + 1;
    for (int32_t y = 0; y < h; ++y) {
#if ZV_WIDE
        if (zvsimd::Wide())
            ColumnExtremesWide(bordered, y, win, bw, colMax, colMin);
        else
#endif
            ColumnExtremes(bordered, y, win, bw, colMax, colMin);
        // The first window of the row is scanned in full over columns 0 to 2R; later ones are
        // updated from it.
        float mx = colMax[0];
        float mn = colMin[0];
        for (int32_t j = 1; j < win; ++j) {
            if (colMax[j] > mx) mx = colMax[j];
            if (colMin[j] < mn) mn = colMin[j];
        }
        const float* s = Row<const float>(src, y);
        float* o = Row<float>(out, y);
        for (int32_t x = 0; x < w; ++x) {
            if (x > 0) {
                // Bordered columns x to x + 2R form the window of output x. With R = 1, moving to
                // x = 4 drops column 3 and adds column 6.
                const int32_t leave = x - 1;
                const int32_t enter = x + 2 * R;
                // Rescan only when the leaving column held the extreme.
                if (colMax[leave] >= mx) {
                    mx = colMax[x];
                    for (int32_t j = x + 1; j <= enter; ++j)
                        if (colMax[j] > mx) mx = colMax[j];
                } else if (colMax[enter] > mx) {
                    mx = colMax[enter];
                }
                if (colMin[leave] <= mn) {
                    mn = colMin[x];
                    for (int32_t j = x + 1; j <= enter; ++j)
                        if (colMin[j] < mn) mn = colMin[j];
                } else if (colMin[enter] < mn) {
                    mn = colMin[enter];
                }
            }
            o[x] = (s[x] - mn) / (mx - mn);
        }
    }
    ZvSafeFree(colMax);
    ZvSafeFree(colMin);
    ZvReleaseImage(&bordered);
    if (made != nullptr) *dst = made;
    return 0;
}

}  // extern "C"
