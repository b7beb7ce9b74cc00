// Match and enrolment result records as a host reads them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/identify/zv_match_info.h"

namespace {

// Gives hosts the match, enrolment and last-image results through C functions that forward to the
// match state or read the shared globals. Append builds the enrolment text line by line in this
// one static buffer, advancing a length its caller holds, and the record is reset once the text is
// complete. A host must finish with the returned text before it asks again, because the next call
// clears and refills the buffer.
char gEnrollResultText[ZORVA_ENROLL_RESULT_TEXT_SIZE];

// Appends to the enrolment text; what does not fit is cut off and the
// buffer stays terminated.
__attribute__((format(printf, 2, 3))) void Append(size_t* len, const char* fmt, ...) {
    // A full buffer holds size - 1 characters plus the terminator, so later lines are dropped
    // whole.
    if (*len + 1 >= sizeof(gEnrollResultText)) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(gEnrollResultText + *len, sizeof(gEnrollResultText) - *len, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    *len += static_cast<size_t>(n);
    // vsnprintf returns the length it wanted, not what it wrote. In a 100-byte buffer at 95, a
    // 10-character line gives 105, which is pulled back to 99.
    if (*len > sizeof(gEnrollResultText) - 1) *len = sizeof(gEnrollResultText) - 1;
}

}  // namespace

extern "C" {

int32_t zorva_GetMatchInfo(void* dst) { return ZvGetMatchInfo(dst); }

const char* zorva_GetMatchInfoText(uint32_t* length) {
    if (length == nullptr) return nullptr;
    int32_t len = 0;
    const char* text = ZvGetMatchInfoText(&len);
    *length = static_cast<uint32_t>(len);
    return text;
}

const char* zorva_GetEnrollResultInfoText(uint32_t* length) {
    if (length == nullptr) return nullptr;
    // A reference, not a copy: the record may only be reset after the last Append.
    const ST_EnrollResultInfo& r = gEnrollResultInfo;
    std::memset(gEnrollResultText, 0, sizeof(gEnrollResultText));
    size_t len = 0;
    Append(&len, "enrollRet = %d\n", static_cast<int32_t>(r.enrollRet));
    Append(&len, "forceEnrollRet = %d\n", static_cast<int32_t>(r.forceEnrollRet));
    // Enrolment counts as failed only when both codes are non-zero; one zero, normal or forced,
    // prints True.
    Append(&len, "%s\n", (r.enrollRet != 0 && r.forceEnrollRet != 0) ? "isEnroll = False" : "isEnroll = True");
    Append(&len, "fingerId = %d\n", r.fingerId);
    Append(&len, "enrollIndex = %d\n", r.enrollIndex);
    Append(&len, "subTplsNum = %d\n", r.subTplsNum);
    Append(&len, "area = %d, quality = %d, cond = %d\n", r.area, r.quality, r.cond);
    Append(&len, "maxNum = %d, minNum = %d, all = %d\n", r.maxNum, r.minNum, r.maxNum + r.minNum);
    *length = static_cast<uint32_t>(len);
    // Reading consumes the record, so a second call describes the reset one.
    ZvResetEnrollResultInfo();
    return gEnrollResultText;
}

void zorva_ResetMatchInfo(void) { ZvResetMatchInfo(); }

float zorva_GetPredictRate(void) {
    // Saved before the clear: each prediction rate is handed out once, then reads 0.
    const float rate = gPredictRate;
    gPredictRate = 0.0f;
    return rate;
}

uint32_t zorva_GetMatchScore(void) { return ZvGetMatchScore(); }
void zorva_ResetMatchScore(void) { ZvClearMatchScore(); }
int32_t zorva_GetVerifyFingerId(void) { return static_cast<int32_t>(ZvGetVerifyFingerId()); }
void zorva_ResetVerifyFingerId(void) { ZvClearVerifyFingerId(); }

int32_t zorva_GetLastImageInfo(uint8_t* area, uint8_t* quality, uint8_t* cond) {
    if (area == nullptr || quality == nullptr || cond == nullptr) return -1;
    *area = gLastImageArea;
    *quality = gLastImageQuality;
    *cond = gLastImageCond;
    return 0;
}

void zorva_ResetLastImageInfo(void) { gLastImageArea = gLastImageQuality = gLastImageCond = 0; }

int32_t zorva_GetFeatureNum(int32_t* maxNum, int32_t* minNum) {
    // Both outputs are required, even by a host that wants one count.
    if (maxNum == nullptr || minNum == nullptr) return -1;
    ZvGetFeatureNum(maxNum, minNum);
    return 0;
}

void zorva_ResetFeatureNum(void) { ZvClearFeatureNum(); }

}  // extern "C"
