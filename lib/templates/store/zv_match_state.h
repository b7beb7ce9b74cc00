// Process-wide records through which identification, verification, the
// template update, the template buffer and the automatic match level hand
// state to each other. The heap records exist between ZvInitAlgorithm and
// ZvDeinitAlgorithm; the rest is static and lives for the whole process.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

// Layout of gZorvaMatchPriority (156 u32 entries).
enum : uint32_t {
    ZV_PRIORITY_RING = 0,            // finger ids of the last 50 identifications
    ZV_PRIORITY_RING_NUM = 50,
    ZV_PRIORITY_RECENT = 50,         // 5 rows of 20 sub-template indexes
    ZV_PRIORITY_RECENT_NUM = 20,
    ZV_PRIORITY_RECENT_WRITE = 150,  // per-finger write position 0..19
    ZV_PRIORITY_RING_WRITE = 155,    // ring write position 0..49
    ZV_PRIORITY_ENTRIES = 156,
};

extern uint32_t* gZorvaMatchPriority;
extern uint32_t gMatchPriorityReady;

// Fills a priority block as at creation: entries 0..149 all bits set,
// 150..155 zero.
void ZvResetMatchPriority(uint32_t* table);

enum : int32_t {
    ZV_MULTI_AREA_PAIRS = 15,
    ZV_MULTI_AREA_CANDIDATES = 20,
};

typedef struct ST_MultiAreaCandidate {
    int32_t fingerId;
    int32_t pairCount;
    ST_Point2f tempPointPos[ZV_MULTI_AREA_PAIRS];
    ST_Point2f samplePointPos[ZV_MULTI_AREA_PAIRS];
    int32_t used;
    float ratio;
} ST_MultiAreaCandidate;

typedef struct ST_MultiAreaMatchList {
    int32_t pairCount;
    ST_Point2f tempPointPos[ZV_MULTI_AREA_PAIRS];
    ST_Point2f samplePointPos[ZV_MULTI_AREA_PAIRS];
    uint8_t candidateCount;
    int32_t candidatePairTotal;
    ST_MultiAreaCandidate candidates[ZV_MULTI_AREA_CANDIDATES];
    float ratio;
} ST_MultiAreaMatchList;

extern ST_MultiAreaMatchList* gMultiAreaMatchList;

// Identification outcome records.
extern uint32_t gVerifyScores;
extern uint32_t gVerifyFingerId;    // 255 none
extern uint32_t gVerifyTemplateId;  // 255 none
extern ST_HMatrix gVerifyHMatrix;
extern uint32_t gVerifyScoresAlt;
extern uint32_t gRansacInlierNum;
extern uint8_t gReverseMatchFlag;
extern uint32_t gUpdateTemplateId;  // 255 none

typedef struct ST_CrossCheckInfo {
    uint8_t refIndex;
    uint8_t subIndex;
    int32_t score;
    int32_t matchScore;
    int32_t overlapSize;
    float ration;
    ST_HMatrix toReference;
    ST_HMatrix toMatched;
    int32_t reserved[2];
} ST_CrossCheckInfo;

typedef struct ST_ZorvaTempupdateInfor {
    ST_SubTemplate updateVerifyTemplate;
    int16_t updateFingerId;    // 255 while none
    int16_t updateMatchScore;
    int16_t updateDecisionEn;  // 1 when a candidate is loaded
    int16_t reserved;
    uint16_t imageArea;        // area of the most recent capture
} ST_ZorvaTempupdateInfor;

extern ST_ZorvaTempupdateInfor* gZorvaTempupdateInfor;

enum : int32_t { ZV_TEMPLATE_BUFFER_SLOTS = 16 };

typedef struct ST_TemplateBuffer {
    ST_SubTemplate slots[ZV_TEMPLATE_BUFFER_SLOTS];
    uint8_t slotState[ZV_TEMPLATE_BUFFER_SLOTS];     // 0 empty, 1 stored, 2 matched, 3 credited by group
    uint8_t slotFingerId[ZV_TEMPLATE_BUFFER_SLOTS];  // 255 none
    uint8_t slotGroup[ZV_TEMPLATE_BUFFER_SLOTS];     // group leader; own index for a leader
    uint8_t slotHasMembers[ZV_TEMPLATE_BUFFER_SLOTS];
    uint8_t writePos;
    uint8_t lastMatchState;     // 1 matched, 0 failed, 255 nothing to do
    uint8_t updateDeclined;
    uint8_t lastMatchFingerId;  // 255 none
    ST_SubTemplate lastProbe;
} ST_TemplateBuffer;

extern ST_TemplateBuffer* gTemplateBuffer;

typedef struct ST_AutoMatchLevel {
    uint8_t failRunLimit;
    uint8_t successRunLimit;
    uint8_t continueFailMatchNum;
    uint8_t continueSucessMatchNum;
    uint8_t continueSucessUpdateNum;
    uint8_t successFarLevel;
    uint8_t raisedFarLevel;
    uint8_t baseFarLevel;
    uint8_t baseUpdateFarLevel;
    uint8_t raisedUpdateFarLevel;
    uint8_t recallEn;
} ST_AutoMatchLevel;

extern ST_AutoMatchLevel gAutoMatchLevel;

}  // extern "C"
