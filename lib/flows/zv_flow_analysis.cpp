// Why did an identification fail? Both analyses re-examine the captures the
// touch identification kept in the enrolment image list: captures too small
// or repeating their predecessor are dropped, the rest is judged.
#include <cstring>

#include "api/zorva_api.h"
#include "api/zv_api_capture.h"
#include "api/zv_api_filter.h"
#include "api/zv_api_gate.h"
#include "api/zv_api_state.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_background.h"
#include "enhance/zv_enh_badpix.h"
#include "enhance/zv_enh_coverage.h"
#include "flows/zv_flow_common.h"
#include "quality/zv_change.h"
#include "quality/zv_nonfinger.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_overlap.h"
#include "templates/extract/zv_quality_wrap.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Explains a failed touch identification by a result code. Both entry points run Analyse, which
// collects two templates and an image buffer in a Work, calls Judge and releases everything at one
// exit. Judge thins the enrolment image list in two passes, area and then repeats, and picks a
// judge function by form and by the number of captures left. Captures travel through g_fpImageBuf
// and g_fpImageBufAlg, so each load overwrites the one before. The codes are -2 for no cause
// found, -3 for quality, condition, wetness or failed extraction, -4 for area, -5 for not a finger
// and -8 for moving too fast.
struct Work {
    const char* name;
    bool second;  // the dirty-finger form
    const ST_ZorvaConfigInfo* c;
    // Image size, filled in by Analyse once it has checked that the size fits 16 bits.
    uint16_t bytes;
    uint8_t* image = nullptr;  // the analysis's own buffer
    // Templates of the first and the last capture; only JudgeMany fills them, but Analyse takes
    // and releases them for both forms.
    ST_SubTemplate* first = nullptr;
    ST_SubTemplate* last = nullptr;
};

// Copies enrolment image i into g_fpImageBuf and g_fpImageBufAlg.
bool Load(const Work& w, uint8_t i) {
    // A failed read returns before the copies, so both global buffers keep what an earlier step
    // left in them.
    if (zorva_GetEnrollImageBuffOnly(w.image, w.bytes, i) != 0) return false;
    std::memcpy(g_fp_image_buf->g_fpImageBuf, w.image, w.bytes);
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, w.image, w.bytes);
    return true;
}

// Enrolment images i and i + 1 into `prev` and the work buffer; false when
// either is missing.
bool LoadPair(const Work& w, uint8_t i, uint8_t* prev) {
    // `prev` must not be w.image, because the second read writes there. When the first read fails
    // the second is not tried.
    return zorva_GetEnrollImageBuffOnly(prev, w.bytes, i) == 0 &&
           zorva_GetEnrollImageBuffOnly(w.image, w.bytes, static_cast<uint8_t>(i + 1)) == 0;
}

// A capture the non-finger check refused (value not 0): -5 after its line.
int32_t NotFingerRefusal(const Work& w, int32_t value) {
    if (value == 0) return 0;
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s...NOT finger image, value = %d, ret = %d\n", w.name, value, -5);
    return -5;
}

// The first form's non-finger check (the identification's classifier).
int32_t IdentifyNonFinger(const Work& w, const uint8_t* image) {
    // With any setting but 1 the value is 0, so the capture passes without the classifier being
    // run.
    return NotFingerRefusal(w, w.c->identifyNonFingerDetect == 1 ? zorva_IdentifyNonFingerPredict(image) : 0);
}

FpSensorImageInfo Measure(const uint8_t* image) {
    FpSensorImageInfo q;
    // A field the measure leaves unwritten reads 255 instead of an undefined value.
    std::memset(&q, 255, sizeof(q));
    ZvGetImageQuality(image, &q);
    return q;
}

// Contact area in percent, as a byte. The -1 that ZvFlowPhyArea answers for a null image or an
// unset sensor size becomes 255, which no real percentage reaches.
uint8_t PhyArea(const uint8_t* image) {
    const int32_t p = ZvFlowPhyArea(image);
    return static_cast<uint8_t>(p < 0 ? 255 : p);
}

