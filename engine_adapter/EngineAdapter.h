// The engine adapter: the framework's entry, the engine interface table and
// the per-pipeline engine context.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/src/algo_zorva.h"
#include "core/zv_export.h"
#include "platform/zv_winbio.h"

#define ZV_ENGINE_CONTEXT_MAGIC 0x28069900u

struct WINBIO_ENGINE_CONTEXT {
    algo_zorva* algo;
    engine_info* info;
    algo_image* image;
    uint32_t magic;
    uint8_t width;
    uint8_t height;
    uint8_t sampleCount;      // accepted samples of the open enrolment
    uint8_t enrolling;        // 1 while an enrolment is open
    uint8_t enrollSubFactor;  // from SetEnrollmentParameters
    uint8_t templateUpdated;  // outcome of the update after the last match
    int32_t enrollVerdict;    // the library's verdict on the last enrolment capture
    // The last matched record. Its identity is kept here; the blobs are not,
    // since they belong to the storage adapter.
    WINBIO_STORAGE_RECORD lastRecord;
    WINBIO_IDENTITY lastIdentity;
};
typedef WINBIO_ENGINE_CONTEXT engine_context;

// One entry per stored record: its sub-factor (value is always 0).
struct zv_record_entry {
    uint8_t key;
    int32_t value;
};
extern std::vector<zv_record_entry> vec_Record;

extern "C" {

ZV_EXPORT HRESULT WbioQueryEngineInterface(const WINBIO_ENGINE_INTERFACE** EngineInterface);

}  // extern "C"
