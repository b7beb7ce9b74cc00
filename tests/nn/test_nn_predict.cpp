// Model selection and prediction: class rules, softmax, which network a
// question reaches, refusals (never a stale score), and the build rule.
//
// Scores come from whatever tables are linked (possibly placeholders): the
// tests check which network ran and how its outputs are reduced, never
// whether a capture is judged correctly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/zv_state.h"
#include "nn/zv_nn_nets.h"
#include "nn/zv_predict.h"
#include "support/log_capture.h"
#include "support/alloc_fault.h"

namespace {

class NnPredict : public ::testing::Test {
protected:
    void SetUp() override { ZvReleaseNetModels(0, 0, 0); }
    void TearDown() override {
        zvtest::FailAllocAfter(-1);
        ZvReleaseNetModels(0, 0, 0);
        ZvResetSharedState();
    }
};

std::vector<uint8_t> Capture(int rows, int cols) {
    std::vector<uint8_t> v(static_cast<size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) v[static_cast<size_t>(r) * cols + c] = static_cast<uint8_t>(128 + 100 * std::sin(0.8 * c + 0.2 * r));
    return v;
}

TEST_F(NnPredict, FindMaxClassRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        int32_t index;
        float rate;  // expected rate; kept at 42 when nothing wins
    };
    const Case cases[] = {
        {{0.25f, 0.25f}, 0, 0.25f},        // a tie keeps the lower index
        {{-3.0f, -2.5f}, 1, -2.5f},        // raw scores may be negative
        {{nan, nan}, -1, 42.0f},           // nothing wins: rate unchanged
        {{nan, 2.0f}, 1, 2.0f},
        {{-999999.0f, -1e7f}, -1, 42.0f},  // the start value never wins
        {{}, -1, 42.0f},
    };
    for (const Case& c : cases) {
        float rate = 42.0f;
        EXPECT_EQ(find_max(c.values.data(), static_cast<int32_t>(c.values.size()), &rate), c.index);
        EXPECT_EQ(rate, c.rate);
    }
    float rate = 42.0f;
    EXPECT_EQ(find_max(nullptr, 2, &rate), -1);
    zvtest::LogCapture log(3);
    const float v[2] = {-3.0f, -2.5f};
    find_max(v, 2, &rate);
    EXPECT_TRUE(log.Contains("zorvanite-lib:find_max...detect ret = 1, detect rate = -2.500000\n"));
}

TEST_F(NnPredict, SoftmaxSubtractsTheMaximum) {
    float even[2] = {0.0f, 0.0f};
    softmax(even, 2);
    EXPECT_EQ(even[0], 0.5f);
    EXPECT_EQ(even[1], 0.5f);
    float big[2] = {1000.0f, 0.0f};  // would overflow to inf / inf without the shift
    softmax(big, 2);
    EXPECT_EQ(big[0], 1.0f);
    EXPECT_EQ(big[1], 0.0f);
    float mixed[3] = {1.0f, 2.0f, -1.0f};
    softmax(mixed, 3);
    EXPECT_NEAR(mixed[0] + mixed[1] + mixed[2], 1.0f, 1e-6f);
    EXPECT_NEAR(mixed[1] / mixed[0], std::exp(1.0f), 1e-5f);
    float untouched[1] = {3.0f};
    softmax(untouched, 0);
    softmax(nullptr, 2);
    EXPECT_EQ(untouched[0], 3.0f);
}

TEST_F(NnPredict, WideFlagFollowsChipCodesNineAndTen) {
    for (uint16_t code : {0, 2, 8, 9, 10, 11, 12}) {
        gChipCode = code;
        EXPECT_EQ(ZvIsWideSensorChip(), (code == 9 || code == 10) ? 1 : 0) << code;
    }
}

TEST_F(NnPredict, NonFingerChoiceByWideFlagAndNetChoice) {
    // Only A and the 40x40 network are built: a question that reaches B is
    // refused, which shows which network each choice selects.
    ASSERT_EQ(ZvInitNonFingerNet120x40A(0), 0);
    ASSERT_EQ(ZvInitNonFingerNet40x40(), 0);
    const auto img = Capture(196, 40);
    for (uint8_t choice : {0, 1}) {
        gPredictRate = 42.0f;
        const int32_t idx = predict_no_finger_model(img.data(), 196, 40, 1, choice, 1, &gPredictRate);
        ASSERT_GE(idx, 0) << int(choice);
        const float* out = gZvNonFingerNet120x40A.body.head.fc3.out;
        EXPECT_EQ(gPredictRate, out[idx]);
        EXPECT_EQ(idx, out[1] > out[0] ? 1 : 0);
    }
    for (uint8_t choice : {2, 255}) {
        gPredictRate = 42.0f;
        EXPECT_EQ(predict_no_finger_model(img.data(), 196, 40, 1, choice, 1, &gPredictRate), -1) << int(choice);
        EXPECT_EQ(gPredictRate, 42.0f);
    }
    // Without the wide flag the net choice is ignored: always the 40x40 network.
    for (uint8_t choice : {0, 1, 2, 255}) {
        const int32_t idx = predict_no_finger_model(img.data(), 196, 40, 1, choice, 0, &gPredictRate);
        ASSERT_GE(idx, 0);
        EXPECT_EQ(gPredictRate, gZvNonFingerNet40x40.body.head.fc3.out[idx]);
    }
    // Enable byte 0: refused without running, rate unchanged.
    gPredictRate = 7.0f;
    EXPECT_EQ(predict_no_finger_model(img.data(), 196, 40, 0, 1, 1, &gPredictRate), -1);
    EXPECT_EQ(gPredictRate, 7.0f);
    // B built: choice 2 now reaches it.
    ASSERT_EQ(ZvInitNonFingerNet120x40B(), 0);
    const int32_t idx = predict_no_finger_model(img.data(), 196, 40, 1, 2, 1, &gPredictRate);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(gPredictRate, gZvNonFingerNet120x40B.body.head.fc3.out[idx]);
}

