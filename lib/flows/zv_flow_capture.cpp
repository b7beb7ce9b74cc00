// The current capture of the touch flows and the check whether the finger
// moved between the captures of one identification.
#include <cstring>

#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_coverage.h"
#include "enhance/zv_enh_satrepair.h"
#include "flows/zv_flow_burst.h"
#include "flows/zv_flow_common.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

// Prepares the current touch capture, compares the captures of one identification and rolls back
// the lists a flow has added to. zorva_GetImageData checks the buffers and then works on
// g_fpImageBuf in place: it saves, optionally repairs and rates the capture, and copies it to
// g_fpImageBufAlg only when all of that succeeded. ZvFlowListsNow notes the lengths of the image
// and template lists, and ZvFlowListsBack cuts both to those lengths. A file-level flag ties
// ZvFlowKeepIdentifyImages to the later drop.
bool ZvFlowReady(const char* name) {
    if (gZorvaConfigInfo != nullptr && ZvApiBuffersUsable()) return true;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...image buffers not ready, ret = %d\n", name, -1);
    return false;
}

int32_t ZvFlowPhyArea(const uint8_t* image) {
    // The -1 keeps "could not be measured" apart from a real share of 0 percent, since
    // ZvBurstPhyArea answers 0 for both.
    if (image == nullptr || gSensorInfor.width <= 0 || gSensorInfor.height <= 0) return -1;
    return ZvBurstPhyArea(image);
}

namespace {
// Set by ZvFlowKeepIdentifyImages and cleared by the drop, so a second drop in a row does not
// destroy images collected since.
bool gIdentifyImagesKept = false;

template <typename Node>
uint32_t Length(const Node* head) {
    uint32_t n = 0;
    for (; head != nullptr; head = head->pNext) ++n;
    return n;
}

// These overloads give Cut one name for the payload of either node type; another list type would
// need its own. They return a reference so that the node's own pointer is what gets freed.
uint8_t*& Data(ST_ImageNode* n) { return n->imageRescanBuf; }
uint8_t*& Data(ST_TplNode* n) { return n->tplBuf; }

// Keeps the first `keep` nodes; entries are only ever appended, so the
// others are the ones added since the length was `keep`.
template <typename Node>
void Cut(Node*& head, uint32_t keep) {
    // `link` addresses the pointer to cut, so keeping 0 nodes empties the head itself without a
    // special case. With five nodes and `keep` 3 it ends at the third node's pNext, and nodes 4
    // and 5 are freed. A list no longer than `keep` is left whole.
    Node** link = &head;
    for (uint32_t i = 0; i < keep && *link != nullptr; ++i) link = &(*link)->pNext;
    Node* n = *link;
    *link = nullptr;
    while (n != nullptr) {
        // Read before the node is freed, as pNext is gone afterwards.
        Node* next = n->pNext;
        ZvSafeFree(Data(n));
        ZvSafeFree(n);
        n = next;
    }
}
}  // namespace

ZvFlowLists ZvFlowListsNow(void) { return {Length(g_enrollImage), Length(tplNodeList)}; }

void ZvFlowListsBack(const ZvFlowLists& before) {
    Cut(g_enrollImage, before.images);
    Cut(tplNodeList, before.templates);
}

void ZvFlowKeepIdentifyImages(void) { gIdentifyImagesKept = true; }

void ZvFlowDropIdentifyImages(void) {
    if (!gIdentifyImagesKept) return;
    gIdentifyImagesKept = false;
    zorva_DestroyEnrollImage();
}

