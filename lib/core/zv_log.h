// Library log channel and host hooks.
//
// Every library message goes through ZV_LOG(level, format, args...). The
// channel never formats text itself: in mode 1 the format and arguments go to
// printf, in mode 2 they are handed unchanged to the host's callback when the
// message's level reaches the threshold. Any other mode drops the message.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/zv_hook_types.h"

extern "C" {

extern uint8_t gLogMode;             // 1 stdout, 2 callback, else silent
extern int32_t gLogLevel;            // callback threshold (default 3)
extern ZvLogCallback gLogCallback;   // mode-2 sink, NULL drops
extern uint8_t gPrintFuncTime;       // 1: cost-time lines
extern ZvGetTimeMsFn gGetTimeMs;     // clock of the cost-time lines

// While set, every line is also handed, formatted, to this listener (with
// its level and whole length, which may exceed what the text holds), so
// that a step whose result is reused can say again what it said the first
// time. NULL (the default) costs one test per line.
typedef void (*ZvLogTapFn)(int32_t level, const char* text, int32_t length, void* user);
enum : int32_t { ZV_LOG_TAP_TEXT = 512 };  // bytes of text a tapped line carries, its NUL included
extern ZvLogTapFn gLogTap;
extern void* gLogTapUser;

extern ZvImgQualityHook zorva_GetImgQualityByFw;
extern ZvFingerStatusHook zorva_GetFingerStatusByFw;
extern ZvIdentifyResultHook zorva_ReportIdentifyResult;

}  // extern "C"

// Formats one line for the tap (printf rules) and hands it over.
void ZvLogToTap(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Says a line kept from the tap again through the channel, exactly as it
// went out the first time: printed in mode 1, handed to the callback in
// mode 2 when its level reaches the threshold.
void ZvLogReplay(int32_t level, const char* text);

// One of the library's own lines without arguments, picked at run time
// from a table of literals: handed on as its own format, exactly as
// ZV_LOG(level, "literal") would hand it, so a host sees the same format
// whichever table it came from. Never for outside text (that goes through
// "%s"): this is the one place whose format is not a literal.
void ZvLogOwnLine(int32_t level, const char* line);

// Message levels.
enum : int32_t {
    ZV_LOG_TRACE = 1,
    ZV_LOG_DEBUG = 2,
    ZV_LOG_INFO = 3,
    ZV_LOG_WARN = 4,
    ZV_LOG_ERROR = 5,
};

// The format must be a string literal: outside text is only ever passed as
// an argument ("%s"), never as the format itself.
#define ZV_LOG(level, ...)                                                           \
    do {                                                                             \
        if (gLogTap) ZvLogToTap((int32_t)(level), __VA_ARGS__);                      \
        if (gLogMode == 1) {                                                         \
            std::printf(__VA_ARGS__);                                                \
        } else if (gLogMode == 2 && gLogLevel <= (int32_t)(level) && gLogCallback) { \
            gLogCallback(__VA_ARGS__);                                               \
        }                                                                            \
    } while (0)

// Every library line starts with the library's name. ZV_LIB_LOG adds it to a
// literal format; where a format is chosen at run time (one of two literals),
// each literal starts with ZV_LIB_PREFIX instead.
#define ZV_LIB_PREFIX "zorvanite-lib:"
#define ZV_LIB_LOG(level, fmt, ...) ZV_LOG(level, ZV_LIB_PREFIX fmt __VA_OPT__(, ) __VA_ARGS__)

// Cost-time lines around a step. Usage:
//   ZvCostTimer t; ZvCostBegin(&t); step(); ZV_LIB_COST_END(&t, "%s...step cost time = %d ms\n", __func__);
struct ZvCostTimer {
    int32_t start;
    bool running;
};

inline void ZvCostBegin(ZvCostTimer* t) {
    t->running = (gPrintFuncTime == 1 && gGetTimeMs != nullptr);
    t->start = t->running ? gGetTimeMs() : 0;
}

// Writes the level-3 timing line with the 32-bit difference end - start,
// only when the switch is still on and a clock is still registered.
#define ZV_COST_END(timer, fmt, name)                                                        \
    do {                                                                                     \
        if ((timer)->running && gPrintFuncTime == 1 && gGetTimeMs != nullptr) {              \
            int32_t zv_end_ = gGetTimeMs();                                                  \
            int32_t zv_diff_ = (int32_t)((uint32_t)zv_end_ - (uint32_t)(timer)->start);      \
            ZV_LOG(ZV_LOG_INFO, fmt, name, zv_diff_);                                        \
        }                                                                                    \
    } while (0)

// The same with the library's name added to a literal format.
#define ZV_LIB_COST_END(timer, fmt, name) ZV_COST_END(timer, ZV_LIB_PREFIX fmt, name)
