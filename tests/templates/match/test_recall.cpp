#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/zv_state.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/match/zv_recall.h"
#include "templates/store/zv_subtemplate.h"
#include "toolkit/zv_image.h"

namespace {

const ST_HMatrix kIdentity = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0}};

// A bare sub-template holding only features (no bitmaps).
struct Features {
    ST_SubTemplate t{};
    Features(std::vector<ST_Point2f> maxima, std::vector<ST_Point2f> minima) {
        t.nFeatureNum[0] = static_cast<uint8_t>(maxima.size());
        t.nFeatureNum[1] = static_cast<uint8_t>(minima.size());
        t.featureTypeNum = 2;
        t.featBufSize = static_cast<int32_t>((maxima.size() + minima.size()) * 44);
        t.pTemplateFeature = static_cast<ST_Feature*>(ZvSafeAlloc(t.featBufSize > 0 ? t.featBufSize : 44));
        int k = 0;
        for (const auto& p : maxima) t.pTemplateFeature[k++] = ST_Feature{p.x, p.y, 0.0f, {}};
        for (const auto& p : minima) t.pTemplateFeature[k++] = ST_Feature{p.x, p.y, 0.0f, {}};
    }
    ~Features() { ZvSafeFree(t.pTemplateFeature); }
};

class RecallTest : public ::testing::Test {
protected:
    void SetUp() override { ZvResetSharedState(); }
    void TearDown() override { ZvResetSharedState(); }
    uint8_t bits_[16] = {};
};

TEST_F(RecallTest, FeatureRecallCountsEachInsideFeatureOnce) {
    // Template: two features close together (one sample feature reaches
    // both) and one far away.
    Features tpl({{10.0f, 10.0f}, {10.5f, 10.5f}}, {{50.0f, 50.0f}});
    Features sample({{10.2f, 10.2f},   // recalled (two candidates, counted once)
                     {95.0f, 95.0f},   // last row and column: inside, not recalled
                     {96.0f, 20.0f}},  // beyond the last column: outside
                    {{50.9f, 49.1f},   // recalled by a feature of the other group
                     {51.0f, 50.0f}}); // |dx| = 1 is not within one pixel
    uint8_t share = 99;
    EXPECT_EQ(ZvFeatureRecall(bits_, bits_, nullptr, nullptr, &sample.t, &tpl.t, &kIdentity, &share, 96, 96), 2);
    EXPECT_EQ(share, 2 * 100 / (4 + 1));

    zvtest::LogCapture log;
    share = 99;
    EXPECT_EQ(ZvFeatureRecall(nullptr, bits_, nullptr, nullptr, &sample.t, &tpl.t, &kIdentity, &share, 96, 96), 0);
    EXPECT_EQ(share, 0);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvGetUniformRegSizeAll...input error\n"));

    // Counts are whole-width: 300 inside features do not wrap the share.
    std::vector<ST_Point2f> many(150, ST_Point2f{20.0f, 20.0f});
    Features big(many, many);
    Features one({{20.0f, 20.0f}}, {});
    EXPECT_EQ(ZvFeatureRecall(bits_, bits_, nullptr, nullptr, &big.t, &one.t, &kIdentity, &share, 96, 96), 255);
    EXPECT_EQ(share, 300 * 100 / 301);
}

TEST_F(RecallTest, FeatureRecallTreatsInconsistentCountsAsNoFeatures) {
    Features tpl({{10.0f, 10.0f}}, {});
    Features sample({{10.0f, 10.0f}}, {});
    sample.t.nFeatureNum[1] = 40;  // counts beyond the declared buffer
    uint8_t share = 7;
    EXPECT_EQ(ZvFeatureRecall(bits_, bits_, nullptr, nullptr, &sample.t, &tpl.t, &kIdentity, &share, 96, 96), 0);
    EXPECT_EQ(share, 0);
}

