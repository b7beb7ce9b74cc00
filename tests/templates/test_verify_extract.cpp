// Verification of extracted captures: a synthetic print against itself
// rotated and shifted, and what non-finite transforms and features do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/zv_state.h"
#include "templates/zv_alg_state.h"
#include "templates/zv_extract.h"
#include "templates/zv_recall.h"
#include "templates/zv_reject_rules.h"
#include "templates/zv_subtemplate.h"
#include "templates/zv_verify.h"
#include "toolkit/zv_bmp.h"

namespace {

std::vector<uint8_t> LoadPrint(int32_t* rows, int32_t* cols) {
    ST_Image* img = ZvReadBmp((std::string(ZV_TEST_FIXTURES) + "/templates/synth_96x96.bmp").c_str());
    std::vector<uint8_t> px;
    if (img == nullptr) return px;
    *rows = img->height;
    *cols = img->width;
    px.resize(static_cast<size_t>(*rows) * *cols);
    for (int32_t y = 0; y < *rows; ++y) std::memcpy(&px[static_cast<size_t>(y) * *cols], img->imageData + y * img->widthStep, *cols);
    ZvReleaseImage(&img);
    return px;
}

// The print turned by `a` about its centre and shifted by (tx, ty),
// bilinearly resampled; uncovered pixels are light background.
std::vector<uint8_t> Turned(const std::vector<uint8_t>& src, int32_t rows, int32_t cols, float a, float tx, float ty) {
    std::vector<uint8_t> out(src.size(), 255);
    const float cx = (cols - 1) / 2.0f, cy = (rows - 1) / 2.0f, c = std::cos(a), s = std::sin(a);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
            const float u = x - cx - tx, v = y - cy - ty;
            const float px = c * u + s * v + cx, py = -s * u + c * v + cy;
            if (px < 0 || py < 0 || px > cols - 1 || py > rows - 1) continue;
            const int32_t x0 = static_cast<int32_t>(px), y0 = static_cast<int32_t>(py);
            const int32_t x1 = x0 + 1 < cols ? x0 + 1 : x0, y1 = y0 + 1 < rows ? y0 + 1 : y0;
            const float fx = px - x0, fy = py - y0;
            auto at = [&](int32_t xx, int32_t yy) { return static_cast<float>(src[static_cast<size_t>(yy) * cols + xx]); };
            const float v0 = at(x0, y0) * (1 - fx) + at(x1, y0) * fx, v1 = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
            out[static_cast<size_t>(y) * cols + x] = static_cast<uint8_t>(v0 * (1 - fy) + v1 * fy + 0.5f);
        }
    return out;
}

class VerifyExtracted : public ::testing::Test {
protected:
    void SetUp() override {
        ZvResetSharedState();
        ASSERT_EQ(ZvInitAlgorithm(), 0);
    }
    void TearDown() override {
        for (ST_SubTemplate* t : subs_) ZvDestroySubTemplate(t);
        ZvDeinitAlgorithm();
        ZvResetSharedState();
    }
    ST_SubTemplate* Extract(std::vector<uint8_t> px) {
        ST_SubTemplate* t = ZvCreateSubTemplate();
        subs_.push_back(t);
        EXPECT_EQ(ZvGetTemplate(px.data(), t, nullptr), 0);
        return t;
    }
    std::vector<ST_SubTemplate*> subs_;
};

