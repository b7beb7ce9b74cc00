// Our image kernels and networks beside their OpenCV counterparts, in one
// process on one thread, at the sensor sizes. Each pair runs as two
// benchmarks ("<op>/ours/<size>" and "<op>/opencv/<size>"), by default nine
// repetitions of every benchmark in random interleaved order; after the run
// one table gives the time ratio ours / OpenCV from the medians and from the
// fastest repetitions (below 1: ours is faster) and what the setup found
// when it compared the outputs.
//
// Both sides do the same work: the networks run our weights in OpenCV's dnn
// (the two scores are compared), and a network that computes only part of a
// convolution gets only the input that part reads on the OpenCV side. Where
// the two libraries define a kernel differently (borders, rounding) the
// table says so.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "enhance/zv_enh_clahe.h"
#include "enhance/zv_enh_orient.h"
#include "nn/zv_nn_layers.h"
#include "nn/zv_nn_nets.h"
#include "quality/zv_region.h"
#include "toolkit/zv_bilinear.h"
#include "toolkit/zv_boxfilter.h"
#include "toolkit/zv_filter3x3.h"
#include "toolkit/zv_fft.h"
#include "toolkit/zv_gauss.h"
#include "toolkit/zv_integral.h"
#include "toolkit/zv_median.h"
#include "../bench_tier.h"

