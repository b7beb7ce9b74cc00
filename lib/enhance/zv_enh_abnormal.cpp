/*
 * Screens a capture for three kinds of abnormality using plain pixel statistics. The column path
 * turns image and mask into a deviation and a mean per column, then into one score held against
 * the active threshold; the band path averages windows of rows; the white path labels connected
 * near-white regions. ZvAbnormalImageDetect builds its own mask and runs the column test before
 * the band test, so a capture that meets both reports 1.
 */
#include "enhance/zv_enh_abnormal.h"

#include <algorithm>
#include <cstddef>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "enhance/zv_enh_column.h"
#include "enhance/zv_enh_scratch.h"
#include "quality/zv_region.h"

using zve::Area;
using zve::Buf;

namespace {

// Serves twice: a column counts as active above this deviation, and an edge score above it marks
// the capture.
constexpr float kActiveDev = 6.0f;
constexpr int32_t kBandRows = 36;
// Labels start at 2, so at most 699 regions are recorded; the region array is indexed by label and
// therefore needs 701 entries.
constexpr uint16_t kLastWhiteLabel = 700;

// Mean of the deviations above the active threshold among columns a..b.
float ActiveMean(const float* dev, int32_t a, int32_t b) {
    float sum = 0.0f;
    int32_t n = 0;
    for (int32_t c = a; c <= b; ++c)
        if (dev[c] > kActiveDev) {
            sum += dev[c];
            ++n;
        }
    // With no active column the mean is 0, which fails the side tests in ZvColumnEdgeScore.
    return n > 0 ? sum / static_cast<float>(n) : 0.0f;
}

bool EdgeRow(const uint8_t* mask, int32_t cols, int32_t y) {
    const uint8_t* m = mask + static_cast<size_t>(y) * static_cast<size_t>(cols);
    return m[0] && m[1] && m[cols - 2] && m[cols - 1];
}

// Column statistics into caller-free scratch; false when memory fails.
bool ScoreOf(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols, float* score) {
    Buf<float> dev(static_cast<size_t>(cols)), mean(static_cast<size_t>(cols));
    if (!dev || !mean) return false;
    ZvColumnStatistics(image, mask, rows, cols, dev.get(), mean.get());
    *score = ZvColumnEdgeScore(dev.get(), mean.get(), cols);
    return true;
}

}  // namespace

extern "C" {

float ZvColumnEdgeScore(const float* dev, const float* mean, int32_t cols) {
    // Seven is the smallest width whose middle window c - 3..c + 3 fits: there c is 3 and the
    // window spans columns 0..6.
    if (dev == nullptr || mean == nullptr || cols < 7) return 0.0f;
    const int32_t c = cols / 2;
    const float L = ActiveMean(dev, 0, 3);
    const float M = ActiveMean(dev, c - 3, c + 3);
    float bsum = 0.0f;
    for (int32_t k = c - 3; k <= c + 3; ++k) bsum += mean[k];
    const float B = bsum / 7.0f;
    const float R = ActiveMean(dev, cols - 4, cols - 1);
    // Both sides must be active, so noise on one side alone scores 0. Example: L = 20, R = 16 and
    // M = 5 give 18 - 5 = 13.
    const float score = (L > kActiveDev && R > kActiveDev) ? (L + R) * 0.5f - M : 0.0f;
    return (M > 30.0f || B < 168.0f) ? 0.0f : score;
}

float ZvColumnEdgeScoreOf(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols, float* score) {
    float s = 0.0f;
    if (image != nullptr && mask != nullptr && rows > 0 && cols > 0 && !ScoreOf(image, mask, rows, cols, &s))
        s = 0.0f;
    if (score != nullptr) *score = s;
    return s;
}

uint8_t ZvColumnEdgeCheck(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols) {
    return ZvColumnEdgeScoreOf(image, mask, rows, cols, nullptr) > kActiveDev ? 1 : 0;
}

uint8_t ZvBrightBandCheck(const uint8_t* image, const uint8_t* mask, int32_t rows, int32_t cols) {
    if (image == nullptr || mask == nullptr || rows < 1 || cols < 2) return 0;
    // If no row qualifies, both stay 0, the window loop never runs and the result is 0.
    int32_t top = 0, bottom = 0;
    for (int32_t y = 0; y < rows; ++y)
        if (EdgeRow(mask, cols, y)) {
            top = y;
            break;
        }
    for (int32_t y = rows - 1; y >= 0; --y)
        if (EdgeRow(mask, cols, y)) {
            bottom = y;
            break;
        }
    int64_t best = 0;
    // Windows start every 10 rows and overlap. Example: top 0 and bottom 60 give starts 0, 10 and
    // 20, since a start must stay below 24.
    for (int32_t start = top; start < bottom - kBandRows; start += 10) {
        int64_t sum = 0, n = 0;
        for (int32_t y = start; y < start + kBandRows; ++y)
            for (int32_t x = 5; x <= cols - 6; ++x) {
                sum += image[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)];
                ++n;
            }
        // The integer division drops the fraction, so a band must average at least 201 to pass the
        // final test. Below 11 columns the inner range is empty and the band counts as 0.
        best = std::max(best, n > 0 ? sum / n : 0);
    }
    return best > 200 ? 2 : 0;
}

