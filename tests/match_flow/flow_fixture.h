// Fixture of the enrolment / identification / update tests: initialised
// algorithm state, identification stage, scripted matcher.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/zv_state.h"
#include "match_flow/fake_matcher.h"
#include "templates/match/zv_alg_state.h"
#include "templates/identify/zv_enroll.h"
#include "templates/store/zv_subtemplate.h"
#include "templates/store/zv_tpl_format.h"

namespace zvtest {

struct Window {
    int8_t dx, dy;
};

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZvResetSharedState();
        ResetFake();
        ASSERT_EQ(ZvInitAlgorithm(), 0);
        gAlgStage = 2;
    }
    void TearDown() override {
        ZvDeinitAlgorithm();
        ResetFake();
        ZvResetSharedState();
    }
    // Enrols windows of synthetic finger `tag` into slot f and marks it valid.
    void Enrol(int16_t f, uint8_t tag, const std::vector<Window>& windows) {
        for (size_t i = 0; i < windows.size(); ++i) {
            ST_SubTemplate* s = MakeSub(tag, windows[i].dx, windows[i].dy);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(ZvEnrollByTemplate(s, f, static_cast<int16_t>(i), nullptr), 0);
            ZvDestroySubTemplate(s);
        }
        gEnrolledTemplate[f]->validFlg = 1;
    }
    // The finger's stored form, for byte-for-byte comparisons.
    static std::vector<uint8_t> Stored(int16_t f) {
        std::vector<uint8_t> buf(4u << 20);
        uint8_t type = 0;
        uint32_t size = 0;
        const int16_t valid = gEnrolledTemplate[f]->validFlg;
        if (ZvGetTplData(f, &type, &size, buf.data(), static_cast<uint32_t>(buf.size())) != 0) size = 0;
        gEnrolledTemplate[f]->validFlg = valid;
        buf.resize(size);
        return buf;
    }
};

}  // namespace zvtest
