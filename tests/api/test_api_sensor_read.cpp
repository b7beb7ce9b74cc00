// The API's sensor entries through the public header, on the simulated chip:
// the slide dispatch and the read by purpose, finger status by chip family,
// the third frame buffer's copy-out and the reserved entries.
#include <gtest/gtest.h>

#include <vector>

#include "api/zorva_api.h"
#include "api_fixture.h"
#include "platform/zv_sensor_sim.h"
#include "sensor/zv_image_save.h"

namespace {

class ApiSensorRead : public zvtest::ApiTest {
protected:
    void TearDown() override {
        Register(false);
        zvtest::ApiTest::TearDown();
    }
    static void Register(bool on) {
        const ZvSimCallbackSet s = ZvSimCallbacks();
        zorva_SetReadImageBaseCallback(on ? s.ReadImageBase : nullptr);
        zorva_SetImageReadStartCallback(on ? s.ImageReadStart : nullptr);
        zorva_SetReadImageCallback(on ? s.ReadImage : nullptr);
        zorva_SetSpiWriteCallback(on ? s.SpiWrite : nullptr);
        zorva_SetSpiWriteReadCallback(on ? s.SpiWriteRead : nullptr);
        zorva_SetImageReadEndCallback(on ? s.ImageReadEnd : nullptr);
        zorva_SetMcuBusyCallback(on ? s.McuBusy : nullptr);
        zorva_SetDelayCallback(on ? s.Delay : nullptr);
        zorva_SetReadPrepareCallback(on ? s.ReadPrepare : nullptr);
    }
    static void UseChip(uint8_t chip, uint8_t cols = 32, uint8_t rows = 24) {
        ZvSimReset(chip);
        zorva_IcInfoSwitch(chip);
        zorva_SetFpSensorColsRows(cols, rows);
        Register(true);
    }
};

std::vector<uint8_t> Spread(int d) {
    std::vector<uint8_t> f(32 * 24, 128);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) f[(4 + r) * 32 + 8 + c] = (uint8_t)((r + c) % 2 ? 128 + d : 128 - d);
    return f;
}

