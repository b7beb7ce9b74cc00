/*
 * Loads one finger saved in one of four older layouts into its slot in gEnrolledTemplate. A
 * constexpr Layout holds the offsets of each variant, so one set of functions serves all four and
 * the exported functions at the end only pick the table. A load makes two passes over the same
 * bytes: the first checks header, records, features and CRC while the slot stays as it was, the
 * second clears the slot and copies without checking again. A field newly read in the second pass
 * therefore needs its check in the first. The exported converters skip the checks and copy raw
 * fields as they stand.
 */
#include "templates/store/zv_tpl_legacy.h"

#include <cmath>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "core/zv_le.h"
#include "templates/store/zv_tpl_crc.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

using namespace zvle;

// Field offsets of one legacy sub-template record. The eight bytes N0, N1,
// groups, area, quality, condition, contrast and new-area percent follow
// n0At in that order; the reference index sits at n0At + 8 and the reserved
// word at n0At + 12.
struct Layout {
    // Goes into log lines only, so that a message tells which variant was being read.
    const char* name;
    uint32_t slots;       // S
    uint32_t recordSize;  // one sub-template record
    // The record bytes in front of this offset, 4 in the x86 tables and 8 in the x64 ones, are
    // never loaded; they count only in the CRC.
    uint32_t n0At;
    // 13 bytes for 48 slots and 25 for 96. The mask follows the codes without a gap, as in 20 + 13
    // = 33 for k48x86.
    uint32_t codesLen;
    uint32_t codesAt;
    uint32_t maskAt;
    uint32_t hmatAt;
    uint32_t wordsAt;
    uint32_t binAt;
    uint32_t xfAt;
    uint32_t rawSize;  // R
};

// Sizes of the two byte areas inside every record, the same in all four layouts. They cap the
// copies in ConvertSub, and the second also caps the word count in RecordValid.
constexpr uint32_t kLegacyMaskBytes = 1153;
constexpr uint32_t kLegacyBinBytes = 1160;

constexpr Layout k48x86 = {"ZvIniAlgTplData_x86", 48, 2584, 4, 13, 20, 33, 1188, 1228, 1232, 2392, ZV_LEGACY_R_48_X86};
constexpr Layout k48x64 = {"ZvIniAlgTplData_x64", 48, 2592, 8, 13, 24, 37, 1192, 1232, 1240, 2400, ZV_LEGACY_R_48_X64};
// The two 96-slot tables share record size and raw size and differ only in the offsets from n0At
// to wordsAt. No size check can tell them apart, so the choice of reader decides.
constexpr Layout k96x86 = {"ZvIniAlgTplData_x86_96", 96, 2792, 4, 25, 20, 45, 1200, 1240, 1248, 2408, ZV_LEGACY_R_96};
constexpr Layout k96x64 = {"ZvIniAlgTplData_x64_96", 96, 2792, 8, 25, 24, 49, 1204, 1244, 1248, 2408, ZV_LEGACY_R_96};

// The order table takes two bytes per slot and the fixed fields 16 more: 2 * 48 + 16 = 112 and 2 *
// 96 + 16 = 208. ReadHeader relies on the same split.
constexpr uint32_t HeaderBytes(const Layout& L) { return L.slots == 48 ? 112u : 208u; }

// Ties each table to its raw size, since the feature array is located from rawSize alone. For
// k48x86, 48 * 2584 + 112 = 124144.
static_assert(k48x86.slots * k48x86.recordSize + HeaderBytes(k48x86) == k48x86.rawSize, "48/x86 size");
static_assert(k48x64.slots * k48x64.recordSize + HeaderBytes(k48x64) == k48x64.rawSize, "48/x64 size");
static_assert(k96x86.slots * k96x86.recordSize + HeaderBytes(k96x86) == k96x86.rawSize, "96/x86 size");
static_assert(k96x64.slots * k96x64.recordSize + HeaderBytes(k96x64) == k96x64.rawSize, "96/x64 size");
// A transform takes 4 bytes, so 2408 + 96 * 4 = 2792 leaves nothing behind the last one.
static_assert(k96x64.xfAt + 96 * 4 == k96x64.recordSize && k48x64.xfAt + 48 * 4 == k48x64.recordSize,
              "transforms end the record");

