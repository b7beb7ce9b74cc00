#include "enhance/zv_enh_stretch.h"

#include <algorithm>
#include <cstddef>

#include "core/zv_log.h"
#include "enhance/zv_enh_scratch.h"
#include "toolkit/zv_boxfilter.h"
#include "toolkit/zv_gauss.h"
#include "toolkit/zv_histeq.h"

using zve::Area;
using zve::Buf;

namespace {

// Shared body; `mark` fills the mask M from the source (after the detail
// image exists) and `finish` writes the marks into dst.
template <typename Src, typename Mark, typename Finish>
int32_t Stretch(const char* name, const Src* src, int32_t rows, int32_t cols, uint8_t* dst, Mark mark,
                Finish finish) {
    if (src == nullptr || dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' input error, ret = -1\n", name);
        return -1;
    }
    const size_t n = rows > 0 && cols > 0 ? Area(rows, cols) : 0;
    Buf<float> A(n), B(n);
    Buf<uint8_t> C(n), E(n);
    if (!A || !B || !C || !E) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' malloc memory fail, ret = %d\n", name, -2);
        return -2;
    }
    for (size_t i = 0; i < n; ++i) A[i] = B[i] = static_cast<float>(src[i]);
    if (ZvImgBoxFilter(A.get(), rows, cols, 3, A.get()) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvImgBoxFilter() error, ret = %d\n", name, -3);
        return -3;
    }
    if (ZvImgBoxFilter(B.get(), rows, cols, 5, B.get()) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvImgBoxFilter() error, ret = %d\n", name, -4);
        return -4;
    }
    for (size_t i = 0; i < n; ++i) A[i] = A[i] - B[i];
    float lo = A[0], hi = A[0];
    for (size_t i = 1; i < n; ++i) {
        lo = std::min(lo, A[i]);
        hi = std::max(hi, A[i]);
    }
    const float scale = static_cast<double>(hi - lo) < 1e-6 ? 0.0f : 250.0f * (1.0f / (hi - lo));
    for (size_t i = 0; i < n; ++i) C[i] = static_cast<uint8_t>((A[i] - lo) * scale);
    // A's floats are spent: its first n bytes carry the mask; B's carry the
    // raw stretch of the 16-bit form.
    uint8_t* M = reinterpret_cast<uint8_t*>(A.get());
    mark(M, reinterpret_cast<uint8_t*>(B.get()), n);
    // The equalisation needs rows of mirror; without them (or its memory)
    // the call fails. It writes a work plane, and the blur takes it into
    // dst, so no failure leaves dst half done.
    const int32_t eq = curved_surface_img_localequalizehist_v2(C.get(), M, rows, cols, E.get());
    if (eq == -2) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' malloc memory fail, ret = %d\n", name, -2);
        return -2;
    }
    if (eq != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' input error, ret = -1\n", name);
        return -1;
    }
    if (ZvImgGaussianblur(E.get(), rows, cols, 0, -1.0f, 0, dst) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "'%s' ZvImgGaussianblur() error, ret = %d\n", name, -5);
        return -5;
    }
    finish(M, n);
    return 9;
}

}  // namespace

extern "C" {

int32_t ZvNonLinearStretch_U8(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    return Stretch(
        "ZvNonLinearStretch_U8", src, rows, cols, dst,
        [&](uint8_t* M, uint8_t*, size_t n) {
            for (size_t i = 0; i < n; ++i) M[i] = src[i] > 250 ? 1 : 0;
        },
        [&](const uint8_t* M, size_t n) {
            for (size_t i = 0; i < n; ++i)
                if (M[i]) dst[i] = 254;
        });
}

int32_t ZvNonLinearStretch(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    return Stretch(
        "ZvNonLinearStretch", src, rows, cols, dst,
        [&](uint8_t* M, uint8_t* B8, size_t n) {
            uint16_t lo = 65535, hi = 0;
            for (size_t i = 0; i < n; ++i) {
                lo = std::min(lo, src[i]);
                hi = std::max(hi, src[i]);
            }
            const float g = static_cast<double>(hi - lo) < 1e-6 ? 0.0f
                                                                 : 255.0f * (1.0f / static_cast<float>(hi - lo));
            for (size_t i = 0; i < n; ++i) B8[i] = static_cast<uint8_t>(static_cast<float>(src[i] - lo) * g);
            for (size_t i = 0; i < n; ++i) M[i] = B8[i] < 2 ? 1 : 0;
        },
        [&](const uint8_t* M, size_t n) {
            for (size_t i = 0; i < n; ++i) dst[i] = M[i] ? 254 : static_cast<uint8_t>(250 - dst[i]);
        });
}

}  // extern "C"
