/*
 * Fetches one frame from the chip selected by the shared SPI instance and leaves it in the
 * caller's buffer. ZvSensorReadImage works out the transfer length and chunk size, turns away
 * calls it cannot serve, then hands over to an address read, a stream read, the ZW4140 touch read
 * or a whole-image read by the host. The address and stream paths move data chunk by chunk through
 * one transfer buffer, copy each payload to its place, and finish by adjusting pixels in place.
 * The public functions differ only in the capacity they pass on, and the size query uses the same
 * calculation as the capacity test.
 */
#include "sensor/zv_read.h"

#include <algorithm>
#include <cstring>

#include "core/zv_log.h"
#include "sensor/zv_host.h"
#include "sensor/zv_zw4140.h"

namespace {

constexpr uint16_t kDirectImageBase = 0x3400;  // chips 1 and 7, byte addresses
constexpr uint16_t kBridgeImageBase = 0x9A00;  // chips 2 and 3, word addresses
constexpr uint8_t kStreamCodeZw4150x = 0x9A;
constexpr uint32_t kAddressHeaderDirect = 8;  // header and two check bytes
constexpr uint32_t kAddressHeaderBridge = 6;

// One address read frame of `count` bytes at `addr` through the shared
// transmit-and-receive buffer; the chip's reply overwrites it.
void AddressRead(uint8_t* xfer, uint16_t addr, uint32_t count, uint32_t header) {
    // The header must be rebuilt for every chunk, because the previous reply has replaced it. The
    // second byte is the complement of the first, and address and count go high byte first: 256
    // bytes at 0x3600 give 36 00 01 00.
    xfer[0] = 0x04;
    xfer[1] = 0xFB;
    xfer[2] = (uint8_t)(addr >> 8);
    xfer[3] = (uint8_t)addr;
    xfer[4] = (uint8_t)(count >> 8);
    xfer[5] = (uint8_t)count;
    ZvSpiWriteRead(xfer, (uint16_t)(count + header));
}

// Flips every bit in place, which for a byte equals 255 minus the value: 0 becomes 255 and 100
// becomes 155.
void Invert(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) p[i] = (uint8_t)~p[i];
}

// Chips 1 and 7: byte addressing from 0x3400, check bytes on the first chunk.
int32_t ReadDirect(const ST_ZvSpiObj* spi, uint8_t* buffer, uint32_t length, uint32_t chunk, uint8_t* xfer) {
    // A length of 1000 with a chunk of 300 gives three full reads at offsets 0, 300 and 600, then
    // a remainder of 100 at offset 900.
    const uint32_t loop = length / chunk, remainder = length % chunk;
    for (uint32_t i = 0; i < loop; ++i) {
        const uint32_t offset = i * chunk;
        AddressRead(xfer, (uint16_t)(kDirectImageBase + offset), chunk, kAddressHeaderDirect);
        std::memcpy(buffer + offset, xfer + kAddressHeaderDirect, chunk);
        if (i == 0) {
            // The first chunk starts at an address whose low byte is 0.
            const uint8_t eccH = (uint8_t)((chunk >> 8) ^ 0xCF);
            // Both expected values derive from the requested count alone. For a chunk of 0x0104,
            // eccH is 0x01 ^ 0xCF = 0xCE and eccL is 0x04 ^ 0xCE = 0xCA. The reply carries them at
            // indexes 6 and 7, just ahead of the payload.
            const uint8_t eccL = (uint8_t)((chunk & 0xFF) ^ eccH);
            if (xfer[6] != eccH || xfer[7] != eccL) {
                ZV_LIB_LOG(ZV_LOG_DEBUG, "ecc_h = %d ecc_l = %d  buff[6] = %d buff[7] = %d \n\n", eccH,
                       eccL, xfer[6], xfer[7]);
                ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva esd check error!\n\n");
                // The first chunk has already been copied when this is returned, so the caller's
                // buffer is partly overwritten and not inverted.
                return -3;
            }
        }
    }
    if (remainder != 0) {
        const uint32_t offset = loop * chunk;
        AddressRead(xfer, (uint16_t)(kDirectImageBase + offset), remainder, kAddressHeaderDirect);
        std::memcpy(buffer + offset, xfer + kAddressHeaderDirect, remainder);
    }
    const uint32_t n = (uint32_t)spi->raw_cols * spi->raw_rows;
    // The ZW4170 is inverted only in 8-bit mode; its other modes keep the bytes as received.
    if (spi->icinfo == ZV_CHIP_ZV4110 || (spi->icinfo == ZV_CHIP_ZW4170 && spi->imagebit == ZV_IMAGEBIT_8))
        Invert(buffer, n);
    return 0;
}

