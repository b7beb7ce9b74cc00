#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/zv_simd.h"
#include "core/zv_state.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/synth_finger.h"
#include "templates/store/zv_match_state.h"
#include "templates/match/zv_reject_rules.h"
#include "templates/match/zv_verify.h"

namespace {

using zvtest::CaptureOptions;
using zvtest::MakeCapture;
using zvtest::MakeFinger;
using zvtest::View;

struct SubDeleter {
    void operator()(ST_SubTemplate* t) const { ZvDestroySubTemplate(t); }
};
using Sub = std::unique_ptr<ST_SubTemplate, SubDeleter>;

class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZvResetSharedState();
        gMultiAreaMatchList = &multi_;
        gRansacInlierNum = 0;
    }
    void TearDown() override {
        gMultiAreaMatchList = nullptr;
        ZvResetSharedState();
    }
    static ST_HMatrix Filled(float v) {
        ST_HMatrix h;
        for (float& e : h.m) e = v;
        return h;
    }
    ST_MultiAreaMatchList multi_{};
};

// The same synthetic finger seen twice, rotated and shifted: a high score
// and the transform between the views. Different fingers score low.
TEST_F(VerifyTest, SameFingerScoresHighAndRecoversTheTransformOtherFingersDoNot) {
    gAlgStage = 2;
    const auto finger = MakeFinger(11);
    const View tv{0.0f, 0.0f, 0.0f};
    struct Case {
        View sample;
    } cases[] = {{{0.25f, 6.0f, -5.0f}}, {{-0.4f, -8.0f, 10.0f}}, {{0.05f, 3.0f, 2.0f}}};
    Sub tpl(MakeCapture(finger, tv, {}, 1));
    for (uint8_t mode : {1, 2, 0, 4}) {
        gSensorInfor.algoMode = mode;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " angle " << c.sample.angle);
            Sub sample(MakeCapture(finger, c.sample, {}, 2));
            ST_HMatrix H = Filled(0.0f);
            const uint16_t score = ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0);
            EXPECT_GE(score, 15);
            const ST_HMatrix want = zvtest::ExpectedTransform(tv, c.sample);
            EXPECT_NEAR(H.m[9], want.m[9], 0.02f);
            EXPECT_NEAR(H.m[2], want.m[2], 1.0f);
            EXPECT_NEAR(H.m[5], want.m[5], 1.0f);
            EXPECT_GT(+gZorvaMachInfo.rationPercent, 85);
            EXPECT_EQ(+gZorvaMachInfo.ransacScore, static_cast<int32_t>(gRansacInlierNum));
        }
    }
    gSensorInfor.algoMode = 1;
    for (uint32_t other : {12u, 13u, 14u}) {
        Sub sample(MakeCapture(MakeFinger(other), {0.1f, 2.0f, 3.0f}, {}, 3));
        ST_HMatrix H = Filled(0.0f);
        EXPECT_LE(ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0), 2) << other;
    }
}

// The descriptor pairing has a baseline and a wide build: both must give
// the same pairs, score and transform, for genuine and impostor pairs.
TEST_F(VerifyTest, BaselineAndWidePathsAgree) {
    gAlgStage = 2;
    const auto finger = MakeFinger(11);
    Sub tpl(MakeCapture(finger, {0.0f, 0.0f, 0.0f}, {}, 1));
    Sub same(MakeCapture(finger, {0.2f, 5.0f, -4.0f}, {}, 2));
    Sub other(MakeCapture(MakeFinger(12), {0.1f, 2.0f, 3.0f}, {}, 3));
    const bool wideBefore = zvsimd::SetWide(true);
    for (uint8_t mode : {1, 2, 4}) {
        gSensorInfor.algoMode = mode;
        for (const ST_SubTemplate* sample : {same.get(), other.get()}) {
            uint16_t score[2];
            int32_t points[2];
            ST_HMatrix H[2] = {Filled(0.0f), Filled(0.0f)};
            for (int pass = 0; pass < 2; ++pass) {
                zvsimd::SetWide(pass == 1);
                score[pass] = ZvVerifyTwoTemplate(sample, tpl.get(), &H[pass], 1, 0);
                points[pass] = gZorvaMachInfo.pointNum;
            }
            SCOPED_TRACE(testing::Message() << "mode " << int(mode));
            EXPECT_EQ(score[0], score[1]);
            EXPECT_EQ(points[0], points[1]);
            EXPECT_EQ(0, std::memcmp(&H[0], &H[1], sizeof(ST_HMatrix)));
        }
    }
    gSensorInfor.algoMode = 1;
    zvsimd::SetWide(wideBefore);
}

