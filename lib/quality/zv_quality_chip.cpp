// Quality measure of the chip 8..11 sensors and its single-step helpers.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/zv_state.h"
#include "quality/zv_quality.h"
#include "quality/zv_quality_rules.h"
#include "quality/zv_region.h"
#include "quality/zv_region_internal.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"

namespace {

using zvq::Scratch;

// At height 12 the two cleared bands of six rows just meet without overlapping, and a window
// centred on an edge pixel reaches only five mirrored pixels outside.
constexpr int32_t kMinSide = 12;  // the 11 x 11 mean and the cleared frame need it
constexpr int32_t kHalf = 5;

// mean = (11 x 11 mirrored window sum + 60) / 121: sliding row sums, then a
// running sum of 11 row sums down each column. false when a buffer is missing.
bool LocalMean11(const uint8_t* img, int32_t rows, int32_t cols, uint8_t* mean) {
    const size_t c = static_cast<size_t>(cols);
    // A row sum is at most 11 x 255 = 2805 and fits 16 bits; the column totals reach 30855.
    Scratch<uint16_t> rowSums(static_cast<size_t>(rows) * c);
    Scratch<uint32_t> acc(c);
    if (!rowSums || !acc) return false;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* r = img + static_cast<size_t>(y) * c;
        uint16_t* out = rowSums.get() + static_cast<size_t>(y) * c;
        uint32_t s = 0;
        for (int32_t k = -kHalf; k <= kHalf; ++k) s += r[ZvReflect101Index(k, cols)];
        out[0] = static_cast<uint16_t>(s);
        for (int32_t x = 1; x < cols; ++x) {
            // The window moves by one: at x = 1 pixel 6 comes in and index -5, which mirrors to
            // pixel 5, goes out.
            s += r[ZvReflect101Index(x + kHalf, cols)];
            s -= r[ZvReflect101Index(x - kHalf - 1, cols)];
            out[x] = static_cast<uint16_t>(s);
        }
    }
    auto rowAt = [&](int32_t y) { return rowSums.get() + static_cast<size_t>(ZvReflect101Index(y, rows)) * c; };
    for (int32_t k = -kHalf; k <= kHalf; ++k) {
        const uint16_t* r = rowAt(k);
        // Adding from the first row on relies on acc starting at zero.
        for (size_t x = 0; x < c; ++x) acc[x] += r[x];
    }
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* m = mean + static_cast<size_t>(y) * c;
        // Adding 60, just under half of 121, rounds to nearest: a sum of 181 gives 1, a sum of 182
        // gives 2.
        for (size_t x = 0; x < c; ++x) m[x] = static_cast<uint8_t>((acc[x] + 60u) / 121u);
        if (y + 1 == rows) break;
        const uint16_t* in = rowAt(y + kHalf + 1);
        const uint16_t* out = rowAt(y - kHalf);
        // The entering row is added before the leaving one is subtracted, so the unsigned total
        // does not dip below zero.
        for (size_t x = 0; x < c; ++x) acc[x] = acc[x] + in[x] - out[x];
    }
    return true;
}

uint32_t CountBoth(const uint8_t* a, const uint8_t* b, size_t n) {
    uint32_t count = 0;
    for (size_t i = 0; i < n; ++i) count += (a[i] != 0 && b[i] != 0) ? 1u : 0u;
    return count;
}

}  // namespace

