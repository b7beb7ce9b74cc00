#include "algo/src/algo_data.h"

#include <cstring>

#include "common/src/zv_common.h"
#include "common/src/zv_common_log.h"
#include "common/src/zv_register.h"

namespace {

const char* const kTag = " Engine::Algo ";

// Set A, every sensor but 40 x 196.
void FillSetA(algo_data* d) {
    d->chip_type = 8;
    d->imageBit = 2;
    d->moduleType = 0;
    d->algorithm_mode = 2;
    d->fakeFingerDetectMode = 0;
    d->fakeFingerDetectMethod = 0;
    d->fakeFingerDetectSensitivity = 1;
    d->ForeignBodyAttackEn = 1;
    d->spa_enable = 1;
    d->BadPixBit = 0;
    d->non_finger_for_enroll = 1;
    d->enroll_duplicate_area_check_enable = 1;
    d->algorithm_max_templates = 96;
    d->enroll_max_templates = 16;
    d->valid_area_scale = 0.75f;
    d->image_quality_score = 50;
    d->image_valid_cond_scale = 30;
    d->enrollment_tips_enable = 1;
    d->enroll_minArea_threshold = 40;
    d->enroll_maxArea_threshold = 70;
    d->enroll_score_threshold = 100;
    d->enroll_delta_threshold = 0;
    d->enroll_angle_threshold = 10;
    d->non_finger_for_verify = 1;
    d->verify_level = 15;
    d->verify_valid_area_scale = 0.7f;
    d->verify_quality_score = 50;
    d->verify_valid_cond_scale = 30;
    d->mulTemplate_cross_check_en = 0;
    d->template_buffer_enable = 1;
    d->update_level = 16;
    d->update_template_outside_enable = 1;
    d->filter_enhance_en = 1;
    d->improve_feature_en = 0;
    d->debug_info_switch = 2;
    d->dirty_finger_enable = 1;
    d->dirty_finger_quality = 20;
    d->dirty_finger_cond = 20;
    d->quickly_verify_enable = 1;
    d->improve_level = 15;
    d->improve_enable = 1;
    d->update_template_area_threshold = 15;
    d->update_template_threshold = 60;
    d->Area1 = d->Area2 = d->Area3 = 100;
    d->maxArea1 = d->maxArea2 = d->maxArea3 = 70;
}

// Reads one DWORD; answers whether it was there. The output is cleared
// before every read.
bool ReadValue(const char* name, uint32_t* value) {
    *value = 0;
    return ReadRegKeyValue(ZV_REGISTRY_KEY, name, value) == 0;
}

// A value the library or the framework cannot honour keeps the default.
bool InRange(const char* name, uint32_t value, uint32_t low, uint32_t high) {
    if (value >= low && value <= high) return true;
    ZV_ALOGW(kTag, "registry value %s = %u out of range %u..%u, default kept", name, value, low, high);
    return false;
}

}  // namespace

extern "C" {

algo_data* new_algo_data(const uint8_t* size) {
    if (size == nullptr) return nullptr;
    auto* d = static_cast<algo_data*>(zv_common_malloc(sizeof(algo_data)));
    if (d == nullptr) return nullptr;
    std::memset(d, 0, sizeof(*d));
    d->log_callback = algo_log_callback;
    d->log_level = 3;
    d->width = size[0];
    d->height = size[1];
    if (d->width == 40 && d->height == 196)
        algo_data_set_defaults_40x196(d);
    else
        algo_data_set_defaults(d);
    return d;
}

void algo_data_set_defaults(algo_data* d) {
    if (d == nullptr) return;
    FillSetA(d);
    algo_data_read_registry(d);
}

void algo_data_set_defaults_40x196(algo_data* d) {
    if (d == nullptr) return;
    FillSetA(d);
    d->chip_type = 9;
    d->algorithm_mode = 4;
    d->fakeFingerDetectMode = 2;
    d->fakeFingerDetectMethod = 1;
    d->BadPixBit = 2;
    d->enroll_max_templates = 18;
    d->valid_area_scale = 0.7f;
    d->verify_level = 14;
    d->mulTemplate_cross_check_en = 1;
    d->update_level = 14;
    d->filter_enhance_en = 0;
    algo_data_read_registry(d);
}

void algo_data_read_registry(algo_data* d) {
    if (d == nullptr) return;
    uint32_t v;
    if (ReadValue("AlgMaxTemplates", &v) && InRange("AlgMaxTemplates", v, 1, ZV_SETTINGS_MAX_TEMPLATES))
        d->algorithm_max_templates = int32_t(v);
    if (ReadValue("EnrollMaxTemplates", &v) && InRange("EnrollMaxTemplates", v, 1, ZV_SETTINGS_MAX_ENROLL))
        d->enroll_max_templates = int32_t(v);
    if (ReadValue("EnrollScore", &v)) d->enroll_score_threshold = int32_t(v);
    if (ReadValue("VerifyLevel", &v) && InRange("VerifyLevel", v, 0, ZV_SETTINGS_MAX_FAR_LEVEL))
        d->verify_level = int32_t(v);
    if (ReadValue("UpdateLevel", &v) && InRange("UpdateLevel", v, 0, ZV_SETTINGS_MAX_FAR_LEVEL))
        d->update_level = int32_t(v);
    if (ReadValue("QualityScore", &v)) d->image_quality_score = uint8_t(v);
    if (ReadValue("NonFingerDetect", &v)) d->non_finger_for_enroll = uint8_t(v);
    if (ReadValue("Area1", &v)) d->Area1 = uint8_t(v);
    if (ReadValue("Area2", &v)) d->Area2 = uint8_t(v);
    if (ReadValue("Area3", &v)) d->Area3 = uint8_t(v);
    if (ReadValue("maxArea1", &v)) d->maxArea1 = uint8_t(v);
    if (ReadValue("maxArea2", &v)) d->maxArea2 = uint8_t(v);
    if (ReadValue("maxArea3", &v)) d->maxArea3 = uint8_t(v);
    if (ReadValue("ValidEreaScore", &v) && InRange("ValidEreaScore", v, 0, 100))
        d->valid_area_scale = float(v) / 100.0f;
}

void engine_info_read_registry(engine_info* info) {
    if (info == nullptr) return;
    info->EnrollMaxTemplates = 12;
    info->Center = 8;
    info->BottomEdge = 2;
    info->LeftEdge = 2;
    info->RightEdge = 2;
    info->TopEdge = 2;
    info->imageFlag = 0;
    uint32_t v;
    if (ReadValue("EnrollMaxTemplates", &v) && InRange("EnrollMaxTemplates", v, 1, ZV_SETTINGS_MAX_ENROLL))
        info->EnrollMaxTemplates = int32_t(v);
    struct {
        const char* name;
        int32_t* field;
    } hints[] = {{"Center", &info->Center},
                 {"BottomEdge", &info->BottomEdge},
                 {"LeftEdge", &info->LeftEdge},
                 {"RightEdge", &info->RightEdge},
                 {"TopEdge", &info->TopEdge}};
    for (auto& h : hints)
        if (ReadValue(h.name, &v) && InRange(h.name, v, 0, ZV_SETTINGS_MAX_HINT)) *h.field = int32_t(v);
    info->AppLockEnable = ReadValue("AppLockEnable", &v) ? uint8_t(v) : 0;
}

}  // extern "C"
