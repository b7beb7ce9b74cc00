#include "templates/extract/zv_extract.h"

#include <cstddef>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_binimg.h"
#include "enhance/zv_enh_column.h"
#include "enhance/zv_enh_localcontrast.h"
#include "enhance/zv_enh_spa.h"
#include "enhance/zv_enh_stretch.h"
#include "quality/zv_segment.h"
#include "templates/extract/zv_extract_prefilter.h"
#include "templates/keypoints/zv_keypoint.h"
#include "templates/store/zv_match_state.h"
#include "templates/extract/zv_tpl_bitmap.h"
#include "toolkit/zv_bilinear.h"
#include "toolkit/zv_scratch.h"
#include "templates/store/zv_work_blocks.h"

namespace {

constexpr uint8_t kMaxKindCount = 255;  // counts are stored in bytes

// Geometry of the current sensor, checked against the sub-template.
struct Geometry {
    int32_t rows = 0;
    int32_t cols = 0;
    size_t n = 0;
};

bool SensorGeometry(Geometry* g) {
    g->rows = gSensorInfor.height;
    g->cols = gSensorInfor.width;
    if (g->rows < 1 || g->cols < 1) return false;
    g->n = static_cast<size_t>(g->rows) * static_cast<size_t>(g->cols);
    // Every working plane is one ZvSafeAlloc block.
    return g->n * sizeof(float) <= 0x7FFFFFFFu;
}

// The sub-template's buffers must be those ZvCreateSubTemplate made for
// this geometry: the mask and bitmap are written in full.
bool FitsGeometry(const ST_SubTemplate* sub, const Geometry& g) {
    return sub->templateBinDiscr != nullptr && sub->templatePixValid != nullptr &&
           static_cast<size_t>(sub->maskBufSize) == g.n / 8 + 1 &&
           static_cast<size_t>(sub->binBufSize) == (g.n / 64) * 8 + 8;
}

// Argument checks of both forms: the image, the sub-template, and a
// sub-template made for the sensor geometry. The old features go first, so
// that no failure leaves them behind.
bool Admit(const uint8_t* image, ST_SubTemplate* out, Geometry* g) {
    if (image == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...pImageBuff = NULL, ret = %d\n", -1);
        return false;
    }
    if (out == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...zorva_template = NULL, ret = %d\n", -1);
        return false;
    }
    ZvDropSubTemplateFeatures(out);
    if (!SensorGeometry(g) || !FitsGeometry(out, *g)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...template size err, ret = %d\n", -1);
        return false;
    }
    return true;
}

// Runs an in-place pre-filter on a copy of the capture and keeps the result
// only when the filter reports success: a filter that fails part-way (or a
// copy that cannot be had) leaves the capture as it was.
template <typename Filter>
void PreFilter(uint8_t* image, const Geometry& g, Filter filter) {
    uint8_t* copy = zvt::TakeBlock<uint8_t>(g.n);
    if (copy == nullptr) return;
    std::memcpy(copy, image, g.n);
    if (filter(copy)) std::memcpy(image, copy, g.n);
    ZvSafeFree(copy);
}

// Background flattening of the capture with the sensor's size.
void SpaFilter(uint8_t* image, const Geometry& g, uint16_t radius) {
    ZvSpaFilterParams.rows = static_cast<uint16_t>(g.rows);
    ZvSpaFilterParams.cols = static_cast<uint16_t>(g.cols);
    ZvSpaFilterParams.radius = radius;
    ZvSpaFilterParams.gain = 0.0f;
    PreFilter(image, g, [](uint8_t* img) { return ZvSpaFilter(img); });
}

ST_Image* NewImage(int32_t rows, int32_t cols) {
    const ST_Size size = {rows, cols};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    if (img != nullptr && img->imageData == nullptr) ZvReleaseImage(&img);
    return img;
}

// Packed rows -> an image's rows at its stride.
void CopyIn(const uint8_t* src, ST_Image* dst) {
    const size_t w = static_cast<size_t>(dst->width);
    for (int32_t y = 0; y < dst->height; ++y)
        std::memcpy(dst->imageData + static_cast<size_t>(y) * dst->widthStep, src + y * w, w);
}

// Rows written packed at the start of an image's buffer move out to its
// stride; the last row first, so nothing is overwritten before it moved.
void SpreadPackedRows(ST_Image* img) {
    const size_t w = static_cast<size_t>(img->width);
    for (int32_t y = img->height - 1; y > 0; --y)
        std::memmove(img->imageData + static_cast<size_t>(y) * img->widthStep, img->imageData + y * w, w);
}

// Working data of one ZvGetTemplate call, released on every path.
struct Work {
    uint8_t* V = nullptr;   // valid-area bits
    uint8_t* P = nullptr;   // bad-pixel bits
    uint8_t* L = nullptr;   // 1 where the capture pixel is <= 250
    uint8_t* M1 = nullptr;  // segmentation masks / mode-4 band-pass and variance
    uint8_t* M2 = nullptr;
    ST_Image* W = nullptr;  // working image: detector and ordinary bitmap
    ST_Image* E = nullptr;  // pre-filtered capture: enhanced bitmap
    ST_Image* S = nullptr;  // mode-4 enlarged image
    ST_Feature* feat1 = nullptr;
    ST_Feature* feat2 = nullptr;
    ~Work() {
        ZvFreeBlocks(V, P, L, M1, M2);
        ZvReleaseImage(&W);
        ZvReleaseImage(&E);
        ZvReleaseImage(&S);
        ZvFreeBlocks(feat1, feat2);
    }
};

// "total cost time" line (time since entry) on every return once the
// working data is being taken.
struct TotalLine {
    ZvCostTimer* entry;
    ~TotalLine() { ZV_LIB_COST_END(entry, "%s...total cost time = %d ms\n", "ZvGetTemplate"); }
};

int32_t Fail(int32_t ret, ST_SubTemplate* sub) {
    ZvDropSubTemplateFeatures(sub);
    return ret;
}

void LogAlgInfor() {
    ZV_LIB_LOG(ZV_LOG_TRACE,
           "ZvGetTemplate...gAlgInfor.intvls = %d, gAlgInfor.sigma = %f, gAlgInfor.contrThr = %f, "
           "gAlgInfor.curvThr = %d\n",
           gAlgInfor.intvls, static_cast<double>(gAlgInfor.sigma), static_cast<double>(gAlgInfor.contrThr),
           gAlgInfor.curvThr);
}

// Runs the detector of the algorithm mode (none above 4); counts in *n0,
// *n1.
void RunDetector(const ST_FeatureParams* params, uint8_t mode, ST_Feature** f1, ST_Feature** f2, uint32_t* n0,
                 uint32_t* n1) {
    ZvCostTimer t;
    ZvCostBegin(&t);
    uint64_t counts = 0;
    if (mode == 1)
        counts = ZvGetMfbFeatures(params, f1, f2);
    else if (mode <= 4)
        counts = ZvGetMfsFeatures(params, f1, f2);
    *n0 = static_cast<uint32_t>(counts & 0xFFFFFFFFu);
    *n1 = static_cast<uint32_t>(counts >> 32);
    ZV_LIB_COST_END(&t, "%s...ZvGetMfsFeatures cost time = %d ms\n", "ZvGetTemplate");
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvGetTemplate...ZvGetMfsFeatures sucess!\n");
}

// Writes the features (at most 255 of each kind: the detector lists the
// strongest first) and the zeroed links. False when the array is missing.
bool StoreFeatures(ST_SubTemplate* sub, const ST_Feature* f1, uint32_t n0, const ST_Feature* f2, uint32_t n1) {
    const uint32_t k0 = n0 < kMaxKindCount ? n0 : kMaxKindCount;
    const uint32_t k1 = n1 < kMaxKindCount ? n1 : kMaxKindCount;
    const int32_t bytes = static_cast<int32_t>((k0 + k1) * sizeof(ST_Feature));
    auto* arr = zvt::TakeBlock<ST_Feature>(static_cast<size_t>(k0) + k1);
    if (arr == nullptr) return false;
    if (k0 > 0) std::memcpy(arr, f1, k0 * sizeof(ST_Feature));
    if (k1 > 0) std::memcpy(arr + k0, f2, k1 * sizeof(ST_Feature));
    sub->pTemplateFeature = arr;
    sub->nFeatureNum[0] = static_cast<uint8_t>(k0);
    sub->nFeatureNum[1] = static_cast<uint8_t>(k1);
    sub->featureTypeNum = 2;
    sub->featBufSize = bytes;
    std::memset(sub->matchCodes, 0, sizeof(sub->matchCodes));
    std::memset(sub->slotTransform, 0, sizeof(sub->slotTransform));
    return true;
}

// The bitmap of the chosen generator into the sub-template's own buffer: the
// enhanced one of E when switched on and E is given, else the small-sensor or
// plain one of W. A refused image leaves no stale bitmap of an earlier
// capture: the buffer is cleared and binWordNum stays 0.
void BuildBitmap(ST_SubTemplate* sub, const ST_Image* W, const ST_Image* E) {
    sub->binWordNum = 0;
    auto* bits = reinterpret_cast<uint64_t*>(sub->templateBinDiscr);
    uint16_t words = 0;
    bool ok = false;
    if (E != nullptr && gSensorInfor.binImageEnhance != 0)
        ok = ZvGenBinImgV2(E, &bits, &words) == 0;
    else if (gSensorInfor.smallSensor != 0)
        ok = ZvGenBinImgSmall(W, &bits, &words) == 0;
    else
        ok = ZvGenBinImg(W, &bits, &words) == 0;
    if (ok)
        sub->binWordNum = words;
    else
        std::memset(sub->templateBinDiscr, 0, static_cast<size_t>(sub->binBufSize));
}

uint8_t DescrVariantSel(uint8_t mode) {
    if (mode == 2 || mode == 4) return 1;
    if (mode == 3) return 2;
    return 0;
}

// The steps of ZvGetTemplate, in their order. A step that answers false
// has logged why; the caller drops the features.

void LogNoMemory() { ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...ZvSafeAlloc = NULL, ret = %d\n", -1); }

// Optional non-linear stretch of the capture (it answers 9 when done).
void Stretch(uint8_t* image, const Geometry& g) {
    ZvCostTimer t;
    ZvCostBegin(&t);
    PreFilter(image, g, [&](uint8_t* img) { return ZvNonLinearStretch_U8(img, g.rows, g.cols, img) == 9; });
    ZV_LIB_COST_END(&t, "%s...ZvNonLinearStretch_U8 cost time = %d ms\n", "ZvGetTemplate");
}

// The valid-area and bad-pixel bit planes and the three working images.
bool TakeWorkBuffers(Work& w, size_t maskBytes, const Geometry& g) {
    w.V = zvt::TakeBlock<uint8_t>(maskBytes);
    w.P = zvt::TakeBlock<uint8_t>(maskBytes);
    if (w.V == nullptr || w.P == nullptr) {
        LogNoMemory();
        return false;
    }
    w.W = NewImage(g.rows, g.cols);
    w.E = NewImage(g.rows, g.cols);
    w.S = NewImage(3 * g.rows / 2, 3 * g.cols / 2);
    if (w.W == nullptr || w.E == nullptr || w.S == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...ZvCreateImage() = NULL, ret = %d\n", -1);
        return false;
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvGetTemplate...templatePixValid sucess!\n");
    return true;
}

// Quality: the caller's rating, or the measure of the chip.
FpSensorImageInfo RateCapture(uint8_t* image, const Geometry& g, const FpSensorImageInfo* given) {
    FpSensorImageInfo q{};
    ZvCostTimer t;
    ZvCostBegin(&t);
    if (given != nullptr)
        q = *given;
    else
        ZvImgQuality(image, static_cast<uint16_t>(g.cols), static_cast<uint16_t>(g.rows), &q.area, &q.quality, &q.cond,
                     &q.contrast, nullptr);
    ZV_LIB_COST_END(&t, "%s...ZvGetImageQualityInter cost time = %d ms\n", "ZvGetTemplate");
    return q;
}

// Pixels at most 250 (not white) are valid to start with: in L and in the
// valid-area bits; their count in *c250.
bool MarkNotWhite(const uint8_t* image, const Geometry& g, Work& w, int64_t* c250) {
    w.L = zvt::TakeBlock<uint8_t>(g.n);
    if (w.L == nullptr) {
        LogNoMemory();
        return false;
    }
    for (size_t i = 0; i < g.n; ++i) {
        if (image[i] <= 250) {
            w.L[i] = 1;
            w.V[i >> 3] = static_cast<uint8_t>(w.V[i >> 3] | (1u << (i & 7u)));
            ++*c250;
        }
    }
    return true;
}

// The sensor's bad pixels, when the setting asks for them.
bool MarkBadPixels(const uint8_t* image, const Geometry& g, Work& w, int32_t maskBytes) {
    if (gSensorInfor.badPixBitRef == 1 && ZvExtractBadPixBits(image, g.rows, g.cols, w.P, maskBytes) != 0) {
        LogNoMemory();
        return false;
    }
    return true;
}

// Segmentation masks of the finger area (mode 4 keeps the capture in M1 for
// its band-pass rule); *A counts pixels in both masks, *B2 in the second.
bool Segment(const uint8_t* image, const Geometry& g, Work& w, uint8_t mode, int64_t* A, int64_t* B2) {
    w.M1 = zvt::TakeBlock<uint8_t>(g.n);
    w.M2 = zvt::TakeBlock<uint8_t>(g.n);
    if (w.M1 == nullptr || w.M2 == nullptr) {
        LogNoMemory();
        return false;
    }
    if (mode == 4) {
        std::memcpy(w.M1, image, g.n);
        return true;
    }
    ZvValidAreaSegment(image, g.rows, g.cols, w.M1, w.M2);
    for (size_t i = 0; i < g.n; ++i) {
        *A += w.M1[i] & w.M2[i];
        *B2 += w.M2[i];
    }
    return true;
}

// The capture's pre-filters: column normalisation (mode 4, first
// extraction only), background flattening and, in mode 4, local contrast.
void PreFilterCapture(uint8_t* image, const Geometry& g, uint8_t mode) {
    if (mode == 4 && gImproveFeatureFlag == 0)
        PreFilter(image, g, [&](uint8_t* img) { return ZvColumnNormalize(img, g.rows, g.cols) == 0; });
    if (gSensorInfor.spaEn == 1) {
        SpaFilter(image, g, mode == 3 ? 4 : 5);
        if (mode == 4)
            PreFilter(image, g, [&](uint8_t* img) { return ZvLocalContrastEnhance(img, g.rows, g.cols) == 0; });
    }
}

// The valid area of the pre-filtered capture: the band-pass rule in mode 4
// (false when it fails), the segmentation rule otherwise.
bool FindValidArea(uint8_t* image, const Geometry& g, Work& w, uint8_t mode, int32_t maskBytes, int64_t c250,
                   int64_t A, int64_t B2) {
    if (mode == 4) return ZvExtractBandPassValidArea(w.M1, w.M2, w.L, g.rows, g.cols, w.V, maskBytes) == 0;
    ZvExtractValidArea(image, g.rows, g.cols, w.L, w.M1, w.M2, c250, A, B2, w.V, maskBytes);
    return true;
}

// The keypoint detector's settings for the mode: mode 4 runs one octave on
// the capture enlarged by 3/2 (coordinates scaled back by 0.667), the others
// two octaves on the doubled image.
ST_FeatureParams DetectorParams(uint8_t* image, const Geometry& g, Work& w, uint8_t mode, const FpSensorImageInfo& q) {
    ST_FeatureParams params{};
    params.intvls = gAlgInfor.intvls;
    params.sigma = gAlgInfor.sigma;
    params.contrThr = gAlgInfor.contrThr;
    params.curvThr = gAlgInfor.curvThr;
    params.imgDbl = mode == 4 ? 0 : 1;
    params.descrWidth = 4;
    params.descrBins = 8;
    params.img = w.W;
    params.octvs = mode == 4 ? 1 : 2;
    params.areaPercent = q.area;
    params.validFlg = w.V;
    params.badPixValidBitRefEn = w.P;
    params.descrVariantSel = DescrVariantSel(mode);
    params.algoMode = mode;
    params.sensorColsLow = static_cast<uint8_t>(g.cols & 0xFF);
    params.smallMode = mode == 4 ? 1 : 0;
    params.coordScale = mode == 4 ? 0.667f : 1.0f;
    if (mode == 4) {
        // The capture equals W's pixels; the enlarged image is written
        // packed and moved out to its stride.
        ZvResizeU8Bilinear(image, g.rows, g.cols, w.S->imageData, w.S->height, w.S->width);
        SpreadPackedRows(w.S);
        params.img = w.S;
    }
    return params;
}

// Detects the keypoints and stores them with the valid area and the
// capture's figures in the sub-template: 0, -3 when nothing was found, -1
// when the features cannot be stored.
int32_t DetectAndStore(const ST_FeatureParams& params, uint8_t mode, Work& w, ST_SubTemplate* out, size_t maskBytes,
                       const FpSensorImageInfo& q) {
    uint32_t n0 = 0;
    uint32_t n1 = 0;
    RunDetector(&params, mode, &w.feat1, &w.feat2, &n0, &n1);
    gFeatureMaxNum = static_cast<int32_t>(n0);
    gFeatureMinNum = static_cast<int32_t>(n1);
    if (w.feat1 == nullptr && w.feat2 == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d\n",
               -3);
        return -3;
    }
    if (!StoreFeatures(out, w.feat1, w.feat1 != nullptr ? n0 : 0, w.feat2, w.feat2 != nullptr ? n1 : 0)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...zorvaTemplate->pTemplateFeature == NULL, ret = %d\n",
               -1);
        return -1;
    }
    std::memcpy(out->templatePixValid, w.V, maskBytes);
    out->templateArea = q.area;
    out->templateQuality = q.quality;
    out->templateCondition = q.cond;
    out->templateContrast = q.contrast;
    ZV_LIB_LOG(ZV_LOG_INFO, "ZvGetTemplate...Area = %d, Quality = %d, Condition = %d\n", q.area,
           q.quality, q.cond);
    return 0;
}

}  // namespace

