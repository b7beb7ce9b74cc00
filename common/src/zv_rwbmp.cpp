#include "common/src/zv_rwbmp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/src/zv_common_log.h"
#include "core/zv_le.h"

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
    uint8_t head[54];
    bool ok = std::fread(head, 1, sizeof(head), f) == sizeof(head) && head[0] == 'B' && head[1] == 'M';
    const int32_t width = ok ? int32_t(zvle::GetU32(head + 18)) : 0;
    const int32_t height = ok ? int32_t(zvle::GetU32(head + 22)) : 0;
    const uint16_t bits = ok ? zvle::GetU16(head + 28) : 0;
    const uint32_t compression = ok ? zvle::GetU32(head + 30) : 1;
    const uint32_t pixelOffset = ok ? zvle::GetU32(head + 10) : 0;
    // Only bottom-up 8-bit uncompressed images whose pixels fit the buffer.
    ok = ok && bits == 8 && compression == 0 && width > 0 && height > 0 && width <= 65535 && height <= 65535 &&
         uint64_t(width) * uint64_t(height) <= size && pixelOffset >= sizeof(head);
    std::vector<uint8_t> rows;
    if (ok) {
        // Rows are padded to four bytes in the file; each keeps width bytes.
        const size_t stride = (size_t(width) + 3) & ~size_t(3);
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
