#include "templates/keypoints/zv_kp_orient.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "core/zv_state.h"
#include "templates/keypoints/zv_kp_extrema.h"
#include "templates/keypoints/zv_kp_grad.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr int32_t kBins = 36;
using zvkp::kAtanCorr;
using zvkp::kHalfPi;
using zvkp::kPi;
using zvkp::kQuarterPi;
using zvkp::kThreeQuarterPi;
using zvkp::kTiny;
constexpr float kTwoPi = 6.2831855f;
constexpr float kInvTwoPi = 0.15915494f;
constexpr float kPeakShare = 0.8f;
constexpr uint8_t kSmallSmoothMode = 16;
constexpr int32_t kSmallRadius = 7;  // weighted histogram radius on small sensors

inline float* RowF(const ST_Image* img, int32_t r) {
    return reinterpret_cast<float*>(img->imageData + static_cast<size_t>(r) * static_cast<size_t>(img->widthStep));
}

inline float Px(const ST_Image* img, int32_t r, int32_t c) { return RowF(img, r)[c]; }

// Bin of an orientation in [-pi, pi]; pi wraps to bin 0.
inline int32_t OriBin(float theta) {
    // v >= 0 for theta in [-pi, pi]: round half up by the exact fraction.
    const float v = (theta + kPi) * static_cast<float>(kBins) * kInvTwoPi;
    auto bin = static_cast<int32_t>(v);
    if (v - static_cast<float>(bin) >= 0.5f) ++bin;
    if (bin >= kBins) bin -= kBins;
    // Only a non-finite gradient could land outside; keep the write in range.
    if (bin < 0 || bin >= kBins) bin = 0;
    return bin;
}

// Window radius of the histogram of interval 1..3.
int32_t OriRadius(int32_t intv, bool weighted) {
    if (weighted && gSensorInfor.smoothMode == kSmallSmoothMode) return kSmallRadius;
    return intv == 1 ? 9 : (intv == 2 ? 11 : 14);
}

float OriWeight(int32_t intv, int32_t ady, int32_t adx) {
    if (intv == 1) return kZvOriWeight1[ady][adx];
    if (intv == 2) return kZvOriWeight2[ady][adx];
    return kZvOriWeight3[ady][adx];
}

bool HistArgsOk(const ST_Image* img, ST_Image** dog, const ST_DetectionData* d, const float* hist) {
    if (img == nullptr || hist == nullptr || dog == nullptr || d == nullptr) return false;
    // Intervals 1..3 only: the radius and weight tables stop there.
    if (d->intv < 1 || d->intv > 3) return false;
    const ST_Image* o = dog[d->intv - 1];
    const ST_Image* m = dog[d->intv + 2];
    return o != nullptr && m != nullptr && o->width == img->width && o->height == img->height &&
           m->width == img->width && m->height == img->height;
}

#if ZV_SIMD
constexpr int32_t kPad = 32;  // widest row: 2 x 14 + 1 samples

// The weights of interval 1..3 laid out per window row: row ady holds the
// weights of samples k = 0 .. 2R (dx = k - R), then zeros. Built once.
struct OriRows {
    float w[15][kPad];
};

const OriRows& OriWeightRows(int32_t intv, int32_t R) {
    struct All {
        OriRows rows[6];  // (interval, small radius)
    };
    static const All all = [] {
        All a{};
        for (int32_t i = 1; i <= 3; ++i)
            for (int32_t small = 0; small < 2; ++small) {
                const int32_t r = small != 0 ? kSmallRadius : OriRadius(i, false);
                OriRows& out = a.rows[(i - 1) * 2 + small];
                for (int32_t ady = 0; ady <= r; ++ady)
                    for (int32_t k = 0; k <= 2 * r; ++k) out.w[ady][k] = OriWeight(i, ady, k < r ? r - k : k - r);
            }
        return a;
    }();
    return all.rows[(intv - 1) * 2 + (R == kSmallRadius ? 1 : 0)];
}

// OriBin lane by lane.
ZV_VEC_INLINE zvsimd::I8 OriBin8(zvsimd::F8 theta) {
    using namespace zvsimd;
    const F8 v = (theta + Splat(kPi)) * Splat(static_cast<float>(kBins)) * Splat(kInvTwoPi);
    I8 bin = __builtin_convertvector(v, I8);
    bin = bin - (v - __builtin_convertvector(bin, F8) >= Splat(0.5f));
    bin = bin >= kBins ? bin - kBins : bin;
    return ((bin < 0) | (bin >= kBins)) ? I8{} : bin;
}

