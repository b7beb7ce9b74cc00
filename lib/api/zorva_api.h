/*
 * Public interface of the Zorva fingerprint algorithm library.
 *
 * Plain C, usable from C and C++. Every entry point is exported from the
 * library's shared form; nothing else is.
 *
 * The library keeps all of its state process-wide and unprotected: calls
 * must not overlap. Bring it up with zorva_SensorResourceCreate, configure
 * it with the setters, then zorva_InitFpAlg; tear it down with
 * zorva_SensorResourceDestroy. Result codes: 0 for success, small negative
 * codes (or 255 where stated) for failures. Every entry point checks its
 * pointers and sizes: a NULL pointer, a size of 0 or a call made while the
 * library is not set up answers an error code (or does nothing) instead of
 * crashing.
 *
 * Images are 8-bit grey, row by row, of the configured sensor size
 * (cols x rows, zorva_SetFpSensorColsRows) unless a width and height are
 * passed with them.
 */
#ifndef ZORVA_API_H
#define ZORVA_API_H

#include <stdint.h>

#include "core/zv_export.h"
#include "core/zv_hook_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Shared types                                                         */
/* ------------------------------------------------------------------ */

/* FAR level, 0 (loosest) to 28 (strictest). */
typedef uint8_t zv_far_t;
enum { ZORVA_FAR_LEVEL_MAX = 28 };

/* Quality record of one capture: quality, area, cond, contrast, reserved
 * (five bytes). Hosts pass it opaquely. */
typedef struct FpSensorImageInfo FpSensorImageInfo;

/* Size of the match-information record handed out by zorva_GetMatchInfo. */
enum { ZORVA_MATCH_INFO_SIZE = 661 };

/* Size of the enrolment result record (zorva_GetEnrollResultInfoText). */
enum { ZORVA_ENROLL_RESULT_TEXT_SIZE = 1024, ZORVA_MATCH_INFO_TEXT_SIZE = 1536 };

/* Host transport of a sensor the host drives itself.
 * Base image: baseBuffer is the library's base buffer of 25,600 bytes, and
 * *length holds 25,600 on entry. The host writes at most that many bytes
 * (the base image, then the chip's tuning bytes) and stores the base image's
 * length in *length; a length above 25,600 makes the read answer -1.
 * Whole image: the host writes the configured raw frame, cols x rows bytes
 * (zorva_fp_sensor_read_image_size), into buffer; 0 or a negative code. */
typedef void (*zorva_read_image_base_cb)(uint8_t* baseBuffer, uint16_t* length);
typedef void (*zorva_notify_cb)(void);
typedef int32_t (*zorva_read_image_cb)(uint8_t* buffer, uint32_t frameIndex);
typedef int32_t (*zorva_spi_write_cb)(const uint8_t* frame, uint16_t length);
typedef int32_t (*zorva_spi_write_read_cb)(uint8_t* tx, uint8_t* rx, uint16_t length);
typedef int32_t (*zorva_mcu_busy_cb)(uint8_t chipIndex);
typedef void (*zorva_delay_cb)(uint32_t count);

/* The library's configuration record; one per process, made with defaults
 * by zorva_CreateZorvaConfigInfoInstance (and by zorva_SensorResourceCreate)
 * and written by the setters. Hosts may read it. */
typedef struct ST_ZorvaConfigInfo {
    uint32_t cols;                         /* 80 */
    uint32_t rows;                         /* 64 */
    uint8_t algoMode;                      /* 0 */
    uint8_t enrollMaxTpl;                  /* 12 */
    uint8_t fpAlgMaxTpl;                   /* 48 */
    uint8_t imageQualityScore;             /* 30 */
    uint8_t imageVerifyQualityScore;       /* 30 */
    uint32_t enrollmentTipsEn;             /* 1 */
    uint32_t tipsMinArea;                  /* 40 */
    uint32_t tipsMaxArea;                  /* 80 */
    uint8_t tipsDelta;                     /* 0 */
    uint8_t tipsAngle;                     /* 10 */
    uint8_t enrollmentDuplicateCheckEn;    /* 0 */
    uint8_t verifyQuicklyEn;               /* 0 */
    uint8_t spaEn;                         /* 1 */
    uint8_t filterEnhanceEn;               /* 0 */
    uint8_t image_repeat_mode;             /* 1 */
    uint8_t imageRescanCnt;                /* 2 */
    uint8_t normalImageRescanCnt;          /* 5 */
    uint8_t rescanOverlapAreaThreshold;    /* 80, never above 100 */
    uint16_t validArea;                    /* 90 */
    float imageValidAreaScale;             /* 0.9 */
    uint16_t enrollPhyAreaThr;             /* 80 */
    uint16_t verifyValidArea;              /* 30 */
    float imageVerifyValidAreaScale;       /* 0.3 */
    uint16_t normalImageAreaThr;           /* 80 */
    uint16_t phyAreaThr;                   /* 50 */
    uint16_t imageValidCondScale;          /* 20 */
    uint16_t imageVerifyValidCondScale;    /* 30 */
    uint16_t filterEnhanceThreshold;       /* 50 */
    uint32_t wetPercentThr;                /* 2 */
    uint8_t dirtyAreaThr;                  /* 75 */
    uint8_t dirtyQualityThr;               /* 50 */
    uint8_t dirtyCondThr;                  /* 40 */
    uint8_t mcuInterruptMode;              /* 0 */
    uint8_t sensorImageBit;                /* 0 */
    uint8_t enrollNonFingerDetect;         /* 0 */
    uint8_t identifyNonFingerDetect;       /* 0 */
    uint8_t nonFingerDetectVer;            /* 0, never above 1 */
    uint8_t nonFingerDetectParam1;         /* 0 */
    uint8_t nonFingerDetectParam2;         /* 2 */
    uint8_t enrollNonFingerDetectNet;      /* 0 */
    uint8_t identifyNonFingerDetectNet;    /* 0 */
    uint8_t fakeDetectMode;                /* 0, never above 2 */
    uint8_t fakeDetectSensitivity;         /* 1 */
    uint8_t fakeDetectMethod;              /* 0 */
    uint8_t imageSaveEn;                   /* 0 */
    uint8_t slideEnrollEn;                 /* 0 */
    uint8_t slideEnrollOption;             /* 0 */
    uint8_t oneSlideEnrollMaxTpls;         /* 12 */
    uint8_t slideEnrollArealapThreshold;   /* 60 */
    uint8_t slideEnrollSpeedThreshold;     /* 60 */
    uint8_t slideVerifySpeedThreshold;     /* 60 */
    float coverFactor;                     /* 0.7 */
    uint8_t slideFastEnrollEn;             /* 0 */
    uint8_t smallAreaImageUpdateEn;        /* 1 */
    uint8_t algFarLevel;                   /* 14 */
    uint8_t updateTemplateFarLevel;        /* 15 */
    uint8_t imageNoiseFilter;              /* 0 */
    uint8_t mlogoEnhance;                  /* 0 */
    uint8_t contrastEnhanceEn;             /* 0 */
    uint8_t contrastEnhanceColMargin;      /* 0 */
    uint8_t contrastEnhanceRowMargin;      /* 0 */
    uint8_t reservedParam;                 /* 0 */
    uint8_t forceIdentifyEnable;           /* 1 */
    uint8_t badPixBitRef;                  /* 0 */
    uint8_t foreignBodyAttackSwitch;       /* 1 */
    uint8_t multiAreaMatchEn;              /* 0 */
    uint8_t templateBuffEn;                /* 0 */
    uint8_t updateTemplateOutsideEn;       /* 1 */
    uint8_t imageStretchEn;                /* 0 */
    uint8_t binImageEnhance;               /* 0 */
    uint8_t classifierOn;                  /* 0 */
    uint8_t improveFeatureEn;              /* 0 */
    uint8_t negativeTemplateBuffEn;        /* 0 */
    uint8_t mulTemplateCrossCheckEn;       /* 0 */
    uint8_t abnormalImgDetectMode;         /* 0 */
    uint8_t adjustMatchEn;                 /* 1 */
} ST_ZorvaConfigInfo;

