// Frame builders of the simulated chip for the chips whose raw frames the
// library turns into images itself: the ZW4170's packed 12-bit frames, and
// ZW4160 and ZW4180 raw frames and base buffers made from a target 8-bit
// image. Like the chip itself they share no code with the library.
//
// Raw frames from a target (ZvSimRawFromTarget, zv_sim_base.h): each sample
// lies (255 - target) x gain below its base sample. The readers stretch the
// difference and centre it so that its strong inner pixels average about
// 128: a target whose inner pixels below 205 average 128 comes back as it
// was (borders and the readers' own clamps aside), at any gain that keeps
// the samples within 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/zv_export.h"

// Four 12-bit samples in six bytes, in the ZW4170's image mode 2 order:
// (s0, s1, s2, s3) -> s0.hi | s3.hi << 4, s0.lo, s1.hi | s3.mid << 4, s1.lo,
// s2.hi | s3.lo << 4, s2.lo (hi = bits 8..11, mid = bits 4..7, lo = the low
// byte, or bits 0..3 of s3). A last, partial group is padded with zeros.
ZV_EXPORT std::vector<uint8_t> ZvSimPack12(const uint16_t* samples, size_t count);

// Tuning bytes a ZW4160 base carries behind the image (bytes L + 3 ...).
struct ZvSimZw4160Tuning {
    uint8_t imgCnt = 1;
    uint8_t divCnt = 0;
    uint8_t diffOffset = 0;
    uint8_t divTimes = 0;
    uint8_t badPixelEn = 0;
};

// Tuning bytes a ZW4180 base carries behind the image (bytes L + 3 ...).
struct ZvSimZw4180Tuning {
    uint8_t imgCnt = 1;
    uint8_t bigSmallExchange = 1;
    uint8_t blackImgEn = 0;
    uint8_t forceOffset = 1;
    uint8_t badPixelEn = 0;
    uint8_t minDiffFloor = 0;
    uint8_t maxDiffCap = 0;
    uint8_t parts = 1;
};

// The chip sends each group of four samples in reverse order (a last,
// partial group as it is). Its own inverse.
ZV_EXPORT std::vector<uint16_t> ZvSimQuadReverse(const uint16_t* samples, size_t count);

// ZW4160: a raw frame in the chip's order (serve it with ZvSimLoadImage16
// or ZvSimLoadBurst16),
// and the base buffer: the base samples in the chip's order and host byte
// order, then the tuning bytes (serve it with ZvSimSetBase, base length
// 2 x count).
ZV_EXPORT std::vector<uint16_t> ZvSimZw4160Frame(const uint8_t* target, const uint16_t* base, size_t count,
                                                 uint16_t gain);
ZV_EXPORT std::vector<uint8_t> ZvSimZw4160Base(const uint16_t* base, size_t count, const ZvSimZw4160Tuning& tuning);

// ZW4180: a raw frame of one part (the samples as they are) or of two parts
// of 64 x 64 samples (64 lines of 128 samples, row n of the first part then
// row n of the second, the two adding up to the frame); empty for two parts
// of any other size. The base buffer: base samples in host byte order, then
// the tuning bytes.
ZV_EXPORT std::vector<uint16_t> ZvSimZw4180Frame(const uint8_t* target, const uint16_t* base, size_t count,
                                                 uint16_t gain, uint8_t parts);
ZV_EXPORT std::vector<uint8_t> ZvSimZw4180Base(const uint16_t* base, size_t count, const ZvSimZw4180Tuning& tuning);
