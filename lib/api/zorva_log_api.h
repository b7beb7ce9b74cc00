// Public setters of the library log channel, the cost-time clock and the
// host hooks. None of them checks or calls what it stores; registrations
// survive resource creation and destruction.
#pragma once

#include <cstdint>

#include "core/zv_log.h"

extern "C" {

void zorva_DebugInfoSwitch(uint8_t mode);            // 1 stdout, 2 callback, else silent
void zorva_SetLogLevel(uint8_t level);               // callback threshold
void zorva_SetLogCallback(ZvLogCallback callback);   // NULL unregisters
void zorva_PrintFuncTime(uint8_t on);                // 1: cost-time lines
void zorva_SetGetTimeCallback(ZvGetTimeMsFn clock);  // millisecond clock
void zorva_SetImgQualityCallback(ZvImgQualityHook hook);
void zorva_SetFingerStatusCallback(ZvFingerStatusHook hook);
void zorva_SetIdentifyResultCallback(ZvIdentifyResultHook hook);

}  // extern "C"
