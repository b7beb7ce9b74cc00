// libFuzzer target of the frame work a host hands raw sensor data to: the
// ZW4160 and ZW4180 extended readers (geometry, transfer size, base length,
// base and tuning bytes and frame data all from the input), the ZW4170
// compensation (calibration, base image, chip gain registers and frame from
// the input) and the 12-bit unpack.
//
// Input: a header of 16 bytes (below), then the base bytes (header byte 9-10
// gives their count), then the bytes the chip streams, served cyclically.
// Every buffer handed to the library has exactly the size the call may use,
// so the sanitizers see any byte read or written beyond it. A read that told
// the host it starts must also tell it that it ends.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/zv_log.h"
#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_raw_readers.h"
#include "sensor/zv_spi.h"
#include "sensor/zv_zw4170.h"

namespace {

struct Feed {
    const uint8_t* base = nullptr;
    size_t baseCount = 0;
    uint16_t baseLen = 0;
    const uint8_t* stream = nullptr;
    size_t streamCount = 0;
    size_t pos = 0;
    int starts = 0, ends = 0;
};
Feed gFeed;

uint8_t Next() {
    if (gFeed.streamCount == 0) return 0;
    const uint8_t b = gFeed.stream[gFeed.pos % gFeed.streamCount];
    ++gFeed.pos;
    return b;
}

int32_t WriteRead(uint8_t* tx, uint8_t* rx, uint16_t length) {
    if (tx != rx) std::abort();  // the library always passes one buffer
    for (uint16_t i = 4; i < length; ++i) rx[i] = Next();
    return 0;
}
int32_t Write(const uint8_t*, uint16_t) { return 0; }
void ReadBase(uint8_t* buffer, uint16_t* length) {
    std::memcpy(buffer, gFeed.base, std::min<size_t>(gFeed.baseCount, ZV_SPI_FRAME_BUF_SIZE));
    *length = gFeed.baseLen;
}
void Start() { ++gFeed.starts; }
void End() { ++gFeed.ends; }

bool Setup() {
    gLogMode = 0;
    if (zorva_create_spi_instance() == nullptr || zorva_create_slide_enroll_instance() == nullptr) return false;
    zorva_register_spi_write_read(&WriteRead);
    zorva_register_spi_write(&Write);
    zorva_register_read_image_base(&ReadBase);
    zorva_register_image_read_start(&Start);
    zorva_register_image_read_end(&End);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready || size < 16) return 0;
    // Header: 0 what, 1 cols, 2 rows, 3 imagebit, 4-5 transfer size,
    // 6-7 base length, 8 get-image count, 9-10 base byte count, 11-15
    // calibration (agc1..agc4 as signed bytes, mean).
    const uint8_t what = data[0] % 6;
    ST_ZvSpiObj* spi = zvSpiObj;
    spi->raw_cols = data[1];
    spi->raw_rows = data[2];
    spi->imagebit = data[3] % 4;
    spi->TransferBytesMax = (uint32_t)((data[4] << 8) | data[5]);
    gFeed = Feed{};
    gFeed.baseLen = (uint16_t)((data[6] << 8) | data[7]);
    zorva_set_slide_get_image_cnt(data[8] % 8);
    const size_t baseCount = std::min<size_t>((size_t)((data[9] << 8) | data[10]), size - 16);
    gFeed.base = data + 16;
    gFeed.baseCount = baseCount;
    gFeed.stream = data + 16 + baseCount;
    gFeed.streamCount = size - 16 - baseCount;
    const size_t n = (size_t)spi->raw_cols * spi->raw_rows;

    switch (what) {
        case 0: {
            spi->icinfo = ZV_CHIP_ZW4160;
            std::vector<uint8_t> out(std::max<size_t>(n, 1));
            zw4160_SlideVerifyReadImage_X(out.data());
            break;
        }
        case 1:
            spi->icinfo = ZV_CHIP_ZW4160;
            zw4160_SlideEnrollReadImage_X();
            break;
        case 2:
        case 3: {
            spi->icinfo = ZV_CHIP_ZW4180;
            std::vector<uint8_t> buffer(std::max<size_t>(2 * n, 1));
            if (what == 2) {
                zw4180_SlideVerifyReadImage_X(buffer.data());
            } else {
                zw4180_SlideEnrollReadImage_X(buffer.data());
            }
            break;
        }
        case 4: {
            std::vector<uint8_t> frame(std::max<size_t>(2 * n, 1));
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = Next();
            AppFastModeDataConvent(frame.data());
            break;
        }
        case 5: {
            spi->icinfo = ZV_CHIP_ZW4170;
            const ST_ZvFactordValue c{(int8_t)data[11], (int8_t)data[12], (int8_t)data[13], (int8_t)data[14],
                                      512,              512,              data[15]};
            SetFactordValue(&c);
            std::vector<uint8_t> base(2 * (size_t)ZV_ZW4170_MAX_PIXELS, 0);
            std::memcpy(base.data(), gFeed.base, std::min(baseCount, base.size()));
            SetBaseImage(base.data());
            std::vector<uint8_t> frame(std::max<size_t>(2 * n, 1));
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = Next();
            App_Zorva_Base_Process(frame.data());
            Fix_agc_switch(data[3], data[8]);
            break;
        }
    }
    if (gFeed.starts != gFeed.ends) {
        std::fprintf(stderr, "read started %d times, ended %d times\n", gFeed.starts, gFeed.ends);
        std::abort();
    }
    zorva_DestroyImage();
    return 0;
}
