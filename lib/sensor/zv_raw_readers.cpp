#include "sensor/zv_raw_readers.h"

#include <algorithm>
#include <cstring>

#include "core/zv_log.h"
#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_read.h"
#include "sensor/zv_spi.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr uint32_t kStreamHeader = 6;
constexpr uint32_t kTransferMax = ZV_RAW_TRANSFER_BUF_SIZE - kStreamHeader;
constexpr uint8_t kStreamCode = 0x9A;
constexpr uint32_t kMinSide = 3;
// Tuning bytes start three bytes behind the base image.
constexpr uint32_t kTuningOffset = 3;
// A frame is worth keeping only when enough of it differs from the base.
constexpr int32_t kStrongDiff = 50;
constexpr int32_t kStrongCount = 200;
constexpr int32_t kCentreLevel = 127;
constexpr int32_t kMinDivisor = 10;
constexpr int32_t kWeakFrameRun = 3;
// Bad-pixel grids: columns and pixels.
constexpr uint32_t kZw4160GridCols = 56;
constexpr uint32_t kZw4180GridCols = 64;
// ZW4180: the five-slot rankings, and the two-part layout.
constexpr int32_t kMinSlotStart = 10000;
constexpr int32_t kMaxDiffCapDefault = 10000;
constexpr uint32_t kPartSide = 64;

uint16_t Load16(const uint8_t* p, size_t i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

void Store16(uint8_t* p, size_t i, uint16_t v) { std::memcpy(p + 2 * i, &v, 2); }

void SwapSamples(uint8_t* p, size_t samples) {
    for (size_t i = 0; i < samples; ++i) std::swap(p[2 * i], p[2 * i + 1]);
}

// The ZW4160 sends every group of four samples in reverse order.
void UndoQuadOrder(uint8_t* p, size_t samples) {
    for (size_t g = 0; g + 4 <= samples; g += 4) {
        const uint16_t a = Load16(p, g), b = Load16(p, g + 1), c = Load16(p, g + 2), d = Load16(p, g + 3);
        Store16(p, g, d);
        Store16(p, g + 1, c);
        Store16(p, g + 2, b);
        Store16(p, g + 3, a);
    }
}

// Work memory of one read, released on every way out.
struct Work {
    uint8_t* transfer = nullptr;
    uint8_t* frame = nullptr;
    int16_t* diff = nullptr;
    uint16_t* raw = nullptr;
    uint8_t* image = nullptr;
    bool Take(uint32_t diffEntries, uint32_t rawEntries, uint32_t imageBytes) {
        transfer = zvt::TakeBlock<uint8_t>(ZV_RAW_TRANSFER_BUF_SIZE);
        frame = zvt::TakeBlock<uint8_t>(ZV_RAW_FRAME_BUF_SIZE);
        diff = zvt::TakeBlock<int16_t>(diffEntries);
        raw = zvt::TakeBlock<uint16_t>(rawEntries);
        image = zvt::TakeBlock<uint8_t>(imageBytes);
        return transfer != nullptr && frame != nullptr && diff != nullptr && raw != nullptr && image != nullptr;
    }
    ~Work() {
        ZvSafeFree(transfer);
        ZvSafeFree(frame);
        ZvSafeFree(diff);
        ZvSafeFree(raw);
        ZvSafeFree(image);
    }
};

// Calls HostImageReadEnd (when registered) once a read has started, so the
// host's start and end notifications always pair up.
struct ReadSession {
    bool started = false;
    // The shared start and base of a bracketed read (sensor/zv_read_io.h).
    bool Open(const char* name) {
        started = ZvReadStartAndBase(name);
        return started;
    }
    // True when the end was signalled, false when no end callback exists.
    bool End() {
        started = false;
        if (ZvHostCallbacks.HostImageReadEnd == nullptr) return false;
        ZvHostCallbacks.HostImageReadEnd();
        return true;
    }
    ~ReadSession() {
        if (started) End();
    }
};

// What every reader checks before it starts: the frame and transfer sizes,
// then the host's transfer callback.
bool ReadyToRead(const char* name, uint32_t maxPixels) {
    const ST_ZvSpiObj* spi = zvSpiObj;
    const uint32_t cols = spi->raw_cols, rows = spi->raw_rows, tbm = spi->TransferBytesMax;
    if (cols < kMinSide || rows < kMinSide || cols * rows > maxPixels || tbm == 0 || tbm > kTransferMax) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....frame size error! cols = %d, rows = %d, TransferBytesMax = %d\n",
               name, (int)cols, (int)rows, (int)tbm);
        return false;
    }
    if (ZvHostCallbacks.HostSpiWriteRead == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....spi transfer error!\n", name);
        return false;
    }
    return true;
}

