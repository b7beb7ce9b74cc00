#include "api/zorva_log_api.h"

extern "C" {

void zorva_DebugInfoSwitch(uint8_t mode) { gLogMode = mode; }
void zorva_SetLogLevel(uint8_t level) { gLogLevel = level; }
void zorva_SetLogCallback(ZvLogCallback callback) { gLogCallback = callback; }
void zorva_PrintFuncTime(uint8_t on) { gPrintFuncTime = on; }
void zorva_SetGetTimeCallback(ZvGetTimeMsFn clock) { gGetTimeMs = clock; }
void zorva_SetImgQualityCallback(ZvImgQualityHook hook) { zorva_GetImgQualityByFw = hook; }
void zorva_SetFingerStatusCallback(ZvFingerStatusHook hook) { zorva_GetFingerStatusByFw = hook; }
void zorva_SetIdentifyResultCallback(ZvIdentifyResultHook hook) { zorva_ReportIdentifyResult = hook; }

}  // extern "C"
