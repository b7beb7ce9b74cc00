/* Function types of the log channel and the host hooks. Plain C: the public
 * API header includes it too. */
#ifndef ZV_HOOK_TYPES_H
#define ZV_HOOK_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZvLogCallback)(const char* format, ...);
typedef int32_t (*ZvGetTimeMsFn)(void);
typedef int32_t (*ZvImgQualityHook)(uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast);
typedef uint8_t (*ZvFingerStatusHook)(void);
typedef void (*ZvIdentifyResultHook)(int32_t ret, int32_t wetPercent, uint8_t area, uint8_t quality, uint8_t cond,
                                     uint8_t reserved);

#ifdef __cplusplus
}
#endif

#endif /* ZV_HOOK_TYPES_H */