// Legacy finger header, after the S records.
struct LegacyHeader {
    uint32_t count;  // unsigned: a negative count is refused by the bound
    int16_t valid;
    uint8_t flag;
    int32_t structSize;
    int32_t totalNewArea;
};

LegacyHeader ReadHeader(const Layout& L, const uint8_t* raw) {
    const uint8_t* h = raw + L.slots * L.recordSize;
    // Skips the order table: in a 48-slot header the count sits at byte 96 and structSize at byte
    // 104.
    const uint32_t o = 2 * L.slots;
    LegacyHeader r;
    r.count = GetU16(h + o);
    r.valid = GetI16(h + o + 2);
    r.flag = h[o + 4];
    r.structSize = GetI32(h + o + 8);
    r.totalNewArea = GetI32(h + o + 12);
    return r;
}

const uint8_t* Record(const Layout& L, const uint8_t* raw, uint32_t i) { return raw + i * L.recordSize; }
// The sum of two bytes, so at most 510. Every walk over the feature array uses this count, which
// keeps their offsets in step.
uint32_t FeatureCount(const Layout& L, const uint8_t* rec) { return static_cast<uint32_t>(rec[L.n0At]) + rec[L.n0At + 1]; }

// Copies one record into dst by offset, checking no values. Codes and transforms beyond the
// layout's slots keep what dst held, which is why the readers clear the slot first. The feature
// pointer is not set here, although featBufSize already announces the features' size.
void ConvertSub(const Layout& L, ST_SubTemplate* dst, const uint8_t* rec) {
    const uint8_t* n = rec + L.n0At;
    dst->nFeatureNum[0] = n[0];
    dst->nFeatureNum[1] = n[1];
    dst->featBufSize = (static_cast<int32_t>(n[0]) + n[1]) * ZV_FEATURE_SIZE;
    dst->featureTypeNum = n[2];
    dst->templateArea = n[3];
    dst->templateQuality = n[4];
    dst->templateCondition = n[5];
    dst->templateContrast = n[6];
    dst->newAreaPercent = n[7];
    dst->refIndex = GetI16(n + 8);
    dst->reservedWord = GetI32(n + 12);
    std::memcpy(dst->matchCodes, rec + L.codesAt, L.codesLen);
    // The destination's own buffer size limits the copy: a smaller buffer gets a truncated mask, a
    // larger one keeps its tail, and a missing one is skipped. The bitmap below follows the same
    // rule.
    if (dst->templatePixValid != nullptr && dst->maskBufSize > 0) {
        const uint32_t m = static_cast<uint32_t>(dst->maskBufSize) < kLegacyMaskBytes
                               ? static_cast<uint32_t>(dst->maskBufSize)
                               : kLegacyMaskBytes;
        std::memcpy(dst->templatePixValid, rec + L.maskAt, m);
    }
    for (int i = 0; i < 10; ++i) dst->refHMatrix.m[i] = GetF32(rec + L.hmatAt + 4 * i);
    dst->binWordNum = GetI32(rec + L.wordsAt);
    if (dst->templateBinDiscr != nullptr && dst->binBufSize > 0) {
        const uint32_t b = static_cast<uint32_t>(dst->binBufSize) < kLegacyBinBytes
                               ? static_cast<uint32_t>(dst->binBufSize)
                               : kLegacyBinBytes;
        std::memcpy(dst->templateBinDiscr, rec + L.binAt, b);
    }
    for (uint32_t j = 0; j < L.slots; ++j) {
        const uint8_t* q = rec + L.xfAt + 4 * j;
        // The shifts are signed bytes, so a stored 0xFE is -2; the angle takes the two bytes
        // behind them.
        dst->slotTransform[j].dx = static_cast<int8_t>(q[0]);
        dst->slotTransform[j].dy = static_cast<int8_t>(q[1]);
        dst->slotTransform[j].angle = GetI16(q + 2);
    }
}

void ConvertHeader(const Layout& L, ST_ZorvaEnrollTemplate* dst, const uint8_t* raw) {
    const uint8_t* h = raw + L.slots * L.recordSize;
    for (uint32_t i = 0; i < L.slots; ++i) dst->subtemplateOrder[i] = GetI16(h + 2 * i);
    const LegacyHeader lh = ReadHeader(L, raw);
    // Lossless for the readers, whose count is at most 96. Through a converter, an unchecked 65535
    // turns back into -1.
    dst->currentSubtemplatesNum = static_cast<int16_t>(lh.count);
    dst->validFlg = lh.valid;
    dst->headerFlag = lh.flag;
    dst->structSize = lh.structSize;
    dst->totalNewArea = lh.totalNewArea;
}

