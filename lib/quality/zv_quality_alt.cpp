// Further capture-quality variants: block scores, region-and-texture
// measures, texture valid map, local threshold, corner responses, finger cover.
#include "quality/zv_quality_alt.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/zv_log.h"
#include "quality/zv_quality.h"
#include "quality/zv_region.h"
#include "quality/zv_region_internal.h"
#include "quality/zv_scratch.h"
#include "quality/zv_texture.h"
#include "toolkit/zv_median.h"

namespace {

using zvq::Scratch;

constexpr float kCornerK = 0.01f;
// Also keeps the 6 top and 6 bottom rows cleared in RegionTexture inside the image without
// overlap.
constexpr int32_t kRegionMinSide = 12;

// Bits are only added, never cleared. Pixel i goes to bit i % 8 of byte i / 8, so pixel 10 is bit
// 2 of byte 1. A null b means that a alone decides.
void SetBits(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* bits) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != 0 && (b == nullptr || b[i] != 0)) bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7)));
}

// Variance band weights of the block-score measures.
struct Band {
    // Lowest variance of the band, itself included; the band ends where the next entry begins.
    float from;
    int32_t weight;
};
// Weights climb to 100 and fall again, so very strong variance scores lower than the middle bands.
// Entries must stay in ascending order for BandWeight.
constexpr Band kBands[] = {{30, 10},   {100, 20},  {200, 30},  {400, 40},  {600, 60},
                           {800, 80},  {1200, 100}, {2000, 80}, {3200, 60}, {5000, 50}};
constexpr Band kBandsWide[] = {{50, 10},   {100, 20},   {200, 30},  {400, 40},  {600, 60},
                               {1200, 80}, {2400, 100}, {4000, 80}, {6000, 60}, {8000, 50}};

// The last band whose start is reached wins. A variance of 1500 gives 100 with kBands but 80 with
// kBandsWide; below the first start the weight is 0.
int32_t BandWeight(const Band (&bands)[10], float var) {
    int32_t w = 0;
    for (const Band& b : bands)
        if (var >= b.from) w = b.weight;
    return w;
}

