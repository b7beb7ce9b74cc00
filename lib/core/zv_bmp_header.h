// The one check of an 8-bit grey BMP file's header, shared by the library's
// reader (toolkit/zv_bmp), the adapter's reader (common/src/zv_rwbmp) and
// the tools' reader (tools/accuracy/zv_grey_bmp). Every field is untrusted:
// the check says where the pixel rows lie only when each of them, padding
// included, lies inside the file. The readers differ in what they take
// (top-down rows, the largest image) and in what they do with a refusal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zv_le.h"

namespace zvbmp {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
// What a reader reads before the check: both headers of the Windows 3 form.
constexpr uint32_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;

// Why a header is refused, in the order the check finds it.
enum class Fault {
    kNone,
    kNotBmp,          // no "BM" at the start
    kCutShort,        // the file ends before the info header's size
    kOldHeader,       // an info header shorter than 40 bytes (the 12-byte form)
    kHeaderCut,       // the file ends inside the info header
    kNotGrey,         // not 8 bits a pixel
    kCompressed,      // any compression
    kBadSize,         // a side below 1 (or rows stored top-down where not taken)
    kTooLarge,        // a side above the reader's limit, or too many pixels
    kPixelsInHeader,  // the pixels said to start inside the headers
    kRowsOutside,     // the rows, padding included, run past the end of the file
};

struct Limits {
    int64_t maxSide;    // each side at most this
    int64_t maxPixels;  // width x height at most this
    bool topDown;       // rows stored top-down (a negative height) taken
};

struct Header {
    Fault fault = Fault::kNone;
    uint32_t infoSize = 0;
    uint32_t offset = 0;       // file offset of the first stored row
    uint32_t bits = 0;
    uint32_t compression = 0;
    int64_t width = 0;
    int64_t storedHeight = 0;  // as stored: negative for top-down rows
    int64_t height = 0;        // rows
    bool topDown = false;
    uint64_t stride = 0;       // bytes of one stored row: width rounded up to 4
};

// Checks the first `got` bytes (at most kHeaderBytes are looked at) of a file
// of `fileBytes` bytes against `limits`. The fields found before a refusal
// stay filled in, for the reader's message.
inline Header Check(const uint8_t* hdr, size_t got, uint64_t fileBytes, const Limits& limits) {
    Header h;
    if (got < 2 || hdr[0] != 'B' || hdr[1] != 'M') {
        h.fault = Fault::kNotBmp;
        return h;
    }
    if (got < kFileHeaderBytes + 4) {
        h.fault = Fault::kCutShort;
        return h;
    }
    h.infoSize = zvle::GetU32(hdr + 14);
    if (h.infoSize < kInfoHeaderBytes) {
        h.fault = Fault::kOldHeader;
        return h;
    }
    if (got < kHeaderBytes || uint64_t{kFileHeaderBytes} + h.infoSize > fileBytes) {
        h.fault = Fault::kHeaderCut;
        return h;
    }
    h.offset = zvle::GetU32(hdr + 10);
    h.width = zvle::GetI32(hdr + 18);
    h.storedHeight = zvle::GetI32(hdr + 22);
    h.bits = zvle::GetU16(hdr + 28);
    h.compression = zvle::GetU32(hdr + 30);
    if (h.bits != 8) {
        h.fault = Fault::kNotGrey;
        return h;
    }
    if (h.compression != 0) {
        h.fault = Fault::kCompressed;
        return h;
    }
    h.topDown = h.storedHeight < 0;
    h.height = h.topDown ? -h.storedHeight : h.storedHeight;
    if (h.width < 1 || h.height < 1 || (h.topDown && !limits.topDown)) {
        h.fault = Fault::kBadSize;
        return h;
    }
    if (h.width > limits.maxSide || h.height > limits.maxSide || h.width * h.height > limits.maxPixels) {
        h.fault = Fault::kTooLarge;
        return h;
    }
    if (uint64_t{h.offset} < uint64_t{kFileHeaderBytes} + h.infoSize) {
        h.fault = Fault::kPixelsInHeader;
        return h;
    }
    h.stride = (static_cast<uint64_t>(h.width) + 3) & ~uint64_t{3};
    if (uint64_t{h.offset} + h.stride * static_cast<uint64_t>(h.height) > fileBytes) h.fault = Fault::kRowsOutside;
    return h;
}

}  // namespace zvbmp
