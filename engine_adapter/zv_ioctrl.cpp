/*
 * Sends control codes to the sensor driver, turning the platform call's success flag into 0 or -1,
 * and searches the "Biometric" device ids for a piece of text.
 */
#include "engine_adapter/zv_ioctrl.h"

#include <cstring>

#include "common/src/zv_common_log.h"
#include "platform/zv_os.h"

// Checks the macro's arithmetic at compile time: 0x44 << 16 is 0x440000, 0x806 << 2 is 0x2018, and
// zero method and access bits leave 0x442018.
static_assert(IOCTL_BIOMETRIC_SENSOR_SIZE == 0x442018u, "sensor size code");
static_assert(IOCTL_BIOMETRIC_APP_LOCK == 0x442404u, "lock code");
static_assert(IOCTL_BIOMETRIC_APP_UNLOCK == 0x442408u, "unlock code");
static_assert(IOCTL_BIOMETRIC_APP_MATCH_OK == 0x442414u, "match code");

extern "C" int32_t sendIOControl(HANDLE device, uint32_t code, const void* in, uint32_t inSize, void* out,
                                 uint32_t outSize, uint32_t* returned) {
    // Counting into a local lets the caller pass null for returned.
    uint32_t written = 0;
    if (!ZvPlatDeviceIoControl(device, code, in, inSize, out, outSize, &written)) {
        // Fetched before logging, which could overwrite the last error.
        const uint32_t error = ZvPlatGetLastError();
        ZV_ALOGE("Engine::IOCTRL", "DeviceIoControl failed with error 0x%x\n", error);
        if (returned) *returned = 0;
        return -1;
    }
    if (returned) *returned = written;
    return 0;
}

extern "C" int32_t EnumAndControlDevice(const char* path) {
    if (path == nullptr) return 0;
    char id[1024];
    for (uint32_t i = 0;; ++i) {
        const uint32_t rc = ZvPlatGetDeviceInstanceId("Biometric", i, id, sizeof(id));
        if (rc == ZV_ERROR_NO_MORE_ITEMS) return 0;
        if (rc != ZV_ERROR_SUCCESS) continue;  // an id too long for the buffer is skipped
        // Case-sensitive substring test, so an empty path matches the first id read.
        if (std::strstr(id, path) != nullptr) {
            ZV_ALOGI("Engine", "find the device with path:%s\n", path);
            return 1;
        }
    }
}
