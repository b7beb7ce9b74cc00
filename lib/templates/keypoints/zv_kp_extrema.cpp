#include "templates/keypoints/zv_kp_extrema.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "templates/keypoints/zv_kp_grad.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr int32_t kMaxIntvls = 5;     // the border table's last interval
constexpr int32_t kMaxSteps = 5;      // refinement steps before giving up
constexpr float kOffsetLimit = 1.0e6f;  // any larger move leaves every image

inline const float* Row(const ST_Image* img, int32_t r) {
    return reinterpret_cast<const float*>(img->imageData + static_cast<size_t>(r) * static_cast<size_t>(img->widthStep));
}

inline float Px(const ST_Image* img, int32_t r, int32_t c) { return Row(img, r)[c]; }

// Reads that treat a missing level as 0.0, as the derivative steps do.
inline float PxOrZero(const ST_Image* img, int32_t r, int32_t c) {
    if (img == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvGetPixel...img == NULL\n");
        return 0.0f;
    }
    return Px(img, r, c);
}

// The sample's level and its neighbours in scale for the derivative steps;
// false, after the step's own `missing` line (a literal without arguments:
// the host receives it as the format), when the octave or the output is
// missing.
inline bool ScaleNeighbours(ST_Image*** dogPyr, int32_t octv, int32_t intv, bool haveOut, const char* missing,
                            const ST_Image** cur, const ST_Image** up, const ST_Image** down) {
    if (dogPyr == nullptr || dogPyr[octv] == nullptr || !haveOut) {
        ZvLogOwnLine(ZV_LOG_ERROR, missing);
        return false;
    }
    *cur = dogPyr[octv][intv];
    *up = dogPyr[octv][intv + 1];
    *down = dogPyr[octv][intv - 1];
    return true;
}

// Nearest integer, halves away from zero (add 0.5 with the sign, truncate).
inline int32_t RoundAway(float v) { return static_cast<int32_t>(v + (v < 0.0f ? -0.5f : 0.5f)); }

// Edge test of the search: rejected when the determinant of the 2-D Hessian
// is not positive or the curvature ratio is at or above curvThr.
bool EdgeLike(const ST_Image* img, int32_t r, int32_t c, int32_t curvThr) {
    const float d = Px(img, r, c);
    const float dyy = Px(img, r + 1, c) + Px(img, r - 1, c) - 2.0f * d;
    const float dxx = Px(img, r, c + 1) + Px(img, r, c - 1) - 2.0f * d;
    const float dxy = (Px(img, r + 1, c + 1) - Px(img, r + 1, c - 1) - Px(img, r - 1, c + 1) + Px(img, r - 1, c - 1)) / 4.0f;
    const float tr = dyy + dxx;
    const float det = dyy * dxx - dxy * dxy;
    if (det <= 0.0f) return true;
    const float c1 = static_cast<float>(curvThr + 1);
    return c1 * c1 * det <= tr * tr * static_cast<float>(curvThr);
}

// 27-sample test: a positive sample must not be exceeded, a non-positive
// one not undercut; equal samples do not disqualify. The test is a pure
// predicate, so the own level, which disqualifies most samples, goes first.
int32_t ExtremumType(ST_Image** oct, int32_t intv, int32_t r, int32_t c, float v) {
    const int32_t order[3] = {intv, intv - 1, intv + 1};
    for (int32_t l : order) {
        const ST_Image* img = oct[l];
        for (int32_t y = r - 1; y <= r + 1; ++y) {
            const float* row = Row(img, y);
            if (v > 0.0f) {
                if (row[c - 1] > v || row[c] > v || row[c + 1] > v) return 0;
            } else {
                if (row[c - 1] < v || row[c] < v || row[c + 1] < v) return 0;
            }
        }
    }
    return v > 0.0f ? 1 : -1;
}

