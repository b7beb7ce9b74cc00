// The current capture of the flows, the move check of the identification
// and the capture-to-template entry.
#include <cstring>

#include "flows_fixture.h"
#include "support/alloc_fault.h"
#include "support/log_capture.h"

namespace {

using zvtest::FlowTest;
using zvtest::Print;

std::vector<uint8_t> Bytes(const FpSensorImageInfo& i) {
    const auto* p = reinterpret_cast<const uint8_t*>(&i);
    return {p, p + sizeof(i)};
}

uint8_t RescanCount() {
    uint8_t n = 0;
    zorva_GetFpImageNum(&n);
    return n == 255 ? 0 : n;
}

TEST_F(FlowTest, CurrentCaptureTakesTheHostRatingOnlyWhenItCounts) {
    Init();
    const auto img = Print(1, 1);
    Place(img);
    FpSensorImageInfo own;
    ASSERT_EQ(zorva_GetImageData(nullptr, &own), 0);
    struct Case {
        int32_t result;
        uint8_t q, a, c, k;
        bool taken;
    } cases[] = {
        {0, 81, 91, 71, 61, true},     // a rating that counts replaces the library's
        {-1, 81, 91, 71, 61, false},   // a failing hook is ignored
        {0, 81, 255, 71, 61, false},   // so is one that leaves a byte at 255
        {0, 100, 100, 100, 61, true},  // percentages up to 100 count
        {0, 231, 91, 71, 61, false},   // one above 100 does not
        {0, 81, 101, 71, 61, false},
        {0, 81, 91, 117, 61, false},
        {0, 81, 91, 71, 231, true},    // the contrast is stored whatever it is
    };
    for (const Case& t : cases) {
        zvtest::QualityHook hook(t.q, t.a, t.c, t.k, t.result);
        Place(img);
        const uint8_t before = RescanCount();
        FpSensorImageInfo info;
        ASSERT_EQ(zorva_GetImageData(nullptr, &info), 0);
        EXPECT_EQ(RescanCount(), before + 1);
        if (t.taken) {
            EXPECT_EQ(Bytes(info), (std::vector<uint8_t>{t.q, t.a, t.c, t.k, 255}));
        } else {
            // The library's measure replaces what it writes; a byte it does
            // not write (the contrast here) keeps what the host left.
            ASSERT_EQ(own.contrast, 255);
            EXPECT_EQ(Bytes(info), (std::vector<uint8_t>{own.quality, own.area, own.cond, t.k, 255}));
        }
        uint8_t a = 0, q = 0, c = 0;
        zorva_GetLastImageInfo(&a, &q, &c);
        EXPECT_EQ((std::vector<uint8_t>{q, a, c}), (std::vector<uint8_t>{info.quality, info.area, info.cond}));
        EXPECT_EQ(0, std::memcmp(g_fp_image_buf->g_fpImageBufAlg, img.data(), img.size()));
    }
}

TEST_F(FlowTest, CurrentCaptureFailuresLeaveTheRatingAndTheWorkingCopy) {
    Init();
    zorva_SetBadPixBitRef(2);
    auto img = Print(0, 1);
    for (size_t i = 0; i < img.size(); i += 37) img[i] = 255;  // pixels the repair must mend
    const std::vector<uint8_t> stale(img.size(), 7);
    int failures = 0;
    const int32_t count = zvtest::ForEachAllocFailure([&](int32_t k) {
        Place(img);
        zorva_SetAlgImageBuff(stale.data(), static_cast<uint16_t>(stale.size()));
        zorva_ResetLastImageInfo();
        FpSensorImageInfo info;
        std::memset(&info, 0x11, sizeof(info));
        const int32_t r = zorva_GetImageData(nullptr, &info);
        if (k < 0) {
            EXPECT_EQ(r, 0);
            return;
        }
        ASSERT_TRUE(r == 0 || r == -2 || r == -5) << r;
        if (r == 0) return;
        ++failures;
        uint8_t a = 1, q = 1, c = 1;
        zorva_GetLastImageInfo(&a, &q, &c);
        EXPECT_EQ(a + q + c, 0) << k;
        EXPECT_EQ(0, std::memcmp(g_fp_image_buf->g_fpImageBufAlg, stale.data(), stale.size())) << k;
        if (r == -2) {
            EXPECT_EQ(Bytes(info), std::vector<uint8_t>(5, 0x11)) << k;
        }
    });
    EXPECT_GT(count, 0);
    EXPECT_GT(failures, 0);
    zorva_SetBadPixBitRef(0);
    FpSensorImageInfo info;
    EXPECT_EQ(zorva_GetImageData(nullptr, nullptr), -5);
    zorva_SensorResourceDestroy();
    EXPECT_EQ(zorva_GetImageData(nullptr, &info), -5);  // no library: refused, no crash
}

TEST_F(FlowTest, MoveCheckComparesTheFirstAndLatestCapture) {
    Init();
    const auto a = Print(0, 1), b = Print(3, 4);
    struct Case {
        std::vector<const std::vector<uint8_t>*> list;
        int32_t want;
    } cases[] = {
        {{&a, &a}, 0},      // two captures: no comparison
        {{&a, &a, &a}, 1},  // three identical: the finger has not moved
        {{&a, &b, &b}, 0},  // the latest differs from the first
    };
    zorva_PrintFuncTime(1);
    zorva_SetGetTimeCallback([] { return int32_t{5}; });
    for (const Case& t : cases) {
        zorva_DestroyEnrollImage();
        for (const auto* img : t.list) zorva_SaveEnrollImage(img->data());
        zvtest::ResetAllocCount();
        zvtest::LogCapture log;
        EXPECT_EQ(zorva_CheckIdentifyImageMove(), t.want) << t.list.size();
        if (t.list.size() < 3) {
            EXPECT_EQ(zvtest::AllocCount(), 0);
        }
        // Timed whether or not it compared.
        EXPECT_TRUE(log.Contains("zorvanite-lib:zorva_CheckIdentifyImageMove...total cost time = 0 ms"));
    }
    zorva_PrintFuncTime(0);
    zorva_SetGetTimeCallback(nullptr);
    zvtest::ForEachAllocFailure([&](int32_t k) {
        const int32_t r = zorva_CheckIdentifyImageMove();
        EXPECT_EQ(r, k < 0 ? 0 : -1) << k;
    });
    EXPECT_EQ(zorva_GetEnrollImageNum(), 3);  // the list is never changed
}

TEST_F(FlowTest, CaptureToTemplateTakesTheHostCaptureAndHonoursTheCapacity) {
    Init();
    const auto img = Print(2, 1);
    Place(img);
    std::vector<uint8_t> out(img.size()), buf(64 * 1024, 0xA5);
    uint32_t offset = 0;
    EXPECT_EQ(zorva_GetFpImageAndTpl(0, out.data(), &offset, buf.data(), 100), -1);  // no room
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(buf[0], 0xA5);
    EXPECT_EQ(zorva_GetFpImageAndTpl(0, nullptr, &offset, buf.data(), 100), -1);
    ASSERT_EQ(zorva_GetFpImageAndTpl(0, out.data(), &offset, buf.data(), static_cast<uint32_t>(buf.size())), 0);
    EXPECT_GT(offset, 489u);
    EXPECT_EQ(out, img);
    EXPECT_EQ(0, std::memcmp(g_fp_image_buf->g_fpImageBuf, img.data(), img.size()));  // the host's capture stays
    EXPECT_EQ(gAlgStage, 0u);
    // Gates by mode, on the host's rating.
    struct Case {
        uint8_t mode, q, a;
        int32_t want;
    } cases[] = {
        {0, 10, 100, -3}, {0, 80, 50, -4}, {1, 80, 20, -4}, {1, 80, 50, 0}, {2, 1, 1, 0}, {1, 0, 100, -5},
    };
    for (const Case& t : cases) {
        zvtest::QualityHook hook(t.q, t.a, 60);
        const uint32_t before = offset;
        EXPECT_EQ(zorva_GetFpImageAndTpl(t.mode, out.data(), &offset, buf.data(), static_cast<uint32_t>(buf.size())),
                  t.want)
            << int(t.mode) << " " << int(t.q) << " " << int(t.a);
        if (t.want != 0) {
            EXPECT_EQ(offset, before);
        }
    }
}

}  // namespace
