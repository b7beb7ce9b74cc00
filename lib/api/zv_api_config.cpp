// The configuration record and the API's result records.
#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

ST_ZorvaConfigInfo* gZorvaConfigInfo = nullptr;

// A byte of 0xFF reads as 255 in an 8-bit unsigned field and as -1 in a signed one, so the same
// "no result" values come back when ZvResetEnrollResultInfo fills the record.
ST_EnrollResultInfo gEnrollResultInfo = {255, 255, 255, 255, 255, -1, -1, 255, 255, 255, 255, 255};
uint8_t gTplInputFlag = 0;
uint8_t gLastImageQuality = 0;
uint8_t gLastImageArea = 0;
uint8_t gLastImageCond = 0;
int32_t gAutoMatchIdentifyRet = -2;
// The slot the next harness enrolment uses; zorva_Enroll_frr_far raises it only after a success,
// so a refused capture is followed by another try at the same index.
uint16_t gEnrollIndex = 0;

void ZvResetEnrollResultInfo(void) { std::memset(&gEnrollResultInfo, 0xFF, sizeof(gEnrollResultInfo)); }

ST_ZorvaConfigInfo* zorva_CreateZorvaConfigInfoInstance(void) {
    gTplInputFlag = 0;
    // The earlier record is given up before the new one is requested, so its settings are lost
    // even if the allocation fails, and pointers to it must not be kept across this call.
    zorva_DestroyZorvaConfigInfoInstance();
    auto* c = zvt::TakeBlock<ST_ZorvaConfigInfo>(1);
    if (c == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_CreateZorvaConfigInfoInstance FAIL!\n");
        return nullptr;
    }
    // Fields not set below stay 0. That leaves the saturated pixel repair, the duplicate check,
    // the non-finger check at enrolment and the pair fake-finger check off until the host turns
    // them on.
    std::memset(c, 0, sizeof(*c));
    c->cols = 80;
    c->rows = 64;
    c->enrollMaxTpl = 12;
    c->fpAlgMaxTpl = 48;
    c->imageQualityScore = 30;
    c->imageVerifyQualityScore = 30;
    c->enrollmentTipsEn = 1;
    c->tipsMinArea = 40;
    c->tipsMaxArea = 80;
    c->tipsAngle = 10;
    c->spaEn = 1;
    c->image_repeat_mode = 1;
    c->imageRescanCnt = 2;
    c->normalImageRescanCnt = 5;
    c->rescanOverlapAreaThreshold = 80;
    c->validArea = 90;
    c->imageValidAreaScale = 0.9f;
    c->enrollPhyAreaThr = 80;
    c->verifyValidArea = 30;
    c->imageVerifyValidAreaScale = 0.3f;
    c->normalImageAreaThr = 80;
    c->phyAreaThr = 50;
    c->imageValidCondScale = 20;
    c->imageVerifyValidCondScale = 30;
    c->filterEnhanceThreshold = 50;
    c->wetPercentThr = 2;
    c->dirtyAreaThr = 75;
    c->dirtyQualityThr = 50;
    c->dirtyCondThr = 40;
    c->nonFingerDetectParam2 = 2;
    c->fakeDetectSensitivity = 1;
    c->oneSlideEnrollMaxTpls = 12;
    c->slideEnrollArealapThreshold = 60;
    c->slideEnrollSpeedThreshold = 60;
    c->slideVerifySpeedThreshold = 60;
    c->coverFactor = 0.7f;
    c->smallAreaImageUpdateEn = 1;
    c->algFarLevel = 14;
    c->updateTemplateFarLevel = 15;
    c->forceIdentifyEnable = 1;
    c->foreignBodyAttackSwitch = 1;
    c->updateTemplateOutsideEn = 1;
    c->adjustMatchEn = 1;
    // The global is set only once the defaults are complete.
    gZorvaConfigInfo = c;
    return c;
}

void zorva_DestroyZorvaConfigInfoInstance(void) { ZvApiEndRecord(gZorvaConfigInfo, ZvSafeFree); }

}  // extern "C"

size_t ZvApiImageBytes(void) {
    // Without a record the size is 0; with the default 80 by 64 geometry it is 5120.
    if (gZorvaConfigInfo == nullptr) return 0;
    return static_cast<size_t>(gZorvaConfigInfo->cols) * gZorvaConfigInfo->rows;
}
