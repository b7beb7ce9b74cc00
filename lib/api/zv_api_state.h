// Process-wide state of the public API: the configuration record, the
// working image buffers and lists, the result records of enrolment and
// identification, the enrolment image-info buffer and the identify
// optimisation histories. Internal to the library; hosts see only
// api/zorva_api.h.
//
// Geometry: zorva_SetFpSensorColsRows re-creates existing working buffers at
// the new size; zorva_InitFpAlg first brings gSensorInfor to the configuration
// record's size (the record starts at 80 x 64), so the two never disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/zorva_api.h"

extern "C" {

extern ST_ZorvaConfigInfo* gZorvaConfigInfo;

// ---- working image buffers (all `size` bytes, made together) ----
typedef struct ST_ZorvaImageBuf {
    uint32_t size;  // cols x rows of the configuration at creation
    uint8_t* g_fpImageBuf;
    uint8_t* g_fpImageBufBeforeSpa;
    uint8_t* g_fpImageBufAfterSpa;
    uint8_t* g_fpImageBufAlg;
    uint8_t* g_lastImageBuf;
    uint8_t* g_forceEnrollBuf;
    uint8_t* g_fpImageBufReserve1;
    uint8_t* g_fpImageBufReserve2;
} ST_ZorvaImageBuf;

extern ST_ZorvaImageBuf* g_fp_image_buf;

ST_ZorvaImageBuf* zorva_CreateZorvaImgeBufInstance(void);
void zorva_DestroyZorvaImgeBufInstance(void);

typedef struct ST_ImageNode {
    struct ST_ImageNode* pNext;
    uint8_t* imageRescanBuf;  // cols x rows bytes, NULL when its allocation failed
    uint32_t len;             // bytes in imageRescanBuf
    uint8_t currentCnt;
    uint8_t isValid;
} ST_ImageNode;

typedef struct ST_TplNode {
    struct ST_TplNode* pNext;
    uint8_t* tplBuf;
    uint32_t len;
    uint8_t currentCnt;
    uint8_t isValid;
} ST_TplNode;

extern ST_ImageNode* g_imageRescan;
extern ST_ImageNode* g_enrollImage;
extern ST_TplNode* tplNodeList;

// ---- enrolment captures kept for the pair fake-finger check ----
enum : uint32_t {
    ZV_IMAGE_STORE_SLOTS = 96,
    ZV_IMAGE_STORE_SLOT_BYTES = 9216,  // 96 x 96: captures larger than this are not kept
};

typedef struct ST_FingerImageRecord {
    uint32_t count;
    uint8_t image[ZV_IMAGE_STORE_SLOTS][ZV_IMAGE_STORE_SLOT_BYTES];
} ST_FingerImageRecord;

extern ST_FingerImageRecord gFingerImageStore[5];

// Empties one finger's record; ids outside 0..4 do nothing.
void ZvClearFingerImageStore(uint32_t fingerId);

// ---- result records ----
// Rating of the capture, the two result codes, the call's ids and counts.
typedef struct ST_EnrollResultInfo {
    uint8_t quality;
    uint8_t area;
    uint8_t cond;
    uint8_t contrast;
    uint8_t reserved;
    int32_t enrollRet;
    int32_t forceEnrollRet;
    uint8_t fingerId;
    uint8_t enrollIndex;
    uint8_t subTplsNum;
    uint8_t maxNum;
    uint8_t minNum;
} ST_EnrollResultInfo;

extern ST_EnrollResultInfo gEnrollResultInfo;
void ZvResetEnrollResultInfo(void);

extern uint8_t gTplInputFlag;
extern uint8_t gLastImageQuality;
extern uint8_t gLastImageArea;
extern uint8_t gLastImageCond;
extern int32_t gAutoMatchIdentifyRet;
extern uint16_t gEnrollIndex;

// ---- enrolment image-info buffer ----
extern uint8_t gSlideGetImageCnt;
extern uint8_t* imageInfoBuf;
extern uint32_t imageInfoBufSize;  // bytes allocated, 0 without a buffer
void ZvReleaseImageInfoBuf(void);

// ---- identify optimisation ----
extern uint8_t optimizeIdentifyLevel;
extern uint8_t optimizeScoreThr;
extern uint8_t optimizeQualityThr;
extern int32_t gFingerScoreHistory[5][5];
extern int32_t gRecentMatchScores[5];
extern int32_t successMachTimes[5];

}  // extern "C"

// ---- helpers shared by the API's files ----

// cols x rows of the configuration record, 0 without one.
size_t ZvApiImageBytes(void);
// True when the working buffers exist and hold exactly the image size that
// the quality, extraction and matching code reads (gSensorInfor width x
// height): only then may a flow hand them to that code.
bool ZvApiBuffersUsable(void);
// Quality, area, condition and (chip 8..11 only) contrast of a sensor-sized
// image with the library's own measure. The outputs keep their values when
// the measure fails. Returns the measure's result.
int32_t ZvApiMeasure(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast);
// Counts abnormal images in a row (reset by a normal one); the fifth in a row
// raises the FAR level and stops the recall when automatic matching is on.
void ZvApiNoteAbnormalImage(bool abnormal);
// Ends a process-wide record: `release` frees it (and what it holds), then
// the pointer is cleared; nothing when there is none.
template <typename T, typename Release>
void ZvApiEndRecord(T*& record, Release release) {
    if (record == nullptr) return;
    release(record);
    record = nullptr;
}
