/*
 * Controls the sensor's MCU: commands, mode registers, status reads and the finger detection built
 * on them. Each call maps the chip id in zvSpiObj to a family that decides the route: register
 * frames for direct chips, mailbox messages and bridge status registers for mailbox chips.
 * PlainCommand and PlainRead hold that choice for the shared operations, while the ZW4170
 * functions test the chip themselves. Errors are negative in int32_t results and 255 in uint8_t
 * results. Several functions first ask zorva_fp_sensor_get_mcu_busy and give up unless it answers
 * 0.
 */
#include "sensor/zv_mcu.h"

#include "core/zv_log.h"
#include "sensor/zv_host.h"
#include "sensor/zv_regframe.h"
#include "sensor/zv_spi.h"

namespace {

enum class Family { Invalid, Direct, Mailbox, NoMcu };

// Without a sensor instance the id is ZV_CHIP_NONE, which FamilyOf turns into Invalid, so callers
// need no null check of their own.
uint8_t CurrentChip() { return zvSpiObj != nullptr ? zvSpiObj->icinfo : (uint8_t)ZV_CHIP_NONE; }

Family FamilyOf(uint8_t chip) {
    switch (chip) {
        case ZV_CHIP_ZV4110:
        case ZV_CHIP_ZW4170:
            return Family::Direct;
        case ZV_CHIP_ZV4120:
        case ZV_CHIP_ZV4130:
            return Family::Mailbox;
        default:
            // Any other id strictly between the two bounds is a known chip with no MCU route here.
            // A newly added id therefore lands in NoMcu, where plain commands report success
            // without sending anything, until it gets its own case.
            return (chip > ZV_CHIP_NONE && chip < ZV_CHIP_COUNT) ? Family::NoMcu : Family::Invalid;
    }
}

// A register that really holds 255 cannot be told from a failed read.
constexpr uint8_t kByteFail = 255;
constexpr uint8_t kMcuCommandReg = 0x00;
constexpr uint8_t kImageModeReg = 0x01;
constexpr uint8_t kAgcFixReg = 0x02;
constexpr uint8_t kAgcFirstReg = 0x03;
constexpr uint8_t kFingerStateReg = 0x1D;
constexpr uint8_t kDetectControlReg = 0x1E;
constexpr uint8_t kStateCheckModeReg = 0x1F;
constexpr uint8_t kWakeStateReg = 0x3D;
constexpr uint8_t kBlockNumReg = 0x3F;
constexpr uint8_t kInterruptModeReg = 0x40;
constexpr uint8_t kForceWakeReg = 0x46;
constexpr uint8_t kStatusReady = 0x10;      // 0x8510: A5 5A when the MCU is ready
constexpr uint8_t kStatusFinger = 0x0E;     // 0x850E
constexpr uint8_t kStatusCheckMode = 0x0F;  // 0x850F
constexpr uint8_t kStatusImageMode = 0x00;  // 0x8500
constexpr uint8_t kStatusInterrupt = 0x20;  // 0x8520
constexpr uint8_t kForcedWake = 8;
// Both delays are raw counts handed to zorva_delay; their real length depends on the host's
// callback, and without one there is no wait at all.
constexpr uint32_t kStatusDelay = 1000;
constexpr uint32_t kDetectDelay = 5000;

// A mailbox command message: set MCU register `reg` to `value`.
int32_t MailboxCommand(uint8_t reg, uint8_t value) { return ZvMailboxSend(0x10, 0xEF, reg, value); }

// i32 register read: the byte, 255 for a failed transfer, -2 without transport.
int32_t ReadValue(int32_t r, uint8_t value) {
    if (r == 0) return value;
    // The missing transport keeps its own code so that int32_t callers can tell it from a failed
    // transfer. For example, r = -2 gives -2, while r = -5 gives 255.
    return r == ZV_SENSOR_ERR_NO_TRANSPORT ? ZV_SENSOR_ERR_NO_TRANSPORT : kByteFail;
}

// Byte result of a write: the transport result's low byte, 255 without transport.
uint8_t ByteResult(int32_t r) { return r == ZV_SENSOR_ERR_NO_TRANSPORT ? kByteFail : (uint8_t)r; }

// Byte form of a read's answer: 255 for anything but a register byte.
uint8_t ToByte(int32_t v) { return v < 0 ? kByteFail : (uint8_t)v; }

// Direct-chip register reads (R5 with its p byte, R6).
int32_t Read5(uint8_t reg, uint8_t p = 0x00) {
    // The byte starts at 0 but is reported only when the transfer returned 0.
    uint8_t v = 0;
    const int32_t r = ZvMcuRead5(reg, p, &v);
    return ReadValue(r, v);
}

int32_t Read6(uint8_t reg) {
    uint8_t v = 0;
    const int32_t r = ZvMcuRead6(reg, &v);
    return ReadValue(r, v);
}

// The common shape of a plain command: W5/W6 on the direct chips (subject
// to `directOk`), the mailbox message on chips 2 and 3, 0 on chips without
// an MCU, -1 on invalid indexes.
int32_t PlainCommand(uint8_t reg, uint8_t value, bool sixByte, bool directOk) {
    const Family f = FamilyOf(CurrentChip());
    switch (f) {
        case Family::Direct:
            // Refuses an operation the caller has ruled out for the current direct chip. The flag
            // has no effect on the other families.
            if (!directOk) return -1;
            return sixByte ? ZvMcuWrite6(reg, value) : ZvMcuWrite5(reg, value);
        case Family::Mailbox:
            return MailboxCommand(reg, value);
        case Family::NoMcu:
            return 0;
        default:
            return -1;
    }
}

// Direct chips: R5 r; mailbox chips: status register s, byte 6 or 7.
int32_t PlainRead(uint8_t reg, uint8_t status, bool statusByte6, bool directOk) {
    uint8_t b6 = 0, b7 = 0;
    switch (FamilyOf(CurrentChip())) {
        case Family::Direct:
            if (!directOk) return -1;
            return Read5(reg);
        case Family::Mailbox: {
            const int32_t r = ZvBridgeStatusRead(status, &b6, &b7);
            // The caller names the status byte that carries the answer: byte 6 for the interrupt
            // mode, byte 7 for the image and state check modes.
            return ReadValue(r, statusByte6 ? b6 : b7);
        }
        case Family::NoMcu:
            return 0;
        default:
            return -1;
    }
}

bool IsZw4170() { return CurrentChip() == ZV_CHIP_ZW4170; }

}  // namespace