// The extremum test of every candidate column [c0, c1) of row r of level
// intv (kinds[c]: 1 maximum, -1 minimum, 0 neither or below `prelim`). The
// test only compares, so testing a vector of columns against all 27 samples
// at once gives what the sample-by-sample test gives.
#if ZV_SIMD
// Largest and smallest of the 3 x 3 samples of one level around columns
// c .. c + 7 of row r, each started from the tested values v: a sample
// exceeds v exactly when the largest does (a NaN sample compares false and
// is passed over, as each step keeps its running value then). Three
// independent rows of steps keep the chains short.
ZV_VEC_INLINE void Extremes3x3(const ST_Image* img, int32_t r, int32_t c, zvsimd::F8 v, zvsimd::F8* hi,
                               zvsimd::F8* lo) {
    using namespace zvsimd;
    auto up = [](F8 n, F8 m) { return n > m ? n : m; };
    auto down = [](F8 n, F8 m) { return n < m ? n : m; };
    F8 mx[3], mn[3];
    for (int32_t k = 0; k < 3; ++k) {
        const float* p = Row(img, r - 1 + k) + c;
        const F8 a = Load<F8>(p - 1), b = Load<F8>(p), d = Load<F8>(p + 1);
        mx[k] = up(d, up(b, up(a, v)));
        mn[k] = down(d, down(b, down(a, v)));
    }
    *hi = up(mx[2], up(mx[1], mx[0]));
    *lo = down(mn[2], down(mn[1], mn[0]));
}

// The own-level test of columns c .. c + 7 (the caller knows they lie in
// the row): the candidates no sample of their own level disqualifies.
ZV_VEC_INLINE zvsimd::I8 OwnLevelOk(ST_Image** oct, int32_t intv, int32_t r, int32_t c, zvsimd::F8 hiThr,
                                    zvsimd::F8 loThr) {
    using namespace zvsimd;
    const F8 v = Load<F8>(Row(oct[intv], r) + c);
    const I8 cand = (v > hiThr) | (v < loThr);
    const I8 pos = v > Splat(0.0f);
    F8 hi, lo;
    Extremes3x3(oct[intv], r, c, v, &hi, &lo);
    return cand & (pos ? ~(hi > v) : ~(lo < v));
}

// The kinds of columns c .. c + 7 whose own-level test left `ok`.
ZV_VEC_INLINE void KindsOf8(ST_Image** oct, int32_t intv, int32_t r, int32_t c, zvsimd::I8 ok, int32_t* kinds) {
    using namespace zvsimd;
    const F8 v = Load<F8>(Row(oct[intv], r) + c);
    const I8 pos = v > Splat(0.0f);
    for (int32_t l : {intv - 1, intv + 1}) {
        F8 hi, lo;
        Extremes3x3(oct[l], r, c, v, &hi, &lo);
        ok &= pos ? ~(hi > v) : ~(lo < v);
        if (zvkp::LaneBits(ok) == 0) break;
    }
    const I8 one = {1, 1, 1, 1, 1, 1, 1, 1};
    Store(kinds + c, ok & (pos ? one : -one));
}

// Vectors of one row the two-step test keeps between its steps.
constexpr int32_t kRowVectors = 64;
#endif

