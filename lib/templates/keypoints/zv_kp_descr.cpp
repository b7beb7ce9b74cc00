#include "templates/keypoints/zv_kp_descr.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_simd.h"
#include "core/zv_state.h"
#include "templates/keypoints/zv_kp_grad.h"
#include "templates/keypoints/zv_kp_orient.h"
#include "toolkit/zv_median.h"
#include "toolkit/zv_scratch.h"

#if ZV_WIDE
#include <immintrin.h>
#endif

namespace {

constexpr int32_t kCells = 4;             // descriptor cells per side the bit rules read
constexpr int32_t kBins = 8;              // orientation bins per cell
constexpr int32_t kHist = kCells * kCells * kBins;
constexpr int32_t kHalfCells = 8;         // cells 0..7 form the first half
constexpr float kTwoPi = 6.2831855f;
constexpr float kBinsPerRadian = 1.2732395f;  // 8 / 2pi
constexpr uint8_t kSmallSmoothMode = 16;
constexpr int32_t kPatternPoints = 45;
constexpr int32_t kPatternLevel = 4;      // Gaussian level the pattern samples

inline float* RowF(const ST_Image* img, int32_t r) {
    return reinterpret_cast<float*>(img->imageData + static_cast<size_t>(r) * static_cast<size_t>(img->widthStep));
}

// floor() of a float known to be far inside the int range, without a call.
[[maybe_unused]] inline int32_t FloorInt(float v) {
    const auto i = static_cast<int32_t>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
}

// The bit rules set each bit from an unpredictable comparison: they
// gather a cell pair's sixteen bits without branches and store them once.
inline uint32_t Bit(bool on, int32_t at) { return static_cast<uint32_t>(on) << at; }

// Bits base + 16 k + 2 o (first half's cell k) and base + 16 k + 2 o + 1
// (second half's cell k + 8), o = 0..7, from the two cells' comparisons.
template <class Top, class Bottom>
inline void SetPairedBits(ST_Feature* f, int32_t base, int32_t k, Top top, Bottom bottom) {
    uint32_t w = 0;
    for (int32_t o = 0; o < kBins; ++o) w |= Bit(top(o), 2 * o) | Bit(bottom(o), 2 * o + 1);
    const int32_t at = base + 16 * k;
    f->descr[at >> 5] |= w << (at & 31);
}

// Predecessor of a cell within its half; the first cell of a half wraps to
// the last.
inline int32_t Prev(int32_t m) { return (m == 0 || m == kHalfCells) ? m + kHalfCells - 1 : m - 1; }

// Part A of every rule: each cell of a half against its half's mean bin.
void HalfMeanBits(const float* H, ST_Feature* f, float e) {
    float top[kBins], bot[kBins];
    for (int32_t o = 0; o < kBins; ++o) {
        float st = 0.0f, sb = 0.0f;
        for (int32_t m = 0; m < kHalfCells; ++m) {
            st += H[m * kBins + o];
            sb += H[(m + kHalfCells) * kBins + o];
        }
        top[o] = st * 0.125f;
        bot[o] = sb * 0.125f;
    }
    for (int32_t k = 0; k < kHalfCells; ++k)
        SetPairedBits(
            f, 0, k, [&](int32_t o) { return H[k * kBins + o] >= top[o] - e; },
            [&](int32_t o) { return H[(k + kHalfCells) * kBins + o] >= bot[o] - e; });
}

bool RuleArgsOk(const float* hist, ST_Feature* feat) {
    if (hist == nullptr || feat == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvHistToDescr...(hist == NULL) || (feat == NULL)\n");
        return false;
    }
    std::memset(feat->descr, 0, sizeof(feat->descr));
    return true;
}

void ApplyVariant(const float* H, ST_Feature* f) {
    const uint8_t v = gSensorInfor.descriptorVariant;
    if (v == 0)
        ZvHistToDescr(H, f);
    else if (v == 1)
        ZvHistToDescrMedian(H, f);
    else
        ZvHistToDescrCellMean(H, f);
}

// Geometry of one histogram form.
struct HistForm {
    int32_t side;   // cells per side of the accumulated grid
    int32_t R;      // window radius in pixels
    float A;        // pixels per cell
    float h0;       // grid offset of the keypoint
};

// Widest window row: 2 x 18 + 1 samples, padded to whole vectors.
constexpr int32_t kMaxSpan = 37;
constexpr int32_t kSpanPad = 40;
static_assert(kSpanPad >= kMaxSpan && kSpanPad % 8 == 0, "whole vectors cover the widest row");

// Spatial weights: weight(ady, adx) = table[ady * stride + adx].
struct WeightTable {
    const float* table;
    int32_t stride;
};

// The same weights laid out per window row, once per call and interval:
// row ady holds the weights of samples k = 0 .. 2R (dx = k - R), then zeros.
constexpr int32_t kMaxRows = kMaxSpan / 2 + 1;
struct WeightRows {
    float w[kMaxRows][kSpanPad];
};

void ExpandWeights(WeightTable t, int32_t R, WeightRows* rows) {
    for (int32_t ady = 0; ady <= R; ++ady)
        for (int32_t k = 0; k < kSpanPad; ++k) {
            const int32_t dx = k - R;
            rows->w[ady][k] = k <= 2 * R ? t.table[ady * t.stride + (dx < 0 ? -dx : dx)] : 0.0f;
        }
}

// One keypoint's window and rotation, fixed before the rows are visited.
struct Window {
    const ST_Image* img;  // Gaussian level the gradients come from
    ST_Image* O;          // orientation cache
    ST_Image* M;          // magnitude cache
    int32_t r, c;         // keypoint position in its octave
    float theta;
    float ca, sa;         // cos and sin of theta over the cell size
    float xca[kSpanPad];  // dx * ca and dx * sa of each column, as running sums
    float xsa[kSpanPad];
};

// What one window row contributes: for sample k the in-grid flag, the grid
// cell (r0, c0), the two orientation bins and the eight products
// w * ar * bc * (1 - fo) and w * ar * bc * fo in (rr, cc, bin) order. The
// vector paths keep the four cell weights w * ar * bc (cell q of sample k at
// wab[q][k]) and the two bin shares 1 - fo and fo side by side
// (share[2k], share[2k + 1]); the scatter forms the products.
struct RowSamples {
    int32_t o0[kSpanPad], o1[kSpanPad];
#if ZV_SIMD
    int32_t first, last;     // the first and last counted sample
    int32_t base[kSpanPad];  // float offset of cell (r0, c0) in the padded grid of the scatter
    float wab[4][kSpanPad];
    float share[2 * kSpanPad];
    bool finite;  // every w of the row is finite (see RowScatterBlocks)
#else
    int32_t in[kSpanPad];
    float rb[kSpanPad], cb[kSpanPad];
    float og[kSpanPad], mg[kSpanPad];
    const float* wt;  // the row's spatial weights
    int32_t r0[kSpanPad], c0[kSpanPad];
    float v[8][kSpanPad];
#endif
};


// Gradient of one counted sample, computed once into the caches.
inline void SampleGradient(const Window& win, int32_t y, int32_t x, float* orow, float* mrow, float* og, float* mg) {
    float* o = orow + x;
    float* m = mrow + x;
    if (*o == 0.0f && *m == 0.0f) ZvCalcGradMagOri(win.img, y, x, m, o);
    *og = *o;
    *mg = *m;
}

#if ZV_SIMD
// Gradients of eight samples of row y starting at column x0 (lanes that do
// not count read zeros): read from the caches at once, the missing ones
// computed at once, when the eight lie inside the row.
ZV_VEC_INLINE void LaneGradients(const Window& win, int32_t y, int32_t x0, zvsimd::I8 in, float* orow, float* mrow,
                                 zvsimd::F8* og, zvsimd::F8* mg) {
    using namespace zvsimd;
    const F8 zero = Splat(0.0f);
    const int32_t w = win.img->width;
    if (x0 >= 1 && x0 + 8 <= w - 1) {
        F8 o = Load<F8>(orow + x0), m = Load<F8>(mrow + x0);
        const I8 need = in & (o == zero) & (m == zero);
        if (zvkp::LaneBits(need) != 0) {
            if (gSensorInfor.descriptorVariant < 2) {
                zvkp::FillGradCache8(win.img, y, x0, need, mrow, orow, &m, &o);
            } else {
                for (int32_t l = 0; l < 8; ++l) {
                    if (need[l] == 0) continue;
                    // Vector lanes have no address: through plain floats.
                    float ol = o[l], ml = m[l];
                    SampleGradient(win, y, x0 + l, orow, mrow, &ol, &ml);
                    o[l] = ol;
                    m[l] = ml;
                }
            }
        }
        *og = in != 0 ? o : zero;
        *mg = in != 0 ? m : zero;
        return;
    }
    F8 o = zero, m = zero;
    for (int32_t l = 0; l < 8; ++l) {
        if (in[l] == 0) continue;
        float ol = 0.0f, ml = 0.0f;
        SampleGradient(win, y, x0 + l, orow, mrow, &ol, &ml);
        o[l] = ol;
        m[l] = ml;
    }
    *og = o;
    *mg = m;
}

// One window row: the grid position of every sample and whether it counts,
// then for the vectors holding counted samples their gradients, bins,
// fractions, cell offsets and cell weights (each sample's own arithmetic
// unchanged). The counted samples of a row are one run (the positions are
// monotone in the column); false when the row has none.
ZV_VEC_INLINE bool RowSamplesOf(const Window& win, const HistForm& g, const WeightRows& wt, int32_t dy, int32_t y,
                                float yca, float ysa, RowSamples& s) {
    using namespace zvsimd;
    const int32_t span = 2 * g.R + 1;
    const int32_t w = win.img->width;
    const F8 vyca = Splat(yca), vysa = Splat(ysa), h0 = Splat(g.h0), lo = Splat(-1.0f),
             hi = Splat(static_cast<float>(g.side));
    const F8 zero = Splat(0.0f), one = Splat(1.0f), twoPi = Splat(kTwoPi), theta = Splat(win.theta),
             perRad = Splat(kBinsPerRadian);
    const I8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const int32_t x0 = win.c - g.R;
    float* orow = RowF(win.O, y);
    float* mrow = RowF(win.M, y);
    const float* wrow = wt.w[dy < 0 ? -dy : dy];
    // floor() of values known to lie inside the int range (others were zeroed).
    auto floorI = [](F8 v) {
        const I8 i = __builtin_convertvector(v, I8);
        return i + static_cast<I8>(__builtin_convertvector(i, F8) > v);
    };
    uint64_t counted = 0;  // bit k: sample k counts
    I8 wild = {};          // lanes whose w is infinite or NaN
    for (int32_t k = 0; k < span; k += 8) {
        const F8 rbAll = vyca + Load<F8>(win.xsa + k) + h0;
        const F8 cbAll = Load<F8>(win.xca + k) - vysa + h0;
        const I8 x = lane + (x0 + k);
        const I8 in = (rbAll > lo) & (rbAll < hi) & (cbAll > lo) & (cbAll < hi) & (x > 0) & (x < w - 1) &
                      (lane + k < span);
        const uint32_t bits = zvkp::LaneBits(in);
        if (bits == 0) continue;
        counted |= static_cast<uint64_t>(bits) << k;
        F8 og, mg;
        LaneGradients(win, y, x0 + k, in, orow, mrow, &og, &mg);
        // A sample that does not count (next to the run, in the same
        // vector) gets weight 0 (its gradient reads as 0) and a valid cell,
        // so the scatter may walk the whole run without testing samples.
        F8 phi = og - theta;
        phi = in != 0 ? phi : zero;
        // The wrap runs lane by lane exactly as often as for that sample
        // alone. One step up and then one down is all almost every lane
        // needs; a lane that needs more is still outside [0, 2 pi) and the
        // loops finish it with the scalar order of steps (a step down never
        // takes a lane below zero, so no step up follows one).
        phi = phi < zero ? phi + twoPi : phi;
        phi = phi >= twoPi ? phi - twoPi : phi;
        if (zvkp::LaneBits((phi < zero) | (phi >= twoPi)) != 0) {
            for (auto low = phi < zero; !NoneSet(low); low = phi < zero) phi = low ? phi + twoPi : phi;
            for (auto high = phi >= twoPi; !NoneSet(high); high = phi >= twoPi) phi = high ? phi - twoPi : phi;
        }
        const F8 wgt = mg * Load<F8>(wrow + k);
        wild |= ~(Abs(wgt) < Splat(__builtin_inff()));
        const F8 ob = phi * perRad;
        const F8 rb = in != 0 ? rbAll : zero;
        const F8 cb = in != 0 ? cbAll : zero;
        const I8 r0 = floorI(rb), c0 = floorI(cb), obin = floorI(ob);
        const F8 fr = rb - __builtin_convertvector(r0, F8);
        const F8 fc = cb - __builtin_convertvector(c0, F8);
        const F8 fo = ob - __builtin_convertvector(obin, F8);
        Store(s.base + k, ((r0 + 1) * (g.side + 2) + c0 + 1) * kBins);
        Store(s.o0 + k, obin & 7);
        Store(s.o1 + k, (obin + 1) & 7);
        const F8 ar[2] = {one - fr, fr};
        const F8 bc[2] = {one - fc, fc};
        for (int32_t rr = 0; rr <= 1; ++rr)
            for (int32_t cc = 0; cc <= 1; ++cc) Store(s.wab[rr * 2 + cc] + k, wgt * ar[rr] * bc[cc]);
        const F8 fo0 = one - fo;
        Store(s.share + 2 * k, __builtin_shufflevector(fo0, fo, 0, 8, 1, 9, 2, 10, 3, 11));
        Store(s.share + 2 * k + 8, __builtin_shufflevector(fo0, fo, 4, 12, 5, 13, 6, 14, 7, 15));
    }
    if (counted == 0) return false;
    s.first = std::countr_zero(counted);
    s.last = 63 - std::countl_zero(counted);
    s.finite = NoneSet(wild);
    return true;
}
#else
// The grid position of every sample of the row and whether it counts;
// false when no sample of the row does.
ZV_VEC_INLINE bool RowPositions(const Window& win, const HistForm& g, float yca, float ysa, RowSamples& s) {
    const int32_t span = 2 * g.R + 1;
    const auto side = static_cast<float>(g.side);
    const int32_t w = win.img->width;
    bool any = false;
    for (int32_t k = 0; k < span; ++k) {
        const float rb = yca + win.xsa[k] + g.h0;
        const float cb = win.xca[k] - ysa + g.h0;
        const int32_t x = win.c - g.R + k;
        s.rb[k] = rb;
        s.cb[k] = cb;
        s.in[k] = (rb > -1.0f && rb < side && cb > -1.0f && cb < side && x > 0 && x < w - 1) ? -1 : 0;
        any = any || s.in[k] != 0;
    }
    return any;
}

// Gradients of the counted samples and their spatial weights; samples that
// do not count read zeros.
ZV_VEC_INLINE void RowGradients(const Window& win, const HistForm& g, const WeightRows& wt, int32_t dy, int32_t y,
                                RowSamples& s) {
    const int32_t span = 2 * g.R + 1;
    float* orow = RowF(win.O, y);
    float* mrow = RowF(win.M, y);
    s.wt = wt.w[dy < 0 ? -dy : dy];
    for (int32_t l = 0; l < span; ++l) {
        if (s.in[l] == 0) {
            s.og[l] = 0.0f;
            s.mg[l] = 0.0f;
        } else {
            SampleGradient(win, y, win.c - g.R + l, orow, mrow, &s.og[l], &s.mg[l]);
        }
    }
}

// Bins, fractions and the eight products of every sample of the row.
ZV_VEC_INLINE void RowProducts(const Window& win, const HistForm& g, RowSamples& s) {
    const int32_t span = 2 * g.R + 1;
    for (int32_t k = 0; k < span; ++k) {
        if (s.in[k] == 0) continue;
        float phi = s.og[k] - win.theta;
        while (phi < 0.0f) phi += kTwoPi;
        while (phi >= kTwoPi) phi -= kTwoPi;
        const float w = s.mg[k] * s.wt[k];
        const float ob = phi * kBinsPerRadian;
        const int32_t r0 = FloorInt(s.rb[k]), c0 = FloorInt(s.cb[k]), obin = FloorInt(ob);
        const float fr = s.rb[k] - static_cast<float>(r0), fc = s.cb[k] - static_cast<float>(c0),
                    fo = ob - static_cast<float>(obin);
        s.r0[k] = r0;
        s.c0[k] = c0;
        s.o0[k] = obin & 7;
        s.o1[k] = (obin + 1) & 7;
        for (int32_t rr = 0; rr <= 1; ++rr)
            for (int32_t cc = 0; cc <= 1; ++cc) {
                const float wab = w * (rr == 0 ? 1.0f - fr : fr) * (cc == 0 ? 1.0f - fc : fc);
                s.v[(rr * 2 + cc) * 2][k] = wab * (1.0f - fo);
                s.v[(rr * 2 + cc) * 2 + 1][k] = wab * fo;
            }
    }
}

// Adds the row's products into the histogram, sample after sample, so that
// every bin sums its terms in the order of the samples.
void RowScatter(const HistForm& g, const RowSamples& s, float* H) {
    const int32_t span = 2 * g.R + 1;
    for (int32_t k = 0; k < span; ++k) {
        if (s.in[k] == 0) continue;
        const int32_t r0 = s.r0[k], c0 = s.c0[k], o0 = s.o0[k], o1 = s.o1[k];
        for (int32_t rr = 0; rr <= 1; ++rr) {
            const int32_t row = r0 + rr;
            if (row < 0 || row >= g.side) continue;
            for (int32_t cc = 0; cc <= 1; ++cc) {
                const int32_t col = c0 + cc;
                if (col < 0 || col >= g.side) continue;
                float* cell = H + (row * g.side + col) * kBins;
                cell[o0] += s.v[(rr * 2 + cc) * 2][k];
                cell[o1] += s.v[(rr * 2 + cc) * 2 + 1][k];
            }
        }
    }
}
#endif

#if ZV_SIMD
// The vector form of the scatter works on a grid with a ring of spare cells
// (so no corner needs a bounds test) and keeps the 2 x 2 cells of the
// current sample in registers while the samples stay in them. A cell takes
// a vector with the sample's two products in their bins and +0.0 elsewhere:
// a bin is never -0.0 (it starts at +0.0, and a sum of non-zero terms is
// never -0.0), so adding +0.0 (or -0.0) leaves it bit for bit as it was,
// and every bin still sums its own terms in sample order.
//
// That vector is the cell weight times a vector holding the two shares in
// the two bins and +0.0 elsewhere: its two lanes are exactly the products
// (the same two operands), the others +0.0 or -0.0 while the weight is
// finite. A row with an infinite or NaN weight (only a wild weight table or
// image makes one) clears the other lanes explicitly instead.
constexpr int32_t kMaxSide = 5;
constexpr int32_t kPadSide = kMaxSide + 2;

struct CellBlock {
    int32_t base = -1;  // float offset of the block's first cell in the padded grid
    // cells (rr, cc) = (0, 0), (0, 1), (1, 0), (1, 1)
    zvsimd::F8 c[4] = {};
};

// Stores the cells of the block (none before the first sample).
ZV_VEC_INLINE void BlockFlush(const CellBlock& b, float* P, int32_t down) {
    if (b.base < 0) return;
    zvsimd::Store(P + b.base, b.c[0]);
    zvsimd::Store(P + b.base + kBins, b.c[1]);
    zvsimd::Store(P + b.base + down, b.c[2]);
    zvsimd::Store(P + b.base + down + kBins, b.c[3]);
}

// Stores the cells held and loads those at `base`.
ZV_VEC_INLINE void MoveBlock(CellBlock& b, float* P, int32_t down, int32_t base) {
    using zvsimd::F8;
    using zvsimd::Load;
    BlockFlush(b, P, down);
    b.base = base;
    b.c[0] = Load<F8>(P + base);
    b.c[1] = Load<F8>(P + base + kBins);
    b.c[2] = Load<F8>(P + base + down);
    b.c[3] = Load<F8>(P + base + down + kBins);
}

// A row's scatter as Scatter<true> when every weight of the row is finite,
// else as Scatter<false>.
template <template <bool> class Scatter>
ZV_VEC_INLINE void ScatterRow(const RowSamples& s, float* P, int32_t pside, CellBlock& b) {
    if (s.finite)
        Scatter<true>::Run(s, P, pside, b);
    else
        Scatter<false>::Run(s, P, pside, b);
}

template <bool kFinite>
struct BlockScatter {
    static void Run(const RowSamples& s, float* P, int32_t pside, CellBlock& b);
};

template <bool kFinite>
void BlockScatter<kFinite>::Run(const RowSamples& s, float* P, int32_t pside, CellBlock& b) {
    using namespace zvsimd;
    const int32_t down = pside * kBins;
    const I8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    CellBlock cb = b;  // held in registers through the row
    for (int32_t k = s.first; k <= s.last; ++k) {
        const int32_t base = s.base[k];
        if (base != cb.base) MoveBlock(cb, P, down, base);
        const I8 m0 = lane == s.o0[k];
        const I8 m1 = lane == s.o1[k];
        const F8 pat = reinterpret_cast<F8>((m0 & std::bit_cast<int32_t>(s.share[2 * k])) |
                                            (m1 & std::bit_cast<int32_t>(s.share[2 * k + 1])));
        auto term = [&](int32_t q) {
            const F8 t = Splat(s.wab[q][k]) * pat;
            return kFinite ? t : reinterpret_cast<F8>(reinterpret_cast<I8>(t) & (m0 | m1));
        };
        cb.c[0] = cb.c[0] + term(0);
        cb.c[1] = cb.c[1] + term(1);
        cb.c[2] = cb.c[2] + term(2);
        cb.c[3] = cb.c[3] + term(3);
    }
    b = cb;
}

#if ZV_WIDE
// Lane picks that put a sample's two shares into bins o0 and o0 + 1 (mod 8)
// and the +0.0 of lane 2 everywhere else, one row per o0.
alignas(32) constexpr int32_t kPairPick[kBins][kBins] = {
    {0, 1, 2, 2, 2, 2, 2, 2}, {2, 0, 1, 2, 2, 2, 2, 2}, {2, 2, 0, 1, 2, 2, 2, 2}, {2, 2, 2, 0, 1, 2, 2, 2},
    {2, 2, 2, 2, 0, 1, 2, 2}, {2, 2, 2, 2, 2, 0, 1, 2}, {2, 2, 2, 2, 2, 2, 0, 1}, {1, 2, 2, 2, 2, 2, 2, 0},
};

// A cell's term: its weight times the shares' vector (lanes other than the
// two picked ones cleared when the weight may not be finite).
template <bool kFinite>
ZV_WIDE_TARGET ZV_VEC_INLINE zvsimd::F8 CellTerm(const float* wab, zvsimd::F8 pat, __m256i pick) {
    const zvsimd::F8 t = reinterpret_cast<zvsimd::F8>(_mm256_broadcast_ss(wab)) * pat;
    if constexpr (kFinite) return t;
    const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(2), pick);
    return reinterpret_cast<zvsimd::F8>(reinterpret_cast<__m256i>(t) & keep);
}

