/*
 * Converts enrolled fingers and single sub-templates between their in-memory records and a packed
 * byte form with fixed offsets. A complete finger form is a 4-byte flag, a 212-byte finger header,
 * 96 sub-template records in slot order and a 2-byte CRC over everything before it. Writing
 * measures the slot first, then marks it valid, writes and appends the CRC. Reading picks a reader
 * by the flag; the current form is parsed and its CRC compared before the slot is cleared and
 * loaded. Both directions work on the slots of gEnrolledTemplate, which must already be allocated,
 * with bitmap and mask buffers in place for loading.
 */
#include "templates/store/zv_tpl_format.h"

#include <cmath>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "core/zv_le.h"
#include "templates/store/zv_tpl_legacy.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

// The sub-template that ZvGetTplSize measures. The code here only reads it, and null makes
// ZvGetTplSize answer -1.
ST_SubTemplate* template_cur = nullptr;

}  // extern "C"

namespace {

using namespace zvle;

// Offsets of the stored sub-template header.
enum : uint32_t {
    // The three buffer pointers of ST_SubTemplate have no offset here: they mean nothing outside
    // the process, so the record starts with headerSize and the buffers' contents follow the
    // header.
    kSubHeaderSize = 0,
    kSubFeatBufSize = 4,
    kSubBinBufSize = 8,
    kSubMaskBufSize = 12,
    kSubReservedWord = 16,
    kSubBinWordNum = 20,
    kSubNewAreaPercent = 24,
    kSubRefIndex = 26,
    kSubRefHMatrix = 28,
    // 28 + 10 floats of 4 bytes = 68. The table then takes 96 slots of 4 bytes, which puts the
    // feature counts at 68 + 384 = 452.
    kSubSlotTransform = 68,
    kSubFeatureNum = 452,
    kSubFeatureTypeNum = 454,
    kSubTemplateArea = 455,
    kSubTemplateQuality = 456,
    kSubTemplateCondition = 457,
    kSubTemplateContrast = 458,
    kSubReservedBytes = 459,
    kSubMatchCodes = 464,
};

// Offsets of the stored finger header.
enum : uint32_t {
    kFingerHeaderSize = 0,
    kFingerOrder = 4,
    // 4 + 96 order entries of 2 bytes = 196, so changing the number of slots would move every
    // field from here on and break stored forms.
    kFingerCount = 196,
    kFingerValidFlg = 198,
    kFingerHeaderFlag = 200,
    kFingerStructSize = 204,
    kFingerTotalNewArea = 208,
};

// Ties the last offset plus its field to the header length the writer and reader step by: 464 + 25
// = 489 bytes. The finger header below comes to 208 + 4 = 212. An offset edited without its length
// stops the build instead of shifting the sections.
static_assert(kSubMatchCodes + static_cast<uint32_t>(ZV_MATCH_CODE_BYTES) == ZV_SUB_HEADER_BYTES, "sub-template header layout");
static_assert(kFingerTotalNewArea + 4 == ZV_FINGER_HEADER_BYTES, "finger header layout");

// Takes a signed 32-bit id so that a negative int16_t id is still seen as negative and rejected
// before it is used as an index.
bool ValidFingerId(int32_t id) { return id >= 0 && id < ZV_FINGER_NUM; }

// Acts only on the first call for a slot: once validFlg is set, the order table and structSize are
// left alone, so a loaded or changed order survives later saves. On that first call the order
// becomes the identity, entry i holding i.
void MarkValid(ST_ZorvaEnrollTemplate* slot) {
    if (slot->validFlg != 0) return;
    slot->validFlg = 1;
    for (int16_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) slot->subtemplateOrder[i] = i;
    slot->structSize = ZV_ENROLL_STRUCT_SIZE;
}

// Reads the signed count as unsigned, so a negative one fails the upper limit instead of passing
// as small: -1 becomes 65535, which StoredEnrollSize refuses.
uint32_t SlotCount(const ST_ZorvaEnrollTemplate* slot) {
    return static_cast<uint16_t>(slot->currentSubtemplatesNum);
}

// Bytes the writer puts down for one sub-template; false when a used
// sub-template is inconsistent and would produce a form no reader accepts.
bool StoredSubSize(const ST_SubTemplate* t, bool used, uint64_t* size) {
    // A negative size would turn into a huge unsigned value in the sum below.
    if (t->binBufSize < 0 || t->maskBufSize < 0) return false;
    uint64_t feat = 0;
    if (used) {
        // Ties the feature block to the counts, as ParseSub does on reading: N0 = 3 and N1 = 2
        // need exactly 5 * 44 = 220 bytes. A missing block counts as 0 bytes, so it passes only
        // when both counts are zero.
        const int32_t expect = (static_cast<int32_t>(t->nFeatureNum[0]) + t->nFeatureNum[1]) * ZV_FEATURE_SIZE;
        const int32_t have = t->pTemplateFeature != nullptr ? t->featBufSize : 0;
        if (have != expect) return false;
        feat = static_cast<uint64_t>(expect);
    }
    *size = ZV_SUB_HEADER_BYTES + feat + static_cast<uint64_t>(t->binBufSize) + static_cast<uint64_t>(t->maskBufSize);
    return true;
}

// Size of the finger header plus the 96 sub-templates as the writer stores
// them: slots at or beyond the count are stored empty.
bool StoredEnrollSize(const ST_ZorvaEnrollTemplate* slot, uint64_t* size, int32_t* badIndex) {
    // On failure badIndex names the first inconsistent slot, or is -1 when the count itself is out
    // of range; size is then left unset.
    const uint32_t count = SlotCount(slot);
    if (count > MAX_SUBTEMPLATES_PER_FINGER) {
        *badIndex = -1;
        return false;
    }
    uint64_t total = ZV_FINGER_HEADER_BYTES;
    // Every slot contributes, used or not, because the form has a record for each of them. An
    // empty finger therefore still measures 212 + 96 * 489 = 47156 bytes plus its bitmap and mask
    // buffers.
    for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) {
        uint64_t s = 0;
        if (!StoredSubSize(&slot->subtemplates[i], i < count, &s)) {
            *badIndex = static_cast<int32_t>(i);
            return false;
        }
        total += s;
    }
    *size = total;
    return true;
}

