// Texture and gradient measures: local min-max normalisation, co-occurrence
// texture, Sobel magnitude histogram, quarter sampling and small mask measures.
#include "quality/zv_texture.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "quality/zv_region_internal.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_median.h"

namespace {

using zvq::Scratch;

// Bytes shifted right by 5 give levels 0..7, so this count and the shift in ZvCooccurrence8 must
// change together. A matrix therefore holds 64 floats.
constexpr int32_t kLevels = 8;
constexpr int32_t kBins = 6;
// Magnitudes can exceed the table, since one gradient alone reaches 4 * 255 = 1020. The histogram
// loop must test against this size before it looks a bin up.
constexpr int32_t kBinTable = 800;

// Bin of a truncated magnitude below 800; 800 and up is bin 5.
uint8_t MagnitudeBin(int32_t t) {
    if (t < 100) return 0;
    if (t < 200) return 1;
    if (t < 400) return 2;
    if (t < 600) return 3;
    return 4;
}

}  // namespace

extern "C" {

// Both extreme planes are complete before dst is first written, and pixel i then reads only
// src[i], so dst may be the same buffer as src.
int32_t ZvLocalMinMaxNormalize(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t unused, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return -1;
    const size_t n = static_cast<size_t>(rows) * cols;
    if (n == 0) return 0;
    Scratch<uint8_t> wmax(n), wmin(n);
    if (!wmax || !wmin) return -2;
    // The window extremes equal those of the running 256-bin histogram.
    if (zvq::WindowExtreme(true, src, rows, cols, 11, 11, 5, 5, wmax.get()) != 0) return -2;
    if (zvq::WindowExtreme(false, src, rows, cols, 11, 11, 5, 5, wmin.get()) != 0) return -2;

    // Indexed by max - min. Entry 0 is never read, because flat windows skip the multiplication.
    float scale[256];
    scale[0] = 0.0f;
    scale[1] = 255.0f;
    scale[2] = 125.0f;  // deliberately not 127.5: two-level windows map to 0, 125, 250
    for (int32_t j = 3; j <= 254; ++j) scale[j] = 255.0f / static_cast<float>(j);
    scale[255] = 1.0f;

    for (size_t i = 0; i < n; ++i) {
        const int32_t lo = wmin[i];
        const int32_t hi = wmax[i];
        if (hi == lo) {
            dst[i] = src[i];
            continue;
        }
        // Adding 0.5 makes the later truncation round to nearest. With lo 50, hi 60 and a pixel of
        // 55 the factor is 25.5, so 127.5 + 0.5 gives 128; the window's maximum gives about 255.5
        // and truncates to 255.
        const float v = static_cast<float>(src[i] - lo) * scale[hi - lo] + 0.5f;
        const int32_t t = static_cast<int32_t>(v);
        dst[i] = static_cast<uint8_t>(t > 255 ? 255 : t);
    }
    return 0;
}

// Width comes before height here, unlike the rows-first order of the neighbouring measures. Each
// pair is counted once, from the pixel that comes first in row order, so the matrix is not
// symmetric in general.
int32_t ZvCooccurrence8(const uint8_t* image, uint16_t width, uint16_t height, int32_t unused, float* matrix) {
    if (image == nullptr || matrix == nullptr) return -1;
    // Clearing comes before the empty-plane and memory checks, so those early returns leave zeros
    // rather than stale values.
    std::memset(matrix, 0, sizeof(float) * kLevels * kLevels);
    const size_t w = width;
    const size_t h = height;
    const size_t n = w * h;
    if (n == 0) return 0;
    Scratch<uint8_t> q(n);
    if (!q) return -2;
    for (size_t i = 0; i < n; ++i) q[i] = static_cast<uint8_t>(image[i] >> 5);

    // Counts are kept as floats, as the shares are; exact below 2^24 pairs.
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* r = q.get() + y * w;
        // The last row has no row below; the null pointer switches off its three downward pairs.
        const uint8_t* d = y + 1 < h ? r + w : nullptr;
        for (size_t x = 0; x < w; ++x) {
            // The first pixel's level picks the matrix row and the neighbour's level the column:
            // level 2 with level 5 to its right adds to entry 2 * 8 + 5 = 21.
            float* row = matrix + static_cast<size_t>(r[x]) * kLevels;
            if (x + 1 < w) row[r[x + 1]] += 1.0f;
            if (d != nullptr) {
                if (x + 1 < w) row[d[x + 1]] += 1.0f;
                row[d[x]] += 1.0f;
                if (x > 0) row[d[x - 1]] += 1.0f;
            }
        }
    }
    // Sums h(w-1) right pairs, w(h-1) down pairs and 2(w-1)(h-1) diagonal pairs. A 3 x 3 plane has
    // 6 + 6 + 8 = 20, and the formula gives 36 - 9 - 9 + 2 = 20. It must match the neighbours
    // visited above, or the shares no longer add up to 1.
    const int64_t pairs = 4 * static_cast<int64_t>(n) - 3 * static_cast<int64_t>(w) - 3 * static_cast<int64_t>(h) + 2;
    if (pairs <= 0) return 0;  // a single pixel has no pair: keep the zero matrix
    const float inv = 1.0f / static_cast<float>(pairs);
    for (int32_t k = 0; k < kLevels * kLevels; ++k) matrix[k] *= inv;
    return 0;
}

