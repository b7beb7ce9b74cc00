// Identification through the capture flows, fed by the capture queue.
#include "flows_fixture.h"
#include "support/log_capture.h"
#include "templates/store/zv_match_state.h"

namespace {

using zvtest::CaptureQueue;
using zvtest::FlowTest;
using zvtest::Print;

class FlowIdentify : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        Init();
        for (int f = 0; f < 3; ++f) EnrolFinger(f, 1, 4);
    }
    // Identifies the queued captures; the finger byte and update flag out.
    static int32_t Identify(CaptureQueue& q, uint8_t* id, uint8_t* upd) {
        EXPECT_TRUE(q.Start());
        return zorva_Identify(id, upd);
    }
};

TEST_F(FlowIdentify, GenuineIsIdentifiedAndStrangerDiagnosed) {
    zvtest::ResultRecorder rec;
    {
        CaptureQueue q;
        q.Add(Print(2, 5)).Add(Print(2, 6));
        uint8_t id = 0, upd = 9;
        EXPECT_EQ(Identify(q, &id, &upd), 0);
        EXPECT_EQ(id, 2);
        EXPECT_LE(upd, 1);
        EXPECT_EQ(q.StatusCalls(), 0);  // matched at the first capture
        int32_t overlap = -1;
        EXPECT_EQ(zorva_GetIdentifyImageOverlap(&overlap), overlap);
        EXPECT_GT(overlap, 0);
        EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 1);
        EXPECT_EQ(gAutoMatchIdentifyRet, -2);
        EXPECT_EQ(matchRet, 0);
        zorva_ClearIdentifyImageOverlap();
        EXPECT_EQ(zorva_GetIdentifyImageOverlap(nullptr), 0);
    }
    {
        CaptureQueue q;
        const auto first = Print(3, 5);
        q.Add(first).Add(Print(3, 6));
        uint8_t id = 0, upd = 9;
        const int32_t r = Identify(q, &id, &upd);
        EXPECT_EQ(r, -2);  // clean captures of an unknown finger: a genuine mismatch
        EXPECT_EQ(id, 255);
        EXPECT_EQ(upd, 0);
        EXPECT_EQ(q.StatusCalls(), 1);  // the second capture was asked for
        EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 0);
        ASSERT_EQ(rec.Calls().size(), 2u);
        EXPECT_EQ(rec.Calls()[1].ret, r);
        EXPECT_GT(rec.Calls()[1].area, 0);  // the first capture's rating
    }
}

TEST_F(FlowIdentify, FingerLiftedOrUnmovedEndsTheCapturesWithADiagnosis) {
    zvtest::LogCapture log;
    {
        CaptureQueue q;
        q.Add(Print(3, 5)).Lift();
        uint8_t id = 0, upd = 0;
        EXPECT_EQ(Identify(q, &id, &upd), -2);
        EXPECT_TRUE(log.Contains("finger off, ret = -2"));
        EXPECT_EQ(q.StatusCalls(), 1);
    }
    zorva_SetImageRescanCnt(3);
    {
        log.Clear();
        CaptureQueue q;
        q.Add(Print(4, 5), 3);
        uint8_t id = 0, upd = 0;
        const int32_t r = Identify(q, &id, &upd);
        EXPECT_TRUE(log.Contains("finger not move, end. ret = -11")) << r;
        EXPECT_TRUE(r <= -2 && r >= -5) << r;
        EXPECT_EQ(q.Loaded(), 3u);
    }
}

TEST_F(FlowIdentify, FakeVerdictStandsAgainstThePolicy) {
    // The fingers were enrolled without keeping captures: the pair check has
    // nothing to compare with and refuses the match as fake.
    zorva_SetFakeFingerDetect(1, 1, 1);
    zorva_SetOptimizeIdentifyLevel(7, 5, 70);  // a policy that would accept the score
    CaptureQueue q;
    q.Add(Print(2, 5));
    uint8_t id = 0, upd = 9;
    EXPECT_EQ(Identify(q, &id, &upd), -20);
    EXPECT_EQ(id, 255);
    EXPECT_EQ(upd, 0);
}

