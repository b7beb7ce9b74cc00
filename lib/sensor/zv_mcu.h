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
#pragma once

#include <cstdint>

#include "core/zv_export.h"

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

// 0 ready, non-zero busy. Chips 1, 7: HostMcuBusy (-1 when missing);
// chips 2, 3: ready only when status 0x8510 reads A5 5A, else 1.
ZV_EXPORT int32_t zorva_fp_sensor_get_mcu_busy(void);
// Chips 1, 7: register 0x1D as it comes (1 = finger present in this
// library); chips 2, 3: 0 when status 0x850E byte 7 is 1 (finger), else 1.
ZV_EXPORT int32_t zorva_fp_sensor_get_finger_state(void);
// Chip 1: register 0x1D; chips 2, 3: query message, delay, read-back (255
// when the query could not be sent or read back); chip 7: -1.
ZV_EXPORT int32_t zorva_fp_sensor_query_finger_state(void);

ZV_EXPORT int32_t zorva_fp_sensor_mcu_cmd_6b(void);
ZV_EXPORT int32_t zorva_fp_sensor_mcu_cmd_6e(void);  // chip 7: -1
ZV_EXPORT int32_t zorva_fp_sensor_mcu_cmd_6c(void);
ZV_EXPORT int32_t zorva_fp_sensor_finger_detect_start(void);  // chips 9, 10: -1
ZV_EXPORT uint8_t zorva_fp_sensor_write_state_check_mode(uint8_t mode);
ZV_EXPORT uint8_t zorva_fp_sensor_read_state_check_mode(void);
ZV_EXPORT int32_t zorva_fp_sensor_set_imagebit_8bit(void);
ZV_EXPORT int32_t zorva_fp_sensor_set_imagebit_16bit(void);
ZV_EXPORT int32_t zorva_fp_sensor_set_imagebit_10bit(void);   // chip 7 only, else -1
ZV_EXPORT int32_t zorva_fp_sensor_set_imagebit_zw4140(void);  // chip 4 only, else -1
ZV_EXPORT int32_t zorva_fp_sensor_read_imagebit(void);
ZV_EXPORT int32_t zorva_fp_sensor_write_interrupt_mode(uint8_t mode);  // chip 7: -1
ZV_EXPORT uint8_t zorva_fp_GetInterruptMode(void);                      // chip 7: 255

// ZW4170 (chip 7) only; every other index -1 (255 for byte results).
ZV_EXPORT int32_t zorva_fp_sensor_get_wake_state(void);
ZV_EXPORT int32_t zorva_fp_sensor_set_agc_fix_switch(uint8_t enable);
ZV_EXPORT int32_t zorva_fp_sensor_set_detect_mode_6(void);
ZV_EXPORT int32_t zorva_fp_sensor_mcu_cmd_90(uint8_t enable);
ZV_EXPORT uint8_t zorva_fp_sensor_mcu_cmd_73(void);
ZV_EXPORT uint8_t zorva_fp_sensor_send_70(void);
ZV_EXPORT int32_t zorva_fp_sensor_get_FW_Workstate(void);
ZV_EXPORT uint8_t zorva_fp_sensor_get_Block_Num(void);
// Registers 0x03..0x0C into values[0..9]; 10 on success, the transfer's
// non-zero result, -2 without the transport, -1 for a null array or no memory.
ZV_EXPORT int32_t zorva_fp_sensor_read_wb_csv_info(uint8_t* values);
ZV_EXPORT int32_t zorva_fp_sensor_fix_mode_set_value(uint8_t agc1, uint8_t agc2, uint8_t agc3, uint8_t agc4,
                                                     int32_t dac1, int32_t dac2);
ZV_EXPORT void zorva_fp_sensor_dump_agc_values(void);
ZV_EXPORT uint8_t zorva_fp_sensor_Set_Force_Wake_EN(uint8_t enable);

// Chip 1 and the mailbox chips send the mode; every chip records it in the
// SPI instance's interruptMode. Chip 7 and invalid indexes: -1.
ZV_EXPORT int32_t zorva_fp_SetMcuInterrupMode(uint8_t mode);
// Busy check first (255 when busy), then the image mode read.
ZV_EXPORT uint8_t zorva_fp_sensor_get_imagebit(void);
ZV_EXPORT uint8_t zorva_fp_sensor_get_mcu_state_check_mode(void);
ZV_EXPORT uint8_t zorva_fp_sensor_set_mcu_state_check_mode(uint8_t mode);

// Busy check (-1 when busy, imagebit unchanged), the mode frame of the chip,
// then imagebit = bit whatever the transfer answered; 0.
int32_t SetImageBit(uint8_t bit);

// ZV_FINGER_* outcomes. Waits through HostDelay only; the busy poll is
// bounded by ZV_FINGER_DETECT_POLLS. Chips without an MCU: 0.
ZV_EXPORT uint8_t zorva_fp_sensor_finger_detect(void);
// ZV_FINGER_ON, ZV_FINGER_OFF or ZV_FINGER_MCU_BUSY (also for an unreadable
// state); chips without an MCU: 0.
ZV_EXPORT uint8_t zorva_fp_sensor_factory_finger_detect(void);

}  // extern "C"
