/*
 * Holds the log channel's settings and the host's hook pointers, and carries the paths that need
 * more than the ZV_LOG macro. The macro calls ZvLogToTap while a tap is set; a line kept that way
 * goes out again through ZvLogReplay, which bypasses the tap so that the listener does not receive
 * it twice.
 */
#include "core/zv_log.h"

#include <cstdarg>
#include <cstdio>

extern "C" {

uint8_t gLogMode = 0;
int32_t gLogLevel = 3;
ZvLogCallback gLogCallback = nullptr;
uint8_t gPrintFuncTime = 0;
ZvGetTimeMsFn gGetTimeMs = nullptr;

ZvImgQualityHook zorva_GetImgQualityByFw = nullptr;
ZvFingerStatusHook zorva_GetFingerStatusByFw = nullptr;
ZvIdentifyResultHook zorva_ReportIdentifyResult = nullptr;

ZvLogTapFn gLogTap = nullptr;
void* gLogTapUser = nullptr;

}  // extern "C"

void ZvLogToTap(int32_t level, const char* format, ...) {
    const ZvLogTapFn tap = gLogTap;
    if (tap == nullptr) return;
    char text[ZV_LOG_TAP_TEXT];
    va_list args;
    va_start(args, format);
    // n is the full length, not the stored one: a 600-character line gives n = 600 with 511
    // characters in text.
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    tap(level, text, n, gLogTapUser);
}

void ZvLogReplay(int32_t level, const char* text) {
    if (text == nullptr) return;
    if (gLogMode == 1) {
        // fputs prints percent signs as they are, which matters because the text is already
        // formatted.
        std::fputs(text, stdout);
    } else if (gLogMode == 2 && gLogLevel <= level && gLogCallback) {
        gLogCallback("%s", text);
    }
}

// The lines come from the library's own tables of literals (see the header).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
void ZvLogOwnLine(int32_t level, const char* line) {
    ZV_LOG(level, line);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