TEST_F(VerifyExtracted, PrintAgainstItselfTurnedAndShifted) {
    int32_t rows = 0, cols = 0;
    const std::vector<uint8_t> print = LoadPrint(&rows, &cols);
    ASSERT_EQ(rows, 96);
    gSensorInfor.width = cols;
    gSensorInfor.height = rows;
    gAlgStage = 2;
    ST_SubTemplate* tpl = Extract(print);
    struct Case {
        float a, tx, ty;
    } cases[] = {{0.15f, 4.0f, -3.0f}, {-0.25f, -6.0f, 5.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.a);
        ST_SubTemplate* sample = Extract(Turned(print, rows, cols, k.a, k.tx, k.ty));
        ST_HMatrix H{};
        const uint16_t score = ZvVerifyTwoTemplate(sample, tpl, &H, 1, 0);
        EXPECT_GE(score, ZvFarLevelScoreThr(gSensorInfor.farLevel));
        // Sample -> template: the turn back about the centre, then the shift back.
        const float c = std::cos(-k.a), s = std::sin(-k.a), cx = (cols - 1) / 2.0f, cy = (rows - 1) / 2.0f;
        const float wantX = cx - (c * (cx + k.tx) - s * (cy + k.ty));
        const float wantY = cy - (s * (cx + k.tx) + c * (cy + k.ty));
        EXPECT_NEAR(H.m[9], -k.a, 0.03f);
        EXPECT_NEAR(H.m[2], wantX, 1.5f);
        EXPECT_NEAR(H.m[5], wantY, 1.5f);
    }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A transform with a non-finite or absurd element maps nothing: no recall,
// no transform match, and a verification left with it (no window reached
// a consensus) scores nothing and gives the rules no verdict.
TEST_F(VerifyExtracted, NonFiniteTransformsMatchNothing) {
    int32_t rows = 0, cols = 0;
    const std::vector<uint8_t> print = LoadPrint(&rows, &cols);
    ASSERT_EQ(rows, 96);
    gSensorInfor.width = cols;
    gSensorInfor.height = rows;
    ST_SubTemplate* tpl = Extract(print);
    ST_SubTemplate* sample = Extract(Turned(print, rows, cols, 0.1f, 3.0f, 2.0f));
    struct Case {
        int element;
        float value;
    } cases[] = {{0, kNaN}, {1, kInf}, {2, -kInf}, {4, kNaN}, {5, kInf}, {2, 3.0e38f}, {3, -3.0e38f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.element);
        ST_HMatrix H{};
        H.m[0] = H.m[4] = H.m[8] = 1.0f;
        H.m[k.element] = k.value;
        uint8_t share = 77;
        EXPECT_EQ(ZvFeatureRecall(tpl->templateBinDiscr, sample->templateBinDiscr, nullptr, nullptr, sample, tpl, &H,
                                  &share, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols)),
                  0);
        EXPECT_EQ(share, 0);
        float ratios[9];
        ASSERT_EQ(ZvCountTransformMatches(sample, tpl, cols, rows, &H, ratios), 0);
        for (float r : ratios) EXPECT_LE(r, 0.0f);
    }

    // Every sample position unusable: no pair can reach a consensus, so the
    // caller's non-finite transform stays and every later stage must refuse it.
    std::vector<ST_Feature> saved(sample->pTemplateFeature,
                                  sample->pTemplateFeature + sample->nFeatureNum[0] + sample->nFeatureNum[1]);
    for (size_t i = 0; i < saved.size(); ++i) {
        ST_Feature& f = sample->pTemplateFeature[i];
        (i % 2 == 0 ? f.x : f.y) = i % 3 == 0 ? kNaN : (i % 3 == 1 ? kInf : -kInf);
    }
    gAlgStage = 2;
    gSensorInfor.classifierOn = 1;
    gSensorInfor.farLevel = 0;
    ST_HMatrix H{};
    for (float& e : H.m) e = kNaN;
    gZorvaMachInfo.classifierResult = 5;
    EXPECT_EQ(ZvVerifyTwoTemplate(sample, tpl, &H, 1, 0), 0);
    EXPECT_TRUE(std::isnan(H.m[0]));
    EXPECT_NE(+gZorvaMachInfo.classifierResult, ZV_REJECT_RESULT);

    // Orientations alone unusable: those pairs fall in no window; positions
    // still agree, and whatever consensus is found is a finite transform.
    for (size_t i = 0; i < saved.size(); ++i) {
        sample->pTemplateFeature[i] = saved[i];
        if (i % 2 == 0) sample->pTemplateFeature[i].ori = i % 4 == 0 ? kNaN : kInf;
    }
    ST_HMatrix G{};
    gSensorInfor.farLevel = 15;
    EXPECT_GE(ZvVerifyTwoTemplate(sample, tpl, &G, 1, 0), ZvFarLevelScoreThr(15));
    for (float e : G.m) EXPECT_TRUE(std::isfinite(e));
    EXPECT_NEAR(G.m[9], -0.1f, 0.03f);
}

}  // namespace