// The same scatter with the shares' vector made by one lane permute of the
// sample's two shares (loaded as a pair, the lanes above them zero).
template <bool kFinite>
struct BlockScatterWide {
    ZV_WIDE_TARGET static void Run(const RowSamples& s, float* P, int32_t pside, CellBlock& b);
};

template <bool kFinite>
ZV_WIDE_TARGET void BlockScatterWide<kFinite>::Run(const RowSamples& s, float* P, int32_t pside, CellBlock& b) {
    using namespace zvsimd;
    const int32_t down = pside * kBins;
    CellBlock cb = b;  // held in registers through the row
    for (int32_t k = s.first; k <= s.last; ++k) {
        const int32_t base = s.base[k];
        if (base != cb.base) MoveBlock(cb, P, down, base);
        const __m256i pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairPick[s.o0[k]]));
        const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.share + 2 * k));
        const F8 pat =
            reinterpret_cast<F8>(_mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_castsi128_ps(two)), pick));
        cb.c[0] = cb.c[0] + CellTerm<kFinite>(s.wab[0] + k, pat, pick);
        cb.c[1] = cb.c[1] + CellTerm<kFinite>(s.wab[1] + k, pat, pick);
        cb.c[2] = cb.c[2] + CellTerm<kFinite>(s.wab[2] + k, pat, pick);
        cb.c[3] = cb.c[3] + CellTerm<kFinite>(s.wab[3] + k, pat, pick);
    }
    b = cb;
}

