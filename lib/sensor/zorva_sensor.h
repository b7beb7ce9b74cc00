/*
 * Public interface of the library's sensor side: the host transport
 * callbacks, the SPI and sensor instances, register frames, MCU commands,
 * the saved-image list and the chip readers, every one exported from the
 * library's shared form. Plain C, usable from C and C++; the records behind
 * the instance pointers are the library's own.
 */
#ifndef ZORVA_SENSOR_H
#define ZORVA_SENSOR_H

#include <stdint.h>

#include "core/zv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ST_ZvSpiObj ST_ZvSpiObj;
typedef struct ST_ZvSlideEnrollInstance ST_ZvSlideEnrollInstance;
typedef struct ST_ZvFactordValue ST_ZvFactordValue;

/* Host transport callbacks (see sensor/zv_host.h for their rules).
 * ZvHostReadImageBaseFn gets the SPI instance's base buffer of 25,600 bytes
 * (ZV_SPI_FRAME_BUF_SIZE) with *length set to 25,600: it writes at most that
 * many bytes (base image, then tuning bytes) and stores the base image's
 * length; a length above 25,600 is refused (the read answers -1).
 * ZvHostReadImageFn writes the raw frame, raw_cols x raw_rows bytes. */
typedef void (*ZvHostReadImageBaseFn)(uint8_t* baseBuffer, uint16_t* length);
typedef void (*ZvHostNotifyFn)(void);
typedef int32_t (*ZvHostReadImageFn)(uint8_t* buffer, uint32_t frameIndex);
typedef int32_t (*ZvHostSpiWriteFn)(const uint8_t* frame, uint16_t length);
// The library passes one buffer as tx and rx: the reply overwrites the request.
typedef int32_t (*ZvHostSpiWriteReadFn)(uint8_t* tx, uint8_t* rx, uint16_t length);
typedef int32_t (*ZvHostMcuBusyFn)(uint8_t chipIndex);  // 0 ready, non-zero busy
typedef void (*ZvHostDelayFn)(uint32_t count);

/* ---- Host transport callbacks (zv_host.h) ---- */

ZV_EXPORT void zorva_register_read_image(ZvHostReadImageFn fn);
ZV_EXPORT void zorva_register_spi_write(ZvHostSpiWriteFn fn);
ZV_EXPORT void zorva_register_spi_write_read(ZvHostSpiWriteReadFn fn);
ZV_EXPORT void zorva_register_delay(ZvHostDelayFn fn);
ZV_EXPORT void zorva_register_mcu_busy(ZvHostMcuBusyFn fn);
ZV_EXPORT void zorva_register_read_prepare(ZvHostNotifyFn fn);
ZV_EXPORT void zorva_register_image_read_start(ZvHostNotifyFn fn);
ZV_EXPORT void zorva_register_image_read_end(ZvHostNotifyFn fn);
ZV_EXPORT void zorva_register_read_image_base(ZvHostReadImageBaseFn fn);

// HostDelay(count) when registered, else nothing.
ZV_EXPORT void zorva_delay(uint32_t count);
ZV_EXPORT int32_t zorva_spi_write(const uint8_t* frame, uint16_t length);
ZV_EXPORT int32_t zorva_get_time_ms(void);

/* ---- SPI, sensor and slide-enrolment instances (zv_spi.h) ---- */

// Creation and release. A creation releases the existing record first and
// answers the new one, or null (nothing left behind) when memory is short.
ZV_EXPORT ST_ZvSpiObj* zorva_create_spi_instance(void);
ZV_EXPORT ST_ZvSpiObj* zorva_get_spi_instance(void);
ZV_EXPORT void zorva_destroy_spi_instance(void);
ZV_EXPORT void zorva_destroy_spi_resource(void);  // instance, then the saved-image list
ZV_EXPORT ST_ZvSlideEnrollInstance* zorva_create_slide_enroll_instance(void);
ZV_EXPORT void zorva_destroy_slide_enroll_instance(void);
ZV_EXPORT void zorva_destroy_sensor_instance(void);

