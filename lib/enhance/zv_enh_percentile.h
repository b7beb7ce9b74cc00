// What the robust range routines share: the band search over a 400-bin
// value histogram (the bin where the running sum passes a target) and the
// moments of the masked values behind the mean +/- 3 sigma bands.
#pragma once

#include <cstddef>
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

// Count, sum and sum of squares of the values whose mask byte is set. The
// squares of 32-bit values reach 2^62: their sum is 128-bit.
struct MaskedMoments {
    int64_t count = 0;
    int64_t sum = 0;
    __int128 squares = 0;
};

inline MaskedMoments MomentsOf(const int32_t* values, const uint8_t* mask, size_t n) {
    MaskedMoments m;
    for (size_t i = 0; i < n; ++i) {
        if (!mask[i]) continue;
        ++m.count;
        m.sum += values[i];
        m.squares += static_cast<__int128>(values[i]) * values[i];
    }
    return m;
}

}  // namespace zve
