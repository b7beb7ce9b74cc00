// Image reads of one frame: the dispatch by chip index, the chunked address
// and stream reads the library builds itself, and the frame statistic the
// slide loops judge frames by.
//
// Every read assembles the image in place in the caller's buffer. The public
// forms trust the caller's buffer to hold the image; the capacity forms
// (`Zv...` with a capacity) refuse with -1, before anything is read, a
// buffer smaller than the read writes.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zv_spi.h"

extern "C" {

// One image of the chip selected by the SPI instance's chip index. 0 on
// success; -2 without HostSpiWriteRead (every chip); -3 when the check bytes
// of a chip 1 or 7 read disagree; the ZW4140 touch read's or the forwarding
// reader's result on chips 4, 6 and 8 to 12; 0 without reading for chip 0 or
// an index above 12; -1 for a null buffer or no SPI instance.
// `frameIndex` is not used.
ZV_EXPORT int32_t zorva_fp_sensor_read_image(uint8_t* buffer, uint32_t frameIndex);

// Grey-level variance (the name is the library's own) of the central
// 16 x 16 block of a cols x rows 8-bit image; 0 for a null image or an image
// smaller than 16 x 16.
ZV_EXPORT uint32_t zorva_StandardDeviation(const uint8_t* image, uint8_t cols, uint8_t rows);

}  // extern "C"

// A capacity that is not checked: the public forms pass it.
constexpr uint32_t ZV_CAPACITY_UNCHECKED = UINT32_MAX;

// zorva_fp_sensor_read_image into a buffer of `capacity` bytes.
int32_t ZvSensorReadImage(uint8_t* buffer, uint32_t capacity);

// Bytes zorva_fp_sensor_read_image transfers for the current configuration
// (chip 5 always 16-bit samples), and the bytes of the caller's buffer it
// writes or post-processes; 0 without an instance.
uint32_t ZvSensorImageLength(const ST_ZvSpiObj* spi);
uint32_t ZvSensorImageNeed(const ST_ZvSpiObj* spi);

// The transfer limit in force: TransferBytesMax within 1..ZV_TRANSFER_BYTES_LIMIT.
uint32_t ZvTransferChunk(const ST_ZvSpiObj* spi);

// Reads `length` bytes of the chip's stream into `dst` with stream read
// frames of code `code` (0x9A, or 0x99 on the ZW4140): full chunks of
// `chunk` bytes, then the remainder. `xfer` is the transmit-and-receive
// buffer of at least chunk + 6 bytes. Transfer results are not examined.
void ZvStreamRead(uint8_t code, uint8_t* dst, uint32_t length, uint32_t chunk, uint8_t* xfer);

// Opens a bracketed read, the one way every reader does it: without a start
// callback nothing is sent; otherwise the start is sent, then the base buffer
// and baseLen are filled. When the base cannot be taken after the start, the
// end is sent too, so the host never holds a start without its end. Refusals
// are logged under `name`; false on a refusal.
bool ZvReadStartAndBase(const char* name);
// The end callback; false (logged under `name`) when the host has none.
bool ZvReadEnd(const char* name);