ZV_VEC_INLINE void RowKinds(ST_Image** oct, int32_t intv, int32_t r, int32_t c0, int32_t c1, float prelim, int32_t* kinds) {
    int32_t c = c0;
#if ZV_SIMD
    using namespace zvsimd;
    const F8 hiThr = Splat(prelim), loThr = Splat(-prelim);
    // Vector starts: whole vectors from c0, then the last columns as one
    // more vector ending at c1 (the test is a pure function of the column,
    // so columns tested twice get the same kind).
    const int32_t whole = c1 - c0 >= 8 ? (c1 - c0) / 8 : 0;
    const bool tail = whole > 0 && (c1 - c0) % 8 != 0;
    const int32_t count = whole + (tail ? 1 : 0);
    auto startOf = [&](int32_t j) { return j < whole ? c0 + 8 * j : c1 - 8; };
    if (count <= kRowVectors) {
        // Step 1, the own level of every vector without a branch (it
        // disqualifies most columns); step 2, the other two levels only
        // for the vectors with a column left.
        I8 ok[kRowVectors];
        uint64_t left = 0;
        for (int32_t j = 0; j < count; ++j) {
            ok[j] = OwnLevelOk(oct, intv, r, startOf(j), hiThr, loThr);
            Store(kinds + startOf(j), I8{});
            left |= static_cast<uint64_t>(zvkp::LaneBits(ok[j]) != 0) << j;
        }
        for (; left != 0; left &= left - 1) {
            const int32_t j = std::countr_zero(left);
            KindsOf8(oct, intv, r, startOf(j), ok[j], kinds);
        }
    } else {
        for (int32_t j = 0; j < count; ++j) {
            const I8 own = OwnLevelOk(oct, intv, r, startOf(j), hiThr, loThr);
            if (zvkp::LaneBits(own) != 0)
                KindsOf8(oct, intv, r, startOf(j), own, kinds);
            else
                Store(kinds + startOf(j), I8{});
        }
    }
    c = whole > 0 ? (tail ? c1 : c0 + 8 * whole) : c0;
#endif
    const float* row = Row(oct[intv], r);
    for (; c < c1; ++c) {
        const float v = row[c];
        kinds[c] = std::fabs(v) > prelim ? ExtremumType(oct, intv, r, c, v) : 0;
    }
}

#if ZV_WIDE
ZV_WIDE_TARGET void RowKindsWide(ST_Image** oct, int32_t intv, int32_t r, int32_t c0, int32_t c1, float prelim,
                                 int32_t* kinds) {
    RowKinds(oct, intv, r, c0, c1, prelim, kinds);
}
#endif

bool PyramidOk(ST_Image*** dogPyr, int32_t octv, int32_t intv) {
    return dogPyr != nullptr && dogPyr[octv] != nullptr && dogPyr[octv][intv] != nullptr;
}

}  // namespace