/* ------------------------------------------------------------------ */
/* Log channel and host hooks                                           */
/* ------------------------------------------------------------------ */

ZV_EXPORT void zorva_DebugInfoSwitch(uint8_t mode);            /* 1 stdout, 2 callback, else silent */
ZV_EXPORT void zorva_SetLogLevel(uint8_t level);               /* callback threshold */
ZV_EXPORT void zorva_SetLogCallback(ZvLogCallback callback);   /* NULL unregisters */
ZV_EXPORT void zorva_PrintFuncTime(uint8_t on);                /* 1: cost-time lines */
ZV_EXPORT void zorva_SetGetTimeCallback(ZvGetTimeMsFn clock);  /* millisecond clock */
/* Host rating of the current capture (quality, area, cond, contrast); it
 * counts when it answers 0 or more, leaves none of the four at 255 and
 * gives quality, area and cond of at most 100 (percentages).
 * Otherwise the library measures the capture itself, and a byte its measure
 * does not write (the contrast of most chips) keeps what the hook left. */
ZV_EXPORT void zorva_SetImgQualityCallback(ZvImgQualityHook hook);
/* Finger status, asked by the touch identification (zorva_Identify) before
 * every capture after the first: 0 means the finger was lifted and ends the
 * identification. The flows read each capture from the image buffer
 * (zorva_SetImageBuff) and never read the sensor: a host that wants a fresh
 * capture per attempt places it in the image buffer from inside this hook
 * (before answering non-zero); otherwise every attempt sees the same image. */
ZV_EXPORT void zorva_SetFingerStatusCallback(ZvFingerStatusHook hook);
/* Outcome of a touch identification (code, wet share, first capture's area,
 * quality, cond, 0). The identification's captures are still listed while it
 * runs, and stay listed after the call returns until the next
 * identification starts, so zorva_GetIdentifyResultInfo works from inside the
 * hook and afterwards. */
ZV_EXPORT void zorva_SetIdentifyResultCallback(ZvIdentifyResultHook hook);

/* ------------------------------------------------------------------ */
/* Configuration record                                                 */
/* ------------------------------------------------------------------ */

/* Replaces any record with a fresh one holding the defaults; NULL when no
 * memory (no record left). */
ZV_EXPORT ST_ZorvaConfigInfo* zorva_CreateZorvaConfigInfoInstance(void);
ZV_EXPORT void zorva_DestroyZorvaConfigInfoInstance(void);

/* ------------------------------------------------------------------ */
/* Resources                                                            */
/* ------------------------------------------------------------------ */

/* 0, or 255 when a record cannot be made. */
ZV_EXPORT uint8_t zorva_SensorResourceCreate(void);
/* Builds image buffers, template store and networks for the configuration in
 * force: 0, or -1. Without a configuration record: -1. */
ZV_EXPORT int32_t zorva_InitFpAlg(void);
ZV_EXPORT void zorva_SensorResourceDestroy(void);
/* Finger 0..4; other ids do nothing. */
ZV_EXPORT void zorva_ResetFingerScoreHistory(int32_t fingerId);

/* ------------------------------------------------------------------ */
/* Setters with rules                                                   */
/* The setters of the configuration record do nothing (and answer -1   */
/* where they answer a value) while no record exists.                  */
/* ------------------------------------------------------------------ */

ZV_EXPORT void zorva_IcInfoSwitch(uint8_t chip);
/* Image size; re-sizes the library's image buffers when they exist. */
ZV_EXPORT void zorva_SetFpSensorColsRows(uint8_t cols, uint8_t rows);
ZV_EXPORT void zorva_SetModuleType(uint16_t type);
ZV_EXPORT void zorva_SetTransferBytesMax(uint32_t n);
/* Levels above ZORVA_FAR_LEVEL_MAX are stored as ZORVA_FAR_LEVEL_MAX. */
ZV_EXPORT void zorva_SetAlgFarLevel(zv_far_t level);
ZV_EXPORT void zorva_SetUpdateTemplateFarLevel(zv_far_t level);
ZV_EXPORT void zorva_SetAlgoMode(uint8_t mode);
ZV_EXPORT void zorva_SetNonFingerDetect(uint8_t ver, uint8_t param1, uint8_t param2);
ZV_EXPORT void zorva_SetNonFingerDetectVer(uint8_t ver);
ZV_EXPORT void zorva_SetFakeFingerDetect(uint8_t mode, uint8_t method, uint8_t sensitivity);
ZV_EXPORT void zorva_SetTrueFalseFingerDetect(uint8_t mode);
ZV_EXPORT void zorva_SetNonFingerDetectParameter(uint8_t param1, uint8_t param2);
ZV_EXPORT int32_t zorva_SetImageValidAreaScale(float scale);
ZV_EXPORT int32_t zorva_SetImageVerifyValidAreaScale(float scale);
ZV_EXPORT void zorva_SetEnrollMaxTpl(int32_t n);
ZV_EXPORT void zorva_SetFpAlgMaxTpl(int32_t n);
ZV_EXPORT void zorva_SetOptimizeIdentifyLevel(uint8_t level, uint8_t scoreThr, uint8_t qualityThr);
/* Keypoint cap: up to 300 sets the cap and the reader limit; larger values
 * only the reader limit. */
ZV_EXPORT void zorva_SetMaxFeatureNum(uint16_t n);

ZV_EXPORT void zorva_SetForeignBodyAttackSwitch(uint8_t v);
ZV_EXPORT void zorva_SpaEn(uint8_t v);
ZV_EXPORT void zorva_SetBadPixBitRef(uint8_t v);
ZV_EXPORT void zorva_SetImageStretchEn(uint8_t v);
ZV_EXPORT void zorva_SetClassifierOn(uint8_t v);
ZV_EXPORT void zorva_SetNegativeTemplateBuffEn(uint8_t v);
ZV_EXPORT void zorva_SetMulTemplateCrossCheckEn(uint8_t v);
ZV_EXPORT void zorva_SetAdjustMatchEn(uint8_t v);
ZV_EXPORT void zorva_UpdateTemplateOutsideEn(uint8_t v);
ZV_EXPORT void zorva_SetTemplateBuffEn(uint8_t v);
ZV_EXPORT void zorva_SetMultiAreaMatchEn(uint8_t v);
ZV_EXPORT void zorva_SetBinImageEnhance(uint8_t v);