// Centring: the strong entries of the inner frame (two pixels in from each
// side) should average 127. Answers the offset and the strong count.
void CentreOffset(const char* name, const int16_t* d, int32_t cols, int32_t rows, int32_t* offset, int32_t* count) {
    int32_t sum = 0, n = 0;
    if (rows >= 5) {
        for (int32_t r = 2; r <= rows - 3; ++r)
            for (int32_t c = 2; c <= cols - 3; ++c) {
                const int32_t v = d[r * cols + c];
                if (v > kStrongDiff) {
                    sum += v;
                    ++n;
                }
            }
    }
    if (n == 0) n = 1;
    const int32_t average = sum / n;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......averageDiff = %d,  averagecnt = %d\n", name, average, n);
    *offset = average - kCentreLevel;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......diffOffset = 0x%x\n", name, *offset);
    *count = n;
}

int32_t Clamp8(int32_t v) { return std::clamp(v, 0, 255); }

// Repairs pixels that stayed near the base while both horizontal neighbours
// moved well away from it, from the neighbours' mean difference. Runs over a
// fixed grid of `gridCols` columns and `gridPixels` pixels. The repaired
// value is clamped like every other pixel. `logSamples` adds the raw and base
// samples of the pixel and its neighbours to the log (the ZW4160's lines).
void RepairBadPixels(const char* name, const char* tag, int16_t* d, const uint8_t* base, const uint16_t* raw,
                     uint32_t gridCols, uint32_t gridPixels, int32_t margin, int32_t divTimes, int32_t offset,
                     bool logSamples) {
    for (uint32_t j = 0; j < gridPixels; ++j) {
        const uint32_t c = j % gridCols;
        const int32_t b = Load16(base, j);
        if (d[j] >= 10 || b == 0 || c < 2 || c > gridCols - 3) continue;
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s %s i:%d bmp:%d backraw:%d  base:%d row:%d\n", name, tag, (int)j,
               (int)d[j], (int)raw[j], b, (int)c);
        const int32_t bl = Load16(base, j - 1), br = Load16(base, j + 1);
        const int32_t rl = raw[j - 1], rr = raw[j + 1];
        if (!((int32_t)raw[j] + margin > b && rl + 100 < bl && rr + 100 < br)) continue;
        if (logSamples) {
            ZV_LIB_LOG(ZV_LOG_DEBUG, "%s BadPix raw:%d bas:%d\n", name, (int)raw[j], b);
            ZV_LIB_LOG(ZV_LOG_DEBUG, "%s BadPix raw-1:%d raw-1 base:%d\n", name, rl, bl);
            ZV_LIB_LOG(ZV_LOG_DEBUG, "%s BadPix raw+1:%d raw+1 base:%d\n", name, rr, br);
        }
        const int32_t mean = (int16_t)((bl - rl + br - rr) / 2);
        d[j] = (int16_t)Clamp8(mean * 10 / divTimes - offset);
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s %s new:%d\n", name, tag, (int)d[j]);
    }
}

// The 8-bit image: low bytes of the clamped entries, inverted.
void InvertedImage(const int16_t* d, uint8_t* image, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) image[k] = (uint8_t)~(uint8_t)d[k];
}

// Border repair from the pixel `step` places inward along the row.
void RepairBorder(uint8_t* image, uint32_t cols, uint32_t rows, uint32_t step) {
    const uint32_t n = cols * rows;
    image[0] = image[step];
    for (uint32_t r = 1; r < rows; ++r) {
        image[r * cols - 1] = image[r * cols - 1 - step];
        image[r * cols] = image[r * cols + step];
    }
    image[n - 1] = image[n - 1 - step];
}

// --- ZW4160 ------------------------------------------------------------------

