// Bringing the library up and down: resource creation, algorithm
// initialisation and destruction.
#include <cstring>

#include "api/zv_api_sensor.h"
#include "api/zv_api_probe_keep.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "nn/zv_predict.h"
#include "templates/match/zv_alg_state.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

ST_FingerImageRecord gFingerImageStore[5];

}  // extern "C"

namespace {

// Whether a block holds only zero bytes; it stops at the first other one.
bool AllZero(const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t any = 0;
        for (size_t k = 0; k < 64; k += 8) {
            uint64_t w;
            std::memcpy(&w, p + i + k, sizeof(w));
            any |= w;
        }
        if (any != 0) return false;
    }
    for (; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

extern "C" {

// A store never written since the process began lies on pages the system
// has not yet given it: reading them costs nothing, writing zeros would take
// and clear every page (4.4 MB for the five fingers at each start).
void ZvClearFingerImageStore(uint32_t fingerId) {
    if (fingerId >= 5) return;
    auto* bytes = reinterpret_cast<uint8_t*>(&gFingerImageStore[fingerId]);
    if (!AllZero(bytes, sizeof(gFingerImageStore[fingerId])))
        std::memset(bytes, 0, sizeof(gFingerImageStore[fingerId]));
}

void zorva_ResetFingerScoreHistory(int32_t fingerId) {
    if (fingerId < 0 || fingerId > 4) return;
    gRecentMatchScores[fingerId] = 0;
    std::memset(gFingerScoreHistory[fingerId], 0, sizeof(gFingerScoreHistory[fingerId]));
    successMachTimes[fingerId] = 0;
}

uint8_t zorva_SensorResourceCreate(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_SensorResourceCreate enter.\n");
    if (!ZvApiSensorCreate()) return 255;
    if (zorva_CreateZorvaConfigInfoInstance() == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_CreateZorvaConfigInfoInstance FAIL!\n");
        return 255;
    }
    for (int32_t f = 0; f < 5; ++f) zorva_ResetFingerScoreHistory(f);
    ZvReleaseImageInfoBuf();
    optimizeIdentifyLevel = 0;
    optimizeScoreThr = 5;
    optimizeQualityThr = 70;
    for (uint32_t f = 0; f < 5; ++f) ZvClearFingerImageStore(f);
    ZvResetEnrollResultInfo();
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_SensorResourceCreate leave.\n");
    return 0;
}

int32_t zorva_InitFpAlg(void) {
    gPredictRate = 0.0f;
    ST_ZorvaConfigInfo* c = gZorvaConfigInfo;
    if (c == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...config info is NULL\n", "zorva_InitFpAlg");
        return -1;
    }
    // The extraction and quality code read the size of gSensorInfor, the
    // buffers are made from the record: a record never given a size (80 x
    // 64) and the parameter block's own default (96 x 96) are brought
    // together before anything is sized.
    if (static_cast<uint32_t>(gSensorInfor.width) != c->cols || static_cast<uint32_t>(gSensorInfor.height) != c->rows)
        zorva_SetFpSensorColsRows(static_cast<uint8_t>(c->cols), static_cast<uint8_t>(c->rows));
    if (zorva_CreateZorvaImgeBufInstance() == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva_CreateZorvaImgeBufInstance FAIL!\n");
        return -1;
    }
    if (ZvInitAlgorithm() == -1) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvInitAlgorithm FAIL!\n", "zorva_InitFpAlg");
        return -1;
    }
    const int32_t wide = ZvIsWideSensorChip();
    const int32_t net = ZvBuildNetModels(c->fakeDetectMode, c->nonFingerDetectVer, c->enrollNonFingerDetectNet, wide);
    if (net != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...init net FAIL!, ret = %d\n", "zorva_InitFpAlg", net);
        return -1;
    }
    if (c->imageRescanCnt > gSlideGetImageCnt) gSlideGetImageCnt = c->imageRescanCnt;
    // A slide enrolment records one entry per frame of its burst, and the
    // burst holds up to the read loop's get-image count: the buffer (and the
    // part that is cleared and read) covers that many frames too.
    const uint8_t burst = ZvApiSlideGetImageCnt();
    if (burst > gSlideGetImageCnt) gSlideGetImageCnt = burst;
    ZvReleaseImageInfoBuf();
    const uint32_t bytes = static_cast<uint32_t>(gSlideGetImageCnt) * 16u + 5u;
    imageInfoBuf = zvt::TakeBlock<uint8_t>(bytes);
    if (imageInfoBuf != nullptr) {
        std::memset(imageInfoBuf, 0, bytes);
        imageInfoBufSize = bytes;
    }
    return 0;
}

void zorva_SensorResourceDestroy(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_SensorResourceDestroy enter.\n");
    ZvApiSensorDestroy();
    zorva_DestroyZorvaConfigInfoInstance();
    zorva_DestroyZorvaImgeBufInstance();
    ZvDeinitAlgorithm();
    zorva_DestroyRescanImage();
    zorva_DestroyEnrollImage();
    zorva_DestroyImageTpl();
    if (template_cur != nullptr) {
        ZvFreeSubTemplate(template_cur);
        ZvSafeFree(template_cur);
        template_cur = nullptr;
    }
    gTplInputFlag = 0;
    ZvApiKeepProbes(false);
    ZvReleaseImageInfoBuf();
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_SensorResourceDestroy leave.\n");
}

}  // extern "C"