ZV_EXPORT void zorva_SetValidBitRef(uint8_t v);
ZV_EXPORT void zorva_SetUpdateTemplateThreshold(uint16_t v);
ZV_EXPORT void zorva_SetUpdateTemplateAreaThreshold(uint16_t v);
ZV_EXPORT void zorva_SetImprovedFrrEn(uint8_t unused);
ZV_EXPORT void zorva_SetImprovedLevel(uint8_t v);

/* ------------------------------------------------------------------ */
/* Plain configuration setters                                          */
/* ------------------------------------------------------------------ */

ZV_EXPORT void zorva_VerifyQuicklyEn(uint8_t v);
ZV_EXPORT void zorva_SetFilterEnhanceEn(uint8_t v);
ZV_EXPORT void zorva_FilterEnhance(uint8_t en, uint8_t thr);
ZV_EXPORT void zorva_SetFilterEnhanceThreshold(uint8_t thr);
ZV_EXPORT void zorva_SetEnrollmentTipsEn(uint32_t v);
ZV_EXPORT void zorva_SetEnrollmentTipsParameter(uint32_t minArea, uint32_t maxArea, uint8_t delta, uint8_t angle);
ZV_EXPORT void zorva_SetImageQualityScore(uint8_t v);
ZV_EXPORT void zorva_SetImageVerifyQualityScore(uint8_t v);
ZV_EXPORT void zorva_EnrollmentDuplicateCheckEn(uint8_t v);
ZV_EXPORT int32_t zorva_SetImageValidCondScale(uint8_t v);
ZV_EXPORT int32_t zorva_SetImageVerifyValidCondScale(uint8_t v);
ZV_EXPORT int32_t zorva_SetEnrollPhyAreaThreshold(uint16_t v);
ZV_EXPORT int32_t zorva_SetNormalImageAreaThreshold(uint16_t v);
ZV_EXPORT int32_t zorva_SetPhyAreaThreshold(uint16_t v);
ZV_EXPORT int32_t zorva_SetWetPercentThreshold(uint32_t v);
ZV_EXPORT void zorva_SetDirtyParameter(uint8_t area, uint8_t quality, uint8_t cond);
ZV_EXPORT int32_t zorva_SetMcuInterrupMode(uint8_t v);
ZV_EXPORT void zorva_EnrollNonFingerDetect(uint8_t v);
ZV_EXPORT void zorva_EnrollNonFingerDetectNet(uint8_t v);
ZV_EXPORT void zorva_IdentifyNonFingerDetect(uint8_t v);
ZV_EXPORT void zorva_IdentifyNonFingerDetectNet(uint8_t v);
ZV_EXPORT void zorva_SetImproveFeatureEn(uint8_t v);
ZV_EXPORT void zorva_SetAbnormalImgDetectMode(uint8_t v);
ZV_EXPORT void zorva_SetReservedParam(uint8_t v);
ZV_EXPORT void zorva_SetSlideFastEnrollEn(uint8_t v);
ZV_EXPORT void zorva_SetForceIdentifyEnable(uint8_t v);
ZV_EXPORT void zorva_SetImageRepeatMode(uint8_t v);
ZV_EXPORT void zorva_SetImageRescanCnt(uint8_t v);
ZV_EXPORT void zorva_SetNormalImageRescanCnt(uint8_t v);
ZV_EXPORT void zorva_SetRescanOverlapAreaThreshold(uint8_t v);
ZV_EXPORT void zorva_SetImageSaveEn(uint8_t v);
ZV_EXPORT void zorva_SetSlideEnrollEn(uint8_t v);
ZV_EXPORT void zorva_SetSlideEnrollOption(uint8_t v);
ZV_EXPORT void zorva_SetOneSlideEnrollMaxTpls(uint8_t v);
ZV_EXPORT void zorva_SetSlideEnrollArealapThreshold(uint8_t v);
ZV_EXPORT void zorva_SetSlideEnrollSpeedThreshold(uint8_t v);
ZV_EXPORT void zorva_SetSlideVerifySpeedThreshold(uint8_t v);
ZV_EXPORT void zorva_SetSmallAreaImageUpdateEn(uint8_t v);
ZV_EXPORT void zorva_SetCoverFactor(float v);
ZV_EXPORT void zorva_SetImageNoiseFilter(uint8_t v);
ZV_EXPORT void zorva_SetMLOGOEnhance(uint8_t v);
ZV_EXPORT void zorva_SetImageContrastEnhance(uint8_t en, uint8_t colMargin, uint8_t rowMargin);

/* ------------------------------------------------------------------ */
/* Sensor-side setters and entries                                      */
/* ------------------------------------------------------------------ */

ZV_EXPORT int32_t zorva_SetImageBit(uint8_t bit);
ZV_EXPORT uint8_t zorva_SetMcuStateCheckMode(uint8_t mode);
ZV_EXPORT uint8_t zorva_GetMcuStateCheckMode(void);
ZV_EXPORT uint8_t zorva_ReadMcuStateCheckMode(void);
ZV_EXPORT uint8_t zorva_FingerDetect(void);
ZV_EXPORT uint8_t zorva_FactoryFingerDetect(void);
ZV_EXPORT uint8_t zorva_GetImageBit(void);
ZV_EXPORT uint8_t zorva_GetMcuInterruptMode(void);
ZV_EXPORT void zorva_set_image_adjust(uint8_t v);
ZV_EXPORT void zorva_SetSensorParamB(uint8_t v);
ZV_EXPORT void zorva_SetSensorParamC(uint8_t v);
ZV_EXPORT void zorva_SetSpiParamA(uint8_t v);
ZV_EXPORT void zorva_InitStandardDeviationThr(uint32_t v);
ZV_EXPORT void zorva_SetSlideEnrollGetImageCnt(uint8_t v);
ZV_EXPORT void zorva_SetEmptyFrameLimit(uint8_t v);
/* Copies len bytes of saved frame `index`: 0, or -1 for a NULL buffer, a
 * length of 0 or a missing frame. */
ZV_EXPORT int32_t zorva_GetSensorImageBuff(uint8_t* out, uint16_t len, uint8_t index);
ZV_EXPORT uint8_t zorva_GetSensorImageNum(uint8_t* count);

ZV_EXPORT void zorva_SetReadImageCallback(zorva_read_image_cb cb);
ZV_EXPORT void zorva_SetSpiWriteCallback(zorva_spi_write_cb cb);
ZV_EXPORT void zorva_SetSpiWriteReadCallback(zorva_spi_write_read_cb cb);
ZV_EXPORT void zorva_SetDelayCallback(zorva_delay_cb cb);
ZV_EXPORT void zorva_SetMcuBusyCallback(zorva_mcu_busy_cb cb);
ZV_EXPORT void zorva_SetReadPrepareCallback(zorva_notify_cb cb);
ZV_EXPORT void zorva_SetImageReadStartCallback(zorva_notify_cb cb);
ZV_EXPORT void zorva_SetImageReadEndCallback(zorva_notify_cb cb);
ZV_EXPORT void zorva_SetReadImageBaseCallback(zorva_read_image_base_cb cb);

