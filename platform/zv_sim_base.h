// Raw frames and base buffers for the simulated chips that deliver raw
// frames to be subtracted from a base image taken without a finger. The
// builders know only the chips' wire forms, not the library's code.
//
// A raw frame is made from the 8-bit image the reader should give back: each
// sample lies `gain` x (255 - target) below its base sample, so the darker a
// target pixel, the larger the base - frame difference. Load the frames with
// ZvSimLoadBurst16 (they go out big-endian) and the base buffer with
// ZvSimSetBase.
#pragma once

#include <cstdint>

#include "core/zv_export.h"

extern "C" {

// raw[i] = base[i] - gain * (255 - target[i]) + noise * pattern(i), clamped to
// 0..65535, where pattern(i) is -1, 0 or +1 by a fixed per-pixel rule: frames
// made with noise +e and -e (or +e, -e and 0) average to the frame made with 0.
// Answers 0, or -1 for a null pointer.
ZV_EXPORT int32_t ZvSimRawFromTarget(uint16_t* raw, const uint8_t* target, const uint16_t* base, uint32_t count,
                                     uint16_t gain, int32_t noise);

// The base buffer as the host hands it over: `count` base samples in host
// byte order (little-endian) filling `imageLength` bytes (samples beyond them
// are dropped, missing ones are 0), then `tuningCount` tuning bytes at offsets
// imageLength + 0, + 1, ... Answers the bytes written, or 0 when they do not
// fit `capacity` or a pointer is null.
ZV_EXPORT uint32_t ZvSimBuildBase(uint8_t* out, uint32_t capacity, const uint16_t* samples, uint32_t count,
                                  uint32_t imageLength, const uint8_t* tuning, uint32_t tuningCount);

// The ZW4140's tuning bytes, at imageLength + 3 to + 7.
typedef struct ZvSimZw4140Tuning {
    uint8_t imgCnt;          // frames to combine (0 reads as 1)
    uint8_t divCnt;          // logged only
    uint8_t diffOffset;      // logged only
    uint8_t subThr;          // frame-to-frame difference threshold and floor of the minimum difference
    uint8_t maxDiffHundreds; // cap of the maximum difference, in hundreds (0: 10,000)
} ZvSimZw4140Tuning;

// ZvSimBuildBase with the ZW4140's tuning bytes.
ZV_EXPORT uint32_t ZvSimBuildZw4140Base(uint8_t* out, uint32_t capacity, const uint16_t* samples, uint32_t count,
                                        uint32_t imageLength, const ZvSimZw4140Tuning* tuning);

}  // extern "C"
