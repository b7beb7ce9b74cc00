// libFuzzer target of the stored-template reader.
//
// Input: one mode byte, then tplData. Mode bit 0 rewrites the last two bytes
// with the CRC of the rest, so that mutations reach the field checks behind
// the CRC; bit 1 also feeds the data to the single sub-template reader.
// Oracle besides the sanitizers: whatever the reader accepts, the writer
// stores, and the stored form reads back and stores again byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"

namespace {

std::vector<uint8_t> Export(uint32_t* ret) {
    std::vector<uint8_t> out(ZV_TPL_DATA_MAX);
    uint8_t type = 0;
    uint32_t size = 0;
    *ret = static_cast<uint32_t>(ZvGetTplData(0, &type, &size, out.data(), static_cast<uint32_t>(out.size())));
    out.resize(*ret == 0 ? size : 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!zvfuzz::InitOnce()) std::abort();
    if (size < 1 || size > ZV_TPL_DATA_MAX) return 0;
    const uint8_t mode = data[0];
    // Exact-size heap copy: any read past the end is caught.
    std::vector<uint8_t> buf(data + 1, data + size);
    const uint32_t n = static_cast<uint32_t>(buf.size());
    if ((mode & 1) && n >= 2) {
        const uint16_t crc = ZvCalCrc16(buf.data(), n - 2);
        buf[n - 2] = static_cast<uint8_t>(crc);
        buf[n - 1] = static_cast<uint8_t>(crc >> 8);
    }
    const uint8_t* p = buf.empty() ? nullptr : buf.data();
    uint8_t empty = 0;
    if (p == nullptr) p = &empty;

    if (mode & 2) {
        ST_SubTemplate* t = ZvCreateSubTemplate();
        if (t != nullptr) {
            ZvDataToZorvaTemplate(p, static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n), t);
            ZvDestroySubTemplate(t);
        }
    }

    ZvClearEnrollTemplate(0);
    const int32_t ret = ZvIniAlgTplData(0, ZV_TPL_TYPE, n, p, n);
    if (ret == 0 && gEnrolledTemplate[0]->currentSubtemplatesNum > 0) {
        uint32_t r1 = 0, r2 = 0;
        const std::vector<uint8_t> first = Export(&r1);
        if (r1 != 0) std::abort();  // accepted but cannot be stored
        ZvClearEnrollTemplate(0);
        if (ZvIniAlgTplData(0, ZV_TPL_TYPE, static_cast<uint32_t>(first.size()), first.data(),
                            static_cast<uint32_t>(first.size())) != 0)
            std::abort();  // stored but cannot be read back
        const std::vector<uint8_t> second = Export(&r2);
        if (r2 != 0 || second != first) std::abort();
    }
    // A slot after a refused load holds nothing.
    if (ret != 0 && gEnrolledTemplate[0]->currentSubtemplatesNum != 0) std::abort();
    return 0;
}