/* Image reads from a sensor the library drives through the callbacks above.
 * Every read below uses this many bytes of the caller's buffer, where
 * W x H is the raw frame (cols x rows of zorva_SetFpSensorColsRows; the
 * ZW4140 at 56 x 56 reads a 64 x 80 frame) and the image mode is
 * zorva_SetImageBit's (1 8-bit, 0 16-bit, 2 10-bit):
 *   chips 1-3 (ZV4110-ZV4130)  W x H in 8-bit mode, 2 x W x H in 16-bit
 *                              and 10-bit modes
 *   chip 4 (ZW4140)            W x H in 8-bit mode, 2 x W x H in 16-bit
 *                              and 10-bit modes (10,240 at most: 5,120
 *                              pixels)
 *   chip 5 (ZW4150X)           2 x W x H in every mode
 *   chip 7 (ZW4170)            W x H in 8-bit mode, 2 x W x H in 16-bit
 *                              mode, 6 x W x H / 4 in 10-bit (packed) mode
 *   chips 6, 8-12              W x H, written by the host's read-image
 *                              callback
 * (W x H for any other mode value; no chip, index 0 or above 12: nothing).
 * zorva_fp_sensor_read_image_size answers that figure for the configuration
 * in force: 0 for chip 0 or above 12, and 0 before
 * zorva_SensorResourceCreate. A 160 x 160 frame in
 * 16-bit mode takes 51,200 bytes, a 56 x 56 ZW4140 in 16-bit mode 10,240.
 * The forms without a capacity trust the buffer to hold it; the _checked
 * forms take the buffer's capacity in bytes and answer -1, before anything
 * is sent to the chip or written, when it is smaller (also when the host
 * delivers the image and no sensor instance exists). */
/* One image of the configured chip: 0; -2 without the SPI write-read
 * callback; -3 when a ZV4110/ZW4170 read fails its check bytes; -1 when a
 * ZW4140 or host-delivered read fails; 0 without reading when no chip is
 * configured. frameIndex is not used. */
ZV_EXPORT int32_t zorva_fp_sensor_read_image(uint8_t* buffer, uint32_t frameIndex);
ZV_EXPORT int32_t zorva_fp_sensor_read_image_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT uint32_t zorva_fp_sensor_read_image_size(void);
/* The chip's slide read loop (enrolment or verify): the frames it keeps go
 * to the saved-image list (zorva_GetSensorImageNum, zorva_GetSensorImageBuff);
 * chips without a loop read one image. Each frame of the loop fills the
 * buffer as above (zorva_fp_sensor_read_image_size bytes): the whole raw
 * frame, also for the ZW4140 at 56 x 56 (10,240 bytes in 16-bit and 10-bit
 * modes, 5,120 in any other, not the 3,136 of its image). 0, or a negative
 * code. */
ZV_EXPORT int32_t zorva_SlideEnrollReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zorva_SlideVerifyReadImage(uint8_t* buffer);
ZV_EXPORT int32_t zorva_SlideEnrollReadImage_checked(uint8_t* buffer, uint32_t capacity);
ZV_EXPORT int32_t zorva_SlideVerifyReadImage_checked(uint8_t* buffer, uint32_t capacity);
/* Purpose 2: slide enrolment read, 3: slide verify read, their result's low
 * byte (-1 reads as 255); any other purpose 0 without reading; 255 for a
 * NULL buffer. */
ZV_EXPORT uint8_t zorva_ReadImageByPurpose(uint8_t purpose, uint8_t* buffer);
ZV_EXPORT uint8_t zorva_ReadImageByPurpose_checked(uint8_t purpose, uint8_t* buffer, uint32_t capacity);
/* Grey-level variance of the central 16 x 16 block (the frame statistic of
 * the slide loops); 0 for a NULL image or one smaller than 16 x 16. */
ZV_EXPORT uint32_t zorva_StandardDeviation(const uint8_t* image, uint8_t cols, uint8_t rows);
/* 0 finger on, 1 finger off, 2 MCU busy or no valid answer (spelled so). */
ZV_EXPORT int32_t zorva_GetFingerStutasFlag(void);
/* Copies length bytes (at most 25,600) of the third frame buffer: 0, or -1
 * for a NULL dst or a longer length. */
ZV_EXPORT int32_t zorva_GetSpiExtraBuffer(uint8_t* dst, uint16_t length);
/* ZW4150X scans summed per pixel (below 1 reads as 1); ZW4160 filter
 * threshold, kept only within 0.35..0.40; the sensor flag. Answer 0. */
ZV_EXPORT int32_t zorva_set_zw4150x_scan_time(int32_t times);
ZV_EXPORT int32_t zorva_set_zw4160_filter_thr(float thr);
ZV_EXPORT int32_t zorva_set_sensor_flag(uint8_t flag);

/* ------------------------------------------------------------------ */
/* Getters and constants                                                */
/* Text getters take the capacity of the caller's buffer and write      */
/* nothing when the text does not fit: 0, or -1.                        */
/* ------------------------------------------------------------------ */

ZV_EXPORT int32_t zorva_GetAlgoApiVersion(char* out, uint32_t capacity);   /* "v1.5.68", 8 bytes */
ZV_EXPORT int32_t zorva_GetAlgoCoreVersion(char* out, uint32_t capacity);  /* "" */
ZV_EXPORT int32_t zorva_GetNoneFingerVersion(char* out, uint32_t capacity);
ZV_EXPORT int32_t zorva_GetFakeFingerVersion(char* out, uint32_t capacity);
ZV_EXPORT int32_t zorva_GetClassifierVersion(char* out, uint32_t capacity);
/* 36 characters, no terminating zero. */
ZV_EXPORT int32_t zorva_GetClassifierInfo(char* out, uint32_t capacity);
ZV_EXPORT uint8_t zorva_GetDefaultMaxFeatureNum(void);
ZV_EXPORT void zorva_SetMaxMatchNum(uint32_t v);
ZV_EXPORT uint32_t zorva_GetMaxMatchNum(void);

/* Reserved entries: they do nothing. */
ZV_EXPORT void zorva_Reserved0(void);
ZV_EXPORT void zorva_Reserved1(void);
ZV_EXPORT void zorva_Reserved2(void);
ZV_EXPORT void zorva_Reserved3(void);
ZV_EXPORT void zorva_Reserved4(void);
ZV_EXPORT void zorva_Reserved5(void);
ZV_EXPORT void zorva_Reserved6(void);
ZV_EXPORT void zorva_Reserved7(void);
ZV_EXPORT uint8_t zorva_Reserved8(void);
ZV_EXPORT uint8_t zorva_Reserved9(void);
ZV_EXPORT uint8_t zorva_Reserved10(void);

