#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "toolkit/zv_image.h"
#include "toolkit/zv_stats.h"

namespace {

ST_Image* MakeImage(int32_t rows, int32_t cols, const std::vector<uint8_t>& px) {
    const ST_Size size = {rows, cols};
    ST_Image* img = ZvCreateImage(&size, DEPTH_8U);
    std::memcpy(img->imageData, px.data(), px.size());
    return img;
}

TEST(Stats, NumericHelpers) {
    EXPECT_EQ(ZvFloorF(-2.5f), -3);
    EXPECT_EQ(ZvCeilF(-2.5f), -2);
    EXPECT_EQ(ZvFloorF(2.5f), 2);
    EXPECT_EQ(ZvCeilF(2.5f), 3);
    EXPECT_EQ(ZvFloorF(3.0f), 3);
    EXPECT_EQ(ZvCeilF(-3.0f), -3);
    EXPECT_EQ(ZvFloorF(-0.2f), -1);
    EXPECT_EQ(ZvOddInt(4.7f), 5);
    EXPECT_EQ(ZvOddInt(6.2f), 7);
    const ST_IntPair p = ZvIntPair(3, -4);
    EXPECT_EQ(p.first, 3);
    EXPECT_EQ(p.second, -4);
}

TEST(Stats, MinMaxStretchWorkedValues) {
    ST_Image* src = MakeImage(1, 3, {10, 15, 20});
    ST_Image* dst = nullptr;
    ASSERT_EQ(ZvMinMaxStretch_8u(src, &dst), 0);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->imageData[0], 0);
    EXPECT_EQ(dst->imageData[1], 128);
    EXPECT_EQ(dst->imageData[2], 255);

    std::vector<uint8_t> buf = {10, 15, 20}, out(3);
    ASSERT_EQ(ZvMinMaxStretchBuf_8u(buf.data(), 1, 3, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 128, 255}));

    // A destination of another size is refused and left alone.
    ST_Image* wrong = MakeImage(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(ZvMinMaxStretch_8u(src, &wrong), -1);
    EXPECT_EQ(wrong->imageData[0], 1);
    EXPECT_EQ(ZvMinMaxStretch_8u(nullptr, &dst), -1);

    ST_Image* flat = MakeImage(1, 2, {7, 7});
    ST_Image* flatOut = nullptr;
    ASSERT_EQ(ZvMinMaxStretch_8u(flat, &flatOut), 0);
    EXPECT_EQ(flatOut->imageData[0], 255);
    for (ST_Image** p : {&src, &dst, &wrong, &flat, &flatOut}) ZvReleaseImage(p);
}

TEST(Stats, Stretch254NeverReaches255) {
    // The factor 254 / range is taken in single precision, so the largest
    // value lands on 254, or on 253 where the product rounds just below.
    for (int d = 1; d <= 255; ++d) {
        std::vector<uint8_t> v = {0, static_cast<uint8_t>(d)};
        ZvStretch254_8u(v.data(), 1, 2, v.data());
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[1], static_cast<uint8_t>(static_cast<float>(d) * (254.0f / static_cast<float>(d))));
        EXPECT_GE(v[1], 253) << "range " << d;
    }
    std::vector<uint8_t> r = {10, 15, 20};
    ZvStretch254_8u(r.data(), 1, 3, r.data());
    EXPECT_EQ(r, (std::vector<uint8_t>{0, 127, 254}));
    std::vector<uint8_t> flat(6, 9);
    ZvStretch254_8u(flat.data(), 2, 3, flat.data());
    EXPECT_EQ(flat, std::vector<uint8_t>(6, 0));
    std::vector<uint8_t> one = {77};
    ZvStretch254_8u(one.data(), 1, 1, one.data());
    EXPECT_EQ(one[0], 0);
}

TEST(Stats, Float2U8Norm) {
    const std::vector<float> v = {0.0f, 2.0f, 1.0f};
    std::vector<uint8_t> out(3);
    ASSERT_EQ(ZvFloat2U8Norm(v.data(), 1, 3, out.data()), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 127}));
    const float single = 3.5f;
    uint8_t o = 0;
    ASSERT_EQ(ZvFloat2U8Norm(&single, 1, 1, &o), 0);
    EXPECT_EQ(o, 255);
    EXPECT_EQ(ZvFloat2U8Norm(nullptr, 1, 1, &o), -1);
}

