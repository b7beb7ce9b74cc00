// Touch enrolment, its collecting form, forced enrolment and the slide
// enrolments V3 and V4, each on the capture the host placed in the buffer.
#include <cstring>

#include "flows_fixture.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/store/zv_tpl_format.h"

namespace {

using zvtest::FlowTest;
using zvtest::Print;

class FlowEnrol : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        Init();
    }
    static int32_t Enrol(uint16_t f, const std::vector<uint8_t>& img) {
        Place(img);
        uint8_t out = 0;
        return zorva_NoneSlideEnroll(f, static_cast<uint8_t>(zorva_GetSubTplsNum(static_cast<uint8_t>(f))), &out,
                                     nullptr);
    }
    static int32_t Force(uint16_t f) {
        uint8_t out = 0;
        return zorva_ForceEnroll(f, static_cast<uint8_t>(zorva_GetSubTplsNum(static_cast<uint8_t>(f))), &out);
    }
};

TEST_F(FlowEnrol, TouchEnrolmentOverASequenceEnrolsTheFinger) {
    zorva_SetFakeFingerDetect(1, 1, 1);  // keeps the enrolled captures for the pair check
    int enrolled = 0;
    for (int i = 1; i <= 4; ++i) {
        const int32_t r = Enrol(0, Print(0, i));
        EXPECT_TRUE(r == 0 || r == -6) << i << " " << r;
        if (r == -6) {
            ASSERT_EQ(Force(0), 0);
        }
        ++enrolled;
        EXPECT_EQ(zorva_GetSubTplsNum(0), enrolled);
        EXPECT_EQ(gFingerImageStore[0].count, static_cast<uint32_t>(enrolled));
        EXPECT_EQ(0, std::memcmp(gFingerImageStore[0].image[enrolled - 1], Print(0, i).data(), 96 * 96));
        EXPECT_EQ(gEnrollResultInfo.fingerId, 0);
        EXPECT_EQ(gAlgStage, 0u);
    }
    // The store is bounded: a full finger keeps enrolling, the capture is not kept.
    gFingerImageStore[0].count = ZV_IMAGE_STORE_SLOTS;
    zorva_SetEnrollmentTipsEn(0);
    zvtest::LogCapture log;
    EXPECT_EQ(Enrol(0, Print(0, 5)), 0);
    EXPECT_EQ(gFingerImageStore[0].count, ZV_IMAGE_STORE_SLOTS);
    EXPECT_TRUE(log.Contains("enroll image not saved"));
    // The duplicate check refuses a finger enrolled in another slot.
    zorva_SetTplValidFlag(0);
    zorva_EnrollmentDuplicateCheckEn(1);
    EXPECT_EQ(Enrol(1, Print(0, 1)), -7);
    EXPECT_EQ(zorva_GetSubTplsNum(1), 0);
}

TEST_F(FlowEnrol, TipsRefusalThenForcedEnrolmentEnrolsTheKeptCapture) {
    ASSERT_EQ(Enrol(2, Print(2, 1)), 0);
    const auto refused = Print(2, 2);
    ASSERT_EQ(Enrol(2, refused), -6);  // too close to the first: "move a little"
    EXPECT_EQ(zorva_GetSubTplsNum(2), 1);
    EXPECT_EQ(0, std::memcmp(g_fp_image_buf->g_forceEnrollBuf, refused.data(), refused.size()));
    ASSERT_EQ(Force(2), 0);
    EXPECT_EQ(zorva_GetSubTplsNum(2), 2);
    EXPECT_EQ(gEnrollResultInfo.forceEnrollRet, 0);
    EXPECT_EQ(gEnrollResultInfo.subTplsNum, 2);
    EXPECT_EQ(0, std::memcmp(g_fp_image_buf->g_fpImageBuf, refused.data(), refused.size()));
}

TEST_F(FlowEnrol, ForcedEnrolmentOfTheSlideModesBringsBackTheRefusedCapture) {
    const auto refused = Print(2, 2), newer = Print(4, 6);
    struct Case {
        uint8_t mode;
        bool refusedEnrolled;
    } cases[] = {{0, false}, {5, true}, {6, true}, {7, true}};
    for (const Case& t : cases) {
        zorva_SetSlideEnrollEn(0);
        zorva_RemoveFingerTemplate(2);
        ASSERT_EQ(Enrol(2, Print(2, 1)), 0);
        ASSERT_EQ(Enrol(2, refused), -6);
        Place(newer);  // a later capture is in the buffer
        zorva_SetSlideEnrollEn(t.mode);
        ASSERT_EQ(Force(2), 0) << int(t.mode);
        const auto& want = t.refusedEnrolled ? refused : newer;
        EXPECT_EQ(0, std::memcmp(g_fp_image_buf->g_fpImageBuf, want.data(), want.size())) << int(t.mode);
    }
}

