// The API's sensor image reads, finger status and chip tuning entries.
#include <cstring>

#include "api/zorva_api.h"
#include "core/zv_log.h"
#include "sensor/zv_mcu.h"
#include "sensor/zv_read.h"
#include "sensor/zv_slide.h"
#include "sensor/zv_spi.h"

namespace {

// Puts the slide reads, the finger state and a copy of the SPI extra buffer behind the C
// interface. Plain and _checked reads end in the same two sensor functions and differ only in the
// capacity handed down: ZV_CAPACITY_UNCHECKED, or the caller's size passed through
// ZvCheckedCapacity. The by-purpose reads choose between those functions and narrow the result to
// a byte. The finger state and the buffer copy both look at zvSpiObj and handle it being null.
constexpr uint8_t kPurposeSlideEnroll = 2;
constexpr uint8_t kPurposeSlideVerify = 3;

// On is 0, so the answer must be compared with these values, not tested as true or false.
enum : int32_t { kFingerOn = 0, kFingerOff = 1, kMcuBusy = 2 };

// A null buffer answers 255 before the purpose is looked at. A purpose other than 2 or 3 answers 0
// with nothing read, so 0 alone does not show that the buffer was filled.
uint8_t ReadByPurpose(uint8_t purpose, uint8_t* buffer, uint32_t capacity) {
    if (buffer == nullptr) return 255;
    // The read's i32 result travels as its low byte: -1 reads as 255.
    if (purpose == kPurposeSlideEnroll) return (uint8_t)ZvSlideEnrollRead(buffer, capacity, false);
    if (purpose == kPurposeSlideVerify) return (uint8_t)ZvSlideVerifyRead(buffer, capacity, false);
    return 0;
}

}  // namespace

extern "C" {

int32_t zorva_SlideEnrollReadImage(uint8_t* buffer) { return ZvSlideEnrollRead(buffer, ZV_CAPACITY_UNCHECKED, false); }
int32_t zorva_SlideVerifyReadImage(uint8_t* buffer) { return ZvSlideVerifyRead(buffer, ZV_CAPACITY_UNCHECKED, false); }

int32_t zorva_SlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity) {
    return ZvSlideEnrollRead(buffer, ZvCheckedCapacity(capacity), false);
}
int32_t zorva_SlideVerifyReadImage_checked(uint8_t* buffer, uint32_t capacity) {
    return ZvSlideVerifyRead(buffer, ZvCheckedCapacity(capacity), false);
}

uint8_t zorva_ReadImageByPurpose(uint8_t purpose, uint8_t* buffer) {
    return ReadByPurpose(purpose, buffer, ZV_CAPACITY_UNCHECKED);
}
uint8_t zorva_ReadImageByPurpose_checked(uint8_t purpose, uint8_t* buffer, uint32_t capacity) {
    return ReadByPurpose(purpose, buffer, ZvCheckedCapacity(capacity));
}

int32_t zorva_GetFingerStutasFlag(void) {
    // Busy is asked first, so the finger state is not queried while the MCU reports itself busy.
    if (zorva_fp_sensor_get_mcu_busy() != 0) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva_GetFingerStutasFlag : MCU BUSY\n");
        return kMcuBusy;
    }
    // Each family's own sense of the finger state: the direct chips' register
    // reads 1 while a finger is present, the mailbox chips answer 0 then
    // (chips without an MCU answer 0 as well).
    const int32_t state = zorva_fp_sensor_get_finger_state();
    // Without an SPI object the chip counts as none, and the state is then read in the mailbox
    // sense.
    const uint8_t chip = zvSpiObj != nullptr ? zvSpiObj->icinfo : (uint8_t)ZV_CHIP_NONE;
    const bool direct = chip == ZV_CHIP_ZV4110 || chip == ZV_CHIP_ZW4170;
    int32_t flag;
    // On a direct chip 1 gives on, 0 gives off and anything else, such as -1, is reported as busy.
    // On the others only 0 gives on, so -1 gives off.
    if (direct)
        flag = state == 1 ? kFingerOn : state == 0 ? kFingerOff : kMcuBusy;
    else
        flag = state == 0 ? kFingerOn : kFingerOff;
    if (flag == kFingerOn)
        ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva_GetFingerStutasFlag : finger on\n");
    else if (flag == kFingerOff)
        ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva_GetFingerStutasFlag : finger off\n");
    else
        ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva_GetFingerStutasFlag : MCU BUSY\n");
    return flag;
}

int32_t zorva_GetSpiExtraBuffer(uint8_t* dst, uint16_t length) {
    if (dst == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "input buf = NULL\n");
        return -1;
    }
    // The buffer holds ZV_SPI_FRAME_BUF_SIZE bytes: never read past it.
    if (length > ZV_SPI_FRAME_BUF_SIZE || zvSpiObj == nullptr || zvSpiObj->extraBuf == nullptr) return -1;
    if (length > 0) std::memcpy(dst, zvSpiObj->extraBuf, length);
    return 0;
}

// The reserved entries touch no state and no hardware; those with a result answer 0.
int32_t zorva_ReservedEntryC(void) { return 0; }
int32_t zorva_ReservedEntryD(void) { return 0; }
void zorva_ReservedEntryE(void) {}
int32_t zorva_ReservedEntryF(void) { return 0; }
int32_t zorva_ReservedEntryG(void) { return 0; }
int32_t zorva_ReservedEntryH(void) { return 0; }
int32_t zorva_ReservedEntryI(void) { return 0; }
int32_t zorva_ReservedEntryJ(void) { return 0; }
int32_t zorva_ReservedEntryK(void) { return 0; }
int32_t zorva_ReservedEntryL(void) { return 0; }

}  // extern "C"