// One frame of the ZW4160 (quad order undone) into w.image: base minus
// frame scaled by the largest difference, centred (a frame with too few
// strong pixels goes blank), bad pixels repaired, inverted, border repaired.
void Zw4160Image(const char* name, uint32_t cols, uint32_t rows, const uint8_t* base, uint32_t baseLen,
                 int32_t badPixelEn, Work& w) {
    const uint32_t n = cols * rows, baseSamples = baseLen / 2;
    int16_t* d = w.diff;
    for (uint32_t k = 0; k < n; ++k) d[k] = (int16_t)Load16(w.frame, k);
    if (baseLen > 1) {
        for (uint32_t k = 0; k < baseSamples; ++k) {
            w.raw[k] = Load16(w.frame, k);
            d[k] = (int16_t)(uint16_t)(Load16(base, k) - w.raw[k]);
        }
    }
    int32_t maxDiff = 1;
    for (uint32_t k = 0; k < baseSamples; ++k) maxDiff = std::max<int32_t>(maxDiff, d[k]);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......usMaxDiff = %d\n", name, maxDiff);
    const int32_t divTimes = std::max(maxDiff * 10 / 250, kMinDivisor);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......divTimes = %d\n", name, divTimes);
    if (baseLen > 1) {
        for (uint32_t k = 0; k < baseSamples; ++k) d[k] = (int16_t)(d[k] * 10 / divTimes);
    }
    for (uint32_t k = 0; k < std::min<uint32_t>(10, n); ++k)
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......diff[%d] = %d\n", name, (int)k, (int)d[k]);
    int32_t offset = 0, strong = 0;
    CentreOffset(name, d, (int32_t)cols, (int32_t)rows, &offset, &strong);
    // Too few strong pixels: the frame holds no finger and goes blank.
    for (uint32_t k = 0; k < n; ++k) d[k] = (int16_t)(strong >= kStrongCount ? Clamp8(d[k] - offset) : 0);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s BadPixEn:%d\n", name, badPixelEn);
    if (badPixelEn != 0) {
        RepairBadPixels(name, "BadPix", d, base, w.raw, kZw4160GridCols, ZV_ZW4160_MAX_PIXELS, badPixelEn,
                        divTimes, offset, true);
    }
    InvertedImage(d, w.image, n);
    RepairBorder(w.image, cols, rows, 2);
}

int32_t Zw4160Read(const char* name, bool enroll, uint8_t* out) {
    ST_ZvSpiObj* spi = zvSpiObj;
    const ST_ZvSlideEnrollInstance* slide = ZvSlideEnrollInstance;
    if (spi == nullptr || (enroll ? slide == nullptr : out == nullptr)) return -1;
    if (!ReadyToRead(name, ZV_ZW4160_MAX_PIXELS)) return -1;
    const uint32_t cols = spi->raw_cols, rows = spi->raw_rows, n = cols * rows, length = 2 * n;
    const uint32_t tbm = spi->TransferBytesMax;
    if (enroll) {
        zorva_DestroyImage();
        ZV_LIB_LOG(ZV_LOG_INFO,
               "read image...loop = %d, remainder = %d, image_length = %d, TransferBytesMax = %d\n",
               (int)(length / tbm), (int)(length % tbm), (int)length, (int)tbm);
    }
    Work w;
    if (!w.Take(ZV_RAW_FRAME_BUF_SIZE / 2, ZV_ZW4160_MAX_PIXELS, n)) return -1;

    ReadSession session;
    if (!session.Open(name)) return -1;
    uint8_t* base = spi->baseBuf;
    const uint32_t baseLen = spi->baseLen;
    const uint8_t* tuning = base + length + kTuningOffset;
    if (!enroll) {
        ZV_LIB_LOG(ZV_LOG_INFO, "read image...baselen = %d, image_length = %d, read_image_cnt = %d\n",
               (int)baseLen, (int)length, tuning[0]);
    }
    // A base longer than the frame would subtract tuning bytes and zeros.
    if (baseLen > length) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image lenth error!\n", name);
        return -1;
    }
    uint32_t imgCnt = tuning[0] == 0 ? 1 : tuning[0];
    if (enroll) {
        imgCnt = std::min<uint32_t>(imgCnt, slide->getImageCnt);
    } else {
        imgCnt = 1;
    }
    const int32_t divCnt = tuning[1] == 0 ? 1 : tuning[1];
    const int32_t divTimesByte = tuning[3] == 0 ? 1 : tuning[3];
    const int32_t badPixelEn = tuning[4];
    ZV_LIB_LOG(ZV_LOG_INFO,
           "%s......ZW4160 imgCnt = %d, divCnt = %d, diffOffset = %d, divTimes = %d, Bad_Pixel_En = "
           "%d\n",
           name, (int)imgCnt, divCnt, tuning[2], divTimesByte, badPixelEn);
    UndoQuadOrder(base, n);

    int32_t weakRun = 0;
    for (uint32_t t = 0; t < imgCnt; ++t) {
        ZvStreamRead(kStreamCode, w.frame, length, tbm, w.transfer);
        if (spi->imagebit != ZV_IMAGEBIT_8) SwapSamples(w.frame, n);
        if (!enroll) {
            ZV_LIB_LOG(ZV_LOG_INFO, "%s......zw4160 save %d image\n", name, 0);
        }
        UndoQuadOrder(w.frame, n);
        Zw4160Image(name, cols, rows, base, baseLen, badPixelEn, w);
        if (enroll) {
            const uint32_t s = zorva_StandardDeviation(w.image, (uint8_t)cols, (uint8_t)rows);
            if (s >= slide->standardDeviationThr) {
                ZV_LIB_LOG(ZV_LOG_INFO, "%s......zw4160 save %d image\n", name, (int)(t + 1));
                zorva_SaveImage(w.image);
                weakRun = 0;
            } else if (++weakRun >= kWeakFrameRun) {
                ZV_LIB_LOG(ZV_LOG_INFO, "%s......read image finish! no_usefull_image = %d\n", name,
                       weakRun);
                break;
            }
        } else {
            zorva_SaveImage(w.image);
            std::memcpy(out, w.image, n);
        }
        std::memset(w.frame, 0, ZV_RAW_FRAME_BUF_SIZE);
        std::memset(w.image, 0, n);
    }
    if (!session.End()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image read end error!\n", name);
        return -1;
    }
    return 0;
}

