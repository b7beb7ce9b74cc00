// The adapter's settings: `algo_data`, from which the library is configured,
// and `engine_info`, the enrolment hints reported to the framework. Both get
// fixed defaults (two sets, chosen by the sensor geometry) and then the
// registry's overrides, read once per attach. Every setting's defaults,
// registry name and accepted range live in one table, in algo_data.cpp.
#pragma once

#include <cstdint>

#include "core/zv_log.h"

extern "C" {

struct algo_data {
    ZvLogCallback log_callback;
    int32_t log_level;
    uint8_t width;
    uint8_t height;
    uint8_t chip_type;
    uint8_t imageBit;
    uint8_t moduleType;
    uint8_t algorithm_mode;
    uint8_t fakeFingerDetectMode;
    uint8_t fakeFingerDetectMethod;
    uint8_t fakeFingerDetectSensitivity;
    uint8_t ForeignBodyAttackEn;
    uint8_t spa_enable;
    uint8_t BadPixBit;
    uint8_t non_finger_for_enroll;
    uint8_t enroll_duplicate_area_check_enable;
    int32_t algorithm_max_templates;
    int32_t enroll_max_templates;
    float valid_area_scale;
    uint8_t image_quality_score;
    uint8_t image_valid_cond_scale;
    uint8_t enrollment_tips_enable;
    int32_t enroll_minArea_threshold;
    int32_t enroll_maxArea_threshold;
    int32_t enroll_score_threshold;
    uint8_t enroll_delta_threshold;
    uint8_t enroll_angle_threshold;
    uint8_t non_finger_for_verify;
    int32_t verify_level;
    float verify_valid_area_scale;
    uint8_t verify_quality_score;
    uint8_t verify_valid_cond_scale;
    uint8_t mulTemplate_cross_check_en;
    uint8_t template_buffer_enable;
    int32_t update_level;
    uint8_t update_template_outside_enable;
    uint8_t filter_enhance_en;
    uint8_t improve_feature_en;
    uint8_t debug_info_switch;
    uint8_t dirty_finger_enable;
    uint8_t dirty_finger_quality;
    uint8_t dirty_finger_cond;
    uint8_t quickly_verify_enable;
    uint8_t improve_level;
    uint8_t improve_enable;
    uint16_t update_template_area_threshold;
    uint16_t update_template_threshold;
    int32_t Area1, Area2, Area3;
    int32_t maxArea1, maxArea2, maxArea3;
};

struct engine_info {
    int32_t EnrollMaxTemplates;
    int32_t Center;
    int32_t BottomEdge;
    int32_t LeftEdge;
    int32_t RightEdge;
    int32_t TopEdge;
    uint8_t imageFlag;
    uint8_t AppLockEnable;
};

// Allocates the settings for a sensor of size[0] x size[1] (width, height)
// from the C runtime heap: defaults, then registry overrides. NULL when
// size is NULL or memory is short.
algo_data* new_algo_data(const uint8_t* size);
void algo_data_set_defaults(algo_data* data);
void algo_data_set_defaults_40x196(algo_data* data);
void algo_data_read_registry(algo_data* data);
void engine_info_read_registry(engine_info* info);
// The effective settings, one information line a field, on behalf of `op`.
void algo_data_log(const algo_data* data, const char* op);

}  // extern "C"
