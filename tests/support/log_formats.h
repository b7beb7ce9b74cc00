// Captures what the host's log callback receives: the format itself (not
// the formatted text), for checks that a line reaches the host as the same
// literal with its own arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/zv_log.h"

namespace zvtest {

inline std::vector<std::string>& CapturedFormats() {
    static std::vector<std::string> formats;
    return formats;
}

inline void FormatCallback(const char* format, ...) { CapturedFormats().emplace_back(format); }

// RAII: every message's format goes to the list while alive.
class FormatCapture {
public:
    FormatCapture() : mode_(gLogMode), level_(gLogLevel), cb_(gLogCallback) {
        CapturedFormats().clear();
        gLogMode = 2;
        gLogLevel = 1;
        gLogCallback = &FormatCallback;
    }
    ~FormatCapture() {
        gLogMode = mode_;
        gLogLevel = level_;
        gLogCallback = cb_;
    }
    const std::vector<std::string>& formats() const { return CapturedFormats(); }
    void Clear() { CapturedFormats().clear(); }

private:
    uint8_t mode_;
    int32_t level_;
    ZvLogCallback cb_;
};

}  // namespace zvtest
