// A call's hold on the fingers it may change: an allocation that fails
// anywhere under a call that stores or updates a finger makes some step
// answer a fallback (a score of 0, a rating of 255, a smaller template), and
// what the finger would then receive is not what it should. The call opens
// a hold; every step that is about to change a finger first keeps a copy of
// it; when the outermost call closes after any allocation failed since it
// opened, every kept finger is put back as it was and the call answers its
// failure code.
//
// Holds nest: an inner open joins the outermost one, and only the outermost
// close puts fingers back. Without an open hold, keeping does nothing.
#pragma once

#include <cstdint>

extern "C" {

void ZvFingerHoldOpen(void);
// Keeps finger `fingerId` (once per hold) before it changes. False when no
// copy could be had (the allocation failed): the finger must not be changed.
// True without an open hold and for an id outside the store.
bool ZvFingerHoldKeep(int32_t fingerId);
// Whether an allocation failed since the outermost open (false without one).
bool ZvFingerHoldShort(void);
// Closes the hold. The outermost close puts the kept fingers back when an
// allocation failed since the open, drops the copies, and answers true in
// that case; every other close answers ZvFingerHoldShort().
bool ZvFingerHoldClose(void);

}  // extern "C"

// The hold of one call, closed when the scope ends unless closed before.
class ZvFingerHold {
public:
    ZvFingerHold() { ZvFingerHoldOpen(); }
    ~ZvFingerHold() {
        if (open_) ZvFingerHoldClose();
    }
    ZvFingerHold(const ZvFingerHold&) = delete;
    ZvFingerHold& operator=(const ZvFingerHold&) = delete;
    // Closes now: true when memory ran short and the fingers were put back.
    bool Close() {
        open_ = false;
        return ZvFingerHoldClose();
    }

private:
    bool open_ = true;
};
