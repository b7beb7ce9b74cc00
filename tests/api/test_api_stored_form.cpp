// A finger's stored form under everything the API can do to the finger:
// enrolment and forced enrolment at any index from any state, update and
// removal always leave a finger whose stored form loads again; a failed
// allocation anywhere under enrolment, forced enrolment, identification and
// update either fails the call and changes nothing, or stores exactly what a
// clean run stores.
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "api_fixture.h"
#include "support/alloc_fault.h"
#include "support/stored_form.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace {

using zvtest::ApiTest;

using zvtest::FormOf;
using zvtest::Print;

class StoredForm : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        InitForPrints();
        for (int f = 0; f < 2; ++f)
            for (int i = 1; i <= 6; ++i) {
                prints_[f][i] = Print(f, i);
                ASSERT_FALSE(prints_[f][i].empty());
            }
    }
    // Loads a stored form into slot 0 (an empty form empties it).
    void Load(const std::vector<uint8_t>& form) {
        zorva_RemoveFingerTemplate(0);
        if (!form.empty()) {
            ASSERT_EQ(zorva_IniAlgTplData(0, 121, uint32_t(form.size()), form.data(), uint32_t(form.size())), 0);
        }
    }
    // Slot 0's stored form loads into slot 1 and reads back the same.
    void ExpectRoundTrip(const std::string& after) {
        const std::vector<uint8_t> form = FormOf(0);
        if (form.empty()) return;
        ASSERT_NE(form, std::vector<uint8_t>{1}) << after << ": slot 0 cannot be written";
        // Whole by its own flag and CRC; any flipped byte is not.
        EXPECT_EQ(zorva_CheckTplData(form.data(), uint32_t(form.size())), 0) << after;
        std::vector<uint8_t> flipped = form;
        flipped[flipped.size() / 2] ^= 0x20;
        EXPECT_EQ(zorva_CheckTplData(flipped.data(), uint32_t(flipped.size())), -3) << after;
        zorva_RemoveFingerTemplate(1);
        ASSERT_EQ(zorva_IniAlgTplData(1, 121, uint32_t(form.size()), form.data(), uint32_t(form.size())), 0) << after;
        EXPECT_EQ(zorva_GetSubTplsNum(1), zorva_GetSubTplsNum(0)) << after;
        EXPECT_EQ(FormOf(1), form) << after;
    }
    std::vector<uint8_t> prints_[2][7];
};

// Enrolment and forced enrolment at indexes around the finger's count, from
// an empty finger and from grown ones, with updates and removals between:
// an index other than 0 or the count is refused and stores nothing, and
// every finger reached writes a stored form that loads again.
TEST_F(StoredForm, EveryFingerTheApiMakesLoadsAgain) {
    std::mt19937 rng(37);
    for (int step = 0; step < 60; ++step) {
        const int count = zorva_GetSubTplsNum(0);
        const int what = int(rng() % 6);
        const std::vector<uint8_t>& print = prints_[rng() % 4 == 0 ? 1 : 0][1 + rng() % 6];
        const std::string after = "step " + std::to_string(step) + " op " + std::to_string(what) + " count " +
                                  std::to_string(count);
        if (what <= 3) {
            const int choices[] = {0, count, count + 1, count + 2, 2, 95};
            const int index = choices[rng() % 6];
            const std::vector<uint8_t> before = FormOf(0);
            const int32_t r = what % 2 == 0 ? zorva_EnrollByImage(0, uint16_t(index), print.data())
                                            : zorva_ForceEnrollByImage(0, uint16_t(index), print.data());
            if (index != 0 && index != count) {
                EXPECT_NE(r, 0) << after << " index " << index;
                EXPECT_EQ(FormOf(0), before) << after << " index " << index;
            }
        } else if (what == 4) {
            uint8_t id = 0, upd = 0, finger = 0;
            zorva_SetTplValidFlag(0);
            if (zorva_IdentifyByImage(print.data(), 2, &id, &upd) == 0 && upd != 0) zorva_UpdateTemplate(1, &finger);
        } else if (rng() % 3 == 0) {
            zorva_RemoveFingerTemplate(0);
        }
        ExpectRoundTrip(after);
    }
}


// Every allocation of each call failed in turn: a call that fails changes
// nothing stored, a call that answers what the clean run answers stores what
// the clean run stores.
struct Call {
    const char* name;
    int32_t (*run)(const std::vector<uint8_t> (&prints)[7]);
};

void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

int32_t IdentifyAndUpdate(const std::vector<uint8_t> (&p)[7]) {
    uint8_t id = 0, upd = 0, finger = 0;
    const int32_t r = zorva_IdentifyByImage(p[2].data(), 2, &id, &upd);
    if (r != 0) return r;
    if (upd == 0) return 1;  // matched, nothing offered to update
    return zorva_UpdateTemplate(1, &finger);
}

const Call kCalls[] = {
    {"enrol", [](const std::vector<uint8_t> (&p)[7]) { return zorva_EnrollByImage(0, 2, p[3].data()); }},
    {"forced_enrol", [](const std::vector<uint8_t> (&p)[7]) { return zorva_ForceEnrollByImage(0, 2, p[4].data()); }},
    {"enrol_afresh", [](const std::vector<uint8_t> (&p)[7]) { return zorva_EnrollByImage(0, 0, p[5].data()); }},
    {"identify_and_update", IdentifyAndUpdate},
};

class StoredFormSweep : public StoredForm, public ::testing::WithParamInterface<Call> {};

TEST_P(StoredFormSweep, AllocationFailuresNeverStoreADifferentFinger) {
    // A finger of two captures to grow, update and identify against.
    ASSERT_EQ(zorva_ForceEnrollByImage(0, 0, prints_[0][1].data()), 0);
    ASSERT_EQ(zorva_ForceEnrollByImage(0, 1, prints_[0][2].data()), 0);
    ASSERT_EQ(zorva_SetTplValidFlag(0), 0);
    const std::vector<uint8_t> start = FormOf(0);
    ASSERT_FALSE(start.empty());
    const Call& c = GetParam();
    std::vector<uint8_t> clean;
    int32_t cleanCode = 0;
    int failed = 0;
    const int32_t n = zvtest::ForEachAllocFailure([&](int32_t k) {
        zvtest::FailAllocAfter(-1);  // the finger is loaded whole, then the call is faulted
        Load(start);
        zorva_SetTplValidFlag(0);
        // Only the call's own allocations count and fail, not the loading of
        // the finger before it.
        int32_t r;
        if (k < 0) {
            zvtest::ResetAllocCount();
            r = c.run(prints_[0]);
        } else {
            zvtest::AllocFault fault(k);
            r = c.run(prints_[0]);
        }
        const std::vector<uint8_t> now = FormOf(0);
        if (k < 0) {
            clean = now;
            cleanCode = r;
            return;
        }
        failed += r != cleanCode;
        if (r == cleanCode) {
            EXPECT_EQ(now, clean) << c.name << ": allocation " << k << " failed, answer " << r;
        } else {
            EXPECT_NE(r, 0) << c.name << ": allocation " << k;
            EXPECT_EQ(now, start) << c.name << ": allocation " << k << " failed with " << r;
        }
    });
    EXPECT_GT(n, 0);
    EXPECT_GT(failed, 0) << "no allocation failure reached the answer";
    // The clean run changes the finger (an update really happens), so a
    // faulted run that stored anything else would show.
    EXPECT_EQ(cleanCode, 0) << c.name;
    EXPECT_NE(clean, start) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, StoredFormSweep, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
