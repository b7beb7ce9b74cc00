// Accuracy of the matcher on a folder of FVC-named captures
// (<finger>_<impression>.bmp): sensor-sized windows cut with a seeded
// generator, fingers enrolled from windows of their first impressions
// through the library's own enrolment road (tips, then enrolment by
// template), windows of the remaining impressions identified against every
// enrolled finger the way the engine adapter does it (the finger's stored
// form loaded into slot 0). Prints FRR at FAR 1 %, 0.1 % and 0 with the
// impostor attempt count, the EER, timings, and writes score distributions
// and a DET curve as SVG.
//
//   zv_accuracy --data DIR --window 96x96|40x196|full [--seed N]
//               [--enrol-impressions 3] [--enrol-windows 4]
//               [--probe-windows 6] [--update] [--svg FILE]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/zv_alg_state.h"
#include "templates/zv_enroll.h"
#include "templates/zv_enroll_tips.h"
#include "templates/zv_extract.h"
#include "templates/zv_identify.h"
#include "templates/zv_match_state.h"
#include "templates/zv_subtemplate.h"
#include "templates/zv_tpl_buffer.h"
#include "templates/zv_tpl_format.h"
#include "templates/zv_tpl_update.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string data;
    int w = 96, h = 96;
    bool full = false;
    uint32_t seed = 1;
    int enrolImpressions = 3;
    int enrolWindows = 4;
    int probeWindows = 6;
    bool update = false;
    std::string svg;
};

struct Capture {
    int finger, impression;
    std::vector<uint8_t> pixels;
    int w, h;
};

struct Timing {
    double total = 0;
    long n = 0;
    void Add(Clock::time_point a) {
        total += std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        ++n;
    }
    double Mean() const { return n ? total / n : 0; }
};

Timing gExtract, gIdentify;

std::vector<Capture> LoadSet(const std::string& dir) {
    std::vector<Capture> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        int f = 0, i = 0;
        if (std::sscanf(name.c_str(), "%d_%d.bmp", &f, &i) != 2) continue;
        ST_Image* img = ZvReadBmp(e.path().string().c_str());
        if (img == nullptr) continue;
        Capture c{f, i, {}, img->width, img->height};
        c.pixels.resize(static_cast<size_t>(c.w) * c.h);
        for (int y = 0; y < c.h; ++y) std::memcpy(&c.pixels[y * c.w], img->imageData + y * img->widthStep, c.w);
        ZvReleaseImage(&img);
        out.push_back(std::move(c));
    }
    std::sort(out.begin(), out.end(), [](const Capture& a, const Capture& b) {
        return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
    });
    return out;
}

// A window near the centre of the capture (offsets spread over the middle
// half, where the finger is).
std::vector<uint8_t> Cut(const Capture& c, int w, int h, std::mt19937& rng) {
    std::vector<uint8_t> win(static_cast<size_t>(w) * h, 255);
    const int sx = std::max(0, c.w - w), sy = std::max(0, c.h - h);
    std::uniform_int_distribution<int> dx(sx / 4, sx - sx / 4), dy(sy / 4, sy - sy / 4);
    const int x0 = dx(rng), y0 = dy(rng);
    for (int y = 0; y < h && y0 + y < c.h; ++y) {
        for (int x = 0; x < w && x0 + x < c.w; ++x) win[y * w + x] = c.pixels[(y0 + y) * c.w + x0 + x];
    }
    return win;
}

ST_SubTemplate* Extract(std::vector<uint8_t> win) {
    ST_SubTemplate* t = ZvCreateSubTemplate();
    if (t == nullptr) return nullptr;
    const auto a = Clock::now();
    const int32_t r = ZvGetTemplate(win.data(), t, nullptr);
    gExtract.Add(a);
    if (r != 0) {
        ZvDestroySubTemplate(t);
        return nullptr;
    }
    return t;
}

std::vector<uint8_t> StoredForm(int16_t slot) {
    std::vector<uint8_t> buf(1u << 20);
    uint8_t type = 0;
    uint32_t size = 0;
    if (ZvGetTplData(slot, &type, &size, buf.data(), static_cast<uint32_t>(buf.size())) != 0) size = 0;
    buf.resize(size);
    return buf;
}

void LoadSlot0(const std::vector<uint8_t>& form) {
    ZvClearEnrollTemplate(0);
    if (!form.empty()) ZvIniAlgTplData(0, 0, static_cast<uint32_t>(form.size()), form.data(), static_cast<uint32_t>(form.size()));
}

struct Scores {
    std::vector<int> genuine, impostor;
    long genuineAccepted = 0, impostorAccepted = 0;
};