TEST_F(NnPredict, SingleImageFakeFingerRefusals) {
    ASSERT_EQ(ZvInitFakeFingerNet160x40(), 0);
    const auto img = Capture(196, 40);
    gPredictRate = 5.0f;
    EXPECT_EQ(predict_fake_finger_model(img.data(), 196, 40, 1, 1, &gPredictRate), -1);  // wrong mode
    EXPECT_EQ(gPredictRate, 5.0f);
    const int32_t idx = predict_fake_finger_model(img.data(), 196, 40, 2, 1, &gPredictRate);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(gPredictRate, gZvFakeFingerNet160x40.body.head.fc3.out[idx]);  // raw score, no softmax
    // The 80x64 network is not built: refused, never a stale score.
    gPredictRate = 5.0f;
    EXPECT_EQ(predict_fake_finger_model(img.data(), 196, 40, 2, 0, &gPredictRate), -1);
    EXPECT_EQ(gPredictRate, 5.0f);
    // Out of memory for the input plane or its resize buffer: -1. The pass
    // itself takes no memory.
    for (int32_t ok : {0, 1}) {
        zvtest::FailAllocAfter(ok);
        EXPECT_EQ(predict_fake_finger_model(img.data(), 196, 40, 2, 1, &gPredictRate), -1) << ok;
        zvtest::FailAllocAfter(-1);
    }
    zvtest::FailAllocAfter(2);
    EXPECT_GE(predict_fake_finger_model(img.data(), 196, 40, 2, 1, &gPredictRate), 0);
    EXPECT_EQ(zvtest::AllocCount(), 2);  // nothing else was allocated
    zvtest::FailAllocAfter(-1);
    EXPECT_EQ(predict_fake_finger_model(nullptr, 196, 40, 2, 1, &gPredictRate), -1);
}

TEST_F(NnPredict, PairPredictionGivesProbabilities) {
    ASSERT_EQ(ZvInitFakeFingerPairNet160x40(), 0);
    auto planes = [] {
        std::vector<float> p(196 * 40);
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<float>(20 + (i * 13) % 200);
        return p;
    };
    ST_HMatrix id{};
    id.m[0] = id.m[4] = id.m[8] = 1.0f;
    auto first = planes(), second = planes();
    gPredictRate = 9.0f;
    EXPECT_EQ(predict_fake_finger_pair_model(first.data(), second.data(), 0, 0, &id, 196, 40, 160, 40, 2,
                                             &gPredictRate),
              -1);  // wrong mode
    EXPECT_EQ(gPredictRate, 9.0f);
    const int32_t idx =
        predict_fake_finger_pair_model(first.data(), second.data(), 0, 0, &id, 196, 40, 160, 40, 1, &gPredictRate);
    ASSERT_GE(idx, 0);
    const float* out = gZvFakeFingerPairNet160x40.head.fc3.out;
    EXPECT_NEAR(out[0] + out[1], 1.0f, 1e-6f);
    EXPECT_GE(gPredictRate, 0.5f);  // the winner of two probabilities
    EXPECT_LE(gPredictRate, 1.0f);
    EXPECT_EQ(gPredictRate, out[idx]);
    for (int32_t ok : {0, 1}) {
        first = planes();
        second = planes();
        zvtest::FailAllocAfter(ok);
        EXPECT_EQ(predict_fake_finger_pair_model(first.data(), second.data(), 0, 0, &id, 196, 40, 160, 40, 1,
                                                 &gPredictRate),
                  -2);
        zvtest::FailAllocAfter(-1);
    }
    EXPECT_EQ(predict_fake_finger_pair_model(first.data(), second.data(), 0, 0, &id, 196, 40, 80, 64, 1,
                                             &gPredictRate),
              -1);  // the pair network reads 160 x 40 only
    ZvFreeFakeFingerPairNet160x40();
    first = planes();
    second = planes();
    EXPECT_EQ(predict_fake_finger_pair_model(first.data(), second.data(), 0, 0, &id, 196, 40, 160, 40, 1,
                                             &gPredictRate),
              -1);  // not built
}