extern "C" {

// Returns 0 on success, -1 for a null pointer, -2 when the main buffers are missing and -3 for a
// small image or a failed step. The contrast is stored midway, so it may already be set when a
// later step fails; the other three outputs are written only on success.
int32_t ZvImgQuality_Chip8To11(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                               uint8_t* quality, uint8_t* contrast, uint8_t* cond, int32_t unused) {
    if (image == nullptr || area == nullptr || quality == nullptr || contrast == nullptr || cond == nullptr) return -1;
    const int32_t w = width;
    const int32_t h = height;
    // Refused before anything is taken: the frame to clear would overlap and
    // the mean window would reach past the mirrored pixels.
    if (w < kMinSide || h < kMinSide) return -3;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const uint16_t chip = gChipIndex;

    Scratch<uint8_t> valid(n), b5(n), b25(n), kept(n), strict(n);
    if (!valid || !b5 || !b25 || !kept || !strict) return -2;

    // Unsaturated pixels, counted over the whole capture.
    uint32_t nv = 0;
    // nv is taken before the frame is cleared, so the area figure and the expected pattern size
    // refer to the whole capture.
    for (size_t i = 0; i < n; ++i) {
        valid[i] = image[i] <= 250 ? 1 : 0;
        nv += valid[i];
    }
    // The sensor's outer rows and columns are not trusted.
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* v = valid.get() + static_cast<size_t>(y) * static_cast<size_t>(w);
        if (y < 6 || y >= h - 6) {
            std::memset(v, 0, static_cast<size_t>(w));
        } else {
            v[0] = v[1] = 0;
            v[w - 2] = v[w - 1] = 0;
        }
    }

    {
        // The block gives the mean buffer back before the region filter takes its own, larger work
        // buffers.
        Scratch<uint8_t> mean(n);
        if (!mean || !LocalMean11(image, h, w, mean.get())) return -3;
        uint32_t c5 = 0;
        uint32_t c25 = 0;
        for (size_t i = 0; i < n; ++i) {
            const int32_t p = image[i];
            const int32_t l = mean[i];
            // With a local mean of 100, a pixel of 105 sets only b5 and one of 125 sets both, so
            // b25 is a subset of b5.
            b5[i] = (valid[i] != 0 && p >= l + 5) ? 1 : 0;
            b25[i] = (valid[i] != 0 && p >= l + 25) ? 1 : 0;
            c5 += b5[i];
            c25 += b25[i];
        }
        *contrast = zvq::ContrastPercent(c5, c25);
    }

    // Closing comes after b5 and b25 are formed: contrast rests on the raw mask, while the counts
    // below use the closed one.
    if (zvq::CloseValidMask(valid.get(), h, w) != 0) return -3;

    uint16_t ratio = 0;
    int32_t ret = 0;
    // A filter that finds no region returns 0 without writing, so the counts below then rely on
    // kept and strict having started as zeros. Only chip 8 sets ratio.
    switch (chip) {
        case 8: ret = ZvFilterRegionsU16Ratio(b5.get(), h, w, 50, 20, 30, kept.get(), strict.get(), &ratio); break;
        case 9:
        case 10: ret = ZvFilterRegionsU16(b5.get(), h, w, 50, 20, 30, kept.get(), strict.get()); break;
        case 11: ret = ZvFilterRegionsU16(b5.get(), h, w, 40, 10, 25, kept.get(), strict.get()); break;
        default: break;
    }
    if (ret != 0) return -3;

    const uint32_t cvm = CountBoth(valid.get(), b5.get(), n);
    const uint32_t ck = CountBoth(valid.get(), kept.get(), n);
    const uint32_t cs = CountBoth(valid.get(), strict.get(), n);

    // At least 35 % of the unsaturated pixels are expected in the pattern.
    const float expected = 0.35f * static_cast<float>(nv);
    // The larger of the two is the divisor, so a small pattern cannot score high. With nv = 10000
    // and cvm = 2000, d is 3500, and ck = 1500 gives q = 150000 / 3501 = 42.
    const uint32_t d = expected > static_cast<float>(cvm) ? static_cast<uint32_t>(expected) : cvm;
    uint32_t q = 0;
    uint32_t cd = 0;
    if (d != 0) {
        // Kept pixels are a subset of b5, so ck and cs do not exceed d, and the extra 1 holds both
        // results at 99 or below.
        q = ck * 100u / (d + 1u);
        cd = cs * 100u / (d + 1u);
    }
    *area = static_cast<uint8_t>(static_cast<uint64_t>(nv) * 100u / n);
    *cond = static_cast<uint8_t>(cd);
    // The contrast is read back through its output pointer after area and cond are stored, so it
    // must not share a byte with them. For chip 9, q = 60, contrast 30 and cd = 35 blend to 45,
    // which is lifted to 60.
    q = chip == 8 ? zvq::FinalQualityChip8(q, ratio) : zvq::FinalQualityOther(q, *contrast, cd);
    *quality = static_cast<uint8_t>(q);
    return 0;
}

// Writes 1 where a pixel reaches its 11 x 11 mean plus offset, else 0. The mean is complete before
// the first write, so out may be the image itself.
int32_t ZvLocalMeanThreshold_u8(const uint8_t* image, uint16_t rows, uint16_t cols, int32_t unused1, int32_t offset,
                                int32_t unused2, uint8_t* out) {
    if (image == nullptr || out == nullptr) return -1;
    if (rows < kMinSide || cols < kMinSide) return -3;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    Scratch<uint8_t> mean(n);
    if (!mean) return -2;
    if (!LocalMean11(image, rows, cols, mean.get())) return -3;
    // The sum is formed in 64 bits so that an extreme offset cannot overflow.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<int64_t>(image[i]) >= static_cast<int64_t>(mean[i]) + offset ? 1 : 0;
    return 0;
}

