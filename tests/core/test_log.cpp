/*
 * Tests the log channel itself by setting its globals directly. The parameterised test runs one
 * message through combinations of mode, threshold, callback and level. The other two cover the
 * cost timer, driven by a fake clock, and the macros that add the library prefix. LogCapture
 * collects the delivered lines, while the timer switch and the clock are put back by hand.
 */
#include <gtest/gtest.h>

#include "core/zv_log.h"
#include "support/log_capture.h"

namespace {

// One row of the table. The delivered field is read only when mode is not 1, because mode 1 is
// checked against stdout instead.
struct LogCase {
    uint8_t mode;
    int32_t threshold;
    bool callback;
    int32_t level;
    bool delivered;
};

class LogChannel : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogChannel, DeliversByModeAndThreshold) {
    const LogCase c = GetParam();
    // Created before the globals are changed, so that it can put the earlier values back when the
    // test ends.
    zvtest::LogCapture cap;
    gLogMode = c.mode;
    gLogLevel = c.threshold;
    gLogCallback = c.callback ? &zvtest::CaptureCallback : nullptr;
    testing::internal::CaptureStdout();
    ZV_LOG(c.level, "zorvanite-lib:%s...value %d\n", "Fn", 7);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.mode == 1) {
        EXPECT_EQ(out, "zorvanite-lib:Fn...value 7\n");
        // A callback is registered in this row too, yet it must stay silent: a line goes to stdout
        // or to the callback, not both.
        EXPECT_TRUE(cap.lines().empty());
    } else {
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(cap.lines().size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(cap.lines()[0], "zorvanite-lib:Fn...value 7\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogChannel,
    ::testing::Values(LogCase{1, 5, true, 1, true},    // stdout ignores the level
                      LogCase{2, 3, true, 3, true}, LogCase{2, 3, true, 5, true},
                      LogCase{2, 3, true, 2, false}, LogCase{2, 3, true, 1, false},
                      LogCase{2, 6, true, 5, false},   // threshold above every level
                      LogCase{2, 3, false, 5, false},  // no callback registered
                      LogCase{0, 1, true, 5, false}, LogCase{7, 1, true, 5, false}));

int32_t gFakeNow = 0;
int32_t FakeClock() { return gFakeNow; }

TEST(LogCostTime, WritesOnlyWithSwitchAndClock) {
    zvtest::LogCapture cap;
    gPrintFuncTime = 1;
    // The switch alone is not enough: without a clock, begin and end must both cope and write
    // nothing.
    gGetTimeMs = nullptr;
    ZvCostTimer t;
    ZvCostBegin(&t);
    ZV_COST_END(&t, "zorvanite-lib:%s...step cost time = %d ms\n", "Fn");
    EXPECT_TRUE(cap.lines().empty());

    gGetTimeMs = &FakeClock;
    // The difference is 0x80000010 - 0x7FFFFFF0 = 0x20, so 32 ms, although the signed clock value
    // turns negative in between.
    gFakeNow = 0x7FFFFFF0;  // wraps between start and end
    ZvCostBegin(&t);
    gFakeNow = static_cast<int32_t>(0x80000010u);
    ZV_COST_END(&t, "zorvanite-lib:%s...step cost time = %d ms\n", "Fn");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "zorvanite-lib:Fn...step cost time = 32 ms\n");

    gPrintFuncTime = 0;
    ZvCostBegin(&t);
    ZV_COST_END(&t, "zorvanite-lib:%s...step cost time = %d ms\n", "Fn");
    // The clock is still set here, so the unchanged count shows that the switch alone stops the
    // line.
    EXPECT_EQ(cap.lines().size(), 1u);
    gGetTimeMs = nullptr;
}

// The prefixed forms write exactly what the typed-out prefix wrote, with and
// without arguments.
TEST(LogPrefix, LibraryFormsAddTheNameOnce) {
    zvtest::LogCapture cap;
    gLogMode = 2;
    gLogLevel = 1;
    gLogCallback = &zvtest::CaptureCallback;
    ZV_LIB_LOG(ZV_LOG_INFO, "plain line\n");
    ZV_LIB_LOG(ZV_LOG_INFO, "%s...value %d\n", "Fn", 7);
    // The prefix is joined to each literal at compile time, so a format chosen at run time has to
    // carry it in both branches.
    ZV_LOG(ZV_LOG_INFO, true ? ZV_LIB_PREFIX "%s...chosen\n" : ZV_LIB_PREFIX "%s...other\n", "Fn");
    gPrintFuncTime = 1;
    gGetTimeMs = &FakeClock;
    gFakeNow = 10;
    ZvCostTimer t;
    ZvCostBegin(&t);
    gFakeNow = 15;
    ZV_LIB_COST_END(&t, "%s...step cost time = %d ms\n", "Fn");
    gPrintFuncTime = 0;
    gGetTimeMs = nullptr;
    const std::vector<std::string> want = {"zorvanite-lib:plain line\n", "zorvanite-lib:Fn...value 7\n",
                                           "zorvanite-lib:Fn...chosen\n",
                                           "zorvanite-lib:Fn...step cost time = 5 ms\n"};
    // Comparing whole vectors checks order and count as well, so a doubled prefix or an extra line
    // fails here.
    EXPECT_EQ(cap.lines(), want);
}

}  // namespace
