#include "sensor/zv_zw4140.h"

#include <algorithm>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_le.h"
#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_read_io.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr uint8_t kStreamCode = 0x99;
constexpr uint32_t kMaxFrames = 3;         // frames the frame reader combines at most
constexpr int32_t kMinDiffStart = 10000;
constexpr int32_t kMaxDiffCapDefault = 10000;
constexpr uint32_t kSkippedColumn = 55;    // never supplies the minimum difference
constexpr int32_t kCentreFloor = 50;       // differences that take part in the centring
constexpr int32_t kCentre = 127;
constexpr uint8_t kLowFrameLimit = 3;
constexpr uint32_t kTuningBytes = 8;       // the base image is followed by bytes L + 0 .. L + 7

// Tuning bytes behind the base image.
struct Tuning {
    uint8_t imgCnt, divCnt, diffOffset, subThr, maxDiffHundreds;
};

Tuning ReadTuning(const uint8_t* base, uint32_t length) {
    const uint8_t* t = base + length;
    return Tuning{t[3], t[4], t[5], t[6], t[7]};
}

// Frame-reader image length: W x H bytes in 8-bit mode, 2 x W x H in 16-bit
// and packed modes, nothing otherwise.
uint32_t ReaderLength(const ST_ZvSpiObj* spi) {
    const uint32_t n = (uint32_t)spi->raw_cols * spi->raw_rows;
    switch (spi->imagebit) {
        case ZV_IMAGEBIT_8:
            return n;
        case ZV_IMAGEBIT_16:
        case ZV_IMAGEBIT_10:
            return 2 * n;
        default:
            return 0;
    }
}

// Sample k of a frame as the chip sent it: big-endian pairs are swapped into
// host order except in 8-bit mode, which takes the bytes as they come.
inline uint16_t Sample(const uint8_t* frame, uint32_t k, bool swapped) {
    return swapped ? zvle::GetU16Be(frame + 2 * k) : zvle::GetU16(frame + 2 * k);
}

inline uint16_t BaseSample(const uint8_t* base, uint32_t k) { return zvle::GetU16(base + 2 * k); }

// Pixel 0 from pixel 1, the edge pixels of every row from their inner
// neighbours, the two top rows from row 2 and the two bottom rows from row
// H - 3. Needs W and H of at least 3.
void RepairBorder(uint8_t* img, uint32_t w, uint32_t h) {
    img[0] = img[1];
    for (uint32_t r = 0; r + 1 < h; ++r) {
        img[r * w + w - 1] = img[r * w + w - 2];
        img[(r + 1) * w] = img[(r + 1) * w + 1];
    }
    img[w * h - 1] = img[w * h - 2];
    std::memcpy(img, img + 2 * w, w);
    std::memcpy(img + w, img + 2 * w, w);
    std::memcpy(img + (h - 1) * w, img + (h - 3) * w, w);
    std::memcpy(img + (h - 2) * w, img + (h - 3) * w, w);
}

// The frame reader's work buffers (zeroed per call); the library is called
// serially, so one set serves every call and nothing is taken per frame.
struct ReaderWork {
    uint8_t xfer[ZV_SPI_TRANSFER_BUF_SIZE];
    uint8_t frame[2 * ZV_ZW4140_MAX_PIXELS + 20];
    uint16_t reference[ZV_ZW4140_MAX_PIXELS];
    uint32_t sum[ZV_ZW4140_MAX_PIXELS + 10];
    int32_t diff[ZV_ZW4140_MAX_PIXELS + 10];
};
ReaderWork gWork;

bool GeometryFits(const ST_ZvSpiObj* spi, uint32_t maxPixels, const char* name) {
    const uint32_t w = spi->raw_cols, h = spi->raw_rows;
    if (w >= 3 && h >= 3 && w * h <= maxPixels) return true;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s......image size error! raw_cols = %d, raw_rows = %d\n", name, (int)w,
           (int)h);
    return false;
}

}  // namespace

int32_t ZvZw4140Divisor(int32_t maxDiff) {
    const int32_t d = (int32_t)(uint8_t)(maxDiff * 10 / 250);
    return d < 10 ? 10 : d;
}

uint32_t ZvZw4140ImageNeed(const ST_ZvSpiObj* spi) {
    return std::max(ReaderLength(spi), (uint32_t)spi->raw_cols * spi->raw_rows);
}

