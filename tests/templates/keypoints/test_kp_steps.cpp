// Candidate sort, orientation and descriptor steps of the keypoint extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/zv_simd.h"
#include "core/zv_state.h"
#include "templates/kp_fixture.h"
#include "support/log_capture.h"
#include "support/wide_tiers.h"
#include "templates/keypoints/zv_kp_descr.h"
#include "templates/keypoints/zv_kp_extrema.h"
#include "templates/keypoints/zv_kp_grad.h"
#include "templates/keypoints/zv_kp_orient.h"
#include "toolkit/zv_median.h"

namespace {

using kptest::FloatImage;
using kptest::RowF;

class KpStepsTest : public ::testing::Test {
protected:
    void SetUp() override { ZvResetSharedState(); }
    void TearDown() override { ZvResetSharedState(); }
};

// ---- candidate sort -----------------------------------------------------------

// A sequence of keypoints with the given contrasts; `type` carries the input
// position so that the order of equal contrasts can be read back.
struct KpSeq {
    ST_MemStorage* storage;
    ST_Seq* seq;
    explicit KpSeq(const std::vector<float>& contrasts, int32_t blockSize = 0) {
        storage = ZvCreateMemStorage(blockSize);
        seq = ZvCreateKeyPointSeq(storage);
        for (size_t i = 0; i < contrasts.size(); ++i) {
            ST_KeyPoint kp{};
            kp.contrast = contrasts[i];
            kp.type = static_cast<int32_t>(i);
            ZvSeqPush(seq, &kp);
        }
    }
    ~KpSeq() { ZvReleaseMemStorage(&storage); }
    std::vector<int32_t> Ids() const {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < seq->total; ++i) ids.push_back(At(i)->type);
        return ids;
    }
    const ST_KeyPoint* At(int32_t i) const { return reinterpret_cast<const ST_KeyPoint*>(ZvGetSeqElem(seq, i)); }
};

std::vector<float> Pseudo(int32_t n, uint32_t seed, int32_t levels) {
    std::vector<float> v;
    for (int32_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v.push_back(static_cast<float>((seed >> 16) % static_cast<uint32_t>(levels)));
    }
    return v;
}

TEST_F(KpStepsTest, SortGivesDescendingContrast) {
    for (int32_t n : {2, 7, 8, 40, 41, 300, 1000})
        for (int32_t levels : {3, 1000}) {
            KpSeq s(Pseudo(n, static_cast<uint32_t>(n * 31 + levels), levels));
            ZvSeqSort(s.seq, ZvFeatureCmp, nullptr);
            ASSERT_EQ(s.seq->total, n);
            for (int32_t i = 1; i < n; ++i) ASSERT_GE(s.At(i - 1)->contrast, s.At(i)->contrast) << n;
            std::vector<int32_t> ids = s.Ids();
            std::sort(ids.begin(), ids.end());
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], i);  // a permutation
        }
}

TEST_F(KpStepsTest, SortKeepsEqualOrderWhereNoExchangeHappens) {
    // Up to seven elements: insertion sort alone, equal elements keep their order.
    KpSeq few({1, 3, 1, 3, 2, 1, 3});
    ZvSeqSort(few.seq, ZvFeatureCmp, nullptr);
    EXPECT_EQ(few.Ids(), (std::vector<int32_t>{1, 3, 6, 4, 0, 2, 5}));
    // 8..40 already descending and distinct: the first partition exchanges
    // nothing and insertion sort finishes the range unchanged.
    std::vector<float> desc;
    for (int32_t i = 0; i < 30; ++i) desc.push_back(static_cast<float>(100 - i));
    KpSeq sorted(desc);
    ZvSeqSort(sorted.seq, ZvFeatureCmp, nullptr);
    for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(sorted.At(i)->type, i);
}

TEST_F(KpStepsTest, SortOrderOfEqualsIsFixedAndBlockIndependent) {
    // The order of equal contrasts reaches stored templates: it must not
    // depend on how the sequence is split into blocks, and it is pinned here.
    const std::vector<float> v = Pseudo(60, 99, 4);
    KpSeq one(v), many(v, 256);
    ASSERT_GT(many.seq->first->next != many.seq->first ? 1 : 0, 0);  // several blocks
    ZvSeqSort(one.seq, ZvFeatureCmp, nullptr);
    ZvSeqSort(many.seq, ZvFeatureCmp, nullptr);
    EXPECT_EQ(one.Ids(), many.Ids());
    EXPECT_EQ(one.Ids(), (std::vector<int32_t>{23, 17, 48, 46, 44, 40, 36, 7,  53, 9,  33, 30, 21, 14, 8,
                                               18, 19, 28, 39, 41, 49, 54, 42, 4,  31, 32, 47, 38, 29, 5,
                                               51, 52, 15, 16, 34, 1,  59, 20, 25, 58, 50, 0,  22, 13, 12,
                                               24, 26, 27, 55, 11, 10, 35, 6,  37, 56, 57, 43, 45, 3,  2}));
}

TEST_F(KpStepsTest, SortAndComparatorEdgeCases) {
    zvtest::LogCapture log;
    ZvSeqSort(nullptr, ZvFeatureCmp, nullptr);
    EXPECT_TRUE(log.Contains("ZvSeqSort...seq == NULL"));
    KpSeq one({5.0f});
    ZvSeqSort(one.seq, ZvFeatureCmp, nullptr);
    EXPECT_TRUE(log.Contains("ZvSeqSort...seq->total <= 1"));
    ST_KeyPoint a{}, b{};
    a.contrast = 1.0f;
    b.contrast = 2.0f;
    EXPECT_EQ(ZvFeatureCmp(&a, &b, nullptr), 1);
    EXPECT_EQ(ZvFeatureCmp(&b, &a, nullptr), -1);
    b.contrast = std::nanf("");
    EXPECT_EQ(ZvFeatureCmp(&a, &b, nullptr), 0);
    EXPECT_EQ(ZvFeatureCmp(nullptr, &b, nullptr), 0);
    EXPECT_TRUE(log.Contains("ZvFeatureCmp...(feat1 == NULL) || (feat2 == NULL)"));
}