TEST_F(VerifyTest, SmallSensorUsesTheNarrowFitAndTheVoteAgreement) {
    gSensorInfor.width = 56;
    gSensorInfor.height = 56;
    gSensorInfor.smallSensor = 1;
    gAlgStage = 2;
    const auto finger = MakeFinger(21, 220, -10.0f, 70.0f);
    Sub tpl(MakeCapture(finger, {0, 0, 0}));
    Sub sample(MakeCapture(finger, {0.2f, 3.0f, -2.0f}));
    ST_HMatrix H = Filled(0.0f);
    EXPECT_GE(ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0), 10);
    EXPECT_NEAR(H.m[9], -0.2f, 0.03f);
}

TEST_F(VerifyTest, MissingInputsAndFailedMemoryGiveZero) {
    const auto finger = MakeFinger(5);
    Sub tpl(MakeCapture(finger, {0, 0, 0}));
    Sub sample(MakeCapture(finger, {0.1f, 1, 1}));
    ST_HMatrix H = Filled(0.0f);
    EXPECT_EQ(ZvVerifyTwoTemplate(nullptr, tpl.get(), &H, 1, 0), 0);
    EXPECT_EQ(ZvVerifyTwoTemplate(sample.get(), nullptr, &H, 1, 0), 0);
    EXPECT_EQ(ZvVerifyTwoTemplate(sample.get(), tpl.get(), nullptr, 1, 0), 0);
    // Counts that overrun the feature buffer are no features.
    const uint8_t n1 = sample->nFeatureNum[1];
    sample->nFeatureNum[1] = static_cast<uint8_t>(n1 + 1);
    EXPECT_EQ(ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0), 0);
    sample->nFeatureNum[1] = n1;

    // The first ten blocks are the call's own: a missing one is no match,
    // said in the log. Failures inside the later stages never crash or leak.
    zvtest::LogCapture log;
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t k) {
        const int32_t r = ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0);
        if (k < 0) {
            EXPECT_GT(r, 0);
        } else if (k < 10) {
            EXPECT_EQ(r, 0) << k;
        }
    });
    EXPECT_GT(walked, 10);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvVerifyTwoTemplate...tempPointPos == NULL\n"));
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvVerifyTwoTemplate...nbrs == NULL\n"));
}

// Hand-made pairs: features of two groups with chosen descriptors.
struct PairSpec {
    float sx, sy, sori, tx, ty, tori;
};

Sub Features(const std::vector<ST_Feature>& g0, const std::vector<ST_Feature>& g1) {
    Sub t(ZvCreateSubTemplate());
    t->nFeatureNum[0] = static_cast<uint8_t>(g0.size());
    t->nFeatureNum[1] = static_cast<uint8_t>(g1.size());
    t->featureTypeNum = 2;
    t->featBufSize = static_cast<int32_t>((g0.size() + g1.size()) * sizeof(ST_Feature));
    t->pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(t->featBufSize > 0 ? t->featBufSize : 4));
    size_t k = 0;
    for (const auto& f : g0) t->pTemplateFeature[k++] = f;
    for (const auto& f : g1) t->pTemplateFeature[k++] = f;
    t->binWordNum = t->binBufSize / 8;
    return t;
}

ST_Feature Feat(float x, float y, float ori, uint32_t seed, int flips = 0) {
    ST_Feature f{x, y, ori, {}};
    std::mt19937 rng(seed);
    for (uint32_t& w : f.descr) w = static_cast<uint32_t>(rng());
    for (int k = 0; k < flips; ++k) f.descr[k % 8] ^= 1u << (k / 8);
    return f;
}

