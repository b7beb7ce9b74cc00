#include "api/zorva_log_api.h"

#include "core/zv_state.h"

extern "C" {

// Each says a setting changed (core/zv_state.h), as every public setter does.
void zorva_DebugInfoSwitch(uint8_t mode) {
    ZvSettingChanged();
    gLogMode = mode;
}
void zorva_SetLogLevel(uint8_t level) {
    ZvSettingChanged();
    gLogLevel = level;
}
void zorva_SetLogCallback(ZvLogCallback callback) {
    ZvSettingChanged();
    gLogCallback = callback;
}
void zorva_PrintFuncTime(uint8_t on) {
    ZvSettingChanged();
    gPrintFuncTime = on;
}
void zorva_SetGetTimeCallback(ZvGetTimeMsFn clock) {
    ZvSettingChanged();
    gGetTimeMs = clock;
}
void zorva_SetImgQualityCallback(ZvImgQualityHook hook) {
    ZvSettingChanged();
    zorva_GetImgQualityByFw = hook;
}
void zorva_SetFingerStatusCallback(ZvFingerStatusHook hook) {
    ZvSettingChanged();
    zorva_GetFingerStatusByFw = hook;
}
void zorva_SetIdentifyResultCallback(ZvIdentifyResultHook hook) {
    ZvSettingChanged();
    zorva_ReportIdentifyResult = hook;
}

}  // extern "C"
