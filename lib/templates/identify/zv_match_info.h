// Host access to the match-information record of the last identification:
// a byte copy, a multi-line text rendering and the small resets around it.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { ZV_MATCH_INFO_TEXT_SIZE = 1536 };

// Builds the text into a static buffer and returns it, its length in *len;
// NULL (buffer untouched) for a NULL len.
char* ZvGetMatchInfoText(int32_t* len);
int32_t ZvGetMatchInfoTextLen(void);
// Copies the packed record byte for byte: 0, or -1 for NULL.
int32_t ZvGetMatchInfo(void* dst);
void ZvResetMatchInfo(void);
void ZvSetMatchRet(int32_t ret);
void ZvClearRansacInlierNum(void);

}  // extern "C"
