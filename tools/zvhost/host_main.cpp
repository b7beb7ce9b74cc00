// zvhost: plays the biometric framework on the command line. It loads the
// engine adapter, keeps enrolled fingers in a SQLite database and enrols,
// identifies and verifies 8-bit BMP captures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/zv_os.h"
#include "tools/accuracy/zv_eval.h"
#include "tools/zvhost/host_engine.h"

#ifndef ZV_DEFAULT_ENGINE_PATH
#define ZV_DEFAULT_ENGINE_PATH "libzorva_engine.so"
#endif
#ifndef ZV_DEFAULT_SAMPLES_DIR
#define ZV_DEFAULT_SAMPLES_DIR "samples"
#endif

namespace {

enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kError = 3 };

const char* const kUsageText =
    "usage: zvhost [options] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  enroll NAME FINGER CAPTURE.bmp...   enrol one finger (1-10) of NAME from captures\n"
    "  identify CAPTURE.bmp...             find whose finger each capture is\n"
    "  verify NAME FINGER CAPTURE.bmp      check a capture against one enrolled finger\n"
    "  list                                list the enrolled fingers\n"
    "  delete NAME [FINGER]                delete a finger, or all fingers of NAME\n"
    "  demo [SAMPLES_DIR]                  enrol and identify the sample captures\n"
    "  evaluate FOLDER [WxH|full]          accuracy on an FVC-named folder (F_I.bmp): half the\n"
    "                                      fingers enrolled, every finger's later impressions\n"
    "                                      identified (default window 96x96; levels mapped\n"
    "                                      onto 0..240 like a sensor that does not saturate)\n"
    "\n"
    "options:\n"
    "  --db PATH         database file (default: $XDG_DATA_HOME/zorva/records.db)\n"
    "  --engine PATH     engine adapter library (default: the built one)\n"
    "  --registry FILE   adapter settings as [key] sections of name=value lines\n"
    "  --samples N       captures an enrolment asks for (registry EnrollMaxTemplates)\n"
    "  --verbose         print the engine's log\n"
    "  --seed N          evaluate: seed of the window positions (default 1)\n"
    "  --probes N        evaluate: windows identified per later impression (default 2)\n";

struct Options {
    std::string db = ZvDefaultDatabasePath();
    std::string engine;
    std::string registry;
    int samples = 0;
    bool verbose = false;
    uint32_t seed = 1;
    int probes = 2;
    std::vector<std::string> args;
};

std::string EnginePath(const Options& o) {
    if (!o.engine.empty()) return o.engine;
    if (const char* env = std::getenv("ZV_ENGINE_PATH"); env && *env) return env;
    return ZV_DEFAULT_ENGINE_PATH;
}

bool ParseFinger(const std::string& text, int* finger) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || v < 1 || v > 10) return false;
    *finger = int(v);
    return true;
}

bool LoadAll(const std::vector<std::string>& paths, std::vector<ZvCapture>* out) {
    for (const std::string& p : paths) {
        ZvCapture c;
        std::string why;
        if (!ZvLoadCapture(p, &c, &why)) {
            std::fprintf(stderr, "zvhost: %s: %s\n", p.c_str(), why.c_str());
            return false;
        }
        if (!out->empty() && (c.width != out->front().width || c.height != out->front().height)) {
            std::fprintf(stderr, "zvhost: %s: %d x %d, but the first capture is %d x %d (one sensor at a time)\n",
                         p.c_str(), c.width, c.height, out->front().width, out->front().height);
            return false;
        }
        out->push_back(std::move(c));
    }
    return true;
}

bool Setup(const Options& o) {
    ZvPlatRegClear();
    if (!o.registry.empty()) {
        const int32_t bad = ZvPlatRegLoadFile(o.registry.c_str());
        if (bad != 0) {
            if (bad < 0)
                std::fprintf(stderr, "zvhost: %s: cannot read the settings file\n", o.registry.c_str());
            else
                std::fprintf(stderr, "zvhost: %s:%d: not a [key] or name=value line\n", o.registry.c_str(), bad);
            return false;
        }
    }
    if (o.samples > 0)
        ZvPlatRegSetDword("SYSTEM\\CurrentControlSet\\Control\\ZorvaFP", "EnrollMaxTemplates", uint32_t(o.samples));
    return true;
}