TEST_F(NnPredict, BuildRuleBuildsWhatTheSettingsName) {
    struct Case {
        uint8_t fake, nonFinger, enrollNet;
        int32_t wide;
        bool pair, fake160, fake80, a, b, nf40;
    };
    const Case cases[] = {
        {2, 1, 0, 1, false, true, false, true, true, false},   // the wide sensor's defaults
        {2, 1, 0, 0, false, false, true, false, false, true},
        {1, 0, 0, 1, true, false, false, false, false, false},
        {0, 1, 2, 1, false, false, false, false, true, false},  // A knows no version 2; B is built
        {0, 0, 0, 1, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZvBuildNetModels(c.fake, c.nonFinger, c.enrollNet, c.wide), 0);
        EXPECT_EQ(gZvFakeFingerPairNet160x40.built != 0, c.pair);
        EXPECT_EQ(gZvFakeFingerNet160x40.built != 0, c.fake160);
        EXPECT_EQ(gZvFakeFingerNet80x64.built != 0, c.fake80);
        EXPECT_EQ(gZvNonFingerNet120x40A.built != 0, c.a);
        EXPECT_EQ(gZvNonFingerNet120x40B.built != 0, c.b);
        EXPECT_EQ(gZvNonFingerNet40x40.built != 0, c.nf40);
    }
    // Rebuilding with other settings leaves nothing of the earlier build.
    ASSERT_EQ(ZvBuildNetModels(1, 1, 0, 0), 0);
    ASSERT_EQ(ZvBuildNetModels(2, 0, 0, 1), 0);
    EXPECT_FALSE(gZvFakeFingerPairNet160x40.built);
    EXPECT_FALSE(gZvNonFingerNet40x40.built);
    EXPECT_TRUE(gZvFakeFingerNet160x40.built);
    ZvReleaseNetModels(2, 0, 1);
    EXPECT_FALSE(gZvFakeFingerNet160x40.built);
}

TEST_F(NnPredict, EveryBuildFailureIsReported) {
    // Count the allocations of A's build, then let A succeed and B fail.
    zvtest::FailAllocAfter(-1);
    ASSERT_EQ(ZvInitNonFingerNet120x40A(0), 0);
    const int32_t allocsOfA = zvtest::AllocCount();
    ZvFreeNonFingerNet120x40A();

    zvtest::LogCapture log;
    zvtest::FailAllocAfter(allocsOfA);
    EXPECT_EQ(ZvBuildNetModels(0, 1, 0, 1), -1);
    zvtest::FailAllocAfter(-1);
    EXPECT_TRUE(gZvNonFingerNet120x40A.built);
    EXPECT_FALSE(gZvNonFingerNet120x40B.built);
    EXPECT_TRUE(log.Contains("zorvanite-lib:ZvBuildNetModels...build of ZvNonFingerNet120x40B failed"));

    zvtest::FailAllocAfter(allocsOfA);
    EXPECT_EQ(init_no_finger_model(1, 1, 0), -1);  // B's failure is passed on
    zvtest::FailAllocAfter(0);
    EXPECT_EQ(init_fake_finger_model_method2(2, 0), -1);  // so is the 80x64 network's
    // A fake-finger failure is not hidden behind a successful non-finger build.
    zvtest::FailAllocAfter(0);
    EXPECT_EQ(init_all_models(1, 1, 0, 0), -1);
    EXPECT_FALSE(gZvFakeFingerPairNet160x40.built);
    EXPECT_TRUE(gZvNonFingerNet40x40.built);
    zvtest::FailAllocAfter(-1);
    free_all_models(1, 1, 1);
    free_all_models(1, 1, 0);
}

TEST_F(NnPredict, GlueFollowsTypeAndEnable) {
    EXPECT_EQ(init_all_models(2, 1, 1, 1), 0);  // 160x40 (netSet as wide), A v1 and B
    EXPECT_TRUE(gZvFakeFingerNet160x40.built);
    EXPECT_TRUE(gZvNonFingerNet120x40A.built);
    EXPECT_TRUE(gZvNonFingerNet120x40B.built);
    const auto img = Capture(196, 40);
    // Type 2 with enable: the non-finger answer is returned and its rate kept.
    const int32_t idx = predict_finger_models(0, img.data(), 196, 40, 2, 1, 1, nullptr, nullptr, 0, 0, nullptr, 160,
                                              40, 1, &gPredictRate);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(gPredictRate, gZvNonFingerNet120x40A.body.head.fc3.out[idx]);
    EXPECT_EQ(predict_finger_models(0, img.data(), 196, 40, 0, 0, 0, nullptr, nullptr, 0, 0, nullptr, 160, 40, 1,
                                    &gPredictRate),
              0);  // neither check asked for
    EXPECT_EQ(run_fake_finger_pair_model(nullptr, nullptr, 0, 0, 2, &gPredictRate), -1);
    EXPECT_EQ(free_all_models(2, 1, 1), 0);
    EXPECT_FALSE(gZvFakeFingerNet160x40.built);
    EXPECT_FALSE(gZvNonFingerNet120x40A.built);
    EXPECT_FALSE(gZvNonFingerNet120x40B.built);
}

}  // namespace
