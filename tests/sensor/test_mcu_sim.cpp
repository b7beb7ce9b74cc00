// MCU commands and finger detection against the simulated sensor: every
// command on every chip index, missing transport, a chip that answers
// garbage or nothing, and detection with and without a finger.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/zv_sensor_sim.h"
#include "sensor/zv_host.h"
#include "sensor/zv_mcu.h"
#include "sensor/zv_spi.h"
#include "support/sensor_sim_host.h"

namespace {

// Runs the MCU commands and finger detection against a simulated chip and checks return values,
// register contents and the frames sent. Except where the transport is deliberately absent,
// UseChip comes first: it resets the simulator, sets the chip index and registers the transport,
// and registers, finger and faults are set after it. Chips fall into classes that answer
// differently: 1 and 7 with direct register frames, 2 and 3 through a mailbox, the rest of 1 to 12
// without an MCU, and 0 and 13 as invalid indexes. A command table covers the classes; the later
// tests add exact bytes, failures and detection.
constexpr int kNone = -1000;  // no register effect expected

class SimChipTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(zorva_create_spi_instance(), nullptr); }
    void TearDown() override {
        zvtest::UnregisterSensorTransport();
        zorva_destroy_spi_resource();
    }
    // A fresh simulated chip of index `chip`, registered as the transport.
    static void UseChip(uint8_t chip) {
        ZvSimReset(chip);
        zorva_set_icinfo(chip);
        zorva_set_imagebit(1);
        zvtest::RegisterSimulatedSensor();
    }
};

bool HasMcu(uint8_t chip) { return chip == 1 || chip == 2 || chip == 3 || chip == 7; }
bool Valid(uint8_t chip) { return chip >= 1 && chip <= 12; }

// One command: its call, the register it writes (or kNone) and its value,
// register presets for reads, and the answer per chip class.
struct Row {
    std::string name;
    std::function<int32_t()> call;
    int reg;
    int value;
    std::vector<std::pair<uint8_t, uint8_t>> presets;
    // Expected answers by class: mailbox means chips 2 and 3, noMcu means 4 to 6 and 8 to 12,
    // invalid means an index outside 1 to 12.
    int32_t chip1, chip7, mailbox, noMcu, invalid;
    std::vector<std::pair<uint8_t, int32_t>> overrides;  // chip -> answer
    bool fingerOn = false;

    // Overrides are looked up before the classes: finger_detect_start has noMcu 0, but chip 9
    // finds its override and expects -1.
    int32_t Expected(uint8_t chip) const {
        for (const auto& o : overrides)
            if (o.first == chip) return o.second;
        if (chip == 1) return chip1;
        if (chip == 7) return chip7;
        if (chip == 2 || chip == 3) return mailbox;
        return Valid(chip) ? noMcu : invalid;
    }
};

