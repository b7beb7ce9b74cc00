// Scale space, extremum search and the extraction drivers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/zv_simd.h"
#include "core/zv_state.h"
#include "templates/kp_fixture.h"
#include "support/alloc_fault.h"
#include "support/image_util.h"
#include "support/log_capture.h"
#include "support/log_formats.h"
#include "support/wide_tiers.h"
#include "templates/keypoints/zv_keypoint.h"
#include "templates/keypoints/zv_kp_extrema.h"
#include "templates/keypoints/zv_kp_pyramid.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_smooth.h"

namespace {

using kptest::AddBlob;
using kptest::FloatImage;
using kptest::RowF;

// Exercises the keypoint code from the bottom up: first the image pyramids, then the extremum
// search on hand-built difference pyramids, then whole extractions on synthetic captures and, if a
// data directory is set, on a real one. The fixture resets the shared library state around each
// test, because tests and extractions write globals such as the smoothing mode, the mask switches
// and the feature cap. Images and pyramids are released by hand, while small owner structs hold
// the results of searches and extractions. Several checks compare exact figures or digests, so a
// change in arithmetic or in struct layout shows up here.
class KeypointTest : public ::testing::Test {
protected:
    void SetUp() override { ZvResetSharedState(); }
    void TearDown() override { ZvResetSharedState(); }
};

// Owns the two arrays a driver hands back. The drivers pack both counts into one 64-bit result,
// maxima in the low half and minima in the high half: 0x0000004C00000054 means 84 maxima and 76
// minima.
struct Extracted {
    uint64_t result = 0;
    ST_Feature* maxima = nullptr;
    ST_Feature* minima = nullptr;
    uint32_t nMax() const { return static_cast<uint32_t>(result); }
    uint32_t nMin() const { return static_cast<uint32_t>(result >> 32); }
    // Frees both arrays when the struct leaves scope, so whatever is stored in them must come from
    // the library's allocator or be null.
    ~Extracted() {
        ZvSafeFree(maxima);
        ZvSafeFree(minima);
    }
};

// Runs one of the two drivers on the same parameters, the pattern one if asked. The driver writes
// straight into the owner's pointers, so the struct should be fresh for each run.
void Extract(const ST_FeatureParams& p, Extracted* e, bool pattern = false) {
    e->result = pattern ? ZvGetMfbFeatures(&p, &e->maxima, &e->minima) : ZvGetMfsFeatures(&p, &e->maxima, &e->minima);
}

// FNV-1a over every byte of both arrays.
uint64_t Checksum(const Extracted& e) {
    uint64_t h = 1469598103934665603ull;
    // The running hash is captured by reference, so the second array continues from the first. Raw
    // struct bytes are hashed, which includes any padding and ties the figure to the layout of
    // ST_Feature.
    auto mix = [&h](const ST_Feature* f, uint32_t n) {
        const auto* b = reinterpret_cast<const uint8_t*>(f);
        for (size_t i = 0; i < static_cast<size_t>(n) * sizeof(ST_Feature); ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    // The order matters, since swapping the two arrays would change the figure. A count of zero
    // never touches the pointer, so a null array is fine.
    mix(e.maxima, e.nMax());
    mix(e.minima, e.nMin());
    return h;
}

// ---- scale space ----------------------------------------------------------

TEST_F(KeypointTest, PyramidOctaveSizes) {
    // With dbl set, octave 0 is twice the input size and octave 1 is back at the input size: 196 x
    // 40 gives 392 x 80, then 196 x 40. The zero row of the single-octave case is never read.
    struct Case {
        int32_t rows, cols, dbl, octvs;
        int32_t expect[2][2];  // rows, cols per octave
    } cases[] = {
        {96, 96, 1, 2, {{192, 192}, {96, 96}}},
        {96, 96, 0, 1, {{96, 96}, {0, 0}}},
        {196, 40, 1, 2, {{392, 80}, {196, 40}}},
    };
    for (const auto& c : cases) {
        // This helper takes the width first, hence columns before rows. The mask by 255 keeps the
        // samples within eight bits.
        ST_Image* img = zvtest::MakeImage(c.cols, c.rows, [](int x, int y) { return (x * 7 + y * 3) & 255; });
        ST_Image* base = ZvCreateInitImg(img, c.dbl);
        ASSERT_NE(base, nullptr);
        ST_Image*** g = ZvBuildGaussPyr(base, c.octvs, 3);
        // This runs before g is checked, which is fine because a null Gaussian pyramid simply
        // gives a null result, and both are asserted next.
        ST_Image*** d = ZvBuildDogPyr(g, c.octvs, 3);
        ASSERT_NE(g, nullptr);
        ASSERT_NE(d, nullptr);
        for (int32_t o = 0; o < c.octvs; ++o)
            for (int32_t l = 0; l < 6; ++l) {
                EXPECT_EQ(g[o][l]->height, c.expect[o][0]);
                EXPECT_EQ(g[o][l]->width, c.expect[o][1]);
                EXPECT_EQ(d[o][l]->width, c.expect[o][1]);
            }
        // The release takes the number of levels, which is intvls + 3 = 6, and not the number of
        // intervals. It also clears the caller's pointer, as the check below confirms.
        ZvReleasePyr(&g, c.octvs, 6);
        ZvReleasePyr(&d, c.octvs, 6);
        EXPECT_EQ(g, nullptr);
        ZvReleaseImage(&base);
        ZvReleaseImage(&img);
    }
}

TEST_F(KeypointTest, OddSizeHalvesByTruncationTakingEvenPixels) {
    // This helper takes rows before columns, so the image is 97 wide and 51 high. Each sample
    // encodes its own position, and the largest, 50096, is still exact in a float.
    ST_Image* src = FloatImage(51, 97, [](int x, int y) { return y * 1000 + x; });
    ST_Image* half = ZvDownSample(src);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->width, 48);
    EXPECT_EQ(half->height, 25);
    // Sample (r, c) of the half image must be source pixel (2r, 2c): row 24, column 47 holds
    // 48094. Any averaging or an odd offset would give another number.
    for (int32_t r : {0, 12, 24})
        for (int32_t c : {0, 20, 47}) EXPECT_EQ(RowF(half, r)[c], static_cast<float>(2 * r * 1000 + 2 * c));
    ZvReleaseImage(&half);
    ZvReleaseImage(&src);

    // In a pyramid the next octave starts from level `intvls` of the
    // previous; making its level 1 (three 3 x 3 passes in mode 4) then leaves
    // it holding the first two passes.
    ST_Image* base = FloatImage(51, 97, [](int x, int y) { return (x * 13 + y * 29) % 200; });
    // The test sets no smoothing mode of its own, so it relies on the mode that the reset in SetUp
    // leaves behind.
    ST_Image*** g = ZvBuildGaussPyr(base, 2, 3);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g[1][0]->width, 48);
    EXPECT_EQ(g[1][0]->height, 25);
    ST_Image* start = ZvDownSample(g[0][3]);
    // Only the size of this second image matters, because the first pass overwrites its samples.
    ST_Image* tmp = ZvDownSample(g[0][3]);
    // Two passes go from start to tmp and back again, so the result ends in start, ready to be
    // compared with level 0 of octave 1.
    ZvBoxMean_32f(start, tmp, 3);
    ZvBoxMean_32f(tmp, start, 3);
    for (int32_t r : {0, 7, 24})
        for (int32_t c : {0, 9, 47}) EXPECT_EQ(RowF(g[1][0], r)[c], RowF(start, r)[c]);
    ZvReleaseImage(&start);
    ZvReleaseImage(&tmp);
    ZvReleasePyr(&g, 2, 6);
    ZvReleaseImage(&base);
}

TEST_F(KeypointTest, ConstantInputGivesNearZeroDifferences) {
    // The stored reciprocals of the box means carry six decimals, so a
    // constant image drifts a little from level to level instead of staying
    // exactly constant.
    for (uint8_t mode : {0, 4, 16}) {
        // The mode must be set before the pyramid is built, since the builder picks its smoothing
        // passes by it.
        gSensorInfor.smoothMode = mode;
        ST_Image* img = zvtest::MakeImage(40, 36, [](int, int) { return 200; });
        ST_Image* base = ZvCreateInitImg(img, 0);
        ST_Image*** g = ZvBuildGaussPyr(base, 2, 3);
        ST_Image*** d = ZvBuildDogPyr(g, 2, 3);
        ASSERT_NE(d, nullptr);
        // Keeps the largest absolute difference over every octave and level, the extra top level
        // included, so one bound covers the whole pyramid.
        float worst = 0.0f;
        for (int32_t o = 0; o < 2; ++o)
            for (int32_t l = 0; l < 6; ++l)
                for (int32_t y = 0; y < d[o][l]->height; ++y)
                    for (int32_t x = 0; x < d[o][l]->width; ++x) worst = std::fmax(worst, std::fabs(RowF(d[o][l], y)[x]));
        EXPECT_LT(worst, 2e-3f) << "mode " << int(mode);
        ZvReleasePyr(&g, 2, 6);
        ZvReleasePyr(&d, 2, 6);
        ZvReleaseImage(&base);
        ZvReleaseImage(&img);
    }
}

TEST_F(KeypointTest, SmoothingModesShapeTheLevels) {
    ST_Image* img = zvtest::MakeImage(48, 48, [](int x, int y) { return (x * x + 3 * y) & 255; });
    // Mode 16: level 5 has no passes, so levels 4 and 5 are equal and the
    // level-4 difference is zero.
    gSensorInfor.smoothMode = 16;
    ST_Image* base = ZvCreateInitImg(img, 0);
    ST_Image*** g = ZvBuildGaussPyr(base, 1, 3);
    ST_Image*** d = ZvBuildDogPyr(g, 1, 3);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 48; ++x) ASSERT_EQ(RowF(d[0][4], y)[x], 0.0f);
    // The extra level is all zeros; clearing zeroes every level.
    for (int32_t y = 0; y < 48; ++y) ASSERT_EQ(RowF(d[0][5], y)[7], 0.0f);
    // Clearing takes the interval count, 3, yet must reach all six levels, whereas the release
    // below takes the level count. The images stay allocated and only their samples change.
    ZvClearDogPyr(d, 1, 3);
    for (int32_t l = 0; l < 6; ++l)
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 48; ++x) ASSERT_EQ(RowF(d[0][l], y)[x], 0.0f);
    ZvReleasePyr(&g, 1, 6);
    ZvReleasePyr(&d, 1, 6);
    ZvReleaseImage(&base);
    ZvReleaseImage(&img);
}

