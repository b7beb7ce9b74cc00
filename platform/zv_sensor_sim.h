// Simulated sensor chip: one process-wide chip that answers the library's
// SPI frames as a real chip of the selected family would, for hosts and tests
// without hardware. It shares no code with the library: it decodes the frames
// it receives and encodes its replies on its own, so a frame the library
// builds wrongly is refused here (result ZV_SIM_ERR_FRAME) instead of being
// understood by the same mistake on both sides.
//
// Families by chip index: 1 and 7 direct MCU frames; 2 and 3 bridge frames
// with the MCU behind the mailbox at 0x85C0; 4, 5, 6, 8 stream reads;
// 9 to 12 whole images through the read-image callback only.
//
// Use: ZvSimReset(chip), load a capture or a burst, set the finger, then
// register the functions of ZvSimCallbacks() as the library's host transport
// callbacks.
//
// Frames. A capture is a burst of one frame that repeats. A burst is served
// in order: by the frame index the library passes for whole-image reads
// (chips 6 and 8 to 12 through the read-image callback); as consecutive
// frames of one stream for stream chips (an image-read start skips what is
// left of a frame begun); one frame per image read for address chips (1, 2,
// 3, 7: a read at image offset 0 starts the next frame). After the last
// frame the burst's policy applies.
#pragma once

#include <cstdint>
#include <vector>

#include "core/zv_export.h"

