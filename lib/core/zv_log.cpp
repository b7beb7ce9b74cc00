#include "core/zv_log.h"

extern "C" {

uint8_t gLogMode = 0;
int32_t gLogLevel = 3;
ZvLogCallback gLogCallback = nullptr;
uint8_t gPrintFuncTime = 0;
ZvGetTimeMsFn gGetTimeMs = nullptr;

ZvImgQualityHook zorva_GetImgQualityByFw = nullptr;
ZvFingerStatusHook zorva_GetFingerStatusByFw = nullptr;
ZvIdentifyResultHook zorva_ReportIdentifyResult = nullptr;

}  // extern "C"
