#include "toolkit/zv_bmp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/zv_bmp_header.h"
#include "core/zv_le.h"

namespace {

using zvbmp::kFileHeaderBytes;
using zvbmp::kInfoHeaderBytes;
constexpr uint32_t kPaletteBytes = 1024;
// Reader limits: each side 1..65535 and at most 64 Mi pixels, far beyond any
// sensor image but small enough that a hostile header cannot ask for gigabytes.
constexpr zvbmp::Limits kReadLimits = {65535, int64_t{1} << 26, false};

using zvle::PutU16;
using zvle::PutU32;

// Closes the file on every path out of a function.
struct File {
    std::FILE* f;
    explicit File(std::FILE* file) : f(file) {}
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Flushes and closes; false when buffered data could not be written.
    bool Close() {
        const int rc = std::fclose(f);
        f = nullptr;
        return rc == 0;
    }
};

// Bytes of one stored row: the row's whole bytes rounded up to 4.
int64_t StoredRowBytes(int32_t width, uint32_t bits) {
    return ((static_cast<int64_t>(width) * bits) / 8 + 3) & ~int64_t{3};
}

}  // namespace

extern "C" {

int32_t ZvWriteBmp(const char* path, const ST_Image* image) {
    if (path == nullptr || image == nullptr) return -1;
    const uint32_t bits = image->depth & 0x7FFFFFFFu;
    if (image->width < 0 || image->height < 0 || image->widthStep < 0 || bits == 0 || bits > 0xFFFFu) return -1;
    const int64_t rowBytes = StoredRowBytes(image->width, bits);
    const int64_t dataBytes = rowBytes * image->height;
    // The rows written must lie inside the image's own buffer.
    if (rowBytes > image->widthStep) return -1;
    if (static_cast<int64_t>(image->imageSize) < static_cast<int64_t>(image->widthStep) * image->height) return -1;
    if (dataBytes > 0 && image->imageData == nullptr) return -1;

    const bool grey = image->depth == DEPTH_8U;
    const uint32_t offset = kFileHeaderBytes + kInfoHeaderBytes + (grey ? kPaletteBytes : 0u);
    if (dataBytes > static_cast<int64_t>(UINT32_MAX - offset)) return -1;

    File file(std::fopen(path, "wb"));
    if (file.f == nullptr) return -2;

    uint8_t hdr[kFileHeaderBytes + kInfoHeaderBytes] = {};
    hdr[0] = 'B';
    hdr[1] = 'M';
    PutU32(hdr + 2, offset + static_cast<uint32_t>(dataBytes));
    PutU32(hdr + 10, offset);
    PutU32(hdr + 14, kInfoHeaderBytes);
    PutU32(hdr + 18, static_cast<uint32_t>(image->width));
    PutU32(hdr + 22, static_cast<uint32_t>(image->height));
    PutU16(hdr + 26, 1);
    PutU16(hdr + 28, image->depth & 0xFFFFu);
    PutU32(hdr + 34, static_cast<uint32_t>(dataBytes));
    bool ok = std::fwrite(hdr, 1, sizeof(hdr), file.f) == sizeof(hdr);
    if (ok && grey) {
        uint8_t palette[kPaletteBytes];
        for (uint32_t i = 0; i < 256; ++i) {
            palette[4 * i + 0] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
            palette[4 * i + 3] = 0;
        }
        ok = std::fwrite(palette, 1, sizeof(palette), file.f) == sizeof(palette);
    }
    // Bottom-up: the image's last row first.
    const size_t n = static_cast<size_t>(rowBytes);
    for (int32_t r = image->height - 1; ok && r >= 0 && n > 0; --r) {
        const uint8_t* row = image->imageData + static_cast<size_t>(r) * static_cast<size_t>(image->widthStep);
        ok = std::fwrite(row, 1, n, file.f) == n;
    }
    const bool closed = file.Close();
    return (ok && closed) ? 0 : -3;
}

int32_t ZvWriteBmpBuffer(const char* path, uint16_t cols, uint16_t rows, const uint8_t* pixels) {
    if (path == nullptr || (pixels == nullptr && cols != 0 && rows != 0)) return -1;
    const ST_Size size = {rows, cols};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    if (img == nullptr) return -4;
    // Row by row: the image's rows are padded to 4 bytes, the buffer's are not.
    for (size_t r = 0; r < rows; ++r) {
        std::memcpy(img->imageData + r * static_cast<size_t>(img->widthStep), pixels + r * cols, cols);
    }
    const int32_t rc = ZvWriteBmp(path, img);
    ZvReleaseImage(&img);
    return rc;
}

ST_Image* ZvReadBmp(const char* path) {
    if (path == nullptr) return nullptr;
    File file(std::fopen(path, "rb"));
    if (file.f == nullptr) return nullptr;

    // The file's true length bounds every offset and row taken from its header.
    if (std::fseek(file.f, 0, SEEK_END) != 0) return nullptr;
    const long fileLen = std::ftell(file.f);
    if (fileLen < 0 || std::fseek(file.f, 0, SEEK_SET) != 0) return nullptr;
    const int64_t fileBytes = fileLen;

    uint8_t hdr[zvbmp::kHeaderBytes];
    if (std::fread(hdr, 1, sizeof(hdr), file.f) != sizeof(hdr)) return nullptr;
    // Bottom-up rows only; every row, padding included, inside the file.
    const zvbmp::Header h = zvbmp::Check(hdr, sizeof(hdr), static_cast<uint64_t>(fileBytes), kReadLimits);
    if (h.fault != zvbmp::Fault::kNone) return nullptr;
    if (std::fseek(file.f, static_cast<long>(h.offset), SEEK_SET) != 0) return nullptr;
    const int32_t width = static_cast<int32_t>(h.width);
    const int32_t height = static_cast<int32_t>(h.height);
    const int64_t rowBytes = static_cast<int64_t>(h.stride);

    const ST_Size size = {height, width};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    if (img == nullptr) return nullptr;
    const size_t w = static_cast<size_t>(width);
    const size_t pad = static_cast<size_t>(rowBytes) - w;
    for (int32_t i = 0; i < height; ++i) {
        uint8_t* row = img->imageData + static_cast<size_t>(height - 1 - i) * static_cast<size_t>(img->widthStep);
        uint8_t skip[4];
        if (std::fread(row, 1, w, file.f) != w || std::fread(skip, 1, pad, file.f) != pad) {
            ZvReleaseImage(&img);
            return nullptr;
        }
    }
    return img;
}

}  // extern "C"