TEST_F(VerifyTest, DescriptorAgreementNeedsAClearWinner) {
    gAlgStage = 2;
    ST_HMatrix H = Filled(0.0f);
    // A single template feature of the group: never a pair (runner-up = best)...
    Sub sample(Features({Feat(10, 10, 0, 1)}, {}));
    Sub single(Features({Feat(10, 10, 0, 1)}, {}));
    ZvVerifyTwoTemplate(sample.get(), single.get(), &H, 1, 0);
    EXPECT_EQ(+gZorvaMachInfo.pointNum, 0);
    // ...except in algorithm mode 4 with an agreement of 221 or more.
    gSensorInfor.algoMode = 4;
    ZvVerifyTwoTemplate(sample.get(), single.get(), &H, 1, 0);
    EXPECT_EQ(+gZorvaMachInfo.pointNum, 1);
    gSensorInfor.algoMode = 1;
    // Two equally good template features: refused.
    Sub twins(Features({Feat(10, 10, 0, 1), Feat(20, 20, 0, 1)}, {}));
    ZvVerifyTwoTemplate(sample.get(), twins.get(), &H, 1, 0);
    EXPECT_EQ(+gZorvaMachInfo.pointNum, 0);
    // A clear winner first in the group is judged against the others.
    Sub clear(Features({Feat(10, 10, 0, 1), Feat(20, 20, 0, 2)}, {}));
    ZvVerifyTwoTemplate(sample.get(), clear.get(), &H, 1, 0);
    EXPECT_EQ(+gZorvaMachInfo.pointNum, 1);
    // Same descriptor in the other group: groups are compared only with themselves.
    Sub otherGroup(Features({Feat(40, 40, 0, 3), Feat(50, 50, 0, 4)}, {Feat(10, 10, 0, 1), Feat(20, 20, 0, 2)}));
    ZvVerifyTwoTemplate(sample.get(), otherGroup.get(), &H, 1, 0);
    EXPECT_EQ(+gZorvaMachInfo.pointNum, 0);
}

// n pairs on a rigid layout, all with orientation difference `dOri`.
void MakeLayout(int n, float dOri, Sub* sample, Sub* tpl, float shift = 3.0f, bool duplicate = false) {
    std::vector<ST_Feature> s, t;
    for (int i = 0; i < n; ++i) {
        const float x = 12.0f + 7.0f * static_cast<float>(i % 9), y = 15.0f + 11.0f * static_cast<float>(i / 9) +
                                                                     static_cast<float>((i * 5) % 3);
        s.push_back(Feat(x, y, 0.0f, 100 + i, 3));
        t.push_back(Feat(x + shift, y + 1.0f, dOri, 100 + i));
    }
    if (duplicate) {
        // An orientation clone on both sides: the same points twice.
        s.push_back(s[0]);
        s.back().ori = 1.0f;
        t.push_back(t[0]);
        t.back().ori = 1.0f + dOri;
        for (int k = 0; k < 8; ++k) s.back().descr[k] = t.back().descr[k] = 0xA5A5A5A5u + k;
    }
    sample->reset(Features(s, {}).release());
    tpl->reset(Features(t, {}).release());
}

TEST_F(VerifyTest, OrientationBinsAndWindows) {
    gAlgStage = 2;
    struct Case {
        int pairs;
        float dOri;
        bool match;
    } cases[] = {
        {8, 0.0f, true},
        {8, 3.1f, true},         // bin 17, last window
        {8, 3.1415927f, false},  // exactly pi: bin 18 joins no window
        {3, 0.0f, false},        // a window of three pairs is skipped
        {4, 0.0f, false},        // four pairs are fitted but never reach five
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pairs << " pairs, dOri " << c.dOri);
        Sub s, t;
        MakeLayout(c.pairs, c.dOri, &s, &t);
        ST_HMatrix H = Filled(7.0f);
        gRansacInlierNum = 0;
        ZvVerifyTwoTemplate(s.get(), t.get(), &H, 1, 0);
        EXPECT_EQ(+gZorvaMachInfo.pointNum, c.pairs);
        if (c.match) {
            EXPECT_EQ(gRansacInlierNum, static_cast<uint32_t>(c.pairs));
            EXPECT_NEAR(H.m[2], 3.0f, 0.01f);
            EXPECT_NEAR(H.m[5], 1.0f, 0.01f);
        } else {
            EXPECT_EQ(gRansacInlierNum, 0u);
            EXPECT_EQ(H.m[0], 7.0f);  // no consensus: the caller's transform stays
            EXPECT_EQ(gMultiAreaMatchList->pairCount, 0);
        }
    }
}

