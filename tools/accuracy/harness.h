// The accuracy measurement through the public API's recognition-rate
// harness (zorva_Enroll_frr_far / zorva_Identify_frr_far): the same windows
// as the library path, with the API's gates (finger presence, quality,
// area, tips, duplicates, fake-finger checks) in front of the matcher.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/accuracy/zv_eval.h"

struct ZvHarnessRun {
    int w = 96, h = 96;
    uint32_t seed = 1;
    int enrolImpressions = 3;
    int enrolWindows = 4;
    int probeWindows = 6;
    bool raw = false;
    int algoMode = -1;  // -1 keeps the library's
    int farLevel = -1;  // -1 keeps the library's
    // As the engine adapter does: one extraction of a window serves every
    // enrolled finger (false: extracted again for each).
    bool keepProbes = true;
};

struct ZvHarnessResult {
    ZvEvalScores scores;
    long enrolWindows = 0, enrolAccepted = 0;  // windows offered / kept
    long probeRefusedByGates = 0;              // probes refused before matching (-3, -4, -5)
    double enrolMs = 0, identifyMs = 0;        // per call
};

// False when the API cannot be brought up.
bool ZvRunHarness(const std::vector<ZvEvalCapture>& caps, const ZvHarnessRun& run, ZvHarnessResult* out);
