// Connected regions of 0/1 masks: flood fills on an explicit stack, the
// region record they measure, the drivers that label a whole mask and keep
// or drop regions by their shape, and a few grey morphology and mask helpers.
//
// Masks are packed row-major planes of rows x columns bytes holding 0
// (background) and 1 (foreground). Labels start at 2: 8-bit planes use 2..255
// (at most 254 regions), 16-bit planes 2..700 (at most 699 regions). When the
// labels run out the remaining foreground keeps the value 1; that unlabelled
// group is kept by every rule. These limits shape the quality scores, so they
// are part of the contract.
//
// Fill stack: an array of (x, y) entries with room for rows x columns entries
// and an i32 count that the caller sets to 0; every fill leaves it at 0. The
// fills do nothing for a null plane or stack, non-positive sizes, sizes above
// 65535, a seed outside the plane, or a new value equal to the value taken
// (which could never terminate).
#pragma once

#include <cstdint>

extern "C" {

// One region's measurements. An open side of a pixel is one of its four
// neighbours that lies outside the plane or holds 0.
typedef struct ZvConnectedRegion {
    int32_t boxHeight;        // rows spanned
    int32_t boxWidth;         // columns spanned
    int32_t pixelCount;       // pixels in the region
    int32_t boundaryCount;    // pixels with at least one open side
    uint8_t boxAspect;        // longer box side / shorter box side
    uint8_t boundaryShare;    // boundaryCount * 100 / pixelCount
    uint8_t fillShare;        // pixelCount * 100 / (boxWidth * boxHeight)
    int32_t openPerBoundary;  // open sides of boundary pixels * 100 / boundaryCount
    int32_t lineCount;        // boundary pixels open on exactly two facing sides
    int32_t tipCount;         // boundary pixels with three or four open sides
    int32_t lineTipCount;     // lineCount + tipCount
    int32_t boundaryPerTip;   // boundaryCount / tipCount, 0 without tips
} ZvConnectedRegion;

typedef struct ZvFillPoint {
    uint16_t x;  // column
    uint16_t y;  // row
} ZvFillPoint;

// 4-connected fill of the pixels equal to oldValue.
void ZvFloodFill4U8(uint8_t* plane, int32_t rows, int32_t cols, uint8_t oldValue, int32_t seedX, int32_t seedY,
                    uint8_t newValue, ZvFillPoint* stack, int32_t* count);
// 8-connected fill of the pixels equal to 1 (the fourth argument is ignored).
void ZvFloodFill8U8(uint8_t* plane, int32_t rows, int32_t cols, int32_t ignored, int32_t seedX, int32_t seedY,
                    uint8_t newValue, ZvFillPoint* stack, int32_t* count);
// 4-connected fills of the pixels equal to 1 that also measure the region.
// The 8-bit form leaves lineCount and lineTipCount as the caller set them.
void ZvFloodFillRegionU8(uint8_t* plane, int32_t rows, int32_t cols, int32_t ignored, int32_t seedX, int32_t seedY,
                         uint8_t newValue, ZvFillPoint* stack, int32_t* count, ZvConnectedRegion* region);
void ZvFloodFillRegionU16(uint16_t* plane, int32_t rows, int32_t cols, int32_t ignored, int32_t seedX, int32_t seedY,
                          uint16_t newValue, ZvFillPoint* stack, int32_t* count, ZvConnectedRegion* region);

// Drivers. Results: 0; -1 missing mask or output, or sizes not positive or
// above 65535; -2 no memory (outputs untouched). Any non-zero mask byte counts
// as foreground.
//
// Two outputs from one 16-bit labelling with the fixed shape thresholds
// (50 pixels, box side 20, boundary 30); the three integer arguments are not
// read. The first output (and the boundary-per-tip ratio of its regions) is
// the lenient one. With no foreground at all the outputs and ratio are left
// untouched.
int32_t ZvFilterRegionsU16Ratio(const uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, int32_t c,
                                uint8_t* out1, uint8_t* out2, uint16_t* ratio);
// Shape filter with given thresholds; the second output also drops ragged
// line-like regions. Outputs untouched when the mask has no foreground.
int32_t ZvFilterRegionsU16(const uint8_t* mask, int32_t rows, int32_t cols, int32_t minPixels, int32_t minSide,
                           int32_t minBoundary, uint8_t* out1, uint8_t* out2);
// Share (percent of the plane) of the pixels in regions of more than 100
// pixels; untouched when the mask has no foreground.
int32_t ZvLargeRegionShare(const uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, uint8_t* share);
// In-place 8-bit-label filters; labelCount (may be null) receives the next
// free label. The mask is cleared when no labelled region survives.
int32_t ZvFilterRegionsU8(uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, int32_t c, int32_t d,
                          uint16_t* labelCount);
int32_t ZvFilterRegionsU8Tips(uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, int32_t c, int32_t d,
                              uint16_t* labelCount);
// Drop 4-connected regions below 30 pixels (in place).
int32_t ZvRemoveSmallRegions4(uint8_t* mask, int32_t rows, int32_t cols, int32_t a);
// Drop 8-connected regions of 7 pixels or fewer (in place) and add the kept
// pixels to *total (16-bit, wraps).
int32_t ZvRemoveSmallRegions8(uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, int16_t* total);
// Fill background not connected to the plane border (in place).
int32_t ZvFillMaskHoles(uint8_t* mask, int32_t rows, int32_t cols);

// Structuring element of rows x columns bytes: type 0 rectangle, 1 cross,
// 2 ellipse. Nothing is written when a side is 1 or less or the type unknown.
void ZvMakeStructuringElement(uint8_t* element, int32_t cols, int32_t rows, int32_t type);

// Rectangular grey dilation / erosion with the reflect-101 border (indices
// fold back as often as needed). Output (x, y) covers columns
// x - w/2 .. x - w/2 + w - 1 and rows y - h/2 .. y - h/2 + h - 1. Windows
// longer than the border's period (2 n - 2) are cut to it: they cover every
// row or column anyway.
// Results: 0; -1 missing buffer or non-positive size or window; -2 no memory.
int32_t ZvDilateRect(const uint8_t* src, int32_t rows, int32_t cols, int32_t ignored, int32_t winWidth,
                     int32_t winHeight, uint8_t* dst);
int32_t ZvErodeRect(const uint8_t* src, int32_t rows, int32_t cols, int32_t ignored, int32_t winWidth,
                    int32_t winHeight, uint8_t* dst);

// Running extremes over a sliding window: dst[i] = extreme of
// src[i .. i + window - 1] for i = 0 .. length - 1, so src must hold
// length + window - 1 elements. The maximum is kept with the countdown of its
// position and the window is rescanned only when it has left.
void ZvRunningMaxRow(const uint8_t* src, int32_t length, int32_t window, uint8_t* dst);
void ZvRunningMinRow(const uint8_t* src, int32_t length, int32_t window, uint8_t* dst);
// Column forms: one output row from the window's rows (windowRows[0] oldest,
// windowRows[window - 1] newest) of rowLength elements each. extreme and
// countdown carry each column's state from one output row to the next; a
// countdown of 0 forces a rescan, so the caller zeroes it before the first row.
void ZvRunningMaxColumn(const uint8_t* const* windowRows, int32_t rowLength, int32_t window, uint8_t* dst,
                        uint8_t* extreme, int32_t* countdown);
void ZvRunningMinColumn(const uint8_t* const* windowRows, int32_t rowLength, int32_t window, uint8_t* dst,
                        uint8_t* extreme, int32_t* countdown);

}  // extern "C"
