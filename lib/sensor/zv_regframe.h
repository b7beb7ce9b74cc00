// Register access frames. Two frame families reach the sensor chips:
//
//  direct MCU frames (chips 1 and 7), sent as they are:
//    write  11 EE r v 00 [00]        read  10 EF r p 00 | 10 EF r 00 00 00 (value in byte 4)
//    block  10 EF r 00 + 10 zeros    (registers r..r+9 in bytes 4..13)
//  bridge frames (the chips' own register space; chips 2 and 3 reach their
//  MCU through the mailbox at 0x85C0):
//    8-bit  09 F6 r v  /  08 F7 r 00 [00]          (value in byte 3 [4])
//    16-bit 05 FA aH aL 00 02 vH vL  /  04 FB aH aL 00 02 00 00  (bytes 6, 7)
//    status 04 FB 85 s 00 00 00 00                 (bytes 6, 7)
//    mailbox 05 FA 85 C0 00 04 m0 m1 m2 m3, kick 09 F6 A4 01,
//    read-back 04 FB 85 C0 00 00 11               (byte 6)
//
// Reads go through HostSpiWriteRead with one buffer for request and reply;
// multi-byte addresses and values are big-endian. A read stores its value
// only when the transfer answers 0.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"

extern "C" {

// Second set: the same frames with a byte result: 0 on success or a positive
// transport result, 252 on a negative one or a missing callback.
constexpr uint8_t ZV_SPI_EX_FAIL = 252;

// Frame primitives of the MCU commands (transport result; reply bytes are
// stored only on 0).
int32_t ZvMcuWrite5(uint8_t reg, uint8_t value);              // 11 EE r v 00
int32_t ZvMcuWrite6(uint8_t reg, uint8_t value);              // 11 EE r v 00 00
int32_t ZvMcuRead5(uint8_t reg, uint8_t p, uint8_t* value);   // 10 EF r p 00
int32_t ZvMcuRead6(uint8_t reg, uint8_t* value);              // 10 EF r 00 00 00
int32_t ZvMcuBlockRead(uint8_t reg, uint8_t* values10);       // 14 bytes, registers r..r+9
int32_t ZvBridgeStatusRead(uint8_t s, uint8_t* b6, uint8_t* b7);  // 04 FB 85 s 00 00 00 00
// Mailbox message m0 m1 m2 m3, then the kick after a zero result.
int32_t ZvMailboxSend(uint8_t m0, uint8_t m1, uint8_t m2, uint8_t m3);
int32_t ZvMailboxReadBack(uint8_t* b6);                       // 04 FB 85 C0 00 00 11

}  // extern "C"
