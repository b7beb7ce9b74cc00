// Extended readers of the ZW4160 (chip 6) and the ZW4180 (chip 8): they
// stream a raw 16-bit frame over SPI (stream code 0x9A) and build the 8-bit
// image in the library, by subtracting the frame from the base image that
// HostReadImageBase delivers, stretching and centring the difference,
// optionally repairing bad pixels, inverting the result and repairing its
// border. The ZW4160 sends every group of four samples in reverse order;
// the ZW4180 can send a 64 x 64 frame in two parts that add up.
//
// Nothing inside the library calls these readers; they are offered to a
// host that drives the sensor itself. Every reader that calls
// HostImageReadStart also calls HostImageReadEnd (when registered) before
// it answers, on every path.
//
// Sizes from the host are checked before use: the raw geometry (at least
// 3 x 3, at most ZV_ZW4160_MAX_PIXELS or ZV_ZW4180_MAX_PIXELS samples), the
// transfer limit, the base length (0, 1 or the frame's length; for the
// ZW4160 also anything up to it), the ZW4180's part count (two or more parts
// only for a 64 x 64 frame, at most ZV_RAW_FRAME_BUF_SIZE bytes in all).
// A refused size answers -1 with nothing read past any buffer.
//
// Repaired bad pixels are clamped to 0..255 like the others. Frames are
// streamed with ZvStreamRead and judged with zorva_StandardDeviation (both in
// zv_read_io.h).
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"

extern "C" {

// Work buffers of the readers: a raw frame of all parts, and a transfer of
// one chunk with its 6 header bytes.
constexpr uint32_t ZV_RAW_FRAME_BUF_SIZE = 51200;
constexpr uint32_t ZV_RAW_TRANSFER_BUF_SIZE = 51220;
// Largest frames: the bad-pixel grids are 56 x 56 (ZW4160) and 64 x 80
// (ZW4180) samples.
constexpr uint32_t ZV_ZW4160_MAX_PIXELS = 3136;
constexpr uint32_t ZV_ZW4180_MAX_PIXELS = 5120;

}  // extern "C"
