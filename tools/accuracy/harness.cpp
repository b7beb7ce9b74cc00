// Accuracy through the public API's recognition-rate harness.
#include "tools/accuracy/harness.h"

#include <chrono>
#include <map>
#include <random>

#include "api/zorva_api.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

// Reads the template in slot 0 back as bytes: the buffer is first made as large as the API
// announces, then cut to the size the call reports. An empty result stands for no data or a failed
// read, and ZvRunHarness loads nothing for it.
std::vector<uint8_t> StoredForm() {
    std::vector<uint8_t> buf(zorva_GetTplDataSize(0));
    uint8_t type = 0;
    uint32_t size = 0;
    if (buf.empty() || zorva_GetTplData(0, &type, &size, buf.data(), static_cast<uint32_t>(buf.size())) != 0)
        return {};
    buf.resize(size);
    return buf;
}

}  // namespace

// Enrols one finger at a time in slot 0 and keeps its bytes in a map, then loads each stored form
// back into that slot for every probe window. Captures of a finger must stand together, as
// ZvEvalLoadSet sorts them; a finger met again later would replace its earlier entry. The counts
// add to what out already holds.
bool ZvRunHarness(const std::vector<ZvEvalCapture>& caps, const ZvHarnessRun& run, ZvHarnessResult* out) {
    if (zorva_SensorResourceCreate() != 0) return false;
    zorva_SetFpSensorColsRows(static_cast<uint8_t>(run.w), static_cast<uint8_t>(run.h));
    if (run.algoMode >= 0) zorva_SetAlgoMode(static_cast<uint8_t>(run.algoMode));
    if (run.farLevel >= 0) zorva_SetAlgFarLevel(static_cast<zv_far_t>(run.farLevel));
    if (zorva_InitFpAlg() != 0) {
        zorva_SensorResourceDestroy();
        return false;
    }
    // Windows are drawn in the library path's order, so both measure the
    // same captures (the library path never reaches its 16-template stop
    // with the default 3 x 4 enrolment windows).
    std::mt19937 rng(run.seed);
    // The generator is shared by reference, so each cut moves it on: adding, dropping or
    // reordering a cut changes every later window for the same seed.
    const auto cut = [&](const ZvEvalCapture& c) {
        std::vector<uint8_t> win = ZvEvalCut(c, run.w, run.h, rng);
        if (!run.raw) ZvEvalToSensorRange(&win);
        return win;
    };
    std::map<int, std::vector<uint8_t>> stored;
    double enrolTotal = 0, identifyTotal = 0;
    long identifyCalls = 0;
    // No step here: the inner loop moves i past the finger's captures, and its first test holds
    // for the capture the finger was taken from.
    for (size_t i = 0; i < caps.size();) {
        const int finger = caps[i].finger;
        zorva_RemoveFingerTemplate(0);
        zorva_ResetEnrollIndex();
        for (; i < caps.size() && caps[i].finger == finger; ++i) {
            if (caps[i].impression > run.enrolImpressions) continue;
            for (int k = 0; k < run.enrolWindows; ++k) {
                const std::vector<uint8_t> win = cut(caps[i]);
                const auto a = Clock::now();
                const int32_t r = zorva_Enroll_frr_far(win.data());
                enrolTotal += Ms(a);
                ++out->enrolWindows;
                out->enrolAccepted += r == 0;
            }
        }
        // Closing the enrolment marks the finger valid and resets the index.
        zorva_SetTplValidFlag(0);
        // A finger that kept no sub-template still gets an empty entry, so its probes are scored
        // too and not left out of the figures.
        stored[finger] = zorva_GetSubTplsNum(0) > 0 ? StoredForm() : std::vector<uint8_t>{};
    }
    long probes = 0;
    for (const ZvEvalCapture& c : caps) probes += c.impression > run.enrolImpressions ? run.probeWindows : 0;
    ZvEvalProgress progress("probe windows identified:", probes);
    for (const ZvEvalCapture& c : caps) {
        if (c.impression <= run.enrolImpressions) continue;
        for (int k = 0; k < run.probeWindows; ++k) {
            const std::vector<uint8_t> win = cut(c);
            zorva_KeepProbeTemplates(run.keepProbes ? 1 : 0);
            for (auto& [finger, form] : stored) {
                zorva_RemoveFingerTemplate(0);
                if (!form.empty())
                    zorva_IniAlgTplData(0, 0, static_cast<uint32_t>(form.size()), form.data(),
                                        static_cast<uint32_t>(form.size()));
                zorva_ResetMatchScore();
                const auto a = Clock::now();
                const int32_t r = zorva_Identify_frr_far(win.data());
                identifyTotal += Ms(a);
                ++identifyCalls;
                if (r == -3 || r == -4 || r == -5) ++out->probeRefusedByGates;
                const uint32_t raw = zorva_GetMatchScore();
                // An accepted attempt scores 1 to 255 and a refused one 0 to 255: accepted with
                // raw 0 gives 1, and raw 300 gives 255 either way.
                const int score = r == 0 ? static_cast<int>(raw > 0 ? (raw > 255 ? 255 : raw) : 1)
                                         : static_cast<int>(raw > 255 ? 255 : raw);
                out->scores.Add(finger == c.finger, score, r == 0);
            }
            zorva_KeepProbeTemplates(0);
            progress.Step();
        }
    }
    out->enrolMs = out->enrolWindows ? enrolTotal / double(out->enrolWindows) : 0;
    out->identifyMs = identifyCalls ? identifyTotal / double(identifyCalls) : 0;
    zorva_SensorResourceDestroy();
    return true;
}
