// Sensor records: the SPI instance, the sensor instance and the slide-enrol
// instance, the chip-name table, their setters and getters, the sizing rule
// and the centre crop from the raw frame to the region the algorithm uses.
//
// All records are process-wide and unprotected; callers serialise every use.
// Creating a record again replaces the old one. Setters do nothing while
// their record does not exist (they never write through a null pointer).
//
// Creation is all or nothing: an SPI instance whose frame buffers cannot be
// had is released and answered null. TransferBytesMax is clamped to
// 1..ZV_TRANSFER_BYTES_LIMIT (the image read's transfer buffer less its 8
// header and check bytes); write it only through zorva_set_transfer_bytes_max.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"

extern "C" {

// Chip indexes (`icinfo`); the table below gives their names.
enum : uint8_t {
    ZV_CHIP_NONE = 0,
    ZV_CHIP_ZV4110 = 1,
    ZV_CHIP_ZV4120 = 2,
    ZV_CHIP_ZV4130 = 3,
    ZV_CHIP_ZW4140 = 4,
    ZV_CHIP_ZW4150X = 5,
    ZV_CHIP_ZW4160 = 6,
    ZV_CHIP_ZW4170 = 7,
    ZV_CHIP_ZW4180 = 8,
    ZV_CHIP_ZW4190 = 9,
    ZV_CHIP_ZW4210 = 10,
    ZV_CHIP_ZW4220 = 11,
    ZV_CHIP_ZW4230 = 12,
    ZV_CHIP_COUNT = 13,  // indexes from here on are invalid everywhere
};

// Image mode codes (`imagebit`).
enum : int32_t {
    ZV_IMAGEBIT_16 = 0,
    ZV_IMAGEBIT_8 = 1,
    ZV_IMAGEBIT_10 = 2,  // the ZW4170's packed fast mode
    ZV_IMAGEBIT_12 = 3,
};

// Chip names by index, then the four image-mode names by code, each in an
// 8-byte NUL-padded slot.
extern const char gZvChipNameTable[ZV_CHIP_COUNT][8];
extern const char gZvImageModeNameTable[4][8];

// Each frame buffer of the SPI instance: a 160 x 160 frame of 8-bit pixels.
constexpr uint32_t ZV_SPI_FRAME_BUF_SIZE = 25600;

// The image read's transfer buffer holds 18,452 bytes, 8 of which are frame
// header and check bytes: no chunk may be longer than this.
constexpr uint32_t ZV_SPI_TRANSFER_BUF_SIZE = 18452;
constexpr uint32_t ZV_TRANSFER_BYTES_LIMIT = ZV_SPI_TRANSFER_BUF_SIZE - 8;

typedef struct ST_ZvSpiObj {
    int32_t imagebit;           // image mode code (default 1)
    int32_t interruptMode;      // last MCU interrupt mode sent
    uint32_t TransferBytesMax;  // largest SPI transfer, 1..ZV_TRANSFER_BYTES_LIMIT (default 1014)
    uint8_t raw_cols;           // frame the chip delivers
    uint8_t raw_rows;
    uint8_t image_cols;         // centred region the algorithm uses
    uint8_t image_rows;
    uint8_t icinfo;             // chip index (default 2)
    uint8_t imageAdjust;        // stored and logged only
    uint8_t* inputBuf;          // copy of the last image, ZV_SPI_FRAME_BUF_SIZE bytes
    uint8_t* baseBuf;           // base image and tuning bytes from HostReadImageBase
    uint8_t* extraBuf;          // third frame buffer
    uint16_t baseLen;           // base image length reported by HostReadImageBase
    uint8_t paramA;             // option bytes, stored only
    uint8_t paramB;
} ST_ZvSpiObj;

typedef struct ST_ZvSensorInstance {
    uint8_t cols;
    uint8_t rows;
    uint8_t paramB;
    uint8_t paramC;
} ST_ZvSensorInstance;

typedef struct ST_ZvSlideEnrollInstance {
    uint8_t slideEnrollEn;
    uint8_t slideEnrollOption;
    uint8_t getImageCnt;            // frames a slide enrolment read loop takes at most
    uint8_t rescanCnt;              // frames a slide verify read loop takes at most
    uint32_t standardDeviationThr;  // frame statistic below which a frame is empty
    uint8_t emptyFrameLimit;        // consecutive empty frames that end a loop
} ST_ZvSlideEnrollInstance;

// The three records, null while not created.
extern ST_ZvSpiObj* zvSpiObj;
extern ST_ZvSensorInstance* ZvSensorInstance;
extern ST_ZvSlideEnrollInstance* ZvSlideEnrollInstance;

// Tuning values outside the records.
extern int32_t g_ZW4150XScanTimes;  // scan count of the ZW4150X stream read (initially 1)
extern float g_filterThr;           // ZW4160 filter threshold (initially 0.35)
extern uint8_t gZvSensorFlag;       // stored only

// Creation and release. A creation releases the existing record first and
// answers the new one, or null (nothing left behind) when memory is short.
ST_ZvSensorInstance* CreateSensorInstance(void);

// Sizing rule: the ZW4140 at 56 x 56 reads a 64 x 80 frame and cuts the
// 56 x 56 region from it; at other sizes raw and region are the same. Every
// other chip takes only the raw size.
// The same rule on explicit fields (the API's geometry setter applies it too).
void ZvApplySensorSize(ST_ZvSpiObj* spi, uint8_t cols, uint8_t rows);

// Centre crop, in place, of a raw_cols x raw_rows frame to the region
// image_cols x image_rows at its start. Does nothing on a null buffer, equal
// column counts, a region larger than the frame (it would start before the
// frame or end past it) or a short allocator.
void BitConventer(uint8_t* buffer);

}  // extern "C"
