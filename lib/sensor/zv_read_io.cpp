/*
 * Supplies the shared steps of an image read: bounding the transfer size, streaming in chunks,
 * opening and closing the host's read bracket, and passing a read on to the host. A bracketed
 * reader calls ZvReadStartAndBase first, streams only if that returned true, and then calls
 * ZvReadEnd. Callbacks and the base buffer come from shared state, ZvHostCallbacks and zvSpiObj,
 * which must be set up beforehand. The block statistic stands apart and works only on the image it
 * is given.
 */
#include "sensor/zv_read_io.h"

#include <algorithm>
#include <cstring>

#include "core/zv_log.h"
#include "sensor/zv_host.h"

namespace {

constexpr uint32_t kStreamHeader = 6;
constexpr uint32_t kStatBlock = 16;

// Indexed directly by ZvForwardReader, so the order here must match that enum.
const char* const kForwardNames[] = {
    "zorva_fp_sensor_read_zw4160_image",
    "zorva_fp_sensor_read_zw4180_image",
    "zorva_fp_sensor_read_zw4190_image",
    "zorva_fp_sensor_read_zw4230_image",
};

uint32_t RawPixels(const ST_ZvSpiObj* spi) { return (uint32_t)spi->raw_cols * spi->raw_rows; }

}  // namespace

uint32_t ZvTransferChunk(const ST_ZvSpiObj* spi) {
    // The lower bound of 1 matters because readers divide by this value.
    return std::clamp<uint32_t>(spi->TransferBytesMax, 1, ZV_TRANSFER_BYTES_LIMIT);
}

void ZvStreamRead(uint8_t code, uint8_t* dst, uint32_t length, uint32_t chunk, uint8_t* xfer) {
    const uint32_t loop = length / chunk, remainder = length % chunk;
    for (uint32_t i = 0; i <= loop; ++i) {
        const uint32_t count = i < loop ? chunk : remainder;
        if (count == 0) break;
        // The chip is told the number of 16-bit words minus one: 256 bytes send 127, and a single
        // byte gives 0 - 1, sent as 0xFFFF.
        const uint16_t words = (uint16_t)(count / 2 - 1);  // an odd single byte wraps, as the chip expects
        xfer[0] = 0x06;
        xfer[1] = 0xF9;
        xfer[2] = code;
        xfer[3] = 0x05;
        xfer[4] = (uint8_t)(words >> 8);
        xfer[5] = (uint8_t)words;
        ZvSpiWriteRead(xfer, (uint16_t)(count + kStreamHeader));
        std::memcpy(dst + i * chunk, xfer + kStreamHeader, count);
    }
}

// On true the host has been told of the start and the caller owes it the end; on false nothing is
// left open.
bool ZvReadStartAndBase(const char* name) {
    if (ZvHostCallbacks.HostImageReadStart == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image read start error!\n", name);
        return false;
    }
    ZvHostCallbacks.HostImageReadStart();
    if (ZvHostCallbacks.HostReadImageBase == nullptr || zvSpiObj == nullptr || zvSpiObj->baseBuf == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image read base error!\n", name);
        // The host was told a read starts: tell it the read is over.
        if (ZvHostCallbacks.HostImageReadEnd != nullptr) ZvHostCallbacks.HostImageReadEnd();
        return false;
    }
    // The host is told the base buffer's size before it writes, and a base
    // reported longer than that buffer is refused.
    zvSpiObj->baseLen = (uint16_t)ZV_SPI_FRAME_BUF_SIZE;
    // The host receives a pointer to baseLen and can replace the buffer size with the length it
    // delivered, hence the test that follows.
    ZvHostCallbacks.HostReadImageBase(zvSpiObj->baseBuf, &zvSpiObj->baseLen);
    if (zvSpiObj->baseLen > ZV_SPI_FRAME_BUF_SIZE) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image read base error!\n", name);
        if (ZvHostCallbacks.HostImageReadEnd != nullptr) ZvHostCallbacks.HostImageReadEnd();
        return false;
    }
    return true;
}

bool ZvReadEnd(const char* name) {
    const ZvHostNotifyFn end = ZvHostCallbacks.HostImageReadEnd;
    if (end == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s.....image read end error!\n", name);
        return false;
    }
    end();
    return true;
}

int32_t ZvForwardRead(ZvForwardReader reader, uint8_t* buffer, uint32_t capacity, uint32_t frameIndex) {
    const char* name = kForwardNames[reader];
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s Enter...\n", name);
    const ZvHostReadImageFn fn = ZvHostCallbacks.HostReadImage;
    if (fn == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s Leave...\n", name);
        return -1;
    }
    // The host writes the configured W x H image: a checked buffer must be
    // known to hold it before the host is called, so without an SPI instance
    // (no geometry) a checked read is refused too.
    const bool checked = capacity != ZV_CAPACITY_UNCHECKED;
    // The instance is tested before its geometry is read. An unchecked read skips both tests and
    // needs only a non-null buffer.
    if (buffer == nullptr || (checked && (zvSpiObj == nullptr || RawPixels(zvSpiObj) > capacity))) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...buffer too small, capacity = %d\n", name, (int)capacity);
        return -1;
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s Leave...\n", name);
    return fn(buffer, frameIndex);
}

extern "C" {

uint32_t zorva_StandardDeviation(const uint8_t* image, uint8_t cols, uint8_t rows) {
    static const char* const kName = "zorva_StandardDeviation";
    if (image == nullptr || cols < kStatBlock || rows < kStatBlock) return 0;
    // Centres the block: an image of 64 columns and 80 rows gives left 24 and top 32.
    const uint32_t top = (rows - kStatBlock) / 2, left = (cols - kStatBlock) / 2;
    uint8_t block[kStatBlock * kStatBlock];
    uint32_t sum = 0;
    for (uint32_t r = 0; r < kStatBlock; ++r) {
        std::memcpy(block + r * kStatBlock, image + (top + r) * cols + left, kStatBlock);
        for (uint32_t c = 0; c < kStatBlock; ++c) sum += block[r * kStatBlock + c];
    }
    // The shift by 8 divides by the 256 pixels of the block and rounds down.
    const int32_t mean = (int32_t)(sum >> 8);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......pixel_average = %d\n", kName, mean);
    uint32_t squares = 0;
    for (uint8_t p : block) squares += (uint32_t)((p - mean) * (p - mean));
    // With half the block at 100 and half at 110, the mean is 105, each square is 25 and the
    // result is 25. The sum stays below 2^24, so 32 bits suffice.
    const uint32_t result = squares >> 8;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......standard_deviation = %d\n", kName, (int)result);
    return result;
}

}  // extern "C"