// FRR at the smallest threshold whose FAR is at most `far`.
double FrrAtFar(const Scores& s, double far, int* thrOut) {
    for (int t = 0; t <= 256; ++t) {
        const long fa = std::count_if(s.impostor.begin(), s.impostor.end(), [&](int v) { return v >= t; });
        if (static_cast<double>(fa) <= far * static_cast<double>(s.impostor.size())) {
            const long fr = std::count_if(s.genuine.begin(), s.genuine.end(), [&](int v) { return v < t; });
            *thrOut = t;
            return s.genuine.empty() ? 0 : 100.0 * fr / s.genuine.size();
        }
    }
    *thrOut = 257;
    return 100.0;
}

double Eer(const Scores& s) {
    double best = 100, gap = 1e9;
    for (int t = 0; t <= 257; ++t) {
        const double far = s.impostor.empty() ? 0 : 100.0 * std::count_if(s.impostor.begin(), s.impostor.end(), [&](int v) { return v >= t; }) / s.impostor.size();
        const double frr = s.genuine.empty() ? 0 : 100.0 * std::count_if(s.genuine.begin(), s.genuine.end(), [&](int v) { return v < t; }) / s.genuine.size();
        if (std::fabs(far - frr) < gap) {
            gap = std::fabs(far - frr);
            best = (far + frr) / 2;
        }
    }
    return best;
}

