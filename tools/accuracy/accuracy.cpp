// Accuracy of the matcher on a folder of FVC-named captures
// (<finger>_<impression>.bmp): sensor-sized windows cut with a seeded
// generator, fingers enrolled from windows of their first impressions
// through the library's own enrolment road (tips, then enrolment by
// template), windows of the remaining impressions identified against every
// enrolled finger the way the engine adapter does it (the finger's stored
// form loaded into slot 0). Prints FRR at FAR 1 %, 0.1 % and 0 with the
// impostor attempt count, the EER, timings; writes every attempt's score
// and decision as CSV (--csv, drawn by plot_accuracy.py) and, on request, a
// quick SVG of the same.
//
//   zv_accuracy --data DIR [options]     (--help lists them)
//
// --harness measures the same windows through the public API's
// recognition-rate harness instead of the library's matching units.
//
// Windows are mapped onto the levels of a sensor that does not saturate
// (0..240) unless --raw is given. The library is configured as the engine
// adapter configures it for the window's size (the size setter's detector
// tuning, algorithm mode 2 and level 15, or mode 4 and level 14 for
// 40x196); --library-defaults keeps the library's own defaults (algorithm
// mode 1, the detector thresholds of no sensor size) and --algo-mode
// overrides the mode. --hist prints the genuine and impostor score counts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/zorva_api.h"
#include "core/zv_log.h"
#include "core/zv_state.h"
#include "templates/match/zv_alg_state.h"
#include "templates/identify/zv_enroll.h"
#include "templates/identify/zv_enroll_tips.h"
#include "templates/extract/zv_extract.h"
#include "templates/identify/zv_identify.h"
#include "templates/store/zv_match_state.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/identify/zv_tpl_buffer.h"
#include "templates/store/zv_tpl_format.h"
#include "templates/identify/zv_tpl_update.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"
#include "tools/accuracy/harness.h"
#include "tools/accuracy/zv_eval.h"
#include "tools/accuracy/zv_printable.h"
#include "tools/accuracy/zv_suggest.h"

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
    bool raw = false;
    bool adapter = true;
    int algoMode = -1;
    bool hist = false;
    bool harness = false;
    bool perFinger = false;
    std::string svg;
    std::string csv;
};

const char* const kUsageText =
    "usage: zv_accuracy --data DIR [options]\n"
    "\n"
    "Accuracy of the matcher on a folder of FVC-named captures (F_I.bmp): fingers\n"
    "enrolled from windows of their first impressions, windows of the later ones\n"
    "identified against every enrolled finger.\n"
    "\n"
    "options (a value follows its option or joins it with =, --csv=FILE):\n"
    "  --data DIR              the capture folder (required)\n"
    "  --window WxH|full       window size, 8 to 255 a side (default 96x96)\n"
    "  --seed N                seed of the window positions (default 1)\n"
    "  --enrol-impressions N   impressions enrolled per finger (default 3)\n"
    "  --enrol-windows N       windows per enrolled impression (default 4)\n"
    "  --probe-windows N       windows identified per later impression (default 6)\n"
    "  --update                identify with template update, in capture order\n"
    "  --raw                   keep the windows' levels (default: mapped onto 0..240)\n"
    "  --harness               run the public API's recognition-rate harness instead\n"
    "  --extract-per-finger    harness: extract each window again for every enrolled\n"
    "                          finger (default: once, kept for all, as the engine does)\n"
    "  --library-defaults      the library's own settings, not the engine adapter's\n"
    "  --adapter-settings      the engine adapter's settings for the window (default)\n"
    "  --algo-mode 0..4        algorithm mode over the settings\n"
    "  --hist                  print the genuine and impostor score counts\n"
    "  --csv FILE              every attempt as set,window,kind,score,accepted\n"
    "                          (pictures: tools/accuracy/plot_accuracy.py FILE...)\n"
    "  --svg FILE              a quick SVG of the score distributions and DET curve\n"
    "  -h, --help              this text\n"
    "\n"
    "exit codes: 0 done, 2 usage, 3 error (folder missing or without captures,\n"
    "file not written, library not initialised)\n";

// Every usage error ends here: the reason, the usage line and where the
// whole help is (the help would scroll the reason off the screen).
int Usage(const std::string& reason) {
    const std::string text = kUsageText;
    std::fprintf(stderr, "zv_accuracy: %s\n%s(zv_accuracy --help lists every option)\n", ZvPrintable(reason).c_str(),
                 text.substr(0, text.find('\n') + 1).c_str());
    return 2;
}

