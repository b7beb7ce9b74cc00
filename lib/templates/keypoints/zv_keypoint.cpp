#include "templates/keypoints/zv_keypoint.h"

#include <algorithm>
#include <cmath>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/keypoints/zv_kp_descr.h"
#include "templates/keypoints/zv_kp_extrema.h"
#include "templates/keypoints/zv_kp_orient.h"
#include "templates/keypoints/zv_kp_pyramid.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr int32_t kFirstCap = 262;        // candidates kept before the orientation step
constexpr int32_t kFirstCapSmall = 160;
constexpr float kFirstCapPattern = 262.5f;  // the pattern driver drops one above this
constexpr uint16_t kSmallFinalCap = 170;
constexpr uint8_t kSmallSmoothMode = 16;
constexpr uint8_t kSmoothMode56 = 0;
constexpr uint8_t kSmoothModeDefault = 4;
// Orientation and descriptor weights exist for intervals 1..3; the pattern
// descriptor samples Gaussian level 4, which needs at least 2 intervals.
constexpr int32_t kMaxDriverIntvls = 3;

enum class Kind { Histogram, Pattern };

// Everything one driver call holds; released on every path.
struct Run {
    ST_Image*** gaussPyr = nullptr;
    ST_Image*** dogPyr = nullptr;
    int32_t octvs = 0;
    int32_t intvls = 0;
    ST_MemStorage* storage1 = nullptr;  // features
    ST_MemStorage* storage2 = nullptr;  // oriList
    ST_MemStorage* storage3 = nullptr;  // maxList
    ST_MemStorage* storage4 = nullptr;  // minList
    ST_Seq* features = nullptr;
    ST_Seq* oriList = nullptr;
    ST_Seq* maxList = nullptr;
    ST_Seq* minList = nullptr;
    ST_KeyPoint* scratch = nullptr;
};

// Detection records still held by a sequence go before its storage.
void DropStorage(ST_MemStorage** storage, ST_Seq** seq) {
    if (*seq != nullptr) ZvReleaseKeyPointData(*seq);
    *seq = nullptr;
    ZvReleaseMemStorage(storage);
}

void Release(Run& run, const char* who) {
    if (run.gaussPyr != nullptr) ZvReleasePyr(&run.gaussPyr, run.octvs, run.intvls + 3);
    if (run.dogPyr != nullptr) ZvReleasePyr(&run.dogPyr, run.octvs, run.intvls + 3);
    DropStorage(&run.storage3, &run.maxList);
    ZV_LIB_LOG(ZV_LOG_TRACE, "%s...ZvReleaseMemStorage(&storage1)\n", who);
    DropStorage(&run.storage4, &run.minList);
    DropStorage(&run.storage1, &run.features);
    DropStorage(&run.storage2, &run.oriList);
    if (run.scratch != nullptr) ZvSafeFree(run.scratch->ddata);
    ZvSafeFree(run.scratch);
    run.scratch = nullptr;
}

// A new storage with a keypoint sequence in it; false when either failed.
bool NewList(ST_MemStorage** storage, ST_Seq** seq) {
    *storage = ZvCreateMemStorage(0);
    *seq = *storage != nullptr ? ZvCreateKeyPointSeq(*storage) : nullptr;
    return *seq != nullptr;
}

// Pushes the scratch keypoint; a push that fails drops its detection record.
void PushOrDrop(ST_Seq* seq, ST_KeyPoint* kp) {
    if (ZvSeqPush(seq, kp) == nullptr) ZvSafeFree(kp->ddata);
    kp->ddata = nullptr;
}

// Array of one list's features; NULL stays NULL (its half of the result is 0).
uint32_t Describe(Run& run, ST_Seq* list, ST_Feature** out, Kind kind, const ST_FeatureParams* p, bool small) {
    const int32_t count = list->total;
    *out = zvt::TakeBlock<ST_Feature>(static_cast<size_t>(count));
    if (*out == nullptr) return 0;
    if (kind == Kind::Pattern) {
        ZvComputePatternDescriptors(list, *out, run.gaussPyr);
    } else {
        ZvComputeDescriptors(list, *out, run.gaussPyr, run.dogPyr, p->descrWidth, p->descrBins);
        if (small) {
            for (int32_t i = 0; i < count; ++i) {
                (*out)[i].x *= p->coordScale;
                (*out)[i].y *= p->coordScale;
            }
        }
    }
    return static_cast<uint32_t>(count);
}