namespace {

constexpr const char* kGetImage = "zorva_GetImageData";

int32_t GetImageData(FpSensorImageInfo* info) {
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_GetImageData...interrupt_mode = %d\n", c.mcuInterruptMode);
    // Saved before the repair below, which changes g_fpImageBuf in place, so the saved image is
    // the unrepaired one.
    zorva_SaveRescanImage(g_fp_image_buf->g_fpImageBuf);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...Get Image OK, ret = %d\n", kGetImage, 0);
    if (c.badPixBitRef == 2) {
        const int32_t r = ZvBadPixRepair(g_fp_image_buf->g_fpImageBuf, static_cast<uint16_t>(c.cols),
                                         static_cast<uint16_t>(c.rows));
        if (r != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvBadPixRepair() = %d...error, ret = %d\n", r, -2);
            return -2;
        }
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_GetImageData...image_repeat_mode = %d\n", c.image_repeat_mode);
    // The rating publishes the last-capture measures; they change only when
    // the capture could be rated.
    const uint8_t last[3] = {gLastImageQuality, gLastImageArea, gLastImageCond};
    ZvCaptureRating rating;
    ZvApiRateCapture(true, &rating);
    *info = rating.info;
    // The rating has already overwritten the three globals, so they are put back from `last`.
    // *info has been filled all the same.
    if (rating.result < 0) {
        gLastImageQuality = last[0];
        gLastImageArea = last[1];
        gLastImageCond = last[2];
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetImageQuality error, ret = %d\n", kGetImage, -5);
        return -5;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...last area = %d, quality = %d, ret = %d\n", kGetImage, info->area,
           info->quality, 0);
    // Comes last, so after a failed repair or rating g_fpImageBufAlg still holds its previous
    // content.
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size);
    return 0;
}

}  // namespace

extern "C" {

int32_t zorva_GetImageData(const void* /*reserved*/, FpSensorImageInfo* info) {
    int32_t ret;
    // Checked before GetImageData, which dereferences all of these. The code is the same -5 as for
    // a failed rating, while a failed repair answers -2.
    if (info == nullptr || gZorvaConfigInfo == nullptr || !ZvApiBuffersUsable()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...image buffers not ready, ret = %d\n", kGetImage, -5);
        ret = -5;
    } else {
        ret = GetImageData(info);
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...leave, ret = %d\n", kGetImage, ret);
    return ret;
}

int32_t zorva_CheckIdentifyImageMove(void) {
    constexpr const char* kName = "zorva_CheckIdentifyImageMove";
    ZvCostTimer t;
    ZvCostBegin(&t);
    const uint8_t n = zorva_GetEnrollImageNum();
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...enroll image count = %d\n", kName, n);
    const ST_ZorvaConfigInfo* cfg = gZorvaConfigInfo;
    const size_t bytes = cfg != nullptr ? static_cast<size_t>(cfg->cols) * cfg->rows : 0;
    // The list reads take a 16-bit size, hence the upper limit. Two captures answer 0 without
    // being compared.
    if (n < 3 || bytes == 0 || bytes > 0xFFFF) {
        // No comparison: fewer than three captures (or no usable geometry).
        ZV_LIB_COST_END(&t, "%s...total cost time = %d ms\n", kName);
        return 0;
    }
    const ST_ZorvaConfigInfo& c = *cfg;
    auto* first = zvt::TakeBlock<uint8_t>(bytes);
    // Tried only when `first` was had, so one null test on `latest` covers both failures; `first`
    // may still be held and is released there.
    auto* latest = first != nullptr ? zvt::TakeBlock<uint8_t>(bytes) : nullptr;
    if (latest == nullptr) {
        ZvSafeFree(first);
        return -1;
    }
    int32_t ret = 0;
    // Compares capture 1 with capture n and skips those between. Only a cover result of 1 answers
    // 1; the -1 that the repeat filters also take as a repeat becomes 0, as does a capture that
    // cannot be read.
    if (zorva_GetEnrollImageBuffOnly(first, static_cast<uint16_t>(bytes), 1) == 0 &&
        zorva_GetEnrollImageBuffOnly(latest, static_cast<uint16_t>(bytes), n) == 0)
        ret = ZvCoverArea(first, latest, static_cast<uint16_t>(c.rows), static_cast<uint16_t>(c.cols), c.coverFactor) == 1
                  ? 1
                  : 0;
    ZvSafeFree(first);
    ZvSafeFree(latest);
    ZV_LIB_COST_END(&t, "%s...total cost time = %d ms\n", kName);
    return ret;
}

}  // extern "C"