uint8_t ZvAbnormalImageDetect(const uint8_t* image, int32_t rows, int32_t cols) {
    if (image == nullptr || rows < 1 || cols < 1) return 0;
    const size_t n = Area(rows, cols);
    Buf<uint8_t> mask(n);
    if (!mask) return 0;
    for (size_t i = 0; i < n; ++i) mask[i] = image[i] < 251 ? 1 : 0;
    if (gChipIndex != 9 && gChipIndex != 10) return 0;
    float score = 0.0f;
    if (!ScoreOf(image, mask.get(), rows, cols, &score)) return 0;
    if (score > kActiveDev) return 1;
    return ZvBrightBandCheck(image, mask.get(), rows, cols);
}

int32_t ZvGetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* out) {
    if (image == nullptr || out == nullptr || cols == 0 || rows == 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input err, ret = -1\n", "ZvGetWhiteAbnormal");
        return -1;
    }
    const size_t n = Area(rows, cols);
    int32_t ret = 0;
    Buf<uint8_t> mask(n);
    if (!mask) {
        ret = -2;
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...malloc err, ret = %d\n", "ZvGetWhiteAbnormal", ret);
    } else {
        for (size_t i = 0; i < n; ++i) mask[i] = (image[i] >= 201 && image[i] <= 249) ? 1 : 0;
        *out = 0;
        Buf<uint16_t> labels(n);
        Buf<ZvFillPoint> stack(2 * n);
        Buf<ZvConnectedRegion> regions(kLastWhiteLabel + 1);
        if (!labels || !stack || !regions) {
            ret = -3;
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...ZvGetConnectedArea_v6_getWhiteAbnormal() = %d, ret = %d\n",
                   "ZvGetWhiteAbnormal", -2, ret);
        } else {
            // A 1 marks a candidate pixel that has no region yet; region labels begin at 2 so that
            // they cannot be confused with it.
            for (size_t i = 0; i < n; ++i) labels[i] = mask[i];
            // The scan takes each pixel still at 1 as the seed of a new region, and stops seeding
            // once label 700 has been used.
            uint16_t next = 2;
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < cols && next <= kLastWhiteLabel; ++x) {
                    if (labels[static_cast<size_t>(y) * cols + static_cast<size_t>(x)] != 1) continue;
                    int32_t count = 0;
                    ZvFloodFillRegionU16(labels.get(), rows, cols, 0, x, y, next, stack.get(), &count,
                                         &regions[next]);
                    ++next;
                }
            if (next > 2) {
                uint16_t S = 0;
                // Small specks are left out. Example: in a 96 x 96 image one region of 1000 pixels
                // gives 100000 / 9216 = 10 percent, while a region of exactly 100 pixels adds
                // nothing.
                for (uint16_t l = 2; l < next; ++l)
                    if (regions[l].pixelCount > 100) S = static_cast<uint16_t>(S + regions[l].pixelCount);
                *out = static_cast<uint8_t>(static_cast<uint32_t>(S) * 100u / static_cast<uint32_t>(n));
            }
        }
    }
    // After -2 the output was not written, so 0 is logged instead of reading it.
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...white area = %d, ret = %d\n", "ZvGetWhiteAbnormal",
           ret == -2 ? 0 : static_cast<int32_t>(*out), ret);
    return ret;
}

}  // extern "C"
