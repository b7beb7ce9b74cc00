// Template store entry points: stored-format import and export of a finger
// slot and the small slot operations around them.
#include "api/zv_api_state.h"
#include "core/zv_le.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_crc.h"
#include "templates/store/zv_tpl_format.h"

extern "C" {

int32_t zorva_IniAlgTplData(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData,
                            uint32_t dataLen) {
    return ZvIniAlgTplData(fingerId, tplType, tplSize, tplData, dataLen);
}

// The capacity-checked writer: a form that does not fit the caller's
// buffer is not written at all.
int32_t zorva_GetTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData, uint32_t capacity) {
    return ZvGetTplData(fingerId, tplType, tplSize, tplData, capacity);
}

uint32_t zorva_GetTplDataSize(uint16_t fingerId) {
    if (fingerId >= ZV_FINGER_NUM) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fingerId = %d > MAX\n", "ZvGetTplDataSize", fingerId);
        return 0;
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...sizeof(ST_ZorvaEnrollTemplate) = %d, sizeof(ST_Feature) = %d",
           "ZvGetTplDataSize", static_cast<int32_t>(ZV_ENROLL_STRUCT_SIZE), static_cast<int32_t>(ZV_FEATURE_SIZE));
    return ZvGetTplDataSize(fingerId);
}

int32_t zorva_SaveTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
    return ZvSaveTplData(fingerId, tplType, tplSize, tplData);
}

int32_t zorva_SetTplValidFlag(uint16_t fingerId) {
    gEnrollIndex = 0;
    return ZvSetTplValidFlag(fingerId);
}

uint16_t zorva_GetSubTplsNum(uint8_t fingerId) { return ZvGetCurrentSubtemplatesNum(fingerId); }

// Whether a stored form is whole, by its own flag word and CRC alone: no
// slot, sensor geometry or library state is involved, so a form written for
// another sensor is told apart from a damaged one.
int32_t zorva_CheckTplData(const uint8_t* tplData, uint32_t tplSize) {
    if (tplData == nullptr || tplSize < 6) return -1;
    if (zvle::GetU32(tplData) != ZORVA_FLG) return -2;
    const uint16_t stored = zvle::GetU16(tplData + tplSize - 2);
    return ZvCalCrc16(tplData, tplSize - 2) == stored ? 0 : -3;
}

void zorva_ResetEnrollIndex(void) { gEnrollIndex = 0; }

int32_t zorva_ClearEnrollTemplate(void) {
    gPredictRate = 0.0f;
    gEnrollIndex = 0;
    return ZvRemoveEnrollTemplate(0);
}

int32_t zorva_ReservedEntryA(void) { return 0; }
int32_t zorva_ReservedEntryB(void) { return 0; }

}  // extern "C"
