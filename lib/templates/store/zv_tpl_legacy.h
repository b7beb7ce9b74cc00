// Readers of the older stored layouts: a raw image of the finger record of
// an earlier build (48 or 96 sub-templates, 32-bit or 64-bit field layout)
// behind ZORVA_FLG_OLD, followed by the feature arrays and the CRC-16.
// tplSize bytes must be readable at tplData (the dispatcher in
// zv_tpl_format.h checks that).
#pragma once

#include <cstdint>

#include "templates/store/zv_subtemplate.h"

extern "C" {

enum : uint32_t {
    ZV_LEGACY_R_48_X86 = 124144,
    ZV_LEGACY_R_48_X64 = 124528,
    ZV_LEGACY_R_96 = 268240,
};

// 0 loaded; -1 bad argument or data that is not of this variant; -2 no
// memory. After a failure the slot is empty.
int32_t ZvIniAlgTplData_x86(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t ZvIniAlgTplData_x64(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t ZvIniAlgTplData_x86_96(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t ZvIniAlgTplData_x64_96(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);

// Converters of one raw record (R bytes for a finger, one record for a
// sub-template). They copy fields only; features are attached by the readers.
void Tplx86Convert(ST_ZorvaEnrollTemplate* dst, const uint8_t* raw);
void Tplx64Convert(ST_ZorvaEnrollTemplate* dst, const uint8_t* raw);
void Tplx86Convert_96(ST_ZorvaEnrollTemplate* dst, const uint8_t* raw);
void Tplx64Convert_96(ST_ZorvaEnrollTemplate* dst, const uint8_t* raw);
void SubTplx86Convert(ST_SubTemplate* dst, const uint8_t* raw);
void SubTplx64Convert(ST_SubTemplate* dst, const uint8_t* raw);
void SubTplx86Convert_96(ST_SubTemplate* dst, const uint8_t* raw);
void SubTplx64Convert_96(ST_SubTemplate* dst, const uint8_t* raw);

}  // extern "C"
