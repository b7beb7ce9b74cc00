// Taking a capture into the working buffers, rating it, and the image store
// of enrolment captures.
#include "api/zv_api_capture.h"

#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_satrepair.h"
#include "nn/zv_predict.h"
#include "templates/store/zv_match_state.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

int32_t ZvApiTakeCapture(const uint8_t* image, bool repair) {
    if (image == nullptr || !ZvApiBuffersUsable()) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...image buffers not ready, ret = -1\n", "ZvApiTakeCapture");
        return -1;
    }
    // The length comes from the working buffer and not from the caller, so the image passed in
    // must hold at least this many bytes.
    const size_t n = g_fp_image_buf->size;
    std::memcpy(g_fp_image_buf->g_fpImageBuf, image, n);
    // The repair works in place on g_fpImageBuf. When it fails, the function returns before the
    // second copy, so g_fpImageBufAlg still holds what it had before the call.
    if (repair && gZorvaConfigInfo->badPixBitRef == 2) {
        const int32_t r = ZvBadPixRepair(g_fp_image_buf->g_fpImageBuf, static_cast<uint16_t>(gZorvaConfigInfo->cols),
                                         static_cast<uint16_t>(gZorvaConfigInfo->rows));
        if (r != 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "ZvBadPixRepair() = %d...error, ret = %d\n", r, -2);
            return -2;
        }
    }
    // Copied after the repair so that both buffers start out equal: enrolment rates g_fpImageBuf
    // but extracts the template from g_fpImageBufAlg.
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBuf, n);
    return 0;
}

void ZvApiRateCapture(bool useHook, ZvCaptureRating* r) {
    // 255 stands for "not given" in each byte, which is how a byte the host leaves alone is told
    // from a rating further down.
    std::memset(&r->info, 255, sizeof(r->info));
    std::memset(r->hookBytes, 255, sizeof(r->hookBytes));
    r->result = -1;
    r->hookIgnored = false;
    bool rated = false;
    if (useHook && zorva_GetImgQualityByFw != nullptr) {
        uint8_t* b = r->hookBytes;
        const int32_t ret = zorva_GetImgQualityByFw(&b[0], &b[1], &b[2], &b[3]);
        // All four bytes must be filled in. An answer of 0 with 80, 70, 60 and 255 does not count,
        // because the contrast is still unset.
        const bool given = ret >= 0 && b[0] != 255 && b[1] != 255 && b[2] != 255 && b[3] != 255;
        // Quality, area and condition are percentages: a template carrying
        // one above 100 would be refused when its stored form is read back.
        const bool percents = b[0] <= 100 && b[1] <= 100 && b[2] <= 100;
        if (given && !percents)
            ZV_LIB_LOG(ZV_LOG_WARN, "%s...quality = %d, area = %d, cond = %d, above 100, not counted\n",
                       "zorva_GetImgQualityByFw", b[0], b[1], b[2]);
        if (given && percents) {
            r->info.quality = b[0];
            r->info.area = b[1];
            r->info.cond = b[2];
            r->info.contrast = b[3];
            r->result = 0;
            rated = true;
        } else {
            // The bytes the host wrote stay in the rating wherever the
            // library's own measure writes nothing (the contrast of most
            // chips, every byte when the measure fails).
            r->info.quality = b[0];
            r->info.area = b[1];
            r->info.cond = b[2];
            r->info.contrast = b[3];
            r->hookIgnored = true;
        }
    }
    if (!rated) {
        const int32_t m = ZvApiMeasure(g_fp_image_buf->g_fpImageBuf, &r->info.quality, &r->info.area, &r->info.cond,
                                       &r->info.contrast);
        r->result = static_cast<int16_t>(m);
    }
    // Written on both roads, even when the rating failed. The harness enrolment saves these three
    // before the call and puts them back afterwards.
    gLastImageCond = r->info.cond;
    gLastImageQuality = r->info.quality;
    gLastImageArea = r->info.area;
}

ST_SubTemplate* ZvApiNewTemplate(void) { return ZvCreateSubTemplate(); }

ST_SubTemplate* ZvApiNamedTemplate(const char* name) {
    ST_SubTemplate* t = ZvApiNewTemplate();
    if (t == nullptr) ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_cur = NULL, ret = %d\n", name, -1);
    return t;
}

void ZvApiReleaseTemplate(ST_SubTemplate** t) {
    if (*t == nullptr) return;
    // The template is handed to ZvFreeSubTemplate while its own block still exists, so this has to
    // come before the block is freed. The pointer is then cleared, which makes a second release do
    // nothing.
    ZvFreeSubTemplate(*t);
    ZvSafeFree(*t);
    *t = nullptr;
}

