/*
 * Drives the enrol, identify, update and remove calls of the library with test prints, checking
 * both the return codes and the global state they leave behind. The tests share one fixture that
 * prepares the library before each test. A finger is filled capture by capture, then closed with a
 * valid flag, and only after that can identification find it. Refusals are checked as closely as
 * successes: the code must name the failing gate, and the stored counts must not move.
 */
#include <cstring>
#include <string>

#include "api_fixture.h"
#include "templates/store/zv_match_state.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace {

using zvtest::ApiTest;

using zvtest::Print;

class ApiEnrol : public ApiTest {
protected:
    // The base set-up has to run first; InitForPrints then prepares the library for the images
    // that Print returns.
    void SetUp() override {
        ApiTest::SetUp();
        InitForPrints();
    }
};

TEST_F(ApiEnrol, RefusalGatesAndTheirCodes) {
    const auto p = Print(0, 1);
    ASSERT_FALSE(p.empty());
    const std::vector<uint8_t> blank(96 * 96, 255);
    EXPECT_EQ(zorva_EnrollByImage(0, 0, nullptr), -1);
    EXPECT_EQ(gEnrollResultInfo.enrollRet, -1);
    EXPECT_EQ(gAlgStage, 0u);
    EXPECT_EQ(zorva_EnrollByImage(0, 0, blank.data()), -5);   // no finger
    EXPECT_EQ(zorva_ForceEnrollByImage(0, 0, blank.data()), -5);
    // Each limit is raised alone and put back to 0 before the next, so the code returned can be
    // tied to one gate. With the quality limit still at 101, the area check below would not be
    // shown to give -4 by itself.
    zorva_SetImageQualityScore(101);
    EXPECT_EQ(zorva_EnrollByImage(0, 0, p.data()), -3);       // quality
    zorva_SetImageQualityScore(0);
    zorva_SetImageValidAreaScale(1.01f);
    EXPECT_EQ(zorva_EnrollByImage(0, 0, p.data()), -4);       // area
    zorva_SetImageValidAreaScale(0.0f);
    EXPECT_EQ(zorva_GetSubTplsNum(0), 0);                     // nothing stored by a refusal
    EXPECT_EQ(gAlgStage, 0u);
}

TEST_F(ApiEnrol, EnrolIdentifyUpdateRemove) {
    // Five fingers, three captures each.
    for (int f = 0; f < 5; ++f)
        for (int i = 1; i <= 3; ++i) {
            const auto p = Print(f, i);
            ASSERT_FALSE(p.empty());
            // The index passed is the finger's current count, so three accepted captures go in at
            // 0, 1 and 2.
            const int32_t r = zorva_EnrollByImage(static_cast<uint16_t>(f), zorva_GetSubTplsNum(static_cast<uint8_t>(f)), p.data());
            if (r != 0) {
                // A capture that the normal entry turns down is forced in. Without this the count
                // of 3 per finger, on which the rest of the test relies, would depend on the
                // quality of the prints.
                EXPECT_EQ(zorva_ForceEnrollByImage(static_cast<uint16_t>(f), zorva_GetSubTplsNum(static_cast<uint8_t>(f)), p.data()), 0);
            }
        }
    for (int f = 0; f < 5; ++f) EXPECT_EQ(zorva_GetSubTplsNum(static_cast<uint8_t>(f)), 3) << f;
    // Identification only walks fingers whose enrolment was closed.
    uint8_t none = 0, noUpd = 0;
    EXPECT_EQ(zorva_IdentifyByImage(Print(2, 4).data(), 2, &none, &noUpd), -2);
    for (int f = 0; f < 5; ++f) ASSERT_EQ(zorva_SetTplValidFlag(static_cast<uint16_t>(f)), 0);
    // A further impression of finger 2 is identified as finger 2.
    int matched = 0;
    for (int i = 4; i <= 6; ++i) {
        // The 9 is a marker: after a miss upd must read 0, which shows that the call wrote it. In
        // the same way id starts at 0 and must become 255.
        uint8_t id = 0, upd = 9;
        const auto p = Print(2, i);
        const int32_t r = zorva_IdentifyByImage(p.data(), 2, &id, &upd);
        if (r == 0) {
            EXPECT_EQ(id, 2);
            ++matched;
        } else {
            EXPECT_EQ(id, 255);
            EXPECT_EQ(upd, 0);
        }
        EXPECT_EQ(matchRet, r);
        EXPECT_EQ(gAlgStage, 0u);
    }
    // Single impressions may miss, so one hit out of the three is enough.
    EXPECT_GE(matched, 1);
    // Duplicate check: the same finger refused with -7 and nothing stored.
    zorva_EnrollmentDuplicateCheckEn(1);
    const auto again = Print(2, 4);
    // The print belongs to finger 2 but is offered under finger 4, at its next free index 3.
    // Finger 4 must still hold 3 afterwards.
    const int32_t dup = zorva_EnrollByImage(4, 3, again.data());
    EXPECT_EQ(dup, -7);
    EXPECT_EQ(zorva_GetSubTplsNum(4), 3);
    zorva_EnrollmentDuplicateCheckEn(0);
    // Removal empties the slot.
    EXPECT_EQ(zorva_RemoveFingerTemplate(2), 0);
    EXPECT_EQ(zorva_GetSubTplsNum(2), 0);
    uint8_t id = 0, upd = 0;
    const auto p = Print(2, 5);
    const int32_t r = zorva_IdentifyByImage(p.data(), 2, &id, &upd);
    // The return value is left open, since only an answer of finger 2 is ruled out once its slot
    // is empty.
    EXPECT_NE(id, 2);
    (void)r;
}