// Step 1: the parameters, the outputs and the masks the settings ask for;
// the smoothing mode and descriptor variant of this extraction are set.
bool AdmitExtraction(const ST_FeatureParams* p, ST_Feature** feat1, ST_Feature** feat2, bool pattern, bool* small,
                     const char* who) {
    if (p != nullptr)
        ZV_LOG(pattern ? ZV_LOG_TRACE : ZV_LOG_DEBUG,
               ZV_LIB_PREFIX "%s...sigma = %f, intvls = %d, contrThr = %f, curvThr = %d\n", who,
               static_cast<double>(p->sigma), p->intvls, static_cast<double>(p->contrThr), p->curvThr);
    if (p == nullptr || p->img == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...img == NULL\n", who);
        return false;
    }
    if (feat1 == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...feat1 == NULL\n", who);
        return false;
    }
    if (feat2 == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...feat2 == NULL\n", who);
        return false;
    }
    if (p->intvls < (pattern ? 2 : 1) || p->intvls > kMaxDriverIntvls) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...intvls = %d out of range\n", who, p->intvls);
        return false;
    }
    const ST_Image* img = p->img;
    *small = !pattern && p->smallMode != 0;
    if (*small)
        gSensorInfor.smoothMode = kSmallSmoothMode;
    else
        gSensorInfor.smoothMode = (img->width == 56 && img->height == 56) ? kSmoothMode56 : kSmoothModeDefault;
    if (!pattern) {
        if (p->descrVariantSel == 1) gSensorInfor.descriptorVariant = 0;
        if (p->descrVariantSel == 2) gSensorInfor.descriptorVariant = 1;
    }
    if (gValidBitRef == 1 && p->validFlg == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...validFlg == NULL\n", who);
        return false;
    }
    if (gBadPixBitRef == 1 && p->badPixValidBitRefEn == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...badPixValidBitRefEn == NULL\n", who);
        return false;
    }
    return true;
}

// Step 2: the scale space, the Gaussian and difference pyramids. Without
// the base image nothing was taken (*nothingTaken): there is nothing to
// release.
bool BuildPyramids(Run& run, const ST_FeatureParams* p, const char* who, bool* nothingTaken) {
    ZvCostTimer t;
    ZvCostBegin(&t);
    ST_Image* base = ZvCreateInitImg(p->img, p->imgDbl);
    ZV_LIB_COST_END(&t, "%s...ZvCreateInitImg cost time = %d ms\n", who);
    *nothingTaken = base == nullptr;
    if (base == nullptr) return false;
    ZvCostBegin(&t);
    run.gaussPyr = ZvBuildGaussPyr(base, run.octvs, run.intvls);
    ZV_LIB_COST_END(&t, "%s...ZvBuildGaussPyr cost time = %d ms\n", who);
    ZvReleaseImage(&base);
    if (run.gaussPyr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvBuildGaussPyr return gaussPyr==NULL\n", who);
        return false;
    }
    ZvCostBegin(&t);
    run.dogPyr = ZvBuildDogPyr(run.gaussPyr, run.octvs, run.intvls);
    ZV_LIB_COST_END(&t, "%s...ZvBuildDogPyr cost time = %d ms\n", who);
    if (run.dogPyr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvBuildDogPyr return dogPyr==NULL\n", who);
        return false;
    }
    return true;
}

// Step 3: the scale-space extrema, sorted and capped, with their scales
// (halved back for a doubled image) and without the pixels the masks
// exclude; the difference pyramid becomes the gradient cache.
bool FindCandidates(Run& run, const ST_FeatureParams* p, bool pattern, bool small, const char* who) {
    ZvCostTimer t;
    ZvCostBegin(&t);
    run.storage1 = ZvCreateMemStorage(0);
    ZV_COST_END(&t, pattern ? ZV_LIB_PREFIX "%s...ZvCreateMemStorage x 2 cost time = %d ms\n"
                            : ZV_LIB_PREFIX "%s...ZvCreateMemStorage cost time = %d ms\n", who);
    if (run.storage1 == nullptr) return false;
    ZvCostBegin(&t);
    const int32_t found = ZvScaleSpaceExtrema(run.dogPyr, run.octvs, run.intvls, p->contrThr, p->curvThr,
                                              &run.features, run.storage1);
    ZV_LIB_COST_END(&t, "%s...ZvScaleSpaceExtrema cost time = %d ms\n", who);
    // The pops and pushes below all go through one scratch record.
    if (found == 0) run.scratch = zvt::TakeBlock<ST_KeyPoint>(1);
    if (found != 0 || run.scratch == nullptr) return false;

    ZvSeqSort(run.features, ZvFeatureCmp, nullptr);
    ZvCapCandidates(run.features, run.scratch, pattern ? 1 : 0, small ? 1 : 0);

    ZvCostBegin(&t);
    ZvCalcFeatureScales(run.features, p->sigma, run.intvls);
    ZV_COST_END(&t, pattern ? ZV_LIB_PREFIX "%s...ZvCalcFeatureScales x 2 cost time = %d ms\n"
                            : ZV_LIB_PREFIX "%s...ZvCalcFeatureScales cost time = %d ms\n", who);
    if (p->imgDbl != 0) ZvAdjustForImgDbl(run.features);
    // From here on the difference pyramid is the gradient cache.
    ZvClearDogPyr(run.dogPyr, run.octvs, run.intvls);

    const ST_Image* img = p->img;
    const auto h = static_cast<uint16_t>(img->height), w = static_cast<uint16_t>(img->width);
    if (gValidBitRef != 0 && p->areaPercent < 100 && !small) ZvInValidPixelSet(run.features, p->validFlg, h, w);
    if (gBadPixBitRef == 1 && !small) ZvInValidPixelSet(run.features, p->badPixValidBitRefEn, h, w);
    return true;
}

