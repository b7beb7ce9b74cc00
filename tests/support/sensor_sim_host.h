// Registers the simulated sensor as the library's host transport.
#pragma once

#include "platform/zv_sensor_sim.h"
#include "sensor/zv_host.h"

namespace zvtest {

// Fetches the simulator's callback set once and hands its members over one by one, since each hook
// has its own register function.
inline void RegisterSimulatedSensor() {
    const ZvSimCallbackSet s = ZvSimCallbacks();
    zorva_register_read_image_base(s.ReadImageBase);
    zorva_register_image_read_start(s.ImageReadStart);
    zorva_register_read_image(s.ReadImage);
    zorva_register_spi_write(s.SpiWrite);
    zorva_register_spi_write_read(s.SpiWriteRead);
    zorva_register_image_read_end(s.ImageReadEnd);
    zorva_register_mcu_busy(s.McuBusy);
    zorva_register_delay(s.Delay);
    zorva_register_read_prepare(s.ReadPrepare);
}

// Overwrites the whole table with a fresh one, so host callbacks set by other means are dropped
// too.
inline void UnregisterSensorTransport() { ZvHostCallbacks = ST_ZvHostCallbacks{}; }

}  // namespace zvtest
