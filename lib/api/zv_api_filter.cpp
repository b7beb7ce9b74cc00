// Image filter entry points: percentile and min/max stretches, mirrored box
// mean, tiled CLAHE, background flattening and the forwarders to the lower
// layers.
#include "api/zv_api_filter.h"

#include <cstring>

#include "api/zv_api_state.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_raw.h"
#include "enhance/zv_enh_smooth.h"
#include "enhance/zv_enh_spa.h"
#include "enhance/zv_enh_stretch.h"
#include "quality/zv_change.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_fftfilter.h"
#include "toolkit/zv_filter3x3.h"
#include "toolkit/zv_image.h"

namespace {

// Maps the region between low level C and high level W onto 0..255 and fills
// the margin bands with W >> 1.
void StretchRegion(const uint8_t* image, int32_t w, int32_t h, int32_t colMargin, int32_t rowMargin, uint8_t* out,
                   int32_t C, int32_t W) {
    // With C = 50 and W = 150 the scale is 2.55, so a pixel of 100 becomes 127 after truncation.
    // Equal levels get scale 0 to avoid dividing by zero; that case is handled separately in the
    // loop.
    const float scale = C == W ? 0.0f : 255.0f / static_cast<float>(W - C);
    for (int32_t y = rowMargin; y < h - rowMargin; ++y) {
        for (int32_t x = colMargin; x < w - colMargin; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            const int32_t p = image[i];
            // A region without contrast is filled with its single level instead of being
            // stretched.
            if (C == W) {
                out[i] = static_cast<uint8_t>(W);
            } else if (p <= C) {
                // This test comes before the one against W, so if C lies above W the region splits
                // at C into 0 and 255 and the scaled branch is not reached.
                out[i] = 0;
            } else if (p >= W) {
                out[i] = 255;
            } else {
                out[i] = static_cast<uint8_t>(static_cast<float>(p - C) * scale);
            }
        }
    }
    // Half the high level, so W = 200 gives bands of 100. The bands are written after the region
    // has been read, and each region pixel is read before its own index is written, so out may be
    // the same buffer as image.
    const uint8_t band = static_cast<uint8_t>(W >> 1);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(w);
        // Rows in the top and bottom bands are filled across the full width, corners included; the
        // remaining rows need only their left and right ends.
        if (y < rowMargin || y >= h - rowMargin) {
            std::memset(row, band, static_cast<size_t>(w));
            continue;
        }
        for (int32_t x = 0; x < colMargin; ++x) row[x] = band;
        for (int32_t x = w - colMargin; x < w; ++x) row[x] = band;
    }
}

// trunc(total * cut) as the unsigned 16-bit limit of the percentile walk.
uint16_t Limit(int32_t total, float cut) {
    const float v = static_cast<float>(total) * cut;
    // Written as a negated comparison so that a NaN cut gives 0 along with zero and negative ones.
    if (!(v > 0.0f)) return 0;
    // A float of 2^32 or more cannot be converted to uint32_t with a defined result, so it is
    // caught before the cast.
    if (v >= 4294967296.0f) return 0xFFFF;
    return static_cast<uint16_t>(static_cast<uint32_t>(v));
}

}  // namespace

