// A simulated sensor driver: answers the engine's private control codes on a
// device handle and records every code it receives, so tests and the host can
// see what the adapter told the sensor.
#pragma once

#include <cstdint>
#include <vector>

#include "core/zv_export.h"
#include "platform/zv_winbio.h"

// The private control codes (device type 0x44, buffered, any access), under
// the driver's own names: the engine's side defines its names as macros.
enum : uint32_t {
    ZV_SIM_IOCTL_SENSOR_SIZE = 0x442018,   // out: u8 width, u8 height
    ZV_SIM_IOCTL_APP_LOCK = 0x442404,      // in: 1 byte, stored record count
    ZV_SIM_IOCTL_APP_UNLOCK = 0x442408,    // in: 1 byte, 0
    ZV_SIM_IOCTL_APP_MATCH_OK = 0x442414,  // no buffers
};

struct ZvSimDriverCall {
    uint32_t code;
    std::vector<uint8_t> input;
};

class ZV_EXPORT ZvSimDriver {
public:
    ZvSimDriver(uint8_t width, uint8_t height);
    ~ZvSimDriver();
    ZvSimDriver(const ZvSimDriver&) = delete;
    ZvSimDriver& operator=(const ZvSimDriver&) = delete;

    HANDLE handle() const { return handle_; }
    // Every later call with this code fails with the given error code (0
    // lets it succeed again).
    void FailCode(uint32_t code, uint32_t error);
    const std::vector<ZvSimDriverCall>& calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    bool locked() const { return locked_; }
    uint32_t matchCount() const { return matchCount_; }

    bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned);

private:
    HANDLE handle_;
    uint8_t width_, height_;
    std::vector<ZvSimDriverCall> calls_;
    std::vector<std::pair<uint32_t, uint32_t>> failing_;
    bool locked_ = false;
    uint32_t matchCount_ = 0;
};
