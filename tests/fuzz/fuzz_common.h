// Shared set-up of the stored-template fuzzer and its seed writer: a small
// sensor geometry keeps a whole stored finger near 50 KB.
#pragma once

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"

namespace zvfuzz {

constexpr int32_t kCols = 8;
constexpr int32_t kRows = 8;

inline bool InitOnce() {
    static const bool ok = [] {
        ZvResetSharedState();
        gLogMode = 0;  // silent
        gSensorInfor.width = kCols;
        gSensorInfor.height = kRows;
        return ZvInitAlgorithm() == 0;
    }();
    return ok;
}

}  // namespace zvfuzz
