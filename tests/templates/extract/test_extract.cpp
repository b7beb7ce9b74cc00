#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/zv_state.h"
#include "enhance/zv_enh_column.h"
#include "enhance/zv_enh_spa.h"
#include "enhance/zv_enh_stretch.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/match/zv_alg_state.h"
#include "templates/extract/zv_extract.h"
#include "templates/store/zv_match_state.h"
#include "templates/identify/zv_overlap.h"
#include "templates/match/zv_recall.h"
#include "templates/match/zv_reject_rules.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/extract/zv_tpl_bitmap.h"
#include "templates/match/zv_verify.h"
#include "toolkit/zv_bilinear.h"
#include "toolkit/zv_bmp.h"

namespace {

const std::string kDir = std::string(ZV_TEST_FIXTURES) + "/templates/";

// A capture as the sensor delivers it: packed rows.
struct Capture {
    int32_t rows = 0, cols = 0;
    std::vector<uint8_t> px;
};

Capture Load(const std::string& name) {
    Capture c;
    ST_Image* img = ZvReadBmp((kDir + name).c_str());
    if (img == nullptr) return c;
    c.rows = img->height;
    c.cols = img->width;
    c.px.resize(static_cast<size_t>(c.rows) * c.cols);
    for (int y = 0; y < c.rows; ++y) std::memcpy(&c.px[y * c.cols], img->imageData + y * img->widthStep, c.cols);
    ZvReleaseImage(&img);
    return c;
}

Capture Synth96() { return Load("synth_96x96.bmp"); }
Capture Synth40x196() { return Load("synth_40x196.bmp"); }

// The 96 x 96 print cut to 50 x 50 (a width that is no multiple of 4).
Capture Synth50() {
    const Capture s = Synth96();
    Capture c{50, 50, std::vector<uint8_t>(2500)};
    for (int y = 0; y < 50; ++y) std::memcpy(&c.px[y * 50], &s.px[(y + 20) * 96 + 23], 50);
    return c;
}

// A large capture: the 96 x 96 print enlarged to 200 x 232.
Capture SynthLarge() {
    const Capture s = Synth96();
    Capture c{232, 200, std::vector<uint8_t>(232 * 200)};
    ZvResizeU8Bilinear(s.px.data(), 96, 96, c.px.data(), 232, 200);
    return c;
}

// The print turned by `a` about its centre and shifted by (tx, ty),
// bilinearly resampled; uncovered pixels are light background.
Capture Turned(const Capture& print, float a, float tx, float ty) {
    const std::vector<uint8_t>& src = print.px;
    const int32_t rows = print.rows, cols = print.cols;
    Capture t{rows, cols, std::vector<uint8_t>(src.size(), 255)};
    std::vector<uint8_t>& out = t.px;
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
    return t;
}

class Extract : public ::testing::Test {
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
    // Sets the geometry and gives a sub-template made for it.
    ST_SubTemplate* Sub(const Capture& c) {
        gSensorInfor.width = c.cols;
        gSensorInfor.height = c.rows;
        ST_SubTemplate* t = ZvCreateSubTemplate();
        subs_.push_back(t);
        return t;
    }
    // A sub-template extracted from the capture (a copy: extraction works in place).
    ST_SubTemplate* Extracted(Capture c) {
        ST_SubTemplate* t = Sub(c);
        EXPECT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), 0);
        return t;
    }
    std::vector<ST_SubTemplate*> subs_;
};

std::vector<uint8_t> Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// What every extraction must leave, whatever its result.
void ExpectConsistent(const ST_SubTemplate* t, int32_t ret, size_t pixels) {
    if (ret != 0) {
        EXPECT_EQ(t->pTemplateFeature, nullptr);
        EXPECT_EQ(t->featBufSize, 0);
        EXPECT_EQ(t->nFeatureNum[0] + t->nFeatureNum[1], 0);
        return;
    }
    ASSERT_NE(t->pTemplateFeature, nullptr);
    EXPECT_EQ(t->featBufSize, (t->nFeatureNum[0] + t->nFeatureNum[1]) * 44);
    EXPECT_EQ(t->featureTypeNum, 2);
    EXPECT_TRUE(t->binWordNum == 0 || t->binWordNum == static_cast<int32_t>((pixels + 63) / 64)) << t->binWordNum;
}

