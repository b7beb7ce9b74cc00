// Biometric information records carrying one 8-bit finger image in the
// ANSI INCITS 381 layout. The adapter reads these fields at fixed byte
// offsets from the start of the record; the host writes them the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/zv_export.h"

// Byte offsets, all little-endian.
enum : size_t {
    ZV_BIR_HEADER_OFFSET = 4,         // u32 HeaderBlock.Offset
    ZV_BIR_STANDARD_OFFSET = 12,      // u32 StandardDataBlock.Offset
    ZV_BIR_FIXED_SIZE = 32,           // four {Size, Offset} block descriptors
    ZV_BIR_HDR_OWNER = 40,            // u16, from the header block
    ZV_BIR_HDR_TYPE = 42,             // u16
    ZV_BIR_HDR_SIZE = 48,
    ZV_ANSI_HRES = 28,                // u16, from the standard block
    ZV_ANSI_VRES = 30,                // u16
    ZV_ANSI_PIXEL_DEPTH = 34,         // u8
    ZV_ANSI_COMPRESSION = 35,         // u8
    ZV_ANSI_HLINE = 44,               // u16, first finger record
    ZV_ANSI_VLINE = 46,               // u16
    ZV_ANSI_IMPRESSION = 52,          // u8
    ZV_ANSI_PIXELS = 56,              // 40-byte header + 16-byte finger record
};

enum : uint16_t {
    ZV_ANSI381_OWNER = 0x001B,
    ZV_ANSI381_TYPE = 0x0401,
};

struct ZvBirImage {
    uint16_t width = 0;
    uint16_t height = 0;
    const uint8_t* pixels = nullptr;  // width x height, row after row
    uint8_t pixelDepth = 8;
    uint8_t compression = 0;
    uint16_t owner = ZV_ANSI381_OWNER;
    uint16_t type = ZV_ANSI381_TYPE;
    uint16_t resolution = 197;  // pixels per centimetre (500 dpi)
    uint8_t impressionType = 0;
};

// Builds a complete record around the image. Empty on bad arguments.
ZV_EXPORT std::vector<uint8_t> ZvBuildBirSample(const ZvBirImage& image);