int32_t ZvZw4140ReadImage(uint8_t* buffer, uint32_t capacity) {
    static const char* const kName = "zorva_fp_sensor_read_zw4140_image";
    ST_ZvSpiObj* spi = zvSpiObj;
    if (spi == nullptr || buffer == nullptr || spi->baseBuf == nullptr || spi->inputBuf == nullptr) return -1;
    const uint32_t w = spi->raw_cols, h = spi->raw_rows, pixels = w * h;
    const uint32_t length = ReaderLength(spi);
    const uint32_t chunk = ZvTransferChunk(spi);
    std::memset(&gWork, 0, sizeof(gWork));
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s image_length = %d, loop = %d, remainder = %d: imagebit = %d \n\n", kName,
           (int)length, (int)(length / chunk), (int)(length % chunk), spi->imagebit);
    if (!GeometryFits(spi, ZV_ZW4140_MAX_PIXELS, kName)) return -1;
    if (ZvZw4140ImageNeed(spi) > capacity) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...buffer too small, need = %d, capacity = %d\n", kName,
               (int)ZvZw4140ImageNeed(spi), (int)capacity);
        return -1;
    }

    const Tuning tune = ReadTuning(spi->baseBuf, length);
    const uint32_t frames = std::min<uint32_t>(tune.imgCnt != 0 ? tune.imgCnt : 1, kMaxFrames);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "read image...imgCnt = %d, divCnt = %d, diffOffset = %d\n", (int)frames,
           tune.divCnt != 0 ? tune.divCnt : 1, tune.diffOffset);
    const int32_t subThr = tune.subThr;
    const int32_t minDiffFloor = tune.subThr;
    const int32_t maxDiffCap = tune.maxDiffHundreds != 0 ? tune.maxDiffHundreds * 100 : kMaxDiffCapDefault;
    const uint32_t n = length / 2;
    const bool swapped = spi->imagebit != ZV_IMAGEBIT_8;

    for (uint32_t t = 0; t < frames; ++t) {
        ZvStreamRead(kStreamCode, gWork.frame, length, chunk, gWork.xfer);
        int32_t maxStep = 0, kept = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const uint16_t s = Sample(gWork.frame, k, swapped && k < pixels);
            if (t == 0) {
                gWork.sum[k] = s;
                gWork.reference[k] = s;
                continue;
            }
            const int32_t now = (int16_t)s, ref = gWork.reference[k];
            const int32_t d = (now > ref ? now - ref : ref - now) & 0xFF;
            maxStep = std::max(maxStep, d);
            if (subThr != 0 && d > subThr) {
                gWork.sum[k] += gWork.reference[k];  // a jump: keep the steadier reference
                ++kept;
            } else {
                gWork.sum[k] += s;
                if (subThr != 0) gWork.reference[k] = s;
            }
        }
        ZV_LIB_LOG(ZV_LOG_DEBUG, "***t:%d  usMaxDiff:%d averagecont:%d TowImageSubThr:%d\n", (int)t, maxStep,
               kept, subThr);
        std::memset(gWork.frame, 0, sizeof(gWork.frame));
    }

    if (ZvHostCallbacks.HostReadImageBase == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image read base error!\n", kName);
        return -1;
    }
    if (spi->baseLen == 0) {
        std::memcpy(spi->inputBuf, buffer, length);
        return 0;
    }
    if (spi->baseLen == 1) {
        std::memcpy(buffer, spi->baseBuf, length);
        return 0;
    }
    if (spi->baseLen != length) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "image lenth error! zvSpiObj->baseLen = %d, image_length = %d\n",
               spi->baseLen, (int)length);
        return -1;
    }

    // Base minus the frames' mean. The sum is kept whole and divided by the
    // frames added, so an image of two or three frames matches one of one.
    int32_t minDiff = kMinDiffStart, maxDiff = 1;
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t mean = (uint16_t)(gWork.sum[k] / frames);
        const int32_t d = (int16_t)(uint16_t)(BaseSample(spi->baseBuf, k) - mean);
        gWork.diff[k] = d;
        const uint32_t col = k % w;
        if (d < minDiff && col != 0 && col != kSkippedColumn) minDiff = d;
        maxDiff = std::max(maxDiff, d);
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......usMinDiff:%d  usMaxDiff:%d\n", kName, minDiff, maxDiff);
    if (minDiff < minDiffFloor) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......usMinDiff1:%d\n", kName, minDiffFloor);
        minDiff = minDiffFloor;
    }
    if (minDiff < maxDiff)
        for (uint32_t k = 0; k < n; ++k) gWork.diff[k] -= minDiff;
    maxDiff = 1;
    for (uint32_t k = 0; k < n; ++k) maxDiff = std::max(maxDiff, gWork.diff[k]);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......usMaxDiff = %d\n", kName, maxDiff);
    if (maxDiff > maxDiffCap) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......usMaxDiff1:%d\n", kName, maxDiffCap);
        maxDiff = maxDiffCap;
    }
    const int32_t divisor = ZvZw4140Divisor(maxDiff);
    for (uint32_t k = 0; k < n; ++k) gWork.diff[k] = gWork.diff[k] * 10 / divisor;

    // Centre the ridges on mid-grey.
    int64_t centreSum = 0;
    int32_t centreCount = 0;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 1; c + 1 < w; ++c) {
            const int32_t d = gWork.diff[r * w + c];
            if (d >= kCentreFloor) {
                centreSum += d;
                ++centreCount;
            }
        }
    const int32_t offset = (int32_t)(centreSum / std::max(centreCount, 1)) - kCentre;
    for (uint32_t k = 0; k < n; ++k) gWork.diff[k] = std::clamp(gWork.diff[k] - offset, 0, 255);

    for (uint32_t k = 0; k < pixels; ++k) buffer[k] = (uint8_t)~(uint8_t)gWork.diff[k];
    RepairBorder(buffer, w, h);
    std::memcpy(spi->inputBuf, buffer, length);
    return 0;
}