int32_t Wet(const uint8_t* image, const ST_ZorvaConfigInfo& c) {
    return ZvGetWetPercent(image, static_cast<uint16_t>(c.cols), static_cast<uint16_t>(c.rows));
}

// Shared by the outcomes where no capture is left and by the one-capture gate refusals; JudgeMany
// writes its own record instead.
void NoValidImage() { zorva_SetValidImageInfoBuf(0, 0); }

// Area filter: drops captures whose area is below 10.
void AreaFilter(const Work& w, uint8_t n) {
    const ST_ZorvaConfigInfo& c = *w.c;
    uint8_t* alg = g_fp_image_buf->g_fpImageBufAlg;
    for (uint8_t i = 1; i <= n; ++i) {
        // An unreadable capture is passed over: it gets no record and is not marked.
        if (!Load(w, i)) continue;
        FpSensorImageInfo q = Measure(alg);
        uint8_t area = q.area;
        // The first form decides on the area measured after the configured enhancements, the
        // dirty-finger form on the area of the capture as it was loaded.
        if (!w.second) {
            // Taken before the stretch, which rewrites `alg` in place and would change the pixel
            // values this share is counted from.
            const uint8_t phy = PhyArea(alg);
            uint32_t pixel = zorva_GetImagePixel(alg);
            if (c.contrastEnhanceEn == 1) {
                ZvPercentileStretch_U8(alg, static_cast<int16_t>(c.cols), static_cast<int16_t>(c.rows),
                                       c.contrastEnhanceColMargin, c.contrastEnhanceRowMargin, alg, 0.001f, 0.001f);
                // Read again so that the record describes the stretched image; the background
                // subtraction below does not refresh it.
                pixel = zorva_GetImagePixel(alg);
            }
            if (c.filterEnhanceEn == 1)
                ZvBackgroundSubtract(alg, static_cast<int32_t>(c.cols), static_cast<int32_t>(c.rows), alg);
            const FpSensorImageInfo again = Measure(alg);
            // The record mixes two states of the capture: area and quality from before the
            // enhancements, condition from after them. Records count from 0 and captures from 1,
            // so capture 1 fills record 0.
            zorva_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), q.area, q.quality, again.cond, phy, pixel);
            area = again.area;
        } else {
            zorva_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), q.area, q.quality, q.cond, 0, 0);
        }
        // An area of 9 is dropped and 10 stays. The capture is only marked here; Judge deletes the
        // marked ones after the loop, so the numbers the loop runs over hold until then.
        if (area < 10) {
            ZV_LIB_LOG(ZV_LOG_INFO, "%s...image %d is invalid\n", w.name, i);
            zorva_SetEnrollImageInvalid(i);
        }
    }
}

// Repeat filter: a capture that correlates with its predecessor is dropped.
void RepeatFilter(const Work& w, uint8_t n) {
    const ST_ZorvaConfigInfo& c = *w.c;
    uint8_t* prev = g_fp_image_buf->g_fpImageBuf;
    // Pairs are (i, i + 1), so the loop ends at n - 1 and a single capture is never compared.
    // Nothing skips a capture that is already marked: with three alike, pair (1, 2) marks 2 and
    // pair (2, 3) marks 3, which leaves capture 1.
    for (uint8_t i = 1; i < n; ++i) {
        if (!LoadPair(w, i, prev)) continue;
        // Rows go before cols in this call, the reverse of the stretch, wetness and speed calls.
        // Both 1 and -1 count as a repeat, and the later capture of the pair is the one marked.
        const int32_t cover =
            ZvCoverArea(prev, w.image, static_cast<uint16_t>(c.rows), static_cast<uint16_t>(c.cols), c.coverFactor);
        if (cover == 1 || cover == -1) zorva_SetEnrollImageInvalid(static_cast<uint8_t>(i + 1));
    }
}

