// The adapter's log sink: every adapter line and every library line goes to
// the debugger output channel, formatted into a bounded 1,024-byte buffer.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// Levels of the adapter's lines; below information nothing is written.
enum : uint8_t {
    ZV_ALOG_VERBOSE = 0,
    ZV_ALOG_INFO = 2,
    ZV_ALOG_WARN = 4,
    ZV_ALOG_ERROR = 5,
};

void zv_common_log_write(uint8_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The library's log callback: no level test of its own (the library has
// already applied its mode and threshold).
void algo_log_callback(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Creates the log folders; nothing calls it.
void zv_common_log_init(void);

// The base name of a source path (after the last '/' or '\').
const char* zv_common_base_name(const char* path);

}  // extern "C"

// Line forms. Formats are literals; outside text only travels as arguments.
#define ZV_ALOGV(tag, fmt, ...) zv_common_log_write(ZV_ALOG_VERBOSE, "[%s] V " fmt, tag, ##__VA_ARGS__)
#define ZV_ALOGI(tag, fmt, ...) \
    zv_common_log_write(ZV_ALOG_INFO, "[%s] I %s[%d]: " fmt, tag, __func__, __LINE__, ##__VA_ARGS__)
#define ZV_ALOGW(tag, fmt, ...) \
    zv_common_log_write(ZV_ALOG_WARN, "[%s] W %s[%d]: " fmt, tag, __func__, __LINE__, ##__VA_ARGS__)
#define ZV_ALOGE(tag, fmt, ...)                                                                          \
    zv_common_log_write(ZV_ALOG_ERROR, "[%s] E error at %s[%s:%d]: " fmt, tag, __func__,                 \
                        zv_common_base_name(__FILE__), __LINE__, ##__VA_ARGS__)

// The same line forms for helpers that log on behalf of an operation.
#define ZV_ALOGI_FN(tag, fn, fmt, ...) \
    zv_common_log_write(ZV_ALOG_INFO, "[%s] I %s[%d]: " fmt, tag, fn, __LINE__, ##__VA_ARGS__)
#define ZV_ALOGE_FN(tag, fn, fmt, ...)                                                                   \
    zv_common_log_write(ZV_ALOG_ERROR, "[%s] E error at %s[%s:%d]: " fmt, tag, fn,                       \
                        zv_common_base_name(__FILE__), __LINE__, ##__VA_ARGS__)
