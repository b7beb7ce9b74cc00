#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/zv_simd.h"
#include "quality/zv_region.h"
#include "support/wide_tiers.h"

namespace {

// A 0/1 mask with helpers to draw rectangles.
struct Mask {
    int32_t rows, cols;
    std::vector<uint8_t> px;
    Mask(int32_t r, int32_t c) : rows(r), cols(c), px(static_cast<size_t>(r) * c, 0) {}
    void Rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t v = 1) {
        for (int32_t yy = y; yy < y + h; ++yy)
            for (int32_t xx = x; xx < x + w; ++xx) px[static_cast<size_t>(yy) * cols + xx] = v;
    }
    uint8_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * cols + x]; }
    size_t Count() const { return static_cast<size_t>(std::count(px.begin(), px.end(), 1)); }
};

ZvConnectedRegion MeasureU16(const Mask& m, int32_t sx, int32_t sy, std::vector<uint16_t>* labels = nullptr) {
    std::vector<uint16_t> plane(m.px.begin(), m.px.end());
    std::vector<ZvFillPoint> stack(plane.size());
    int32_t count = 0;
    ZvConnectedRegion r{};
    ZvFloodFillRegionU16(plane.data(), m.rows, m.cols, 0, sx, sy, 2, stack.data(), &count, &r);
    EXPECT_EQ(count, 0);
    if (labels) *labels = plane;
    return r;
}

TEST(RegionFill, RecordOfIsolatedPixelLineAndEdgeRectangle) {
    Mask dot(5, 5);
    dot.Rect(2, 2, 1, 1);
    ZvConnectedRegion r = MeasureU16(dot, 2, 2);
    EXPECT_EQ(r.pixelCount, 1);
    EXPECT_EQ(r.boxWidth, 1);
    EXPECT_EQ(r.boxHeight, 1);
    EXPECT_EQ(r.boundaryCount, 1);
    EXPECT_EQ(r.tipCount, 1);
    EXPECT_EQ(r.lineCount, 0);
    EXPECT_EQ(r.openPerBoundary, 400);
    EXPECT_EQ(r.boundaryPerTip, 1);
    EXPECT_EQ(r.boxAspect, 1);
    EXPECT_EQ(r.fillShare, 100);
    EXPECT_EQ(r.boundaryShare, 100);

    Mask line(5, 14);
    line.Rect(2, 2, 10, 1);
    r = MeasureU16(line, 5, 2);
    EXPECT_EQ(r.pixelCount, 10);
    EXPECT_EQ(r.lineCount, 8);
    EXPECT_EQ(r.tipCount, 2);
    EXPECT_EQ(r.lineTipCount, 10);
    EXPECT_EQ(r.boxAspect, 10);
    EXPECT_EQ(r.openPerBoundary, (8 * 2 + 2 * 3) * 100 / 10);
    EXPECT_EQ(r.boundaryPerTip, 5);

    // 4 x 3 block in the top-left corner of a 6 x 6 plane: the plane edge is
    // open, so the two edge sides count like background.
    Mask edge(6, 6);
    edge.Rect(0, 0, 4, 3);
    std::vector<uint16_t> labels;
    r = MeasureU16(edge, 3, 2, &labels);
    EXPECT_EQ(r.pixelCount, 12);
    EXPECT_EQ(r.boundaryCount, 10);  // all but the two inner pixels of row 1
    EXPECT_EQ(r.boxWidth, 4);
    EXPECT_EQ(r.boxHeight, 3);
    EXPECT_EQ(r.boxAspect, 1);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 2), 12);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 1), 0);
}