int32_t ZvZw4140TouchRead(uint8_t* buffer, uint32_t capacity) {
    static const char* const kName = "zw4140_NoneSlideEnrollReadImage";
    if (zvSpiObj == nullptr) return -1;
    // A buffer known to be too small is refused before the host hears a start.
    if (ZvZw4140ImageNeed(zvSpiObj) > capacity) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...buffer too small, need = %d, capacity = %d\n", kName,
               (int)ZvZw4140ImageNeed(zvSpiObj), (int)capacity);
        return -1;
    }
    if (!ZvReadStartAndBase(kName)) return -1;
    ZV_LIB_LOG(ZV_LOG_INFO, "read image...baselen = %d\n", zvSpiObj->baseLen);
    const int32_t r = ZvZw4140ReadImage(buffer, capacity);
    return ZvReadEnd(kName) ? r : -1;
}

namespace {

// One frame of the extended forms into `work`: base minus frame, centred,
// cut to 8 bits, cropped to the region and inverted.
void ExtendedFrame(ST_ZvSpiObj* spi, uint8_t* xfer, uint8_t* frame, uint8_t* work, uint32_t length, uint32_t t,
                   const char* name) {
    const uint32_t w = spi->raw_cols, h = spi->raw_rows, pixels = w * h;
    ZvStreamRead(kStreamCode, frame, length, ZvTransferChunk(spi), xfer);
    const bool swapped = spi->imagebit != ZV_IMAGEBIT_8;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s......zw4140 save %d image\n", name, (int)t);
    int64_t sum = 0;
    auto diffAt = [&](uint32_t k) {
        return (int32_t)(int16_t)(uint16_t)(BaseSample(spi->baseBuf, k) - Sample(frame, k, swapped));
    };
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 1; c + 1 < w; ++c) sum += diffAt(r * w + c);
    const int32_t offset = (int32_t)(sum / h / (w - 2)) - kCentre;
    for (uint32_t k = 0; k < pixels; ++k) work[k] = (uint8_t)std::clamp(diffAt(k) - offset, 0, 255);
    if (w != spi->image_cols) BitConventer(work);
    for (uint32_t k = 0; k < (uint32_t)spi->image_cols * spi->image_rows; ++k) work[k] = (uint8_t)~work[k];
}

// The extended forms' buffers, taken once per call.
struct ExtendedWork {
    uint8_t* block = nullptr;
    uint8_t* xfer = nullptr;
    uint8_t* frame = nullptr;
    uint8_t* work = nullptr;
    ~ExtendedWork() { ZvSafeFree(block); }
};
constexpr uint32_t kExtendedFrameBytes = 51200;

bool TakeExtendedWork(ExtendedWork& x) {
    x.block = zvt::TakeBlock<uint8_t>(ZV_SPI_TRANSFER_BUF_SIZE + 2 * kExtendedFrameBytes);
    if (x.block == nullptr) return false;
    x.xfer = x.block;
    x.frame = x.block + ZV_SPI_TRANSFER_BUF_SIZE;
    x.work = x.frame + kExtendedFrameBytes;
    return true;
}

// The extended forms read 2 x W x H bytes per frame and the tuning bytes
// behind a base of that length, all within the base buffer.
bool ExtendedGeometryFits(const ST_ZvSpiObj* spi, const char* name) {
    const uint32_t maxPixels = (ZV_SPI_FRAME_BUF_SIZE - kTuningBytes) / 2;
    if (!GeometryFits(spi, maxPixels, name)) return false;
    if (spi->image_cols > spi->raw_cols || spi->image_rows > spi->raw_rows) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s......image size error! image_cols = %d, image_rows = %d\n", name,
               spi->image_cols, spi->image_rows);
        return false;
    }
    return true;
}

