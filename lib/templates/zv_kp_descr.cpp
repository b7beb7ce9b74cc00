/*
 * Turns keypoints with a known position and orientation into 256-bit descriptors, either from
 * gradient histograms or from brightness comparisons on a rotated point pattern. In the histogram
 * route each keypoint passes through KeyPointOk, Accumulate, an optional pooling step and
 * ApplyVariant, which picks one of three rules that threshold 128 histogram values into bits. The
 * pattern route samples one Gaussian level directly and needs no histogram. Both routes end in
 * Finish, which frees the detection record, so whatever needs that record has to run earlier.
 * Gradients are cached in the difference-of-Gaussian images, and the rule variant and smooth mode
 * come from the global gSensorInfor.
 */
#include "templates/zv_kp_descr.h"

#include <cmath>
#include <cstring>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/zv_kp_orient.h"
#include "toolkit/zv_median.h"

namespace {

constexpr int32_t kCells = 4;             // descriptor cells per side the bit rules read
constexpr int32_t kBins = 8;              // orientation bins per cell
constexpr int32_t kHist = kCells * kCells * kBins;
// Cells are numbered row * 4 + column, so the first half is the upper two rows of the rotated grid
// and the second half the lower two.
constexpr int32_t kHalfCells = 8;         // cells 0..7 form the first half
constexpr float kTwoPi = 6.2831855f;
constexpr float kBinsPerRadian = 1.2732395f;  // 8 / 2pi
constexpr uint8_t kSmallSmoothMode = 16;
constexpr int32_t kPatternPoints = 45;
constexpr int32_t kPatternLevel = 4;      // Gaussian level the pattern samples

// widthStep counts bytes, so the row offset is added before the cast to float. The image must hold
// 32-bit float samples.
inline float* RowF(const ST_Image* img, int32_t r) {
    return reinterpret_cast<float*>(img->imageData + static_cast<size_t>(r) * static_cast<size_t>(img->widthStep));
}

// floor() of a float known to be far inside the int range, without a call.
inline int32_t FloorInt(float v) {
    // The cast truncates toward zero, which is one too high for negative fractions: -0.5 becomes
    // 0, 0 > -0.5, so the result is -1.
    const auto i = static_cast<int32_t>(v);
    return static_cast<float>(i) > v ? i - 1 : i;
}

// Bit k lives in word k / 32, so bit 37 is bit 5 of word 1. Bits are only ever switched on here,
// so the descriptor must be zeroed before the first call.
inline void SetBit(ST_Feature* f, int32_t k, bool on) {
    if (on) f->descr[k >> 5] |= 1u << (k & 31);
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
        for (int32_t o = 0; o < kBins; ++o) {
            SetBit(f, 16 * k + 2 * o, H[k * kBins + o] >= top[o] - e);
            SetBit(f, 16 * k + 2 * o + 1, H[(k + kHalfCells) * kBins + o] >= bot[o] - e);
        }
}

// Also clears the descriptor, so each rule starts from zero bits even when the caller reuses the
// record. With a null argument nothing is written.
bool RuleArgsOk(const float* hist, ST_Feature* feat) {
    if (hist == nullptr || feat == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:ZvHistToDescr...(hist == NULL) || (feat == NULL)\n");
        return false;
    }
    std::memset(feat->descr, 0, sizeof(feat->descr));
    return true;
}

// The variant is read again for each keypoint, so it must not change during a run, or one feature
// array would mix descriptors whose bits mean different things.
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

// Accumulates the rotated-grid histogram of one keypoint into H (side x side
// x 8, cleared by the caller). `weight(ady, adx)` is the spatial weight.
template <class Weight>
void Accumulate(const ST_KeyPoint* feat, ST_Image*** gaussPyr, ST_Image*** dogPyr, const HistForm& g, Weight weight,
                float* H) {
    // The difference-of-Gaussian images serve as gradient storage here: level intv - 1 holds
    // orientations and level intv + 2 magnitudes. For intv 1..3 these are levels 0..2 and 3..5, so
    // no two intervals share a level. Their original content must no longer be needed.
    const ST_DetectionData* dd = feat->ddata;
    const ST_Image* img = gaussPyr[dd->octv][dd->intv];
    ST_Image* O = dogPyr[dd->octv][dd->intv - 1];
    ST_Image* M = dogPyr[dd->octv][dd->intv + 2];
    const float theta = feat->ori;
    const float c = std::cos(theta);
    // The sine is derived from the cosine and takes its sign from theta, which is correct only
    // while theta lies within -pi..pi.
    float s = std::sqrt(1.0f - c * c);
    if (theta < 0.0f) s = -s;
    const float ca = c / g.A, sa = s / g.A;
    const auto side = static_cast<float>(g.side);
    // Starts one step before the window because the sums are advanced at the top of each loop
    // pass; at dy = -R, yca is then exactly -R steps of ca.
    const auto start = static_cast<float>(-(g.R + 1));
    // dy * ca, dy * sa, dx * ca, dx * sa as running sums from -(R + 1).
    float yca = start * ca, ysa = start * sa;
    for (int32_t dy = -g.R; dy <= g.R; ++dy) {
        // The sums advance before any continue, so that skipped rows or columns don't shift the
        // grid position of later samples.
        yca += ca;
        ysa += sa;
        float xca = start * ca, xsa = start * sa;
        const int32_t y = dd->r + dy;
        if (y <= 0 || y >= img->height - 1) continue;  // no sample of this row counts
        float* orow = RowF(O, y);
        float* mrow = RowF(M, y);
        for (int32_t dx = -g.R; dx <= g.R; ++dx) {
            xca += ca;
            xsa += sa;
            // Rotates the pixel offset by the keypoint orientation and expresses it in cells. At
            // theta = pi/2 a pixel straight above the keypoint moves along the positive column
            // axis of the grid.
            const float rb = yca + xsa + g.h0;
            const float cb = xca - ysa + g.h0;
            // Positions up to one cell outside the grid still count, because interpolation gives
            // part of their weight to the border cell: rb = -0.5 adds half to row 0 and drops the
            // other half.
            if (!(rb > -1.0f && rb < side && cb > -1.0f && cb < side)) continue;
            const int32_t x = dd->c + dx;
            if (x <= 0 || x >= img->width - 1) continue;
            float* og = orow + x;
            float* mg = mrow + x;
            // Two zeros mean the gradient has not been computed yet, so these images must be zero
            // wherever no gradient was stored. Later keypoints of the same octave and interval
            // reuse the values. A pixel whose gradient is really zero is just computed again.
            if (*og == 0.0f && *mg == 0.0f) ZvCalcGradMagOri(img, y, x, mg, og);
            float phi = *og - theta;
            while (phi < 0.0f) phi += kTwoPi;
            while (phi >= kTwoPi) phi -= kTwoPi;
            const float w = *mg * weight(dy < 0 ? -dy : dy, dx < 0 ? -dx : dx);
            // The orientation is taken relative to the keypoint, which makes the histogram
            // independent of rotation. For phi = 6.2, ob is about 7.89: bin 7 gets 11 percent and
            // bin 0, through the wrap, 89 percent. The modulo also covers a product that rounds up
            // to 8.
            const float ob = phi * kBinsPerRadian;
            // rb, cb lie in (-1, side) and ob in [0, 8]: exact integer floors.
            const int32_t r0 = FloorInt(rb), c0 = FloorInt(cb), obin = FloorInt(ob);
            const auto rf = static_cast<float>(r0), cf = static_cast<float>(c0), of = static_cast<float>(obin);
            const int32_t o0 = ((obin % kBins) + kBins) % kBins;
            const int32_t o1 = (((obin + 1) % kBins) + kBins) % kBins;
            // Each sample is spread over two rows, two columns and two bins. With rb = 1.25 and cb
            // = 2.5, cell (1, 2) receives 0.75 * 0.5 = 0.375 of the weight and cell (2, 2)
            // receives 0.125, each then split between the two bins.
            const float fr = rb - rf, fc = cb - cf, fo = ob - of;
            for (int32_t rr = 0; rr <= 1; ++rr) {
                const int32_t row = r0 + rr;
                if (row < 0 || row >= g.side) continue;
                const float ar = rr == 0 ? 1.0f - fr : fr;
                for (int32_t cc = 0; cc <= 1; ++cc) {
                    const int32_t col = c0 + cc;
                    if (col < 0 || col >= g.side) continue;
                    const float bc = cc == 0 ? 1.0f - fc : fc;
                    float* cell = H + (row * g.side + col) * kBins;
                    cell[o0] += w * ar * bc * (1.0f - fo);
                    cell[o1] += w * ar * bc * fo;
                }
            }
        }
    }
}

// Everything the histogram forms read must exist for the keypoint.
bool KeyPointOk(const ST_KeyPoint* feat, ST_Image*** gaussPyr, ST_Image*** dogPyr) {
    if (feat == nullptr || feat->ddata == nullptr) return false;
    const ST_DetectionData* dd = feat->ddata;
    // The interval range keeps both the weight table index intv - 1 and the pyramid level intv + 2
    // within the three intervals these forms support.
    if (dd->intv < 1 || dd->intv > 3 || dd->octv < 0) return false;
    const ST_Image* img = gaussPyr[dd->octv] != nullptr ? gaussPyr[dd->octv][dd->intv] : nullptr;
    if (img == nullptr || dogPyr[dd->octv] == nullptr) return false;
    const ST_Image* o = dogPyr[dd->octv][dd->intv - 1];
    const ST_Image* m = dogPyr[dd->octv][dd->intv + 2];
    // One pair of pixel coordinates indexes all three images, so their sizes must agree.
    return o != nullptr && m != nullptr && o->width == img->width && o->height == img->height &&
           m->width == img->width && m->height == img->height;
}

// Writes position and orientation, releases the detection record.
void Finish(ST_KeyPoint* feat, ST_Feature* out) {
    out->x = feat->x;
    out->y = feat->y;
    out->ori = feat->ori;
    // A keypoint can be described only once: without the record, a second pass would produce an
    // all-zero descriptor.
    ZvSafeFree(feat->ddata);
    feat->ddata = nullptr;
}

// Writes out[i] for element i, so `out` needs room for features->total records. The early returns
// leave `out` and the detection records untouched, and the keypoints still own them.
template <bool kPooled>
void ComputeHistDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr, ST_Image*** dogPyr, int32_t d,
                            int32_t n) {
    ZV_LOG(ZV_LOG_TRACE, "zorvanite-lib:ZvComputeDescriptors...enter\n");
    // The bit rules are written for 4 x 4 cells of 8 bins.
    if (features == nullptr || out == nullptr || gaussPyr == nullptr || dogPyr == nullptr || d != kCells ||
        n != kBins) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:ZvComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)\n");
        return;
    }
    // Pooling averages neighbouring cells and loses one row and one column, so it starts from 5 x
    // 5 cells to end at 4 x 4.
    const int32_t side = kPooled ? d + 1 : d;
    const int32_t histFloats = side * side * n;
    auto* H = static_cast<float*>(ZvSafeAlloc(static_cast<int32_t>(sizeof(float)) * histFloats));
    if (H == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:ZvComputeDescriptors...hist == NULL\n");
        return;
    }
    const bool small = gSensorInfor.smoothMode == kSmallSmoothMode;
    // The override replaces the tables of the plain form only; the pooled form keeps its own.
    const float(*tables)[16][16] = gZvDescrWeightOverride != nullptr ? gZvDescrWeightOverride : kZvDescrWeight;
    const int32_t total = features->total;
    for (int32_t i = 0; i < total; ++i) {
        auto* feat = reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(features, i));
        // The buffer is shared by all keypoints and Accumulate only adds, so it must be cleared
        // each time.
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
        // Puts the keypoint at the grid centre: 1.5 for four cells, between cells 1 and 2, and 2.0
        // for five, on the middle cell.
        g.h0 = static_cast<float>(side) / 2.0f - 0.5f;
        if (kPooled) {
            // The pooled weight block is 19 x 19, indexed by absolute offsets 0..18, so this
            // radius and the factor 19 below must change together.
            g.R = 18;
            g.A = 3.0f * dd->scl;
            const float* block = kZvDescrWeightPooled[dd->intv - 1];
            Accumulate(feat, gaussPyr, dogPyr, g, [block](int32_t ady, int32_t adx) { return block[ady * 19 + adx]; }, H);
            float P[kHist];
            // Each output cell is the mean of a 2 x 2 block, and neighbouring blocks overlap. Cell
            // (3, 3) averages grid cells (3, 3), (3, 4), (4, 3) and (4, 4).
            for (int32_t r = 0; r < kCells; ++r)
                for (int32_t c = 0; c < kCells; ++c)
                    for (int32_t o = 0; o < kBins; ++o)
                        P[(r * kCells + c) * kBins + o] =
                            0.25f * (H[(r * side + c) * kBins + o] + H[(r * side + c + 1) * kBins + o] +
                                     H[((r + 1) * side + c) * kBins + o] + H[((r + 1) * side + c + 1) * kBins + o]);
            ApplyVariant(P, &out[i]);
        } else {
            // Weights are indexed by absolute offset in 16 x 16 tables, so the radius may not
            // exceed 15. Small mode uses a fixed cell size; otherwise it follows dd->scl, which
            // must be set beforehand. With sigma 1.6, three intervals and intv 1, scl is about
            // 2.016 and a cell 6.05 pixels, so an unrotated window spans grid positions -0.98 to
            // 3.98.
            g.R = small ? 12 : 15;
            g.A = small ? 4.5f : 3.0f * dd->scl;
            const float(*W)[16] = tables[dd->intv - 1];
            Accumulate(feat, gaussPyr, dogPyr, g, [W](int32_t ady, int32_t adx) { return W[ady][adx]; }, H);
            ApplyVariant(H, &out[i]);
        }
        Finish(feat, &out[i]);
    }
    ZvSafeFree(H);
    ZV_LOG(ZV_LOG_TRACE, "zorvanite-lib:ZvComputeDescriptors...leave\n");
}

}  // namespace