bool Start(ZvHostEngine& host, const Options& o, int width, int height) {
    std::string why;
    if (!host.Start(EnginePath(o), o.db, width, height, &why)) {
        std::fprintf(stderr, "zvhost: %s\n", why.c_str());
        return false;
    }
    return true;
}

void FlushLog(ZvHostEngine& host, const Options& o) {
    for (const std::string& line : host.TakeLog())
        if (o.verbose) std::fprintf(stderr, "%s%s", line.c_str(), line.empty() || line.back() != '\n' ? "\n" : "");
}

int Enroll(ZvHostEngine& host, const Options& o, const std::string& name, int finger,
           const std::vector<ZvCapture>& caps) {
    const ZvEnrollOutcome r = host.Enroll(name, finger, caps);
    FlushLog(host, o);
    for (const ZvSampleOutcome& s : r.samples)
        std::printf("  %s: %s\n", s.path.c_str(), s.accepted ? "accepted" : ("refused, " + s.reason).c_str());
    if (!r.committed) {
        std::printf("enrol %s finger %d: refused: %s\n", name.c_str(), finger, r.reason.c_str());
        return kRefused;
    }
    std::printf("enrol %s finger %d: stored%s%s\n", name.c_str(), finger, r.reason.empty() ? "" : ", ",
                r.reason.c_str());
    return kOk;
}

int Identify(ZvHostEngine& host, const Options& o, const ZvCapture& c, const std::string& expected = "") {
    const ZvMatchOutcome m = host.Identify(c);
    FlushLog(host, o);
    if (m.matched)
        std::printf("identify %s: %s finger %d%s\n", c.path.c_str(), m.name.c_str(), m.finger, expected.c_str());
    else
        std::printf("identify %s: refused, %s%s\n", c.path.c_str(), m.reason.c_str(), expected.c_str());
    return m.matched ? kOk : kRefused;
}

int CmdList(const Options& o) {
    ZvSqliteBackend db;
    std::string why;
    if (!db.Open(o.db, &why)) {
        std::fprintf(stderr, "zvhost: %s\n", why.c_str());
        return kError;
    }
    std::vector<ZvStoredRecord> all;
    if (db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all) != S_OK) {
        std::fprintf(stderr, "zvhost: %s: %s\n", o.db.c_str(), db.lastError().c_str());
        return kError;
    }
    for (const ZvStoredRecord& r : all)
        std::printf("%s finger %d (template %zu bytes)\n", ZvNameFromIdentity(r.identity).c_str(), int(r.subFactor),
                    r.templateBlob.size());
    std::printf("%zu enrolled finger%s in %s\n", all.size(), all.size() == 1 ? "" : "s", o.db.c_str());
    return kOk;
}

int CmdDelete(const Options& o) {
    if (o.args.size() < 2 || o.args.size() > 3) return kUsage;
    WINBIO_IDENTITY id{};
    int finger = 0;
    if (!ZvIdentityFromName(o.args[1], &id) || (o.args.size() == 3 && !ParseFinger(o.args[2], &finger))) {
        std::fprintf(stderr, "zvhost: a name of 1 to 68 bytes and a finger 1 to 10 are needed\n");
        return kUsage;
    }
    ZvSqliteBackend db;
    std::string why;
    if (!db.Open(o.db, &why)) {
        std::fprintf(stderr, "zvhost: %s\n", why.c_str());
        return kError;
    }
    const HRESULT hr = db.Remove(id, finger ? WINBIO_BIOMETRIC_SUBTYPE(finger) : WINBIO_SUBTYPE_ANY);
    if (hr == WINBIO_E_DATABASE_NO_RESULTS) {
        std::printf("delete %s: nothing enrolled\n", o.args[1].c_str());
        return kRefused;
    }
    if (hr != S_OK) {
        std::fprintf(stderr, "zvhost: %s: %s\n", o.db.c_str(), db.lastError().c_str());
        return kError;
    }
    std::printf("delete %s: done\n", o.args[1].c_str());
    return kOk;
}

// A run that enrols its own fingers starts from an empty database: a file of
// that name in the temporary folder unless --db names another.
void FreshRunDatabase(Options* o, const char* name) {
    if (o->db == ZvDefaultDatabasePath()) o->db = (std::filesystem::temp_directory_path() / name).string();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(o->db + suffix, ec);
}