extern "C" {

// --- status --------------------------------------------------------------

int32_t zorva_fp_sensor_get_mcu_busy(void) {
    const uint8_t chip = CurrentChip();
    switch (FamilyOf(chip)) {
        case Family::Direct: {
            // On direct chips the host reports the busy state, and its answer is passed on
            // unchanged. Callers compare the result with 0, so an unregistered callback or an
            // invalid chip, both -1, blocks them just as a busy MCU does.
            ZvHostMcuBusyFn fn = ZvHostCallbacks.HostMcuBusy;
            return fn != nullptr ? fn(chip) : -1;
        }
        case Family::Mailbox: {
            uint8_t b6 = 0, b7 = 0;
            ZvBridgeStatusRead(kStatusReady, &b6, &b7);
            // Only the exact pair A5 5A means ready. Both bytes start at 0, so a read that fills
            // in nothing counts as busy.
            return (b6 == 0xA5 && b7 == 0x5A) ? 0 : 1;
        }
        case Family::NoMcu:
            return 0;
        default:
            return -1;
    }
}

// The meaning of the value depends on the family. Direct chips return the register byte, while
// mailbox chips return 0 when status byte 7 is 1 and 1 for any other byte. A failed mailbox read
// gives 255 or -2 rather than either state.
int32_t zorva_fp_sensor_get_finger_state(void) {
    switch (FamilyOf(CurrentChip())) {
        case Family::Direct: {
            return Read6(kFingerStateReg);
        }
        case Family::Mailbox: {
            uint8_t b6 = 0, b7 = 0;
            const int32_t r = ZvBridgeStatusRead(kStatusFinger, &b6, &b7);
            if (r != 0) return ReadValue(r, 0);
            return b7 == 1 ? 0 : 1;
        }
        case Family::NoMcu:
            return 0;
        default:
            return -1;
    }
}

// Asks the MCU for a fresh state instead of reading the last one. The ZW4170 is direct but has no
// query here and gets -1, so its detection uses zorva_fp_sensor_get_finger_state.
int32_t zorva_fp_sensor_query_finger_state(void) {
    const uint8_t chip = CurrentChip();
    const Family f = FamilyOf(chip);
    if (chip == ZV_CHIP_ZV4110) {
        return Read5(kFingerStateReg, 0x01);
    }
    if (f == Family::Mailbox) {
        // A query the MCU never received would read back a stale answer.
        const int32_t w = ZvMailboxSend(0x11, 0xEE, kFingerStateReg, 0x01);
        if (w != 0) return w == ZV_SENSOR_ERR_NO_TRANSPORT ? ZV_SENSOR_ERR_NO_TRANSPORT : kByteFail;
        // The MCU gets time to answer between the query and the read-back.
        zorva_delay(kStatusDelay);
        uint8_t b6 = 0;
        const int32_t r = ZvMailboxReadBack(&b6);
        return ReadValue(r, b6);
    }
    return f == Family::NoMcu ? 0 : -1;
}

// --- plain commands ------------------------------------------------------

int32_t zorva_fp_sensor_mcu_cmd_6b(void) { return PlainCommand(kMcuCommandReg, 0x6B, true, true); }
// On the ZW4170 directOk is false, so this command returns -1 there without a transfer.
int32_t zorva_fp_sensor_mcu_cmd_6e(void) { return PlainCommand(kMcuCommandReg, 0x6E, true, !IsZw4170()); }
int32_t zorva_fp_sensor_mcu_cmd_6c(void) { return PlainCommand(kMcuCommandReg, 0x6C, false, true); }

int32_t zorva_fp_sensor_finger_detect_start(void) {
    const uint8_t chip = CurrentChip();
    // These two chips are refused up front; PlainCommand sends them nothing and would answer 0 for
    // a chip without an MCU.
    if (chip == ZV_CHIP_ZW4190 || chip == ZV_CHIP_ZW4210) return -1;
    return PlainCommand(kDetectControlReg, 0x01, true, true);
}

uint8_t zorva_fp_sensor_write_state_check_mode(uint8_t mode) {
    // An invalid chip's -1 becomes 255 through the cast, and ByteResult maps -2 to 255 as well,
    // since its low byte would be 254.
    return ByteResult(PlainCommand(kStateCheckModeReg, mode, false, true));
}

uint8_t zorva_fp_sensor_read_state_check_mode(void) {
    return ToByte(PlainRead(kStateCheckModeReg, kStatusCheckMode, false, true));
}

int32_t zorva_fp_sensor_set_imagebit_8bit(void) { return PlainCommand(kImageModeReg, 0x01, false, true); }
int32_t zorva_fp_sensor_set_imagebit_16bit(void) { return PlainCommand(kImageModeReg, 0x00, false, true); }

int32_t zorva_fp_sensor_set_imagebit_10bit(void) {
    return IsZw4170() ? ZvMcuWrite5(kImageModeReg, 0x02) : -1;
}

int32_t zorva_fp_sensor_set_imagebit_zw4140(void) {
    // The ZW4140 is not in the direct family, so PlainCommand would send nothing. The register is
    // written directly instead.
    return CurrentChip() == ZV_CHIP_ZW4140 ? ZvMcuWrite5(kImageModeReg, 0x00) : -1;
}

int32_t zorva_fp_sensor_read_imagebit(void) {
    return PlainRead(kImageModeReg, kStatusImageMode, false, true);
}

int32_t zorva_fp_sensor_write_interrupt_mode(uint8_t mode) {
    return PlainCommand(kInterruptModeReg, mode, false, !IsZw4170());
}

uint8_t zorva_fp_GetInterruptMode(void) {
    const uint8_t chip = CurrentChip();
    if (chip == ZV_CHIP_ZV4110) {
        const uint8_t value = ToByte(Read5(kInterruptModeReg));
        ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_fp_GetInterruptMode: %d \n\n", value);
        return value;
    }
    // The ZV4110 was handled above, so directOk = false turns away just the ZW4170, whose -1
    // becomes 255.
    return ToByte(PlainRead(kInterruptModeReg, kStatusInterrupt, true, false));
}

// --- ZW4170 --------------------------------------------------------------

int32_t zorva_fp_sensor_get_wake_state(void) {
    if (!IsZw4170()) return -1;
    return Read6(kWakeStateReg);
}

int32_t zorva_fp_sensor_set_agc_fix_switch(uint8_t enable) {
    return IsZw4170() ? ZvMcuWrite5(kAgcFixReg, enable) : -1;
}

int32_t zorva_fp_sensor_set_detect_mode_6(void) { return IsZw4170() ? ZvMcuWrite5(kDetectControlReg, 6) : -1; }

int32_t zorva_fp_sensor_mcu_cmd_90(uint8_t enable) {
    // Any nonzero enable sends 0x90, and zero writes 0x00 to the same register.
    return IsZw4170() ? ZvMcuWrite5(kMcuCommandReg, enable != 0 ? 0x90 : 0x00) : -1;
}

uint8_t zorva_fp_sensor_mcu_cmd_73(void) {
    return IsZw4170() ? ByteResult(ZvMcuWrite5(kMcuCommandReg, 0x73)) : kByteFail;
}

uint8_t zorva_fp_sensor_send_70(void) {
    if (!IsZw4170()) return kByteFail;
    const uint8_t f[5] = {0x70, 0x00, 0x00, 0x00, 0x00};
    return ByteResult(zorva_spi_write(f, sizeof(f)));
}

int32_t zorva_fp_sensor_get_FW_Workstate(void) {
    if (!IsZw4170()) return -1;
    // The work state is read from register 0x00, the one that commands are written to.
    const int32_t value = Read5(kMcuCommandReg);
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_4170 zorva_fp_sensor_get_FW_Workstate:%d\n\n", value);
    return value;
}

uint8_t zorva_fp_sensor_get_Block_Num(void) {
    if (!IsZw4170()) return kByteFail;
    const uint8_t value = ToByte(Read5(kBlockNumReg));
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_4170 zorva_fp_sensor_get_Block_Num:%d\n\n", value);
    return value;
}

int32_t zorva_fp_sensor_read_wb_csv_info(uint8_t* values) {
    if (!IsZw4170()) return -1;
    if (values == nullptr) return -1;
    // Checked up front so that a missing transport is logged and answered with its own code before
    // any frame is built.
    if (ZvHostCallbacks.HostSpiWriteRead == nullptr) {
        ZV_LIB_LOG(ZV_LOG_TRACE, "wb_csv_info read failed!!!\n");
        return ZV_SENSOR_ERR_NO_TRANSPORT;
    }
    const int32_t r = ZvMcuBlockRead(kAgcFirstReg, values);
    if (r != 0) return r;
    ZV_LIB_LOG(ZV_LOG_TRACE, "wb_csv_info read value = %d\n", values[0]);
    // Success is 10, not 0, so callers must not test this result for zero. Other values come from
    // the checks above or from the block read.
    return 10;
}

// Writes four gain bytes and two 16-bit values to registers 0x03 to 0x0A, high byte first. With
// dac1 = 300 (0x012C), register 0x07 gets 0x01 and 0x08 gets 0x2C. Bits above the low 16 of dac1
// and dac2 are dropped by the casts.
int32_t zorva_fp_sensor_fix_mode_set_value(uint8_t agc1, uint8_t agc2, uint8_t agc3, uint8_t agc4, int32_t dac1,
                                           int32_t dac2) {
    if (!IsZw4170()) return -1;
    const uint8_t values[8] = {agc1,
                               agc2,
                               agc3,
                               agc4,
                               (uint8_t)(dac1 >> 8),
                               (uint8_t)dac1,
                               (uint8_t)(dac2 >> 8),
                               (uint8_t)dac2};
    int32_t r = 0;
    for (int i = 0; i < 8; ++i) r = ZvMcuWrite5((uint8_t)(kAgcFirstReg + i), values[i]);
    ZV_LIB_LOG(ZV_LOG_TRACE,
           "zorva tech zorva_fp_sensor_fix_mode_set_value agc1 = %d agc2 = %d agc3 = %d agc4 = %d dac1h "
           "= %d dac1l = %d,dac2h = %d dac2l = %d\n\n",
           values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]);
    return r;
}