TEST_F(Extract, SyntheticCapturesGiveCompleteSubTemplatesIdenticalAcrossRuns) {
    for (const Capture& c : {Synth96(), Synth40x196()}) {
        ASSERT_FALSE(c.px.empty());
        ST_SubTemplate* a = Sub(c);
        ST_SubTemplate* b = ZvCreateSubTemplate();
        subs_.push_back(b);
        Capture ca = c, cb = c;
        ASSERT_EQ(ZvGetTemplate(ca.px.data(), a, nullptr), 0);
        ASSERT_EQ(ZvGetTemplate(cb.px.data(), b, nullptr), 0);
        const size_t n = c.px.size();
        ExpectConsistent(a, 0, n);
        EXPECT_GT(a->nFeatureNum[0], 10);
        EXPECT_GT(a->nFeatureNum[1], 10);
        EXPECT_EQ(gFeatureMaxNum, a->nFeatureNum[0]);
        EXPECT_EQ(gFeatureMinNum, a->nFeatureNum[1]);
        EXPECT_EQ(a->binWordNum, static_cast<int32_t>((n + 63) / 64));
        EXPECT_NE(a->templateQuality, 0);
        EXPECT_NE(a->templateArea, 0);
        EXPECT_EQ(gZorvaTempupdateInfor->imageArea, a->templateArea);
        // Every part carries information, and a second run repeats it bit
        // for bit.
        int bits = 0, valid = 0;
        for (size_t i = 0; i < n; ++i) {
            bits += (a->templateBinDiscr[i / 8] >> (i % 8)) & 1;
            valid += (a->templatePixValid[i / 8] >> (i % 8)) & 1;
        }
        EXPECT_GT(bits, static_cast<int>(n / 5));
        EXPECT_LT(bits, static_cast<int>(4 * n / 5));
        EXPECT_GT(valid, static_cast<int>(n / 2));
        EXPECT_EQ(Bytes(a->pTemplateFeature, a->featBufSize), Bytes(b->pTemplateFeature, b->featBufSize));
        EXPECT_EQ(Bytes(a->templateBinDiscr, a->binBufSize), Bytes(b->templateBinDiscr, b->binBufSize));
        EXPECT_EQ(Bytes(a->templatePixValid, a->maskBufSize), Bytes(b->templatePixValid, b->maskBufSize));
        EXPECT_EQ(ca.px, cb.px);
        EXPECT_EQ(std::memcmp(&a->templateArea, &b->templateArea, 4), 0);
    }
}

// FNV-1a over everything the extraction writes into the sub-template.
uint64_t Digest(const ST_SubTemplate* t) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(t->pTemplateFeature, static_cast<size_t>(t->featBufSize));
    mix(t->templateBinDiscr, static_cast<size_t>(t->binBufSize));
    mix(t->templatePixValid, static_cast<size_t>(t->maskBufSize));
    mix(t->nFeatureNum, 2);
    mix(&t->binWordNum, sizeof(t->binWordNum));
    mix(&t->templateArea, 4);
    return h;
}

TEST_F(Extract, SyntheticCapturesGiveTheSameSubTemplateInEveryBuild) {
    // Digests of the default-settings extraction; plain and sanitizer builds
    // (and every platform with IEEE single precision) must agree.
    const struct { Capture c; uint64_t digest; } cases[] = {{Synth96(), 0xd39215ee0ffca5ccull}, {Synth40x196(), 0x5640b258c50513d2ull}};
    for (const auto& k : cases) {
        ST_SubTemplate* t = Sub(k.c);
        Capture c = k.c;
        ASSERT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), 0);
        EXPECT_EQ(Digest(t), k.digest) << std::hex << Digest(t);
    }
}

TEST_F(Extract, BitmapIsTheGeneratorsOwnOnTheProcessedCapture) {
    // The working image is the processed capture copied at its stride; the
    // bitmap must equal the generator run on that capture, also for a width
    // of 50 whose rows are padded.
    struct Case { Capture c; uint8_t small; };
    for (const Case& k : {Case{Synth96(), 0}, Case{Synth50(), 0}, Case{Synth50(), 1}}) {
        ST_SubTemplate* t = Sub(k.c);
        gSensorInfor.smallSensor = k.small;
        Capture c = k.c;
        ASSERT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), 0);
        const ST_Size size{c.rows, c.cols};
        ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
        for (int y = 0; y < c.rows; ++y) std::memcpy(img->imageData + y * img->widthStep, &c.px[y * c.cols], c.cols);
        std::vector<uint64_t> want(static_cast<size_t>(t->binBufSize) / 8, 0);
        uint64_t* p = want.data();
        uint16_t words = 0;
        ASSERT_EQ(k.small ? ZvGenBinImgSmall(img, &p, &words) : ZvGenBinImg(img, &p, &words), 0);
        ZvReleaseImage(&img);
        EXPECT_EQ(t->binWordNum, words);
        EXPECT_EQ(Bytes(t->templateBinDiscr, t->binBufSize), Bytes(want.data(), want.size() * 8)) << c.cols;
    }
}

