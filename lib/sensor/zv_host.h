// Host transport callbacks: the nine functions through which everything the
// library sends to or reads from a sensor chip passes. Each slot is null
// until a host registers it; registering null unregisters. Users of a slot
// read it at the moment of the call and answer an error code when it is
// null: the library never calls through a null slot.
#pragma once

#include <cstdint>

#include "core/zv_export.h"

extern "C" {

typedef void (*ZvHostReadImageBaseFn)(uint8_t* baseBuffer, uint16_t* length);
typedef void (*ZvHostNotifyFn)(void);
typedef int32_t (*ZvHostReadImageFn)(uint8_t* buffer, uint32_t frameIndex);
typedef int32_t (*ZvHostSpiWriteFn)(const uint8_t* frame, uint16_t length);
// The library passes one buffer as tx and rx: the reply overwrites the request.
typedef int32_t (*ZvHostSpiWriteReadFn)(uint8_t* tx, uint8_t* rx, uint16_t length);
typedef int32_t (*ZvHostMcuBusyFn)(uint8_t chipIndex);  // 0 ready, non-zero busy
typedef void (*ZvHostDelayFn)(uint32_t count);

typedef struct ST_ZvHostCallbacks {
    ZvHostReadImageBaseFn HostReadImageBase;
    ZvHostNotifyFn HostImageReadStart;
    ZvHostReadImageFn HostReadImage;
    ZvHostSpiWriteFn HostSpiWrite;
    ZvHostSpiWriteReadFn HostSpiWriteRead;
    ZvHostNotifyFn HostImageReadEnd;
    ZvHostMcuBusyFn HostMcuBusy;
    ZvHostDelayFn HostDelay;
    ZvHostNotifyFn HostReadPrepare;
} ST_ZvHostCallbacks;

// The slots live for the process; resource creation and destruction leave
// them alone.
extern ST_ZvHostCallbacks ZvHostCallbacks;

// Result of a transport-level function whose callback is not registered.
constexpr int32_t ZV_SENSOR_ERR_NO_TRANSPORT = -2;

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
// HostSpiWrite's result; ZV_SENSOR_ERR_NO_TRANSPORT when it is not registered.
ZV_EXPORT int32_t zorva_spi_write(const uint8_t* frame, uint16_t length);
// HostSpiWriteRead's result; ZV_SENSOR_ERR_NO_TRANSPORT when it is not registered.
int32_t ZvSpiWriteRead(uint8_t* buffer, uint16_t length);
// The log channel's millisecond clock, 0 when none is registered.
ZV_EXPORT int32_t zorva_get_time_ms(void);

}  // extern "C"
