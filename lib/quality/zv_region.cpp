/*
 * Finds the connected regions of a byte mask, keeps or drops them by size and shape, and provides
 * the rectangular dilation and erosion used on such masks. A filter copies the mask as 0/1 into a
 * label plane, floods each remaining 1 with a label from 2 upwards, and measures the region during
 * that fill. A rejected label gets its histogram count set to zero, and the last pass writes only
 * the pixels whose label still has a count. The morphology takes window extremes over mirrored
 * borders, with a direct path for short windows and a running extreme for long ones.
 */
#include "quality/zv_region.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "quality/zv_region_internal.h"
#include "quality/zv_scratch.h"
#include "toolkit/zv_border.h"
#include "toolkit/zv_run_extreme.h"

namespace {

using zvq::Scratch;

// Stack entries hold 16-bit coordinates.
constexpr int32_t kMaxSide = 65535;
// Labels start at 2 because 0 is background and 1 is foreground not yet labelled, so a byte plane
// has room for 254 regions and the 16-bit one for 699.
constexpr int32_t kLastLabelU8 = 255;
constexpr int32_t kLastLabelU16 = 700;
// The tables are indexed by the label itself, hence one entry more than the last label.
constexpr size_t kRegionsU8 = 256;
constexpr size_t kRegionsU16 = 701;

bool SidesOk(int32_t rows, int32_t cols) { return rows > 0 && cols > 0 && rows <= kMaxSide && cols <= kMaxSide; }

// Widened before the product: 65535 x 65535 does not fit 32 bits signed.
size_t PixelCount(int32_t rows, int32_t cols) { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

// Running figures of one region while it is filled.
struct Tally {
    // The box limits have no initial value; the fill sets them from the seed before it compares
    // against them.
    int32_t minX, maxX, minY, maxY;
    // boundary counts pixels with at least one open side, openSum adds up the open sides, lines
    // counts pixels open on two opposite sides only, and tips those open on three or four.
    int64_t pixels = 0, boundary = 0, openSum = 0, lines = 0, tips = 0;
};

// Entries 0 and 2 are opposite, as are 1 and 3; the line test in the fill depends on this order.
constexpr int32_t kDx4[4] = {1, 0, -1, 0};  // right, below, left, above
constexpr int32_t kDy4[4] = {0, 1, 0, -1};
constexpr int32_t kDx8[8] = {1, 1, 0, -1, -1, -1, 0, 1};  // right, then clockwise
constexpr int32_t kDy8[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Shared body of every fill. The new value is written before a pixel is
// pushed, so each pixel enters the stack at most once and rows x cols
// entries always suffice.
template <typename T, bool Eight>
void FillCore(T* plane, int32_t rows, int32_t cols, T taken, int32_t sx, int32_t sy, T newValue, ZvFillPoint* stack,
              int32_t* count, Tally* tally) {
    const size_t stride = static_cast<size_t>(cols);
    auto at = [&](int32_t x, int32_t y) -> T& { return plane[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]; };
    auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < cols && y < rows; };
    const int32_t dirs = Eight ? 8 : 4;
    const int32_t* dx = Eight ? kDx8 : kDx4;
    const int32_t* dy = Eight ? kDy8 : kDy4;

    // Stale entries from an earlier misuse are never replayed: they could run
    // the stack past its room.
    size_t top = 0;
    // The seed is overwritten without a look at its old value, so callers should start on a pixel
    // that holds the value to replace.
    at(sx, sy) = newValue;
    stack[top++] = ZvFillPoint{static_cast<uint16_t>(sx), static_cast<uint16_t>(sy)};
    if (tally) {
        tally->minX = tally->maxX = sx;
        tally->minY = tally->maxY = sy;
    }
    while (top > 0) {
        // Taking the newest entry first makes the fill depth-first; the order does not change the
        // label or the figures.
        const ZvFillPoint p = stack[--top];
        const int32_t x = p.x;
        const int32_t y = p.y;
        for (int32_t d = 0; d < dirs; ++d) {
            const int32_t nx = x + dx[d];
            const int32_t ny = y + dy[d];
            if (inside(nx, ny) && at(nx, ny) == taken) {
                at(nx, ny) = newValue;
                stack[top++] = ZvFillPoint{static_cast<uint16_t>(nx), static_cast<uint16_t>(ny)};
            }
        }
        // Measuring happens once per popped pixel, and each pixel is popped once, so pixels is the
        // exact region size.
        if (!tally) continue;
        ++tally->pixels;
        tally->minX = std::min(tally->minX, x);
        tally->maxX = std::max(tally->maxX, x);
        tally->minY = std::min(tally->minY, y);
        tally->maxY = std::max(tally->maxY, y);
        bool open[4];
        int32_t opens = 0;
        for (int32_t d = 0; d < 4; ++d) {
            const int32_t nx = x + kDx4[d];
            const int32_t ny = y + kDy4[d];
            // A side is open at the image edge or next to a 0. Any other value, including another
            // label, closes it.
            open[d] = !inside(nx, ny) || at(nx, ny) == 0;
            opens += open[d] ? 1 : 0;
        }
        if (opens == 0) continue;
        ++tally->boundary;
        tally->openSum += opens;
        if (opens >= 3) ++tally->tips;
        // Two open sides that meet at a corner count in boundary and openSum only.
        if (opens == 2 && ((open[0] && open[2]) || (open[1] && open[3]))) ++tally->lines;
    }
    *count = 0;
}

template <typename T>
bool FillArgsOk(const T* plane, int32_t rows, int32_t cols, int32_t sx, int32_t sy, T taken, T newValue,
                const ZvFillPoint* stack, const int32_t* count) {
    // Equal old and new values are refused because filled pixels would still match and be pushed
    // again without end.
    return plane != nullptr && stack != nullptr && count != nullptr && SidesOk(rows, cols) && sx >= 0 && sy >= 0 &&
           sx < cols && sy < rows && taken != newValue;
}

// The seed is always counted, so pixels and both box sides are at least 1 and can serve as
// divisors. Without withLines the two line fields keep their former content.
void StoreRecord(const Tally& t, ZvConnectedRegion* r, bool withLines) {
    const int32_t h = t.maxY - t.minY + 1;
    const int32_t w = t.maxX - t.minX + 1;
    r->boxHeight = h;
    r->boxWidth = w;
    r->pixelCount = static_cast<int32_t>(t.pixels);
    r->boundaryCount = static_cast<int32_t>(t.boundary);
    r->boxAspect = static_cast<uint8_t>(std::max(w, h) / std::min(w, h));
    // Shares are whole percents. A solid 10 x 10 block has 36 boundary pixels, so boundaryShare is
    // 36, fillShare 100 and openPerBoundary 4000 / 36 = 111.
    r->boundaryShare = static_cast<uint8_t>(t.boundary * 100 / t.pixels);
    r->fillShare = static_cast<uint8_t>(t.pixels * 100 / (static_cast<int64_t>(w) * h));
    r->openPerBoundary = t.boundary != 0 ? static_cast<int32_t>(t.openSum * 100 / t.boundary) : 0;
    r->tipCount = static_cast<int32_t>(t.tips);
    if (withLines) {
        r->lineCount = static_cast<int32_t>(t.lines);
        r->lineTipCount = static_cast<int32_t>(t.lines + t.tips);
    }
    // Zero here also stands for a region without tips, so the filters read this ratio together
    // with the tip count.
    r->boundaryPerTip = t.tips != 0 ? static_cast<int32_t>(t.boundary / t.tips) : 0;
}

// ---- labelling ----------------------------------------------------------

// Copies the mask as 0/1 into the label plane.
template <typename L>
void CopyMask(const uint8_t* mask, size_t n, L* labels) {
    // Any nonzero mask value becomes exactly 1, the only value the labelling fills replace.
    for (size_t i = 0; i < n; ++i) labels[i] = mask[i] != 0 ? 1 : 0;
}

// Labels the plane row by row with measuring fills; returns the number of
// labels used. Once the last label is taken the remaining foreground keeps 1.
template <typename L>
int32_t LabelRegions(L* labels, int32_t rows, int32_t cols, ZvFillPoint* stack, ZvConnectedRegion* regions,
                     int32_t lastLabel) {
    int32_t next = 2;
    int32_t count = 0;
    size_t i = 0;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x, ++i) {
            // Skips background and pixels that an earlier fill has already labelled.
            if (labels[i] != 1) continue;
            // The limit is tested only when another region turns up, so a plane with exactly as
            // many regions as labels is still labelled in full.
            if (next > lastLabel) return next - 2;
            // Cleared first because the 8-bit fill leaves the line figures alone.
            regions[next] = ZvConnectedRegion{};
            // Chosen at compile time by label width, since each fill accepts only its own plane
            // type. The casts lose nothing: next is at most lastLabel here.
            if constexpr (sizeof(L) == 1) {
                ZvFloodFillRegionU8(labels, rows, cols, 0, x, y, static_cast<uint8_t>(next), stack, &count,
                                    &regions[next]);
            } else {
                ZvFloodFillRegionU16(labels, rows, cols, 0, x, y, static_cast<uint16_t>(next), stack, &count,
                                     &regions[next]);
            }
            ++next;
        }
    }
    return next - 2;
}