TEST_F(Extract, Pixel250IsValidAnd251IsNotWhenTheBrightMapDecides) {
    // A saturated band over a third of the frame keeps both the <= 250 map
    // and the segmentation below 90 %: the <= 250 map is the valid area.
    Capture c = Synth96();
    for (int y = 0; y < 96; ++y)
        for (int x = 64; x < 96; ++x) c.px[y * 96 + x] = 255;
    c.px[40 * 96 + 20] = 250;
    c.px[41 * 96 + 20] = 251;
    ST_SubTemplate* t = Sub(c);
    gSensorInfor.spaEn = 0;
    std::vector<uint8_t> before = c.px;
    ASSERT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), 0);
    for (int i = 0; i < 96 * 96; ++i) {
        const bool valid = (t->templatePixValid[i / 8] >> (i % 8)) & 1;
        ASSERT_EQ(valid, before[i] <= 250) << i;
        ASSERT_EQ(c.px[i], before[i] <= 250 ? before[i] : 128) << i;
    }
}

TEST_F(Extract, GivenRatingIsTakenAsItIs) {
    Capture c = Synth96();
    ST_SubTemplate* t = Sub(c);
    const FpSensorImageInfo given{71, 63, 55, 47, 9};
    ASSERT_EQ(ZvGetTemplate(c.px.data(), t, &given), 0);
    EXPECT_EQ(t->templateQuality, 71);
    EXPECT_EQ(t->templateArea, 63);
    EXPECT_EQ(t->templateCondition, 55);
    EXPECT_EQ(t->templateContrast, 47);
    EXPECT_EQ(gZorvaTempupdateInfor->imageArea, 63);
}

// The identification's second attempt in mode 4 sets its improve-feature
// flag (under either of its setters' names) so that extraction skips the
// column normalisation: a capture with striped columns must then come out
// differently, else the second attempt would only repeat the first.
TEST_F(Extract, ImproveFeatureFlagSkipsTheColumnNormalisation) {
    Capture striped = Synth40x196();
    for (int32_t y = 0; y < striped.rows; ++y)
        for (int32_t x = 1; x < striped.cols; x += 2) {
            uint8_t& p = striped.px[y * striped.cols + x];
            p = static_cast<uint8_t>(std::min(250, p + 25));
        }
    std::vector<uint8_t> left[2];
    for (int flag = 0; flag < 2; ++flag) {
        gSensorInfor.algoMode = 4;
        ZvSetSecondPassFlag(static_cast<uint8_t>(flag));
        EXPECT_EQ(gImproveFeatureFlag, flag);
        Capture c = striped;
        ST_SubTemplate* t = Sub(c);
        ASSERT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), 0);
        left[flag] = c.px;
    }
    ZvSetSecondPassFlag(0);
    EXPECT_NE(left[0], left[1]);
}

TEST_F(Extract, ModeSetsSpaRadiusDescriptorVariantAndFeatureCap) {
    const struct { uint8_t mode; uint16_t radius; uint8_t variant; uint16_t cap; } cases[] = {
        {0, 5, 2, 160}, {1, 5, 2, 160}, {2, 5, 0, 160}, {3, 4, 1, 160}, {4, 5, 0, 170}};
    for (const auto& k : cases) {
        ZvResetSharedState();
        Capture c = Synth96();
        ST_SubTemplate* t = Sub(c);
        gSensorInfor.algoMode = k.mode;
        gSensorInfor.descriptorVariant = 2;
        ASSERT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), 0) << int(k.mode);
        EXPECT_EQ(ZvSpaFilterParams.radius, k.radius) << int(k.mode);
        EXPECT_EQ(ZvSpaFilterParams.gain, 0.0f);
        EXPECT_EQ(ZvSpaFilterParams.rows, 96);
        EXPECT_EQ(gSensorInfor.descriptorVariant, k.variant) << int(k.mode);
        EXPECT_EQ(gMaxFeatureNum, k.cap) << int(k.mode);
        EXPECT_LE(t->nFeatureNum[0] + t->nFeatureNum[1], k.cap);
        if (k.mode == 4) {
            // Small-mode coordinates come back in capture pixels.
            for (int i = 0; i < t->nFeatureNum[0] + t->nFeatureNum[1]; ++i) {
                EXPECT_LT(t->pTemplateFeature[i].x, 96.5f);
                EXPECT_LT(t->pTemplateFeature[i].y, 96.5f);
            }
        }
    }
}