// SPI instance fields.
ZV_EXPORT void zorva_set_imagebit(int32_t imagebit);
ZV_EXPORT void zorva_set_interrupt_mode(int32_t mode);
ZV_EXPORT void zorva_set_raw_cols(uint8_t cols);
ZV_EXPORT void zorva_set_raw_rows(uint8_t rows);
ZV_EXPORT void zorva_set_image_cols(uint8_t cols);
ZV_EXPORT void zorva_set_image_rows(uint8_t rows);
// Values above ZV_TRANSFER_BYTES_LIMIT are clamped to it and 0 becomes 1, so
// no chunk can overrun the transfer buffer or divide by zero. Answers the
// value stored (0 when there is no instance).
ZV_EXPORT uint32_t zorva_set_transfer_bytes_max(uint32_t n);
ZV_EXPORT void zorva_set_icinfo(uint8_t icinfo);
ZV_EXPORT void zorva_set_image_adjust(uint8_t value);
ZV_EXPORT void zorva_set_spi_param_a(uint8_t value);
ZV_EXPORT void zorva_set_spi_param_b(uint8_t value);
ZV_EXPORT ST_ZvSpiObj* zorva_get_spi_object(void);

// Tuning values (answer 0).
ZV_EXPORT int32_t zorva_set_zw4150x_scan_time(int32_t times);
ZV_EXPORT int32_t zorva_set_zw4160_filter_thr(float thr);  // kept only within 0.35..0.4
ZV_EXPORT int32_t zorva_set_sensor_flag(uint8_t flag);

// Slide-enrol instance fields.
ZV_EXPORT void zorva_set_slide_enroll_enable(uint8_t value);
ZV_EXPORT void zorva_set_slide_enroll_option(uint8_t value);
ZV_EXPORT void zorva_set_slide_get_image_cnt(uint8_t value);
ZV_EXPORT void zorva_set_slide_rescan_cnt(uint8_t value);
ZV_EXPORT void zorva_set_standard_deviation_thr(uint32_t value);
ZV_EXPORT void zorva_set_empty_frame_limit(uint8_t value);
ZV_EXPORT ST_ZvSlideEnrollInstance* zorva_get_slide_enroll_object(void);

// Sensor instance fields.
ZV_EXPORT void zorva_set_sensor_instance_size(uint8_t cols, uint8_t rows);
ZV_EXPORT void zorva_set_sensor_param_b(uint8_t value);
ZV_EXPORT void zorva_set_sensor_param_c(uint8_t value);

// Sizing rule: the ZW4140 at 56 x 56 reads a 64 x 80 frame and cuts the
// 56 x 56 region from it; at other sizes raw and region are the same. Every
// other chip takes only the raw size.
ZV_EXPORT void zorva_set_sensor_size(uint8_t cols, uint8_t rows);

/* ---- Register access frames (zv_regframe.h) ---- */

// First set: the transport result (0 success), ZV_SENSOR_ERR_NO_TRANSPORT
// when the callback is missing, -1 for a null value pointer.
ZV_EXPORT int32_t zorva_write_reg8(uint8_t reg, uint8_t value);
ZV_EXPORT int32_t zorva_read_reg8(uint8_t reg, uint8_t* value);
ZV_EXPORT int32_t zorva_read_reg8_wait(uint8_t reg, uint8_t* value);
ZV_EXPORT int32_t zorva_write_reg16(uint16_t addr, uint16_t value);
ZV_EXPORT int32_t zorva_read_reg16(uint16_t addr, uint16_t* value);
// Mailbox message 10 EF reg value, then the kick when the first frame
// succeeded; the result of the last frame sent.
ZV_EXPORT int32_t zorva_mcu_mailbox_write(uint8_t reg, uint8_t value);
ZV_EXPORT int32_t zorva_spi_send_70(void);

// Second set: the same frames with a byte result: 0 on success or a positive
// transport result, 252 on a negative one or a missing callback.
ZV_EXPORT uint8_t zorva_read_reg8_ex(uint8_t reg, uint8_t* value);
ZV_EXPORT uint8_t zorva_write_reg8_ex(uint8_t reg, uint8_t value);
ZV_EXPORT uint8_t zorva_read_reg16_ex(uint16_t addr, uint16_t* value);
ZV_EXPORT uint8_t zorva_write_reg16_ex(uint16_t addr, uint16_t value);
ZV_EXPORT uint8_t zorva_mcu_mailbox_write_ex(uint8_t reg, uint8_t value);

