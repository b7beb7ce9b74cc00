/*
 * Turns register, mailbox and status accesses into short SPI frames. Writes go out through
 * zorva_spi_write; reads use ZvSpiWriteRead, which replaces the frame with the reply, and the
 * value is then taken from a fixed position. Outputs are assigned only when the transfer returns
 * 0, so after a failure they keep their old contents. The _ex functions run the same accesses and
 * reduce the result to one byte.
 */
#include "sensor/zv_regframe.h"

#include "core/zv_le.h"
#include "sensor/zv_host.h"
#include "toolkit/zv_image.h"
#include "toolkit/zv_scratch.h"

namespace {

// Only negative results count as failure; zero and positive ones both become 0.
uint8_t ExResult(int32_t r) { return (r < 0) ? ZV_SPI_EX_FAIL : 0; }

}  // namespace

extern "C" {

// --- primitives ---------------------------------------------------------

int32_t ZvMcuWrite5(uint8_t reg, uint8_t value) {
    const uint8_t f[5] = {0x11, 0xEE, reg, value, 0x00};
    return zorva_spi_write(f, sizeof(f));
}

int32_t ZvMcuWrite6(uint8_t reg, uint8_t value) {
    const uint8_t f[6] = {0x11, 0xEE, reg, value, 0x00, 0x00};
    return zorva_spi_write(f, sizeof(f));
}

// The caller's p travels as the fourth byte, and the value comes back in the fifth and last.
int32_t ZvMcuRead5(uint8_t reg, uint8_t p, uint8_t* value) {
    uint8_t f[5] = {0x10, 0xEF, reg, p, 0x00};
    const int32_t r = ZvSpiWriteRead(f, sizeof(f));
    if (r == 0) *value = f[4];
    return r;
}

int32_t ZvMcuRead6(uint8_t reg, uint8_t* value) {
    uint8_t f[6] = {0x10, 0xEF, reg, 0x00, 0x00, 0x00};
    const int32_t r = ZvSpiWriteRead(f, sizeof(f));
    // The value is again at index 4, although this frame has one more byte behind it.
    if (r == 0) *value = f[4];
    return r;
}

int32_t ZvMcuBlockRead(uint8_t reg, uint8_t* values10) {
    // The block is taken from the allocator like every other library buffer.
    auto* f = zvt::TakeBlock<uint8_t>(14);
    // Without a block nothing is sent and values10 stays untouched.
    if (f == nullptr) return -1;
    f[0] = 0x10;
    f[1] = 0xEF;
    f[2] = reg;
    const int32_t r = ZvSpiWriteRead(f, 14);
    if (r == 0) {
        // Four leading bytes plus ten values make up the 14-byte frame, so values10 must have room
        // for ten.
        for (int i = 0; i < 10; ++i) values10[i] = f[4 + i];
    }
    // Reached whether or not the transfer succeeded, so the block is released on both paths.
    ZvSafeFree(f);
    return r;
}

// Six header bytes precede the reply, which puts the two status bytes at indexes 6 and 7.
int32_t ZvBridgeStatusRead(uint8_t s, uint8_t* b6, uint8_t* b7) {
    uint8_t f[8] = {0x04, 0xFB, 0x85, s, 0x00, 0x00, 0x00, 0x00};
    const int32_t r = ZvSpiWriteRead(f, sizeof(f));
    if (r == 0) {
        *b6 = f[6];
        *b7 = f[7];
    }
    return r;
}

int32_t ZvMailboxSend(uint8_t m0, uint8_t m1, uint8_t m2, uint8_t m3) {
    const uint8_t f[10] = {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, m0, m1, m2, m3};
    const int32_t r = zorva_spi_write(f, sizeof(f));
    // The second frame is sent only after the four message bytes went out, so a failed write never
    // triggers a stale message.
    if (r != 0) return r;
    const uint8_t kick[4] = {0x09, 0xF6, 0xA4, 0x01};
    return zorva_spi_write(kick, sizeof(kick));
}

// Reads from 0x85C0, the address ZvMailboxSend writes to, and returns the first byte after the
// header.
int32_t ZvMailboxReadBack(uint8_t* b6) {
    uint8_t f[7] = {0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x11};
    const int32_t r = ZvSpiWriteRead(f, sizeof(f));
    if (r == 0) *b6 = f[6];
    return r;
}

// --- first set ------------------------------------------------------------

int32_t zorva_write_reg8(uint8_t reg, uint8_t value) {
    const uint8_t f[4] = {0x09, 0xF6, reg, value};
    return zorva_spi_write(f, sizeof(f));
}

int32_t zorva_read_reg8(uint8_t reg, uint8_t* value) {
    if (value == nullptr) return -1;
    uint8_t f[4] = {0x08, 0xF7, reg, 0x00};
    const int32_t r = ZvSpiWriteRead(f, sizeof(f));
    if (r == 0) *value = f[3];
    return r;
}

// One byte longer than zorva_read_reg8, with the value taken one position later, at index 4.
int32_t zorva_read_reg8_wait(uint8_t reg, uint8_t* value) {
    if (value == nullptr) return -1;
    uint8_t f[5] = {0x08, 0xF7, reg, 0x00, 0x00};
    const int32_t r = ZvSpiWriteRead(f, sizeof(f));
    if (r == 0) *value = f[4];
    return r;
}

int32_t zorva_write_reg16(uint16_t addr, uint16_t value) {
    // Address and value go high byte first, around a byte count of 2: writing 0x1234 ends the
    // frame with 12 34.
    const uint8_t f[8] = {0x05, 0xFA, (uint8_t)(addr >> 8), (uint8_t)addr, 0x00, 0x02, (uint8_t)(value >> 8),
                          (uint8_t)value};
    return zorva_spi_write(f, sizeof(f));
}

int32_t zorva_read_reg16(uint16_t addr, uint16_t* value) {
    if (value == nullptr) return -1;
    uint8_t f[8] = {0x04, 0xFB, (uint8_t)(addr >> 8), (uint8_t)addr, 0x00, 0x02, 0x00, 0x00};
    const int32_t r = ZvSpiWriteRead(f, sizeof(f));
    // Joins the two reply bytes high byte first, so 0x12 0x34 reads as 0x1234.
    if (r == 0) *value = zvle::GetU16Be(f + 6);
    return r;
}

int32_t zorva_mcu_mailbox_write(uint8_t reg, uint8_t value) { return ZvMailboxSend(0x10, 0xEF, reg, value); }

int32_t zorva_spi_send_70(void) {
    const uint8_t f[1] = {0x70};
    return zorva_spi_write(f, sizeof(f));
}

// --- second set -----------------------------------------------------------

uint8_t zorva_read_reg8_ex(uint8_t reg, uint8_t* value) { return ExResult(zorva_read_reg8(reg, value)); }
// The detailed error code is lost in these forms; for the reads, a null value pointer also ends up
// as ZV_SPI_EX_FAIL.
uint8_t zorva_write_reg8_ex(uint8_t reg, uint8_t value) { return ExResult(zorva_write_reg8(reg, value)); }
uint8_t zorva_read_reg16_ex(uint16_t addr, uint16_t* value) { return ExResult(zorva_read_reg16(addr, value)); }
uint8_t zorva_write_reg16_ex(uint16_t addr, uint16_t value) { return ExResult(zorva_write_reg16(addr, value)); }
uint8_t zorva_mcu_mailbox_write_ex(uint8_t reg, uint8_t value) {
    return ExResult(zorva_mcu_mailbox_write(reg, value));
}

}  // extern "C"