// Chips with a slide loop run it (frames into the saved-image list); the
// others, chips 11 and 12 among them, read one image and save nothing.
TEST_F(ApiSensorRead, SlideDispatchAndReadByPurpose) {
    struct Case {
        uint8_t chip;
        bool loop;
    };
    const Case cases[] = {{6, true}, {8, true}, {9, true}, {10, true}, {11, false}, {12, false}};
    std::vector<uint8_t> burst = Spread(20);
    const auto second = Spread(30);
    burst.insert(burst.end(), second.begin(), second.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "chip " << (int)c.chip);
        UseChip(c.chip);
        zorva_DestroyImage();
        zorva_InitStandardDeviationThr(225);
        ZvSimLoadBurst8(burst.data(), 32, 24, 2, ZV_SIM_AFTER_BLANK);
        ZvSimSetImageRequest(32 * 24);
        std::vector<uint8_t> buf(32 * 24);
        uint8_t n = 0;
        EXPECT_EQ(zorva_ReadImageByPurpose_checked(2, buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(zorva_GetSensorImageNum(&n), c.loop ? 5 : 0);  // two frames, three blank
        EXPECT_EQ(ZvSimReadIndexes().size(), c.loop ? 5u : 1u);
        EXPECT_EQ(zorva_ReadImageByPurpose_checked(3, buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(zorva_ReadImageByPurpose_checked(1, buf.data(), (uint32_t)buf.size()), 0);
        EXPECT_EQ(zorva_ReadImageByPurpose_checked(4, buf.data(), (uint32_t)buf.size()), 0);
        // The verify read takes the rescan count (3); purposes 1 and 4 read nothing.
        EXPECT_EQ(ZvSimReadIndexes().size(), c.loop ? 8u : 2u);
        EXPECT_EQ(zorva_ReadImageByPurpose(2, nullptr), 255);
        EXPECT_EQ(zorva_ReadImageByPurpose_checked(2, nullptr, 32 * 24), 255);
    }
    // A failing read travels as its low byte: -1 reads as 255.
    UseChip(9);
    zorva_SetReadImageCallback(nullptr);
    std::vector<uint8_t> buf(32 * 24);
    EXPECT_EQ(zorva_ReadImageByPurpose_checked(3, buf.data(), (uint32_t)buf.size()), 255);
}

TEST_F(ApiSensorRead, ChipsWithoutALoopReadOneImage) {
    UseChip(1, 40, 30);
    std::vector<uint8_t> capture(1200);
    for (size_t i = 0; i < capture.size(); ++i) capture[i] = (uint8_t)(i * 13);
    ZvSimLoadImage8(capture.data(), 40, 30);
    zorva_SetTransferBytesMax(500);
    std::vector<uint8_t> buf(1200);
    EXPECT_EQ(zorva_SlideEnrollReadImage_checked(buf.data(), (uint32_t)buf.size()), 0);
    EXPECT_EQ(buf, capture);
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(zorva_SlideVerifyReadImage_checked(buf.data(), (uint32_t)buf.size()), 0);
    EXPECT_EQ(buf, capture);
}

// The ZW4140 at its 56 x 56 setting reads its whole 64 x 80 frame into the
// slide reads' buffer (two bytes a pixel in 16-bit and 10-bit modes, one in
// any other): the size query names it, and the checked forms refuse a buffer
// of the 3,136-byte image before the chip hears a start.
TEST_F(ApiSensorRead, Zw4140At56x56SlideReadsUseTheWholeFrame) {
    UseChip(4, 56, 56);
    struct Case {
        uint8_t imagebit;
        uint32_t bytes;
    };
    for (const Case c : {Case{1, 5120}, Case{0, 10240}, Case{2, 10240}, Case{3, 5120}}) {
        zorva_SetImageBit(c.imagebit);
        ZvSimReset(4);
        EXPECT_EQ(zorva_fp_sensor_read_image_size(), c.bytes);
        std::vector<uint8_t> image(56 * 56, 0x5A);
        const uint32_t cap = (uint32_t)image.size();
        EXPECT_EQ(zorva_SlideEnrollReadImage_checked(image.data(), cap), -1);
        EXPECT_EQ(zorva_SlideVerifyReadImage_checked(image.data(), cap), -1);
        EXPECT_EQ(zorva_ReadImageByPurpose_checked(2, image.data(), cap), 255);
        EXPECT_EQ(zorva_fp_sensor_read_image_checked(image.data(), cap), -1);
        EXPECT_EQ(ZvSimReadStarts(), 0u);
        EXPECT_EQ(ZvSimFramesServed(), 0u);
        EXPECT_EQ(image, std::vector<uint8_t>(56 * 56, 0x5A));
        // A buffer of the size answered is taken: the loop runs its bracket.
        std::vector<uint8_t> frame(zorva_fp_sensor_read_image_size());
        zorva_SlideVerifyReadImage_checked(frame.data(), (uint32_t)frame.size());
        EXPECT_EQ(ZvSimReadStarts(), 1u);
        EXPECT_EQ(ZvSimReadEnds(), 1u);
    }
}

// Finger on, off and busy as each family reports them; chips without an
// MCU answer 0; without callbacks the direct chips' busy check fails.
TEST_F(ApiSensorRead, FingerStatusFollowsTheChip) {
    for (uint8_t chip : {1, 2, 7}) {
        SCOPED_TRACE(::testing::Message() << "chip " << (int)chip);
        UseChip(chip);
        ZvSimSetFingerSchedule(1, 2);  // off, on, on, off
        std::vector<int32_t> seen;
        for (int i = 0; i < 4; ++i) seen.push_back(zorva_GetFingerStutasFlag());
        EXPECT_EQ(seen, (std::vector<int32_t>{1, 0, 0, 1}));
        ZvSimSetBusyPolls(1);
        EXPECT_EQ(zorva_GetFingerStutasFlag(), 2);
        ZvSimSetFinger(true);
        EXPECT_EQ(zorva_GetFingerStutasFlag(), 0);
        Register(false);
        EXPECT_EQ(zorva_GetFingerStutasFlag(), 2);  // no busy answer without the transport
    }
    for (uint8_t chip : {4, 5, 6, 8, 9, 10, 11, 12}) {
        UseChip(chip);
        EXPECT_EQ(zorva_GetFingerStutasFlag(), 0) << (int)chip;
        Register(false);
        EXPECT_EQ(zorva_GetFingerStutasFlag(), 0) << (int)chip;
    }
}

TEST_F(ApiSensorRead, ExtraBufferCopyOutAndReservedEntries) {
    std::vector<uint8_t> out(25601, 0xEE);
    EXPECT_EQ(zorva_GetSpiExtraBuffer(nullptr, 4), -1);
    EXPECT_EQ(zorva_GetSpiExtraBuffer(out.data(), 0), 0);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(zorva_GetSpiExtraBuffer(out.data(), 25600), 0);
    EXPECT_EQ(out[25599], 0);
    EXPECT_EQ(out[25600], 0xEE);
    EXPECT_EQ(zorva_GetSpiExtraBuffer(out.data(), 25601), -1);
    int32_t (*const reserved[])(void) = {zorva_ReservedEntryC, zorva_ReservedEntryD, zorva_ReservedEntryF,
                                         zorva_ReservedEntryG, zorva_ReservedEntryH, zorva_ReservedEntryI,
                                         zorva_ReservedEntryJ, zorva_ReservedEntryK, zorva_ReservedEntryL};
    for (auto fn : reserved) EXPECT_EQ(fn(), 0);
    zorva_ReservedEntryE();
}

}  // namespace