// ---- orientation ------------------------------------------------------------

TEST_F(KpStepsTest, WeightTablesHoldTheirPublishedValues) {
    const float row1[10] = {1.0f, 0.946784f, 0.803534f, 0.611307f, 0.416885f,
                            0.254844f, 0.139648f, 0.068596f, 0.030204f, 0.011922f};
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(kZvOriWeight1[0][i], row1[i]);
    EXPECT_EQ(kZvOriWeight3[0][14], 0.014215f);
    EXPECT_EQ(kZvOriWeight2[0][0], 1.0f);
    // Descriptor weights: peak 1 at offset 0, falling with the distance.
    for (int32_t t = 0; t < 3; ++t) {
        EXPECT_EQ(kZvDescrWeight[t][0][0], 1.0f);
        EXPECT_GT(kZvDescrWeight[t][0][15], 0.0f);
        EXPECT_LT(kZvDescrWeight[t][15][15], kZvDescrWeight[t][0][15]);
        EXPECT_EQ(kZvDescrWeight[t][3][5], kZvDescrWeight[t][5][3]);
    }
}

TEST_F(KpStepsTest, FastArctangentAndGradientAngles) {
    // Exact (to the table's six decimals) at tenths, an approximation between.
    for (int32_t k = 0; k < 10; ++k) EXPECT_NEAR(ZvFastAtanUnit(0.1f * k), std::atan(0.1f * k), 1e-6f) << k;
    for (float t : {0.05f, 0.33f, 0.77f, 0.999f}) EXPECT_NEAR(ZvFastAtanUnit(t), std::atan(t), 0.035f);
    struct Case {
        float left, right, up, down;  // the four neighbours of the centre
        float ori;
    } cases[] = {
        {0, 2, 1, 1, 0.0f},                  // dx > 0
        {2, 0, 1, 1, -3.1415927f},           // dx < 0, dy = 0: -pi (bin 0)
        {1, 1, 2, 0, 1.5707964f},            // up brighter: +pi/2
        {0, 2, 2, 0, 0.7853982f},            // equal parts: exactly pi/4
        {2, 0, 0, 2, -2.3561945f},           // -3pi/4
        {1, 1, 1, 1, 0.0f},                  // flat
    };
    for (const auto& c : cases) {
        ST_Image* img = FloatImage(3, 3, [&](int x, int y) {
            if (y == 1 && x == 0) return c.left;
            if (y == 1 && x == 2) return c.right;
            if (y == 0 && x == 1) return c.up;
            if (y == 2 && x == 1) return c.down;
            return 0.0f;
        });
        float m = -1.0f, o = -1.0f;
        EXPECT_EQ(ZvCalcGradMagOri(img, 1, 1, &m, &o), 1);
        EXPECT_NEAR(o, c.ori, 1e-5f);
        EXPECT_FLOAT_EQ(m, std::sqrt((c.right - c.left) * (c.right - c.left) + (c.up - c.down) * (c.up - c.down)));
        ZvReleaseImage(&img);
    }
    // Variant 2 weighs by the Laplacian angle: a bright centre in a dark
    // surround gives a large positive Laplacian, above pi/2.
    gSensorInfor.descriptorVariant = 2;
    ST_Image* peak = FloatImage(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 10.0f : 0.0f; });
    float m = 0.0f, o = 0.0f;
    ZvCalcGradMagOri(peak, 1, 1, &m, &o);
    EXPECT_GT(m, 1.5707964f);
    EXPECT_LE(m, 3.1415927f);
    ZvReleaseImage(&peak);
}

struct Extra {
    ST_MemStorage* storage = ZvCreateMemStorage(0);
    ST_Seq* seq = ZvCreateKeyPointSeq(storage);
    ~Extra() {
        ZvReleaseKeyPointData(seq);
        ZvReleaseMemStorage(&storage);
    }
};

TEST_F(KpStepsTest, OrientationPeaks) {
    Extra extra;
    ST_KeyPoint kp{};
    kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
    kp.ddata->r = 17;
    // Two equal neighbouring maximum bins: neither is a strict peak, so the
    // keypoint keeps its orientation; a third peak at 0.85 x still copies.
    float h[36] = {};
    h[10] = 10.0f;
    h[11] = 10.0f;
    h[25] = 8.5f;
    h[0] = 7.0f;  // below 0.8 x the maximum: no copy
    int32_t dom = -1;
    EXPECT_EQ(ZvDominantOri(h, &dom), 10.0f);
    EXPECT_EQ(dom, 10);  // the lowest index wins a tie
    ZvAddGoodOriFeatures(extra.seq, h, dom, 8.0f, &kp);
    EXPECT_EQ(kp.ori, 0.0f);
    ASSERT_EQ(extra.seq->total, 1);
    const auto* copy = reinterpret_cast<const ST_KeyPoint*>(ZvGetSeqElem(extra.seq, 0));
    EXPECT_NEAR(copy->ori, 25 * 6.2831855f / 36 - 3.1415927f, 1e-6f);
    EXPECT_NE(copy->ddata, kp.ddata);  // its own detection record
    EXPECT_EQ(copy->ddata->r, 17);

    // Bins 0 and 35 are neighbours: a peak at 0 with a higher right side
    // interpolates below 0 and wraps to the top of the circle.
    float w[36] = {};
    w[35] = 4.0f;
    w[0] = 10.0f;
    w[1] = 6.0f;
    ZvAddGoodOriFeatures(extra.seq, w, 0, 8.0f, &kp);
    EXPECT_LT(kp.ori, -3.1415927f + 6.2831855f / 36.0f);
    EXPECT_GT(kp.ori, -3.1415927f);
    ZvSafeFree(kp.ddata);

    // Circular smoothing keeps the total and spreads a spike 1/4, 1/2, 1/4.
    float s[36] = {};
    s[0] = 4.0f;
    ZvSmoothOriHist(s);
    EXPECT_EQ(s[35], 1.0f);
    EXPECT_EQ(s[0], 2.0f);
    EXPECT_EQ(s[1], 1.0f);

    // Bit for bit the ring written with wrapped indices, on any values.
    kptest::Lcg rng{5u};
    for (int32_t trial = 0; trial < 500; ++trial) {
        float h[36], want[36], q[36];
        for (float& v : h) {
            const uint32_t r = rng.Next();
            v = r % 7u == 0 ? -0.0f : static_cast<float>(r % 100000u) * 0.37f - (trial % 2 == 0 ? 9000.0f : 0.0f);
        }
        for (int32_t i = 0; i < 36; ++i) q[i] = 0.25f * h[i];
        for (int32_t i = 0; i < 36; ++i) want[i] = q[(i + 1) % 36] + q[(i + 35) % 36] + 0.5f * h[i];
        ZvSmoothOriHist(h);
        ASSERT_EQ(std::memcmp(h, want, sizeof(h)), 0) << trial;
    }
}

