/*
 * Tests the classifier that decides whether a capture is a finger, from the choice of parameter
 * set to the final threshold. Seventeen features are computed from the image, standardised with
 * the chosen set and passed through a small network to a probability, which must exceed the
 * threshold. Chip, module, flag and threshold are shared globals that many tests write directly,
 * so the fixture resets them around each test. Further cases cover refused input, equality with
 * the threshold and failing allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "core/zv_state.h"
#include "support/alloc_fault.h"
#include "support/ridges.h"
#include "quality/zv_nonfinger.h"
#include "quality/zv_nonfinger_tables.h"

namespace {

std::vector<uint8_t> Ridges(int32_t w, int32_t h, uint32_t seed) { return zvtest::NoisyRidges8(w, h, seed, 9.0); }

class NonFinger : public ::testing::Test {
protected:
    void SetUp() override { ZvResetSharedState(); }
    void TearDown() override { ZvResetSharedState(); }
};

// On chip 8, module 2 uses set 5 whatever the flag, module 1 uses set 3 or 4, and the other
// modules tried use 1 or 2. Chips 9 and 10 share set 6, and the remaining chips tried use 7. The
// function returns a zero-based index, hence the + 1.
TEST_F(NonFinger, ParameterSetByChipModuleAndFlag) {
    struct Case {
        uint16_t chip, module;
        uint8_t flag;
        int32_t set;  // 1-based, as the tables are numbered
    } cases[] = {
        {8, 0, 0, 1}, {8, 7, 0, 1}, {8, 3, 1, 2}, {8, 0, 1, 2}, {8, 1, 1, 3}, {8, 1, 0, 4},
        {8, 2, 0, 5}, {8, 2, 1, 5}, {9, 1, 1, 6}, {10, 5, 0, 6}, {11, 0, 0, 7}, {0, 1, 1, 7}, {255, 2, 0, 7},
    };
    for (const Case& c : cases) {
        gChipIndex = c.chip;
        gModuleType = c.module;
        gNonFingerFlag = c.flag;
        EXPECT_EQ(ZvNonFingerParamSet() + 1, c.set) << c.chip << "/" << c.module << "/" << int(c.flag);
    }
}

TEST_F(NonFinger, StandardizeUsesTheSelectedSet) {
    gChipIndex = 9;  // set 6
    float f[17];
    // A feature one scale above its mean must standardise to 1. The tables are indexed by feature,
    // then by set, so set 6 is column 5.
    for (int32_t k = 0; k < 17; ++k) f[k] = gNonFingerMean[k][5] + gNonFingerScale[k][5];
    ASSERT_EQ(ZvNonFingerStandardize(f), 0);
    for (int32_t k = 0; k < 17; ++k) EXPECT_NEAR(f[k], 1.0f, 1e-5f) << k;
    EXPECT_EQ(ZvNonFingerStandardize(nullptr), -1);
    // Spot values of the fixed tables.
    EXPECT_EQ(gNonFingerMean[10][0], 120.37126f);
    EXPECT_EQ(gNonFingerScale[4][3], 0.093492f);
    EXPECT_EQ(gNonFingerScale[11][5], 0.058936898f);
    EXPECT_EQ(gNonFingerB3[5][1], 0.3730683f);
}

// The arguments are the input, its length, the unit and the layer. Zero inputs leave only the
// bias, which isolates the activation: tanh in layers 0 and 1, a plain exponential in layer 2.
TEST_F(NonFinger, NetUnitsAndTheirRefusals) {
    gChipIndex = 11;  // set 7
    const float zeros[17] = {};
    // tanh as (e^z - e^-z) / (e^z + e^-z) in single precision: close to std::tanh
    // in absolute terms, not to four units in the last place near zero.
    EXPECT_NEAR(ZvNonFingerNetUnit(zeros, 17, 3, 0), std::tanh(gNonFingerB1[6][3]), 1e-6);
    EXPECT_NEAR(ZvNonFingerNetUnit(zeros, 13, 12, 1), std::tanh(gNonFingerB2[6][12]), 1e-6);
    EXPECT_FLOAT_EQ(ZvNonFingerNetUnit(zeros, 13, 1, 2), std::exp(gNonFingerB3[6][1]));
    float ones[17];
    std::fill(ones, ones + 17, 1.0f);
    float z = 0.0f;
    // Rows of the weight table stay 17 wide even when only 5 inputs are passed, so unit 2 starts
    // at 2 * 17.
    for (int32_t i = 0; i < 5; ++i) z += gNonFingerW1[6][2 * 17 + i];
    z += gNonFingerB1[6][2];
    EXPECT_NEAR(ZvNonFingerNetUnit(ones, 5, 2, 0), std::tanh(z), 1e-6);
    // Saturation: a huge input clamps to +-45 and gives +-1, never NaN.
    float big[17];
    std::fill(big, big + 17, 1e30f);
    const float u = ZvNonFingerNetUnit(big, 17, 0, 0);
    EXPECT_EQ(std::fabs(u), 1.0f);

    // Refusals return 0 instead of an error code. The length limit is the row width of the layer,
    // 17 for layer 0.
    EXPECT_EQ(ZvNonFingerNetUnit(nullptr, 17, 0, 0), 0.0f);
    EXPECT_EQ(ZvNonFingerNetUnit(zeros, 17, 0, 3), 0.0f);
    EXPECT_EQ(ZvNonFingerNetUnit(zeros, 17, 13, 0), 0.0f);  // no 14th hidden unit
    EXPECT_EQ(ZvNonFingerNetUnit(zeros, 13, 2, 2), 0.0f);   // two outputs only
    EXPECT_EQ(ZvNonFingerNetUnit(zeros, 18, 0, 0), 0.0f);   // longer than the row
    EXPECT_EQ(ZvNonFingerNetUnit(zeros, -1, 0, 1), 0.0f);
}

// A constant image gives 1 at indices 1 and 4 and 0 elsewhere. A NaN would fail the comparison, so
// this also covers features that might divide by a zero spread.
TEST_F(NonFinger, UniformCaptureHasFlatTextureAndNoEdges) {
    std::vector<uint8_t> img(40 * 30, 140);
    float f[17];
    ASSERT_EQ(zvq::NonFingerFeatures(img.data(), 40, 30, f), 0);
    const float want[17] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t k = 0; k < 17; ++k) EXPECT_FLOAT_EQ(f[k], want[k]) << k;
}

TEST_F(NonFinger, PredictionAgreesWithTheVectorForm) {
    auto img = Ridges(96, 96, 3);
    float f[17];
    ASSERT_EQ(zvq::NonFingerFeatures(img.data(), 96, 96, f), 0);
    float pv = -1.0f;
    const float saved = f[0];
    const int32_t rv = ZvNonFingerFeatureNetPredict(f, 0, &pv);
    EXPECT_EQ(f[0], saved);  // the caller's vector is not standardised in place
    float p = -1.0f;
    const int32_t r = ZvNonFingerFeaturePredict(img.data(), 96, 96, &p);
    // Both calls see the same features and the same set, so the results must be equal to the bit,
    // not merely close.
    EXPECT_EQ(p, pv);
    EXPECT_GT(p, 0.0f);
    EXPECT_LT(p, 1.0f);
    EXPECT_EQ(r == 0, rv == 0);
    // Same inputs, same answer.
    float p2 = -1.0f;
    EXPECT_EQ(ZvNonFingerFeaturePredict(img.data(), 96, 96, &p2), r);
    EXPECT_EQ(p2, p);
    EXPECT_EQ(ZvNonFingerFeatureNetPredict(nullptr, 0, &pv), -1);
}

TEST_F(NonFinger, ThresholdDecidesAndEqualityIsNotAFinger) {
    auto img = Ridges(60, 48, 9);
    float p = -1.0f;
    ZvSetNonFingerThreshold(0, 0.0f);
    ASSERT_EQ(ZvNonFingerFeaturePredict(img.data(), 60, 48, &p), 0);
    // With the threshold at p itself the capture is rejected with -5, yet the probability is still
    // stored. One float step lower it is accepted, so the comparison is strictly greater.
    ZvSetNonFingerThreshold(0, p);
    float q = -1.0f;
    EXPECT_EQ(ZvNonFingerFeaturePredict(img.data(), 60, 48, &q), -5);
    EXPECT_EQ(q, p);
    ZvSetNonFingerThreshold(0, std::nextafter(p, 0.0f));
    EXPECT_EQ(ZvNonFingerFeaturePredict(img.data(), 60, 48, &q), 0);
}

TEST_F(NonFinger, FlagChangesTheSetOnlyForChip8OutsideModule2) {
    auto img = Ridges(64, 64, 21);
    auto prob = [&](uint16_t chip, uint16_t module, uint8_t flag) {
        gChipIndex = chip;
        gModuleType = module;
        gNonFingerFlag = flag;
        float p = -1.0f;
        ZvNonFingerFeaturePredict(img.data(), 64, 64, &p);
        return p;
    };
    // The flag switches between sets 1 and 2 for module 0 and between 4 and 3 for module 1; in the
    // other cases it leaves the set unchanged.
    EXPECT_NE(prob(8, 0, 0), prob(8, 0, 1));
    EXPECT_NE(prob(8, 1, 0), prob(8, 1, 1));
    EXPECT_EQ(prob(8, 2, 0), prob(8, 2, 1));
    EXPECT_EQ(prob(9, 0, 0), prob(9, 0, 1));
    EXPECT_EQ(prob(11, 1, 0), prob(11, 1, 1));
}

TEST_F(NonFinger, RefusalsLeaveTheProbabilityAlone) {
    std::vector<uint8_t> img(12 * 12, 100);
    // The value 42 lies outside the range of a probability, so any write by a refused call would
    // show.
    float p = 42.0f;
    EXPECT_EQ(ZvNonFingerFeaturePredict(nullptr, 12, 12, &p), -1);
    EXPECT_EQ(ZvNonFingerFeaturePredict(img.data(), 11, 12, &p), -1);
    EXPECT_EQ(ZvNonFingerFeaturePredict(img.data(), 12, 11, &p), -1);
    EXPECT_EQ(ZvNonFingerFeaturePredict(img.data(), 12, 12, nullptr), -1);
    EXPECT_EQ(p, 42.0f);
    // The smallest capture gives a 3 x 3 quarter image and is classified.
    EXPECT_NE(ZvNonFingerFeaturePredict(img.data(), 12, 12, &p), -1);
    EXPECT_NE(p, 42.0f);
}

// Both pairs of names refer to the same storage: a write through one is read back through the
// other, and it also steers the choice of set.
TEST_F(NonFinger, SensitivityNamesAreTheClassifierSettings) {
    gNonFingerParamSel = 1;
    gNonFingerProbThr = 0.3f;
    EXPECT_EQ(gNonFingerFlag, 1);
    EXPECT_EQ(gNonFingerThreshold, 0.3f);
    gChipIndex = 8;
    EXPECT_EQ(ZvNonFingerParamSet() + 1, 2);
}

TEST_F(NonFinger, SetterStoreTheGlobals) {
    ZvSetNonFingerChipIndex(10);
    ZvSetNonFingerModuleType(2);
    // This setter stores flag and threshold together, so changing only the threshold still
    // overwrites the flag and can select another set on chip 8.
    ZvSetNonFingerThreshold(1, 0.7f);
    EXPECT_EQ(gChipIndex, 10);
    EXPECT_EQ(gModuleType, 2);
    EXPECT_EQ(gNonFingerFlag, 1);
    EXPECT_EQ(gNonFingerThreshold, 0.7f);
}

TEST_F(NonFinger, EveryShortageGivesAFailureCodeAndNoProbability) {
    auto img = Ridges(48, 40, 5);
    float p = 0.0f;
    zvtest::FailAllocAfter(-1);
    // This run only counts allocations; both 0 and -5 are complete runs, so the verdict does not
    // matter.
    ASSERT_GE(ZvNonFingerFeaturePredict(img.data(), 48, 40, &p), -5);
    const int32_t total = zvtest::AllocCount();
    std::set<int32_t> seen;
    for (int32_t k = 0; k < total; ++k) {
        float q = 42.0f;
        zvtest::AllocFault fault(k);
        const int32_t r = ZvNonFingerFeaturePredict(img.data(), 48, 40, &q);
        EXPECT_TRUE(r == -2 || r == -4 || r == -6 || r == -7 || r == -9) << "allocation " << k << " gave " << r;
        EXPECT_EQ(q, 42.0f) << k;
        if (k < 5) {
            EXPECT_EQ(r, -2) << "working buffer " << k;
        }
        seen.insert(r);
    }
    // The sweep must meet each of the five codes at least once, so a failure path that is no
    // longer reached is noticed too.
    EXPECT_EQ(seen, (std::set<int32_t>{-2, -4, -6, -7, -9}));
}

}  // namespace