#endif
#endif

// Accumulates the rotated-grid histogram of one keypoint into H (side x side
// x 8, cleared by the caller). Per row, the grid positions and products of
// all samples are formed first (a vector of samples at a time: each sample's
// own arithmetic is unchanged), then added in sample order.
template <bool kWide>
ZV_VEC_INLINE void AccumulateBody(Window& win, const HistForm& g, const WeightRows& wt, float* H) {
    RowSamples s;
    const auto start = static_cast<float>(-(g.R + 1));
    const int32_t span = 2 * g.R + 1;
    {
        float xca = start * win.ca, xsa = start * win.sa;
        for (int32_t k = 0; k < span; ++k) {
            xca += win.ca;
            xsa += win.sa;
            win.xca[k] = xca;
            win.xsa[k] = xsa;
        }
        for (int32_t k = span; k < kSpanPad; ++k) win.xca[k] = win.xsa[k] = 0.0f;
    }
#if ZV_SIMD
    const int32_t pside = g.side + 2;
    float P[kPadSide * kPadSide * kBins];
    std::memset(P, 0, sizeof(float) * static_cast<size_t>(pside * pside * kBins));
    CellBlock block;
#endif
    // dy * ca and dy * sa as running sums from -(R + 1).
    float yca = start * win.ca, ysa = start * win.sa;
    for (int32_t dy = -g.R; dy <= g.R; ++dy) {
        yca += win.ca;
        ysa += win.sa;
        const int32_t y = win.r + dy;
        if (y <= 0 || y >= win.img->height - 1) continue;  // no sample of this row counts
#if ZV_SIMD
        if (!RowSamplesOf(win, g, wt, dy, y, yca, ysa, s)) continue;
#if ZV_WIDE
        if constexpr (kWide)
            ScatterRow<BlockScatterWide>(s, P, pside, block);
        else
#endif
            ScatterRow<BlockScatter>(s, P, pside, block);
#else
        if (!RowPositions(win, g, yca, ysa, s)) continue;
        RowGradients(win, g, wt, dy, y, s);
        RowProducts(win, g, s);
        RowScatter(g, s, H);
#endif
    }
#if ZV_SIMD
    BlockFlush(block, P, pside * kBins);
    for (int32_t r = 0; r < g.side; ++r)
        std::memcpy(H + r * g.side * kBins, P + ((r + 1) * pside + 1) * kBins,
                    sizeof(float) * static_cast<size_t>(g.side * kBins));
#endif
}