TEST(Stats, CalcHistClearsAllCountersAndChecks) {
    ST_Image* img = MakeImage(2, 2, {0, 5, 5, 255});
    std::vector<int32_t> hist(256, 99);
    ASSERT_EQ(ZvCalcHist_8u(img, hist.data(), 0, 255), 0);
    EXPECT_EQ(hist[0], 1);
    EXPECT_EQ(hist[5], 2);
    EXPECT_EQ(hist[255], 1);
    EXPECT_EQ(hist[1], 0);

    // A lower bound above 0: counters indexed by value, none left stale.
    std::fill(hist.begin(), hist.end(), 99);
    ASSERT_EQ(ZvCalcHist_8u(img, hist.data(), 5, 200), 0);
    EXPECT_EQ(hist[5], 2);
    EXPECT_EQ(hist[0], 0);
    EXPECT_EQ(hist[255], 0);
    EXPECT_EQ(hist[250], 0);

    // Refusals still clear first.
    std::fill(hist.begin(), hist.end(), 99);
    EXPECT_EQ(ZvCalcHist_8u(nullptr, hist.data(), 0, 255), -1);
    EXPECT_EQ(hist[200], 0);
    const ST_Size s16 = {2, 2};
    ST_Image* wide = ZvCreateImage(&s16, DEPTH_16U);
    EXPECT_EQ(ZvCalcHist_8u(wide, hist.data(), 0, 255), -2);
    const ST_Size empty = {0, 3};
    ST_Image* none = ZvCreateImage(&empty, DEPTH_8U);
    if (none != nullptr) {
        EXPECT_EQ(ZvCalcHist_8u(none, hist.data(), 0, 255), -3);
    }
    // Out-of-range bounds neither overrun nor count outside 0..255.
    EXPECT_EQ(ZvCalcHist_8u(img, hist.data(), -50, 1000), 0);
    EXPECT_EQ(hist[255], 1);
    for (ST_Image** p : {&img, &wide, &none}) ZvReleaseImage(p);
}

TEST(Stats, HistLevelAtCount) {
    std::vector<uint32_t> hist(256, 0);
    hist[3] = 5;
    hist[10] = 5;
    int16_t level = -1;
    struct Case { uint32_t target; int16_t level; };
    for (const Case c : {Case{0, 0}, Case{1, 3}, Case{5, 3}, Case{6, 10}, Case{10, 10}, Case{11, 256}}) {
        ASSERT_EQ(ZvHistLevelAtCount(hist.data(), &level, c.target), 0);
        EXPECT_EQ(level, c.level) << c.target;
    }
    EXPECT_EQ(ZvHistLevelAtCount(nullptr, &level, 1), -3);
    EXPECT_EQ(ZvHistLevelAtCount(hist.data(), nullptr, 1), -3);
}

TEST(Stats, MinMaxAndThresholdRange) {
    const std::vector<uint8_t> v = {50, 20, 90, 20, 70, 10};
    uint8_t lo = 0, hi = 0;
    ZvMinMax_8u(v.data(), 2, 3, &lo, &hi);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 90);

    ST_Image* img = MakeImage(2, 3, v);
    ST_Image* mask = nullptr;
    ASSERT_EQ(ZvThresholdRange_8u(img, &mask, 20, 70, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(mask->imageData, mask->imageData + 6),
              (std::vector<uint8_t>{255, 255, 0, 255, 255, 0}));
    ASSERT_EQ(ZvThresholdRange_8u(img, &mask, 70, 20, 0), 0);  // lo > hi
    EXPECT_EQ(std::vector<uint8_t>(mask->imageData, mask->imageData + 6), std::vector<uint8_t>(6, 0));
    ASSERT_EQ(ZvThresholdRange_8u(img, &mask, 0, 255, 1), 0);  // flag set
    EXPECT_EQ(std::vector<uint8_t>(mask->imageData, mask->imageData + 6), std::vector<uint8_t>(6, 0));
    ST_Image* other = MakeImage(3, 2, v);
    EXPECT_EQ(ZvThresholdRange_8u(img, &other, 0, 255, 0), -2);
    EXPECT_EQ(ZvThresholdRange_8u(nullptr, &mask, 0, 255, 0), -1);
    for (ST_Image** p : {&img, &mask, &other}) ZvReleaseImage(p);
}