TEST_F(RecallTest, TransformMatchesPairOneToOnePerType) {
    const ST_HMatrix shift = {{1, 0, 2, 0, 1, 1, 0, 0, 1, 0}};
    // First side, type 0: a, a duplicate of a, b, c (c maps outside the margin);
    // type 1: d (maps outside). Second side, type 0: a', b' (off by 1.5),
    // e (alone in frame); type 1: f (alone in frame).
    Features first({{20, 20}, {20.3f, 20.2f}, {40, 40}, {93, 50}}, {{0, 0}});
    Features second({{22, 21}, {43.5f, 41}, {70, 70}}, {{60, 30}});
    float r[9];
    ASSERT_EQ(ZvCountTransformMatches(&first.t, &second.t, 96, 96, &shift, r), 0);
    // Type 0: b' lies 1.5 from b: |dx| < 2 but d^2 = 2.25 < 8, matched too.
    // E = 2, iA = 0, iB = 1 (e). Type 1: I = 0, jA = 0, jB = 1 (f).
    EXPECT_FLOAT_EQ(r[0], 100.0f);
    EXPECT_FLOAT_EQ(r[1], 100.0f * 2 / 3);
    EXPECT_FLOAT_EQ(r[2], 100.0f * 2 / 3);
    EXPECT_FLOAT_EQ(r[3], -1.0f);  // no in-frame type-1 feature on the first side
    EXPECT_FLOAT_EQ(r[4], 0.0f);
    EXPECT_FLOAT_EQ(r[5], 0.0f);
    EXPECT_FLOAT_EQ(r[6], 100.0f);
    EXPECT_FLOAT_EQ(r[7], 50.0f);
    EXPECT_FLOAT_EQ(r[8], 50.0f);

    float keep[9];
    for (float& v : keep) v = 123.0f;
    Features none({}, {});
    EXPECT_EQ(ZvCountTransformMatches(&none.t, &second.t, 96, 96, &shift, keep), -1);
    EXPECT_EQ(ZvCountTransformMatches(&first.t, &second.t, 96, 96, nullptr, keep), -1);
    {
        zvtest::AllocFault fault(1);
        EXPECT_EQ(ZvCountTransformMatches(&first.t, &second.t, 96, 96, &shift, keep), -2);
    }
    EXPECT_EQ(keep[0], 123.0f);
}

TEST_F(RecallTest, BinScoreAdjustFollowsTheFloors) {
    gAlgStage = 2;
    struct Case {
        uint32_t m;
        uint8_t recallEn;
        uint16_t uniform;
        uint16_t o[6];
        uint32_t score;
        int16_t sw;
    } cases[] = {
        // Overlap step 2 (floors 0.81 / 0.74), ratio 0.9: unchanged.
        {10, 1, 900, {999, 225, 225, 225, 225, 5000}, 10, 1},
        // Ratio 0.78: scaled to 8, below the first floor: recall off.
        {10, 1, 780, {999, 195, 195, 195, 195, 5000}, 8, 0},
        // Ratio 0.7: scaled to 7, below the second floor: one less, or 0 without recall.
        {10, 1, 700, {999, 175, 175, 175, 175, 5000}, 6, 0},
        {10, 0, 700, {999, 175, 175, 175, 175, 5000}, 0, 0},
        // Ratio 0.5: scaled to 5, then two penalties.
        {10, 1, 500, {999, 125, 125, 125, 125, 5000}, 3, 0},
        // Step 0 fails (overlap below 30 %): floors 0.85 / 0.78; 0.84 only stops recall.
        {12, 1, 840, {999, 210, 210, 210, 210, 100}, 12, 0},
        // The whole frame is not above the last step: step 6 (floors 0.73 / 0.65).
        {12, 1, 840, {999, 210, 210, 210, 210, 9216}, 12, 1},
        // Uneven quarters stop recall below 0.82.
        {12, 1, 810, {999, 300, 200, 160, 150, 9216}, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uniform);
        int16_t sw = -5;
        uint32_t score = 99;
        ASSERT_EQ(ZvBinScoreAdjust(c.m, c.recallEn, c.uniform, c.o, &sw, &score), 0);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(+gZorvaMachInfo.binScore, static_cast<int32_t>(c.score));
        EXPECT_EQ(+gZorvaMachInfo.uniformSize, c.uniform);
        EXPECT_EQ(+gZorvaMachInfo.overlapSize, c.o[0]);
    }
    int16_t sw;
    uint32_t score;
    EXPECT_EQ(ZvBinScoreAdjust(10, 1, 1, nullptr, &sw, &score), -1);
}

