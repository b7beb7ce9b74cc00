// Register access frames: exact bytes, where replies carry their values and
// both result conventions, against a scripted transport; then the same
// functions against the simulated bridge.
#include <gtest/gtest.h>

#include <vector>

#include "platform/zv_sensor_sim.h"
#include "sensor/zv_host.h"
#include "sensor/zv_mcu.h"
#include "sensor/zv_regframe.h"
#include "sensor/zv_spi.h"
#include "support/sensor_sim_host.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// A transport that records every frame, answers `result` and writes
// `reply` bytes (position -> value) into read replies.
struct Script {
    Frames frames;
    int32_t result = 0;
    // Positions count from the start of the whole frame, command bytes included, so {3, 0x11}
    // answers in the fourth byte of an 08 F7 read.
    std::vector<std::pair<int, uint8_t>> reply;
};
// Global because the registered callbacks are plain functions with no context argument. SetUp
// replaces it, so no result or frame carries over between tests.
Script gScript;

int32_t ScriptWrite(const uint8_t* f, uint16_t n) {
    gScript.frames.emplace_back(f, f + n);
    return gScript.result;
}

int32_t ScriptWriteRead(uint8_t* tx, uint8_t* rx, uint16_t n) {
    EXPECT_EQ(tx, rx);  // one buffer for request and reply
    // Copied before the reply bytes go in. Request and reply share one buffer, so a later copy
    // would record the answer instead of what was sent.
    gScript.frames.emplace_back(tx, tx + n);
    // Positions beyond the frame are skipped, so one script can serve 4, 5 and 8 byte reads. The
    // reply is written even when `result` is an error, which lets the tests prove that a failed
    // read discards bytes that did arrive.
    for (const auto& r : gScript.reply)
        if (r.first < n) rx[r.first] = r.second;
    return gScript.result;
}

class RegFrames : public ::testing::Test {
protected:
    void SetUp() override {
        gScript = Script{};
        zorva_register_spi_write(&ScriptWrite);
        zorva_register_spi_write_read(&ScriptWriteRead);
    }
    void TearDown() override { zvtest::UnregisterSensorTransport(); }
};

TEST_F(RegFrames, FramesAndReplyPositions) {
    EXPECT_EQ(zorva_write_reg16(0x1234, 0xABCD), 0);
    EXPECT_EQ(zorva_write_reg8(0x3C, 0x5E), 0);
    EXPECT_EQ(zorva_mcu_mailbox_write(0x1F, 3), 0);
    EXPECT_EQ(zorva_spi_send_70(), 0);
    // The mailbox write makes two frames: a 16-bit write to 0x85C0 whose count 00 04 covers 10 EF
    // 1F 03, then an 8-bit write of 01 to A4. Addresses and values go high byte first, and the
    // second command byte is the complement of the first (05 + FA = FF).
    EXPECT_EQ(gScript.frames, (Frames{{0x05, 0xFA, 0x12, 0x34, 0x00, 0x02, 0xAB, 0xCD},
                                      {0x09, 0xF6, 0x3C, 0x5E},
                                      {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, 0x1F, 0x03},
                                      {0x09, 0xF6, 0xA4, 0x01},
                                      {0x70}}));

    gScript.frames.clear();
    // Each position holds a different value, so a reader that picks the wrong byte shows: the
    // plain 8-bit read takes byte 3, the waiting one byte 4, and the 16-bit read joins bytes 6 and
    // 7, high byte first, into 0xA55A.
    gScript.reply = {{3, 0x11}, {4, 0x22}, {6, 0xA5}, {7, 0x5A}};
    uint16_t v16 = 0;
    uint8_t v8 = 0, w8 = 0;
    EXPECT_EQ(zorva_read_reg16(0x8510, &v16), 0);
    EXPECT_EQ(v16, 0xA55A);
    EXPECT_EQ(zorva_read_reg8(0x20, &v8), 0);
    EXPECT_EQ(v8, 0x11);
    EXPECT_EQ(zorva_read_reg8_wait(0x20, &w8), 0);
    EXPECT_EQ(w8, 0x22);
    // The waiting read sends one more zero byte than the plain one, which is why its value arrives
    // one position later.
    EXPECT_EQ(gScript.frames, (Frames{{0x04, 0xFB, 0x85, 0x10, 0x00, 0x02, 0x00, 0x00},
                                      {0x08, 0xF7, 0x20, 0x00},
                                      {0x08, 0xF7, 0x20, 0x00, 0x00}}));
    EXPECT_EQ(zorva_read_reg8(0x20, nullptr), -1);
    EXPECT_EQ(zorva_read_reg16(0x20, nullptr), -1);
}