TEST_F(KeypointTest, PyramidRefusesBadArgumentsAndUnmakeableLevels) {
    ST_Image* base = FloatImage(16, 16, [](int x, int) { return x; });
    EXPECT_EQ(ZvBuildGaussPyr(nullptr, 2, 3), nullptr);
    EXPECT_EQ(ZvBuildGaussPyr(base, 2, 6), nullptr);  // the schedule has levels 0..5
    EXPECT_EQ(ZvBuildGaussPyr(base, 0, 3), nullptr);
    // 16 -> 8 -> 4 -> 2 -> 1 -> 0: the sixth octave cannot be made.
    EXPECT_EQ(ZvBuildGaussPyr(base, 6, 3), nullptr);
    // Five octaves are the most a 16 x 16 base allows: the sizes run 16, 8, 4, 2, 1, so the last
    // octave is a single pixel.
    ST_Image*** g = ZvBuildGaussPyr(base, 5, 3);
    EXPECT_NE(g, nullptr);
    ZvReleasePyr(&g, 5, 6);
    EXPECT_EQ(ZvBuildDogPyr(nullptr, 2, 3), nullptr);
    EXPECT_EQ(ZvCreateInitImg(nullptr, 1), nullptr);
    ZvReleasePyr(&g, 5, 6);  // already NULL: nothing to do
    ZvReleaseImage(&base);
}