template <typename L>
void Histogram(const L* labels, size_t n, uint32_t* hist) {
    // Adds to hist, so the table must start at zero and reach past the highest label.
    for (size_t i = 0; i < n; ++i) ++hist[labels[i]];
}

// Keeps the mask pixels whose label (or the unlabelled value 1) still counts.
template <typename L>
void WriteKept(const uint8_t* mask, const L* labels, size_t n, const uint32_t* hist, uint8_t* out) {
    // Each mask byte is read before the same position is written, so out may be the mask. Regions
    // past the last label keep value 1, whose count no filter clears, and therefore pass untested.
    for (size_t i = 0; i < n; ++i) out[i] = (mask[i] != 0 && hist[labels[i]] != 0) ? 1 : 0;
}

// Size and shape test shared by the region filters.
bool BaseTest(int64_t pixels, const ZvConnectedRegion& r, int32_t minPixels, int32_t minSide, int32_t minBoundary) {
    const int32_t h = r.boxHeight;
    const int32_t w = r.boxWidth;
    if (pixels < minPixels) return false;
    // Only a region short in both directions fails: with minSide 20 a box of 5 x 40 passes.
    if (h < minSide && w < minSide) return false;
    if (r.boundaryCount < minBoundary) return false;
    // Drops tall regions that fill nearly their whole box.
    if (r.fillShare > 90 && h > 90) return false;
    // The narrower the box, the less height it may have: a box 8 wide and 100 high fails, one 12
    // wide and 100 high passes. From width 15 on there is no such limit, and a flat wide box is
    // not affected.
    if (w <= 2) return h <= 70;
    if (w <= 9) return h <= 90;
    if (w <= 14) return h <= 150;
    return true;
}