extern "C" {

// While null, the built-in tables apply. A replacement must provide three 16 x 16 tables, one per
// interval, and stay valid during the whole run.
const float (*gZvDescrWeightOverride)[16][16] = nullptr;

// Entry k names the two pattern points compared for bit k, so reordering entries changes the
// meaning of descriptors computed before. Indices must stay below kPatternPoints.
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
    for (int32_t k = 0; k < kHalfCells; ++k)
        for (int32_t o = 0; o < kBins; ++o) {
            const int32_t m = k + kHalfCells;
            // Bits 128..255 compare a bin with the same bin of the preceding cell in its half,
            // treated as a ring: cell 0 is compared with cell 7 and cell 8 with cell 15. The 5
            // percent margin is relative, so scaling the whole histogram leaves the bits
            // unchanged. Against a predecessor of 10, a value of 10.4 stays below 10.5 and leaves
            // the bit clear, while two zeros set it.
            SetBit(feat, 128 + 16 * k + 2 * o, hist[k * kBins + o] >= 1.05f * hist[Prev(k) * kBins + o]);
            SetBit(feat, 128 + 16 * k + 2 * o + 1, hist[m * kBins + o] >= 1.05f * hist[Prev(m) * kBins + o]);
        }
}

void ZvHistToDescrMedian(const float* hist, ST_Feature* feat) {
    if (!RuleArgsOk(hist, feat)) return;
    HalfMeanBits(hist, feat, 0.0f);
    for (int32_t m = 0; m < 2 * kHalfCells; ++m) {
        float md = 0.0f;
        if (m < kHalfCells) GetMiddleValue(hist + m * kBins, kBins, &md);
        // These bits run cell by cell instead of interleaving the halves: cell 2, bin 5 is bit
        // 149.
        for (int32_t o = 0; o < kBins; ++o) SetBit(feat, 128 + 8 * m + o, hist[m * kBins + o] >= md - 0.00001f);
    }
}