// One demo folder: every sub-folder NAME_F/ holds impressions 1.bmp, 2.bmp, ...
// of finger F of NAME. All but the last two are offered to the enrolment,
// which takes what it needs; the last two are identified. A folder named
// stranger_* is never enrolled and all its impressions are identified.
int DemoFolder(Options o, const std::string& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "zvhost: %s: no sample folder\n", dir.c_str());
        return kError;
    }
    std::map<std::string, std::vector<std::string>> fingers;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_directory())
            for (const auto& f : std::filesystem::directory_iterator(e.path(), ec))
                if (f.path().extension() == ".bmp") fingers[e.path().filename().string()].push_back(f.path().string());
    if (fingers.empty()) {
        std::fprintf(stderr, "zvhost: %s: no captures\n", dir.c_str());
        return kError;
    }
    int failures = 0, total = 0;
    // Impressions in number order (10.bmp after 9.bmp).
    const auto number = [](const std::string& path) {
        return std::strtol(std::filesystem::path(path).stem().c_str(), nullptr, 10);
    };
    for (auto& [key, files] : fingers)
        std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
            return number(a) != number(b) ? number(a) < number(b) : a < b;
        });
    // One database per run of the demo, next to nothing of the user's.
    FreshRunDatabase(&o, "zvhost-demo.db");
    if (o.samples == 0) o.samples = 6;
    const size_t kIdentified = 2;
    if (!Setup(o)) return kError;
    std::map<std::string, std::vector<ZvCapture>> caps;
    for (auto& [key, files] : fingers)
        if (!LoadAll(files, &caps[key])) return kError;
    const ZvCapture& first = caps.begin()->second.front();
    ZvHostEngine host;
    if (!Start(host, o, first.width, first.height)) return kError;
    std::printf("demo: %zu fingers of %d x %d captures, database %s\n", caps.size(), first.width, first.height,
                o.db.c_str());
    for (auto& [key, list] : caps) {
        if (key.rfind("stranger", 0) == 0) continue;
        const size_t cut = key.find_last_of('_');
        const std::string name = key.substr(0, cut);
        int finger = 1;
        if (cut != std::string::npos) ParseFinger(key.substr(cut + 1), &finger);
        const size_t offered = list.size() > kIdentified ? list.size() - kIdentified : 0;
        std::vector<ZvCapture> enrol(list.begin(), list.begin() + long(offered));
        ++total;
        if (Enroll(host, o, name, finger, enrol) != kOk) ++failures;
    }
    for (auto& [key, list] : caps) {
        const bool stranger = key.rfind("stranger", 0) == 0;
        const size_t from = stranger ? 0 : (list.size() > kIdentified ? list.size() - kIdentified : 0);
        const size_t cut = key.find_last_of('_');
        const std::string name = key.substr(0, cut);
        for (size_t i = from; i < list.size(); ++i) {
            const ZvMatchOutcome m = host.Identify(list[i]);
            FlushLog(host, o);
            const std::string want = stranger ? "(stranger: refusal expected)" : "(expected " + key + ")";
            const bool right = stranger ? !m.matched
                                        : (m.matched && m.name == name && std::to_string(m.finger) == key.substr(cut + 1));
            ++total;
            failures += !right;
            if (m.matched)
                std::printf("identify %s: %s finger %d %s %s\n", list[i].path.c_str(), m.name.c_str(), m.finger,
                            want.c_str(), right ? "ok" : "WRONG");
            else
                std::printf("identify %s: refused, %s %s %s\n", list[i].path.c_str(), m.reason.c_str(), want.c_str(),
                            right ? "ok" : "WRONG");
        }
    }
    std::printf("demo: %d of %d answers as expected\n\n", total - failures, total);
    return failures == 0 ? kOk : kRefused;
}