TEST_F(VerifyTest, DuplicatePairsCountOnceAndWeakMatchesFillTheMultiAreaRecord) {
    gAlgStage = 2;
    Sub s, t;
    MakeLayout(9, 0.0f, &s, &t, 3.0f, true);
    ST_HMatrix H = Filled(0.0f);
    ZvVerifyTwoTemplate(s.get(), t.get(), &H, 1, 0);
    EXPECT_EQ(+gZorvaMachInfo.pointNum, 9);
    EXPECT_EQ(gRansacInlierNum, 9u);
    // The template points come back into the sample frame.
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(gMultiAreaMatchList->tempPointPos[k].x, gMultiAreaMatchList->samplePointPos[k].x, 0.01f);
        EXPECT_NEAR(gMultiAreaMatchList->tempPointPos[k].y, gMultiAreaMatchList->samplePointPos[k].y, 0.01f);
    }

    // A best window of 15 or more pairs leaves the multi-area arrays alone.
    multi_ = ST_MultiAreaMatchList{};
    multi_.samplePointPos[0].x = 77.0f;
    MakeLayout(20, 0.0f, &s, &t);
    ZvVerifyTwoTemplate(s.get(), t.get(), &H, 1, 0);
    EXPECT_EQ(gRansacInlierNum, 20u);
    EXPECT_EQ(multi_.samplePointPos[0].x, 77.0f);
}

// A repeat is a pair whose sample and template points both equal an earlier
// pair's under float equality: +0 and -0 are one coordinate, NaN equals
// nothing, and a sample point must lie inside (x > 0, y > 0) to count.
TEST_F(VerifyTest, RepeatsNeedEqualPointsOnBothSides) {
    gAlgStage = 2;
    const float nan = std::nanf("");
    struct Case {
        float sx2, tx1, tx2, ty;
        int kept;
    } cases[] = {
        {10.0f, 0.0f, 0.0f, 5.0f, 1},   // the same two points twice
        {10.0f, 0.0f, -0.0f, 5.0f, 1},  // -0 equals +0
        {10.0f, 0.0f, 0.0f, nan, 2},    // NaN is never a repeat
        {10.0f, 3.0f, 4.0f, 5.0f, 2},   // same sample point, other template point
        {10.000001f, 0.0f, 0.0f, 5.0f, 2},
        {-1.0f, 0.0f, 0.0f, 5.0f, 1},   // outside: dropped whatever it repeats
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx2 << " " << c.tx1 << " " << c.tx2 << " " << c.ty);
        // Each sample feature finds its own template feature (same seed).
        Sub sample(Features({Feat(10.0f, 10.0f, 0.0f, 1), Feat(c.sx2, 10.0f, 1.0f, 2)}, {}));
        Sub tpl(Features({Feat(c.tx1, c.ty, 0.0f, 1), Feat(c.tx2, c.ty, 1.0f, 2)}, {}));
        ST_HMatrix H = Filled(0.0f);
        ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0);
        EXPECT_EQ(+gZorvaMachInfo.pointNum, c.kept);
    }
}

TEST_F(VerifyTest, StrongConsensusWithRecallKeepsTheRawCount) {
    gAlgStage = 2;
    const auto finger = MakeFinger(31);
    Sub tpl(MakeCapture(finger, {0, 0, 0}));
    // Noise bitmap: a poor agreement that the bitmap stage would punish.
    CaptureOptions noisy;
    noisy.randomBitmap = true;
    Sub sample(MakeCapture(finger, {0.1f, 2, -3}, noisy));
    ST_HMatrix H = Filled(0.0f);
    const uint16_t withRecall = ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0);
    ASSERT_GE(withRecall, 15);
    EXPECT_EQ(withRecall, gRansacInlierNum);
    EXPECT_LT(+gZorvaMachInfo.rationPercent, 65);
    // Without recall the same match meets the bitmap penalties: 0.
    EXPECT_EQ(ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 0, 0), 0);
}

TEST_F(VerifyTest, RecallReplacesAMidScoreByTheRecallCount) {
    gAlgStage = 2;
    // Few descriptor pairs (most descriptors of the sample are damaged) but
    // many features that coincide under the transform.
    const auto finger = MakeFinger(41);
    Sub tpl(MakeCapture(finger, {0, 0, 0}));
    CaptureOptions damaged;
    damaged.descriptorKeep = 0.25f;
    Sub sample(MakeCapture(finger, {0.15f, 4, 2}, damaged));
    ST_HMatrix H = Filled(0.0f);
    const uint16_t score = ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0);
    const int32_t raw = gZorvaMachInfo.ransacScore;
    ASSERT_GE(raw, 6);
    ASSERT_LT(raw, 15);
    EXPECT_EQ(+gZorvaMachInfo.recallEn, 1);
    EXPECT_GT(score, raw);  // the recall count replaces the consensus count
    EXPECT_EQ(+gZorvaMachInfo.finalScore, score);
}