// Converts the header and the first `records` sub-templates.
void ConvertFinger(const Layout& L, ST_ZorvaEnrollTemplate* dst, const uint8_t* raw, uint32_t records) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter \n", L.name);
    ConvertHeader(L, dst, raw);
    // The slot bound holds even if a caller passes more records than the layout has.
    for (uint32_t i = 0; i < records && i < L.slots; ++i) ConvertSub(L, &dst->subtemplates[i], Record(L, raw, i));
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave \n", L.name);
}

bool Finite(float v) { return std::isfinite(v); }

// Everything read from the record is checked here, before the slot changes.
bool RecordValid(const Layout& L, const uint8_t* rec, uint32_t count, const ST_SubTemplate& shape) {
    const uint8_t* n = rec + L.n0At;
    if (FeatureCount(L, rec) > gSensorInfor.featureNumLimit) return false;
    // Condition is checked too: the current format refuses a condition above
    // 100, so a record loaded with one could never be stored and read back.
    if (n[2] != 2 || n[3] > 100 || n[7] > 100 || n[4] > 100 || n[5] > 100) return false;
    const int16_t ref = GetI16(n + 8);
    // The reference must name a record that is loaded too: with a count of 5, only 0 to 4 pass.
    if (ref < 0 || static_cast<uint32_t>(ref) >= count) return false;
    const int32_t words = GetI32(rec + L.wordsAt);
    // A word takes 8 bytes and must lie within what ConvertSub copies, the smaller of the slot's
    // bitmap buffer and the stored area. With a buffer of 1160 bytes or more, the limit is 1160 /
    // 8 = 145 words.
    const int32_t binBytes = shape.binBufSize < static_cast<int32_t>(kLegacyBinBytes) ? shape.binBufSize
                                                                                       : static_cast<int32_t>(kLegacyBinBytes);
    if (words < 0 || words > binBytes / 8) return false;
    for (int i = 0; i < 10; ++i)
        if (!Finite(GetF32(rec + L.hmatAt + 4 * i))) return false;
    return true;
}

// The header's count and size, then every record and the features it
// announces inside the data; `offset` ends behind the last feature.
bool RecordsFit(const Layout& L, const uint8_t* raw, const LegacyHeader& lh, const ST_SubTemplate& shape,
                uint32_t tplSize, uint64_t* offset) {
    // The count has two limits, the configured maximum and the layout's slots; the second keeps
    // Record inside the raw image. The signed 64-bit comparison stays correct even if the
    // configured limit is negative. A header refused here gets no log line of its own.
    bool ok = static_cast<int64_t>(lh.count) <= gSensorInfor.alg_max_tpl_count && lh.count <= L.slots &&
              lh.structSize == static_cast<int32_t>(L.rawSize) && lh.valid == 1;
    for (uint32_t i = 0; ok && i < lh.count; ++i) {
        const uint8_t* rec = Record(L, raw, i);
        if (!RecordValid(L, rec, lh.count, shape)) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tpl error!\n", L.name);
            return false;
        }
        *offset += static_cast<uint64_t>(FeatureCount(L, rec)) * ZV_FEATURE_SIZE;
        // Tested after each record, so on success the final offset is at most tplSize.
        // FeaturesFinite and CrcMatches depend on that and do not test their reads of the features
        // again.
        if (*offset > tplSize) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tpl size error!\n", L.name);
            ok = false;
        }
    }
    return ok;
}

// Feature coordinates must be finite numbers.
bool FeaturesFinite(const Layout& L, const uint8_t* tplData, uint32_t count) {
    const uint8_t* raw = tplData + 4;
    bool ok = true;
    // Features start behind the flag word and the raw image, at 4 + 124144 = 124148 for k48x86,
    // and run on from one sub-template to the next without padding.
    uint64_t fo = 4u + L.rawSize;
    for (uint32_t i = 0; ok && i < count; ++i) {
        const uint32_t nf = FeatureCount(L, Record(L, raw, i));
        for (uint32_t k = 0; ok && k < nf; ++k, fo += ZV_FEATURE_SIZE) {
            const uint8_t* f = tplData + fo;
            // Only the three floats are tested; the descriptor words that follow are plain
            // integers, for which any bit pattern is valid.
            ok = Finite(GetF32(f)) && Finite(GetF32(f + 4)) && Finite(GetF32(f + 8));
        }
    }
    if (!ok) ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tpl error!\n", L.name);
    return ok;
}

