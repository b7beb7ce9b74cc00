/*
 * Manages the memory of sub-templates and of the finger slots built from them. Each record owns
 * three buffers: a bitmap and a mask sized from the sensor geometry when the record is
 * initialised, and a feature block sized by the feature counts when a copy arrives. Clearing
 * empties a record but keeps its bitmap and mask, so it can be the target of a copy again; freeing
 * releases all three. The finger slots hang on one global table that has to be initialised before
 * use.
 */
#include "templates/store/zv_subtemplate.h"

#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

extern "C" {

// An entry is null until ZvInitErollTemplate has run and again after ZvFreeEnrollTemplates, so
// users test it before following it.
ST_ZorvaEnrollTemplate* gEnrolledTemplate[ZV_FINGER_NUM] = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // extern "C"

namespace {

// Sizes are computed in unsigned 32-bit arithmetic from the geometry; a
// geometry outside 0..65535 per side cannot describe a capture.
bool GeometryUsable() {
    // The limit keeps the pixel count within 32 bits: 65535 x 65535 = 4294836225 still fits, while
    // 65536 x 65536 would wrap to 0 and give far too small buffers.
    return gSensorInfor.width >= 0 && gSensorInfor.width <= 65535 && gSensorInfor.height >= 0 &&
           gSensorInfor.height <= 65535;
}

uint32_t PixelCount() {
    return static_cast<uint32_t>(gSensorInfor.width) * static_cast<uint32_t>(gSensorInfor.height);
}

// The feature counts in the record stay as they are; a caller that keeps the record has to reset
// or overwrite them.
void FreeFeatures(ST_SubTemplate* tpl) {
    ZvSafeFree(tpl->pTemplateFeature);
    tpl->pTemplateFeature = nullptr;
    tpl->featBufSize = 0;
}

}  // namespace

extern "C" {

// One bit per pixel in whole 64-bit words, plus one word for a remainder: 56 x 56 = 3136 pixels
// give 49 words, so 392 + 8 = 400 bytes.
uint32_t ZvSubTemplateBinBufSize(void) { return (PixelCount() / 64u) * 8u + 8u; }

// One bit per pixel, plus a byte for a remainder: 100 pixels give 12 + 1 = 13 bytes.
uint32_t ZvSubTemplateMaskBufSize(void) { return PixelCount() / 8u + 1u; }

int32_t ZvInitSubTemplate(ST_SubTemplate* tpl) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter.\n", "ZvInitSubTemplate");
    // A record that already holds any buffer is refused, since overwriting its pointers would leak
    // the blocks. New records must therefore come with null pointers.
    if (tpl == nullptr || tpl->pTemplateFeature != nullptr || tpl->templateBinDiscr != nullptr ||
        tpl->templatePixValid != nullptr || !GeometryUsable()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input err.\n", "ZvInitSubTemplate");
        return -1;
    }
    const uint32_t binSize = ZvSubTemplateBinBufSize();
    const uint32_t maskSize = ZvSubTemplateMaskBufSize();
    if (binSize > INT32_MAX || maskSize > INT32_MAX) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input err.\n", "ZvInitSubTemplate");
        return -1;
    }
    tpl->headerSize = SUB_TEMPLATE_HEADER_SIZE;
    tpl->binBufSize = static_cast<int32_t>(binSize);
    tpl->maskBufSize = static_cast<int32_t>(maskSize);
    tpl->featBufSize = 0;
    tpl->pTemplateFeature = nullptr;
    tpl->templateBinDiscr = zvt::TakeBlock<uint8_t>(binSize);
    tpl->templatePixValid = zvt::TakeBlock<uint8_t>(maskSize);
    // One of the two blocks may have been obtained. It stays attached to the record, and the
    // caller releases it with ZvFreeSubTemplate.
    if (tpl->templateBinDiscr == nullptr || tpl->templatePixValid == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...malloc err.\n", "ZvInitSubTemplate");
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave, ret = 0\n", "ZvInitSubTemplate");
    return 0;
}

// Zeroes both counts together with the block, so that they never announce features that are gone.
// The record must not be null.
void ZvDropSubTemplateFeatures(ST_SubTemplate* tpl) {
    FreeFeatures(tpl);
    tpl->nFeatureNum[0] = 0;
    tpl->nFeatureNum[1] = 0;
}

ST_SubTemplate* ZvCreateSubTemplate(void) {
    auto* tpl = zvt::TakeBlock<ST_SubTemplate>(1);
    if (tpl == nullptr) return nullptr;
    if (ZvInitSubTemplate(tpl) != 0) {
        ZvDestroySubTemplate(tpl);
        return nullptr;
    }
    return tpl;
}

void ZvFreeSubTemplate(ST_SubTemplate* tpl) {
    if (tpl == nullptr) return;
    FreeFeatures(tpl);
    ZvSafeFree(tpl->templateBinDiscr);
    tpl->templateBinDiscr = nullptr;
    ZvSafeFree(tpl->templatePixValid);
    tpl->templatePixValid = nullptr;
}

void ZvDestroySubTemplate(ST_SubTemplate* tpl) {
    if (tpl == nullptr) return;
    ZvFreeSubTemplate(tpl);
    ZvSafeFree(tpl);
}

void ZvClearSubTemplate(ST_SubTemplate* tpl) {
    if (tpl == nullptr) return;
    FreeFeatures(tpl);
    // The struct copy saves the sizes and the two buffer pointers across the memset, which would
    // otherwise lose them. Everything else, including the feature counts, becomes zero.
    const ST_SubTemplate keep = *tpl;
    std::memset(tpl, 0, sizeof(*tpl));
    tpl->headerSize = keep.headerSize;
    tpl->binBufSize = keep.binBufSize;
    tpl->maskBufSize = keep.maskBufSize;
    tpl->templateBinDiscr = keep.templateBinDiscr;
    tpl->templatePixValid = keep.templatePixValid;
    // A cleared slot must not carry the bitmap and mask of an earlier capture
    // into the next enrolment or into storage.
    if (tpl->templateBinDiscr != nullptr && tpl->binBufSize > 0)
        std::memset(tpl->templateBinDiscr, 0, static_cast<size_t>(tpl->binBufSize));
    if (tpl->templatePixValid != nullptr && tpl->maskBufSize > 0)
        std::memset(tpl->templatePixValid, 0, static_cast<size_t>(tpl->maskBufSize));
}

int32_t ZvSubTemplateCopy(ST_SubTemplate* dst, const ST_SubTemplate* src) {
    if (dst == nullptr || src == nullptr || dst->templateBinDiscr == nullptr || dst->templatePixValid == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input err, ret = -1\n", "ZvSubTemplateCopy");
        return -1;
    }
    if (dst->binBufSize != src->binBufSize || dst->maskBufSize != src->maskBufSize) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input tpl size err, ret = -2\n", "ZvSubTemplateCopy");
        return -2;
    }
    // Nothing to do, and the memcpy calls below must not get the same block as source and
    // destination.
    if (dst == src) return 0;
    // The source's bitmap and mask are read for binBufSize/maskBufSize bytes;
    // a source without them cannot be copied.
    if ((src->binBufSize > 0 && src->templateBinDiscr == nullptr) ||
        (src->maskBufSize > 0 && src->templatePixValid == nullptr) || src->binBufSize < 0 || src->maskBufSize < 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input err, ret = -1\n", "ZvSubTemplateCopy");
        return -1;
    }

    // Allocate before releasing anything, so that a failed copy leaves the
    // destination exactly as it was.
    const int32_t newSize = (static_cast<int32_t>(src->nFeatureNum[0]) + src->nFeatureNum[1]) * ZV_FEATURE_SIZE;
    static_assert(sizeof(ST_Feature) == ZV_FEATURE_SIZE, "a stored feature is one record");
    auto* features = zvt::TakeBlock<ST_Feature>(static_cast<size_t>(src->nFeatureNum[0]) + src->nFeatureNum[1]);
    if (features == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...malloc err, ret = -3\n", "ZvSubTemplateCopy");
        return -3;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...featBufSize = %d, templateBinDiscr = %d\n", "ZvSubTemplateCopy",
           src->featBufSize, src->binBufSize);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...maskBufSize = %d\n", "ZvSubTemplateCopy", src->maskBufSize);
    // Copy no more than both the source holds and the new buffer takes.
    if (src->pTemplateFeature != nullptr && src->featBufSize > 0) {
        // When the source holds fewer bytes than its counts call for, the rest of the new block
        // keeps what TakeBlock delivered.
        const int32_t n = src->featBufSize < newSize ? src->featBufSize : newSize;
        std::memcpy(features, src->pTemplateFeature, static_cast<size_t>(n));
    }

    FreeFeatures(dst);
    // The struct assignment below also copies the source's pointers. The destination's own are
    // saved here and restored after it; otherwise both records would own the same blocks and free
    // them twice.
    uint8_t* const bin = dst->templateBinDiscr;
    uint8_t* const mask = dst->templatePixValid;
    *dst = *src;
    dst->templateBinDiscr = bin;
    dst->templatePixValid = mask;
    dst->pTemplateFeature = features;
    // The size follows the new block, not the source's featBufSize, which may differ from what the
    // counts give.
    dst->featBufSize = newSize;
    if (src->binBufSize > 0) std::memcpy(bin, src->templateBinDiscr, static_cast<size_t>(src->binBufSize));
    if (src->maskBufSize > 0) std::memcpy(mask, src->templatePixValid, static_cast<size_t>(src->maskBufSize));
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave, ret = 0\n", "ZvSubTemplateCopy");
    return 0;
}

