#include "templates/match/zv_cross_check.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_contour.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_rigidfit16.h"
#include "templates/match/zv_verify.h"
#include "templates/match/zv_transform.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

void FreeCopy(ST_SubTemplate** t) {
    if (*t != nullptr) ZvDestroySubTemplate(*t);
    *t = nullptr;
}

bool MaskBit(const uint8_t* mask, uint32_t p) { return ((mask[p / 8u] >> (p % 8u)) & 1u) != 0; }

}  // namespace

extern "C" {

ST_SubTemplate* ZvSafeAllocTemplateForCopy(void) {
    auto* t = zvt::TakeBlock<ST_SubTemplate>(1);
    if (t == nullptr) return nullptr;
    if (ZvInitSubTemplate(t) != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvSafeAlloc() == NULL\n", "ZvSafeAllocTemplateForCopy");
        ZvDestroySubTemplate(t);
        return nullptr;
    }
    t->nFeatureNum[0] = 0;
    t->nFeatureNum[1] = 0;
    static_assert(sizeof(ST_Feature) == ZV_FEATURE_SIZE, "a stored feature is one record");
    t->pTemplateFeature = zvt::TakeBlock<ST_Feature>(ZV_CROSS_COPY_FEATURES);
    if (t->pTemplateFeature == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvSafeAlloc() == NULL\n", "ZvSafeAllocTemplateForCopy");
        ZvDestroySubTemplate(t);
        return nullptr;
    }
    t->featBufSize = ZV_CROSS_COPY_FEATURE_BYTES;
    return t;
}

int32_t ZvInitCrossTemplate(const ST_SubTemplate* src, const ST_HMatrix* H, int32_t cols, int32_t rows,
                            ST_SubTemplate* dst) {
    if (src == nullptr || H == nullptr || dst == nullptr || src->pTemplateFeature == nullptr ||
        dst->pTemplateFeature == nullptr) {
        return -1;
    }
    const float* m = H->m;
    const int32_t mx = std::fabs(static_cast<double>(m[0])) > 0.2 ? static_cast<int32_t>(5.0f / std::fabs(m[0])) : 5;
    const int32_t my = std::fabs(static_cast<double>(m[1])) > 0.2 ? static_cast<int32_t>(5.0f / std::fabs(m[1])) : 5;
    // Every field but the buffers; the copy keeps its own buffer sizes, which
    // are what its buffers really hold.
    ST_Feature* const feats = dst->pTemplateFeature;
    uint8_t* const bin = dst->templateBinDiscr;
    uint8_t* const mask = dst->templatePixValid;
    const int32_t featSize = dst->featBufSize;
    const int32_t binSize = dst->binBufSize;
    const int32_t maskSize = dst->maskBufSize;
    *dst = *src;
    dst->pTemplateFeature = feats;
    dst->templateBinDiscr = bin;
    dst->templatePixValid = mask;
    dst->featBufSize = featSize;
    dst->binBufSize = binSize;
    dst->maskBufSize = maskSize;
    if (bin != nullptr && src->templateBinDiscr != nullptr) {
        std::memcpy(bin, src->templateBinDiscr, static_cast<size_t>(src->binBufSize < binSize ? src->binBufSize : binSize));
    }
    if (mask != nullptr && src->templatePixValid != nullptr) {
        std::memcpy(mask, src->templatePixValid,
                    static_cast<size_t>(src->maskBufSize < maskSize ? src->maskBufSize : maskSize));
    }
    const int32_t capacity = featSize / ZV_FEATURE_SIZE < ZV_CROSS_COPY_FEATURES ? featSize / ZV_FEATURE_SIZE
                                                                                  : ZV_CROSS_COPY_FEATURES;
    const float left = static_cast<float>(-mx), right = static_cast<float>(cols + mx);
    const float top = static_cast<float>(-my), bottom = static_cast<float>(rows + my);
    int32_t kept = 0;
    int32_t base = 0;
    for (int g = 0; g < 2; ++g) {
        int32_t keptGroup = 0;
        for (int32_t k = 0; k < src->nFeatureNum[g]; ++k) {
            const ST_Feature& f = src->pTemplateFeature[base + k];
            const float x = m[0] * f.x + m[1] * f.y + m[2];
            const float y = m[3] * f.x + m[4] * f.y + m[5];
            if (!(x >= left && x <= right && y >= top && y < bottom)) continue;
            if (kept >= capacity) {
                ZV_LIB_LOG(ZV_LOG_ERROR, "%s...leak out of range\n", "ZvInitCrossTemplate");
                continue;
            }
            feats[kept++] = f;
            ++keptGroup;
        }
        dst->nFeatureNum[g] = static_cast<uint8_t>(keptGroup);
        base += src->nFeatureNum[g];
    }
    return 0;
}

int32_t ZvCountMaskInFrame(const uint8_t* mask, int32_t cols, int32_t rows, const ST_HMatrix* H) {
    if (mask == nullptr || H == nullptr || cols <= 0 || rows <= 0) return -1;
    const int64_t a = static_cast<int64_t>(H->m[0] * 65536.0f);
    const int64_t b = static_cast<int64_t>(H->m[1] * 65536.0f);
    const int64_t tx = static_cast<int64_t>(H->m[2] * 65536.0f);
    const int64_t ty = static_cast<int64_t>(H->m[5] * 65536.0f);
    uint16_t count = 0;
    for (int32_t j = 0; j < rows; ++j) {
        for (int32_t i = 0; i < cols; ++i) {
            // Products in 64 bits: positions far outside the frame must not
            // wrap back into it.
            const int64_t X = (a * i + b * j + tx) >> 16;
            const int64_t Y = (a * j - b * i + ty) >> 16;
            if (X < -3 || X > cols + 3 || Y < -3 || Y > rows + 3) continue;
            const uint32_t p = static_cast<uint32_t>(j) * static_cast<uint32_t>(cols) + static_cast<uint32_t>(i);
            if (MaskBit(mask, p) && count < UINT16_MAX) ++count;  // saturates instead of wrapping
        }
    }
    return count;
}

int32_t ZvFilterFeaturesInFrame(ST_SubTemplate* sub, int32_t cols, int32_t rows, const ST_HMatrix* H) {
    if (sub == nullptr || H == nullptr) return -1;
    if (sub->pTemplateFeature == nullptr) return 0;
    const float* m = H->m;
    int32_t write = 0;
    int32_t read = 0;
    for (int g = 0; g < 2; ++g) {
        int32_t keptGroup = 0;
        const int32_t n = sub->nFeatureNum[g];
        for (int32_t k = 0; k < n; ++k, ++read) {
            const ST_Feature f = sub->pTemplateFeature[read];
            const float x = m[0] * f.x + m[1] * f.y + m[2];
            const float y = m[3] * f.x + m[4] * f.y + m[5];
            if (x > -5.0f && x < static_cast<float>(cols + 5) && y > -5.0f && y < static_cast<float>(rows + 5)) {
                sub->pTemplateFeature[write++] = f;
                ++keptGroup;
            }
        }
        sub->nFeatureNum[g] = static_cast<uint8_t>(keptGroup);
    }
    return 0;
}

float ZvTransformAgreementRatio(const ST_HMatrix* Ha, const ST_HMatrix* Hb, int32_t rows, int32_t cols) {
    if (Ha == nullptr || Hb == nullptr) return -1.0f;
    const float* a = Ha->m;
    const float* b = Hb->m;
    const float m0 = a[0] * b[0] + a[1] * b[1];
    const float m1 = a[0] * b[3] + a[1] * b[4];
    const float M[6] = {m0, m1, a[2] - (m1 * b[5] + m0 * b[2]), -m1, m0, a[5] - (m0 * b[5] - m1 * b[2])};
    const float pixels = static_cast<float>(rows) * static_cast<float>(cols);
    if (pixels <= 0.0f) return 0.0f;
    return ZvFrameOverlapArea(M, cols, rows) / pixels;
}

ST_SubTemplate* ZvCloneSubTemplate(const ST_SubTemplate* src) {
    if (src == nullptr) return nullptr;
    ST_SubTemplate* t = ZvCreateSubTemplate();
    if (t == nullptr) return nullptr;
    if (ZvSubTemplateCopy(t, src) != 0) {
        ZvDestroySubTemplate(t);
        return nullptr;
    }
    return t;
}

}  // extern "C"