// Chips 2 and 3: word addressing from 0x9A00; the image arrives inverted.
int32_t ReadBridge(const ST_ZvSpiObj* spi, uint8_t* buffer, uint32_t length, uint32_t chunk, uint8_t* xfer) {
    const uint32_t loop = length / chunk, remainder = length % chunk;
    // The pass with i equal to loop handles the remainder. When the length divides evenly that
    // count is 0 and the loop breaks before sending an empty request.
    for (uint32_t i = 0; i <= loop; ++i) {
        const uint32_t count = i < loop ? chunk : remainder;
        if (count == 0) break;
        // The address advances in words while the buffer advances in bytes. With a chunk of 256
        // the addresses run 0x9A00, 0x9A80, 0x9B00 and the buffer offsets 0, 256, 512, which is
        // why the chunk has to be even.
        const uint16_t addr = (uint16_t)(kBridgeImageBase + i * (chunk / 2));
        AddressRead(xfer, addr, count, kAddressHeaderBridge);
        std::memcpy(buffer + i * chunk, xfer + kAddressHeaderBridge, count);
    }
    Invert(buffer, (uint32_t)spi->raw_cols * spi->raw_rows);
    return 0;
}

// Chip 5: the stream of 16-bit scan sums, then 14-bit samples over the scan
// count, saturated to 8 bits and inverted.
int32_t ReadZw4150x(const ST_ZvSpiObj* spi, uint8_t* buffer, uint32_t length, uint32_t chunk, uint8_t* xfer) {
    static const char* const kName = "zorva_fp_sensor_read_image";
    // The start callback is optional on this chip, unlike in ZvReadStartAndBase, which refuses a
    // read without one.
    const ZvHostNotifyFn start = ZvHostCallbacks.HostImageReadStart;
    if (start != nullptr) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......ZW4150X read image start\n", kName);
        start();
    }
    // The raw samples take two bytes per pixel and land in the caller's buffer itself, so it must
    // hold twice the pixel count even though the finished image fills only the first half.
    ZvStreamRead(kStreamCodeZw4150x, buffer, length, chunk, xfer);
    // The end closes a start: without one the host hears none.
    const ZvHostNotifyFn end = ZvHostCallbacks.HostImageReadEnd;
    if (start != nullptr && end != nullptr) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......ZW4150X read image end\n", kName);
        end();
    }
    for (uint32_t i = 0; i < 20 && i < length; ++i)
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s......ZW4150X buf[%d] = 0x%x\n", kName, (int)i, buffer[i]);
    // A scan count below 1 would divide by zero or flip the sign: one scan.
    const int32_t scans = g_ZW4150XScanTimes < 1 ? 1 : g_ZW4150XScanTimes;
    const uint32_t n = (uint32_t)spi->raw_cols * spi->raw_rows;
    // Condensing in place works only in ascending order: pixel j is written at index j after its
    // sample was read from 2j and 2j + 1, so no unread sample is overwritten.
    for (uint32_t j = 0; j < n; ++j) {
        // The sample arrives high byte first and its lowest two bits are dropped. Bytes 0x12 0x34
        // give 0x48D = 1165; over 8 scans that is 145, inverted to 110, while over 4 scans it is
        // 291, saturated to 255 and inverted to 0.
        const int32_t sample = (buffer[2 * j] << 6) | (buffer[2 * j + 1] >> 2);
        const uint16_t q = (uint16_t)(sample / scans);
        buffer[j] = q > 255 ? 255 : (uint8_t)q;
    }
    Invert(buffer, n);
    return 0;
}

}  // namespace

uint32_t ZvSensorImageLength(const ST_ZvSpiObj* spi) {
    if (spi == nullptr) return 0;
    const uint32_t n = (uint32_t)spi->raw_cols * spi->raw_rows;
    // The ZW4150X sends 16-bit samples whatever the image mode says.
    if (spi->icinfo == ZV_CHIP_ZW4150X) return 2 * n;
    switch (spi->imagebit) {
        case ZV_IMAGEBIT_8:
            return n;
        case ZV_IMAGEBIT_16:
            return 2 * n;
        case ZV_IMAGEBIT_10:
            // On the ZW4170 this mode takes one and a half bytes per pixel, so 100 pixels make 150
            // bytes; other chips use two bytes per pixel.
            return spi->icinfo == ZV_CHIP_ZW4170 ? 6 * n / 4 : 2 * n;
        default:
            return 0;
    }
}

uint32_t ZvSensorImageNeed(const ST_ZvSpiObj* spi) {
    if (spi == nullptr) return 0;
    const uint32_t n = (uint32_t)spi->raw_cols * spi->raw_rows;
    switch (spi->icinfo) {
        case ZV_CHIP_ZV4110:
        case ZV_CHIP_ZV4120:
        case ZV_CHIP_ZV4130:
        case ZV_CHIP_ZW4150X:
        case ZV_CHIP_ZW4170:
            // The larger value is taken because post-processing touches n bytes whatever was
            // transferred: an unrecognised image mode has length 0, yet the pixel pass still
            // covers n bytes.
            return std::max(ZvSensorImageLength(spi), n);
        case ZV_CHIP_ZW4140:
            return ZvZw4140ImageNeed(spi);
        case ZV_CHIP_ZW4160:
        case ZV_CHIP_ZW4180:
        case ZV_CHIP_ZW4190:
        case ZV_CHIP_ZW4210:
        case ZV_CHIP_ZW4220:
        case ZV_CHIP_ZW4230:
            return n;  // a whole image from the host
        default:
            return 0;  // no chip: the read writes nothing
    }
}

