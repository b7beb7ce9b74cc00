/*
 * Turns an 8-bit uncompressed BMP into rows of grey levels, top row first, or gives one sentence
 * saying why it cannot. The path is checked first, then the header against the real file size,
 * then the palette, and only then are the rows read and put in order. The pixels are checked
 * against the palette before being translated through it. Each stage relies on the limits set by
 * the one before, so the order of the checks matters.
 */
#include "tools/accuracy/zv_grey_bmp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/zv_bmp_header.h"
#include "core/zv_le.h"

namespace {

// Beyond any capture or scan, small enough that a hostile header cannot
// ask for gigabytes.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

// Where the info header keeps the number of palette entries (0: all 256).
constexpr size_t kColoursUsedAt = 46;
// A pixel is one byte, so it can name no more than 256 entries.
constexpr uint32_t kMaxEntries = 256;

// Closes the file on each of the reader's many returns. Copying is ruled out because two owners
// would close the same stream twice.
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

// A JPEG or PNG stream in a BMP wrapper has no bit count of its own.
bool EmbeddedImage(uint32_t compression) { return compression == 4 || compression == 5; }

}  // namespace

uint8_t ZvPaletteGrey(uint8_t red, uint8_t green, uint8_t blue) {
    if (red == green && green == blue) return red;
    // The weights add up to 1000 and the 500 rounds to nearest, so the result stays within 0 to
    // 255. Pure red gives (299 * 255 + 500) / 1000 = 76. Equal channels would come out unchanged
    // by this sum as well.
    return uint8_t((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

// Both out and error must point to something. After false, out may already hold a size and
// untranslated pixels, so use it only after true.
bool ZvReadGreyBmp(const std::string& path, int maxSide, ZvGreyImage* out, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // A link that loops, a folder on the way that may not be entered.
    if (st.type() == fs::file_type::none) {
        *error = "cannot be read: " + ec.message();
        return false;
    }
    if (!fs::exists(st)) {
        // A link whose file is gone is still there to see in its folder.
        *error = fs::is_symlink(fs::symlink_status(path, ec)) ? "a link to a missing file" : "no such file";
        return false;
    }
    if (fs::is_directory(st)) {
        *error = "a folder, not a capture file";
        return false;
    }
    // Tested before the open, since opening a pipe for reading can wait for a writer.
    if (!fs::is_regular_file(st)) {
        *error = "not a regular file";
        return false;
    }
    File file(std::fopen(path.c_str(), "rb"));
    if (file.f == nullptr) {
        *error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    // The true size goes to the header check, so what the header claims is measured against it
    // before memory is set aside for the rows.
    const uintmax_t fileBytes = fs::file_size(path, ec);
    if (ec) {
        *error = "cannot be read: " + ec.message();
        return false;
    }
    uint8_t hdr[zvbmp::kHeaderBytes];
    // A short read is no error yet: the count goes to the check, which reports a file that ends
    // inside its header.
    const size_t got = std::fread(hdr, 1, sizeof(hdr), file.f);
    // A negative height stores the rows top-down.
    const zvbmp::Header h = zvbmp::Check(hdr, got, fileBytes, {maxSide, kMaxPixels, true});
    const int64_t width = h.width, height = h.height, storedHeight = h.storedHeight;
    // Each fault listed here returns with its own message; only kNone goes on to use the header's
    // fields.
    switch (h.fault) {
        case zvbmp::Fault::kNone:
            break;
        case zvbmp::Fault::kNotBmp:
            *error = "not a BMP file";
            return false;
        case zvbmp::Fault::kCutShort:
        case zvbmp::Fault::kHeaderCut:
            *error = "truncated: the file ends inside its BMP header";
            return false;
        case zvbmp::Fault::kOldHeader:
            *error = "a BMP with an old " + std::to_string(h.infoSize) + "-byte header; save it as a Windows 3 or later BMP";
            return false;
        case zvbmp::Fault::kNotGrey:
            if (EmbeddedImage(h.compression)) {
                *error = std::string("a compressed BMP (") + CompressionName(h.compression) + "): captures are uncompressed";
                return false;
            }
            *error = "a " + std::to_string(h.bits) + "-bit BMP: captures are 8-bit grey images";
            return false;
        case zvbmp::Fault::kCompressed:
            *error = std::string("a compressed BMP (") + CompressionName(h.compression) + "): captures are uncompressed";
            return false;
        case zvbmp::Fault::kBadSize:
            *error = "a damaged BMP header (" + std::to_string(width) + " x " + std::to_string(storedHeight) + " pixels)";
            return false;
        // The wording follows the caller's limit: below 256 it speaks of a sensor, while
        // ZvEvalLoadSet, with 65535, gets the general sentence.
        case zvbmp::Fault::kTooLarge:
            *error = maxSide < 256 ? "capture of " + std::to_string(width) + " x " + std::to_string(height) +
                                         " pixels: a sensor's sides are below 256"
                                   : "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                                         " pixels is larger than this tool reads";
            return false;
        case zvbmp::Fault::kPixelsInHeader:
            *error = "a damaged BMP header (pixels said to start inside the header)";
            return false;
        case zvbmp::Fault::kRowsOutside:
            *error = "truncated: " + std::to_string(fileBytes) + " bytes, the header asks for " +
                     std::to_string(uint64_t(h.offset) + h.stride * uint64_t(height));
            return false;
    }
    const uint32_t offset = h.offset;
    const bool topDown = h.topDown;
    // The palette follows the info header. Unused bytes may lie between its
    // end and the pixels: the pixel offset says where the rows start.
    const uint32_t declared = zvle::GetU32(hdr + kColoursUsedAt);
    // This bound protects the fixed palette buffer of 4 * 256 = 1024 bytes, which is filled by the
    // declared count.
    if (declared > kMaxEntries) {
        *error = "a damaged BMP header (a palette of " + std::to_string(declared) +
                 " entries: an 8-bit BMP has at most 256)";
        return false;
    }
    const uint32_t entries = declared == 0 ? kMaxEntries : declared;
    const uint64_t paletteAt = uint64_t{zvbmp::kFileHeaderBytes} + h.infoSize;
    // The sum is taken in 64 bits so that large header values cannot wrap. With a 40-byte info
    // header and 256 entries the palette ends at 14 + 40 + 1024 = 1078, so pixels at 1078 just
    // fit.
    if (paletteAt + 4 * uint64_t{entries} > offset) {
        *error = "a damaged BMP header (the header gives a palette of " + std::to_string(entries) +
                 " entries, the pixels leave room for " + std::to_string((offset - paletteAt) / 4) + ")";
        return false;
    }
    uint8_t palette[4 * kMaxEntries];
    if (std::fseek(file.f, long(paletteAt), SEEK_SET) != 0 || std::fread(palette, 4, entries, file.f) != entries) {
        *error = "cannot be read to its end";
        return false;
    }
    // Levels past the given entries stay 0 but are not read, because a pixel naming one is refused
    // first.
    uint8_t level[kMaxEntries] = {};
    bool identity = true, grey = true;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = palette + 4 * i;  // blue, green, red, reserved
        level[i] = ZvPaletteGrey(e[2], e[1], e[0]);
        grey = grey && e[0] == e[1] && e[1] == e[2];
        // Identity means each entry given is grey and equal to its own index, even when there are
        // fewer than 256. An inverted palette, with 255 at entry 0, is grey but not identity.
        identity = identity && grey && e[0] == i;
    }
    // Rows are padded to four bytes; every row, padding included, is in the file.
    const uint64_t stride = h.stride;
    // Whole rows are read at once with their padding: a width of 97 takes 100 bytes a row, and the
    // copy below keeps the first 97.
    std::vector<uint8_t> rows(size_t(stride * uint64_t(height)));
    if (std::fseek(file.f, long(offset), SEEK_SET) != 0 || std::fread(rows.data(), 1, rows.size(), file.f) != rows.size()) {
        *error = "cannot be read to its end";
        return false;
    }
    out->width = int(width);
    out->height = int(height);
    out->pixels.resize(size_t(width) * size_t(height));
    for (int64_t r = 0; r < height; ++r) {
        // Bottom-up files store the last row first: of 96 rows, output row 0 comes from file row
        // 95.
        const int64_t fileRow = topDown ? r : height - 1 - r;
        std::memcpy(out->pixels.data() + size_t(r) * size_t(width), rows.data() + size_t(fileRow) * size_t(stride),
                    size_t(width));
    }
    // Every pixel must name an entry the file gives.
    uint8_t highest = 0;
    for (const uint8_t p : out->pixels) highest = std::max(highest, p);
    // Comes before the translation, while the pixels are still palette indices. It applies to
    // identity palettes too: with 16 entries, 15 is the highest value allowed.
    if (highest >= entries) {
        *error = "a damaged BMP (its pixels use palette entry " + std::to_string(highest) + ", the palette has " +
                 std::to_string(entries) + " entries)";
        return false;
    }
    // Cleared first because out may be reused; empty tells the caller that the pixels are the
    // file's own values.
    out->palette.clear();
    if (!identity) {
        for (uint8_t& p : out->pixels) p = level[p];
        const std::string n = std::to_string(entries);
        out->palette = grey ? "a grey palette of " + n + " entries, not the identity: pixels read through it"
                            : "a colour palette of " + n + " entries: pixels read as its entries' luma";
    }
    return true;
}