TEST_F(KpStepsTest, OrientationFollowsTheGradientAndFillsTheCache) {
    // A ramp rising to the right: every gradient points along +x (orientation 0).
    ST_Image*** gauss = kptest::ZeroPyramid(1, 6, 48, 48);
    ST_Image*** dog = kptest::ZeroPyramid(1, 6, 48, 48);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 48; ++x) RowF(gauss[0][2], y)[x] = static_cast<float>(3 * x);
    Extra features, extra;
    ST_KeyPoint kp{};
    kp.ori = 1.0f;
    kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
    kp.ddata->r = 24;
    kp.ddata->c = 24;
    kp.ddata->intv = 2;
    ZvSeqPush(features.seq, &kp);
    ZvCalcMfsFeatureOris(features.seq, extra.seq, gauss, dog);
    const auto* out = reinterpret_cast<const ST_KeyPoint*>(ZvGetSeqElem(features.seq, 0));
    EXPECT_NEAR(out->ori, 0.0f, 1e-5f);
    EXPECT_EQ(extra.seq->total, 0);
    EXPECT_EQ(RowF(dog[0][4], 24)[24], 6.0f);  // magnitudes of interval 2 in level 4
    EXPECT_EQ(RowF(dog[0][4], 24)[24 + 12], 0.0f);  // outside the radius of 11
    EXPECT_EQ(RowF(dog[0][4], 0)[24], 0.0f);         // row 0 never contributes
    ZvReleasePyr(&gauss, 1, 6);
    ZvReleasePyr(&dog, 1, 6);
}

TEST_F(KpStepsTest, LeadingOrientationsAnswerAsTheFullPass) {
    // Levels with no gradient, one direction, and two opposite ones (a V
    // whose fold is at column 24: keypoints on the fold have two equal
    // peaks). The leading pass gives the first `count` keypoints the full
    // pass's orientation bit for bit, and counts its copies up to two, also
    // when the leading keypoints alone have fewer.
    enum Level { kFlat, kRamp, kFold };
    struct Case {
        Level level;
        std::vector<int32_t> cols;  // keypoint columns, all on row 24
        int32_t count;
    } cases[] = {
        {kFlat, {20, 24, 28}, 2},    {kRamp, {20, 24, 28}, 3},    {kFold, {24}, 1},
        {kFold, {24, 24, 24}, 0},    {kFold, {24, 24, 24}, 1},    {kFold, {24, 24, 24}, 3},
        {kFold, {6, 42, 24}, 2},     {kFold, {6, 24, 24, 42}, 1},
    };
    auto levels = [](Level level) {
        ST_Image*** gauss = kptest::ZeroPyramid(1, 6, 48, 48);
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 48; ++x)
                RowF(gauss[0][2], y)[x] = level == kFlat   ? 5.0f
                                          : level == kRamp ? static_cast<float>(3 * x)
                                                           : static_cast<float>(3 * std::abs(x - 24));
        return gauss;
    };
    auto keypoints = [](Extra& into, const std::vector<int32_t>& cols) {
        for (int32_t c : cols) {
            ST_KeyPoint kp{};
            kp.ori = 1.0f;
            kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
            *kp.ddata = ST_DetectionData{};
            kp.ddata->r = 24;
            kp.ddata->c = c;
            kp.ddata->intv = 2;
            ZvSeqPush(into.seq, &kp);
        }
    };
    for (int32_t pattern = 0; pattern <= 1; ++pattern) {
        for (const Case& c : cases) {
            ST_Image*** gaussFull = levels(c.level);
            ST_Image*** dogFull = kptest::ZeroPyramid(1, 6, 48, 48);
            ST_Image*** gaussLead = levels(c.level);
            ST_Image*** dogLead = kptest::ZeroPyramid(1, 6, 48, 48);
            Extra full, copies, lead;
            keypoints(full, c.cols);
            keypoints(lead, c.cols);
            if (pattern != 0)
                ZvCalcBriskFeatureOris(full.seq, copies.seq, gaussFull, dogFull);
            else
                ZvCalcMfsFeatureOris(full.seq, copies.seq, gaussFull, dogFull);
            const int32_t counted = ZvCalcLeadingFeatureOris(lead.seq, c.count, gaussLead, dogLead, pattern);
            const std::string what = std::to_string(c.level) + " count " + std::to_string(c.count) + " pattern " +
                                     std::to_string(pattern);
            EXPECT_EQ(counted, std::min(copies.seq->total, 2)) << what;
            for (int32_t k = 0; k < lead.seq->total; ++k) {
                const float want = k < c.count ? reinterpret_cast<const ST_KeyPoint*>(ZvGetSeqElem(full.seq, k))->ori
                                               : 1.0f;  // past the leading ones: untouched
                EXPECT_EQ(std::bit_cast<uint32_t>(reinterpret_cast<const ST_KeyPoint*>(ZvGetSeqElem(lead.seq, k))->ori),
                          std::bit_cast<uint32_t>(want))
                    << what << " keypoint " << k;
            }
            ZvReleasePyr(&gaussFull, 1, 6);
            ZvReleasePyr(&dogFull, 1, 6);
            ZvReleasePyr(&gaussLead, 1, 6);
            ZvReleasePyr(&dogLead, 1, 6);
        }
    }
}