#if ZV_WIDE
ZV_WIDE_TARGET void AccumulateWide(Window& win, const HistForm& g, const WeightRows& wt, float* H) {
    AccumulateBody<true>(win, g, wt, H);
}
#endif

void Accumulate(const ST_KeyPoint* feat, ST_Image*** gaussPyr, ST_Image*** dogPyr, const HistForm& g, const WeightRows& wt,
                float* H) {
    const ST_DetectionData* dd = feat->ddata;
    Window win;
    win.img = gaussPyr[dd->octv][dd->intv];
    win.O = dogPyr[dd->octv][dd->intv - 1];
    win.M = dogPyr[dd->octv][dd->intv + 2];
    win.r = dd->r;
    win.c = dd->c;
    win.theta = feat->ori;
    const float c = std::cos(win.theta);
    float s = std::sqrt(1.0f - c * c);
    if (win.theta < 0.0f) s = -s;
    win.ca = c / g.A;
    win.sa = s / g.A;
#if ZV_WIDE
    if (zvsimd::Wide()) {
        AccumulateWide(win, g, wt, H);
        return;
    }
#endif
    AccumulateBody<false>(win, g, wt, H);
}

// Everything the histogram forms read must exist for the keypoint.
bool KeyPointOk(const ST_KeyPoint* feat, ST_Image*** gaussPyr, ST_Image*** dogPyr) {
    if (feat == nullptr || feat->ddata == nullptr) return false;
    const ST_DetectionData* dd = feat->ddata;
    if (dd->intv < 1 || dd->intv > 3 || dd->octv < 0) return false;
    const ST_Image* img = gaussPyr[dd->octv] != nullptr ? gaussPyr[dd->octv][dd->intv] : nullptr;
    if (img == nullptr || dogPyr[dd->octv] == nullptr) return false;
    const ST_Image* o = dogPyr[dd->octv][dd->intv - 1];
    const ST_Image* m = dogPyr[dd->octv][dd->intv + 2];
    return o != nullptr && m != nullptr && o->width == img->width && o->height == img->height &&
           m->width == img->width && m->height == img->height;
}

