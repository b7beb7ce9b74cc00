// zorva_Enroll end to end on the simulated chip: each slide setting enrols
// a swipe (5 queues it for zorva_SlideEnrollAllImage), 4 collects and 0
// enrols the capture in the image buffer; then zorva_Identify finds the finger on a held-out frame and
// refuses a stranger's.
#include <vector>

#include "burst_fixture.h"

namespace {

using zvburst::Frame;
using zvburst::Print;
using zvburst::SlideBurst;
using zvburst::Swipe;

// Identification of a held-out frame of finger f (a position the swipes
// never took) and of a stranger's frame: true when the first is identified
// as `slot` and the second is refused.
bool IdentifyHeldOut(int f, int slot, int stranger) {
    uint8_t id = 255, upd = 0;
    const Frame own = zvburst::Shifted(Print(f, 1), 3);
    zorva_SetImageBuff(own.data(), static_cast<uint16_t>(own.size()));
    const bool found = zorva_Identify(&id, &upd) == 0 && id == slot;
    const Frame other = zvburst::Shifted(Print(stranger, 1), 3);
    zorva_SetImageBuff(other.data(), static_cast<uint16_t>(other.size()));
    const bool refused = zorva_Identify(&id, &upd) != 0;
    return found && refused;
}

TEST_F(SlideBurst, EnrolEachSettingThenIdentify) {
    struct Case {
        uint8_t setting;
        int finger, slot;
    };
    const Case cases[] = {{1, 0, 0}, {2, 1, 1}, {6, 2, 2}, {7, 3, 3}, {5, 4, 4}, {4, 1, 2}, {0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << int(c.setting));
        zorva_SetSlideEnrollEn(c.setting);
        uint8_t out = 7;
        int32_t r = 0;
        if (c.setting == 4) {
            // The collecting enrolment takes the capture in the image buffer
            // and queues it for the enrolment of all images.
            for (int i = 1; i <= 3; ++i) {
                const Frame p = Print(c.finger, i);
                zorva_SetImageBuff(p.data(), static_cast<uint16_t>(p.size()));
                EXPECT_EQ(zorva_Enroll(static_cast<uint16_t>(c.slot), static_cast<uint8_t>(i - 1), &out), 0) << i;
            }
            EXPECT_EQ(zorva_SlideEnrollAllImage(static_cast<uint16_t>(c.slot)), 3);
        } else if (c.setting == 0) {
            // Touch enrolment: the host places each capture in the image buffer.
            for (int i = 1; i <= 3; ++i) {
                const Frame p = Print(c.finger, i);
                zorva_SetImageBuff(p.data(), static_cast<uint16_t>(p.size()));
                const uint8_t index = static_cast<uint8_t>(zorva_GetSubTplsNum(static_cast<uint8_t>(c.slot)));
                r = zorva_Enroll(static_cast<uint16_t>(c.slot), index, &out);
                if (r != 0) {
                    ASSERT_EQ(zorva_ForceEnroll(static_cast<uint16_t>(c.slot), index, &out), 0) << r;
                }
            }
        } else {
            zorva_SetSlideFastEnrollEn(1);  // V5 queues frames of a fast swipe
            Load(Swipe(c.finger, 8));
            r = zorva_Enroll(static_cast<uint16_t>(c.slot), 0, &out);
            EXPECT_GE(r, c.setting == 6 || c.setting == 7 ? 0 : 1);
            EXPECT_EQ(gEnrollResultInfo.enrollRet, r);
            EXPECT_EQ(gEnrollResultInfo.fingerId, c.slot);
            EXPECT_EQ(gEnrollResultInfo.subTplsNum, zorva_GetSubTplsNum(static_cast<uint8_t>(c.slot)));
            if (c.setting == 5) {
                EXPECT_EQ(zorva_GetSubTplsNum(static_cast<uint8_t>(c.slot)), 0);  // only queued
                EXPECT_GT(zorva_SlideEnrollAllImage(static_cast<uint16_t>(c.slot)), 0);
            }
        }
        EXPECT_GT(zorva_GetSubTplsNum(static_cast<uint8_t>(c.slot)), 0);
        ASSERT_EQ(zorva_SetTplValidFlag(static_cast<uint16_t>(c.slot)), 0);
        zorva_SetSlideEnrollEn(0);  // touch identification of the held-out captures
        EXPECT_TRUE(IdentifyHeldOut(c.finger, c.slot, (c.finger + 2) % 5));
        zorva_CancelEnroll(static_cast<uint16_t>(c.slot));
    }
}

TEST_F(SlideBurst, DispatcherRecordsAndRefusesWithoutAnOutput) {
    zorva_SetSlideEnrollEn(6);
    gEnrollResultInfo.enrollRet = 12345;
    EXPECT_EQ(zorva_Enroll(0, 0, nullptr), -1);
    EXPECT_EQ(gEnrollResultInfo.enrollRet, 12345);  // untouched
    // A blank swipe: V6's -8, recorded with the ids; the rating bytes keep
    // the 255 the dispatcher set.
    Load({zvburst::Blank(), zvburst::Blank()});
    uint8_t out = 9;
    EXPECT_EQ(zorva_Enroll(3, 4, &out), -8);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(gEnrollResultInfo.enrollRet, -8);
    EXPECT_EQ(gEnrollResultInfo.fingerId, 3);
    EXPECT_EQ(gEnrollResultInfo.enrollIndex, 4);
    EXPECT_EQ(gEnrollResultInfo.subTplsNum, 0);
    EXPECT_EQ(gEnrollResultInfo.quality, 255);
    EXPECT_EQ(gEnrollResultInfo.forceEnrollRet, -1);
    // A finger id outside the store records no sub-template count, and a
    // setting outside 1..7 runs the touch enrolment on the image buffer.
    for (const uint8_t setting : {uint8_t{8}, uint8_t{255}}) {
        zorva_SetSlideEnrollEn(setting);
        const Frame p = Print(1, 1);
        zorva_SetImageBuff(p.data(), static_cast<uint16_t>(p.size()));
        const int32_t r = zorva_Enroll(7, 0, &out);
        EXPECT_NE(r, -8) << int(setting);  // the burst flows never ran
        EXPECT_EQ(gEnrollResultInfo.subTplsNum, 0);
    }
}

}  // namespace
