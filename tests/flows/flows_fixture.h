// A library brought up through the public API for the capture flows, with
// the synthetic prints of tests/fixtures/api and the committed samples.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zorva_api.h"
#include "api/zv_api_state.h"
#include "core/zv_state.h"
#include "quality/zv_quality.h"
#include "support/capture_queue.h"
#include "toolkit/zv_bmp.h"
#include "toolkit/zv_image.h"

namespace zvtest {

// An 8-bit BMP as packed rows; empty when unreadable.
inline std::vector<uint8_t> LoadBmp(const std::string& path, int* w = nullptr, int* h = nullptr) {
    ST_Image* img = ZvReadBmp(path.c_str());
    std::vector<uint8_t> out;
    if (img == nullptr) return out;
    out.resize(static_cast<size_t>(img->width) * img->height);
    for (int y = 0; y < img->height; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * img->width], img->imageData + y * img->widthStep, img->width);
    if (w != nullptr) *w = img->width;
    if (h != nullptr) *h = img->height;
    ZvReleaseImage(&img);
    return out;
}

// Impression i (1..6) of synthetic finger f (0..4), 96 x 96 (tools/synthprint,
// seeds 7100..7104).
inline std::vector<uint8_t> Print(int f, int i) {
    return LoadBmp(std::string(ZV_TEST_FIXTURES) + "/api/" + std::to_string(7100 + f) + "_" + std::to_string(i) +
                   ".bmp");
}

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZvResetSharedState();
        ASSERT_EQ(zorva_SensorResourceCreate(), 0);
        zorva_SetFpSensorColsRows(96, 96);
    }
    void TearDown() override {
        zorva_SetFingerStatusCallback(nullptr);
        zorva_SetImgQualityCallback(nullptr);
        zorva_SetIdentifyResultCallback(nullptr);
        zorva_SensorResourceDestroy();
        ZvResetSharedState();
    }
    void Init() { ASSERT_EQ(zorva_InitFpAlg(), 0); }
    // Places a capture in the image buffer, as a host does.
    static void Place(const std::vector<uint8_t>& img) {
        ASSERT_EQ(zorva_SetImageBuff(img.data(), static_cast<uint16_t>(img.size())), 0);
    }
    // Touch enrolment of impressions `from`..`to` of finger f into slot f,
    // forcing the captures refused with "move a little"; closes the slot.
    static void EnrolFinger(int f, int from = 1, int to = 3) {
        for (int i = from; i <= to; ++i) {
            Place(Print(f, i));
            uint8_t out = 0;
            const uint8_t index = static_cast<uint8_t>(zorva_GetSubTplsNum(static_cast<uint8_t>(f)));
            const int32_t r = zorva_NoneSlideEnroll(static_cast<uint16_t>(f), index, &out, nullptr);
            if (r == -6 || r == -3 || r == -4) {
                ASSERT_EQ(zorva_ForceEnroll(static_cast<uint16_t>(f), index, &out), 0) << f << " " << i;
            } else {
                ASSERT_EQ(r, 0) << f << " " << i;
            }
        }
        ASSERT_EQ(zorva_SetTplValidFlag(static_cast<uint16_t>(f)), 0);
    }
};

}  // namespace zvtest
