// The engine's private control codes to the sensor driver and the one helper
// that sends them.
#pragma once

#include <cstdint>

#include "platform/zv_winbio.h"

extern "C" {

#define ZV_CTL_CODE(deviceType, function, method, access) \
    (((deviceType) << 16) | ((access) << 14) | ((function) << 2) | (method))
#define ZV_FILE_DEVICE_BIOMETRIC 0x44u
#define ZV_METHOD_BUFFERED 0u
#define ZV_FILE_ANY_ACCESS 0u

#define IOCTL_BIOMETRIC_SENSOR_SIZE ZV_CTL_CODE(ZV_FILE_DEVICE_BIOMETRIC, 0x806u, ZV_METHOD_BUFFERED, ZV_FILE_ANY_ACCESS)
#define IOCTL_BIOMETRIC_APP_LOCK ZV_CTL_CODE(ZV_FILE_DEVICE_BIOMETRIC, 0x901u, ZV_METHOD_BUFFERED, ZV_FILE_ANY_ACCESS)
#define IOCTL_BIOMETRIC_APP_UNLOCK ZV_CTL_CODE(ZV_FILE_DEVICE_BIOMETRIC, 0x902u, ZV_METHOD_BUFFERED, ZV_FILE_ANY_ACCESS)
#define IOCTL_BIOMETRIC_APP_MATCH_OK ZV_CTL_CODE(ZV_FILE_DEVICE_BIOMETRIC, 0x905u, ZV_METHOD_BUFFERED, ZV_FILE_ANY_ACCESS)

// Synchronous device control; 0, or -1 after logging the system's error.
int32_t sendIOControl(HANDLE device, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned);

// Whether a present device of the "Biometric" class has an instance id
// containing `path` (1) or not (0). Nothing calls it.
int32_t EnumAndControlDevice(const char* path);

}  // extern "C"