int32_t TickClock() {
    static int32_t t = 0;
    return t += 2;
}

TEST_F(Extract, TimingLinesNameTheirStepsAndEndWithTheTotal) {
    Capture c = Synth96();
    ST_SubTemplate* t = Sub(c);
    gSensorInfor.algoMode = 1;  // the pattern detector's line still says Mfs
    gSensorInfor.imageStretchEn = 1;
    zvtest::LogCapture log(3);
    gPrintFuncTime = 1;
    gGetTimeMs = &TickClock;
    const int32_t ret = ZvGetTemplate(c.px.data(), t, nullptr);
    gPrintFuncTime = 0;
    gGetTimeMs = nullptr;
    ASSERT_EQ(ret, 0);
    std::vector<std::string> mine;
    for (const std::string& l : zvtest::CapturedLines())
        if (l.rfind("zorvanite-lib:ZvGetTemplate...", 0) == 0) mine.push_back(l.substr(30, l.find(" = ") - 30));
    const std::vector<std::string> want = {"ZvNonLinearStretch_U8 cost time", "ZvGetImageQualityInter cost time",
                                           "ZvGetMfsFeatures cost time",      "Area",
                                           "ZvGenBinImg cost time",           "total cost time"};
    EXPECT_EQ(mine, want);
}

TEST_F(Extract, FailuresLeaveNoFeaturesAndArgumentsAreCheckedFirst) {
    Capture c = Synth96();
    ST_SubTemplate* t = Sub(c);
    ASSERT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), 0);
    ASSERT_GT(t->featBufSize, 0);
    zvtest::LogCapture log;
    // A NULL sub-template touches nothing, not even the image.
    Capture d = Synth96();
    const std::vector<uint8_t> before = d.px;
    EXPECT_EQ(ZvGetTemplate(d.px.data(), nullptr, nullptr), -1);
    EXPECT_EQ(d.px, before);
    EXPECT_EQ(ZvGetTemplate(nullptr, t, nullptr), -1);
    EXPECT_GT(t->featBufSize, 0) << "a NULL image changes nothing either";
    EXPECT_EQ(zvtest::CapturedLines().back(), "zorvanite-lib:ZvGetTemplate...pImageBuff = NULL, ret = -1\n");
    // A uniform capture has no keypoints: -3, and the earlier features are
    // gone with their size and counts.
    std::vector<uint8_t> flat(96 * 96, 120);
    EXPECT_EQ(ZvGetTemplate(flat.data(), t, nullptr), -3);
    ExpectConsistent(t, -3, 9216);
    EXPECT_EQ(zvtest::CapturedLines().back(),
              "zorvanite-lib:ZvGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = -3\n");
    // A sub-template made for another geometry is refused.
    gSensorInfor.width = 80;
    EXPECT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), -1);
}

TEST_F(Extract, ModeFourValidAreaFailureIsMinusTwoWithoutAMessage) {
    // Eleven rows leave no room for the 11 x 11 box of the band-pass.
    Capture c{11, 40, std::vector<uint8_t>(440)};
    for (int i = 0; i < 440; ++i) c.px[i] = static_cast<uint8_t>((i * 37) % 200 + 20);
    ST_SubTemplate* t = Sub(c);
    gSensorInfor.algoMode = 4;
    zvtest::LogCapture log(5);
    EXPECT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), -2);
    for (const std::string& line : zvtest::CapturedLines()) EXPECT_EQ(line.find("ZvGetTemplate"), std::string::npos) << line;
    ExpectConsistent(t, -2, 440);
}

