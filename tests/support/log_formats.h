// Captures what the host's log callback receives: the format itself (not
// the formatted text), for checks that a line reaches the host as the same
// literal with its own arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/zv_log.h"
#include "support/log_capture.h"

namespace zvtest {

inline std::vector<std::string>& CapturedFormats() {
    static std::vector<std::string> formats;
    return formats;
}

inline void FormatCallback(const char* format, ...) { CapturedFormats().emplace_back(format); }

// RAII: every message's format goes to the list while alive.
class FormatCapture {
public:
    FormatCapture() : route_((CapturedFormats().clear(), 1), &FormatCallback) {}
    const std::vector<std::string>& formats() const { return CapturedFormats(); }
    void Clear() { CapturedFormats().clear(); }

private:
    LogRoute route_;
};

}  // namespace zvtest
