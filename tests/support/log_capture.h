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

// RAII: route every message (level >= 1) to the capture list while alive.
class LogCapture {
public:
    explicit LogCapture(int32_t level = 1)
        : mode_(gLogMode), level_(gLogLevel), cb_(gLogCallback) {
        CapturedLines().clear();
        gLogMode = 2;
        gLogLevel = level;
        gLogCallback = &CaptureCallback;
    }
    ~LogCapture() {
        gLogMode = mode_;
        gLogLevel = level_;
        gLogCallback = cb_;
    }
    const std::vector<std::string>& lines() const { return CapturedLines(); }
    bool Contains(const std::string& needle) const {
        for (const auto& l : CapturedLines())
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    void Clear() { CapturedLines().clear(); }

private:
    uint8_t mode_;
    int32_t level_;
    ZvLogCallback cb_;
};

}  // namespace zvtest
