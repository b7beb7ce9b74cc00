/*
 * The exported setters put a log option, a clock or a host hook into its global through one shared
 * template and do not check the value, so a null hook is stored as well; with a null quality hook,
 * ZvApiRateCapture goes straight to the library's own measure.
 */
#include "api/zorva_log_api.h"

#include "core/zv_state.h"

namespace {
// Every public setter says a setting changed (core/zv_state.h) before it
// stores the value.
template <typename T, typename V>
void Set(T* setting, V value) {
    ZvSettingChanged();
    *setting = value;
}
}  // namespace

extern "C" {

void zorva_DebugInfoSwitch(uint8_t mode) { Set(&gLogMode, mode); }
void zorva_SetLogLevel(uint8_t level) { Set(&gLogLevel, level); }
void zorva_SetLogCallback(ZvLogCallback callback) { Set(&gLogCallback, callback); }
void zorva_PrintFuncTime(uint8_t on) { Set(&gPrintFuncTime, on); }
void zorva_SetGetTimeCallback(ZvGetTimeMsFn clock) { Set(&gGetTimeMs, clock); }
void zorva_SetImgQualityCallback(ZvImgQualityHook hook) { Set(&zorva_GetImgQualityByFw, hook); }
void zorva_SetFingerStatusCallback(ZvFingerStatusHook hook) { Set(&zorva_GetFingerStatusByFw, hook); }
void zorva_SetIdentifyResultCallback(ZvIdentifyResultHook hook) { Set(&zorva_ReportIdentifyResult, hook); }

}  // extern "C"