// Accuracy through the whole engine: windows of the first impressions of
// the lower half of the fingers are enrolled, one identity a finger; windows
// of every finger's later impressions are identified. An enrolled finger's
// window must come back as its owner; any other finger's window must be
// refused.
int CmdEvaluate(Options o) {
    if (o.args.size() < 2 || o.args.size() > 3) return kUsage;
    const std::string dir = o.args[1];
    std::vector<ZvEvalCapture> caps = ZvEvalLoadSet(dir);
    if (caps.empty()) {
        std::fprintf(stderr, "zvhost: %s: no F_I.bmp captures\n", dir.c_str());
        return kError;
    }
    int w = 96, h = 96;
    const std::string win = o.args.size() == 3 ? o.args[2] : "96x96";
    if (win == "full") {
        w = caps[0].w;
        h = caps[0].h;
    } else if (std::sscanf(win.c_str(), "%dx%d", &w, &h) != 2 || w < 8 || h < 8 || w > 255 || h > 255) {
        std::fprintf(stderr, "zvhost: %s: a window is WxH, 8 to 255 a side, or full\n", win.c_str());
        return kUsage;
    }
    if (w > 255 || h > 255) {
        std::fprintf(stderr, "zvhost: %s: captures of %d x %d are larger than a sensor (255 a side)\n", dir.c_str(), w, h);
        return kError;
    }
    std::vector<int> fingers;
    for (const ZvEvalCapture& c : caps)
        if (fingers.empty() || fingers.back() != c.finger) fingers.push_back(c.finger);
    const size_t enrolledFingers = (fingers.size() + 1) / 2;
    const int enrolImpressions = 3;
    FreshRunDatabase(&o, "zvhost-evaluate.db");
    if (o.samples == 0) o.samples = 8;
    if (!Setup(o)) return kError;
    ZvHostEngine host;
    if (!Start(host, o, w, h)) return kError;
    std::mt19937 rng(o.seed);
    const auto window = [&](const ZvEvalCapture& c, int k) {
        ZvCapture out;
        out.path = c.path + " window " + std::to_string(k);
        out.width = w;
        out.height = h;
        out.pixels = ZvEvalCut(c, w, h, rng);
        ZvEvalToSensorRange(&out.pixels);
        return out;
    };
    const auto name = [](int finger) { return "finger" + std::to_string(finger); };
    std::printf("evaluate %s: %zu fingers, %d x %d windows, seed %u, database %s\n", dir.c_str(), fingers.size(), w, h,
                o.seed, o.db.c_str());
    int stored = 0;
    for (size_t f = 0; f < enrolledFingers; ++f) {
        std::vector<ZvCapture> enrol;
        const int perImpression = (o.samples + enrolImpressions - 1) / enrolImpressions + 2;
        for (const ZvEvalCapture& c : caps)
            if (c.finger == fingers[f] && c.impression <= enrolImpressions)
                for (int k = 0; k < perImpression; ++k) enrol.push_back(window(c, k));
        const ZvEnrollOutcome r = host.Enroll(name(fingers[f]), 1, enrol);
        FlushLog(host, o);
        if (r.committed) {
            ++stored;
        } else {
            std::printf("  %s: not enrolled, %s\n", name(fingers[f]).c_str(), r.reason.c_str());
        }
    }
    std::printf("enrolled %d of %zu fingers\n", stored, enrolledFingers);
    long genuine = 0, genuineRight = 0, misidentified = 0, impostor = 0, impostorAccepted = 0, done = 0;
    long total = 0;
    for (const ZvEvalCapture& c : caps) total += c.impression > enrolImpressions ? o.probes : 0;
    const auto start = std::chrono::steady_clock::now();
    for (const ZvEvalCapture& c : caps) {
        if (c.impression <= enrolImpressions) continue;
        const bool owner = std::find(fingers.begin(), fingers.begin() + long(enrolledFingers), c.finger) !=
                           fingers.begin() + long(enrolledFingers);
        for (int k = 0; k < o.probes; ++k) {
            const ZvMatchOutcome m = host.Identify(window(c, k));
            FlushLog(host, o);
            if (owner) {
                ++genuine;
                if (m.matched && m.name == name(c.finger)) ++genuineRight;
                else if (m.matched) ++misidentified;
            } else {
                ++impostor;
                impostorAccepted += m.matched;
            }
            if (++done % 20 == 0 || done == total) std::fprintf(stderr, "[%ld/%ld]\r", done, total);
        }
    }
    std::fprintf(stderr, "\n");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto pct = [](long a, long b) { return b == 0 ? 0.0 : 100.0 * double(a) / double(b); };
    std::printf("genuine %ld: identified %ld, FRR %.2f%%, misidentified %ld (%.2f%%)\n", genuine, genuineRight,
                pct(genuine - genuineRight, genuine), misidentified, pct(misidentified, genuine));
    std::printf("impostor %ld (fingers never enrolled): accepted %ld, FAR %.3f%%\n", impostor, impostorAccepted,
                pct(impostorAccepted, impostor));
    std::printf("identification %.1f ms per capture (whole engine)\n", done == 0 ? 0.0 : ms / double(done));
    return kOk;
}

