/*
 * Runs enrolment, identification, capture tips and overlap measures on synthetic fingers whose
 * matches are decided by tag and window offset or by a script. A typical test enrols windows under
 * the default rule, then builds a probe, often with a script installed, and checks return codes,
 * output arguments and the shared state written for the template update. Order matters: a script
 * installed before Enrol would also decide how the slots are linked. Samples and probes stay the
 * caller's, so the tests destroy their own after enrolment or identification.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "match_flow/flow_fixture.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/identify/zv_enroll_tips.h"
#include "templates/identify/zv_identify.h"
#include "templates/store/zv_match_state.h"
#include "templates/identify/zv_overlap.h"
#include "templates/match/zv_transform.h"

namespace zvtest {
namespace {

using Enrolment = FlowTest;
using Identify = FlowTest;
using Tips = FlowTest;
using Overlap = FlowTest;

// Each pair here overlaps enough to match: the farthest, {20, 20} and {-20, 0}, share 56 x 76 of
// 96 x 96, or 0.46, which DefaultRule scores 13, above the default threshold of 8.
const std::vector<Window> kSix{{0, 0}, {20, 0}, {0, 20}, {20, 20}, {-20, 0}, {0, -20}};

int32_t Identify1(ST_SubTemplate* probe, int16_t* fid, int16_t* upd, ST_HMatrix* H) {
    return ZvVerifyByTemplate(probe, fid, upd, H, 1);
}

TEST_F(Enrolment, FirstAndSecondSampleLinksCodesAndArea) {
    Enrol(0, 1, {{0, 0}});
    ST_ZorvaEnrollTemplate* f = gEnrolledTemplate[0];
    EXPECT_EQ(f->currentSubtemplatesNum, 1);
    EXPECT_EQ(f->subtemplates[0].newAreaPercent, 100);
    EXPECT_EQ(f->totalNewArea, 100);
    // An identical second sample: code 3 (all of the frame overlaps), linked
    // to slot 0, and only the frame share the first capture does not cover is new.
    ST_SubTemplate* s = MakeSub(1, 0, 0);
    ASSERT_EQ(ZvEnrollByTemplate(s, 0, 1, nullptr), 0);
    EXPECT_EQ(f->currentSubtemplatesNum, 2);
    EXPECT_EQ(ZvGet2BitValue(f->subtemplates[1].matchCodes, 0), 3);
    EXPECT_EQ(f->subtemplates[1].refIndex, 0);
    EXPECT_EQ(f->subtemplates[1].newAreaPercent, 0);
    // A shifted third sample relates with code 2 to both and links to the root.
    ZvDestroySubTemplate(s);
    // Half of the 96 columns still overlap, so 50 percent of the frame is new. Slots 0 and 1 sit
    // at the same offset, which is why one shift of 48 fits both.
    s = MakeSub(1, 48, 0);
    ASSERT_EQ(ZvEnrollByTemplate(s, 0, 2, nullptr), 0);
    EXPECT_EQ(ZvGet2BitValue(f->subtemplates[2].matchCodes, 0), 2);
    EXPECT_EQ(ZvGet2BitValue(f->subtemplates[2].matchCodes, 1), 2);
    EXPECT_EQ(f->subtemplates[2].refIndex, 0);
    EXPECT_EQ(f->subtemplates[2].newAreaPercent, 50);
    EXPECT_EQ(f->subtemplates[2].slotTransform[0].dx, 48);
    EXPECT_FLOAT_EQ(f->subtemplates[2].refHMatrix.m[2], 48.0f);
    ZvDestroySubTemplate(s);
}

TEST_F(Enrolment, LinksToTheRootOfALinkedSlot) {
    Enrol(0, 1, {{0, 0}});
    ST_ZorvaEnrollTemplate* f = gEnrolledTemplate[0];
    // Slot 1 only matches slot 0; slot 2 only matches slot 1.
    Script([](const ST_SubTemplate* s, const ST_SubTemplate* t, FakeResult* r) {
        // Byte 3 numbers the samples, since tag and offset are the same for all three; slot 0
        // carries 0 because Enrol left the byte alone.
        const int a = s->reservedBytes[3], b = t->reservedBytes[3];
        if ((a == 1 && b == 0) || (a == 2 && b == 1)) {
            r->score = 20;
            r->H = Translation(10.0f, 0.0f);
            return true;
        }
        // A miss needs true with score 0. False would hand the pair to DefaultRule, which gives
        // these identical windows 30 and would link slot 2 straight to slot 0.
        r->score = 0;
        return true;
    });
    for (int16_t i = 1; i <= 2; ++i) {
        ST_SubTemplate* s = MakeSub(1, 0, 0);
        s->reservedBytes[3] = static_cast<uint8_t>(i);
        ASSERT_EQ(ZvEnrollByTemplate(s, 0, i, nullptr), 0);
        ZvDestroySubTemplate(s);
    }
    EXPECT_EQ(f->subtemplates[2].refIndex, 0);
    EXPECT_FLOAT_EQ(f->subtemplates[2].refHMatrix.m[2], 20.0f);  // 2 -> 1 -> 0 composed
}

TEST_F(Enrolment, RefusalsLeaveTheFingerAsItWas) {
    Enrol(0, 1, {{0, 0}, {10, 0}});
    const std::vector<uint8_t> before = Stored(0);
    ST_SubTemplate* s = MakeSub(1, 5, 5);
    EXPECT_EQ(ZvEnrollByTemplate(nullptr, 0, 2, nullptr), -1);
    EXPECT_EQ(ZvEnrollByTemplate(s, 5, 2, nullptr), -1);
    EXPECT_EQ(ZvEnrollByTemplate(s, 0, 96, nullptr), -1);
    EXPECT_EQ(ZvEnrollByTemplate(s, 0, -1, nullptr), -1);
    // With room for two and two stored, even index 1, which already holds a slot, is refused.
    gSensorInfor.enrollMaxTplCount = 2;
    EXPECT_EQ(ZvEnrollByTemplate(s, 0, 1, nullptr), -1);  // finger full
    gSensorInfor.enrollMaxTplCount = 16;
    // Every allocation failing in turn: refused, finger unchanged. The
    // counting run enrols into a twin finger, so finger 0 sees only failures.
    Enrol(1, 1, {{0, 0}, {10, 0}});
    const int32_t walked = ForEachAllocFailure([&](int32_t k) {
        // A negative k is the run without a failure and must succeed; from 0 on an allocation
        // fails and the call must return -1.
        EXPECT_EQ(ZvEnrollByTemplate(s, k < 0 ? 1 : 0, 2, nullptr), k < 0 ? 0 : -1) << k;
    });
    // Guards against an empty walk: with no allocation reached, the comparison below would prove
    // nothing about failures.
    EXPECT_GE(walked, 3);
    EXPECT_EQ(Stored(0), before);
    ZvDestroySubTemplate(s);
}

TEST_F(Identify, EnrolThenIdentifySyntheticFingers) {
    Enrol(0, 1, kSix);
    Enrol(1, 2, kSix);
    Enrol(3, 3, kSix);
    const uint8_t tags[] = {1, 2, 3};
    // Slot 2 is empty, so the walk has to step over a gap and report slot number 3, not the
    // position 2 among the enrolled fingers.
    const int16_t slots[] = {0, 1, 3};
    for (int k = 0; k < 3; ++k) {
        // None of these offsets was enrolled. {25, -25} is the farthest out and still shares 91 x
        // 71 with window {20, 0}, 0.70 of the frame and a score of 21.
        for (const Window w : {Window{5, 5}, Window{-15, 10}, Window{25, -25}}) {
            ST_SubTemplate* p = MakeSub(tags[k], w.dx, w.dy);
            // -7 is neither a finger slot nor a flag, so the checks below fail if an output is not
            // written.
            int16_t fid = -7, upd = -7;
            ST_HMatrix H{};
            EXPECT_EQ(Identify1(p, &fid, &upd, &H), 0);
            EXPECT_EQ(fid, slots[k]);
            EXPECT_EQ(upd, 1);
            EXPECT_EQ(gZorvaTempupdateInfor->updateFingerId, slots[k]);
            EXPECT_EQ(gZorvaTempupdateInfor->updateDecisionEn, 1);
            EXPECT_EQ(gTemplateBuffer->lastMatchState, 1);
            ZvDestroySubTemplate(p);
        }
    }
    // Strangers: no match, nothing loaded for the update, the capture kept
    // for the buffer.
    ST_SubTemplate* stranger = MakeSub(9, 0, 0);
    int16_t fid = 0, upd = 0;
    ST_HMatrix H = Translation(1, 2);
    // A miss still writes fid and upd, to 255 and 0, but leaves H alone, so the return code has to
    // be checked before the transform is used.
    EXPECT_EQ(Identify1(stranger, &fid, &upd, &H), ZV_VERIFY_NO_MATCH);
    EXPECT_EQ(fid, 255);
    EXPECT_EQ(upd, 0);
    EXPECT_EQ(gVerifyScores, 0u);
    EXPECT_FLOAT_EQ(H.m[2], 1.0f);  // untouched
    EXPECT_EQ(gZorvaTempupdateInfor->updateDecisionEn, 0);
    EXPECT_EQ(gTemplateBuffer->lastMatchState, 0);
    EXPECT_EQ(gTemplateBuffer->lastProbe.reservedBytes[0], 9);
    ZvDestroySubTemplate(stranger);
    EXPECT_EQ(ZvVerifyByTemplate(nullptr, &fid, &upd, &H, 1), -1);
}

TEST_F(Identify, ScoreThresholdAndReverseMatch) {
    Enrol(0, 1, {{0, 0}});
    // Default level 15: threshold 8.
    struct Case {
        uint16_t fwd, rev;
        int32_t want;
        int32_t calls;
    };
    const Case cases[] = {
        {8, 0, 0, 1},                   // exactly at the threshold
        {7, 7, ZV_VERIFY_NO_MATCH, 2},  // just below; an equal reverse score does not count
        {1, 9, 0, 2},                   // weak forward, strong reverse
        {0, 30, ZV_VERIFY_NO_MATCH, 1}, // forward 0: no reverse match
    };
    for (const Case& c : cases) {
        // Also sets the call counter back to 0, so calls are counted per case; without it the
        // second case would see 3 in place of 2.
        ResetFake();
        Script([&](const ST_SubTemplate* s, const ST_SubTemplate*, FakeResult* r) {
            // The reverse attempt swaps the arguments and the marked probe becomes the template,
            // so the mark on s alone tells the direction.
            const bool forward = s->reservedBytes[3] == 7;
            r->score = forward ? c.fwd : c.rev;
            r->H = forward ? Translation(3, 0) : Translation(5, 1);
            return true;
        });
        ST_SubTemplate* p = MakeSub(1, 0, 0);
        p->reservedBytes[3] = 7;
        int16_t fid, upd;
        ST_HMatrix H{};
        EXPECT_EQ(Identify1(p, &fid, &upd, &H), c.want) << c.fwd << "/" << c.rev;
        EXPECT_EQ(VerifyCalls(), c.calls) << c.fwd << "/" << c.rev;
        if (c.fwd == 1) {
            EXPECT_FLOAT_EQ(H.m[2], -5.0f);  // the inverse of the reverse transform
        }
        ZvDestroySubTemplate(p);
    }
}

TEST_F(Identify, LevelWithThresholdZeroNeverAcceptsScoreZero) {
    Enrol(0, 1, {{0, 0}});
    gSensorInfor.farLevel = 0;  // threshold 0
    ST_SubTemplate* p = MakeSub(9, 0, 0);
    int16_t fid, upd;
    ST_HMatrix H{};
    // Tag 9 meets finger 1, so DefaultRule scores 0. A bare score >= threshold test would accept 0
    // >= 0 and name finger 0.
    EXPECT_EQ(Identify1(p, &fid, &upd, &H), ZV_VERIFY_NO_MATCH);
    EXPECT_EQ(fid, 255);
    ZvDestroySubTemplate(p);
}

TEST_F(Identify, StaleHistoryNeverHidesARealSubTemplate) {
    Enrol(0, 1, {{0, 0}, {60, 0}, {0, 60}});
    // Only slot 2 can match this probe.
    Script([](const ST_SubTemplate* s, const ST_SubTemplate* t, FakeResult* r) {
        // Slot 2 is the one with dy 60. A reverse attempt passes a stored slot without the mark as
        // s and scores 0, so the hit has to come from a forward comparison.
        r->score = (s->reservedBytes[3] == 7 && t->reservedBytes[2] == 60) ? 20 : 0;
        return true;
    });
    uint32_t* recent = gZorvaMatchPriority + ZV_PRIORITY_RECENT;
    gMatchPriorityReady = 1;
    // With the history full of a slot that does not exist, slot 2 is reached only if the walk goes
    // on to the real slots.
    for (uint32_t k = 0; k < ZV_PRIORITY_RECENT_NUM; ++k) recent[k] = 50;  // beyond the count of 3
    ST_SubTemplate* p = MakeSub(1, 0, 0);
    p->reservedBytes[3] = 7;
    int16_t fid, upd;
    ST_HMatrix H{};
    EXPECT_EQ(Identify1(p, &fid, &upd, &H), 0);
    EXPECT_EQ(gVerifyTemplateId, 2u);
    ZvDestroySubTemplate(p);
}

TEST_F(Identify, PriorityLearnsAndFailedMatchesChangeNoFinger) {
    Enrol(0, 1, kSix);
    Enrol(2, 2, kSix);
    // The snapshots precede two successful identifications as well, so the comparisons at the end
    // cover hits and misses.
    const std::vector<uint8_t> f0 = Stored(0);
    const std::vector<uint8_t> f2 = Stored(2);
    ST_SubTemplate* p = MakeSub(2, 20, 20);
    int16_t fid, upd;
    ST_HMatrix H{};
    ASSERT_EQ(Identify1(p, &fid, &upd, &H), 0);
    EXPECT_EQ(fid, 2);
    EXPECT_EQ(gZorvaMatchPriority[ZV_PRIORITY_RING], 2u);
    EXPECT_EQ(gZorvaMatchPriority[ZV_PRIORITY_RING_WRITE], 1u);
    // Finger 2 is now walked first: one verification finds it.
    ResetFake();
    ASSERT_EQ(Identify1(p, &fid, &upd, &H), 0);
    // A count of 1 needs both the first finger and the first slot tried to match. Any window of
    // kSix will do: the farthest from {20, 20} still scores 13.
    EXPECT_EQ(VerifyCalls(), 1);
    // A stranger and a weak-scoring capture change no finger.
    ST_SubTemplate* s = MakeSub(7, 0, 0);
    EXPECT_EQ(Identify1(s, &fid, &upd, &H), ZV_VERIFY_NO_MATCH);
    Script([](const ST_SubTemplate*, const ST_SubTemplate*, FakeResult* r) {
        // 5 stays under the threshold of 8 in both directions, unlike the stranger's 0, for which
        // no reverse attempt is made.
        r->score = 5;
        r->H = Translation(2, 2);
        return true;
    });
    EXPECT_EQ(Identify1(s, &fid, &upd, &H), ZV_VERIFY_NO_MATCH);
    EXPECT_EQ(Stored(0), f0);
    EXPECT_EQ(Stored(2), f2);
    ZvDestroySubTemplate(s);
    ZvDestroySubTemplate(p);
}

TEST_F(Identify, WeakSlotsOfTheMatchedFingerAreMarkedForTheUpdate) {
    Enrol(0, 1, {{0, 0}, {0, 0}, {0, 0}});
    Enrol(1, 2, {{0, 0}, {0, 0}});
    // Everything scores 3 except finger 0's slot 2.
    Script([](const ST_SubTemplate*, const ST_SubTemplate* t, FakeResult* r) {
        r->score = t == &gEnrolledTemplate[0]->subtemplates[2] ? 12 : 3;
        return true;
    });
    ST_SubTemplate* p = MakeSub(1, 0, 0);
    int16_t fid, upd;
    ST_HMatrix H{};
    ASSERT_EQ(Identify1(p, &fid, &upd, &H), 0);
    ASSERT_EQ(fid, 0);
    // The codes sit on the probe as loaded for the update, two bits per slot: 1 for the slots that
    // scored 3, 0 for the slot that won.
    const uint8_t* codes = gZorvaTempupdateInfor->updateVerifyTemplate.matchCodes;
    EXPECT_EQ(ZvGet2BitValue(codes, 0), 1);
    EXPECT_EQ(ZvGet2BitValue(codes, 1), 1);
    EXPECT_EQ(ZvGet2BitValue(codes, 2), 0);
    ZvDestroySubTemplate(p);
}

TEST_F(Identify, MergeOfWeakPartialMatches) {
    Enrol(0, 1, {{0, 0}, {0, 0}});
    gSensorInfor.multiAreaMatchEn = 1;
    Script([](const ST_SubTemplate*, const ST_SubTemplate* t, FakeResult* r) {
        r->score = 4;
        ST_MultiAreaMatchList* l = gMultiAreaMatchList;
        // The two slots get separate strips of points, x 0 to 24 and 40 to 64, so the pairs add up
        // to 10 without coinciding. The wrapped RANSAC returns the set length, so all 10 count.
        const float base = t == &gEnrolledTemplate[0]->subtemplates[0] ? 0.0f : 40.0f;
        l->pairCount = 5;
        for (int k = 0; k < 5; ++k) {
            l->samplePointPos[k] = ST_Point2f{base + 6.0f * k, 10.0f};
            l->tempPointPos[k] = ST_Point2f{base + 6.0f * k + 1, 10.0f};
        }
        l->ratio = 0.9f;
        return true;
    });
    ST_SubTemplate* p = MakeSub(1, 0, 0);
    int16_t fid, upd;
    ST_HMatrix H = Translation(0, 0);
    EXPECT_EQ(Identify1(p, &fid, &upd, &H), 0);  // 10 merged pairs >= 8
    EXPECT_EQ(fid, 0);
    // upd stays 0 though the finger is accepted, unlike a match by a single slot, which sets 1.
    EXPECT_EQ(upd, 0);
    EXPECT_EQ(gZorvaTempupdateInfor->updateDecisionEn, 0);
    gSensorInfor.multiAreaMatchEn = 0;
    EXPECT_EQ(Identify1(p, &fid, &upd, &H), ZV_VERIFY_NO_MATCH);
    ZvDestroySubTemplate(p);
}

TEST_F(Tips, RulesForAddedAreaAndRotation) {
    Enrol(0, 1, {{0, 0}, {0, 0}, {0, 0}});
    ST_SubTemplate* p = MakeSub(1, 0, 0);
    // An identical recapture is refused by every variant but v1 (rotation first).
    EXPECT_EQ(ZvEnrollTipsTemplate(1, p, 0, 3, 40, 80, 0, 10), -1);
    EXPECT_EQ(ZvEnrollTipsTemplate_v3(p, 0, 3, 40, 80, 0, 10), -1);
    EXPECT_EQ(ZvEnrollTipsTemplate_v1(p, 0, 3, 40, 80, 0, 10), -2);
    // Overlap set by a translation (38 columns off: 60 %), rotation by the angle.
    struct Case {
        float shift, degrees;
        int16_t v2, v3;
    };
    const Case cases[] = {
        {38, 10, 0, 0}, {38, 9, -2, 0},  // v2: 60 % needs 10 degrees
        {33, 5, -2, -2}, {33, 6, -2, 0},  // 65 %: v3 needs 6
        {63, 0, 0, 0},                    // 34 %: at most the minimum area
        {10, 45, -1, -1},                 // 89 %: never
    };
    // Overlap is the share of columns left, cut to whole percent: a shift of 38 gives 58 / 96 =
    // 60, 33 gives 65, 63 gives 34 and 10 gives 89.
    for (const Case& c : cases) {
        Script([&](const ST_SubTemplate*, const ST_SubTemplate*, FakeResult* r) {
            // A score of 20 makes the pair count as a match, so the answer depends on the
            // transform; a capture that matches nothing would be accepted whatever its angle.
            r->score = 20;
            r->H = Translation(c.shift, 0);
            r->H.m[9] = c.degrees * 3.1415927f / 180.0f;  // rotation read from the angle only
            return true;
        });
        EXPECT_EQ(ZvEnrollTipsTemplate_v2(p, 0, 3, 40, 80, 0, 10), c.v2) << c.shift << " " << c.degrees;
        EXPECT_EQ(ZvEnrollTipsTemplate_v3(p, 0, 3, 40, 80, 0, 10), c.v3) << c.shift << " " << c.degrees;
    }
    // Maximum area 95: an overlap of 97 finds no rung.
    Script([](const ST_SubTemplate*, const ST_SubTemplate*, FakeResult* r) {
        r->score = 20;
        // 94 of 96 columns is 97 percent. The angle of 0.5 rad is about 29 degrees, far over the 6
        // that v3 asks for at 65 percent, so the area alone refuses.
        r->H = Translation(2, 0);
        r->H.m[9] = 0.5f;
        return true;
    });
    EXPECT_EQ(ZvEnrollTipsTemplate_v3(p, 0, 3, 40, 95, 0, 10), -1);
    // A capture that matches nothing is always worth enrolling.
    ResetFake();
    ST_SubTemplate* other = MakeSub(5, 0, 0);
    // The upper half of the first argument picks variant 1 and the lower half asks for 3 slots;
    // DefaultRule gives tag 5 against tag 1 a score of 0.
    EXPECT_EQ(ZvEnrollTipsTemplate(0x10003, other, 0, 3, 40, 80, 0, 10), 0);
    EXPECT_EQ(ZvEnrollTipsTemplate_v2(nullptr, 0, 3, 40, 80, 0, 10), -1);
    EXPECT_EQ(ZvEnrollTipsTemplate_v2(p, 0, 0, 40, 80, 0, 10), 0);
    EXPECT_EQ(ZvEnrollTipsTemplate_v2(p, 0, 9, 40, 80, 0, 10), -1);  // beyond the count: refused, never read
    ZvDestroySubTemplate(other);
    ZvDestroySubTemplate(p);
}

// The gates every slot check opens with: each form's answer and its own
// line after the entry line (v1 says nothing of a slot it cannot find).
TEST_F(Tips, GatesOfTheSlotChecks) {
    Enrol(0, 1, {{0, 0}, {0, 0}, {0, 0}});
    ST_SubTemplate* p = MakeSub(1, 0, 0);
    using Check = int16_t (*)(ST_SubTemplate*, int16_t, int16_t, uint32_t, uint32_t, uint32_t, uint8_t);
    struct Case {
        Check check;
        const char* name;
        // False passes a null capture while the slot number stays valid at 3, so the answer and
        // the logged line belong to the null alone.
        bool capture;
        int16_t s;
        int16_t ret;
        const char* line;  // NULL: nothing after the entry line
    };
    const char* v1 = "ZvEnrollTipsTemplate_v1";
    const char* v2 = "ZvEnrollTipsTemplate_v2";
    const char* v3 = "ZvEnrollTipsTemplate_v3";
    const Case cases[] = {
        {ZvEnrollTipsTemplate_v1, v1, false, 3, -1, "...zorvaTemplate = NULL, return = -1, leave\n"},
        {ZvEnrollTipsTemplate_v1, v1, true, 0, 0, "...enroll_index = 0, leave\n"},
        {ZvEnrollTipsTemplate_v1, v1, true, 9, -1, nullptr},
        {ZvEnrollTipsTemplate_v2, v2, false, 3, -1, "...zorvaTemplate = NULL, leave\n"},
        {ZvEnrollTipsTemplate_v2, v2, true, 0, 0, "...enroll_index = 0, leave\n"},
        {ZvEnrollTipsTemplate_v2, v2, true, 9, -1, "...input err, leave\n"},
        {ZvEnrollTipsTemplate_v3, v3, false, 3, -1, "...zorvaTemplate = NULL, leave\n"},
        {ZvEnrollTipsTemplate_v3, v3, true, 0, 0, "...enroll_index = 0, leave\n"},
        {ZvEnrollTipsTemplate_v3, v3, true, -1, -1, "...input err, leave\n"},
    };
    for (const Case& c : cases) {
        zvtest::LogCapture log;
        EXPECT_EQ(c.check(c.capture ? p : nullptr, 0, c.s, 40, 80, 0, 10), c.ret) << c.name << " " << c.s;
        std::vector<std::string> want = {std::string(ZV_LIB_PREFIX) + c.name + "...enter!\n"};
        // The whole list is compared, so an extra line fails the case just as a missing one does.
        if (c.line != nullptr) want.push_back(std::string(ZV_LIB_PREFIX) + c.name + c.line);
        EXPECT_EQ(log.lines(), want) << c.name << " " << c.s;
    }
    ZvDestroySubTemplate(p);
}

TEST_F(Tips, WindowOfCheckedSlots) {
    Enrol(0, 1, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
    std::vector<const ST_SubTemplate*> seen;
    // Collects the slots in the order they are verified. Score 0 makes each pair a miss, so a
    // match cannot cut the walk short.
    Script([&](const ST_SubTemplate*, const ST_SubTemplate* t, FakeResult* r) {
        seen.push_back(t);
        r->score = 0;
        return true;
    });
    ST_SubTemplate* p = MakeSub(1, 0, 0);
    const ST_SubTemplate* s = gEnrolledTemplate[0]->subtemplates;
    ZvEnrollTipsTemplate(1, p, 0, 3, 40, 80, 0, 10);  // default: the last slot only
    EXPECT_EQ(seen, (std::vector<const ST_SubTemplate*>{&s[2]}));
    seen.clear();
    ZvEnrollTipsTemplate(3, p, 0, 2, 40, 80, 0, 10);  // N = 3, count 2: slots 0 and 1
    EXPECT_EQ(seen, (std::vector<const ST_SubTemplate*>{&s[0], &s[1]}));
    seen.clear();
    ZvEnrollTipsTemplate(0x10001, p, 0, 5, 40, 80, 0, 10);  // variant 1, N = 1: slot 1
    EXPECT_EQ(seen, (std::vector<const ST_SubTemplate*>{&s[1]}));
    seen.clear();
    // Index 0 ends the check before a verification is made, as the empty list shows.
    EXPECT_EQ(ZvEnrollTipsTemplate(1, p, 0, 0, 40, 80, 0, 10), 0);
    EXPECT_TRUE(seen.empty());
    ZvDestroySubTemplate(p);
}

TEST_F(Overlap, GridCountsAndRequiredImage) {
    ST_HMatrix I = Translation(0, 0);
    EXPECT_EQ(ZvCalImageOverlap(&I), 100u);
    ST_HMatrix away = Translation(96, 0);
    EXPECT_EQ(ZvCalImageOverlap(&away), 0u);
    ST_HMatrix half = Translation(48, 0);
    EXPECT_EQ(ZvCalImageOverlap(&half), 50u);
    // -0.9 lies outside for the plain count, inside once rounded.
    ST_HMatrix left = Translation(-0.9f, 0);
    // Column 0 lands at -0.9 and drops out, the others land between 0.1 and 94.1, which leaves 95
    // x 96.
    EXPECT_EQ(ZvGridOverlapCount(&left, 96, 96), 95u * 96u);
    EXPECT_EQ(ZvGridOverlapCountRounded(&left, 96, 96), 96u * 96u);
    EXPECT_EQ(ZvCalImageOverlap_v1(&left), 100u);

    ST_SubTemplate* a = MakeSub(1, 0, 0);
    ST_SubTemplate* b = MakeSub(1, 20, 0);
    ST_SubTemplate* c = MakeSub(2, 0, 0);
    EXPECT_EQ(ZvGetImageOverlap(a, b), 79);  // 76 of 96 columns
    EXPECT_EQ(ZvGetImageOverlap(a, c), 0);
    EXPECT_EQ(ZvGetImageOverlap(nullptr, c), -1);
    // The limit is exclusive: an overlap of 79 is under 80 and gives 1, but 79 against 79 gives 0.
    // A pair that does not match gives 2 and a null -1.
    EXPECT_EQ(ZvIsGetRequiredImage(a, b, 80), 1);
    EXPECT_EQ(ZvIsGetRequiredImage(a, b, 79), 0);
    EXPECT_EQ(ZvIsGetRequiredImage(a, a, 100), 0);
    EXPECT_EQ(ZvIsGetRequiredImage(a, a, 101), 1);
    EXPECT_EQ(ZvIsGetRequiredImage(a, c, 80), 2);
    EXPECT_EQ(ZvIsGetRequiredImage(a, nullptr, 80), -1);
    ZvDestroySubTemplate(a);
    ZvDestroySubTemplate(b);
    ZvDestroySubTemplate(c);
}

TEST_F(Overlap, ValidAreaFillSizesItsBitMapFromTheGeometry) {
    for (const auto& [w, h] : {std::pair{96, 96}, std::pair{200, 200}, std::pair{40, 196}}) {
        gSensorInfor.width = w;
        gSensorInfor.height = h;
        std::vector<uint8_t> img(static_cast<size_t>(w * h));
        // A checkerboard of 3 x 3 cells: pixel (0, 0) is 40, (3, 0) is 200 and (3, 3) is 40 again.
        for (int i = 0; i < w * h; ++i) img[i] = static_cast<uint8_t>(((i % w) / 3 + (i / w) / 3) % 2 ? 200 : 40);
        ZvSpaValidAreaFill(img.data(), w, h);  // the sanitizer build checks every access
        // Copied after the first fill, so it holds the filled image. img has only w * h bytes, and
        // a pass at width w + 1 would run past its end.
        std::vector<uint8_t> other(img);
        ZvSpaValidAreaFill(img.data(), w + 1, h);  // not the sensor's size: untouched
        EXPECT_EQ(img, other);
    }
}

}  // namespace
}  // namespace zvtest
