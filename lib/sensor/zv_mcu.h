// Sensor MCU commands and finger detection. Every command reads the SPI
// instance's chip index on each call:
//   chips 1 and 7  direct MCU frames (11 EE writes, 10 EF reads);
//   chips 2 and 3  mailbox messages through the bridge, status from 0x85xx;
//   chips 4..6, 8..12  no MCU: nothing is sent, the answer is 0;
//   chip 0, indexes above 12 or no SPI instance: -1 (255 for byte results).
// Rows below that name other chips override this.
//
// Transport outcomes: a write answers the transport result (0 success). A
// missing callback answers ZV_SENSOR_ERR_NO_TRANSPORT (-2) from i32 functions
// and 255 from byte functions. A register read answers the register byte,
// or 255 when its transfer failed.
//
// The library waits only through the host's HostDelay.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"

extern "C" {

// Outcomes of the two finger detections.
enum : uint8_t {
    ZV_FINGER_ON = 0,
    ZV_FINGER_OFF = 1,
    ZV_FINGER_MCU_BUSY = 2,  // also: no valid answer
    ZV_FINGER_FORCE_WAKE = 3,
};

// Busy polls of the finger detection before it gives up.
constexpr int32_t ZV_FINGER_DETECT_POLLS = 20;

// Busy check (-1 when busy, imagebit unchanged), the mode frame of the chip,
// then imagebit = bit whatever the transfer answered; 0.
int32_t SetImageBit(uint8_t bit);

}  // extern "C"