// featBufSize comes in as its own argument because the stored value has to match the feature bytes
// that really follow, which can be 0 although the record's field says otherwise. Must stay field
// for field in step with GetHeader.
void PutHeader(uint8_t* p, const ST_SubTemplate* t, int32_t featBufSize) {
    PutI32(p + kSubHeaderSize, t->headerSize);
    PutI32(p + kSubFeatBufSize, featBufSize);
    PutI32(p + kSubBinBufSize, t->binBufSize);
    PutI32(p + kSubMaskBufSize, t->maskBufSize);
    PutI32(p + kSubReservedWord, t->reservedWord);
    PutI32(p + kSubBinWordNum, t->binWordNum);
    PutI16(p + kSubNewAreaPercent, t->newAreaPercent);
    PutI16(p + kSubRefIndex, t->refIndex);
    for (int i = 0; i < 10; ++i) PutF32(p + kSubRefHMatrix + 4 * i, t->refHMatrix.m[i]);
    for (int j = 0; j < MAX_SUBTEMPLATES_PER_FINGER; ++j) {
        uint8_t* q = p + kSubSlotTransform + 4 * j;
        // Each slot takes 4 bytes: dx, dy, then the 16-bit angle. A negative dx goes out as its
        // two's complement byte, so -5 is stored as 251 and the int8_t cast in GetHeader turns it
        // back into -5.
        q[0] = static_cast<uint8_t>(t->slotTransform[j].dx);
        q[1] = static_cast<uint8_t>(t->slotTransform[j].dy);
        PutI16(q + 2, t->slotTransform[j].angle);
    }
    p[kSubFeatureNum] = t->nFeatureNum[0];
    p[kSubFeatureNum + 1] = t->nFeatureNum[1];
    p[kSubFeatureTypeNum] = t->featureTypeNum;
    p[kSubTemplateArea] = t->templateArea;
    p[kSubTemplateQuality] = t->templateQuality;
    p[kSubTemplateCondition] = t->templateCondition;
    p[kSubTemplateContrast] = t->templateContrast;
    std::memcpy(p + kSubReservedBytes, t->reservedBytes, sizeof(t->reservedBytes));
    std::memcpy(p + kSubMatchCodes, t->matchCodes, sizeof(t->matchCodes));
}

// Copies values without judging them; ParseSub does the checks afterwards. The three buffer
// pointers are not touched, so they keep what the caller put there, null in ParseSub.
void GetHeader(const uint8_t* p, ST_SubTemplate* t) {
    t->headerSize = GetI32(p + kSubHeaderSize);
    t->featBufSize = GetI32(p + kSubFeatBufSize);
    t->binBufSize = GetI32(p + kSubBinBufSize);
    t->maskBufSize = GetI32(p + kSubMaskBufSize);
    t->reservedWord = GetI32(p + kSubReservedWord);
    t->binWordNum = GetI32(p + kSubBinWordNum);
    t->newAreaPercent = GetI16(p + kSubNewAreaPercent);
    t->refIndex = GetI16(p + kSubRefIndex);
    for (int i = 0; i < 10; ++i) t->refHMatrix.m[i] = GetF32(p + kSubRefHMatrix + 4 * i);
    for (int j = 0; j < MAX_SUBTEMPLATES_PER_FINGER; ++j) {
        const uint8_t* q = p + kSubSlotTransform + 4 * j;
        t->slotTransform[j].dx = static_cast<int8_t>(q[0]);
        t->slotTransform[j].dy = static_cast<int8_t>(q[1]);
        t->slotTransform[j].angle = GetI16(q + 2);
    }
    t->nFeatureNum[0] = p[kSubFeatureNum];
    t->nFeatureNum[1] = p[kSubFeatureNum + 1];
    t->featureTypeNum = p[kSubFeatureTypeNum];
    t->templateArea = p[kSubTemplateArea];
    t->templateQuality = p[kSubTemplateQuality];
    t->templateCondition = p[kSubTemplateCondition];
    t->templateContrast = p[kSubTemplateContrast];
    std::memcpy(t->reservedBytes, p + kSubReservedBytes, sizeof(t->reservedBytes));
    std::memcpy(t->matchCodes, p + kSubMatchCodes, sizeof(t->matchCodes));
}

// Three floats take bytes 0 to 11 and the eight descriptor words bytes 12 to 43, the last one
// starting at 12 + 4 * 7 = 40. That fills the ZV_FEATURE_SIZE step exactly.
void PutFeature(uint8_t* p, const ST_Feature* f) {
    PutF32(p, f->x);
    PutF32(p + 4, f->y);
    PutF32(p + 8, f->ori);
    for (int k = 0; k < 8; ++k) PutU32(p + 12 + 4 * k, f->descr[k]);
}

void GetFeature(const uint8_t* p, ST_Feature* f) {
    f->x = GetF32(p);
    f->y = GetF32(p + 4);
    f->ori = GetF32(p + 8);
    for (int k = 0; k < 8; ++k) f->descr[k] = GetU32(p + 12 + 4 * k);
}

// A missing buffer is written as zeros rather than skipped, because the header has already
// announced its size and the reader finds the next section by adding that size up.
void PutBytesOrZeros(uint8_t* dst, const uint8_t* src, int32_t n) {
    if (n <= 0) return;
    if (src != nullptr) {
        std::memcpy(dst, src, static_cast<size_t>(n));
    } else {
        std::memset(dst, 0, static_cast<size_t>(n));
    }
}

