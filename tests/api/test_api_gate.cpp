#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/zv_api_gate.h"
#include "support/log_capture.h"

namespace {

constexpr const char* kLow = ZV_LIB_PREFIX "%s...low(= %d) thr = %d, ret = %d\n";
constexpr const char* kHigh = ZV_LIB_PREFIX "%s...high(= %d) thr = %d, ret = %d\n";
constexpr const char* kBest = ZV_LIB_PREFIX "%s...best(= %d) <= thr = %d, ret = %d\n";

// A gate refuses past its threshold in its own direction (the at-most gate
// at the threshold too); the first refusal is the only one said, and its
// result is the answer.
TEST(ApiGate, FirstRefusalInOrder) {
    struct Case {
        int32_t low, high, best;  // below-gate (thr 10, -3), over-gate (thr 20, -4), at-most gate (thr 5, -2)
        int32_t ret;
        std::vector<std::string> lines;
    } const cases[] = {
        {10, 20, 6, 0, {}},
        {9, 20, 6, -3, {"zorvanite-lib:t...low(= 9) thr = 10, ret = -3\n"}},
        {10, 21, 6, -4, {"zorvanite-lib:t...high(= 21) thr = 20, ret = -4\n"}},
        {10, 20, 5, -2, {"zorvanite-lib:t...best(= 5) <= thr = 5, ret = -2\n"}},
        {0, 300, 0, -3, {"zorvanite-lib:t...low(= 0) thr = 10, ret = -3\n"}},
    };
    for (const Case& c : cases) {
        zvtest::LogCapture log;
        EXPECT_EQ(ZvFirstRefusal("t", {{c.low, 10, -3, kLow},
                                       {c.high, 20, -4, kHigh, ZvRefuse::kAbove},
                                       {c.best, 5, -2, kBest, ZvRefuse::kAtMost}}),
                  c.ret)
            << c.low << " " << c.high << " " << c.best;
        EXPECT_EQ(log.lines(), c.lines) << c.low << " " << c.high << " " << c.best;
    }
}

// The step-by-step form says each value before its gate and stops at the
// first refusal.
TEST(ApiGate, SaidGatesStopAtTheFirstRefusal) {
    zvtest::LogCapture log;
    EXPECT_EQ(ZvSaidGates("e", ZvPoorQualityGate(29, 30), ZvSmallAreaGate(0, 90)), -3);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "zorvanite-lib:e...image quality = 29 ,threshold = 30\n",
                               "zorvanite-lib:e...poor image quality(= 29),threshold = 30, error, ret = -3\n"}));
    log.Clear();
    EXPECT_EQ(ZvSaidGates("e", ZvPoorQualityGate(30, 30), ZvSmallAreaGate(89, 90)), -4);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "zorvanite-lib:e...image quality = 30 ,threshold = 30\n",
                               "zorvanite-lib:e...image area = 89 ,threshold = 90\n",
                               "zorvanite-lib:e...image area is too small(= 89),threshold = 90, error, ret = -4\n"}));
}

}  // namespace