// The CRC-16 over the data up to `offset` against the two bytes behind it.
bool CrcMatches(const Layout& L, const uint8_t* tplData, uint32_t tplSize, uint64_t offset) {
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...start ZvCalCrc16, offset = %d\n", L.name, static_cast<int32_t>(offset));
    // Nothing is lost in the cast and tplSize - e cannot wrap, because RecordsFit has kept the
    // offset within tplSize. The checksum starts at byte 0 and so covers the flag word too.
    const uint32_t e = static_cast<uint32_t>(offset);
    const uint16_t crc = ZvCalCrc16(tplData, e);
    // The CRC must itself lie inside the data.
    const bool present = tplSize - e >= 2;
    const uint16_t stored = present ? GetU16(tplData + e) : 0;
    if (present) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...tplData[%d] = 0x%x, tplData[%d] = 0x%x \n", L.name, e, tplData[e], e + 1,
               tplData[e + 1]);
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...calculate code crc = 0x%x, read tpl crc = 0x%x\n", L.name, crc, stored);
    if (!present || crc != stored) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...code crc error!\n", L.name);
        return false;
    }
    return true;
}

// Fills the (cleared) slot from checked data: the records, then each
// sub-template's features in a block of its own. 0, or -2 when memory runs
// out (the slot is cleared again).
int32_t LoadChecked(const Layout& L, uint16_t id, const uint8_t* tplData, uint32_t count) {
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[id];
    const uint8_t* raw = tplData + 4;
    // Runs before the feature loop because it sets the counts and featBufSize that the blocks
    // attached below must match.
    ConvertFinger(L, slot, raw, count);
    uint64_t fo = 4u + L.rawSize;
    for (uint32_t i = 0; i < count; ++i) {
        ST_SubTemplate* sub = &slot->subtemplates[i];
        const uint32_t nf = FeatureCount(L, Record(L, raw, i));
        static_assert(sizeof(ST_Feature) == ZV_FEATURE_SIZE, "a stored feature is one record");
        sub->pTemplateFeature = zvt::TakeBlock<ST_Feature>(nf);
        if (sub->pTemplateFeature == nullptr) {
            // Without a block the record must not announce feature bytes, least of all while the
            // slot is being cleared.
            sub->featBufSize = 0;
            ZV_LIB_LOG(ZV_LOG_ERROR,
                   "ZvIniAlgTplData...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n",
                   static_cast<int32_t>(id), static_cast<int32_t>(i));
            ZvClearEnrollTemplate(id);
            return -2;
        }
        // fo is not reset per sub-template: it walks the array in the same order and steps as
        // RecordsFit did.
        for (uint32_t k = 0; k < nf; ++k, fo += ZV_FEATURE_SIZE) {
            const uint8_t* f = tplData + fo;
            ST_Feature& d = sub->pTemplateFeature[k];
            d.x = GetF32(f);
            d.y = GetF32(f + 4);
            d.ori = GetF32(f + 8);
            for (int w = 0; w < 8; ++w) d.descr[w] = GetU32(f + 12 + 4 * w);
        }
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...tpl size = %d\n", L.name, static_cast<int32_t>(fo));
    return 0;
}

// Reads one finger in an older layout into its slot: checks everything the
// data says before the slot changes, then clears the slot and loads it.
int32_t ReadLegacy(const Layout& L, int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...fingerId = %d, tplType = %d, tplSize = %d\n", L.name, fingerId, tplType,
           tplSize);
    if (tplData == nullptr || fingerId < 0 || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvIniAlgTplData...tplData == NULL\n");
        return -1;
    }
    const uint16_t id = static_cast<uint16_t>(fingerId);
    ZV_LIB_LOG(ZV_LOG_INFO,
           "ZvIniAlgTplData...offset = %d, sizeof(ST_ZorvaEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n",
           0, static_cast<int32_t>(L.rawSize), static_cast<int32_t>(ZV_FEATURE_SIZE));
    // Stays -1 for every failed check; only LoadChecked can change it, to 0 or to -2.
    int32_t ret = -1;
    // The raw record must lie inside the data before any field of it is read.
    if (tplSize < 4 || tplSize - 4 < L.rawSize) {
        // Sizes below 4 are refused first because the subtraction is unsigned: 3 - 4 would wrap to
        // 4294967295 and pass the second test.
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tpl size error!\n", L.name);
        ZvClearEnrollTemplate(id);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...leave ret = %d\n", L.name, ret);
        return ret;
    }
    // The flag word is only logged here; the header, the record checks and the CRC decide whether
    // the data is accepted.
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...dataFlg = 0x%x, ZORVA_FLG = 0x%x\n", L.name, GetU32(tplData),
           static_cast<uint32_t>(ZORVA_FLG_OLD));
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...dataFlg = ZORVA_FLG, offset = %d \n", L.name, 4);
    const uint8_t* raw = tplData + 4;
    uint64_t offset = 4u + L.rawSize;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...offset = %d \n", L.name, static_cast<int32_t>(offset));

    const LegacyHeader lh = ReadHeader(L, raw);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...sub tpl count = %d \n", L.name, static_cast<int32_t>(lh.count));
    // The order matters. RecordsFit proves the bounds and moves offset to the CRC, FeaturesFinite
    // reads within those bounds, and CrcMatches needs the final offset. The buffer sizes of
    // sub-template 0 stand for those of all the others, and are read before the slot is cleared.
    const bool ok = RecordsFit(L, raw, lh, gEnrolledTemplate[id]->subtemplates[0], tplSize, &offset) &&
                    FeaturesFinite(L, tplData, lh.count) && CrcMatches(L, tplData, tplSize, offset);
    // Start from an empty slot: fields the old layout does not feed, and
    // records beyond the count, hold nothing of an earlier finger.
    ZvClearEnrollTemplate(id);
    if (ok) ret = LoadChecked(L, id, tplData, lh.count);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...leave ret = %d\n", L.name, ret);
    return ret;
}