// Codes of slots 0..99 fit the 25-byte code array; other indexes would
// address bytes beyond it and are ignored.
void ZvSet2BitValue(uint8_t* codes, uint8_t slot, uint8_t code) {
    if (codes == nullptr || slot >= ZV_MATCH_CODE_BYTES * 4) return;
    // Four codes share a byte, the lowest slot in the lowest bits. Slot 6 with code 2 goes to byte
    // 1 with shift 4: mask 0x30 clears the old code, 0x20 is set, and the other three codes stay.
    const int shift = 2 * (slot % 4);
    uint8_t& b = codes[slot / 4];
    b = static_cast<uint8_t>((b & ~(3u << shift)) | ((code & 3u) << shift));
}

// An index outside the array reads as 0, which a caller cannot tell from a stored code 0.
uint8_t ZvGet2BitValue(const uint8_t* codes, uint8_t slot) {
    if (codes == nullptr || slot >= ZV_MATCH_CODE_BYTES * 4) return 0;
    return static_cast<uint8_t>((codes[slot / 4] >> (2 * (slot % 4))) & 3u);
}

int32_t ZvInitErollTemplate(void) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...enter.\n", "ZvInitErollTemplate");
    // Slots of an earlier initialisation would otherwise be lost.
    ZvFreeEnrollTemplates();
    int32_t ret = 0;
    for (int32_t id = 0; id < ZV_FINGER_NUM && ret == 0; ++id) {
        auto* slot = zvt::TakeBlock<ST_ZorvaEnrollTemplate>(1);
        // Entered in the table before it is checked or filled, so that ZvFreeEnrollTemplates can
        // reach a partly built slot after a failure.
        gEnrolledTemplate[id] = slot;
        if (slot == nullptr) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInitAlgorithm...create gEnrolledTemplate[%d] FAIL!\n", id);
            ret = -1;
            break;
        }
        slot->headerSize = ENROLL_TEMPLATE_HEADER_SIZE;
        for (int32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) {
            // The break leaves only the inner loop; the outer one ends on its ret == 0 condition,
            // and the remaining fingers stay null.
            ret = ZvInitSubTemplate(&slot->subtemplates[i]);
            if (ret != 0) break;
        }
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave, ret = %d\n", "ZvInitErollTemplate", ret);
    return ret;
}