/* ------------------------------------------------------------------ */
/* Working image buffers and image lists                                */
/* ------------------------------------------------------------------ */

/* Lengths beyond the configured image size, a length of 0, a NULL pointer
 * or missing buffers: -1 and nothing copied. */
ZV_EXPORT int32_t zorva_SetImageBuff(const uint8_t* image, uint16_t len);
ZV_EXPORT int32_t zorva_SetImageBuffStride(const uint8_t* image, uint16_t width, uint16_t height, uint16_t stride);
ZV_EXPORT int32_t zorva_SetAlgImageBuff(const uint8_t* image, uint16_t len);
ZV_EXPORT int32_t zorva_GetImageBuff(uint8_t* out, uint16_t len);
ZV_EXPORT int32_t zorva_GetAlgImageBuff(uint8_t* out, uint16_t len);
/* which: 0 before, 1 after background flattening. */
ZV_EXPORT int32_t zorva_GetFpSpaImageBuff(uint8_t* out, uint16_t len, uint8_t which);

ZV_EXPORT void zorva_SaveRescanImage(const uint8_t* image);
ZV_EXPORT void zorva_SaveEnrollImage(const uint8_t* image);
ZV_EXPORT void zorva_SaveImageTpls(const uint8_t* data, uint32_t len);
/* Copy out and remove the node numbered `index`: 0, or -1 (no such node,
 * NULL buffer, length beyond the node's data). */
ZV_EXPORT int32_t zorva_GetFpImageBuff(uint8_t* out, uint16_t len, uint8_t index);
ZV_EXPORT int32_t zorva_GetEnrollImageBuff(uint8_t* out, uint16_t len, uint8_t index);
/* The template list copies the node's whole data: `capacity` is the size of
 * out and must hold it. */
ZV_EXPORT int32_t zorva_GetImageTplBuff(uint8_t* out, uint32_t capacity, uint8_t index);
/* Copy out, list unchanged. */
ZV_EXPORT int32_t zorva_GetFpImageBuffOnly(uint8_t* out, uint16_t len, uint8_t index);
ZV_EXPORT int32_t zorva_GetEnrollImageBuffOnly(uint8_t* out, uint16_t len, uint8_t index);
ZV_EXPORT int32_t zorva_GetImageTplBuffOnly(uint8_t* out, uint32_t capacity, uint8_t index);
ZV_EXPORT void zorva_SetEnrollImageInvalid(uint8_t index);
ZV_EXPORT void zorva_SetImageTplInvalid(uint8_t index);
ZV_EXPORT void zorva_DeleteInvalidEnrollImage(void);
ZV_EXPORT void zorva_DeleteInvalidImageTpl(void);
ZV_EXPORT uint8_t zorva_GetFpImageNum(uint8_t* out);
ZV_EXPORT uint8_t zorva_GetEnrollImageNum(void);
ZV_EXPORT uint8_t zorva_GetImageTplNum(void);
ZV_EXPORT uint32_t zorva_GetImageTplLen(uint8_t index);
ZV_EXPORT void zorva_DestroyRescanImage(void);
ZV_EXPORT void zorva_DestroyEnrollImage(void);
ZV_EXPORT void zorva_DestroyImageTpl(void);

/* ------------------------------------------------------------------ */
/* Configuration listing                                                */
/* ------------------------------------------------------------------ */

ZV_EXPORT void zorva_ShowSensorConfig(void);
ZV_EXPORT void zorva_ShowNeonConfig(void);

/* ------------------------------------------------------------------ */
/* Quality and prediction                                               */
/* ------------------------------------------------------------------ */

ZV_EXPORT int32_t zorva_SendImageAndGetQualityAreaCond(const uint8_t* image, uint8_t* quality, uint8_t* area,
                                                       uint8_t* cond);
ZV_EXPORT int32_t zorva_SendImageAndGetQualityArea(const uint8_t* image, uint8_t* quality, uint8_t* area);
ZV_EXPORT int32_t zorva_SendImageAndGetImgInfo(const uint8_t* image, uint8_t* quality, uint8_t* area, uint8_t* cond,
                                               uint8_t* contrast);
/* 0 when quality and area are both above their thresholds, else 255. */
ZV_EXPORT uint8_t zorva_VerifyImagebuf(const uint8_t* image, uint16_t qualityThr, uint16_t areaThr);
ZV_EXPORT int32_t zorva_verify_image_quality_frr_far(uint8_t unused);
ZV_EXPORT int32_t zorva_ImageQuality(void);
ZV_EXPORT uint8_t zorva_GetImageQuality(void);
ZV_EXPORT uint8_t zorva_GetImageArea(void);
ZV_EXPORT int32_t zorva_GetIdentifyImageQualityArea(uint8_t kind, uint8_t* quality, uint8_t* area);
/* 0 a finger; non-zero not a finger or the check failed (-1 NULL image). */
ZV_EXPORT int32_t zorva_EnrollNonFingerPredict(const uint8_t* image);
ZV_EXPORT int32_t zorva_IdentifyNonFingerPredict(const uint8_t* image);
/* 0 live (or the check is off), 1 fake, -1 failure. */
ZV_EXPORT int32_t zorva_FakeFingerPredict(const uint8_t* image);
ZV_EXPORT int32_t zorva_GetSpiInputBuffer(uint8_t* buffer, uint16_t count);
ZV_EXPORT void zorva_SetMatchResult(int32_t value);

/* ------------------------------------------------------------------ */
/* Match and enrolment results                                          */
/* ------------------------------------------------------------------ */

/* Copies ZORVA_MATCH_INFO_SIZE bytes: 0, or -1 for NULL. */
ZV_EXPORT int32_t zorva_GetMatchInfo(void* dst);
/* Static text; NULL for a NULL length pointer. */
ZV_EXPORT const char* zorva_GetMatchInfoText(uint32_t* length);
ZV_EXPORT const char* zorva_GetEnrollResultInfoText(uint32_t* length);
ZV_EXPORT void zorva_ResetMatchInfo(void);
ZV_EXPORT float zorva_GetPredictRate(void);
ZV_EXPORT uint32_t zorva_GetMatchScore(void);
ZV_EXPORT void zorva_ResetMatchScore(void);
ZV_EXPORT int32_t zorva_GetVerifyFingerId(void);
ZV_EXPORT void zorva_ResetVerifyFingerId(void);
/* 0, or -1 when a pointer is NULL (nothing written). */
ZV_EXPORT int32_t zorva_GetLastImageInfo(uint8_t* area, uint8_t* quality, uint8_t* cond);
ZV_EXPORT void zorva_ResetLastImageInfo(void);
ZV_EXPORT int32_t zorva_GetFeatureNum(int32_t* maxNum, int32_t* minNum);
ZV_EXPORT void zorva_ResetFeatureNum(void);

/* ------------------------------------------------------------------ */
/* Template store                                                       */
/* ------------------------------------------------------------------ */