/* ---- Sensor MCU commands and finger detection (zv_mcu.h) ---- */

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

// ZV_FINGER_* outcomes. Waits through HostDelay only; the busy poll is
// bounded by ZV_FINGER_DETECT_POLLS. Chips without an MCU: 0.
ZV_EXPORT uint8_t zorva_fp_sensor_finger_detect(void);
// ZV_FINGER_ON, ZV_FINGER_OFF or ZV_FINGER_MCU_BUSY (also for an unreadable
// state); chips without an MCU: 0.
ZV_EXPORT uint8_t zorva_fp_sensor_factory_finger_detect(void);

/* ---- Saved-image list (zv_image_save.h) ---- */

// Appends a copy of raw_cols x raw_rows bytes of `image` (the SPI instance's
// raw size; nothing is saved without an instance or with a null image).
ZV_EXPORT void zorva_SaveImage(const uint8_t* image);
ZV_EXPORT void zorva_DestroyImage(void);
// Copies `length` bytes of the frame numbered `index` into `out`; copies
// nothing when no frame carries the number, its buffer is missing, `out` is
// null or `length` exceeds the saved frame.
ZV_EXPORT void zorva_get_sensor_image_buff(uint8_t* out, uint16_t length, uint8_t index);
ZV_EXPORT void zorva_delete_sensor_image_buff(uint8_t index);
ZV_EXPORT void zorva_set_sensor_image_invalid(uint8_t index);
ZV_EXPORT void zorva_delete_invalid_sensor_image(void);
// The last node's number (also stored in *count when count is not null).
ZV_EXPORT uint8_t zorva_get_sensor_image_num(uint8_t* count);
// Writes the nodes' saveIndex values in list order and answers their number;
// `indexes` must hold 255 entries, and no more than 255 are written.
ZV_EXPORT uint8_t zorva_get_sensor_image_index(uint8_t* indexes);

/* ---- Slide read loops and host-forwarded readers (zv_slide.h) ---- */

// Sizes: W x H is the SPI instance's raw frame (raw_cols x raw_rows; the
// ZW4140 at 56 x 56 reads a 64 x 80 frame). The one-image read
// zorva_fp_sensor_read_image and its checked form and size query are
// declared in zorva_api.h with the bytes each chip and image mode writes.
// Every read below also has a _checked form that takes the buffer's
// capacity in bytes and answers -1, before anything is sent to the chip,
// the host is called or the buffer is written, when the capacity is below
// what the read uses.

// Forwarded readers: HostReadImage(buffer, frameIndex), or -1 without it.
// The host writes W x H bytes. The checked forms also answer -1 without an
// SPI instance (no frame size to check against).
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4160_image(uint8_t* buffer, uint32_t frameIndex);  // chips 6, 11
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4180_image(uint8_t* buffer, uint32_t frameIndex);  // chip 8
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4190_image(uint8_t* buffer, uint32_t frameIndex);  // chips 9, 10
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4230_image(uint8_t* buffer, uint32_t frameIndex);  // chip 12
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4160_image_checked(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex);
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4180_image_checked(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex);
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4190_image_checked(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex);
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4230_image_checked(uint8_t* buffer, uint32_t capacity, uint32_t frameIndex);
// Their buffer-only twins: frame index 0.
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4160_image_single(uint8_t* buffer);
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4180_image_single(uint8_t* buffer);
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4190_image_single(uint8_t* buffer);
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4230_image_single(uint8_t* buffer);

// Slide read loops; `buffer` receives each frame in turn: W x H bytes for
// the ZW4160 to ZW4230 loops, the ZW4140 reader's bytes for the ZW4140
// loops (W x H in 8-bit mode, 2 x W x H in 16-bit and 10-bit modes: 10,240
// at 56 x 56; W x H in any other mode).
// 0 or the last frame's result; -1 on a missing callback or a frame that
// aborts the loop.
ZV_EXPORT int32_t zw4140_SlideEnrollReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4140_SlideVerifyReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4160_SlideEnrollReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4160_SlideVerifyReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4180_SlideEnrollReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4180_SlideVerifyReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4190_SlideEnrollReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4190_SlideVerifyReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4230_SlideEnrollReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4140_SlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zw4140_SlideVerifyReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zw4160_SlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zw4160_SlideVerifyReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zw4180_SlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zw4180_SlideVerifyReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zw4190_SlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zw4190_SlideVerifyReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zw4230_SlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity);

