// Enrolment of the queued images, the tips question for the latest capture
// and the cancel of an enrolment.
#include <vector>

#include "burst_fixture.h"
#include "api/zorva_api.h"
#include "support/alloc_fault.h"
#include "templates/extract/zv_extract.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"

namespace {

using zvburst::Blank;
using zvburst::BurstTest;
using zvburst::Frame;
using zvburst::Print;

class EnrollQueueTest : public BurstTest {
protected:
    void SetUp() override {
        BurstTest::SetUp();
        zorva_SetImageQualityScore(0);
        zorva_SetImageValidAreaScale(0.0f);
        Init();
    }
    static void Queue(const std::vector<Frame>& images) {
        for (const Frame& f : images) zorva_SaveEnrollImage(f.data());
    }
    static void SetCurrentTemplate(const Frame& image) {
        ST_SubTemplate* t = ZvCreateSubTemplate();
        ASSERT_NE(t, nullptr);
        Frame copy = image;
        ASSERT_EQ(ZvGetTemplate(copy.data(), t, nullptr), 0);
        if (template_cur != nullptr) {
            ZvFreeSubTemplate(template_cur);
            ZvSafeFree(template_cur);
        }
        template_cur = t;
    }
};

TEST_F(EnrollQueueTest, EnrolsEveryQueuedImageAndEmptiesTheQueue) {
    Queue({Print(2, 1), Print(2, 2), Print(2, 3)});
    SetCurrentTemplate(Print(2, 4));
    zorva_SaveImageTpls(Print(2, 4).data(), 16);
    EXPECT_EQ(zorva_SlideEnrollAllImage(1), 3);
    EXPECT_EQ(zorva_GetSubTplsNum(1), 3);
    EXPECT_EQ(g_enrollImage, nullptr);
    EXPECT_EQ(tplNodeList, nullptr);
    EXPECT_EQ(template_cur, nullptr);
    EXPECT_EQ(gAlgStage, 0u);
    // Once the enrolment is closed, a held-out impression of the finger
    // identifies and a stranger's does not.
    ASSERT_EQ(zorva_SetTplValidFlag(1), 0);
    int matched = 0;
    for (int i = 4; i <= 6; ++i) {
        uint8_t id = 255, updated = 0;
        if (zorva_IdentifyByImage(Print(2, i).data(), 2, &id, &updated) == 0) {
            EXPECT_EQ(id, 1);
            ++matched;
        }
        EXPECT_NE(zorva_IdentifyByImage(Print(3, i).data(), 2, &id, &updated), 0);
    }
    EXPECT_GE(matched, 1);
}

TEST_F(EnrollQueueTest, EmptyQueueOrFullFingerIsRefused) {
    SetCurrentTemplate(Print(2, 1));
    EXPECT_EQ(zorva_SlideEnrollAllImage(0), -1);
    EXPECT_EQ(template_cur, nullptr);  // dropped whatever the result
    // A finger that takes no more sub-templates: the store's refusal (-2)
    // of the last image is the result, and the queue is still emptied.
    zorva_SetEnrollMaxTpl(0);
    Queue({Print(2, 1), Print(2, 2)});
    EXPECT_EQ(zorva_SlideEnrollAllImage(0), -2);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
    EXPECT_EQ(g_enrollImage, nullptr);
}

TEST_F(EnrollQueueTest, AllocationFailuresNeverLeaveTheQueueOrAHalfCount) {
    const Frame a = Print(4, 1);
    const int32_t walked = zvtest::ForEachAllocFailure([&](int32_t) {
        zorva_CancelEnroll(0);
        Queue({a});
        const int32_t r = zorva_SlideEnrollAllImage(0);
        EXPECT_EQ(g_enrollImage, nullptr);
        EXPECT_EQ(template_cur, nullptr);
        if (r > 0) EXPECT_EQ(zorva_GetSubTplsNum(0), r);
        else EXPECT_EQ(zorva_GetSubTplsNum(0), 0);
    });
    EXPECT_GT(walked, 0);
}

TEST_F(EnrollQueueTest, CancelDropsTheSlotTheCurrentTemplateAndTheLists) {
    gZorvaConfigInfo->fakeDetectMode = 1;  // enrolment captures kept per finger
    ASSERT_EQ(zorva_EnrollByImage(1, 0, Print(0, 1).data()), 0);
    ASSERT_EQ(zorva_GetSubTplsNum(1), 1);
    ASSERT_EQ(gFingerImageStore[1].count, 1u);
    ASSERT_EQ(zorva_EnrollByImage(2, 0, Print(1, 1).data()), 0);
    SetCurrentTemplate(Print(0, 2));
    Queue({Print(0, 3)});
    zorva_SaveRescanImage(Print(0, 3).data());
    zorva_SaveImageTpls(Print(0, 3).data(), 16);

    // An id outside the store still drops the enrolment in progress, but
    // touches no finger.
    EXPECT_EQ(zorva_CancelEnroll(5), -2);
    EXPECT_EQ(template_cur, nullptr);
    EXPECT_EQ(g_enrollImage, nullptr);
    EXPECT_EQ(g_imageRescan, nullptr);
    EXPECT_EQ(tplNodeList, nullptr);
    EXPECT_EQ(zorva_GetSubTplsNum(1), 1);

    EXPECT_EQ(zorva_CancelEnroll(1), 0);
    EXPECT_EQ(zorva_GetSubTplsNum(1), 0);
    EXPECT_EQ(gFingerImageStore[1].count, 0u);
    EXPECT_EQ(zorva_GetSubTplsNum(2), 1);  // other fingers stay
    EXPECT_EQ(zorva_CancelEnroll(1), 0);   // again: nothing left to drop
}

TEST_F(EnrollQueueTest, TipsForTheLatestCapture) {
    // No capture yet: nothing to object to.
    EXPECT_EQ(zorva_EnrollTipsTemplate(1, 0, 1, 40, 80, 0, 10), 0);
    ASSERT_EQ(zorva_EnrollByImage(0, 0, Print(3, 1).data()), 0);
    // The same capture again overlaps its sub-template completely: a
    // negative tips code comes back as a large unsigned value.
    SetCurrentTemplate(Print(3, 1));
    EXPECT_GE(zorva_EnrollTipsTemplate(1, 0, 1, 40, 80, 0, 10), 32768);
    // A finger id outside the store is refused by the tips, never read.
    EXPECT_GE(zorva_EnrollTipsTemplate(1, -1, 1, 40, 80, 0, 10), 32768);
}

}  // namespace