// --- ZW4180 ------------------------------------------------------------------

// The ZW4180's tuning bytes behind the base image.
struct Zw4180Tuning {
    uint32_t imgCnt;
    int32_t bigSmallExchange, blackImgEn, forceOffset, badPixelEn, minDiffFloor, maxDiffCap;
    uint32_t parts;
};

Zw4180Tuning ReadZw4180Tuning(const char* name, const uint8_t* tuning, bool enroll,
                              const ST_ZvSlideEnrollInstance* slide) {
    Zw4180Tuning t;
    t.imgCnt = tuning[0] == 0 ? 1 : tuning[0];
    t.imgCnt = enroll ? std::min<uint32_t>(t.imgCnt, slide->getImageCnt) : 1;
    t.bigSmallExchange = tuning[1] == 0 ? 1 : tuning[1];
    t.blackImgEn = tuning[2];
    t.forceOffset = tuning[3] == 0 ? 1 : tuning[3];
    t.badPixelEn = tuning[4];
    t.minDiffFloor = tuning[5];
    t.maxDiffCap = tuning[6] == 0 ? kMaxDiffCapDefault : tuning[6] * 100;
    t.parts = tuning[7] == 0 ? 1 : tuning[7];
    ZV_LIB_LOG(ZV_LOG_INFO,
           "%s......ZW4180 imgCnt = %d, BigSmallExchange = %d, BlackImgEn = %d, forceoffset = %d, "
           "Bad_Pixel_En = %d\n",
           name, (int)t.imgCnt, t.bigSmallExchange, t.blackImgEn, t.forceOffset, t.badPixelEn);
    return t;
}

