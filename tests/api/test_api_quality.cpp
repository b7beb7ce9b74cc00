/*
 * Checks how the API rates a capture, gates it on that rating and predicts whether it shows a real
 * finger. Most tests use one synthetic 80 x 64 ridge image, passed as a bare pointer with no
 * length, so its size has to agree with the geometry given to Init. Thresholds, prediction
 * switches and the sensor size are library state shared by the calls, so they are set before the
 * call that depends on them.
 */
#include <cstdlib>
#include <string>

#include "api_fixture.h"
#include "support/log_capture.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace {

using zvtest::ApiTest;

TEST_F(ApiTest, QualityOfARidgeCaptureAndOfAFlatOne) {
    Init();
    const auto ridge = zvtest::RidgeImage(80, 64);
    uint8_t q = 0, a = 0, c = 0;
    ASSERT_EQ(zorva_SendImageAndGetQualityAreaCond(ridge.data(), &q, &a, &c), 0);
    EXPECT_GT(a, 30);
    // One grey level throughout leaves no ridges to find, so the area must drop strictly, while
    // the quality is only required not to rise.
    const std::vector<uint8_t> flat(80 * 64, 200);
    uint8_t fq = 0, fa = 0, fc = 0;
    ASSERT_EQ(zorva_SendImageAndGetQualityAreaCond(flat.data(), &fq, &fa, &fc), 0);
    EXPECT_LT(fa, a);
    EXPECT_LE(fq, q);
    // The same measure through the other members.
    uint8_t q2 = 0, a2 = 0;
    ASSERT_EQ(zorva_SendImageAndGetQualityArea(ridge.data(), &q2, &a2), 0);
    EXPECT_EQ(q2, q);
    EXPECT_EQ(a2, a);
    uint8_t q3, a3, c3, k3;
    ASSERT_EQ(zorva_SendImageAndGetImgInfo(ridge.data(), &q3, &a3, &c3, &k3), 0);
    EXPECT_EQ(q3, q);
    EXPECT_EQ(c3, c);
    EXPECT_EQ(k3, 255);  // the general measure gives no contrast
}

TEST_F(ApiTest, QualityMembersRefuseMissingArgumentsAndWriteNothing) {
    Init();
    const auto img = zvtest::RidgeImage(80, 64);
    // The 9s are markers: a refused call must return before storing anything, even through the
    // pointers that are valid.
    uint8_t q = 9, a = 9, c = 9, k = 9;
    EXPECT_EQ(zorva_SendImageAndGetQualityAreaCond(nullptr, &q, &a, &c), -1);
    EXPECT_EQ(zorva_SendImageAndGetQualityAreaCond(img.data(), &q, nullptr, &c), -1);
    EXPECT_EQ(zorva_SendImageAndGetQualityArea(img.data(), nullptr, &a), -1);
    EXPECT_EQ(zorva_SendImageAndGetImgInfo(img.data(), &q, &a, &c, nullptr), -1);
    EXPECT_EQ(q, 9);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(c, 9);
    EXPECT_EQ(k, 9);
    EXPECT_EQ(zorva_GetIdentifyImageQualityArea(2, nullptr, &a), -1);
    EXPECT_EQ(zorva_VerifyImagebuf(nullptr, 0, 0), 255);
}

TEST_F(ApiTest, AFailedMeasureLeavesDefinedBytesAndAnswersAFailure) {
    Init();
    const auto img = zvtest::RidgeImage(80, 64);
    // Written straight into the record, so the buffers keep the size Init gave them and no longer
    // agree with it.
    gSensorInfor.width = 5;  // below what the measure can rate
    uint8_t q = 9, a = 9, c = 9;
    EXPECT_EQ(zorva_SendImageAndGetQualityAreaCond(img.data(), &q, &a, &c), -1);
    // Unlike the missing-argument case, the outputs are overwritten here: 9 becomes 0, so a caller
    // that ignores the answer reads zeros.
    EXPECT_EQ(q, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, 0);
    // Library buffers no longer of the size the measure reads: refused.
    EXPECT_EQ(zorva_GetImageQuality(), 0);
    EXPECT_EQ(zorva_ImageQuality(), -1);
    EXPECT_EQ(zorva_GetIdentifyImageQualityArea(1, &q, &a), -1);
    gSensorInfor.width = 80;
}

TEST_F(ApiTest, QualityGatesOfTheLibraryBuffer) {
    Init();
    const auto img = zvtest::RidgeImage(80, 64);
    ASSERT_EQ(zorva_SetImageBuff(img.data(), static_cast<uint16_t>(img.size())), 0);
    const uint8_t q = zorva_GetImageQuality();
    // This gate is inclusive: a rating of 60 passes a threshold of 60 and fails one of 61.
    zorva_SetImageQualityScore(q);
    EXPECT_EQ(zorva_ImageQuality(), 0);
    EXPECT_EQ(zorva_verify_image_quality_frr_far(0), 0);
    zorva_SetImageQualityScore(static_cast<uint8_t>(q + 1));
    EXPECT_EQ(zorva_ImageQuality(), -1);
    // Thresholds equal to the rating fail: both must be exceeded.
    const uint8_t a = zorva_GetImageArea();
    EXPECT_EQ(zorva_VerifyImagebuf(img.data(), q, 0), 255);
    // Skipped at a zero rating, because q - 1 or a - 1 would then be negative.
    if (q > 0 && a > 0) {
        EXPECT_EQ(zorva_VerifyImagebuf(img.data(), q - 1, a - 1), 0);
    }
}