TEST_F(KpStepsTest, OrientationHistogramsOfSmoothLevelsMatchTheSampleBySampleSum) {
    // Smooth levels (rings and ramps) put long runs of samples into one bin,
    // where every bin's terms must still be summed in sample order: compared
    // with the plain loop over the window, bit for bit, on every tier.
    constexpr int32_t kSize = 44;
    auto oriBin = [](float theta) {
        const float v = (theta + 3.1415927f) * 36.0f * 0.15915494f;
        auto bin = static_cast<int32_t>(v);
        if (v - static_cast<float>(bin) >= 0.5f) ++bin;
        if (bin >= 36) bin -= 36;
        return (bin < 0 || bin >= 36) ? 0 : bin;
    };
    const zvtest::BaselineTierScope tiers;
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true))
        for (int shape = 0; shape < 3; ++shape)
            for (int32_t intv = 1; intv <= 3; ++intv) {
                ST_Image*** gauss = kptest::ZeroPyramid(1, 6, kSize, kSize);
                for (int32_t y = 0; y < kSize; ++y)
                    for (int32_t x = 0; x < kSize; ++x) {
                        const float dx = static_cast<float>(x) - 20.3f, dy = static_cast<float>(y) - 17.6f;
                        RowF(gauss[0][intv], y)[x] = shape == 0   ? std::sqrt(dx * dx + dy * dy) * 7.0f
                                                     : shape == 1 ? 2.5f * static_cast<float>(x) + 0.37f * static_cast<float>(y)
                                                                  : std::sin(0.3f * dx) * 50.0f + 0.01f * dy * dy;
                    }
                ST_Image*** dog = kptest::ZeroPyramid(1, 6, kSize, kSize);
                ST_Image*** ref = kptest::ZeroPyramid(1, 6, kSize, kSize);
                const ST_Image* img = gauss[0][intv];
                const int32_t R = intv == 1 ? 9 : (intv == 2 ? 11 : 14);
                const float* table = intv == 1 ? &kZvOriWeight1[0][0] : (intv == 2 ? &kZvOriWeight2[0][0] : &kZvOriWeight3[0][0]);
                const int32_t stride = intv == 1 ? 10 : (intv == 2 ? 12 : 15);
                for (const auto& [r, c] : {std::pair{20, 22}, std::pair{3, 40}, std::pair{kSize - 2, 1}}) {
                    ST_DetectionData d{};
                    d.r = r;
                    d.c = c;
                    d.intv = intv;
                    float got[36], want[36];
                    for (int32_t b = 0; b < 36; ++b) got[b] = want[b] = b % 5 == 0 ? -0.0f : 0.25f * static_cast<float>(b);
                    ASSERT_EQ(ZvMfsOriHist(img, dog[0], &d, got), got);
                    for (int32_t dy = -R; dy <= R; ++dy)
                        for (int32_t dx = -R; dx <= R; ++dx) {
                            const int32_t y = r + dy, x = c + dx;
                            if (y <= 0 || y >= kSize - 1 || x <= 0 || x >= kSize - 1) continue;
                            float& m = RowF(ref[0][intv + 2], y)[x];
                            float& o = RowF(ref[0][intv - 1], y)[x];
                            if (m == 0.0f && o == 0.0f) ZvCalcGradMagOri(img, y, x, &m, &o);
                            want[oriBin(o)] += m * table[(dy < 0 ? -dy : dy) * stride + (dx < 0 ? -dx : dx)];
                        }
                    ASSERT_EQ(std::memcmp(got, want, sizeof(got)), 0)
                        << "shape " << shape << " intv " << intv << " at " << r << "," << c << " wide " << pass;
                }
                for (int32_t l = 0; l < 6; ++l)
                    ASSERT_EQ(std::memcmp(dog[0][l]->imageData, ref[0][l]->imageData, static_cast<size_t>(ref[0][l]->imageSize)), 0);
                ZvReleasePyr(&gauss, 1, 6);
                ZvReleasePyr(&dog, 1, 6);
                ZvReleasePyr(&ref, 1, 6);
            }
}

#if ZV_SIMD
void Grad8Base(const ST_Image* img, int32_t y, int32_t x, zvsimd::F8* m, zvsimd::F8* o) {
    zvkp::GradMagOri8(img, y, x, m, o);
}
#if ZV_WIDE
ZV_WIDE_TARGET void Grad8Wide(const ST_Image* img, int32_t y, int32_t x, zvsimd::F8* m, zvsimd::F8* o) {
    zvkp::GradMagOri8(img, y, x, m, o);
}
#endif

