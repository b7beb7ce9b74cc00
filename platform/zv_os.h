// Operating-system services the engine adapter relies on, as a thin typed
// layer of our own: process heap, debugger output, tick count and calendar
// time, the last-error code, device control on a sensor handle, and
// registry values. A host (tests, the command-line host) fills in what the
// real system would: the registry's values, a debugger-output sink and
// sensor devices.
//
// This is a shared library of its own, like the system libraries it stands
// for, so a host and the adapter it loads see one registry, one sink and one
// set of devices.
//
// Registry names are compared without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zv_export.h"
#include "platform/zv_winbio.h"

extern "C" {

// Error codes kept by the last-error slot and answered by the registry.
enum : uint32_t {
    ZV_ERROR_SUCCESS = 0,
    ZV_ERROR_FILE_NOT_FOUND = 2,
    ZV_ERROR_INVALID_HANDLE = 6,
    ZV_ERROR_NOT_ENOUGH_MEMORY = 8,
    ZV_ERROR_INVALID_PARAMETER = 87,
    ZV_ERROR_MORE_DATA = 234,
    ZV_ERROR_NOT_SUPPORTED = 50,
    ZV_ERROR_GEN_FAILURE = 31,
    ZV_ERROR_INSUFFICIENT_BUFFER = 122,
    ZV_ERROR_NO_MORE_ITEMS = 259,
};

// Process heap: zero-filled blocks. ZvPlatHeapFailAfter(n) lets the next n
// allocations succeed and fails every later one until reset with -1 (tests).
ZV_EXPORT void* ZvPlatHeapAlloc(size_t size);
// The same heap without the zero-fill, for a block the caller writes whole.
ZV_EXPORT void* ZvPlatHeapAllocUnfilled(size_t size);
ZV_EXPORT void ZvPlatHeapFree(void* block);
ZV_EXPORT void ZvPlatHeapFailAfter(int64_t n);

// Debugger output: every string goes to the registered sink; without a sink
// it is dropped, as with no debugger attached.
typedef void (*ZvPlatDebugSink)(const char* text, void* user);
ZV_EXPORT void ZvPlatOutputDebugString(const char* text);
ZV_EXPORT void ZvPlatSetDebugSink(ZvPlatDebugSink sink, void* user);

// Milliseconds since an arbitrary start (wraps at 2^32), and calendar time
// in seconds since 1970-01-01 UTC. Tests may pin either with a source.
typedef uint32_t (*ZvPlatTickSource)(void);
typedef int64_t (*ZvPlatTimeSource)(void);
ZV_EXPORT uint32_t ZvPlatGetTickCount(void);
ZV_EXPORT int64_t ZvPlatTime(void);
ZV_EXPORT void ZvPlatSetTickSource(ZvPlatTickSource source);  // NULL: real clock
ZV_EXPORT void ZvPlatSetTimeSource(ZvPlatTimeSource source);  // NULL: real clock

ZV_EXPORT uint32_t ZvPlatGetLastError(void);
ZV_EXPORT void ZvPlatSetLastError(uint32_t code);

// Devices. A device is a control routine with its state; its handle is what
// a pipeline carries as SensorHandle. The routine answers true with the
// bytes it wrote in *returned, or false after setting the last error.
typedef bool (*ZvPlatIoctlFn)(void* device, uint32_t code, const void* in, uint32_t inSize, void* out,
                              uint32_t outSize, uint32_t* returned);
ZV_EXPORT HANDLE ZvPlatCreateDevice(ZvPlatIoctlFn control, void* device);
ZV_EXPORT void ZvPlatCloseDevice(HANDLE handle);
// Synchronous device control. An unknown, NULL or invalid handle fails with
// ZV_ERROR_INVALID_HANDLE; it never reaches memory it does not own.
ZV_EXPORT bool ZvPlatDeviceIoControl(HANDLE handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                                     uint32_t outSize, uint32_t* returned);

// Registry of the local machine. Key paths and value names compare without
// regard to case. Reads answer ZV_ERROR_SUCCESS, ZV_ERROR_FILE_NOT_FOUND
// (no such key or value) or ZV_ERROR_MORE_DATA (value larger than the
// buffer; *size then holds the needed size and nothing is copied).
typedef struct ZvPlatRegKey_* ZvPlatRegKey;
ZV_EXPORT uint32_t ZvPlatRegOpenKey(const char* subKey, ZvPlatRegKey* key);
ZV_EXPORT uint32_t ZvPlatRegQueryValue(ZvPlatRegKey key, const char* name, void* data, uint32_t* size);
ZV_EXPORT void ZvPlatRegCloseKey(ZvPlatRegKey key);

// Host side of the registry.
ZV_EXPORT void ZvPlatRegSetDword(const char* subKey, const char* name, uint32_t value);
ZV_EXPORT void ZvPlatRegSetBinary(const char* subKey, const char* name, const void* data, uint32_t size);
ZV_EXPORT void ZvPlatRegDeleteValue(const char* subKey, const char* name);
ZV_EXPORT void ZvPlatRegClear(void);
// Loads values from a text file of "[key path]" sections and "name=value"
// lines (decimal or 0x hexadecimal DWORDs; '#' starts a comment). Answers 0,
// or the 1-based number of the first bad line (nothing is loaded then), or
// -1 when the file cannot be read.
ZV_EXPORT int32_t ZvPlatRegLoadFile(const char* path);

// Present devices by setup class, with their instance ids (the host lists
// them). ZvPlatGetDeviceInstanceId answers ZV_ERROR_SUCCESS,
// ZV_ERROR_NO_MORE_ITEMS past the last device, or
// ZV_ERROR_INSUFFICIENT_BUFFER (nothing copied).
ZV_EXPORT void ZvPlatAddDeviceInstance(const char* setupClass, const char* instanceId);
ZV_EXPORT void ZvPlatClearDeviceInstances(void);
ZV_EXPORT uint32_t ZvPlatGetDeviceInstanceId(const char* setupClass, uint32_t index, char* out, uint32_t capacity);

}  // extern "C"