TEST(RegionFill, CornerTouchingRegionsDependOnConnectivity) {
    Mask m(6, 6);
    m.Rect(1, 1, 2, 2);
    m.Rect(3, 3, 2, 2);
    std::vector<ZvFillPoint> stack(36);
    int32_t count = 0;

    std::vector<uint8_t> p4 = m.px;
    ZvFloodFill4U8(p4.data(), 6, 6, 1, 1, 1, 7, stack.data(), &count);
    EXPECT_EQ(std::count(p4.begin(), p4.end(), 7), 4);
    EXPECT_EQ(count, 0);

    std::vector<uint8_t> p8 = m.px;
    ZvFloodFill8U8(p8.data(), 6, 6, 0, 1, 1, 7, stack.data(), &count);
    EXPECT_EQ(std::count(p8.begin(), p8.end(), 7), 8);

    std::vector<uint8_t> pr = m.px;
    ZvConnectedRegion r{};
    r.lineCount = 77;
    r.lineTipCount = 88;
    ZvFloodFillRegionU8(pr.data(), 6, 6, 0, 4, 4, 3, stack.data(), &count, &r);
    EXPECT_EQ(r.pixelCount, 4);
    EXPECT_EQ(r.lineCount, 77);  // the 8-bit form leaves these to the caller
    EXPECT_EQ(r.lineTipCount, 88);
    EXPECT_EQ(std::count(pr.begin(), pr.end(), 3), 4);
}

TEST(RegionFill, RefusedArgumentsLeaveThePlaneAlone) {
    Mask m(4, 4);
    m.Rect(0, 0, 4, 4);
    std::vector<ZvFillPoint> stack(16);
    int32_t count = 0;
    ZvConnectedRegion r{};
    const std::vector<uint8_t> before = m.px;
    ZvFloodFill4U8(m.px.data(), 4, 4, 1, 1, 1, 1, stack.data(), &count);  // old == new never ends
    ZvFloodFill4U8(m.px.data(), 4, 4, 1, 4, 0, 5, stack.data(), &count);  // seed outside
    ZvFloodFill4U8(m.px.data(), 4, 4, 1, 0, -1, 5, stack.data(), &count);
    ZvFloodFill8U8(m.px.data(), 0, 4, 0, 0, 0, 5, stack.data(), &count);
    ZvFloodFill8U8(m.px.data(), 4, 4, 0, 0, 0, 5, nullptr, &count);
    ZvFloodFillRegionU8(m.px.data(), 4, 4, 0, 0, 0, 5, stack.data(), &count, nullptr);
    ZvFloodFillRegionU8(m.px.data(), 70000, 1, 0, 0, 0, 5, stack.data(), &count, &r);
    EXPECT_EQ(m.px, before);
}

// Filled rectangles of given size, drawn apart on one plane.
TEST(RegionFilters, ShapeRulesAtTheirLimits) {
    Mask m(320, 120);
    m.Rect(2, 2, 50, 1);    // 50-pixel line: passes the pixel test
    m.Rect(2, 6, 49, 1);    // 49 pixels: fails
    m.Rect(2, 10, 2, 70);   // width 2, height 70: passes
    m.Rect(8, 10, 2, 71);   // height 71: fails
    // Width 15, height 300, sparse: a bar on a long stem (fill share 6).
    m.Rect(60, 10, 15, 1);
    m.Rect(60, 11, 1, 299);
    std::vector<uint8_t> k(m.px.size(), 0xEE), s(m.px.size(), 0xEE);
    ASSERT_EQ(ZvFilterRegionsU16(m.px.data(), m.rows, m.cols, 50, 20, 30, k.data(), s.data()), 0);
    EXPECT_EQ(k[2 * 120 + 2], 1);
    EXPECT_EQ(k[6 * 120 + 2], 0);
    EXPECT_EQ(k[10 * 120 + 2], 1);
    EXPECT_EQ(k[10 * 120 + 8], 0);
    EXPECT_EQ(k[200 * 120 + 60], 1);
    // The thin line and the stem are line-like (boundary per line/tip pixel
    // below 6): the strict output drops them, the rectangle of width 2 has no
    // line or tip pixels and stays.
    EXPECT_EQ(s[2 * 120 + 2], 0);
    EXPECT_EQ(s[200 * 120 + 60], 0);
    EXPECT_EQ(s[10 * 120 + 2], 1);
    EXPECT_EQ(std::count(k.begin(), k.end(), 0xEE), 0);
}