// The last two initial rows must stay get_finger_state and then query_finger_state, since the
// finger variants are copied from them by position. Presets give reads a value to return; for
// writes they make the change visible, as when mcu_cmd_90 off must turn 0x55 into 0x00.
std::vector<Row> CommandTable() {
    // Brings whatever a command returns to int32_t. The widening keeps the value, so an error held
    // in a uint8_t shows as 255 and a signed one as -1, which is why the table has both.
    auto i32 = [](auto f) { return std::function<int32_t()>([f] { return (int32_t)f(); }); };
    std::vector<Row> t = {
        {"mcu_cmd_6b", i32(zorva_fp_sensor_mcu_cmd_6b), 0x00, 0x6B, {}, 0, 0, 0, 0, -1, {}},
        {"mcu_cmd_6e", i32(zorva_fp_sensor_mcu_cmd_6e), 0x00, 0x6E, {}, 0, -1, 0, 0, -1, {}},
        {"mcu_cmd_6c", i32(zorva_fp_sensor_mcu_cmd_6c), 0x00, 0x6C, {}, 0, 0, 0, 0, -1, {}},
        {"finger_detect_start", i32(zorva_fp_sensor_finger_detect_start), 0x1E, 1, {}, 0, 0, 0, 0, -1,
         {{9, -1}, {10, -1}}},
        {"write_state_check_mode", i32([] { return zorva_fp_sensor_write_state_check_mode(3); }), 0x1F, 3, {}, 0,
         0, 0, 0, 255, {}},
        {"set_imagebit_8bit", i32(zorva_fp_sensor_set_imagebit_8bit), 0x01, 1, {{0x01, 0}}, 0, 0, 0, 0, -1, {}},
        {"set_imagebit_16bit", i32(zorva_fp_sensor_set_imagebit_16bit), 0x01, 0, {}, 0, 0, 0, 0, -1, {}},
        {"set_imagebit_10bit", i32(zorva_fp_sensor_set_imagebit_10bit), 0x01, 2, {}, -1, 0, -1, -1, -1, {}},
        {"set_imagebit_zw4140", i32(zorva_fp_sensor_set_imagebit_zw4140), kNone, 0, {}, -1, -1, -1, -1, -1,
         {{4, 0}}},
        {"write_interrupt_mode", i32([] { return zorva_fp_sensor_write_interrupt_mode(5); }), 0x40, 5, {}, 0, -1, 0,
         0, -1, {}},
        {"set_agc_fix_switch", i32([] { return zorva_fp_sensor_set_agc_fix_switch(1); }), 0x02, 1, {}, -1, 0, -1,
         -1, -1, {}},
        {"set_detect_mode_6", i32(zorva_fp_sensor_set_detect_mode_6), 0x1E, 6, {}, -1, 0, -1, -1, -1, {}},
        {"mcu_cmd_90 on", i32([] { return zorva_fp_sensor_mcu_cmd_90(1); }), 0x00, 0x90, {}, -1, 0, -1, -1, -1, {}},
        {"mcu_cmd_90 off", i32([] { return zorva_fp_sensor_mcu_cmd_90(0); }), 0x00, 0x00, {{0x00, 0x55}}, -1, 0,
         -1, -1, -1, {}},
        {"mcu_cmd_73", i32(zorva_fp_sensor_mcu_cmd_73), 0x00, 0x73, {}, 255, 0, 255, 255, 255, {}},
        {"send_70", i32(zorva_fp_sensor_send_70), kNone, 0, {}, 255, 0, 255, 255, 255, {}},
        {"fix_mode_set_value", i32([] { return zorva_fp_sensor_fix_mode_set_value(1, 2, 3, 4, 0x1234, 0x5678); }),
         0x0A, 0x78, {}, -1, 0, -1, -1, -1, {}},
        {"set_mcu_state_check_mode", i32([] { return zorva_fp_sensor_set_mcu_state_check_mode(2); }), 0x1F, 2, {},
         0, 0, 0, 0, 255, {}},
        {"SetImageBit 0", i32([] { return SetImageBit(0); }), 0x01, 0, {}, 0, 0, 0, 0, -1, {}},
        {"SetMcuInterrupMode", i32([] { return zorva_fp_SetMcuInterrupMode(3); }), 0x40, 3, {}, 0, -1, 0, 0, -1,
         {}},
        // Reads: presets give the register values the answer must carry.
        {"read_state_check_mode", i32(zorva_fp_sensor_read_state_check_mode), kNone, 0, {{0x1F, 7}}, 7, 7, 7, 0,
         255, {}},
        {"get_mcu_state_check_mode", i32(zorva_fp_sensor_get_mcu_state_check_mode), kNone, 0, {{0x1F, 7}}, 7, 7, 7,
         0, 255, {}},
        {"read_imagebit", i32(zorva_fp_sensor_read_imagebit), kNone, 0, {{0x01, 2}}, 2, 2, 2, 0, -1, {}},
        {"get_imagebit", i32(zorva_fp_sensor_get_imagebit), kNone, 0, {{0x01, 2}}, 2, 2, 2, 0, 255, {}},
        {"GetInterruptMode", i32(zorva_fp_GetInterruptMode), kNone, 0, {{0x40, 9}}, 9, 255, 9, 0, 255, {}},
        {"get_wake_state", i32(zorva_fp_sensor_get_wake_state), kNone, 0, {{0x3D, 8}}, -1, 8, -1, -1, -1, {}},
        {"get_FW_Workstate", i32(zorva_fp_sensor_get_FW_Workstate), kNone, 0, {{0x00, 0x21}}, -1, 0x21, -1, -1, -1,
         {}},
        {"get_Block_Num", i32(zorva_fp_sensor_get_Block_Num), kNone, 0, {{0x3F, 4}}, 255, 4, 255, 255, 255, {}},
        {"Set_Force_Wake_EN", i32([] { return zorva_fp_sensor_Set_Force_Wake_EN(1); }), 0x46, 1, {}, 255, 1, 255,
         255, 255, {}},
        {"get_mcu_busy", i32(zorva_fp_sensor_get_mcu_busy), kNone, 0, {}, 0, 0, 0, 0, -1, {}},
        {"get_finger_state no finger", i32(zorva_fp_sensor_get_finger_state), kNone, 0, {}, 0, 0, 1, 0, -1, {}},
        {"query_finger_state no finger", i32(zorva_fp_sensor_query_finger_state), kNone, 0, {}, 0, -1, 0, 0, -1,
         {}},
    };
    // A copy, not a reference, because push_back may reallocate the vector. While the table ends
    // with get and query, this index is get; once one row is pushed, the same expression below
    // yields query.
    Row on = t[t.size() - 2];
    on.name = "get_finger_state finger";
    on.chip1 = on.chip7 = 1;
    // Chips 2 and 3 answer this call the other way round: 1 without a finger, 0 with one.
    // query_finger_state is not inverted there and gives 1 for a finger.
    on.mailbox = 0;
    on.fingerOn = true;
    t.push_back(on);
    Row q = t[t.size() - 2];
    q.name = "query_finger_state finger";
    q.chip1 = q.mailbox = 1;
    q.fingerOn = true;
    t.push_back(q);
    return t;
}

