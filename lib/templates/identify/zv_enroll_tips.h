// Enrolment tips: before a capture is enrolled, judge by frame overlap and
// rotation against the finger's recent sub-templates whether it adds
// anything. 0 enrol; -1 too much overlap (or no capture); -2 overlap between
// the two areas with too little rotation.
//
// A finger or slot outside the store is refused (-1), never read.
#pragma once

#include <cstdint>

#include "core/zv_geometry.h"
#include "templates/store/zv_subtemplate.h"

extern "C" {

// tipsSwitch: bits 0..7 the window of recent slots, bits 16..31 the variant
// (0 window with v2, 1 a single v2 check, other window with v3). count: the
// index the capture would get.
int16_t ZvEnrollTipsTemplate(uint32_t tipsSwitch, ST_SubTemplate* capture, uint16_t fingerId, int16_t count,
                             uint32_t minArea, uint32_t maxArea, uint32_t unused, uint8_t angle);
// Checks of slot s - 1 of the finger (s is 1-based; s = 0 answers 0).
int16_t ZvEnrollTipsTemplate_v1(ST_SubTemplate* capture, int16_t fingerId, int16_t s, uint32_t minArea,
                                uint32_t maxArea, uint32_t unused, uint8_t angle);
int16_t ZvEnrollTipsTemplate_v2(ST_SubTemplate* capture, int16_t fingerId, int16_t s, uint32_t minArea,
                                uint32_t maxArea, uint32_t unused, uint8_t angle);
int16_t ZvEnrollTipsTemplate_v3(ST_SubTemplate* capture, int16_t fingerId, int16_t s, uint32_t minArea,
                                uint32_t maxArea, uint32_t unused, uint8_t angle);
// The same checks on two given sub-templates.
int16_t ZvSlideEnrollTipsTemplate_v1(ST_SubTemplate* tpl, ST_SubTemplate* sample, uint32_t minArea, uint32_t maxArea,
                                     uint32_t unused, uint8_t angle);
int16_t ZvSlideEnrollTipsTemplate_v2(ST_SubTemplate* tpl, ST_SubTemplate* sample, uint32_t minArea, uint32_t maxArea,
                                     uint32_t unused, uint8_t angle);
int16_t ZvSlideEnrollTipsTemplate(uint32_t tipsSwitch, int16_t count, ST_SubTemplate* tpl, ST_SubTemplate* sample,
                                  uint32_t minArea, uint32_t maxArea, uint8_t angle);
int16_t ZvEnrollTipsAllTemplate(ST_SubTemplate* capture, int16_t fingerId, int16_t count, uint32_t unused1,
                                uint32_t maxArea, uint32_t unused2, uint8_t angle);

// Rotation of H in whole degrees (rounded half up) and its frame overlap
// in percent (rounded grid, the masks play no part).
uint32_t ZvTipsDeltaAng(const ST_HMatrix* H);
uint32_t ZvTipsDeltaOverlap(const ST_HMatrix* H);

}  // extern "C"
