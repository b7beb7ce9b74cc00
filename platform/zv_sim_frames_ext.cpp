/*
 * Builds frames and base buffers in the sample order of particular chips, on top of the plain
 * builders in zv_sim_base. Frames start in RawFrame and are then reordered or split; bases go
 * through BaseBytes, which places the tuning. Failures come back as empty vectors, so callers
 * should test for empty before serving the data.
 */
#include "platform/zv_sim_frames_ext.h"

#include <cstring>

#include "platform/zv_sim_base.h"

namespace {

constexpr size_t kPartSide = 64;

std::vector<uint16_t> RawFrame(const uint8_t* target, const uint16_t* base, size_t count, uint16_t gain) {
    std::vector<uint16_t> raw(count, 0);
    if (ZvSimRawFromTarget(raw.data(), target, base, (uint32_t)count, gain, 0) != 0) return {};
    return raw;
}

// Base samples in host byte order, then `tuning` from byte 2 x count + 3.
std::vector<uint8_t> BaseBytes(const uint16_t* base, size_t count, const uint8_t* tuning, size_t tuningCount) {
    // The three leading zeros are the gap before the tuning: with 4 samples the image takes bytes
    // 0 to 7, the gap 8 to 10, and the first tuning byte is number 11.
    std::vector<uint8_t> bytes(3 + tuningCount, 0);
    std::memcpy(bytes.data() + 3, tuning, tuningCount);
    std::vector<uint8_t> out(2 * count + bytes.size(), 0);
    const uint32_t n = ZvSimBuildBase(out.data(), (uint32_t)out.size(), base, (uint32_t)count, (uint32_t)(2 * count),
                                      bytes.data(), (uint32_t)bytes.size());
    if (n != out.size()) return {};
    return out;
}

}  // namespace

std::vector<uint8_t> ZvSimPack12(const uint16_t* samples, size_t count) {
    std::vector<uint8_t> out;
    if (samples == nullptr) return out;
    // Rounds up to whole groups: 5 samples make two groups, 12 bytes.
    out.reserve((count + 3) / 4 * 6);
    for (size_t g = 0; g < count; g += 4) {
        uint16_t s[4] = {};
        // The mask keeps stray bits above bit 11 out of the nibbles shared with the fourth sample.
        // For example 0x123, 0x456, 0x789, 0xABC pack to A1 23 B4 56 C7 89.
        for (size_t i = 0; i < 4 && g + i < count; ++i) s[i] = (uint16_t)(samples[g + i] & 0x0FFF);
        out.push_back((uint8_t)(((s[0] >> 8) & 0x0F) | ((s[3] >> 8) << 4)));
        out.push_back((uint8_t)s[0]);
        out.push_back((uint8_t)(((s[1] >> 8) & 0x0F) | (((s[3] >> 4) & 0x0F) << 4)));
        out.push_back((uint8_t)s[1]);
        out.push_back((uint8_t)(((s[2] >> 8) & 0x0F) | ((s[3] & 0x0F) << 4)));
        out.push_back((uint8_t)s[2]);
    }
    return out;
}

std::vector<uint16_t> ZvSimQuadReverse(const uint16_t* samples, size_t count) {
    if (samples == nullptr) return {};
    std::vector<uint16_t> out(samples, samples + count);
    // Only full groups are turned: 1 2 3 4 5 6 becomes 4 3 2 1 5 6.
    for (size_t g = 0; g + 4 <= count; g += 4) {
        for (size_t i = 0; i < 4; ++i) out[g + i] = samples[g + 3 - i];
    }
    return out;
}

std::vector<uint16_t> ZvSimZw4160Frame(const uint8_t* target, const uint16_t* base, size_t count, uint16_t gain) {
    const std::vector<uint16_t> raw = RawFrame(target, base, count, gain);
    return ZvSimQuadReverse(raw.data(), raw.size());
}

std::vector<uint8_t> ZvSimZw4160Base(const uint16_t* base, size_t count, const ZvSimZw4160Tuning& t) {
    if (base == nullptr) return {};
    const uint8_t tuning[5] = {t.imgCnt, t.divCnt, t.diffOffset, t.divTimes, t.badPixelEn};
    // Reversed just as ZvSimZw4160Frame reverses its frame, so that sample i of both belongs to
    // the same pixel; otherwise the subtraction would mix neighbours.
    const std::vector<uint16_t> reversed = ZvSimQuadReverse(base, count);
    return BaseBytes(reversed.data(), count, tuning, sizeof(tuning));
}

std::vector<uint16_t> ZvSimZw4180Frame(const uint8_t* target, const uint16_t* base, size_t count, uint16_t gain,
                                       uint8_t parts) {
    const std::vector<uint16_t> raw = RawFrame(target, base, count, gain);
    if (parts < 2) return raw;
    if (count != kPartSide * kPartSide) return {};
    std::vector<uint16_t> out(2 * count, 0);
    for (size_t n = 0; n < kPartSide; ++n) {
        for (size_t k = 0; k < kPartSide; ++k) {
            const uint16_t whole = raw[kPartSide * n + k];
            // The second part takes the remainder, so odd values lose nothing: 901 splits into 450
            // and 451.
            const uint16_t first = (uint16_t)(whole / 2);
            out[2 * kPartSide * n + k] = first;
            // Sample k of row n lands at 128n + k and 128n + 64 + k: raw[66] (row 1, column 2)
            // feeds out[130] and out[194].
            out[2 * kPartSide * n + kPartSide + k] = (uint16_t)(whole - first);
        }
    }
    return out;
}

std::vector<uint8_t> ZvSimZw4180Base(const uint16_t* base, size_t count, const ZvSimZw4180Tuning& t) {
    if (base == nullptr) return {};
    const uint8_t tuning[8] = {t.imgCnt,     t.bigSmallExchange, t.blackImgEn,  t.forceOffset,
                               t.badPixelEn, t.minDiffFloor,     t.maxDiffCap, t.parts};
    // The base stays whole and in plain order whatever t.parts says; only the frame is split.
    return BaseBytes(base, count, tuning, sizeof(tuning));
}
