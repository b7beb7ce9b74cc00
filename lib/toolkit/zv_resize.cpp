#include "toolkit/zv_resize.h"

#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"

namespace {

// Weights of the cubic-convolution kernel at fractions 0.25 and 0.75.
constexpr float kW0 = 0.87890625f;
constexpr float kW1 = 0.26171875f;
constexpr float kW2 = 0.10546875f;
constexpr float kW3 = 0.03515625f;
// Border corrections for the taps left out at the ends of a row; rounded
// constants, kept as they are so results stay reproducible.
constexpr float kEdge0 = 1.2929f;
constexpr float kEdge1 = 0.9046f;
constexpr float kEdge2 = 0.966f;

// Float to i32 the way the target's truncating conversion behaves: values
// outside the range (and NaN) give INT32_MIN instead of undefined behaviour.
int32_t TruncF(float v) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}

int32_t TruncD(double v) {
    if (v >= -2147483648.0 && v < 2147483648.0) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// True when the image has pixels and its buffer holds width * height packed
// elements of the given size.
bool HoldsPacked(const ST_Image* img, size_t elemSize) {
    if (img->imageData == nullptr || img->width < 0 || img->height < 0 || img->imageSize < 0) return false;
    const size_t need = static_cast<size_t>(img->width) * static_cast<size_t>(img->height) * elemSize;
    return need <= static_cast<size_t>(img->imageSize);
}

// True when the image has pixels and strided rows of width elements fit.
bool HoldsStrided(const ST_Image* img, size_t elemSize) {
    if (img->imageData == nullptr || img->width < 0 || img->height < 0 || img->widthStep < 0 ||
        img->imageSize < 0)
        return false;
    if (static_cast<size_t>(img->width) * elemSize > static_cast<size_t>(img->widthStep)) return false;
    return static_cast<size_t>(img->widthStep) * static_cast<size_t>(img->height) <=
           static_cast<size_t>(img->imageSize);
}

float* RowF(const ST_Image* img, int32_t y) {
    return reinterpret_cast<float*>(img->imageData + static_cast<size_t>(y) * static_cast<size_t>(img->widthStep));
}

size_t ElemSize(uint32_t depth) { return ((depth & 0x7FFFFFFFu) + 7u) / 8u; }

// One row of N samples doubled into 2N samples (N >= 3).
void UpSampleRow(const float* p, int32_t n, float* out) {
    out[0] = (kW0 * p[0] - kW2 * p[1]) * kEdge0;
    out[1] = ((kW1 * p[1] + kW0 * p[0]) - kW3 * p[2]) * kEdge1;
    out[2] = ((kW0 * p[1] + kW1 * p[0]) - kW2 * p[2]) * kEdge2;
    for (int32_t j = 0; j <= n - 4; ++j) {
        out[2 * j + 3] = ((kW0 * p[j + 1] - kW2 * p[j]) + kW1 * p[j + 2]) - kW3 * p[j + 3];
        out[2 * j + 4] = ((kW1 * p[j + 1] - kW3 * p[j]) + kW0 * p[j + 2]) - kW2 * p[j + 3];
    }
    out[2 * n - 3] = ((kW0 * p[n - 2] - kW2 * p[n - 3]) + kW1 * p[n - 1]) * kEdge2;
    out[2 * n - 2] = ((kW1 * p[n - 2] - kW3 * p[n - 3]) + kW0 * p[n - 1]) * kEdge1;
    out[2 * n - 1] = (kW0 * p[n - 1] - kW2 * p[n - 2]) * kEdge0;
}

// Destination row = sum of weight * temporary row over the taps, in increasing
// order of the temporary row, starting from zero; eight columns at a time.
ZV_VEC_INLINE void AccumulateRowsBody(const ST_Image* tmp, int32_t firstRow, const float* weights, int32_t taps,
                                      float factor, bool useFactor, float* out, int32_t width) {
    int32_t x = 0;
#if ZV_SIMD
    using namespace zvsimd;
    for (; x + 8 <= width; x += 8) {
        F8 acc = Splat(0.0f);
        for (int32_t t = 0; t < taps; ++t) acc = acc + Splat(weights[t]) * Load<F8>(RowF(tmp, firstRow + t) + x);
        if (useFactor) acc = acc * Splat(factor);
        Store(out + x, acc);
    }
#endif
    for (; x < width; ++x) {
        float acc = 0.0f;
        for (int32_t t = 0; t < taps; ++t) acc = acc + weights[t] * RowF(tmp, firstRow + t)[x];
        out[x] = useFactor ? acc * factor : acc;
    }
}

#if ZV_WIDE
ZV_WIDE_TARGET void AccumulateRowsWide(const ST_Image* tmp, int32_t firstRow, const float* weights, int32_t taps,
                                       float factor, bool useFactor, float* out, int32_t width) {
    AccumulateRowsBody(tmp, firstRow, weights, taps, factor, useFactor, out, width);
}
#endif

void AccumulateRows(const ST_Image* tmp, int32_t firstRow, const float* weights, int32_t taps, float factor,
                    bool useFactor, float* out, int32_t width) {
#if ZV_WIDE
    if (zvsimd::Wide()) {
        AccumulateRowsWide(tmp, firstRow, weights, taps, factor, useFactor, out, width);
        return;
    }
#endif
    AccumulateRowsBody(tmp, firstRow, weights, taps, factor, useFactor, out, width);
}

#if ZV_SIMD
// d = b - a over whole vectors; returns how many were done.
ZV_VEC_INLINE size_t SubFloats(const float* a, const float* b, float* d, size_t count) {
    using namespace zvsimd;
    size_t k = 0;
    for (; k + 8 <= count; k += 8) Store(d + k, Load<F8>(b + k) - Load<F8>(a + k));
    return k;
}
#if ZV_WIDE
ZV_WIDE_TARGET size_t SubFloatsWide(const float* a, const float* b, float* d, size_t count) {
    return SubFloats(a, b, d, count);
}
#endif
#endif

// The refusals both resize kernels make, in this order: a missing image, a
// source of another depth (-2, not logged), an empty destination, then the
// kernel's own size and buffer rule `sizesFit`. 0 lets the resize go on.
template <typename SizesFit>
int32_t Refusal(const ST_Image* src, const ST_Image* dst, uint32_t depth, SizesFit sizesFit) {
    if (src == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvResize...(srcImg == NULL) || (dstImg == NULL)\n");
        return -1;
    }
    if (src->depth != depth) return -2;
    if (dst->width == 0 || dst->height == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvResize...(widthDst == 0) || (heightDst == 0)\n");
        return -1;
    }
    if (!sizesFit()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvResize...image size or buffer error\n");
        return -1;
    }
    return 0;
}

// The lines of the conversions' destination checks, each the caller's own
// literal (no arguments: the host receives it as the format).
struct SideLines {
    const char* width;
    const char* height;
    const char* data;
};

constexpr SideLines kConvertScaleLines = {
    ZV_LIB_PREFIX "ZvConvertScale...dstImg->width != srcImg->width\n",
    ZV_LIB_PREFIX "ZvConvertScale...dstImg->height != srcImg->height\n",
    ZV_LIB_PREFIX "ZvConvertScale...(srcImg->imageData == NULL) || (dstImg->imageData == NULL)\n",
};
constexpr SideLines kFloatImage2U8Lines = {
    ZV_LIB_PREFIX "ZvFloatImage2U8......dstImg->width != srcImg->width\n",
    ZV_LIB_PREFIX "ZvFloatImage2U8......dstImg->height != srcImg->height\n",
    ZV_LIB_PREFIX "ZvFloatImage2U8......(srcImg->imageData == NULL) || (dstImg->imageData == NULL)\n",
};

// The conversions' checks on a destination: the source's width and height,
// and pixels on both sides.
bool SameSidesWithData(const ST_Image* src, const ST_Image* dst, const SideLines& say) {
    if (dst->width != src->width) {
        ZvLogOwnLine(ZV_LOG_ERROR, say.width);
        return false;
    }
    if (dst->height != src->height) {
        ZvLogOwnLine(ZV_LOG_ERROR, say.height);
        return false;
    }
    if (src->imageData == nullptr || dst->imageData == nullptr) {
        ZvLogOwnLine(ZV_LOG_ERROR, say.data);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int32_t ZvResizeNearest_8u(const ST_Image* src, ST_Image* dst) {
    // An empty source has no pixel to pick; a short buffer would be overrun.
    const int32_t refused = Refusal(src, dst, DEPTH_8U, [&] {
        return src->width > 0 && src->height > 0 && dst->width >= 0 && dst->height >= 0 && HoldsPacked(src, 1) &&
               HoldsPacked(dst, 1);
    });
    if (refused != 0) return refused;
    const float sx = static_cast<float>(static_cast<double>(src->width) / static_cast<double>(dst->width));
    const float sy = static_cast<float>(static_cast<double>(src->height) / static_cast<double>(dst->height));
    const uint8_t* s = src->imageData;
    uint8_t* d = dst->imageData;
    for (int32_t y = 0; y < dst->height; ++y) {
        int32_t sy0 = TruncF(static_cast<float>(y) * sy);
        if (sy0 > src->height - 1) sy0 = src->height - 1;  // never reached within float range; keeps reads inside
        const uint8_t* srow = s + static_cast<size_t>(sy0) * static_cast<size_t>(src->width);
        uint8_t* drow = d + static_cast<size_t>(y) * static_cast<size_t>(dst->width);
        for (int32_t x = 0; x < dst->width; ++x) {
            int32_t sx0 = TruncF(static_cast<float>(x) * sx);
            if (sx0 > src->width - 1) sx0 = src->width - 1;
            drow[x] = srow[sx0];
        }
    }
    return 0;
}

int32_t ZvResizeHalf_32f(const ST_Image* src, ST_Image* dst) {
    // The float branch always halves: a larger destination would read past the source.
    const int32_t refused = Refusal(src, dst, DEPTH_32F, [&] {
        return dst->width >= 0 && dst->height >= 0 && src->width >= 0 && src->height >= 0 &&
               dst->width <= (src->width + 1) / 2 && dst->height <= (src->height + 1) / 2 && HoldsPacked(src, 4) &&
               HoldsPacked(dst, 4);
    });
    if (refused != 0) return refused;
    const float* s = reinterpret_cast<const float*>(src->imageData);
    float* d = reinterpret_cast<float*>(dst->imageData);
    const size_t sw = static_cast<size_t>(src->width);
    const size_t dw = static_cast<size_t>(dst->width);
    for (int32_t y = 0; y < dst->height; ++y)
        for (int32_t x = 0; x < dst->width; ++x)
            d[static_cast<size_t>(y) * dw + static_cast<size_t>(x)] =
                s[static_cast<size_t>(2 * y) * sw + static_cast<size_t>(2 * x)];
    return 0;
}

int32_t ZvResize(const ST_Image* src, ST_Image* dst) {
    if (src == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvResize...(srcImg == NULL) || (dstImg == NULL)\n");
        return -1;
    }
    if (src->depth == DEPTH_8U) return ZvResizeNearest_8u(src, dst);
    if (src->depth != DEPTH_32F) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvResize...srcImage depth not support!\n");
        return 2;
    }
    return ZvResizeHalf_32f(src, dst);
}

ST_Image* ZvHalveMean_32f(const ST_Image* src) {
    // Reading floats from another depth would run past its rows.
    if (src == nullptr || src->imageData == nullptr || src->depth != DEPTH_32F || (src->width & 1) != 0 ||
        (src->height & 1) != 0 || !HoldsStrided(src, 4))
        return nullptr;
    ST_Size size{src->height / 2, src->width / 2};
    ST_Image* dst = ZvCreateImage(&size, src->depth);
    if (dst == nullptr) return nullptr;
    for (int32_t y = 0; y < size.row; ++y) {
        const float* r0 = RowF(src, 2 * y);
        const float* r1 = RowF(src, 2 * y + 1);
        float* d = RowF(dst, y);
        for (int32_t x = 0; x < size.col; ++x) {
            const float sum = ((r0[2 * x + 1] + r0[2 * x]) + r1[2 * x]) + r1[2 * x + 1];
            d[x] = sum * 0.25f;
        }
    }
    return dst;
}

uint8_t ZvUpSample(const ST_Image* src, ST_Image* dst) {
    if (src == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvUpSample...(src == NULL) || (dst == NULL)\n");
        return 0;
    }
    // The border taps read three samples on each side: smaller sources would
    // be read outside their rows.
    if (src->width < 3 || src->height < 3) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvUpSample...src->width < 3 || src->height < 3\n");
        return 0;
    }
    if (src->depth != DEPTH_32F || dst->depth != DEPTH_32F || dst->width != 2 * src->width ||
        dst->height != 2 * src->height || !HoldsStrided(src, 4) || !HoldsStrided(dst, 4)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvUpSample...dst must be DEPTH_32F and twice the size of src\n");
        return 0;
    }
    ST_Size tsize{src->height, dst->width};
    ST_Image* tmp = ZvCreateImage(&tsize, DEPTH_32F);
    if (tmp == nullptr) return 0;

    const int32_t n = src->width;
    const int32_t m = src->height;
    for (int32_t y = 0; y < m; ++y) UpSampleRow(RowF(src, y), n, RowF(tmp, y));

    const int32_t w = dst->width;
    const float wA[4] = {-kW2, kW0, kW1, -kW3};  // odd outputs, taps m-1 .. m+2
    const float wB[4] = {-kW3, kW1, kW0, -kW2};  // even outputs, taps m-2 .. m+1
    {
        const float w0[2] = {kW0, -kW2};
        const float w1[3] = {kW0, kW1, -kW3};
        const float w2[3] = {kW1, kW0, -kW2};
        AccumulateRows(tmp, 0, w0, 2, kEdge0, true, RowF(dst, 0), w);
        AccumulateRows(tmp, 0, w1, 3, kEdge1, true, RowF(dst, 1), w);
        AccumulateRows(tmp, 0, w2, 3, kEdge2, true, RowF(dst, 2), w);
    }
    for (int32_t j = 0; j <= m - 4; ++j) {
        AccumulateRows(tmp, j, wA, 4, 1.0f, false, RowF(dst, 2 * j + 3), w);
        AccumulateRows(tmp, j, wB, 4, 1.0f, false, RowF(dst, 2 * j + 4), w);
    }
    {
        const float w3[3] = {-kW2, kW0, kW1};
        const float w4[3] = {-kW3, kW1, kW0};
        const float w5[2] = {-kW2, kW0};
        AccumulateRows(tmp, m - 3, w3, 3, kEdge2, true, RowF(dst, 2 * m - 3), w);
        AccumulateRows(tmp, m - 3, w4, 3, kEdge1, true, RowF(dst, 2 * m - 2), w);
        AccumulateRows(tmp, m - 2, w5, 2, kEdge0, true, RowF(dst, 2 * m - 1), w);
    }
    ZvReleaseImage(&tmp);
    return 1;
}

void ZvInterpolateCubic(float x, float* coeffs) {
    if (coeffs == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInterpolateCubic...coeffs == NULL\n");
        return;
    }
    const float a = -0.75f;
    const float y = 1.0f - x;
    const float c0 = x * a * (y * y);
    const float c1 = (x * x) * (1.25f * x - 2.25f) + 1.0f;
    const float c2 = (y * y) * (1.25f * y - 2.25f) + 1.0f;
    coeffs[0] = c0;
    coeffs[1] = c1;
    coeffs[2] = c2;
    coeffs[3] = ((1.0f - c0) - c1) - c2;
}

void ZvConvertScale(const ST_Image* src, ST_Image* dst, float scale, float shift) {
    if (src == nullptr || dst == nullptr || scale == 0.0f) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)\n");
        return;
    }
    if (!SameSidesWithData(src, dst, kConvertScaleLines)) return;
    // Rows of bytes in, rows of floats out: a destination of another depth
    // would be written past its rows.
    if (!HoldsStrided(src, 1) || !HoldsStrided(dst, 4)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvConvertScale...image buffer too small\n");
        return;
    }
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = src->imageData + static_cast<size_t>(y) * static_cast<size_t>(src->widthStep);
        float* d = RowF(dst, y);
        for (int32_t x = 0; x < src->width; ++x) d[x] = static_cast<float>(s[x]) * scale + shift;
    }
}

