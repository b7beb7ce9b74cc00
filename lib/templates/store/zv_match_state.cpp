/*
 * Defines the records that matching steps share and keeps the match priority table in step with
 * the finger store. Removing a finger clears its slot first, then erases its id and recent matches
 * from the table if one is allocated. Resetting refills a whole table.
 */
#include "templates/store/zv_match_state.h"

#include <cstring>

extern "C" {

uint32_t* gZorvaMatchPriority = nullptr;
uint32_t gMatchPriorityReady = 0;
ST_MultiAreaMatchList* gMultiAreaMatchList = nullptr;

uint32_t gVerifyScores = 0;
uint32_t gVerifyFingerId = ZV_NONE_ID;
uint32_t gVerifyTemplateId = ZV_NONE_ID;
ST_HMatrix gVerifyHMatrix = {};
uint32_t gVerifyScoresAlt = 0;
uint32_t gRansacInlierNum = 0;
uint8_t gReverseMatchFlag = 0;
uint32_t gUpdateTemplateId = ZV_NONE_ID;

ST_ZorvaTempupdateInfor* gZorvaTempupdateInfor = nullptr;
ST_TemplateBuffer* gTemplateBuffer = nullptr;

ST_AutoMatchLevel gAutoMatchLevel = {};

// Declared with the finger store (zv_subtemplate.h); defined here because it
// also clears the finger from the match priority table.
int32_t ZvRemoveEnrollTemplate(uint16_t fingerId) {
    if (fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) return 0;
    ZvClearEnrollTemplate(fingerId);
    if (gZorvaMatchPriority != nullptr) {
        for (uint32_t i = 0; i < ZV_PRIORITY_RING_NUM; ++i) {
            if (gZorvaMatchPriority[ZV_PRIORITY_RING + i] == fingerId)
                gZorvaMatchPriority[ZV_PRIORITY_RING + i] = ZV_NONE_ID;
        }
        // The finger's own row: for finger 2, entries 50 + 20 x 2 = 90 up to 109. Its write
        // position, entry 152, stays where it was.
        for (uint32_t i = 0; i < ZV_PRIORITY_RECENT_NUM; ++i)
            gZorvaMatchPriority[ZV_PRIORITY_RECENT + ZV_PRIORITY_RECENT_NUM * fingerId + i] = ZV_NONE_ID;
    }
    return 0;
}

void ZvResetMatchPriority(uint32_t* table) {
    if (table == nullptr) return;
    // The six write positions are excluded because they are indexes and have to start in range, at
    // 0.
    std::memset(table, 0xFF, ZV_PRIORITY_RECENT_WRITE * sizeof(uint32_t));
    std::memset(table + ZV_PRIORITY_RECENT_WRITE, 0,
                (ZV_PRIORITY_ENTRIES - ZV_PRIORITY_RECENT_WRITE) * sizeof(uint32_t));
}

}  // extern "C"