TEST_F(ApiTest, PredictionsFollowTheConfiguredSwitches) {
    Init();
    const auto img = zvtest::RidgeImage(80, 64);
    EXPECT_EQ(zorva_FakeFingerPredict(img.data()), 0);  // mode 0: not run
    zorva_SetTrueFalseFingerDetect(1);
    EXPECT_EQ(zorva_FakeFingerPredict(img.data()), 0);  // mode 1 is the pair check, not this one
    EXPECT_EQ(zorva_EnrollNonFingerPredict(nullptr), -1);
    EXPECT_EQ(zorva_IdentifyNonFingerPredict(nullptr), -1);
    zorva_SetMatchResult(-4);
    EXPECT_EQ(matchRet, -4);
    EXPECT_EQ(gAutoMatchIdentifyRet, -4);
}

TEST_F(ApiTest, NetworkPredictionsRunWhenConfigured) {
    // The switches come before Init, so initialisation already sees them.
    zorva_SetNonFingerDetect(1, 0, 2);
    zorva_SetFakeFingerDetect(2, 0, 1);
    Init();
    const auto img = zvtest::RidgeImage(80, 64);
    const int32_t nf = zorva_EnrollNonFingerPredict(img.data());
    // Either class is accepted for a synthetic pattern; only another value, such as the error code
    // -1, fails.
    EXPECT_TRUE(nf == 0 || nf == 1) << nf;
    const int32_t ff = zorva_FakeFingerPredict(img.data());
    EXPECT_TRUE(ff == 0 || ff == 1) << ff;
    // Reading clears the rate, so the positive check has to come first.
    EXPECT_GT(zorva_GetPredictRate(), 0.0f);
    EXPECT_EQ(zorva_GetPredictRate(), 0.0f);  // read once, then 0
}

// Centre crop of a BMP file at the sensor size, or empty.
std::vector<uint8_t> CentreCrop(const std::string& path, int32_t cols, int32_t rows) {
    ST_Image* img = ZvReadBmp(path.c_str());
    std::vector<uint8_t> out;
    if (img == nullptr) return out;
    if (img->width >= cols && img->height >= rows) {
        out.resize(static_cast<size_t>(cols) * rows);
        // The spare margin is halved and rounded down: a width of 101 cropped to 96 starts at
        // column 2.
        const int32_t x0 = (img->width - cols) / 2, y0 = (img->height - rows) / 2;
        // Source rows advance by widthStep, which may be longer than the width, while the output
        // is packed at cols bytes a row.
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x)
                out[static_cast<size_t>(y) * cols + x] =
                    img->imageData[static_cast<size_t>(y0 + y) * img->widthStep + x0 + x];
    }
    // An image too small for the crop also gets here, so it is released and the result stays
    // empty.
    ZvReleaseImage(&img);
    return out;
}

// Opt-in on real data: centre crops of real prints rate as fingers and pass
// the non-finger network; crops of photographs and textures mostly do not.
TEST_F(ApiTest, RealAndNonFingerCapturesWithData) {
    const char* dir = std::getenv("ZV_DATA_DIR");
    if (dir == nullptr) GTEST_SKIP() << "ZV_DATA_DIR not set";
    zorva_SetNonFingerDetect(1, 0, 2);
    Init(96, 96);
    int fingers = 0, fingersKept = 0, others = 0, othersRefused = 0;
    for (int i = 1; i <= 8; ++i) {
        const auto img = CentreCrop(std::string(dir) + "/fvc/fvc2002_db1b/101_" + std::to_string(i) + ".bmp", 96, 96);
        if (img.empty()) continue;
        uint8_t q = 0, a = 0, c = 0;
        ASSERT_EQ(zorva_SendImageAndGetQualityAreaCond(img.data(), &q, &a, &c), 0);
        EXPECT_GT(a, 50) << i;
        ++fingers;
        fingersKept += zorva_EnrollNonFingerPredict(img.data()) == 0 ? 1 : 0;
    }
    for (const char* name : {"brick", "grass", "gravel", "camera", "astronaut", "text", "coins", "coffee"}) {
        const auto img = CentreCrop(std::string(dir) + "/nonfinger/" + name + ".bmp", 96, 96);
        if (img.empty()) continue;
        ++others;
        othersRefused += zorva_IdentifyNonFingerPredict(img.data()) != 0 ? 1 : 0;
    }
    // Missing files are skipped above, so without these two checks the ratios below would pass on
    // nothing, as 0 >= 0.
    ASSERT_GT(fingers, 0);
    ASSERT_GT(others, 0);
    // Integer form of three quarters: with 8 prints, 6 must be kept. The next line asks for half,
    // 4 of 8.
    EXPECT_GE(fingersKept * 4, fingers * 3) << fingersKept << " of " << fingers;
    EXPECT_GE(othersRefused * 2, others) << othersRefused << " of " << others;
}

}  // namespace