extern "C" {

int32_t ZvGetTemplate(uint8_t* image, ST_SubTemplate* out, const FpSensorImageInfo* given) {
    ZvCostTimer entry;
    ZvCostBegin(&entry);
    Geometry g;
    if (!Admit(image, out, &g)) return -1;
    const uint8_t mode = gSensorInfor.algoMode;
    if (gSensorInfor.imageStretchEn == 1) Stretch(image, g);

    TotalLine total{&entry};
    Work w;
    const auto maskBytes = static_cast<size_t>(out->maskBufSize);
    if (!TakeWorkBuffers(w, maskBytes, g)) return Fail(-1, out);
    const FpSensorImageInfo q = RateCapture(image, g, given);
    int64_t c250 = 0;
    if (!MarkNotWhite(image, g, w, &c250)) return Fail(-1, out);
    if (!MarkBadPixels(image, g, w, out->maskBufSize)) return Fail(-1, out);
    int64_t A = 0;
    int64_t B2 = 0;
    if (!Segment(image, g, w, mode, &A, &B2)) return Fail(-1, out);
    PreFilterCapture(image, g, mode);
    CopyIn(image, w.E);
    if (!FindValidArea(image, g, w, mode, out->maskBufSize, c250, A, B2)) return Fail(-2, out);
    if (gZorvaTempupdateInfor != nullptr) gZorvaTempupdateInfor->imageArea = q.area;

    CopyIn(image, w.W);
    LogAlgInfor();
    const ST_FeatureParams params = DetectorParams(image, g, w, mode, q);
    const int32_t stored = DetectAndStore(params, mode, w, out, maskBytes, q);
    if (stored != 0) return Fail(stored, out);

    if (mode == 4) ZvExtractDenoiseWorking(w.W);
    ZvCostTimer t;
    ZvCostBegin(&t);
    BuildBitmap(out, w.W, w.E);
    ZV_LIB_COST_END(&t, "%s...ZvGenBinImg cost time = %d ms\n", "ZvGetTemplate");
    return 0;
}

int32_t ZvGetTemplateLite(uint8_t* image, ST_SubTemplate* out) {
    Geometry g;
    if (!Admit(image, out, &g)) return -1;
    const uint8_t mode = gSensorInfor.algoMode;
    if (gSensorInfor.spaEn == 1) SpaFilter(image, g, 5);
    Work w;
    w.W = NewImage(g.rows, g.cols);
    if (w.W == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...ZvCreateImage() = NULL, ret = %d\n", -1);
        return Fail(-1, out);
    }
    CopyIn(image, w.W);
    LogAlgInfor();

    // Looser detector settings for this one call.
    const uint16_t savedCap = gMaxFeatureNum;
    const uint8_t savedValid = gValidBitRef;
    const uint8_t savedBadPix = gBadPixBitRef;
    gMaxFeatureNum = 50;
    gValidBitRef = 0;
    gBadPixBitRef = 0;

    ST_FeatureParams params{};
    params.intvls = gAlgInfor.intvls;
    params.sigma = gAlgInfor.sigma;
    params.contrThr = 0.04f;
    params.curvThr = 15;
    params.imgDbl = 1;
    params.descrWidth = 4;
    params.descrBins = 8;
    params.img = w.W;
    params.octvs = 1;
    params.areaPercent = 50;
    params.descrVariantSel = (mode == 2 || mode == 3 || mode == 4) ? 1 : 0;
    params.algoMode = mode;
    params.sensorColsLow = static_cast<uint8_t>(g.cols & 0xFF);
    params.coordScale = 1.0f;

    ZvCostTimer t;
    ZvCostBegin(&t);
    uint64_t counts = 0;
    if (mode == 1)
        counts = ZvGetMfbFeatures(&params, &w.feat1, &w.feat2);
    else if (mode <= 4)
        counts = ZvGetMfsFeatures(&params, &w.feat1, &w.feat2);

    if (savedCap <= 300) {
        gMaxFeatureNum = savedCap;
    } else {
        ZV_LIB_LOG(ZV_LOG_ERROR, "The maximum feature num of setting is too large!\n");
    }
    gBadPixBitRef = savedBadPix;
    gValidBitRef = savedValid != 0 ? 1 : 0;
    ZV_LIB_COST_END(&t, "%s...ZvGetMfsFeatures cost time = %d ms\n", "ZvGetTemplate");
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvGetTemplate...ZvGetMfsFeatures sucess!\n");

    if (w.feat1 == nullptr && w.feat2 == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d\n",
               -1);
        return Fail(-1, out);
    }
    const auto n0 = static_cast<uint32_t>(counts & 0xFFFFFFFFu);
    const auto n1 = static_cast<uint32_t>(counts >> 32);
    if (!StoreFeatures(out, w.feat1, w.feat1 != nullptr ? n0 : 0, w.feat2, w.feat2 != nullptr ? n1 : 0)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetTemplate...zorvaTemplate->pTemplateFeature == NULL, ret = %d\n",
               -1);
        return Fail(-1, out);
    }
    // No valid-area step here: the whole frame counts as finger, as it did
    // for the detector. The verifier weighs the bitmaps only where both masks
    // are set, so a mask left empty made every lite pair score 0 without
    // recall, and the collecting enrolments' overlap check never fired.
    std::memset(out->templatePixValid, 0, static_cast<size_t>(out->maskBufSize));
    std::memset(out->templatePixValid, 0xFF, g.n / 8);
    if (g.n % 8 != 0) out->templatePixValid[g.n / 8] = static_cast<uint8_t>((1u << (g.n % 8)) - 1u);
    BuildBitmap(out, w.W, nullptr);
    return 0;
}

}  // extern "C"