TEST_F(SimChipTest, EveryCommandOnEveryChipIndex) {
    for (const Row& row : CommandTable()) {
        for (int c = 0; c <= 13; ++c) {
            const uint8_t chip = (uint8_t)c;
            UseChip(chip);
            for (const auto& p : row.presets) ZvSimSetMcuReg(p.first, p.second);
            ZvSimSetFinger(row.fingerOn);
            ZvSimClearFrames();
            const int32_t got = row.call();
            SCOPED_TRACE(row.name + " chip " + std::to_string(c));
            EXPECT_EQ(got, row.Expected(chip));
            EXPECT_EQ(ZvSimBadFrames(), 0u);  // every frame sent was understood
            if (row.reg != kNone && got == 0 && HasMcu(chip)) {
                EXPECT_EQ(ZvSimMcuReg((uint8_t)row.reg), row.value);
            }
            // A refusal must come before anything is sent. Chips that answer 0 are left out
            // because they may send: chip 4 sends 11 EE 01 00 00 for SetImageBit.
            if (!HasMcu(chip) && row.Expected(chip) != 0) {
                EXPECT_TRUE(ZvSimFrames().empty());
            }
        }
    }
}

TEST_F(SimChipTest, CommandsSendTheirFramesByteForByte) {
    using F = std::vector<std::vector<uint8_t>>;
    UseChip(7);
    ZvSimClearFrames();
    zorva_fp_sensor_mcu_cmd_90(0);
    zorva_fp_sensor_send_70();
    zorva_fp_sensor_get_wake_state();
    // In the register frames the second byte is the complement of the first, 0x11 with 0xEE and
    // 0x10 with 0xEF, and the register follows: 0x3D is the one get_wake_state reads. The frame of
    // send_70 carries no such pair.
    EXPECT_EQ(ZvSimFrames(), (F{{0x11, 0xEE, 0x00, 0x00, 0x00},
                                {0x70, 0x00, 0x00, 0x00, 0x00},
                                {0x10, 0xEF, 0x3D, 0x00, 0x00, 0x00}}));

    UseChip(1);
    ZvSimClearFrames();
    zorva_fp_sensor_mcu_cmd_6b();
    zorva_fp_sensor_query_finger_state();
    EXPECT_EQ(ZvSimFrames(), (F{{0x11, 0xEE, 0x00, 0x6B, 0x00, 0x00}, {0x10, 0xEF, 0x1D, 0x01, 0x00}}));

    UseChip(2);
    ZvSimSetFinger(true);
    ZvSimClearFrames();
    EXPECT_EQ(zorva_fp_sensor_write_state_check_mode(3), 0);
    EXPECT_EQ(zorva_fp_sensor_query_finger_state(), 1);
    EXPECT_EQ(ZvSimDelayTotal(), 1000u);
    // Mailbox chips wrap the register command in a 05 FA frame, followed by 09 F6 A4 01. The inner
    // codes are the reverse of chip 1's: here 10 EF writes (register 0x1F, value 3) and 11 EE
    // reads (register 0x1D). The read then fetches its answer with the closing 04 FB frame.
    EXPECT_EQ(ZvSimFrames(), (F{{0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, 0x1F, 0x03},
                                {0x09, 0xF6, 0xA4, 0x01},
                                {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x11, 0xEE, 0x1D, 0x01},
                                {0x09, 0xF6, 0xA4, 0x01},
                                {0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x11}}));

    // SetImageBit(2): chip 4 sends 11 EE 01 00 00; chip 2 sends nothing but records 2.
    UseChip(4);
    ZvSimClearFrames();
    EXPECT_EQ(SetImageBit(2), 0);
    EXPECT_EQ(ZvSimFrames(), (F{{0x11, 0xEE, 0x01, 0x00, 0x00}}));
    UseChip(2);
    ZvSimClearFrames();
    EXPECT_EQ(SetImageBit(2), 0);
    EXPECT_EQ(zvSpiObj->imagebit, 2);
    const size_t statusOnly = ZvSimFrames().size();
    EXPECT_EQ(statusOnly, 1u);  // the busy check's status read
    EXPECT_EQ(SetImageBit(3), 0);
    EXPECT_EQ(zvSpiObj->imagebit, 3);
    EXPECT_EQ(ZvSimFrames().size(), statusOnly + 1);
}