TEST(Stats, HistPercentStretch) {
    // A ramp with dark and bright tails: the tails saturate, the body spreads.
    std::vector<uint8_t> src(100 * 100);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(60 + (i * 131) % 120);
    std::vector<uint8_t> out(src.size());
    ASSERT_EQ(ZvHistPercentStretch(src.data(), 100, 100, 0.01f, out.data()), 0);
    int zeros = 0, full = 0;
    for (uint8_t v : out) {
        zeros += v == 0;
        full += v == 255;
    }
    EXPECT_GT(zeros, 0);
    EXPECT_GT(full, 0);
    // In place gives the same bytes.
    std::vector<uint8_t> inPlace = src;
    ASSERT_EQ(ZvHistPercentStretch(inPlace.data(), 100, 100, 0.01f, inPlace.data()), 0);
    EXPECT_EQ(inPlace, out);

    // A flat image: the downward walk stops at level 0 instead of leaving the
    // histogram, and both levels meet, so every byte becomes 255.
    for (uint8_t level : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{255}}) {
        std::vector<uint8_t> flat(64 * 64, level), o(flat.size(), 1);
        ASSERT_EQ(ZvHistPercentStretch(flat.data(), 64, 64, 0.01f, o.data()), 0);
        for (uint8_t v : o) ASSERT_TRUE(v == 0 || v == 255);
    }
    std::vector<uint8_t> one = {3}, o1(1);
    EXPECT_EQ(ZvHistPercentStretch(one.data(), 1, 1, 0.01f, o1.data()), 0);
}

TEST(Stats, PlotHelpers) {
    const std::vector<int32_t> values = {1, 2, 4, 0};
    ST_Image* plot = nullptr;
    ASSERT_EQ(ZvPlotHistogram(values.data(), 8, 4, 4, &plot), 0);
    ASSERT_NE(plot, nullptr);
    // Bar 2 (value 4, the maximum) fills its two columns to the top; bar 3 is empty.
    EXPECT_EQ(plot->imageData[0 * 8 + 4], 255);
    EXPECT_EQ(plot->imageData[3 * 8 + 6], 0);
    EXPECT_EQ(plot->imageData[0 * 8 + 0], 0);
    EXPECT_EQ(plot->imageData[3 * 8 + 0], 255);
    EXPECT_EQ(ZvPlotHistogram(values.data(), 8, 4, 0, &plot), -1);
    EXPECT_EQ(ZvPlotHistogram(nullptr, 8, 4, 4, &plot), -1);
    ST_Image* wrong = nullptr;
    ASSERT_EQ(ZvPlotHistogram(values.data(), 9, 4, 4, &wrong), 0);
    EXPECT_EQ(ZvPlotHistogram(values.data(), 8, 4, 4, &wrong), -1);

    std::vector<int32_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = i;
    ST_Image* curve = nullptr;
    ASSERT_EQ(ZvPlotLutCurve(identity.data(), 64, 64, &curve), 0);
    int marked = 0;
    for (int i = 0; i < 64 * 64; ++i) marked += curve->imageData[i] != 0;
    EXPECT_GT(marked, 64);
    // A caller's destination of another size is refused, not overrun.
    EXPECT_EQ(ZvPlotLutCurve(identity.data(), 128, 64, &curve), -1);
    EXPECT_EQ(ZvPlotLutCurve(nullptr, 64, 64, &curve), -1);
    for (ST_Image** p : {&plot, &wrong, &curve}) ZvReleaseImage(p);
}

}  // namespace

namespace {

TEST(Stats, HistPercentStretchWorkedLevels) {
    // 1000 pixels: 10 at level 20, 7 on every level 40..179, 10 at 240;
    // t = 10. After two (1, 2, 1) passes the dark spike is 2, 3, 2 around
    // 20 and stays below t, so the low level lands at the body's foot (39);
    // the bright spike is 2, 3, 2 as well, no peak (3 <= 0.8 t), and the
    // high walk from 239 steps two levels at a time through the empty
    // levels, counting only the lower one, until the body pushes the sum
    // past t (hi = 177).
    // Output = ((v - 39) * 255 + 69) / 138.
    std::vector<uint8_t> src;
    for (int i = 0; i < 10; ++i) src.push_back(20);
    for (int v = 40; v < 180; ++v)
        for (int i = 0; i < 7; ++i) src.push_back(static_cast<uint8_t>(v));
    for (int i = 0; i < 10; ++i) src.push_back(240);
    std::vector<uint8_t> out(src.size());
    ASSERT_EQ(ZvHistPercentStretch(src.data(), 10, 100, 0.01f, out.data()), 0);
    auto at = [&](int level) {
        for (size_t i = 0; i < src.size(); ++i)
            if (src[i] == level) return int(out[i]);
        return -1;
    };
    EXPECT_EQ(at(20), 0);
    EXPECT_EQ(at(40), 2);
    EXPECT_EQ(at(41), 4);
    EXPECT_EQ(at(100), 113);
    EXPECT_EQ(at(176), 253);
    EXPECT_EQ(at(177), 255);
    EXPECT_EQ(at(240), 255);
}

}  // namespace