TEST_F(KpStepsTest, EightGradientsAtOnceMatchTheSingleOne) {
    // Coarse levels give flat spots, equal slopes (the diagonal case), every
    // sign and the table's whole range; fine ones the general case.
    for (float step : {1.0f, 0.37f, 1e-11f}) {
        uint32_t seed = 5;
        ST_Image* img = FloatImage(12, 40, [&seed, step](int, int) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(static_cast<int32_t>((seed >> 22) % 9u) - 4) * step;
        });
        for (int32_t y = 1; y < 11; ++y)
            for (int32_t x = 1; x + 8 <= 39; ++x) {
                zvsimd::F8 m[2], o[2];
                Grad8Base(img, y, x, &m[0], &o[0]);
#if ZV_WIDE
                Grad8Wide(img, y, x, &m[1], &o[1]);
#else
                m[1] = m[0];
                o[1] = o[0];
#endif
                for (int32_t l = 0; l < 8; ++l) {
                    float wm = 0.0f, wo = 0.0f;
                    ZvCalcGradMagOri(img, y, x + l, &wm, &wo);
                    for (int t = 0; t < 2; ++t) {
                        EXPECT_EQ(std::bit_cast<uint32_t>(m[t][l]), std::bit_cast<uint32_t>(wm)) << y << "," << x + l;
                        EXPECT_EQ(std::bit_cast<uint32_t>(o[t][l]), std::bit_cast<uint32_t>(wo)) << y << "," << x + l;
                    }
                }
            }
        ZvReleaseImage(&img);
    }
}
#endif

TEST_F(KpStepsTest, OrientationHistogramsOfRandomKeypointsKeepTheirDigests) {
    // Keypoints anywhere (also next to and beyond the borders) on random
    // levels, every interval, both gradient forms and the small geometry; the
    // histograms start from values of every kind (-0.0 among them). Digests
    // of the histograms and the caches were taken from the sample-by-sample
    // loop and must hold on every vector tier.
    constexpr int32_t kRows = 41, kCols = 53, kLevels = 6;
    const uint64_t want[2][2] = {{0x5a72ed324f8baa2eull, 0xbc3205a3e2712d29ull}, {0x73521c6d2ca4cb4ull, 0x3e0f99ffc1eac7a7ull}};
    const zvtest::BaselineTierScope tiers;
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true))
        for (int variant = 0; variant < 2; ++variant)
            for (int small = 0; small < 2; ++small) {
                gSensorInfor.descriptorVariant = static_cast<uint8_t>(variant * 2);
                gSensorInfor.smoothMode = small != 0 ? 16 : 4;
                kptest::Lcg rng{77u + static_cast<uint32_t>(variant * 2 + small)};
                auto next = [&rng]() { return rng.Next(); };
                ST_Image*** gauss = kptest::FilledPyramid(kLevels, kRows, kCols,
                                                          [&next]() { return static_cast<float>(next() % 64u) * 0.75f; });
                ST_Image*** dog = kptest::ZeroPyramid(1, kLevels, kRows, kCols);
                kptest::Digest dg;
                auto mix = [&dg](const void* p, size_t n) { dg.Mix(p, n); };
                const uint64_t& h = dg.h;
                for (int32_t i = 0; i < 50; ++i) {
                    ST_DetectionData d{};
                    d.r = static_cast<int32_t>(next() % (kRows + 6u)) - 3;
                    d.c = static_cast<int32_t>(next() % (kCols + 6u)) - 3;
                    d.intv = 1 + static_cast<int32_t>(next() % 3u);
                    float hist[36];
                    for (float& v : hist) {
                        const uint32_t r = next() % 5u;
                        v = r == 0 ? -0.0f : (r == 1 ? 0.0f : static_cast<float>(next() % 1000u) * 0.125f);
                    }
                    ASSERT_EQ(ZvMfsOriHist(gauss[0][d.intv], dog[0], &d, hist), hist);
                    mix(hist, sizeof(hist));
                }
                for (int32_t l = 0; l < kLevels; ++l) mix(dog[0][l]->imageData, static_cast<size_t>(dog[0][l]->imageSize));
                EXPECT_EQ(h, want[variant][small]) << std::hex << "0x" << h << "ull variant " << variant * 2 << " small "
                                                   << small << " wide " << pass;
                ZvReleasePyr(&gauss, 1, kLevels);
                ZvReleasePyr(&dog, 1, kLevels);
            }
}

// ---- descriptors --------------------------------------------------------------

int32_t OnesOf(const ST_Feature& f) {
    int32_t n = 0;
    for (uint32_t w : f.descr) n += __builtin_popcount(w);
    return n;
}

TEST_F(KpStepsTest, FlatHistogramGives256OnesInEveryRule) {
    const float H[128] = {};
    for (auto rule : {ZvHistToDescr, ZvHistToDescrMedian, ZvHistToDescrCellMean}) {
        ST_Feature f{};
        rule(H, &f);
        EXPECT_EQ(OnesOf(f), 256);
    }
    // The same through the whole descriptor step on a flat image.
    for (uint8_t variant : {0, 1, 2}) {
        gSensorInfor.descriptorVariant = variant;
        ST_Image*** gauss = kptest::ZeroPyramid(1, 6, 64, 64);
        ST_Image*** dog = kptest::ZeroPyramid(1, 6, 64, 64);
        for (int32_t y = 0; y < 64; ++y)
            // Variant 2 weighs by the Laplacian angle, which is pi/2 on a
            // flat non-zero image; only a zero image is flat for it.
            for (int32_t x = 0; x < 64; ++x) RowF(gauss[0][1], y)[x] = variant == 2 ? 0.0f : 77.0f;
        Extra list;
        ST_KeyPoint kp{};
        kp.x = 5.5f;
        kp.ori = 0.7f;
        kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
        kp.ddata->r = 30;
        kp.ddata->c = 30;
        kp.ddata->intv = 1;
        kp.ddata->scl = 2.0159f;
        ZvSeqPush(list.seq, &kp);
        ST_Feature out{};
        ZvComputeDescriptors(list.seq, &out, gauss, dog, 4, 8);
        EXPECT_EQ(OnesOf(out), 256) << int(variant);
        EXPECT_EQ(out.x, 5.5f);
        EXPECT_EQ(out.ori, 0.7f);
        EXPECT_EQ(reinterpret_cast<const ST_KeyPoint*>(ZvGetSeqElem(list.seq, 0))->ddata, nullptr);
        ZvReleasePyr(&gauss, 1, 6);
        ZvReleasePyr(&dog, 1, 6);
    }
}

