// The API's reach into the sensor-side records and its sensor entries.
#include "api/zv_api_sensor.h"

#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "sensor/zv_host.h"
#include "sensor/zv_image_save.h"
#include "sensor/zv_mcu.h"
#include "sensor/zv_spi.h"

// Links the public API to the sensor layer: it writes chip and geometry into the SPI and sensor
// instances, creates and destroys the instances, and passes host settings and callbacks on.
// ZvApiSensorCreate has to succeed before the detect, mode and image-bit calls can reach the
// sensor, since they answer 255 or -1 while zvSpiObj is null. The exported setters report a change
// through ZvSettingChanged before passing a value on, whereas the internal ZvApi functions leave
// that report to their callers.
void ZvApiSensorSetChip(uint8_t chip) {
    if (zvSpiObj != nullptr) zvSpiObj->icinfo = chip;
}

uint8_t ZvApiSensorChip(void) { return zvSpiObj != nullptr ? zvSpiObj->icinfo : 0; }

void ZvApiSensorSetGeometry(uint8_t cols, uint8_t rows) {
    ZvApplySensorSize(zvSpiObj, cols, rows);
    // The sensor instance has its own cols and rows, which must follow the size applied to the SPI
    // instance.
    if (ZvSensorInstance != nullptr) {
        ZvSensorInstance->cols = cols;
        ZvSensorInstance->rows = rows;
    }
}

void ZvApiSensorSetTransferBytesMax(uint32_t n) { zorva_set_transfer_bytes_max(n); }
void ZvApiSlideSetRescanCnt(uint8_t v) { zorva_set_slide_rescan_cnt(v); }
void ZvApiSlideSetEnrollEn(uint8_t v) { zorva_set_slide_enroll_enable(v); }
void ZvApiSlideSetEnrollOption(uint8_t v) { zorva_set_slide_enroll_option(v); }
void ZvApiSlideSetGetImageCnt(uint8_t v) { zorva_set_slide_get_image_cnt(v); }
uint8_t ZvApiSlideGetImageCnt(void) { return ZvSlideEnrollInstance != nullptr ? ZvSlideEnrollInstance->getImageCnt : 0; }

bool ZvApiSensorCreate(void) {
    // A failed step returns at once and leaves the earlier instances in place; releasing them is
    // the job of ZvApiSensorDestroy.
    if (zorva_create_spi_instance() == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_get_spi_instance FAIL!\n");
        return false;
    }
    if (zorva_create_slide_enroll_instance() == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_get_slide_enroll_instance FAIL!\n");
        return false;
    }
    if (CreateSensorInstance() == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_CreateSensorInstance FAIL!\n");
        return false;
    }
    return true;
}

void ZvApiSensorDestroy(void) {
    zorva_destroy_spi_instance();
    zorva_DestroyImage();
    zorva_destroy_slide_enroll_instance();
    zorva_destroy_sensor_instance();
}

