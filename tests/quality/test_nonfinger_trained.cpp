// The trained 17-feature classifier against the training tool's own output.
//
// tests/fixtures/nn/nonfinger_features.txt, written by tools/train/train.py
// with the classifier's weights, gives for each held-out fixture capture and
// each of the seven parameter sets the finger probability computed from the
// library's own features. The library must reproduce it (a table written in
// the wrong order, or a set chosen wrongly, changes it by far more than the
// rounding of a different summation order) and decide the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/zv_state.h"
#include "quality/zv_nonfinger.h"
#include "support/pgm.h"

namespace {

const std::string kDir = std::string(ZV_TEST_FIXTURES) + "/nn/";

bool ReadPgm(const std::string& path, int* rows, int* cols, std::vector<uint8_t>* px) {
    return ZvTestReadPgm(path, rows, cols, px, 12);
}

// Globals that select parameter set 1..7 (chip 8 with module and flag, chip 9, another chip).
void SelectSet(int set) {
    ZvResetSharedState();
    switch (set) {
        case 1: ZvSetNonFingerChipIndex(8); ZvSetNonFingerModuleType(0); ZvSetNonFingerThreshold(0, 0.5f); break;
        case 2: ZvSetNonFingerChipIndex(8); ZvSetNonFingerModuleType(0); ZvSetNonFingerThreshold(1, 0.5f); break;
        case 3: ZvSetNonFingerChipIndex(8); ZvSetNonFingerModuleType(1); ZvSetNonFingerThreshold(1, 0.5f); break;
        case 4: ZvSetNonFingerChipIndex(8); ZvSetNonFingerModuleType(1); ZvSetNonFingerThreshold(0, 0.5f); break;
        case 5: ZvSetNonFingerChipIndex(8); ZvSetNonFingerModuleType(2); ZvSetNonFingerThreshold(0, 0.5f); break;
        case 6: ZvSetNonFingerChipIndex(9); ZvSetNonFingerThreshold(0, 0.5f); break;
        default: ZvSetNonFingerChipIndex(0); ZvSetNonFingerThreshold(0, 0.5f); break;
    }
}

TEST(NonFingerTrained, ProbabilitiesAndDecisionsMatchTheTrainingTool) {
    std::ifstream f(kDir + "nonfinger_features.txt");
    ASSERT_TRUE(f) << "fixture list missing";
    std::string text;
    int checked = 0, fingersKept = 0, fingers = 0;
    bool sets[8] = {};
    while (std::getline(f, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream in(text);
        std::string file;
        int set = 0, label = 0;
        double want = 0;
        ASSERT_TRUE(in >> file >> set >> label >> want) << text;
        ASSERT_TRUE(set >= 1 && set <= 7) << text;
        int rows = 0, cols = 0;
        std::vector<uint8_t> px;
        ASSERT_TRUE(ReadPgm(kDir + file, &rows, &cols, &px)) << file;
        SelectSet(set);
        ASSERT_EQ(ZvNonFingerParamSet(), set - 1);
        float p = -1.0f;
        const int32_t r = ZvNonFingerFeaturePredict(px.data(), static_cast<uint16_t>(cols),
                                                    static_cast<uint16_t>(rows), &p);
        ASSERT_TRUE(r == 0 || r == -5) << file << " set " << set;
        EXPECT_NEAR(p, want, 2e-5) << file << " set " << set;
        if (std::fabs(want - 0.5) > 1e-4) {
            EXPECT_EQ(r == 0, want > 0.5) << file << " set " << set;
        }
        sets[set] = true;
        if (label == 0) {
            ++fingers;
            fingersKept += r == 0;
        }
        ++checked;
    }
    ZvResetSharedState();
    EXPECT_GE(checked, 7 * 20);
    for (int s = 1; s <= 7; ++s) EXPECT_TRUE(sets[s]) << "set " << s;
    // Held-out finger captures stay fingers: the operating point keeps 99.9 % of validation fingers.
    EXPECT_EQ(fingersKept, fingers);
}

}  // namespace
