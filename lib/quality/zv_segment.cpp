#include "quality/zv_segment.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "toolkit/zv_filter3x3.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

constexpr int32_t kBins = 256;
constexpr int32_t kWork = 250;  // bins 5..254 of the stretched histogram

// Buffers of one mask operation, all taken before anything is written.
struct MaskWork {
    uint8_t* offset = nullptr;  // R = S - min(S)
    float* hist = nullptr;      // 256 bins
    float* work = nullptr;      // 250 bins
    float* scratch = nullptr;   // copy for the smoothing passes
    bool Take(size_t n) {
        if (n > INT32_MAX) return false;
        offset = zvt::TakeBlock<uint8_t>(n);
        hist = zvt::TakeBlock<float>(kBins);
        work = zvt::TakeBlock<float>(kWork);
        scratch = zvt::TakeBlock<float>(kBins);
        return offset && hist && work && scratch;
    }
    ~MaskWork() {
        ZvSafeFree(offset);
        ZvSafeFree(hist);
        ZvSafeFree(work);
        ZvSafeFree(scratch);
    }
};

// Each bin becomes the mean of bins i-2..i+2 that exist; reads `tmp`, the
// values before the pass.
void Average5(float* v, int32_t n, float* tmp) {
    std::memcpy(tmp, v, static_cast<size_t>(n) * sizeof(float));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = std::max(0, i - 2);
        const int32_t b = std::min(n - 1, i + 2);
        float s = 0.0f;
        for (int32_t j = a; j <= b; ++j) s = s + tmp[j];
        v[i] = s / static_cast<float>(b - a + 1);
    }
}

// 255 / (range + 1e-6) is formed in double and applied in single precision.
void StretchHistogram(const uint8_t* offset, size_t n, int32_t range, float* hist) {
    std::memset(hist, 0, kBins * sizeof(float));
    const float k = static_cast<float>(255.0 / (static_cast<double>(range) + 0.000001));
    for (size_t i = 0; i < n; ++i) {
        int32_t bin = static_cast<int32_t>(static_cast<float>(offset[i]) * k);
        bin = std::min(std::max(bin, 0), kBins - 1);
        hist[bin] = hist[bin] + 1.0f;
    }
}

// Shared steps 1 to 4: offset image, stretched histogram, three smoothing
// passes, the 250-bin working histogram and its three passes. Returns c.
int32_t PrepareWork(const uint8_t* s, size_t n, MaskWork& w) {
    uint8_t lo = 255;
    for (size_t i = 0; i < n; ++i) lo = std::min(lo, s[i]);
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        w.offset[i] = static_cast<uint8_t>(s[i] - lo);
        c = std::max(c, w.offset[i]);
    }
    StretchHistogram(w.offset, n, c, w.hist);
    for (int pass = 0; pass < 3; ++pass) Average5(w.hist, kBins, w.scratch);
    for (int32_t i = 0; i < kWork; ++i) w.work[i] = w.hist[i + 5];
    for (int pass = 0; pass < 3; ++pass) Average5(w.work, kWork, w.scratch);
    return c;
}

// The valley search level: L * 84 in single, the quotient in double.
float ValleyLevel(float num, float den) {
    return static_cast<float>(static_cast<double>(num * 84.0f) / (static_cast<double>(den) + 0.000001));
}

void LowSearch(const float* f, int32_t* start, float* level) {
    const float L = ZvHistRangeSum(f, 0, 74);
    const float H = ZvHistRangeSum(f, 75, 249);
    if (static_cast<double>(L) > 0.8 * static_cast<double>(H)) {
        *start = 75;
        *level = ValleyLevel(L, H);
    } else {
        *start = 0;
        *level = 70.0f;
    }
}

void HighSearch(const float* f, int32_t* start, float* level) {
    const float L = ZvHistRangeSum(f, 0, 179);
    const float H = ZvHistRangeSum(f, 180, 249);
    if (static_cast<double>(H) > 0.8 * static_cast<double>(L)) {
        *start = 180;
        *level = ValleyLevel(L, H);
    } else {
        *start = 250;
        *level = 70.0f;
    }
}

bool ValidSizes(int32_t rows, int32_t cols) { return rows > 0 && cols > 0; }