// Writes position and orientation, releases the detection record.
void Finish(ST_KeyPoint* feat, ST_Feature* out) {
    out->x = feat->x;
    out->y = feat->y;
    out->ori = feat->ori;
    ZvSafeFree(feat->ddata);
    feat->ddata = nullptr;
}

template <bool kPooled>
void ComputeHistDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr, ST_Image*** dogPyr, int32_t d,
                            int32_t n) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvComputeDescriptors...enter\n");
    // The bit rules are written for 4 x 4 cells of 8 bins.
    if (features == nullptr || out == nullptr || gaussPyr == nullptr || dogPyr == nullptr || d != kCells ||
        n != kBins) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)\n");
        return;
    }
    const int32_t side = kPooled ? d + 1 : d;
    const int32_t histFloats = side * side * n;
    auto* H = zvt::TakeBlock<float>(static_cast<size_t>(histFloats));
    if (H == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvComputeDescriptors...hist == NULL\n");
        return;
    }
    const bool small = gSensorInfor.smoothMode == kSmallSmoothMode;
    const float(*tables)[16][16] = gZvDescrWeightOverride != nullptr ? gZvDescrWeightOverride : kZvDescrWeight;
    WeightRows rows[3];
    bool expanded[3] = {};
    const int32_t total = features->total;
    for (int32_t i = 0; i < total; ++i) {
        auto* feat = reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(features, i));
        std::memset(H, 0, sizeof(float) * static_cast<size_t>(histFloats));
        std::memset(out[i].descr, 0, sizeof(out[i].descr));
        if (!KeyPointOk(feat, gaussPyr, dogPyr)) {
            // A keypoint without a usable detection record has no neighbourhood.
            if (feat != nullptr) Finish(feat, &out[i]);
            continue;
        }
        const ST_DetectionData* dd = feat->ddata;
        HistForm g;
        g.side = side;
        g.h0 = static_cast<float>(side) / 2.0f - 0.5f;
        g.R = kPooled ? 18 : (small ? 12 : 15);
        WeightRows& wt = rows[dd->intv - 1];
        if (!expanded[dd->intv - 1]) {
            ExpandWeights(kPooled ? WeightTable{kZvDescrWeightPooled[dd->intv - 1], 19}
                                  : WeightTable{&tables[dd->intv - 1][0][0], 16},
                          g.R, &wt);
            expanded[dd->intv - 1] = true;
        }
        if (kPooled) {
            g.A = 3.0f * dd->scl;
            Accumulate(feat, gaussPyr, dogPyr, g, wt, H);
            float P[kHist];
            for (int32_t r = 0; r < kCells; ++r)
                for (int32_t c = 0; c < kCells; ++c)
                    for (int32_t o = 0; o < kBins; ++o)
                        P[(r * kCells + c) * kBins + o] =
                            0.25f * (H[(r * side + c) * kBins + o] + H[(r * side + c + 1) * kBins + o] +
                                     H[((r + 1) * side + c) * kBins + o] + H[((r + 1) * side + c + 1) * kBins + o]);
            ApplyVariant(P, &out[i]);
        } else {
            g.A = small ? 4.5f : 3.0f * dd->scl;
            Accumulate(feat, gaussPyr, dogPyr, g, wt, H);
            ApplyVariant(H, &out[i]);
        }
        Finish(feat, &out[i]);
    }
    ZvSafeFree(H);
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvComputeDescriptors...leave\n");
}

}  // namespace