TEST_F(FlowIdentify, SlideSettingsIdentifyTheBufferTheHostFilled) {
    struct Case {
        uint8_t mode;
        const char* line;
    } cases[] = {
        {3, "do zorva_SildeIdentify V3"},
        {5, "do zorva_SildeIdentify V4"},
        {6, "do zorva_NoneSlideIdentify"},
    };
    for (const Case& t : cases) {
        zvtest::LogCapture log;
        zorva_SetSlideEnrollEn(t.mode);
        Place(Print(2, 5));
        uint8_t id = 0, upd = 0;
        EXPECT_EQ(zorva_Identify(&id, &upd), 0) << int(t.mode);
        EXPECT_EQ(id, 2);
        EXPECT_TRUE(log.Contains(t.line)) << t.line;
    }
}

TEST_F(FlowIdentify, SlideIdentificationAttemptsAndItsAreaLimit) {
    zorva_SetSlideEnrollEn(1);
    zorva_SetImageRescanCnt(3);
    zorva_SetImageSaveEn(1);
    const auto stranger = Print(3, 5);
    FpSensorImageInfo q;
    Place(stranger);
    ASSERT_EQ(zorva_GetImageData(nullptr, &q), 0);
    zorva_DestroyRescanImage();
    struct Case {
        uint16_t limit;  // verifyValidArea
        int32_t want;
        uint8_t copies;  // attempts, one rescan copy each
    } cases[] = {
        {static_cast<uint16_t>(q.area - 1), -2, 3},  // analysed three times, no match
        {q.area, -4, 3},                             // an area at the limit is too small
    };
    for (const Case& t : cases) {
        gZorvaConfigInfo->verifyValidArea = t.limit;
        zorva_DestroyRescanImage();
        Place(stranger);
        uint8_t id = 0, upd = 0;
        EXPECT_EQ(zorva_Identify(&id, &upd), t.want) << t.limit;
        EXPECT_EQ(id, 255);
        uint8_t last = 0;
        zorva_GetFpImageNum(&last);
        EXPECT_EQ(last + 1, t.copies);  // the rescan copies are numbered from 0
    }
}

TEST_F(FlowIdentify, RetriesOnAnEnhancedCaptureBeforeRefusing) {
    struct Case {
        uint8_t contrast, filter;
        const char* line;
    } cases[] = {
        {1, 0, "image contrast enhance"},
        {0, 1, "image filter enhance"},
        {1, 1, "image filter enhance"},
    };
    zorva_SetFilterEnhanceThreshold(100);  // every capture's condition qualifies
    for (const Case& t : cases) {
        zorva_SetImageContrastEnhance(t.contrast, 2, 2);
        zorva_SetFilterEnhanceEn(t.filter);
        zvtest::LogCapture log;
        CaptureQueue q;
        q.Add(Print(3, 5)).Lift();
        uint8_t id = 0, upd = 0;
        EXPECT_EQ(Identify(q, &id, &upd), -2) << t.line;
        EXPECT_TRUE(log.Contains(t.line)) << t.line;
        // The owner is still found on the plain capture first.
        CaptureQueue owner;
        owner.Add(Print(2, 5));
        EXPECT_EQ(Identify(owner, &id, &upd), 0);
        EXPECT_EQ(id, 2);
    }
}

TEST_F(FlowIdentify, NullArgumentsAndTheWaitingResult) {
    gAutoMatchIdentifyRet = 7;
    uint8_t id = 9;
    EXPECT_EQ(zorva_Identify(&id, nullptr), -1);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(gAutoMatchIdentifyRet, 7);  // the automatic match level was not fed
    // The by-image road only records its result; the update consumes it.
    uint8_t upd = 0;
    ASSERT_EQ(zorva_IdentifyByImage(Print(2, 5).data(), 2, &id, &upd), 0);
    EXPECT_EQ(gAutoMatchIdentifyRet, 0);
    zorva_UpdateAutoMatchLevel();
    EXPECT_EQ(gAutoMatchIdentifyRet, -2);
    EXPECT_EQ(gAutoMatchLevel.continueSucessMatchNum, 1);
}

}  // namespace
