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
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zv_spi.h"

extern "C" {

// One image into `buffer` (the image length bytes: W x H in 8-bit mode,
// 2 x W x H otherwise), averaged over up to three frames. The caller sends
// the start and the base first. 0, or -1 without HostReadImageBase, for a
// base length that is neither 0, 1 nor the image length, or a geometry the
// work buffers cannot hold. `frameIndex` is not used.
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4140_image(uint8_t* buffer, uint32_t frameIndex);
// The touch read: start, base, one image, end. 0 or the reader's result;
// -1 on a missing callback.
ZV_EXPORT int32_t zw4140_NoneSlideEnrollReadImage(uint8_t* buffer);
// Extended forms: a series of frames judged one by one into the saved-image
// list (enrolment), or one frame into `out` (image_cols x image_rows bytes)
// and the list (verify). 0, or -1 on a missing callback, memory or geometry.
ZV_EXPORT int32_t zw4140_SlideEnrollReadImage_X(void);
ZV_EXPORT int32_t zw4140_SlideVerifyReadImage_X(uint8_t* out);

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