// Lite sub-template of enrolment image i (a copy is extracted), or an
// extraction failure (-3 in the caller).
int32_t LiteTemplate(Work& w, uint8_t i, ST_SubTemplate** t) {
    // A template that cannot be renewed answers 1, apart from the -1 for a failed read or
    // extraction, because JudgeMany hands back the identification's own result for the first and
    // -3 for the second.
    if (!ZvApiRenewTemplate(t)) return 1;
    if (!Load(w, i)) return -1;
    // Extracts from w.image, the analysis's own buffer, so the two global copies are not handed to
    // the extractor.
    return ZvGetTemplateLite(w.image, *t) != 0 ? -1 : 0;
}

// The verification gates in their order (quality, condition, wetness,
// area); `lines` are the caller's refusal lines in that order: one capture
// left (kVerifyLines[0]), or the speed check passed (kVerifyLines[1]).
constexpr const char* kVerifyLines[2][4] = {
    {ZV_LIB_PREFIX "%s...5.6..quality( = %d) low (Thr = %d) , ret = %d\n",
     ZV_LIB_PREFIX "%s...5.7..cond( = %d) low (Thr = %d) , ret = %d\n",
     ZV_LIB_PREFIX "%s...5.8..wetPrcent( = %d) > (Thr = %d) , ret = %d\n",
     ZV_LIB_PREFIX "%s...5.5..area( = %d) low (Thr = %d) , ret = %d\n"},
    {ZV_LIB_PREFIX "%s...11.4..quality( = %d) low (Thr = %d) , ret = %d\n",
     ZV_LIB_PREFIX "%s...11.5..cond( = %d) low (Thr = %d) , ret = %d\n",
     ZV_LIB_PREFIX "%s...11.6..wetPrcent( = %d) > (Thr = %d) , ret = %d\n",
     ZV_LIB_PREFIX "%s...11.3..area( = %d) low (Thr = %d) , ret = %d\n"},
};
int32_t VerifyGates(const Work& w, const FpSensorImageInfo& q, int32_t wet, const char* const (&lines)[4]) {
    const ST_ZorvaConfigInfo& c = *w.c;
    // The first row that refuses decides the code, so a capture short of both quality and area
    // answers -3, not -4. Rows and `lines` share their order: moving one without the other would
    // log the wrong measure. Wetness is the one row that refuses above its threshold.
    return ZvFirstRefusal(w.name, {{q.quality, c.imageVerifyQualityScore, -3, lines[0]},
                                   {q.cond, c.imageVerifyValidCondScale, -3, lines[1]},
                                   {wet, static_cast<int32_t>(c.wetPercentThr), -3, lines[2], ZvRefuse::kAbove},
                                   {q.area, c.verifyValidArea, -4, lines[3]}});
}

// One capture left: says so (`line`), loads it and answers its algorithm
// copy.
const uint8_t* OnlyCapture(const Work& w, const char* line) {
    ZV_LOG(ZV_LOG_INFO, line, w.name);
    // The filters' deletions have already run, so the sole survivor has number 1 wherever it stood
    // in the original list.
    Load(w, 1);
    return g_fp_image_buf->g_fpImageBufAlg;
}

// The one capture's outcome: a refusal by a gate clears the valid-image
// record; a capture that passes every gate still fails (-2, `passed` said).
int32_t OneCaptureOutcome(const Work& w, int32_t refused, const char* passed) {
    // Every gate passed means that none of the measures explains the failure, and the valid-image
    // record is left alone.
    if (refused == 0) {
        ZV_LOG(ZV_LOG_ERROR, passed, w.name, -2);
        return -2;
    }
    NoValidImage();
    return refused;
}