// Area, brightness and the bit map are taken from the whole image; only the quality score uses the
// centred crop. Both public block-score measures end here and differ in the band table and the
// zero output.
int32_t BlockScore(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                   uint8_t* brightness, uint8_t* zero, uint8_t* validBits, const Band (&bands)[10]) {
    const size_t w = width;
    const size_t h = height;
    const size_t n = w * h;
    // Without a caller's map the bits go into a scratch map that is dropped on return, so the
    // steps below need no null check.
    Scratch<uint8_t> ownBits(validBits != nullptr ? 0 : n / 8 + 1);
    if (validBits == nullptr && !ownBits) return -1;
    uint8_t* bits = validBits != nullptr ? validBits : ownBits.get();

    // Sides are rounded down to multiples of 16: 100 rows become 96, and a side below 16 becomes
    // 0.
    const size_t o = h - h % 16;
    const size_t t = w - w % 16;
    Scratch<uint8_t> valid(n), cropImg(o * t), cropValid(o * t);
    // A missing buffer counts as a failure only when its size is not zero, so an empty image or
    // crop still gets a result.
    if ((n != 0 && !valid) || (o * t != 0 && (!cropImg || !cropValid))) return -2;

    // The count fits 32 bits even for 65535 x 65535 pixels, but the sum of their values does not
    // and needs 64.
    uint32_t c = 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        valid[i] = image[i] <= 250 ? 1 : 0;
        if (valid[i] != 0) {
            ++c;
            sum += image[i];
        }
    }
    const uint8_t a = n != 0 ? static_cast<uint8_t>(static_cast<float>(c) * 100.0f / static_cast<float>(n)) : 0;
    // The brightness below falls linearly with the distance from 128: a mean of 128 gives 100 and
    // a mean of 64 gives 50. Without any unsaturated pixel g is 0, which gives brightness 0.
    const int32_t g = c != 0 ? static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(c)) : 0;
    *area = a;
    *brightness = static_cast<uint8_t>((1.0f - static_cast<float>(std::abs(g - 128)) * 0.0078125f) * 100.0f);
    if (zero != nullptr) *zero = 0;

    // The remainder is split between both sides: for 100 rows, 96 are kept starting at row 2.
    const size_t y0 = (h - o) / 2;
    const size_t x0 = (w - t) / 2;
    // Sides below 16 leave an empty crop (and no crop blocks to copy into).
    for (size_t y = 0; t != 0 && y < o; ++y) {
        std::memcpy(cropImg.get() + y * t, image + (y0 + y) * w + x0, t);
        std::memcpy(cropValid.get() + y * t, valid.get() + (y0 + y) * w + x0, t);
    }
    uint8_t q = 0;
    if (a != 0 && h >= 16) {
        // Each run is 256 consecutive bytes of the packed crop, not a 16 x 16 tile: in a crop 32
        // pixels wide it spans 8 full rows. Only a crop 16 wide gives square blocks. The runs
        // together cover the crop exactly once.
        const size_t runs = (h / 16) * (w / 16);
        int32_t score = 0;
        int32_t counted = 0;
        for (size_t r = 0; r < runs; ++r) {
            const uint8_t* px = cropImg.get() + r * 256;
            const uint8_t* v = cropValid.get() + r * 256;
            uint32_t l = 0, s = 0, s2 = 0;
            for (size_t i = 0; i < 256; ++i)
                if (v[i] != 0) {
                    ++l;
                    s += px[i];
                    s2 += static_cast<uint32_t>(px[i]) * px[i];
                }
            // A run needs at least 192 unsaturated pixels out of 256. Skipped runs are left out of
            // the average as well, so they do not lower the score.
            if (l <= 191) continue;
            ++counted;
            const float fl = static_cast<float>(l);
            const float fs = static_cast<float>(s);
            // Mean of the squares minus square of the mean, over a common denominator. With 128
            // pixels at 100 and 128 at 140 the mean is 120 and the variance 400, which has weight
            // 40 in either table.
            const float var = (static_cast<float>(s2) * fl - fs * fs) / (fl * fl);
            score += BandWeight(bands, var);
        }
        // With fewer than 16 columns there are no runs; this guard then keeps q at 0 and avoids
        // dividing by zero.
        if (counted > 0) q = static_cast<uint8_t>(static_cast<float>(score) / static_cast<float>(counted));
    }
    *quality = q;
    SetBits(valid.get(), nullptr, n, bits);
    return 0;
}

// Corner-texture mask: response (k = 0.01) above `threshold`, dilated over
// rows y - 4..y + 3 and columns x - 4..x + 3. false when memory is short.
bool TextureMask(const uint8_t* image, int32_t rows, int32_t cols, int32_t threshold, uint8_t* mask) {
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    // ZvSobelProducts does not write border entries and ZvCalResponse skips responses below 1, so
    // those places keep the contents Scratch starts with.
    Scratch<int32_t> ixx(n), iyy(n), ixy(n);
    Scratch<uint8_t> resp(n), seed(n);
    if (!ixx || !iyy || !ixy || !resp || !seed) return false;
    ZvSobelProducts(image, rows, cols, ixx.get(), iyy.get(), ixy.get());
    ZvCalResponse(ixx.get(), iyy.get(), ixy.get(), resp.get(), rows, cols, kCornerK);
    for (size_t i = 0; i < n; ++i) seed[i] = resp[i] > threshold ? 1 : 0;
    return zvq::WindowExtreme(true, seed.get(), rows, cols, 8, 8, 4, 4, mask) == 0;
}