/* Loads a stored template into finger slot 0..4. `dataLen` is the number of
 * bytes readable at tplData. 0 loaded (also 0, nothing loaded, for an
 * unknown flag word); -1 bad argument; -2 unparsable; -3 CRC mismatch. */
ZV_EXPORT int32_t zorva_IniAlgTplData(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData,
                                      uint32_t dataLen);
/* Writes finger slot 0..4 in the stored format into tplData, which holds
 * `capacity` bytes; *tplType 121 and *tplSize the bytes written. 0; -1 bad
 * argument or empty slot; -2 does not fit (nothing written). */
ZV_EXPORT int32_t zorva_GetTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData,
                                   uint32_t capacity);
/* Stored size of the slot (what zorva_GetTplData needs), 0 for a bad id. */
ZV_EXPORT uint32_t zorva_GetTplDataSize(uint16_t fingerId);
/* Marks the slot valid for saving; the pointers are not written. 0, or -1. */
ZV_EXPORT int32_t zorva_SaveTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
/* Resets the enrolment index, then marks the slot valid: 0, or -1. */
ZV_EXPORT int32_t zorva_SetTplValidFlag(uint16_t fingerId);
ZV_EXPORT uint16_t zorva_GetSubTplsNum(uint8_t fingerId);
/* Whether a stored form (as zorva_GetTplData writes it) is whole, by its own
 * flag word and CRC, whatever sensor it was made on: 0 whole; -1 NULL or
 * shorter than 6 bytes; -2 not the current stored form; -3 CRC mismatch. */
ZV_EXPORT int32_t zorva_CheckTplData(const uint8_t* tplData, uint32_t tplSize);
ZV_EXPORT void zorva_ResetEnrollIndex(void);
/* Empties finger slot 0. */
ZV_EXPORT int32_t zorva_ClearEnrollTemplate(void);
ZV_EXPORT int32_t zorva_LoadCurrentUpdateTemplate(uint16_t fingerId, uint16_t index, uint16_t size,
                                                  const uint8_t* data);
ZV_EXPORT int32_t zorva_ReservedEntryA(void);
ZV_EXPORT int32_t zorva_ReservedEntryB(void);
ZV_EXPORT int32_t zorva_ReservedEntryC(void);
ZV_EXPORT int32_t zorva_ReservedEntryD(void);
ZV_EXPORT void zorva_ReservedEntryE(void);
ZV_EXPORT int32_t zorva_ReservedEntryF(void);
ZV_EXPORT int32_t zorva_ReservedEntryG(void);
ZV_EXPORT int32_t zorva_ReservedEntryH(void);
ZV_EXPORT int32_t zorva_ReservedEntryI(void);
ZV_EXPORT int32_t zorva_ReservedEntryJ(void);
ZV_EXPORT int32_t zorva_ReservedEntryK(void);
ZV_EXPORT int32_t zorva_ReservedEntryL(void);

/* ------------------------------------------------------------------ */
/* Image filters                                                        */
/* ------------------------------------------------------------------ */

ZV_EXPORT int32_t zorva_EnrollSpeedFastJustify(const uint8_t* first, const uint8_t* second, uint16_t width,
                                               uint16_t height);
ZV_EXPORT int32_t zorva_RawImageEnhance(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* out);
ZV_EXPORT int32_t zorva_MirrorFill_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows,
                                      int32_t padCols, uint8_t* dst);
ZV_EXPORT int32_t zorva_FFTFilter(uint8_t* image, uint8_t filter, uint16_t rows, uint16_t cols, float ratio,
                                  uint8_t* output);
ZV_EXPORT int32_t zorva_ImageSmooth(uint8_t* image, int32_t rows, int32_t cols, uint8_t* out);
ZV_EXPORT int32_t zorva_NonLinearStretch(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst);
ZV_EXPORT int32_t zorva_NonLinearStretch_U8(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);
/* Margins that leave no region: -1. */
ZV_EXPORT int32_t zorva_PercentileStretch_U8(const uint8_t* image, int16_t w, int16_t h, int16_t colMargin,
                                             int16_t rowMargin, uint8_t* out, float highCut, float lowCut);
ZV_EXPORT int32_t zorva_MinMaxStretch_U8(const uint8_t* image, int16_t w, int16_t h, int16_t margin, uint8_t* out);
ZV_EXPORT int32_t zorva_MirrorBoxFilter_U8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t radius,
                                           uint8_t* dst);
ZV_EXPORT int32_t zorva_TiledClahe_U8(uint8_t* image, uint32_t width, uint32_t height, uint8_t low, uint8_t high,
                                      uint32_t tilesX, uint32_t tilesY, uint32_t bins, float clip);
/* Flattens an image of the sensor size in place: 0, or -1. */
ZV_EXPORT int32_t zorva_SpaFilter_U8(uint8_t* image);

/* ------------------------------------------------------------------ */
/* Enrolment image-info buffer                                          */
/* ------------------------------------------------------------------ */

ZV_EXPORT uint32_t zorva_GetImagePixel(const uint8_t* image);
ZV_EXPORT int32_t zorva_ClearImageInfoBuf(void);
/* Copies the used part (zorva_GetImageInfoBufSize bytes) into dst, which
 * holds `capacity` bytes: 0, or -1. */
ZV_EXPORT int32_t zorva_GetImageInfoBuf(uint8_t* dst, uint32_t capacity);
ZV_EXPORT uint32_t zorva_GetImageInfoBufSize(void);
ZV_EXPORT int32_t zorva_SetImageInfoBuf(uint8_t index, const FpSensorImageInfo* info, uint8_t phyArea,
                                        uint32_t pixelValue);
ZV_EXPORT int32_t zorva_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond,
                                           uint8_t phyArea, uint32_t pixelValue);
ZV_EXPORT int32_t zorva_SetValidImageInfoBuf(uint8_t n, uint8_t score);
ZV_EXPORT int32_t zorva_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr);
/* Writes the capture numbers of the saved frames, at most `capacity`. */
ZV_EXPORT uint8_t zorva_GetDumpImageIndex(uint8_t* buf, uint32_t capacity);

/* ------------------------------------------------------------------ */
/* Identify optimisation levels                                         */
/* ------------------------------------------------------------------ */

/* 0 accept (matchId receives the finger), -1 reject. imageInfo: the
 * capture's quality record (its first byte, the quality, is read). */
ZV_EXPORT int32_t zorva_OptimizeIdentify(uint32_t score, uint32_t fingerId, const uint8_t* imageInfo,
                                         uint8_t* matchId);
ZV_EXPORT int32_t zorva_OptimizeIdentifyLevel0(uint32_t score, uint32_t fingerId, const uint8_t* imageInfo,
                                               uint8_t* matchId);
ZV_EXPORT int32_t zorva_OptimizeIdentifyLevel1(uint32_t score, uint32_t fingerId, const uint8_t* imageInfo,
                                               uint8_t* matchId);
ZV_EXPORT int32_t zorva_OptimizeIdentifyLevel2(uint32_t score, uint32_t fingerId, const uint8_t* imageInfo,
                                               uint8_t* matchId);