namespace {

struct Size2 {
    int w, h;
    std::string Name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
const Size2 kSizes[] = {{96, 96}, {40, 196}, {256, 360}};

// A fingerprint-like test image: ridges with noise.
cv::Mat Print(Size2 s, uint32_t seed) {
    cv::Mat m(s.h, s.w, CV_8UC1);
    std::mt19937 rng(seed);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const double ridge = 0.5 + 0.5 * std::sin(0.7 * x + 0.3 * y + 0.002 * x * y);
            m.at<uint8_t>(y, x) = static_cast<uint8_t>(std::min(255.0, 40 + 170 * ridge + (rng() % 31)));
        }
    return m;
}

// What the setup found when it compared the two outputs, printed beside the
// ratios: "same", a measured difference, or why the outputs differ.
std::map<std::string, std::string>& Checks() {
    static std::map<std::string, std::string> checks;
    return checks;
}
void Check(const std::string& op, const std::string& size, const std::string& what) {
    Checks()[op + "/" + size] = what;
}
void Mismatch(const char* what, const std::string& size) { Check(what, size, "OUTPUTS DIFFER"); }

void Register(const std::string& op, const std::string& size, std::function<void()> ours,
              std::function<void()> theirs) {
    // The fastest repetition too: on a shared machine it is the one least
    // disturbed by other work.
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    benchmark::RegisterBenchmark((op + "/ours/" + size).c_str(), [ours](benchmark::State& st) {
        for (auto _ : st) ours();
    })->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark((op + "/opencv/" + size).c_str(), [theirs](benchmark::State& st) {
        for (auto _ : st) theirs();
    })->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
}

// ---- image kernels ----

// out[c] = above[c] + src[c], sixteen 32-bit lanes at a time on the
// AVX-512 tier, eight on the AVX2 tier.
#if defined(__x86_64__) && defined(__GNUC__)
template <int Lanes>
void SumLanes(const int32_t* src, int w, const int32_t* above, int32_t* out, int* done) {
    typedef int32_t V __attribute__((vector_size(4 * Lanes)));
    int c = 0;
    for (; c + Lanes <= w; c += Lanes) {
        V a, b;
        std::memcpy(&a, src + c, sizeof(V));
        std::memcpy(&b, above + c, sizeof(V));
        a += b;
        std::memcpy(out + c, &a, sizeof(V));
    }
    *done = c;
}
__attribute__((target("avx2,avx512f"))) void SumWithRowAbove16(const int32_t* src, int w, const int32_t* above,
                                                              int32_t* out, int* done) {
    SumLanes<16>(src, w, above, out, done);
}
__attribute__((target("avx2"))) void SumWithRowAbove8(const int32_t* src, int w, const int32_t* above, int32_t* out,
                                                      int* done) {
    SumLanes<8>(src, w, above, out, done);
}
#endif
void SumWithRowAbove(const int32_t* src, int w, const int32_t* above, int32_t* out) {
    int c = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (zvsimd::Widest())
        SumWithRowAbove16(src, w, above, out, &c);
    else if (zvsimd::Wide())
        SumWithRowAbove8(src, w, above, out, &c);
#endif
    for (; c < w; ++c) out[c] = above[c] + src[c];
}

void RegisterImageKernels() {
    for (const Size2& s : kSizes) {
        const std::string name = s.Name();
        auto src = std::make_shared<cv::Mat>(Print(s, 5u));
        auto dst = std::make_shared<cv::Mat>(s.h, s.w, CV_8UC1);
        auto dst2 = std::make_shared<cv::Mat>(s.h, s.w, CV_8UC1);

        for (int k : {3, 5}) {
            const cv::Mat el = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
            for (bool dilate : {false, true}) {
                const std::string op = std::string(dilate ? "Dilate" : "Erode") + std::to_string(k) + "x" +
                                       std::to_string(k);
                auto ours = [=] {
                    if (dilate) ZvDilateRect(src->data, s.h, s.w, 0, k, k, dst->data);
                    else ZvErodeRect(src->data, s.h, s.w, 0, k, k, dst->data);
                    benchmark::DoNotOptimize(dst->data);
                };
                auto theirs = [=] {
                    if (dilate) cv::dilate(*src, *dst2, el, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
                    else cv::erode(*src, *dst2, el, cv::Point(-1, -1), 1, cv::BORDER_REFLECT_101);
                    benchmark::DoNotOptimize(dst2->data);
                };
                ours();
                theirs();
                if (cv::norm(*dst, *dst2, cv::NORM_INF) != 0)
                    Mismatch(op.c_str(), name);
                else
                    Check(op, name, "same");
                Register(op, name, ours, theirs);
            }
        }

        {
            // Both extremes over 11 x 11 with the edge-repeating mirror border.
            auto mx = std::make_shared<cv::Mat>(s.h, s.w, CV_8UC1);
            auto mn = std::make_shared<cv::Mat>(s.h, s.w, CV_8UC1);
            const cv::Mat el = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11));
            auto ours = [=] {
                ZvLocalMinMax_8u(src->data, s.w, s.h, 5, 5, dst->data, dst2->data);
                benchmark::DoNotOptimize(dst->data);
            };
            auto theirs = [=] {
                cv::dilate(*src, *mx, el, cv::Point(-1, -1), 1, cv::BORDER_REFLECT);
                cv::erode(*src, *mn, el, cv::Point(-1, -1), 1, cv::BORDER_REFLECT);
                benchmark::DoNotOptimize(mx->data);
            };
            ours();
            theirs();
            if (cv::norm(*dst, *mx, cv::NORM_INF) != 0 || cv::norm(*dst2, *mn, cv::NORM_INF) != 0)
                Mismatch("LocalMinMax11x11", name);
            else
                Check("LocalMinMax11x11", name, "same");
            Register("LocalMinMax11x11", name, ours, theirs);
        }

        {
            auto big = std::make_shared<cv::Mat>(2 * s.h, 2 * s.w, CV_8UC1);
            auto big2 = std::make_shared<cv::Mat>(2 * s.h, 2 * s.w, CV_8UC1);
            Register(
                "BilinearX2", name,
                [=] {
                    ZvResizeU8Bilinear(src->data, s.h, s.w, big->data, 2 * s.h, 2 * s.w);
                    benchmark::DoNotOptimize(big->data);
                },
                [=] {
                    cv::resize(*src, *big2, big2->size(), 0, 0, cv::INTER_LINEAR);
                    benchmark::DoNotOptimize(big2->data);
                });
            // Down to a network input (the 40 x 40 and 40 x 120 planes).
            const int dh = s.h >= 120 ? 120 : 40;
            auto net = std::make_shared<cv::Mat>(dh, 40, CV_8UC1);
            auto net2 = std::make_shared<cv::Mat>(dh, 40, CV_8UC1);
            Register(
                "BilinearToNet", name,
                [=] {
                    ZvResizeU8Bilinear(src->data, s.h, s.w, net->data, dh, 40);
                    benchmark::DoNotOptimize(net->data);
                },
                [=] {
                    cv::resize(*src, *net2, net2->size(), 0, 0, cv::INTER_LINEAR);
                    benchmark::DoNotOptimize(net2->data);
                });
        }

        Register(
            "Median3x3", name,
            [=] {
                ZvMedianFilter_8u(src->data, static_cast<uint16_t>(s.w), static_cast<uint16_t>(s.h), 1, dst->data);
                benchmark::DoNotOptimize(dst->data);
            },
            [=] {
                cv::medianBlur(*src, *dst2, 3);
                benchmark::DoNotOptimize(dst2->data);
            });

        // The 12 x 12 tiling of the mirrored copy: its width must divide
        // by 12 (the call refuses other sizes).
        if ((s.w + 2 * (12 - (s.h % 24) / 2)) % 12 == 0) {
            auto work = std::make_shared<cv::Mat>(s.h, s.w, CV_8UC1);
            auto clahe = cv::createCLAHE(2.0, cv::Size(12, 12));
            Register(
                "Clahe12x12", name,
                [=] {
                    src->copyTo(*work);
                    ZvImgClaheMirror12(work->data, s.w, static_cast<uint32_t>(s.h), 0.04f);
                    benchmark::DoNotOptimize(work->data);
                },
                [=] {
                    clahe->apply(*src, *dst2);
                    benchmark::DoNotOptimize(dst2->data);
                });
        }

        {
            // 9 x 9 Gaussian on floats, sigma 2.
            auto f = std::make_shared<cv::Mat>();
            src->convertTo(*f, CV_32F);
            auto fo = std::make_shared<cv::Mat>(s.h, s.w, CV_32F);
            auto fo2 = std::make_shared<cv::Mat>(s.h, s.w, CV_32F);
            auto ours = [=] {
                ZvGaussianBlur9_32f(f->ptr<float>(), s.h, s.w, 0, 2.0f, fo->ptr<float>());
                benchmark::DoNotOptimize(fo->data);
            };
            auto theirs = [=] {
                cv::GaussianBlur(*f, *fo2, cv::Size(9, 9), 2.0, 2.0, cv::BORDER_REFLECT_101);
                benchmark::DoNotOptimize(fo2->data);
            };
            ours();
            theirs();
            Check("Gauss9x9f32", name, "max difference " + std::to_string(cv::norm(*fo, *fo2, cv::NORM_INF)));
            Register("Gauss9x9f32", name, ours, theirs);
        }
        {
            // Byte box means, reflect-101 borders on both sides; ours truncate
            // the 3 x 3 and 7 x 7 means (OpenCV rounds) and round the 11 x 11
            // one. Only the 3 x 3 one runs in an extraction (the valid-area
            // segmentation, algorithm modes 0-3; also the public smoothing and
            // raw enhancement entries); the 7 x 7 one serves the public mirror
            // box filter; nothing in the library calls the 11 x 11 one.
            struct Mean {
                const char* op;
                int side;
                std::function<void(const uint8_t*, uint8_t*)> run;
            };
            const Mean means[] = {
                {"Mean3x3u8", 3, [s](const uint8_t* in, uint8_t* out) { ZvMean3x3_8u(in, s.h, s.w, out); }},
                {"BoxMean7x7u8", 7,
                 [s](const uint8_t* in, uint8_t* out) {
                     ZvBoxMean_8u(in, static_cast<uint16_t>(s.w), static_cast<uint16_t>(s.h), 3, out);
                 }},
                {"BoxMean11x11u8", 11, [s](const uint8_t* in, uint8_t* out) { ZvBoxMean11_8u(in, s.h, s.w, 0, out); }},
            };
            for (const Mean& m : means) {
                const auto run = m.run;
                const int side = m.side;
                auto ours = [=] {
                    run(src->data, dst->data);
                    benchmark::DoNotOptimize(dst->data);
                };
                auto theirs = [=] {
                    cv::blur(*src, *dst2, cv::Size(side, side), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
                    benchmark::DoNotOptimize(dst2->data);
                };
                ours();
                theirs();
                Check(m.op, name, "max difference " + std::to_string(static_cast<int>(cv::norm(*dst, *dst2, cv::NORM_INF))));
                Register(m.op, name, ours, theirs);
            }
        }
        for (int r : {1, 5}) {
            // Box means of bytes through the integral-table entry (called
            // only by the FFT directional enhancement, which nothing in the
            // library calls): ours repeats the edge at the border, OpenCV
            // mirrors without it; the inner pixels agree.
            const std::string op = "IntegralMean" + std::to_string(2 * r + 1) + "x" + std::to_string(2 * r + 1) + "u8";
            auto ours = [=] {
                ZvIntegralBoxMean_u8(src->data, s.w, s.h, r, r, dst->data);
                benchmark::DoNotOptimize(dst->data);
            };
            auto theirs = [=] {
                cv::blur(*src, *dst2, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
                benchmark::DoNotOptimize(dst2->data);
            };
            ours();
            theirs();
            const cv::Rect inner(r, r, s.w - 2 * r, s.h - 2 * r);
            Check(op, name, "inner max difference " +
                                std::to_string(static_cast<int>(cv::norm((*dst)(inner), (*dst2)(inner), cv::NORM_INF))));
            Register(op, name, ours, theirs);
        }
        {
            // Integral table (nothing in the library calls this entry; the
            // window means build their own rows): ours sums 32-bit pixels,
            // OpenCV bytes (it has no 32-bit integer source); the same pixel
            // values on both sides.
            auto wide = std::make_shared<cv::Mat>();
            src->convertTo(*wide, CV_32S);
            auto tab = std::make_shared<cv::Mat>(s.h + 1, s.w + 1, CV_32S, cv::Scalar(0));
            auto tab2 = std::make_shared<cv::Mat>(s.h + 1, s.w + 1, CV_32S);
            auto ours = [=] {
                ZvIntegralImage_s32(wide->ptr<int32_t>(), s.w, s.h, tab->ptr<int32_t>());
                benchmark::DoNotOptimize(tab->data);
            };
            auto theirs = [=] {
                cv::integral(*src, *tab2, CV_32S);
                benchmark::DoNotOptimize(tab2->data);
            };
            ours();
            theirs();
            Check("Integral", name, cv::norm(*tab, *tab2, cv::NORM_INF) == 0 ? "same" : "OUTPUTS DIFFER");
            Register("Integral", name, ours, theirs);
            // The least any table from 32-bit pixels costs: every pixel read
            // and every entry written once (entry = pixel + entry above, no
            // running row sums), 64 bytes at a time. Beside OpenCV's whole
            // table from bytes it shows what the four times wider source
            // alone costs.
            auto floor = [=] {
                for (int r = 0; r < s.h; ++r)
                    SumWithRowAbove(wide->ptr<int32_t>(r), s.w, tab->ptr<int32_t>(r) + 1, tab->ptr<int32_t>(r + 1) + 1);
                benchmark::DoNotOptimize(tab->data);
            };
            Check("IntegralFloor32", name, "floor of a 32-bit source (not a table)");
            Register("IntegralFloor32", name, floor, theirs);
        }
        {
            auto ours = [=] {
                ZvMedianFilter_8u(src->data, static_cast<uint16_t>(s.w), static_cast<uint16_t>(s.h), 2, dst->data);
                benchmark::DoNotOptimize(dst->data);
            };
            auto theirs = [=] {
                cv::medianBlur(*src, *dst2, 5);
                benchmark::DoNotOptimize(dst2->data);
            };
            ours();
            theirs();
            const cv::Rect inner(2, 2, s.w - 4, s.h - 4);
            Check("Median5x5", name,
                  cv::norm((*dst)(inner), (*dst2)(inner), cv::NORM_INF) == 0 ? "inner same" : "OUTPUTS DIFFER");
            Register("Median5x5", name, ours, theirs);
        }
        {
            // Forward complex transform of the whole image.
            auto c = std::make_shared<cv::Mat>(s.h, s.w, CV_32FC2);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) c->at<cv::Vec2f>(y, x) = cv::Vec2f(src->at<uint8_t>(y, x), 0.0f);
            auto co = std::make_shared<cv::Mat>(s.h, s.w, CV_32FC2);
            auto co2 = std::make_shared<cv::Mat>(s.h, s.w, CV_32FC2);
            auto ours = [=] {
                ZvFft2D(reinterpret_cast<const ST_Complex*>(c->data), static_cast<uint16_t>(s.h),
                        static_cast<uint16_t>(s.w), 0, reinterpret_cast<ST_Complex*>(co->data));
                benchmark::DoNotOptimize(co->data);
            };
            auto theirs = [=] {
                cv::dft(*c, *co2, cv::DFT_COMPLEX_OUTPUT);
                benchmark::DoNotOptimize(co2->data);
            };
            ours();
            theirs();
            const double rel = cv::norm(*co, *co2, cv::NORM_INF) / std::max(1.0, cv::norm(*co2, cv::NORM_INF));
            char text[48];
            std::snprintf(text, sizeof(text), "relative difference %.1e", rel);
            Check("Fft2D", name, text);
            Register("Fft2D", name, ours, theirs);
        }
        {
            // Orientation field: OpenCV has none; the same steps from its
            // kernels (half-size mean, gradients, doubled-angle products, 5 x 5
            // box means, angle, nearest upsampling). Time only.
            auto w16 = std::make_shared<cv::Mat>();
            src->convertTo(*w16, CV_16U, 64.0);
            auto field = std::make_shared<cv::Mat>(s.h, s.w, CV_8UC1);
            auto field2 = std::make_shared<cv::Mat>(s.h, s.w, CV_32F);
            auto ours = [=] {
                ZvOrientField_16u(w16->ptr<uint16_t>(), s.h, s.w, 2, field->data);
                benchmark::DoNotOptimize(field->data);
            };
            auto theirs = [=] {
                cv::Mat half, gx, gy, a, b, angle;
                cv::resize(*w16, half, cv::Size(s.w / 2, s.h / 2), 0, 0, cv::INTER_AREA);
                half.convertTo(half, CV_32F);
                cv::Sobel(half, gx, CV_32F, 1, 0);
                cv::Sobel(half, gy, CV_32F, 0, 1);
                a = gx.mul(gx) - gy.mul(gy);
                b = 2.0f * gx.mul(gy);
                cv::boxFilter(a, a, -1, cv::Size(5, 5));
                cv::boxFilter(b, b, -1, cv::Size(5, 5));
                cv::phase(a, b, angle, true);
                cv::resize(angle, *field2, field2->size(), 0, 0, cv::INTER_NEAREST);
                benchmark::DoNotOptimize(field2->data);
            };
            Check("OrientField", name, "time only (no OpenCV counterpart)");
            Register("OrientField", name, ours, theirs);
        }

        Register(
            "Gauss3x3", name,
            [=] {
                ZvImgGaussianblur(src->data, s.h, s.w, 0, -1.0f, 0, dst->data);
                benchmark::DoNotOptimize(dst->data);
            },
            [=] {
                cv::GaussianBlur(*src, *dst2, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
                benchmark::DoNotOptimize(dst2->data);
            });
    }
}

// ---- networks: the same layer stack and the same weights in OpenCV's dnn ----

// Builds a layer graph from our built network records: every convolution,
// normalisation and dense layer takes the weights our record points at, so
// both sides compute the same function and their two scores are compared.
class Graph {
public:
    cv::dnn::Net net;
    int count = 0;

    static cv::Mat Copy(const float* p, std::vector<int> shape) {
        cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
        std::memcpy(m.ptr<float>(), p, m.total() * sizeof(float));
        return m;
    }
    static cv::Mat Ones(std::vector<int> shape) {
        cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
        m.setTo(1.0f);
        return m;
    }
    // Adds a layer reading output 0 of each of `from` (id 0 with an output
    // number: the network inputs).
    int Add(const std::string& type, cv::dnn::LayerParams lp, std::vector<std::pair<int, int>> from) {
        lp.type = type;
        lp.name = type + std::to_string(++count);
        const int id = net.addLayer(lp.name, type, lp);
        for (size_t i = 0; i < from.size(); ++i) net.connect(from[i].first, from[i].second, id, static_cast<int>(i));
        return id;
    }
    int Conv(int in, const ST_NnLayer& L, int inC, int outC, int kh, int kw, int sh, int sw, int ph, int pw, int groups,
             int inOut = 0) {
        cv::dnn::LayerParams lp;
        lp.set("kernel_h", kh);
        lp.set("kernel_w", kw);
        lp.set("stride_h", sh);
        lp.set("stride_w", sw);
        lp.set("pad_h", ph);
        lp.set("pad_w", pw);
        lp.set("num_output", outC);
        lp.set("group", groups);
        lp.set("bias_term", L.bias != nullptr);
        lp.blobs.push_back(Copy(L.weights, {outC, inC / groups, kh, kw}));
        if (L.bias != nullptr) lp.blobs.push_back(Copy(L.bias, {1, outC}));
        return Add("Convolution", lp, {{in, inOut}});
    }
    // Ours: (x - mean) * scale + shift; OpenCV's with variance 1 and eps 0.
    int Norm(int in, const ST_NnNormLayer& N, int c) {
        cv::dnn::LayerParams lp;
        lp.set("has_weight", true);
        lp.set("has_bias", true);
        lp.set("eps", 0.0f);
        lp.blobs = {Copy(N.mean, {1, c}), Ones({1, c}), Copy(N.scale, {1, c}), Copy(N.shift, {1, c})};
        return Add("BatchNorm", lp, {{in, 0}});
    }
    int Leaky(int in) {
        cv::dnn::LayerParams lp;
        lp.set("negative_slope", ZV_NN_LEAKY_SLOPE);
        return Add("ReLU", lp, {{in, 0}});
    }
    int Dense(int in, const ST_NnLayer& L, int inN, int outN) {
        cv::dnn::LayerParams lp;
        lp.set("num_output", outN);
        lp.set("bias_term", L.bias != nullptr);
        lp.blobs.push_back(Copy(L.weights, {outN, inN}));
        if (L.bias != nullptr) lp.blobs.push_back(Copy(L.bias, {1, outN}));
        return Add("InnerProduct", lp, {{in, 0}});
    }
    int Ghost(int in, const ST_NnGhost& G, int inC, int half, bool act) {
        int pw = Norm(Conv(in, G.pw, inC, half, 1, 1, 1, 1, 0, 0, 1), G.pwBn, half);
        if (act) pw = Leaky(pw);
        int dw = Norm(Conv(pw, G.dw, half, half, 3, 3, 1, 1, 1, 1, half), G.dwBn, half);
        if (act) dw = Leaky(dw);
        cv::dnn::LayerParams lp;
        lp.set("axis", 1);
        return Add("Concat", lp, {{pw, 0}, {dw, 0}});
    }
    int Excite(int in, const ST_NnExcite& E, int c, int hidden) {
        cv::dnn::LayerParams pool;
        pool.set("pool", "ave");
        pool.set("global_pooling", true);
        int p = Add("Pooling", pool, {{in, 0}});
        cv::dnn::LayerParams flat;
        p = Add("Flatten", flat, {{p, 0}});
        const int f = Leaky(Dense(Leaky(Dense(p, E.fc1, c, hidden)), E.fc2, hidden, c));
        cv::dnn::LayerParams sc;
        sc.set("axis", 1);
        sc.set("bias_term", false);
        return Add("Scale", sc, {{in, 0}, {f, 0}});
    }
    int Reduce(int in, const ST_NnReduce& R, int c) {
        return Norm(Conv(in, R.dw, c, c, 3, 3, 2, 2, 1, 1, c), R.bn, c);
    }
    // From the 8 x 40 x 40 front output to the last ghost module; B is the
    // body record or the pair network (same member names).
    template <class B>
    int Trunk(int in, const B& b, int half) {
        int x = Leaky(Norm(in, b.bn0, 8));
        x = Ghost(x, b.trunk.g1, 8, half, true);
        x = Excite(x, b.trunk.se1, 2 * half, half);
        x = Ghost(x, b.trunk.g2, 2 * half, 4, false);
        x = Ghost(x, b.trunk.g3, 8, half, true);
        x = Reduce(x, b.trunk.r1, 2 * half);
        x = Excite(x, b.trunk.se2, 2 * half, half);
        x = Ghost(x, b.trunk.g4, 2 * half, 4, false);
        x = Ghost(x, b.trunk.g5, 8, half, true);
        x = Reduce(x, b.trunk.r2, 2 * half);
        x = Excite(x, b.trunk.se3, 2 * half, half);
        return Ghost(x, b.trunk.g6, 2 * half, 4, false);
    }
    template <class B>
    int Head(int in, const B& b, int n0, int n1, int n2) {
        int x = Leaky(Norm(Dense(in, b.head.fc1, n0, n1), b.head.bn1, n1));
        x = Leaky(Norm(Dense(x, b.head.fc2, n1, n2), b.head.bn2, n2));
        return Dense(x, b.head.fc3, n2, 2);
    }
};

struct FrontConv {
    int inC, outC, kh, kw, sh, sw, ph, pw;
};

cv::dnn::Net SingleNet(const ST_NnSingleNet& n, const std::vector<FrontConv>& front) {
    Graph g;
    g.net.setInputsNames({"data"});
    int x = 0;
    for (size_t i = 0; i < front.size(); ++i) {
        const FrontConv& c = front[i];
        x = g.Conv(x, n.front[i], c.inC, c.outC, c.kh, c.kw, c.sh, c.sw, c.ph, c.pw, 1);
    }
    x = g.Trunk(x, n.body, 2);
    x = g.Leaky(x);
    cv::dnn::LayerParams pool;
    pool.set("pool", "max");
    pool.set("kernel_size", 2);
    pool.set("stride", 2);
    x = g.Add("Pooling", pool, {{x, 0}});
    cv::dnn::LayerParams flat;
    x = g.Add("Flatten", flat, {{x, 0}});
    g.Head(x, n.body, 200, 50, 20);
    return g.net;
}

cv::dnn::Net PairNet(const ST_NnPairNet& n) {
    Graph g;
    g.net.setInputsNames({"a", "b"});
    int feats[2];
    for (int i = 0; i < 2; ++i) {
        int x = g.Conv(0, n.conv1, 1, 4, 3, 3, 2, 1, 1, 1, 1, i);
        x = g.Conv(x, n.conv2, 4, 8, 3, 3, 2, 1, 1, 1, 1);
        x = g.Trunk(x, n, 4);
        cv::dnn::LayerParams flat;
        feats[i] = g.Add("Flatten", flat, {{x, 0}});
    }
    cv::dnn::LayerParams prod;
    prod.set("operation", "prod");
    const int x = g.Add("Eltwise", prod, {{feats[0], 0}, {feats[1], 0}});
    g.Head(x, n, 800, 200, 100);
    return g.net;
}

void Prepare(cv::dnn::Net& net) {
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

// Largest difference of the two scores, relative to the larger score.
void CompareScores(const std::string& op, const std::string& size, const float* ours, const cv::Mat& theirs) {
    if (theirs.total() != 2) {
        Check(op, size, "dnn gave " + std::to_string(theirs.total()) + " values");
        return;
    }
    const float* t = theirs.ptr<float>();
    double worst = 0.0;
    for (int k = 0; k < 2; ++k) {
        const double scale = std::max({std::fabs(ours[k]), std::fabs(t[k]), 1e-6f});
        worst = std::max(worst, std::fabs(static_cast<double>(ours[k]) - t[k]) / scale);
    }
    char text[64];
    std::snprintf(text, sizeof(text), "scores within %.1e", worst);
    Check(op, size, worst < 1e-3 ? text : std::string("SCORES DIFFER ") + text);
}

void RegisterNetworks() {
    struct Single {
        const char* name;
        int rows, cols;
        int32_t (*init)();
        int32_t (*run)(const float*);
        const ST_NnSingleNet* net;
        std::vector<FrontConv> front;
        int readRows, readCols;  // the part of the input the network reads
    };
    static const Single nets[] = {
        {"NetNonFinger120x40A", 120, 40, [] { return ZvInitNonFingerNet120x40A(0); }, ZvRunNonFingerNet120x40A,
         &gZvNonFingerNet120x40A, {{1, 4, 5, 3, 3, 1, 1, 1}, {4, 8, 1, 1, 1, 1, 0, 0}}, 120, 40},
        {"NetNonFinger120x40B", 120, 40, ZvInitNonFingerNet120x40B, ZvRunNonFingerNet120x40B,
         &gZvNonFingerNet120x40B, {{1, 4, 5, 3, 3, 1, 1, 1}, {4, 8, 1, 1, 1, 1, 0, 0}}, 120, 40},
        {"NetNonFinger40x40", 40, 40, ZvInitNonFingerNet40x40, ZvRunNonFingerNet40x40, &gZvNonFingerNet40x40,
         {{1, 8, 3, 3, 1, 1, 1, 1}}, 40, 40},
        {"NetFakeFinger160x40", 160, 40, ZvInitFakeFingerNet160x40, ZvRunFakeFingerNet160x40,
         &gZvFakeFingerNet160x40, {{1, 4, 5, 3, 2, 1, 2, 1}, {4, 8, 3, 1, 2, 1, 1, 0}}, 160, 40},
        // Ours computes only the top-left 40 x 40 that it keeps; OpenCV gets
        // the 50 x 46 corner that feeds exactly those outputs, so both do the
        // same work.
        {"NetFakeFinger80x64", 80, 64, ZvInitFakeFingerNet80x64, ZvRunFakeFingerNet80x64, &gZvFakeFingerNet80x64,
         {{1, 4, 3, 3, 1, 1, 0, 0}, {4, 4, 5, 3, 1, 1, 0, 0}, {4, 8, 5, 3, 1, 1, 0, 0}}, 50, 46},
    };
    for (const Single& n : nets) {
        if (n.init() != 0) {
            std::fprintf(stderr, "%s: build failed\n", n.name);
            continue;
        }
        auto input = std::make_shared<std::vector<float>>(static_cast<size_t>(n.rows) * n.cols);
        for (size_t i = 0; i < input->size(); ++i) (*input)[i] = static_cast<float>((i * 37u) % 255u) / 255.0f;
        auto net = std::make_shared<cv::dnn::Net>(SingleNet(*n.net, n.front));
        Prepare(*net);
        const int shape[] = {1, 1, n.readRows, n.readCols};
        auto blob = std::make_shared<cv::Mat>(4, shape, CV_32F);
        for (int r = 0; r < n.readRows; ++r)
            std::memcpy(blob->ptr<float>() + r * n.readCols, input->data() + r * n.cols, n.readCols * sizeof(float));
        const std::string size = std::to_string(n.cols) + "x" + std::to_string(n.rows);
        net->setInput(*blob);
        const cv::Mat probe = net->forward().clone();
        if (n.run(input->data()) == 0)
            CompareScores(n.name, size, n.net->body.head.fc3.out, probe);
        else
            Check(n.name, size, "our forward failed");
        auto run = n.run;
        Register(
            n.name, size, [=] { benchmark::DoNotOptimize(run(input->data())); },
            [=] {
                net->setInput(*blob);
                cv::Mat out = net->forward();
                benchmark::DoNotOptimize(out.data);
            });
    }
    if (ZvInitFakeFingerPairNet160x40() == 0) {
        auto a = std::make_shared<std::vector<float>>(6400);
        auto b = std::make_shared<std::vector<float>>(6400);
        for (size_t i = 0; i < a->size(); ++i) {
            (*a)[i] = static_cast<float>((i * 37u) % 255u) / 255.0f;
            (*b)[i] = static_cast<float>((i * 53u) % 255u) / 255.0f;
        }
        auto net = std::make_shared<cv::dnn::Net>(PairNet(gZvFakeFingerPairNet160x40));
        Prepare(*net);
        const int shape[] = {1, 1, 160, 40};
        auto blobA = std::make_shared<cv::Mat>(4, shape, CV_32F, a->data());
        auto blobB = std::make_shared<cv::Mat>(4, shape, CV_32F, b->data());
        auto forward = [=] {
            net->setInput(*blobA, "a");
            net->setInput(*blobB, "b");
            return net->forward();
        };
        const cv::Mat probe = forward().clone();
        if (ZvRunFakeFingerPairNet160x40(a->data(), b->data()) == 0)
            CompareScores("NetFakeFingerPair160x40", "40x160", gZvFakeFingerPairNet160x40.head.fc3.out, probe);
        else
            Check("NetFakeFingerPair160x40", "40x160", "our forward failed");
        Register(
            "NetFakeFingerPair160x40", "40x160",
            [=] { benchmark::DoNotOptimize(ZvRunFakeFingerPairNet160x40(a->data(), b->data())); },
            [=] {
                cv::Mat out = forward();
                benchmark::DoNotOptimize(out.data);
            });
    }
}

// Prints ours / OpenCV per operation and size once every run has reported.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median" && r.aggregate_name != "min") continue;
            if (!aggregate && r.repetitions > 1) continue;
            (aggregate && r.aggregate_name == "min" ? fastest_ : times_)[r.run_name.function_name] =
                r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %-10s %12s %12s %8s %8s  %s\n", "operation", "size", "ours", "opencv", "ratio",
                    "fastest", "outputs");
        for (const auto& [name, t] : times_) {
            const size_t a = name.find("/ours/");
            if (a == std::string::npos) continue;
            const std::string op = name.substr(0, a), size = name.substr(a + 6);
            const auto other = times_.find(op + "/opencv/" + size);
            if (other == times_.end() || other->second <= 0) continue;
            const auto check = Checks().find(op + "/" + size);
            // Ratio of the fastest repetitions, when there were several.
            const auto fo = fastest_.find(name), ft = fastest_.find(op + "/opencv/" + size);
            char best[16] = "-";
            if (fo != fastest_.end() && ft != fastest_.end() && ft->second > 0)
                std::snprintf(best, sizeof(best), "%.2f", fo->second / ft->second);
            std::printf("%-24s %-10s %10.2fus %10.2fus %8.2f %8s  %s\n", op.c_str(), size.c_str(), t, other->second,
                        t / other->second, best, check == Checks().end() ? "-" : check->second.c_str());
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(0);  // one thread, like the library
    // Unless told otherwise: nine repetitions of every benchmark in random
    // interleaved order, so that a change of the machine's load falls on both
    // sides alike, and only the aggregates printed (the table uses medians).
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char repetitions[] = "--benchmark_repetitions=9";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    bool hasRepetitions = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) hasRepetitions = true;
    args.insert(args.begin() + 1, interleave);
    if (!hasRepetitions) args.insert(args.begin() + 1, repetitions);
    args.insert(args.begin() + 1, aggregates);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    argc = count;
    argv = args.data();
    ZvBenchNoteTier();
    benchmark::Initialize(&argc, argv);
    RegisterImageKernels();
    RegisterNetworks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