// FNV-1a digest of the descriptor outputs and of the gradient caches the
// step fills as it goes.
uint64_t DescriptorDigest(const std::vector<ST_Feature>& out, ST_Image*** dog, int32_t levels) {
    kptest::Digest dg;
    dg.Mix(out.data(), out.size() * sizeof(ST_Feature));
    for (int32_t l = 0; l < levels; ++l) dg.Mix(dog[0][l]->imageData, static_cast<size_t>(dog[0][l]->imageSize));
    return dg.h;
}

TEST_F(KpStepsTest, DescriptorsOfRandomKeypointsKeepTheirDigests) {
    // Keypoints anywhere on random levels (also at and beyond the borders,
    // any orientation, every interval), for each bit rule, the small-sensor
    // geometry and the pooled form: the digests were taken from the first,
    // one-sample-at-a-time accumulation and must hold on every vector tier.
    constexpr int32_t kRows = 45, kCols = 58, kLevels = 6;
    const uint64_t want[3][2][2] = {
        {{0x170029a5fec1a682ull, 0xa23630afa9dc80d6ull}, {0x94b1825f5c8d938bull, 0xc026722107e3eb38ull}},
        {{0x8fb13daaf682fc55ull, 0x51111296ebacb0c4ull}, {0xb9c672bf8c991608ull, 0x7f097f13086be3e8ull}},
        {{0x64559bf42952ca54ull, 0xb2231fb448cf6b6cull}, {0xd3fea5b8be3a500full, 0x1406a01c3ba23d8cull}},
    };
    const zvtest::BaselineTierScope tiers;
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true)) {
        for (uint8_t variant = 0; variant < 3; ++variant)
            for (int small = 0; small < 2; ++small)
                for (int pooled = 0; pooled < 2; ++pooled) {
                    gSensorInfor.descriptorVariant = variant;
                    gSensorInfor.smoothMode = small != 0 ? 16 : 4;
                    kptest::Lcg rng{1234u + variant * 7u + static_cast<uint32_t>(small * 3 + pooled)};
                    auto next = [&rng]() { return rng.Next(); };
                    ST_Image*** gauss = kptest::FilledPyramid(kLevels, kRows, kCols, [&next]() {
                        return static_cast<float>(next() % 25600u) * 0.01f - 40.0f;
                    });
                    ST_Image*** dog = kptest::ZeroPyramid(1, kLevels, kRows, kCols);
                    Extra list;
                    constexpr int32_t kPoints = 60;
                    for (int32_t i = 0; i < kPoints; ++i) {
                        ST_KeyPoint kp{};
                        kp.x = static_cast<float>(i);
                        kp.ori = static_cast<float>(next() % 62832u) * 0.0001f - 3.1416f;
                        kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
                        kp.ddata->r = static_cast<int32_t>(next() % (kRows + 8u)) - 4;
                        kp.ddata->c = static_cast<int32_t>(next() % (kCols + 8u)) - 4;
                        kp.ddata->intv = 1 + static_cast<int32_t>(next() % 3u);
                        kp.ddata->scl = 1.6f + static_cast<float>(next() % 1000u) * 0.0025f;
                        ZvSeqPush(list.seq, &kp);
                    }
                    std::vector<ST_Feature> out(kPoints);
                    if (pooled != 0)
                        ZvComputeDescriptorsPooled(list.seq, out.data(), gauss, dog, 4, 8);
                    else
                        ZvComputeDescriptors(list.seq, out.data(), gauss, dog, 4, 8);
                    const uint64_t got = DescriptorDigest(out, dog, kLevels);
                    EXPECT_EQ(got, want[variant][small][pooled])
                        << std::hex << "0x" << got << "ull variant " << int(variant) << " small " << small
                        << " pooled " << pooled << " wide " << pass;
                    ZvReleasePyr(&gauss, 1, kLevels);
                    ZvReleasePyr(&dog, 1, kLevels);
                }
    }
}

// Descriptor digests of `points` random keypoints on a random 40 x 44
// pyramid, on the baseline tier and then the widest: orientations oriBase +
// k * 0.0001 for k below oriSteps, centres at least `edge` from the border.
std::array<uint64_t, 2> RandomDescriptorDigests(uint32_t seed, int32_t points, uint32_t oriSteps, float oriBase,
                                                int32_t edge) {
    constexpr int32_t kRows = 40, kCols = 44, kLevels = 6;
    std::array<uint64_t, 2> digests{};
    const zvtest::BaselineTierScope tiers;
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true)) {
        kptest::Lcg rng{seed};
        auto next = [&rng]() { return rng.Next(); };
        ST_Image*** gauss = kptest::FilledPyramid(kLevels, kRows, kCols, [&next]() {
            return static_cast<float>(next() % 25600u) * 0.01f - 40.0f;
        });
        ST_Image*** dog = kptest::ZeroPyramid(1, kLevels, kRows, kCols);
        Extra list;
        for (int32_t i = 0; i < points; ++i) {
            ST_KeyPoint kp{};
            kp.ori = static_cast<float>(next() % oriSteps) * 0.0001f + oriBase;
            kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
            kp.ddata->r = edge + static_cast<int32_t>(next() % static_cast<uint32_t>(kRows - 2 * edge));
            kp.ddata->c = edge + static_cast<int32_t>(next() % static_cast<uint32_t>(kCols - 2 * edge));
            kp.ddata->intv = 1 + static_cast<int32_t>(next() % 3u);
            kp.ddata->scl = 1.6f + static_cast<float>(next() % 1000u) * 0.0025f;
            ZvSeqPush(list.seq, &kp);
        }
        std::vector<ST_Feature> out(points);
        ZvComputeDescriptors(list.seq, out.data(), gauss, dog, 4, 8);
        digests[pass] = DescriptorDigest(out, dog, kLevels);
        ZvReleasePyr(&gauss, 1, kLevels);
        ZvReleasePyr(&dog, 1, kLevels);
    }
    return digests;
}