TEST_F(RecallTest, BinScoreAdjustMode3HandlesAnEmptyOverlapAndShrinksTheWeight) {
    gAlgStage = 2;
    int16_t sw = -5;
    uint32_t score = 99;
    float p = -1.0f;
    const uint16_t empty[6] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(ZvBinScoreAdjustMode3(10, 1, 0, empty, &sw, &score, &p), 0);
    EXPECT_EQ(score, 0u);  // no overlap is no agreement
    EXPECT_EQ(sw, 0);
    EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(+gZorvaMachInfo.ration, 0.0f);

    // Overlap 60 % of the frame, ratio 0.9, even quarters: p = 0.6 - 0.25,
    // untouched; the score keeps 10 and recall stays on.
    const uint16_t good[6] = {5530, 1244, 1244, 1244, 1245, 0};
    ASSERT_EQ(ZvBinScoreAdjustMode3(10, 1, 4977, good, &sw, &score, &p), 0);
    EXPECT_EQ(score, 10u);
    EXPECT_EQ(sw, 1);
    EXPECT_FLOAT_EQ(p, 5530.0f / 9216.0f - 0.25f);
    // Uneven quarters: one point less and p shrinks by 40 % once.
    const uint16_t uneven[6] = {5530, 1600, 1244, 1244, 889, 0};
    ASSERT_EQ(ZvBinScoreAdjustMode3(10, 1, 4977, uneven, &sw, &score, &p), 0);
    EXPECT_EQ(score, 9u);
    EXPECT_EQ(sw, 0);
    EXPECT_EQ(p, static_cast<float>(static_cast<double>(5530.0f / 9216.0f - 0.25f) * 0.6));
}

TEST_F(RecallTest, QuarterExtremesAreClearedThenRecordedOnIdentificationStages) {
    const uint16_t o[6] = {99, 30, 20, 25, 24, 0};
    gZorvaMachInfo.uniformSizeMaxValue = 7;
    gAlgStage = 1;
    EXPECT_EQ(ZvUniformSizeMinMax(nullptr, o), 0);
    EXPECT_EQ(+gZorvaMachInfo.uniformSizeMaxValue, 0);
    gAlgStage = 4;
    EXPECT_EQ(ZvUniformSizeMinMax(nullptr, o), 0);
    EXPECT_EQ(+gZorvaMachInfo.uniformSizeMaxValue, 30);
    EXPECT_EQ(+gZorvaMachInfo.uniformSizeMinValue, 20);
    EXPECT_FLOAT_EQ(+gZorvaMachInfo.minMaxRatio, 120.0f / 100.0f);
    EXPECT_EQ(ZvUniformSizeMinMax(nullptr, nullptr), -1);
    EXPECT_EQ(+gZorvaMachInfo.uniformSizeMaxValue, 0);
}

TEST_F(RecallTest, CopiesOfTheSharedRecords) {
    gZorvaMachInfo.matchScore = 17;
    ST_ZorvaMachInfo info{};
    ZvCopyMachInfo(&info);
    EXPECT_EQ(std::memcmp(&info, &gZorvaMachInfo, sizeof(info)), 0);
    ZvCopyMachInfo(nullptr);

    gSensorInfor.mulTemplateCrossCheckEn = 1;
    gSensorInfor.adjustMatchEn = 2;
    gSensorInfor.smoothMode = 3;
    gSensorInfor.descriptorVariant = 4;
    ST_SensorInfor s{};
    EXPECT_EQ(ZvCopySensorInfo(&s), 0x04030201);
    EXPECT_EQ(s.width, 96);
    EXPECT_EQ(s.smoothMode, 3);
    EXPECT_EQ(s.descriptorVariant, 4);
}

}  // namespace
