/*
 * Checks the second opinion on a match: the probe is compared with other sub-templates of the same
 * finger, and the answer is 1 for support, 0 for no evidence and -1 for contradiction or a null
 * probe. The first test calls the check with hand-made match data, the second covers the frame
 * filtering and mask counting helpers, and the third runs a whole identification to show a
 * contradiction turning a match into a refusal. Scripts are installed after enrolment, because the
 * default scoring links the slots.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "match_flow/flow_fixture.h"
#include "templates/match/zv_cross_check.h"
#include "templates/identify/zv_identify.h"
#include "templates/store/zv_match_state.h"

namespace zvtest {
namespace {

using CrossCheck = FlowTest;

ST_CrossCheckInfo InfoFor(uint8_t sub, uint8_t ref) {
    ST_CrossCheckInfo info{};
    info.subIndex = sub;
    info.refIndex = ref;
    info.matchScore = 10;
    info.toReference = Translation(0, 0);
    info.toMatched = Translation(0, 0);
    return info;
}

uint8_t* NaturalOrder() {
    // Static, so the pointer stays valid after the return; each call refills the same 96 entries.
    static uint8_t order[96];
    for (int i = 0; i < 96; ++i) order[i] = static_cast<uint8_t>(i);
    return order;
}

TEST_F(CrossCheck, AnswersFromTheFingersOtherSubTemplates) {
    Enrol(0, 1, {{0, 0}, {0, 0}});
    ST_ZorvaEnrollTemplate* f = gEnrolledTemplate[0];
    ASSERT_EQ(f->subtemplates[1].refIndex, 0);
    ST_SubTemplate* p = MakeSub(1, 0, 0);
    struct Case {
        uint32_t inliers;
        int32_t want;
    };
    // 13 inliers at the first look confirm; none is no evidence while the
    // predicted overlaps coincide; 6 confirm at the second look.
    for (const Case c : {Case{13, 1}, Case{0, 0}, Case{6, 1}}) {
        // The previous script refers to a c whose iteration is over, so it is dropped before a new
        // one is installed.
        ResetFake();
        Script([&](const ST_SubTemplate*, const ST_SubTemplate*, FakeResult* r) {
            r->score = c.inliers != 0 ? 9 : 0;
            r->inliers = c.inliers;
            r->H = Translation(0, 0);
            return true;
        });
        EXPECT_EQ(ZvTemplate2TemplateMatch(p, f, NaturalOrder(), 0, 96, 96, InfoFor(0, 0), 6), c.want) << c.inliers;
    }
    // The matched overlap covers a third of the other's: no inliers there
    // is evidence against.
    ResetFake();
    // FakeResult starts with zero inliers and an all-zero transform, so setting the score is
    // enough to find nothing.
    Script([](const ST_SubTemplate*, const ST_SubTemplate*, FakeResult* r) {
        r->score = 0;
        return true;
    });
    ST_CrossCheckInfo shifted = InfoFor(0, 0);
    // 60 columns off, 36 of 96 are left on the matched side, while toReference still predicts full
    // overlap.
    shifted.toMatched = Translation(60, 0);
    EXPECT_EQ(ZvTemplate2TemplateMatch(p, f, NaturalOrder(), 0, 96, 96, shifted, 6), -1);
    // A finger whose other sub-template belongs to another group: no evidence.
    f->subtemplates[1].refIndex = 1;
    EXPECT_EQ(ZvTemplate2TemplateMatch(p, f, NaturalOrder(), 0, 96, 96, InfoFor(0, 0), 6), 0);
    EXPECT_EQ(ZvTemplate2TemplateMatch(nullptr, f, NaturalOrder(), 0, 96, 96, InfoFor(0, 0), 6), -1);
    ZvDestroySubTemplate(p);
}

TEST_F(CrossCheck, CopiesKeepOnlyFeaturesNearTheFrame) {
    ST_SubTemplate* src = MakeSub(1, 0, 0);  // features at x = 10, 30, 50, 70
    ST_SubTemplate* dst = ZvSafeAllocTemplateForCopy();
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->featBufSize, ZV_CROSS_COPY_FEATURE_BYTES);
    ST_HMatrix H = Translation(40, 0);  // x' = 50, 70, 90, 110: the last is beyond 96 + 5
    ASSERT_EQ(ZvInitCrossTemplate(src, &H, 96, 96, dst), 0);
    EXPECT_EQ(dst->nFeatureNum[0] + dst->nFeatureNum[1], 3);
    EXPECT_EQ(dst->featBufSize, ZV_CROSS_COPY_FEATURE_BYTES);  // its own buffer size is kept
    ST_HMatrix edge = Translation(31, 0);  // 101 = cols + 5: kept
    // The second copy into dst starts over: 4 features, not 3 + 4.
    ASSERT_EQ(ZvInitCrossTemplate(src, &edge, 96, 96, dst), 0);
    EXPECT_EQ(dst->nFeatureNum[0] + dst->nFeatureNum[1], 4);
    ST_HMatrix I = Translation(0, 0);
    EXPECT_EQ(ZvCountMaskInFrame(src->templatePixValid, 96, 96, &I), 9216);
    ST_HMatrix far = Translation(500, 0);
    EXPECT_EQ(ZvCountMaskInFrame(src->templatePixValid, 96, 96, &far), 0);
    EXPECT_EQ(ZvCountMaskInFrame(nullptr, 96, 96, &far), -1);
    // The identity does not reach 1: 95 x 95 of 96 x 96 points count, 9025 / 9216 = 0.979.
    EXPECT_NEAR(ZvTransformAgreementRatio(&I, &I, 96, 96), 95.0f * 95.0f / 9216.0f, 1e-5f);
    // Filters src in place, so it runs after the copies above, which need all four features; x' =
    // 110 falls out and 3 stay.
    ZvFilterFeaturesInFrame(src, 96, 96, &H);
    EXPECT_EQ(src->nFeatureNum[0] + src->nFeatureNum[1], 3);
    ST_SubTemplate* clone = ZvCloneSubTemplate(src);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->nFeatureNum[0], src->nFeatureNum[0]);
    ZvDestroySubTemplate(clone);
    ZvDestroySubTemplate(dst);
    ZvDestroySubTemplate(src);
}

TEST_F(CrossCheck, RefusalDuringIdentificationFailsTheCall) {
    Enrol(0, 1, {{0, 0}, {0, 0}});
    gSensorInfor.mulTemplateCrossCheckEn = 1;
    // A strongly rotated match with a small overlap and a low match score:
    // the check runs and the finger's other sub-template finds nothing.
    gEnrolledTemplate[0]->subtemplates[1].refHMatrix = Translation(-50, 40);
    // The mark in byte 3 tells the probe from the stored slots, whose tag and offset are the same.
    // Only the probe against slot 0 scores, turned by 0.5 rad or about 29 degrees.
    Script([](const ST_SubTemplate* s, const ST_SubTemplate* t, FakeResult* r) {
        if (s->reservedBytes[3] == 7 && t == &gEnrolledTemplate[0]->subtemplates[0]) {
            r->score = 10;
            r->H = Translation(0, 0, 0.5f);
            r->inliers = 10;
            r->overlapSize = 100;
        } else {
            r->score = 0;
        }
        return true;
    });
    ST_SubTemplate* p = MakeSub(1, 0, 0);
    p->reservedBytes[3] = 7;
    p->templateArea = 100;
    int16_t fid = 0, upd = 0;
    ST_HMatrix H{};
    EXPECT_EQ(ZvVerifyByTemplate(p, &fid, &upd, &H, 1), ZV_VERIFY_NO_MATCH);
    // 255 sets a refusal by the cross check apart from a plain miss, which leaves 0.
    EXPECT_EQ(gTemplateBuffer->lastMatchState, 255);
    // Same finger, probe and script with the check switched off: the score of 10 now stands, so
    // the refusal came from the check.
    gSensorInfor.mulTemplateCrossCheckEn = 0;
    EXPECT_EQ(ZvVerifyByTemplate(p, &fid, &upd, &H, 1), 0);
    EXPECT_EQ(upd, 1);
    ZvDestroySubTemplate(p);
}

}  // namespace
}  // namespace zvtest