// Step 4: orientations (extra ones after the primaries, strongest first),
// then the strongest keypoints up to the cap split into maxima and minima.
// False when the lists cannot be made or nothing is left.
bool OrientAndSplit(Run& run, bool pattern, bool small, const char* who) {
    if (!NewList(&run.storage2, &run.oriList)) return false;
    const int32_t cap = small ? kSmallFinalCap : gMaxFeatureNum;
    // Only the first `cap` keypoints are kept, and every extra orientation
    // would follow all of them: when the candidates alone fill the cap, the
    // rest need no histogram and no copy is made.
    const bool leading = run.features->total >= cap;
    int32_t copies = 0;  // leading: the copies the full pass makes, up to 2
    ZvCostTimer t;
    ZvCostBegin(&t);
    if (leading)
        copies = ZvCalcLeadingFeatureOris(run.features, cap, run.gaussPyr, run.dogPyr, pattern ? 1 : 0);
    else if (pattern)
        ZvCalcBriskFeatureOris(run.features, run.oriList, run.gaussPyr, run.dogPyr);
    else
        ZvCalcMfsFeatureOris(run.features, run.oriList, run.gaussPyr, run.dogPyr);
    ZV_COST_END(&t, pattern ? ZV_LIB_PREFIX "%s...ZvCalcMfsFeatureOris x 2 cost time = %d ms\n"
                            : ZV_LIB_PREFIX "%s...ZvCalcMfsFeatureOris cost time = %d ms\n", who);
    const int32_t total = run.features->total + run.oriList->total;

    const bool listsMade = NewList(&run.storage3, &run.maxList) && NewList(&run.storage4, &run.minList);
    if (!listsMade || total < 1) return false;

    // Extra orientations follow the primaries, strongest first. The sort
    // says when it has fewer than two to sort; without copies it is asked
    // only when the full pass would have had fewer, so the log is the same.
    if (!leading || copies < 2) ZvSeqSort(run.oriList, ZvFeatureCmp, nullptr);
    while (run.oriList->total > 0) {
        ZvSeqPopFront(run.oriList, run.scratch);
        PushOrDrop(run.features, run.scratch);
    }
    DropStorage(&run.storage2, &run.oriList);

    if (small) gMaxFeatureNum = kSmallFinalCap;  // stays for later calls
    const int32_t n = std::min({total, cap, run.features->total});
    for (int32_t k = 0; k < n; ++k) {
        ZvSeqPopFront(run.features, run.scratch);
        PushOrDrop(run.scratch->type != 0 ? run.maxList : run.minList, run.scratch);
    }
    ZvReleaseKeyPointData(run.features);
    ZvSafeFree(run.scratch);
    run.scratch = nullptr;
    return true;
}

// The keypoints of one image: admit, pyramids, candidates, orientations
// and the split, then the descriptors of the maxima (low word of the
// answer: their count) and of the minima (high word).
uint64_t Extract(const ST_FeatureParams* p, ST_Feature** feat1, ST_Feature** feat2, Kind kind) {
    const bool pattern = kind == Kind::Pattern;
    const char* who = pattern ? "ZvGetMfbFeatures" : "ZvGetMfsFeatures";
    bool small = false;
    if (!AdmitExtraction(p, feat1, feat2, pattern, &small, who)) return 0;

    Run run;
    run.octvs = p->octvs;
    run.intvls = p->intvls;
    bool nothingTaken = false;
    if (!BuildPyramids(run, p, who, &nothingTaken)) {
        if (!nothingTaken) Release(run, who);
        return 0;
    }
    if (!FindCandidates(run, p, pattern, small, who) || !OrientAndSplit(run, pattern, small, who)) {
        Release(run, who);
        return 0;
    }

    uint64_t result = 0;
    ZvCostTimer t;
    ZvCostBegin(&t);
    const Kind descr = pattern ? Kind::Pattern : Kind::Histogram;
    result |= Describe(run, run.maxList, feat1, descr, p, small);
    result |= static_cast<uint64_t>(Describe(run, run.minList, feat2, descr, p, small)) << 32;
    ZV_LIB_COST_END(&t, "%s...ZvComputeDescriptors x 2 cost time = %d ms\n", who);

    if (pattern) {
        if (run.gaussPyr != nullptr) ZvReleasePyr(&run.gaussPyr, run.octvs, run.intvls + 3);
        if (run.dogPyr != nullptr) ZvReleasePyr(&run.dogPyr, run.octvs, run.intvls + 3);
        ZV_LIB_COST_END(&t, "%s...extremumNum.nMinExtremum cost time = %d ms\n", who);
        ZV_LIB_LOG(ZV_LOG_TRACE, "%s...n2\n", who);
    }
    Release(run, who);
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...nMaxExtremum = %d, nMinExtremum = %d\n", who,
           static_cast<int32_t>(result & 0xFFFFFFFFu), static_cast<int32_t>(result >> 32));
    return result;
}

}  // namespace