TEST_F(SimChipTest, WbCsvBlockAndAgcValues) {
    UseChip(7);
    for (int i = 0; i < 10; ++i) ZvSimSetMcuReg((uint8_t)(3 + i), (uint8_t)(10 + i));
    uint8_t values[10] = {};
    EXPECT_EQ(zorva_fp_sensor_read_wb_csv_info(values), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(values[i], 10 + i);
    EXPECT_EQ(zorva_fp_sensor_read_wb_csv_info(nullptr), -1);
    UseChip(1);
    EXPECT_EQ(zorva_fp_sensor_read_wb_csv_info(values), -1);

    UseChip(7);
    // The two 16-bit arguments are stored high byte first: 0x1234 puts 0x12 in register 7 and 0x34
    // in register 8, and 0x5678 ends with 0x78 in register 0x0A.
    EXPECT_EQ(zorva_fp_sensor_fix_mode_set_value(1, 2, 3, 4, 0x1234, 0x5678), 0);
    const uint8_t expect[8] = {1, 2, 3, 4, 0x12, 0x34, 0x56, 0x78};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ZvSimMcuReg((uint8_t)(3 + i)), expect[i]);
    ZvSimClearFrames();
    zorva_fp_sensor_dump_agc_values();
    EXPECT_EQ(ZvSimFrames().size(), 8u);
    EXPECT_EQ(ZvSimBadFrames(), 0u);
}

TEST_F(SimChipTest, InterruptModeIsRecordedOnEveryChip) {
    // Chips 7, 0 and 13 answer this command with an error in the table above, yet the mode is
    // recorded for them too, so the record does not prove that the chip took it.
    for (uint8_t chip : {1, 2, 4, 7, 0, 13}) {
        UseChip(chip);
        zorva_fp_SetMcuInterrupMode(3);
        EXPECT_EQ(zvSpiObj->interruptMode, 3) << int(chip);
    }
}

// --- missing transport -------------------------------------------------------