namespace {

// What the cross check of one accepted pair carries from candidate to
// candidate: the overlap contour of the accepted pair (A) and its area, the
// candidate's contour (B) and the intersection (C), and two scratch copies
// holding what of each template lies in the other's frame.
struct CrossWork {
    ST_Contour A, B, C;
    float coinArea1 = 0.0f;
    ST_SubTemplate* cA = nullptr;
    ST_SubTemplate* cB = nullptr;
};

// One other sub-template of the finger seen from the probe.
struct Candidate {
    ST_HMatrix Hc;     // probe to candidate, through the shared reference
    ST_HMatrix HcInv;  // candidate to probe
    float areaB = 0.0f, shortSide = 0.0f, longSide = 0.0f;
    float interArea = 0.0f;  // of the candidate's overlap and the accepted pair's
    float ratioAB = 0.0f;    // interArea / areaB
    int32_t cntA = 0, cntB = 0;  // valid pixels of either side in the other's frame
};

// What one candidate says: nothing, the match is confirmed, contradicted
// (the search stops), refused unless a later candidate confirms, or doubtful.
enum class Look { Nothing, Confirmed, Contradicted, Refused, Doubtful };

// The transform from the probe to sub-template c: through the reference the
// accepted pair and c share.
ST_HMatrix ToCandidate(const ST_CrossCheckInfo& info, const ST_SubTemplate* S, int32_t c) {
    ST_HMatrix Hc;
    if (S->refIndex == c) {
        Hc = info.toReference;
    } else {
        ST_HMatrix refToC;
        ZvInvertHMatrix(&refToC, &S->refHMatrix);
        ZvComposeHMatrix(&Hc, &info.toReference, &refToC);
    }
    return Hc;
}

// Frames candidate c: its overlap with the probe, the intersection with the
// accepted pair's overlap, and the copies restricted to each other's frame.
// False when the overlap is too small to judge (800 pixels of area, 400
// valid pixels on either side).
bool FrameCandidate(CrossWork& cw, ST_SubTemplate* probe, ST_SubTemplate* S, const ST_CrossCheckInfo& info,
                    int32_t c, int32_t rows, int32_t cols, Candidate* cd) {
    cd->Hc = ToCandidate(info, S, c);
    ZvInvertHMatrix(&cd->HcInv, &cd->Hc);
    cw.B.count = 0;
    if (cw.B.items != nullptr) ZvFrameOverlapContour(cd->HcInv.m, cols, rows, &cw.B);
    const float areaB0 = ZvContourArea(cw.B);
    if (areaB0 <= 800.0f) return false;
    cw.C.count = 0;
    ZvContourEquivalentRect(cw.B, &cd->areaB, &cd->shortSide, &cd->longSide);
    if (cw.A.count > 2 && cw.B.count > 2 && cw.C.items != nullptr) ZvConvexIntersectArea(cw.A, cw.B, &cw.C, &cd->interArea);
    cd->ratioAB = cd->interArea / cd->areaB;
    ZvInitCrossTemplate(S, &cd->HcInv, cols, rows, cw.cA);
    ZvInitCrossTemplate(probe, &cd->Hc, cols, rows, cw.cB);
    // A failed count (-1) is a failure, not 65535 valid pixels.
    cd->cntA = ZvCountMaskInFrame(S->templatePixValid, cols, rows, &cd->HcInv);
    cd->cntB = ZvCountMaskInFrame(probe->templatePixValid, cols, rows, &cd->Hc);
    return cd->cntA >= 400 && cd->cntB >= 400;
}

// The second look, where the first found some pairs and the overlaps meet:
// the probe's copy cut to the accepted pair's frame. 7 pairs confirm; with
// fewer, the areas weighted by pair counts may confirm, a transform that
// disagrees with the candidate's (less than 70 % common frame) contradicts,
// and a close agreement for the overlaps' share confirms.
Look SecondLook(CrossWork& cw, const Candidate& cd, const ST_CrossCheckInfo& info, uint32_t m1, int32_t rows,
                int32_t cols, uint32_t* m2) {
    ZvFilterFeaturesInFrame(cw.cB, cols, rows, &info.toMatched);
    ST_HMatrix H2{};
    const uint16_t s2 = ZvVerifyTwoTemplate(cw.cB, cw.cA, &H2, 1, 1);
    *m2 = s2 != 0 ? gRansacInlierNum : 0;
    if (*m2 >= 7) return Look::Confirmed;
    if (*m2 == 0) return Look::Nothing;
    const float U = 12.0f * (cd.areaB + cw.coinArea1 - cd.interArea);
    const float ms = static_cast<float>(info.matchScore);
    if ((cd.areaB - cd.interArea) * static_cast<float>(*m2) + ms * cw.coinArea1 > U ||
        (cw.coinArea1 - cd.interArea) * ms + static_cast<float>(m1) * cd.areaB > U) {
        return Look::Confirmed;
    }
    const float ovl2 = ZvTransformAgreementRatio(&cd.Hc, &H2, rows, cols);
    if (ovl2 < 0.7f) return Look::Contradicted;
    const float r = cd.ratioAB;
    if ((r < 0.23f && ovl2 > 0.8f) || (r >= 0.23f && r < 0.45f && ovl2 > 0.87f) || (r >= 0.45f && ovl2 > 0.95f))
        return Look::Confirmed;
    return Look::Nothing;
}

// Evidence from the overlap geometry and the first look (m1 pairs, H1):
// an overlap mostly without valid pixels says nothing (unless the second
// look found pairs where the overlaps barely meet); a candidate lying mostly
// inside the accepted pair's overlap says nothing; 6 pairs, or 5 from a poor
// probe on a small shared part with an agreeing transform, confirm; narrow
// overlaps with an agreeing transform or a small shared part confirm; the
// rest is doubtful.
Look GeometryRule(const Candidate& cd, const ST_SubTemplate* probe, const ST_HMatrix& H1, uint32_t m1, uint32_t m2,
                  int32_t rows, int32_t cols) {
    const double t = static_cast<double>(cd.areaB) - static_cast<double>(cd.interArea);
    if (0.25 * t > static_cast<double>(cd.cntA) || 0.25 * t > static_cast<double>(cd.cntB))
        return m2 != 0 && cd.interArea < 1.0f ? Look::Confirmed : Look::Nothing;
    if (cd.ratioAB > 0.7f) return Look::Nothing;
    const float ovl1 = ZvTransformAgreementRatio(&cd.Hc, &H1, rows, cols);
    if (probe->templateQuality < 55 && m1 >= 5 && cd.ratioAB < 0.2f && ovl1 > 0.85f) return Look::Confirmed;
    if (m1 >= 6) return Look::Confirmed;
    if (m1 == 5 && cd.interArea < 0.1f) {
        if (cd.shortSide <= 15.0f && static_cast<double>(ovl1) > 0.8) return Look::Confirmed;
        if (ovl1 > 0.9f) return Look::Confirmed;
        if (ovl1 < 0.7f) return Look::Refused;
    } else if (m1 == 0) {
        return cd.shortSide > 15.0f ? Look::Doubtful : Look::Nothing;
    }
    if (cd.shortSide < 15.0f && ovl1 > 0.8f) return Look::Confirmed;
    if (cd.shortSide <= 15.0f && cd.ratioAB < 0.3f) return Look::Confirmed;
    return Look::Doubtful;
}

// One candidate judged: more than 12 pairs at the first look confirm at
// once; then the second look, then the geometry.
Look Judge(CrossWork& cw, const Candidate& cd, const ST_SubTemplate* probe, const ST_CrossCheckInfo& info,
           int32_t rows, int32_t cols) {
    ST_HMatrix H1{};
    const uint16_t s1 = ZvVerifyTwoTemplate(cw.cB, cw.cA, &H1, 1, 1);
    const uint32_t m1 = s1 != 0 ? gRansacInlierNum : 0;
    if (m1 > 12) return Look::Confirmed;
    uint32_t m2 = 0;
    if (cd.interArea > 0.0f && m1 != 0) {
        const Look second = SecondLook(cw, cd, info, m1, rows, cols, &m2);
        if (second != Look::Nothing) return second;
    }
    return GeometryRule(cd, probe, H1, m1, m2, rows, cols);
}

void ReleaseWork(CrossWork& cw) {
    FreeCopy(&cw.cB);
    FreeCopy(&cw.cA);
    ZvReleaseContour(&cw.A);
    ZvReleaseContour(&cw.B);
    ZvReleaseContour(&cw.C);
}

}  // namespace

