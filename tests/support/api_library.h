// A library brought up through the public API for one test and torn down
// after it: the API tests' fixture, and the base of the flow tests that drive
// the library the same way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "api/zorva_api.h"
#include "core/zv_state.h"

namespace zvtest {

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZvResetSharedState();
        ASSERT_EQ(zorva_SensorResourceCreate(), 0);
    }
    void TearDown() override {
        zorva_SensorResourceDestroy();
        ZvResetSharedState();
    }
    // Configures a geometry and initialises the algorithm.
    void Init(uint8_t cols = 80, uint8_t rows = 64) {
        zorva_SetFpSensorColsRows(cols, rows);
        ASSERT_EQ(zorva_InitFpAlg(), 0);
    }
    // The 96 x 96 synthetic prints with the quality, area and tips gates off.
    void InitForPrints() {
        zorva_SetImageQualityScore(0);
        zorva_SetImageValidAreaScale(0.0f);
        zorva_SetEnrollmentTipsEn(0);
        Init(96, 96);
    }
};

}  // namespace zvtest