TEST_F(SimChipTest, NoTransportRegisteredSendsNothingAndAnswersErrors) {
    // The busy answer differs by class when nothing can be sent: mailbox chips count a failed
    // status read as busy (1), chips 1 and 7 report -1, and chip 9 needs no transport and answers
    // 0.
    struct Case {
        uint8_t chip;
        int32_t busy, setImageBit, cmd6b, fingerState, query;
        uint8_t detect;
    } cases[] = {
        {1, -1, -1, ZV_SENSOR_ERR_NO_TRANSPORT, ZV_SENSOR_ERR_NO_TRANSPORT, ZV_SENSOR_ERR_NO_TRANSPORT, 2},
        {7, -1, -1, ZV_SENSOR_ERR_NO_TRANSPORT, ZV_SENSOR_ERR_NO_TRANSPORT, -1, 2},
        {2, 1, -1, ZV_SENSOR_ERR_NO_TRANSPORT, ZV_SENSOR_ERR_NO_TRANSPORT, ZV_SENSOR_ERR_NO_TRANSPORT, 2},
        {3, 1, -1, ZV_SENSOR_ERR_NO_TRANSPORT, ZV_SENSOR_ERR_NO_TRANSPORT, ZV_SENSOR_ERR_NO_TRANSPORT, 2},
        {9, 0, 0, 0, 0, 0, 0},
        {0, -1, -1, -1, -1, -1, 0},
    };
    zvtest::UnregisterSensorTransport();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.chip));
        zorva_set_icinfo(c.chip);
        // 7 is a marker different from the 1 requested below, so a failed SetImageBit that still
        // overwrote the record would be caught.
        zorva_set_imagebit(7);
        EXPECT_EQ(zorva_fp_sensor_get_mcu_busy(), c.busy);
        EXPECT_EQ(SetImageBit(1), c.setImageBit);
        EXPECT_EQ(zvSpiObj->imagebit, c.setImageBit == 0 ? 1 : 7);
        EXPECT_EQ(zorva_fp_sensor_mcu_cmd_6b(), c.cmd6b);
        EXPECT_EQ(zorva_fp_sensor_get_finger_state(), c.fingerState);
        EXPECT_EQ(zorva_fp_sensor_query_finger_state(), c.query);
        EXPECT_EQ(zorva_fp_sensor_finger_detect(), c.detect);
        EXPECT_EQ(zorva_fp_sensor_set_mcu_state_check_mode(1), HasMcu(c.chip) || !Valid(c.chip) ? 255 : 0);
    }
    zorva_set_icinfo(7);
    uint8_t values[10];
    EXPECT_EQ(zorva_fp_sensor_read_wb_csv_info(values), ZV_SENSOR_ERR_NO_TRANSPORT);
    EXPECT_EQ(zorva_fp_sensor_get_Block_Num(), 255);
    EXPECT_EQ(zorva_fp_sensor_mcu_cmd_73(), 255);
}

// --- garbage and silence --------------------------------------------------

TEST_F(SimChipTest, SilentChipGivesErrorsNotValues) {
    for (uint8_t chip : {1, 2, 7}) {
        SCOPED_TRACE(int(chip));
        UseChip(chip);
        ZvSimSetFault(ZV_SIM_FAULT_SILENT);
        // Calls that answer with a value turn a failed read into 255, while mcu_cmd_6b passes the
        // transport's own error code through.
        EXPECT_EQ(zorva_fp_sensor_read_state_check_mode(), 255);
        EXPECT_EQ(zorva_fp_sensor_get_finger_state(), 255);
        EXPECT_EQ(zorva_fp_sensor_mcu_cmd_6b(), ZV_SIM_ERR_SILENT);
        EXPECT_EQ(zorva_fp_GetInterruptMode(), 255);
        // Chip 7 is left out because this call answers -1 there even when the transport works.
        if (chip != 7) {
            EXPECT_EQ(zorva_fp_sensor_query_finger_state(), 255);
        }
        if (chip == 2) {
            EXPECT_EQ(zorva_fp_sensor_get_mcu_busy(), 1);
        }
        EXPECT_EQ(zorva_fp_sensor_factory_finger_detect(), ZV_FINGER_MCU_BUSY);
    }
    UseChip(7);
    ZvSimSetFault(ZV_SIM_FAULT_SILENT);
    uint8_t values[10] = {};
    EXPECT_EQ(zorva_fp_sensor_read_wb_csv_info(values), ZV_SIM_ERR_SILENT);
    EXPECT_EQ(zorva_fp_sensor_finger_detect(), ZV_FINGER_MCU_BUSY);
}

TEST_F(SimChipTest, GarbageAnswersNeverPassForAReadyOrPresentChip) {
    for (uint8_t chip : {1, 2, 3, 7}) {
        UseChip(chip);
        ZvSimSetFinger(true);
        ZvSimSetFault(ZV_SIM_FAULT_GARBAGE);
        // Garbage may happen to spell a valid state, so the result is only bounded, and the calls
        // are repeated to meet different answers. The bad-frame count staying 0 shows that bad
        // input does not corrupt what is sent next.
        for (int i = 0; i < 50; ++i) {
            const uint8_t d = zorva_fp_sensor_finger_detect();
            EXPECT_LE(d, 3) << int(chip);
            const uint8_t f = zorva_fp_sensor_factory_finger_detect();
            EXPECT_LE(f, 2) << int(chip);
        }
        EXPECT_EQ(ZvSimBadFrames(), 0u);
    }
    // Two garbage bytes rarely make A5 5A: the mailbox busy check counts
    // anything else as busy.
    UseChip(2);
    ZvSimSetFault(ZV_SIM_FAULT_GARBAGE);
    int ready = 0;
    // Adds 1 for each check that reports ready. With evenly spread bytes a match has odds of 1 in
    // 65536, so 200 tries should give none, and the limit of 3 leaves room for chance.
    for (int i = 0; i < 200; ++i) ready += zorva_fp_sensor_get_mcu_busy() == 0;
    EXPECT_LT(ready, 3);
}