// Working buffers of a 16-bit labelling.
struct U16Work {
    // The two histograms begin equal and are then thinned separately, one for each output mask.
    // Test ok() before using any buffer.
    explicit U16Work(size_t n) : labels(n), stack(n), regions(kRegionsU16), hist1(kRegionsU16), hist2(kRegionsU16) {}
    bool ok() const { return labels && stack && regions && hist1 && hist2; }
    Scratch<uint16_t> labels;
    Scratch<ZvFillPoint> stack;
    Scratch<ZvConnectedRegion> regions;
    Scratch<uint32_t> hist1;
    Scratch<uint32_t> hist2;
};

// Labels the mask's regions into w and counts each label's pixels into both
// tallies (one per output); the number of regions.
int32_t LabelAndCount(const uint8_t* mask, int32_t rows, int32_t cols, size_t n, U16Work& w) {
    CopyMask(mask, n, w.labels.get());
    const int32_t used = LabelRegions(w.labels.get(), rows, cols, w.stack.get(), w.regions.get(), kLastLabelU16);
    // Callers return at once on 0, so the histograms need not be filled.
    if (used == 0) return 0;
    Histogram(w.labels.get(), n, w.hist1.get());
    Histogram(w.labels.get(), n, w.hist2.get());
    return used;
}

// A single histogram is enough here because the 8-bit filters write one result, back into the
// mask.
struct U8Work {
    explicit U8Work(size_t n) : labels(n), stack(n), regions(kRegionsU8), hist(kRegionsU8) {}
    bool ok() const { return labels && stack && regions && hist; }
    Scratch<uint8_t> labels;
    Scratch<ZvFillPoint> stack;
    Scratch<ZvConnectedRegion> regions;
    Scratch<uint32_t> hist;
};

// Selects the one extra test that FilterU8 applies after the shared size and shape test.
enum class U8Rule { Share, Tips };

// Filters the mask in place: 0 on success, -1 for bad arguments, -2 without memory. Both error
// returns come before the mask is touched.
int32_t FilterU8(uint8_t* mask, int32_t rows, int32_t cols, uint16_t* labelCount, U8Rule rule) {
    if (mask == nullptr || !SidesOk(rows, cols)) return -1;
    const size_t n = PixelCount(rows, cols);
    U8Work w(n);
    if (!w.ok()) return -2;
    CopyMask(mask, n, w.labels.get());
    const int32_t used = LabelRegions(w.labels.get(), rows, cols, w.stack.get(), w.regions.get(), kLastLabelU8);
    Histogram(w.labels.get(), n, w.hist.get());
    int32_t kept = 0;
    for (int32_t l = 2; l < 2 + used; ++l) {
        const ZvConnectedRegion& r = w.regions[static_cast<size_t>(l)];
        bool keep = BaseTest(w.hist[static_cast<size_t>(l)], r, 50, 20, 30);
        // Drops tall regions in which more than half of the pixels lie on the boundary.
        if (rule == U8Rule::Share) keep = keep && !(r.boundaryShare > 50 && r.boxHeight > 90);
        // From 16 tips on a region needs more than 14 boundary pixels per tip: 320 boundary pixels
        // with 20 tips give 16 and stay, 280 give 14 and go.
        if (rule == U8Rule::Tips) keep = keep && (r.tipCount < 16 || r.boundaryPerTip > 14);
        if (keep) ++kept; else w.hist[static_cast<size_t>(l)] = 0;
    }
    // Reports the next free label, not the number of kept regions: three regions found give 5,
    // whatever was dropped.
    if (labelCount) *labelCount = static_cast<uint16_t>(used + 2);
    // With no labelled region left the whole mask is cleared, including foreground that got no
    // label.
    if (kept == 0) std::memset(mask, 0, n);
    else WriteKept(mask, w.labels.get(), n, w.hist.get(), mask);
    return 0;
}

// Labels with plain 4- or 8-connected fills (labels 2..255) and drops the
// regions whose pixel count fails `keep`; returns the kept pixel total.
template <bool Eight, typename Keep>
int32_t RemoveRegions(uint8_t* mask, int32_t rows, int32_t cols, Keep keep, int64_t* keptPixels) {
    if (mask == nullptr || !SidesOk(rows, cols)) return -1;
    const size_t n = PixelCount(rows, cols);
    Scratch<uint8_t> labels(n);
    Scratch<ZvFillPoint> stack(n);
    Scratch<uint32_t> hist(kRegionsU8);
    if (!labels || !stack || !hist) return -2;
    CopyMask(mask, n, labels.get());
    int32_t next = 2;
    int32_t count = 0;
    // Both loops also watch next, so labelling ends as soon as label 255 has been used.
    for (int32_t y = 0; y < rows && next <= kLastLabelU8; ++y) {
        const uint8_t* row = labels.get() + static_cast<size_t>(y) * static_cast<size_t>(cols);
        for (int32_t x = 0; x < cols && next <= kLastLabelU8; ++x) {
            if (row[x] != 1) continue;
            // The two fills differ in their fourth argument: the 8-connected one ignores it and
            // replaces 1 in any case, the 4-connected one needs the 1 passed in.
            if constexpr (Eight) ZvFloodFill8U8(labels.get(), rows, cols, 0, x, y, static_cast<uint8_t>(next), stack.get(), &count);
            else ZvFloodFill4U8(labels.get(), rows, cols, 1, x, y, static_cast<uint8_t>(next), stack.get(), &count);
            ++next;
        }
    }
    Histogram(labels.get(), n, hist.get());
    int64_t total = 0;
    int32_t kept = 0;
    for (int32_t l = 2; l < next; ++l) {
        // The predicate sees only the pixel count; setting it to zero is what makes WriteKept drop
        // the region.
        if (keep(hist[static_cast<size_t>(l)])) {
            ++kept;
            total += hist[static_cast<size_t>(l)];
        } else {
            hist[static_cast<size_t>(l)] = 0;
        }
    }
    if (kept == 0) std::memset(mask, 0, n);
    else WriteKept(mask, labels.get(), n, hist.get(), mask);
    // The total covers labelled regions only.
    if (keptPixels) *keptPixels = total;
    return 0;
}