extern "C" {

int32_t zorva_SetImageBit(uint8_t bit) {
    ZvSettingChanged();
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_SetImageBit: %d\n", bit);
    // Stored before the instance check, so the record has the new value even when the result is
    // -1.
    if (gZorvaConfigInfo != nullptr) gZorvaConfigInfo->sensorImageBit = bit;
    if (zvSpiObj == nullptr) return -1;
    return SetImageBit(bit);
}

uint8_t zorva_SetMcuStateCheckMode(uint8_t mode) {
    ZvSettingChanged();
    // 255 stands for a missing SPI instance; the sensor function is not called then.
    return zvSpiObj != nullptr ? zorva_fp_sensor_set_mcu_state_check_mode(mode) : 255;
}
uint8_t zorva_GetMcuStateCheckMode(void) {
    return zvSpiObj != nullptr ? zorva_fp_sensor_get_mcu_state_check_mode() : 255;
}
uint8_t zorva_ReadMcuStateCheckMode(void) { return zorva_GetMcuStateCheckMode(); }
uint8_t zorva_FingerDetect(void) { return zvSpiObj != nullptr ? zorva_fp_sensor_finger_detect() : 255; }
uint8_t zorva_FactoryFingerDetect(void) {
    return zvSpiObj != nullptr ? zorva_fp_sensor_factory_finger_detect() : 255;
}
uint8_t zorva_GetImageBit(void) { return zvSpiObj != nullptr ? zorva_fp_sensor_get_imagebit() : 255; }

uint8_t zorva_GetMcuInterruptMode(void) {
    const uint8_t v = zvSpiObj != nullptr ? zorva_fp_GetInterruptMode() : 255;
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_GetMcuInterruptMode :%d\n\n", v);
    return v;
}

void zorva_SetSensorParamB(uint8_t v) {
    ZvSettingChanged();
    // B goes to both the sensor and the SPI parameters, while C goes to the sensor only and A to
    // SPI only.
    zorva_set_sensor_param_b(v);
    zorva_set_spi_param_b(v);
}
void zorva_SetSensorParamC(uint8_t v) {
    ZvSettingChanged();
    zorva_set_sensor_param_c(v);
}
void zorva_SetSpiParamA(uint8_t v) {
    ZvSettingChanged();
    zorva_set_spi_param_a(v);
}
void zorva_InitStandardDeviationThr(uint32_t v) {
    ZvSettingChanged();
    zorva_set_standard_deviation_thr(v);
}
void zorva_SetEmptyFrameLimit(uint8_t v) {
    ZvSettingChanged();
    zorva_set_empty_frame_limit(v);
}

int32_t zorva_GetSensorImageBuff(uint8_t* out, uint16_t len, uint8_t index) {
    if (out == nullptr || len == 0) return -1;
    // The walk only checks the request. The first node whose Cnt equals index decides: with a
    // bufLen of 5120, a len of 6000 gives -1 and a len of 100 passes.
    for (const ZvImageSaveNode* n = g_imageSave; n != nullptr; n = n->pNext) {
        if (n->Cnt != index) continue;
        if (n->Buf == nullptr || len > n->bufLen) return -1;
        zorva_get_sensor_image_buff(out, len, index);
        return 0;
    }
    return -1;
}

uint8_t zorva_GetSensorImageNum(uint8_t* count) {
    // Takes the count when the caller passes no pointer and wants only the return value.
    uint8_t local = 0;
    return zorva_get_sensor_image_num(count != nullptr ? count : &local);
}

void zorva_SetReadImageCallback(zorva_read_image_cb cb) {
    // No instance is needed here and the record keeps no copy. The callback setters below follow
    // the same pattern.
    ZvSettingChanged();
    zorva_register_read_image(cb);
}
void zorva_SetSpiWriteCallback(zorva_spi_write_cb cb) {
    ZvSettingChanged();
    zorva_register_spi_write(cb);
}
void zorva_SetSpiWriteReadCallback(zorva_spi_write_read_cb cb) {
    ZvSettingChanged();
    zorva_register_spi_write_read(cb);
}
void zorva_SetDelayCallback(zorva_delay_cb cb) {
    ZvSettingChanged();
    zorva_register_delay(cb);
}
void zorva_SetMcuBusyCallback(zorva_mcu_busy_cb cb) {
    ZvSettingChanged();
    zorva_register_mcu_busy(cb);
}
void zorva_SetReadPrepareCallback(zorva_notify_cb cb) {
    ZvSettingChanged();
    zorva_register_read_prepare(cb);
}
void zorva_SetImageReadStartCallback(zorva_notify_cb cb) {
    ZvSettingChanged();
    zorva_register_image_read_start(cb);
}
void zorva_SetImageReadEndCallback(zorva_notify_cb cb) {
    ZvSettingChanged();
    zorva_register_image_read_end(cb);
}
void zorva_SetReadImageBaseCallback(zorva_read_image_base_cb cb) {
    ZvSettingChanged();
    zorva_register_read_image_base(cb);
}

int32_t zorva_GetSpiInputBuffer(uint8_t* buffer, uint16_t count) {
    if (buffer == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "input buffer = NULL\n");
        return -1;
    }
    // Without an instance or its buffer nothing is copied, and the result is still 0.
    if (zvSpiObj != nullptr && zvSpiObj->inputBuf != nullptr) {
        // The instance's buffer holds ZV_SPI_FRAME_BUF_SIZE bytes: never read past it.
        if (count > ZV_SPI_FRAME_BUF_SIZE) return -1;
        std::memcpy(buffer, zvSpiObj->inputBuf, count);
    }
    return 0;
}

uint8_t zorva_GetDumpImageIndex(uint8_t* buf, uint32_t capacity) {
    if (buf == nullptr || capacity == 0) return 0;
    // The count is a uint8_t, so at most 255 indexes are expected and 256 entries hold them. The
    // zero fill supplies the byte copied when there are none.
    uint8_t indexes[256] = {};
    const uint8_t n = zorva_get_sensor_image_index(indexes);
    const uint32_t copy = n < capacity ? n : capacity;
    // With no saved image one zero byte is still written, so buf[0] is defined; the capacity check
    // above guarantees room for it.
    std::memcpy(buf, indexes, copy > 0 ? copy : 1);
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...index num = %d\n", __func__, n);
    // Returns the number of indexes copied, not the number found: 10 images and a capacity of 4
    // give 4, while the log shows 10.
    return static_cast<uint8_t>(copy);
}

}  // extern "C"