// First form, one capture left.
int32_t JudgeOne(Work& w) {
    const ST_ZorvaConfigInfo& c = *w.c;
    const uint8_t* img = OnlyCapture(w, ZV_LIB_PREFIX "%s...5.3..only one image\n");
    const uint8_t phy = PhyArea(img);
    const FpSensorImageInfo q = Measure(img);
    // Wetness is read from g_fpImageBuf and the other measures from g_fpImageBufAlg; Load put the
    // same capture in both.
    const int32_t wet = Wet(g_fp_image_buf->g_fpImageBuf, c);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...5.4..phyArea = %d, area = %d, quality = %d, cond = %d, wetPrcent = %d\n",
           w.name, phy, q.area, q.quality, q.cond, wet);
    // This return and the contact-area one below bypass OneCaptureOutcome, so they leave the
    // valid-image record as it is.
    if (IdentifyNonFinger(w, img) != 0) return -5;
    // A contact area equal to the threshold is refused too.
    if (phy <= c.phyAreaThr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...5.10..area is small, ret = %d\n", w.name, -4);
        return -4;
    }
    const int32_t ret = VerifyGates(w, q, wet, kVerifyLines[0]);
    return OneCaptureOutcome(w, ret, ZV_LIB_PREFIX "%s...5.9..ret = %d\n");
}

// First form, two or more captures: did the finger slide between the first
// and the last one?
int32_t JudgeMany(Work& w, uint8_t n, int32_t identifyRet) {
    const ST_ZorvaConfigInfo& c = *w.c;
    // Round 0 turns capture 1 into w.first, round 1 turns capture n into w.last; the captures
    // between them are not looked at.
    for (int k = 0; k < 2; ++k) {
        const uint8_t i = k == 0 ? 1 : n;
        ST_SubTemplate** t = k == 0 ? &w.first : &w.last;
        // Puts the capture into g_fpImageBufAlg for the non-finger check; LiteTemplate loads it
        // again for the extraction.
        Load(w, i);
        if (IdentifyNonFinger(w, g_fp_image_buf->g_fpImageBufAlg) != 0) return -5;
        const int32_t e = LiteTemplate(w, i, t);
        if (e == 1) {
            ZV_LOG(ZV_LOG_ERROR, k == 0 ? ZV_LIB_PREFIX "%s...10.1..template_fist, ret = %d\n"
                                        : ZV_LIB_PREFIX "%s...10.5...template_end, ret = %d\n",
                   w.name, identifyRet);
            // Without a template there is nothing to judge by, so the identification's result goes
            // back unchanged.
            return identifyRet;
        }
        if (e != 0) {
            ZV_LOG(ZV_LOG_ERROR, k == 0 ? ZV_LIB_PREFIX "%s...10.2...ZvGetTemplateForEnroll() = %d, error, ret = %d\n"
                                        : ZV_LIB_PREFIX "%s...10.6..ZvGetTemplateForEnroll() = %d, error, ret = %d\n",
                   w.name, e, -3);
            return -3;
        }
    }
    const int32_t g = ZvIsGetRequiredImage(w.first, w.last, c.slideVerifySpeedThreshold);
    // Recorded before the gates, so the outcome of the slide check is kept whichever code is
    // returned below.
    zorva_SetValidImageInfoBuf(2, static_cast<uint8_t>(g));
    // The measures below judge the image in g_fpImageBufReserve2, not the first or last capture,
    // which Load puts into two other buffers.
    const uint8_t* best = g_fp_image_buf->g_fpImageBufReserve2;
    const uint8_t phy = PhyArea(best);
    const FpSensorImageInfo q = Measure(best);
    const int32_t wet = Wet(best, c);
    const int32_t wetThr = static_cast<int32_t>(c.wetPercentThr);
    // 0 means the finger moved slowly enough, so the image itself has to explain the failure:
    // contact area first, then the four gates, and -2 when all of them pass.
    if (g == 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s.11.1..speed < thr, image is ok\n", w.name);
        if (phy <= c.phyAreaThr) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...11.8..area is small, ret = %d\n", w.name, -4);
            return -4;
        }
        const int32_t ret = VerifyGates(w, q, wet, kVerifyLines[1]);
        if (ret != 0) return ret;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...11.7..ret = %d\n", w.name, -2);
        return -2;
    }
    // The finger moved too fast, but an area that is too small still takes precedence and answers
    // -4.
    const int32_t ret = ZvFirstRefusal(w.name,
        {{q.area, c.verifyValidArea, -4,
          ZV_LIB_PREFIX "%s...11.9..area( = %d) low (Thr = %d) , ret = %d\n"}});
    if (ret != 0) return ret;
    // With enough contact area, a poor condition or high wetness is blamed before speed. Wetness
    // above its limit answers -3 when the contact area exceeds phyAreaThr, but -8 when it only
    // equals it.
    if (phy > c.phyAreaThr && (q.cond < c.imageVerifyValidCondScale || wet > wetThr)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s..11.10..speed > thr, BUT all image are wet fingers, ret = %d\n", w.name,
               -3);
        return -3;
    }
    ZV_LIB_LOG(ZV_LOG_ERROR, "%s..11.11..speed > thr, move too fast! ret = %d\n", w.name, -8);
    return -8;
}

