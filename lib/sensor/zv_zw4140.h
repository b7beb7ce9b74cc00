// ZW4140 (chip index 4) readers: raw 16-bit frames streamed with code 0x99,
// subtracted from the base image the host hands over with its tuning bytes,
// stretched, centred, inverted and repaired at the border.
//
// Geometry and tuning bytes come from the host; a configuration the work
// buffers cannot hold is refused with -1 before anything is read (frame
// reader: at most 5,120 pixels; extended forms: base image and tuning bytes
// within the 25,600-byte base buffer; at least 3 x 3 pixels everywhere).
// Whenever a reader has sent the image-read start and the host registered
// the end notification, the end is sent, on every path.
//
// The frame reader sums up to three frames whole and divides by their number
// before the base difference; its work buffers are one process-wide record
// (nothing is taken per frame); the extended forms take theirs once per call.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"
#include "sensor/zv_spi.h"

extern "C" {

}  // extern "C"

// Largest frame the frame reader's work buffers hold, in pixels.
constexpr uint32_t ZV_ZW4140_MAX_PIXELS = 5120;

// The frame reader and the touch read into a buffer of `capacity` bytes.
int32_t ZvZw4140ReadImage(uint8_t* buffer, uint32_t capacity);
int32_t ZvZw4140TouchRead(uint8_t* buffer, uint32_t capacity);
// Bytes of the caller's buffer the frame reader writes or reads back.
uint32_t ZvZw4140ImageNeed(const ST_ZvSpiObj* spi);
// The stretch divisor for the largest difference: its x10/250 cut to 8 bits,
// at least 10.
int32_t ZvZw4140Divisor(int32_t maxDiff);
