// One capture identified against several stored fingers in turn (slot 0
// emptied, the finger's stored form loaded, identification by image), as
// the engine adapter does it: with the capture's templates kept, every call
// answers, logs and leaves what it does when it extracts the capture itself,
// without extracting again; anything that decides the template (the capture,
// a setting) makes the next call extract afresh.
#include <regex>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"
#include "templates/store/zv_match_state.h"

namespace {

using zvtest::ApiTest;
using zvtest::Print;

std::vector<uint8_t> FormOf(uint8_t finger) {
    std::vector<uint8_t> out(zorva_GetTplDataSize(finger));
    uint8_t type = 0;
    uint32_t size = 0;
    if (out.empty() || zorva_GetTplData(finger, &type, &size, out.data(), uint32_t(out.size())) != 0) return {};
    out.resize(size);
    return out;
}

// What one identification answered, logged and left behind.
struct Answer {
    int32_t ret = 0;
    uint8_t id = 0, upd = 0;
    std::vector<std::string> lines;
    std::vector<uint8_t> work;  // the working capture as the call left it
    int32_t allocations = 0;
    bool operator==(const Answer& o) const {
        return ret == o.ret && id == o.id && upd == o.upd && lines == o.lines && work == o.work;
    }
};

class ProbeKeep : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        InitForPrints();
        // Fingers 0..3, each enrolled alone in slot 0 from three impressions
        // and kept in its stored form.
        for (int f = 0; f < 4; ++f) {
            zorva_RemoveFingerTemplate(0);
            for (int i = 1; i <= 3; ++i) {
                const auto p = Print(f, i);
                ASSERT_FALSE(p.empty());
                const uint16_t at = uint16_t(zorva_GetSubTplsNum(0));
                if (zorva_EnrollByImage(0, at, p.data()) != 0) zorva_ForceEnrollByImage(0, at, p.data());
            }
            ASSERT_EQ(zorva_SetTplValidFlag(0), 0);
            forms_.push_back(FormOf(0));
            ASSERT_FALSE(forms_.back().empty()) << f;
        }
    }
    void TearDown() override {
        zorva_KeepProbeTemplates(0);
        ApiTest::TearDown();
    }

    Answer IdentifyWith(size_t finger, const std::vector<uint8_t>& capture) {
        zorva_RemoveFingerTemplate(0);
        EXPECT_EQ(zorva_IniAlgTplData(0, 121, uint32_t(forms_[finger].size()), forms_[finger].data(),
                                      uint32_t(forms_[finger].size())),
                  0);
        zorva_ResetMatchScore();
        Answer a;
        zvtest::LogCapture log(1);
        zvtest::ResetAllocCount();
        a.ret = zorva_IdentifyByImage(capture.data(), 2, &a.id, &a.upd);
        a.allocations = zvtest::AllocCount();
        // Trace lines print addresses of working memory, which differ from
        // run to run.
        static const std::regex address("0x[0-9a-fA-Fx]+");
        for (const std::string& l : log.lines()) a.lines.push_back(std::regex_replace(l, address, "0x?"));
        a.work.assign(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBufAlg + g_fp_image_buf->size);
        return a;
    }
    // The capture against every stored finger, keeping its templates or not.
    std::vector<Answer> Walk(const std::vector<uint8_t>& capture, bool keep) {
        zorva_KeepProbeTemplates(keep ? 1 : 0);
        std::vector<Answer> out;
        for (size_t f = 0; f < forms_.size(); ++f) out.push_back(IdentifyWith(f, capture));
        zorva_KeepProbeTemplates(0);
        return out;
    }

    std::vector<std::vector<uint8_t>> forms_;
};

