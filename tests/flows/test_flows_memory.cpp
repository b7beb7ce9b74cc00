// Every allocation of the flows failed in turn: each call answers one of its
// codes, leaves the stage word at 0, and (under the sanitizer build) leaks
// nothing.
#include <set>

#include "api/zv_api_capture.h"
#include "flows_fixture.h"
#include "templates/store/zv_tpl_format.h"
#include "support/alloc_fault.h"

namespace {

using zvtest::CaptureQueue;
using zvtest::FlowTest;
using zvtest::Print;

class FlowMemory : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        Init();
        EnrolFinger(0, 1, 3);
    }
    // Walks `call`; its results (with no failure first) must lie in `codes`.
    // Answers the set of results seen.
    static std::set<int32_t> Walk(const char* what, const std::set<int32_t>& codes,
                                  const std::function<int32_t()>& call) {
        std::set<int32_t> seen;
        const int32_t n = zvtest::ForEachAllocFailure([&](int32_t k) {
            const int32_t r = call();
            seen.insert(r);
            EXPECT_TRUE(codes.count(r)) << what << ": " << r << " at failure " << k;
            EXPECT_EQ(gAlgStage, 0u) << what;
        });
        EXPECT_GT(n, 0) << what;
        return seen;
    }
};

// The walks run the whole extraction each time (about a thousand
// allocations a call), so the two touch enrolments, one identification (one
// capture, then the finger lifts) and the cheaper analysis are walked. A
// capture that cannot be rated is "no finger" (-5) to the touch enrolment
// and a capture failure (-10) to the collecting one.
TEST_F(FlowMemory, EnrolmentsUnderAllocationFailures) {
    uint8_t out = 0;
    const auto p11 = Print(1, 1);
    const auto touch = Walk("touch", {0, -1, -2, -3, -5, -6, -7}, [&] {
        zorva_RemoveFingerTemplate(1);
        Place(p11);
        return zorva_NoneSlideEnroll(1, 0, &out, nullptr);
    });
    EXPECT_TRUE(touch.count(-5));
    const auto collecting = Walk("collecting", {0, -1, -10}, [&] {
        zorva_DestroyEnrollImage();
        zorva_DestroyImageTpl();
        ZvApiReleaseTemplate(&template_cur);
        Place(p11);
        return zorva_NoneSlideEnroll_PC();
    });
    EXPECT_TRUE(collecting.count(-10));
}

TEST_F(FlowMemory, IdentificationAndAnalysesUnderAllocationFailures) {
    const std::set<int32_t> codes = {0, -1, -2, -3, -4, -5, -8, -20};
    const auto stranger = Print(3, 5), other = Print(4, 6);
    Walk("identify", codes, [&] {
        CaptureQueue q;
        q.Add(stranger).Lift();
        q.Start();
        uint8_t id = 0, upd = 0;
        return zorva_Identify(&id, &upd);
    });
    Walk("analysis", {-2, -3, -4, -5, -8, -9}, [&] {
        zorva_DestroyEnrollImage();
        zorva_SaveEnrollImage(stranger.data());
        zorva_SaveEnrollImage(other.data());
        return zorva_GetIdentifyResultInfo_v2(-9);
    });
}

}  // namespace