// Folds the matrix by level distance |i - j| and weights each distance. It expects shares; raw
// counts would scale all three results by the number of pairs.
int32_t ZvCooccurrenceTexture(const float* matrix, int32_t unused, float* result) {
    if (matrix == nullptr || result == nullptr) return -1;
    Scratch<float> squares(kLevels), weights(kLevels), diag(kLevels), dist(kLevels);
    if (!squares || !weights || !diag || !dist) return -4;
    for (int32_t k = 0; k < kLevels; ++k) {
        squares[static_cast<size_t>(k)] = static_cast<float>(k * k);
        weights[static_cast<size_t>(k)] = 1.0f / (1.0f + static_cast<float>(k * k));
        dist[static_cast<size_t>(k)] = static_cast<float>(k);
    }
    float homogeneity = 0.0f;
    for (int32_t i = 0; i < kLevels; ++i) {
        for (int32_t j = 0; j < kLevels; ++j) {
            const float p = matrix[i * kLevels + j];
            const size_t k = static_cast<size_t>(i > j ? i - j : j - i);
            diag[k] += p;
            homogeneity += p * weights[k];
        }
    }
    float contrast = 0.0f;
    float dissimilarity = 0.0f;
    // Distance 0 adds nothing to either sum, so the loop starts at 1. With half the pairs at
    // distance 0 and half at 2, contrast is 4 * 0.5 = 2, dissimilarity 1 and homogeneity 0.5 + 0.5
    // / 5 = 0.6.
    for (size_t k = 1; k < kLevels; ++k) {
        contrast += squares[k] * diag[k];
        dissimilarity += dist[k] * diag[k];
    }
    result[0] = contrast;
    result[1] = homogeneity;
    result[2] = dissimilarity;
    return 0;
}

// Splits the Sobel operator into 1-2-1 sums along columns and along rows, then takes differences
// of sums two positions apart. Result must hold seven floats.
int32_t ZvGradientHistogram(const uint8_t* image, uint16_t rows, uint16_t cols, int32_t unused, float* result) {
    if (image == nullptr || result == nullptr || rows < 3 || cols < 3) return -1;
    const size_t h = rows;
    const size_t w = cols;
    Scratch<uint8_t> binOf(kBinTable);
    // The minimum of 3 rows and columns checked above keeps these unsigned subtractions from
    // wrapping. Sums reach at most 4 * 255 = 1020, which fits 16 bits.
    Scratch<uint16_t> vert((h - 2) * w), horz(h * (w - 2));
    if (!binOf || !vert || !horz) return -2;
    for (int32_t t = 0; t < kBinTable; ++t) binOf[static_cast<size_t>(t)] = MagnitudeBin(t);

    for (size_t r = 0; r + 2 < h; ++r)
        for (size_t x = 0; x < w; ++x)
            vert[r * w + x] = static_cast<uint16_t>(image[r * w + x] + 2 * image[(r + 1) * w + x] +
                                                    image[(r + 2) * w + x]);
    // Rows of horz are two entries shorter than those of vert, so the two planes need different
    // strides.
    const size_t hw = w - 2;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < hw; ++x)
            horz[y * hw + x] =
                static_cast<uint16_t>(image[y * w + x] + 2 * image[y * w + x + 1] + image[y * w + x + 2]);

    // The edge count is full width: a 16-bit count would wrap on large
    // textured images and turn the shares negative.
    uint32_t bins[kBins] = {};
    uint32_t count = 0;
    float sum = 0.0f;
    for (size_t r = 0; r + 2 < h; ++r) {
        for (size_t x = 0; x < hw; ++x) {
            // Indexes r and x name the window's top-left corner; the gradient belongs to pixel (r
            // + 1, x + 1). A vertical edge from 0 to 50 gives gx = 200 and gy = 0, so magnitude
            // 200 falls in bin 2.
            const int32_t gx = static_cast<int32_t>(vert[r * w + x + 2]) - vert[r * w + x];
            const int32_t gy = static_cast<int32_t>(horz[(r + 2) * hw + x]) - horz[r * hw + x];
            const float m = std::sqrt(static_cast<float>(gx * gx + gy * gy));
            // Weak gradients leave both the shares and the mean; a magnitude of exactly 10 is also
            // dropped.
            if (!(m > 10.0f)) continue;
            sum += m;
            ++count;
            const int32_t t = static_cast<int32_t>(m);
            ++bins[t < kBinTable ? binOf[static_cast<size_t>(t)] : kBins - 1];
        }
    }
    // Without this exit the reciprocal below would divide by zero.
    if (count == 0) {
        for (int32_t k = 0; k <= kBins; ++k) result[k] = 0.0f;
        return 0;
    }
    const float inv = 1.0f / static_cast<float>(count);
    for (int32_t k = 0; k < kBins; ++k) result[k] = static_cast<float>(bins[k]) * inv;
    result[kBins] = sum * inv;
    return 0;
}