size_t Count(int32_t rows, int32_t cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

enum class Vote { FillAtLeastHalf, ClearBelow04, ClearAtMost06, FillAboveHalf };

// One vote pass: reads the mask as it was before the pass (`before`), writes
// the result into `mask`. The window sums come from a prefix-sum table of
// `before` ((rows + 1) x (cols + 1)), so each vote costs four reads; the vote
// is the same share of marked pixels as a direct window mean.
void VotePass(uint8_t* mask, const uint8_t* before, uint32_t* table, int32_t rows, int32_t cols, Vote rule) {
    const size_t ts = static_cast<size_t>(cols) + 1u;
    for (int32_t r = 0; r < rows; ++r) {
        uint32_t run = 0;
        for (int32_t c = 0; c < cols; ++c) {
            run += before[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)];
            table[(static_cast<size_t>(r) + 1u) * ts + static_cast<size_t>(c) + 1u] =
                table[static_cast<size_t>(r) * ts + static_cast<size_t>(c) + 1u] + run;
        }
    }
    for (int32_t r = 0; r < rows; ++r) {
        const size_t r0 = static_cast<size_t>(std::max(0, r - 2));
        const size_t r1 = static_cast<size_t>(std::min(rows - 1, r + 2)) + 1u;
        for (int32_t c = 0; c < cols; ++c) {
            const size_t at = static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
            const uint8_t v = before[at];
            const bool examine = (rule == Vote::FillAtLeastHalf || rule == Vote::FillAboveHalf) ? v == 0 : v == 1;
            if (!examine) {
                mask[at] = v;
                continue;
            }
            const size_t c0 = static_cast<size_t>(std::max(0, c - 2));
            const size_t c1 = static_cast<size_t>(std::min(cols - 1, c + 2)) + 1u;
            const uint32_t sum = table[r1 * ts + c1] - table[r0 * ts + c1] - table[r1 * ts + c0] + table[r0 * ts + c0];
            const uint32_t count = static_cast<uint32_t>((r1 - r0) * (c1 - c0));
            const float vote = static_cast<float>(sum) / static_cast<float>(count);
            uint8_t out = v;
            switch (rule) {
                case Vote::FillAtLeastHalf: out = vote >= 0.5f ? 1 : 0; break;
                case Vote::ClearBelow04: out = vote < 0.4f ? 0 : 1; break;
                case Vote::ClearAtMost06: out = vote <= 0.6f ? 0 : 1; break;
                case Vote::FillAboveHalf: out = vote > 0.5f ? 1 : 0; break;
            }
            mask[at] = out;
        }
    }
}

int32_t Clean(uint8_t* mask, int32_t rows, int32_t cols, Vote first, Vote second) {
    if (mask == nullptr || !ValidSizes(rows, cols)) return -1;
    const size_t n = Count(rows, cols);
    const size_t tableBytes = (static_cast<size_t>(rows) + 1u) * (static_cast<size_t>(cols) + 1u) * sizeof(uint32_t);
    if (n > INT32_MAX || tableBytes > INT32_MAX) return -2;
    auto* copy = zvt::TakeBlock<uint8_t>(n);
    auto* table = zvt::TakeBlock<uint32_t>(tableBytes / sizeof(uint32_t));
    if (copy == nullptr || table == nullptr) {
        ZvSafeFree(copy);
        ZvSafeFree(table);
        return -2;
    }
    std::memcpy(copy, mask, n);
    VotePass(mask, copy, table, rows, cols, first);
    std::memcpy(copy, mask, n);
    VotePass(mask, copy, table, rows, cols, second);
    ZvSafeFree(copy);
    ZvSafeFree(table);
    return 0;
}

// The valley of a work histogram: found upward from the dark side (low) or
// downward from the bright side.
int32_t FindValley(const float* hist, bool low) {
    int32_t start = 0;
    float level = 0.0f;
    if (low) {
        LowSearch(hist, &start, &level);
        return ZvHistValleyUp(hist, start, level);
    }
    HighSearch(hist, &start, &level);
    return ZvHistValleyDown(hist, start, level);
}

// The valley of a histogram smoothed three times by five-bin means: -1
// without a histogram, -2 when memory is short.
int32_t SmoothedValley(float* hist, bool low) {
    if (hist == nullptr) return -1;
    for (int pass = 0; pass < 3; ++pass)
        if (ZvMovingAverage5(hist, kWork) != 0) return -2;
    return FindValley(hist, low);
}