TEST_F(VerifyTest, ForeignBodyNeedsMoreThanNinetyPercentOfTheFrameInside) {
    // 80 x 50 frame; shifts of 4 and 5 rows keep 92 % and exactly 90 % of the grid inside.
    gSensorInfor.width = 80;
    gSensorInfor.height = 50;
    gSensorInfor.foreignBodyAttack = 1;
    gAlgStage = 2;
    std::vector<ST_Feature> g;
    for (int i = 0; i < 20; ++i) g.push_back(Feat(static_cast<float>(5 + (i * 7) % 70), static_cast<float>(5 + (i * 3) % 38), 0, 200 + i));
    for (int shift : {4, 5}) {
        SCOPED_TRACE(shift);
        std::vector<ST_Feature> moved = g;
        for (auto& f : moved) f.y += static_cast<float>(shift);
        Sub s(Features(g, {})), t(Features(moved, {}));
        // The bitmaps disagree everywhere.
        for (int32_t i = 0; i < s->binBufSize; ++i) s->templateBinDiscr[i] = 0xFF;
        for (int32_t i = 0; i < s->maskBufSize; ++i) s->templatePixValid[i] = t->templatePixValid[i] = 0xFF;
        ST_HMatrix H = Filled(0.0f);
        const uint16_t score = ZvVerifyTwoTemplate(s.get(), t.get(), &H, 1, 0);
        ASSERT_EQ(H.m[5], static_cast<float>(shift));
        EXPECT_EQ(+gZorvaMachInfo.ransacScore, 20);
        EXPECT_EQ(score, shift == 4 ? 0 : 20);
    }
}

TEST_F(VerifyTest, ChipTenRuleNeedsNineForWideOverlaps) {
    gAlgStage = 2;
    gChipCode = 10;
    gSensorInfor.farLevel = 5;  // threshold 2: lower bar 2
    const auto finger = MakeFinger(51);
    CaptureOptions good;
    good.quality = 85;
    good.descriptorKeep = 0.15f;
    Sub tpl(MakeCapture(finger, {0, 0, 0}, good));
    Sub sample(MakeCapture(finger, {0.05f, 1, 1}, good));
    ST_HMatrix H = Filled(0.0f);
    const uint16_t score = ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0);
    ASSERT_GT(+gZorvaMachInfo.overlapSize, 0.6 * 96 * 96);
    ASSERT_GE(+gZorvaMachInfo.matchScore, 5);
    ASSERT_LT(+gZorvaMachInfo.matchScore, 9);
    EXPECT_EQ(score, 0);
    // Below quality 81 on one side the rule does not apply: the recall count stands.
    tpl->templateQuality = 80;
    const uint16_t plain = ZvVerifyTwoTemplate(sample.get(), tpl.get(), &H, 1, 0);
    EXPECT_GT(plain, +gZorvaMachInfo.matchScore);
    EXPECT_EQ(plain, +gZorvaMachInfo.finalScore);
}

// A weak match of good captures: a few true pairs among many unrelated
// features, noise bitmaps, and a low FAR level that lets it reach the rules.
struct WeakMatch {
    Sub tpl, sample;
    WeakMatch() {
        const auto finger = MakeFinger(61, 50);
        CaptureOptions o;
        o.quality = 75;
        tpl.reset(MakeCapture(finger, {0, 0, 0}, o, 1));
        // A large patch of the overlap disagrees; unrelated features dilute the recall.
        o.patchX = 30;
        o.patchY = 30;
        o.patchSide = 52;
        o.extraPoints = 100;
        sample.reset(MakeCapture(finger, {0.1f, 18, 16}, o, 2));
    }
};