// Region filter pass, repeated once when it used every 8-bit label.
bool RegionPass(uint8_t* x, int32_t rows, int32_t cols, bool tips) {
    // Filters in place, so a second pass works on what the first one left. The label count after
    // the second pass no longer matters; only a failed call gives false.
    for (int32_t pass = 0; pass < 2; ++pass) {
        uint16_t next = 0;
        const int32_t ret = tips ? ZvFilterRegionsU8Tips(x, rows, cols, 0, 0, 0, 0, &next)
                                 : ZvFilterRegionsU8(x, rows, cols, 0, 0, 0, 0, &next);
        if (ret != 0) return false;
        if (next < 256) break;
    }
    return true;
}

// b must not be null; a null c reduces this to a count over two masks.
uint32_t Count3(const uint8_t* a, const uint8_t* b, const uint8_t* c, size_t n) {
    uint32_t k = 0;
    for (size_t i = 0; i < n; ++i) k += (a[i] != 0 && b[i] != 0 && (c == nullptr || c[i] != 0)) ? 1u : 0u;
    return k;
}

// Binarises at two offsets for the contrast, filters regions in the weaker map, and then relates
// what survives to the corner-texture mask. `dyn` switches the threshold, the region rules, the
// size limit and the lower bound on the quality denominator.
int32_t RegionTexture(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                      uint8_t* contrast, uint8_t* validBits, bool dyn) {
    if (image == nullptr || area == nullptr || quality == nullptr || contrast == nullptr) return -1;
    const int32_t w = width;
    const int32_t h = height;
    if (dyn ? (w == 0 || h == 0) : (w < kRegionMinSide || h < kRegionMinSide)) return -3;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);

    Scratch<uint8_t> ownBits(validBits != nullptr ? 0 : n / 8 + 1);
    Scratch<uint8_t> valid(n), b5(n), b25(n);
    if ((validBits == nullptr && !ownBits) || !valid || !b5 || !b25) return -2;
    uint8_t* bits = validBits != nullptr ? validBits : ownBits.get();

    uint32_t nv = 0;
    uint32_t c5 = 0;
    uint32_t c25 = 0;
    if (dyn) {
        // The maps mark pixels at least 5 and at least 25 above the same local mean, so b25 is a
        // subset of b5. Saturated pixels still count in c5 and c25 here, unlike in the other
        // branch.
        if (ZvDynThreshold(image, b5.get(), width, height, 3, 5, 1) != 0) return -3;
        if (ZvDynThreshold(image, b25.get(), width, height, 3, 25, 1) != 0) return -3;
        for (size_t i = 0; i < n; ++i) {
            c5 += b5[i];
            c25 += b25[i];
            valid[i] = image[i] <= 250 ? 1 : 0;
            nv += valid[i];
        }
    } else {
        // nv is counted before the outer rows are cleared, so the expected ridge count further
        // down is based on the unsaturated pixels of the whole image.
        for (size_t i = 0; i < n; ++i) {
            valid[i] = image[i] <= 250 ? 1 : 0;
            nv += valid[i];
        }
        // Only the sensor's outer rows are distrusted here.
        std::memset(valid.get(), 0, static_cast<size_t>(6 * w));
        std::memset(valid.get() + n - static_cast<size_t>(6 * w), 0, static_cast<size_t>(6 * w));
        if (ZvLocalMeanThreshold_u8(image, height, width, 0, 5, 0, b5.get()) != 0) return -3;
        if (ZvLocalMeanThreshold_u8(image, height, width, 0, 25, 0, b25.get()) != 0) return -3;
        for (size_t i = 0; i < n; ++i) {
            // Invalid pixels must leave both maps before the sums, or they would enter the
            // contrast and the region filter.
            if (valid[i] == 0) b5[i] = b25[i] = 0;
            c5 += b5[i];
            c25 += b25[i];
        }
    }
    *contrast = zvq::ContrastPercent(c5, c25);

    // Closing changes the mask only after c5, c25 and nv are final, so it affects just the quality
    // and area counts and the bit map.
    if (zvq::CloseValidMask(valid.get(), h, w) != 0) return -3;
    Scratch<uint8_t> kept(n), texture(n);
    if (!kept || !texture) return -3;
    // The filter overwrites its input, while the unfiltered b5 is still needed for count b.
    std::memcpy(kept.get(), b5.get(), n);
    if (!RegionPass(kept.get(), h, w, !dyn)) return -3;
    if (!TextureMask(image, h, w, 5, texture.get())) return -3;

    // a is the textured valid area, b its binarised pixels before region filtering, and c those
    // left after it. Quality compares c with b, area compares a with the full image.
    const uint32_t a = Count3(texture.get(), valid.get(), nullptr, n);
    const uint32_t b = Count3(texture.get(), valid.get(), b5.get(), n);
    const uint32_t c = Count3(kept.get(), texture.get(), valid.get(), n);
    uint32_t d = b;
    if (!dyn) {
        // At least 35 percent of the unsaturated pixels are expected to be set, so a sparse map
        // cannot score high just because its few pixels survive. With nv = 10000, b = 2000 and c =
        // 1400, d becomes 3500 and the quality 140000 / 3501 = 39 instead of 69.
        const float expected = 0.35f * static_cast<float>(nv);
        if (expected > static_cast<float>(b)) d = static_cast<uint32_t>(expected);
    }
    *quality = static_cast<uint8_t>(d != 0 ? c * 100u / (d + 1u) : 0u);
    *area = static_cast<uint8_t>(static_cast<uint64_t>(a) * 100u / n);
    SetBits(texture.get(), valid.get(), n, bits);
    return 0;
}

}  // namespace

