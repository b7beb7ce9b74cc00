// Enrolment image-info buffer: per-frame measures of a burst and the
// trailer naming the frames used.
//
// Layout: byte 0 the entry count N; entry k at 1 + 8k (area, quality, cond,
// phyArea, u32 pixel sum LSB first); trailer at 1 + 8N (n, score, second to
// last and last qualifying frame, 1-based).
#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "quality/zv_quality.h"
#include "toolkit/zv_image.h"

extern "C" {

uint8_t gSlideGetImageCnt = 0;
uint8_t* imageInfoBuf = nullptr;
uint32_t imageInfoBufSize = 0;

void ZvReleaseImageInfoBuf(void) {
    ZvSafeFree(imageInfoBuf);
    imageInfoBuf = nullptr;
    imageInfoBufSize = 0;
}

}  // extern "C"

namespace {

enum : uint32_t { kEntryBytes = 8, kTrailerBytes = 4, kValidTableSize = 20 };

// Bytes of the used part for the count in force, never more than the
// buffer has (the count may have been raised after the buffer was made).
uint32_t UsedBytes() {
    const uint32_t want = static_cast<uint32_t>(gSlideGetImageCnt) * kEntryBytes + 5u;
    return want < imageInfoBufSize ? want : imageInfoBufSize;
}

// True when entries 0..n-1 and the trailer behind them fit the buffer.
bool Fits(uint32_t n) { return 1u + n * kEntryBytes + kTrailerBytes <= imageInfoBufSize; }

int32_t WriteEntry(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t phyArea, uint32_t pixel,
                   const char* name) {
    if (imageInfoBuf == nullptr || !Fits(static_cast<uint32_t>(index) + 1u)) return -1;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...index = %d, phyArae = %d, pixelValue = %d\n", name, index, phyArea,
           pixel);
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...area = %d, quality = %d, cond = %d\n", name, area, quality, cond);
    imageInfoBuf[0] = static_cast<uint8_t>(index + 1);
    uint8_t* e = imageInfoBuf + 1 + static_cast<size_t>(index) * kEntryBytes;
    e[0] = area;
    e[1] = quality;
    e[2] = cond;
    e[3] = phyArea;
    for (int i = 0; i < 4; ++i) e[4 + i] = static_cast<uint8_t>(pixel >> (8 * i));
    return 0;
}

}  // namespace

extern "C" {

uint32_t zorva_GetImagePixel(const uint8_t* image) {
    if (image == nullptr) return 0;
    const size_t n = ZvApiImageBytes();
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += image[i];
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...pixel = %d\n", __func__, sum);
    return sum;
}

int32_t zorva_ClearImageInfoBuf(void) {
    if (imageInfoBuf == nullptr) return -1;
    std::memset(imageInfoBuf, 0, UsedBytes());
    return 0;
}

uint32_t zorva_GetImageInfoBufSize(void) { return imageInfoBuf == nullptr ? 0 : UsedBytes(); }

int32_t zorva_GetImageInfoBuf(uint8_t* dst, uint32_t capacity) {
    if (dst == nullptr || imageInfoBuf == nullptr || capacity < UsedBytes()) return -1;
    std::memcpy(dst, imageInfoBuf, UsedBytes());
    return 0;
}

int32_t zorva_SetImageInfoBuf(uint8_t index, const FpSensorImageInfo* info, uint8_t phyArea, uint32_t pixelValue) {
    if (info == nullptr) return -1;
    return WriteEntry(index, info->area, info->quality, info->cond, phyArea, pixelValue, __func__);
}

int32_t zorva_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t phyArea,
                                 uint32_t pixelValue) {
    return WriteEntry(index, area, quality, cond, phyArea, pixelValue, __func__);
}

int32_t zorva_SetValidImageInfoBuf(uint8_t n, uint8_t score) {
    if (imageInfoBuf == nullptr || !Fits(imageInfoBuf[0])) return -1;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...n = %d, score = %d\n", __func__, n, score);
    uint8_t* t = imageInfoBuf + 1 + static_cast<size_t>(imageInfoBuf[0]) * kEntryBytes;
    t[0] = n;
    t[1] = score;
    return 0;
}

int32_t zorva_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr) {
    if (imageInfoBuf == nullptr || !Fits(imageInfoBuf[0])) return -1;
    const uint32_t n = imageInfoBuf[0];
    uint8_t valibTab[kValidTableSize] = {};
    uint32_t count = 0;
    uint8_t last = 0, beforeLast = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* e = imageInfoBuf + 1 + k * kEntryBytes;
        if (e[0] > areaThr && e[1] > qualityThr) {
            if (count < kValidTableSize) valibTab[count] = static_cast<uint8_t>(k + 1);
            ++count;
            beforeLast = last;
            last = static_cast<uint8_t>(k + 1);
        }
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...cnt = %d\n", __func__, count);
    for (uint32_t i = 0; i < count && i < kValidTableSize; ++i)
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...valibTab[%d] = %d\n", __func__, i, valibTab[i]);
    uint8_t* t = imageInfoBuf + 1 + static_cast<size_t>(n) * kEntryBytes;
    if (count >= 2) {
        t[2] = beforeLast;
        t[3] = last;
    } else {
        t[2] = last;  // 0 when none qualifies
        t[3] = 0;
    }
    for (uint32_t i = 0; i <= 4 + n * kEntryBytes; ++i)
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...imageInfoBuf[%d] = %d\n", __func__, i, imageInfoBuf[i]);
    return 0;
}

}  // extern "C"