// The weighted histogram a row at a time: the cached gradients of eight
// samples are read (and the missing ones computed) at once, their bins and
// terms formed at once, and the terms then added in sample order. The 36
// bins live in five vectors; a sample adds its term to its bin and -0.0 to
// every other, which leaves any value (also -0.0) exactly as it was.
ZV_VEC_INLINE void WeightedOriHist(const ST_Image* img, ST_Image* O, ST_Image* M, const ST_DetectionData* d, int32_t R,
                                   float* hist) {
    using namespace zvsimd;
    const int32_t span = 2 * R + 1;
    const int32_t w = img->width;
    const OriRows& weights = OriWeightRows(d->intv, R);
    const bool fastGrad = gSensorInfor.descriptorVariant < 2;
    const I8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const F8 zero = Splat(0.0f);
    float terms[kPad];
    int32_t at[kPad];
    // Samples k with 0 < d->c - R + k < w - 1.
    const int32_t kFirst = std::max(0, 1 - (d->c - R));
    const int32_t kLast = std::min(span - 1, w - 2 - (d->c - R));
    for (int32_t dy = -R; dy <= R; ++dy) {
        const int32_t y = d->r + dy;
        if (y <= 0 || y >= img->height - 1) continue;
        float* orow = RowF(O, y);
        float* mrow = RowF(M, y);
        const float* wexp = weights.w[dy < 0 ? -dy : dy];
        for (int32_t k = 0; k < span; k += 8) {
            const int32_t x0 = d->c - R + k;
            const I8 x = lane + x0;
            const I8 valid = (x > 0) & (x < w - 1) & (lane + k < span);
            F8 m, theta;
            if (x0 >= 1 && x0 + 8 <= w - 1) {
                m = Load<F8>(mrow + x0);
                theta = Load<F8>(orow + x0);
                const I8 need = valid & (m == zero) & (theta == zero);
                if (zvkp::LaneBits(need) != 0) {
                    if (fastGrad) {
                        zvkp::FillGradCache8(img, y, x0, need, mrow, orow, &m, &theta);
                    } else {
                        for (int32_t l = 0; l < 8; ++l) {
                            if (need[l] == 0) continue;
                            float gm = 0.0f, go = 0.0f;
                            ZvCalcGradMagOri(img, y, x0 + l, &gm, &go);
                            mrow[x0 + l] = gm;
                            orow[x0 + l] = go;
                            m[l] = gm;
                            theta[l] = go;
                        }
                    }
                }
                m = valid != 0 ? m : zero;
                theta = valid != 0 ? theta : zero;
            } else {
                m = zero;
                theta = zero;
                for (int32_t l = 0; l < 8; ++l) {
                    if (valid[l] == 0) continue;
                    const int32_t xl = x0 + l;
                    float ml = mrow[xl], tl = orow[xl];
                    if (ml == 0.0f && tl == 0.0f) {
                        ZvCalcGradMagOri(img, y, xl, &ml, &tl);
                        mrow[xl] = ml;
                        orow[xl] = tl;
                    }
                    m[l] = ml;
                    theta[l] = tl;
                }
            }
            Store(at + k, OriBin8(theta));
            Store(terms + k, m * Load<F8>(wexp + k));
        }
        // In sample order, straight into the caller's bins: each bin sums
        // its own terms in order, and bins that differ do not wait on each
        // other. The counted samples are those inside the image columns.
        for (int32_t k = kFirst; k <= kLast; ++k) hist[at[k]] += terms[k];
    }
}

#if ZV_WIDE
ZV_WIDE_TARGET void WeightedOriHistWide(const ST_Image* img, ST_Image* O, ST_Image* M, const ST_DetectionData* d,
                                        int32_t R, float* hist) {
    WeightedOriHist(img, O, M, d, R, hist);
}
#endif
#endif