// Converts all S records whatever the header's count says, so raw must hold the full rawSize
// bytes.
void ConvertAll(const Layout& L, ST_ZorvaEnrollTemplate* dst, const uint8_t* raw) {
    if (dst == nullptr || raw == nullptr) return;
    ConvertFinger(L, dst, raw, L.slots);
}

// Here raw points at a single record, not at a finger image, and recordSize bytes must be
// readable.
void ConvertOne(const Layout& L, ST_SubTemplate* dst, const uint8_t* raw) {
    if (dst == nullptr || raw == nullptr) return;
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter \n", L.name);
    ConvertSub(L, dst, raw);
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave \n", L.name);
}

}  // namespace

extern "C" {

int32_t ZvIniAlgTplData_x86(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return ReadLegacy(k48x86, fingerId, tplType, tplSize, tplData);
}
int32_t ZvIniAlgTplData_x64(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return ReadLegacy(k48x64, fingerId, tplType, tplSize, tplData);
}
int32_t ZvIniAlgTplData_x86_96(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return ReadLegacy(k96x86, fingerId, tplType, tplSize, tplData);
}
int32_t ZvIniAlgTplData_x64_96(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return ReadLegacy(k96x64, fingerId, tplType, tplSize, tplData);
}

void Tplx86Convert(ST_ZorvaEnrollTemplate* dst, const uint8_t* raw) { ConvertAll(k48x86, dst, raw); }
void Tplx64Convert(ST_ZorvaEnrollTemplate* dst, const uint8_t* raw) { ConvertAll(k48x64, dst, raw); }
void Tplx86Convert_96(ST_ZorvaEnrollTemplate* dst, const uint8_t* raw) { ConvertAll(k96x86, dst, raw); }
void Tplx64Convert_96(ST_ZorvaEnrollTemplate* dst, const uint8_t* raw) { ConvertAll(k96x64, dst, raw); }
void SubTplx86Convert(ST_SubTemplate* dst, const uint8_t* raw) { ConvertOne(k48x86, dst, raw); }
void SubTplx64Convert(ST_SubTemplate* dst, const uint8_t* raw) { ConvertOne(k48x64, dst, raw); }
void SubTplx86Convert_96(ST_SubTemplate* dst, const uint8_t* raw) { ConvertOne(k96x86, dst, raw); }
void SubTplx64Convert_96(ST_SubTemplate* dst, const uint8_t* raw) { ConvertOne(k96x64, dst, raw); }

}  // extern "C"
