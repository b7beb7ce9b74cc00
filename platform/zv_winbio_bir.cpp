/*
 * Packs a finger image into one contiguous record: block descriptors, header block, then the
 * standard block with the pixels at its end. All offsets follow from the fixed sizes, so the
 * buffer is allocated once and the fields are written in place.
 */
#include "platform/zv_winbio_bir.h"

#include <cstring>

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> ZvBuildBirSample(const ZvBirImage& image) {
    if (image.pixels == nullptr || image.width == 0 || image.height == 0) return {};
    const size_t pixelBytes = size_t(image.width) * image.height;
    const size_t header = ZV_BIR_FIXED_SIZE;
    const size_t standard = header + ZV_BIR_HDR_SIZE;
    const size_t standardSize = ZV_ANSI_PIXELS + pixelBytes;
    // Zero-filled, so fields not written below read as 0. For 80 x 64 pixels the standard block
    // starts at 32 + 48 = 80 and the total is 80 + 56 + 5120 = 5256 bytes.
    std::vector<uint8_t> b(standard + standardSize, 0);

    Put32(b, 0, ZV_BIR_HDR_SIZE);  // HeaderBlock {Size, Offset}
    Put32(b, ZV_BIR_HEADER_OFFSET, uint32_t(header));
    Put32(b, 8, uint32_t(standardSize));  // StandardDataBlock {Size, Offset}
    Put32(b, ZV_BIR_STANDARD_OFFSET, uint32_t(standard));

    Put16(b, header + ZV_BIR_HDR_OWNER, image.owner);
    Put16(b, header + ZV_BIR_HDR_TYPE, image.type);

    // ANSI 381 general header: format identifier and version, then sizes.
    std::memcpy(&b[standard], "FIR\0" "010", 8);
    const uint32_t recordLength = uint32_t(standardSize);
    // Six bytes, highest first, unlike the little-endian fields: 5176 ends in 0x14 0x38. The
    // widening is needed because shifting 32 bits by 40 is undefined.
    for (int i = 0; i < 6; ++i) b[standard + 8 + i] = uint8_t(uint64_t(recordLength) >> (8 * (5 - i)));
    Put16(b, standard + ZV_ANSI_HRES, image.resolution);
    Put16(b, standard + ZV_ANSI_VRES, image.resolution);
    b[standard + 32] = 1;  // one finger record
    b[standard + ZV_ANSI_PIXEL_DEPTH] = image.pixelDepth;
    b[standard + ZV_ANSI_COMPRESSION] = image.compression;
    Put16(b, standard + ZV_ANSI_HLINE, image.width);
    Put16(b, standard + ZV_ANSI_VLINE, image.height);
    b[standard + ZV_ANSI_IMPRESSION] = image.impressionType;
    std::memcpy(&b[standard + ZV_ANSI_PIXELS], image.pixels, pixelBytes);
    return b;
}