bool ZvApiRenewTemplate(ST_SubTemplate** t) {
    // The old template goes first, so it is lost even when no new one can be had.
    ZvApiReleaseTemplate(t);
    *t = ZvApiNewTemplate();
    return *t != nullptr;
}

bool ZvApiStoreCapture(uint32_t fingerId, uint32_t slot) {
    // Finger and slot are tested before they index the store, and the size before the copy, so a
    // refused capture leaves the store untouched.
    if (fingerId >= 5 || slot >= ZV_IMAGE_STORE_SLOTS || g_fp_image_buf == nullptr ||
        g_fp_image_buf->size > ZV_IMAGE_STORE_SLOT_BYTES)
        return false;
    uint8_t* dst = gFingerImageStore[fingerId].image[slot];
    // The whole slot is cleared because a capture may be smaller than it; otherwise the tail would
    // keep bytes of an earlier capture.
    std::memset(dst, 0, ZV_IMAGE_STORE_SLOT_BYTES);
    std::memcpy(dst, g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->size);
    return true;
}

void ZvApiKeepEnrolCapture(uint16_t fingerId, const char* name) {
    if (gZorvaConfigInfo == nullptr || gZorvaConfigInfo->fakeDetectMode != 1) return;
    // The count is read only for fingers 0 to 4; any other finger is logged with count 0 and
    // refused below.
    const uint32_t count = fingerId < 5 ? gFingerImageStore[fingerId].count : 0;
    if (fingerId >= 5 || count >= ZV_IMAGE_STORE_SLOTS || !ZvApiStoreCapture(fingerId, count)) {
        ZV_LIB_LOG(ZV_LOG_WARN, "%s...enroll image not saved, count = %d\n", name, count);
        return;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...save enroll image data, index = %d\n", name, count);
    // Raised only after the copy succeeded, so the count is also the index of the next free slot.
    // ZvApiPairFakeCheck relies on this when it refuses an index at or past the count.
    ++gFingerImageStore[fingerId].count;
}

int32_t ZvApiPairFakeCheck(int16_t fid, const char* name) {
    // Matrix and template id are copied before the ids are cleared. Clearing them ahead of the
    // first return means a match is used up on each path, including the failing ones.
    const ST_HMatrix H = gVerifyHMatrix;
    const uint32_t t = gVerifyTemplateId;
    gVerifyTemplateId = ZV_NONE_ID;
    gUpdateTemplateId = ZV_NONE_ID;
    if (gZorvaConfigInfo == nullptr || g_fp_image_buf == nullptr) return 1;
    const ST_ZorvaConfigInfo& c = *gZorvaConfigInfo;
    const size_t n = g_fp_image_buf->size;
    // An empty slot (at or past the finger's count) holds no capture to compare with.
    if (fid < 0 || fid >= 5 || t >= ZV_IMAGE_STORE_SLOTS || t >= gFingerImageStore[fid].count ||
        n > ZV_IMAGE_STORE_SLOT_BYTES) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...no stored capture for the pair check, fid = %d, index = %d\n", name,
               fid, t);
        return 1;
    }
    auto* probe = zvt::TakeBlock<float>(n);
    auto* stored = zvt::TakeBlock<float>(n);
    // Starts as fake, so the answer stands when either block could not be had.
    int32_t answer = 1;
    if (probe != nullptr && stored != nullptr) {
        const uint8_t* s = gFingerImageStore[fid].image[t];
        for (size_t i = 0; i < n; ++i) {
            // Pixels are converted without scaling: a byte of 200 becomes 200.0.
            probe[i] = static_cast<float>(g_fp_image_buf->g_fpImageBuf[i]);
            stored[i] = static_cast<float>(s[i]);
        }
        // The stored enrolment capture is the first image and the new one the second. The rate is
        // written straight to gPredictRate, which the public enrolment entries set back to 0.
        answer = predict_fake_finger_pair_model(stored, probe, 0, 0, &H, static_cast<int32_t>(c.rows),
                                                static_cast<int32_t>(c.cols), 160, 40, 1, &gPredictRate);
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...ZvFakeFingerPredict() = %d, rate = %f\n", name, answer,
               static_cast<double>(gPredictRate));
    } else {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...pair check without memory, not live\n", name);
    }
    ZvSafeFree(probe);
    ZvSafeFree(stored);
    // Only a live verdict lets the match stand.
    return answer == 0 ? 0 : 1;
}
