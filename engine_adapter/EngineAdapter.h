// The engine adapter: the framework's entry, the engine interface table and
// the per-pipeline engine context.
//
// The adapter builds libzorva_engine.so; its version script
// (engine_adapter.map) keeps every symbol but WbioQueryEngineInterface inside,
// the library's included. EngineAdapter.cpp holds the interface's slots and
// the engine context, zv_ioctrl.* the control codes, zv_engine_control.h the
// engine's own ControlUnit code (the library's verdict on the last enrolment
// capture, which the host asks for instead of reading log text). Safety rules:
// sample offsets and the pixel block are checked against the sample's size and
// the image must have the sensor's size; after a match the record is copied
// before the storage may free it, deleted, the new one added, and the copy
// restored when the add fails; a duplicate check stamps, updates and writes
// nothing; committing needs an accepted sample. No exception leaves a slot,
// and memory the adapter, its storage or the library could not get during
// an operation is answered E_OUTOFMEMORY, never as a refused capture, a
// stranger's finger or a damaged record. Tests load the built library with
// dlopen and call only through the table.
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
    uint8_t keepProbes;       // 1: one extraction of a capture serves every stored finger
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
