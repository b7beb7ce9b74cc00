// The pieces every image reader builds on: the transfer limit, the chunked
// stream read, the start/base and end bracket of a read, the readers that
// take a whole image from the host, and the frame statistic the slide loops
// judge frames by. The chip dispatch (zv_read.h), the ZW4140 readers and the
// slide loops sit above them and include only downwards.
//
// ZvReadStartAndBase opens every bracketed read: the ZW4140 touch read and
// extended forms, the ZW4160/ZW4180 extended readers and the bracketed slide
// loops.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zv_spi.h"

extern "C" {

// Grey-level variance (the name is the library's own) of the central
// 16 x 16 block of a cols x rows 8-bit image; 0 for a null image or an image
// smaller than 16 x 16.
ZV_EXPORT uint32_t zorva_StandardDeviation(const uint8_t* image, uint8_t cols, uint8_t rows);

}  // extern "C"

// A capacity that is not checked: the public forms pass it.
constexpr uint32_t ZV_CAPACITY_UNCHECKED = UINT32_MAX;
// A host's capacity as the checked public forms pass it on: never the
// unchecked marker (a buffer of 4 GiB is checked as one byte shorter).
constexpr uint32_t ZvCheckedCapacity(uint32_t capacity) {
    return capacity == ZV_CAPACITY_UNCHECKED ? capacity - 1 : capacity;
}

enum ZvForwardReader : uint8_t { ZV_FWD_ZW4160, ZV_FWD_ZW4180, ZV_FWD_ZW4190, ZV_FWD_ZW4230 };

// Forwarded readers take a whole image from the host's HostReadImage, as it
// delivers it. A forwarded reader into a buffer of `capacity` bytes: -1 without calling
// the host when the buffer cannot hold the W x H image.
int32_t ZvForwardRead(ZvForwardReader reader, uint8_t* buffer, uint32_t capacity, uint32_t frameIndex);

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
