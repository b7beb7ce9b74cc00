// Stored template format: the serialised form of one finger slot with its
// CRC-16, its writer and reader, single sub-template serialisation and the
// size functions. Older layouts are read by templates/store/zv_tpl_legacy.h.
//
// tplData: u32 ZORVA_FLG | 212-byte finger header | 96 sub-templates | u16 CRC
// sub-template: 489-byte header | features | bitmap | mask
// All fields little-endian at fixed offsets.
//
// Every field is read and written at its offset through core/zv_le.h, never by
// a struct overlay. The checksum is CRC-16/ARC (zv_tpl_crc.h). The writer
// takes its destination's capacity and writes nothing when the form does not
// fit; slots beyond the count are stored empty. The reader validates the whole
// form and its CRC before loading anything and leaves the slot empty on any
// failure (an unknown flag word answers 0, logs, and empties the slot). Fuzzed
// by tests/fuzz/fuzz_tpl_reader.cpp (a round-trip oracle; seeds from
// fuzz_tpl_seeds).
#pragma once

#include <cstdint>

#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_crc.h"

extern "C" {

enum : uint32_t {
    ZV_TPL_TYPE = 121,
    ZV_ENROLL_STRUCT_SIZE = 50136,    // structSize of a template marked valid
    ZV_FINGER_HEADER_BYTES = 212,     // stored finger header
    ZV_SUB_HEADER_BYTES = 489,        // stored sub-template header
    ZV_TPL_BLOB_SIZE = 0x100000,      // storage record's template blob
    ZV_TPL_BLOB_HEADER = 8,           // tplType, 3 zero bytes, tplSize
    ZV_TPL_DATA_MAX = ZV_TPL_BLOB_SIZE - ZV_TPL_BLOB_HEADER,
};

// Writes finger `fingerId`'s stored form into tplData, which holds
// `tplCapacity` bytes. 0; -1 bad argument, missing slot, an inconsistent
// sub-template or an empty slot (then tplType and the flag word are
// written); -2 the stored form does not fit (nothing written, slot
// unchanged). Marks the slot valid.
int32_t ZvGetTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData,
                     uint32_t tplCapacity);

// Loads a stored form into the finger slot. `tplSize` is the stored size
// word, `tplCapacity` the bytes actually readable at tplData. 0 loaded, or
// nothing loaded for an unknown or missing flag word (logged); -1 bad
// argument; -2 parse error; -3 CRC mismatch; legacy readers' results. After a
// failure the slot is empty.
int32_t ZvIniAlgTplData(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData,
                        uint32_t tplCapacity);
// Current-format branch; tplSize bytes must be readable at tplData.
int32_t ZvIniAlgTplData_v1(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);

// Finger header and 96 sub-templates at *offset (tplSize bytes readable).
int32_t ZvGetEnrollTplData(uint16_t fingerId, uint8_t* buffer, uint32_t capacity, uint32_t* offset);
int32_t ZvInitEnrollTplData(uint16_t fingerId, uint32_t tplSize, const uint8_t* data, uint32_t* offset);

// One sub-template at *offset; 0, or -1 when it does not fit `capacity`
// (nothing written).
int32_t ZvGetSubTplData(uint8_t* buffer, uint32_t capacity, uint32_t* offset, const ST_SubTemplate* tpl);
// Parses one sub-template into an initialised, featureless record:
// 0; -1 header size; -2 quality or condition; -3 sizes or values;
// -4 record state; -5 no memory.
int32_t ZvInitSubTplData(uint32_t tplSize, const uint8_t* data, uint32_t* offset, ST_SubTemplate* tpl);
int32_t ZvSubTemplateToData(const ST_SubTemplate* tpl, uint32_t* offset, uint8_t* buffer, uint32_t capacity);
int32_t ZvDataToZorvaTemplate(const uint8_t* data, uint16_t size, ST_SubTemplate* tpl);

uint32_t ZvGetSubTplDataSize(const ST_SubTemplate* tpl);
uint32_t ZvGetEnrollTplDataSize(uint16_t fingerId);
uint32_t ZvGetTplDataSize(uint16_t fingerId);
uint32_t ZvGetTplDataSize_v0(uint16_t fingerId);

// The API's current working sub-template, or NULL.
extern ST_SubTemplate* template_cur;
int32_t ZvGetTplSize(void);

// Marking a finger valid: validFlg 1, order 0..95, structSize 50136.
int32_t ZvSaveTplData(int16_t fingerId, const void* p1, const void* p2, const void* p3);
int32_t ZvSetTplValidFlag(uint16_t fingerId);

}  // extern "C"
