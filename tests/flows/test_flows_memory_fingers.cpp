// Allocation failures under every flow that stores or updates a finger: a
// run that answers what the clean run answers stores exactly what the clean
// run stores (fingers, enrolment images, image templates); any other answer
// is a failure code and leaves the fingers and the enrolment lists as they
// were. Each call makes a thousand allocations and more, so the walk fails
// every one of the first few and a spread of the others.
#include <functional>
#include <string>
#include <vector>

#include "api/zv_api_capture.h"
#include "burst_fixture.h"
#include "support/alloc_fault.h"
#include "support/capture_queue.h"
#include "support/stored_form.h"
#include "templates/store/zv_tpl_format.h"

namespace {

using zvburst::Frame;
using zvburst::SlideBurst;
using zvburst::Swipe;
using zvtest::FormOf;
using zvtest::Print;

// Both fingers' stored forms.
std::vector<uint8_t> Fingers() {
    std::vector<uint8_t> all = FormOf(0);
    all.push_back(0xA5);  // keeps an empty first finger apart from an empty second
    const std::vector<uint8_t> second = FormOf(1);
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// Everything the flows keep for a later enrolment: the enrolment images and
// the image templates, in order.
std::vector<uint8_t> Kept() {
    std::vector<uint8_t> all;
    const uint16_t bytes = 96 * 96;
    for (uint8_t i = 1; i <= zorva_GetEnrollImageNum(); ++i) {
        std::vector<uint8_t> img(bytes);
        if (zorva_GetEnrollImageBuffOnly(img.data(), bytes, i) != 0) img.assign(1, 0);
        all.insert(all.end(), img.begin(), img.end());
    }
    for (uint8_t i = 1; i <= zorva_GetImageTplNum(); ++i) {
        std::vector<uint8_t> tpl(zorva_GetImageTplLen(i));
        if (tpl.empty() || zorva_GetImageTplBuffOnly(tpl.data(), uint32_t(tpl.size()), i) != 0) tpl.assign(1, 0);
        all.insert(all.end(), tpl.begin(), tpl.end());
    }
    return all;
}

// The walk: every one of the first kDense allocations fails in turn, then
// kSpread more spread evenly over the rest (at least 40 apart), which keeps
// each flow's walk to a few seconds under the sanitizers.
constexpr int32_t kDense = 32;
constexpr int32_t kSpread = 24;

// One walked call: the slide setting, whether its capture is a swipe the
// chip serves (else a capture placed in the image buffer), whether it keeps
// captures in the enrolment lists (an identification leaves its own there),
// what runs before it without failures, and the call.
struct Case {
    const char* name;
    uint8_t slideMode;
    bool burst;
    bool lists;
    int32_t (*prepare)();
    int32_t (*call)();
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

int32_t Nothing() { return 0; }

int32_t Enroll() {
    uint8_t out = 0;
    return zorva_Enroll(1, 1, &out);
}

int32_t Collect() { return zorva_NoneSlideEnroll_PC(); }

// The enrolment of the queued image (restarting finger 1 with it).
int32_t EnrollAll() { return zorva_SlideEnrollAllImage(1); }

// Finger 1's next capture as a serialised sub-template, and its enrolment.
std::vector<uint8_t> gTemplate;

int32_t SerialiseCapture() {
    gTemplate.assign(64 * 1024, 0);
    uint32_t offset = 0;
    const int32_t r = zorva_GetImageTemplate(Print(1, 2).data(), &offset, gTemplate.data(), uint32_t(gTemplate.size()));
    gTemplate.resize(offset);
    return r;
}

int32_t EnrollTemplate() { return zorva_EnrollFrrFarByTpl(1, 1, gTemplate.data(), uint16_t(gTemplate.size())); }

int32_t Force() {
    uint8_t out = 0;
    return zorva_ForceEnroll(1, 1, &out);
}

// The touch identification of the placed capture, then the update it offers.
int32_t Identify() {
    uint8_t id = 255, upd = 0;
    return zorva_Identify(&id, &upd) != 0 ? -100 : upd;
}

int32_t Update() {
    uint8_t finger = 255;
    return zorva_UpdateTemplate(1, &finger);
}

int32_t IdentifyAndUpdate() {
    const int32_t upd = Identify();
    return upd <= 0 ? upd - 1 : Update();
}

// The identification of a clean run offers its update.
int32_t IdentifyOffering() { return Identify() == 1 ? 0 : -1; }

const Case kCases[] = {
    {"touch", 0, false, true, Nothing, Enroll},
    {"V1", 1, true, true, Nothing, Enroll},
    {"V2", 2, true, true, Nothing, Enroll},
    {"V3", 3, false, true, Nothing, Enroll},
    {"V4", 4, false, true, Nothing, Enroll},
    {"V5", 5, true, true, Nothing, Enroll},
    {"V6", 6, true, true, Nothing, Enroll},
    {"V7", 7, true, true, Nothing, Enroll},
    {"collecting", 0, false, true, Nothing, Collect},
    {"forced", 0, false, true, Nothing, Force},
    {"enrol_all", 0, false, false, Nothing, EnrollAll},
    {"enrol_by_template", 0, false, false, SerialiseCapture, EnrollTemplate},
    {"identify_and_update", 0, false, false, Nothing, IdentifyAndUpdate},
    {"update", 0, false, false, IdentifyOffering, Update},
};

class FlowFingerMemory : public SlideBurst, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        SlideBurst::SetUp();
        zorva_EnrollmentDuplicateCheckEn(1);
        // The identification's gates open too, as the enrolment's are.
        zorva_SetImageVerifyQualityScore(0);
        zorva_SetImageVerifyValidAreaScale(0.0f);
        zorva_SetImageVerifyValidCondScale(0);
        // Finger 0, another finger, is whole; finger 1 holds one capture and
        // the walked call adds the next.
        // Two of its captures are the same, so that the update's candidate
        // (that capture again) still qualifies when one comparison fails.
        const int impressions[] = {1, 2, 2, 3};
        for (uint16_t i = 0; i < 4; ++i)
            ASSERT_EQ(zorva_ForceEnrollByImage(0, i, Print(3, impressions[i]).data()), 0);
        ASSERT_EQ(zorva_SetTplValidFlag(0), 0);
        ASSERT_EQ(zorva_ForceEnrollByImage(1, 0, Print(1, 1).data()), 0);
        start_[0] = FormOf(0);
        start_[1] = FormOf(1);
    }
    // The fingers and lists as SetUp left them, and the capture of the call.
    void Restore(const Case& c) {
        for (uint8_t f = 0; f < 2; ++f) {
            zorva_RemoveFingerTemplate(f);
            const std::vector<uint8_t>& form = start_[f];
            ASSERT_EQ(zorva_IniAlgTplData(f, 121, uint32_t(form.size()), form.data(), uint32_t(form.size())), 0);
        }
        zorva_DestroyEnrollImage();
        zorva_DestroyImageTpl();
        zorva_DestroyImage();
        ZvApiReleaseTemplate(&template_cur);
        // Entries of an earlier step, which a failed call keeps.
        zorva_SaveEnrollImage(Print(1, 3).data());
        const uint8_t earlier[] = {1, 2, 3};
        zorva_SaveImageTpls(earlier, sizeof earlier);
        zorva_SetSlideEnrollEn(c.slideMode);
        if (c.burst) {
            const Frame p = Print(1, 2);
            std::vector<Frame> swipe;
            for (int k = 0; k < 3; ++k) swipe.push_back(zvburst::Shifted(p, 2 * k));
            Load(swipe);
        } else {
            // Finger 1's next capture; the identification's is finger 0's.
            const Frame p = c.call == Enroll || c.call == Collect || c.call == Force ? Print(1, 2) : Print(3, 2);
            ASSERT_EQ(zorva_SetImageBuff(p.data(), uint16_t(p.size())), 0);
            std::memcpy(g_fp_image_buf->g_forceEnrollBuf, p.data(), p.size());
        }
    }
    void Walk(const Case& c) {
        Restore(c);
        ASSERT_EQ(c.prepare(), 0) << c.name;
        const std::vector<uint8_t> startFingers = Fingers(), startKept = c.lists ? Kept() : std::vector<uint8_t>{};
        std::vector<uint8_t> cleanFingers, cleanKept;
        int32_t cleanCode = 0;
        int failed = 0;
        const int32_t n = zvtest::ForSomeAllocFailures(
            [&](int32_t k) {
            zvtest::FailAllocAfter(-1);
            Restore(c);
            ASSERT_EQ(c.prepare(), 0) << c.name;
            int32_t r;
            if (k < 0) {
                zvtest::ResetAllocCount();
                r = c.call();
            } else {
                zvtest::AllocFault fault(k);
                r = c.call();
            }
            const std::vector<uint8_t> fingers = Fingers(), kept = c.lists ? Kept() : std::vector<uint8_t>{};
            if (k < 0) {
                cleanCode = r;
                cleanFingers = fingers;
                cleanKept = kept;
                return;
            }
            if (r == cleanCode) {
                EXPECT_TRUE(fingers == cleanFingers) << c.name << ": allocation " << k << " failed, answer " << r;
                EXPECT_TRUE(kept == cleanKept) << c.name << ": allocation " << k << " failed, answer " << r;
            } else {
                ++failed;
                EXPECT_LT(r, 0) << c.name << ": allocation " << k << " failed, answer " << r;
                EXPECT_TRUE(fingers == startFingers) << c.name << ": allocation " << k << " failed with " << r;
                EXPECT_TRUE(kept == startKept) << c.name << ": allocation " << k << " failed with " << r;
            }
            EXPECT_EQ(gAlgStage, 0u) << c.name;
            },
            kDense, 40, kSpread);
        EXPECT_GE(cleanCode, 0) << c.name;
        // The clean run stores something, so a faulted run that stored
        // anything else would show.
        EXPECT_TRUE(cleanFingers != startFingers || cleanKept != startKept) << c.name;
        EXPECT_GT(n, 0) << c.name;
        EXPECT_GT(failed, 0) << c.name << ": no allocation failure reached the answer";
    }
    std::vector<uint8_t> start_[2];
};

TEST_P(FlowFingerMemory, StoresTheCleanFingerOrNothing) { Walk(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Flows, FlowFingerMemory, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