// The builders' and the derivative steps' refusals reach the host's
// callback as each step's own literal, with only the arguments it names.
TEST_F(KeypointTest, RefusalsHandTheHostTheirOwnFormat) {
    ST_Image* base = FloatImage(16, 16, [](int x, int) { return x; });
    // Output buffers for the derivative steps. Those calls are refused for their null pyramid, so
    // the buffers only have to be valid arguments.
    float d[3] = {};
    float h[3][3] = {};
    ST_Image** octave = nullptr;  // never read: the arguments are refused first
    const struct {
        // A std::function lets lambdas with and without captures share one table. Those that
        // capture use references, so base has to outlive the loop.
        std::function<void()> call;
        const char* format;
    } cases[] = {
        {[] { ZvBuildGaussPyr(nullptr, 2, 3); }, "zorvanite-lib:ZvBuildGaussPyr...base = NULL\n"},
        {[&] { ZvBuildGaussPyr(base, 0, 3); }, "zorvanite-lib:ZvBuildGaussPyr...octvs = %d, intvls = %d\n"},
        {[] { ZvBuildDogPyr(nullptr, 2, 3); }, "zorvanite-lib:ZvBuildDogPyr...gaussPyr == NULL\n"},
        {[&] { ZvBuildDogPyr(&octave, 2, 0); }, "zorvanite-lib:ZvBuildDogPyr...octvs = %d, intvls = %d\n"},
        {[&] { ZvDeriv3D(nullptr, 0, 1, 1, 1, d); }, "zorvanite-lib:ZvDeriv3D...dogPyr == NULL\n"},
        {[&] { ZvHessian3D(nullptr, 0, 1, 1, 1, h); }, "zorvanite-lib:ZvHessian3D...dogPyr == NULL\n"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case makes the count below cover that one call. It holds the format
        // string itself, so the %d marks are still there and not the numbers.
        zvtest::FormatCapture log;
        c.call();
        // Asserting exactly one message also makes the index 0 on the next line valid.
        ASSERT_EQ(log.formats().size(), 1u) << c.format;
        EXPECT_EQ(log.formats()[0], c.format);
    }
    ZvReleaseImage(&base);
}

TEST_F(KeypointTest, PyramidAllocationFailuresLeaveNothing) {
    ST_Image* img = zvtest::MakeImage(24, 24, [](int x, int y) { return (x * 11 + y * 5) & 255; });
    // The k-th allocation fails, counting from 0, so successive rounds move the failure through
    // the three build steps. Once k is past the last allocation, a round simply succeeds.
    for (int32_t k = 0; k < 200; ++k) {
        ST_Image* base = nullptr;
        ST_Image*** g = nullptr;
        ST_Image*** d = nullptr;
        {
            // The fault lives only in this inner block, so the checks and releases below run with
            // normal allocation.
            zvtest::AllocFault fault(k);
            base = ZvCreateInitImg(img, 1);
            if (base != nullptr) g = ZvBuildGaussPyr(base, 2, 3);
            if (g != nullptr) d = ZvBuildDogPyr(g, 2, 3);
        }
        if (g != nullptr && d != nullptr) {
            // If a builder returns a pyramid at all, it must be complete: a level that could not
            // be made has to turn the whole result into NULL.
            for (int32_t o = 0; o < 2; ++o)
                for (int32_t l = 0; l < 6; ++l) ASSERT_NE(d[o][l], nullptr);
        }
        // After a failed build some of these pointers are still null, and the releases must accept
        // that.
        ZvReleasePyr(&g, 2, 6);
        ZvReleasePyr(&d, 2, 6);
        ZvReleaseImage(&base);
    }
    ZvReleaseImage(&img);
}

TEST_F(KeypointTest, KernelBank) {
    // Three levels are too few here and a sigma of zero is refused, while six levels with 1.6 and
    // 0.5 are accepted.
    EXPECT_EQ(ZvBuildGaussKernelBank(0, 3, 1.6f, 0.5f), -1);
    EXPECT_EQ(ZvBuildGaussKernelBank(0, 6, 0.0f, 0.5f), -1);
    ASSERT_EQ(ZvBuildGaussKernelBank(0, 6, 1.6f, 0.5f), 0);
    EXPECT_EQ(gGaussKernelBank.levels, 6);
    EXPECT_EQ(gGaussKernelBank.sizes[0], 11);
    // Half kernels start at the centre with weight 1, so they are not normalised to a sum of 1.
    EXPECT_EQ(gGaussKernelBank.halfKernels[0][0], 1.0f);
    // The variance is the difference of the two squared sigmas: 1.6 x 1.6 - 0.5 x 0.5 = 2.56 -
    // 0.25 = 2.31. One pixel from the centre the weight is therefore exp(-1 / 4.62), about 0.805.
    EXPECT_NEAR(gGaussKernelBank.halfKernels[0][1], std::exp(-1.0 / (2 * 2.31)), 1e-5);
    // The bank is a shared global, and freeing must also reset its count and pointers so that
    // later code does not see stale ones.
    ZvFreeGaussKernelBank();
    EXPECT_EQ(gGaussKernelBank.levels, 0);
    EXPECT_EQ(gGaussKernelBank.sizes, nullptr);
}

// ---- extremum search --------------------------------------------------------

struct Search {
    ST_MemStorage* storage = ZvCreateMemStorage(0);
    ST_Seq* seq = nullptr;
    int32_t rc = 0;
    // The detection records are separate allocations reached through the keypoints, and the
    // keypoints live in the storage. The records must therefore go first. The sequence stays null
    // if the search was refused.
    ~Search() {
        if (seq != nullptr) ZvReleaseKeyPointData(seq);
        ZvReleaseMemStorage(&storage);
    }
};

// The preliminary contrast threshold for a contrast of 0.02 and 3 intervals, 0.85. It is written
// in float arithmetic because the tests need samples that equal the search's own threshold
// exactly. The searches that use it must pass the same 0.02f and 3.
float Prelim() { return 0.02f * 127.5f / 3.0f; }

TEST_F(KeypointTest, SampleEqualToThresholdIsNoCandidate) {
    for (bool above : {false, true}) {
        ST_Image*** dog = kptest::ZeroPyramid(1, 6, 64, 64);
        // The next float above the threshold is the smallest step that can count, so the pair of
        // runs shows that the comparison is strict.
        const float peak = above ? std::nextafter(Prelim(), 1.0f) : Prelim();
        AddBlob(dog, 0, 2, 30, 30, peak);
        Search s;
        s.rc = ZvScaleSpaceExtrema(dog, 1, 3, 0.02f, 15, &s.seq, s.storage);
        EXPECT_EQ(s.rc, 0);
        ASSERT_NE(s.seq, nullptr);
        EXPECT_EQ(s.seq->total, above ? 1 : 0);
        ZvReleasePyr(&dog, 1, 6);
    }
}

TEST_F(KeypointTest, ExtremumSignsPositionsAndTies) {
    ST_Image*** dog = kptest::ZeroPyramid(2, 6, 192, 192);
    // The arguments are octave, level, row, column and peak, in that order.
    AddBlob(dog, 1, 1, 20, 30, 10.0f);   // maximum in octave 1
    AddBlob(dog, 0, 3, 100, 60, -8.0f);  // minimum in octave 0
    // Two equal neighbours both stay extrema (equal samples do not disqualify);
    // they refine to different pixels, so both are kept.
    AddBlob(dog, 0, 1, 50, 50, 6.0f);
    // Gives the right-hand neighbour of the peak at column 50 the same value, which makes the tie.
    RowF(dog[0][1], 50)[51] = 6.0f;
    Search s;
    s.rc = ZvScaleSpaceExtrema(dog, 2, 3, 0.02f, 15, &s.seq, s.storage);
    ASSERT_EQ(s.rc, 0);
    bool sawMax = false, sawMin = false;
    int32_t ties = 0;
    for (int32_t i = 0; i < s.seq->total; ++i) {
        const auto* kp = reinterpret_cast<const ST_KeyPoint*>(ZvGetSeqElem(s.seq, i));
        // The blobs are told apart by where they were found: octave 1 holds only the maximum,
        // interval 3 of octave 0 only the minimum, and whatever is left belongs to the tie.
        if (kp->ddata->octv == 1) {
            sawMax = true;
            EXPECT_EQ(kp->type, 1);
            EXPECT_EQ(kp->x, 60.0f);  // (20, 30) of octave 1 in octave-0 pixels
            EXPECT_EQ(kp->y, 40.0f);
            EXPECT_EQ(kp->contrast, 10.0f);
        } else if (kp->ddata->intv == 3) {
            sawMin = true;
            EXPECT_EQ(kp->type, 0);
            // Contrast is stored as a magnitude, so the minimum of -8 reports 8. The sign survives
            // only in the type, 1 for a maximum and 0 for a minimum.
            EXPECT_EQ(kp->contrast, 8.0f);
        } else {
            ++ties;
        }
    }
    EXPECT_TRUE(sawMax);
    EXPECT_TRUE(sawMin);
    EXPECT_GE(ties, 1);
    ZvReleasePyr(&dog, 2, 6);
}

TEST_F(KeypointTest, SearchOfRandomPyramidsKeepsItsDigests) {
    // Coarsely quantised random levels (many ties, both signs, samples at
    // the threshold), octave sizes around the vector widths and rows longer
    // than 64 vectors: the digests of every keypoint found were taken from
    // the sample-by-sample search and must hold on every vector tier.
    struct Case {
        int32_t rows, cols;
        uint64_t digest;
    } cases[] = {{24, 23, 0x9ff91a8551bc6826ull}, {45, 58, 0x2b474f555f257759ull}, {96, 96, 0xea2edb124e6ec3b0ull}, {40, 196, 0xb861c00ee27b22d7ull},
                 {18, 620, 0xfbb25f03751d1a88ull}};
    const zvtest::BaselineTierScope tiers;
    // Pass 0 runs on the baseline tier, and the loop step switches the wide tier on before pass 1.
    // Both passes are held to the same digest.
    for (int pass = 0; pass < 2; ++pass, zvsimd::SetWide(true)) {
        // The seed restarts for each pass, so both tiers search the same samples. Within a pass it
        // runs on from case to case, so adding, removing or reordering cases changes the digests
        // of those that follow.
        uint32_t seed = 99;
        for (const auto& k : cases) {
            ST_Image*** dog = kptest::ZeroPyramid(2, 6, k.rows, k.cols);
            for (int32_t o = 0; o < 2; ++o)
                for (int32_t l = 0; l < 6; ++l)
                    for (int32_t y = 0; y < (k.rows >> o); ++y)
                        for (int32_t x = 0; x < (k.cols >> o); ++x) {
                            seed = seed * 1664525u + 1013904223u;
                            // Takes the upper bits of the generator and maps them to -20..20. If
                            // seed >> 20 is 23, then q is 3.
                            const int32_t q = static_cast<int32_t>((seed >> 20) % 41u) - 20;
                            // The value 3 stands for a sample exactly at the threshold, 0.85. The
                            // others become multiples of one half from -10 to 10, which gives many
                            // ties of both signs.
                            RowF(dog[o][l], y)[x] = q == 3 ? Prelim() : static_cast<float>(q) * 0.5f;
                        }
            Search s;
            s.rc = ZvScaleSpaceExtrema(dog, 2, 3, 0.02f, 15, &s.seq, s.storage);
            ASSERT_EQ(s.rc, 0);
            kptest::Digest dg;
            auto mix = [&dg](const void* p, size_t n) { dg.Mix(p, n); };
            // A reference, so it shows the digest as it stands after the loop below.
            const uint64_t& h = dg.h;
            for (int32_t i = 0; i < s.seq->total; ++i) {
                const auto* kp = reinterpret_cast<const ST_KeyPoint*>(ZvGetSeqElem(s.seq, i));
                // Hashes sixteen bytes starting at x, so x must stay the first of four floats that
                // lie next to each other in ST_KeyPoint.
                mix(&kp->x, 4 * sizeof(float));
                mix(&kp->type, sizeof(kp->type));
                // Hashes the record and not the pointer to it, since an address would differ from
                // run to run.
                mix(kp->ddata, sizeof(ST_DetectionData));
            }
            // Keeps the digest from being that of an empty result.
            EXPECT_GT(s.seq->total, 0);
            EXPECT_EQ(h, k.digest) << std::hex << "0x" << h << "ull " << std::dec << k.rows << "x" << k.cols << " found "
                                   << s.seq->total << " wide " << pass;
            ZvReleasePyr(&dog, 2, 6);
        }
    }
}

TEST_F(KeypointTest, OctaveOneOf96SearchesRowsAndColumns7To88) {
    // The border is 7 samples on each side in this interval, so of 96 rows the search covers 7 to
    // 96 - 1 - 7 = 88, and columns alike. Each edge is tried with the last position inside and the
    // first one outside.
    struct Case {
        int32_t r, c;
        bool found;
    } cases[] = {{7, 40, true}, {88, 40, true}, {40, 7, true}, {40, 88, true}, {6, 40, false}, {89, 40, false},
                 {40, 6, false}, {40, 89, false}};
    for (const auto& c : cases) {
        ST_Image*** dog = kptest::ZeroPyramid(2, 6, 192, 192);
        AddBlob(dog, 1, 1, c.r, c.c, 5.0f);
        Search s;
        s.rc = ZvScaleSpaceExtrema(dog, 2, 3, 0.02f, 15, &s.seq, s.storage);
        EXPECT_EQ(s.seq->total, c.found ? 1 : 0) << c.r << "," << c.c;
        ZvReleasePyr(&dog, 2, 6);
    }
}

TEST_F(KeypointTest, EdgeLikeAndFlatCandidatesAreRejected) {
    ST_Image*** dog = kptest::ZeroPyramid(1, 6, 64, 64);
    // A ridge: strongly curved across, almost flat along.
    for (int32_t l = 1; l <= 3; ++l)
        for (int32_t r = 20; r <= 40; ++r)
            for (int32_t c = 28; c <= 32; ++c)
                RowF(dog[0][l], r)[c] = (l == 2 ? 5.0f : 4.0f) - 1.0f * static_cast<float>((c - 30) * (c - 30)) -
                                        0.001f * static_cast<float>((r - 30) * (r - 30));
    Search s;
    s.rc = ZvScaleSpaceExtrema(dog, 1, 3, 0.02f, 15, &s.seq, s.storage);
    // The crest at (30, 30) of level 2 is 5 against 4 on the levels beside it, so it is a real
    // extremum. Its second difference is -2 across and only -0.002 along, a thousand to one, and
    // that is why it must be dropped.
    EXPECT_EQ(s.seq->total, 0);
    ZvReleasePyr(&dog, 1, 6);
}

TEST_F(KeypointTest, RefinementLeavingTheIntervalsFails) {
    ST_Image*** dog = kptest::ZeroPyramid(1, 6, 64, 64);
    // Stronger above interval 3: the fit moves to interval 4, which does not exist.
    for (int32_t l = 2; l <= 4; ++l)
        for (int32_t r = 28; r <= 32; ++r)
            for (int32_t c = 28; c <= 32; ++c)
                RowF(dog[0][l], r)[c] = static_cast<float>(2 * l) - 0.5f * static_cast<float>((r - 30) * (r - 30) + (c - 30) * (c - 30));
    // The call starts at interval 3, the last of the three, at row 30 and column 30, where levels
    // 2 to 4 hold 4, 6 and 8. A null return means no keypoint, so there is nothing to free.
    EXPECT_EQ(ZvInterpExtremum(dog, 0, 3, 30, 30, 3, 0.02f), nullptr);
    ZvReleasePyr(&dog, 1, 6);
}

TEST_F(KeypointTest, SearchArguments) {
    // Nine levels are enough for six intervals, since n intervals use n + 3 levels. The refusal of
    // six below therefore comes from the border table and not from a pyramid that is too small.
    ST_Image*** dog = kptest::ZeroPyramid(1, 9, 32, 32);
    ST_MemStorage* st = ZvCreateMemStorage(0);
    ST_Seq* seq = nullptr;
    zvtest::LogCapture log;
    EXPECT_EQ(ZvScaleSpaceExtrema(nullptr, 1, 3, 0.02f, 15, &seq, st), -1);
    EXPECT_TRUE(log.Contains("ZvScaleSpaceExtrema...input error"));
    EXPECT_EQ(ZvScaleSpaceExtrema(dog, 1, 3, 0.02f, 15, nullptr, st), -1);
    EXPECT_EQ(ZvScaleSpaceExtrema(dog, 1, 3, 0.02f, 15, &seq, nullptr), -1);
    // The border table ends at interval 5.
    EXPECT_EQ(ZvScaleSpaceExtrema(dog, 1, 6, 0.02f, 15, &seq, st), -1);
    // Five intervals are the most that is accepted. The pyramid is all zeros, so the search
    // succeeds with an empty but non-null sequence.
    EXPECT_EQ(ZvScaleSpaceExtrema(dog, 1, 5, 0.02f, 15, &seq, st), 0);
    EXPECT_EQ(seq->total, 0);
    {
        // Fault 0 hits the very next allocation, which is the storage itself, and creation must
        // then report NULL.
        zvtest::AllocFault fault(0);
        ST_MemStorage* empty = ZvCreateMemStorage(0);
        EXPECT_EQ(empty, nullptr);
    }
    ZvReleaseMemStorage(&st);
    ZvReleasePyr(&dog, 1, 9);
}

// ---- drivers --------------------------------------------------------------

TEST_F(KeypointTest, ExtractionIsDeterministicAndMatchesTheFixture) {
    // A committed figure of our own synthetic capture: any change of the
    // arithmetic (smoothing, refinement, sort order, orientation, descriptor
    // tables) shows here. It must hold in the plain and the sanitizer build.
    ST_Image* img = kptest::BlobCapture(96, 96, 7);
    const ST_FeatureParams p = kptest::DefaultParams(img);
    // Two runs in a row on the same input: whatever the first leaves in shared state must not
    // change the second.
    Extracted a, b;
    Extract(p, &a);
    Extract(p, &b);
    ASSERT_GT(a.nMax() + a.nMin(), 0u);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(Checksum(a), Checksum(b));
    EXPECT_EQ(a.nMax(), 84u) << "fixture count of maxima";
    EXPECT_EQ(a.nMin(), 76u) << "fixture count of minima";
    // The figure depends on the hash constants above and on the layout of ST_Feature as well as on
    // the arithmetic, so a change to any of them needs a new figure.
    EXPECT_EQ(Checksum(a), 15323878198590704207ull) << "fixture checksum";
    ZvReleaseImage(&img);
}

TEST_F(KeypointTest, SuccessfulExtractionSaysNothingAtErrorLevel) {
    // With and without enough candidates to fill the cap on their own (the
    // kept ones then get their orientations without the extra copies), for
    // both drivers: an extraction that goes well logs no error.
    struct Case {
        int32_t side;
        uint32_t seed;
        bool pattern;
    } cases[] = {{96, 7, false}, {96, 7, true}, {96, 11, false}, {96, 11, true}, {48, 21, false}, {48, 21, true}};
    for (const Case& c : cases) {
        ST_Image* img = kptest::BlobCapture(c.side, c.side, c.seed);
        const ST_FeatureParams p = kptest::DefaultParams(img);
        // The capture begins after the input is ready, so it judges the extraction alone.
        zvtest::LogCapture log(ZV_LOG_ERROR);
        Extracted e;
        Extract(p, &e, c.pattern);
        // Without this, a run that found nothing could pass as a quiet success.
        EXPECT_GT(e.nMax() + e.nMin(), 0u) << c.side << " " << c.seed << " " << c.pattern;
        EXPECT_TRUE(log.lines().empty()) << c.side << " " << c.seed << " " << c.pattern << ": "
                                         << (log.lines().empty() ? "" : log.lines()[0]);
        ZvReleaseImage(&img);
    }
}

TEST_F(KeypointTest, OutputsAreCappedOrderedAndInsideTheImage) {
    for (bool pattern : {false, true}) {
        ST_Image* img = kptest::BlobCapture(96, 96, 11);
        const ST_FeatureParams p = kptest::DefaultParams(img);
        Extracted e;
        Extract(p, &e, pattern);
        EXPECT_LE(e.nMax() + e.nMin(), gMaxFeatureNum);
        EXPECT_GT(e.nMax(), 0u);
        EXPECT_GT(e.nMin(), 0u);
        for (uint32_t i = 0; i < e.nMax(); ++i) {
            EXPECT_GE(e.maxima[i].x, 0.0f);
            EXPECT_LT(e.maxima[i].x, 96.0f);
            // The limits are a little wider than pi, so an orientation of exactly plus or minus pi
            // in float still passes.
            EXPECT_GE(e.maxima[i].ori, -3.1416f);
            EXPECT_LE(e.maxima[i].ori, 3.1416f);
        }
        ZvReleaseImage(&img);
    }
}

TEST_F(KeypointTest, SettingsWrittenByTheDrivers) {
    // The mode follows the image size, 0 for side 56 and 4 for side 96, but small mode forces 16.
    // The small case has to come last, because the check after the loop reads the cap it leaves
    // behind.
    struct Case {
        int32_t side;
        uint8_t small;
        uint8_t expectMode;
    } cases[] = {{56, 0, 0}, {96, 0, 4}, {64, 1, 16}};
    for (const auto& c : cases) {
        ST_Image* img = kptest::BlobCapture(c.side, c.side, 3);
        ST_FeatureParams p = kptest::DefaultParams(img);
        p.smallMode = c.small;
        Extracted e;
        Extract(p, &e);
        EXPECT_EQ(gSensorInfor.smoothMode, c.expectMode) << c.side;
        ZvReleaseImage(&img);
    }
    // Small mode leaves 170 in the feature cap for good.
    EXPECT_EQ(gMaxFeatureNum, 170);
    ST_Image* img = kptest::BlobCapture(96, 96, 5);
    ST_FeatureParams p = kptest::DefaultParams(img);
    // Replaces the 170 left by small mode with a cap well under what this capture yields, so the
    // count must come out at exactly 20. An ordinary extraction must leave the cap as it was set.
    gMaxFeatureNum = 20;
    Extracted capped;
    Extract(p, &capped);
    EXPECT_EQ(capped.nMax() + capped.nMin(), 20u);
    EXPECT_EQ(gMaxFeatureNum, 20);
    // The selector stores the variant; other values keep it.
    for (auto [sel, expect] : {std::pair<int, int>{1, 0}, {2, 1}, {3, 1}, {0, 1}, {1, 0}}) {
        // Selector 1 stores variant 0 and selector 2 stores variant 1, while 3 and 0 leave the
        // stored value alone. The expected values depend on the order of the list: 3 and 0 give 1
        // only because 2 ran before them.
        p.descrVariantSel = static_cast<uint8_t>(sel);
        Extracted e;
        Extract(p, &e);
        EXPECT_EQ(gSensorInfor.descriptorVariant, expect);
    }
    ZvReleaseImage(&img);
}

TEST_F(KeypointTest, SmallModeScalesCoordinates) {
    ST_Image* img = kptest::BlobCapture(64, 64, 9);
    ST_FeatureParams p = kptest::DefaultParams(img);
    p.imgDbl = 0;
    p.octvs = 1;
    p.smallMode = 1;
    Extracted full, scaled;
    Extract(p, &full);
    p.coordScale = 0.5f;
    Extract(p, &scaled);
    ASSERT_EQ(full.result, scaled.result);
    ASSERT_GT(full.nMax(), 0u);
    // Exact equality is sound here, because halving a float of this size loses no bits.
    EXPECT_EQ(scaled.maxima[0].x, full.maxima[0].x * 0.5f);
    // Only the reported coordinates are scaled, so the descriptor word must be the same in both
    // runs.
    EXPECT_EQ(scaled.maxima[0].descr[3], full.maxima[0].descr[3]);
    ZvReleaseImage(&img);
}

TEST_F(KeypointTest, ArgumentAndBitmapChecks) {
    ST_Image* img = kptest::BlobCapture(96, 96, 1);
    ST_FeatureParams p = kptest::DefaultParams(img);
    // A pointer that is not null and is never dereferenced. If a refused call wrote to its
    // outputs, the two variables would no longer hold it.
    auto* sentinel = reinterpret_cast<ST_Feature*>(&p);
    zvtest::LogCapture log;
    {
        // Plain pointers and not the owner struct, because that would try to free the sentinel.
        ST_Feature* f1 = sentinel;
        ST_Feature* f2 = sentinel;
        EXPECT_EQ(ZvGetMfsFeatures(nullptr, &f1, &f2), 0u);
        EXPECT_TRUE(log.Contains("ZvGetMfsFeatures...img == NULL"));
        EXPECT_EQ(ZvGetMfsFeatures(&p, nullptr, &f2), 0u);
        EXPECT_TRUE(log.Contains("ZvGetMfsFeatures...feat1 == NULL"));
        EXPECT_EQ(ZvGetMfbFeatures(&p, &f1, nullptr), 0u);
        EXPECT_TRUE(log.Contains("ZvGetMfbFeatures...feat2 == NULL"));
        // Asks for the valid-area mask while the parameters carry none. Each switch is put back to
        // 0 before the next one is tried, so that every refusal has a single cause.
        gValidBitRef = 1;
        EXPECT_EQ(ZvGetMfsFeatures(&p, &f1, &f2), 0u);
        EXPECT_TRUE(log.Contains("ZvGetMfsFeatures...validFlg == NULL"));
        gValidBitRef = 0;
        gBadPixBitRef = 1;
        EXPECT_EQ(ZvGetMfsFeatures(&p, &f1, &f2), 0u);
        EXPECT_TRUE(log.Contains("ZvGetMfsFeatures...badPixValidBitRefEn == NULL"));
        gBadPixBitRef = 0;
        p.intvls = 4;  // no orientation or descriptor tables beyond interval 3
        EXPECT_EQ(ZvGetMfsFeatures(&p, &f1, &f2), 0u);
        // One interval gives 1 + 3 = 4 Gaussian levels, 0 to 3, so the level the pattern needs
        // does not exist.
        p.intvls = 1;  // the pattern samples Gaussian level 4
        EXPECT_EQ(ZvGetMfbFeatures(&p, &f1, &f2), 0u);
        EXPECT_EQ(f1, sentinel);
        EXPECT_EQ(f2, sentinel);
        p.intvls = 3;
    }
    // validBitRef 2 passes the entry check; the filter logs and is skipped.
    gValidBitRef = 2;
    // The area must be below 100 percent, or the valid-area filter would not run and its message
    // could not appear.
    p.areaPercent = 50;
    // Drops the messages of the refused calls, so that the check below sees only this extraction.
    log.Clear();
    Extracted e;
    Extract(p, &e);
    EXPECT_GT(e.result, 0u);
    EXPECT_TRUE(log.Contains("ZvInValidPixelSet...features == NULL"));
    ZvReleaseImage(&img);
}

TEST_F(KeypointTest, MasksRemoveKeypointsOutsideTheValidArea) {
    ST_Image* img = kptest::BlobCapture(96, 96, 13);
    ST_FeatureParams p = kptest::DefaultParams(img);
    Extracted all;
    Extract(p, &all);
    // Valid only in the left half: the survivors lie there, and with no
    // valid bit at all nothing is left and the outputs stay untouched.
    uint8_t left[96 * 96 / 8] = {};
    // The mask holds one bit per pixel, row by row, lowest bit first. Pixel x = 10, y = 1 has
    // index 106, which is bit 2 of byte 13.
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 48; ++x) left[(y * 96 + x) >> 3] |= static_cast<uint8_t>(1u << ((y * 96 + x) & 7));
    uint8_t none[96 * 96 / 8] = {};
    gValidBitRef = 1;
    p.areaPercent = 60;
    p.validFlg = left;
    Extracted half;
    Extract(p, &half);
    EXPECT_GT(half.nMax() + half.nMin(), 0u);
    // The filter looks up the pixel one to the left and one above, so a keypoint slightly right of
    // column 47 can still survive. That is why the limit is 49.5 and not 48.
    for (uint32_t i = 0; i < half.nMin(); ++i) EXPECT_LT(half.minima[i].x, 49.5f);
    p.areaPercent = 100;  // full area: filter A does not run
    Extracted unfiltered;
    Extract(p, &unfiltered);
    EXPECT_EQ(unfiltered.result, all.result);
    gValidBitRef = 0;
    // The area is still 100 percent here, and this second mask must act all the same.
    gBadPixBitRef = 1;
    p.badPixValidBitRefEn = none;
    Extracted empty;
    // A real allocation this time and not a sentinel, since the owner struct will free it. The
    // pointer must come back unchanged when nothing survives.
    empty.maxima = reinterpret_cast<ST_Feature*>(ZvSafeAlloc(4));
    ST_Feature* before = empty.maxima;
    Extract(p, &empty);
    EXPECT_EQ(empty.result, 0u);
    EXPECT_EQ(empty.maxima, before);
    ZvReleaseImage(&img);
}