// ---- morphology ---------------------------------------------------------

template <bool Max>
inline bool Beats(uint8_t a, uint8_t b) { return Max ? a > b : a < b; }

// One step of a running extreme over a window whose element k is at(k): m is
// the extreme and c the countdown until it leaves the window (0: rescan).
template <bool Max, typename At>
inline void SlideExtreme(At at, int32_t window, uint8_t& m, int32_t& c) {
    // c is the position of the extreme inside the window. A nonzero c means it is still inside
    // after the move by one, so only the entering element has to be compared.
    if (c != 0) {
        const uint8_t in = at(window - 1);
        if (Beats<Max>(in, m)) {
            m = in;
            // The new extreme is the last element, so it stays for window - 1 further steps.
            c = window - 1;
        } else {
            --c;
        }
    }
    // Rescans on the first call and when the extreme reaches the window's front. For a maximum
    // over 3 elements of 5 3 4 1, the first scan gives 5 with c = 0, so the next step scans 3 4 1
    // and gives 4 with c = 1.
    if (c == 0) {
        m = at(0);
        for (int32_t k = 1; k < window; ++k) {
            const uint8_t v = at(k);
            // This test has to come before m is updated, as it compares v with the extreme so far.
            if (!Beats<Max>(m, v)) c = k;  // equal extremes move to the later one
            if (Beats<Max>(v, m)) m = v;
        }
    }
}

template <bool Max>
void RunRow(const uint8_t* src, int32_t length, int32_t window, uint8_t* dst) {
    // src must hold length + window - 1 elements, because the last output reads window elements
    // from its own position on. Bad arguments leave dst untouched.
    if (src == nullptr || dst == nullptr || length <= 0 || window <= 0) return;
    uint8_t m = 0;
    int32_t c = 0;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t* w = src + static_cast<size_t>(i);
        SlideExtreme<Max>([w](int32_t k) { return w[k]; }, window, m, c);
        dst[i] = m;
    }
}

template <bool Max>
void RunColumn(const uint8_t* const* rows, int32_t rowLength, int32_t window, uint8_t* dst, uint8_t* extreme,
               int32_t* countdown) {
    // Handles one output row per call. Between calls the caller moves the row pointers down by one
    // and leaves extreme and countdown alone; countdown must be zero before the first call.
    if (rows == nullptr || dst == nullptr || extreme == nullptr || countdown == nullptr || rowLength <= 0 ||
        window <= 0)
        return;
    for (int32_t x = 0; x < rowLength; ++x) {
        uint8_t m = extreme[x];
        int32_t c = countdown[x];
        SlideExtreme<Max>([rows, x](int32_t k) { return rows[k][x]; }, window, m, c);
        extreme[x] = m;
        countdown[x] = c;
        dst[x] = m;
    }
}

// Windows up to this length take the direct extremes above (a few vector
// steps per 16 outputs); longer ones the running extreme with countdown.
constexpr int32_t kShortWindow = 16;