// Writes one sub-template; the caller has checked that it fits. An unused
// slot is stored as an empty record of the same buffer sizes.
uint32_t WriteSub(uint8_t* p, const ST_SubTemplate* t, bool used) {
    // Only the two buffer sizes are taken over from an unused slot, since ParseSub compares them
    // with the destination for unused slots too. Everything else is written as zero, so leftovers
    // in a slot past the count never reach the stored form.
    if (!used) {
        ST_SubTemplate empty = {};
        empty.headerSize = SUB_TEMPLATE_HEADER_SIZE;
        empty.binBufSize = t->binBufSize;
        empty.maskBufSize = t->maskBufSize;
        PutHeader(p, &empty, 0);
        uint32_t o = ZV_SUB_HEADER_BYTES;
        PutBytesOrZeros(p + o, nullptr, t->binBufSize);
        o += static_cast<uint32_t>(t->binBufSize);
        PutBytesOrZeros(p + o, nullptr, t->maskBufSize);
        return o + static_cast<uint32_t>(t->maskBufSize);
    }
    // Without a feature block the size is stored as 0 whatever the field says, and the loop below
    // then writes nothing.
    const int32_t feat = t->pTemplateFeature != nullptr ? t->featBufSize : 0;
    PutHeader(p, t, feat);
    // The sections follow the header without gaps in the order features, bitmap, mask. ParseSub
    // computes its offsets from the same order.
    uint32_t o = ZV_SUB_HEADER_BYTES;
    for (int32_t i = 0; i < feat / ZV_FEATURE_SIZE; ++i) {
        PutFeature(p + o, &t->pTemplateFeature[i]);
        o += ZV_FEATURE_SIZE;
    }
    PutBytesOrZeros(p + o, t->templateBinDiscr, t->binBufSize);
    o += static_cast<uint32_t>(t->binBufSize);
    PutBytesOrZeros(p + o, t->templatePixValid, t->maskBufSize);
    return o + static_cast<uint32_t>(t->maskBufSize);
}

// There is no single counterpart: ParseFingerHeader reads and checks the header size and the
// count, and ZvInitEnrollTplData fetches the remaining fields. A new field has to be added in both
// directions.
void PutFingerHeader(uint8_t* p, const ST_ZorvaEnrollTemplate* slot) {
    PutI32(p + kFingerHeaderSize, slot->headerSize);
    for (int i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) PutI16(p + kFingerOrder + 2 * i, slot->subtemplateOrder[i]);
    PutI16(p + kFingerCount, slot->currentSubtemplatesNum);
    PutI16(p + kFingerValidFlg, slot->validFlg);
    PutI32(p + kFingerHeaderFlag, slot->headerFlag);
    PutI32(p + kFingerStructSize, slot->structSize);
    PutI32(p + kFingerTotalNewArea, slot->totalNewArea);
}

bool Finite(float v) { return std::isfinite(v); }

// A parsed sub-template: its header values and where its sections start.
struct SubView {
    // Holds values only; its buffer pointers are null, since ParseSub allocates nothing.
    ST_SubTemplate hdr;
    // This and the following offsets count from the start of the whole data, not from the start of
    // the sub-template.
    uint32_t featOfs;
    uint32_t binOfs;
    uint32_t maskOfs;
    // First byte after the mask, where the next sub-template or, after the last one, the CRC
    // begins.
    uint32_t end;
};