TEST_F(FlowEnrol, CollectingFormAcceptsWetCapturesAndHasItsOwnCodes) {
    struct Case {
        uint8_t q, a, c;
        int32_t touch, collecting;
    } cases[] = {
        {80, 100, 5, -3, 0},  // wet: refused by the touch enrolment only
        {10, 20, 60, -4, -3}, // small and poor: area first, quality first
    };
    for (const Case& t : cases) {
        zorva_RemoveFingerTemplate(0);
        zorva_DestroyEnrollImage();
        zorva_DestroyImageTpl();
        zvtest::QualityHook hook(t.q, t.a, t.c);
        zvtest::LogCapture log;
        EXPECT_EQ(Enrol(0, Print(1, 1)), t.touch);
        if (t.touch == -3) {
            EXPECT_TRUE(log.Contains("image is too wet"));
        }
        Place(Print(1, 1));
        EXPECT_EQ(zorva_NoneSlideEnroll_PC(), t.collecting);
        EXPECT_EQ(zorva_GetEnrollImageNum(), t.collecting == 0 ? 1 : 0);
        EXPECT_EQ(zorva_GetImageTplNum(), t.collecting == 0 ? 1 : 0);
    }
    // Accepted captures join both lists, one node each.
    Place(Print(1, 3));
    EXPECT_EQ(zorva_NoneSlideEnroll_PC(), 0);
    Place(Print(1, 4));
    EXPECT_EQ(zorva_NoneSlideEnroll_PC(), 0);
    EXPECT_EQ(zorva_GetImageTplNum(), 2);
    EXPECT_EQ(zorva_GetEnrollImageNum(), 2);
    EXPECT_EQ(gZorvaConfigInfo->enrollmentTipsEn, 1u);
    const uint32_t len = zorva_GetImageTplLen(1);
    std::vector<uint8_t> tpl(len);
    EXPECT_EQ(zorva_GetImageTplBuffOnly(tpl.data(), len, 1), 0);
    EXPECT_GT(len, 489u);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);  // nothing enrolled by collecting
    // Without a capture source the collecting form answers its capture failure.
    zorva_SensorResourceDestroy();
    EXPECT_EQ(zorva_NoneSlideEnroll_PC(), -1);
}

// The collecting forms measure each capture against the last accepted one:
// the same capture again is refused with "move a little" and changes
// nothing; another finger's capture is collected.
TEST_F(FlowEnrol, CollectingFormsRefuseACaptureOverlappingTheLastOne) {
    zorva_SetImageQualityScore(0);
    zorva_SetImageValidAreaScale(0.0f);
    struct Case {
        const char* name;
        int32_t (*collect)();
        bool keepsForForce;
    } cases[] = {
        {"touch", [] { return zorva_NoneSlideEnroll_PC(); }, false},
        {"slide V4",
         [] {
             uint8_t out = 0;
             return zorva_SlideEnroll_V4(4, zorva_GetEnrollImageNum(), &out);
         },
         true},
    };
    const auto first = Print(3, 1), other = Print(2, 1);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        zorva_RemoveFingerTemplate(4);  // no reference, empty lists
        Place(first);
        ASSERT_EQ(t.collect(), 0);
        const ST_SubTemplate* ref = template_cur;
        std::memset(g_fp_image_buf->g_forceEnrollBuf, 0, first.size());
        Place(first);
        zvtest::LogCapture log;
        EXPECT_EQ(t.collect(), -6);
        EXPECT_TRUE(log.Contains("should move a little!"));
        EXPECT_EQ(template_cur, ref);
        EXPECT_EQ(zorva_GetEnrollImageNum(), 1);
        EXPECT_EQ(std::memcmp(g_fp_image_buf->g_forceEnrollBuf, first.data(), first.size()) == 0, t.keepsForForce);
        Place(other);
        EXPECT_EQ(t.collect(), 0);
        EXPECT_EQ(zorva_GetEnrollImageNum(), 2);
    }
}

int32_t Clock() {
    static int32_t t = 0;
    return t += 3;
}

// The steps a flow timed, in order, from its own cost-time lines (the nested
// calls' lines are left out).
std::vector<std::string> TimedSteps(const std::string& name) {
    std::vector<std::string> out;
    const std::string head = "zorvanite-lib:" + name + "...";
    for (const auto& l : zvtest::CapturedLines()) {
        const size_t at = l.find(" cost time = ");
        if (l.rfind(head, 0) == 0 && at != std::string::npos) out.push_back(l.substr(head.size(), at - head.size()));
    }
    return out;
}

