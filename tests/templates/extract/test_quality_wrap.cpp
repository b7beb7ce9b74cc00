/*
 * Checks the image quality and predictor wrappers through their return codes, output fields,
 * shared globals and log lines. The fixture resets the shared state before and after each test,
 * because the chip index, the clock and the timing switch are globals that steer the calls. Most
 * tests feed a synthetic ridge image and start their outputs at marker values, so a field that was
 * left alone can be told from one that was written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "nn/zv_predict.h"
#include "support/log_capture.h"
#include "templates/extract/zv_quality_wrap.h"

namespace {

class QualityWrap : public ::testing::Test {
protected:
    void SetUp() override { ZvResetSharedState(); }
    void TearDown() override { ZvResetSharedState(); }
};

// Dark and bright bands repeat every 9 columns, 4 dark then 5 bright, and move one column left
// every 3 rows. In row 0 columns 0 to 3 are dark; in row 3 they are 0 to 2 and 8.
std::vector<uint8_t> Ridges(int rows, int cols) {
    std::vector<uint8_t> img(static_cast<size_t>(rows) * cols);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) img[y * cols + x] = ((x + y / 3) % 9) < 4 ? 50 : 190;
    return img;
}

TEST_F(QualityWrap, ChipIndexChoosesTheMeasureAndOnlyTheChipMeasureWritesContrast) {
    const std::vector<uint8_t> img = Ridges(96, 96);
    const struct { uint16_t chip; bool writesContrast; } cases[] = {
        {7, false}, {8, true}, {9, true}, {10, true}, {11, true}, {12, false}, {300, false}};
    for (const auto& c : cases) {
        gChipIndex = c.chip;
        // 255 marks a field as unwritten, so the contrast check below reads "not 255" as "the
        // measure stored something".
        FpSensorImageInfo info{255, 255, 255, 255, 255};
        EXPECT_EQ(ZvGetImageQuality(img.data(), &info), 0) << c.chip;
        EXPECT_NE(info.area, 255) << c.chip;
        EXPECT_EQ(info.contrast != 255, c.writesContrast) << c.chip;
        EXPECT_EQ(info.reserved, 255);
        FpSensorImageInfo inter{255, 255, 255, 255, 255};
        // One bit per pixel takes 1152 bytes for 96 x 96; the buffer has one spare byte and starts
        // at zero, so any set bit came from the call.
        std::vector<uint8_t> bits(96 * 96 / 8 + 1, 0);
        EXPECT_EQ(ZvGetImageQualityInter(img.data(), bits.data(), &inter), 0);
        EXPECT_EQ(inter.area, info.area);
        bool anyBit = false;
        for (uint8_t b : bits) anyBit |= b != 0;
        EXPECT_EQ(anyBit, !c.writesContrast) << "only the variance measure writes valid bits";
    }
}

TEST_F(QualityWrap, NullArgumentsMeasureNothing) {
    zvtest::LogCapture log;
    FpSensorImageInfo info{1, 2, 3, 4, 5};
    const std::vector<uint8_t> img = Ridges(96, 96);
    EXPECT_EQ(ZvGetImageQuality(img.data(), nullptr), -1);
    EXPECT_EQ(ZvGetImageQuality(nullptr, &info), -1);
    // Still the value from the initialiser: the refused call must not touch the caller's record.
    EXPECT_EQ(info.quality, 1);
    ASSERT_FALSE(zvtest::CapturedLines().empty());
    EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:ZvGetImageQuality...input error, ret = -1\n");
    EXPECT_EQ(ZvGetImageQualityInter(nullptr, nullptr, &info), -1);
    EXPECT_EQ(zvtest::CapturedLines().back(),
              "zorvanite-lib:ZvGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)\n");
    EXPECT_EQ(ZvEnrollNonFingerFeaturePredict(nullptr), -1);
    EXPECT_EQ(ZvIdentifyNonFingerFeaturePredict(nullptr), -1);
}

// Each reading is 7 ms after the previous one, so a predictor that reads the clock once before and
// once after its work logs a cost of 7 ms. The counter is static and never rewinds, so only
// differences between readings mean anything.
int32_t FakeClock() {
    static int32_t t = 100;
    return t += 7;
}

TEST_F(QualityWrap, PredictorsAreTimedOnlyWithAClock) {
    const std::vector<uint8_t> img = Ridges(96, 96);
    zvtest::LogCapture log(3);
    gPrintFuncTime = 1;
    // Version 0 runs no network: the predictor refuses and the rate stays.
    gPredictRate = 0.25f;
    EXPECT_EQ(ZvEnrollNonFingerPredict(img.data(), 96, 96, 0, 0), -1);
    EXPECT_EQ(ZvFakeFingerPredict_Method2(img.data(), 96, 96, 0), -1);
    EXPECT_EQ(gPredictRate, 0.25f);
    EXPECT_TRUE(zvtest::CapturedLines().empty()) << "no clock, no timing line";
    gGetTimeMs = &FakeClock;
    EXPECT_EQ(ZvIdentifyNonFingerPredict(img.data(), 96, 96, 0, 0), -1);
    EXPECT_EQ(ZvFakeFingerPredict_Method2(img.data(), 96, 96, 0), -1);
    // The log was still empty before the clock was installed, so these two lines belong to the two
    // calls just made. Both calls return -1, which shows that a refused prediction is timed too.
    ASSERT_EQ(zvtest::CapturedLines().size(), 2u);
    EXPECT_EQ(zvtest::CapturedLines()[0],
              "zorvanite-lib:ZvIdentifyNonFingerPredict...predict_no_finger_model cost time = 7 ms\n");
    EXPECT_EQ(zvtest::CapturedLines()[1],
              "zorvanite-lib:ZvFakeFingerPredict_Method2...predict_fake_finger_model cost time = 7 ms\n");
    std::vector<float> a(96 * 96, 0.0f), b(96 * 96, 0.0f);
    ST_HMatrix h{};
    EXPECT_EQ(ZvFakeFingerPredict(a.data(), b.data(), 96, 96, &h, 0), -1) << "mode 0 runs no pair network";
    gPrintFuncTime = 0;
    gGetTimeMs = nullptr;
}

TEST_F(QualityWrap, ReinitWithNothingSelectedBuildsNothing) {
    EXPECT_EQ(ZvReinitNetModels(0, 0, 0), 0);
    EXPECT_EQ(ZvReinitNetModels(2, 1, 0), 0);
    // Repeats the first call after the (2, 1, 0) selection, so that it runs from whatever state
    // that selection left behind.
    EXPECT_EQ(ZvReinitNetModels(0, 0, 0), 0);
    ZvReleaseNetModels(2, 1, 0);
}

}  // namespace
