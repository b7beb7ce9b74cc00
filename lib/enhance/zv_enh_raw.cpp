#include "enhance/zv_enh_raw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "enhance/zv_enh_clahe.h"
#include "enhance/zv_enh_scratch.h"
#include "enhance/zv_enh_spa.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_filter3x3.h"

using zve::Area;
using zve::Buf;

namespace {

void MarkInvalid(uint8_t* img, const uint8_t* valid, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (valid[i] == 0) img[i] = 255;
}

// Border of one tiling axis: size s, t tiles -> border p and padded size S.
void TileBorder(uint32_t s, uint32_t t, uint32_t* p, uint32_t* S) {
    const uint32_t r = s % t;
    if (r == 0) {
        *p = 0;
        *S = s;
        return;
    }
    *p = r / 2;
    *S = s + 2 * *p;
    if ((*S / t) % 2 == 1) {
        *p += t / 2;
        *S = s + 2 * *p;
    }
}

}  // namespace

extern "C" {

int32_t ZvRawColumnCorrect(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* img, uint8_t* valid) {
    if (raw == nullptr || img == nullptr || valid == nullptr || rows < 1 || cols < 1) return -1;
    const size_t n = Area(rows, cols);
    Buf<float> F(n), mean(static_cast<size_t>(cols)), range(static_cast<size_t>(cols));
    if (!F || !mean || !range) return -2;
    for (size_t i = 0; i < n; ++i) {
        F[i] = static_cast<float>(raw[i]);
        valid[i] = raw[i] > 199 ? 1 : 0;
    }
    for (int32_t x = 0; x < cols; ++x) {
        int32_t c = 0;
        float sum = 0.0f, mx = 0.0f, mn = 4096.0f;
        for (int32_t y = 0; y < rows; ++y) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
            if (!valid[i]) continue;
            ++c;
            sum += F[i];
            mx = std::max(mx, F[i]);
            mn = std::min(mn, F[i]);
        }
        if (c > 0 && mx - mn > 1e-4f) {
            mean[x] = sum / static_cast<float>(c);
            range[x] = mx - mn;
        } else {
            mean[x] = 0.0f;
            range[x] = -1.0f;
        }
    }
    float dmax = -8192.0f, dmin = 8192.0f;
    for (size_t i = 0; i < n; ++i) {
        if (!valid[i]) continue;
        F[i] -= mean[i % static_cast<size_t>(cols)];
        dmax = std::max(dmax, F[i]);
        dmin = std::min(dmin, F[i]);
    }
    if (dmax - dmin < 1e-5f) {
        std::memset(img, 0, n);
        return 0;
    }
    const float g = 255.0f / (dmax - dmin);
    for (size_t i = 0; i < n; ++i) {
        if (valid[i] && range[i % static_cast<size_t>(cols)] > 0.0f)
            img[i] = static_cast<uint8_t>(std::min(255.0f, (F[i] - dmin) * g + 0.5f));
        else
            img[i] = 255;
    }
    return 0;
}

int32_t ZvRawImageEnhance(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* out) {
    if (raw == nullptr || out == nullptr || rows < 1 || cols < 1 || rows > 65535 || cols > 65535) return -1;
    const size_t n = Area(rows, cols);
    Buf<uint8_t> V(n), C(n), H(n);
    if (!V || !C || !H) return -2;
    // Every step that runs short of memory fails the chain: nothing is
    // written to out then.
    if (ZvRawColumnCorrect(raw, rows, cols, C.get(), V.get()) != 0) return -2;
    // An image without a mirror partner leaves H at 0.
    if (ZvMean3x3_8u(C.get(), rows, cols, H.get()) == -2) return -2;
    MarkInvalid(H.get(), V.get(), n);
    if (!ZvSpaFilterCore(H.get(), 0.00052083336f, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 5))
        return -2;
    MarkInvalid(H.get(), V.get(), n);
    // The border comes from the column count; rows and columns take it alike.
    const uint32_t p = 12u - ((static_cast<uint32_t>(cols) % 24u) / 2u);
    const uint32_t W = static_cast<uint32_t>(cols) + 2 * p, Hh = static_cast<uint32_t>(rows) + 2 * p;
    Buf<uint8_t> copy(static_cast<size_t>(W) * Hh);
    if (!copy) return -2;
    // Borders wider than the image have no mirror: the equalisation is left out.
    if (ZvMirrorFill_u8(H.get(), rows, cols, static_cast<int32_t>(p), static_cast<int32_t>(p), copy.get()) == 0) {
        // Only the image's own part is blended, straight into H.
        const int32_t rc = ZvImgClaheCrop(copy.get(), W, Hh, 0, 255, 12, 12, 256, 0.04f, p, p,
                                          static_cast<uint32_t>(cols), static_cast<uint32_t>(rows), H.get(),
                                          static_cast<uint32_t>(cols));
        if (rc == -2) return -2;
    }
    MarkInvalid(H.get(), V.get(), n);
    std::memcpy(out, H.get(), n);
    return 0;
}

int32_t ZvImgClahePadded(uint8_t* img, uint32_t w, uint32_t h, uint8_t lo, uint8_t hi, uint32_t tx, uint32_t ty,
                         uint32_t bins, float clip) {
    if (img == nullptr || w > 65535 || h > 65535) return -1;
    tx = std::max(tx, 8u);
    ty = std::max(ty, 8u);
    uint32_t px = 0, py = 0, W = 0, H = 0;
    TileBorder(w, tx, &px, &W);
    TileBorder(h, ty, &py, &H);
    if (px == 0 && py == 0) return ZvImgClahe(img, w, h, lo, hi, tx, ty, bins, clip) == -2 ? -2 : 0;
    Buf<uint8_t> copy(static_cast<size_t>(W) * H);
    if (!copy) return -2;
    // Borders wider than the image have no mirror; the image stays as it is.
    if (ZvMirrorFill_u8(img, static_cast<int32_t>(h), static_cast<int32_t>(w), static_cast<int32_t>(py),
                        static_cast<int32_t>(px), copy.get()) != 0)
        return 0;
    // Only the image's own part is blended, straight into it; a refused
    // tiling leaves it as it is.
    return ZvImgClaheCrop(copy.get(), W, H, lo, hi, tx, ty, bins, clip, px, py, w, h, img, w) == -2 ? -2 : 0;
}

}  // extern "C"