void ZvFloatImage2U8(const ST_Image* src, ST_Image** dst) {
    if (src == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFloatImage2U8......(srcImg == NULL) || (dstImg == NULL)\n");
        return;
    }
    if (*dst == nullptr) {
        ST_Size size{src->height, src->width};
        *dst = ZvCreateImage(&size, DEPTH_8U);
        if (*dst == nullptr) return;
    }
    ST_Image* d = *dst;
    if (!SameSidesWithData(src, d, kFloatImage2U8Lines)) return;
    if (!HoldsPacked(src, 4) || !HoldsPacked(d, 1)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFloatImage2U8......image buffer too small\n");
        return;
    }
    const float* s = reinterpret_cast<const float*>(src->imageData);
    const size_t count = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
    for (size_t k = 0; k < count; ++k) {
        const float v = s[k] * 255.0f;
        d->imageData[k] = static_cast<uint8_t>(static_cast<uint32_t>(TruncF(v)) & 0xFFu);
    }
}

ST_Image* ZvImage2U8Norm(const ST_Image* src) {
    if (src == nullptr) return nullptr;
    const uint32_t depth = src->depth;
    const bool handled = depth == DEPTH_8U || depth == DEPTH_16U || depth == DEPTH_16S || depth == DEPTH_32F ||
                         depth == DEPTH_32S;
    // The handled depths read width * height packed values: refuse a source
    // whose buffer cannot hold them.
    if (handled && !HoldsPacked(src, ElemSize(depth))) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvImage2U8Norm...src image buffer error\n");
        return nullptr;
    }
    ST_Size size{src->height, src->width};
    ST_Image* dst = ZvCreateImage(&size, DEPTH_8U);
    if (dst == nullptr) return nullptr;
    const size_t count = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
    if (depth == DEPTH_8U) {
        std::memcpy(dst->imageData, src->imageData, count);
        return dst;
    }
    if (!handled) return dst;

    auto value = [&](size_t k) -> double {
        const uint8_t* p = src->imageData;
        switch (depth) {
            case DEPTH_16U: {
                uint16_t v;
                std::memcpy(&v, p + 2 * k, 2);
                return v;
            }
            case DEPTH_16S: {
                int16_t v;
                std::memcpy(&v, p + 2 * k, 2);
                return v;
            }
            case DEPTH_32S: {
                int32_t v;
                std::memcpy(&v, p + 4 * k, 4);
                return v;
            }
            default: {
                float v;
                std::memcpy(&v, p + 4 * k, 4);
                return v;
            }
        }
    };
    double lo = 2147483647.0;
    double hi = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const double v = value(k);
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    if (hi == lo) return dst;  // flat image: all zero
    const double range = hi - lo;
    for (size_t k = 0; k < count; ++k) {
        const double v = (value(k) - lo) * 255.0 / range;
        dst->imageData[k] = static_cast<uint8_t>(static_cast<uint32_t>(TruncD(v)) & 0xFFu);
    }
    return dst;
}

void ZvSubImage(const ST_Image* src1, const ST_Image* src2, ST_Image* dst) {
    if (src1 == nullptr || src2 == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSubImage...(src1 == NULL) || (src2 == NULL) || (dst == NULL)\n");
        return;
    }
    // The count comes from src1: the other two buffers must be at least as large.
    if (src1->imageData == nullptr || src2->imageData == nullptr || dst->imageData == nullptr ||
        src1->imageSize < 0 || src2->imageSize < src1->imageSize || dst->imageSize < src1->imageSize) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSubImage...image buffer error\n");
        return;
    }
    const size_t count = static_cast<size_t>(src1->imageSize) / 4u;
    const float* a = reinterpret_cast<const float*>(src1->imageData);
    const float* b = reinterpret_cast<const float*>(src2->imageData);
    float* d = reinterpret_cast<float*>(dst->imageData);
    size_t k = 0;
#if ZV_SIMD
#if ZV_WIDE
    if (zvsimd::Wide()) k = SubFloatsWide(a, b, d, count);
#endif
    if (k == 0) k = SubFloats(a, b, d, count);
#endif
    for (; k < count; ++k) d[k] = b[k] - a[k];
}

}  // extern "C"