// The two valley masks of the smoothed capture share their frame: the
// checks, the work planes and the histogram. The low mask keeps pixels at or
// above the valley found upward from the dark side, 5 levels past it; the
// high mask those at or below the valley found downward from the bright
// side, 15 levels past it (250 of 255 when there is none).
int32_t ValleyMask(const uint8_t* smoothed, int32_t rows, int32_t cols, uint8_t* mask, bool low) {
    if (smoothed == nullptr || mask == nullptr || !ValidSizes(rows, cols)) return -1;
    const size_t n = Count(rows, cols);
    MaskWork w;
    if (!w.Take(n)) return -2;
    const int32_t c = PrepareWork(smoothed, n, w);
    const int32_t u = FindValley(w.work, low);
    int32_t v = 0;
    if (low) {
        v = static_cast<int32_t>(static_cast<float>(u + 5) * static_cast<float>(c) / 250.0f);
    } else {
        v = u < kWork ? static_cast<int32_t>(static_cast<float>(std::min(u + 15, kWork)) * static_cast<float>(c) / 250.0f)
                      : static_cast<int32_t>(250.0f * static_cast<float>(c) / 255.0f);
    }
    for (size_t i = 0; i < n; ++i) mask[i] = (low ? w.offset[i] >= v : w.offset[i] <= v) ? 1 : 0;
    return 0;
}

// The highest bin (the first of equal ones).
int32_t PeakBin(const float* f) {
    int32_t peak = 0;
    for (int32_t i = 1; i < kWork; ++i)
        if (f[i] > f[peak]) peak = i;
    return peak;
}

// Walks the bins from `from` by `step`, summing each bin's window of three
// bins either side (cut at 0 and at `top`). Answers the first bin whose sum
// reaches `level` after more than five sums below it, or `none`.
int32_t RunEnd(const float* f, int32_t from, int32_t step, int32_t top, float level, int32_t none) {
    int32_t run = 0;
    for (int32_t i = from; i >= 0 && i < kWork; i += step) {
        const float s = ZvHistRangeSum(f, std::max(0, i - 3), std::min(top, i + 3));
        if (s < level) {
            ++run;
        } else if (run > 5) {
            return i;
        } else {
            run = 0;
        }
    }
    return none;
}

}  // namespace