void WriteSvg(const std::string& path, const Scores& s, const std::string& title) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "<svg xmlns='http://www.w3.org/2000/svg' width='900' height='400' font-family='sans-serif' font-size='11'>\n");
    std::fprintf(f, "<text x='10' y='15'>%s</text>\n", title.c_str());
    // Score distributions (left).
    int maxScore = 1;
    for (int v : s.genuine) maxScore = std::max(maxScore, v);
    for (int v : s.impostor) maxScore = std::max(maxScore, v);
    std::vector<double> hg(maxScore + 1), hi(maxScore + 1);
    for (int v : s.genuine) hg[v] += 1.0 / std::max<size_t>(1, s.genuine.size());
    for (int v : s.impostor) hi[v] += 1.0 / std::max<size_t>(1, s.impostor.size());
    double top = 1e-9;
    for (int i = 0; i <= maxScore; ++i) top = std::max({top, hg[i], hi[i]});
    const double bw = 400.0 / (maxScore + 1);
    for (int i = 0; i <= maxScore; ++i) {
        std::fprintf(f, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='red' opacity='0.5'/>\n", 20 + i * bw,
                     370 - 330 * hi[i] / top, bw, 330 * hi[i] / top);
        std::fprintf(f, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='green' opacity='0.5'/>\n", 20 + i * bw,
                     370 - 330 * hg[i] / top, bw, 330 * hg[i] / top);
    }
    std::fprintf(f, "<text x='20' y='390'>scores 0..%d (green genuine, red impostor)</text>\n", maxScore);
    // DET curve (right): FRR against FAR, log axes 0.01 %% .. 100 %%.
    auto lx = [](double p) { return 480 + 400 * (std::log10(std::max(p, 0.01)) + 2) / 4; };
    auto ly = [](double p) { return 370 - 330 * (std::log10(std::max(p, 0.01)) + 2) / 4; };
    std::fprintf(f, "<rect x='480' y='40' width='400' height='330' fill='none' stroke='black'/>\n<polyline fill='none' stroke='blue' points='");
    for (int t = 0; t <= maxScore + 1; ++t) {
        const double far = 100.0 * std::count_if(s.impostor.begin(), s.impostor.end(), [&](int v) { return v >= t; }) / std::max<size_t>(1, s.impostor.size());
        const double frr = 100.0 * std::count_if(s.genuine.begin(), s.genuine.end(), [&](int v) { return v < t; }) / std::max<size_t>(1, s.genuine.size());
        std::fprintf(f, "%.1f,%.1f ", lx(far), ly(frr));
    }
    std::fprintf(f, "'/>\n<text x='480' y='390'>DET: FAR (x) against FRR (y), log, 0.01 %% .. 100 %%</text>\n</svg>\n");
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--data") o.data = next();
        else if (a == "--window") {
            const std::string v = next();
            if (v == "full") o.full = true;
            else std::sscanf(v.c_str(), "%dx%d", &o.w, &o.h);
        } else if (a == "--seed") o.seed = static_cast<uint32_t>(std::stoul(next()));
        else if (a == "--enrol-impressions") o.enrolImpressions = std::stoi(next());
        else if (a == "--enrol-windows") o.enrolWindows = std::stoi(next());
        else if (a == "--probe-windows") o.probeWindows = std::stoi(next());
        else if (a == "--update") o.update = true;
        else if (a == "--svg") o.svg = next();
    }
    if (o.data.empty()) {
        std::fprintf(stderr, "usage: zv_accuracy --data DIR --window 96x96|40x196|full [options]\n");
        return 2;
    }
    std::vector<Capture> caps = LoadSet(o.data);
    if (caps.empty()) {
        std::fprintf(stderr, "no captures in %s\n", o.data.c_str());
        return 1;
    }
    if (o.full) {
        o.w = caps[0].w;
        o.h = caps[0].h;
    }
    ZvResetSharedState();
    gLogMode = 0;
    gSensorInfor.width = o.w;
    gSensorInfor.height = o.h;
    if (o.update) gSensorInfor.templateBuffEn = 1;
    if (ZvInitAlgorithm() != 0) return 1;
    std::mt19937 rng(o.seed);

    // Enrolment, one finger at a time in slot 0; the stored forms are kept.
    std::map<int, std::vector<uint8_t>> stored;
    for (size_t i = 0; i < caps.size();) {
        const int finger = caps[i].finger;
        ZvClearEnrollTemplate(0);
        gAlgStage = 1;
        int16_t count = 0;
        for (; i < caps.size() && caps[i].finger == finger; ++i) {
            if (caps[i].impression > o.enrolImpressions) continue;
            for (int k = 0; k < o.enrolWindows && count < gSensorInfor.enrollMaxTplCount; ++k) {
                ST_SubTemplate* t = Extract(Cut(caps[i], o.w, o.h, rng));
                if (t == nullptr) continue;
                if (ZvEnrollTipsTemplate(1, t, 0, count, 40, 80, 0, 10) == 0 && ZvEnrollByTemplate(t, 0, count, nullptr) == 0) ++count;
                ZvDestroySubTemplate(t);
            }
        }
        gEnrolledTemplate[0]->validFlg = count > 0 ? 1 : 0;
        stored[finger] = StoredForm(0);
        gAlgStage = 0;
    }

    // Identification of every probe window against every enrolled finger.
    Scores s;
    gAlgStage = 2;
    for (const Capture& c : caps) {
        if (c.impression <= o.enrolImpressions) continue;
        for (int k = 0; k < o.probeWindows; ++k) {
            ST_SubTemplate* probe = Extract(Cut(c, o.w, o.h, rng));
            for (auto& [finger, form] : stored) {
                if (probe == nullptr) {  // a failed extraction rejects the owner and nobody else
                    if (finger == c.finger) s.genuine.push_back(0);
                    else s.impostor.push_back(0);
                    continue;
                }
                LoadSlot0(form);
                int16_t fid = 0, upd = 0;
                ST_HMatrix H{};
                const auto a = Clock::now();
                const int32_t r = ZvVerifyByTemplate(probe, &fid, &upd, &H, 1);
                gIdentify.Add(a);
                const int score = static_cast<int>(r == 0 ? std::max<uint32_t>(gVerifyScores, 1) : std::min<uint32_t>(gVerifyScores, 255));
                if (finger == c.finger) {
                    s.genuine.push_back(score);
                    s.genuineAccepted += r == 0;
                    if (o.update && r == 0) {  // adaptive update, then the finger's new stored form
                        uint32_t out = 0;
                        if (upd == 1) ZvTemplateUpdate(1, &out);
                        ZvTemplateUpdateEnhance();
                        form = StoredForm(0);
                    }
                } else {
                    s.impostor.push_back(score);
                    s.impostorAccepted += r == 0;
                }
            }
            if (probe != nullptr) ZvDestroySubTemplate(probe);
        }
    }
    int t1 = 0, t01 = 0, t0 = 0;
    const double frr1 = FrrAtFar(s, 0.01, &t1), frr01 = FrrAtFar(s, 0.001, &t01), frr0 = FrrAtFar(s, 0.0, &t0);
    std::printf("set %s window %dx%d seed %u%s\n", o.data.c_str(), o.w, o.h, o.seed, o.update ? " update" : "");
    std::printf("genuine %zu impostor %zu\n", s.genuine.size(), s.impostor.size());
    std::printf("FRR at FAR 1%%: %.2f%% (score >= %d)\nFRR at FAR 0.1%%: %.2f%% (score >= %d)\nFRR at FAR 0: %.2f%% (score >= %d)\n",
                frr1, t1, frr01, t01, frr0, t0);
    std::printf("EER %.2f%%\n", Eer(s));
    std::printf("library decision at level %d: FRR %.2f%%, FAR %.3f%% (%ld of %zu impostor attempts)\n", gSensorInfor.farLevel,
                s.genuine.empty() ? 0 : 100.0 * (s.genuine.size() - s.genuineAccepted) / s.genuine.size(),
                s.impostor.empty() ? 0 : 100.0 * s.impostorAccepted / s.impostor.size(), s.impostorAccepted, s.impostor.size());
    std::printf("extraction %.2f ms, identification %.2f ms per finger\n", gExtract.Mean(), gIdentify.Mean());
    if (!o.svg.empty()) WriteSvg(o.svg, s, o.data + " " + std::to_string(o.w) + "x" + std::to_string(o.h));
    ZvDeinitAlgorithm();
    return 0;
}
