// What a user waits for when a 96 x 96 capture is identified against five
// enrolled fingers:
//   - EngineIdentify: the identify step inside the engine (the framework's
//     AcceptSampleData and IdentifyFeatureSet over an in-memory storage),
//   - ZvhostIdentify: a whole `zvhost identify` process over its SQLite file
//     (start, database open, engine attach and activation, identification,
//     write-back, teardown), wall time; its CPU time as the counter cpu_ms.
// EngineIdentify also counts the minor page faults of each timed step
// (faults: the mean, faults_max: the most in one step).
// Each for a stranger (compared with all five) and an owner (matched at the
// third record, then written back; the stored records are put back before
// every repetition). Run on one core: taskset -c N zv_bench_engine.
//
// The five fingers are alice, bob and carol of samples/96x96 and the mirror
// images of alice and bob (a mirrored print is another finger), enrolled
// from their impressions 1..16; the probes are impression 17 of carol and
// of the sample stranger.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/zv_os.h"
#include "platform/zv_sim_driver.h"
#include "platform/zv_storage.h"
#include "platform/zv_winbio.h"
#include "platform/zv_winbio_bir.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"
#include "../bench_tier.h"

extern char** environ;

namespace {

constexpr int kSide = 96;

std::vector<uint8_t> LoadSample(const std::string& finger, int impression, bool mirror) {
    const std::string path =
        std::string(ZV_SAMPLES_DIR) + "/96x96/" + finger + "/" + std::to_string(impression) + ".bmp";
    std::vector<uint8_t> px;
    ST_Image* img = ZvReadBmp(path.c_str());
    if (img == nullptr) return px;
    if (img->width == kSide && img->height == kSide) {
        px.resize(size_t(kSide) * kSide);
        for (int y = 0; y < kSide; ++y) {
            const uint8_t* row = img->imageData + size_t(y) * img->widthStep;
            for (int x = 0; x < kSide; ++x) px[size_t(y) * kSide + x] = row[mirror ? kSide - 1 - x : x];
        }
    }
    ZvReleaseImage(&img);
    return px;
}

struct Finger {
    const char* sample;
    bool mirror;
    const char* name;
};
const Finger kFingers[5] = {
    {"alice_1", false, "alice"}, {"bob_2", false, "bob"},    {"carol_3", false, "carol"},
    {"alice_1", true, "alicem"}, {"bob_2", true, "bobm"},
};

enum Probe { kStranger = 0, kOwner = 1 };

std::vector<uint8_t> ProbePixels(int probe) {
    return probe == kOwner ? LoadSample("carol_3", 17, false) : LoadSample("stranger_1", 17, false);
}

const WINBIO_ENGINE_INTERFACE* LoadEngine() {
    static void* module = dlopen(ZV_ENGINE_ADAPTER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    auto query = reinterpret_cast<PWBIO_QUERY_ENGINE_INTERFACE_FN>(dlsym(module, "WbioQueryEngineInterface"));
    const WINBIO_ENGINE_INTERFACE* table = nullptr;
    return query != nullptr && query(&table) == S_OK ? table : nullptr;
}

WINBIO_IDENTITY Sid(int user) {
    WINBIO_IDENTITY id{};
    id.Type = WINBIO_ID_TYPE_SID;
    id.Value.AccountSid.Size = 16;
    for (int i = 0; i < 16; ++i) id.Value.AccountSid.Data[i] = uint8_t(0x40 + user * 11 + i);
    return id;
}

// One framework unit over memory storage, with the five fingers enrolled.
class Engine {
public:
    Engine() : driver_(kSide, kSide), storage_(&backend_) {
        gLogQuiet();
        engine_ = LoadEngine();
        if (engine_ == nullptr) return;
        pipeline_.SensorHandle = driver_.handle();
        pipeline_.EngineHandle = INVALID_HANDLE_VALUE;
        pipeline_.StorageHandle = INVALID_HANDLE_VALUE;
        pipeline_.EngineInterface = engine_;
        storage_.Bind(&pipeline_);
        if (engine_->Attach(&pipeline_) != S_OK) return;
        engine_->Activate(&pipeline_);
        for (int f = 0; f < 5; ++f)
            if (!Enrol(f)) return;
        if (backend_.records().size() != 5) return;
        enrolled_ = backend_.records();
        engine_->Activate(&pipeline_);
        ready_ = true;
    }
    ~Engine() {
        if (engine_ != nullptr && pipeline_.EngineContext != nullptr) {
            engine_->Deactivate(&pipeline_);
            engine_->Detach(&pipeline_);
        }
    }
    bool ready() const { return ready_; }

    HRESULT Accept(const std::vector<uint8_t>& px, uint8_t purpose) {
        ZvBirImage img;
        img.width = kSide;
        img.height = kSide;
        img.pixels = px.data();
        std::vector<uint8_t> bir = ZvBuildBirSample(img);
        WINBIO_REJECT_DETAIL reject = 0;
        return engine_->AcceptSampleData(&pipeline_, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(), purpose,
                                         &reject);
    }
    HRESULT Identify() {
        WINBIO_IDENTITY who{};
        WINBIO_BIOMETRIC_SUBTYPE sub = 0;
        uint8_t* payload = nullptr;
        size_t payloadSize = 0;
        uint8_t* hash = nullptr;
        size_t hashSize = 0;
        WINBIO_REJECT_DETAIL reject = 0;
        return engine_->IdentifyFeatureSet(&pipeline_, &who, &sub, &payload, &payloadSize, &hash, &hashSize, &reject);
    }
    // The stored records as enrolled (an owner's match rewrote one).
    void PutBack() {
        for (const ZvStoredRecord& r : enrolled_) backend_.Replace(r);
    }

private:
    static void gLogQuiet() { ZvPlatSetDebugSink([](const char*, void*) {}, nullptr); }

    bool Enrol(int f) {
        if (engine_->CreateEnrollment(&pipeline_) != S_OK) return false;
        HRESULT last = WINBIO_I_MORE_DATA;
        for (int i = 1; i <= 16 && last != S_OK; ++i) {
            const auto px = LoadSample(kFingers[f].sample, i, kFingers[f].mirror);
            if (px.empty()) return false;
            if (Accept(px, WINBIO_PURPOSE_ENROLL) != S_OK) continue;
            WINBIO_REJECT_DETAIL reject = 0;
            last = engine_->UpdateEnrollment(&pipeline_, &reject);
        }
        WINBIO_IDENTITY who = Sid(f + 1);
        return last == S_OK && engine_->CommitEnrollment(&pipeline_, &who, 1, nullptr, 0) == S_OK;
    }

    const WINBIO_ENGINE_INTERFACE* engine_ = nullptr;
    WINBIO_PIPELINE pipeline_{};
    ZvSimDriver driver_;
    ZvMemoryBackend backend_;
    ZvStorageAdapter storage_;
    std::vector<ZvStoredRecord> enrolled_;
    bool ready_ = false;
};

long MinorFaults() {
    struct rusage use {};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_minflt;
}

void BM_EngineIdentify(benchmark::State& state) {
    static std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    if (!engine->ready()) {
        state.SkipWithError("the five fingers could not be enrolled");
        return;
    }
    const int probe = int(state.range(0));
    const std::vector<uint8_t> px = ProbePixels(probe);
    const HRESULT want = probe == kOwner ? S_OK : WINBIO_E_UNKNOWN_ID;
    // Minor page faults of the timed step: where the heap gives freed memory
    // back to the system, each step faults it in again, and that is most of
    // the step's spread from run to run.
    long faults = 0, mostFaults = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine->PutBack();
        state.ResumeTiming();
        const long before = MinorFaults();
        const HRESULT accepted = engine->Accept(px, WINBIO_PURPOSE_IDENTIFY);
        const HRESULT hr = engine->Identify();
        const long step = MinorFaults() - before;
        faults += step;
        mostFaults = std::max(mostFaults, step);
        ++steps;
        if (accepted != S_OK || hr != want) {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    if (steps > 0) {
        state.counters["faults"] = double(faults) / double(steps);
        state.counters["faults_max"] = double(mostFaults);
    }
    state.SetLabel(probe == kOwner ? "owner, matched at the third record" : "stranger, five records");
}
BENCHMARK(BM_EngineIdentify)->Arg(kStranger)->Arg(kOwner)->Unit(benchmark::kMillisecond);

// ---- the whole host process ------------------------------------------------

// The host's files live in a folder of their own, removed at exit.
struct HostFiles {
    std::string dir, db, saved, probes[2];
    bool ready = false;
    ~HostFiles() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Runs zvhost with the arguments; its exit code, and its CPU time in *cpuMs.
int RunHost(const std::vector<std::string>& args, double* cpuMs) {
    std::vector<char*> argv;
    std::string host = ZV_ZVHOST_PATH;
    argv.push_back(host.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage use {};
    if (wait4(pid, &status, 0, &use) != pid) return -1;
    if (cpuMs != nullptr)
        *cpuMs = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
                 (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Enrols the five fingers through zvhost into a fresh database and keeps a
// copy of it; writes the probes.
void MakeHostFiles(HostFiles* h) {
    char tmpl[] = "/tmp/zv_bench_host_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    h->dir = tmpl;
    h->db = h->dir + "/records.db";
    h->saved = h->dir + "/records.saved";
    for (int f = 0; f < 5; ++f) {
        std::vector<std::string> args = {"--db", h->db, "enroll", kFingers[f].name, "1"};
        for (int i = 1; i <= 16; ++i) {
            const std::string path = h->dir + "/" + kFingers[f].name + std::to_string(i) + ".bmp";
            const auto px = LoadSample(kFingers[f].sample, i, kFingers[f].mirror);
            if (px.empty() || ZvWriteBmpBuffer(path.c_str(), kSide, kSide, px.data()) != 0) return;
            args.push_back(path);
        }
        if (RunHost(args, nullptr) != 0) return;
    }
    for (int p : {kStranger, kOwner}) {
        h->probes[p] = h->dir + "/probe" + std::to_string(p) + ".bmp";
        const auto px = ProbePixels(p);
        if (px.empty() || ZvWriteBmpBuffer(h->probes[p].c_str(), kSide, kSide, px.data()) != 0) return;
    }
    std::error_code ec;
    std::filesystem::copy_file(h->db, h->saved, std::filesystem::copy_options::overwrite_existing, ec);
    h->ready = !ec;
}

const HostFiles& Host() {
    static HostFiles files;
    static const bool made = (MakeHostFiles(&files), true);
    (void)made;
    return files;
}

void BM_ZvhostIdentify(benchmark::State& state) {
    const HostFiles& h = Host();
    if (!h.ready) {
        state.SkipWithError("zvhost could not enrol the five fingers");
        return;
    }
    const int probe = int(state.range(0));
    const int want = probe == kOwner ? 0 : 1;
    double cpu = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        std::filesystem::copy_file(h.saved, h.db, std::filesystem::copy_options::overwrite_existing, ec);
        for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(h.db + side, ec);
        // The copy and the removals reach the disk now, not in the timed
        // run's syncs.
        for (const std::string& path : {h.db, h.dir}) {
            if (const int fd = ::open(path.c_str(), O_RDONLY); fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
        state.ResumeTiming();
        double ms = 0;
        if (RunHost({"--db", h.db, "identify", h.probes[probe]}, &ms) != want) {
            state.SkipWithError("unexpected answer");
            break;
        }
        cpu += ms;
        ++runs;
    }
    if (runs > 0) state.counters["cpu_ms"] = cpu / double(runs);
    state.SetLabel(probe == kOwner ? "owner, matched at the third record, written back" : "stranger, five records");
}
BENCHMARK(BM_ZvhostIdentify)->Arg(kStranger)->Arg(kOwner)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The adapter carries its own copy of the library, at the processor's best
// tier: ZV_BENCH_TIER cannot lower it, so this program only names it.
int main(int argc, char** argv) {
    ZvBenchNoteTier(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
