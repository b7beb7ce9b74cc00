#include "common/src/zv_rwbmp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/src/zv_common_log.h"
#include "core/zv_bmp_header.h"

namespace {

const char* const kTag = "Engine::rwbmp ";


}  // namespace

extern "C" bool zv_common_rwbmp_readBmp(const char* path, uint8_t* buffer, uint32_t size) {
    if (path == nullptr || buffer == nullptr) return false;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        ZV_ALOGE(kTag, "fopen_s FAILED 0X%X. %s", unsigned(errno), path);
        return false;
    }
    // The file's length bounds the rows the header asks for.
    const long fileLen = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    uint8_t head[zvbmp::kHeaderBytes];
    const size_t got = fileLen >= 0 && std::fseek(f, 0, SEEK_SET) == 0 ? std::fread(head, 1, sizeof(head), f) : 0;
    // Only bottom-up 8-bit uncompressed images whose pixels fit the buffer.
    const zvbmp::Header h = zvbmp::Check(head, got, uint64_t(fileLen < 0 ? 0 : fileLen), {65535, int64_t{size}, false});
    bool ok = h.fault == zvbmp::Fault::kNone;
    const int32_t width = int32_t(h.width), height = int32_t(h.height);
    const uint32_t pixelOffset = h.offset;
    std::vector<uint8_t> rows;
    if (ok) {
        // Rows are padded to four bytes in the file; each keeps width bytes.
        const size_t stride = size_t(h.stride);
        rows.resize(stride * size_t(height));
        ok = std::fseek(f, long(pixelOffset), SEEK_SET) == 0 && std::fread(rows.data(), 1, rows.size(), f) == rows.size();
        if (ok) {
            for (int32_t r = 0; r < height; ++r)
                std::memcpy(buffer + size_t(height - 1 - r) * size_t(width), rows.data() + size_t(r) * stride, size_t(width));
        }
    }
    std::fclose(f);
    return ok;
}