// Checks one stored sub-template at `offset` against `tplSize` and against
// the buffer sizes of `shape` before anything of it is used. `used` slots
// get the full value checks; `refLimit` bounds refIndex. Returns 0 or the
// sub-template reader's code.
int32_t ParseSub(const uint8_t* data, uint32_t tplSize, uint32_t offset, const ST_SubTemplate* shape, bool used,
                 uint32_t refLimit, SubView* v) {
    static const char* const kName = "ZvInitSubTplData";
    // Subtracting after the first comparison cannot wrap, whereas offset + 489 could: 0xFFFFFFF0 +
    // 489 is 473 in 32 bits and would seem to fit.
    if (offset > tplSize || tplSize - offset < ZV_SUB_HEADER_BYTES) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ofs( = %u) + header( = %u) > tplSize( = %u), ret = -3\n", kName,
               offset, static_cast<uint32_t>(ZV_SUB_HEADER_BYTES), tplSize);
        return -3;
    }
    v->hdr = ST_SubTemplate{};
    ST_SubTemplate& h = v->hdr;
    GetHeader(data + offset, &h);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...n = %d, N[0] = %d, N[1] = %d\n", kName, h.featureTypeNum,
           h.nFeatureNum[0], h.nFeatureNum[1]);
    // The value in the field is 485, 4 less than the 489 bytes the header takes up in the form.
    // The two constants must not be swapped.
    if (h.headerSize != SUB_TEMPLATE_HEADER_SIZE) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...headerSize( = %d) != HEADER_SIZE( = %d), ret = -1\n", kName,
               h.headerSize, static_cast<int32_t>(SUB_TEMPLATE_HEADER_SIZE));
        return -1;
    }
    // Applies to unused slots as well; the writer stores zeros there, so they pass.
    if (h.templateQuality > 100 || h.templateCondition > 100) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...Q( = %d) > 100 || H( = %d) > 100, err = -2\n", kName,
               h.templateQuality, h.templateCondition);
        return -2;
    }
    // Cannot wrap: the first check has shown that 489 bytes remain after offset.
    const uint32_t o = offset + ZV_SUB_HEADER_BYTES;
    // Summed in 64 bits, because three sizes near the 32-bit limit would wrap to a small total and
    // slip past the comparison with tplSize. A negative size also produces a number here, but the
    // test below rejects it by its sign.
    const uint64_t need = static_cast<uint64_t>(o) + static_cast<uint64_t>(static_cast<uint32_t>(h.featBufSize)) +
                          static_cast<uint32_t>(h.binBufSize) + static_cast<uint32_t>(h.maskBufSize);
    if (h.featBufSize < 0 || h.binBufSize < 0 || h.maskBufSize < 0 || need > tplSize) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s...ofs( = %d) + pSubTemplate->featBufSize( = %d) + pSubTemplate->binBufSize( = %d) + "
               "pSubTemplate->maskBufSize( = %d)) > tplSize( = %d), ret = -3\n",
               kName, o, h.featBufSize, h.binBufSize, h.maskBufSize, tplSize);
        return -3;
    }
    const int32_t expectFeat = (static_cast<int32_t>(h.nFeatureNum[0]) + h.nFeatureNum[1]) * ZV_FEATURE_SIZE;
    // The bitmap and mask must match the destination exactly, since LoadSub copies them into
    // buffers that already exist. The feature size must match the counts, 220 bytes for 3 + 2
    // points, or be 0 for an unused slot; that also makes it a whole number of features.
    if (h.binBufSize != shape->binBufSize || h.maskBufSize != shape->maskBufSize ||
        h.featBufSize != (used ? expectFeat : 0)) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s...featBufSize( = %d, expect %d), binBufSize( = %d, expect %d), maskBufSize( = %d, "
               "expect %d) mismatch, ret = -3\n",
               kName, h.featBufSize, used ? expectFeat : 0, h.binBufSize, shape->binBufSize, h.maskBufSize,
               shape->maskBufSize);
        return -3;
    }
    if (used) {
        const bool percentsOk = h.templateArea <= 100 && h.newAreaPercent >= 0 && h.newAreaPercent <= 100;
        // For a finger the limit is the stored count, so a link must lead to a used slot: with 3
        // sub-templates, 2 is accepted and 3 is refused. A count of 1 leaves only 0.
        const bool refOk = h.refIndex >= 0 && static_cast<uint32_t>(h.refIndex) < refLimit;
        // binWordNum counts 64-bit words, hence the division by 8; a larger value would reach past
        // the end of the bitmap.
        const bool wordsOk = h.binWordNum >= 0 && h.binWordNum <= h.binBufSize / 8;
        bool floatsOk = true;
        for (float m : h.refHMatrix.m) floatsOk = floatsOk && Finite(m);
        // Reads the floats straight from the stored bytes, so a NaN or infinity is found before
        // any memory is taken. The loop ends at the first bad feature. Descriptor words need no
        // check, as any bit pattern is a legal value.
        for (int32_t i = 0; i < h.featBufSize / ZV_FEATURE_SIZE && floatsOk; ++i) {
            const uint8_t* f = data + o + static_cast<uint32_t>(i) * ZV_FEATURE_SIZE;
            floatsOk = Finite(GetF32(f)) && Finite(GetF32(f + 4)) && Finite(GetF32(f + 8));
        }
        if (h.featureTypeNum != 2 || !percentsOk || !refOk || !wordsOk || !floatsOk) {
            ZV_LIB_LOG(ZV_LOG_ERROR,
                   "%s...featureTypeNum = %d, area = %d, newAreaPercent = %d, refIndex = %d, "
                   "binWordNum = %d, finite = %d: invalid, ret = -3\n",
                   kName, h.featureTypeNum, h.templateArea, h.newAreaPercent, h.refIndex, h.binWordNum,
                   floatsOk ? 1 : 0);
            return -3;
        }
    }
    // In a finger form the first sub-template starts at 4 + 212 = 216, so its features start at
    // 216 + 489 = 705. With 5 features its bitmap starts at 705 + 220 = 925.
    v->featOfs = o;
    v->binOfs = o + static_cast<uint32_t>(h.featBufSize);
    v->maskOfs = v->binOfs + static_cast<uint32_t>(h.binBufSize);
    v->end = v->maskOfs + static_cast<uint32_t>(h.maskBufSize);
    return 0;
}

// Moves a checked sub-template into its record: 0, -4 record state, -5 memory.
int32_t LoadSub(const uint8_t* data, const SubView& v, ST_SubTemplate* tpl) {
    // The record must own its bitmap and mask but no feature block: an existing block would be
    // lost when the pointer is replaced below. A slot that was loaded before has to be cleared
    // first.
    if (tpl->pTemplateFeature != nullptr || tpl->templateBinDiscr == nullptr || tpl->templatePixValid == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR,
               "%s...NULL != pSubTemplate->pTemplateFeature || NULL == pSubTemplate->templateBinDiscr || "
               "NULL == pSubTemplate->templatePixValid, ret = -4\n",
               "ZvInitSubTplData");
        return -4;
    }
    // The view holds whole features (checked against the counts).
    static_assert(sizeof(ST_Feature) == ZV_FEATURE_SIZE, "a stored feature is one record");
    // Taken before the record is changed, so running out of memory leaves the destination as it
    // was.
    auto* features = zvt::TakeBlock<ST_Feature>(static_cast<size_t>(v.hdr.featBufSize) / ZV_FEATURE_SIZE);
    if (features == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NULL == pSubTemplate->pTemplateFeature, ret = -5\n",
               "ZvInitSubTplData");
        return -5;
    }
    // Assigning the parsed header overwrites the whole record, including its pointers, which are
    // null in the view. The two buffers are kept aside here and put back, otherwise they would be
    // lost.
    uint8_t* const bin = tpl->templateBinDiscr;
    uint8_t* const mask = tpl->templatePixValid;
    *tpl = v.hdr;
    tpl->templateBinDiscr = bin;
    tpl->templatePixValid = mask;
    tpl->pTemplateFeature = features;
    for (int32_t i = 0; i < v.hdr.featBufSize / ZV_FEATURE_SIZE; ++i)
        GetFeature(data + v.featOfs + static_cast<uint32_t>(i) * ZV_FEATURE_SIZE, &features[i]);
    // The sizes agree with the buffers of this record only because ParseSub was given the same
    // record as its shape. Passing a view made for another one would break that.
    if (v.hdr.binBufSize > 0) std::memcpy(bin, data + v.binOfs, static_cast<size_t>(v.hdr.binBufSize));
    if (v.hdr.maskBufSize > 0) std::memcpy(mask, data + v.maskOfs, static_cast<size_t>(v.hdr.maskBufSize));
    return 0;
}

