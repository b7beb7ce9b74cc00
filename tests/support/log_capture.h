// Captures library log messages through the mode-2 callback for assertions.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/zv_log.h"

namespace zvtest {

inline std::vector<std::string>& CapturedLines() {
    static std::vector<std::string> lines;
    return lines;
}

inline void CaptureCallback(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    CapturedLines().emplace_back(buf);
}

// RAII: the library's messages from `level` up go to `callback` (mode 2)
// while alive; the log settings before come back after.
class LogRoute {
public:
    LogRoute(int32_t level, ZvLogCallback callback) : mode_(gLogMode), level_(gLogLevel), cb_(gLogCallback) {
        gLogMode = 2;
        gLogLevel = level;
        gLogCallback = callback;
    }
    ~LogRoute() {
        gLogMode = mode_;
        gLogLevel = level_;
        gLogCallback = cb_;
    }
    LogRoute(const LogRoute&) = delete;
    LogRoute& operator=(const LogRoute&) = delete;

private:
    uint8_t mode_;
    int32_t level_;
    ZvLogCallback cb_;
};

// RAII: route every message (level >= 1) to the capture list while alive.
class LogCapture {
public:
    explicit LogCapture(int32_t level = 1) : route_((CapturedLines().clear(), level), &CaptureCallback) {}
    const std::vector<std::string>& lines() const { return CapturedLines(); }
    bool Contains(const std::string& needle) const {
        for (const auto& l : CapturedLines())
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    void Clear() { CapturedLines().clear(); }

private:
    LogRoute route_;
};

}  // namespace zvtest