extern "C" {

const float (*gZvDescrWeightOverride)[16][16] = nullptr;

const uint8_t kZvPatternPairs[256][2] = {
    {0, 5}, {0, 15}, {0, 20}, {0, 29}, {0, 31}, {0, 33}, {0, 34}, {0, 35},
    {0, 36}, {0, 37}, {0, 39}, {0, 41}, {1, 4}, {1, 5}, {1, 6}, {1, 9},
    {1, 13}, {1, 14}, {1, 21}, {1, 22}, {1, 31}, {1, 34}, {1, 35}, {1, 36},
    {1, 39}, {2, 3}, {2, 7}, {2, 8}, {2, 21}, {2, 30}, {2, 40}, {3, 7},
    {3, 8}, {3, 30}, {3, 40}, {4, 6}, {4, 9}, {4, 13}, {4, 14}, {4, 20},
    {4, 21}, {4, 22}, {4, 31}, {4, 34}, {4, 35}, {4, 36}, {4, 39}, {5, 9},
    {5, 13}, {5, 22}, {5, 29}, {5, 31}, {5, 34}, {5, 35}, {5, 36}, {5, 39},
    {5, 41}, {6, 9}, {6, 13}, {6, 14}, {6, 15}, {6, 21}, {6, 22}, {6, 31},
    {6, 34}, {6, 35}, {6, 36}, {6, 39}, {7, 8}, {7, 14}, {7, 30}, {7, 40},
    {8, 14}, {8, 30}, {8, 40}, {9, 13}, {9, 14}, {9, 15}, {9, 21}, {9, 22},
    {9, 31}, {9, 34}, {9, 35}, {9, 36}, {9, 39}, {10, 27}, {11, 24}, {11, 27},
    {11, 28}, {11, 42}, {11, 43}, {12, 16}, {12, 19}, {12, 20}, {12, 23}, {12, 25},
    {12, 26}, {12, 27}, {12, 31}, {12, 32}, {12, 33}, {12, 37}, {12, 38}, {12, 39},
    {12, 44}, {13, 21}, {13, 22}, {13, 34}, {13, 35}, {13, 36}, {13, 39}, {14, 21},
    {14, 22}, {14, 34}, {14, 35}, {14, 36}, {14, 40}, {15, 20}, {15, 23}, {15, 25},
    {15, 26}, {15, 29}, {15, 31}, {15, 33}, {15, 34}, {15, 36}, {15, 37}, {15, 39},
    {15, 44}, {16, 17}, {16, 18}, {16, 19}, {16, 23}, {16, 25}, {16, 26}, {16, 38},
    {16, 39}, {16, 44}, {17, 18}, {17, 19}, {17, 26}, {17, 27}, {17, 28}, {17, 32},
    {17, 38}, {17, 42}, {17, 43}, {17, 44}, {18, 19}, {18, 26}, {18, 27}, {18, 28},
    {18, 32}, {18, 38}, {18, 42}, {18, 43}, {18, 44}, {19, 23}, {19, 25}, {19, 26},
    {19, 31}, {19, 32}, {19, 44}, {20, 25}, {20, 31}, {20, 33}, {20, 34}, {20, 37},
    {20, 39}, {20, 41}, {20, 44}, {21, 30}, {21, 31}, {21, 34}, {21, 35}, {21, 36},
    {22, 31}, {22, 34}, {22, 35}, {22, 36}, {22, 39}, {23, 25}, {23, 26}, {23, 31},
    {23, 32}, {23, 33}, {23, 37}, {23, 38}, {23, 39}, {23, 44}, {24, 27}, {24, 28},
    {24, 38}, {24, 42}, {24, 43}, {25, 26}, {25, 31}, {25, 33}, {25, 37}, {25, 38},
    {25, 39}, {25, 44}, {26, 31}, {26, 32}, {26, 33}, {26, 37}, {26, 38}, {26, 39},
    {26, 43}, {26, 44}, {27, 28}, {27, 32}, {27, 38}, {27, 42}, {27, 43}, {28, 32},
    {28, 38}, {28, 42}, {28, 43}, {29, 31}, {29, 33}, {29, 34}, {29, 35}, {29, 36},
    {29, 39}, {29, 41}, {30, 40}, {31, 33}, {31, 34}, {31, 35}, {31, 36}, {31, 37},
    {31, 39}, {31, 41}, {32, 38}, {32, 42}, {32, 43}, {32, 44}, {33, 37}, {33, 39},
    {33, 44}, {34, 36}, {34, 39}, {34, 41}, {35, 39}, {35, 41}, {36, 39}, {36, 41},
    {37, 39}, {37, 44}, {38, 42}, {38, 43}, {38, 44}, {39, 41}, {39, 44}, {42, 43},
};

void ZvHistToDescr(const float* hist, ST_Feature* feat) {
    if (!RuleArgsOk(hist, feat)) return;
    HalfMeanBits(hist, feat, 0.0f);
    for (int32_t k = 0; k < kHalfCells; ++k) {
        const int32_t m = k + kHalfCells;
        SetPairedBits(
            feat, 128, k, [&](int32_t o) { return hist[k * kBins + o] >= 1.05f * hist[Prev(k) * kBins + o]; },
            [&](int32_t o) { return hist[m * kBins + o] >= 1.05f * hist[Prev(m) * kBins + o]; });
    }
}

void ZvHistToDescrMedian(const float* hist, ST_Feature* feat) {
    if (!RuleArgsOk(hist, feat)) return;
    HalfMeanBits(hist, feat, 0.0f);
    for (int32_t m = 0; m < 2 * kHalfCells; ++m) {
        float md = 0.0f;
        if (m < kHalfCells) GetMiddleValue(hist + m * kBins, kBins, &md);
        uint32_t w = 0;
        for (int32_t o = 0; o < kBins; ++o) w |= Bit(hist[m * kBins + o] >= md - 0.00001f, o);
        const int32_t at = 128 + 8 * m;
        feat->descr[at >> 5] |= w << (at & 31);
    }
}

void ZvHistToDescrCellMean(const float* hist, ST_Feature* feat) {
    if (!RuleArgsOk(hist, feat)) return;
    HalfMeanBits(hist, feat, 0.01f);
    float cm[2 * kHalfCells];
    for (int32_t m = 0; m < 2 * kHalfCells; ++m) {
        float s = 0.0f;
        for (int32_t o = 0; o < kBins; ++o) s += hist[m * kBins + o];
        cm[m] = s / static_cast<float>(kBins);
    }
    for (int32_t k = 0; k < kHalfCells; ++k) {
        const int32_t m = k + kHalfCells;
        SetPairedBits(
            feat, 128, k, [&](int32_t o) { return hist[k * kBins + o] >= cm[k] - 0.01f; },
            [&](int32_t o) { return hist[m * kBins + o] >= cm[m] - 0.01f; });
    }
}

void ZvHistToDescrSelect(const float* hist, ST_Feature* feat) { ApplyVariant(hist, feat); }

void ZvComputeDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr, ST_Image*** dogPyr,
                          int32_t descrWidth, int32_t descrBins) {
    ComputeHistDescriptors<false>(features, out, gaussPyr, dogPyr, descrWidth, descrBins);
}

