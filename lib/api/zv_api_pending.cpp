// Entry points whose matching-side steps are not in the library yet: they
// answer a failure until those steps exist.
#include "api/zv_api_state.h"
#include "core/zv_log.h"

extern "C" {

int32_t zorva_LoadCurrentUpdateTemplate(uint16_t, uint16_t, uint16_t, const uint8_t*) {
    ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...not available\n", __func__);
    return -1;
}

int32_t zorva_EnrollByImage(uint16_t, uint16_t, const uint8_t*) {
    ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...not available\n", __func__);
    return -1;
}

int32_t zorva_ForceEnrollByImage(uint16_t, uint16_t, const uint8_t*) {
    ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...not available\n", __func__);
    return -1;
}

int32_t zorva_IdentifyByImage(const uint8_t*, uint32_t, uint8_t* matchId, uint8_t* updated) {
    if (matchId != nullptr) *matchId = 255;
    if (updated != nullptr) *updated = 0;
    ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...not available\n", __func__);
    return -1;
}

int32_t zorva_UpdateTemplate(uint8_t, uint8_t* fingerId) {
    if (fingerId != nullptr) *fingerId = 255;
    ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...not available\n", __func__);
    return -1;
}

}  // extern "C"
