// The API's reach into the sensor-side records and its sensor entries.
#include "api/zv_api_sensor.h"

#include "api/zv_api_state.h"
#include "core/zv_log.h"

namespace {
uint8_t gApiChip = 0;
}

void ZvApiSensorSetChip(uint8_t chip) { gApiChip = chip; }
uint8_t ZvApiSensorChip(void) { return gApiChip; }
void ZvApiSensorSetGeometry(uint8_t, uint8_t) {}
void ZvApiSensorSetTransferBytesMax(uint32_t) {}
void ZvApiSlideSetRescanCnt(uint8_t) {}
void ZvApiSlideSetEnrollEn(uint8_t) {}
void ZvApiSlideSetEnrollOption(uint8_t) {}
void ZvApiSlideSetGetImageCnt(uint8_t) {}
bool ZvApiSensorCreate(void) { return true; }
void ZvApiSensorDestroy(void) {}

extern "C" {

int32_t zorva_SetImageBit(uint8_t bit) {
    ZV_LOG(ZV_LOG_TRACE, "zorvanite-lib:zorva_SetImageBit: %d\n", bit);
    if (gZorvaConfigInfo != nullptr) gZorvaConfigInfo->sensorImageBit = bit;
    return -1;
}
uint8_t zorva_SetMcuStateCheckMode(uint8_t) { return 255; }
uint8_t zorva_GetMcuStateCheckMode(void) { return 255; }
uint8_t zorva_ReadMcuStateCheckMode(void) { return 255; }
uint8_t zorva_FingerDetect(void) { return 255; }
uint8_t zorva_FactoryFingerDetect(void) { return 255; }
uint8_t zorva_GetImageBit(void) { return 255; }
uint8_t zorva_GetMcuInterruptMode(void) { return 255; }
void zorva_set_image_adjust(uint8_t) {}
void zorva_SetSensorParamB(uint8_t) {}
void zorva_SetSensorParamC(uint8_t) {}
void zorva_SetSpiParamA(uint8_t) {}
void zorva_InitStandardDeviationThr(uint32_t) {}
void zorva_SetEmptyFrameLimit(uint8_t) {}
int32_t zorva_GetSensorImageBuff(uint8_t*, uint16_t, uint8_t) { return -1; }
uint8_t zorva_GetSensorImageNum(uint8_t* count) {
    if (count != nullptr) *count = 0;
    return 0;
}
void zorva_SetReadImageCallback(zorva_read_image_cb) {}
void zorva_SetSpiWriteCallback(zorva_spi_write_cb) {}
void zorva_SetSpiWriteReadCallback(zorva_spi_write_read_cb) {}
void zorva_SetDelayCallback(zorva_delay_cb) {}
void zorva_SetMcuBusyCallback(zorva_mcu_busy_cb) {}
void zorva_SetReadPrepareCallback(zorva_notify_cb) {}
void zorva_SetImageReadStartCallback(zorva_notify_cb) {}
void zorva_SetImageReadEndCallback(zorva_notify_cb) {}
void zorva_SetReadImageBaseCallback(zorva_read_image_base_cb) {}
int32_t zorva_GetSpiInputBuffer(uint8_t* buffer, uint16_t) {
    if (buffer == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:input buffer = NULL\n");
        return -1;
    }
    return 0;
}
uint8_t zorva_GetDumpImageIndex(uint8_t* buf, uint32_t) {
    if (buf == nullptr) return 0;
    return 0;
}

}  // extern "C"
