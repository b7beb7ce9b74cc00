#include <gtest/gtest.h>

#include <cstring>

#include "match_flow/flow_fixture.h"
#include "support/alloc_fault.h"
#include "templates/identify/zv_identify.h"
#include "templates/store/zv_match_state.h"
#include "templates/identify/zv_tpl_buffer.h"
#include "templates/identify/zv_tpl_update.h"

namespace zvtest {
namespace {

using Update = FlowTest;
using Buffer = FlowTest;

// Identifies a capture of synthetic finger `tag` at (dx, dy); the result of
// the identification.
int32_t IdentifyWindow(uint8_t tag, int8_t dx, int8_t dy, int16_t* fid = nullptr) {
    ST_SubTemplate* p = MakeSub(tag, dx, dy);
    int16_t f = 0, upd = 0;
    ST_HMatrix H{};
    const int32_t r = ZvVerifyByTemplate(p, &f, &upd, &H, 1);
    if (fid != nullptr) *fid = f;
    ZvDestroySubTemplate(p);
    return r;
}

bool FingerHoldsTag(int16_t f, uint8_t tag) {
    for (int i = 0; i < gEnrolledTemplate[f]->currentSubtemplatesNum; ++i) {
        if (gEnrolledTemplate[f]->subtemplates[i].reservedBytes[0] == tag) return true;
    }
    return false;
}

TEST_F(Update, MatchedCaptureJoinsAFingerWithRoom) {
    Enrol(0, 1, {{0, 0}, {10, 0}, {0, 10}});
    ASSERT_EQ(IdentifyWindow(1, 30, 30), 0);
    uint32_t fid = 99;
    EXPECT_EQ(ZvTemplateUpdate(1, &fid), 0);
    EXPECT_EQ(fid, 0u);
    ST_ZorvaEnrollTemplate* f = gEnrolledTemplate[0];
    ASSERT_EQ(f->currentSubtemplatesNum, 4);
    const ST_SubTemplate& s = f->subtemplates[3];
    EXPECT_EQ(s.reservedBytes[1], 30);
    EXPECT_EQ(ZvGet2BitValue(s.matchCodes, 0), 2);  // 47 % overlap: level 2, below the 80 % of code 3
    EXPECT_EQ(s.refIndex, 0);
    EXPECT_FLOAT_EQ(s.refHMatrix.m[2], 30.0f);
    EXPECT_EQ(s.slotTransform[1].dx, 20);
    // New area: the capture's share not covered by the three earlier windows.
    const int uncovered = 96 * 96 - 76 * 66 - 66 * 10;  // union of (0,0), (10,0), (0,10) over the probe
    EXPECT_EQ(s.newAreaPercent, static_cast<int>(uncovered * 100.0f / (96 * 96) + 0.5f));
    EXPECT_EQ(gUpdateTemplateId, 3u);
    // The candidate is consumed: a second update has nothing to work on.
    EXPECT_EQ(gZorvaTempupdateInfor->updateDecisionEn, 0);
    EXPECT_EQ(ZvTemplateUpdate(1, &fid), -1);
    EXPECT_EQ(f->currentSubtemplatesNum, 4);
}

TEST_F(Update, SlotsRejectedByIdentificationAreSkipped) {
    Enrol(0, 1, {{0, 0}, {10, 0}});
    ASSERT_EQ(IdentifyWindow(1, 5, 5), 0);
    std::memset(gZorvaTempupdateInfor->updateVerifyTemplate.matchCodes, 0x55, ZV_MATCH_CODE_BYTES);  // all code 1
    ResetFake();
    uint32_t fid = 99;
    EXPECT_EQ(ZvTemplateUpdate(1, &fid), -2);
    EXPECT_EQ(VerifyCalls(), 0);
    EXPECT_EQ(fid, 99u);
    EXPECT_EQ(gTemplateBuffer->updateDeclined, 1);
    EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 2);
}

TEST_F(Update, FullFingerReplacesItsLeastUsefulSubTemplate) {
    gSensorInfor.alg_max_tpl_count = 4;
    Enrol(0, 1, {{0, 0}, {40, 0}, {2, 2}, {40, 40}});
    ST_ZorvaEnrollTemplate* f = gEnrolledTemplate[0];
    // Slot 2 nearly repeats slot 0 (new area 5 %); slot 3 links to slot 1.
    EXPECT_EQ(f->subtemplates[2].refIndex, 0);
    const int16_t areaBefore = f->subtemplates[2].newAreaPercent;
    const int16_t link3 = f->subtemplates[3].refIndex;
    EXPECT_LT(areaBefore, 10);
    // A capture close to slot 2 (code 3 there) that brings more new area.
    ASSERT_EQ(IdentifyWindow(1, -8, 0), 0);
    uint32_t fid = 99;
    ASSERT_EQ(ZvTemplateUpdate(1, &fid), 0);
    EXPECT_EQ(f->currentSubtemplatesNum, 4);
    EXPECT_EQ(gUpdateTemplateId, 2u);  // extend-area rule
    EXPECT_EQ(f->subtemplates[2].reservedBytes[1], static_cast<uint8_t>(-8));
    EXPECT_EQ(ZvGet2BitValue(f->subtemplates[2].matchCodes, 2), 0);  // its own code cleared
    EXPECT_GT(f->subtemplates[2].newAreaPercent, areaBefore);
    EXPECT_EQ(f->subtemplates[3].refIndex, link3);  // a later slot not linked to slot 2 keeps its link
}

TEST_F(Update, ReplacedRootReleasesAndRelinksLaterSlots) {
    gSensorInfor.alg_max_tpl_count = 3;
    Enrol(0, 1, {{0, 0}, {30, 0}, {30, 30}});
    ST_ZorvaEnrollTemplate* f = gEnrolledTemplate[0];
    f->subtemplates[1].refIndex = 1;  // slot 1 a root, slot 2 linked to it
    f->subtemplates[2].refIndex = 1;
    f->subtemplates[2].refHMatrix = Translation(0, 30);
    // The candidate replaces slot 1 through the replacement routine itself.
    ST_SubTemplate* cand = MakeSub(1, 32, 0);
    ASSERT_EQ(ZvSubTemplateCopy(&gZorvaTempupdateInfor->updateVerifyTemplate, cand), 0);
    gZorvaTempupdateInfor->updateVerifyTemplate.refIndex = 1;
    uint8_t codes[ZV_MATCH_CODE_BYTES] = {};
    ZvSet2BitValue(codes, 2, 2);
    ASSERT_EQ(ZvTemplateReplace(0, 1, 0, codes), 0);
    EXPECT_EQ(f->subtemplates[1].reservedBytes[1], 32);
    EXPECT_EQ(f->subtemplates[2].refIndex, 1);  // re-linked: it matches the new content
    EXPECT_FLOAT_EQ(f->subtemplates[2].refHMatrix.m[2], -2.0f);
    EXPECT_FLOAT_EQ(f->subtemplates[2].refHMatrix.m[5], 30.0f);
    // Without code 2 or 3 the later slot stays a root of its own.
    f->subtemplates[2].refIndex = 1;
    std::memset(codes, 0, sizeof codes);
    ASSERT_EQ(ZvTemplateReplace(0, 1, 0, codes), 0);
    EXPECT_EQ(f->subtemplates[2].refIndex, 2);
    EXPECT_EQ(ZvTemplateReplace(0, 3, 0, codes), -1);  // beyond the count
    EXPECT_EQ(ZvTemplateReplace(0, 1, 0, nullptr), -1);
    ZvDestroySubTemplate(cand);
}

TEST_F(Update, EveryAllocationFailureLeavesTheFingerByteIdentical) {
    for (const int32_t capacity : {48, 4}) {  // append, then replace
        ZvDeinitAlgorithm();
        ZvResetSharedState();
        gSensorInfor.alg_max_tpl_count = capacity;
        ASSERT_EQ(ZvInitAlgorithm(), 0);
        gAlgStage = 2;
        Enrol(0, 1, {{0, 0}, {40, 0}, {2, 2}, {40, 40}});
        bool succeeded = false;
        for (int32_t k = 0; k < 40 && !succeeded; ++k) {
            const std::vector<uint8_t> before = Stored(0);
            ASSERT_EQ(IdentifyWindow(1, -8, 0), 0);
            uint32_t fid = 99;
            int32_t r;
            {
                AllocFault fail(k);
                r = ZvTemplateUpdate(1, &fid);
            }
            if (r == 0) {
                succeeded = true;
            } else {
                EXPECT_EQ(r, -1) << capacity << "/" << k;
                EXPECT_EQ(Stored(0), before) << capacity << "/" << k;
            }
        }
        EXPECT_TRUE(succeeded) << capacity;
    }
}

TEST_F(Buffer, BufferedGenuineCaptureJoinsLaterAndStrangersNever) {
    gSensorInfor.templateBuffEn = 1;
    Enrol(0, 1, {{0, 0}, {10, 0}, {0, 10}});
    // A capture of finger 1 too far off to identify, and two strangers.
    ASSERT_EQ(IdentifyWindow(1, 60, 60), ZV_VERIFY_NO_MATCH);
    ZvTemplateUpdateEnhance();
    EXPECT_EQ(gTemplateBuffer->slotState[0], 1);
    EXPECT_EQ(gTemplateBuffer->writePos, 1);
    EXPECT_EQ(gZorvaMachInfo.buffEnTotalCnt, 1);
    for (int8_t d : {0, 5}) {
        ASSERT_EQ(IdentifyWindow(7, d, d), ZV_VERIFY_NO_MATCH);
        ZvTemplateUpdateEnhance();
    }
    EXPECT_EQ(gTemplateBuffer->slotGroup[2], gTemplateBuffer->slotGroup[1]);  // the strangers group together
    // A genuine match that also matches the buffered capture: both join.
    ASSERT_EQ(IdentifyWindow(1, 30, 30), 0);
    uint32_t fid = 99;
    ASSERT_EQ(ZvTemplateUpdate(1, &fid), 0);
    ZvTemplateUpdateEnhance();
    EXPECT_EQ(gZorvaMachInfo.buffEnMatchCnt, 1);
    EXPECT_EQ(gZorvaMachInfo.buffEnUpdateCnt, 1);
    EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 5);
    EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[4].reservedBytes[1], 60);
    EXPECT_EQ(gTemplateBuffer->slotState[0], 0);  // consumed
    EXPECT_FALSE(FingerHoldsTag(0, 7));
    // Many more genuine matches: the strangers stay in the buffer, never in the finger.
    for (int8_t d : {20, 25, 15}) {
        ASSERT_EQ(IdentifyWindow(1, d, d), 0);
        ZvTemplateUpdate(1, &fid);
        ZvTemplateUpdateEnhance();
    }
    EXPECT_FALSE(FingerHoldsTag(0, 7));
    EXPECT_EQ(gTemplateBuffer->slotState[1], 1);
    EXPECT_EQ(gTemplateBuffer->slotState[2], 1);
}

