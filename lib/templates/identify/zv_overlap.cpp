/*
 * Measures how much of the sensor frame two captures share, and flattens and blanks a single
 * capture. For the overlap, each pixel position is moved by the rigid transform, the positions
 * that land inside the frame are counted and the count becomes a whole percentage. The transform
 * comes either from the caller or from matching two sub-templates first. The blanking routine
 * stands apart: it weighs a quality measure against a segmentation and works on the image in
 * place.
 */
#include "templates/identify/zv_overlap.h"

#include <cstdio>
#include <cstdlib>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_spa.h"
#include "quality/zv_quality.h"
#include "templates/extract/zv_quality_wrap.h"
#include "quality/zv_segment.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_rigidfit16.h"
#include "templates/match/zv_verify.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

uint32_t FramePixels(int32_t cols, int32_t rows) {
    if (cols <= 0 || rows <= 0) return 0;
    return static_cast<uint32_t>(cols) * static_cast<uint32_t>(rows);
}

// The product is taken in 64 bits because 100 times a large count can exceed 32. The division cuts
// off: 2 of 3 pixels give 66.
uint32_t Percent(uint32_t count, uint32_t pixels) {
    return pixels == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(count) * 100u / pixels);
}

}  // namespace

extern "C" {

// Walks the grid by addition: a step right adds m[0] and m[3], a step down m[1] and m[4]. The
// identity on a 4 x 4 frame counts 16; with m[2] = 1 the last column falls outside and 12 remain.
// The float sums can drift from direct products, so computing them differently could change counts
// at the border.
uint32_t ZvGridOverlapCount(const ST_HMatrix* H, int32_t cols, int32_t rows) {
    if (H == nullptr || FramePixels(cols, rows) == 0) return 0;
    const float* m = H->m;
    const float fc = static_cast<float>(cols);
    const float fr = static_cast<float>(rows);
    uint32_t count = 0;
    float rowX = m[2];
    float rowY = m[5];
    for (int32_t j = 0; j < rows; ++j) {
        float x = rowX;
        float y = rowY;
        for (int32_t i = 0; i < cols; ++i) {
            if (x >= 0.0f && x < fc && y >= 0.0f && y < fr) ++count;
            x += m[0];
            y += m[3];
        }
        rowX += m[1];
        rowY += m[4];
    }
    return count;
}

uint32_t ZvGridOverlapCountRounded(const ST_HMatrix* H, int32_t cols, int32_t rows) {
    if (H == nullptr || FramePixels(cols, rows) == 0) return 0;
    const float* m = H->m;
    uint32_t count = 0;
    for (int32_t j = 0; j < rows; ++j) {
        for (int32_t i = 0; i < cols; ++i) {
            const float fi = static_cast<float>(i);
            const float fj = static_cast<float>(j);
            const float X = m[0] * fi + m[1] * fj + m[2] + 0.5f;
            const float Y = m[3] * fi + m[4] * fj + m[5] + 0.5f;
            // Compared before the conversion: far-off (or NaN) positions
            // would not fit an integer.
            if (!(X > -1.0f && X < static_cast<float>(cols) && Y > -1.0f && Y < static_cast<float>(rows))) continue;
            const int32_t xi = static_cast<int32_t>(X);
            const int32_t yi = static_cast<int32_t>(Y);
            if (xi >= 0 && xi < cols && yi >= 0 && yi < rows) ++count;
        }
    }
    return count;
}

uint32_t ZvFrameOverlapPercent(const ST_HMatrix* H, bool rounded) {
    const int32_t cols = gSensorInfor.width;
    const int32_t rows = gSensorInfor.height;
    const uint32_t count = rounded ? ZvGridOverlapCountRounded(H, cols, rows) : ZvGridOverlapCount(H, cols, rows);
    return Percent(count, FramePixels(cols, rows));
}

uint32_t ZvCalImageOverlap(const ST_HMatrix* H) {
    const uint32_t pct = ZvFrameOverlapPercent(H, false);
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s..matchArea = %d\n", "ZvCalImageOverlap", pct);
    return pct;
}

uint32_t ZvCalImageOverlap_v1(const ST_HMatrix* H) {
    const uint32_t pct = ZvFrameOverlapPercent(H, true);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..matchArea = %d\n", "ZvCalImageOverlap_v1", pct);
    return pct;
}

int32_t ZvGetImageOverlap(ST_SubTemplate* a, ST_SubTemplate* b) {
    if (a == nullptr || b == nullptr) return -1;
    ST_HMatrix H{};
    const uint16_t m = ZvVerifyTwoTemplate(b, a, &H, 0, 0);
    uint32_t pct = 0;
    // Without a match the count is skipped: an all-zero transform would send each pixel to (0, 0),
    // inside the frame, and read as 100 percent.
    if (m != 0) {
        const int32_t cols = gSensorInfor.width;
        const int32_t rows = gSensorInfor.height;
        pct = Percent(ZvGridOverlapCount(&H, cols, rows), FramePixels(cols, rows));
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..matchNum = %d, matchArea = %d\n", "ZvGetImageOverlap", m, pct);
    return static_cast<int32_t>(pct);
}

int32_t ZvIsGetRequiredImage(ST_SubTemplate* a, ST_SubTemplate* b, uint8_t areaThr) {
    if (a == nullptr || b == nullptr) return -1;
    ST_HMatrix H{};
    const uint16_t m = ZvVerifyTwoTemplate(b, a, &H, 0, 0);
    if (m == 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s..mach FAIL! matchNum = %d, ret = 2\n", "ZvIsGetRequiredImage", m);
        return 2;
    }
    const int32_t cols = gSensorInfor.width;
    const int32_t rows = gSensorInfor.height;
    const uint32_t pixels = FramePixels(cols, rows);
    const uint32_t count = ZvGridOverlapCount(&H, cols, rows);
    const uint32_t pct = Percent(count, pixels);
    // Compares products, so no rounding enters. For 1000 pixels and areaThr 40, a count of 399
    // gives 39900 < 40000 and returns 1, while 400 is equal and passes with 0.
    if (static_cast<uint64_t>(count) * 100u < static_cast<uint64_t>(areaThr) * pixels) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s..matchNum = %d, matchArea(= %d) < thr(= %d), ret = 1\n",
               "ZvIsGetRequiredImage", m, pct, areaThr);
        return 1;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..matchNum = %d, matchArea(= %d) > thr(= %d), ret = 0\n",
           "ZvIsGetRequiredImage", m, pct, areaThr);
    return 0;
}