template <bool Max>
int32_t Morph(const uint8_t* src, int32_t rows, int32_t cols, int32_t winW, int32_t winH, int32_t offX, int32_t offY,
              uint8_t* dst) {
    // offX and offY give the output pixel's place inside the window and so must lie within it. dst
    // must not overlap src, since later output rows still read source rows above them.
    if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0 || winW <= 0 || winH <= 0 || offX < 0 ||
        offY < 0 || offX >= winW || offY >= winH)
        return -1;
    // The reflect-101 border repeats every 2n - 2 pixels (every pixel for
    // n = 1): a window at least that long covers the whole row (column)
    // wherever it starts, so it is cut to that length. The extremes do not
    // change; the work and memory follow the image, not the window.
    const auto period = [](int32_t n) { return n == 1 ? 1 : 2 * n - 2; };
    // Five columns mirror as 0 1 2 3 4 3 2 1, a period of 8, so a window of 20 is cut to 8. Any
    // start then covers the whole row, which is why the offset can be 0.
    if (winW > period(cols)) {
        winW = period(cols);
        offX = 0;
    }
    if (winH > period(rows)) {
        winH = period(rows);
        offY = 0;
    }
    // Each row is extended by offX elements before and the rest of the
    // window after; the stored rows get offY margin rows above and the rest
    // below, so output row y reads stored rows y .. y + winH - 1.
    const size_t c = static_cast<size_t>(cols);
    const size_t extLen = c + static_cast<size_t>(winW) - 1;
    const size_t storedRows = static_cast<size_t>(rows) + static_cast<size_t>(winH) - 1;
    // Keeps the number of stored elements within the 32-bit signed range.
    if (storedRows > static_cast<size_t>(INT32_MAX) / c) return -2;
    // Two extended rows for the alternating short path; the long path uses only the first.
    Scratch<uint8_t> ext(2 * extLen);
    Scratch<const uint8_t*> window(static_cast<size_t>(winH));
    if (!ext || !window) return -2;

    if (winW <= kShortWindow && winH <= kShortWindow) {
        // Short windows: the column extreme of the window's rows (read in
        // place, border rows by reflection) into the middle of an extended
        // row, its border columns reflected from it, then the row extreme.
        // Two extended rows alternate: row y + 1's column pass runs before
        // row y's row pass, which so never loads bytes still being stored.
        auto columns = [&](int32_t y) {
            // The low bit of y picks the buffer, so neighbouring rows do not overwrite each other.
            uint8_t* e = ext.get() + static_cast<size_t>(y & 1) * extLen;
            const int32_t top = y - offY;
            // Rows of the window all inside the image: evenly spaced.
            const bool inside = top >= 0 && top <= rows - winH;
            if (inside) {
                zvx::ColumnExtreme<Max>(src + static_cast<size_t>(top) * c, c, cols, winH, e + offX);
            } else {
                // Near the top or bottom the rows are no longer evenly spaced, so each one gets
                // its own mirrored pointer.
                for (int32_t k = 0; k < winH; ++k)
                    window[static_cast<size_t>(k)] = src + static_cast<size_t>(ZvReflect101Index(top + k, rows)) * c;
                zvx::ColumnExtreme<Max>(window.get(), cols, winH, e + offX);
            }
            // Border columns: the column extreme at the reflected column,
            // formed again from the rows (reading it back from the row just
            // stored would wait for the vector stores).
            const uint8_t* rp[kShortWindow];
            // The 16 slots suffice because this branch is entered only with winH up to 16.
            for (int32_t j = 0; j < winH; ++j)
                rp[j] = inside ? src + (static_cast<size_t>(top) + static_cast<size_t>(j)) * c
                               : window[static_cast<size_t>(j)];
            auto at = [&](int32_t x) {
                const size_t r = static_cast<size_t>(ZvReflect101Index(x, cols));
                uint8_t m = rp[0][r];
                for (int32_t j = 1; j < winH; ++j) m = zvx::Pick<Max>(m, rp[j][r]);
                return m;
            };
#if ZV_SIMD
            if (cols >= 16) {
                // The first and the last 16 column extremes in two vectors;
                // a border at most 15 wide reflects into them.
                zvsimd::B16 lo = zvsimd::Load<zvsimd::B16>(rp[0]), hi = zvsimd::Load<zvsimd::B16>(rp[0] + c - 16);
                for (int32_t j = 1; j < winH; ++j) {
                    const zvsimd::B16 a = zvsimd::Load<zvsimd::B16>(rp[j]);
                    const zvsimd::B16 b = zvsimd::Load<zvsimd::B16>(rp[j] + c - 16);
                    lo = Max ? zvsimd::Max(lo, a) : zvsimd::Min(lo, a);
                    hi = Max ? zvsimd::Max(hi, b) : zvsimd::Min(hi, b);
                }
                uint8_t first[16], last[16];
                zvsimd::Store(first, lo);
                zvsimd::Store(last, hi);
                // With offX = 2 the border reads columns 2 and 1. The edge column itself is not
                // repeated.
                for (int32_t k = 0; k < offX; ++k) e[k] = first[offX - k];
                // last[15] is the edge column, so the mirrored border starts at last[14] and walks
                // back.
                for (size_t k = static_cast<size_t>(offX) + c; k < extLen; ++k) e[k] = last[14 - (k - offX - c)];
                return;
            }
#endif
            // Narrow images and builds without vector code form each border column one by one.
            for (int32_t k = 0; k < offX; ++k) e[k] = at(k - offX);
            for (size_t k = static_cast<size_t>(offX) + c; k < extLen; ++k) e[k] = at(static_cast<int32_t>(k) - offX);
        };
        // Row 0 is prepared ahead because the loop prepares only the following row.
        columns(0);
        for (int32_t y = 0; y < rows; ++y) {
            if (y + 1 < rows) columns(y + 1);
            zvx::RowExtreme<Max>(ext.get() + static_cast<size_t>(y & 1) * extLen, cols, winW,
                                 dst + static_cast<size_t>(y) * c);
        }
        return 0;
    }
    // The long path keeps the row extremes of the whole image plus margins, since each output row
    // needs winH of them.
    Scratch<uint8_t> stored(storedRows * c);
    Scratch<uint8_t> extreme(c);
    Scratch<int32_t> countdown(c);
    if (!stored || !extreme || !countdown) return -2;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * c;
        for (size_t k = 0; k < extLen; ++k) ext[k] = s[ZvReflect101Index(static_cast<int32_t>(k) - offX, cols)];
        // Image row y goes to stored row offY + y, which leaves the margin rows above free.
        RunRow<Max>(ext.get(), cols, winW, stored.get() + (static_cast<size_t>(offY) + static_cast<size_t>(y)) * c);
    }
    // Margins are copied only after all image rows are done, as their mirrored sources are such
    // rows. With offY = 2, stored row 0 stands for image row -2 and copies image row 2, which is
    // stored row 4.
    for (size_t r = 0; r < storedRows; ++r) {
        const int64_t imageRow = static_cast<int64_t>(r) - offY;
        if (imageRow >= 0 && imageRow < rows) continue;
        const size_t from = static_cast<size_t>(offY + ZvReflect101Index(static_cast<int32_t>(imageRow), rows));
        std::memcpy(stored.get() + r * c, stored.get() + from * c, c);
    }
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t k = 0; k < winH; ++k)
            window[static_cast<size_t>(k)] = stored.get() + (static_cast<size_t>(y) + static_cast<size_t>(k)) * c;
        // extreme and countdown live on from row to row, so the rows must be handled from top to
        // bottom without gaps. The first one scans in full because countdown starts at zero.
        RunColumn<Max>(window.get(), cols, winH, dst + static_cast<size_t>(y) * c, extreme.get(), countdown.get());
    }
    return 0;
}

}  // namespace