// The options, those that take a value first; a mistyped one is matched
// against all of them.
const std::vector<std::string> kValueOptions = {"--data", "--window", "--seed", "--enrol-impressions",
                                                "--enrol-windows", "--probe-windows", "--svg", "--csv",
                                                "--algo-mode"};
const std::vector<std::string> kOptions = [] {
    std::vector<std::string> all = kValueOptions;
    for (const char* flag : {"--update", "--raw", "--harness", "--extract-per-finger", "--library-defaults",
                             "--adapter-settings", "--hist", "--help"})
        all.emplace_back(flag);
    return all;
}();

// The set's name for the CSV: the folder's last part.
std::string SetName(const std::string& dir) {
    std::filesystem::path p(dir);
    if (p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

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

bool gRaw = false;

ST_SubTemplate* Extract(std::vector<uint8_t> win) {
    if (!gRaw) ZvEvalToSensorRange(&win);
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

// The matching settings the engine adapter gives the library for this
// geometry: the detector tuning of the sensor size (through the library's own
// setter), algorithm mode 2 and level 15, or mode 4 and level 14 for 40x196.
void ApplyAdapterSettings(int w, int h) {
    zorva_CreateZorvaConfigInfoInstance();
    zorva_SetFpSensorColsRows(static_cast<uint8_t>(w), static_cast<uint8_t>(h));
    zorva_DestroyZorvaConfigInfoInstance();
    const bool setB = w == 40 && h == 196;
    ZvSetAlgoMode(setB ? 4 : 2);
    ZvSetVerifyFarLevel(setB ? 14 : 15);
}

// The files asked for. One that cannot be written is named with its cause
// and makes the run an error, after the other is written.
int WriteFiles(const Options& o, const ZvEvalScores& s, const std::string& title, const std::string& window) {
    int rc = 0;
    std::string why;
    if (!o.svg.empty() && !ZvEvalWriteSvg(o.svg, s, title, &why)) {
        std::fprintf(stderr, "zv_accuracy: %s: cannot be written: %s\n", ZvPrintable(o.svg).c_str(), why.c_str());
        rc = 3;
    }
    if (!o.csv.empty() && !ZvEvalWriteCsv(o.csv, s, SetName(o.data), window, &why)) {
        std::fprintf(stderr, "zv_accuracy: %s: cannot be written: %s\n", ZvPrintable(o.csv).c_str(), why.c_str());
        rc = 3;
    }
    return rc;
}

// Whether a file asked for can be written, tried before the run (8-40 s)
// so that one that cannot (its folder not there, a folder, no permission)
// ends it at once; a full disk shows only when the file is written. A file
// the try made is removed again: the run writes it at its end. False after
// the message.
bool Writable(const std::string& path) {
    int cause = 0;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        cause = EISDIR;
    } else if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        // Not opened: a pipe there would wait for its reader.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) cause = errno;
    } else if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); fd < 0) {
        cause = errno;
    } else {
        ::close(fd);
        ::unlink(path.c_str());
    }
    if (cause == 0) return true;
    std::fprintf(stderr, "zv_accuracy: %s: cannot be written: %s\n", ZvPrintable(path).c_str(),
                 ZvSystemCause(cause).c_str());
    return false;
}

// Score counts, one "score:count" entry per score that occurs.
void PrintHistogram(const char* name, const std::vector<int>& v) {
    std::map<int, int> h;
    for (int x : v) ++h[x];
    std::printf("%s scores:", name);
    for (const auto& [score, count] : h) std::printf(" %d:%d", score, count);
    std::printf("\n");
}