extern "C" {

// Each entry is the one above it plus the running sum of its own row. The 2 x 2 image 1 2 / 3 4
// gives the rows 0 0 0, 0 1 3 and 0 4 10. The zero row and column let ZvDynThreshold read windows
// at the edge without special cases.
void ZvIntegralImage_u8(const uint8_t* image, uint16_t width, uint16_t height, int32_t* table) {
    if (image == nullptr || table == nullptr) return;
    const size_t w = width;
    const size_t tw = w + 1;
    for (size_t x = 0; x < tw; ++x) table[x] = 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* r = image + y * w;
        int32_t* above = table + y * tw;
        int32_t* row = above + tw;
        row[0] = 0;
        uint32_t s = 0;
        for (size_t x = 0; x < w; ++x) {
            s += r[x];
            row[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(above[x + 1]) + s);
        }
    }
}

int32_t ZvDynThreshold(const uint8_t* image, uint8_t* out, uint16_t width, uint16_t height, int32_t window,
                       int32_t threshold, int32_t polarity) {
    // A negative window would turn the clipped window inside out (no pixels, division by zero).
    if (image == nullptr || out == nullptr || window < 0) return -1;
    const size_t w = width;
    const size_t h = height;
    // An empty image is a success with nothing written.
    if (w == 0 || h == 0) return 0;
    Scratch<int32_t> table((w + 1) * (h + 1));
    if (!table) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...malloc error, ret = -1\n", "ZvDynThreshold");
        return -2;
    }
    ZvIntegralImage_u8(image, width, height, table.get());
    // The window reaches half pixels to each side, so even sizes act like the next odd one: 3
    // covers 3 pixels, 4 covers 5. With 0 or 1 a pixel is compared with itself and the difference
    // is 0.
    const int32_t half = window / 2;
    const size_t tw = w + 1;
    for (int32_t y = 0; y < static_cast<int32_t>(h); ++y) {
        const size_t top = static_cast<size_t>(y - half < 0 ? 0 : y - half);
        const size_t bottom = static_cast<size_t>(y + half >= static_cast<int32_t>(h) ? static_cast<int32_t>(h) - 1 : y + half);
        for (int32_t x = 0; x < static_cast<int32_t>(w); ++x) {
            const size_t left = static_cast<size_t>(x - half < 0 ? 0 : x - half);
            const size_t right =
                static_cast<size_t>(x + half >= static_cast<int32_t>(w) ? static_cast<int32_t>(w) - 1 : x + half);
            // Differences in 32-bit unsigned arithmetic are exact even when the table wraps.
            const uint32_t sum = static_cast<uint32_t>(table[(bottom + 1) * tw + right + 1]) -
                                 static_cast<uint32_t>(table[top * tw + right + 1]) -
                                 static_cast<uint32_t>(table[(bottom + 1) * tw + left]) +
                                 static_cast<uint32_t>(table[top * tw + left]);
            // Counts only pixels inside the image: a window of 3 at a corner of a larger image
            // averages 4 pixels, not 9.
            const uint32_t count = static_cast<uint32_t>((bottom - top + 1) * (right - left + 1));
            // Truncating the mean favours the pixel slightly: a sum of 905 over 9 pixels gives
            // 100, so a pixel of 105 reaches a threshold of 5, although the exact difference is
            // about 4.4.
            const int32_t mean = static_cast<int32_t>(sum / count);
            const int32_t d = static_cast<int32_t>(image[static_cast<size_t>(y) * w + static_cast<size_t>(x)]) - mean;
            const bool on = polarity == 1 ? d >= threshold : d < threshold;
            out[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = on ? 1 : 0;
        }
    }
    return 0;
}

