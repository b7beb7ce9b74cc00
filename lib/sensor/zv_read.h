// Image reads of one frame: the dispatch by chip index and the chunked
// address reads the library builds itself (the stream read, the read
// bracket, the forwarded readers and the frame statistic they share are in
// zv_read_io.h).
//
// Every read assembles the image in place in the caller's buffer. The public
// forms trust the caller's buffer to hold the image; the capacity forms
// (`Zv...` with a capacity) refuse with -1, before anything is read, a
// buffer smaller than the read writes.
//
// The only work memory is a transfer buffer on the stack. Chips 2 and 3 round
// the transfer limit down to even; chip 5 always reads 16-bit samples and
// takes a scan count below 1 as 1.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zv_read_io.h"
#include "sensor/zv_spi.h"

extern "C" {

// One image of the chip selected by the SPI instance's chip index. 0 on
// success; -2 without HostSpiWriteRead (every chip); -3 when the check bytes
// of a chip 1 or 7 read disagree; the ZW4140 touch read's or the forwarding
// reader's result on chips 4, 6 and 8 to 12; 0 without reading for chip 0 or
// an index above 12; -1 for a null buffer or no SPI instance.
// `frameIndex` is not used.
ZV_EXPORT int32_t zorva_fp_sensor_read_image(uint8_t* buffer, uint32_t frameIndex);
// The checked form (ZvSensorReadImage) and the bytes it needs
// (ZvSensorImageNeed of the SPI instance), both declared in zorva_api.h.
ZV_EXPORT int32_t zorva_fp_sensor_read_image_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT uint32_t zorva_fp_sensor_read_image_size(void);

}  // extern "C"

// zorva_fp_sensor_read_image into a buffer of `capacity` bytes. When
// `reading` is given it tells whether the chip's read began (so the buffer
// may have been written): false for no chip, a refusal or no transport.
int32_t ZvSensorReadImage(uint8_t* buffer, uint32_t capacity, bool* reading = nullptr);

// Bytes zorva_fp_sensor_read_image transfers for the current configuration
// (chip 5 always 16-bit samples), and the bytes of the caller's buffer it
// writes or post-processes; 0 without an instance, and the need is 0 for
// chip 0 or an index above 12 (the read writes nothing).
uint32_t ZvSensorImageLength(const ST_ZvSpiObj* spi);
uint32_t ZvSensorImageNeed(const ST_ZvSpiObj* spi);
