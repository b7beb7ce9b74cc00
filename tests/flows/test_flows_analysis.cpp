// The post-identify analyses on the captures the touch identification kept,
// asked from inside the result hook and after the identification returned.
#include <functional>

#include "flows_fixture.h"
#include "support/log_capture.h"

namespace {

using zvtest::CaptureQueue;
using zvtest::FlowTest;
using zvtest::Print;

// A finger touching only a 30 x 30 corner patch of the sensor.
std::vector<uint8_t> Corner(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> o(p.size(), 250);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) o[y * 96 + x] = p[(y + 30) * 96 + x + 30];
    return o;
}

// The finger on the left `cols` columns only.
std::vector<uint8_t> Left(const std::vector<uint8_t>& p, int cols) {
    std::vector<uint8_t> o(p.size(), 250);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < cols; ++x) o[y * 96 + x] = p[y * 96 + x];
    return o;
}

// A faint, smeared capture: contrast divided by four.
std::vector<uint8_t> Faint(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> o(p);
    for (auto& v : o) v = static_cast<uint8_t>(128 + (int(v) - 128) / 4);
    return o;
}

using Analysis = int32_t (*)(int32_t);

class FlowAnalysis : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        Init();
        EnrolFinger(0, 1, 4);
    }
    // Identifies the captures (then the finger lifts); the analysis runs
    // from inside the result hook or after the call.
    static int32_t Run(const std::vector<std::vector<uint8_t>>& caps, Analysis analyse, bool inside) {
        zvtest::ResultRecorder rec(inside ? std::function<int32_t(int32_t)>(analyse) : nullptr);
        CaptureQueue q;
        for (const auto& c : caps) q.Add(c);
        q.Lift();
        EXPECT_TRUE(q.Start());
        uint8_t id = 0, upd = 0;
        const int32_t r = zorva_Identify(&id, &upd);
        EXPECT_NE(r, 0);
        EXPECT_EQ(rec.Calls().size(), 1u);
        if (inside) return rec.Calls().empty() ? 1 : rec.Calls()[0].inside;
        return analyse(r);
    }
};

TEST_F(FlowAnalysis, DiagnosesTheKeptCapturesInsideTheHookAndAfterTheCall) {
    const auto stranger = Print(3, 5);
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> caps;
        int32_t first, second;  // the two forms' answers
    } cases[] = {
        {"clean stranger", {stranger}, -2, -2},
        {"moved too fast", {stranger, Print(4, 6)}, -8, -8},
        {"corner touch", {Corner(stranger)}, -4, -3},
        {"partial touch", {Left(stranger, 65)}, -2, -4},  // the dirty-finger area threshold is higher
        {"faint", {Faint(stranger)}, -3, -3},
    };
    for (const Case& t : cases)
        for (const bool inside : {true, false}) {
            EXPECT_EQ(Run(t.caps, zorva_GetIdentifyResultInfo, inside), t.first) << t.what << " inside " << inside;
            EXPECT_EQ(Run(t.caps, zorva_GetIdentifyResultInfo_v2, inside), t.second) << t.what << " inside " << inside;
        }
}

TEST_F(FlowAnalysis, DirtFilterNamesTheThresholdACaptureFails) {
    zorva_DestroyEnrollImage();
    const auto a = Faint(Print(3, 5)), b = Faint(Print(4, 6));  // both below the dirty-finger condition
    zorva_SaveEnrollImage(a.data());
    zorva_SaveEnrollImage(b.data());
    zvtest::LogCapture log;
    EXPECT_EQ(zorva_GetIdentifyResultInfo_v2(-2), -3);
    EXPECT_TRUE(log.Contains("..4.2 image 1 is invalid"));
    EXPECT_TRUE(log.Contains("..4.2 image 2 is invalid"));
    EXPECT_FALSE(log.Contains("4.3 image"));
}

TEST_F(FlowAnalysis, NothingKeptOrASuccess) {
    EXPECT_EQ(zorva_GetIdentifyResultInfo(0), 0);  // the first form does nothing after a success
    zorva_DestroyEnrollImage();
    EXPECT_EQ(zorva_GetIdentifyResultInfo(-2), -8);
    EXPECT_EQ(zorva_GetIdentifyResultInfo_v2(0), -8);
    // Three identical captures: the repeat filter leaves one.
    zorva_SetImageRescanCnt(3);
    zorva_SetRescanOverlapAreaThreshold(99);
    EXPECT_EQ(Run({Print(3, 5), Print(3, 5), Print(3, 5)}, zorva_GetIdentifyResultInfo, false), -2);
    EXPECT_EQ(zorva_GetEnrollImageNum(), 1);
    // A collecting enrolment does not take an identification's leftovers.
    Run({Print(3, 5), Print(4, 6)}, zorva_GetIdentifyResultInfo_v2, false);
    Place(Print(1, 1));
    ASSERT_EQ(zorva_NoneSlideEnroll_PC(), 0);
    EXPECT_EQ(zorva_GetEnrollImageNum(), 1);
}

}  // namespace