bool NotFinger(const uint8_t* image, const ST_ZorvaConfigInfo& c) {
    if (c.identifyNonFingerDetect != 1) return false;
    // The predictor needs somewhere to write its figure; only its return value is used.
    float p = 0.0f;
    return ZvNonFingerFeaturePredict(image, static_cast<uint16_t>(c.cols), static_cast<uint16_t>(c.rows), &p) != 0;
}

// Second form, one capture left.
int32_t JudgeOneDirty(Work& w) {
    const ST_ZorvaConfigInfo& c = *w.c;
    const uint8_t* img = OnlyCapture(w, ZV_LIB_PREFIX "%s...3.3..only one image\n");
    const FpSensorImageInfo q = Measure(img);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..3.4..area = %d, quality = %d, cond = %d\n", w.name, q.area, q.quality, q.cond);
    // NotFingerRefusal takes 0 as a finger, so the bool is turned into 1 or 0, and the value
    // logged for a refusal here is always 1.
    if (NotFingerRefusal(w, NotFinger(img, c) ? 1 : 0) != 0) return -5;
    // Same order as the first form's gates but with the dirty-finger thresholds, and without
    // contact area or wetness.
    const int32_t ret = ZvFirstRefusal(w.name,
        {{q.quality, c.dirtyQualityThr, -3,
          ZV_LIB_PREFIX "%s...3.5..quality( = %d) low (Thr = %d) , ret = %d\n"},
         {q.cond, c.dirtyCondThr, -3,
          ZV_LIB_PREFIX "%s...3.6..cond( = %d) low (Thr = %d) , ret = %d\n"},
         {q.area, c.dirtyAreaThr, -4,
          ZV_LIB_PREFIX "%s...3.7..area( = %d) low (Thr = %d) , ret = %d\n"}});
    return OneCaptureOutcome(w, ret, ZV_LIB_PREFIX "%s...3.8..ret = %d\n");
}

