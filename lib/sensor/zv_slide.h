// Slide read loops and the public forms of the host-forwarded readers (the
// forwarding itself, ZvForwardRead, is in zv_read_io.h).
//
// Slide read loops read a series of frames while a finger slides
// over the sensor, judge each by zorva_StandardDeviation and keep frames in
// the saved-image list. The loops differ only by a row of a member table
// (frame count, list emptied, start/base/end bracket, frame reader, what a
// failed frame does, keep rule, run limit).
//
// Bracketed loops open with ZvReadStartAndBase (zv_read_io.h) and send the
// image-read end on every path on which they sent the start (also when a
// frame aborts the loop), whenever the host has registered the end.
//
// A frame buffer of 25,600 bytes holds the raw frame of every chip.
#pragma once

#include <cstdint>

#include "core/zv_export.h"
#include "sensor/zorva_sensor.h"
#include "sensor/zv_read_io.h"

extern "C" {

}  // extern "C"

enum ZvSlideLoop : uint8_t {
    ZV_SLIDE_ZW4140_ENROLL,
    ZV_SLIDE_ZW4140_VERIFY,
    ZV_SLIDE_ZW4160_ENROLL,
    ZV_SLIDE_ZW4160_VERIFY,
    ZV_SLIDE_ZW4180_ENROLL,
    ZV_SLIDE_ZW4180_VERIFY,
    ZV_SLIDE_ZW4190_ENROLL,
    ZV_SLIDE_ZW4190_VERIFY,
    ZV_SLIDE_ZW4230_ENROLL,
};

// Runs a slide loop with `frame` (`capacity` bytes) as its frame buffer.
// A buffer smaller than the frame reader writes is refused with -1 before
// anything else happens. With `cropToRegion` each frame is cut to the
// centred image_cols x image_rows region at the buffer's start (the ZW4140's
// cropping form) before it is judged and saved, so the saved-image list
// holds images of the region; the buffer is then never read past the raw
// frame's W x H bytes (zorva_SaveImage copies that many). `framesRead`, when
// given, counts the frames the loop asked its reader for.
int32_t ZvSlideReadLoop(ZvSlideLoop loop, uint8_t* frame, uint32_t capacity, bool cropToRegion,
                        uint32_t* framesRead = nullptr);

// The slide dispatch by chip index (enrolment, verify): the chip's loop, or
// one image through the image read for chips without one (a frame read when
// that read began). -1 without an SPI instance.
int32_t ZvSlideEnrollRead(uint8_t* frame, uint32_t capacity, bool cropToRegion, uint32_t* framesRead = nullptr);
int32_t ZvSlideVerifyRead(uint8_t* frame, uint32_t capacity, bool cropToRegion, uint32_t* framesRead = nullptr);
