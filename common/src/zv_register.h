// Registry reading of the adapter's settings.
//
// A key or value that is not there (code 2) is logged as information: the
// default applies; other failures are errors.
#pragma once

#include <cstdint>

extern "C" {

// The key under the local-machine hive that holds every adapter setting.
#define ZV_REGISTRY_KEY "SYSTEM\\CurrentControlSet\\Control\\ZorvaFP"

// Reads one value of at most four bytes, byte for byte, into *value (the
// caller clears it first). Answers 0 when the value was read, 1 otherwise.
int32_t ReadRegKeyValue(const char* subKey, const char* valueName, uint32_t* value);

}  // extern "C"