// Only the two values that are checked before the rest of the header is used. After a return of 0
// from ParseFingerHeader the count lies in 0..96.
struct FingerView {
    int32_t headerSize;
    uint32_t count;
};

// Reads and checks the finger header at `offset`.
int32_t ParseFingerHeader(uint16_t fingerId, const uint8_t* data, uint32_t tplSize, uint32_t offset,
                          FingerView* fv) {
    // Too little data gives the same code as a wrong header size; the message shows -1 in place of
    // the size because nothing could be read.
    if (offset > tplSize || tplSize - offset < ZV_FINGER_HEADER_BYTES) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fid_%d->headerSize( = %d) != HEADER_SIZE( = %d), ret = -1\n",
               "ZvInitEnrollTplData", fingerId, -1, static_cast<int32_t>(ENROLL_TEMPLATE_HEADER_SIZE));
        return -1;
    }
    const uint8_t* p = data + offset;
    fv->headerSize = GetI32(p + kFingerHeaderSize);
    // Read as unsigned, so stored bytes meaning -1 arrive as 65535 and fail the limit below.
    fv->count = GetU16(p + kFingerCount);
    if (fv->headerSize != ENROLL_TEMPLATE_HEADER_SIZE || fv->count > MAX_SUBTEMPLATES_PER_FINGER) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...fid_%d->headerSize( = %d) != HEADER_SIZE( = %d), ret = -1\n",
               "ZvInitEnrollTplData", fingerId, fv->headerSize, static_cast<int32_t>(ENROLL_TEMPLATE_HEADER_SIZE));
        return -1;
    }
    return 0;
}

// Checks a whole finger form without loading anything; on success *end is
// the offset where the CRC belongs.
int32_t ValidateEnroll(uint16_t fingerId, const ST_ZorvaEnrollTemplate* slot, const uint8_t* data, uint32_t tplSize,
                       uint32_t offset, uint32_t* end) {
    // The slot only supplies the expected buffer sizes and is not changed. That is what lets
    // ZvIniAlgTplData_v1 find the end of the form and compare the CRC first.
    FingerView fv;
    int32_t ret = ParseFingerHeader(fingerId, data, tplSize, offset, &fv);
    if (ret != 0) return ret;
    offset += ZV_FINGER_HEADER_BYTES;
    for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) {
        SubView v;
        ret = ParseSub(data, tplSize, offset, &slot->subtemplates[i], i < fv.count, fv.count, &v);
        if (ret != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvInitSubTplData(, , , fid_%d, idx_%d) err\n",
                   "ZvInitEnrollTplData", fingerId, static_cast<int32_t>(i));
            return ret;
        }
        // A record's length varies with its feature count, so the next one can be found only after
        // this one has been parsed. ParseSub keeps end within tplSize.
        offset = v.end;
    }
    *end = offset;
    return 0;
}

// The older layouts in the order they are tried, each with the line that
// says it was read (the last one at error level, as it has always been).
struct OlderLayout {
    // A reader must return 0 only when it has loaded the finger, because ZvIniAlgTplData stops at
    // the first 0 and tries no further layout.
    int32_t (*read)(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
    int32_t level;
    const char* line;
};

constexpr OlderLayout kOlderLayouts[] = {
    {ZvIniAlgTplData_x86, ZV_LOG_INFO, ZV_LIB_PREFIX "%s...is old 48tpls, x86\n"},
    {ZvIniAlgTplData_x64, ZV_LOG_INFO, ZV_LIB_PREFIX "%s...is old 48tpls, x64\n"},
    {ZvIniAlgTplData_x86_96, ZV_LOG_INFO, ZV_LIB_PREFIX "%s...is old 96tpls, x86\n"},
    {ZvIniAlgTplData_x64_96, ZV_LOG_ERROR, ZV_LIB_PREFIX "%s...is old 96tpls, x64\n"},
};

}  // namespace

extern "C" {

// Appends one sub-template at *offset, without flag or CRC, and moves *offset past it only on
// success. Features, bitmap and mask are all stored as for a used slot. Too little room gives -1
// with the buffer untouched.
int32_t ZvGetSubTplData(uint8_t* buffer, uint32_t capacity, uint32_t* offset, const ST_SubTemplate* tpl) {
    if (buffer == nullptr || offset == nullptr || tpl == nullptr || tpl->binBufSize < 0 || tpl->maskBufSize < 0 ||
        tpl->featBufSize < 0)
        return -1;
    // Rounds down to whole features, because WriteSub writes whole ones only: a size of 100
    // becomes 88, two features. Header, room check and written bytes then agree.
    const int32_t feat = tpl->pTemplateFeature != nullptr ? tpl->featBufSize - tpl->featBufSize % ZV_FEATURE_SIZE : 0;
    const uint64_t need = static_cast<uint64_t>(*offset) + ZV_SUB_HEADER_BYTES + static_cast<uint64_t>(feat) +
                          static_cast<uint64_t>(tpl->binBufSize) + static_cast<uint64_t>(tpl->maskBufSize);
    if (need > capacity) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...size( = %llu) > capacity( = %u)\n", "ZvGetSubTplData",
               static_cast<unsigned long long>(need), capacity);
        return -1;
    }
    // The copy lets the rounded size be set without changing the caller's record. It is shallow:
    // its pointers still refer to the caller's buffers, which are only read here.
    ST_SubTemplate t = *tpl;
    t.featBufSize = feat;
    *offset += WriteSub(buffer + *offset, &t, true);
    return 0;
}

// ZvGetSubTplData with its arguments in another order; the same checks and return codes apply.
int32_t ZvSubTemplateToData(const ST_SubTemplate* tpl, uint32_t* offset, uint8_t* buffer, uint32_t capacity) {
    return ZvGetSubTplData(buffer, capacity, offset, tpl);
}

