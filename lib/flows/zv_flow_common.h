// Helpers shared by the capture flows.
#pragma once

#include <cstdint>

extern "C" {
// Overlap in percent of the last touch match (0 when none).
extern uint8_t gIdentifyOverlap;
}

// True when the configuration and the image buffers are usable; otherwise
// the flow `name` says "image buffers not ready" (result -1).
bool ZvFlowReady(const char* name);

// Share in percent of the sensor frame (gSensorInfor width x height) whose
// grey value lies in 11..243: the part a finger really touches. -1 for a
// missing image.
int32_t ZvFlowPhyArea(const uint8_t* image);

// The touch identification leaves its captures in the enrolment image list
// until the next identification (the post-identify analysis reads them).
// The collecting enrolments share that list: they drop such leftovers first
// so that no identification capture is enrolled.
void ZvFlowKeepIdentifyImages(void);
void ZvFlowDropIdentifyImages(void);
