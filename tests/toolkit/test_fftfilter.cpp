/*
 * Checks frequency-domain filtering from its parts up to FFTFilter, which can turn an image into a
 * spectrum, mask it, write the result back over the image and then put a 3 x 3 filtered copy in
 * the output. Spectra are kept in natural order with the zero frequency at element 0; the
 * reference mask moves it to the centre and back. Allocation faults are stepped through several
 * calls to pin the returned error and what stays untouched. The clipped 7 x 7 local mean is tested
 * last, against its own reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/log_capture.h"
#include "support/alloc_fault.h"
#include "toolkit/zv_fftfilter.h"
#include "toolkit/zv_filter3x3.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Spectrum = std::vector<ST_Complex>;

// The wave spans 38 to 218 and the pattern adds at most 10, so the values stay within 38 to 228
// and the cast to a byte cannot wrap.
Bytes Capture(int rows, int cols) {
    Bytes v(static_cast<size_t>(rows) * cols);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            v[y * cols + x] = static_cast<uint8_t>(128 + 90 * std::sin(0.9 * x + 0.3 * y) + ((x * 7 + y * 13) % 11));
    return v;
}

// Element i holds (i, -i), so a value tells which position it came from after a shift or a mask.
Spectrum Numbered(int rows, int cols) {
    Spectrum s(static_cast<size_t>(rows) * cols);
    for (size_t i = 0; i < s.size(); ++i) s[i] = ST_Complex{static_cast<float>(i), -static_cast<float>(i)};
    return s;
}

// The documented mask, applied the long way: shift, test centred
// positions, shift back.
Spectrum ReferenceLowPass(Spectrum s, int rows, int cols, float r) {
    // A ratio above 1.4 means no mask at all; 1.4f itself still masks.
    if (r > 1.4f) return s;
    const int hr = rows / 2, hc = cols / 2;
    // Below 1 the half axes shrink and are truncated: 12 x 20 with r = 0.5 gives ay = 3 and ax =
    // 5. From 1 upwards they stay at half the size.
    const int ay = r < 1 ? static_cast<int>(hr * r) : hr, ax = r < 1 ? static_cast<int>(hc * r) : hc;
    ZvFftShift(s.data(), rows, cols);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // The band test is needed when a half axis is 0, because the ellipse test then cannot
            // exclude points along both directions. With r = 0 it leaves just the centre.
            const bool band = y >= hr - ay && y <= hr + ay && x >= hc - ax && x <= hc + ax;
            const long long dx = x - hc, dy = y - hr;
            // The ellipse equation is multiplied out in 64-bit integers, so points on the edge are
            // decided without rounding. With ax = 5 and ay = 3 the limit is 225: offset (5, 0)
            // gives 225 and stays, (4, 2) gives 244 and is cleared.
            const bool outside = dx * dx * ay * ay + dy * dy * ax * ax > 1LL * ax * ax * ay * ay;
            if (!band || outside) s[y * cols + x] = ST_Complex{0, 0};
        }
    ZvIfftShift(s.data(), rows, cols);
    return s;
}

// Compares by value, so 0.0 and -0.0 count as equal.
bool Same(const Spectrum& a, const Spectrum& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].re != b[i].re || a[i].im != b[i].im) return false;
    return a.size() == b.size();
}

// Odd sizes matter here: a shift by half of 3 moves by 1, and undoing it takes a move by 2 the
// same way round, so the two functions are not interchangeable.
TEST(FftShift, RoundTripAndCentre) {
    for (const auto& s : {std::pair{3, 3}, std::pair{4, 6}, std::pair{5, 2}, std::pair{1, 7}, std::pair{7, 1}}) {
        const Spectrum orig = Numbered(s.first, s.second);
        Spectrum v = orig;
        ZvFftShift(v.data(), s.first, s.second);
        ZvIfftShift(v.data(), s.first, s.second);
        EXPECT_TRUE(Same(v, orig)) << s.first << "x" << s.second;
    }
    Spectrum g = Numbered(3, 3);
    ZvFftShift(g.data(), 3, 3);
    EXPECT_EQ(g[1 * 3 + 1].re, 0.0f);  // (0, 0) -> (1, 1)
    EXPECT_EQ(g[2 * 3 + 2].re, 4.0f);  // (1, 1) -> (2, 2)
    Spectrum e = Numbered(4, 6);
    ZvFftShift(e.data(), 4, 6);
    EXPECT_EQ(e[2 * 6 + 3].re, 0.0f);
    // The swap takes no memory, so a shortage cannot leave it undone.
    zvtest::AllocFault fault(0);
    Spectrum h = Numbered(3, 3);
    // With the first allocation set to fail, the shift must still give the result g got without a
    // fault.
    ZvFftShift(h.data(), 3, 3);
    EXPECT_TRUE(Same(h, g));
    EXPECT_EQ(zvtest::AllocCount(), 0);
}

TEST(FftMasks, LowPassMatchesShiftedEllipse) {
    const int sizes[][2] = {{12, 20}, {9, 7}, {16, 16}, {1, 8}};
    for (const auto& s : sizes)
        for (float r : {0.0f, 0.3f, 0.5f, 0.99f, 1.0f, 1.2f, 1.4f, 1.5f}) {
            const Spectrum orig = Numbered(s[0], s[1]);
            Spectrum v = orig;
            ASSERT_EQ(ZvFftLowPass(v.data(), s[0], s[1], r), 0);
            EXPECT_TRUE(Same(v, ReferenceLowPass(orig, s[0], s[1], r))) << s[0] << "x" << s[1] << " r=" << r;
            Spectrum w = orig;
            // ZvFftLowPass2 takes columns before rows, the reverse of ZvFftLowPass. The sizes that
            // are not square would expose a mix-up.
            ASSERT_EQ(ZvFftLowPass2(w.data(), s[1], s[0], r), 0);
            EXPECT_TRUE(Same(w, v));
        }
    // r = 1 and r = 1.4 are both the inscribed ellipse.
    Spectrum a = Numbered(12, 20), b = Numbered(12, 20);
    ZvFftLowPass(a.data(), 12, 20, 1.0f);
    ZvFftLowPass(b.data(), 12, 20, 1.4f);
    EXPECT_TRUE(Same(a, b));
    EXPECT_EQ(ZvFftLowPass(nullptr, 4, 4, 0.5f), -1);
}

TEST(FftMasks, HighAndBandPass) {
    const int rows = 12, cols = 20;
    for (float r : {0.4f, 1.0f}) {
        Spectrum ones(rows * cols, ST_Complex{1, 1}), low = ones, high = ones;
        ZvFftLowPass(low.data(), rows, cols, r);
        // ZvFftHighPass also takes columns first. On an input of ones each mask leaves 1 or 0, so
        // requiring different values means exactly one of the two keeps each element.
        ASSERT_EQ(ZvFftHighPass(high.data(), cols, rows, r), 0);
        // Low keeps inside and on the ellipse, high clears exactly those.
        for (size_t i = 0; i < ones.size(); ++i) EXPECT_NE(low[i].re, high[i].re) << i;
        EXPECT_EQ(high[0].re, 0.0f);  // the zero frequency is inside
    }
    Spectrum band(rows * cols, ST_Complex{1, 1}), ref = band;
    // The smaller ratio is the high-pass cut and the larger the low-pass cut. Both steps merely
    // clear elements, so the order in which the reference applies them does not change the result.
    ASSERT_EQ(ZvFftBandPass(band.data(), cols, rows, 0.2f, 0.8f), 0);
    ZvFftLowPass(ref.data(), rows, cols, 0.8f);
    ZvFftHighPass(ref.data(), cols, rows, 0.2f);
    EXPECT_TRUE(Same(band, ref));
    Spectrum skip(rows * cols, ST_Complex{1, 1});
    ZvFftBandPass(skip.data(), cols, rows, 1.5f, 1.5f);
    EXPECT_TRUE(Same(skip, Spectrum(rows * cols, ST_Complex{1, 1})));
    EXPECT_EQ(ZvFftHighPass(nullptr, 4, 4, 0.5f), -1);
    // A null spectrum gives 0 here, whereas the low-pass and high-pass functions answer -1.
    EXPECT_EQ(ZvFftBandPass(nullptr, 4, 4, 0.1f, 0.5f), 0);
}

TEST(FftFilter, WideRatioKeepsImageAndOutputIsTheMean) {
    const int rows = 40, cols = 36;
    const Bytes orig = Capture(rows, cols);
    Bytes img = orig, out(orig.size());
    zvtest::LogCapture log(3);
    ASSERT_EQ(FFTFilter(img.data(), 0x11, rows, cols, 2.0f, out.data()), 0);
    // With a ratio of 2 nothing is masked, but the image still passes through both transforms.
    // Converting back drops the fraction, so a 128 that returns as 127.9999 becomes 127; a pixel
    // may therefore fall by one but not rise.
    for (size_t i = 0; i < img.size(); ++i) EXPECT_TRUE(img[i] == orig[i] || img[i] + 1 == orig[i]) << i;
    Bytes mean(img.size());
    // img already holds the filtered image at this point, and the 3 x 3 step has to work on that
    // rather than on orig.
    ASSERT_EQ(ZvImgFilterEnhance(img.data(), rows, cols, 0x11, mean.data()), 0);
    EXPECT_EQ(out, mean);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "zorvanite-lib:FFTFilter..image fft filter finish! filter = 17\n");
    EXPECT_EQ(log.lines()[1], "zorvanite-lib:FFTFilter..image filter enhance finish! filter = 17\n");
}

TEST(FftFilter, LowPassMatchesSpectrumPipeline) {
    const int rows = 24, cols = 30;
    for (float r : {0.3f, 1.0f}) {
        Bytes img = Capture(rows, cols), out(img.size());
        Spectrum freq(img.size());
        // The expected image must be built before FFTFilter runs, since that call overwrites img.
        ASSERT_EQ(ZvImgToSpectrum(img.data(), rows, cols, freq.data()), 0);
        freq = ReferenceLowPass(freq, rows, cols, r);
        Bytes want(img.size());
        ASSERT_EQ(ZvSpectrumToImg(freq.data(), rows, cols, want.data()), 0);
        ASSERT_EQ(FFTFilter(img.data(), 0x10, rows, cols, r, out.data()), 0);
        EXPECT_EQ(img, want) << r;
        Bytes mean(img.size());
        ZvImgFilterEnhance(want.data(), rows, cols, 0x10, mean.data());
        EXPECT_EQ(out, mean);
    }
}

TEST(FftFilter, CodesZeroAndOne) {
    const Bytes orig = Capture(8, 9);
    Bytes img = orig, out(orig.size(), 0xCD);
    // Code 0 does no work and reports success, so even null pointers are accepted below and out
    // keeps its filler.
    EXPECT_EQ(FFTFilter(img.data(), 0, 8, 9, 0.5f, out.data()), 0);
    EXPECT_EQ(img, orig);
    EXPECT_EQ(out, Bytes(orig.size(), 0xCD));
    EXPECT_EQ(FFTFilter(nullptr, 0, 8, 9, 0.5f, nullptr), 0);
    // Code 1 skips the spectrum: the image stays as it was and the 3 x 3 result goes straight to
    // out.
    ASSERT_EQ(FFTFilter(img.data(), 1, 8, 9, 0.5f, out.data()), 0);
    EXPECT_EQ(img, orig);
    Bytes mean(orig.size());
    ZvImgFilterEnhance(orig.data(), 8, 9, 1, mean.data());
    EXPECT_EQ(out, mean);
}

TEST(FftFilter, RefusalsAndShortageLeaveImageAndOutput) {
    const Bytes orig = Capture(8, 9);
    Bytes img = orig, out(orig.size(), 0xCD);
    EXPECT_EQ(FFTFilter(nullptr, 0x10, 8, 9, 0.5f, out.data()), -1);
    EXPECT_EQ(FFTFilter(img.data(), 0x10, 8, 9, 0.5f, nullptr), -1);
    EXPECT_EQ(FFTFilter(img.data(), 0x10, 0, 9, 0.5f, out.data()), -1);
    // Spectrum, conversion block, forward work area, result block, inverse
    // work area: each missing one is reported, nothing half-done is left.
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t failing) {
        // Fresh copies per round, because a run that gets past the spectral part replaces its
        // image.
        Bytes in = orig, o(orig.size(), 0xCD);
        const int32_t r = FFTFilter(in.data(), 0x10, 8, 9, 0.5f, o.data());
        // A negative index marks the run without a fault, which has to succeed.
        if (failing < 0) {
            EXPECT_EQ(r, 0);
            return;
        }
        EXPECT_EQ(r, -1) << failing;
        // Failures 0 to 4 fall in the spectral part, before the image is replaced. Failures 5 and
        // 6 also return -1, but by then the image has changed, so it is not compared.
        if (failing < 5) {
            EXPECT_EQ(in, orig) << failing;
            EXPECT_EQ(o, Bytes(orig.size(), 0xCD)) << failing;
        }
    });
    // Then the 3 x 3 step's blocks: reported too, after the filtered image
    // is in place.
    EXPECT_EQ(walked, 7);
    EXPECT_EQ(img, orig);
    EXPECT_EQ(out, Bytes(orig.size(), 0xCD));
    // The 3 x 3 step refuses a single row; the call says so.
    Bytes row = Capture(1, 9), rowOut(9);
    EXPECT_EQ(FFTFilter(row.data(), 0x10, 1, 9, 2.0f, rowOut.data()), -1);
}

TEST(FftSpectrum, ConversionsRoundTrip) {
    const int rows = 10, cols = 14;
    const Bytes img = Capture(rows, cols);
    Spectrum freq(img.size());
    ASSERT_EQ(ZvImgToSpectrum(img.data(), rows, cols, freq.data()), 0);
    // The float plane keeps the fractions, so it must match the pixels closely; the byte
    // conversion at the end may lose one to truncation.
    std::vector<float> plane(img.size());
    ASSERT_EQ(ZvSpectrumToFloatImg(freq.data(), rows, cols, plane.data()), 0);
    for (size_t i = 0; i < img.size(); ++i) EXPECT_NEAR(plane[i], img[i], 1e-3);
    Spectrum spec2(img.size());
    ASSERT_EQ(ZvFloatImgToSpectrum(plane.data(), rows, cols, spec2.data()), 0);
    Bytes back(img.size());
    ASSERT_EQ(ZvSpectrumToImg(spec2.data(), rows, cols, back.data()), 0);
    for (size_t i = 0; i < img.size(); ++i) EXPECT_LE(img[i] - back[i], 1);

    // Clamping: a bright constant beyond 255 and a negative one.
    Spectrum bright(4, ST_Complex{0, 0});
    // The inverse divides by the 4 elements, so this gives 300 per pixel and clamps to 255; -40
    // gives -10 and clamps to 0.
    bright[0] = ST_Complex{4 * 300.0f, 0};
    Bytes px(4);
    ASSERT_EQ(ZvSpectrumToImg(bright.data(), 2, 2, px.data()), 0);
    EXPECT_EQ(px, Bytes(4, 255));
    bright[0] = ST_Complex{-40.0f, 0};
    ASSERT_EQ(ZvSpectrumToImg(bright.data(), 2, 2, px.data()), 0);
    EXPECT_EQ(px, Bytes(4, 0));

    EXPECT_EQ(ZvImgToSpectrum(nullptr, 2, 2, freq.data()), -1);
    // A zero size gives -3 here but -1 from ZvSpectrumToImg, so callers cannot treat the codes
    // alike.
    EXPECT_EQ(ZvImgToSpectrum(img.data(), 0, 2, freq.data()), -3);
    EXPECT_EQ(ZvSpectrumToImg(freq.data(), 0, 2, px.data()), -1);
    Bytes keep(img.size(), 0xCD);
    for (int32_t failing : {0, 1}) {
        zvtest::AllocFault fault(failing);
        EXPECT_EQ(ZvImgToSpectrum(img.data(), rows, cols, freq.data()), -2);
        // The previous call has used up the fault, so it is armed again before each further call.
        zvtest::FailAllocAfter(failing);
        EXPECT_EQ(ZvSpectrumToImg(freq.data(), rows, cols, keep.data()), -2);
        zvtest::FailAllocAfter(failing);
        EXPECT_EQ(ZvSpectrumToFloatImg(freq.data(), rows, cols, plane.data()), -2);
    }
    EXPECT_EQ(keep, Bytes(img.size(), 0xCD));
}

TEST(FftSpectrum, MagnitudeThresholdAndDisplay) {
    Spectrum s = {{3, 4}, {0, 1}, {6, 8}, {0, 0}};  // magnitudes 5, 1, 10, 0: mean 4
    // Against the mean of 4, magnitudes 5 and 10 survive and magnitude 1 is cleared.
    ASSERT_EQ(ZvFftMagnitudeThreshold(s.data(), 2, 2, 1.0f), 0);
    EXPECT_EQ(s[0].re, 3.0f);
    EXPECT_EQ(s[1].im, 0.0f);
    EXPECT_EQ(s[2].re, 6.0f);
    {
        zvtest::AllocFault fault(0);
        // A shortage is reported as -1 here, not as the -2 the conversions use.
        EXPECT_EQ(ZvFftMagnitudeThreshold(s.data(), 2, 2, 1.0f), -1);
    }

    // Magnitudes 0, 10, 20, 30 in natural order; N = 4, sum 60 > 16 -> e = 8.
    Spectrum m = {{0, 0}, {10, 0}, {0, 20}, {30, 0}};
    const Spectrum before = m;
    Bytes img(4);
    ASSERT_EQ(ZvSpectrumMagnitudeImg(m.data(), 2, 2, img.data()), 0);
    EXPECT_TRUE(Same(m, before));
    // Centred order puts natural (1, 1) first.
    EXPECT_EQ(img, (Bytes{255, 255, 255, 0}));
    Spectrum small = {{0, 0}, {0.01f, 0}, {0.02f, 0}, {0.03f, 0}};
    ASSERT_EQ(ZvSpectrumMagnitudeImg(small.data(), 2, 2, img.data()), 0);
    // Small magnitudes stay clear of the clamp and show the scale: 0.03 * 255 / 4 is about 1.91,
    // stored as 1.
    EXPECT_EQ(img[0], static_cast<uint8_t>(0.03f * 255.0 / 4.0));
    // A single element must not square 1 forever.
    Spectrum one = {{50, 0}};
    ASSERT_EQ(ZvSpectrumMagnitudeImg(one.data(), 1, 1, img.data()), 0);
    EXPECT_EQ(img[0], 0);
}

TEST(FftSpectrum, ZeroBorderAndBorderFilter) {
    Spectrum s(16, ST_Complex{1, 1});
    ASSERT_EQ(ZvFftZeroBorder(s.data(), 4, 4), 0);
    int cleared = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool corner = (y == 0 || y == 3) && (x == 0 || x == 3);
            const bool inner = y > 0 && y < 3 && x > 0 && x < 3;
            if (corner || inner)
                EXPECT_EQ(s[y * 4 + x].re, 1.0f) << y << "," << x;
            else
                cleared += s[y * 4 + x].re == 0.0f;
        }
    // A 4 x 4 array has 12 edge elements, and without the 4 corners 8 are cleared. Element 0, the
    // zero frequency, is a corner and so survives.
    EXPECT_EQ(cleared, 8);
    EXPECT_EQ(ZvFftZeroBorder(nullptr, 4, 4), -1);

    // A constant image has only the zero frequency, which the border mask
    // keeps.
    Bytes flat(6 * 5, 90), out(30);
    ASSERT_EQ(ZvImgFftBorderFilter(flat.data(), 5, 6, out.data()), 0);
    for (uint8_t v : out) EXPECT_TRUE(v == 90 || v == 89);
    // A null image counts as success and yields an all-zero output.
    ASSERT_EQ(ZvImgFftBorderFilter(nullptr, 5, 6, out.data()), 0);
    EXPECT_EQ(out, Bytes(30, 0));
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t failing) {
        const int32_t r = ZvImgFftBorderFilter(flat.data(), 5, 6, out.data());
        EXPECT_EQ(r, failing < 0 ? 0 : -1) << failing;
    });
    EXPECT_EQ(walked, 5);
}

TEST(FftSpectrum, LogPowerEnhance) {
    Spectrum in = {{0, 0}, {3, 4}, {std::exp(2.0f) - 1.0f, 0}, {0, 1}};
    Spectrum out(4);
    // The gain is ln(1 + magnitude) over the same for the strongest element, raised to the last
    // argument. The strongest has ln(1 + m) = 2, so magnitude 5 gets (1.792 / 2)^2, about 0.803,
    // turning (3, 4) into about (2.41, 3.21).
    ASSERT_EQ(ZvFftLogPowerEnhance(in.data(), 2, 2, 2.0f, out.data()), 0);
    EXPECT_FLOAT_EQ(out[2].re, in[2].re);  // the strongest element keeps its value
    const float g1 = std::log(5.0f + 1.0f) / 2.0f;
    EXPECT_NEAR(out[1].re, 3.0f * g1 * g1, 1e-4);
    EXPECT_NEAR(out[1].im, 4.0f * g1 * g1, 1e-4);
    Spectrum zeros(4, ST_Complex{0, 0}), z(4, ST_Complex{9, 9});
    // With all elements zero the strongest logarithm is 0 as well, and the result must be zeros,
    // not the NaN of 0 / 0.
    ASSERT_EQ(ZvFftLogPowerEnhance(zeros.data(), 2, 2, 1.5f, z.data()), 0);
    EXPECT_TRUE(Same(z, zeros));
    EXPECT_EQ(ZvFftLogPowerEnhance(nullptr, 2, 2, 1.0f, z.data()), -1);
    zvtest::AllocFault fault(0);
    EXPECT_EQ(ZvFftLogPowerEnhance(in.data(), 2, 2, 1.0f, z.data()), -2);
}

// Clipped 7 x 7 mean, divided by the pixels actually inside.
std::vector<float> MeanReference(const Bytes& img, int rows, int cols) {
    std::vector<float> out(img.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int sum = 0, n = 0;
            for (int j = std::max(0, y - 3); j <= std::min(rows - 1, y + 3); ++j)
                for (int i = std::max(0, x - 3); i <= std::min(cols - 1, x + 3); ++i) {
                    sum += img[j * cols + i];
                    ++n;
                }
            // Multiplying by the reciprocal may round differently from dividing by n. The test
            // compares exactly, so this form has to stay in step with the library.
            out[y * cols + x] = static_cast<float>(sum) * (1.0f / static_cast<float>(n));
        }
    return out;
}

TEST(LocalMean, MatchesClippedWindowMean) {
    // 4 x 4 is the smallest size taken, as 3 is refused in either direction. Sides below 7 clip
    // the window at both ends at once for some pixels.
    const int sizes[][2] = {{9, 11}, {7, 7}, {20, 8}, {4, 4}, {5, 6}};
    for (const auto& s : sizes) {
        const Bytes img = Capture(s[0], s[1]);
        std::vector<float> out(img.size(), -1.0f);
        ASSERT_EQ(ZvLocalMeanBackground(img.data(), s[0], s[1], 0, 0, out.data()), 0);
        EXPECT_EQ(out, MeanReference(img, s[0], s[1])) << s[0] << "x" << s[1];
        std::vector<float> diff(img.size());
        ASSERT_EQ(ZvSubLocalMeanBackground(img.data(), s[0], s[1], 0, diff.data()), 0);
        for (size_t i = 0; i < img.size(); ++i) EXPECT_EQ(diff[i], static_cast<float>(img[i]) - out[i]);
    }
    const Bytes flat(8 * 9, 77);
    std::vector<float> out(flat.size());
    ASSERT_EQ(ZvLocalMeanBackground(flat.data(), 8, 9, 0, 0, out.data()), 0);
    for (float v : out) EXPECT_NEAR(v, 77.0f, 1e-4);
}

TEST(LocalMean, RefusalsAndShortage) {
    const Bytes img = Capture(8, 8);
    std::vector<float> out(64, -1.0f);
    EXPECT_EQ(ZvLocalMeanBackground(img.data(), 3, 8, 0, 0, out.data()), -1);
    EXPECT_EQ(ZvLocalMeanBackground(img.data(), 8, 3, 0, 0, out.data()), -1);
    EXPECT_EQ(ZvLocalMeanBackground(nullptr, 8, 8, 0, 0, out.data()), -1);
    EXPECT_EQ(ZvSubLocalMeanBackground(img.data(), 0, 8, 0, out.data()), -1);
    // -3 appears for a size ZvLocalMeanBackground refuses and, below, when the second allocation
    // fails; a failure of the first gives -2.
    EXPECT_EQ(ZvSubLocalMeanBackground(img.data(), 3, 8, 0, out.data()), -3);
    for (int32_t failing : {0, 1}) {
        zvtest::AllocFault fault(failing);
        EXPECT_EQ(ZvLocalMeanBackground(img.data(), 8, 8, 0, 0, out.data()), -2);
    }
    {
        zvtest::AllocFault fault(0);
        EXPECT_EQ(ZvSubLocalMeanBackground(img.data(), 8, 8, 0, out.data()), -2);
    }
    {
        zvtest::AllocFault fault(1);
        EXPECT_EQ(ZvSubLocalMeanBackground(img.data(), 8, 8, 0, out.data()), -3);
    }
    EXPECT_EQ(out, std::vector<float>(64, -1.0f));
}

}  // namespace