/* ---- ZW4140 readers (zv_zw4140.h) ---- */

// One image into `buffer`, averaged over up to three frames. It uses the
// image length of `buffer`: W x H bytes in 8-bit mode, 2 x W x H in 16-bit
// and 10-bit modes, W x H in any other mode (the W x H image, the base
// copied whole for a base length of 1, the buffer copied back whole for a
// base length of 0); at most 5,120 pixels,
// so 10,240 bytes. The caller sends the start and the base first. 0, or -1
// without HostReadImageBase, for a base length that is neither 0, 1 nor the
// image length, or a geometry the work buffers cannot hold. `frameIndex` is
// not used.
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4140_image(uint8_t* buffer, uint32_t frameIndex);
ZV_EXPORT int32_t zorva_fp_sensor_read_zw4140_image_checked(uint8_t* buffer, uint32_t capacity);
// The touch read: start, base, one image, end (the same bytes of `buffer`).
// 0 or the reader's result; -1 on a missing callback. The checked form
// refuses a small buffer before the start is sent.
ZV_EXPORT int32_t zw4140_NoneSlideEnrollReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zw4140_NoneSlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity);
// Extended forms: a series of frames judged one by one into the saved-image
// list (enrolment), or one frame into `out` (image_cols x image_rows bytes)
// and the list (verify). 0, or -1 on a missing callback, memory or geometry.
ZV_EXPORT int32_t zw4140_SlideEnrollReadImage_X(void);
ZV_EXPORT int32_t zw4140_SlideVerifyReadImage_X(uint8_t* out);

/* ---- ZW4170 base-image and gain compensation (zv_zw4170.h) ---- */

// Copies the calibration (nothing for a null record).
ZV_EXPORT void SetFactordValue(const ST_ZvFactordValue* value);
ZV_EXPORT void SetBaseImage(const uint8_t* data);
ZV_EXPORT int32_t App_Zorva_Base_Process(uint8_t* frame);
ZV_EXPORT int32_t Fix_agc_value(uint8_t steps);
ZV_EXPORT int32_t Fix_agc_switch(uint8_t enable, uint8_t steps);

// Unpacks a frame sent in image mode 2 (four 12-bit pixels in six bytes) in
// place into raw_cols x raw_rows big-endian 16-bit samples; the buffer must
// hold 2 bytes per pixel. 0 unpacked; 1 left untouched (image mode not 2);
// -1 refused (null frame, no SPI instance, more than ZV_ZW4170_MAX_PIXELS
// pixels, no memory).
ZV_EXPORT int32_t AppFastModeDataConvent(uint8_t* frame);

/* ---- ZW4160 and ZW4180 readers (zv_raw_readers.h) ---- */

// ZW4160: reads up to imgCnt frames (base tuning byte, at most the slide
// get-image count) into the saved-image list, keeping those whose statistic
// reaches the threshold and stopping after three weak ones in a row. 0, or
// -1 on a missing callback or a refused size.
ZV_EXPORT int32_t zw4160_SlideEnrollReadImage_X(void);
// ZW4160: one frame; the raw_cols x raw_rows image goes to `out` (which must
// hold that many bytes) and to the saved-image list. 0, or -1 on a null
// `out`, a missing callback or a refused size.
ZV_EXPORT int32_t zw4160_SlideVerifyReadImage_X(uint8_t* out);

// ZW4180: one frame into `buffer`, which must hold the frame's 2 x
// raw_cols x raw_rows bytes: it receives the raw frame, and on the full path
// the 8-bit image at its start. The enrolment form keeps the image in the
// saved-image list when its statistic reaches the threshold, the verify
// form always. 0 (also for a base length of 0 or 1, which leave the raw
// frame or the base in `buffer`), or -1 on a null buffer, a missing callback
// or a refused size.
ZV_EXPORT int32_t zw4180_SlideEnrollReadImage_X(uint8_t* buffer);
ZV_EXPORT int32_t zw4180_SlideVerifyReadImage_X(uint8_t* buffer);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* ZORVA_SENSOR_H */
