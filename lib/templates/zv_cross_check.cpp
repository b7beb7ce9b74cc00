/*
 * Checks a match between a probe and one sub-template against the finger's other sub-templates.
 * ZvTemplate2TemplateMatch uses transforms through a shared reference to predict where the probe
 * lies on each sibling, cuts both feature sets down to that overlap and verifies them against each
 * other. Inlier counts, overlap areas and the agreement between found and predicted transform give
 * 1 (confirmed), -1 (contradicted) or 0 (nothing to judge by). Two scratch templates and three
 * contours serve all siblings in turn. The inlier count arrives through the global
 * gRansacInlierNum, so it has to be read right after each verification.
 */
#include "templates/zv_cross_check.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/zv_contour.h"
#include "templates/zv_recall.h"
#include "templates/zv_rigidfit16.h"
#include "templates/zv_verify.h"
#include "templates/zv_transform.h"
#include "toolkit/zv_image.h"

namespace {

// Clears the caller's pointer too, so a second call on it does nothing.
void FreeCopy(ST_SubTemplate** t) {
    if (*t != nullptr) ZvDestroySubTemplate(*t);
    *t = nullptr;
}

// Bits run from the lowest up: pixel 10 is bit 2 of byte 1.
bool MaskBit(const uint8_t* mask, uint32_t p) { return ((mask[p / 8u] >> (p % 8u)) & 1u) != 0; }

}  // namespace

extern "C" {

// The caller owns the result and ends it with ZvDestroySubTemplate. When a step fails, what was
// built so far is destroyed and nullptr returned.
ST_SubTemplate* ZvSafeAllocTemplateForCopy(void) {
    auto* t = static_cast<ST_SubTemplate*>(ZvSafeAlloc(static_cast<int32_t>(sizeof(ST_SubTemplate))));
    if (t == nullptr) return nullptr;
    if (ZvInitSubTemplate(t) != 0) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...ZvSafeAlloc() == NULL\n", "ZvSafeAllocTemplateForCopy");
        ZvDestroySubTemplate(t);
        return nullptr;
    }
    t->nFeatureNum[0] = 0;
    t->nFeatureNum[1] = 0;
    t->pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(ZV_CROSS_COPY_FEATURE_BYTES));
    if (t->pTemplateFeature == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...ZvSafeAlloc() == NULL\n", "ZvSafeAllocTemplateForCopy");
        ZvDestroySubTemplate(t);
        return nullptr;
    }
    // ZvInitCrossTemplate derives its feature limit from this size, so it has to match the buffer
    // just taken.
    t->featBufSize = ZV_CROSS_COPY_FEATURE_BYTES;
    return t;
}