extern "C" {

// Replaces the 4-connected area of oldValue around the seed. The stack needs room for rows x cols
// points, and bad arguments return with plane and count unchanged.
void ZvFloodFill4U8(uint8_t* plane, int32_t rows, int32_t cols, uint8_t oldValue, int32_t seedX, int32_t seedY,
                    uint8_t newValue, ZvFillPoint* stack, int32_t* count) {
    if (!FillArgsOk<uint8_t>(plane, rows, cols, seedX, seedY, oldValue, newValue, stack, count)) return;
    FillCore<uint8_t, false>(plane, rows, cols, oldValue, seedX, seedY, newValue, stack, count, nullptr);
}

// Diagonal neighbours join here, and the value replaced is fixed at 1.
void ZvFloodFill8U8(uint8_t* plane, int32_t rows, int32_t cols, int32_t ignored, int32_t seedX, int32_t seedY,
                    uint8_t newValue, ZvFillPoint* stack, int32_t* count) {
    if (!FillArgsOk<uint8_t>(plane, rows, cols, seedX, seedY, 1, newValue, stack, count)) return;
    FillCore<uint8_t, true>(plane, rows, cols, 1, seedX, seedY, newValue, stack, count, nullptr);
}

// Spreads over four neighbours from value 1 and measures while filling; region is written only
// when the fill has run.
void ZvFloodFillRegionU8(uint8_t* plane, int32_t rows, int32_t cols, int32_t ignored, int32_t seedX, int32_t seedY,
                         uint8_t newValue, ZvFillPoint* stack, int32_t* count, ZvConnectedRegion* region) {
    if (region == nullptr || !FillArgsOk<uint8_t>(plane, rows, cols, seedX, seedY, 1, newValue, stack, count)) return;
    Tally t;
    FillCore<uint8_t, false>(plane, rows, cols, 1, seedX, seedY, newValue, stack, count, &t);
    StoreRecord(t, region, false);
}

// Works like the 8-bit form but also stores the line figures, which the 16-bit filters test.
void ZvFloodFillRegionU16(uint16_t* plane, int32_t rows, int32_t cols, int32_t ignored, int32_t seedX, int32_t seedY,
                          uint16_t newValue, ZvFillPoint* stack, int32_t* count, ZvConnectedRegion* region) {
    if (region == nullptr || !FillArgsOk<uint16_t>(plane, rows, cols, seedX, seedY, 1, newValue, stack, count))
        return;
    Tally t;
    FillCore<uint16_t, false>(plane, rows, cols, 1, seedX, seedY, newValue, stack, count, &t);
    StoreRecord(t, region, true);
}

int32_t ZvFilterRegionsU16Ratio(const uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, int32_t c,
                                uint8_t* out1, uint8_t* out2, uint16_t* ratio) {
    if (mask == nullptr || out1 == nullptr || out2 == nullptr || ratio == nullptr || !SidesOk(rows, cols)) return -1;
    const size_t n = PixelCount(rows, cols);
    U16Work w(n);
    if (!w.ok()) return -2;
    const int32_t used = LabelAndCount(mask, rows, cols, n, w);
    // Without any region the call succeeds and leaves both outputs and the ratio as the caller set
    // them.
    if (used == 0) return 0;
    uint16_t sumBoundary = 0;
    uint16_t sumTips = 0;
    for (int32_t l = 2; l < 2 + used; ++l) {
        const size_t li = static_cast<size_t>(l);
        const ZvConnectedRegion& r = w.regions[li];
        const bool base = BaseTest(r.pixelCount, r, 50, 20, 30);
        // Neither output contains the other. 12 tips with 84 boundary pixels and no line pixels
        // pass here (84 / 12 = 7) but fail keep1, which wants more than 7 per tip once there are
        // over 10 tips.
        const bool keep2 = base && !(r.tipCount > 15 && r.boundaryPerTip < 7) &&
                           !(r.lineTipCount > 10 && static_cast<uint16_t>(r.boundaryCount / r.lineTipCount) < 6);
        // The reverse also occurs: 5 tips, 20 line pixels and 120 boundary pixels pass here, yet
        // fail keep2 because 120 / 25 = 4.
        const bool keep1 = base && (r.tipCount <= 10 || r.boundaryPerTip > 7) &&
                           !(r.boundaryCount < 60 && r.lineTipCount > 10) &&
                           !(r.boundaryCount >= 62 && r.boundaryCount <= 99 && r.lineTipCount > 20 && r.pixelCount < 100);
        if (!keep2) w.hist2[li] = 0;
        // Only regions of the first output feed the ratio. Boundaries of 120 and 80 with 10 and 6
        // tips give 200 / 16 = 12.
        if (keep1) {
            sumBoundary = static_cast<uint16_t>(sumBoundary + r.boundaryCount);
            sumTips = static_cast<uint16_t>(sumTips + r.tipCount);
        } else {
            w.hist1[li] = 0;
        }
    }
    *ratio = sumTips != 0 ? static_cast<uint16_t>(sumBoundary / sumTips) : 0;
    WriteKept(mask, w.labels.get(), n, w.hist1.get(), out1);
    WriteKept(mask, w.labels.get(), n, w.hist2.get(), out2);
    return 0;
}

// Same scheme as the ratio form, but the caller sets the size limits and the second output is a
// subset of the first.
int32_t ZvFilterRegionsU16(const uint8_t* mask, int32_t rows, int32_t cols, int32_t minPixels, int32_t minSide,
                           int32_t minBoundary, uint8_t* out1, uint8_t* out2) {
    if (mask == nullptr || out1 == nullptr || out2 == nullptr || !SidesOk(rows, cols)) return -1;
    const size_t n = PixelCount(rows, cols);
    U16Work w(n);
    if (!w.ok()) return -2;
    const int32_t used = LabelAndCount(mask, rows, cols, n, w);
    if (used == 0) return 0;
    for (int32_t l = 2; l < 2 + used; ++l) {
        const size_t li = static_cast<size_t>(l);
        const ZvConnectedRegion& r = w.regions[li];
        // More than 15 tips are accepted only with at least 15 boundary pixels per tip.
        const bool keep = BaseTest(r.pixelCount, r, minPixels, minSide, minBoundary) &&
                          !(r.tipCount > 15 && r.boundaryPerTip < 15);
        if (!keep) {
            // Clearing both counts removes the region from both outputs.
            w.hist1[li] = 0;
            w.hist2[li] = 0;
        } else if (r.lineTipCount > 10 && r.boundaryCount / r.lineTipCount < 6) {
            // Only the strict output loses it: 110 boundary pixels with 20 line and tip pixels
            // give 5, below the limit of 6.
            w.hist2[li] = 0;
        }
    }
    WriteKept(mask, w.labels.get(), n, w.hist1.get(), out1);
    WriteKept(mask, w.labels.get(), n, w.hist2.get(), out2);
    return 0;
}

// Gives the percentage of the image covered by regions of more than 100 pixels. When there is no
// region share is not written.
int32_t ZvLargeRegionShare(const uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, uint8_t* share) {
    if (mask == nullptr || share == nullptr || !SidesOk(rows, cols)) return -1;
    const size_t n = PixelCount(rows, cols);
    Scratch<uint16_t> labels(n);
    Scratch<ZvFillPoint> stack(n);
    Scratch<ZvConnectedRegion> regions(kRegionsU16);
    if (!labels || !stack || !regions) return -2;
    CopyMask(mask, n, labels.get());
    const int32_t used = LabelRegions(labels.get(), rows, cols, stack.get(), regions.get(), kLastLabelU16);
    if (used == 0) return 0;
    uint16_t sum = 0;
    for (int32_t l = 2; l < 2 + used; ++l) {
        const ZvConnectedRegion& r = regions[static_cast<size_t>(l)];
        // In a 100 x 100 mask, regions of 90, 1500 and 2500 pixels add up to 4000, because the
        // first is too small, and the share is 40.
        if (r.pixelCount > 100) sum = static_cast<uint16_t>(sum + r.pixelCount);
    }
    *share = static_cast<uint8_t>(static_cast<uint64_t>(sum) * 100u / n);
    return 0;
}

int32_t ZvFilterRegionsU8(uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, int32_t c, int32_t d,
                          uint16_t* labelCount) {
    return FilterU8(mask, rows, cols, labelCount, U8Rule::Share);
}

int32_t ZvFilterRegionsU8Tips(uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, int32_t c, int32_t d,
                              uint16_t* labelCount) {
    return FilterU8(mask, rows, cols, labelCount, U8Rule::Tips);
}

int32_t ZvRemoveSmallRegions4(uint8_t* mask, int32_t rows, int32_t cols, int32_t a) {
    // Regions of 30 pixels and more stay; pixels touching only diagonally belong to different
    // regions.
    return RemoveRegions<false>(mask, rows, cols, [](uint32_t px) { return px >= 30; }, nullptr);
}

int32_t ZvRemoveSmallRegions8(uint8_t* mask, int32_t rows, int32_t cols, int32_t a, int32_t b, int16_t* total) {
    if (total == nullptr) return -1;
    int64_t kept = 0;
    const int32_t ret = RemoveRegions<true>(mask, rows, cols, [](uint32_t px) { return px > 7; }, &kept);
    // Adds the kept pixels to what total already holds, so the caller must set it beforehand: 100
    // plus 250 kept pixels gives 350. On an error it stays as it was.
    if (ret == 0) *total = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(*total) + kept));
    return ret;
}