// The destination serves twice: its buffer sizes are what the data is checked against, and it then
// receives the data. It must be initialised and hold no features. -1 is a null argument or wrong
// header size, -2 a bad quality or condition, -3 any other bad content, -4 a destination in the
// wrong state, -5 no memory.
int32_t ZvInitSubTplData(uint32_t tplSize, const uint8_t* data, uint32_t* offset, ST_SubTemplate* tpl) {
    if (data == nullptr || offset == nullptr || tpl == nullptr) return -1;
    SubView v;
    // On its own a sub-template has no finger count to bound refIndex, so any of the 96 slots is
    // accepted as its link.
    int32_t ret = ParseSub(data, tplSize, *offset, tpl, true, MAX_SUBTEMPLATES_PER_FINGER, &v);
    if (ret == 0) ret = LoadSub(data, v, tpl);
    // Moved only on success, so after a failure the caller still has the start of the rejected
    // record.
    if (ret == 0) *offset = v.end;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...leave, offset = %d, ret = %d\n", "ZvInitSubTplData", *offset, ret);
    return ret;
}

// Expects a bare sub-template at the start of the data, without the flag. The 16-bit size limits
// the data to 65535 bytes.
int32_t ZvDataToZorvaTemplate(const uint8_t* data, uint16_t size, ST_SubTemplate* tpl) {
    uint32_t offset = 0;
    return ZvInitSubTplData(size, data, &offset, tpl);
}

// Loads the finger header and all 96 records at *offset; flag and CRC are the caller's business.
// Used slots must hold no features, or LoadSub answers -4, so a filled slot has to be cleared
// first.
int32_t ZvInitEnrollTplData(uint16_t fingerId, uint32_t tplSize, const uint8_t* data, uint32_t* offset) {
    if (data == nullptr || offset == nullptr || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr)
        return -1;
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[fingerId];
    FingerView fv;
    int32_t ret = ParseFingerHeader(fingerId, data, tplSize, *offset, &fv);
    if (ret != 0) return ret;
    const uint8_t* p = data + *offset;
    // The slot changes from here on, while its sub-templates are still to be parsed. A later error
    // leaves a partly loaded finger, which ZvIniAlgTplData_v1 removes by clearing the slot.
    slot->headerSize = fv.headerSize;
    for (int i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) slot->subtemplateOrder[i] = GetI16(p + kFingerOrder + 2 * i);
    slot->currentSubtemplatesNum = static_cast<int16_t>(fv.count);
    slot->validFlg = GetI16(p + kFingerValidFlg);
    slot->headerFlag = GetI32(p + kFingerHeaderFlag);
    slot->structSize = GetI32(p + kFingerStructSize);
    slot->totalNewArea = GetI32(p + kFingerTotalNewArea);
    *offset += ZV_FINGER_HEADER_BYTES;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s, offset = %d, tplSize = %d\n", "ZvInitEnrollTplData", *offset, tplSize);
    for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER && ret == 0; ++i) {
        ST_SubTemplate* sub = &slot->subtemplates[i];
        const bool used = i < fv.count;
        SubView v;
        // Parsed again even after ValidateEnroll, because loading needs the section offsets and a
        // direct call has had no check before it.
        ret = ParseSub(data, tplSize, *offset, sub, used, fv.count, &v);
        if (ret == 0) {
            if (used) {
                ret = LoadSub(data, v, sub);
            } else {
                // Slots beyond the count are empty: whatever they held
                // before must not mix with the loaded finger.
                ZvClearSubTemplate(sub);
            }
        }
        if (ret != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvInitSubTplData(, , , fid_%d, idx_%d) err\n",
                   "ZvInitEnrollTplData", fingerId, static_cast<int32_t>(i));
        } else {
            *offset = v.end;
        }
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...leave, ret = %d\n", "ZvInitEnrollTplData", ret);
    return ret;
}

// Does not compare the flag itself but starts behind it, at offset 4, so the caller must have
// recognised the form. Once the arguments are accepted, any failure leaves the slot cleared: -2
// for bad content or a failed load, -3 for the CRC. tplType is only logged.
int32_t ZvIniAlgTplData_v1(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    static const char* const kName = "ZvIniAlgTplData_v1";
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...fingerId = %d, tplType = %d, tplSize = %d\n", kName, fingerId, tplType,
           tplSize);
    if (tplData == nullptr || !ValidFingerId(fingerId) || gEnrolledTemplate[fingerId] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tplData == NULL, ret = -1\n", kName);
        return -1;
    }
    const uint16_t id = static_cast<uint16_t>(fingerId);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...offset = %d, sizeof(ST_ZorvaEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n",
           kName, 0, static_cast<int32_t>(ZV_ENROLL_STRUCT_SIZE), static_cast<int32_t>(ZV_FEATURE_SIZE));
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...dataFlg = ZORVA_FLG, offset = %d \n", kName, 4);
    // The whole form is checked, CRC included, before anything is loaded,
    // so damaged data never reaches the slot.
    uint32_t end = 0;
    if (tplSize < 4 || ValidateEnroll(id, gEnrolledTemplate[id], tplData, tplSize, 4, &end) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvInitEnrollTplData() err, ret = -2\n", kName);
        ZvClearEnrollTemplate(id);
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...start ZvCalCrc16, offset = %d\n", kName, end);
    // Covers the flag, the finger header and all 96 records, the same range ZvGetTplData computes
    // it over.
    const uint16_t crc = ZvCalCrc16(tplData, end);
    // end is at most tplSize here, so the subtraction cannot wrap. Bytes after the CRC are
    // tolerated, since only two need to be there.
    const bool crcPresent = tplSize - end >= 2;
    const uint16_t stored = crcPresent ? GetU16(tplData + end) : 0;
    if (crcPresent) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...tplData[%d] = 0x%x, tplData[%d] = 0x%x \n", kName, end,
               tplData[end], end + 1, tplData[end + 1]);
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...calculate code crc = 0x%x, read tpl crc = 0x%x\n", kName, crc, stored);
    // A missing CRC is tested separately: it is read as 0, which would match whenever the computed
    // value happens to be 0.
    if (!crcPresent || stored != crc) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...code crc error! ret = -3\n", kName);
        ZvClearEnrollTemplate(id);
        return -3;
    }
    // A checked form replaces whatever the slot held.
    ZvClearEnrollTemplate(id);
    // Back to the position just after the flag, since validation has only moved its own copy of
    // the offset.
    uint32_t offset = 4;
    if (ZvInitEnrollTplData(id, tplSize, tplData, &offset) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvInitEnrollTplData() err, ret = -2\n", kName);
        ZvClearEnrollTemplate(id);
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...tpl size = %d, ret = 0\n", kName, offset);
    return 0;
}