// The start both extended forms share: geometry, buffers, read start and
// base, then the tuning bytes behind a base of 2 x W x H bytes.
bool ExtendedStart(const ST_ZvSpiObj* spi, ExtendedWork& x, const char* name, uint32_t* length, Tuning* tune) {
    if (!ExtendedGeometryFits(spi, name)) return false;
    if (!TakeExtendedWork(x)) return false;
    if (!ZvReadStartAndBase(name)) return false;
    *length = 2u * spi->raw_cols * spi->raw_rows;
    *tune = ReadTuning(spi->baseBuf, *length);
    ZV_LIB_LOG(ZV_LOG_INFO, "read image...baselen = %d, image_length = %d, read_image_cnt = %d\n",
           spi->baseLen, (int)*length, tune->imgCnt);
    return true;
}

}  // namespace

extern "C" {

int32_t zorva_fp_sensor_read_zw4140_image(uint8_t* buffer, uint32_t /*frameIndex*/) {
    return ZvZw4140ReadImage(buffer, ZV_CAPACITY_UNCHECKED);
}

int32_t zw4140_NoneSlideEnrollReadImage(uint8_t* buffer) { return ZvZw4140TouchRead(buffer, ZV_CAPACITY_UNCHECKED); }

int32_t zorva_fp_sensor_read_zw4140_image_checked(uint8_t* buffer, uint32_t capacity) {
    return ZvZw4140ReadImage(buffer, ZvCheckedCapacity(capacity));
}

int32_t zw4140_NoneSlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity) {
    return ZvZw4140TouchRead(buffer, ZvCheckedCapacity(capacity));
}

int32_t zw4140_SlideEnrollReadImage_X(void) {
    static const char* const kName = "zw4140_SlideEnrollReadImage_X";
    zorva_DestroyImage();
    ST_ZvSpiObj* spi = zvSpiObj;
    const ST_ZvSlideEnrollInstance* slide = ZvSlideEnrollInstance;
    if (spi == nullptr || slide == nullptr || spi->baseBuf == nullptr) return -1;
    ExtendedWork x;
    uint32_t length = 0;
    Tuning tune{};
    if (!ExtendedStart(spi, x, kName, &length, &tune)) return -1;
    const uint32_t frames = std::min<uint32_t>(tune.imgCnt != 0 ? tune.imgCnt : 1, slide->getImageCnt);
    ZV_LIB_LOG(ZV_LOG_INFO, "read image...imgCnt = %d, divCnt = %d, diffOffset = %d\n", (int)frames,
           tune.divCnt != 0 ? tune.divCnt : 1, tune.diffOffset);
    uint8_t lowRun = 0;
    for (uint32_t t = 0; t < frames; ++t) {
        ExtendedFrame(spi, x.xfer, x.frame, x.work, length, t, kName);
        const uint32_t s = zorva_StandardDeviation(x.work, spi->image_cols, spi->image_rows);
        if (s >= slide->standardDeviationThr) {
            zorva_SaveImage(x.work);
            lowRun = 0;
        } else if (++lowRun == kLowFrameLimit) {
            ZV_LIB_LOG(ZV_LOG_INFO, "%s......read image finish! no_usefull_image = %d\n", kName, lowRun);
            break;
        }
        std::memset(x.work, 0, kExtendedFrameBytes);
        std::memset(x.frame, 0, kExtendedFrameBytes);
    }
    return ZvReadEnd(kName) ? 0 : -1;
}

int32_t zw4140_SlideVerifyReadImage_X(uint8_t* out) {
    static const char* const kName = "zw4140_SlideVerifyReadImage_X";
    ST_ZvSpiObj* spi = zvSpiObj;
    if (spi == nullptr || out == nullptr || spi->baseBuf == nullptr) return -1;
    ExtendedWork x;
    uint32_t length = 0;
    Tuning tune{};
    if (!ExtendedStart(spi, x, kName, &length, &tune)) return -1;
    ZV_LIB_LOG(ZV_LOG_INFO, "read image...imgCnt = %d, divCnt = %d, diffOffset = %d\n", 1,
           tune.divCnt != 0 ? tune.divCnt : 1, tune.diffOffset);
    ExtendedFrame(spi, x.xfer, x.frame, x.work, length, 0, kName);
    zorva_SaveImage(x.work);
    std::memcpy(out, x.work, (size_t)spi->image_cols * spi->image_rows);
    return ZvReadEnd(kName) ? 0 : -1;
}

}  // extern "C"