void zorva_fp_sensor_dump_agc_values(void) {
    if (!IsZw4170()) return;
    // The labels follow the register order written by zorva_fp_sensor_fix_mode_set_value, so the
    // two must change together.
    static const char* const kLabels[8] = {"0", "1", "2", "3", "4H", "4L", "5H", "5L"};
    for (int i = 0; i < 8; ++i) {
        const uint8_t value = ToByte(Read5((uint8_t)(kAgcFirstReg + i)));
        ZV_LIB_LOG(ZV_LOG_TRACE, "zorva get_Value %s = %d \n\n", kLabels[i], value);
    }
}

uint8_t zorva_fp_sensor_Set_Force_Wake_EN(uint8_t enable) {
    if (!IsZw4170()) return kByteFail;
    ZvMcuWrite5(kForceWakeReg, enable);
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_4170 zorva_fp_sensor_Set_Force_Wake_EN Enable:%d\n\n", enable);
    // The answer is the register as read back, not the result of the write, so a caller can
    // compare it with enable to see whether the setting took hold.
    const uint8_t value = ToByte(Read5(kForceWakeReg));
    ZV_LIB_LOG(ZV_LOG_TRACE, "zorva_4170 zorva_fp_sensor_Set_Force_Wake_EN ret:%d\n\n", value);
    return value;
}