int32_t ZvSobelProducts(const uint8_t* image, int32_t rows, int32_t cols, int32_t* Ixx, int32_t* Iyy, int32_t* Ixy) {
    if (image == nullptr || Ixx == nullptr || Iyy == nullptr || Ixy == nullptr || rows <= 0 || cols <= 0) return -1;
    zvq::ForEachSobel(image, static_cast<size_t>(rows), static_cast<size_t>(cols),
                      [=](size_t i, int32_t gx, int32_t gy) {
                          // The shift drops weak gradients: below 16 in size, the square is under
                          // 256 and becomes 0.
                          Ixx[i] = (gx * gx) >> 8;
                          Iyy[i] = (gy * gy) >> 8;
                          // The sign is removed before shifting, since a small negative product
                          // would otherwise shift to -1 instead of 0. The response uses only the
                          // square of Ixy, so the sign is not missed.
                          Ixy[i] = std::abs(gx * gy) >> 8;
                      });
    return 0;
}

int32_t ZvCalResponse(const int32_t* Ixx, const int32_t* Iyy, const int32_t* Ixy, uint8_t* out, int32_t rows,
                      int32_t cols, float k) {
    if (Ixx == nullptr || Iyy == nullptr || Ixy == nullptr || out == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...input error, ret = %d\n", "ZvCalResponse", -1);
        return -1;
    }
    if (rows <= 0 || cols <= 0) return 0;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    for (size_t i = 0; i < n; ++i) {
        // Exact for every product the Sobel stage makes; caller-supplied
        // extremes cannot overflow.
        const double det = static_cast<double>(Ixx[i]) * Iyy[i] - static_cast<double>(Ixy[i]) * Ixy[i];
        const double tr = static_cast<double>(Ixx[i]) + Iyy[i];
        // The outer absolute value lets straight edges respond too: Ixx = 35 with the others 0
        // gives det 0 and 1225 * 0.01, so 12. That passes the threshold of 5 in RegionTexture but
        // not the 20 in ZvTextureValidMap.
        const float v = std::fabs(static_cast<float>(std::fabs(det)) - static_cast<float>(tr * tr) * k);
        if (!(v >= 1.0f)) continue;  // truncates to 0 (or is not a number)
        // The limit comes before the conversion, because converting a float beyond the range of
        // int32_t is undefined.
        out[i] = v >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int32_t>(v));
    }
    return 0;
}

int32_t ZvImgQuality_BlockScore(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                uint8_t* quality, uint8_t* brightness, uint8_t* zero, uint8_t* validBits) {
    if (image == nullptr || area == nullptr || quality == nullptr || brightness == nullptr || zero == nullptr)
        return -1;
    return BlockScore(image, width, height, area, quality, brightness, zero, validBits, kBands);
}