extern "C" {

float ZvHistRangeSum(const float* hist, int32_t start, int32_t end) {
    float s = 0.0f;
    if (hist == nullptr) return s;
    for (int32_t i = start; i <= end; ++i) s = s + hist[i];
    return s;
}

int32_t ZvHistValleyUp(const float* f, int32_t start, float level) {
    if (f == nullptr) return 0;
    const int32_t peak = PeakBin(f);
    const int32_t g = RunEnd(f, std::max(start + 10, 0), +1, kWork - 1, level, start);
    int32_t r = g <= peak ? g : 0;
    if (r == start) r = 0;
    if (r > 200) r = 0;
    return r;
}

int32_t ZvHistValleyDown(const float* f, int32_t start, float level) {
    if (f == nullptr) return kWork;
    const int32_t peak = PeakBin(f);
    // The window's top is capped at start and at the last bin.
    const int32_t g = RunEnd(f, std::min(start - 10, kWork - 1), -1, std::min(start, kWork - 1), level, start);
    int32_t r = g < peak ? kWork : g;
    if (r == start) r = kWork;
    if (r < 50) r = kWork;
    return r;
}

int32_t ZvValidAreaLowMask(const uint8_t* smoothed, int32_t rows, int32_t cols, uint8_t* mask) {
    return ValleyMask(smoothed, rows, cols, mask, true);
}

int32_t ZvValidAreaHighMask(const uint8_t* smoothed, int32_t rows, int32_t cols, uint8_t* mask) {
    return ValleyMask(smoothed, rows, cols, mask, false);
}

int32_t ZvValidAreaSegment(const uint8_t* image, int32_t rows, int32_t cols, uint8_t* mask1, uint8_t* mask2) {
    if (image == nullptr || mask1 == nullptr || mask2 == nullptr || !ValidSizes(rows, cols)) return -1;
    if (rows < 2 || cols < 2) return -1;
    const size_t n = Count(rows, cols);
    if (n > INT32_MAX) return -2;
    auto* smoothed = zvt::TakeBlock<uint8_t>(n);
    if (smoothed == nullptr) return -2;
    int32_t ret = ZvMean3x3_8u(image, rows, cols, smoothed);
    // A failed stage is reported: callers must not take an unset mask as
    // the valid area.
    if (ret == 0) ret = ZvValidAreaLowMask(smoothed, rows, cols, mask1);
    if (ret == 0) ret = ZvCleanLowMask(mask1, rows, cols);
    if (ret == 0) ret = ZvValidAreaHighMask(smoothed, rows, cols, mask2);
    if (ret == 0) ret = ZvCleanHighMask(mask2, rows, cols);
    ZvSafeFree(smoothed);
    return ret == 0 ? 0 : -2;
}

int32_t ZvStretchedHistogram(const uint8_t* data, int32_t count, int32_t unused, float* hist) {
    (void)unused;
    if (hist == nullptr || data == nullptr || count <= 0) return -1;
    const size_t n = static_cast<size_t>(count);
    uint8_t lo = 255;
    uint8_t hi = 0;
    for (size_t i = 0; i < n; ++i) {
        lo = std::min(lo, data[i]);
        hi = std::max(hi, data[i]);
    }
    std::memset(hist, 0, kBins * sizeof(float));
    const float k = static_cast<float>(255.0 / (static_cast<double>(hi - lo) + 0.000001));
    for (size_t i = 0; i < n; ++i) {
        int32_t bin = static_cast<int32_t>(static_cast<float>(data[i] - lo) * k);
        bin = std::min(std::max(bin, 0), kBins - 1);
        hist[bin] = hist[bin] + 1.0f;
    }
    return 0;
}

int32_t ZvMovingAverage5(float* values, int32_t count) {
    if (values == nullptr) return -1;
    if (count <= 0) return 0;
    if (static_cast<size_t>(count) * sizeof(float) > INT32_MAX) return -2;
    auto* tmp = zvt::TakeBlock<float>(static_cast<size_t>(count));
    if (tmp == nullptr) return -2;
    Average5(values, count, tmp);
    ZvSafeFree(tmp);
    return 0;
}

int32_t ZvValidAreaLowThreshold(float* hist) { return SmoothedValley(hist, true); }

int32_t ZvValidAreaHighThreshold(float* hist) { return SmoothedValley(hist, false); }

int32_t ZvCleanLowMask(uint8_t* mask, int32_t rows, int32_t cols) {
    return Clean(mask, rows, cols, Vote::FillAtLeastHalf, Vote::ClearBelow04);
}

int32_t ZvCleanHighMask(uint8_t* mask, int32_t rows, int32_t cols) {
    return Clean(mask, rows, cols, Vote::ClearAtMost06, Vote::FillAboveHalf);
}

float ZvWindowMean(const uint8_t* image, int32_t rows, int32_t cols, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
    if (image == nullptr || !ValidSizes(rows, cols)) return -1.0f;
    r0 = std::max(r0, 0);
    r1 = std::min(r1, rows - 1);
    c0 = std::max(c0, 0);
    c1 = std::min(c1, cols);
    if (r1 < r0 || c1 <= c0) return 0.0f;
    uint32_t sum = 0;
    for (int32_t r = r0; r <= r1; ++r) {
        const uint8_t* row = image + static_cast<size_t>(r) * static_cast<size_t>(cols);
        for (int32_t c = c0; c < c1; ++c) sum += row[c];
    }
    const uint32_t count = static_cast<uint32_t>(r1 - r0 + 1) * static_cast<uint32_t>(c1 - c0);
    return static_cast<float>(sum) / static_cast<float>(count);
}

int32_t ZvLocalStretch15x15(const uint8_t* src, uint16_t rows, uint16_t cols, int32_t unused, uint8_t* dst) {
    (void)unused;
    if (src == nullptr || dst == nullptr || rows == 0 || cols == 0) return -1;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t r0 = std::max(0, r - 7);
        const int32_t r1 = std::min<int32_t>(rows - 1, r + 7);
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t c0 = std::max(0, c - 7);
            const int32_t c1 = std::min<int32_t>(cols - 1, c + 7);
            int32_t lo = 255;
            int32_t hi = 0;
            for (int32_t y = r0; y <= r1; ++y) {
                const uint8_t* row = src + static_cast<size_t>(y) * cols;
                for (int32_t x = c0; x <= c1; ++x) {
                    lo = std::min<int32_t>(lo, row[x]);
                    hi = std::max<int32_t>(hi, row[x]);
                }
            }
            if (hi - lo > 1) {
                const size_t at = static_cast<size_t>(r) * cols + static_cast<size_t>(c);
                dst[at] = static_cast<uint8_t>((src[at] - lo) * 254 / (hi - lo));
            }
        }
    }
    return 0;
}

}  // extern "C"
