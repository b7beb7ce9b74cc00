/*
 * Drives the log channel through its setters and reads the result from captured lines and from the
 * globals behind them. One test sets mode, level and callback, then logs through the macro. The
 * other stores the time, quality, status and result hooks and must clear them by hand at its end,
 * as it holds no capture object.
 */
#include <gtest/gtest.h>

#include "api/zorva_log_api.h"
#include "support/log_capture.h"

namespace {

int32_t Clock() { return 42; }
int32_t Quality(uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return 0; }
uint8_t Status() { return 1; }
void Report(int32_t, int32_t, uint8_t, uint8_t, uint8_t, uint8_t) {}

// The setters are how a host reaches the channel: a message must arrive
// through them exactly as through the globals.
TEST(LogApi, SettersDriveTheChannel) {
    zvtest::LogCapture restore;  // puts mode, level and callback back afterwards
    zorva_DebugInfoSwitch(2);
    zorva_SetLogLevel(4);
    zorva_SetLogCallback(&zvtest::CaptureCallback);
    restore.Clear();
    // The threshold of 4 holds back the INFO line and lets the WARN line through, so one line is
    // expected, not two.
    ZV_LOG(ZV_LOG_INFO, "zorvanite-lib:%s...filtered\n", "Fn");
    ZV_LOG(ZV_LOG_WARN, "zorvanite-lib:%s...passes %d\n", "Fn", 4);
    ASSERT_EQ(restore.lines().size(), 1u);
    EXPECT_EQ(restore.lines()[0], "zorvanite-lib:Fn...passes 4\n");

    zorva_SetLogCallback(nullptr);
    // Without a callback even an ERROR line goes nowhere, so the count stays at 1.
    ZV_LOG(ZV_LOG_ERROR, "zorvanite-lib:%s...dropped\n", "Fn");
    EXPECT_EQ(restore.lines().size(), 1u);
    zorva_DebugInfoSwitch(0);
    EXPECT_EQ(gLogMode, 0);
}

TEST(LogApi, HooksAndClockStoredUnchecked) {
    zorva_PrintFuncTime(1);
    zorva_SetGetTimeCallback(&Clock);
    zorva_SetImgQualityCallback(&Quality);
    zorva_SetFingerStatusCallback(&Status);
    zorva_SetIdentifyResultCallback(&Report);
    EXPECT_EQ(gPrintFuncTime, 1);
    EXPECT_EQ(gGetTimeMs, &Clock);
    EXPECT_EQ(zorva_GetImgQualityByFw, &Quality);
    EXPECT_EQ(zorva_GetFingerStatusByFw, &Status);
    EXPECT_EQ(zorva_ReportIdentifyResult, &Report);
    zorva_PrintFuncTime(0);
    zorva_SetGetTimeCallback(nullptr);
    zorva_SetImgQualityCallback(nullptr);
    zorva_SetFingerStatusCallback(nullptr);
    zorva_SetIdentifyResultCallback(nullptr);
    EXPECT_EQ(zorva_GetImgQualityByFw, nullptr);
}

}  // namespace
