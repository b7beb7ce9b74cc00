// Host ratings over the byte range: every finger the touch enrolment, the
// enrolment by image and the updates after a touch identification or an
// identification by image make under any hook answer writes a stored form
// that loads back and writes the same bytes again.
#include <string>

#include "flows_fixture.h"
#include "support/log_capture.h"
#include "support/stored_form.h"

namespace {

using zvtest::CaptureQueue;
using zvtest::FlowTest;
using zvtest::FormOf;
using zvtest::Print;

// The finger's stored form loads into slot 4 and writes the same bytes.
void ExpectLoadsBack(uint8_t finger, const std::string& where) {
    const std::vector<uint8_t> form = FormOf(finger);
    ASSERT_FALSE(form.empty()) << where;
    ASSERT_NE(form, std::vector<uint8_t>{1}) << where;
    zorva_RemoveFingerTemplate(4);
    EXPECT_EQ(zorva_IniAlgTplData(4, 121, uint32_t(form.size()), form.data(), uint32_t(form.size())), 0) << where;
    EXPECT_EQ(FormOf(4), form) << where;
    zorva_RemoveFingerTemplate(4);
}

// Host answers over samples of 0..255 in each of quality, area and cond, the
// other bytes passing every gate. One finger is enrolled by touch into slot
// 0 and by image into slot 1, then identified by touch and by image, each
// identification followed by its update. A byte above 100 is not taken (the
// library rates the capture and says so); whatever was taken, every finger
// made loads back as it was written.
TEST_F(FlowTest, EveryFingerMadeUnderAnyHostRatingLoadsBack) {
    Init();
    zorva_SetUpdateTemplateFarLevel(8);  // every capture that matches is taken by the update
    std::vector<uint8_t> prints[7];
    for (int i = 1; i <= 6; ++i) {
        prints[i] = Print(2, i);
        ASSERT_FALSE(prints[i].empty());
    }
    const struct {
        uint8_t byte, value;
    } answers[] = {{0, 0}, {0, 100}, {0, 101}, {0, 231}, {0, 255}, {1, 1}, {1, 117},
                   {1, 254}, {2, 100}, {2, 101}, {2, 200}, {2, 255}};
    int touchUpdates = 0, imageUpdates = 0;
    for (const auto& [byte, v] : answers) {
        const std::string where = "byte " + std::to_string(byte) + " value " + std::to_string(v);
        uint8_t answer[3] = {80, 95, 60};
        answer[byte] = v;
        zvtest::QualityHook hook(answer[0], answer[1], answer[2]);
        zvtest::LogCapture log;
        zorva_RemoveFingerTemplate(0);
        zorva_RemoveFingerTemplate(1);
        for (int i = 1; i <= 4; ++i) {
            Place(prints[i]);
            uint8_t out = 0;
            const uint8_t index = uint8_t(zorva_GetSubTplsNum(0));
            if (zorva_NoneSlideEnroll(0, index, &out, nullptr) != 0) zorva_ForceEnroll(0, index, &out);
            const uint16_t at = uint16_t(zorva_GetSubTplsNum(1));
            if (zorva_EnrollByImage(1, at, prints[i].data()) != 0)
                zorva_ForceEnrollByImage(1, at, prints[i].data());
        }
        EXPECT_EQ(log.Contains("above 100, not counted"), v > 100 && v != 255) << where;
        ASSERT_EQ(zorva_SetTplValidFlag(0), 0) << where;
        ASSERT_EQ(zorva_SetTplValidFlag(1), 0) << where;
        ExpectLoadsBack(0, where + ", touch enrolment");
        ExpectLoadsBack(1, where + ", enrolment by image");

        uint8_t id = 0, upd = 0, finger = 0;
        {
            CaptureQueue q;
            q.Add(prints[5]).Add(prints[6]);
            ASSERT_TRUE(q.Start());
            if (zorva_Identify(&id, &upd) == 0 && upd != 0 && zorva_UpdateTemplate(1, &finger) == 0)
                ++touchUpdates;
        }
        ExpectLoadsBack(0, where + ", update after a touch identification");
        ExpectLoadsBack(1, where + ", update after a touch identification");
        if (zorva_IdentifyByImage(prints[5].data(), 2, &id, &upd) == 0 && upd != 0 &&
            zorva_UpdateTemplate(1, &finger) == 0)
            ++imageUpdates;
        ExpectLoadsBack(0, where + ", update after an identification by image");
        ExpectLoadsBack(1, where + ", update after an identification by image");
    }
    // Both updates were reached for most answers.
    EXPECT_GT(touchUpdates, 8);
    EXPECT_GT(imageUpdates, 8);
}

}  // namespace