TEST_F(KpStepsTest, DescriptorsOfFarOrientationsKeepTheirDigest) {
    // Orientations well outside [-pi, pi] (callers may pass any angle): the
    // sample angles wrap several times, exactly as often as the plain loop
    // wraps them. The digest was taken from that loop; every tier holds it.
    const auto got = RandomDescriptorDigests(31337u, 40, 400000u, -20.0f, 8);
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(got[pass], 0xc55d21cf54b2a6daull) << std::hex << "0x" << got[pass] << "ull wide " << pass;
}

TEST_F(KpStepsTest, DescriptorsWithNonFiniteWeightsKeepTheirDigest) {
    // A weight table with infinite and NaN entries (a measurement tool may
    // point the step at any table): such a weight reaches only the two bins
    // each of its samples' terms belongs to, as in the one-sample-at-a-time
    // accumulation the digest was taken from; every tier holds it.
    static float wild[3][16][16];
    std::memcpy(wild, kZvDescrWeight, sizeof(wild));
    for (auto& table : wild) {
        table[3][5] = INFINITY;
        table[0][9] = INFINITY;
        table[7][2] = NAN;
    }
    struct Override {
        Override() { gZvDescrWeightOverride = wild; }
        ~Override() { gZvDescrWeightOverride = nullptr; }
    } override;
    const auto got = RandomDescriptorDigests(4242u, 30, 62832u, -3.1416f, 6);
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(got[pass], 0x5717a29aa1a942e2ull) << std::hex << "0x" << got[pass] << "ull wide " << pass;
}

TEST_F(KpStepsTest, BitRules) {
    float H[128] = {};
    // Cell 0 strong in bin 2, its predecessor (cell 7) weak there.
    H[0 * 8 + 2] = 10.0f;
    H[7 * 8 + 2] = 1.0f;
    H[8 * 8 + 5] = 3.0f;
    ST_Feature f{};
    auto bit = [&f](int32_t k) { return (f.descr[k >> 5] >> (k & 31)) & 1u; };
    ZvHistToDescr(H, &f);
    EXPECT_EQ(bit(2 * 2), 1u);           // cell 0 bin 2 above the top mean
    EXPECT_EQ(bit(16 * 7 + 2 * 2), 0u);  // cell 7 bin 2 (1) below the mean 11/8
    EXPECT_EQ(bit(16 * 1 + 2 * 2), 0u);  // cell 1 bin 2 (0)
    EXPECT_EQ(bit(2 * 5 + 1), 1u);       // cell 8 bin 5 above the bottom mean
    EXPECT_EQ(bit(128 + 2 * 2), 1u);     // 10 >= 1.05 x 1
    EXPECT_EQ(bit(128 + 16 * 1 + 2 * 2), 0u);  // 0 >= 1.05 x 10 fails
    ZvHistToDescrMedian(H, &f);
    EXPECT_EQ(bit(128 + 8 * 0 + 1), 1u);  // 0 >= median 0 - 1e-5
    for (int32_t k = 192; k < 256; ++k) ASSERT_EQ(bit(k), 1u);  // bottom half: threshold -1e-5
    ZvHistToDescrCellMean(H, &f);
    EXPECT_EQ(bit(128 + 2 * 2), 1u);
    EXPECT_EQ(bit(128 + 2 * 3), 0u);  // 0 < 10/8 - 0.01
    zvtest::LogCapture log;
    ZvHistToDescr(nullptr, &f);
    EXPECT_TRUE(log.Contains("ZvHistToDescr...(hist == NULL) || (feat == NULL)"));
}

// The three bit rules written bit by bit, as they read: the rules gather
// their bits differently and must agree on every histogram.
void RefBit(ST_Feature* f, int32_t k, bool on) {
    if (on) f->descr[k >> 5] |= 1u << (k & 31);
}

void RefHalfMeans(const float* H, ST_Feature* f, float e) {
    for (int32_t o = 0; o < 8; ++o) {
        float st = 0.0f, sb = 0.0f;
        for (int32_t m = 0; m < 8; ++m) {
            st += H[m * 8 + o];
            sb += H[(m + 8) * 8 + o];
        }
        for (int32_t k = 0; k < 8; ++k) {
            RefBit(f, 16 * k + 2 * o, H[k * 8 + o] >= st * 0.125f - e);
            RefBit(f, 16 * k + 2 * o + 1, H[(k + 8) * 8 + o] >= sb * 0.125f - e);
        }
    }
}

ST_Feature RefRule(const float* H, int32_t rule) {
    ST_Feature f{};
    RefHalfMeans(H, &f, rule == 2 ? 0.01f : 0.0f);
    for (int32_t m = 0; m < 16; ++m) {
        const int32_t prev = (m == 0 || m == 8) ? m + 7 : m - 1;
        float md = 0.0f, s = 0.0f;
        if (m < 8) GetMiddleValue(H + m * 8, 8, &md);
        for (int32_t o = 0; o < 8; ++o) s += H[m * 8 + o];
        const float cm = s / 8.0f;
        const int32_t pairBit = 128 + 16 * (m & 7) + (m >= 8 ? 1 : 0);
        for (int32_t o = 0; o < 8; ++o) {
            const float v = H[m * 8 + o];
            if (rule == 0) RefBit(&f, pairBit + 2 * o, v >= 1.05f * H[prev * 8 + o]);
            if (rule == 1) RefBit(&f, 128 + 8 * m + o, v >= md - 0.00001f);
            if (rule == 2) RefBit(&f, pairBit + 2 * o, v >= cm - 0.01f);
        }
    }
    return f;
}

