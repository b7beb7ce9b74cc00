#include "templates/store/zv_finger_keep.h"

#include <cstring>

#include "core/zv_log.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// One finger as it was: the records of the sub-templates it held with their
// bitmaps and masks in one block, each feature block apart (it can be handed
// back to the finger without a new allocation), and the finger's own fields
// under the slot's names.
struct KeptFinger {
    bool kept = false;
    int32_t count = 0;
    ST_SubTemplate* subs = nullptr;  // count records; buffer pointers point into `bytes` / own blocks
    uint8_t* bytes = nullptr;
    int32_t headerSize = 0;
    int16_t subtemplateOrder[MAX_SUBTEMPLATES_PER_FINGER] = {};
    int16_t currentSubtemplatesNum = 0;
    int16_t validFlg = 0;
    int32_t headerFlag = 0;
    int32_t structSize = 0;
    int32_t totalNewArea = 0;
};

// The finger's own fields (all but its sub-templates), from the slot to the
// copy or back.
template <class To, class From>
void CopyOwnFields(To& to, const From& from) {
    to.headerSize = from.headerSize;
    static_assert(sizeof to.subtemplateOrder == sizeof from.subtemplateOrder);
    std::memcpy(to.subtemplateOrder, from.subtemplateOrder, sizeof to.subtemplateOrder);
    to.currentSubtemplatesNum = from.currentSubtemplatesNum;
    to.validFlg = from.validFlg;
    to.headerFlag = from.headerFlag;
    to.structSize = from.structSize;
    to.totalNewArea = from.totalNewArea;
}

int32_t gDepth = 0;
uint32_t gShortAtOpen = 0;
KeptFinger gKept[ZV_FINGER_NUM];

void Drop(KeptFinger& k) {
    for (int32_t i = 0; i < k.count && k.subs != nullptr; ++i) ZvSafeFree(k.subs[i].pTemplateFeature);
    ZvSafeFree(k.subs);
    ZvSafeFree(k.bytes);
    k = KeptFinger{};
}

size_t Bytes(const ST_SubTemplate& s) {
    size_t n = 0;
    if (s.templateBinDiscr != nullptr && s.binBufSize > 0) n += static_cast<size_t>(s.binBufSize);
    if (s.templatePixValid != nullptr && s.maskBufSize > 0) n += static_cast<size_t>(s.maskBufSize);
    return n;
}

bool Keep(KeptFinger& k, const ST_ZorvaEnrollTemplate& f) {
    const int32_t held = static_cast<uint16_t>(f.currentSubtemplatesNum);
    const int32_t count = held < MAX_SUBTEMPLATES_PER_FINGER ? held : MAX_SUBTEMPLATES_PER_FINGER;
    size_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += Bytes(f.subtemplates[i]);
    k.subs = count > 0 ? zvt::TakeBlock<ST_SubTemplate>(static_cast<size_t>(count)) : nullptr;
    k.bytes = total > 0 ? zvt::TakeBlock<uint8_t>(total) : nullptr;
    if ((count > 0 && k.subs == nullptr) || (total > 0 && k.bytes == nullptr)) {
        Drop(k);
        return false;
    }
    size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ST_SubTemplate& s = f.subtemplates[i];
        ST_SubTemplate& c = k.subs[i];
        c = s;
        c.pTemplateFeature = nullptr;
        c.templateBinDiscr = nullptr;
        c.templatePixValid = nullptr;
        k.count = i + 1;  // what Drop releases
        if (s.pTemplateFeature != nullptr && s.featBufSize > 0) {
            // Bytes, not records: the block is copied as the slot holds it.
            c.pTemplateFeature =
                reinterpret_cast<ST_Feature*>(zvt::TakeBlock<uint8_t>(static_cast<size_t>(s.featBufSize)));
            if (c.pTemplateFeature == nullptr) {
                Drop(k);
                return false;
            }
            std::memcpy(c.pTemplateFeature, s.pTemplateFeature, static_cast<size_t>(s.featBufSize));
        }
        if (s.templateBinDiscr != nullptr && s.binBufSize > 0) {
            c.templateBinDiscr = k.bytes + at;
            std::memcpy(c.templateBinDiscr, s.templateBinDiscr, static_cast<size_t>(s.binBufSize));
            at += static_cast<size_t>(s.binBufSize);
        }
        if (s.templatePixValid != nullptr && s.maskBufSize > 0) {
            c.templatePixValid = k.bytes + at;
            std::memcpy(c.templatePixValid, s.templatePixValid, static_cast<size_t>(s.maskBufSize));
            at += static_cast<size_t>(s.maskBufSize);
        }
    }
    k.count = count;
    CopyOwnFields(k, f);
    k.kept = true;
    return true;
}