// Returns 0 also when nothing was loaded, namely for data shorter than a flag or with an unknown
// one. A caller that needs a loaded finger has to look at the slot's count, not just at the
// result.
int32_t ZvIniAlgTplData(int16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData,
                        uint32_t tplCapacity) {
    ZV_LIB_LOG(ZV_LOG_INFO, "ZvIniAlgTplData...fingerId = %d, tplType = %d, tplSize = %d\n", fingerId,
           tplType, tplSize);
    if (tplData == nullptr || !ValidFingerId(fingerId) || gEnrolledTemplate[fingerId] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvIniAlgTplData...tplData == NULL\n");
        return -1;
    }
    const uint16_t id = static_cast<uint16_t>(fingerId);
    // The size word is outside input: it may not claim more than is there.
    if (tplSize > tplCapacity) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tplSize( = %u) > capacity( = %u), ret = -2\n", "ZvIniAlgTplData",
               tplSize, tplCapacity);
        ZvClearEnrollTemplate(id);
        return -2;
    }
    if (tplSize < 4) {
        ZV_LIB_LOG(ZV_LOG_WARN, "%s...tplSize = %u, no template flag, nothing loaded\n", "ZvIniAlgTplData",
               tplSize);
        ZvClearEnrollTemplate(id);
        return 0;
    }
    // Reads four bytes, which the length test above guarantees.
    const uint32_t flag = GetU32(tplData);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...dataFlg = 0x%x, ZORVA_FLG = 0x%x\n", "ZvIniAlgTplData", flag,
           static_cast<uint32_t>(ZORVA_FLG));
    int32_t ret = 0;
    if (flag == ZORVA_FLG) {
        // Clears the slot itself on failure, so no clean-up is needed here.
        ret = ZvIniAlgTplData_v1(fingerId, tplType, tplSize, tplData);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...is new 96tpls, ret = %d\n", "ZvIniAlgTplData", ret);
    } else if (flag == ZORVA_FLG_OLD) {
        // The first layout that reads wins; when none does, the last one's
        // answer is returned.
        for (const OlderLayout& layout : kOlderLayouts) {
            ret = layout.read(fingerId, tplType, tplSize, tplData);
            if (ret == 0) {
                // The table's line already carries ZV_LIB_PREFIX and takes the function name as
                // its one argument, so it goes through ZV_LOG with the level from the table.
                ZV_LOG(layout.level, layout.line, "ZvIniAlgTplData");
                return 0;
            }
        }
    } else {
        // Not a template of ours: nothing is loaded and the caller carries
        // on, but the slot must not keep whatever it held.
        ZV_LIB_LOG(ZV_LOG_WARN, "%s...unknown dataFlg = 0x%x, nothing loaded\n", "ZvIniAlgTplData", flag);
        ZvClearEnrollTemplate(id);
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...leave, is new 96tpls\n", "ZvIniAlgTplData");
    return ret;
}

// Writes only the finger header and the records, without flag and CRC. It does not mark the slot
// valid itself: that must have happened before, or the answer is -2. *offset moves only on
// success.
int32_t ZvGetEnrollTplData(uint16_t fingerId, uint8_t* buffer, uint32_t capacity, uint32_t* offset) {
    if (buffer == nullptr || offset == nullptr || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr)
        return -1;
    const ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[fingerId];
    if (slot->currentSubtemplatesNum == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...cur tpls num = 0, ret = -1\n", "ZvGetEnrollTplData");
        return -1;
    }
    if (slot->validFlg == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...cur tpls is invalid, ret = -2\n", "ZvGetEnrollTplData");
        return -2;
    }
    uint64_t size = 0;
    int32_t bad = 0;
    // Nothing has been written yet at this point, so an inconsistent slot or too small a buffer
    // leaves the destination alone. The sum is taken in 64 bits so that it cannot wrap.
    if (!StoredEnrollSize(slot, &size, &bad) || static_cast<uint64_t>(*offset) + size > capacity) return -1;
    uint8_t* p = buffer + *offset;
    PutFingerHeader(p, slot);
    uint32_t o = ZV_FINGER_HEADER_BYTES;
    const uint32_t count = SlotCount(slot);
    // Must visit every slot, as StoredEnrollSize did, for the bytes written to match the room
    // checked above.
    for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) o += WriteSub(p + o, &slot->subtemplates[i], i < count);
    *offset += o;
    return 0;
}

