/*
 * Keeps the host's transport callbacks in one global table and wraps the delay, the two SPI
 * transfers and the log clock for callers. A host fills the slots through the register functions.
 * The table starts zeroed, so before registration the SPI wrappers answer an error code and the
 * delay returns at once.
 */
#include "sensor/zv_host.h"

#include "core/zv_log.h"

extern "C" {

ST_ZvHostCallbacks ZvHostCallbacks = {};

void zorva_register_read_image(ZvHostReadImageFn fn) { ZvHostCallbacks.HostReadImage = fn; }
void zorva_register_spi_write(ZvHostSpiWriteFn fn) { ZvHostCallbacks.HostSpiWrite = fn; }
void zorva_register_spi_write_read(ZvHostSpiWriteReadFn fn) { ZvHostCallbacks.HostSpiWriteRead = fn; }
void zorva_register_delay(ZvHostDelayFn fn) { ZvHostCallbacks.HostDelay = fn; }
void zorva_register_mcu_busy(ZvHostMcuBusyFn fn) { ZvHostCallbacks.HostMcuBusy = fn; }
void zorva_register_read_prepare(ZvHostNotifyFn fn) { ZvHostCallbacks.HostReadPrepare = fn; }
void zorva_register_image_read_start(ZvHostNotifyFn fn) { ZvHostCallbacks.HostImageReadStart = fn; }
void zorva_register_image_read_end(ZvHostNotifyFn fn) { ZvHostCallbacks.HostImageReadEnd = fn; }
void zorva_register_read_image_base(ZvHostReadImageBaseFn fn) { ZvHostCallbacks.HostReadImageBase = fn; }

void zorva_delay(uint32_t count) {
    // The slot is copied to a local, so the pointer tested is the pointer called.
    ZvHostDelayFn fn = ZvHostCallbacks.HostDelay;
    if (fn != nullptr) fn(count);
}

int32_t zorva_spi_write(const uint8_t* frame, uint16_t length) {
    ZvHostSpiWriteFn fn = ZvHostCallbacks.HostSpiWrite;
    return fn != nullptr ? fn(frame, length) : ZV_SENSOR_ERR_NO_TRANSPORT;
}

int32_t ZvSpiWriteRead(uint8_t* buffer, uint16_t length) {
    ZvHostSpiWriteReadFn fn = ZvHostCallbacks.HostSpiWriteRead;
    // One buffer serves as both arguments, so the host callback must cope with complete overlap.
    return fn != nullptr ? fn(buffer, buffer, length) : ZV_SENSOR_ERR_NO_TRANSPORT;
}

int32_t zorva_get_time_ms(void) {
    ZvGetTimeMsFn clock = gGetTimeMs;
    return clock != nullptr ? clock() : 0;
}

}  // extern "C"
