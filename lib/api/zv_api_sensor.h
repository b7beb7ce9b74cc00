// What the API's setters, resources and listing need of the sensor-side
// records (SPI instance, sensor instance, slide-enrol instance, saved-image
// list). Every function does nothing when its record does not exist.
#pragma once

#include <cstdint>

void ZvApiSensorSetChip(uint8_t chip);
uint8_t ZvApiSensorChip(void);  // the SPI instance's chip index, 0 without one
void ZvApiSensorSetGeometry(uint8_t cols, uint8_t rows);
void ZvApiSensorSetTransferBytesMax(uint32_t n);
void ZvApiSlideSetRescanCnt(uint8_t v);
void ZvApiSlideSetEnrollEn(uint8_t v);
void ZvApiSlideSetEnrollOption(uint8_t v);
void ZvApiSlideSetGetImageCnt(uint8_t v);
uint8_t ZvApiSlideGetImageCnt(void);  // frames a slide enrolment read takes, 0 without an instance

// Resource creation and destruction of the three instances: true when all
// exist afterwards (a failure is logged with the instance's message).
bool ZvApiSensorCreate(void);
void ZvApiSensorDestroy(void);