extern "C" {

int32_t ZvTemplate2TemplateMatch(ST_SubTemplate* probe, ST_ZorvaEnrollTemplate* finger, const uint8_t* order,
                                 int32_t index, int32_t rows, int32_t cols, ST_CrossCheckInfo info, uint8_t mode) {
    const char* name = "ZvTemplate2TemplateMatch";
    CrossWork cw;
    ZvInitContours(&cw.A, ZV_CONTOUR_QUAD_POINTS);
    ZvInitContours(&cw.B, ZV_CONTOUR_QUAD_POINTS);
    ZvInitContours(&cw.C, ZV_CONTOUR_INTERSECT_POINTS);
    if (probe == nullptr || finger == nullptr || order == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input err\n", name);
        ReleaseWork(cw);
        return -1;
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...img_area = %d\n", name, rows * cols);
    ZvCostTimer timer;
    ZvCostBegin(&timer);

    // The accepted pair's overlap with the probe's frame.
    ST_HMatrix inv;
    ZvInvertHMatrix(&inv, &info.toMatched);
    const int32_t nA = cw.A.items != nullptr ? ZvFrameOverlapContour(inv.m, cols, rows, &cw.A) : -1;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...ZvCalcInterSectionContour() = %d\n", name, nA);
    cw.coinArea1 = ZvContourArea(cw.A);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "%s...coinArea1 = %f\n", name, static_cast<double>(cw.coinArea1));

    cw.cA = ZvSafeAllocTemplateForCopy();
    cw.cB = ZvSafeAllocTemplateForCopy();
    if (cw.cA == nullptr || cw.cB == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvSafeAlloc() == NULL, ret = %d\n", name, -2);
        ReleaseWork(cw);
        return -2;
    }

    // The finger's other sub-templates on the same reference, in the walk's
    // order, until one confirms or contradicts.
    bool confirmed = false;
    bool contradicted = false;
    bool refused = false;
    int32_t multinums = 0;  // doubtful candidates
    const int32_t count = static_cast<uint16_t>(finger->currentSubtemplatesNum);
    for (int32_t k = 0; k < MAX_SUBTEMPLATES_PER_FINGER && !confirmed && !contradicted; ++k) {
        const int32_t c = order[k];
        if (c > count - 1 || c >= MAX_SUBTEMPLATES_PER_FINGER || c == info.subIndex) continue;
        ST_SubTemplate* S = &finger->subtemplates[c];
        if (S->refIndex != info.refIndex) continue;
        Candidate cd;
        if (!FrameCandidate(cw, probe, S, info, c, rows, cols, &cd)) continue;
        switch (Judge(cw, cd, probe, info, rows, cols)) {
            case Look::Confirmed: confirmed = true; break;
            case Look::Contradicted: contradicted = true; break;
            case Look::Refused: refused = true; break;  // later candidates may still confirm
            case Look::Doubtful: multinums += 1; break;
            case Look::Nothing: break;
        }
    }
    // 1: confirmed, the update may go on; -1: the finger is refused; 0: the
    // match stands without an update.
    int32_t result = 0;
    if (confirmed) {
        result = 1;
    } else if (multinums > 0 || contradicted || refused) {
        result = -1;
    }
    if (timer.running && gPrintFuncTime == 1 && gGetTimeMs != nullptr) {
        const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(gGetTimeMs()) - static_cast<uint32_t>(timer.start));
        ZV_LIB_LOG(ZV_LOG_INFO, "%s... cost time = %d ms, multinums is = %d\n", name, diff, multinums);
    }
    ReleaseWork(cw);
    return result;
}

}  // extern "C"