// Rows round up but columns round down: a 10 x 10 source yields rows 0, 4, 8 and columns 0, 4, six
// bytes in all. Fewer than 4 columns write nothing.
int32_t ZvSubsample4(const uint8_t* src, uint16_t rows, uint16_t cols, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return -1;
    const size_t outCols = cols / 4;
    // Only the full columns are sampled: the extra sample of a row whose
    // length is not a multiple of 4 would be overwritten by the next row
    // anyway, and after the last row it would land past the result.
    for (size_t r = 0; r < rows; r += 4)
        for (size_t c = 0; c < outCols; ++c) dst[(r / 4) * outCols + c] = src[r * cols + 4 * c];
    return 0;
}

// Answers only a verdict: the median plane is scratch and is dropped on return, and the image
// stays as it was.
int32_t ZvMedianFilter7x7(const uint8_t* image, uint16_t rows, uint16_t cols) {
    if (image == nullptr) return -1;
    if (rows == 0 || cols == 0) return -3;  // the median is the image: nothing changed, and 0 < 0 fails
    if (rows <= 3 || cols <= 3) return -1;  // a 3-pixel mirror needs 4 pixels a side
    const size_t n = static_cast<size_t>(rows) * cols;
    Scratch<uint8_t> med(n);
    if (!med) return -2;
    // The filter takes columns before rows. Any failure it reports becomes -2, whatever the cause.
    if (ZvMedianFilter_8u(image, cols, rows, 3, med.get()) != 0) return -2;
    uint32_t changed = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t d = static_cast<int32_t>(image[i]) - med[i];
        // The range is not symmetric: for a median of 100, pixels 72..99 and 101..132 count, while
        // larger jumps are ignored like unchanged pixels.
        if (d != 0 && d >= -28 && d <= 32) ++changed;
    }
    // For 100 x 100 pixels the limit is about 8,200, so 8,000 counted pixels answer 0 and 8,500
    // answer -3.
    const float limit = 0.82f * static_cast<float>(rows) * static_cast<float>(cols);
    return limit > static_cast<float>(changed) ? 0 : -3;
}

void ZvDarkPixelMask(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t unused, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return;
    const size_t n = static_cast<size_t>(rows) * cols;
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] < 220 ? 255 : 0;
}

// Drops the accepted-pixel count and the success flag, so a share of 0 may also mean missing
// memory. Callers that must tell these apart need the zvq function.
void ZvBlockValidArea8x8(const uint8_t* image, uint8_t* mask, uint16_t cols, uint16_t rows, int32_t unused,
                         uint8_t* share, float* mean) {
    if (image == nullptr || mask == nullptr || share == nullptr || mean == nullptr) return;
    uint32_t accepted = 0;
    zvq::BlockValidArea8x8(image, mask, cols, rows, share, mean, &accepted);
}

