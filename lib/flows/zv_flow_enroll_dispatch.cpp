// The enrolment dispatcher: one enrolment step by the slide setting, its
// outcome kept in the enrolment result record.
#include <cstring>

#include "api/zorva_api.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"

namespace {

// Runs one enrolment step and leaves a full account of it in gEnrollResultInfo. The call resets
// the output byte, the feature counts and the record, picks a flow from the table by
// slideEnrollEn, and fills in the record once the flow has returned. A flow may write to the
// record while it runs, so the final fields have to be set after it.
constexpr const char* kName = "zorva_Enroll";

// The touch enrolment takes a callback it does not use.
int32_t TouchEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    // Gives the touch enrolment the three-parameter shape of the table's other flows.
    return zorva_NoneSlideEnroll(fingerId, enrollIndex, out, nullptr);
}

using Flow = int32_t (*)(uint16_t, uint8_t, uint8_t*);

// The name is kept beside the function only for the log line.
struct Entry {
    Flow flow;
    const char* name;
};

// Indexed by slideEnrollEn; every other value runs the touch enrolment.
const Entry kFlows[] = {
    {TouchEnroll, "zorva_NoneSlideEnroll"},       {zorva_SlideEnroll_V1, "zorva_SlideEnroll_V1"},
    {zorva_SlideEnroll_V2, "zorva_SlideEnroll_V2"}, {zorva_SlideEnroll_V3, "zorva_SlideEnroll_V3"},
    {zorva_SlideEnroll_V4, "zorva_SlideEnroll_V4"}, {zorva_SlideEnroll_V5, "zorva_SlideEnroll_V5"},
    {zorva_SlideEnroll_V6, "zorva_SlideEnroll_V6"}, {zorva_SlideEnroll_V7, "zorva_SlideEnroll_V7"},
};

}  // namespace

extern "C" int32_t zorva_Enroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out) {
    // Refused before anything is reset, so the record of the previous step survives.
    if (out == nullptr || gZorvaConfigInfo == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error\n", kName);
        return -1;
    }
    *out = 0;
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    gPredictRate = 0.0f;
    // Bytes of 0xFF mark what the flow does not fill in; a signed 32-bit field reads as -1.
    std::memset(&gEnrollResultInfo, 0xFF, sizeof(gEnrollResultInfo));
    const uint8_t en = gZorvaConfigInfo->slideEnrollEn;
    // The bound comes from the table, which has 8 rows: a setting of 3 runs V3, while 8 falls back
    // to row 0. Rows must stay in the order of the setting.
    const Entry& e = en < sizeof(kFlows) / sizeof(kFlows[0]) ? kFlows[en] : kFlows[0];
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...slide_enroll_en = %d, do %s\n", kName, en, e.name);
    const int32_t ret = e.flow(fingerId, enrollIndex, out);
    ST_EnrollResultInfo& r = gEnrollResultInfo;
    r.fingerId = static_cast<uint8_t>(fingerId);
    r.enrollIndex = enrollIndex;
    r.enrollRet = ret;
    r.maxNum = static_cast<uint8_t>(gFeatureMaxNum);
    r.minNum = static_cast<uint8_t>(gFeatureMinNum);
    // Only fingers 0 to 4 are asked for their count; an id of 5 records 0.
    r.subTplsNum = fingerId < 5 ? static_cast<uint8_t>(ZvGetCurrentSubtemplatesNum(static_cast<uint8_t>(fingerId))) : 0;
    return ret;
}