// --- modes behind the busy check -----------------------------------------

int32_t zorva_fp_SetMcuInterrupMode(uint8_t mode) {
    const uint8_t chip = CurrentChip();
    int32_t r;
    if (chip == ZV_CHIP_ZV4110) {
        r = ZvMcuWrite5(kInterruptModeReg, mode);
    } else {
        // directOk is false because the ZV4110 has its own branch; the ZW4170 gets -1 here,
        // matching zorva_fp_GetInterruptMode.
        r = PlainCommand(kInterruptModeReg, mode, false, false);
    }
    if (zvSpiObj != nullptr) zvSpiObj->interruptMode = mode;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva SetMcuInterrupMode: %d \n\n", mode);
    return r;
}

uint8_t zorva_fp_sensor_get_imagebit(void) {
    // Any nonzero answer stops the read, including the -1 of an invalid chip, so 255 covers busy,
    // invalid and failed alike.
    if (zorva_fp_sensor_get_mcu_busy() != 0) return kByteFail;
    const uint8_t value = ToByte(zorva_fp_sensor_read_imagebit());
    ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva image bit = %d:\n\n", value);
    return value;
}

uint8_t zorva_fp_sensor_get_mcu_state_check_mode(void) {
    if (zorva_fp_sensor_get_mcu_busy() != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva get mcu state check mode  failed:\n\n");
        return kByteFail;
    }
    const uint8_t value = zorva_fp_sensor_read_state_check_mode();
    ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva get mcu state check mode  = %d:\n\n", value);
    return value;
}