TEST(RegionFilters, BoxSideAndFilledTallRegions) {
    Mask m(120, 80);
    m.Rect(2, 2, 10, 10);    // 100 pixels but box sides below 20
    m.Rect(20, 2, 20, 5);    // width 20: passes
    m.Rect(50, 2, 16, 95);   // filled and taller than 90
    std::vector<uint8_t> k(m.px.size()), s(m.px.size());
    ASSERT_EQ(ZvFilterRegionsU16(m.px.data(), m.rows, m.cols, 50, 20, 30, k.data(), s.data()), 0);
    EXPECT_EQ(k[3 * 80 + 3], 0);
    EXPECT_EQ(k[3 * 80 + 21], 1);
    EXPECT_EQ(k[3 * 80 + 51], 0);
    // Smaller thresholds keep the 10 x 10 square.
    ASSERT_EQ(ZvFilterRegionsU16(m.px.data(), m.rows, m.cols, 40, 10, 25, k.data(), s.data()), 0);
    EXPECT_EQ(k[3 * 80 + 3], 1);
}

TEST(RegionFilters, LabelsRunOutAfter699RegionsAndTheRestIsKept) {
    // 30 x 30 isolated pixels: 900 regions, each far too small to keep.
    Mask m(60, 60);
    for (int32_t y = 0; y < 60; y += 2)
        for (int32_t x = 0; x < 60; x += 2) m.Rect(x, y, 1, 1);
    std::vector<uint8_t> k(m.px.size(), 0xEE), s(m.px.size(), 0xEE);
    ASSERT_EQ(ZvFilterRegionsU16(m.px.data(), 60, 60, 50, 20, 30, k.data(), s.data()), 0);
    // The 700th pixel in scan order is the first that stays unlabelled.
    size_t seen = 0, kept = 0;
    for (size_t i = 0; i < m.px.size(); ++i) {
        if (m.px[i] == 0) {
            EXPECT_EQ(k[i], 0);
            continue;
        }
        ++seen;
        EXPECT_EQ(k[i], seen > 699 ? 1 : 0) << i;
        EXPECT_EQ(s[i], k[i]);
        kept += k[i];
    }
    EXPECT_EQ(kept, 900u - 699u);

    uint16_t ratio = 0xBEEF;
    ASSERT_EQ(ZvFilterRegionsU16Ratio(m.px.data(), 60, 60, 50, 20, 30, k.data(), s.data(), &ratio), 0);
    EXPECT_EQ(std::count(k.begin(), k.end(), 1), 201);
    EXPECT_EQ(ratio, 0);

    // 8-bit labels stop after 254 regions; the next free label is 256. No
    // labelled region survives, so the 8-bit filter clears the whole mask,
    // unlabelled pixels included.
    std::vector<uint8_t> in = m.px;
    uint16_t next = 0;
    ASSERT_EQ(ZvFilterRegionsU8(in.data(), 60, 60, 0, 0, 0, 0, &next), 0);
    EXPECT_EQ(next, 256);
    EXPECT_EQ(std::count(in.begin(), in.end(), 1), 0);
    // One surviving region keeps the unlabelled rest as well.
    in = m.px;
    for (size_t i = 0; i < 21 * 60; ++i) in[i] = i < 20 * 60 ? 1 : 0;  // block first in scan order
    ASSERT_EQ(ZvFilterRegionsU8(in.data(), 60, 60, 0, 0, 0, 0, &next), 0);
    EXPECT_EQ(std::count(in.begin(), in.end(), 1), 20 * 60 + (19 * 30 - 253));
}

TEST(RegionFilters, RatioOfBoundaryToTips) {
    // 20 x 20 square with three one-pixel spurs on its top side: 76 boundary
    // pixels (the spurs cover three edge pixels and add three), 3 tips.
    Mask m(40, 40);
    m.Rect(10, 10, 20, 20);
    m.Rect(12, 9, 1, 1);
    m.Rect(16, 9, 1, 1);
    m.Rect(20, 9, 1, 1);
    std::vector<uint8_t> k(m.px.size()), s(m.px.size());
    uint16_t ratio = 0;
    ASSERT_EQ(ZvFilterRegionsU16Ratio(m.px.data(), 40, 40, 50, 20, 30, k.data(), s.data(), &ratio), 0);
    EXPECT_EQ(ratio, 76 / 3);
    EXPECT_EQ(k, m.px);
    EXPECT_EQ(s, m.px);
}