ZV_EXPORT int32_t zorva_OptimizeIdentifyLevel3(uint32_t score, uint32_t fingerId, const uint8_t* imageInfo,
                                               uint8_t* matchId);
ZV_EXPORT int32_t zorva_OptimizeIdentifyLevel4(uint32_t score, uint32_t fingerId, const uint8_t* imageInfo,
                                               uint8_t* matchId);
ZV_EXPORT int32_t zorva_OptimizeIdentifyLevel5(uint32_t score, uint32_t fingerId, const uint8_t* imageInfo,
                                               uint8_t* matchId);
ZV_EXPORT int32_t zorva_OptimizeIdentifyLevel6(uint32_t score, uint32_t fingerId, const uint8_t* imageInfo,
                                               uint8_t* matchId);

/* ------------------------------------------------------------------ */
/* Enrolment, identification and update by image                        */
/* ------------------------------------------------------------------ */

/* Codes: 0 enrolled; -1 NULL image or no memory; -2 repair failed or the
 * store refused; -3 quality; -4 area; -5 no finger; -6 move the finger;
 * -7 already enrolled; else the extraction's code. */
ZV_EXPORT int32_t zorva_EnrollByImage(uint16_t fingerId, uint16_t enrollIndex, const uint8_t* image);
ZV_EXPORT int32_t zorva_ForceEnrollByImage(uint16_t fingerId, uint16_t enrollIndex, const uint8_t* image);
/* stage: 2 for an identification. 0 matched (*matchId, *updated; no update
 * is offered after an allocation failed during the call). */
ZV_EXPORT int32_t zorva_IdentifyByImage(const uint8_t* image, uint32_t stage, uint8_t* matchId, uint8_t* updated);
/* 1: the identifications by image that follow keep the capture's extracted
 * templates and reuse them while the capture, its rating and the settings
 * stay the same (one capture identified against several stored fingers in
 * turn: the same answers, log lines and state, one extraction); a setter
 * called in between drops them, whatever it sets. 0 stops.
 * Either drops what is kept; the caller switches it off after the capture. */
ZV_EXPORT void zorva_KeepProbeTemplates(uint8_t on);
/* 0 the matched finger took the capture (*fingerId); -1 no pointer, the
 * capture's condition too low, no slot to replace, or an allocation failed
 * (every finger as it was); -2 not worth it. */
ZV_EXPORT int32_t zorva_UpdateTemplate(uint8_t updateEnable, uint8_t* fingerId);
ZV_EXPORT int32_t zorva_RemoveFingerTemplate(uint8_t fingerId);

/* Recognition-rate harness: enrolment into finger 0 at the next index, and
 * identification, with the entries' gates. */
ZV_EXPORT int32_t zorva_Enroll_frr_far(const uint8_t* image);
ZV_EXPORT int32_t zorva_Identify_frr_far(const uint8_t* image);
/* Template-based enrolment and identification of serialised sub-templates,
 * and the match of two of them (transform: 9 floats, may be NULL). */
ZV_EXPORT int32_t zorva_EnrollFrrFarByTpl(uint16_t fingerId, uint16_t enrollIndex, const uint8_t* data, uint16_t size);
ZV_EXPORT int32_t zorva_IdentifyFrrFarByTpl(uint8_t* matchId, uint8_t* updated, uint16_t size, const uint8_t* data);
ZV_EXPORT int32_t zorva_VerifyTwoTemplate(uint16_t sampleSize, const uint8_t* sample, uint16_t size,
                                          const uint8_t* data, uint32_t threshold, float* transform);

/* ------------------------------------------------------------------ */
/* Template-based entries                                               */
/* ------------------------------------------------------------------ */

/* Extracts the image (sensor size; the caller's image is not changed) and
 * appends its serialised sub-template at *offset of buffer, which holds
 * `capacity` bytes; *offset advances. 0; -1 NULL argument, library not
 * initialised or no room (nothing written); -2 no sub-template; -3
 * extraction failed. */
ZV_EXPORT int32_t zorva_GetImageTemplate(const uint8_t* image, uint32_t* offset, uint8_t* buffer, uint32_t capacity);
/* Percent of the rows x cols frame that the transform (10 floats: 3 x 3
 * matrix then angle) keeps inside it; 0 for NULL. */
ZV_EXPORT uint32_t zorva_GetTransformOverlap(uint16_t rows, uint16_t cols, const float* transform);

/* Extracts the capture the host placed in the image buffer
 * (zorva_SetImageBuff) and appends its serialised sub-template at *offset of
 * buffer, which holds `capacity` bytes; *offset advances. mode 0 rates it
 * with the enrolment gates, 1 with the identification gates, any other mode
 * without gates. imageOut receives the capture (cols x rows bytes). 0; -1
 * NULL argument, library not initialised, no memory or no room (nothing
 * written); -3 quality; -4 area; -5 no finger; else the extraction's code. */
ZV_EXPORT int32_t zorva_GetFpImageAndTpl(uint8_t mode, uint8_t* imageOut, uint32_t* offset, uint8_t* buffer,
                                         uint32_t capacity);

/* ------------------------------------------------------------------ */
/* Capture flows                                                        */
/* Every flow works on the capture the host placed in the image buffer  */
/* (zorva_SetImageBuff); none reads the sensor. Touch identification    */
/* asks for further captures through the finger-status hook (see       */
/* zorva_SetFingerStatusCallback). An enrolment flow during which an    */
/* allocation fails answers -1 (or its refusal) and leaves the fingers  */
/* and the enrolment lists as they were.                                */
/* ------------------------------------------------------------------ */

/* Takes the capture in the image buffer as the current image: keeps a copy
 * in the rescan list, repairs saturated pixels when configured, rates it
 * into info (five bytes: quality, area, cond, contrast, reserved) and hands
 * it to the algorithm buffer. 0; -2 repair failed; -5 not rated. */
ZV_EXPORT int32_t zorva_GetImageData(const void* reserved, FpSensorImageInfo* info);
/* Touch enrolment of the current capture into finger slot fingerId at
 * enrollIndex (the finger's current count). 0; -1 no memory; -2 the store
 * refused; -3 quality or wet; -4 area; -5 no finger or no rating; -6 move a
 * little (the capture is kept for zorva_ForceEnroll); -7 already enrolled;
 * else the extraction's code. The callback is not used (may be NULL). */
ZV_EXPORT int32_t zorva_NoneSlideEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out, ZvLogCallback unused);
/* Collecting touch enrolment: the capture joins the enrolment image list and
 * its sub-template the image-template list. 0; -1; -3; -4; -5; -6; -7; -8;
 * -10 capture failed. */
ZV_EXPORT int32_t zorva_NoneSlideEnroll_PC(void);
/* Enrols without gates: the refused capture (slide modes 5 and up bring it
 * back from the forced-enrolment buffer). 0; -1; -2; -3; extraction code. */