TEST_F(KeypointTest, MaskFilterReadsOnlyTheRowAboveAndColumnLeft) {
    ST_MemStorage* st = ZvCreateMemStorage(0);
    ST_Seq* seq = ZvCreateKeyPointSeq(st);
    ASSERT_EQ(seq->elemSize, static_cast<int32_t>(sizeof(ST_KeyPoint)));
    const struct {
        float x, y;
    } pts[] = {{10.3f, 20.7f}, {10.3f, 21.7f}, {0.3f, 5.0f}, {95.5f, 0.5f}};
    for (const auto& pt : pts) {
        ST_KeyPoint kp{};
        kp.x = pt.x;
        kp.y = pt.y;
        // Every keypoint needs its own record, because removal and the final release free them one
        // by one.
        kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
        ZvSeqPush(seq, &kp);
    }
    uint8_t mask[96 * 96 / 8] = {};
    // The looked-up pixel is the position minus one, truncated: 10.3 gives column 9 and 20.7 gives
    // row 19. That is bit 1833, or bit 1 of byte 229.
    const int32_t bit = 19 * 96 + 9;  // decides (10.3, 20.7) alone
    mask[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    const int32_t bit2 = 4 * 96 + 0;  // (0.3, 5.0): column trunc(-0.7) = 0
    mask[bit2 >> 3] |= static_cast<uint8_t>(1u << (bit2 & 7));
    ZvInValidPixelSet(seq, mask, 96, 96);
    // The second point reads row 20 and the fourth reads row 0, column 94. Both bits are clear, so
    // only the first and third points stay, in their old order.
    ASSERT_EQ(seq->total, 2);
    EXPECT_EQ(reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(seq, 0))->y, 20.7f);
    EXPECT_EQ(reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(seq, 1))->x, 0.3f);
    ZvReleaseKeyPointData(seq);
    ZvReleaseMemStorage(&st);
}