TEST(RegionFilters, EmptyMaskLeavesOutputsUntouchedOrClears) {
    std::vector<uint8_t> zero(100, 0), k(100, 0xEE), s(100, 0xEE);
    uint16_t ratio = 0xBEEF;
    EXPECT_EQ(ZvFilterRegionsU16Ratio(zero.data(), 10, 10, 50, 20, 30, k.data(), s.data(), &ratio), 0);
    EXPECT_EQ(ratio, 0xBEEF);
    EXPECT_EQ(k, std::vector<uint8_t>(100, 0xEE));
    EXPECT_EQ(ZvFilterRegionsU16(zero.data(), 10, 10, 50, 20, 30, k.data(), s.data()), 0);
    EXPECT_EQ(s, std::vector<uint8_t>(100, 0xEE));
    uint8_t share = 0xEE;
    EXPECT_EQ(ZvLargeRegionShare(zero.data(), 10, 10, 0, 0, &share), 0);
    EXPECT_EQ(share, 0xEE);

    EXPECT_EQ(ZvFilterRegionsU16Ratio(nullptr, 10, 10, 0, 0, 0, k.data(), s.data(), &ratio), -1);
    EXPECT_EQ(ZvFilterRegionsU16Ratio(zero.data(), 10, 10, 0, 0, 0, k.data(), s.data(), nullptr), -1);
    EXPECT_EQ(ZvFilterRegionsU16(zero.data(), 10, 10, 0, 0, 0, nullptr, s.data()), -1);
    EXPECT_EQ(ZvLargeRegionShare(zero.data(), 0, 10, 0, 0, &share), -1);
    EXPECT_EQ(ZvFilterRegionsU8(nullptr, 10, 10, 0, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(ZvFillMaskHoles(nullptr, 10, 10), -1);
}

TEST(RegionFilters, LargeRegionShareAndSmallRegionRemoval) {
    Mask m(20, 20);
    m.Rect(0, 0, 10, 11);   // 110 pixels: large
    m.Rect(12, 0, 5, 20);   // 100 pixels: not more than 100
    uint8_t share = 0;
    ASSERT_EQ(ZvLargeRegionShare(m.px.data(), 20, 20, 0, 0, &share), 0);
    EXPECT_EQ(share, 110 * 100 / 400);

    Mask small(12, 12);
    small.Rect(0, 0, 6, 5);   // 30 pixels: kept by the 4-connected rule
    small.Rect(0, 7, 29 / 3, 3);  // 27 pixels: dropped
    small.Rect(10, 0, 1, 1);
    ASSERT_EQ(ZvRemoveSmallRegions4(small.px.data(), 12, 12, 0), 0);
    EXPECT_EQ(small.Count(), 30u);

    Mask none(8, 8);
    none.Rect(0, 0, 3, 3);
    ASSERT_EQ(ZvRemoveSmallRegions4(none.px.data(), 8, 8, 0), 0);
    EXPECT_EQ(none.Count(), 0u);

    // Two 4-pixel blobs touching at a corner form one 8-pixel region; a
    // 7-pixel line is dropped.
    Mask eight(10, 10);
    eight.Rect(0, 0, 2, 2);
    eight.Rect(2, 2, 2, 2);
    eight.Rect(0, 8, 7, 1);
    int16_t total = 5;
    ASSERT_EQ(ZvRemoveSmallRegions8(eight.px.data(), 10, 10, 0, 0, &total), 0);
    EXPECT_EQ(total, 13);
    EXPECT_EQ(eight.Count(), 8u);
    EXPECT_EQ(ZvRemoveSmallRegions8(eight.px.data(), 10, 10, 0, 0, nullptr), -1);
}

TEST(RegionFilters, EightBitFiltersClearWhenNothingSurvives) {
    Mask m(30, 30);
    m.Rect(2, 2, 5, 5);
    m.Rect(10, 10, 20, 20);  // filled square of 400 pixels survives
    uint16_t next = 0;
    std::vector<uint8_t> a = m.px;
    ASSERT_EQ(ZvFilterRegionsU8Tips(a.data(), 30, 30, 0, 0, 0, 0, &next), 0);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(std::count(a.begin(), a.end(), 1), 400);

    Mask only(30, 30);
    only.Rect(2, 2, 5, 5);
    ASSERT_EQ(ZvFilterRegionsU8(only.px.data(), 30, 30, 0, 0, 0, 0, &next), 0);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(only.Count(), 0u);
}

TEST(RegionMasks, HolesAreFilledAndBorderBackgroundStays) {
    Mask m(7, 7);
    m.Rect(1, 1, 5, 5);
    m.Rect(2, 2, 3, 3, 0);  // hole inside a ring
    ASSERT_EQ(ZvFillMaskHoles(m.px.data(), 7, 7), 0);
    Mask want(7, 7);
    want.Rect(1, 1, 5, 5);
    EXPECT_EQ(m.px, want.px);
}

TEST(RegionMasks, StructuringElements) {
    std::vector<uint8_t> e(25, 9);
    ZvMakeStructuringElement(e.data(), 5, 5, 2);
    EXPECT_EQ(e, (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0}));
    std::vector<uint8_t> c(12, 9);
    ZvMakeStructuringElement(c.data(), 4, 3, 1);
    EXPECT_EQ(c, (std::vector<uint8_t>{0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0}));
    std::vector<uint8_t> r(6, 9);
    ZvMakeStructuringElement(r.data(), 3, 2, 0);
    EXPECT_EQ(r, std::vector<uint8_t>(6, 1));
    std::vector<uint8_t> n(3, 9);
    ZvMakeStructuringElement(n.data(), 3, 1, 0);
    EXPECT_EQ(n, std::vector<uint8_t>(3, 9));
}

int32_t Fold(int32_t k, int32_t n) {
    if (n == 1) return 0;
    while (k < 0 || k >= n) k = k < 0 ? -k : 2 * (n - 1) - k;
    return k;
}

TEST(RegionMorphology, MatchesPlainWindowExtremes) {
    std::mt19937 rng(7);
    // Rows, columns, window width and height: small images, then widths
    // past the 16-byte vector steps (not multiples of 16) and windows on
    // both sides of the direct/running-extreme switch at 16; borders up to
    // 15 columns on rows of 16 and a little more.
    const int32_t shapes[][4] = {{9, 13, 3, 5},  {6, 7, 4, 2},   {5, 4, 9, 11},  {1, 6, 3, 3},  {8, 1, 2, 5},
                                 {4, 4, 1, 1},   {23, 37, 3, 3}, {19, 50, 5, 5}, {30, 33, 2, 7}, {12, 70, 16, 17},
                                 {40, 17, 25, 4}, {3, 96, 5, 3},   {20, 16, 16, 3}, {7, 16, 15, 15}, {11, 45, 12, 2},
                                 {9, 31, 16, 16}, {5, 17, 14, 5}};
    // Every vector tier the processor has (baseline, AVX2, AVX-512).
    {
        const zvtest::BaselineTierScope tiers;
        for (int32_t level = 0; level <= 2; zvsimd::SetWideLevel(++level))
        for (const auto& s : shapes) {
            const int32_t rows = s[0], cols = s[1], ww = s[2], wh = s[3];
            std::vector<uint8_t> src(static_cast<size_t>(rows) * cols);
            for (auto& v : src) v = static_cast<uint8_t>(rng() % 6 * 40);
            std::vector<uint8_t> dil(src.size()), ero(src.size());
            ASSERT_EQ(ZvDilateRect(src.data(), rows, cols, 0, ww, wh, dil.data()), 0);
            ASSERT_EQ(ZvErodeRect(src.data(), rows, cols, 0, ww, wh, ero.data()), 0);
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < cols; ++x) {
                    uint8_t mx = 0, mn = 255;
                    for (int32_t j = 0; j < wh; ++j)
                        for (int32_t i = 0; i < ww; ++i) {
                            const uint8_t v = src[static_cast<size_t>(Fold(y - wh / 2 + j, rows)) * cols +
                                                  Fold(x - ww / 2 + i, cols)];
                            mx = std::max(mx, v);
                            mn = std::min(mn, v);
                        }
                    EXPECT_EQ(dil[static_cast<size_t>(y) * cols + x], mx) << rows << "x" << cols << " " << x << "," << y;
                    EXPECT_EQ(ero[static_cast<size_t>(y) * cols + x], mn);
                }
        }
    }
    std::vector<uint8_t> one(4);
    EXPECT_EQ(ZvDilateRect(one.data(), 2, 2, 0, 0, 3, one.data()), -1);
    EXPECT_EQ(ZvErodeRect(nullptr, 2, 2, 0, 3, 3, one.data()), -1);
}

