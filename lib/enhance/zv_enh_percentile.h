// The band search over a 400-bin value histogram that the robust range
// routines share: the bin where the running sum passes a target.
#pragma once

#include <cstdint>

namespace zve {

constexpr int64_t kPercentileBins = 400;

// Walking up from bin 0: the bin where the running sum first exceeds `t`,
// or the bin below it when `t` lies nearer that bin's lower edge; `none`
// when the sum never exceeds `t`.
inline int64_t RisingPassBin(const int64_t* bins, int64_t t, int64_t none) {
    int64_t a = 0;
    for (int64_t j = 0; j < kPercentileBins; ++j) {
        if (t < a + bins[j]) return (t - a < a + bins[j] - t) ? j - 1 : j;
        a += bins[j];
    }
    return none;
}

// The same walking down from the top bin to `lowest`; 0 when never passed.
inline int64_t FallingPassBin(const int64_t* bins, int64_t t, int64_t lowest) {
    int64_t a = 0;
    for (int64_t j = kPercentileBins - 1; j >= lowest; --j) {
        if (t < a + bins[j]) return (t - a < a + bins[j] - t) ? j - 1 : j;
        a += bins[j];
    }
    return 0;
}

}  // namespace zve