TEST_F(Extract, FailedPreFilterLeavesTheCaptureAsItWas) {
    // The stretch is the first step: a failure of its copy or of any of its
    // own allocations must end like an extraction without the stretch.
    const Capture base = Synth96();
    ST_SubTemplate* t = Sub(base);
    gSensorInfor.algoMode = 0;
    gSensorInfor.spaEn = 0;
    Capture plain = base;
    ASSERT_EQ(ZvGetTemplate(plain.px.data(), t, nullptr), 0);
    gSensorInfor.imageStretchEn = 1;
    Capture stretched = base;
    ASSERT_EQ(ZvGetTemplate(stretched.px.data(), t, nullptr), 0);
    ASSERT_NE(stretched.px, plain.px);
    std::vector<uint8_t> scratch = base.px;
    zvtest::ResetAllocCount();
    ASSERT_EQ(ZvNonLinearStretch_U8(scratch.data(), 96, 96, scratch.data()), 9);
    const int32_t stretchAllocs = zvtest::AllocCount();
    ASSERT_GT(stretchAllocs, 0);
    for (int32_t skip = 0; skip <= stretchAllocs; ++skip) {
        Capture c = base;
        int32_t ret = 0;
        {
            zvtest::AllocFault fault(skip);
            ret = ZvGetTemplate(c.px.data(), t, nullptr);
        }
        EXPECT_EQ(ret, 0) << skip;
        EXPECT_EQ(c.px, plain.px) << skip;
    }
}

TEST_F(Extract, EveryAllocationFailureLeavesAConsistentSubTemplate) {
    const Capture base = Synth96();
    for (uint8_t mode : {uint8_t{0}, uint8_t{4}}) {
        gSensorInfor.algoMode = mode;
        gSensorInfor.badPixBitRef = 1;
        gSensorInfor.binImageEnhance = mode == 4 ? 1 : 0;
        ST_SubTemplate* t = Sub(base);
        int32_t total = 0;
        {
            Capture c = base;
            zvtest::ResetAllocCount();
            ASSERT_EQ(ZvGetTemplate(c.px.data(), t, nullptr), 0);
            total = zvtest::AllocCount();
        }
        // Every allocation up to the feature array, then a spread of the
        // later ones (the detector and the bitmap own hundreds).
        for (int32_t skip = 0; skip < total; skip += skip < 40 ? 1 : 19) {
            Capture c = base;
            int32_t ret = 0;
            {
                zvtest::AllocFault fault(skip);
                ret = ZvGetTemplate(c.px.data(), t, nullptr);
            }
            EXPECT_TRUE(ret == 0 || ret == -1 || ret == -2 || ret == -3) << skip << " " << ret;
            ExpectConsistent(t, ret, 9216);
        }
    }
}

// Every combination of the pre-filter settings (stretch, bad-pixel bits,
// spa with the mode-4 local contrast, enhanced bitmap, second pass in mode 4)
// in every algorithm mode; the bitmap rule and the detector's mask switches
// alternate with them.
class ExtractCombos : public Extract, public ::testing::WithParamInterface<int> {};

TEST_P(ExtractCombos, EveryPreFilterCombination) {
    const Capture sizes[] = {Synth96(), Synth40x196(), Synth50(), SynthLarge()};
    const Capture& base = sizes[GetParam()];
    for (uint8_t mode = 0; mode <= 5; ++mode) {
        for (int bitsOn = 0; bitsOn < 32; ++bitsOn) {
            const bool second = (bitsOn >> 4) & 1;
            if (second && mode != 4) continue;  // the flag matters in mode 4 only
            ZvResetSharedState();
            ST_SubTemplate* t = Sub(base);
            gSensorInfor.algoMode = mode;
            gSensorInfor.imageStretchEn = bitsOn & 1;
            gSensorInfor.badPixBitRef = (bitsOn >> 1) & 1;
            gSensorInfor.spaEn = (bitsOn >> 2) & 1;
            gSensorInfor.binImageEnhance = (bitsOn >> 3) & 1;
            gImproveFeatureFlag = second ? 1 : 0;
            gSensorInfor.smallSensor = ((bitsOn ^ (bitsOn >> 2)) & 1) != 0 ? 1 : 0;
            // The setter of the bad-pixel switch sets the detector's too.
            gValidBitRef = (bitsOn >> 2) & 1;
            gBadPixBitRef = gSensorInfor.badPixBitRef;
            Capture c = base;
            const int32_t ret = ZvGetTemplate(c.px.data(), t, nullptr);
            SCOPED_TRACE(testing::Message() << base.cols << "x" << base.rows << " mode " << int(mode) << " bits "
                                            << bitsOn);
            if (mode <= 4)
                EXPECT_EQ(ret, 0);
            else
                EXPECT_EQ(ret, -3) << "no detector above mode 4";
            ExpectConsistent(t, ret, c.px.size());
            ZvDestroySubTemplate(t);
            subs_.pop_back();
        }
    }
}