extern "C" {

int32_t ZvPercentileStretch_U8(const uint8_t* image, int16_t w, int16_t h, int16_t colMargin, int16_t rowMargin,
                               uint8_t* out, float highCut, float lowCut) {
    if (image == nullptr || out == nullptr || w <= 0 || h <= 0) return -1;
    // Margins are checked against the image: a band past the image would be
    // written outside it.
    if (colMargin < 0 || rowMargin < 0 || 2 * colMargin >= w || 2 * rowMargin >= h) return -1;
    // Counts only the region inside the margins, so border pixels do not influence the levels.
    uint32_t hist[256] = {};
    for (int32_t y = rowMargin; y < h - rowMargin; ++y)
        for (int32_t x = colMargin; x < w - colMargin; ++x)
            ++hist[image[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]];
    const int32_t total = (h - rowMargin) * (w - colMargin);
    const uint16_t lowLimit = Limit(total, lowCut), highLimit = Limit(total, highCut);
    uint16_t lowSum = 0, highSum = 0;
    bool lowActive = true, highActive = true;
    // Each level stays 0 if the walk ends before a check finds its limit reached.
    int32_t C = 0, W = 0;
    for (int32_t i = 0; i < 256; ++i) {
        if (lowActive) {
            // The sum is tested before the current level is added, so C is the level after the one
            // that reached the limit. With a limit of 10 and counts of 4 and 7 at levels 0 and 1,
            // the sum is 11 at level 2 and C becomes 2. A limit of 0 gives C = 0 at once.
            if (lowSum < lowLimit) {
                lowSum = static_cast<uint16_t>(lowSum + hist[i]);
            } else {
                C = i;
                lowActive = false;
            }
        }
        // The same walk from the bright end: with a limit of 10 and counts of 4 and 7 at levels
        // 255 and 254, W becomes 253. When both limits are 0 the levels are 0 and 255 and the
        // region passes through unchanged.
        if (highActive) {
            if (highSum < highLimit) {
                highSum = static_cast<uint16_t>(highSum + hist[255 - i]);
            } else {
                W = 255 - i;
                highActive = false;
            }
        }
    }
    StretchRegion(image, w, h, colMargin, rowMargin, out, C, W);
    return 0;
}

int32_t ZvMinMaxStretch_U8(const uint8_t* image, int16_t w, int16_t h, int16_t margin, uint8_t* out) {
    if (image == nullptr || out == nullptr || w <= 0 || h <= 0) return -1;
    // The margin only has to leave the pixel at (margin, margin) inside the image, since that
    // pixel seeds the minimum and maximum. It may still be large enough for the bands to meet.
    if (margin < 0 || margin >= w || margin >= h) return -1;
    const uint8_t first = image[static_cast<size_t>(margin) * static_cast<size_t>(w) + static_cast<size_t>(margin)];
    int32_t lo = first, hi = first;
    // No row is left between the bands here, so the whole output gets half the seed pixel: 200
    // gives 100. If only the columns run out, the scan below finds nothing and the result is the
    // same.
    if (margin >= h - margin) {
        StretchRegion(image, w, h, margin, margin, out, hi, hi);
        return 0;
    }
    for (int32_t y = margin; y < h - margin; ++y)
        for (int32_t x = margin; x < w - margin; ++x) {
            const int32_t p = image[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
            lo = p < lo ? p : lo;
            hi = p > hi ? p : hi;
        }
    StretchRegion(image, w, h, margin, margin, out, lo, hi);
    return 0;
}

int32_t ZvSpaFilter_U8(uint8_t* image) {
    const int32_t rows = gSensorInfor.height, cols = gSensorInfor.width;
    // The shared parameters are written before the arguments are checked, so a refused call
    // changes them too. Radius and gain are overwritten on each call; strength is only read, so it
    // keeps the value set elsewhere.
    ZvSpaFilterParams.rows = static_cast<uint16_t>(rows);
    ZvSpaFilterParams.cols = static_cast<uint16_t>(cols);
    ZvSpaFilterParams.radius = 5;
    ZvSpaFilterParams.gain = 0.0f;
    // A strength of 30 gives 30 * 0.04 / 1200 = 0.001.
    const float c = static_cast<float>(ZvSpaFilterParams.strength) * 0.04f / 1200.0f;
    // The mirrored border of 5 needs six pixels a side.
    if (image == nullptr || rows < 6 || cols < 6 || rows > 65535 || cols > 65535) return -1;
    if (!ZvSpaFlattenReflect101(image, c, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 5)) return -1;
    // Runs on the flattened image, so it must follow the flattening; both steps change the
    // caller's buffer in place.
    ZvHistContrastStretch(image, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), ZvSpaFilterParams.gain);
    return 0;
}

// ---- public entries ----

int32_t zorva_PercentileStretch_U8(const uint8_t* image, int16_t w, int16_t h, int16_t colMargin, int16_t rowMargin,
                                   uint8_t* out, float highCut, float lowCut) {
    return ZvPercentileStretch_U8(image, w, h, colMargin, rowMargin, out, highCut, lowCut);
}

int32_t zorva_MinMaxStretch_U8(const uint8_t* image, int16_t w, int16_t h, int16_t margin, uint8_t* out) {
    return ZvMinMaxStretch_U8(image, w, h, margin, out);
}

int32_t zorva_SpaFilter_U8(uint8_t* image) { return ZvSpaFilter_U8(image); }

int32_t zorva_MirrorBoxFilter_U8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t radius, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return -1;
    // ZvBoxMean_8u takes columns before rows, the reverse of this entry's order, so the swap is
    // needed.
    return ZvBoxMean_8u(src, cols, rows, radius, dst);
}

int32_t zorva_TiledClahe_U8(uint8_t* image, uint32_t width, uint32_t height, uint8_t low, uint8_t high,
                            uint32_t tilesX, uint32_t tilesY, uint32_t bins, float clip) {
    if (image == nullptr || width == 0 || height == 0) return -1;
    // Only the image pointer and its size are checked here; levels, tile counts, bins and clip go
    // down as given.
    return ZvImgClahePadded(image, width, height, low, high, tilesX, tilesY, bins, clip);
}

int32_t zorva_EnrollSpeedFastJustify(const uint8_t* first, const uint8_t* second, uint16_t width, uint16_t height) {
    if (first == nullptr || second == nullptr || width == 0 || height == 0) return -1;
    return ZvEnrollSpeedFastJustify(first, second, width, height);
}

int32_t zorva_RawImageEnhance(const uint16_t* raw, int32_t rows, int32_t cols, uint8_t* out) {
    // Arguments are passed on as they come, and the lower layer's answer is the result.
    return ZvRawImageEnhance(raw, rows, cols, out);
}

int32_t zorva_MirrorFill_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t padRows, int32_t padCols,
                            uint8_t* dst) {
    return ZvMirrorFill_u8(src, rows, cols, padRows, padCols, dst);
}

int32_t zorva_FFTFilter(uint8_t* image, uint8_t filter, uint16_t rows, uint16_t cols, float ratio, uint8_t* output) {
    // Null buffers and empty sizes are refused here, while the filter selector and the ratio are
    // forwarded as given.
    if (image == nullptr || output == nullptr || rows == 0 || cols == 0) return -1;
    return FFTFilter(image, filter, rows, cols, ratio, output);
}

int32_t zorva_ImageSmooth(uint8_t* image, int32_t rows, int32_t cols, uint8_t* out) {
    return ZvImageSmooth(image, rows, cols, out);
}

int32_t zorva_NonLinearStretch(const uint16_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0) return -1;
    return ZvNonLinearStretch(src, rows, cols, dst);
}

int32_t zorva_NonLinearStretch_U8(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    // The same refusals as the 16-bit entry above; only the source pixel type differs.
    if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0) return -1;
    return ZvNonLinearStretch_U8(src, rows, cols, dst);
}

}  // extern "C"