// Second form, two or more captures: dirt, then speed between captures.
int32_t JudgeManyDirty(Work& w, uint8_t n) {
    const ST_ZorvaConfigInfo& c = *w.c;
    // Best value of each measure over all readable captures; apart from the log line they matter
    // only when no capture survives.
    uint8_t maxQuality = 0, maxArea = 0, maxCond = 0;
    for (uint8_t i = 1; i <= n; ++i) {
        if (!Load(w, i)) continue;
        const FpSensorImageInfo q = Measure(g_fp_image_buf->g_fpImageBuf);
        // Strictly below fails here: a capture that equals all three thresholds is kept.
        ZV_LIB_LOG(ZV_LOG_INFO, "%s..4.0..quality = %d, area = %d, cond = %d\n", w.name, q.quality, q.area,
               q.cond);
        // The line names the first threshold the capture fails.
        const char* why = q.quality < c.dirtyQualityThr ? "4.1"
                          : q.cond < c.dirtyCondThr     ? "4.2"
                          : q.area < c.dirtyAreaThr     ? "4.3"
                                                        : nullptr;
        if (why != nullptr) {
            ZV_LIB_LOG(ZV_LOG_INFO, "%s..%s image %d is invalid\n", w.name, why, i);
            zorva_SetEnrollImageInvalid(i);
        }
        // Marked captures count as well, since the maxima must describe a burst in which every
        // capture was refused.
        if (q.quality > maxQuality) maxQuality = q.quality;
        if (q.area > maxArea) maxArea = q.area;
        if (q.cond > maxCond) maxCond = q.cond;
    }
    ZV_LIB_LOG(ZV_LOG_INFO, "%s..4.4..maxQuality = %d, maxValidArea = %d, maxCond = %d\n", w.name, maxQuality,
           maxArea, maxCond);
    zorva_DeleteInvalidEnrollImage();
    n = zorva_GetEnrollImageNum();
    if (n == 0) {
        // Here a maximum equal to its threshold refuses too, unlike the test of the single
        // capture. The maxima can come from different captures: if one failed only on quality and
        // another only on area, all three may lie above their thresholds and the answer is -2.
        const int32_t ret = ZvFirstRefusal(
            w.name, {{maxQuality, c.dirtyQualityThr, -3,
                      ZV_LIB_PREFIX "%s...4.5..maxQuality(= %d) <= thr(= %d), ret = %d\n", ZvRefuse::kAtMost},
                     {maxCond, c.dirtyCondThr, -3, ZV_LIB_PREFIX "%s...4.6..maxCond(= %d) <= thr(= %d), ret = %d\n",
                      ZvRefuse::kAtMost},
                     {maxArea, c.dirtyAreaThr, -4,
                      ZV_LIB_PREFIX "%s...4.7..maxValidArea(= %d) <= thr(= %d), ret = %d\n", ZvRefuse::kAtMost}});
        if (ret != 0) return ret;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...4.8...normal image, ret = %d\n", w.name, -2);
        return -2;
    }
    // One capture gives no pair to measure speed with, so only the non-finger check remains.
    if (n == 1) {
        Load(w, 1);
        if (NotFingerRefusal(w, NotFinger(g_fp_image_buf->g_fpImageBufAlg, c) ? 1 : 0) != 0) return -5;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...5.1..normal image, ret = %d\n", w.name, -2);
        return -2;
    }
    uint8_t* prev = g_fp_image_buf->g_fpImageBuf;
    for (uint8_t i = 1; i < n; ++i) {
        if (!LoadPair(w, i, prev)) continue;
        const int32_t r =
            ZvEnrollSpeedFastJustify(prev, w.image, static_cast<uint16_t>(c.cols), static_cast<uint16_t>(c.rows));
        // Both 1 and 2 count as moving too fast, and the first such pair ends the search.
        if (r == 1 || r == 2) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...5.3..move too fast, ret = %d\n", w.name, -8);
            return -8;
        }
    }
    // Neither dirt nor speed explains the failure.
    return -2;
}

int32_t Judge(Work& w, int32_t identifyRet) {
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...0.1..Identify ret = %d\n", w.name, identifyRet);
    uint8_t n = zorva_GetEnrollImageNum();
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...1.1..image count = %d\n", w.name, n);
    // Shared exit for an empty list. The line is printed as an argument, not as a format, so its
    // text must already contain the -8 that is returned.
    const auto none = [&](const char* line) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s%s", w.name, line);
        NoValidImage();
        return -8;
    };
    if (n == 0) return none("...1.2..zorva_GetListNodeNumber() = 0, error, finger move too fast, ret = -8\n");
    AreaFilter(w, n);
    // Deleting between the passes makes the survivors neighbours. If capture 2 of 4 is dropped,
    // the old captures 1 and 3 become 1 and 2, and RepeatFilter compares them. The count has to be
    // read again after each deletion.
    zorva_DeleteInvalidEnrollImage();
    n = zorva_GetEnrollImageNum();
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...get_img_num = %d\n", w.name, n);
    if (n == 0)
        return none(w.second ? "...1.5..zorva_GetListNodeNumber() = 0, error, finger move too fast, ret = -8\n"
                             : "...1.2..zorva_GetListNodeNumber() = 0, error, finger move too fast, ret = -8\n");
    RepeatFilter(w, n);
    zorva_DeleteInvalidEnrollImage();
    n = zorva_GetEnrollImageNum();
    if (n == 0)
        return none(w.second ? "...3.2..NOT finger image, finger move too fast, ret = -8\n"
                             : "...5.2..NOT finger image, finger move too fast, ret = -8\n");
    // Both forms share the filters above and part only here. Only JudgeMany needs identifyRet, for
    // a template it cannot renew.
    if (w.second) return n == 1 ? JudgeOneDirty(w) : JudgeManyDirty(w, n);
    return n == 1 ? JudgeOne(w) : JudgeMany(w, n, identifyRet);
}