// Floods the background inwards from the four edges; whatever stays unreached is enclosed and
// becomes foreground. The fill is 4-connected, so background joined to the outside only through a
// diagonal counts as a hole.
int32_t ZvFillMaskHoles(uint8_t* mask, int32_t rows, int32_t cols) {
    if (mask == nullptr || !SidesOk(rows, cols)) return -1;
    const size_t n = PixelCount(rows, cols);
    Scratch<uint8_t> labels(n);
    Scratch<ZvFillPoint> stack(n);
    if (!labels || !stack) return -2;
    CopyMask(mask, n, labels.get());
    const size_t c = static_cast<size_t>(cols);
    int32_t next = 2;
    int32_t count = 0;
    auto seed = [&](int32_t x, int32_t y) {
        // Skips foreground and background that an earlier seed has reached, so the corners,
        // visited twice, cause no second fill.
        if (next > kLastLabelU8 || labels[static_cast<size_t>(y) * c + static_cast<size_t>(x)] != 0) return;
        ZvFloodFill4U8(labels.get(), rows, cols, 0, x, y, static_cast<uint8_t>(next), stack.get(), &count);
        ++next;
    };
    for (int32_t x = 0; x < cols; ++x) seed(x, 0);
    for (int32_t x = 0; x < cols; ++x) seed(x, rows - 1);
    for (int32_t y = 0; y < rows; ++y) seed(0, y);
    for (int32_t y = 0; y < rows; ++y) seed(cols - 1, y);
    // Here 1 is original foreground and 0 an enclosed hole; both are written as 1, and every
    // flooded label as 0.
    for (size_t i = 0; i < n; ++i) mask[i] = labels[i] < 2 ? 1 : 0;
    return 0;
}