extern "C" {

const int32_t kZvKpBorder[6] = {5, 7, 8, 10, 13, 16};

ST_KeyPoint* ZvNewFeature(void) {
    auto* feat = zvt::TakeBlock<ST_KeyPoint>(1);
    if (feat == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvNewFeature...feat == NULL\n");
        return nullptr;
    }
    feat->ddata = zvt::TakeBlock<ST_DetectionData>(1);
    if (feat->ddata == nullptr) ZV_LIB_LOG(ZV_LOG_ERROR, "ZvNewFeature...ddata == NULL\n");
    return feat;
}

void ZvReleaseFeature(ST_KeyPoint** feat) {
    if (feat == nullptr || *feat == nullptr) return;
    ZvSafeFree((*feat)->ddata);
    ZvSafeFree(*feat);
    *feat = nullptr;
}

float ZvGetPixel(const ST_Image* img, int32_t r, int32_t c) { return PxOrZero(img, r, c); }

void ZvDeriv3D(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float out[3]) {
    const ST_Image *cur, *up, *down;
    if (!ScaleNeighbours(dogPyr, octv, intv, out != nullptr, ZV_LIB_PREFIX "ZvDeriv3D...dogPyr == NULL\n", &cur, &up,
                         &down))
        return;
    out[0] = (PxOrZero(cur, r + 1, c) - PxOrZero(cur, r - 1, c)) / 2.0f;
    out[1] = (PxOrZero(cur, r, c + 1) - PxOrZero(cur, r, c - 1)) / 2.0f;
    out[2] = (PxOrZero(up, r, c) - PxOrZero(down, r, c)) / 2.0f;
}

void ZvHessian3D(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float out[3][3]) {
    const ST_Image *cur, *up, *down;
    if (!ScaleNeighbours(dogPyr, octv, intv, out != nullptr, ZV_LIB_PREFIX "ZvHessian3D...dogPyr == NULL\n", &cur, &up,
                         &down))
        return;
    const float v = PxOrZero(cur, r, c);
    const float dyy = PxOrZero(cur, r + 1, c) + PxOrZero(cur, r - 1, c) - 2.0f * v;
    const float dxx = PxOrZero(cur, r, c + 1) + PxOrZero(cur, r, c - 1) - 2.0f * v;
    const float dss = PxOrZero(up, r, c) + PxOrZero(down, r, c) - 2.0f * v;
    const float dxy = (PxOrZero(cur, r + 1, c + 1) - PxOrZero(cur, r + 1, c - 1) - PxOrZero(cur, r - 1, c + 1) +
                       PxOrZero(cur, r - 1, c - 1)) / 4.0f;
    const float dys = (PxOrZero(up, r + 1, c) - PxOrZero(up, r - 1, c) - PxOrZero(down, r + 1, c) +
                       PxOrZero(down, r - 1, c)) / 4.0f;
    const float dxs = (PxOrZero(up, r, c + 1) - PxOrZero(up, r, c - 1) - PxOrZero(down, r, c + 1) +
                       PxOrZero(down, r, c - 1)) / 4.0f;
    out[0][0] = dyy; out[0][1] = dxy; out[0][2] = dys;
    out[1][0] = dxy; out[1][1] = dxx; out[1][2] = dxs;
    out[2][0] = dys; out[2][1] = dxs; out[2][2] = dss;
}

void ZvInvertSym3x3(const float m[3][3], float inv[3][3]) {
    const float a = m[0][0], b = m[0][1], c = m[0][2];
    const float d = m[1][1], e = m[1][2], f = m[2][2];
    const float A = d * f - e * e;
    const float B = c * e - b * f;
    const float C = b * e - c * d;
    const float D = a * f - c * c;
    const float E = b * c - a * e;
    const float F = a * d - b * b;
    const float det = a * A + b * B + c * C;
    inv[0][0] = A / det; inv[0][1] = B / det; inv[0][2] = C / det;
    inv[1][0] = B / det; inv[1][1] = D / det; inv[1][2] = E / det;
    inv[2][0] = C / det; inv[2][1] = E / det; inv[2][2] = F / det;
}

void ZvInterpStep(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float* xi, float* xr,
                  float* xc) {
    if (dogPyr == nullptr || xi == nullptr || xr == nullptr || xc == nullptr) return;
    float g[3] = {0.0f, 0.0f, 0.0f};
    float h[3][3] = {};
    float inv[3][3];
    ZvDeriv3D(dogPyr, octv, intv, r, c, g);
    ZvHessian3D(dogPyr, octv, intv, r, c, h);
    ZvInvertSym3x3(h, inv);
    float x[3];
    for (int32_t k = 0; k < 3; ++k) x[k] = -(inv[k][0] * g[0] + inv[k][1] * g[1] + inv[k][2] * g[2]);
    *xr = x[0];
    *xc = x[1];
    *xi = x[2];
}

float ZvInterpContr(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float xi, float xr,
                    float xc) {
    if (dogPyr == nullptr || dogPyr[octv] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInterpContr...dogPyr == NULL\n");
        return 0.0f;
    }
    float g[3] = {0.0f, 0.0f, 0.0f};
    ZvDeriv3D(dogPyr, octv, intv, r, c, g);
    return PxOrZero(dogPyr[octv][intv], r, c) + 0.5f * (g[0] * xr + g[1] * xc + g[2] * xi);
}

ST_KeyPoint* ZvInterpExtremum(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, int32_t intvls,
                              float contrThr) {
    if (dogPyr == nullptr || dogPyr[octv] == nullptr || dogPyr[octv][0] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvInterpExtremum...return NULL, dog_pyr = NULL, intvl = %d, intvls = %d, contrThr = %f\n",
               intv, intvls, static_cast<double>(contrThr));
        return nullptr;
    }
    const int32_t W = dogPyr[octv][0]->width, H = dogPyr[octv][0]->height;
    float xi = 0.0f, xr = 0.0f, xc = 0.0f;
    for (int32_t k = 0;;) {
        ZvInterpStep(dogPyr, octv, intv, r, c, &xi, &xr, &xc);
        if (std::fabs(xi) < 0.5f && std::fabs(xr) < 0.5f && std::fabs(xc) < 0.5f) break;
        // Non-finite offsets (a singular Hessian) and huge ones leave the
        // searched area whatever their value: fail before converting them.
        bool fail = !(std::fabs(xi) < kOffsetLimit && std::fabs(xr) < kOffsetLimit && std::fabs(xc) < kOffsetLimit);
        if (!fail) {
            c += RoundAway(xc);
            r += RoundAway(xr);
            intv += RoundAway(xi);
            fail = intv < 1 || intv > intvls || intv > kMaxIntvls || c < kZvKpBorder[intv] || r < kZvKpBorder[intv] ||
                   c >= W - kZvKpBorder[intv] || r >= H - kZvKpBorder[intv] || ++k >= kMaxSteps;
        }
        if (fail) {
            ZV_LIB_LOG(ZV_LOG_TRACE, "ZvInterpExtremum...return NULL, intvl = %d, intvls = %d, contrThr = %f\n",
                   intv, intvls, static_cast<double>(contrThr));
            return nullptr;
        }
    }
    float g[3] = {0.0f, 0.0f, 0.0f};
    ZvDeriv3D(dogPyr, octv, intv, r, c, g);
    const float contr = Px(dogPyr[octv][intv], r, c) + 0.5f * (g[0] * xr + g[1] * xc + g[2] * xi);
    if (static_cast<float>(intvls) * std::fabs(contr) < contrThr) {
        ZV_LIB_LOG(ZV_LOG_TRACE, "ZvInterpExtremum...return NULL, intvl = %d, intvls = %d, contrThr = %f\n", intv,
               intvls, static_cast<double>(contrThr));
        return nullptr;
    }
    ST_KeyPoint* feat = ZvNewFeature();
    if (feat == nullptr || feat->ddata == nullptr) {
        ZvReleaseFeature(&feat);
        return nullptr;
    }
    const auto scale = static_cast<float>(1 << octv);
    feat->x = (static_cast<float>(c) + xc) * scale;
    feat->y = (static_cast<float>(r) + xr) * scale;
    feat->ddata->r = r;
    feat->ddata->c = c;
    feat->ddata->octv = octv;
    feat->ddata->intv = intv;
    feat->ddata->subintv = xi;
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvInterpExtremum...feat = 0x%p, ddata->octv = %d, ddata->intv = %d\n",
           static_cast<void*>(feat), octv, intv);
    return feat;
}