uint8_t zorva_fp_sensor_set_mcu_state_check_mode(uint8_t mode) {
    if (zorva_fp_sensor_get_mcu_busy() != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "zorva set mcu state check mode  failed:\n\n");
        return kByteFail;
    }
    PlainCommand(kStateCheckModeReg, mode, false, true);
    ZV_LIB_LOG(ZV_LOG_DEBUG, "zorva set mcu state check mode  %d:\n\n", mode);
    // 0 says that the MCU was ready and the command was issued; the transfer's own result is not
    // passed on.
    return 0;
}

// Selects the image mode once the MCU is ready and records it in zvSpiObj. Values 0 and 1 go
// unchanged to direct and mailbox chips.
int32_t SetImageBit(uint8_t bit) {
    if (zorva_fp_sensor_get_mcu_busy() != 0) {
        ZV_LIB_LOG(ZV_LOG_ERROR, "%s...get mcu status Fail!\n", "SetImageBit");
        return -1;
    }
    const uint8_t chip = CurrentChip();
    const Family f = FamilyOf(chip);
    if (bit == 0 || bit == 1) {
        if (f == Family::Direct) {
            ZvMcuWrite5(kImageModeReg, bit);
        } else if (f == Family::Mailbox) {
            MailboxCommand(kImageModeReg, bit);
        }
    } else if (bit == 2) {
        // Mode 2 exists for two chips with different register values: the ZW4170 takes 0x02, the
        // ZW4140 takes 0x00.
        if (chip == ZV_CHIP_ZW4170) {
            ZvMcuWrite5(kImageModeReg, 0x02);
        } else if (chip == ZV_CHIP_ZW4140) {
            ZvMcuWrite5(kImageModeReg, 0x00);
        }
    }
    // The requested mode is stored, not the register value: on a ZW4140 a bit of 2 writes 0x00 but
    // is kept as 2.
    if (zvSpiObj != nullptr) zvSpiObj->imagebit = bit;
    ZV_LIB_LOG(ZV_LOG_DEBUG, "SetImageBit bit = %d, imagebit = %d:\n\n", bit, bit);
    return 0;
}

// --- finger detection ----------------------------------------------------