extern "C" {

void ZvInitFeatureParams(ST_FeatureParams* params, ST_Image* img) {
    if (params == nullptr) return;
    *params = ST_FeatureParams{};
    params->intvls = gAlgInfor.intvls;
    params->sigma = gAlgInfor.sigma;
    params->contrThr = gAlgInfor.contrThr;
    params->curvThr = gAlgInfor.curvThr;
    params->imgDbl = 1;
    params->descrWidth = 4;
    params->descrBins = 8;
    params->img = img;
    params->octvs = 2;
    params->areaPercent = 100;
    params->coordScale = 1.0f;
}

uint64_t ZvGetMfsFeatures(const ST_FeatureParams* params, ST_Feature** feat1, ST_Feature** feat2) {
    return Extract(params, feat1, feat2, Kind::Histogram);
}

uint64_t ZvGetMfbFeatures(const ST_FeatureParams* params, ST_Feature** feat1, ST_Feature** feat2) {
    return Extract(params, feat1, feat2, Kind::Pattern);
}

void ZvInValidPixelSet(ST_Seq* features, const uint8_t* mask, uint16_t height, uint16_t width) {
    if (features == nullptr || mask == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInValidPixelSet...features == NULL\n");
        return;
    }
    const int32_t n = features->total;
    for (int32_t k = 0; k < n; ++k) {
        ST_KeyPoint kp;
        ZvSeqPopFront(features, &kp);
        bool keep = false;
        // Only the row above and the column left of the truncated position
        // decide; coordinates far outside any image never do.
        if (std::fabs(kp.x) < 1.0e6f && std::fabs(kp.y) < 1.0e6f) {
            const auto r0 = static_cast<int32_t>(kp.y - 1.0f);
            const auto c0 = static_cast<int32_t>(kp.x - 1.0f);
            for (int32_t c = c0; static_cast<float>(c) < kp.x + 1.0f; ++c) {
                if (r0 < 0 || r0 >= height || c < 0 || c >= width) continue;
                const size_t bit = static_cast<size_t>(r0) * width + static_cast<size_t>(c);
                keep = ((mask[bit >> 3] >> (bit & 7)) & 1) != 0;
                break;
            }
        }
        if (keep)
            PushOrDrop(features, &kp);
        else
            ZvSafeFree(kp.ddata);
    }
}

void ZvCapCandidates(ST_Seq* features, ST_KeyPoint* scratch, int32_t pattern, int32_t small) {
    if (features == nullptr || scratch == nullptr) return;
    if (pattern != 0) {
        if (static_cast<float>(features->total) > kFirstCapPattern) {
            ZvSeqPop(features, scratch);
            ZvSafeFree(scratch->ddata);
            scratch->ddata = nullptr;
        }
        return;
    }
    const int32_t cap = small != 0 ? kFirstCapSmall : kFirstCap;
    while (features->total > cap) {
        ZvSeqPop(features, scratch);
        ZvSafeFree(scratch->ddata);
        scratch->ddata = nullptr;
    }
}

void ZvCalcFeatureScales(ST_Seq* features, float sigma, int32_t intvls) {
    if (features == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCalcFeatureScales...features == NULL\n");
        return;
    }
    for (int32_t k = 0; k < features->total; ++k) {
        auto* kp = reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(features, k));
        if (kp == nullptr || kp->ddata == nullptr) continue;
        kp->ddata->scl = sigma * std::pow(2.0f, static_cast<float>(kp->ddata->intv) / static_cast<float>(intvls));
    }
}

void ZvAdjustForImgDbl(ST_Seq* features) {
    if (features == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvAdjustForImgDbl...features == NULL\n");
        return;
    }
    for (int32_t k = 0; k < features->total; ++k) {
        auto* kp = reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(features, k));
        if (kp == nullptr) continue;
        kp->x /= 2.0f;
        kp->y /= 2.0f;
    }
}

}  // extern "C"
