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

// Reads that failed for want of memory since the process started: a setting
// such a read left at its default was never read, and an engine configured
// meanwhile does not run at the settings asked for.
uint32_t ReadRegKeyMemoryFailures(void);

}  // extern "C"