TEST_F(FlowEnrol, SlideAndCollectingFormsTimeEachStep) {
    zorva_SetImageQualityScore(0);
    zorva_SetImageValidAreaScale(0.0f);
    zorva_SetEnrollmentTipsEn(1);
    zorva_EnrollmentDuplicateCheckEn(1);
    zorva_EnrollNonFingerDetect(1);
    zorva_PrintFuncTime(1);
    zorva_SetGetTimeCallback(&Clock);
    using Steps = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<uint8_t> capture;
        int32_t (*run)();
        Steps steps;
    } cases[] = {
        {"zorva_SlideEnroll_V3", Print(3, 1),
         [] {
             uint8_t out = 0;
             return zorva_SlideEnroll_V3(3, 0, &out);
         },
         {"GetFpImage", "zorva_EnrollNonFingerPredict", "ZvGetTemplate", "ZvEnrollTipsTemplate", "ZvVerifyByTemplate",
          "ZvEnrollByTemplate", "total"}},
        {"zorva_SlideEnroll_V4", Print(4, 1),  // the first capture: nothing to overlap
         [] {
             uint8_t out = 0;
             return zorva_SlideEnroll_V4(4, 0, &out);
         },
         {"GetFpImage", "zorva_EnrollNonFingerPredict", "ZvGetTemplate", "ZvVerifyByTemplate", "total"}},
        {"zorva_SlideEnroll_V4", Print(4, 4),
         [] {
             uint8_t out = 0;
             return zorva_SlideEnroll_V4(4, 1, &out);
         },
         {"GetFpImage", "zorva_EnrollNonFingerPredict", "ZvGetTemplate", "ZvIsGetRequiredImage", "ZvVerifyByTemplate",
          "total"}},
        {"zorva_NoneSlideEnroll_PC", Print(1, 1), [] { return zorva_NoneSlideEnroll_PC(); },
         {"ZvEnrollTipsTemplate", "total"}},  // the overlap with the last capture, timed under the tips name
    };
    for (const Case& t : cases) {
        Place(t.capture);
        zvtest::LogCapture log;
        EXPECT_EQ(t.run(), 0) << t.name;
        EXPECT_EQ(TimedSteps(t.name), t.steps) << t.name;
        if (std::string(t.name) == "zorva_NoneSlideEnroll_PC") {
            EXPECT_TRUE(log.Contains("zorvanite-lib:ZvGetTplSize...tplSize = "));
        }
    }
    zorva_PrintFuncTime(0);
    zorva_SetGetTimeCallback(nullptr);
}

TEST_F(FlowEnrol, CollectingFormWithoutASubTemplateTakesNoCapture) {
    Place(Print(1, 1));
    int32_t r = 0;
    {
        zvtest::AllocFault fail(0);  // the first allocation of the call
        r = zorva_NoneSlideEnroll_PC();
    }
    EXPECT_EQ(r, -1);
    uint8_t last = 0;
    zorva_GetFpImageNum(&last);
    EXPECT_EQ(last, 255);  // the rescan list got no copy: the capture was never taken
    EXPECT_EQ(gAlgStage, 0u);
}

TEST_F(FlowTest, ForcedEnrolmentWithoutImageBuffersRecordsItsRefusal) {
    // The library is configured but not initialised: no image buffers.
    zorva_SetSlideEnrollEn(6);
    ZvResetEnrollResultInfo();
    zvtest::LogCapture log;
    uint8_t out = 0;
    EXPECT_EQ(zorva_ForceEnroll(1, 2, &out), -3);
    EXPECT_TRUE(log.Contains("zorvanite-lib:zorva_NoneSlideForceEnroll...image buffer = NULL, ret = -3"));
    EXPECT_TRUE(log.Contains("zorvanite-lib:zorva_ForceEnroll...slide_enroll mode = 6, ret = -3"));
    EXPECT_EQ(gEnrollResultInfo.forceEnrollRet, -3);
    EXPECT_EQ(gEnrollResultInfo.fingerId, 1);
    EXPECT_EQ(gEnrollResultInfo.enrollIndex, 2);
    EXPECT_EQ(gAlgStage, 0u);
}

TEST_F(FlowEnrol, SlideV3EnrolsEachCaptureAndV4CollectsThem) {
    zorva_SetImageQualityScore(0);
    zorva_SetImageValidAreaScale(0.0f);
    zorva_SetEnrollmentTipsEn(0);
    for (int i = 1; i <= 3; ++i) {
        Place(Print(3, i));
        uint8_t out = 0;
        EXPECT_EQ(zorva_SlideEnroll_V3(3, static_cast<uint8_t>(i - 1), &out), 0) << i;
        EXPECT_EQ(zorva_GetSubTplsNum(3), i);
    }
    zorva_SetEnrollmentTipsEn(1);
    for (int i = 1; i <= 3; ++i) {
        Place(Print(4, i));
        uint8_t out = 0;
        EXPECT_EQ(zorva_SlideEnroll_V4(4, static_cast<uint8_t>(i - 1), &out), 0) << i;
        EXPECT_EQ(zorva_GetEnrollImageNum(), i);
    }
    uint8_t out = 0;
    EXPECT_EQ(zorva_GetSubTplsNum(4), 0);
    // Gates: quality first, then area.
    zvtest::QualityHook unused(0, 0, 0);
    zorva_SetImageQualityScore(101);
    EXPECT_EQ(zorva_SlideEnroll_V3(3, 3, &out), -3);
    zorva_SetImageQualityScore(0);
    zorva_SetImageValidAreaScale(1.01f);
    EXPECT_EQ(zorva_SlideEnroll_V4(4, 3, &out), -4);
    EXPECT_EQ(gAlgStage, 0u);
}

}  // namespace
