#include "algo/src/algo_data.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "api/zorva_api.h"
#include "common/src/zv_common.h"
#include "common/src/zv_common_log.h"
#include "common/src/zv_register.h"

namespace {

const char* const kTag = " Engine::Algo ";

// How a field is stored and how a registry value reaches it.
enum class Kind : uint8_t {
    I32,      // the DWORD, when it fits the field
    U8,       // the DWORD, when it fits a byte
    U16,
    Percent,  // f32: the DWORD as a percentage, 70 gives 0.7
    LowByte,  // the DWORD's low byte, whatever the rest (a switch)
};

constexpr uint32_t kNoRead = 0;  // no registry value sets the field
constexpr double kFromSize = -1;  // the field comes from the sensor geometry

// One row a setting: where it lives, its defaults for every sensor but
// 40 x 196 (set A) and for 40 x 196 (set B), the registry value that may
// override it, the position of that read in the read sequence, and the range
// of values the library and the framework can honour. A value outside the
// range is refused and logged; the default stays.
struct Setting {
    const char* name;
    size_t offset;
    Kind kind;
    double setA, setB;
    const char* registry;
    uint32_t readOrder;
    uint32_t low, high;
    bool logged;
};

// Bounds of registry values the library and the framework can honour: the
// finger store holds 96 sub-templates and the library gets the enrolment
// count plus 4; FAR levels stop at ZORVA_FAR_LEVEL_MAX; a byte field takes no
// more than a byte (a larger value is refused, never cut).
constexpr uint32_t ZV_SETTINGS_MAX_TEMPLATES = 96;
constexpr uint32_t ZV_SETTINGS_MAX_ENROLL = 92;
constexpr uint32_t ZV_SETTINGS_MAX_HINT = 255;
constexpr uint32_t kAnyI32 = 0x7FFFFFFFu;

#define ZV_FIELD(f) #f, offsetof(algo_data, f)

// Library settings, in the record's (and the settings log's) order.
const Setting kAlgoSettings[] = {
    {ZV_FIELD(width), Kind::U8, kFromSize, kFromSize, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(height), Kind::U8, kFromSize, kFromSize, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(chip_type), Kind::U8, 8, 9, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(imageBit), Kind::U8, 2, 2, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(moduleType), Kind::U8, 0, 0, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(algorithm_mode), Kind::U8, 2, 4, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(fakeFingerDetectMode), Kind::U8, 0, 2, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(fakeFingerDetectMethod), Kind::U8, 0, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(fakeFingerDetectSensitivity), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(ForeignBodyAttackEn), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(spa_enable), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(BadPixBit), Kind::U8, 0, 2, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(non_finger_for_enroll), Kind::U8, 1, 1, "NonFingerDetect", 7, 0, 255, true},
    {ZV_FIELD(enroll_duplicate_area_check_enable), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(algorithm_max_templates), Kind::I32, 96, 96, "AlgMaxTemplates", 1, 1, ZV_SETTINGS_MAX_TEMPLATES, true},
    {ZV_FIELD(enroll_max_templates), Kind::I32, 16, 18, "EnrollMaxTemplates", 2, 1, ZV_SETTINGS_MAX_ENROLL, true},
    {ZV_FIELD(valid_area_scale), Kind::Percent, 0.75, 0.7, "ValidEreaScore", 14, 0, 100, true},
    {ZV_FIELD(image_quality_score), Kind::U8, 50, 50, "QualityScore", 6, 0, 255, true},
    {ZV_FIELD(image_valid_cond_scale), Kind::U8, 30, 30, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(enrollment_tips_enable), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(enroll_minArea_threshold), Kind::I32, 40, 40, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(enroll_maxArea_threshold), Kind::I32, 70, 70, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(enroll_score_threshold), Kind::I32, 100, 100, "EnrollScore", 3, 0, kAnyI32, true},
    {ZV_FIELD(enroll_delta_threshold), Kind::U8, 0, 0, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(enroll_angle_threshold), Kind::U8, 10, 10, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(non_finger_for_verify), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(verify_level), Kind::I32, 15, 14, "VerifyLevel", 4, 0, ZORVA_FAR_LEVEL_MAX, true},
    {ZV_FIELD(verify_valid_area_scale), Kind::Percent, 0.7, 0.7, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(verify_quality_score), Kind::U8, 50, 50, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(verify_valid_cond_scale), Kind::U8, 30, 30, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(mulTemplate_cross_check_en), Kind::U8, 0, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(template_buffer_enable), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(update_level), Kind::I32, 16, 14, "UpdateLevel", 5, 0, ZORVA_FAR_LEVEL_MAX, true},
    {ZV_FIELD(update_template_outside_enable), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(filter_enhance_en), Kind::U8, 1, 0, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(improve_feature_en), Kind::U8, 0, 0, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(debug_info_switch), Kind::U8, 2, 2, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(dirty_finger_enable), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(dirty_finger_quality), Kind::U8, 20, 20, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(dirty_finger_cond), Kind::U8, 20, 20, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(quickly_verify_enable), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(improve_level), Kind::U8, 15, 15, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(improve_enable), Kind::U8, 1, 1, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(update_template_area_threshold), Kind::U16, 15, 15, nullptr, kNoRead, 0, 0, true},
    {ZV_FIELD(update_template_threshold), Kind::U16, 60, 60, nullptr, kNoRead, 0, 0, true},
    // Tips areas of enrolment samples 1 to 5, 6 to 11 and 12 on.
    {ZV_FIELD(Area1), Kind::I32, 100, 100, "Area1", 8, 0, 255, false},
    {ZV_FIELD(Area2), Kind::I32, 100, 100, "Area2", 9, 0, 255, false},
    {ZV_FIELD(Area3), Kind::I32, 100, 100, "Area3", 10, 0, 255, false},
    {ZV_FIELD(maxArea1), Kind::I32, 70, 70, "maxArea1", 11, 0, 255, false},
    {ZV_FIELD(maxArea2), Kind::I32, 70, 70, "maxArea2", 12, 0, 255, false},
    {ZV_FIELD(maxArea3), Kind::I32, 70, 70, "maxArea3", 13, 0, 255, false},
};
#undef ZV_FIELD
constexpr uint32_t kAlgoReads = 14;

#define ZV_FIELD(f) #f, offsetof(engine_info, f)
// The framework's enrolment hints, read in this order. EnrollMaxTemplates
// is read twice, here as the framework's sample count: one registry value
// sets both.
const Setting kEngineSettings[] = {
    {ZV_FIELD(EnrollMaxTemplates), Kind::I32, 12, 12, "EnrollMaxTemplates", 1, 1, ZV_SETTINGS_MAX_ENROLL, false},
    {ZV_FIELD(Center), Kind::I32, 8, 8, "Center", 2, 0, ZV_SETTINGS_MAX_HINT, false},
    {ZV_FIELD(BottomEdge), Kind::I32, 2, 2, "BottomEdge", 3, 0, ZV_SETTINGS_MAX_HINT, false},
    {ZV_FIELD(LeftEdge), Kind::I32, 2, 2, "LeftEdge", 4, 0, ZV_SETTINGS_MAX_HINT, false},
    {ZV_FIELD(RightEdge), Kind::I32, 2, 2, "RightEdge", 5, 0, ZV_SETTINGS_MAX_HINT, false},
    {ZV_FIELD(TopEdge), Kind::I32, 2, 2, "TopEdge", 6, 0, ZV_SETTINGS_MAX_HINT, false},
    {ZV_FIELD(imageFlag), Kind::U8, 0, 0, nullptr, kNoRead, 0, 0, false},
    // Absent means off, whatever the field held.
    {ZV_FIELD(AppLockEnable), Kind::LowByte, 0, 0, "AppLockEnable", 7, 0, 0, false},
};
#undef ZV_FIELD
constexpr uint32_t kEngineReads = 7;

void Store(void* record, const Setting& s, double value) {
    uint8_t* at = static_cast<uint8_t*>(record) + s.offset;
    switch (s.kind) {
        case Kind::I32: {
            const int32_t v = int32_t(value);
            std::memcpy(at, &v, sizeof(v));
            break;
        }
        case Kind::U8:
        case Kind::LowByte: *at = uint8_t(value); break;
        case Kind::U16: {
            const uint16_t v = uint16_t(value);
            std::memcpy(at, &v, sizeof(v));
            break;
        }
        case Kind::Percent: {
            const float v = float(value);
            std::memcpy(at, &v, sizeof(v));
            break;
        }
    }
}

void StoreDefaults(void* record, const Setting* rows, size_t n, bool setB) {
    for (size_t i = 0; i < n; ++i)
        if (rows[i].setA != kFromSize) Store(record, rows[i], setB ? rows[i].setB : rows[i].setA);
}

// Reads one DWORD; answers whether it was there. The output is cleared
// before every read.
bool ReadValue(const char* name, uint32_t* value) {
    *value = 0;
    return ReadRegKeyValue(ZV_REGISTRY_KEY, name, value) == 0;
}

// A value the library or the framework cannot honour keeps the default.
bool InRange(const Setting& s, uint32_t value) {
    if (value >= s.low && value <= s.high) return true;
    ZV_ALOGW(kTag, "registry value %s = %u out of range %u..%u, default kept", s.registry, value, s.low, s.high);
    return false;
}

// Applies one registry value to its field, or refuses it with a line when
// it is out of range.
void Override(void* record, const Setting& s) {
    uint32_t v;
    const bool present = ReadValue(s.registry, &v);
    if (s.kind == Kind::LowByte) {
        Store(record, s, present ? double(v & 0xFFu) : 0.0);
        return;
    }
    if (!present || !InRange(s, v)) return;
    uint8_t* at = static_cast<uint8_t*>(record) + s.offset;
    if (s.kind == Kind::Percent) {
        const float scale = float(v) / 100.0f;
        std::memcpy(at, &scale, sizeof(scale));
    } else {
        Store(record, s, double(v));
    }
}

void ReadOverrides(void* record, const Setting* rows, size_t n, uint32_t reads) {
    for (uint32_t order = 1; order <= reads; ++order)
        for (size_t i = 0; i < n; ++i)
            if (rows[i].readOrder == order) Override(record, rows[i]);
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
    StoreDefaults(d, kAlgoSettings, std::size(kAlgoSettings), false);
    algo_data_read_registry(d);
}

void algo_data_set_defaults_40x196(algo_data* d) {
    if (d == nullptr) return;
    StoreDefaults(d, kAlgoSettings, std::size(kAlgoSettings), true);
    algo_data_read_registry(d);
}

void algo_data_read_registry(algo_data* d) {
    if (d == nullptr) return;
    ReadOverrides(d, kAlgoSettings, std::size(kAlgoSettings), kAlgoReads);
}

void engine_info_read_registry(engine_info* info) {
    if (info == nullptr) return;
    StoreDefaults(info, kEngineSettings, std::size(kEngineSettings), false);
    ReadOverrides(info, kEngineSettings, std::size(kEngineSettings), kEngineReads);
}

void algo_data_log(const algo_data* d, const char* op) {
    if (d == nullptr) return;
    for (const Setting& s : kAlgoSettings) {
        if (!s.logged) continue;
        const uint8_t* at = reinterpret_cast<const uint8_t*>(d) + s.offset;
        switch (s.kind) {
            case Kind::Percent: {
                float v;
                std::memcpy(&v, at, sizeof(v));
                ZV_ALOGI_FN(kTag, op, "%s = %f", s.name, double(v));
                break;
            }
            case Kind::I32: {
                int32_t v;
                std::memcpy(&v, at, sizeof(v));
                ZV_ALOGI_FN(kTag, op, "%s = %d", s.name, int(v));
                break;
            }
            case Kind::U16: {
                uint16_t v;
                std::memcpy(&v, at, sizeof(v));
                ZV_ALOGI_FN(kTag, op, "%s = %d", s.name, int(v));
                break;
            }
            case Kind::U8:
            case Kind::LowByte: ZV_ALOGI_FN(kTag, op, "%s = %d", s.name, int(*at)); break;
        }
    }
}

}  // extern "C"
