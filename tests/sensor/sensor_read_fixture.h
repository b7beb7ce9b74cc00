// Shared set-up of the image-read tests: the sensor records, a simulated chip
// registered as the host transport, and frames whose statistic is chosen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/zv_sensor_sim.h"
#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_spi.h"
#include "support/sensor_sim_host.h"

namespace zvtest {

class SensorReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(zorva_create_spi_instance(), nullptr);
        ASSERT_NE(zorva_create_slide_enroll_instance(), nullptr);
    }
    void TearDown() override {
        UnregisterSensorTransport();
        zorva_destroy_spi_resource();
        zorva_destroy_slide_enroll_instance();
    }
    // A fresh simulated chip `chip` with a raw frame of cols x rows, registered.
    static void UseChip(uint8_t chip, uint8_t cols, uint8_t rows, int32_t imagebit = 1) {
        ZvSimReset(chip);
        zorva_set_icinfo(chip);
        zorva_set_imagebit(imagebit);
        zorva_set_sensor_size(cols, rows);
        RegisterSimulatedSensor();
    }
};

// A cols x rows frame whose central 16 x 16 block has grey-level variance
// d * d (alternating 128 - d and 128 + d); the rest is 128.
inline std::vector<uint8_t> FrameWithSpread(int cols, int rows, int d) {
    std::vector<uint8_t> f((size_t)cols * rows, 128);
    const int top = (rows - 16) / 2, left = (cols - 16) / 2;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) f[(size_t)(top + r) * cols + left + c] = (uint8_t)((r + c) % 2 ? 128 + d : 128 - d);
    return f;
}

// Frames one after the other, for ZvSimLoadBurst8.
inline std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

inline uint8_t SavedCount() {
    uint8_t n = 0;
    return zorva_get_sensor_image_num(&n);
}

}  // namespace zvtest