void ZvHistToDescrCellMean(const float* hist, ST_Feature* feat) {
    if (!RuleArgsOk(hist, feat)) return;
    // The slack of 0.01 is absolute and the histogram isn't normalised here, so it matters more
    // for weak gradients. An empty cell gets all its bits set.
    HalfMeanBits(hist, feat, 0.01f);
    float cm[2 * kHalfCells];
    for (int32_t m = 0; m < 2 * kHalfCells; ++m) {
        float s = 0.0f;
        for (int32_t o = 0; o < kBins; ++o) s += hist[m * kBins + o];
        // Here the threshold is the mean over the bins of one cell, whereas HalfMeanBits averages
        // one bin over eight cells.
        cm[m] = s / static_cast<float>(kBins);
    }
    for (int32_t k = 0; k < kHalfCells; ++k)
        for (int32_t o = 0; o < kBins; ++o) {
            const int32_t m = k + kHalfCells;
            SetBit(feat, 128 + 16 * k + 2 * o, hist[k * kBins + o] >= cm[k] - 0.01f);
            SetBit(feat, 128 + 16 * k + 2 * o + 1, hist[m * kBins + o] >= cm[m] - 0.01f);
        }
}

// Lets a caller with a finished histogram of 128 floats get the same variant choice as the
// extraction.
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
    ZV_LOG(ZV_LOG_TRACE, "zorvanite-lib:ZvComputeDescriptors...enter\n");
    if (features == nullptr || out == nullptr || gaussPyr == nullptr) {
        ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:ZvComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)\n");
        return;
    }
    const int32_t total = features->total;
    for (int32_t i = 0; i < total; ++i) {
        auto* feat = reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(features, i));
        std::memset(out[i].descr, 0, sizeof(out[i].descr));
        if (feat == nullptr) continue;
        const ST_DetectionData* dd = feat->ddata;
        // Without a usable record or image the descriptor stays zero, but position and orientation
        // are still written below.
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
                // Rotates the pattern point by the orientation and rounds to the nearest pixel.
                // With theta = pi/2 and the keypoint at row 50, the point (3, 0) is read at row 47
                // in the same column. Offsets are in pixels of the octave and don't grow with
                // dd->scl.
                const float colf = std::round(py * s + px * c + static_cast<float>(dd->c));
                const float rowf = std::round(py * c - px * s + static_cast<float>(dd->r));
                const bool inside = colf >= 0.0f && colf < static_cast<float>(img->width) && rowf >= 0.0f &&
                                    rowf < static_cast<float>(img->height);
                // -1 marks a point outside the image, which relies on real samples not being
                // negative.
                v[p] = inside ? RowF(img, static_cast<int32_t>(rowf))[static_cast<int32_t>(colf)] : -1.0f;
            }
            for (int32_t k = 0; k < 256; ++k) {
                const float a = v[kZvPatternPairs[k][0]], b = v[kZvPatternPairs[k][1]];
                // A pair with an outside point leaves its bit clear, as do two equal samples.
                SetBit(&out[i], k, a >= 0.0f && b >= 0.0f && a > b);
            }
        }
        Finish(feat, &out[i]);
    }
}

}  // extern "C"