void ZvFreeEnrollTemplates(void) {
    // By reference, so that the null below reaches the table and a second call finds nothing to
    // free.
    for (auto& slot : gEnrolledTemplate) {
        if (slot == nullptr) continue;
        for (auto& sub : slot->subtemplates) ZvFreeSubTemplate(&sub);
        ZvSafeFree(slot);
        slot = nullptr;
    }
}

// Empties the slot without releasing it: headerSize and the bitmap and mask buffers survive for
// the next enrolment. The match priority table is not touched here; ZvRemoveEnrollTemplate does
// both.
void ZvClearEnrollTemplate(uint16_t fingerId) {
    if (fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr) return;
    ST_ZorvaEnrollTemplate* slot = gEnrolledTemplate[fingerId];
    for (auto& sub : slot->subtemplates) ZvClearSubTemplate(&sub);
    std::memset(slot->subtemplateOrder, 0, sizeof(slot->subtemplateOrder));
    slot->currentSubtemplatesNum = 0;
    slot->validFlg = 0;
    slot->headerFlag = 0;
    slot->structSize = 0;
    slot->totalNewArea = 0;
}

int32_t ZvClearEnrollTemplateIfAny(uint16_t fingerId) {
    ZvClearEnrollTemplate(fingerId);
    return 0;
}

}  // extern "C"