int32_t ZvSensorReadImage(uint8_t* buffer, uint32_t capacity, bool* reading) {
    static const char* const kName = "zorva_fp_sensor_read_image";
    // Cleared ahead of the first return, so each early exit reports that no read began.
    if (reading != nullptr) *reading = false;
    const ST_ZvSpiObj* spi = zvSpiObj;
    if (spi == nullptr) return -1;
    const uint32_t length = ZvSensorImageLength(spi);
    // The limit is at least 1, which keeps the divisions by chunk below valid. On chips 2 and 3 a
    // limit of 255 then becomes 254, and a limit of 1 becomes 2.
    uint32_t chunk = ZvTransferChunk(spi);
    // Word addressing on chips 2 and 3: an odd chunk would shift every later one.
    if (spi->icinfo == ZV_CHIP_ZV4120 || spi->icinfo == ZV_CHIP_ZV4130) chunk = std::max<uint32_t>(2, chunk & ~1u);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s..image_length = %d, loop = %d, remainder = %d: imagebit = %d\n", kName,
           (int)length, (int)(length / chunk), (int)(length % chunk), spi->imagebit);
    // The order of these tests decides the answer: a missing transport is reported even for chip
    // 0, and chip 0 answers 0 even when the buffer is null.
    if (ZvHostCallbacks.HostSpiWriteRead == nullptr) return ZV_SENSOR_ERR_NO_TRANSPORT;
    const uint8_t chip = spi->icinfo;
    if (chip == ZV_CHIP_NONE || chip >= ZV_CHIP_COUNT) return 0;
    if (buffer == nullptr) return -1;
    // ZV_CAPACITY_UNCHECKED is the largest 32-bit value, so no need can exceed it and the public
    // form passes this test.
    if (ZvSensorImageNeed(spi) > capacity) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...buffer too small, need = %d, capacity = %d\n", kName,
               (int)ZvSensorImageNeed(spi), (int)capacity);
        return -1;
    }
    uint8_t xfer[ZV_SPI_TRANSFER_BUF_SIZE] = {};
    // Set only once the refusals above are passed; from here on the buffer may change even if the
    // result is an error.
    if (reading != nullptr) *reading = true;
    switch (chip) {
        case ZV_CHIP_ZV4110:
        case ZV_CHIP_ZW4170:
            return ReadDirect(spi, buffer, length, chunk, xfer);
        case ZV_CHIP_ZV4130:
            // Only the ZV4130 gets this optional host call, and it has to come before the first
            // address read.
            if (ZvHostCallbacks.HostReadPrepare != nullptr) ZvHostCallbacks.HostReadPrepare();
            return ReadBridge(spi, buffer, length, chunk, xfer);
        case ZV_CHIP_ZV4120:
            return ReadBridge(spi, buffer, length, chunk, xfer);
        case ZV_CHIP_ZW4140:
            return ZvZw4140TouchRead(buffer, capacity);
        case ZV_CHIP_ZW4150X:
            return ReadZw4150x(spi, buffer, length, chunk, xfer);
        case ZV_CHIP_ZW4160:
        case ZV_CHIP_ZW4220:
            return ZvForwardRead(ZV_FWD_ZW4160, buffer, capacity, 0);
        case ZV_CHIP_ZW4180:
            return ZvForwardRead(ZV_FWD_ZW4180, buffer, capacity, 0);
        case ZV_CHIP_ZW4190:
        case ZV_CHIP_ZW4210:
            return ZvForwardRead(ZV_FWD_ZW4190, buffer, capacity, 0);
        // Index 0 and indexes past the last chip were answered earlier, so the ZW4230 is what
        // remains here.
        default:
            return ZvForwardRead(ZV_FWD_ZW4230, buffer, capacity, 0);
    }
}

extern "C" {

int32_t zorva_fp_sensor_read_image(uint8_t* buffer, uint32_t /*frameIndex*/) {
    return ZvSensorReadImage(buffer, ZV_CAPACITY_UNCHECKED);
}

// ZvCheckedCapacity keeps a host value equal to the unchecked marker from switching the size test
// off.
int32_t zorva_fp_sensor_read_image_checked(uint8_t* buffer, uint32_t capacity) {
    return ZvSensorReadImage(buffer, ZvCheckedCapacity(capacity));
}

// The answer follows the current geometry, image mode and chip, so ask again after any of them
// changes.
uint32_t zorva_fp_sensor_read_image_size(void) { return ZvSensorImageNeed(zvSpiObj); }

}  // extern "C"