int32_t ZvIsExtremum(ST_Image*** dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c) {
    if (dogPyr == nullptr || dogPyr[octv] == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvIsExtremum...dog_pyr == NULL\n");
        return 0;
    }
    return ExtremumType(dogPyr[octv], intv, r, c, Px(dogPyr[octv][intv], r, c));
}

int32_t ZvIsTooEdgeLike(const ST_Image* dog_img, const void* aux, int32_t r, int32_t c, int32_t curvThr) {
    if (dog_img == nullptr || aux == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvIsTooEdgeLike...dog_img == NULL\n");
        return 1;
    }
    return EdgeLike(dog_img, r, c, curvThr) ? 1 : 0;
}

int32_t ZvScaleSpaceExtrema(ST_Image*** dogPyr, int32_t octvs, int32_t intvls, float contrThr, int32_t curvThr,
                            ST_Seq** features, ST_MemStorage* storage) {
    // The border table ends at interval 5; larger counts have no border.
    if (dogPyr == nullptr || features == nullptr || storage == nullptr || intvls < 1 || intvls > kMaxIntvls ||
        octvs < 0 || (octvs > 0 && (dogPyr[0] == nullptr || dogPyr[0][0] == nullptr))) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvScaleSpaceExtrema...input error\n");
        return -1;
    }
    ST_Seq* seq = ZvCreateKeyPointSeq(storage);
    if (seq == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvScaleSpaceExtrema...(features1 == NULL) || (features2 == NULL)\n");
        return -2;
    }
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvScaleSpaceExtrema...ZvCreateSeq sucess!\n");
    if (octvs == 0) {
        *features = seq;
        return 0;
    }
    const int32_t W0 = dogPyr[0][0]->width, H0 = dogPyr[0][0]->height;
    const size_t maskBytes = static_cast<size_t>(W0) * static_cast<size_t>(H0);
    // One block: the mask, then the extremum kinds of one row.
    const size_t kindsAt = (maskBytes + 3u) & ~static_cast<size_t>(3u);
    int32_t widest = 0;
    for (int32_t o = 0; o < octvs; ++o)
        for (int32_t i = 1; i <= intvls; ++i) widest = std::max(widest, dogPyr[o][i]->width);
    const size_t blockBytes = kindsAt + static_cast<size_t>(widest) * sizeof(int32_t);
    auto* mask = zvt::TakeBlock<uint8_t>(blockBytes);
    if (mask == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvScaleSpaceExtrema...featureMat == NULL\n");
        return -2;
    }
    auto* kinds = reinterpret_cast<int32_t*>(mask + kindsAt);
    const float prelim = contrThr * 127.5f / static_cast<float>(intvls);
    for (int32_t o = 0; o < octvs; ++o) {
        std::memset(mask, 0, maskBytes);
        ST_Image** oct = dogPyr[o];
        for (int32_t i = 1; i <= intvls; ++i) {
            const ST_Image* img = oct[i];
            const int32_t t = kZvKpBorder[i];
            const int32_t c1 = img->width - t;
            for (int32_t r = t; r < img->height - t; ++r) {
                const float* row = Row(img, r);
#if ZV_WIDE
                if (zvsimd::Wide())
                    RowKindsWide(oct, i, r, t, c1, prelim, kinds);
                else
#endif
                    RowKinds(oct, i, r, t, c1, prelim, kinds);
                for (int32_t c = t; c < c1; ++c) {
                    const int32_t kind = kinds[c];
                    if (kind == 0) continue;
                    const float v = row[c];
                    ST_KeyPoint* feat = ZvInterpExtremum(dogPyr, o, i, r, c, intvls, contrThr);
                    if (feat == nullptr) continue;
                    feat->type = kind > 0 ? 1 : 0;
                    const ST_DetectionData* d = feat->ddata;
                    const size_t at = static_cast<size_t>(d->r) * static_cast<size_t>(W0) + static_cast<size_t>(d->c);
                    const auto bit = static_cast<uint8_t>(1u << (d->intv - 1));
                    const ST_Image* level = PyramidOk(dogPyr, d->octv, d->intv) ? dogPyr[d->octv][d->intv] : nullptr;
                    if (level == nullptr) ZV_LIB_LOG(ZV_LOG_ERROR, "ZvIsTooEdgeLike...dog_img == NULL\n");
                    if (level == nullptr || EdgeLike(level, d->r, d->c, curvThr) || (mask[at] & bit) != 0) {
                        ZvReleaseFeature(&feat);
                        continue;
                    }
                    feat->contrast = std::fabs(v);
                    // The copy in the sequence owns the detection record.
                    if (ZvSeqPush(seq, feat) == nullptr) ZvSafeFree(feat->ddata);
                    mask[at] |= bit;
                    ZvSafeFree(feat);
                }
            }
        }
    }
    *features = seq;
    ZvSafeFree(mask);
    return 0;
}

}  // extern "C"
