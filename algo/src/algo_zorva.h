// The algorithm object: the one way the engine reaches the fingerprint
// library. Sixteen operations over the public zorva_ API, the settings they
// were configured from, and the counters of an enrolment in progress. Every
// operation works on the library's finger slot 0. The library's count of
// allocations it could not make tells a shortage of memory from a verdict:
// an initialisation that ran short fails.
//
// The work template (gWorkTemplate) is cleared when an enrolment begins, when
// the engine context is cleared, at commit and at detach. Template blobs are
// read and written only within the size their holder gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algo/src/algo_data.h"

extern "C" {

// The one image of a pipeline: width x height bytes, rows exactly width long.
struct algo_image {
    uint8_t width;
    uint8_t height;
    uint8_t imageFlag;
    uint8_t* pixels;
};

// acquired_info verdicts.
enum : int32_t {
    ZV_ACQ_ACCEPTED = 0,
    ZV_ACQ_POOR_QUALITY = -1,
    ZV_ACQ_REFUSED = 1001,
    ZV_ACQ_SYSTEM_ERROR = 2001,
    ZV_ACQ_MOVE_FINGER = 2002,
};

struct image_result {
    int32_t quality;
    int32_t coverage;
    int32_t over_exposure_coverage;
    int32_t humdity;
    int32_t acquired_info;
};

struct identify_result {
    int32_t quality;
    int32_t coverage;
    int32_t over_exposure_coverage;
    int32_t humdity;
    int32_t acquired_info;
    int32_t match_fid;  // matched slot + 1, 0 for none
    uint8_t b_template_updated;
};

// A storage record's template blob: type byte, three zero bytes, the size
// word, then the library's stored template; always this many bytes.
enum : uint32_t {
    ZV_TEMPLATE_BLOB_SIZE = 0x100000,
    ZV_TEMPLATE_BLOB_HEADER = 8,
};

struct algo_zorva;

struct algo_zorva {
    const char* (*get_algo_version)(algo_zorva* self);
    int32_t (*algo_init)(algo_zorva* self, engine_info* info, const uint8_t* size);
    void (*algo_deinit)(algo_zorva* self);
    int32_t (*template_import)(algo_zorva* self, int32_t finger, const uint8_t* blob, size_t size);
    int32_t (*get_template_length)(algo_zorva* self, int32_t finger, uint32_t* length);
    int32_t (*template_export)(algo_zorva* self, int32_t finger, uint8_t* blob, size_t size);
    int32_t (*template_remove)(algo_zorva* self, int32_t finger);
    int32_t (*enroll_image)(algo_zorva* self, algo_image* image, int32_t finger, uint32_t count,
                            image_result* result);
    int32_t (*identify_image)(algo_zorva* self, algo_image* image, int32_t finger, identify_result* result);
    int32_t (*update_template)(algo_zorva* self);
    int32_t (*getImageQuality)(algo_zorva* self, algo_image* image, image_result* result);
    void (*enroll_begin)(algo_zorva* self);
    void (*enroll_end)(algo_zorva* self);
    int32_t (*enroll_commit)(algo_zorva* self);
    void (*reserved_op)(algo_zorva* self);
    void (*delete_algo_zorva)(algo_zorva* self);

    algo_data* algoData;
    uint8_t enrollBegun;
    uint8_t enrollCount;
    uint8_t forcedCount;
};

// Type 1 makes the object; any other type answers NULL.
algo_zorva* create_algo(int32_t type, void* unused);
algo_zorva* new_algo_zorva(void);

// Creates the library's resources and configures it from the settings, in
// the order algo_init does: a host that drives the library itself (zvhost
// sensor) runs at exactly the engine's settings.
void algo_configure_library(const algo_data* d);

// The template of the enrolment in progress, outside the library.
extern uint8_t gWorkTemplate[ZV_TEMPLATE_BLOB_SIZE];
// Forgets the enrolment template (a new enrolment, a cleared context).
void algo_clear_work_template(void);
// Whether the work template holds an exported template.
bool algo_work_template_present(void);
// Whether a template blob is whole by its own size word, flag and CRC,
// whatever sensor it was made on: a blob the library cannot load but that is
// whole belongs to another sensor; one that is not whole is damaged.
bool algo_template_intact(const uint8_t* blob, size_t size);

// Allocations the library could not make since the process started. An
// operation during which the count moved ran short of memory: a refusal or
// a failure it then answers says nothing about the capture or the finger.
uint32_t algo_alloc_failures(void);

// While on, the identifications of the one capture in the context keep its
// extracted templates and reuse them for every stored finger it is compared
// with (same answers, same log lines); switched off when the capture's walk
// over the stored fingers ends.
void algo_keep_probes(bool on);

extern char gAlgoVersion[100];

}  // extern "C"