extern "C" {

// Faults the chip can show.
enum ZvSimFault : uint8_t {
    ZV_SIM_FAULT_NONE = 0,
    ZV_SIM_FAULT_SILENT,      // every transfer fails (result -1), nothing is clocked back
    ZV_SIM_FAULT_GARBAGE,     // transfers succeed but reply bytes are noise
    ZV_SIM_FAULT_STUCK_BUSY,  // the MCU never becomes ready
    ZV_SIM_FAULT_BAD_CHECK,   // image check bytes (chips 1, 7) are wrong
};

constexpr int32_t ZV_SIM_ERR_FRAME = -5;    // a frame the chip does not understand
constexpr int32_t ZV_SIM_ERR_SILENT = -1;   // the silent fault, a failing frame, a refused image

// What a burst serves after its last frame.
enum ZvSimAfterLast : uint8_t {
    ZV_SIM_AFTER_BLANK = 0,  // blank frames: 8-bit captures all 255, 16-bit all 0
    ZV_SIM_AFTER_REPEAT,     // the last frame again
    ZV_SIM_AFTER_FAIL,       // reads fail
};

// Faults of one frame of a burst (frame numbers count from 0).
enum ZvSimFrameFault : uint8_t {
    ZV_SIM_FRAME_FAILS = 1,    // its read fails (transfers answer -1, nothing clocked back)
    ZV_SIM_FRAME_GARBAGE,      // its bytes are noise
    ZV_SIM_FRAME_SILENT_FROM,  // from this frame on every transfer fails
    ZV_SIM_FRAME_BAD_CHECK,    // its check bytes (chips 1, 7) are wrong, on its first read only
};

// The library's base buffer holds this many bytes: the base callback never
// writes more (a longer base is refused: length 0, nothing written).
constexpr uint32_t ZV_SIM_BASE_BUFFER_BYTES = 25600;

// Same signatures as the library's host transport slots.
typedef struct ZvSimCallbackSet {
    void (*ReadImageBase)(uint8_t* baseBuffer, uint16_t* length);
    void (*ImageReadStart)(void);
    int32_t (*ReadImage)(uint8_t* buffer, uint32_t frameIndex);
    int32_t (*SpiWrite)(const uint8_t* frame, uint16_t length);
    int32_t (*SpiWriteRead)(uint8_t* tx, uint8_t* rx, uint16_t length);
    void (*ImageReadEnd)(void);
    int32_t (*McuBusy)(uint8_t chipIndex);
    void (*Delay)(uint32_t count);
    void (*ReadPrepare)(void);
} ZvSimCallbackSet;

ZV_EXPORT ZvSimCallbackSet ZvSimCallbacks(void);

// Power-on state of a chip: registers zero, MCU ready, no finger, 8-bit
// image mode, no capture loaded (a flat grey 96 x 96 frame), no fault.
ZV_EXPORT void ZvSimReset(uint8_t chipIndex);
ZV_EXPORT void ZvSimSetFinger(bool present);
ZV_EXPORT void ZvSimSetFault(ZvSimFault fault);
// The MCU answers busy to the next `polls` busy queries (then ready). A
// detection start makes it busy for ZvSimSetDetectBusyPolls polls (default 2).
ZV_EXPORT void ZvSimSetBusyPolls(int32_t polls);
ZV_EXPORT void ZvSimSetDetectBusyPolls(int32_t polls);
// ZW4150X: scans summed per pixel (default 1).
ZV_EXPORT void ZvSimSetScanTimes(int32_t times);

// Captures served as image frames. 8-bit captures are delivered in the form
// the chip family sends them (inverted for chips 1 to 3 and for chip 7 in
// 8-bit mode; 14-bit scan sums for chip 5); 16-bit captures as big-endian
// sample pairs. Chip 7 outside 8-bit mode sends 12-bit samples (an 8-bit
// capture widened to full scale, 16 p + p / 16), packed four in six bytes
// in image mode 2 (ZvSimPack12). Answer 0, or -1 for a null image or an empty size.
ZV_EXPORT int32_t ZvSimLoadImage8(const uint8_t* pixels, uint16_t cols, uint16_t rows);
ZV_EXPORT int32_t ZvSimLoadImage16(const uint16_t* samples, uint16_t cols, uint16_t rows);
// Bursts: `count` frames of cols x rows, one after the other in `frames`,
// delivered as the captures above. Answer 0, or -1 for a null pointer, an
// empty size or no frame.
ZV_EXPORT int32_t ZvSimLoadBurst8(const uint8_t* frames, uint16_t cols, uint16_t rows, uint32_t count,
                                  ZvSimAfterLast after);
ZV_EXPORT int32_t ZvSimLoadBurst16(const uint16_t* frames, uint16_t cols, uint16_t rows, uint32_t count,
                                   ZvSimAfterLast after);
// Adds a fault to frame `frame` of the burst; ZvSimReset and a new load clear them.
ZV_EXPORT void ZvSimSetFrameFault(uint32_t frame, ZvSimFrameFault fault);
// Bytes the host's read-image callback writes: the library's configured image
// length. The callback writes exactly that many (a shorter frame padded with
// 0) and refuses a longer frame with ZV_SIM_ERR_SILENT, writing nothing.
// 0 (after a reset) writes each frame's own length.
ZV_EXPORT void ZvSimSetImageRequest(uint32_t bytes);
// Base image and tuning bytes for the read-image-base callback.
ZV_EXPORT void ZvSimSetBase(const uint8_t* bytes, uint16_t baseLength, uint16_t totalLength);
// A finger that arrives after `arriveAfter` finger-state polls and lifts
// after `stayFor` further polls (negative: never lifts). Polls are the
// chip's finger-state reads (register 0x1D, status 0x850E, the mailbox
// query). ZvSimSetFinger ends the schedule.
ZV_EXPORT void ZvSimSetFingerSchedule(int32_t arriveAfter, int32_t stayFor);

// Inspection.
ZV_EXPORT uint8_t ZvSimMcuReg(uint8_t reg);
ZV_EXPORT void ZvSimSetMcuReg(uint8_t reg, uint8_t value);
// ZW4170: the gain state its MCU applies (registers 0x03..0x0C: four AGC
// steps, then dac1, dac2 and the DAC offset as big-endian pairs).
ZV_EXPORT void ZvSimSetAgcState(uint8_t agc1, uint8_t agc2, uint8_t agc3, uint8_t agc4, uint16_t dac1,
                                uint16_t dac2, uint16_t dacOffset);
ZV_EXPORT uint8_t ZvSimBridgeReg8(uint8_t reg);
ZV_EXPORT uint16_t ZvSimBridgeReg16(uint16_t addr);
ZV_EXPORT uint32_t ZvSimDelayTotal(void);     // sum of all delay counts
ZV_EXPORT uint32_t ZvSimBusyQueries(void);    // busy queries answered (callback or status)
ZV_EXPORT uint32_t ZvSimBadFrames(void);      // frames refused with ZV_SIM_ERR_FRAME
ZV_EXPORT uint32_t ZvSimReadStarts(void);     // image-read-start notifications
ZV_EXPORT uint32_t ZvSimReadEnds(void);       // image-read-end notifications
ZV_EXPORT uint32_t ZvSimReadPrepares(void);   // read-prepare notifications
// Image-read ends without a matching start.
ZV_EXPORT uint32_t ZvSimUnmatchedEnds(void);
ZV_EXPORT uint32_t ZvSimFramesServed(void);   // image frames begun (whole, streamed or addressed)
ZV_EXPORT uint32_t ZvSimFingerPolls(void);    // finger-state reads answered
// Allocations the chip could not make, for the life of the process (a reset
// keeps it): the call that met one failed (a transfer or read as a silent
// chip's, a load with -1, a setting left as it was) and threw nothing. A
// host compares two readings to learn whether a failure was a shortage.
ZV_EXPORT uint32_t ZvSimAllocFailures(void);

}  // extern "C"

// Every frame received, as sent (request bytes), in order.
ZV_EXPORT const std::vector<std::vector<uint8_t>>& ZvSimFrames();
ZV_EXPORT void ZvSimClearFrames();
// Frame numbers served, in order (a number at or past the burst's length is
// served by the after-last policy).
ZV_EXPORT const std::vector<uint32_t>& ZvSimServedFrames();
// Frame indexes the read-image callback received, in order.
ZV_EXPORT const std::vector<uint32_t>& ZvSimReadIndexes();