ZV_EXPORT int32_t zorva_ForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
ZV_EXPORT int32_t zorva_NoneSlideForceEnroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
/* Queues the refused capture in the enrolment image list; always 0. */
ZV_EXPORT int32_t zorva_SlideForceEnroll(uint16_t fingerId, uint8_t enrollIndex);
/* One slide capture: V3 enrols it, V4 collects it. */
ZV_EXPORT int32_t zorva_SlideEnroll_V3(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
ZV_EXPORT int32_t zorva_SlideEnroll_V4(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);

/* Identification by the configured road (slide settings 1..5: the slide
 * identification, else the touch one). *matchId receives the finger or 255,
 * *updateFlag 1 when the template may be updated (never after an allocation
 * failed during the call). 0 identified; -1 NULL
 * argument; -2 no match; -3 quality; -4 area; -5 not a finger; -8 capture
 * failed; -20 fake finger. Updates the automatic match level. */
ZV_EXPORT int32_t zorva_Identify(uint8_t* matchId, uint8_t* updateFlag);
ZV_EXPORT int32_t zorva_NoneSlideIdentify(uint8_t* matchId, uint8_t* updateFlag);
ZV_EXPORT int32_t zorva_SildeIdentify(uint8_t* matchId, uint8_t* updateFlag);
/* Feeds the waiting identification result (of the by-image road) to the
 * automatic match level. */
ZV_EXPORT void zorva_UpdateAutoMatchLevel(void);
/* Overlap in percent of the last touch match. */
ZV_EXPORT int32_t zorva_GetIdentifyImageOverlap(int32_t* overlap);
ZV_EXPORT void zorva_ClearIdentifyImageOverlap(void);
/* Why did the last identification fail? From its kept captures: 0 (first
 * form, identifyRet 0), -2 genuine mismatch, -3 poor, dirty or wet, -4 area,
 * -5 not a finger, -8 moved too fast or nothing usable. */
ZV_EXPORT int32_t zorva_GetIdentifyResultInfo(int32_t identifyRet);
ZV_EXPORT int32_t zorva_GetIdentifyResultInfo_v2(int32_t identifyRet);
/* 1 when the first and latest capture of the identification agree (the
 * finger has not moved); 0 otherwise or with fewer than three; -1 no memory. */
ZV_EXPORT int32_t zorva_CheckIdentifyImageMove(void);

/* ------------------------------------------------------------------ */
/* Image utilities                                                      */
/* ------------------------------------------------------------------ */

/* Trims the saved frames of a slide enrolment to the usable ones: their
 * number, or -1. */
ZV_EXPORT int32_t zorva_GetSlideEnrollImageCnt(void);
/* Copies saved frame n (sensor size) into out, which holds `capacity` bytes. */
ZV_EXPORT int32_t zorva_GetSavedImage(uint8_t* out, uint32_t capacity, uint8_t n);
/* 1 when b is covered by a, 0 when not, -1 for a NULL image. */
ZV_EXPORT int32_t zorva_CoverArea(const uint8_t* a, const uint8_t* b, uint16_t rows, uint16_t cols);
/* Share of whitish regions (more than 100 pixels of 201..249) in percent. */
ZV_EXPORT int32_t zorva_GetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* whiteArea);
ZV_EXPORT int32_t zorva_BackgroundSubtract(const uint8_t* in, int32_t cols, int32_t rows, int32_t unused,
                                           uint8_t* out);

/* ------------------------------------------------------------------ */
/* Enrolment of a finger sliding over the sensor                        */
/* ------------------------------------------------------------------ */

/* One swipe of a finger over a sliding sensor, read as a burst of frames
 * through the chip's slide read loop (the transport callbacks above).
 * fingerId: the finger slot; enrollIndex: the slot index of the first
 * sub-template the call enrols (the finger's current count); out: the flag
 * byte the store writes (may be NULL). Codes: -1 no memory, library not
 * initialised or no frame survived the screening; -2 the store refused;
 * -3 poor quality, condition or a wet finger; -4 too little area; -5 the
 * sensor read failed or not a finger; -6 move the finger a little (the
 * frame is kept for zorva_ForceEnroll); -7 finger already enrolled; -8 no
 * usable frame or the finger moved too fast; else the extraction's code.
 * V1, V2: up to oneSlideEnrollMaxTpls frames spread over the swipe are
 * enrolled: their count (0 when the finger is full). V2 also drops frames
 * that look like the swipe's last frame (the sensor after the finger). */
ZV_EXPORT int32_t zorva_SlideEnroll_V1(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
ZV_EXPORT int32_t zorva_SlideEnroll_V2(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
/* V5 enrols nothing: it queues frames for zorva_SlideEnrollAllImage. 2 (1
 * when fewer than two slots remain) for a swipe that left one frame, 1 for a
 * slow swipe (its last frame), the number queued for a fast swipe when
 * slideFastEnrollEn is set (else -8). */
ZV_EXPORT int32_t zorva_SlideEnroll_V5(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
/* V6, V7: the last good frame of the swipe is enrolled (0). V6 records each
 * frame's measures in the image-info buffer (zorva_GetImageInfoBuf); V7
 * reports -8 after a failure when two captured frames show a finger moving
 * too fast. */
ZV_EXPORT int32_t zorva_SlideEnroll_V6(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
ZV_EXPORT int32_t zorva_SlideEnroll_V7(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
/* One enrolment step by slideEnrollEn: 1..7 the slide enrolments V1..V7 (V3
 * and V4 take the capture in the image buffer), any other value the touch
 * enrolment (zorva_NoneSlideEnroll). -1 for a NULL out or a library not
 * initialised (nothing else changes); else the flow's result, which the
 * enrolment result record keeps with the ids, the feature counts and the
 * finger's sub-template count. */
ZV_EXPORT int32_t zorva_Enroll(uint16_t fingerId, uint8_t enrollIndex, uint8_t* out);
/* Enrols every image the slide flows queued in the enrolment image list
 * into finger slot fingerId (indexes from 0) and empties that list, the
 * image-template list and the latest sub-template: the number enrolled, or
 * -1 (nothing queued, library not initialised, no memory) or the last
 * image's code when none was enrolled (-2 the store refused, else the
 * extraction's code). */
ZV_EXPORT int32_t zorva_SlideEnrollAllImage(uint16_t fingerId);
/* Enrolment tips for the latest capture's sub-template (compareIndex: the
 * variant in its high 16 bits, sub-templates compared in its low byte): 0
 * when it may be enrolled (also when there is none), else the tips code as
 * an unsigned 16-bit value (negative codes read 32,768 or more). */
ZV_EXPORT uint16_t zorva_EnrollTipsTemplate(uint32_t compareIndex, int16_t fingerId, int16_t enrollIndex,
                                            int32_t minArea, int32_t maxArea, uint8_t reserved, uint8_t angle);
/* Abandons an enrolment: drops the latest sub-template and the enrolment
 * image, image-template and rescan lists for any id, and empties finger
 * slot fingerId (with its kept captures) for ids 0..4. 0, or -2 for an id
 * above 4. */
ZV_EXPORT int32_t zorva_CancelEnroll(uint16_t fingerId);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZORVA_API_H */