// The same windows through the public API's harness; prints the same
// figures plus what the API's gates refused.
int RunHarness(const Options& o, const std::vector<ZvEvalCapture>& caps) {
    gLogMode = 0;
    ZvHarnessRun run;
    run.w = o.w;
    run.h = o.h;
    run.seed = o.seed;
    run.enrolImpressions = o.enrolImpressions;
    run.enrolWindows = o.enrolWindows;
    run.probeWindows = o.probeWindows;
    run.raw = o.raw;
    run.keepProbes = !o.perFinger;
    if (o.adapter) {
        const bool setB = o.w == 40 && o.h == 196;
        run.algoMode = setB ? 4 : 2;
        run.farLevel = setB ? 14 : 15;
    }
    if (o.algoMode >= 0) run.algoMode = o.algoMode;
    ZvHarnessResult r;
    if (!ZvRunHarness(caps, run, &r)) {
        std::fprintf(stderr, "zv_accuracy: the API could not be brought up for %dx%d\n", o.w, o.h);
        return 3;
    }
    const ZvEvalScores& s = r.scores;
    std::printf("set %s window %dx%d seed %u harness%s%s\n", ZvPrintable(o.data).c_str(), o.w, o.h, o.seed,
                o.raw ? " raw levels" : "", o.adapter ? "" : " library defaults");
    std::printf("enrolment windows kept %ld of %ld; probe attempts refused by the gates %ld\n", r.enrolAccepted,
                r.enrolWindows, r.probeRefusedByGates);
    std::printf("genuine %zu impostor %zu\n", s.genuine.size(), s.impostor.size());
    ZvEvalPrintScoreFigures(stdout, s);
    if (o.hist) {
        PrintHistogram("genuine", s.genuine);
        PrintHistogram("impostor", s.impostor);
    }
    std::printf("harness decision: FRR %.2f%%, FAR %.3f%% (%ld of %zu impostor attempts)\n",
                s.genuine.empty() ? 0 : 100.0 * double(s.genuine.size() - s.genuineAccepted) / double(s.genuine.size()),
                s.impostor.empty() ? 0 : 100.0 * double(s.impostorAccepted) / double(s.impostor.size()),
                s.impostorAccepted, s.impostor.size());
    std::printf("enrolment %.2f ms per window, identification %.2f ms per finger\n", r.enrolMs, r.identifyMs);
    return WriteFiles(o, s, o.data + " harness", std::to_string(o.w) + "x" + std::to_string(o.h) + " harness");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help") {
            std::fputs(kUsageText, stdout);
            return 0;
        }
        // --name=value, as GNU tools take it.
        const size_t eq = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const std::string a = word.substr(0, eq);
        const bool known = std::find(kOptions.begin(), kOptions.end(), a) != kOptions.end();
        const bool takesValue = std::find(kValueOptions.begin(), kValueOptions.end(), a) != kValueOptions.end();
        if (!known && a.size() > 1 && a[0] == '-') return Usage("unknown option " + a + ZvSuggestion(a, kOptions));
        if (eq != std::string::npos && !takesValue) return Usage(a + " takes no value");
        if (a == "--update") o.update = true;
        else if (a == "--raw") o.raw = true;
        else if (a == "--harness") o.harness = true;
        else if (a == "--extract-per-finger") o.perFinger = true;
        else if (a == "--adapter-settings") o.adapter = true;  // the default; kept for old command lines
        else if (a == "--library-defaults") o.adapter = false;
        else if (a == "--hist") o.hist = true;
        else {
            if (!takesValue) return Usage("unexpected argument " + a);
            if (eq == std::string::npos && (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0))
                return Usage(a + " needs a value");
            const std::string v = eq != std::string::npos ? word.substr(eq + 1) : argv[++i];
            long n = 0;
            const auto number = [&](long low, long high) {
                if (ZvEvalParseNumber(v, low, high, &n)) return true;
                Usage(a + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                      ", not '" + v + "'");
                return false;
            };
            if (a == "--data") o.data = v;
            else if (a == "--svg") o.svg = v;
            else if (a == "--csv") o.csv = v;
            else if (a == "--window") {
                if (v == "full") o.full = true;
                else if (!ZvEvalParseWindow(v, &o.w, &o.h))
                    return Usage("--window is WxH, 8 to 255 a side, or full; not '" + v + "'");
            } else if (a == "--seed") {
                if (!number(0, UINT32_MAX)) return 2;
                o.seed = static_cast<uint32_t>(n);
            } else if (a == "--enrol-impressions") {
                if (!number(1, 100)) return 2;
                o.enrolImpressions = int(n);
            } else if (a == "--enrol-windows") {
                if (!number(1, 1000)) return 2;
                o.enrolWindows = int(n);
            } else if (a == "--probe-windows") {
                if (!number(1, 10000)) return 2;
                o.probeWindows = int(n);
            } else {
                if (!number(0, 4)) return 2;
                o.algoMode = int(n);
            }
        }
    }
    if (o.data.empty()) return Usage("--data DIR is needed");
    for (const std::string& file : {o.svg, o.csv})
        if (!file.empty() && !Writable(file)) return 3;
    gRaw = o.raw;
    if (const std::string why = ZvEvalFolderProblem(o.data); !why.empty()) {
        std::fprintf(stderr, "zv_accuracy: %s: %s\n", ZvPrintable(o.data).c_str(), why.c_str());
        return 3;
    }
    std::vector<std::string> skipped;
    std::string unread;
    std::vector<ZvEvalCapture> caps = ZvEvalLoadSet(o.data, &skipped, &unread);
    for (const std::string& why : skipped) std::fprintf(stderr, "zv_accuracy: skipped %s\n", ZvPrintable(why).c_str());
    if (!unread.empty()) {
        std::fprintf(stderr, "zv_accuracy: %s\n", ZvPrintable(unread).c_str());
        return 3;
    }
    if (caps.empty()) {
        std::fprintf(stderr, "zv_accuracy: %s: no F_I.bmp captures\n", ZvPrintable(o.data).c_str());
        return 3;
    }
    if (o.full) {
        o.w = caps[0].w;
        o.h = caps[0].h;
        if (const std::string problem = ZvEvalFullWindowProblem(o.w, o.h); !problem.empty()) {
            std::fprintf(stderr, "zv_accuracy: %s: %s\n", ZvPrintable(o.data).c_str(), problem.c_str());
            return 3;
        }
    }
    if (o.harness) return RunHarness(o, caps);
    ZvResetSharedState();
    gLogMode = 0;
    gSensorInfor.width = o.w;
    gSensorInfor.height = o.h;
    if (o.update) gSensorInfor.templateBuffEn = 1;
    if (o.adapter) ApplyAdapterSettings(o.w, o.h);
    if (o.algoMode >= 0) ZvSetAlgoMode(static_cast<uint8_t>(o.algoMode));
    if (ZvInitAlgorithm() != 0) {
        std::fprintf(stderr, "zv_accuracy: the library could not be initialised for %dx%d\n", o.w, o.h);
        return 3;
    }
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
                ST_SubTemplate* t = Extract(ZvEvalCut(caps[i], o.w, o.h, rng));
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
    ZvEvalScores s;
    gAlgStage = 2;
    long probes = 0;
    for (const ZvEvalCapture& c : caps) probes += c.impression > o.enrolImpressions ? o.probeWindows : 0;
    ZvEvalProgress progress("probe windows identified:", probes);
    for (const ZvEvalCapture& c : caps) {
        if (c.impression <= o.enrolImpressions) continue;
        for (int k = 0; k < o.probeWindows; ++k) {
            progress.Step();
            ST_SubTemplate* probe = Extract(ZvEvalCut(c, o.w, o.h, rng));
            for (auto& [finger, form] : stored) {
                if (probe == nullptr) {  // a failed extraction rejects the owner and nobody else
                    s.Add(finger == c.finger, 0, false);
                    continue;
                }
                LoadSlot0(form);
                int16_t fid = 0, upd = 0;
                ST_HMatrix H{};
                const auto a = Clock::now();
                const int32_t r = ZvVerifyByTemplate(probe, &fid, &upd, &H, 1);
                gIdentify.Add(a);
                const int score = static_cast<int>(r == 0 ? std::max<uint32_t>(gVerifyScores, 1) : std::min<uint32_t>(gVerifyScores, 255));
                s.Add(finger == c.finger, score, r == 0);
                if (finger == c.finger) {
                    if (o.update && r == 0) {  // adaptive update, then the finger's new stored form
                        uint32_t out = 0;
                        if (upd == 1) ZvTemplateUpdate(1, &out);
                        ZvTemplateUpdateEnhance();
                        form = StoredForm(0);
                    }
                }
            }
            if (probe != nullptr) ZvDestroySubTemplate(probe);
        }
    }
    std::printf("set %s window %dx%d seed %u%s%s%s\n", ZvPrintable(o.data).c_str(), o.w, o.h, o.seed,
                o.update ? " update" : "", o.raw ? " raw levels" : "", o.adapter ? "" : " library defaults");
    std::printf("genuine %zu impostor %zu\n", s.genuine.size(), s.impostor.size());
    ZvEvalPrintScoreFigures(stdout, s);
    std::printf("library decision at level %d: FRR %.2f%%, FAR %.3f%% (%ld of %zu impostor attempts)\n", gSensorInfor.farLevel,
                s.genuine.empty() ? 0 : 100.0 * (s.genuine.size() - s.genuineAccepted) / s.genuine.size(),
                s.impostor.empty() ? 0 : 100.0 * s.impostorAccepted / s.impostor.size(), s.impostorAccepted, s.impostor.size());
    std::printf("extraction %.2f ms, identification %.2f ms per finger\n", gExtract.Mean(), gIdentify.Mean());
    if (o.hist) {
        PrintHistogram("genuine", s.genuine);
        PrintHistogram("impostor", s.impostor);
    }
    ZvDeinitAlgorithm();
    const std::string size = std::to_string(o.w) + "x" + std::to_string(o.h);
    return WriteFiles(o, s, o.data + " " + size, size + (o.update ? " update" : ""));
}