// Writes the complete form that ZvIniAlgTplData_v1 reads. -1 is a bad argument, an inconsistent
// slot or an empty finger, -2 too small a destination. *tplSize is set only when 0 is returned.
int32_t ZvGetTplData(int16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData, uint32_t tplCapacity) {
    static const char* const kName = "ZvGetTplData";
    if (!ValidFingerId(fingerId) || gEnrolledTemplate[fingerId] == nullptr || tplType == nullptr ||
        tplSize == nullptr || tplData == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input err, fingerId = %d, ret = -1\n", kName, fingerId);
        return -1;
    }
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[fingerId];
    const uint32_t count = SlotCount(slot);
    // An empty finger needs room for the flag alone; otherwise the records and the 2-byte CRC come
    // on top.
    uint64_t need = 4;
    if (count != 0) {
        uint64_t body = 0;
        int32_t bad = 0;
        if (!StoredEnrollSize(slot, &body, &bad)) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...cur tpls num = %d, subtemplates[%d] inconsistent, ret = -1\n",
                   kName, static_cast<int32_t>(count), bad);
            return -1;
        }
        need = 4 + body + 2;
    }
    // Checked before anything is written or marked: a form that does not fit
    // leaves both the destination and the slot untouched.
    if (need > tplCapacity) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tplSize( = %llu) > capacity( = %u), ret = -2\n", kName,
               static_cast<unsigned long long>(need), tplCapacity);
        return -2;
    }
    // Has to come before PutFingerHeader, which stores validFlg, the order table and structSize.
    // Marked later, a first save would store a header that still says invalid.
    MarkValid(slot);
    *tplType = ZV_TPL_TYPE;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...sizeof(ST_ZorvaEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n", kName,
           static_cast<int32_t>(ZV_ENROLL_STRUCT_SIZE), static_cast<int32_t>(ZV_FEATURE_SIZE));
    PutU32(tplData, ZORVA_FLG);
    // An empty finger ends here, after the flag has been written and the slot marked; no header or
    // CRC follows.
    if (count == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...cur tpls num = 0, ret = -1\n", "ZvGetEnrollTplData");
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...cur tpls is invalid, ret = -1\n", kName);
        return -1;
    }
    uint32_t offset = 4;
    PutFingerHeader(tplData + offset, slot);
    offset += ZV_FINGER_HEADER_BYTES;
    for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i)
        offset += WriteSub(tplData + offset, &slot->subtemplates[i], i < count);
    // Computed last, when all bytes from the flag to the last mask are in place.
    const uint16_t crc = ZvCalCrc16(tplData, offset);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...crcCode = 0x%x\n", kName, crc);
    PutU16(tplData + offset, crc);
    *tplSize = offset + 2;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...validFlg = %d, tplSize = %d, tplType = %d\n", kName, slot->validFlg,
           *tplSize, *tplType);
    return 0;
}

// Adds up the record's own size fields without checking them. The extra 4 bring headerSize 485 to
// the 489 bytes the header occupies: with 5 features that is 489 + 220 plus bitmap and mask. Null
// gives 0.
uint32_t ZvGetSubTplDataSize(const ST_SubTemplate* tpl) {
    if (tpl == nullptr) return 0;
    return static_cast<uint32_t>(tpl->headerSize) + static_cast<uint32_t>(tpl->featBufSize) +
           static_cast<uint32_t>(tpl->binBufSize) + static_cast<uint32_t>(tpl->maskBufSize) + 4u;
}

// Size of the form without flag and CRC, and 0 for a bad id or an inconsistent slot. An empty
// finger is not 0, because its 96 empty records are counted.
uint32_t ZvGetEnrollTplDataSize(uint16_t fingerId) {
    if (fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) return 0;
    uint64_t size = 0;
    int32_t bad = 0;
    // Leaves room for the 6 bytes ZvGetTplDataSize adds, so that sum cannot wrap.
    if (!StoredEnrollSize(gEnrolledTemplate[fingerId], &size, &bad) || size > UINT32_MAX - 6u) return 0;
    return static_cast<uint32_t>(size);
}

uint32_t ZvGetTplDataSize(uint16_t fingerId) {
    if (fingerId >= ZV_FINGER_NUM) return 0;
    const uint32_t body = ZvGetEnrollTplDataSize(fingerId);
    // 4 bytes of flag and 2 of CRC, which gives the size ZvGetTplData reports for a finger that is
    // not empty. A 0 stays 0, so a failure cannot be mistaken for a 6-byte form.
    const uint32_t size = body != 0 ? body + 6u : 0u;
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...tplSize = %d\n", "ZvGetTplDataSize", size);
    return size;
}

// Starts from a fixed base instead of the slot's buffer sizes and adds 44 bytes per feature: a
// single sub-template with 30 + 20 points gives 50140 + 2200 + 2 = 52342. Slots are counted by
// whether they hold a feature block, not by the finger's count.
uint32_t ZvGetTplDataSize_v0(uint16_t fingerId) {
    if (fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) return 0;
    uint32_t size = 50140u;
    for (int32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) {
        const ST_SubTemplate& s = gEnrolledTemplate[fingerId]->subtemplates[i];
        if (s.pTemplateFeature == nullptr) continue;
        ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...idx = %d, N[0] = %d, N[1] = %d\n", "ZvGetTplDataSize_v0", i,
               s.nFeatureNum[0], s.nFeatureNum[1]);
        size += 44u * (static_cast<uint32_t>(s.nFeatureNum[0]) + s.nFeatureNum[1]);
    }
    return size + 2u;
}

// The -1 for a missing sub-template is why the result is signed, unlike that of the other size
// functions.
int32_t ZvGetTplSize(void) {
    if (template_cur == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...tpl == NULL\n", "ZvGetTplSize");
        return -1;
    }
    const int32_t size = static_cast<int32_t>(ZvGetSubTplDataSize(template_cur));
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...tplSize = %d\n", "ZvGetTplSize", size);
    return size;
}

// The three pointers are only tested for null and never read. The one effect is MarkValid on the
// slot, which does nothing if the slot is valid already.
int32_t ZvSaveTplData(int16_t fingerId, const void* p1, const void* p2, const void* p3) {
    if (!ValidFingerId(fingerId) || gEnrolledTemplate[fingerId] == nullptr || p1 == nullptr || p2 == nullptr ||
        p3 == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input err, ret = -1\n", "ZvSaveTplData");
        return -1;
    }
    MarkValid(gEnrolledTemplate[fingerId]);
    return 0;
}

// Marks the slot valid without looking at its count, so an empty finger can be marked too. A
// negative id passed in arrives as a large unsigned value and is refused.
int32_t ZvSetTplValidFlag(uint16_t fingerId) {
    if (fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvSetTplValidFlag...fingerId > MAX\n");
        return -1;
    }
    MarkValid(gEnrolledTemplate[fingerId]);
    return 0;
}

}  // extern "C"
