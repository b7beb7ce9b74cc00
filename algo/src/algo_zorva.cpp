/*
 * Puts a table of function pointers in front of the fingerprint library: new_algo_zorva fills the
 * table, and its entries turn engine requests into zorva_ calls and their answers into result
 * records. Templates pass through finger slot 0 of the library, packed as blobs by ExportBlob and
 * unpacked by ImportBlob. An enrolment grows in gWorkTemplate: enroll_begin clears it,
 * enroll_image loads it, adds a sample and writes it back, and enroll_commit leaves the finished
 * finger in slot 0. algo_init has to succeed before enroll_image, which needs the settings record
 * that algo_init hands over.
 */
#include "algo/src/algo_zorva.h"

#include <cstring>

#include "api/zorva_api.h"
#include "common/src/zv_common.h"
#include "common/src/zv_common_log.h"
#include "common/src/zv_register.h"
#include "core/zv_le.h"
#include "platform/zv_os.h"
#include "toolkit/zv_image.h"

namespace {

const char* const kTag = " Engine::Algo ";

// Loads a template blob into finger slot 0. The stored template must lie
// wholly inside the blob the caller holds: its size word is outside input.
// A blob is written only from a finger with sub-templates, so one that
// loads none (a damaged flag word or size) is refused, not taken for an
// empty finger.
int32_t ImportBlob(const uint8_t* blob, size_t size) {
    // Must come before the subtraction below: size is unsigned, so a blob shorter than the header
    // would wrap to a huge remainder and let any size word pass.
    if (size < ZV_TEMPLATE_BLOB_HEADER) return -1;
    // Blob layout: byte 0 is the template type, bytes 1 to 3 are zero, the size word starts at
    // byte 4, and the template follows the header. ExportBlob writes the same layout, so the two
    // must change together.
    const uint32_t tplSize = zvle::GetU32(blob + 4);
    // The header is taken off size rather than added to tplSize, so a size word near 0xFFFFFFFF
    // cannot wrap a sum and slip under the limit.
    if (tplSize > size - ZV_TEMPLATE_BLOB_HEADER) return -1;
    const int32_t ret = zorva_IniAlgTplData(0, blob[0], tplSize, blob + ZV_TEMPLATE_BLOB_HEADER, tplSize);
    if (ret != 0) return ret;
    return zorva_GetSubTplsNum(0) > 0 ? 0 : -1;
}

// Writes finger slot 0 into a blob of `size` bytes, never past its end.
int32_t ExportBlob(uint8_t* blob, size_t size) {
    if (size < ZV_TEMPLATE_BLOB_HEADER) return -1;
    const size_t room = size - ZV_TEMPLATE_BLOB_HEADER;
    // The library takes a 32-bit capacity. Clamping keeps the cast from cutting a larger room:
    // 0x100000010 bytes would otherwise become 16.
    const uint32_t capacity = room > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(room);
    uint8_t type = 0;
    uint32_t tplSize = 0;
    // The template goes straight to its place behind the header. The header itself is filled in
    // after success, so a failed export leaves the old type and size word standing.
    const int32_t ret = zorva_GetTplData(0, &type, &tplSize, blob + ZV_TEMPLATE_BLOB_HEADER, capacity);
    // A reported size above the capacity counts as a failure even when the library answers 0; the
    // library's own error code is passed on when there is one.
    if (ret != 0 || tplSize > capacity) return ret != 0 ? ret : -1;
    blob[0] = type;
    blob[1] = blob[2] = blob[3] = 0;
    zvle::PutU32(blob + 4, tplSize);
    return 0;
}

// The text lives in the global gAlgoVersion, so the caller must not free it, and the next call
// rewrites it.
const char* get_algo_version(algo_zorva*) {
    std::memset(gAlgoVersion, 0, sizeof(gAlgoVersion));
    zorva_GetAlgoApiVersion(gAlgoVersion, sizeof(gAlgoVersion));
    return gAlgoVersion;
}

// Configures the whole library in its fixed order. No call's result is
// examined: the library logs its own failures.
void ConfigureLibrary(const algo_data* d) {
    // The log switch, level and callback are set before the sensor resources are created, so that
    // messages from the calls after them can reach the callback.
    zorva_DebugInfoSwitch(d->debug_info_switch);
    zorva_SetLogLevel(uint8_t(d->log_level));
    zorva_SetLogCallback(d->log_callback);
    zorva_SensorResourceCreate();
    zorva_SetFpSensorColsRows(d->width, d->height);
    zorva_IcInfoSwitch(d->chip_type);
    zorva_SetImageBit(d->imageBit);
    zorva_SetModuleType(d->moduleType);
    zorva_SetAlgoMode(d->algorithm_mode);
    zorva_SetNonFingerDetect(1, 0, 2);
    zorva_SetFakeFingerDetect(d->fakeFingerDetectMode, d->fakeFingerDetectMethod, d->fakeFingerDetectSensitivity);
    zorva_SetForeignBodyAttackSwitch(d->ForeignBodyAttackEn);
    zorva_SpaEn(d->spa_enable);
    zorva_SetBadPixBitRef(d->BadPixBit);
    zorva_SetValidBitRef(0);
    zorva_SetAdjustMatchEn(1);
    zorva_SetSlideEnrollEn(0);
    zorva_EnrollNonFingerDetect(d->non_finger_for_enroll);
    zorva_EnrollNonFingerDetectNet(0);
    zorva_EnrollmentDuplicateCheckEn(d->enroll_duplicate_area_check_enable);
    zorva_SetFpAlgMaxTpl(d->algorithm_max_templates);
    // The library gets four more than the setting: 16 becomes 20, 18 becomes 22, and 92, the
    // highest value the registry may give, becomes 96, the size of the finger store. Raising the 4
    // means lowering that registry bound.
    zorva_SetEnrollMaxTpl(d->enroll_max_templates + 4);
    zorva_SetReservedParam(3);
    zorva_SetImageValidAreaScale(d->valid_area_scale);
    zorva_SetImageQualityScore(d->image_quality_score);
    zorva_SetImageValidCondScale(d->image_valid_cond_scale);
    zorva_SetEnrollmentTipsEn(d->enrollment_tips_enable);
    // These are starting values; enroll_image sends the four parameters again before it enrols a
    // sample.
    zorva_SetEnrollmentTipsParameter(uint32_t(d->enroll_minArea_threshold), uint32_t(d->enroll_maxArea_threshold),
                                     d->enroll_delta_threshold, d->enroll_angle_threshold);
    zorva_IdentifyNonFingerDetect(d->non_finger_for_verify);
    zorva_IdentifyNonFingerDetectNet(0);
    zorva_SetAlgFarLevel(zv_far_t(d->verify_level));
    zorva_SetImageVerifyValidAreaScale(d->verify_valid_area_scale);
    zorva_SetImageVerifyQualityScore(d->verify_quality_score);
    zorva_SetImageVerifyValidCondScale(d->verify_valid_cond_scale);
    zorva_SetImageRescanCnt(3);
    zorva_SetNormalImageRescanCnt(5);
    zorva_SetRescanOverlapAreaThreshold(100);
    zorva_SetForceIdentifyEnable(1);
    zorva_SetMultiAreaMatchEn(0);
    zorva_SetMulTemplateCrossCheckEn(d->mulTemplate_cross_check_en);
    zorva_SetTemplateBuffEn(d->template_buffer_enable);
    zorva_SetNegativeTemplateBuffEn(0);
    zorva_SetClassifierOn(1);
    zorva_SetAbnormalImgDetectMode(0);
    zorva_SetUpdateTemplateFarLevel(zv_far_t(d->update_level));
    zorva_UpdateTemplateOutsideEn(d->update_template_outside_enable);
    zorva_SetSmallAreaImageUpdateEn(1);
    zorva_SetBinImageEnhance(0);
    zorva_SetImageContrastEnhance(0, 0, 0);
    zorva_SetImageStretchEn(0);
    zorva_SetFilterEnhanceEn(d->filter_enhance_en);
    zorva_SetFilterEnhanceThreshold(80);
    zorva_SetImproveFeatureEn(d->improve_feature_en);
    zorva_PrintFuncTime(0);
    zorva_SetImageSaveEn(0);
    zorva_SetMcuInterrupMode(1);
    zorva_SetMcuStateCheckMode(1);
    zorva_SetTransferBytesMax(7752);
    zorva_SetSlideEnrollGetImageCnt(2);
    zorva_InitStandardDeviationThr(15 * 15);
    zorva_SetOneSlideEnrollMaxTpls(12);
    zorva_SetSlideEnrollArealapThreshold(60);
    zorva_SetSlideEnrollSpeedThreshold(60);
    zorva_SetSlideVerifySpeedThreshold(60);
    zorva_SetImageNoiseFilter(0);
    zorva_SetMLOGOEnhance(0);
    zorva_SetOptimizeIdentifyLevel(0, 5, 70);
    zorva_SetDirtyParameter(d->dirty_finger_enable, d->dirty_finger_quality, d->dirty_finger_cond);
    zorva_VerifyQuicklyEn(d->quickly_verify_enable);
    zorva_SetImprovedLevel(d->improve_level);
    zorva_SetImprovedFrrEn(d->improve_enable);
    zorva_SetUpdateTemplateAreaThreshold(d->update_template_area_threshold);
    zorva_SetUpdateTemplateThreshold(d->update_template_threshold);
    zorva_InitFpAlg();
    zorva_ShowSensorConfig();
}

// Builds and applies a new settings record, and hands it to self only when every step has
// succeeded. On failure the new record is freed, and self keeps its earlier record and counters.
// `size` points to two bytes, width then height; `info` may be null, in which case the enrolment
// hints are skipped.
int32_t algo_init(algo_zorva* self, engine_info* info, const uint8_t* size) {
    if (size == nullptr) {
        ZV_ALOGE(kTag, "algo_data failed.");
        return -1;
    }
    // The failure count is a running total, so it is compared before and after instead of with
    // zero. It has to be taken before new_algo_data, which already reads the registry and treats a
    // value it could not read as absent.
    const uint32_t unreadBefore = ReadRegKeyMemoryFailures();
    algo_data* d = new_algo_data(size);
    if (d == nullptr) {
        ZV_ALOGE(kTag, "algo_data failed.");
        return -1;
    }
    engine_info_read_registry(info);
    // A setting left at its default for want of memory is not the one asked
    // for: the engine does not start on it.
    if (ReadRegKeyMemoryFailures() != unreadBefore) {
        ZV_ALOGE(kTag, "out of memory while reading the settings");
        zv_common_free(d);
        return -1;
    }
    // The library's setters say nothing of an allocation they could not
    // make: a configuration that ran short of memory is undone, not used.
    const uint32_t shortBefore = algo_alloc_failures();
    ConfigureLibrary(d);
    if (algo_alloc_failures() != shortBefore) {
        ZV_ALOGE(kTag, "out of memory while configuring the library");
        // Gives back what ConfigureLibrary created with zorva_SensorResourceCreate.
        zorva_SensorResourceDestroy();
        zv_common_free(d);
        return -1;
    }
    algo_data_log(d, __func__);
    if (self->algoData) zv_common_free(self->algoData);
    // self owns the record from here on; it is freed by the next successful algo_init or by
    // delete_algo_zorva.
    self->algoData = d;
    self->enrollBegun = 0;
    self->enrollCount = 0;
    self->forcedCount = 0;
    return 0;
}

// Releases the library's resources but not the settings record, which stays with self until
// delete_algo_zorva or another algo_init.
void algo_deinit(algo_zorva*) { zorva_SensorResourceDestroy(); }

// The unnamed integer is ignored and the template goes to slot 0. Whatever code ImportBlob
// answers, the caller sees -1.
int32_t template_import(algo_zorva*, int32_t, const uint8_t* blob, size_t size) {
    if (blob == nullptr) {
        ZV_ALOGE(kTag, "template_import Errorcode = %d", 1);
        return -1;
    }
    ZV_ALOGI(kTag, "template_import type %d", int(blob[0]));
    if (ImportBlob(blob, size) != 0) {
        ZV_ALOGE(kTag, "template_import Errorcode = %d", 4);
        return -1;
    }
    return 0;
}

// Answers the fixed blob size, whatever slot 0 holds. The template inside may be shorter; the size
// word in the blob header tells how much of it is used.
int32_t get_template_length(algo_zorva*, int32_t, uint32_t* length) {
    if (length == nullptr) return -1;
    *length = ZV_TEMPLATE_BLOB_SIZE;
    return 0;
}

// Writes slot 0 to the caller's blob. Success also ends the enrolment state, after which
// getImageQuality applies just its lower limits.
int32_t template_export(algo_zorva* self, int32_t, uint8_t* blob, size_t size) {
    if (blob == nullptr) {
        ZV_ALOGE(kTag, "template_export Errorcode = %d", 1);
        return -1;
    }
    if (ExportBlob(blob, size) != 0) {
        ZV_ALOGE(kTag, "template_export Errorcode = %d", 4);
        return -1;
    }
    self->enrollBegun = 0;
    return 0;
}

int32_t template_remove(algo_zorva*, int32_t) {
    if (zorva_RemoveFingerTemplate(0) != 0) {
        ZV_ALOGE(kTag, "template_remove Errorcode = %d", 2);
        return -1;
    }
    return 0;
}

// Measures one image and judges it against fixed limits. A library failure still fills the result:
// the three measures become 0, which fails the limits below, so acquired_info reads poor quality
// and the call answers -1.
int32_t getImageQuality(algo_zorva* self, algo_image* image, image_result* result) {
    if (image == nullptr || image->pixels == nullptr || result == nullptr) return -1;
    uint8_t quality = 0, area = 0, cond = 0;
    const bool failed = zorva_SendImageAndGetQualityAreaCond(image->pixels, &quality, &area, &cond) != 0;
    if (failed) {
        ZV_ALOGE(kTag, "getImageQuality Errorcode = %d", 20);
        quality = area = cond = 0;
    }
    result->quality = quality;
    result->coverage = area;
    result->humdity = cond;
    result->over_exposure_coverage = 0;
    result->acquired_info = ZV_ACQ_ACCEPTED;
    ZV_ALOGI(kTag, "coverage = %d, quality = %d, humdity = %d,over_exposure_coverage = %d, acquired_info = %d",
             result->coverage, result->quality, result->humdity, result->over_exposure_coverage,
             result->acquired_info);
    const uint32_t c = uint32_t(result->coverage), h = uint32_t(result->humdity), q = uint32_t(result->quality);
    // Enrolment asks for more than the general limits that follow. Coverage 50, humdity 25 and
    // quality 35 are poor during enrolment because 50 is below 60, yet accepted outside it, where
    // 15, 10 and 20 apply. The checks are independent: each one that fails logs its own line, and
    // none sets the verdict back to accepted.
    if (self->enrollBegun) {
        if (c < 60) { ZV_ALOGE(kTag, "enroll image quality: area = %d  (%d)", int(c), 60); result->acquired_info = ZV_ACQ_POOR_QUALITY; }
        if (h < 20) { ZV_ALOGE(kTag, "enroll image quality: humdity = %d  (%d)", int(h), 20); result->acquired_info = ZV_ACQ_POOR_QUALITY; }
        if (q < 30) { ZV_ALOGE(kTag, "enroll image quality: quality = %d  (%d)", int(q), 30); result->acquired_info = ZV_ACQ_POOR_QUALITY; }
    }
    if (c < 15) { ZV_ALOGE(kTag, "image quality: area = %d  (%d)", int(c), 15); result->acquired_info = ZV_ACQ_POOR_QUALITY; }
    if (h < 10) { ZV_ALOGE(kTag, "image quality: humdity = %d  (%d)", int(h), 10); result->acquired_info = ZV_ACQ_POOR_QUALITY; }
    if (q < 20) { ZV_ALOGE(kTag, "image quality: quality = %d  (%d)", int(q), 20); result->acquired_info = ZV_ACQ_POOR_QUALITY; }
    return failed ? -1 : 0;
}

// Looks for the finger in the image. The return value tells whether the search ran, not whether a
// finger matched: 0 also covers no match, and the result is then left untouched, so the caller
// must set match_fid to its no-match value beforehand.
int32_t identify_image(algo_zorva*, algo_image* image, int32_t, identify_result* result) {
    if (image == nullptr || image->pixels == nullptr || result == nullptr) return -1;
    uint8_t matchId = 0, updated = 0;
    zorva_ResetMatchScore();
    const int32_t ret = zorva_IdentifyByImage(image->pixels, 2, &matchId, &updated);
    if (ret == 0) {
        // The library's finger ids start at 0 and match_fid at 1, so a match on slot 0 is reported
        // as 1.
        result->match_fid = int32_t(matchId) + 1;
        result->b_template_updated = updated != 0 ? 1 : 0;
        ZV_ALOGI(kTag, "match_fid %d", result->match_fid);
        ZV_ALOGI(kTag, "b_template_updated  %d", int(result->b_template_updated));
        return 0;
    }
    if (ret == -1) {
        ZV_ALOGE(kTag, "Identify ret = VERIFYCODE_SYSTEM_ERROR");
        return -1;
    }
    // Codes other than 0 and -1 count as a search that ran without a match.
    ZV_ALOGE(kTag, "Identify ret = %d", ret);
    return 0;
}

int32_t update_template(algo_zorva*) {
    uint8_t fingerId = 0;
    const int32_t ret = zorva_UpdateTemplate(1, &fingerId);
    if (ret != 0) {
        ZV_ALOGE(kTag, "zorva_UpdateTemplate error %d", ret);
        return -1;
    }
    ZV_ALOGI(kTag, "zorva_UpdateTemplate success %d", int(fingerId));
    return 0;
}

// Clears slot 0 on behalf of `op`, whose name goes into the log. A failure is logged and does not
// stop the caller.
void EmptySlot(const char* op) {
    if (zorva_RemoveFingerTemplate(0) != 0) ZV_ALOGE_FN(kTag, op, "template_remove Errorcode = %d", 2);
}

// Starts an enrolment: raises the image limits in getImageQuality through enrollBegun and restarts
// both sample counters.
void enroll_begin(algo_zorva* self) {
    self->enrollBegun = 1;
    self->enrollCount = 0;
    self->forcedCount = 0;
    // A new enrolment never starts from an earlier user's template.
    algo_clear_work_template();
    zorva_ResetEnrollIndex();
}

// Lowers the flag and nothing else. The work template stays as it is, so enroll_commit can still
// load it afterwards.
void enroll_end(algo_zorva* self) { self->enrollBegun = 0; }

// Saves slot 0 as the work template, the one place where enrolment progress survives between two
// enroll_image calls.
int32_t ExportWork(algo_zorva* self, const char* op) {
    if (ExportBlob(gWorkTemplate, sizeof(gWorkTemplate)) != 0) {
        ZV_ALOGE_FN(kTag, op, "template_export Errorcode = %d", 4);
        ZV_ALOGE_FN(kTag, op, "template_export error %d", 14);
        return -1;
    }
    self->enrollBegun = 0;
    return 0;
}

// Adds one sample to the enrolment in progress. Slot 0 is emptied, the work template loaded into
// it, the sample enrolled, the outcome saved if the sample is kept, and the slot emptied again.
// The sample's verdict is in acquired_info; a refused sample still answers 0, while -1 means the
// call itself failed.
int32_t enroll_image(algo_zorva* self, algo_image* image, int32_t, uint32_t count, image_result* result) {
    if (image == nullptr || image->pixels == nullptr || result == nullptr || self->algoData == nullptr) return -1;
    algo_data* d = self->algoData;
    EmptySlot(__func__);
    // With count 0 there is nothing to load yet, and ImportBlob would refuse the cleared work
    // template because it holds no sub-templates.
    if (count != 0 && ImportBlob(gWorkTemplate, sizeof(gWorkTemplate)) != 0) {
        ZV_ALOGE(kTag, "template_import Errorcode = %d", 4);
        ZV_ALOGE(kTag, "template_import error %d", 14);
        return -1;
    }
    // `count` starts at 0, so 4 is the fifth sample and 10 the eleventh. With the default areas
    // all three bands give 100 and 70, and only the angle changes, from 10 to 5 at the twelfth
    // sample. Above 16 templates, as with the default 18 for 40 x 196, the record's own thresholds
    // stay. The chosen values overwrite those in the settings record.
    if (d->enroll_max_templates <= 16) {
        if (count <= 4) {
            d->enroll_minArea_threshold = d->Area1;
            d->enroll_maxArea_threshold = d->maxArea1;
            d->enroll_angle_threshold = 10;
        } else if (count <= 10) {
            d->enroll_minArea_threshold = d->Area2;
            d->enroll_maxArea_threshold = d->maxArea2;
            d->enroll_angle_threshold = 10;
        } else {
            d->enroll_minArea_threshold = d->Area3;
            d->enroll_maxArea_threshold = d->maxArea3;
            d->enroll_angle_threshold = 5;
        }
    }
    zorva_SetEnrollmentTipsParameter(uint32_t(d->enroll_minArea_threshold), uint32_t(d->enroll_maxArea_threshold),
                                     d->enroll_delta_threshold, d->enroll_angle_threshold);
    // The next sub-template goes right after the ones the work template
    // holds. Counting accepted and forced samples instead skips a slot after
    // a forced sample that was not kept, and the finger's count then covers
    // an empty sub-template that no stored form can carry.
    const int32_t held = zorva_GetSubTplsNum(0);
    // Three held sub-templates occupy 0 to 2, so the next index is 3. An empty slot or a negative
    // answer gives 0.
    const uint8_t index = uint8_t(held > 0 ? held : 0);
    int32_t answer = 0;
    bool exportNow = false;
    const int32_t ret = zorva_EnrollByImage(0, index, image->pixels);
    if (ret == 0) {
        ++self->enrollCount;
        result->acquired_info = ZV_ACQ_ACCEPTED;
        exportNow = true;
    } else if (ret == -7 || ret == -6 || ret == -3) {
        // These three codes get a second try by force. The verdict stays "move finger" unless the
        // forced sample is kept or the forced call fails.
        result->acquired_info = ZV_ACQ_MOVE_FINGER;
        ZV_ALOGE(kTag, "zorva_EnrollByImage error type %d", int(ZV_ACQ_MOVE_FINGER));
        ++self->forcedCount;
        const int32_t forced = zorva_ForceEnrollByImage(0, index, image->pixels);
        if (forced == 0) {
            // The first three forced samples that succeed are dropped: they are not exported and
            // vanish when the slot is emptied. The fourth brings forcedCount to 4 and is kept, as
            // are later ones, since the counter restarts only in enroll_begin or algo_init.
            if (self->forcedCount > 3) {
                result->acquired_info = ZV_ACQ_ACCEPTED;
                exportNow = true;
            }
        } else if (forced == -1) {
            ZV_ALOGE(kTag, "zorva_ForceEnrollByImage ret %d", forced);
            result->acquired_info = ZV_ACQ_SYSTEM_ERROR;
            answer = -1;
        } else {
            // A sample the library refuses even by force does not count towards the three, so the
            // increment made before the attempt is taken back.
            --self->forcedCount;
            ZV_ALOGE(kTag, "zorva_ForceEnrollByImage ret %d", forced);
            result->acquired_info = ZV_ACQ_REFUSED;
        }
    } else if (ret == -1) {
        result->acquired_info = ZV_ACQ_SYSTEM_ERROR;
        // No early return here: the slot must still be emptied below before the failure is
        // answered.
        answer = -1;
    } else {
        result->acquired_info = ZV_ACQ_REFUSED;
    }
    // The export has to come before EmptySlot, which would wipe the sample just added.
    if (exportNow && ExportWork(self, __func__) != 0) return -1;
    EmptySlot(__func__);
    return answer;
}

// Loads the finished work template into slot 0 and leaves it there, ready for template_export. The
// slot is cleared first; a failed removal is logged and does not stop the load. The work template
// keeps its contents.
int32_t enroll_commit(algo_zorva* self) {
    self->enrollBegun = 0;
    template_remove(self, 0);
    if (ImportBlob(gWorkTemplate, sizeof(gWorkTemplate)) != 0) {
        ZV_ALOGE(kTag, "template_import Errorcode = %d", 4);
        ZV_ALOGE(kTag, "template_import error %d", 14);
        return -1;
    }
    return 0;
}

// Frees the settings record before the object that points to it. The library's resources are not
// touched, so algo_deinit has to be called first, through the same object.
void delete_algo_zorva(algo_zorva* self) {
    if (self == nullptr) return;
    if (self->algoData) zv_common_free(self->algoData);
    zv_common_free(self);
}

}  // namespace