// 96 x 96, 40 x 196, 50 x 50 (padded rows) and a large 200 x 232 capture.
INSTANTIATE_TEST_SUITE_P(Sizes, ExtractCombos, ::testing::Values(0, 1, 2, 3));

TEST_F(Extract, LiteFormUsesItsOwnSettingsAndRestoresTheCallers) {
    Capture c = Synth96();
    ST_SubTemplate* t = Sub(c);
    std::memset(t->templatePixValid, 0x5A, t->maskBufSize);
    t->templateQuality = 33;
    gMaxFeatureNum = 120;
    gValidBitRef = 2;
    gBadPixBitRef = 1;
    ASSERT_EQ(ZvGetTemplateLite(c.px.data(), t), 0);
    ExpectConsistent(t, 0, 9216);
    EXPECT_GT(t->nFeatureNum[0] + t->nFeatureNum[1], 0);
    EXPECT_LE(t->nFeatureNum[0] + t->nFeatureNum[1], 50);
    EXPECT_EQ(t->binWordNum, 144);
    EXPECT_EQ(gMaxFeatureNum, 120);
    EXPECT_EQ(gValidBitRef, 1);
    EXPECT_EQ(gBadPixBitRef, 1);
    // No valid-area step: the whole frame is valid, no bit past the last pixel.
    EXPECT_EQ(std::count(t->templatePixValid, t->templatePixValid + 1152, 0xFF), 1152);
    EXPECT_EQ(t->templatePixValid[1152], 0);
    EXPECT_EQ(t->templateQuality, 33);
    // A cap above 300 stays at 50, with the message.
    zvtest::LogCapture log;
    gMaxFeatureNum = 301;
    std::vector<uint8_t> flat(96 * 96, 99);
    EXPECT_EQ(ZvGetTemplateLite(flat.data(), t), -1) << "no arrays is -1 in the lite form";
    ExpectConsistent(t, -1, 9216);
    EXPECT_EQ(gMaxFeatureNum, 50);
    bool said = false;
    for (const std::string& l : zvtest::CapturedLines())
        said |= l == "zorvanite-lib:The maximum feature num of setting is too large!\n";
    EXPECT_TRUE(said);
}

// The collecting enrolments judge overlap on lite sub-templates: two
// extractions of one capture overlap fully, another finger does not match.
TEST_F(Extract, LiteSubTemplatesOfOneCaptureOverlapAndOtherFingersDoNot) {
    const Capture a = Load("../api/7100_1.bmp"), other = Load("../api/7101_1.bmp");
    struct Case {
        Capture first, second;
        int32_t want;
    } cases[] = {{a, a, 0}, {Synth40x196(), Synth40x196(), 0}, {a, other, 2}};
    for (Case& k : cases) {
        ST_SubTemplate* t1 = Sub(k.first);
        ST_SubTemplate* t2 = Sub(k.second);
        ASSERT_EQ(ZvGetTemplateLite(k.first.px.data(), t1), 0);
        ASSERT_EQ(ZvGetTemplateLite(k.second.px.data(), t2), 0);
        EXPECT_EQ(ZvIsGetRequiredImage(t1, t2, 80), k.want) << k.first.rows << " x " << k.first.cols;
    }
}

// Verification of extracted captures: the print against itself turned and
// shifted scores at the threshold and recovers the motion.
TEST_F(Extract, VerifiesAgainstItselfTurnedAndShifted) {
    const Capture print = Synth96();
    ASSERT_EQ(print.rows, 96);
    const int32_t rows = print.rows, cols = print.cols;
    gAlgStage = 2;
    ST_SubTemplate* tpl = Extracted(print);
    struct Case {
        float a, tx, ty;
    } cases[] = {{0.15f, 4.0f, -3.0f}, {-0.25f, -6.0f, 5.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.a);
        ST_SubTemplate* sample = Extracted(Turned(print, k.a, k.tx, k.ty));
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
TEST_F(Extract, NonFiniteTransformsMatchNothing) {
    const Capture print = Synth96();
    ASSERT_EQ(print.rows, 96);
    const int32_t rows = print.rows, cols = print.cols;
    ST_SubTemplate* tpl = Extracted(print);
    ST_SubTemplate* sample = Extracted(Turned(print, 0.1f, 3.0f, 2.0f));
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
