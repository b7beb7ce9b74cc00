// Our image kernels and networks beside their OpenCV counterparts, in one
// process on one thread, at the sensor sizes. Each pair runs as two
// benchmarks ("<op>/ours/<size>" and "<op>/opencv/<size>"); after the run a
// table gives the time ratio ours / OpenCV (below 1: ours is faster), taken
// from the medians when --benchmark_repetitions is above 1.
//
// Where the two libraries define the operation the same way (morphology,
// local extremes) the setup checks that the outputs agree; elsewhere the
// rounding rules differ slightly and only the time is compared.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "enhance/zv_enh_clahe.h"
#include "nn/zv_nn_nets.h"
#include "quality/zv_region.h"
#include "toolkit/zv_bilinear.h"
#include "toolkit/zv_gauss.h"
#include "toolkit/zv_integral.h"
#include "toolkit/zv_median.h"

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

void Mismatch(const char* what, const std::string& size) {
    std::fprintf(stderr, "warning: %s %s: outputs differ from OpenCV's\n", what, size.c_str());
}

void Register(const std::string& op, const std::string& size, std::function<void()> ours,
              std::function<void()> theirs) {
    benchmark::RegisterBenchmark((op + "/ours/" + size).c_str(), [ours](benchmark::State& st) {
        for (auto _ : st) ours();
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((op + "/opencv/" + size).c_str(), [theirs](benchmark::State& st) {
        for (auto _ : st) theirs();
    })->Unit(benchmark::kMicrosecond);
}

// ---- image kernels ----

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
                if (cv::norm(*dst, *dst2, cv::NORM_INF) != 0) Mismatch(op.c_str(), name);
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

// ---- networks: the same layer stack in OpenCV's dnn module ----

// Builds a layer graph; weights are random (the time does not depend on them).
class Graph {
public:
    cv::dnn::Net net;
    std::mt19937 rng{17};
    int count = 0;

    cv::Mat Random(std::vector<int> shape) {
        cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        for (size_t i = 0; i < m.total(); ++i) m.ptr<float>()[i] = u(rng);
        return m;
    }
    cv::Mat Ones(std::vector<int> shape) {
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
    int Conv(int in, int inC, int outC, int kh, int kw, int sh, int sw, int ph, int pw, int groups, int inOut = 0) {
        cv::dnn::LayerParams lp;
        lp.set("kernel_h", kh);
        lp.set("kernel_w", kw);
        lp.set("stride_h", sh);
        lp.set("stride_w", sw);
        lp.set("pad_h", ph);
        lp.set("pad_w", pw);
        lp.set("num_output", outC);
        lp.set("group", groups);
        lp.set("bias_term", false);
        lp.blobs.push_back(Random({outC, inC / groups, kh, kw}));
        return Add("Convolution", lp, {{in, inOut}});
    }
    int Norm(int in, int c) {
        cv::dnn::LayerParams lp;
        lp.set("has_weight", true);
        lp.set("has_bias", true);
        lp.set("eps", 0.0f);
        lp.blobs = {Random({1, c}), Ones({1, c}), Random({1, c}), Random({1, c})};
        return Add("BatchNorm", lp, {{in, 0}});
    }
    int Leaky(int in) {
        cv::dnn::LayerParams lp;
        lp.set("negative_slope", 0.01f);
        return Add("ReLU", lp, {{in, 0}});
    }
    int Dense(int in, int inN, int outN, bool bias) {
        cv::dnn::LayerParams lp;
        lp.set("num_output", outN);
        lp.set("bias_term", bias);
        lp.blobs.push_back(Random({outN, inN}));
        if (bias) lp.blobs.push_back(Random({1, outN}));
        return Add("InnerProduct", lp, {{in, 0}});
    }
    int Ghost(int in, int inC, int half, bool act) {
        int pw = Norm(Conv(in, inC, half, 1, 1, 1, 1, 0, 0, 1), half);
        if (act) pw = Leaky(pw);
        int dw = Norm(Conv(pw, half, half, 3, 3, 1, 1, 1, 1, half), half);
        if (act) dw = Leaky(dw);
        cv::dnn::LayerParams lp;
        lp.set("axis", 1);
        return Add("Concat", lp, {{pw, 0}, {dw, 0}});
    }
    int Excite(int in, int c, int hidden) {
        cv::dnn::LayerParams pool;
        pool.set("pool", "ave");
        pool.set("global_pooling", true);
        int p = Add("Pooling", pool, {{in, 0}});
        cv::dnn::LayerParams flat;
        p = Add("Flatten", flat, {{p, 0}});
        int f = Leaky(Dense(Leaky(Dense(p, c, hidden, false)), hidden, c, false));
        cv::dnn::LayerParams sc;
        sc.set("axis", 1);
        sc.set("bias_term", false);
        return Add("Scale", sc, {{in, 0}, {f, 0}});
    }
    int Reduce(int in, int c) { return Norm(Conv(in, c, c, 3, 3, 2, 2, 1, 1, c), c); }
    // Branch from the 8 x 40 x 40 front output to the last ghost module.
    int Trunk(int in, int inC, int half) {
        int x = Leaky(Norm(in, 8));
        x = Ghost(x, 8, half, true);
        x = Excite(x, 2 * half, half);
        x = Ghost(x, 2 * half, 4, false);
        x = Ghost(x, 8, half, true);
        x = Reduce(x, 2 * half);
        x = Excite(x, 2 * half, half);
        x = Ghost(x, 2 * half, 4, false);
        x = Ghost(x, 8, half, true);
        x = Reduce(x, 2 * half);
        x = Excite(x, 2 * half, half);
        return Ghost(x, 2 * half, 4, false);
    }
    int Head(int in, const std::vector<int>& units) {
        int x = in;
        for (size_t i = 0; i + 1 < units.size(); ++i) {
            x = Dense(x, units[i], units[i + 1], true);
            if (i + 2 < units.size()) x = Leaky(Norm(x, units[i + 1]));
        }
        return x;
    }
    // Keeps the top-left rows x cols of a plane stack.
    int Crop(int in, int rows, int cols) {
        cv::dnn::LayerParams lp;
        const int begin[] = {0, 0, 0, 0};
        const int size[] = {-1, -1, rows, cols};
        lp.set("begin", cv::dnn::DictValue::arrayInt(begin, 4));
        lp.set("size", cv::dnn::DictValue::arrayInt(size, 4));
        return Add("Slice", lp, {{in, 0}});
    }
};

struct FrontConv {
    int inC, outC, kh, kw, sh, sw, ph, pw, cropRows, cropCols;
};

cv::dnn::Net SingleNet(const std::vector<FrontConv>& front) {
    Graph g;
    g.net.setInputsNames({"data"});
    int x = 0;
    for (const FrontConv& c : front) {
        x = g.Conv(x, c.inC, c.outC, c.kh, c.kw, c.sh, c.sw, c.ph, c.pw, 1);
        if (c.cropRows > 0) x = g.Crop(x, c.cropRows, c.cropCols);
    }
    x = g.Trunk(x, 8, 2);
    x = g.Leaky(x);
    cv::dnn::LayerParams pool;
    pool.set("pool", "max");
    pool.set("kernel_size", 2);
    pool.set("stride", 2);
    x = g.Add("Pooling", pool, {{x, 0}});
    cv::dnn::LayerParams flat;
    x = g.Add("Flatten", flat, {{x, 0}});
    g.Head(x, {200, 50, 20, 2});
    return g.net;
}

cv::dnn::Net PairNet() {
    Graph g;
    g.net.setInputsNames({"a", "b"});
    int feats[2];
    for (int i = 0; i < 2; ++i) {
        int x = g.Conv(0, 1, 4, 3, 3, 2, 1, 1, 1, 1, i);
        x = g.Conv(x, 4, 8, 3, 3, 2, 1, 1, 1, 1);
        x = g.Trunk(x, 8, 4);
        cv::dnn::LayerParams flat;
        feats[i] = g.Add("Flatten", flat, {{x, 0}});
    }
    cv::dnn::LayerParams prod;
    prod.set("operation", "prod");
    const int x = g.Add("Eltwise", prod, {{feats[0], 0}, {feats[1], 0}});
    g.Head(x, {800, 200, 100, 2});
    return g.net;
}

void Prepare(cv::dnn::Net& net) {
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

void RegisterNetworks() {
    struct Single {
        const char* name;
        int rows, cols;
        int32_t (*init)();
        int32_t (*run)(const float*);
        std::vector<FrontConv> front;
    };
    static const Single nets[] = {
        {"NetNonFinger120x40A", 120, 40, [] { return ZvInitNonFingerNet120x40A(0); }, ZvRunNonFingerNet120x40A,
         {{1, 4, 5, 3, 3, 1, 1, 1, 0, 0}, {4, 8, 1, 1, 1, 1, 0, 0, 0, 0}}},
        {"NetNonFinger120x40B", 120, 40, ZvInitNonFingerNet120x40B, ZvRunNonFingerNet120x40B,
         {{1, 4, 5, 3, 3, 1, 1, 1, 0, 0}, {4, 8, 1, 1, 1, 1, 0, 0, 0, 0}}},
        {"NetNonFinger40x40", 40, 40, ZvInitNonFingerNet40x40, ZvRunNonFingerNet40x40,
         {{1, 8, 3, 3, 1, 1, 1, 1, 0, 0}}},
        {"NetFakeFinger160x40", 160, 40, ZvInitFakeFingerNet160x40, ZvRunFakeFingerNet160x40,
         {{1, 4, 5, 3, 2, 1, 2, 1, 0, 0}, {4, 8, 3, 1, 2, 1, 1, 0, 0, 0}}},
        {"NetFakeFinger80x64", 80, 64, ZvInitFakeFingerNet80x64, ZvRunFakeFingerNet80x64,
         {{1, 4, 3, 3, 1, 1, 0, 0, 72, 56}, {4, 4, 5, 3, 1, 1, 0, 0, 56, 48}, {4, 8, 5, 3, 1, 1, 0, 0, 40, 40}}},
    };
    for (const Single& n : nets) {
        if (n.init() != 0) {
            std::fprintf(stderr, "%s: build failed\n", n.name);
            continue;
        }
        auto input = std::make_shared<std::vector<float>>(static_cast<size_t>(n.rows) * n.cols);
        for (size_t i = 0; i < input->size(); ++i) (*input)[i] = static_cast<float>((i * 37u) % 255u) / 255.0f;
        auto net = std::make_shared<cv::dnn::Net>(SingleNet(n.front));
        Prepare(*net);
        const int shape[] = {1, 1, n.rows, n.cols};
        auto blob = std::make_shared<cv::Mat>(4, shape, CV_32F, input->data());
        net->setInput(*blob);
        const cv::Mat probe = net->forward();
        if (probe.total() != 2) std::fprintf(stderr, "%s: dnn output has %zu values\n", n.name, probe.total());
        auto run = n.run;
        Register(
            n.name, std::to_string(n.cols) + "x" + std::to_string(n.rows),
            [=] { benchmark::DoNotOptimize(run(input->data())); },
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
        auto net = std::make_shared<cv::dnn::Net>(PairNet());
        Prepare(*net);
        const int shape[] = {1, 1, 160, 40};
        auto blobA = std::make_shared<cv::Mat>(4, shape, CV_32F, a->data());
        auto blobB = std::make_shared<cv::Mat>(4, shape, CV_32F, b->data());
        auto forward = [=] {
            net->setInput(*blobA, "a");
            net->setInput(*blobB, "b");
            return net->forward();
        };
        const cv::Mat probe = forward();
        if (probe.total() != 2) std::fprintf(stderr, "pair: dnn output has %zu values\n", probe.total());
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
            if (aggregate && r.aggregate_name != "median") continue;
            if (!aggregate && r.repetitions > 1) continue;
            times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %-10s %12s %12s %8s\n", "operation", "size", "ours", "opencv", "ratio");
        for (const auto& [name, t] : times_) {
            const size_t a = name.find("/ours/");
            if (a == std::string::npos) continue;
            const std::string op = name.substr(0, a), size = name.substr(a + 6);
            const auto other = times_.find(op + "/opencv/" + size);
            if (other == times_.end() || other->second <= 0) continue;
            std::printf("%-22s %-10s %10.2fus %10.2fus %8.2f\n", op.c_str(), size.c_str(), t, other->second,
                        t / other->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(0);  // one thread, like the library
    benchmark::Initialize(&argc, argv);
    RegisterImageKernels();
    RegisterNetworks();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