// Owners' later impressions (a match somewhere in the walk) and a finger
// never enrolled, with the settings that add a second extraction and an
// enhanced retry to a failed match: every call of the kept walk equals the
// call of the walk that extracts each time, and only its first call extracts.
TEST_F(ProbeKeep, KeptWalkAnswersAsExtractingWalk) {
    const struct {
        const char* name;
        void (*set)();
    } settings[] = {
        {"plain", [] {}},
        {"retries", [] {
             zorva_SetAlgoMode(4);
             zorva_SetImproveFeatureEn(1);
             zorva_SetFilterEnhanceEn(1);
             zorva_SetFilterEnhanceThreshold(255);
         }},
    };
    for (const auto& s : settings) {
        s.set();
        for (const auto& [finger, impression] : {std::pair{1, 5}, {3, 6}, {4, 4}}) {
            const auto capture = Print(finger, impression);
            ASSERT_FALSE(capture.empty());
            const std::vector<Answer> each = Walk(capture, false);
            const std::vector<Answer> kept = Walk(capture, true);
            const std::string where = std::string(s.name) + " finger " + std::to_string(finger);
            ASSERT_EQ(kept.size(), each.size());
            for (size_t k = 0; k < kept.size(); ++k) {
                EXPECT_TRUE(kept[k] == each[k]) << where << " stored finger " << k;
                // The later calls of the kept walk take the kept templates.
                if (k > 0) {
                    EXPECT_LT(kept[k].allocations, each[k].allocations) << where << " stored finger " << k;
                }
            }
        }
    }
}

// What decides the template makes the next call extract: another capture,
// a changed setting; switching keeping off drops what is kept.
TEST_F(ProbeKeep, ChangedInputsExtractAfresh) {
    const auto capture = Print(1, 5), other = Print(2, 5);
    const Answer fresh = IdentifyWith(0, capture);
    const Answer freshOther = IdentifyWith(0, other);
    zorva_KeepProbeTemplates(1);
    IdentifyWith(0, capture);
    const int32_t reused = IdentifyWith(1, capture).allocations;
    EXPECT_LT(reused, fresh.allocations);
    EXPECT_TRUE(IdentifyWith(0, other) == freshOther);

    const uint8_t spa = gSensorInfor.spaEn;
    zorva_SpaEn(spa == 1 ? 0 : 1);
    const Answer changed = IdentifyWith(0, capture);
    zorva_KeepProbeTemplates(0);
    const Answer changedEach = IdentifyWith(0, capture);
    EXPECT_TRUE(changed == changedEach);
    EXPECT_GE(changed.allocations, changedEach.allocations);  // extracted, and kept
    EXPECT_FALSE(changed == fresh);
    zorva_SpaEn(spa);

    zorva_KeepProbeTemplates(1);
    IdentifyWith(0, capture);
    zorva_KeepProbeTemplates(0);
    zorva_KeepProbeTemplates(1);
    const int32_t first = IdentifyWith(1, capture).allocations;
    EXPECT_GT(first, IdentifyWith(1, capture).allocations);
}

}  // namespace

namespace {

// Settings outside the sensor record that the extraction reads: a capture
// rated by the library itself (the enhanced retry) is rated by the chip's
// own rule. Changed between two identifications of one capture, the kept
// walk must answer and log as the walk that extracts each time.
TEST_F(ProbeKeep, ChipChangedBetweenCallsExtractsAfresh) {
    zorva_SetAlgoMode(4);
    zorva_SetImproveFeatureEn(1);
    zorva_SetFilterEnhanceEn(1);
    zorva_SetFilterEnhanceThreshold(255);
    const auto stranger = Print(4, 4);
    ASSERT_FALSE(stranger.empty());
    const uint16_t code = gChipCode, index = gChipIndex;
    for (const uint8_t chip : {uint8_t(9), uint8_t(11)}) {
        gChipCode = code;
        gChipIndex = index;
        zorva_KeepProbeTemplates(1);
        IdentifyWith(0, stranger);
        zorva_IcInfoSwitch(chip);
        const Answer kept = IdentifyWith(1, stranger);
        zorva_KeepProbeTemplates(0);
        const Answer each = IdentifyWith(1, stranger);
        EXPECT_TRUE(kept == each) << "chip " << int(chip);
    }
    gChipCode = code;
    gChipIndex = index;
}

}  // namespace