// Without a folder the demo runs on both sensor sizes of the samples.
int CmdDemo(const Options& o) {
    if (o.args.size() > 1) return DemoFolder(o, o.args[1]);
    int worst = kOk;
    for (const char* size : {"96x96", "40x196"})
        worst = std::max(worst, DemoFolder(o, std::string(ZV_DEFAULT_SAMPLES_DIR) + "/" + size));
    return worst;
}

int Run(Options& o) {
    if (o.args.empty()) return kUsage;
    const std::string& cmd = o.args[0];
    if (cmd == "list") return o.args.size() == 1 ? CmdList(o) : kUsage;
    if (cmd == "delete") return CmdDelete(o);
    if (cmd == "demo") return o.args.size() <= 2 ? CmdDemo(o) : kUsage;
    if (cmd == "evaluate") return CmdEvaluate(o);
    if (!Setup(o)) return kError;
    if (cmd == "enroll") {
        int finger = 0;
        if (o.args.size() < 4 || !ParseFinger(o.args[2], &finger)) return kUsage;
        std::vector<ZvCapture> caps;
        if (!LoadAll({o.args.begin() + 3, o.args.end()}, &caps)) return kError;
        ZvHostEngine host;
        if (!Start(host, o, caps[0].width, caps[0].height)) return kError;
        return Enroll(host, o, o.args[1], finger, caps);
    }
    if (cmd == "identify") {
        if (o.args.size() < 2) return kUsage;
        std::vector<ZvCapture> caps;
        if (!LoadAll({o.args.begin() + 1, o.args.end()}, &caps)) return kError;
        ZvHostEngine host;
        if (!Start(host, o, caps[0].width, caps[0].height)) return kError;
        int worst = kOk;
        for (size_t i = 0; i < caps.size(); ++i) {
            if (caps.size() > 10) std::fprintf(stderr, "[%zu/%zu]\r", i + 1, caps.size());
            worst = std::max(worst, Identify(host, o, caps[i]));
        }
        return worst;
    }
    if (cmd == "verify") {
        int finger = 0;
        if (o.args.size() != 4 || !ParseFinger(o.args[2], &finger)) return kUsage;
        std::vector<ZvCapture> caps;
        if (!LoadAll({o.args[3]}, &caps)) return kError;
        ZvHostEngine host;
        if (!Start(host, o, caps[0].width, caps[0].height)) return kError;
        const ZvMatchOutcome m = host.Verify(o.args[1], finger, caps[0]);
        FlushLog(host, o);
        if (m.matched) {
            std::printf("verify %s: matches %s finger %d\n", caps[0].path.c_str(), o.args[1].c_str(), finger);
            return kOk;
        }
        std::printf("verify %s: refused, %s\n", caps[0].path.c_str(), m.reason.c_str());
        return kRefused;
    }
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--db" && value(&o.db)) continue;
        if (a == "--engine" && value(&o.engine)) continue;
        if (a == "--registry" && value(&o.registry)) continue;
        if (a == "--samples" && value(&v)) {
            o.samples = std::atoi(v.c_str());
            if (o.samples < 1 || o.samples > 92) {
                std::fprintf(stderr, "zvhost: --samples takes 1 to 92\n");
                return kUsage;
            }
            continue;
        }
        if ((a == "--seed" || a == "--probes") && value(&v)) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || (a == "--probes" && (n < 1 || n > 100))) {
                std::fprintf(stderr, "zvhost: %s takes a number%s\n", a.c_str(), a == "--probes" ? " from 1 to 100" : "");
                return kUsage;
            }
            if (a == "--seed") o.seed = uint32_t(n);
            else o.probes = int(n);
            continue;
        }
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
        if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "zvhost: unknown option %s\n%s", a.c_str(), kUsageText);
            return kUsage;
        }
        o.args.push_back(a);
    }
    const int rc = Run(o);
    if (rc == kUsage) std::fputs(kUsageText, stderr);
    return rc;
}