void ZvMaskedStdDev(const uint8_t* image, const uint8_t* mask, uint16_t rows, uint16_t cols, float* result) {
    if (image == nullptr || mask == nullptr || result == nullptr) return;
    const size_t n = static_cast<size_t>(rows) * cols;
    uint64_t count = 0;
    uint64_t sum = 0;
    // Needs 64 bits: at the largest plane, squares of 255 add up to about 2.8e14.
    uint64_t squares = 0;
    for (size_t i = 0; i < n; ++i) {
        if (mask[i] == 0) continue;
        ++count;
        sum += image[i];
        squares += static_cast<uint64_t>(image[i]) * image[i];
    }
    if (count == 0) {
        *result = 0.0f;
        return;
    }
    // Variance is the mean square minus the squared mean, dividing by the count itself. Pixels 10
    // and 20 give 250 - 225 = 25, so the result is 5.
    const float mu = static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
    const double meanSq = static_cast<double>(squares) / static_cast<double>(count);
    const float var = static_cast<float>(meanSq - static_cast<double>(mu * mu));
    // The rounded mean can push a tiny spread below 0; never answer NaN.
    *result = var > 0.0f ? std::sqrt(var) : 0.0f;
}

}  // extern "C"

namespace zvq {

// Expects non-null pointers and sizes that are not negative; the exported wrapper ensures both
// with its null test and 16-bit parameters. The mask is both input and output.
bool BlockValidArea8x8(const uint8_t* image, uint8_t* mask, int32_t cols, int32_t rows, uint8_t* share,
                       float* mean, uint32_t* acceptedPixels) {
    *share = 0;
    *acceptedPixels = 0;
    const size_t w = static_cast<size_t>(cols);
    const size_t h = static_cast<size_t>(rows);
    const size_t blocksX = (w + 7) / 8;
    const size_t blocksY = (h + 7) / 8;
    // The extra entry keeps the request above zero for an empty image.
    Scratch<float> blockMean(blocksX * blocksY + 1);
    if (!blockMean) return false;

    size_t accepted = 0;
    uint32_t acceptedBlocks = 0;
    for (size_t by = 0; by < h; by += 8) {
        const size_t bh = h - by < 8 ? h - by : 8;
        for (size_t bx = 0; bx < w; bx += 8) {
            const size_t bw = w - bx < 8 ? w - bx : 8;
            const size_t area = bw * bh;
            size_t marked = 0;
            uint32_t sum = 0;
            for (size_t y = by; y < by + bh; ++y)
                for (size_t x = bx; x < bx + bw; ++x) {
                    marked += mask[y * w + x] != 0 ? 1 : 0;
                    sum += image[y * w + x];
                }
            // A strict majority is needed: 33 of 64 pixels in a full block, 7 of 12 in a clipped 4
            // x 3 one.
            const bool keep = marked > area / 2;
            // The block is overwritten only after its marks are counted, and blocks do not
            // overlap, so each decision rests on the caller's mask.
            for (size_t y = by; y < by + bh; ++y) std::memset(mask + y * w + bx, keep ? 255 : 0, bw);
            if (keep) {
                // The mean covers the whole block, unmarked pixels included. Accepted blocks are
                // stored back to back, without gaps for rejected ones.
                blockMean[acceptedBlocks++] = static_cast<float>(sum) / static_cast<float>(area);
                accepted += area;
            }
        }
    }
    // The means are summed into an integer, dropping the fraction each time.
    int32_t total = 0;
    // Means of 10.75 and 20.5 give totals 10, then 30, and a result of 15 rather than 15.625.
    // Clipped edge blocks weigh as much as full ones.
    for (uint32_t b = 0; b < acceptedBlocks; ++b)
        total = static_cast<int32_t>(static_cast<float>(total) + blockMean[b]);
    *mean = acceptedBlocks != 0 ? static_cast<float>(total) * (1.0f / static_cast<float>(acceptedBlocks)) : 0.0f;
    // Accepted pixels never exceed this total, so the truncated percentage stays within 0..100 and
    // fits a byte. One full block accepted in a 20 x 8 image gives 6400 / 160 = 40.
    const size_t n = w * h;
    *share = n != 0 ? static_cast<uint8_t>(accepted * 100 / n) : 0;
    *acceptedPixels = static_cast<uint32_t>(accepted);
    return true;
}

}  // namespace zvq