uint8_t zorva_fp_sensor_finger_detect(void) {
    // Runs one complete detection and returns a ZV_FINGER_ code. The ZV4110 and the mailbox chips
    // go through start, wait, poll and query, while the ZW4170 only reads its wake and finger
    // states.
    const uint8_t chip = CurrentChip();
    const Family f = FamilyOf(chip);
    uint8_t outcome;
    if (chip == ZV_CHIP_ZV4110 || f == Family::Mailbox) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "Finger detecting :enter\n");
        zorva_delay(kStatusDelay);
        // Busy is the default, so an MCU that is not ready before the start command or never
        // becomes ready afterwards needs no extra branch.
        outcome = ZV_FINGER_MCU_BUSY;
        if (zorva_fp_sensor_get_mcu_busy() == 0) {
            if (chip == ZV_CHIP_ZV4110) {
                ZvMcuWrite6(kDetectControlReg, 0x01);
            } else {
                MailboxCommand(kDetectControlReg, 0x01);
            }
            zorva_delay(kDetectDelay);
            bool ready = false;
            // Stops at the first ready answer and pauses only after a busy one, which bounds the
            // wait if the MCU stays busy.
            for (int32_t i = 0; i < ZV_FINGER_DETECT_POLLS && !ready; ++i) {
                ready = (zorva_fp_sensor_get_mcu_busy() == 0);
                if (!ready) zorva_delay(kStatusDelay);
            }
            if (ready) {
                const int32_t v = zorva_fp_sensor_query_finger_state();
                // Only 0 and 1 are states. Failures such as 255, -1 or -2 are reported as busy
                // rather than as finger off.
                outcome = v == 0 ? ZV_FINGER_OFF : v == 1 ? ZV_FINGER_ON : ZV_FINGER_MCU_BUSY;
            }
        }
    } else if (chip == ZV_CHIP_ZW4170) {
        // The wake state goes first: after a forced wake the finger register is not consulted.
        if (zorva_fp_sensor_get_wake_state() == kForcedWake) {
            outcome = ZV_FINGER_FORCE_WAKE;
        } else {
            const int32_t v = zorva_fp_sensor_get_finger_state();
            outcome = v == 0 ? ZV_FINGER_OFF : v == 1 ? ZV_FINGER_ON : ZV_FINGER_MCU_BUSY;
        }
    } else {
        return 0;
    }
    switch (outcome) {
        case ZV_FINGER_ON:
            ZV_LIB_LOG(ZV_LOG_DEBUG, "Finger detecting : Finger on\n");
            break;
        case ZV_FINGER_OFF:
            ZV_LIB_LOG(ZV_LOG_DEBUG, "Finger detecting : Finger off\n");
            break;
        case ZV_FINGER_FORCE_WAKE:
            ZV_LIB_LOG(ZV_LOG_DEBUG, "Finger detecting : force wake\n");
            break;
        default:
            ZV_LIB_LOG(ZV_LOG_DEBUG, "Finger detecting : mcu is busy\n");
            break;
    }
    return outcome;
}

uint8_t zorva_fp_sensor_factory_finger_detect(void) {
    const uint8_t chip = CurrentChip();
    const Family f = FamilyOf(chip);
    // Chips without an MCU cannot detect a finger, so the factory check reports one at once and
    // sends nothing.
    if (f == Family::NoMcu) return ZV_FINGER_ON;
    if (zorva_fp_sensor_get_mcu_busy() != 0) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "Factory Finger detecting : MCU BUSY\n");
        return ZV_FINGER_MCU_BUSY;
    }
    // The ZW4170 matches neither branch and gets no command, in line with
    // zorva_fp_sensor_mcu_cmd_6e, but it still waits and is read below.
    if (chip == ZV_CHIP_ZV4110) {
        ZvMcuWrite6(kMcuCommandReg, 0x6E);
    } else if (f == Family::Mailbox) {
        MailboxCommand(kMcuCommandReg, 0x6E);
    }
    zorva_delay(kDetectDelay);
    // The direct chips' register holds 1 for a finger, the mailbox chips'
    // state reads 0 for one; an unreadable state is no valid answer.
    const int32_t v = zorva_fp_sensor_get_finger_state();
    if (v < 0 || v == kByteFail) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "Factory Finger detecting : MCU BUSY\n");
        return ZV_FINGER_MCU_BUSY;
    }
    // On a mailbox chip, status byte 7 = 1 arrives here as v = 0 and means finger on; on a direct
    // chip v = 0 means finger off.
    const bool fingerOn = (f == Family::Direct) ? (v == 1) : (v == 0);
    if (!fingerOn) {
        ZV_LIB_LOG(ZV_LOG_DEBUG, "Factory Finger detecting : Finger off\n");
        return ZV_FINGER_OFF;
    }
    ZV_LIB_LOG(ZV_LOG_DEBUG, "Factory Finger detecting : Finger on\n");
    return ZV_FINGER_ON;
}

}  // extern "C"
