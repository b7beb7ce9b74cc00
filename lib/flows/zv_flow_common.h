// Helpers shared by the capture flows.
#pragma once

#include <cstdint>

#include "core/zv_log.h"
#include "templates/store/zv_finger_keep.h"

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

// The lengths of the lists a flow keeps captures in for a later enrolment
// (the enrolment images and the image templates).
struct ZvFlowLists {
    uint32_t images;
    uint32_t templates;
};
ZvFlowLists ZvFlowListsNow(void);
// Drops the entries appended to the lists since `before` was taken.
void ZvFlowListsBack(const ZvFlowLists& before);

// Runs `body`, a flow that stores into a finger or keeps captures for one,
// under a finger hold: when an allocation failed during it, every finger it
// changed goes back as it was, the entries it appended to the enrolment
// lists are dropped, and an answer of success (0 or more) becomes -1, the
// flows' code for memory that could not be had.
template <typename Body>
int32_t ZvFlowHeld(const char* name, Body body) {
    const ZvFlowLists before = ZvFlowListsNow();
    ZvFingerHold hold;
    int32_t ret = body();
    if (hold.Close()) {
        ZvFlowListsBack(before);
        if (ret >= 0) {
            ZV_LIB_LOG(ZV_LOG_ERROR, "%s...out of memory during the call, nothing kept, ret = %d\n", name, -1);
            ret = -1;
        }
    }
    return ret;
}