void ZvComputeDescriptorsPooled(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr, ST_Image*** dogPyr,
                                int32_t descrWidth, int32_t descrBins) {
    ComputeHistDescriptors<true>(features, out, gaussPyr, dogPyr, descrWidth, descrBins);
}

void ZvComputePatternDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr) {
    ZV_LIB_LOG(ZV_LOG_TRACE, "ZvComputeDescriptors...enter\n");
    if (features == nullptr || out == nullptr || gaussPyr == nullptr) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "ZvComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)\n");
        return;
    }
    const int32_t total = features->total;
    for (int32_t i = 0; i < total; ++i) {
        auto* feat = reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(features, i));
        std::memset(out[i].descr, 0, sizeof(out[i].descr));
        if (feat == nullptr) continue;
        const ST_DetectionData* dd = feat->ddata;
        const ST_Image* img = dd != nullptr && dd->octv >= 0 && gaussPyr[dd->octv] != nullptr
                                  ? gaussPyr[dd->octv][kPatternLevel]
                                  : nullptr;
        if (img != nullptr) {
            const float theta = feat->ori;
            const float c = std::cos(theta);
            float s = std::sqrt(1.0f - c * c);
            if (theta < 0.0f) s = -s;
            float v[kPatternPoints];
            for (int32_t p = 0; p < kPatternPoints; ++p) {
                const float px = kZvPatternPoints[p][0], py = kZvPatternPoints[p][1];
                const float colf = std::round(py * s + px * c + static_cast<float>(dd->c));
                const float rowf = std::round(py * c - px * s + static_cast<float>(dd->r));
                const bool inside = colf >= 0.0f && colf < static_cast<float>(img->width) && rowf >= 0.0f &&
                                    rowf < static_cast<float>(img->height);
                v[p] = inside ? RowF(img, static_cast<int32_t>(rowf))[static_cast<int32_t>(colf)] : -1.0f;
            }
            for (int32_t word = 0; word < 8; ++word) {
                uint32_t bits = 0;
                for (int32_t j = 0; j < 32; ++j) {
                    const float a = v[kZvPatternPairs[32 * word + j][0]], b = v[kZvPatternPairs[32 * word + j][1]];
                    bits |= Bit(a >= 0.0f && b >= 0.0f && a > b, j);
                }
                out[i].descr[word] = bits;
            }
        }
        Finish(feat, &out[i]);
    }
}

}  // extern "C"