template <bool kWeighted>
float* OriHist(const ST_Image* img, ST_Image** dog, const ST_DetectionData* d, float* hist) {
    if (!HistArgsOk(img, dog, d, hist)) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvMfsOriHist...(img == NULL) || (hist == NULL) || (w == NULL)\n");
        return nullptr;
    }
    const int32_t R = OriRadius(d->intv, kWeighted);
    ST_Image* O = dog[d->intv - 1];
    ST_Image* M = dog[d->intv + 2];
#if ZV_SIMD
    if (kWeighted) {
#if ZV_WIDE
        if (zvsimd::Wide()) {
            WeightedOriHistWide(img, O, M, d, R, hist);
            return hist;
        }
#endif
        WeightedOriHist(img, O, M, d, R, hist);
        return hist;
    }
#endif
    for (int32_t dy = -R; dy <= R; ++dy) {
        const int32_t y = d->r + dy;
        if (y <= 0 || y >= img->height - 1) continue;
        float* orow = RowF(O, y);
        float* mrow = RowF(M, y);
        for (int32_t dx = -R; dx <= R; ++dx) {
            const int32_t x = d->c + dx;
            if (x <= 0 || x >= img->width - 1) continue;
            float m = mrow[x], theta = orow[x];
            if (m == 0.0f && theta == 0.0f) {
                if (kWeighted)
                    ZvCalcGradMagOri(img, y, x, &m, &theta);
                else
                    ZvCalcGradMagOriExact(img, y, x, &m, &theta);
                mrow[x] = m;
                orow[x] = theta;
            }
            const int32_t bin = OriBin(theta);
            if (kWeighted)
                hist[bin] += m * OriWeight(d->intv, dy < 0 ? -dy : dy, dx < 0 ? -dx : dx);
            else
                hist[bin] += m;
        }
    }
    return hist;
}

// Orientation of peak bin i of the smoothed histogram when it is a strict
// peak of at least thr (*found), interpolated between its neighbours.
float PeakTheta(const float* hist, int32_t i, float thr, bool* found) {
    const float l = hist[i == 0 ? kBins - 1 : i - 1];
    const float r = hist[i == kBins - 1 ? 0 : i + 1];
    const float h = hist[i];
    *found = h > l && h > r && h >= thr;
    if (!*found) return 0.0f;
    float d = static_cast<float>(i) + 0.5f * (l - r) / (l - 2.0f * h + r);
    if (d < 0.0f)
        d += static_cast<float>(kBins);
    else if (d >= static_cast<float>(kBins))
        d -= static_cast<float>(kBins);
    return d * kTwoPi * 0.027777778f - kPi;
}

// Copies the full pass is known to have made once this many are counted:
// its sort of the copies says nothing from two on.
constexpr int32_t kCopiesCounted = 2;

// Orientations of the keypoints. With `extra`: every keypoint's dominant
// one, the other peaks appended to `extra` as copies (answer 0). Without:
// the dominant orientation of the first `count` keypoints only, no copies,
// and the answer is how many copies the full pass would have made, counted
// up to kCopiesCounted (later keypoints' histograms are read only while
// fewer are found), so that the caller can say what that pass said.
template <bool kWeighted>
int32_t CalcOris(ST_Seq* features, ST_Seq* extra, ST_Image*** gaussPyr, ST_Image*** dogPyr, const char* who,
                 int32_t count = -1) {
    if (features == nullptr || (extra == nullptr && count < 0) || gaussPyr == nullptr || dogPyr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...(features == NULL) || (gauss_pyr == NULL) || (dogPyr == NULL)\n", who);
        return 0;
    }
    auto* hist = zvt::TakeBlock<float>(kBins);
    if (hist == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...hist == NULL\n", who);
        return 0;
    }
    const int32_t total = features->total;
    const int32_t n = count < 0 ? total : std::min(count, total);
    int32_t copies = 0;
    for (int32_t k = 0; k < total && (k < n || copies < kCopiesCounted); ++k) {
        std::memset(hist, 0, sizeof(float) * kBins);
        auto* feat = reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(features, k));
        const ST_DetectionData* d = feat != nullptr ? feat->ddata : nullptr;
        if (d == nullptr) continue;
        OriHist<kWeighted>(gaussPyr[d->octv][d->intv], dogPyr[d->octv], d, hist);
        ZvSmoothOriHist(hist);
        ZvSmoothOriHist(hist);
        int32_t bin = 0;
        const float maxv = ZvDominantOri(hist, &bin);
        if (extra != nullptr) {
            ZvAddGoodOriFeatures(extra, hist, bin, kPeakShare * maxv, feat);
            continue;
        }
        // The peaks ZvAddGoodOriFeatures would take: the dominant one turns
        // a leading keypoint, every other one would be a copy.
        for (int32_t i = 0; i < kBins; ++i) {
            bool found = false;
            const float theta = PeakTheta(hist, i, kPeakShare * maxv, &found);
            if (!found) continue;
            if (i != bin)
                ++copies;
            else if (k < n)
                feat->ori = theta;
        }
    }
    ZvSafeFree(hist);
    return std::min(copies, kCopiesCounted);
}