void ZvSpaValidAreaFill(uint8_t* image, int32_t cols, int32_t rows) {
    if (gSensorInfor.spaEn != 1) return;
    // The quality and segmentation steps read the sensor geometry; an image
    // of another size, or one the 16-bit measures cannot address, is left alone.
    if (image == nullptr || cols <= 0 || rows <= 0 || cols != gSensorInfor.width || rows != gSensorInfor.height ||
        cols > 65535 || rows > 65535) {
        return;
    }
    const uint8_t fill = gSensorInfor.binImageEnhance == 1 ? 0 : 128;
    const int64_t n64 = static_cast<int64_t>(cols) * rows;
    if (n64 > INT32_MAX - 8) return;
    const int32_t n = static_cast<int32_t>(n64);
    // One bit per pixel, sized from the geometry (a fixed block would be
    // overrun by larger sensors), plus the measure's spare byte.
    const int32_t bitBytes = n / 8 + 1;
    auto* m1 = zvt::TakeBlock<uint8_t>(static_cast<size_t>(n));
    auto* m2 = zvt::TakeBlock<uint8_t>(static_cast<size_t>(n));
    auto* q = zvt::TakeBlock<uint8_t>(static_cast<size_t>(bitBytes));
    auto* v = zvt::TakeBlock<uint8_t>(static_cast<size_t>(n));
    // All four blocks are needed; if one is missing, the image stays unfiltered and unfilled.
    if (m1 != nullptr && m2 != nullptr && q != nullptr && v != nullptr) {
        FpSensorImageInfo info{255, 255, 255, 255, 255};
        ZvGetImageQualityInter(image, q, &info);
        int32_t s1 = 0;
        for (int32_t p = 0; p < n; ++p) {
            // The bits are stored lowest first: pixel 10 is bit 2 of byte 1.
            v[p] = static_cast<uint8_t>((q[p / 8] >> (p % 8)) & 1u);
            s1 += v[p];
        }
        ZvValidAreaSegment(image, rows, cols, m1, m2);
        int32_t total = 0;
        int32_t s2 = 0;
        for (int32_t p = 0; p < n; ++p) {
            total += m2[p];
            s2 += (m1[p] & m2[p]);
        }
        // ZvSpaFilter takes only the image, so its settings travel through this global and must be
        // in place before the call. The casts lose nothing after the 65535 check above.
        ZvSpaFilterParams.rows = static_cast<uint16_t>(rows);
        ZvSpaFilterParams.cols = static_cast<uint16_t>(cols);
        ZvSpaFilterParams.radius = 5;
        ZvSpaFilterParams.gain = 0.0f;
        ZvSpaFilter(image);
        const int32_t t90 = static_cast<int32_t>(static_cast<float>(n) * 0.9f);
        const int32_t t20 = static_cast<int32_t>(static_cast<float>(n) * 0.2f);
        // Blanks only when one measure reaches 90 percent of the frame, the two differ by at most
        // 20 percent and m2 alone sums to less than 90. With 10000 pixels, s1 = 9200, s2 = 8000
        // and total = 8500 pass: 9200 >= 9000, 1200 <= 2000 and 8500 < 9000. The filtered image
        // stays even when the test fails.
        if ((s1 >= t90 || s2 >= t90) && std::abs(s1 - s2) <= t20 && total < t90) {
            for (int32_t p = 0; p < n; ++p) {
                if (m1[p] == 0 || m2[p] == 0) image[p] = fill;
            }
        }
    }
    ZvSafeFree(v);
    ZvSafeFree(q);
    ZvSafeFree(m2);
    ZvSafeFree(m1);
}

}  // extern "C"