// Puts the finger back without allocating: bitmaps and masks go back into
// the slot's own buffers (their sizes follow the geometry, which a call does
// not change); the features go back into the slot's block when it has the
// size, else the kept block becomes the slot's.
void PutBack(KeptFinger& k, ST_ZorvaEnrollTemplate& f) {
    for (int32_t i = 0; i < k.count; ++i) {
        ST_SubTemplate& live = f.subtemplates[i];
        ST_SubTemplate& c = k.subs[i];
        ST_Feature* features = c.pTemplateFeature;
        if (features != nullptr && live.pTemplateFeature != nullptr && live.featBufSize == c.featBufSize) {
            std::memcpy(live.pTemplateFeature, features, static_cast<size_t>(c.featBufSize));
            ZvSafeFree(features);
            features = live.pTemplateFeature;
        } else if (live.pTemplateFeature != features) {
            ZvSafeFree(live.pTemplateFeature);
        }
        c.pTemplateFeature = nullptr;  // handed over
        uint8_t* const bin = live.templateBinDiscr;
        uint8_t* const mask = live.templatePixValid;
        if (bin != nullptr && c.templateBinDiscr != nullptr && live.binBufSize == c.binBufSize)
            std::memcpy(bin, c.templateBinDiscr, static_cast<size_t>(c.binBufSize));
        if (mask != nullptr && c.templatePixValid != nullptr && live.maskBufSize == c.maskBufSize)
            std::memcpy(mask, c.templatePixValid, static_cast<size_t>(c.maskBufSize));
        const int32_t binSize = live.binBufSize, maskSize = live.maskBufSize;
        live = c;
        live.pTemplateFeature = features;
        live.templateBinDiscr = bin;
        live.templatePixValid = mask;
        live.binBufSize = binSize;
        live.maskBufSize = maskSize;
    }
    CopyOwnFields(f, k);
}

}  // namespace

extern "C" {

void ZvFingerHoldOpen(void) {
    if (gDepth++ == 0) gShortAtOpen = ZvAllocFailures();
}

bool ZvFingerHoldKeep(int32_t fingerId) {
    if (gDepth == 0 || fingerId < 0 || fingerId >= ZV_FINGER_NUM || gEnrolledTemplate[fingerId] == nullptr)
        return true;
    KeptFinger& k = gKept[fingerId];
    if (k.kept) return true;
    if (Keep(k, *gEnrolledTemplate[fingerId])) return true;
    ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFingerHoldKeep...no memory to keep finger %d, it stays as it is\n", fingerId);
    return false;
}

bool ZvFingerHoldShort(void) { return gDepth > 0 && ZvAllocFailures() != gShortAtOpen; }

bool ZvFingerHoldClose(void) {
    if (gDepth == 0) return false;
    const bool isShort = ZvFingerHoldShort();
    if (--gDepth > 0) return isShort;
    for (int32_t id = 0; id < ZV_FINGER_NUM; ++id) {
        KeptFinger& k = gKept[id];
        if (isShort && k.kept && gEnrolledTemplate[id] != nullptr) {
            PutBack(k, *gEnrolledTemplate[id]);
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvFingerHoldClose...out of memory during the call, finger %d put back\n", id);
        }
        Drop(k);
    }
    return isShort;
}

}  // extern "C"