// Reads the frame's parts into `frame` (byte order as the tuning says) and
// adds a two-part frame together. False when the parts cannot be laid out.
bool ReadZw4180Frame(const char* name, const ST_ZvSpiObj* spi, const Zw4180Tuning& t, Work& w) {
    const uint32_t cols = spi->raw_cols, rows = spi->raw_rows, n = cols * rows, length = 2 * n;
    const uint32_t tbm = spi->TransferBytesMax;
    // Parts are merged by a fixed 64 x 64 layout, and all of them must fit
    // the frame buffer.
    const uint32_t total = t.parts * length;
    if (total > ZV_RAW_FRAME_BUF_SIZE || (t.parts > 1 && (cols != kPartSide || rows != kPartSide))) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image parts error! ucimgparts = %d\n", name, (int)t.parts);
        return false;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s......ZW4180 ucimgparts:%d loop:%d, remainder:%d\n", name, (int)t.parts,
           (int)(total / tbm), (int)(total % tbm));
    ZvStreamRead(kStreamCode, w.frame, total, tbm, w.transfer);
    if (spi->imagebit != ZV_IMAGEBIT_8 && t.bigSmallExchange == 1) SwapSamples(w.frame, 2 * n);
    if (t.parts > 1) {
        // Line r holds row r of the first part, then row r of the second.
        for (uint32_t r = 0; r < kPartSide; ++r)
            for (uint32_t k = 0; k < kPartSide; ++k) {
                const uint16_t a = Load16(w.frame, 2 * kPartSide * r + k);
                const uint16_t b = Load16(w.frame, 2 * kPartSide * r + kPartSide + k);
                Store16(w.frame, kPartSide * r + k, (uint16_t)(a + b));
            }
    }
    return true;
}

// Robust minimum: five slots, each value lands in the first slot it does
// not exceed (the slots are not shifted). Every difference above the fifth
// slot is lowered by it when that lies below the largest difference.
void SubtractRobustMinimum(const char* name, int16_t* d, uint32_t n, int32_t minDiffFloor) {
    int32_t m[5] = {kMinSlotStart, kMinSlotStart, kMinSlotStart, kMinSlotStart, kMinSlotStart};
    int32_t rankedMax = 1;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t c = k % kPartSide;
        const int32_t v = d[k];
        if (c == 0 || c == kPartSide - 1 || v <= minDiffFloor) continue;
        if (v <= m[0]) {
            m[0] = v;
        } else if (v <= m[1]) {
            m[1] = v;
        } else if (v <= m[2]) {
            m[2] = v;
        } else if (v <= m[3]) {
            m[3] = v;
        } else if (v < m[4]) {
            m[4] = v;
        }
        rankedMax = std::max(rankedMax, v);
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s......usMinDiffArray : %d, %d, %d, %d, %d\n", name, m[0], m[1], m[2], m[3], m[4]);
    const int32_t minDiff = m[4];
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......usMinDiff:%d  usMaxDiff:%d\n", name, minDiff, rankedMax);
    if (minDiff < rankedMax) {
        for (uint32_t k = 0; k < n; ++k) d[k] = (int16_t)(d[k] > minDiff ? d[k] - minDiff : 0);
    }
}

// Robust maximum: five slots, each value lands in the first slot it
// reaches; the fifth, held to `cap`.
int32_t RobustMaximum(const char* name, const int16_t* d, uint32_t n, int32_t cap) {
    int32_t M[5] = {0, 0, 0, 0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t v = d[k];
        if (v >= M[0]) {
            M[0] = v;
        } else if (v >= M[1]) {
            M[1] = v;
        } else if (v >= M[2]) {
            M[2] = v;
        } else if (v >= M[3]) {
            M[3] = v;
        } else if (v >= M[4]) {
            M[4] = v;
        }
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s......usMaxDiffArray : %d, %d, %d, %d, %d\n", name, M[4], M[3], M[2], M[1], M[0]);
    int32_t maxDiff = M[4];
    if (maxDiff > cap) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s......usMaxDiff1:%d\n", name, cap);
        maxDiff = cap;
    }
    return maxDiff;
}

