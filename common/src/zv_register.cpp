#include "common/src/zv_register.h"

#include "common/src/zv_common_log.h"
#include "platform/zv_os.h"

namespace {
const char* const kTag = "Engine::REGKEY";
uint32_t gMemoryFailures = 0;
}

// A key or value that is not there is how a setting keeps its default, not a
// fault: it is logged as information, so a healthy run logs no error. Any
// other failure (access, a value longer than four bytes) is an error.
extern "C" int32_t ReadRegKeyValue(const char* subKey, const char* valueName, uint32_t* value) {
    if (subKey == nullptr || valueName == nullptr || value == nullptr) return 1;
    ZvPlatRegKey key = nullptr;
    uint32_t rc = ZvPlatRegOpenKey(subKey, &key);
    if (rc == ZV_ERROR_NOT_ENOUGH_MEMORY) ++gMemoryFailures;
    if (rc != ZV_ERROR_SUCCESS) {
        if (rc == ZV_ERROR_FILE_NOT_FOUND)
            ZV_ALOGI(kTag, "RegOpenKeyEx failed(%d)", int(rc));
        else
            ZV_ALOGE(kTag, "RegOpenKeyEx failed(%d)", int(rc));
        return 1;
    }
    uint32_t size = sizeof(*value);
    rc = ZvPlatRegQueryValue(key, valueName, value, &size);
    ZvPlatRegCloseKey(key);
    if (rc == ZV_ERROR_NOT_ENOUGH_MEMORY) ++gMemoryFailures;
    if (rc != ZV_ERROR_SUCCESS) {
        if (rc == ZV_ERROR_FILE_NOT_FOUND)
            ZV_ALOGI(kTag, "RegQueryValueEx failed(%d)", int(rc));
        else
            ZV_ALOGE(kTag, "RegQueryValueEx failed(%d)", int(rc));
        return 1;
    }
    return 0;
}

extern "C" uint32_t ReadRegKeyMemoryFailures(void) { return gMemoryFailures; }