TEST_F(RegFrames, ResultConventionsOfBothSets) {
    // `first` is the answer of the plain functions, `second` that of the _ex ones, and `stored`
    // tells whether the output variable is written.
    struct Case {
        int32_t transport;
        int32_t first;
        uint8_t second;
        // The plain set passes the transport result on unchanged. The _ex set turns -7 into 252,
        // which is not its low byte (249), and turns 5 into 0. Only a transport result of exactly
        // 0 stores a value, so after the 5 the _ex read answers 0 with the output untouched.
        bool stored;
    } cases[] = {{0, 0, 0, true}, {-7, -7, 252, false}, {5, 5, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transport);
        gScript = Script{};
        gScript.result = c.transport;
        gScript.reply = {{3, 0x42}, {6, 0x12}, {7, 0x34}};
        uint8_t v8 = 0xEE;
        uint16_t v16 = 0xEEEE;
        EXPECT_EQ(zorva_write_reg8(1, 2), c.first);
        EXPECT_EQ(zorva_write_reg16(1, 2), c.first);
        EXPECT_EQ(zorva_read_reg8(1, &v8), c.first);
        EXPECT_EQ(zorva_read_reg16(1, &v16), c.first);
        EXPECT_EQ(v8, c.stored ? 0x42 : 0xEE);
        EXPECT_EQ(v16, c.stored ? 0x1234 : 0xEEEE);
        // Set back to the marker so that the _ex reads have to store the values themselves.
        v8 = 0xEE;
        v16 = 0xEEEE;
        EXPECT_EQ(zorva_write_reg8_ex(1, 2), c.second);
        EXPECT_EQ(zorva_write_reg16_ex(1, 2), c.second);
        EXPECT_EQ(zorva_read_reg8_ex(1, &v8), c.second);
        EXPECT_EQ(zorva_read_reg16_ex(1, &v16), c.second);
        EXPECT_EQ(v8, c.stored ? 0x42 : 0xEE);
        EXPECT_EQ(v16, c.stored ? 0x1234 : 0xEEEE);
        // A failed mailbox frame is not followed by the kick.
        gScript.frames.clear();
        EXPECT_EQ(zorva_mcu_mailbox_write(0x1F, 3), c.first);
        EXPECT_EQ(zorva_mcu_mailbox_write_ex(0x1F, 3), c.second);
        // Two calls of two frames each make 4. On any other result each call stops after its first
        // frame, even for 5, where the _ex form answers 0.
        EXPECT_EQ(gScript.frames.size(), c.transport == 0 ? 4u : 2u);
    }
}

TEST_F(RegFrames, MissingTransportIsAnError) {
    zvtest::UnregisterSensorTransport();
    uint8_t v8 = 0xEE;
    uint16_t v16 = 0xEEEE;
    EXPECT_EQ(zorva_write_reg8(1, 2), ZV_SENSOR_ERR_NO_TRANSPORT);
    EXPECT_EQ(zorva_read_reg8(1, &v8), ZV_SENSOR_ERR_NO_TRANSPORT);
    EXPECT_EQ(zorva_read_reg8_wait(1, &v8), ZV_SENSOR_ERR_NO_TRANSPORT);
    EXPECT_EQ(zorva_write_reg16(1, 2), ZV_SENSOR_ERR_NO_TRANSPORT);
    EXPECT_EQ(zorva_read_reg16(1, &v16), ZV_SENSOR_ERR_NO_TRANSPORT);
    EXPECT_EQ(zorva_mcu_mailbox_write(1, 2), ZV_SENSOR_ERR_NO_TRANSPORT);
    EXPECT_EQ(zorva_spi_send_70(), ZV_SENSOR_ERR_NO_TRANSPORT);
    EXPECT_EQ(zorva_read_reg8_ex(1, &v8), ZV_SPI_EX_FAIL);
    EXPECT_EQ(zorva_mcu_mailbox_write_ex(1, 2), ZV_SPI_EX_FAIL);
    EXPECT_EQ(v8, 0xEE);
    EXPECT_EQ(v16, 0xEEEE);
}