TEST_F(KeypointTest, FirstCapKeeps262AndThePatternDriverDropsOne) {
    // The plain driver cuts to 262, or to 160 in small mode. The pattern driver removes just one
    // keypoint when there are more than 262, so 300 becomes 299.
    struct Case {
        int32_t count, pattern, small, expect;
    } cases[] = {{262, 0, 0, 262}, {263, 0, 0, 262}, {300, 0, 0, 262}, {161, 0, 1, 160},
                 {262, 1, 0, 262}, {263, 1, 0, 262}, {300, 1, 0, 299}};
    for (const auto& c : cases) {
        ST_MemStorage* st = ZvCreateMemStorage(0);
        ST_Seq* seq = ZvCreateKeyPointSeq(st);
        for (int32_t i = 0; i < c.count; ++i) {
            ST_KeyPoint kp{};
            // Contrasts fall from count to 1, so the sequence is already in the descending order
            // that the cap relies on.
            kp.contrast = static_cast<float>(c.count - i);
            kp.ddata = static_cast<ST_DetectionData*>(ZvSafeAlloc(sizeof(ST_DetectionData)));
            ZvSeqPush(seq, &kp);
        }
        ST_KeyPoint scratch{};
        ZvCapCandidates(seq, &scratch, c.pattern, c.small);
        EXPECT_EQ(seq->total, c.expect) << c.count << " " << c.pattern;
        // Index -1 is the last element. With 300 cut to 262 its contrast is 300 - 261 = 39, which
        // proves that the weakest keypoints were the ones removed.
        EXPECT_EQ(reinterpret_cast<ST_KeyPoint*>(ZvGetSeqElem(seq, -1))->contrast,
                  static_cast<float>(c.count - c.expect + 1));
        ZvReleaseKeyPointData(seq);
        ZvReleaseMemStorage(&st);
    }
}