int32_t Analyse(int32_t identifyRet, bool second) {
    Work w{second ? "zorva_GetIdentifyResultInfo_v2" : "zorva_GetIdentifyResultInfo", second, gZorvaConfigInfo, 0};
    // Only the first form stops at a successful identification; the second one analyses the
    // captures even then.
    if (!second && identifyRet == 0) {
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...identify ok, do nothing!\n", w.name);
        return 0;
    }
    // The list reads take a 16-bit size, so 160 x 160 = 25,600 bytes fit but 256 x 256 = 65,536
    // would wrap to 0. Nothing has been taken yet, so this return has nothing to release.
    if (w.c == nullptr || !ZvApiBuffersUsable() || g_fp_image_buf->size > 0xFFFF) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...image buffers not ready, ret = %d\n", w.name, identifyRet);
        return identifyRet;
    }
    const ST_ZorvaConfigInfo& c = *w.c;
    if (second)
        ZV_LIB_LOG(ZV_LOG_INFO, "%s...0.0..dirty quality thr = %d, dirty cond thr = %d, area thr = %d\n",
               w.name, c.dirtyQualityThr, c.dirtyCondThr, c.dirtyAreaThr);
    // Clears the records of an earlier analysis before AreaFilter writes new ones.
    zorva_ClearImageInfoBuf();
    w.bytes = static_cast<uint16_t>(g_fp_image_buf->size);
    int32_t ret;
    // Each block is taken only if the one before it was had, so the first null pointer below tells
    // which step failed.
    w.first = ZvApiNewTemplate();
    w.last = w.first != nullptr ? ZvApiNewTemplate() : nullptr;
    w.image = w.last != nullptr ? zvt::TakeBlock<uint8_t>(w.bytes) : nullptr;
    if (w.first == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_fist = NULL, ret = %d\n", w.name, identifyRet);
        ret = identifyRet;
    } else if (w.last == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...template_end = NULL, ret = %d\n", w.name, identifyRet);
        ret = identifyRet;
    } else if (w.image == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvAlloc image buf error!, ret = %d\n", w.name, identifyRet);
        ret = identifyRet;
    } else {
        ret = Judge(w, identifyRet);
    }
    // Reached after a failed allocation as well as after Judge, so the thresholds in use are
    // recorded in both cases.
    zorva_SetValidImageIndexInfoBuf(static_cast<uint8_t>(c.verifyValidArea), c.imageVerifyQualityScore);
    // Released through the Work because LiteTemplate may have renewed the pointers; after a failed
    // allocation some are still null.
    ZvApiReleaseTemplate(&w.first);
    ZvApiReleaseTemplate(&w.last);
    ZvSafeFree(w.image);
    if (second)
        ZV_LIB_LOG(ZV_LOG_INFO, "%s.5.4..leave, ret = %d\n", w.name, ret);
    else
        ZV_LIB_LOG(ZV_LOG_INFO, "%s.11.11..leave, ret = %d\n", w.name, ret);
    return ret;
}

}  // namespace

extern "C" {

int32_t zorva_GetIdentifyResultInfo(int32_t identifyRet) { return Analyse(identifyRet, false); }

// Here identifyRet is logged and handed back when buffers or templates cannot be had; it does not
// influence the judgement.
int32_t zorva_GetIdentifyResultInfo_v2(int32_t identifyRet) { return Analyse(identifyRet, true); }

}  // extern "C"