// A stored sub-template, serialised, becomes the update candidate with the
// caller's finger and index; unreadable data does not.
TEST_F(ApiEnrol, LoadedUpdateCandidateCarriesFingerAndIndex) {
    const auto p = Print(1, 1);
    ASSERT_FALSE(p.empty());
    if (zorva_EnrollByImage(1, 0, p.data()) != 0) {
        ASSERT_EQ(zorva_ForceEnrollByImage(1, 0, p.data()), 0);
    }
    const ST_SubTemplate& stored = gEnrolledTemplate[1]->subtemplates[0];
    // The buffer gets the size the library reports for this sub-template. The offset starts at 0
    // and ends as the number of bytes written, which the load calls below take as their length.
    std::vector<uint8_t> data(ZvGetSubTplDataSize(&stored));
    uint32_t offset = 0;
    ASSERT_EQ(ZvSubTemplateToData(&stored, &offset, data.data(), static_cast<uint32_t>(data.size())), 0);
    ASSERT_NE(gZorvaTempupdateInfor, nullptr);
    EXPECT_EQ(zorva_LoadCurrentUpdateTemplate(1, 0, static_cast<uint16_t>(offset), nullptr), -1);
    // The junk has the same length as the real data, so the refusal comes from the content and not
    // from the size.
    const std::vector<uint8_t> junk(offset, 0xA5);
    EXPECT_EQ(zorva_LoadCurrentUpdateTemplate(1, 0, static_cast<uint16_t>(offset), junk.data()), -2);
    EXPECT_EQ(gZorvaTempupdateInfor->updateDecisionEn, 0);
    // Finger 3 and index 7 differ from the 1 and 0 used at enrolment, so the fields checked below
    // can only match if they come from the caller. The index is read back from updateMatchScore.
    ASSERT_EQ(zorva_LoadCurrentUpdateTemplate(3, 7, static_cast<uint16_t>(offset), data.data()), 0);
    EXPECT_EQ(gZorvaTempupdateInfor->updateDecisionEn, 1);
    EXPECT_EQ(gZorvaTempupdateInfor->updateFingerId, 3);
    EXPECT_EQ(gZorvaTempupdateInfor->updateMatchScore, 7);
}

TEST_F(ApiEnrol, HarnessFillsSlotsAndAdvancesItsIndex) {
    zorva_ResetEnrollIndex();
    int accepted = 0;
    // Up to six captures are tried until three are accepted. The index must rise by exactly one
    // for an accepted capture and stay put for a refused one.
    for (int i = 1; i <= 6 && accepted < 3; ++i) {
        const auto p = Print(1, i);
        const uint16_t before = gEnrollIndex;
        const int32_t r = zorva_Enroll_frr_far(p.data());
        if (r == 0) {
            ++accepted;
            EXPECT_EQ(gEnrollIndex, before + 1);
        } else {
            EXPECT_EQ(gEnrollIndex, before);
        }
    }
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(gEnrollIndex, 3);
    // The harness stores under finger 0, although the images come from Print(1, i).
    EXPECT_EQ(zorva_GetSubTplsNum(0), 3);
    EXPECT_EQ(zorva_Identify_frr_far(nullptr), -1);
    EXPECT_EQ(matchRet, -1);
}

TEST_F(ApiEnrol, LowConditionIsReportedByTheFullEntryNotByTheHarness) {
    const auto p = Print(3, 1);
    zorva_SetImageVerifyValidCondScale(101);  // every capture is below it
    // The quality and area limits are dropped to 0 so that the condition limit of 101 is the one
    // that decides the -5.
    zorva_SetImageVerifyQualityScore(0);
    zorva_SetImageVerifyValidAreaScale(0.0f);
    uint8_t id = 0, upd = 0;
    EXPECT_EQ(zorva_IdentifyByImage(p.data(), 2, &id, &upd), -5);  // nothing enrolled: -2 re-derived
    EXPECT_EQ(zorva_Identify_frr_far(p.data()), -2);
}

}  // namespace