// Fills dst from src but keeps only the features that H places inside the frame plus a margin;
// their order and their split into two groups stay. dst must already own a feature buffer.
// Features beyond its capacity are logged and dropped, and the call still returns 0.
int32_t ZvInitCrossTemplate(const ST_SubTemplate* src, const ST_HMatrix* H, int32_t cols, int32_t rows,
                            ST_SubTemplate* dst) {
    if (src == nullptr || H == nullptr || dst == nullptr || src->pTemplateFeature == nullptr ||
        dst->pTemplateFeature == nullptr) {
        return -1;
    }
    const float* m = H->m;
    // The margin is 5 divided by the matrix term, cut to a whole number: 0.5 gives 10, 1.0 gives
    // 5. Terms up to 0.2 use a plain 5, which avoids a division by zero and holds the margin to 25
    // at most.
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
    // The assignment has just put src's pointers into dst. Without restoring dst's own, both
    // templates would hold the same buffers and dst's would be lost.
    dst->pTemplateFeature = feats;
    dst->templateBinDiscr = bin;
    dst->templatePixValid = mask;
    dst->featBufSize = featSize;
    dst->binBufSize = binSize;
    dst->maskBufSize = maskSize;
    // The smaller of the two sizes is copied, so the source is not read and the target not written
    // past its end.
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
    // Start of the current group in src. The second group follows the first directly, so this
    // advances by src's count, not by the number kept.
    int32_t base = 0;
    for (int g = 0; g < 2; ++g) {
        int32_t keptGroup = 0;
        for (int32_t k = 0; k < src->nFeatureNum[g]; ++k) {
            const ST_Feature& f = src->pTemplateFeature[base + k];
            const float x = m[0] * f.x + m[1] * f.y + m[2];
            const float y = m[3] * f.x + m[4] * f.y + m[5];
            // Written as a negated test so that a NaN coordinate fails it and the feature is left
            // out.
            if (!(x >= left && x <= right && y >= top && y < bottom)) continue;
            if (kept >= capacity) {
                ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...leak out of range\n", "ZvInitCrossTemplate");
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

// Counts the valid mask pixels that H moves into the frame, with 3 pixels of slack. The second
// matrix row is not read but taken as -m[1], m[0], so H has to be a rotation with a shift. Bad
// input gives -1.
int32_t ZvCountMaskInFrame(const uint8_t* mask, int32_t cols, int32_t rows, const ST_HMatrix* H) {
    if (mask == nullptr || H == nullptr || cols <= 0 || rows <= 0) return -1;
    // 16.16 fixed point: 1.5 becomes 98304, and the shift by 16 below brings positions back to
    // whole pixels, rounding down.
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

// Drops, in sub itself, the features that H places 5 or more pixels outside the frame, and lowers
// both group counts to match.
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
            // Taken by value, and write never passes read, so no unread feature is overwritten. If
            // only features 1 and 3 of four stay, they move to slots 0 and 1.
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

// Measures how far two transforms agree as the share of the frame still overlapping after Ha is
// applied on top of the inverse of Hb. The inverse is formed by transposing, so both must be
// rotations with a shift, without scale. A null matrix gives -1 and an empty frame 0, which the
// thresholds in ZvTemplate2TemplateMatch take as disagreement.
float ZvTransformAgreementRatio(const ST_HMatrix* Ha, const ST_HMatrix* Hb, int32_t rows, int32_t cols) {
    if (Ha == nullptr || Hb == nullptr) return -1.0f;
    const float* a = Ha->m;
    const float* b = Hb->m;
    // Equal transforms give the identity. Pure shifts of 10 and 4 columns give m0 = 1, m1 = 0 and
    // a remaining shift of 10 - 4 = 6.
    const float m0 = a[0] * b[0] + a[1] * b[1];
    const float m1 = a[0] * b[3] + a[1] * b[4];
    const float M[6] = {m0, m1, a[2] - (m1 * b[5] + m0 * b[2]), -m1, m0, a[5] - (m0 * b[5] - m1 * b[2])};
    const float pixels = static_cast<float>(rows) * static_cast<float>(cols);
    if (pixels <= 0.0f) return 0.0f;
    return ZvFrameOverlapArea(M, cols, rows) / pixels;
}

// The caller owns the copy. If copying fails, the new template is destroyed and nullptr returned.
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

// -1 stands for null input as well as for a contradiction; -2 means the scratch templates could
// not be had. `order` may be read to its full MAX_SUBTEMPLATES_PER_FINGER entries, whatever the
// finger's count.
int32_t ZvTemplate2TemplateMatch(ST_SubTemplate* probe, ST_ZorvaEnrollTemplate* finger, const uint8_t* order,
                                 int32_t index, int32_t rows, int32_t cols, ST_CrossCheckInfo info, uint8_t mode) {
    const char* name = "ZvTemplate2TemplateMatch";
    ST_Contour A, B, C;
    // Set up before the input check, so release() finds initialised contours on every way out.
    ZvInitContours(&A, ZV_CONTOUR_QUAD_POINTS);
    ZvInitContours(&B, ZV_CONTOUR_QUAD_POINTS);
    ZvInitContours(&C, ZV_CONTOUR_INTERSECT_POINTS);
    auto release = [&]() {
        ZvReleaseContour(&A);
        ZvReleaseContour(&B);
        ZvReleaseContour(&C);
    };
    if (probe == nullptr || finger == nullptr || order == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...input err\n", name);
        release();
        return -1;
    }
    ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...img_area = %d\n", name, rows * cols);
    ZvCostTimer timer;
    ZvCostBegin(&timer);

    ST_HMatrix inv;
    // A and later B are both built from inverse transforms, template to probe, so they share the
    // probe's coordinates and can be intersected.
    ZvInvertHMatrix(&inv, &info.toMatched);
    const int32_t nA = A.items != nullptr ? ZvFrameOverlapContour(inv.m, cols, rows, &A) : -1;
    ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...ZvCalcInterSectionContour() = %d\n", name, nA);
    const float coinArea1 = ZvContourArea(A);
    ZV_LOG(ZV_LOG_DEBUG, "zorvanite-lib:%s...coinArea1 = %f\n", name, static_cast<double>(coinArea1));

    ST_SubTemplate* cA = ZvSafeAllocTemplateForCopy();
    ST_SubTemplate* cB = ZvSafeAllocTemplateForCopy();
    if (cA == nullptr || cB == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...ZvSafeAlloc() == NULL, ret = %d\n", name, -2);
        FreeCopy(&cA);
        FreeCopy(&cB);
        release();
        return -2;
    }

    int32_t result = 0;
    bool decided = false;  // a step stopped with result 1
    bool contradicted = false;
    int32_t multinums = 0;
    const int32_t count = static_cast<uint16_t>(finger->currentSubtemplatesNum);
    for (int32_t k = 0; k < MAX_SUBTEMPLATES_PER_FINGER && !decided && !contradicted; ++k) {
        const int32_t c = order[k];
        if (c > count - 1 || c >= MAX_SUBTEMPLATES_PER_FINGER || c == info.subIndex) continue;
        ST_SubTemplate* S = &finger->subtemplates[c];
        // Only a sub-template tied to the same reference can be placed relative to the probe.
        if (S->refIndex != info.refIndex) continue;
        ST_HMatrix Hc;
        if (S->refIndex == c) {
            Hc = info.toReference;
        } else {
            ST_HMatrix refToC;
            // refHMatrix leads from the sub-template to the reference, so its inverse extends
            // probe to reference on to this sub-template.
            ZvInvertHMatrix(&refToC, &S->refHMatrix);
            ZvComposeHMatrix(&Hc, &info.toReference, &refToC);
        }
        ST_HMatrix HcInv;
        ZvInvertHMatrix(&HcInv, &Hc);
        // Emptied for each candidate, so that a contour left from the previous one cannot stand
        // in.
        B.count = 0;
        if (B.items != nullptr) ZvFrameOverlapContour(HcInv.m, cols, rows, &B);
        const float areaB0 = ZvContourArea(B);
        if (areaB0 <= 800.0f) continue;
        C.count = 0;
        float areaB = 0.0f, shortSide = 0.0f, longSide = 0.0f;
        ZvContourEquivalentRect(B, &areaB, &shortSide, &longSide);
        float interArea = 0.0f;
        if (A.count > 2 && B.count > 2 && C.items != nullptr) ZvConvexIntersectArea(A, B, &C, &interArea);
        // Share of this overlap that the first match already covers: 1000 of 4000 gives 0.25. The
        // higher it is, the less new evidence the candidate brings.
        const float ratioAB = interArea / areaB;

        // cA receives the candidate's features that fall on the probe, cB the probe's that fall on
        // the candidate; each keeps its own coordinates.
        ZvInitCrossTemplate(S, &HcInv, cols, rows, cA);
        ZvInitCrossTemplate(probe, &Hc, cols, rows, cB);
        // A failed count (-1) is a failure, not 65535 valid pixels.
        const int32_t cntA = ZvCountMaskInFrame(S->templatePixValid, cols, rows, &HcInv);
        const int32_t cntB = ZvCountMaskInFrame(probe->templatePixValid, cols, rows, &Hc);
        if (cntA < 400 || cntB < 400) continue;

        ST_HMatrix H1{};
        const uint16_t s1 = ZvVerifyTwoTemplate(cB, cA, &H1, 1, 1);
        const uint32_t m1 = s1 != 0 ? gRansacInlierNum : 0;
        if (m1 > 12) {
            decided = true;
            break;
        }
        uint32_t m2 = 0;
        if (interArea > 0.0f && m1 != 0) {
            // Narrows cB further to features that also lie on the matched sub-template. The cut
            // lasts for this candidate only, as cB is refilled for the next.
            ZvFilterFeaturesInFrame(cB, cols, rows, &info.toMatched);
            ST_HMatrix H2{};
            const uint16_t s2 = ZvVerifyTwoTemplate(cB, cA, &H2, 1, 1);
            m2 = s2 != 0 ? gRansacInlierNum : 0;
            if (m2 >= 7) {
                decided = true;
                break;
            }
            if (m2 != 0) {
                // U is 12 times the area of the union, so each test asks whether an area-weighted
                // mean count exceeds 12. With areas 2000 and 4000 sharing 1000, U is 60000; m2 = 6
                // and a match score of 14 give 6000 + 56000 = 62000 and confirm.
                const float U = 12.0f * (areaB + coinArea1 - interArea);
                const float ms = static_cast<float>(info.matchScore);
                if ((areaB - interArea) * static_cast<float>(m2) + ms * coinArea1 > U ||
                    (coinArea1 - interArea) * ms + static_cast<float>(m1) * areaB > U) {
                    decided = true;
                    break;
                }
                const float ovl2 = ZvTransformAgreementRatio(&Hc, &H2, rows, cols);
                if (ovl2 < 0.7f) {
                    contradicted = true;
                    break;
                }
                // The more of the overlap was already covered, the closer the agreement must be: a
                // ratio of 0.3 needs more than 0.87.
                if ((ratioAB < 0.23f && ovl2 > 0.8f) || (ratioAB >= 0.23f && ratioAB < 0.45f && ovl2 > 0.87f) ||
                    (ratioAB >= 0.45f && ovl2 > 0.95f)) {
                    decided = true;
                    break;
                }
            }
        }
        // Evidence from the overlap geometry and the first look.
        const double t = static_cast<double>(areaB) - static_cast<double>(interArea);
        // Too few valid pixels for the new area: 5000 new pixels need at least 1250 in each count.
        // Otherwise the candidate is normally passed over without counting against the match.
        if (0.25 * t > static_cast<double>(cntA) || 0.25 * t > static_cast<double>(cntB)) {
            if (m2 != 0 && interArea < 1.0f) {
                decided = true;
                break;
            }
            continue;
        }
        if (ratioAB > 0.7f) continue;
        const float ovl1 = ZvTransformAgreementRatio(&Hc, &H1, rows, cols);
        if (probe->templateQuality < 55 && m1 >= 5 && ratioAB < 0.2f && ovl1 > 0.85f) {
            decided = true;
            break;
        }
        if (m1 >= 6) {
            decided = true;
            break;
        }
        // Five inliers on practically separate overlaps are a borderline case, settled by how well
        // the transforms agree. Values between the limits fall through to the tests below.
        if (m1 == 5 && interArea < 0.1f) {
            if (shortSide <= 15.0f && static_cast<double>(ovl1) > 0.8) {
                decided = true;
                break;
            }
            if (ovl1 > 0.9f) {
                decided = true;
                break;
            }
            if (ovl1 < 0.7f) {
                result = -1;  // remembered; later candidates may still confirm
                continue;
            }
        } else if (m1 == 0) {
            // Finding nothing counts against the match only where the overlap is wider than 15,
            // enough to have expected something.
            if (shortSide > 15.0f) multinums += 1;
            continue;
        }
        if (shortSide < 15.0f && ovl1 > 0.8f) {
            decided = true;
            break;
        }
        if (shortSide <= 15.0f && ratioAB < 0.3f) {
            decided = true;
            break;
        }
        multinums += 1;
    }
    // One confirmation outweighs earlier doubts: two failed siblings followed by one with 13
    // inliers still give 1.
    if (decided) {
        result = 1;
    } else if (multinums > 0 || contradicted || result == -1) {
        result = -1;
    } else {
        result = 0;
    }
    if (timer.running && gPrintFuncTime == 1 && gGetTimeMs != nullptr) {
        // Unsigned subtraction keeps the difference right across a wrap of the clock: from
        // 0xFFFFFFF0 to 0x10 is 32 ms.
        const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(gGetTimeMs()) - static_cast<uint32_t>(timer.start));
        ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s... cost time = %d ms, multinums is = %d\n", name, diff, multinums);
    }
    FreeCopy(&cB);
    FreeCopy(&cA);
    release();
    return result;
}

}  // extern "C"
