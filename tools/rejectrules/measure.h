// Measuring side of the reject-row derivation (see measure.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zvrules {

// One sensor configuration, set as the adapter would set the library.
struct MeasureConfig {
    int chip = 9;
    int mode = 1;
    int cols = 96, rows = 96;  // sensor window, cropped from the set images
    int farLevel = 15;
    int windows = 5;           // windows per impression (1..9)
};

struct MeasureCounts {
    int64_t windows = 0, failedExtractions = 0;
    int64_t genuinePairs = 0, impostorPairs = 0;
    // At the decision threshold before the rules (rules off).
    int64_t genuineAtThreshold = 0, impostorAtThreshold = 0;
    // Of those, the ones the rows are tried on (fewer than 15 consensus
    // pairs, the quality gate passed, a verdict possible): the CSV lines.
    int64_t genuineTried = 0, impostorTried = 0;
    // Of those, refused by the tables as built now.
    int64_t genuineRefusedNow = 0, impostorRefusedNow = 0;
};

// Verifies every ordered pair of windows of different impressions within
// each set (genuine: same finger; impostor: different fingers; sets are
// never crossed) and appends one CSV line per match the rows are tried on.
// 0, or -1 when the algorithm state cannot be set up.
int Measure(const MeasureConfig& c, const std::vector<std::string>& dirs, std::FILE* out, MeasureCounts* counts);

}  // namespace zvrules