TEST_F(Buffer, StrangerGroupedWithAGenuineCaptureIsNotMerged) {
    gSensorInfor.templateBuffEn = 1;
    Enrol(0, 1, {{0, 0}, {10, 0}, {0, 10}});
    // The stranger (tag 7) matches the buffered genuine capture well, and
    // nothing of the finger (not even that capture once it has joined).
    Script([](const ST_SubTemplate* s, const ST_SubTemplate* t, FakeResult* r) {
        auto buffered = [](const ST_SubTemplate* x) {
            return x >= gTemplateBuffer->slots && x < gTemplateBuffer->slots + ZV_TEMPLATE_BUFFER_SLOTS;
        };
        const bool pair = (s->reservedBytes[0] == 7 && t->reservedBytes[1] == 60 && buffered(t)) ||
                          (t->reservedBytes[0] == 7 && s->reservedBytes[1] == 60 && buffered(s));
        if (!pair) return false;
        r->score = 25;
        r->H = Translation(0, 0);
        return true;
    });
    ASSERT_EQ(IdentifyWindow(1, 60, 60), ZV_VERIFY_NO_MATCH);
    ZvTemplateUpdateEnhance();
    ASSERT_EQ(IdentifyWindow(7, 0, 0), ZV_VERIFY_NO_MATCH);
    ZvTemplateUpdateEnhance();
    ASSERT_EQ(gTemplateBuffer->slotGroup[1], gTemplateBuffer->slotGroup[0]);
    ASSERT_EQ(IdentifyWindow(1, 30, 30), 0);
    uint32_t fid = 99;
    ASSERT_EQ(ZvTemplateUpdate(1, &fid), 0);
    ZvTemplateUpdateEnhance();
    EXPECT_EQ(gZorvaMachInfo.buffEnMatchCnt, 2);  // credited as a group...
    EXPECT_EQ(gZorvaMachInfo.buffEnUpdateCnt, 1);  // ...but only the genuine capture joins
    EXPECT_FALSE(FingerHoldsTag(0, 7));
    EXPECT_EQ(gTemplateBuffer->slotState[1], 1);
}

TEST_F(Buffer, SwitchedOffChangesNothing) {
    Enrol(0, 1, {{0, 0}});
    ASSERT_EQ(IdentifyWindow(9, 0, 0), ZV_VERIFY_NO_MATCH);
    EXPECT_EQ(ZvTemplateUpdateEnhance(), 0);
    EXPECT_EQ(gTemplateBuffer->slotState[0], 0);
    EXPECT_EQ(gTemplateBuffer->writePos, 0);
}

}  // namespace
}  // namespace zvtest