// The mailbox chips' ready pattern: only A5 5A in reply bytes 6 and 7 of the
// 0x8510 status read counts as ready.
TEST_F(RegFrames, MailboxReadyNeedsBothPatternBytes) {
    ASSERT_NE(zorva_create_spi_instance(), nullptr);
    // A new record already starts as chip 2; setting it here keeps the test independent of that
    // default.
    zorva_set_icinfo(2);
    struct Case {
        uint8_t b6, b7;
        int32_t transport, busy;
    } cases[] = {{0xA5, 0x5A, 0, 0}, {0xA5, 0x00, 0, 1}, {0x00, 0x5A, 0, 1}, {0x5A, 0xA5, 0, 1}, {0xA5, 0x5A, -3, 1}};
    for (const auto& c : cases) {
        gScript.frames.clear();
        gScript.reply = {{6, c.b6}, {7, c.b7}};
        gScript.result = c.transport;
        EXPECT_EQ(zorva_fp_sensor_get_mcu_busy(), c.busy) << int(c.b6) << " " << int(c.b7) << " " << c.transport;
        // One query is one status read, with no polling inside. The assertion also guards the
        // index below.
        ASSERT_EQ(gScript.frames.size(), 1u);
        EXPECT_EQ(gScript.frames[0], (std::vector<uint8_t>{0x04, 0xFB, 0x85, 0x10, 0x00, 0x00, 0x00, 0x00}));
    }
    zorva_destroy_spi_instance();
}

TEST(RegFramesSim, BridgeRegistersRoundTripThroughTheSimulatedChip) {
    ZvSimReset(2);
    zvtest::RegisterSimulatedSensor();
    EXPECT_EQ(zorva_write_reg16(0x1234, 0xABCD), 0);
    // Looks into the simulator directly, so a write and a read that share the same mistake cannot
    // agree with each other and pass.
    EXPECT_EQ(ZvSimBridgeReg16(0x1234), 0xABCD);
    uint16_t v16 = 0;
    EXPECT_EQ(zorva_read_reg16(0x1234, &v16), 0);
    EXPECT_EQ(v16, 0xABCD);
    EXPECT_EQ(zorva_write_reg8(0x3C, 0x5E), 0);
    uint8_t v8 = 0, w8 = 0;
    EXPECT_EQ(zorva_read_reg8(0x3C, &v8), 0);
    EXPECT_EQ(zorva_read_reg8_wait(0x3C, &w8), 0);
    EXPECT_EQ(v8, 0x5E);
    EXPECT_EQ(w8, 0x5E);
    EXPECT_EQ(zorva_mcu_mailbox_write(0x1F, 3), 0);
    EXPECT_EQ(ZvSimMcuReg(0x1F), 3);  // the kick handed the message to the MCU
    EXPECT_EQ(zorva_spi_send_70(), 0);
    // Counted before the fault is switched on, so it covers just the regular traffic above.
    EXPECT_EQ(ZvSimBadFrames(), 0u);
    // The chip refuses a frame it does not know; the error passes through.
    ZvSimSetFault(ZV_SIM_FAULT_SILENT);
    EXPECT_EQ(zorva_read_reg8_ex(0x3C, &v8), ZV_SPI_EX_FAIL);
    zvtest::UnregisterSensorTransport();
}

}  // namespace
