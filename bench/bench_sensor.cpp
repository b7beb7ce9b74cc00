// Sensor image reads over an in-process transport that answers at once, so
// what is measured is the library's own work per image: chunk frames and
// copies, check bytes and inversion (ZW4170, 96 x 96), the ZW4140 base
// subtraction and stretch (64 x 80 frames at the 56 x 56 setting), and a
// slide loop of host-delivered frames (judged, 20 kept).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_read.h"
#include "sensor/zv_slide.h"
#include "sensor/zv_spi.h"

namespace {

std::vector<uint8_t> gFrame;  // what the "chip" sends

// Address reads (chips 1, 7): check bytes, then the frame's bytes from the address.
int32_t AddressReply(uint8_t* tx, uint8_t* rx, uint16_t length) {
    const uint32_t addr = (uint32_t)((tx[2] << 8) | tx[3]) - 0x3400, count = (uint32_t)((tx[4] << 8) | tx[5]);
    rx[6] = (uint8_t)((tx[3]) ^ (count >> 8) ^ 0xCF);
    rx[7] = (uint8_t)((count & 0xFF) ^ rx[6]);
    if (addr + count <= gFrame.size() && count + 8u == length) std::memcpy(rx + 8, gFrame.data() + addr, count);
    return 0;
}

// Stream reads (ZW4140): consecutive bytes of the frame, wrapping.
size_t gStreamPos = 0;
int32_t StreamReply(uint8_t*, uint8_t* rx, uint16_t length) {
    for (uint16_t i = 6; i < length; ++i) rx[i] = gFrame[gStreamPos++ % gFrame.size()];
    return 0;
}

std::vector<uint8_t> gBase;
void BaseReply(uint8_t* base, uint16_t* length) {
    std::memcpy(base, gBase.data(), gBase.size());
    *length = (uint16_t)(gBase.size() - 8);
}
void Notify() {}

int32_t ImageReply(uint8_t* buffer, uint32_t frameIndex) {
    std::memcpy(buffer, gFrame.data(), gFrame.size());
    buffer[0] = (uint8_t)frameIndex;
    return 0;
}

void Bring(uint8_t chip, uint8_t cols, uint8_t rows, int32_t imagebit) {
    zorva_create_spi_instance();
    zorva_create_slide_enroll_instance();
    zorva_set_icinfo(chip);
    zorva_set_imagebit(imagebit);
    zorva_set_sensor_size(cols, rows);
}

void Release() {
    ZvHostCallbacks = ST_ZvHostCallbacks{};
    zorva_destroy_spi_resource();
    zorva_destroy_slide_enroll_instance();
}

void BM_ReadImageZw4170(benchmark::State& state) {
    Bring(7, 96, 96, 1);
    zorva_set_transfer_bytes_max(1014);
    gFrame.assign(96 * 96, 0);
    for (size_t i = 0; i < gFrame.size(); ++i) gFrame[i] = (uint8_t)(i * 7);
    zorva_register_spi_write_read(AddressReply);
    std::vector<uint8_t> buf(96 * 96);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()));
        benchmark::ClobberMemory();
    }
    Release();
}
BENCHMARK(BM_ReadImageZw4170);

void BM_Zw4140TouchRead(benchmark::State& state) {
    Bring(4, 56, 56, 0);
    zorva_set_transfer_bytes_max(1014);
    const uint32_t n = 64 * 80;
    gFrame.assign(2 * n, 0);
    gBase.assign(2 * n + 8, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t base = (uint16_t)(3000 + (i * 37) % 500), raw = (uint16_t)(base - (i * 13) % 200);
        gBase[2 * i] = (uint8_t)base;
        gBase[2 * i + 1] = (uint8_t)(base >> 8);
        gFrame[2 * i] = (uint8_t)(raw >> 8);
        gFrame[2 * i + 1] = (uint8_t)raw;
    }
    gBase[2 * n + 3] = 1;
    zorva_register_spi_write_read(StreamReply);
    zorva_register_read_image_base(BaseReply);
    zorva_register_image_read_start(Notify);
    zorva_register_image_read_end(Notify);
    std::vector<uint8_t> buf(2 * n);
    for (auto _ : state) {
        gStreamPos = 0;
        benchmark::DoNotOptimize(zorva_fp_sensor_read_image_checked(buf.data(), (uint32_t)buf.size()));
        benchmark::ClobberMemory();
    }
    Release();
}
BENCHMARK(BM_Zw4140TouchRead);

void BM_SlideLoopHostFrames(benchmark::State& state) {
    Bring(9, 120, 40, 1);
    zorva_set_slide_get_image_cnt(20);
    zorva_set_standard_deviation_thr(0);  // every frame is kept
    gFrame.assign(120 * 40, 0);
    for (size_t i = 0; i < gFrame.size(); ++i) gFrame[i] = (uint8_t)((i % 120) * 2);
    zorva_register_spi_write_read(AddressReply);
    zorva_register_read_image(ImageReply);
    std::vector<uint8_t> buf(120 * 40);
    for (auto _ : state) benchmark::DoNotOptimize(zw4190_SlideEnrollReadImage_checked(buf.data(), (uint32_t)buf.size()));
    zorva_DestroyImage();
    Release();
}
BENCHMARK(BM_SlideLoopHostFrames);

}  // namespace
