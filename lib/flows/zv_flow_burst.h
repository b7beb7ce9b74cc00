// Helpers of the burst enrolment flows (a finger sliding over the sensor):
// reading a burst of frames into the saved-image list, taking frames out of
// it at the configured image size, the three screening passes, the frame
// measures and the spacing of the frames picked for enrolment.
//
// Every helper expects the library to be initialised with usable working
// buffers (ZvApiBuffersUsable); the flows check that before they call them.
//
// Pick spacing: n / m in single precision, each pick the running position +
// 0.5 truncated (10 frames, 4 picks: 1, 4, 6, 9).
#pragma once

#include <cstddef>
#include <cstdint>

#include "templates/store/zv_subtemplate.h"

// Frame buffer handed to the chip's read loop: the largest raw frame a reader
// writes (160 x 160 bytes, or a 16-bit frame of up to 12,800 pixels), never
// the cols x rows image buffer, which a 16-bit or uncropped frame overruns.
constexpr uint32_t ZV_BURST_FRAME_BYTES = 25600;

// Runs the chip's slide enrolment read with a frame buffer of
// ZV_BURST_FRAME_BYTES bytes; the frames it keeps are cut to the chip's
// image region (cols x rows) and the last frame read goes to
// g_fpImageBufAlg, which keeps its content when no frame is read. Returns the reader's result; -1 when the frame buffer
// cannot be had or the chip's raw frame would not fit it (nothing is read).
int32_t ZvBurstRead(const char* name);

// The slide enrolment flows' capture step: ZvBurstRead timed and logged
// under `name`. 0 when the burst was read, -5 (logged) when it was not.
int32_t ZvBurstCapture(const char* name);

// The start the V1/V2 and V5 slide enrolments share: the burst captured
// (-5), a cols x rows work image taken into *work (-1, the caller releases
// it), the frames screened (`logEnd` as ZvBurstScreen takes it) and the
// invalid ones dropped. `countLine` is the flow's own line for the count
// left, a literal starting with ZV_LIB_PREFIX taking (name, n, n). Answers
// the frames left, or -1 when none is.
int32_t ZvBurstTake(const char* name, bool logEnd, const char* countLine, uint8_t** work);

// Copies saved frame `index` (cols x rows bytes) into `out`. False, with
// `out` zeroed, when no saved frame carries the number or it is too short.
bool ZvBurstFrame(uint8_t index, uint8_t* out);

// The number of the last saved frame (0 for an empty list).
uint8_t ZvBurstCount(void);

// Quality, area and condition of a cols x rows image by the chip's measure.
struct ZvFrameRating {
    uint8_t quality = 255;
    uint8_t area = 255;
    uint8_t cond = 255;
    uint8_t contrast = 255;
    int32_t result = -1;  // the measure's result, < 0 when it failed
};
ZvFrameRating ZvBurstRate(const uint8_t* image);

// Share in percent of the sensor's pixels whose value lies in 11..243.
uint8_t ZvBurstPhyArea(const uint8_t* image);

// The three screening passes over saved frames 1..n (leading frames without
// area, frames repeating their predecessor, trailing frames with too little
// area): frames are only marked invalid. `work` holds cols x rows bytes;
// g_fpImageBuf is used as the second image. `logEnd` logs the last pass's
// closing line.
void ZvBurstScreen(const char* name, uint8_t n, uint8_t* work, bool logEnd);

// Frames picked for enrolment: `wanted` picks spread evenly over `frames`
// frames (every frame once when there are no more frames than picks). Writes
// the 1-based frame numbers to `picks` (room for min(frames, wanted)
// entries) and answers their count; *step receives the spacing.
uint32_t ZvBurstPicks(uint32_t frames, uint32_t wanted, uint8_t* picks, float* step);

// The duplicate check's match: `tpl` verified against the enrolled fingers
// (the configured quick mode), timed under `name`. Answers the verification's
// result (0 when an enrolled finger matches).
int32_t ZvBurstDuplicateMatch(ST_SubTemplate* tpl, const char* name);
