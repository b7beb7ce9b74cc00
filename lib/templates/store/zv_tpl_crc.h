// The stored forms' flag words and their CRC-16, shared by the current
// format's reader and writer and the readers of the older layouts.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    ZORVA_FLG = 0x1415927Du,      // the current stored form
    ZORVA_FLG_OLD = 0x1415926Du,  // a raw record of an earlier build
};

// CRC-16/ARC: reflected polynomial 0x8005, initial value 0, no final XOR.
extern const uint16_t gCrc16Table[256];
uint16_t ZvCalCrc16(const uint8_t* data, uint32_t length);

}  // extern "C"
