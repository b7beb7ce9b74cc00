// A library brought up through the public API for the burst enrolment
// flows, with synthetic prints as frames and frames put straight into the
// saved-image list where a test needs no sensor read.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zorva_api.h"
#include "api/zv_api_state.h"
#include "platform/zv_sensor_sim.h"
#include "core/zv_state.h"
#include "sensor/zv_image_save.h"
#include "support/api_library.h"
#include "support/sensor_sim_host.h"
#include "support/synth_print.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace zvburst {

using Frame = std::vector<uint8_t>;

using zvtest::Print;

// A frame without a finger: the bare sensor.
inline Frame Blank() { return Frame(96 * 96, 255); }

// The API tests' bring-up with the tips off, at the prints' 96 x 96.
class BurstTest : public zvtest::ApiTest {
protected:
    void SetUp() override {
        zvtest::ApiTest::SetUp();
        zorva_SetEnrollmentTipsEn(0);
    }
    void Init(uint8_t cols = 96, uint8_t rows = 96) { zvtest::ApiTest::Init(cols, rows); }
    // Replaces the saved-image list with these frames (numbered from 1).
    static void SaveFrames(const std::vector<Frame>& frames) {
        zorva_DestroyImage();
        for (const Frame& f : frames) zorva_SaveImage(f.data());
    }
    // Capture numbers of the frames left in the saved-image list.
    static std::vector<int> SavedNumbers() {
        std::vector<int> out;
        for (const ZvImageSaveNode* n = g_imageSave; n != nullptr; n = n->pNext) out.push_back(n->saveIndex);
        return out;
    }
    static int EnrollImageCount() { return g_enrollImage == nullptr ? 0 : zorva_GetEnrollImageNum(); }
};

// Print p moved by dx columns: one frame of a finger sliding over the sensor.
inline Frame Shifted(const Frame& p, int dx) {
    Frame out(p.size(), 230);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            if (x - dx >= 0 && x - dx < 96) out[y * 96 + x] = p[y * 96 + x - dx];
    return out;
}

// A slow swipe of finger f: n frames, each 2 columns further.
inline std::vector<Frame> Swipe(int f, int n) {
    const Frame p = Print(f, 1);
    std::vector<Frame> out;
    for (int k = 0; k < n; ++k) out.push_back(Shifted(p, 2 * k));
    return out;
}

// Chip 9 (host-forwarded frames) at 96 x 96 with the simulated chip as the
// transport; gates at 0 so that the synthetic frames pass them.
class SlideBurst : public BurstTest {
protected:
    void SetUp() override {
        BurstTest::SetUp();
        zorva_IcInfoSwitch(9);
        zorva_SetImageQualityScore(0);
        zorva_SetImageValidAreaScale(0.0f);
        zorva_SetImageValidCondScale(0);
        Init();
        // Frames of a swipe move 2 columns at a time; only a frame that
        // matches its predecessor almost exactly counts as not moved.
        gZorvaConfigInfo->coverFactor = 0.98f;
        ZvSimReset(9);
        zvtest::RegisterSimulatedSensor();
    }
    void TearDown() override {
        zvtest::UnregisterSensorTransport();
        BurstTest::TearDown();
    }
    // The chip serves these frames, then blank ones (the finger has left).
    static void Load(const std::vector<Frame>& frames) {
        std::vector<uint8_t> all;
        for (const Frame& f : frames) all.insert(all.end(), f.begin(), f.end());
        ASSERT_EQ(ZvSimLoadBurst8(all.data(), 96, 96, static_cast<uint32_t>(frames.size()), ZV_SIM_AFTER_BLANK), 0);
    }
};

}  // namespace zvburst
