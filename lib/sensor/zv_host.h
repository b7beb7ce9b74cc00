// Host transport callbacks: the nine functions through which everything the
// library sends to or reads from a sensor chip passes. Each slot is null
// until a host registers it; registering null unregisters. Users of a slot
// read it at the moment of the call and answer an error code when it is
// null: the library never calls through a null slot.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"

extern "C" {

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

// HostDelay(count) when registered, else nothing.
// HostSpiWrite's result; ZV_SENSOR_ERR_NO_TRANSPORT when it is not registered.
// HostSpiWriteRead's result; ZV_SENSOR_ERR_NO_TRANSPORT when it is not registered.
int32_t ZvSpiWriteRead(uint8_t* buffer, uint16_t length);
// The log channel's millisecond clock, 0 when none is registered.

}  // extern "C"