TEST(RegionMorphology, RunningRowExtremes) {
    const std::vector<uint8_t> src = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    std::vector<uint8_t> mx(8), mn(8);
    ZvRunningMaxRow(src.data(), 8, 3, mx.data());
    ZvRunningMinRow(src.data(), 8, 3, mn.data());
    EXPECT_EQ(mx, (std::vector<uint8_t>{4, 4, 5, 9, 9, 9, 6, 6}));
    EXPECT_EQ(mn, (std::vector<uint8_t>{1, 1, 1, 1, 2, 2, 2, 3}));
}

}  // namespace

#include "support/alloc_fault.h"

namespace {

TEST(RegionMemory, DriversReportShortageAndLeaveOutputsAlone) {
    Mask m(30, 30);
    m.Rect(5, 5, 20, 20);
    const std::vector<uint8_t> before = m.px;
    // Each driver on its own copy of the mask and outputs; a failed call
    // leaves both as they were.
    struct Outs {
        std::vector<uint8_t> px, k, s;
        uint16_t ratio = 0xBEEF;
        uint8_t share = 0xEE;
    };
    struct Case {
        const char* name;
        int32_t (*call)(Outs& o);
        int32_t allocations;
    };
    const Case cases[] = {
        {"FilterRegionsU16Ratio",
         [](Outs& o) {
             return ZvFilterRegionsU16Ratio(o.px.data(), 30, 30, 50, 20, 30, o.k.data(), o.s.data(), &o.ratio);
         },
         5},
        {"FilterRegionsU16",
         [](Outs& o) { return ZvFilterRegionsU16(o.px.data(), 30, 30, 50, 20, 30, o.k.data(), o.s.data()); }, 5},
        {"LargeRegionShare", [](Outs& o) { return ZvLargeRegionShare(o.px.data(), 30, 30, 0, 0, &o.share); }, 3},
        {"RemoveSmallRegions4", [](Outs& o) { return ZvRemoveSmallRegions4(o.px.data(), 30, 30, 0); }, 3},
        {"FilterRegionsU8", [](Outs& o) { return ZvFilterRegionsU8(o.px.data(), 30, 30, 0, 0, 0, 0, nullptr); }, 4},
        {"FillMaskHoles", [](Outs& o) { return ZvFillMaskHoles(o.px.data(), 30, 30); }, 2},
    };
    for (const Case& c : cases) {
        const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t f) {
            Outs o{before, std::vector<uint8_t>(before.size(), 0xEE), std::vector<uint8_t>(before.size(), 0xEE)};
            const int32_t r = c.call(o);
            if (f < 0) {
                EXPECT_EQ(r, 0) << c.name;
                return;
            }
            EXPECT_EQ(r, -2) << c.name << " " << f;
            EXPECT_EQ(o.k, std::vector<uint8_t>(before.size(), 0xEE)) << c.name << " " << f;
            EXPECT_EQ(o.s, std::vector<uint8_t>(before.size(), 0xEE)) << c.name << " " << f;
            EXPECT_EQ(o.ratio, 0xBEEF) << c.name << " " << f;
            EXPECT_EQ(o.share, 0xEE) << c.name << " " << f;
            EXPECT_EQ(o.px, before) << c.name << " " << f;
        });
        EXPECT_EQ(walked, c.allocations) << c.name;
    }
    std::vector<uint8_t> out(m.px.size());
    zvtest::AllocFault fault(0);
    EXPECT_EQ(ZvDilateRect(m.px.data(), 30, 30, 0, 3, 3, out.data()), -2);
}

}  // namespace