extern "C" {

// Enrolment in progress, in the blob layout of ExportBlob. It is global and not part of
// algo_zorva, so all instances share it and one enrolment at a time can use it.
uint8_t gWorkTemplate[ZV_TEMPLATE_BLOB_SIZE];
char gAlgoVersion[100];

void algo_clear_work_template(void) { std::memset(gWorkTemplate, 0, sizeof(gWorkTemplate)); }

void algo_keep_probes(bool on) { zorva_KeepProbeTemplates(on ? 1 : 0); }

// A running total; callers compare the values from before and after a step, as algo_init does.
uint32_t algo_alloc_failures(void) { return ZvAllocFailures(); }

// Applies a settings record without an algo_zorva. Memory shortage is not checked here, so a
// caller that cares must compare algo_alloc_failures around the call.
void algo_configure_library(const algo_data* d) {
    if (d != nullptr) ConfigureLibrary(d);
}

// The size word is zero after algo_clear_work_template and is filled in by a successful export, so
// it tells whether a sample has been kept.
bool algo_work_template_present(void) { return zvle::GetU32(gWorkTemplate + 4) != 0; }

// Makes the same bounds checks as ImportBlob, then asks the library to check the bytes instead of
// loading them into slot 0.
bool algo_template_intact(const uint8_t* blob, size_t size) {
    if (blob == nullptr || size < ZV_TEMPLATE_BLOB_HEADER) return false;
    const uint32_t tplSize = zvle::GetU32(blob + 4);
    if (tplSize > size - ZV_TEMPLATE_BLOB_HEADER) return false;
    return zorva_CheckTplData(blob + ZV_TEMPLATE_BLOB_HEADER, tplSize) == 0;
}

algo_zorva* new_algo_zorva(void) {
    auto* o = static_cast<algo_zorva*>(zv_common_malloc(sizeof(algo_zorva)));
    if (o == nullptr) {
        ZV_ALOGE(kTag, "alloc algo_zorva failed");
        return nullptr;
    }
    // Counters and settings are defined from the start (the record is not
    // zeroed by its allocator).
    std::memset(o, 0, sizeof(*o));
    // algoData is still null at this point, so enroll_image answers -1 until algo_init has
    // succeeded.
    o->get_algo_version = get_algo_version;
    o->algo_init = algo_init;
    o->algo_deinit = algo_deinit;
    o->template_import = template_import;
    o->get_template_length = get_template_length;
    o->template_export = template_export;
    o->template_remove = template_remove;
    o->enroll_image = enroll_image;
    o->identify_image = identify_image;
    o->update_template = update_template;
    o->getImageQuality = getImageQuality;
    o->enroll_begin = enroll_begin;
    o->enroll_end = enroll_end;
    o->enroll_commit = enroll_commit;
    o->delete_algo_zorva = delete_algo_zorva;
    return o;
}

// Type 1 is the one kind on offer; other types give null, as does a failed allocation. The caller
// owns the object and frees it through its delete_algo_zorva entry.
algo_zorva* create_algo(int32_t type, void*) { return type == 1 ? new_algo_zorva() : nullptr; }

}  // extern "C"