// Approximate atan(y / x) in [0, pi/2] for x, y >= 0, not both tiny: the
// fast arctangent of the smaller over the larger, folded when y is larger.
// *diagonal is set when the two are equal (the series is not used there).
float FoldedAtan(float x, float y, bool* diagonal) {
    const float lo = x < y ? x : y, hi = x < y ? y : x;
    const float t = lo / hi;
    *diagonal = static_cast<int32_t>(10.0f * t) >= 10;  // t >= 0: truncation is the floor
    if (*diagonal) return kQuarterPi;
    const float phi = ZvFastAtanUnit(t);
    return y > x ? kHalfPi - phi : phi;
}

}  // namespace

extern "C" {

float ZvFastAtanUnit(float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float t5 = t3 * t2;
    const float t7 = t5 * t2;
    const float t9 = t7 * t2;
    // Table index floor(10 t), kept inside the table (also for NaN).
    const float k10 = 10.0f * t;
    const int32_t k = k10 >= 9.0f ? 9 : (k10 > 0.0f ? static_cast<int32_t>(k10) : 0);
    return t - t3 / 3.0f + t5 / 5.0f - t7 / 7.0f + t9 / 9.0f + kAtanCorr[k];
}

int32_t ZvCalcGradMagOri(const ST_Image* img, int32_t y, int32_t x, float* mag, float* ori) {
    const float dx = Px(img, y, x + 1) - Px(img, y, x - 1);
    const float dy = Px(img, y - 1, x) - Px(img, y + 1, x);
    if (gSensorInfor.descriptorVariant < 2) {
        *mag = std::sqrt(dx * dx + dy * dy);
    } else {
        // Laplacian angle in [0, pi] in place of the magnitude.
        const float v = Px(img, y, x);
        const float s = Px(img, y - 1, x - 1) + Px(img, y - 1, x) + Px(img, y - 1, x + 1) + Px(img, y, x - 1) +
                        Px(img, y, x + 1) + Px(img, y + 1, x - 1) + Px(img, y + 1, x) + Px(img, y + 1, x + 1);
        const float L = 8.0f * v - s;
        const float a = std::fabs(v), b = std::fabs(L);
        if (a < kTiny && b < kTiny) {
            *mag = 0.0f;
        } else {
            bool diagonal = false;
            const float phi = FoldedAtan(a, b, &diagonal);
            if (diagonal)
                *mag = L > 0.0f ? kThreeQuarterPi : kQuarterPi;
            else
                *mag = L < 0.0f ? kHalfPi - phi : phi + kHalfPi;
        }
    }
    const float ax = std::fabs(dx), ay = std::fabs(dy);
    if (ax < kTiny && ay < kTiny) {
        *ori = 0.0f;
        return 1;
    }
    bool diagonal = false;
    const float phi = FoldedAtan(ax, ay, &diagonal);
    if (diagonal) {
        if (dx > 0.0f)
            *ori = dy > 0.0f ? kQuarterPi : -kQuarterPi;
        else
            *ori = dy > 0.0f ? kThreeQuarterPi : -kThreeQuarterPi;
        return 1;
    }
    if (dx > 0.0f)
        *ori = dy >= 0.0f ? phi : -phi;
    else
        *ori = dy > 0.0f ? kPi - phi : phi - kPi;
    return 1;
}

int32_t ZvCalcGradMagOriExact(const ST_Image* img, int32_t y, int32_t x, float* mag, float* ori) {
    const float dx = Px(img, y, x + 1) - Px(img, y, x - 1);
    const float dy = Px(img, y - 1, x) - Px(img, y + 1, x);
    *mag = std::sqrt(dx * dx + dy * dy);
    *ori = std::atan2(dy, dx);
    return 1;
}

float* ZvMfsOriHist(const ST_Image* img, ST_Image** dog, const ST_DetectionData* d, float hist[36]) {
    return OriHist<true>(img, dog, d, hist);
}

float* ZvBriskOriHist(const ST_Image* img, ST_Image** dog, const ST_DetectionData* d, float hist[36]) {
    return OriHist<false>(img, dog, d, hist);
}

void ZvSmoothOriHist(float hist[36]) {
    if (hist == nullptr) return;
    // tmp[i + 1] = hist[i] / 4 with the ring's ends copied around it, so
    // the neighbours of every bin are tmp[i + 2] and tmp[i].
    float tmp[kBins + 2];
    for (int32_t i = 0; i < kBins; ++i) tmp[i + 1] = 0.25f * hist[i];
    tmp[0] = tmp[kBins];
    tmp[kBins + 1] = tmp[1];
    for (int32_t i = 0; i < kBins; ++i) hist[i] = tmp[i + 2] + tmp[i] + 0.5f * hist[i];
}

float ZvDominantOri(const float hist[36], int32_t* bin) {
    if (hist == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvDominantOri...hist == NULL\n");
        return 0.0f;
    }
    float best = hist[0];
    int32_t at = 0;
    for (int32_t i = 1; i < kBins; ++i) {
        if (hist[i] > best) {
            best = hist[i];
            at = i;
        }
    }
    if (bin != nullptr) *bin = at;
    return best;
}

ST_KeyPoint* ZvCloneFeature(const ST_KeyPoint* feat) {
    if (feat == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvCloneFeature...feat == NULL\n");
        return nullptr;
    }
    ST_KeyPoint* clone = ZvNewFeature();
    if (clone == nullptr || clone->ddata == nullptr) {
        ZvReleaseFeature(&clone);
        return nullptr;
    }
    ST_DetectionData* own = clone->ddata;
    *clone = *feat;
    clone->ddata = own;
    if (feat->ddata != nullptr) *own = *feat->ddata;
    return clone;
}

void ZvAddGoodOriFeatures(ST_Seq* extra, float hist[36], int32_t dom, float thr, ST_KeyPoint* feat) {
    if (extra == nullptr || hist == nullptr || feat == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvAddGoodOriFeatures...(features == NULL) || (hist == NULL) || (feat == NULL)\n");
        return;
    }
    for (int32_t i = 0; i < kBins; ++i) {
        bool found = false;
        const float theta = PeakTheta(hist, i, thr, &found);
        if (!found) continue;
        if (i == dom) {
            feat->ori = theta;
            continue;
        }
        ST_KeyPoint* clone = ZvCloneFeature(feat);
        if (clone == nullptr) continue;
        clone->ori = theta;
        // The appended element owns the clone's detection record.
        if (ZvSeqPush(extra, clone) == nullptr) ZvSafeFree(clone->ddata);
        ZvSafeFree(clone);
    }
}

void ZvCalcMfsFeatureOris(ST_Seq* features, ST_Seq* extra, ST_Image*** gaussPyr, ST_Image*** dogPyr) {
    CalcOris<true>(features, extra, gaussPyr, dogPyr, "ZvCalcMfsFeatureOris");
}

void ZvCalcBriskFeatureOris(ST_Seq* features, ST_Seq* extra, ST_Image*** gaussPyr, ST_Image*** dogPyr) {
    CalcOris<false>(features, extra, gaussPyr, dogPyr, "ZvCalcBriskFeatureOris");
}

int32_t ZvCalcLeadingFeatureOris(ST_Seq* features, int32_t count, ST_Image*** gaussPyr, ST_Image*** dogPyr,
                                 int32_t pattern) {
    if (pattern != 0)
        return CalcOris<false>(features, nullptr, gaussPyr, dogPyr, "ZvCalcBriskFeatureOris", count < 0 ? 0 : count);
    return CalcOris<true>(features, nullptr, gaussPyr, dogPyr, "ZvCalcMfsFeatureOris", count < 0 ? 0 : count);
}

}  // extern "C"