int32_t ZvImgQuality_BlockScoreWide(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                    uint8_t* quality, uint8_t* brightness, uint8_t* validBits) {
    if (image == nullptr || area == nullptr || quality == nullptr || brightness == nullptr) return -1;
    // The null zero output tells BlockScore to skip that write.
    return BlockScore(image, width, height, area, quality, brightness, nullptr, validBits, kBandsWide);
}

int32_t ZvImgQuality_RegionTexture(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                   uint8_t* quality, uint8_t* contrast, uint8_t* validBits) {
    return RegionTexture(image, width, height, area, quality, contrast, validBits, false);
}

int32_t ZvImgQuality_DynRegionTexture(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                                      uint8_t* quality, uint8_t* contrast, uint8_t* validBits) {
    return RegionTexture(image, width, height, area, quality, contrast, validBits, true);
}

int32_t ZvTextureValidMap(const uint8_t* image, uint16_t width, uint16_t height, int32_t a1, int32_t a2, int32_t a3,
                          int32_t a4, int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                          uint8_t* validBits) {
    if (image == nullptr) return -1;
    const size_t n = static_cast<size_t>(width) * height;
    Scratch<uint8_t> ownBits(validBits != nullptr ? 0 : n / 8 + 1);
    if (validBits == nullptr && !ownBits) return -1;
    uint8_t* bits = validBits != nullptr ? validBits : ownBits.get();
    if (n == 0) return 0;
    Scratch<uint8_t> valid(n), eroded(n), texture(n);
    if (!valid || !eroded || !texture) return -2;
    for (size_t i = 0; i < n; ++i) valid[i] = image[i] <= 250 ? 1 : 0;
    // A windowed minimum: one pixel above 250 clears the valid flag of everything within 2 pixels
    // of it.
    if (zvq::WindowExtreme(false, valid.get(), height, width, 5, 5, 2, 2, eroded.get()) != 0) return -2;
    if (!TextureMask(image, height, width, 20, texture.get())) return -2;
    SetBits(eroded.get(), texture.get(), n, bits);
    return 0;
}

// Cover is judged first, so a poorly covered sensor returns 1 whatever its texture. Mask, cover
// and deviation all come from the median image, which keeps single noisy pixels from deciding.
int32_t ZvFingerCoverCheck(const uint8_t* image, uint16_t width, uint16_t height, uint8_t minCover) {
    if (image == nullptr) return -1;
    // A minimum of 100 is kept as it is; only 101..255 fall back to 80.
    if (minCover > 100) minCover = 80;
    const size_t n = static_cast<size_t>(width) * height;
    if (n == 0) return minCover > 0 ? 1 : 2;  // nothing covered, no texture
    if (width < 2 || height < 2) return -1;    // the median's mirror needs a second pixel
    Scratch<uint8_t> median(n), mask(n);
    if (!median || !mask) return -2;
    if (ZvMedianFilter_8u(image, width, height, 1, median.get()) != 0) return -2;
    ZvDarkPixelMask(median.get(), height, width, 0, mask.get());
    uint8_t cover = 0;
    float blockMean = 0.0f;
    uint32_t accepted = 0;
    if (!zvq::BlockValidArea8x8(median.get(), mask.get(), width, height, &cover, &blockMean, &accepted)) return -2;
    if (cover < minCover) return 1;
    // Starts at 0, so if no deviation is written the check below returns 2.
    float sigma = 0.0f;
    ZvMaskedStdDev(median.get(), mask.get(), height, width, &sigma);
    // Deviations of exactly 27 and 100 still pass, as does a block mean of 80. A deviation of 40
    // with a block mean of 75 gives 2.
    if (sigma < 27.0f || sigma > 100.0f || blockMean < 80.0f) return 2;
    return 0;
}

}  // extern "C"
