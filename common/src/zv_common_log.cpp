/*
 * Formats log lines into static buffers and passes them to the debugger output, and prepares the
 * log folders. Adapter lines and library lines have a buffer each, so one kind does not overwrite
 * the other.
 */
#include "common/src/zv_common_log.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/zv_os.h"

namespace {

char gLogBuffer[1024];
char gAlgoLogBuffer[1024];

void WriteLine(char (&buffer)[1024], const char* format, va_list ap) {
    std::memset(buffer, 0, sizeof(buffer));
    std::vsnprintf(buffer, sizeof(buffer), format, ap);  // cut at 1,023 characters
    ZvPlatOutputDebugString(buffer);
}

bool EnsureDirectory(const char* path) {
    std::error_code ec;
    // An existing directory counts as success. create_directory makes just the last level of a
    // path, so the parent folder has to be ensured before the log folder.
    if (std::filesystem::is_directory(path, ec)) return true;
    return std::filesystem::create_directory(path, ec) && !ec;
}

}  // namespace

extern "C" {

void zv_common_log_write(uint8_t level, const char* format, ...) {
    if (level < ZV_ALOG_INFO || format == nullptr) return;
    va_list ap;
    va_start(ap, format);
    WriteLine(gLogBuffer, format, ap);
    va_end(ap);
}

void algo_log_callback(const char* format, ...) {
    if (format == nullptr) return;
    va_list ap;
    va_start(ap, format);
    WriteLine(gAlgoLogBuffer, format, ap);
    va_end(ap);
}

void zv_common_log_init(void) {
    static const char* const kTag = " Engine::LOG  ";
    if (!EnsureDirectory("c:\\zorvanite")) {
        ZV_ALOGW(kTag, "Directory c:\\zorvanite creat failed.");
        return;
    }
    if (!EnsureDirectory("c:\\zorvanite\\log")) ZV_ALOGW(kTag, "Directory c:\\zorvanite\\log creat failed.");
}

const char* zv_common_base_name(const char* path) {
    if (path == nullptr) return "";
    // Without a separator the whole path is the answer; "a/b.cpp" gives "b.cpp", and a path ending
    // in a separator gives an empty string.
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

}  // extern "C"