TEST_F(KeypointTest, AllocationFailuresNeverCrashOrLeak) {
    ST_Image* img = kptest::BlobCapture(48, 48, 21);
    const ST_FeatureParams p = kptest::DefaultParams(img);
    // A clean run first counts the allocations, and that count sets the range of failures to try.
    // The inner block also frees its results before the count is read.
    zvtest::ResetAllocCount();
    {
        Extracted e;
        Extract(p, &e);
    }
    const int32_t allocs = zvtest::AllocCount();
    ASSERT_GT(allocs, 10);
    // Limits the run time: up to 799 allocations each one is failed in turn, and 1000 give a
    // stride of 2 and so 500 runs.
    const int32_t stride = allocs > 400 ? allocs / 400 : 1;
    for (int32_t k = 0; k < allocs; k += stride) {
        // Declared outside the block with the fault, so the check and the release of the arrays
        // run after normal allocation is back.
        Extracted e;
        {
            zvtest::AllocFault fault(k);
            Extract(p, &e);
        }
        // A partial failure may give fewer features or none, but a count above zero must come with
        // an array.
        if (e.nMax() > 0) {
            ASSERT_NE(e.maxima, nullptr);
        }
    }
    ZvReleaseImage(&img);
}

// Opt-in: 96 x 96 windows of real captures give a full set of keypoints.
TEST_F(KeypointTest, RealCapturesFillTheCap) {
    const char* dir = std::getenv("ZV_DATA_DIR");
    if (dir == nullptr) GTEST_SKIP() << "ZV_DATA_DIR not set";
    const std::string path = std::string(dir) + "/fvc/fvc2002_db1b/101_1.bmp";
    ST_Image* big = ZvReadBmp(path.c_str());
    ASSERT_NE(big, nullptr);
    // Centres the window, which requires a capture of at least 96 pixels each way, as smaller ones
    // would give negative offsets.
    const int32_t x0 = (big->width - 96) / 2, y0 = (big->height - 96) / 2;
    // Rows are stepped by widthStep and not by width, since stored rows may be padded.
    ST_Image* img = zvtest::MakeImage(96, 96, [&](int x, int y) { return big->imageData[(y0 + y) * big->widthStep + x0 + x]; });
    const ST_FeatureParams p = kptest::DefaultParams(img);
    Extracted e;
    Extract(p, &e);
    EXPECT_EQ(e.nMax() + e.nMin(), 160u);
    ZvReleaseImage(&img);
    ZvReleaseImage(&big);
}

}  // namespace
