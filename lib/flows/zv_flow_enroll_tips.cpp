// The enrolment tips question for the latest capture and the cancel of an
// enrolment driven through the library's own flows.
#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "templates/identify/zv_enroll_tips.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"

extern "C" {

// Answers the tips question for the sub-template the last flow left in template_cur, and abandons
// an enrolment by dropping everything collected for it. With no such sub-template the answer is 0,
// the value the enrolment flows take as no need to move. The signed answer is returned as 16
// unsigned bits, so -1 would reach the caller as 65535.
uint16_t zorva_EnrollTipsTemplate(uint32_t compareIndex, int16_t fingerId, int16_t enrollIndex, int32_t minArea,
                                  int32_t maxArea, uint8_t reserved, uint8_t angle) {
    int16_t t = 0;
    if (template_cur != nullptr)
        t = ZvEnrollTipsTemplate(compareIndex, template_cur, static_cast<uint16_t>(fingerId), enrollIndex,
                                 static_cast<uint32_t>(minArea), static_cast<uint32_t>(maxArea), reserved, angle);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...ret = %d, compareIndex = %d, fingerId = %d, enrollIndex = %d\n",
           "zorva_EnrollTipsTemplate", t, static_cast<int32_t>(compareIndex & 0xFFFFu), fingerId, enrollIndex);
    return static_cast<uint16_t>(t);
}

int32_t zorva_CancelEnroll(uint16_t fingerId) {
    // The shared reference and lists go before the finger id is checked, so a call with a bad id
    // still discards the collected captures and returns -2.
    ZvApiReleaseTemplate(&template_cur);
    zorva_DestroyEnrollImage();
    zorva_DestroyImageTpl();
    zorva_DestroyRescanImage();
    // This must stay ahead of the gEnrolledTemplate access, which uses the id as an index; 4 is
    // the highest accepted.
    if (fingerId > 4) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fingerId = %d error, ret = %d\n", "zorva_CancelEnroll", fingerId, -2);
        return -2;
    }
    if (gZorvaConfigInfo != nullptr && gZorvaConfigInfo->fakeDetectMode == 1) {
        ZvClearFingerImageStore(fingerId);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...del enroll image data\n", "zorva_CancelEnroll");
    }
    // A finger without a template is left alone, and the cancel still answers 0.
    if (gEnrolledTemplate[fingerId] != nullptr) ZvClearEnrollTemplate(fingerId);
    return 0;
}

}  // extern "C"