// Base minus frame (0 where the frame is brighter), then the robust range,
// the scale and the offset, as the ZW4180 computes its 8-bit image into
// `buffer`.
void Zw4180Image(const char* name, const ST_ZvSpiObj* spi, const Zw4180Tuning& t, const uint8_t* base, Work& w,
                 uint8_t* buffer) {
    const uint32_t cols = spi->raw_cols, rows = spi->raw_rows, n = cols * rows;
    int16_t* d = w.diff;
    for (uint32_t k = 0; k < n; ++k) {
        w.raw[k] = Load16(w.frame, k);
        const int16_t b = (int16_t)Load16(base, k), s = (int16_t)w.raw[k];
        d[k] = b > s ? (int16_t)(b - s) : 0;
    }
    SubtractRobustMinimum(name, d, n, t.minDiffFloor);
    const int32_t maxDiff = RobustMaximum(name, d, n, t.maxDiffCap);
    const int32_t divTimes = std::max(maxDiff * 10 / 250, kMinDivisor);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......divTimes = %d\n", name, divTimes);
    for (uint32_t k = 0; k < n; ++k) d[k] = (int16_t)(d[k] * 10 / divTimes);

    int32_t offset = 0, strong = 0;
    CentreOffset(name, d, (int32_t)cols, (int32_t)rows, &offset, &strong);
    if (t.forceOffset != 1) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s......diffOffset1 = 0x%x\n", name, t.forceOffset);
        offset = t.forceOffset;
    }
    const bool blank = strong < kStrongCount && t.blackImgEn != 0;
    for (uint32_t k = 0; k < n; ++k) d[k] = (int16_t)(blank ? 0 : Clamp8(d[k] - offset));
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s BadPixEn:%d\n", name, t.badPixelEn);
    if (t.badPixelEn != 0) {
        RepairBadPixels(name, "BadPix2", d, base, w.raw, kZw4180GridCols, ZV_ZW4180_MAX_PIXELS, t.badPixelEn,
                        divTimes, offset, false);
    }
    InvertedImage(d, buffer, n);
    RepairBorder(buffer, cols, rows, 1);
}

int32_t Zw4180Read(const char* name, bool enroll, uint8_t* buffer) {
    ST_ZvSpiObj* spi = zvSpiObj;
    const ST_ZvSlideEnrollInstance* slide = ZvSlideEnrollInstance;
    if (spi == nullptr || buffer == nullptr || (enroll && slide == nullptr)) return -1;
    if (!ReadyToRead(name, ZV_ZW4180_MAX_PIXELS)) return -1;
    const uint32_t cols = spi->raw_cols, rows = spi->raw_rows, length = 2 * cols * rows;
    Work w;
    if (!w.Take(ZV_ZW4180_MAX_PIXELS, ZV_ZW4180_MAX_PIXELS, 1)) return -1;
    if (enroll) zorva_DestroyImage();

    ReadSession session;
    if (!session.Open(name)) return -1;
    const uint8_t* base = spi->baseBuf;
    const uint32_t baseLen = spi->baseLen;
    const uint8_t* tuning = base + length + kTuningOffset;
    ZV_LIB_LOG(ZV_LOG_INFO, "read image...baselen = %d, image_length = %d, read_image_cnt = %d\n",
           (int)baseLen, (int)length, tuning[0]);
    const Zw4180Tuning t = ReadZw4180Tuning(name, tuning, enroll, slide);
    if (!ReadZw4180Frame(name, spi, t, w)) return -1;
    std::memcpy(buffer, w.frame, length);

    // The base length says what the frame becomes: 0 the raw frame, 1 the
    // base itself, the frame's length the difference image.
    if (baseLen == 0) {
        std::memcpy(spi->inputBuf, buffer, length);
        return 0;
    }
    if (baseLen == 1) {
        std::memcpy(buffer, base, length);
        return 0;
    }
    if (baseLen != length) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image lenth error!\n", name);
        return -1;
    }
    Zw4180Image(name, spi, t, base, w, buffer);
    if (enroll) {
        if (zorva_StandardDeviation(buffer, (uint8_t)cols, (uint8_t)rows) >= slide->standardDeviationThr) {
            ZV_LIB_LOG(ZV_LOG_INFO, "%s......zw4180 save %d image\n", name, 1);
            zorva_SaveImage(buffer);
        }
    } else {
        zorva_SaveImage(buffer);
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t zw4160_SlideEnrollReadImage_X(void) { return Zw4160Read("zw4160_SlideEnrollReadImage_X", true, nullptr); }

int32_t zw4160_SlideVerifyReadImage_X(uint8_t* out) { return Zw4160Read("zw4160_SlideVerifyReadImage_X", false, out); }

int32_t zw4180_SlideEnrollReadImage_X(uint8_t* buffer) {
    return Zw4180Read("zw4180_SlideEnrollReadImage_X", true, buffer);
}

int32_t zw4180_SlideVerifyReadImage_X(uint8_t* buffer) {
    return Zw4180Read("zw4180_SlideVerifyReadImage_X", false, buffer);
}

}  // extern "C"