TEST_F(SimChipTest, StuckBusyDetectionGivesUpAfterBoundedPolls) {
    for (uint8_t chip : {1, 2, 3}) {
        SCOPED_TRACE(int(chip));
        UseChip(chip);
        ZvSimSetFinger(true);
        // Ready for the first check only: the detection starts, then never ends.
        ZvSimSetDetectBusyPolls(1000);
        const uint32_t polls0 = ZvSimBusyQueries();
        EXPECT_EQ(zorva_fp_sensor_finger_detect(), ZV_FINGER_MCU_BUSY);
        EXPECT_EQ(ZvSimBusyQueries() - polls0, 1u + ZV_FINGER_DETECT_POLLS);
        // The waits add up as 1000 and 5000 once, then 1000 for each poll; a limit of 10 polls
        // would make 16000.
        EXPECT_EQ(ZvSimDelayTotal(), 1000u + 5000u + 1000u * ZV_FINGER_DETECT_POLLS);

        // The reset also zeroes the query counter, so the check below can expect exactly 1 without
        // a baseline.
        ZvSimReset(chip);
        ZvSimSetFault(ZV_SIM_FAULT_STUCK_BUSY);
        EXPECT_EQ(zorva_fp_sensor_finger_detect(), ZV_FINGER_MCU_BUSY);
        EXPECT_EQ(ZvSimBusyQueries(), 1u);  // busy at the start: no detection sent
        EXPECT_EQ(zorva_fp_sensor_factory_finger_detect(), ZV_FINGER_MCU_BUSY);
        EXPECT_EQ(SetImageBit(1), -1);
        EXPECT_EQ(zorva_fp_sensor_get_imagebit(), 255);
        EXPECT_EQ(zorva_fp_sensor_get_mcu_state_check_mode(), 255);
    }
}

// --- finger detection ----------------------------------------------------

TEST_F(SimChipTest, FingerDetectionWithAndWithoutFinger) {
    for (int c = 0; c <= 13; ++c) {
        const uint8_t chip = (uint8_t)c;
        for (bool finger : {false, true}) {
            SCOPED_TRACE(std::to_string(c) + (finger ? " finger" : " no finger"));
            UseChip(chip);
            ZvSimSetFinger(finger);
            ZvSimSetDetectBusyPolls(3);  // the detection takes a few polls
            // Chips without an MCU and invalid indexes answer 0 here whether or not a finger is
            // set.
            const uint8_t expectDetect = HasMcu(chip) ? (finger ? ZV_FINGER_ON : ZV_FINGER_OFF) : 0;
            EXPECT_EQ(zorva_fp_sensor_finger_detect(), expectDetect);
            if (chip == 1 || chip == 2 || chip == 3) {
                EXPECT_EQ(ZvSimMcuReg(0x1E), 1);  // detection started
            }

            UseChip(chip);
            ZvSimSetFinger(finger);
            uint8_t expectFactory = finger ? ZV_FINGER_ON : ZV_FINGER_OFF;
            // The finger setting has no effect on these chips: valid ones without an MCU report a
            // finger, invalid ones busy.
            if (Valid(chip) && !HasMcu(chip)) expectFactory = ZV_FINGER_ON;
            if (!Valid(chip)) expectFactory = ZV_FINGER_MCU_BUSY;
            EXPECT_EQ(zorva_fp_sensor_factory_finger_detect(), expectFactory);
            if (chip == 1 || chip == 2 || chip == 3) {
                // 0x6E is the value mcu_cmd_6e writes to register 0x00. Chip 7 is left out, as
                // that command answers -1 there.
                EXPECT_EQ(ZvSimMcuReg(0x00), 0x6E);
            }
            EXPECT_EQ(ZvSimBadFrames(), 0u);
        }
    }
    UseChip(7);
    // Register 0x3D is what get_wake_state reads. The value 8 there wins over the finger that is
    // set, so detection ends after one read.
    ZvSimSetMcuReg(0x3D, 8);
    ZvSimSetFinger(true);
    ZvSimClearFrames();
    EXPECT_EQ(zorva_fp_sensor_finger_detect(), ZV_FINGER_FORCE_WAKE);
    EXPECT_EQ(ZvSimFrames().size(), 1u);  // the finger state was not read
}

}  // namespace