// Empty images are refused because the pixel count is the divisor. The share is cut to a whole
// percent: 2 of 3 pixels give 66.
int32_t ZvUnsaturatedPercent(const uint8_t* image, uint16_t width, uint16_t height) {
    if (image == nullptr || width == 0 || height == 0) return -1;
    const size_t n = static_cast<size_t>(width) * height;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += image[i] < 251 ? 1 : 0;
    return static_cast<int32_t>(count * 100 / n);
}

int32_t ZvMidRangePercent(const uint8_t* image, uint16_t width, uint16_t height) {
    if (image == nullptr || width == 0 || height == 0) return -1;
    const size_t n = static_cast<size_t>(width) * height;
    size_t count = 0;
    // Both ends belong to the range, so 11 and 243 count while 10 and 244 do not.
    for (size_t i = 0; i < n; ++i) count += (image[i] >= 11 && image[i] <= 243) ? 1 : 0;
    return static_cast<int32_t>(count * 100 / n);
}

// Adds to hist without clearing it, so several images can be gathered in one table. The caller
// supplies 256 initialised entries.
int32_t ZvAddHistogram_u8(const uint8_t* image, uint16_t width, uint16_t height, int32_t* hist) {
    if (image == nullptr || hist == nullptr) return -1;
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) ++hist[image[i]];
    return 0;
}

// Stretches the grey levels found in the middle rows over the whole image. It also returns 0 when
// it decides against stretching, and out is then left as it was.
int32_t ZvMidBandStretch_u8(const uint8_t* image, uint16_t rows, uint16_t cols, uint8_t* out) {
    if (image == nullptr || out == nullptr) return -1;
    const size_t c = cols;
    const size_t n = static_cast<size_t>(rows) * c;
    Scratch<uint32_t> hist(256);
    if (!hist) return -2;
    for (size_t i = 0; i < n; ++i) ++hist[image[i]];
    const uint64_t t = static_cast<uint64_t>(std::round(static_cast<float>(n) * 0.1f));

    int32_t lo = 0;
    uint64_t cum = 0;
    for (int32_t i = 0; i <= 250; ++i) {
        // cum holds the pixels darker than level i. With 1000 pixels t is 100, and ten pixels on
        // each of the levels 0 to 9 give lo = 10.
        if (cum >= t) {
            lo = i;
            break;
        }
        cum += hist[static_cast<size_t>(i)];
    }
    int32_t hi = 250;
    cum = 0;
    // The same search from the bright end starts at 250, so brighter pixels do not count towards
    // the tenth.
    for (int32_t j = 250; j >= 0; --j) {
        if (cum >= t) {
            hi = j;
            break;
        }
        cum += hist[static_cast<size_t>(j)];
    }
    // With lo = 40, hi = 220 passes (40 < 60) and hi = 235 does not (40 < 30 fails). More than 40
    // rows are needed for the band below to hold a row.
    if (!(lo < 2 * (250 - hi) && rows > 40)) return 0;

    // A pixel that raises the running maximum does not count towards the minimum.
    int32_t mx = 0;
    int32_t mn = 255;
    // Leaves out 20 rows at the top and 20 at the bottom; with 41 rows only row 20 is read.
    for (size_t y = 20; y + 21 <= rows; ++y) {
        const uint8_t* r = image + y * c;
        for (size_t x = 0; x < c; ++x) {
            if (r[x] > mx) mx = r[x];
            else if (r[x] < mn) mn = r[x];
        }
    }
    // A flat band would make the span zero and the division below meaningless.
    if (mn >= mx) return 0;
    const float span = static_cast<float>(mx - mn);
    for (size_t i = 0; i < n; ++i) {
        // With mn = 50 and mx = 150, a pixel of 100 becomes 126, while 150 maps to about 251 and
        // is stored as 255.
        const float v = (static_cast<float>(static_cast<int32_t>(image[i]) - mn) + 0.00001f) * 251.0f / span;
        if (v > 250.0f) {
            out[i] = 255;
        } else {
            // Rows outside the band can hold pixels darker than mn; their negative results are
            // clamped to 0.
            const float r = std::round(v);
            out[i] = r < 0.0f ? 0 : static_cast<uint8_t>(r);
        }
    }
    return 0;
}

}  // extern "C"
