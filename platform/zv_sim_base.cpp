/*
 * Fills caller-owned buffers with synthetic sensor data and allocates nothing itself.
 * ZvSimRawFromTarget computes a frame sample by sample, while ZvSimBuildZw4140Base only lays out
 * eight tuning bytes and leaves the size check and the writing to ZvSimBuildBase.
 */
#include "platform/zv_sim_base.h"

#include <cstring>

extern "C" {

int32_t ZvSimRawFromTarget(uint16_t* raw, const uint8_t* target, const uint16_t* base, uint32_t count, uint16_t gain,
                           int32_t noise) {
    if (raw == nullptr || target == nullptr || base == nullptr) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        // 7 leaves remainder 1 modulo 3, so this is (i + i / 3) % 3 - 1: samples 0 to 8 get -1, 0,
        // 1, 0, 1, -1, 1, -1, 0.
        const int32_t pattern = (int32_t)((i * 7u + i / 3u) % 3u) - 1;
        int64_t v = (int64_t)base[i] - (int64_t)gain * (255 - target[i]) + (int64_t)noise * pattern;
        if (v < 0) v = 0;
        if (v > 65535) v = 65535;
        raw[i] = (uint16_t)v;
    }
    return 0;
}

uint32_t ZvSimBuildBase(uint8_t* out, uint32_t capacity, const uint16_t* samples, uint32_t count, uint32_t imageLength,
                        const uint8_t* tuning, uint32_t tuningCount) {
    if (out == nullptr || (samples == nullptr && count > 0) || (tuning == nullptr && tuningCount > 0)) return 0;
    // Added in 64 bits, so two large lengths cannot wrap to a small total and pass the capacity
    // check.
    const uint64_t total = (uint64_t)imageLength + tuningCount;
    if (total > capacity) return 0;
    std::memset(out, 0, (size_t)total);
    // Both bytes of a sample must fit: an imageLength of 5 takes two samples and leaves byte 4
    // zero.
    for (uint32_t i = 0; i < count && 2ull * i + 1 < imageLength; ++i) {
        out[2 * i] = (uint8_t)samples[i];
        out[2 * i + 1] = (uint8_t)(samples[i] >> 8);
    }
    if (tuningCount > 0) std::memcpy(out + imageLength, tuning, tuningCount);
    return (uint32_t)total;
}

uint32_t ZvSimBuildZw4140Base(uint8_t* out, uint32_t capacity, const uint16_t* samples, uint32_t count,
                              uint32_t imageLength, const ZvSimZw4140Tuning* tuning) {
    if (tuning == nullptr) return 0;
    const uint8_t bytes[8] = {0, 0, 0, tuning->imgCnt, tuning->divCnt, tuning->diffOffset, tuning->subThr,
                              tuning->maxDiffHundreds};
    return ZvSimBuildBase(out, capacity, samples, count, imageLength, bytes, sizeof(bytes));
}

}  // extern "C"