TEST_F(VerifyTest, RejectRulesCapARefusedMatchAtOne) {
    gAlgStage = 2;
    gChipCode = 9;
    gSensorInfor.farLevel = 5;  // threshold 2
    WeakMatch w;
    ST_HMatrix H = Filled(0.0f);
    const uint16_t open = ZvVerifyTwoTemplate(w.sample.get(), w.tpl.get(), &H, 1, 0);
    ASSERT_GE(open, 2);
    EXPECT_EQ(+gZorvaMachInfo.classifierResult, 0);

    gSensorInfor.classifierOn = 1;
    const uint16_t judged = ZvVerifyTwoTemplate(w.sample.get(), w.tpl.get(), &H, 1, 0);
    EXPECT_LT(+gZorvaMachInfo.ransacScore, 15);
    EXPECT_LE(+gZorvaMachInfo.recallShare, 19);
    EXPECT_GE(+gZorvaMachInfo.diffRegionSize, 1047);
    EXPECT_EQ(+gZorvaMachInfo.classifierResult, ZV_REJECT_RESULT);
    EXPECT_EQ(judged, 1);
    EXPECT_EQ(+gZorvaMachInfo.ransacPerOverlap,
              +gZorvaMachInfo.ransacScore * 100 / (+gZorvaMachInfo.overlapPercent + 1));

    // Chip 12 has no table: recorded as 0; stage 0 records nothing.
    gChipCode = 12;
    EXPECT_EQ(ZvVerifyTwoTemplate(w.sample.get(), w.tpl.get(), &H, 1, 0), open);
    EXPECT_EQ(+gZorvaMachInfo.classifierResult, 0);
    gChipCode = 9;
    gAlgStage = 0;
    gZorvaMachInfo.classifierResult = 5;
    EXPECT_EQ(ZvVerifyTwoTemplate(w.sample.get(), w.tpl.get(), &H, 1, 0), open);
    EXPECT_EQ(+gZorvaMachInfo.classifierResult, 5);
}

TEST(RejectRows, RowTestAndFeatureSlots) {
    // Slots 15, 10, 11, 12, 13, 17 against row (14, 1047, 19, 72, 61, 8).
    int32_t f[ZV_CLASSIFIER_FEATURES] = {};
    f[15] = 14;
    f[10] = 1047;
    f[11] = 19;
    f[12] = 72;
    f[13] = 61;
    f[17] = 8;
    const int32_t rows[1][ZV_REJECT_COLUMNS] = {{14, 1047, 19, 72, 61, 8}};
    int32_t result = 3;
    ZvClassifierRowTest(1, 0, rows, gRejectRuleSlots, gRejectRuleSigns, f, 0, &result);
    EXPECT_EQ(result, -11);  // every bound met exactly
    const int slotsToBreak[] = {15, 11, 12, 13, 17};
    for (int slot : slotsToBreak) {
        int32_t g[ZV_CLASSIFIER_FEATURES];
        std::copy(f, f + ZV_CLASSIFIER_FEATURES, g);
        g[slot] += 1;
        result = 3;
        ZvClassifierRowTest(1, 0, rows, gRejectRuleSlots, gRejectRuleSigns, g, 0, &result);
        EXPECT_EQ(result, 3) << slot;
    }
    f[10] = 1046;  // the mismatch regions must reach the bound
    result = 3;
    ZvClassifierRowTest(1, 0, rows, gRejectRuleSlots, gRejectRuleSigns, f, 0, &result);
    EXPECT_EQ(result, 3);
    ZvClassifierRowTest(0, 0, rows, gRejectRuleSlots, gRejectRuleSigns, f, 0, &result);
    EXPECT_EQ(result, 3);
    const int32_t badSlots[6] = {15, 10, 11, 12, 13, 40};
    f[10] = 2000;
    ZvClassifierRowTest(1, 0, rows, badSlots, gRejectRuleSigns, f, 0, &result);
    EXPECT_EQ(result, 3);

    ST_ZorvaMachInfo info{};
    info.quality = 1;
    info.tplQuality = 2;
    info.diffRegionSize = 3;
    info.recallShare = 4;
    info.overlapPercent = 5;
    info.rationPercent = 6;
    info.overlapRowSpan = 7;
    info.ransacScore = 8;
    info.finalScore = 9;
    info.recallEn = 1;
    int32_t v[ZV_CLASSIFIER_FEATURES] = {};
    EXPECT_EQ(ZvClassifierFeatures(&info, v), 1);
    const int32_t want[ZV_CLASSIFIER_FEATURES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 0, 1};
    for (int k = 0; k < ZV_CLASSIFIER_FEATURES; ++k) EXPECT_EQ(v[k], want[k]) << k;

    // Every table is ordered by its first column and holds its reference rows.
    for (const ST_RejectTable* t : {&gRejectTableA, &gRejectTableB, &gRejectTableC, &gRejectTableD, &gRejectTableE}) {
        ASSERT_GT(t->rowCount, 0);
        for (int32_t r = 1; r < t->rowCount; ++r) EXPECT_LE(t->rows[r - 1][0], t->rows[r][0]);
    }
}

}  // namespace
