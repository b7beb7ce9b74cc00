#include "tools/accuracy/zv_grey_bmp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/zv_le.h"

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
// Beyond any capture or scan, small enough that a hostile header cannot
// ask for gigabytes.
constexpr int64_t kMaxPixels = int64_t{1} << 26;


struct File {
    std::FILE* f;
    explicit File(std::FILE* file) : f(file) {}
    ~File() {
        if (f) std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

const char* CompressionName(uint32_t c) {
    switch (c) {
        case 1: return "RLE8";
        case 2: return "RLE4";
        case 3: return "bit fields";
        case 4: return "JPEG";
        case 5: return "PNG";
        default: return "unknown";
    }
}

}  // namespace

bool ZvReadGreyBmp(const std::string& path, int maxSide, ZvGreyImage* out, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) {
        *error = "no such file";
        return false;
    }
    if (fs::is_directory(st)) {
        *error = "a folder, not a capture file";
        return false;
    }
    if (!fs::is_regular_file(st)) {
        *error = "not a regular file";
        return false;
    }
    File file(std::fopen(path.c_str(), "rb"));
    if (file.f == nullptr) {
        *error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    const uintmax_t fileBytes = fs::file_size(path, ec);
    if (ec) {
        *error = "cannot be read: " + ec.message();
        return false;
    }
    uint8_t hdr[kFileHeaderBytes + kInfoHeaderBytes];
    const size_t got = std::fread(hdr, 1, sizeof(hdr), file.f);
    if (got < 2 || hdr[0] != 'B' || hdr[1] != 'M') {
        *error = "not a BMP file";
        return false;
    }
    if (got < kFileHeaderBytes + 4) {
        *error = "truncated: the file ends inside its BMP header";
        return false;
    }
    const uint32_t infoSize = zvle::GetU32(hdr + 14);
    if (infoSize < kInfoHeaderBytes) {
        *error = "a BMP with an old " + std::to_string(infoSize) + "-byte header; save it as a Windows 3 or later BMP";
        return false;
    }
    if (got < sizeof(hdr) || uint64_t(kFileHeaderBytes) + infoSize > fileBytes) {
        *error = "truncated: the file ends inside its BMP header";
        return false;
    }
    const uint32_t offset = zvle::GetU32(hdr + 10);
    const int64_t width = int32_t(zvle::GetU32(hdr + 18));
    const int64_t storedHeight = int32_t(zvle::GetU32(hdr + 22));
    const uint32_t bits = zvle::GetU16(hdr + 28);
    const uint32_t compression = zvle::GetU32(hdr + 30);
    if (bits != 8) {
        *error = "a " + std::to_string(bits) + "-bit BMP: captures are 8-bit grey images";
        return false;
    }
    if (compression != 0) {
        *error = std::string("a compressed BMP (") + CompressionName(compression) + "): captures are uncompressed";
        return false;
    }
    // A negative height stores the rows top-down.
    const bool topDown = storedHeight < 0;
    const int64_t height = topDown ? -storedHeight : storedHeight;
    if (width < 1 || height < 1) {
        *error = "a damaged BMP header (" + std::to_string(width) + " x " + std::to_string(storedHeight) + " pixels)";
        return false;
    }
    if (width > maxSide || height > maxSide || width * height > kMaxPixels) {
        *error = maxSide < 256 ? "capture of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels: a sensor's sides are below 256"
                               : "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                                     " pixels is larger than this tool reads";
        return false;
    }
    if (uint64_t(offset) < uint64_t(kFileHeaderBytes) + infoSize) {
        *error = "a damaged BMP header (pixels said to start inside the header)";
        return false;
    }
    // Rows are padded to four bytes; every row, padding included, must be
    // in the file.
    const uint64_t stride = (uint64_t(width) + 3) & ~uint64_t(3);
    if (uint64_t(offset) + stride * uint64_t(height) > fileBytes) {
        *error = "truncated: " + std::to_string(fileBytes) + " bytes, the header asks for " +
                 std::to_string(uint64_t(offset) + stride * uint64_t(height));
        return false;
    }
    std::vector<uint8_t> rows(size_t(stride * uint64_t(height)));
    if (std::fseek(file.f, long(offset), SEEK_SET) != 0 || std::fread(rows.data(), 1, rows.size(), file.f) != rows.size()) {
        *error = "cannot be read to its end";
        return false;
    }
    out->width = int(width);
    out->height = int(height);
    out->pixels.resize(size_t(width) * size_t(height));
    for (int64_t r = 0; r < height; ++r) {
        const int64_t fileRow = topDown ? r : height - 1 - r;
        std::memcpy(out->pixels.data() + size_t(r) * size_t(width), rows.data() + size_t(fileRow) * size_t(stride),
                    size_t(width));
    }
    return true;
}