void ZvMakeStructuringElement(uint8_t* element, int32_t cols, int32_t rows, int32_t type) {
    // Both sides must be at least 2, which also keeps the half height used as a divisor below from
    // being zero. Otherwise element is left unchanged.
    if (element == nullptr || cols <= 1 || rows <= 1 || type < 0 || type > 2) return;
    const size_t c = static_cast<size_t>(cols);
    const size_t n = static_cast<size_t>(rows) * c;
    if (type == 0) {
        std::memset(element, 1, n);
        return;
    }
    if (type == 1) {
        std::memset(element, 0, n);
        // The cross runs through column cols / 2 and row rows / 2; for even sizes that is the
        // later of the two middle lines.
        for (int32_t r = 0; r < rows; ++r) element[static_cast<size_t>(r) * c + c / 2] = 1;
        std::memset(element + static_cast<size_t>(rows / 2) * c, 1, c);
        return;
    }
    const int32_t a = cols / 2;
    const int32_t b = rows / 2;
    const float b2 = static_cast<float>(static_cast<int64_t>(b) * b);
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t i = r - b;
        // Half width of an ellipse at this row. For 5 x 5 the rows get 1, 3, 5, 3 and 1 cells. The
        // distance from the middle row is at most b, so the root's argument is not negative.
        const float t = std::sqrt((b2 - static_cast<float>(static_cast<int64_t>(i) * i)) / b2);
        const int32_t s = static_cast<int32_t>(t * static_cast<float>(a));
        const int32_t from = std::max(a - s, 0);
        // With an even width the right end would fall one cell outside, so it is clipped.
        const int32_t to = std::min(a + s + 1, cols);
        uint8_t* row = element + static_cast<size_t>(r) * c;
        for (int32_t x = 0; x < cols; ++x) row[x] = (x >= from && x < to) ? 1 : 0;
    }
}

int32_t ZvDilateRect(const uint8_t* src, int32_t rows, int32_t cols, int32_t ignored, int32_t winWidth,
                     int32_t winHeight, uint8_t* dst) {
    // The window is anchored at half its size: a width of 4 reaches two pixels to the left and one
    // to the right.
    return Morph<true>(src, rows, cols, winWidth, winHeight, winWidth / 2, winHeight / 2, dst);
}

int32_t ZvErodeRect(const uint8_t* src, int32_t rows, int32_t cols, int32_t ignored, int32_t winWidth,
                    int32_t winHeight, uint8_t* dst) {
    // Mirrored borders mean that the image edge by itself does not wear foreground away.
    return Morph<false>(src, rows, cols, winWidth, winHeight, winWidth / 2, winHeight / 2, dst);
}

void ZvRunningMaxRow(const uint8_t* src, int32_t length, int32_t window, uint8_t* dst) {
    // The source row must already be extended by window - 1 elements; no mirroring is done here.
    RunRow<true>(src, length, window, dst);
}

void ZvRunningMinRow(const uint8_t* src, int32_t length, int32_t window, uint8_t* dst) {
    RunRow<false>(src, length, window, dst);
}

void ZvRunningMaxColumn(const uint8_t* const* windowRows, int32_t rowLength, int32_t window, uint8_t* dst,
                        uint8_t* extreme, int32_t* countdown) {
    // The extreme and countdown arrays need rowLength entries each and belong to one downward
    // pass.
    RunColumn<true>(windowRows, rowLength, window, dst, extreme, countdown);
}

void ZvRunningMinColumn(const uint8_t* const* windowRows, int32_t rowLength, int32_t window, uint8_t* dst,
                        uint8_t* extreme, int32_t* countdown) {
    RunColumn<false>(windowRows, rowLength, window, dst, extreme, countdown);
}

}  // extern "C"

namespace zvq {

int32_t WindowExtreme(bool max, const uint8_t* src, int32_t rows, int32_t cols, int32_t winW, int32_t winH,
                      int32_t offX, int32_t offY, uint8_t* dst) {
    // Turns the runtime choice into the compile-time one and lets the caller place the window
    // freely.
    return max ? Morph<true>(src, rows, cols, winW, winH, offX, offY, dst)
               : Morph<false>(src, rows, cols, winW, winH, offX, offY, dst);
}

int32_t CloseValidMask(uint8_t* valid, int32_t rows, int32_t cols) {
    if (valid == nullptr || rows < 1 || cols < 1) return -1;
    Scratch<uint8_t> closed(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    if (!closed) return -2;
    // Taking the larger of each pixel and its upper and left neighbours closes gaps one pixel
    // wide. A separate buffer is needed because the morphology cannot run in place.
    if (WindowExtreme(true, valid, rows, cols, 2, 2, 1, 1, closed.get()) != 0) return -2;
    // The wider minimum then enlarges what is left: away from the edges, a 2 x 2 hole shrinks to
    // one pixel in the first step and ends as a 5 x 5 hole. valid is written only here, so a
    // failure leaves it unchanged.
    return WindowExtreme(false, closed.get(), rows, cols, 5, 5, 2, 2, valid);
}

}  // namespace zvq