TEST_F(KpStepsTest, BitRulesMatchTheirBitByBitForm) {
    // Values from a few levels (ties with the means and the 5 % steps are
    // common), signed and unsigned zeros, and plain random spreads.
    kptest::Lcg rng{99u};
    const float levels[] = {0.0f, -0.0f, 1.0f, 1.05f, 2.0f, 2.1f, 0.5f, 0.01f, 3.0f};
    for (int32_t trial = 0; trial < 3000; ++trial) {
        float H[128];
        for (float& v : H) {
            const uint32_t r = rng.Next();
            v = trial % 3 == 0 ? static_cast<float>(r % 100000u) * 0.001f - (trial % 6 == 0 ? 20.0f : 0.0f)
                               : levels[r % 9u];
        }
        const decltype(&ZvHistToDescr) rules[3] = {ZvHistToDescr, ZvHistToDescrMedian, ZvHistToDescrCellMean};
        for (int32_t rule = 0; rule < 3; ++rule) {
            ST_Feature got{};
            std::memset(got.descr, 0xA5, sizeof(got.descr));  // the rules clear what was there
            rules[rule](H, &got);
            const ST_Feature want = RefRule(H, rule);
            ASSERT_EQ(std::memcmp(got.descr, want.descr, sizeof(want.descr)), 0) << "rule " << rule << " trial " << trial;
        }
    }
}

TEST_F(KpStepsTest, PatternDescriptorsOfRandomKeypointsKeepTheirDigest) {
    // Random level, keypoints anywhere (also beyond the borders) at any
    // orientation; the digest was taken from the bit-by-bit form.
    constexpr int32_t kRows = 40, kCols = 52, kLevels = 6, kPoints = 200;
    kptest::Lcg rng{4242u};
    auto next = [&rng]() { return rng.Next(); };
    ST_Image*** gauss =
        kptest::FilledPyramid(kLevels, kRows, kCols, [&next]() { return static_cast<float>(next() % 16u) * 8.0f; });
    Extra list;
    for (int32_t i = 0; i < kPoints; ++i) {
        ST_KeyPoint kp{};
        kp.ori = static_cast<float>(next() % 62832u) * 0.0001f - 3.1416f;
        kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
        kp.ddata->r = static_cast<int32_t>(next() % (kRows + 10u)) - 5;
        kp.ddata->c = static_cast<int32_t>(next() % (kCols + 10u)) - 5;
        kp.ddata->intv = 1;
        ZvSeqPush(list.seq, &kp);
    }
    std::vector<ST_Feature> out(kPoints);
    ZvComputePatternDescriptors(list.seq, out.data(), gauss);
    int32_t ones = 0;
    for (const ST_Feature& f : out) ones += OnesOf(f);
    EXPECT_GT(ones, kPoints * 32);  // the pairs really compare something
    kptest::Digest dg;
    dg.Mix(out.data(), out.size() * sizeof(ST_Feature));
    EXPECT_EQ(dg.h, 0x99d1fd0e1cee85eull) << std::hex << "0x" << dg.h << "ull";
    ZvReleasePyr(&gauss, 1, kLevels);
}

TEST_F(KpStepsTest, PatternPointsAreExactOnTheAxes) {
    EXPECT_EQ(kZvPatternPoints[0][0], 4.0f);
    EXPECT_EQ(kZvPatternPoints[0][1], 0.0f);
    EXPECT_EQ(kZvPatternPoints[10][0], 8.0f);
    EXPECT_EQ(kZvPatternPoints[25][0], 13.0f);
    EXPECT_EQ(kZvPatternPoints[30][0], 0.0f);
    EXPECT_EQ(kZvPatternPoints[30][1], 13.0f);
    EXPECT_EQ(kZvPatternPoints[5][1], 0.0f);
    for (int32_t k = 0; k < 256; ++k) ASSERT_LT(kZvPatternPairs[k][0], kZvPatternPairs[k][1]);
    EXPECT_EQ(kZvPatternPairs[255][0], 42);
    EXPECT_EQ(kZvPatternPairs[255][1], 43);
}

TEST_F(KpStepsTest, PatternRoundsHalvesAwayAndSkipsOutsidePoints) {
    // cos(theta) = 0.625 exactly puts point 0 (4, 0) at column c + 2.5,
    // which rounds away from zero to c + 3 (to even it would be c + 2).
    float theta = std::acos(0.625f);
    while (std::cos(theta) != 0.625f) theta = std::nextafter(theta, std::cos(theta) > 0.625f ? 4.0f : 0.0f);
    ST_Image*** gauss = kptest::ZeroPyramid(1, 6, 48, 48);
    const int32_t r = 20, c = 20;
    for (int32_t y = 0; y < 48; ++y) RowF(gauss[0][4], y)[c + 3] = 100.0f;
    Extra list;
    ST_KeyPoint kp{};
    kp.ori = theta;
    kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
    kp.ddata->r = r;
    kp.ddata->c = c;
    kp.ddata->intv = 1;
    ZvSeqPush(list.seq, &kp);
    // A keypoint at the left edge: ring points left of column 0 count as -1.
    ST_KeyPoint edge = kp;
    edge.ori = 0.0f;
    edge.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
    edge.ddata->r = 24;
    edge.ddata->c = 2;
    ZvSeqPush(list.seq, &edge);
    for (int32_t y = 0; y < 48; ++y) RowF(gauss[0][4], y)[6] = 100.0f;
    ST_Feature out[2] = {};
    ZvComputePatternDescriptors(list.seq, out, gauss);
    EXPECT_EQ(out[0].descr[0] & 1u, 1u);  // pair 0-5: v[0] = 100 > v[5] = 0
    // Edge keypoint, orientation 0: point 0 reads the bright column 6 but
    // point 5 (-4, 0) is at column -2, outside, so pair 0-5 gives 0.
    EXPECT_EQ(out[1].descr[0] & 1u, 0u);
    // Point 1 (3.24, 2.35) reads column 5 (0) and point 4 (-3.24, 2.35)
    // column round(-1.24) = -1, outside: pair 1-4 is 0 as well.
    EXPECT_EQ((out[1].descr[0] >> 12) & 1u, 0u);
    ZvReleasePyr(&gauss, 1, 6);
}

}  // namespace
