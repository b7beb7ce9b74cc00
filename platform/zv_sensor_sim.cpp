/*
 * Plays the part of a sensor chip behind the callbacks that ZvSimCallbacks hands out. A host
 * chooses a chip with ZvSimReset, which wipes earlier settings, then loads captures and sets
 * faults; captures are turned at once into the bytes that chip would send. SPI transfers are
 * logged, decoded by the rules of the chip's family and answered from registers or from those
 * bytes, while ReadImage serves a frame by index. All of it shares the one global gSim without a
 * lock, so calls have to come one at a time.
 */
#include "platform/zv_sensor_sim.h"

#include "platform/zv_sim_frames_ext.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>

#include "core/zv_le.h"

namespace {

// Families differ in how image bytes reach the host: Direct and Mailbox by address over SPI,
// Stream as a running sequence without addresses, HostRead by the read-image callback alone.
enum class Kind { None, Direct, Mailbox, Stream, HostRead };

// streamData and addrData point into data, blank or garbage, so whatever rebuilds those vectors
// has to renew the pointers, as RebuildData does.
struct SimChip {
    uint8_t chip = 0;
    Kind kind = Kind::None;
    std::array<uint8_t, 256> mcu{};      // MCU registers
    std::array<uint8_t, 256> bridge8{};  // bridge 8-bit registers
    std::map<uint16_t, uint16_t> bridge16;
    std::array<uint8_t, 4> mailbox{};
    uint8_t mailboxAnswer = 0;
    bool finger = false;
    ZvSimFault fault = ZV_SIM_FAULT_NONE;
    // Queries still to be answered busy; detectBusyPolls is what a detect command loads here.
    int32_t busyPolls = 0;
    int32_t detectBusyPolls = 2;
    int32_t scanTimes = 1;
    // The burst as given, kept so the delivered form follows the image mode.
    std::vector<std::vector<uint16_t>> captures;
    bool capture16 = false;
    uint16_t cols = 0, rows = 0;
    ZvSimAfterLast after = ZV_SIM_AFTER_REPEAT;
    std::vector<std::vector<uint8_t>> data;  // bytes the chip sends, per frame
    std::vector<uint8_t> blank;              // bytes of a blank frame
    std::vector<uint8_t> garbage;            // bytes of a frame that is noise
    std::map<uint32_t, std::vector<ZvSimFrameFault>> frameFaults;
    // Stream position: frame being streamed (-1 none yet), byte within it,
    // and whether the next byte begins a new frame.
    int64_t streamFrame = -1;
    size_t streamPos = 0;
    bool streamFresh = true;
    int64_t addrFrame = -1;  // frame of the current address read
    const std::vector<uint8_t>* streamData = nullptr;  // bytes of the frame streamed, null when failing
    const std::vector<uint8_t>* addrData = nullptr;    // bytes of the frame addressed, null when failing
    uint32_t imageRequest = 0;
    std::vector<uint8_t> base;
    uint16_t baseLength = 0;
    bool fingerScheduled = false;
    int32_t arriveAfter = 0, stayFor = -1;
    // Fixed start value, so the same run after a reset gives the same noise.
    uint32_t noise = 0x12345678u;
    uint32_t delayTotal = 0, busyQueries = 0, badFrames = 0;
    uint32_t readStarts = 0, readEnds = 0, readPrepares = 0, unmatchedEnds = 0;
    uint32_t framesServed = 0, fingerPolls = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> served;
    std::vector<uint32_t> readIndexes;
};

SimChip gSim;

// Allocations the chip could not make, for the life of the process (a reset
// keeps the count): a host compares two readings, as it does the library's.
uint32_t gAllocFailures = 0;

// The library calls the chip through C function pointers, and hosts call the
// C functions below: an allocation that fails there (the frame log, a
// transfer's copy, a burst's frames) fails the call, counted, and never
// throws across the C boundary. False when `f` did not finish.
template <typename F>
bool Guarded(F&& f) noexcept {
    try {
        f();
        return true;
    } catch (const std::bad_alloc&) {
        ++gAllocFailures;
    } catch (...) {
    }
    return false;
}

// The same for a call with a result: `fallback` when `f` did not finish.
template <typename R, typename F>
R GuardedOr(R fallback, F&& f) noexcept {
    R r = fallback;
    Guarded([&] { r = f(); });
    return r;
}

constexpr uint8_t kRegImageMode = 0x01;
constexpr uint8_t kRegAgcFirst = 0x03;  // ZW4170: agc1..agc4, dac1, dac2, DAC offset (16-bit big-endian)
constexpr uint8_t kRegFinger = 0x1D;
constexpr uint8_t kRegDetect = 0x1E;
constexpr uint8_t kRegCheckMode = 0x1F;
constexpr uint8_t kRegInterrupt = 0x40;
constexpr uint16_t kDirectImageBase = 0x3400;
constexpr uint16_t kBridgeImageBase = 0x9A00;

Kind KindOf(uint8_t chip) {
    switch (chip) {
        case 1:
        case 7:
            return Kind::Direct;
        case 2:
        case 3:
            return Kind::Mailbox;
        case 4:
        case 5:
        case 6:
        case 8:
            return Kind::Stream;
        case 9:
        case 10:
        case 11:
        case 12:
            return Kind::HostRead;
        default:
            return Kind::None;
    }
}

// A linear congruential step modulo 2^32; the top byte is used because the low bits of such a
// sequence repeat after short periods.
uint8_t Noise() {
    gSim.noise = gSim.noise * 1664525u + 1013904223u;
    return (uint8_t)(gSim.noise >> 24);
}

// Each query uses up one busy poll: with busyPolls at 2 the answers are busy, busy, ready. A stuck
// chip answers busy without using any.
bool McuBusyNow() {
    ++gSim.busyQueries;
    if (gSim.fault == ZV_SIM_FAULT_STUCK_BUSY) return true;
    if (gSim.busyPolls > 0) {
        --gSim.busyPolls;
        return true;
    }
    return false;
}

const std::vector<uint8_t>* FrameData(uint32_t frame);

// The bytes the chip sends for one capture, in the family's form.
std::vector<uint8_t> Deliver(const std::vector<uint16_t>& capture) {
    std::vector<uint8_t> out;
    const size_t n = (size_t)gSim.cols * gSim.rows;
    if (n == 0 || capture.size() < n) return out;
    // The mailbox family and chip 1 count as 8-bit whatever the mode register holds.
    const bool eightBitMode = gSim.mcu[kRegImageMode] == 1 || gSim.kind == Kind::Mailbox || gSim.chip == 1;
    if (!gSim.capture16 && gSim.chip == 5) {
        // 14-bit scan sums, shifted up two bits, big-endian, dark = high.
        out.resize(2 * n);
        for (size_t i = 0; i < n; ++i) {
            // With a pixel of 155 and 4 scans the sum is 100 * 4 = 400, shifted to 1600 = 0x0640
            // and sent as 06 40. The mask keeps 14 bits, so a sum past 16383 wraps.
            const uint32_t s = ((uint32_t)(255 - capture[i]) * (uint32_t)gSim.scanTimes) & 0x3FFFu;
            const uint16_t w = (uint16_t)(s << 2);
            out[2 * i] = (uint8_t)(w >> 8);
            out[2 * i + 1] = (uint8_t)w;
        }
        return out;
    }
    // ZW4170 outside 8-bit mode: 12-bit samples (an 8-bit capture widened to
    // full scale), sent packed four in six bytes in image mode 2.
    if (gSim.chip == 7 && !eightBitMode) {
        std::vector<uint16_t> s(capture.begin(), capture.begin() + (std::ptrdiff_t)n);
        // Repeating the top four bits at the bottom stretches 255 to 4095 exactly; 0xAB becomes
        // 0xABA.
        if (!gSim.capture16)
            for (auto& v : s) v = (uint16_t)((v << 4) | (v >> 4));
        if (gSim.mcu[kRegImageMode] == 2) return ZvSimPack12(s.data(), n);
        out.resize(2 * n);
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = (uint8_t)(s[i] >> 8);
            out[2 * i + 1] = (uint8_t)s[i];
        }
        return out;
    }
    if (!gSim.capture16) {
        // Inverting chips send 255 minus the pixel, so 200 goes out as 55; the others send it
        // unchanged.
        const bool inverted = gSim.kind == Kind::Mailbox || gSim.chip == 1 || (gSim.chip == 7 && eightBitMode);
        out.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t p = (uint8_t)capture[i];
            out[i] = inverted ? (uint8_t)~p : p;
        }
        return out;
    }
    // What is left are 16-bit captures, sent high byte first and not inverted; chip 5 comes here
    // too, since its scan sums apply to 8-bit captures only.
    out.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = (uint8_t)(capture[i] >> 8);
        out[2 * i + 1] = (uint8_t)capture[i];
    }
    return out;
}

// Rebuilds the delivered bytes of every frame from the burst and the image mode.
void RebuildData() {
    // From here until the pointers are renewed below, streamData and addrData may no longer refer
    // to live bytes, so nothing in between may read them.
    gSim.data.clear();
    for (const auto& c : gSim.captures) gSim.data.push_back(Deliver(c));
    const size_t n = (size_t)gSim.cols * gSim.rows;
    // A blank capture is all 0 for 16-bit data and all 255 for 8-bit data. It goes through the
    // same conversion as real frames, so chips that invert send it as 0x00.
    gSim.blank = Deliver(std::vector<uint16_t>(n, gSim.capture16 ? 0 : 255));
    // Frames already begun keep being served, in their new form.
    if (gSim.streamData != nullptr) gSim.streamData = FrameData((uint32_t)gSim.streamFrame);
    if (gSim.addrData != nullptr) gSim.addrData = FrameData((uint32_t)gSim.addrFrame);
}

bool HasFault(uint32_t frame, ZvSimFrameFault fault) {
    const auto it = gSim.frameFaults.find(frame);
    if (it == gSim.frameFaults.end()) return false;
    for (ZvSimFrameFault f : it->second)
        if (f == fault) return true;
    return false;
}

void ClearFault(uint32_t frame, ZvSimFrameFault fault) {
    const auto it = gSim.frameFaults.find(frame);
    if (it == gSim.frameFaults.end()) return;
    auto& v = it->second;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == fault) {
            v.erase(v.begin() + (std::ptrdiff_t)i);
            return;
        }
}

// The bytes of frame `frame`, or null when its read fails.
const std::vector<uint8_t>* FrameData(uint32_t frame) {
    if (gSim.fault == ZV_SIM_FAULT_SILENT || HasFault(frame, ZV_SIM_FRAME_FAILS)) return nullptr;
    const std::vector<uint8_t>* d = nullptr;
    // Frames past the burst follow the after-last rule: with 3 frames loaded, frame 5 repeats
    // frame 2, is blank, or fails.
    if (frame < gSim.data.size()) {
        d = &gSim.data[frame];
    } else if (gSim.data.empty()) {
        return nullptr;
    } else {
        switch (gSim.after) {
            case ZV_SIM_AFTER_REPEAT:
                d = &gSim.data.back();
                break;
            case ZV_SIM_AFTER_BLANK:
                d = &gSim.blank;
                break;
            default:
                return nullptr;
        }
    }
    if (HasFault(frame, ZV_SIM_FRAME_GARBAGE)) {
        // Noise takes the length of the real frame. The buffer is shared, so the next garbage
        // frame overwrites the bytes a previous pointer still refers to.
        gSim.garbage.resize(d->size());
        for (auto& b : gSim.garbage) b = Noise();
        return &gSim.garbage;
    }
    return d;
}

// Length of frame `frame` on the wire, also when its read fails.
size_t FrameSize(uint32_t frame) {
    // A stream has to know where a lost frame ends in order to begin the next one, so the length
    // ignores faults. Past the burst the last frame's length applies.
    if (frame < gSim.data.size()) return gSim.data[frame].size();
    return gSim.data.empty() ? 0 : gSim.data.back().size();
}

// Begins serving frame `frame`: counts it, applies its silent fault and
// answers its bytes (null when its read fails).
const std::vector<uint8_t>* BeginFrame(uint32_t frame) {
    ++gSim.framesServed;
    gSim.served.push_back(frame);
    // Set before the bytes are looked up, so this frame already fails, as do the later ones until
    // the fault is changed.
    if (HasFault(frame, ZV_SIM_FRAME_SILENT_FROM)) gSim.fault = ZV_SIM_FAULT_SILENT;
    return FrameData(frame);
}

// Reads past the end, or of a failing frame, give 0 instead of going out of bounds.
uint8_t DataAt(const std::vector<uint8_t>* d, size_t offset) {
    return d != nullptr && offset < d->size() ? (*d)[offset] : 0;
}

// The frame an address read at image byte `offset` belongs to (a read at
// offset 0 begins the next frame) and that frame's bytes (null: it fails).
const std::vector<uint8_t>* AddressFrame(size_t offset, uint32_t* frame) {
    // A first read at another offset also begins frame 0. Reading offset 0 again moves on to the
    // next frame, so a host that retries from the start sees new data.
    if (offset == 0 || gSim.addrFrame < 0) {
        ++gSim.addrFrame;
        gSim.addrData = BeginFrame((uint32_t)gSim.addrFrame);
    }
    if (frame != nullptr) *frame = (uint32_t)gSim.addrFrame;
    return gSim.fault == ZV_SIM_FAULT_SILENT ? nullptr : gSim.addrData;
}

// Every call counts as a poll, numbered from 0. With arriveAfter 2 and stayFor 3, polls 2, 3 and 4
// report a finger and the others do not.
bool FingerNow() {
    ++gSim.fingerPolls;
    if (!gSim.fingerScheduled) return gSim.finger;
    const int64_t p = (int64_t)gSim.fingerPolls - 1;
    if (p < gSim.arriveAfter) return false;
    return gSim.stayFor < 0 || p < (int64_t)gSim.arriveAfter + gSim.stayFor;
}

// An MCU register write, with the side effects of the command registers.
void McuWrite(uint8_t reg, uint8_t value) {
    // Stored before the side effects because RebuildData reads the image mode from the register.
    gSim.mcu[reg] = value;
    if (reg == kRegDetect && (value == 1 || value == 6)) gSim.busyPolls = gSim.detectBusyPolls;
    if (reg == kRegImageMode) RebuildData();
}

// The MCU registers as a read sees them: the finger register is live.
uint8_t McuRead(uint8_t reg) {
    if (reg == kRegFinger) return FingerNow() ? 1 : 0;
    return gSim.mcu[reg];
}

bool Is(const uint8_t* f, uint16_t len, std::initializer_list<uint8_t> head) {
    if (len < head.size()) return false;
    size_t i = 0;
    for (uint8_t b : head)
        if (f[i++] != b) return false;
    return true;
}

bool ZerosFrom(const uint8_t* f, uint16_t from, uint16_t len) {
    for (uint16_t i = from; i < len; ++i)
        if (f[i] != 0) return false;
    return true;
}

int32_t Refuse() {
    ++gSim.badFrames;
    return ZV_SIM_ERR_FRAME;
}

// --- direct chips -----------------------------------------------------------

int32_t DirectWrite(const uint8_t* f, uint16_t len) {
    // The command is 11 EE, register, value and zero padding: 11 EE 01 02 00 sets register 1 to 2.
    // Padding that is not zero is refused.
    if ((len == 5 || len == 6) && Is(f, len, {0x11, 0xEE}) && ZerosFrom(f, 4, len)) {
        McuWrite(f[2], f[3]);
        return 0;
    }
    if (gSim.chip == 7 && len == 5 && f[0] == 0x70 && ZerosFrom(f, 1, len)) return 0;
    return Refuse();
}

int32_t DirectWriteRead(uint8_t* f, uint16_t len) {
    if (Is(f, len, {0x10, 0xEF})) {
        const uint8_t reg = f[2];
        if (len == 5 && f[4] == 0) {
            f[4] = McuRead(reg);
            return 0;
        }
        if (len == 6 && ZerosFrom(f, 3, len)) {
            f[4] = McuRead(reg);
            return 0;
        }
        if (len == 14 && ZerosFrom(f, 3, len)) {
            // Ten registers in one go, as many as ZvSimSetAgcState fills from kRegAgcFirst. The
            // cast wraps the register number at 256, and a run over the finger register counts as
            // a finger poll.
            for (int i = 0; i < 10; ++i) f[4 + i] = McuRead((uint8_t)(reg + i));
            return 0;
        }
        return Refuse();
    }
    if (Is(f, len, {0x04, 0xFB}) && len >= 8) {
        const uint16_t addr = zvle::GetU16Be(f + 2);
        const uint16_t count = zvle::GetU16Be(f + 4);
        // Six header bytes and two check bytes come before the data, so 9216 bytes make a transfer
        // of 9224.
        if (len != count + 8 || addr < kDirectImageBase) return Refuse();
        const size_t offset = (size_t)(uint16_t)(addr - kDirectImageBase);
        uint32_t frame = 0;
        const std::vector<uint8_t>* d = AddressFrame(offset, &frame);
        if (d == nullptr) return ZV_SIM_ERR_SILENT;
        // Only the low byte of the address enters the check. For address 0x3400 and count 0x2400,
        // eccH = 0x00 ^ 0x24 ^ 0xCF = 0xEB and eccL = 0x00 ^ 0xEB = 0xEB.
        uint8_t eccH = (uint8_t)((addr & 0xFF) ^ (count >> 8) ^ 0xCF);
        uint8_t eccL = (uint8_t)((count & 0xFF) ^ eccH);
        if (gSim.fault == ZV_SIM_FAULT_BAD_CHECK) eccL ^= 0x01;
        // The per-frame fault applies to the read that begins the frame and is spent by it; the
        // chip-wide one above lasts until it is changed.
        if (offset == 0 && HasFault(frame, ZV_SIM_FRAME_BAD_CHECK)) {
            eccL ^= 0x01;
            ClearFault(frame, ZV_SIM_FRAME_BAD_CHECK);
        }
        f[6] = eccH;
        f[7] = eccL;
        for (uint16_t i = 0; i < count; ++i) f[8 + i] = DataAt(d, offset + i);
        return 0;
    }
    return Refuse();
}

// --- mailbox chips -------------------------------------------------------

void Kick() {
    // Runs the four stored command bytes. The codes are the reverse of the direct chips' SPI
    // codes: here 10 EF writes a register and 11 EE reads one, leaving the value in mailboxAnswer.
    // Other contents do nothing.
    const auto& m = gSim.mailbox;
    if (m[0] == 0x10 && m[1] == 0xEF) {
        McuWrite(m[2], m[3]);
    } else if (m[0] == 0x11 && m[1] == 0xEE) {
        gSim.mailboxAnswer = McuRead(m[2]);
    }
}

// Reading an MCU register takes three transfers: store the command at 0x85C0, write 1 to bridge
// register 0xA4 to run it, then fetch the answer through MailboxWriteRead. The order matters
// because the kick uses whatever the mailbox holds at that moment.
int32_t MailboxWrite(const uint8_t* f, uint16_t len) {
    if (len == 4 && Is(f, len, {0x09, 0xF6})) {
        gSim.bridge8[f[2]] = f[3];
        if (f[2] == 0xA4 && f[3] == 0x01) Kick();
        return 0;
    }
    if (len == 10 && Is(f, len, {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04})) {
        std::memcpy(gSim.mailbox.data(), f + 6, 4);
        return 0;
    }
    if (len == 8 && Is(f, len, {0x05, 0xFA}) && f[4] == 0x00 && f[5] == 0x02) {
        gSim.bridge16[zvle::GetU16Be(f + 2)] = zvle::GetU16Be(f + 6);
        return 0;
    }
    if (len == 1 && f[0] == 0x70) return 0;
    return Refuse();
}

// Busy reads as A5 00 and ready as A5 5A. Asking has effects: status 0x10 uses up a busy poll and
// 0x0E counts a finger poll. Unlisted numbers answer 00 00.
void StatusReply(uint8_t s, uint8_t* b6, uint8_t* b7) {
    *b6 = 0;
    *b7 = 0;
    switch (s) {
        case 0x10:
            *b6 = 0xA5;
            *b7 = McuBusyNow() ? 0x00 : 0x5A;
            break;
        case 0x0E:
            *b7 = FingerNow() ? 1 : 0;
            break;
        case 0x0F:
            *b7 = gSim.mcu[kRegCheckMode];
            break;
        case 0x00:
            *b7 = gSim.mcu[kRegImageMode];
            break;
        case 0x20:
            *b6 = gSim.mcu[kRegInterrupt];
            break;
        default:
            break;
    }
}

int32_t MailboxWriteRead(uint8_t* f, uint16_t len) {
    if (len == 4 && Is(f, len, {0x08, 0xF7}) && f[3] == 0) {
        f[3] = gSim.bridge8[f[2]];
        return 0;
    }
    if (len == 5 && Is(f, len, {0x08, 0xF7}) && ZerosFrom(f, 3, len)) {
        f[4] = gSim.bridge8[f[2]];
        return 0;
    }
    if (!Is(f, len, {0x04, 0xFB}) || len < 6) return Refuse();
    const uint16_t addr = zvle::GetU16Be(f + 2);
    if (len == 7 && addr == 0x85C0 && f[4] == 0 && f[5] == 0 && f[6] == 0x11) {
        f[6] = gSim.mailboxAnswer;
        return 0;
    }
    if (len == 8 && f[2] == 0x85 && ZerosFrom(f, 4, len)) {
        StatusReply(f[3], &f[6], &f[7]);
        return 0;
    }
    // Addresses below the image base are registers, and one never written reads as 0. From the
    // base up, the same shape of frame falls through to the image read below.
    if (len == 8 && f[4] == 0x00 && f[5] == 0x02 && f[6] == 0 && f[7] == 0 && addr < kBridgeImageBase) {
        const auto it = gSim.bridge16.find(addr);
        const uint16_t v = it == gSim.bridge16.end() ? 0 : it->second;
        f[6] = (uint8_t)(v >> 8);
        f[7] = (uint8_t)v;
        return 0;
    }
    const uint16_t count = zvle::GetU16Be(f + 4);
    if (addr >= kBridgeImageBase && len == count + 6) {
        // Addresses count 16-bit words, so 0x9A10 is byte offset 2 * 0x10 = 0x20. There are no
        // check bytes here, hence count + 6 above.
        const size_t offset = 2 * (size_t)(uint16_t)(addr - kBridgeImageBase);
        const std::vector<uint8_t>* d = AddressFrame(offset, nullptr);
        if (d == nullptr) return ZV_SIM_ERR_SILENT;
        for (uint16_t i = 0; i < count; ++i) f[6 + i] = DataAt(d, offset + i);
        return 0;
    }
    return Refuse();
}

// --- stream chips ------------------------------------------------------------

int32_t StreamWriteRead(uint8_t* f, uint16_t len) {
    if (len < 6 || !Is(f, len, {0x06, 0xF9}) || f[3] != 0x05) return Refuse();
    const uint8_t expectedCode = gSim.chip == 4 ? 0x99 : 0x9A;
    if (f[2] != expectedCode) return Refuse();
    // The field holds the word count less one: 0x11FF means 4608 words, or 9216 bytes, in a
    // transfer of 9222.
    const uint32_t words = uint32_t(zvle::GetU16Be(f + 4)) + 1;
    // The largest field value asks for 65536 words, 131072 bytes, more than a 16-bit transfer
    // length can hold, so the match between the two is not required for it.
    const uint32_t count = len - 6u;
    // The word count covers the data bytes (an odd remainder byte is extra).
    if (count / 2 != words && !(words == 0x10000u)) return Refuse();
    // A failing frame still moves the stream on: its bytes are lost, not delayed.
    bool failed = false;
    for (uint32_t i = 0; i < count; ++i) {
        // A frame begins with its first byte, not with the end of the one before, so one transfer
        // may cross frames and a frame that is never read is never counted.
        if (gSim.streamFresh) {
            ++gSim.streamFrame;
            gSim.streamPos = 0;
            gSim.streamFresh = false;
            gSim.streamData = BeginFrame((uint32_t)gSim.streamFrame);
        }
        const std::vector<uint8_t>* d = gSim.fault == ZV_SIM_FAULT_SILENT ? nullptr : gSim.streamData;
        if (d == nullptr) failed = true;
        f[6 + i] = DataAt(d, gSim.streamPos);
        if (++gSim.streamPos >= FrameSize((uint32_t)gSim.streamFrame)) gSim.streamFresh = true;
    }
    return failed ? ZV_SIM_ERR_SILENT : 0;
}

// --- callbacks ---------------------------------------------------------------

int32_t SpiWrite(const uint8_t* frame, uint16_t length) {
    if (frame == nullptr) return Refuse();
    // Logged before decoding, so refused and unanswered frames appear in the log as well.
    gSim.frames.emplace_back(frame, frame + length);
    if (gSim.fault == ZV_SIM_FAULT_SILENT) return ZV_SIM_ERR_SILENT;
    switch (gSim.kind) {
        case Kind::Direct:
            return DirectWrite(frame, length);
        case Kind::Mailbox:
            return MailboxWrite(frame, length);
        default:
            // Chips without an MCU take mode writes (11 EE) and ignore them.
            if ((length == 5 || length == 6) && Is(frame, length, {0x11, 0xEE})) return 0;
            return Refuse();
    }
}

int32_t SpiWriteRead(uint8_t* tx, uint8_t* rx, uint16_t length) {
    if (tx == nullptr || rx == nullptr) return Refuse();
    gSim.frames.emplace_back(tx, tx + length);
    if (gSim.fault == ZV_SIM_FAULT_SILENT) return ZV_SIM_ERR_SILENT;
    // Decode from a copy so tx and rx may be the same buffer.
    std::vector<uint8_t> buf(tx, tx + length);
    int32_t r;
    switch (gSim.kind) {
        case Kind::Direct:
            r = DirectWriteRead(buf.data(), length);
            break;
        case Kind::Mailbox:
            r = MailboxWriteRead(buf.data(), length);
            break;
        case Kind::Stream:
            r = StreamWriteRead(buf.data(), length);
            break;
        default:
            r = Refuse();
            break;
    }
    if (r != 0) return r;
    // Noise replaces the whole reply, header bytes included, while frames begun and polls used up
    // by the transfer still count.
    if (gSim.fault == ZV_SIM_FAULT_GARBAGE) {
        for (auto& b : buf) b = Noise();
    }
    std::memcpy(rx, buf.data(), length);
    return 0;
}

// A transfer or read that found no memory fails as a silent chip's does.
int32_t SimSpiWrite(const uint8_t* frame, uint16_t length) {
    return GuardedOr<int32_t>(ZV_SIM_ERR_SILENT, [&] { return SpiWrite(frame, length); });
}

int32_t SimSpiWriteRead(uint8_t* tx, uint8_t* rx, uint16_t length) {
    return GuardedOr<int32_t>(ZV_SIM_ERR_SILENT, [&] { return SpiWriteRead(tx, rx, length); });
}

int32_t SimMcuBusy(uint8_t chipIndex) {
    if (chipIndex != gSim.chip) return -1;
    return McuBusyNow() ? 1 : 0;
}

void SimDelay(uint32_t count) { gSim.delayTotal += count; }

int32_t ReadImage(uint8_t* buffer, uint32_t frameIndex) {
    gSim.readIndexes.push_back(frameIndex);
    if (buffer == nullptr) return -1;
    if (gSim.fault == ZV_SIM_FAULT_SILENT) return ZV_SIM_ERR_SILENT;
    const std::vector<uint8_t>* d = BeginFrame(frameIndex);
    if (d == nullptr) return ZV_SIM_ERR_SILENT;
    const size_t asked = gSim.imageRequest != 0 ? gSim.imageRequest : d->size();
    if (d->size() > asked) return ZV_SIM_ERR_SILENT;  // never past what the host's buffer holds
    if (!d->empty()) std::memcpy(buffer, d->data(), d->size());
    // A frame of 9216 bytes with 10000 asked for is followed by 784 zeros.
    if (asked > d->size()) std::memset(buffer + d->size(), 0, asked - d->size());
    return 0;
}

int32_t SimReadImage(uint8_t* buffer, uint32_t frameIndex) {
    return GuardedOr<int32_t>(ZV_SIM_ERR_SILENT, [&] { return ReadImage(buffer, frameIndex); });
}

void SimReadImageBase(uint8_t* baseBuffer, uint16_t* length) {
    // A base larger than the buffer is not copied and reports length 0. Otherwise all its bytes
    // are copied, while the length reported is the separate baseLength.
    const bool fits = gSim.base.size() <= ZV_SIM_BASE_BUFFER_BYTES;
    if (baseBuffer != nullptr && fits && !gSim.base.empty())
        std::memcpy(baseBuffer, gSim.base.data(), gSim.base.size());
    if (length != nullptr) *length = fits ? gSim.baseLength : 0;
}

// A start skips what is left of a streamed frame begun.
void SimImageReadStart() {
    ++gSim.readStarts;
    // Only the flag is set; the next frame is begun and counted when its first byte is read.
    if (gSim.streamPos > 0) gSim.streamFresh = true;
}
void SimImageReadEnd() {
    if (gSim.readEnds >= gSim.readStarts) ++gSim.unmatchedEnds;
    ++gSim.readEnds;
}
void SimReadPrepare() { ++gSim.readPrepares; }

// Frames lie back to back, frame k starting at sample k * cols * rows. Refused arguments leave the
// earlier burst in place. Accepted ones also clear frame faults and restart the positions, so
// faults have to be set after loading.
template <typename T>
int32_t LoadBurst(const T* samples, uint16_t cols, uint16_t rows, uint32_t count, bool is16,
                  ZvSimAfterLast after) {
    if (samples == nullptr || cols == 0 || rows == 0 || count == 0) return -1;
    const size_t n = (size_t)cols * rows;
    gSim.captures.assign(count, {});
    for (uint32_t k = 0; k < count; ++k) gSim.captures[k].assign(samples + k * n, samples + (k + 1) * n);
    gSim.capture16 = is16;
    gSim.cols = cols;
    gSim.rows = rows;
    gSim.after = after;
    gSim.frameFaults.clear();
    gSim.streamFrame = -1;
    gSim.streamPos = 0;
    gSim.streamFresh = true;
    gSim.addrFrame = -1;
    RebuildData();
    return 0;
}

}  // namespace

extern "C" {

ZvSimCallbackSet ZvSimCallbacks(void) {
    return ZvSimCallbackSet{&SimReadImageBase, &SimImageReadStart, &SimReadImage,  &SimSpiWrite,   &SimSpiWriteRead,
                            &SimImageReadEnd,  &SimMcuBusy,        &SimDelay,      &SimReadPrepare};
}

void ZvSimReset(uint8_t chipIndex) {
    gSim = SimChip{};
    gSim.chip = chipIndex;
    gSim.kind = KindOf(chipIndex);
    // Set before the default image loads, since delivery depends on the mode.
    gSim.mcu[kRegImageMode] = 1;
    Guarded([] {
        std::vector<uint8_t> grey(96 * 96, 128);
        ZvSimLoadImage8(grey.data(), 96, 96);
    });
}

// Cancels a schedule, which would otherwise override the plain state.
void ZvSimSetFinger(bool present) {
    gSim.finger = present;
    gSim.fingerScheduled = false;
}
void ZvSimSetFault(ZvSimFault fault) { gSim.fault = fault; }
// Takes effect on the next query, whereas ZvSimSetDetectBusyPolls waits for a detect command.
void ZvSimSetBusyPolls(int32_t polls) { gSim.busyPolls = polls; }
void ZvSimSetDetectBusyPolls(int32_t polls) { gSim.detectBusyPolls = polls; }

void ZvSimSetScanTimes(int32_t times) {
    gSim.scanTimes = times;
    // Chip 5 multiplies its pixels by this number, so the stored bytes have to be made again.
    Guarded(RebuildData);
}

int32_t ZvSimLoadImage8(const uint8_t* pixels, uint16_t cols, uint16_t rows) {
    return GuardedOr<int32_t>(-1, [&] { return LoadBurst(pixels, cols, rows, 1, false, ZV_SIM_AFTER_REPEAT); });
}

int32_t ZvSimLoadImage16(const uint16_t* samples, uint16_t cols, uint16_t rows) {
    return GuardedOr<int32_t>(-1, [&] { return LoadBurst(samples, cols, rows, 1, true, ZV_SIM_AFTER_REPEAT); });
}

int32_t ZvSimLoadBurst8(const uint8_t* frames, uint16_t cols, uint16_t rows, uint32_t count, ZvSimAfterLast after) {
    return GuardedOr<int32_t>(-1, [&] { return LoadBurst(frames, cols, rows, count, false, after); });
}

int32_t ZvSimLoadBurst16(const uint16_t* frames, uint16_t cols, uint16_t rows, uint32_t count,
                         ZvSimAfterLast after) {
    return GuardedOr<int32_t>(-1, [&] { return LoadBurst(frames, cols, rows, count, true, after); });
}

void ZvSimSetFrameFault(uint32_t frame, ZvSimFrameFault fault) {
    Guarded([&] { gSim.frameFaults[frame].push_back(fault); });
}
void ZvSimSetImageRequest(uint32_t bytes) { gSim.imageRequest = bytes; }

// The poll count restarts, so arriveAfter is measured from this call and ZvSimFingerPolls starts
// again from 0.
void ZvSimSetFingerSchedule(int32_t arriveAfter, int32_t stayFor) {
    gSim.fingerScheduled = true;
    gSim.arriveAfter = arriveAfter;
    gSim.stayFor = stayFor;
    gSim.fingerPolls = 0;
}

void ZvSimSetBase(const uint8_t* bytes, uint16_t baseLength, uint16_t totalLength) {
    // A base that found no memory leaves the one before.
    if (Guarded([&] { gSim.base.assign(bytes, bytes + (bytes != nullptr ? totalLength : 0)); }))
        gSim.baseLength = baseLength;
}

uint8_t ZvSimMcuReg(uint8_t reg) { return gSim.mcu[reg]; }
// Stores the byte alone: no busy period starts and no frame is rebuilt, so an image mode set here
// shows only at the next rebuild.
void ZvSimSetMcuReg(uint8_t reg, uint8_t value) { gSim.mcu[reg] = value; }
void ZvSimSetAgcState(uint8_t agc1, uint8_t agc2, uint8_t agc3, uint8_t agc4, uint16_t dac1, uint16_t dac2,
                      uint16_t dacOffset) {
    const uint8_t values[10] = {agc1, agc2, agc3, agc4, (uint8_t)(dac1 >> 8), (uint8_t)dac1,
                                (uint8_t)(dac2 >> 8), (uint8_t)dac2, (uint8_t)(dacOffset >> 8), (uint8_t)dacOffset};
    // The 16-bit values go high byte first: dac1 of 0x0123 puts 01 in register 0x07 and 23 in
    // 0x08.
    for (int i = 0; i < 10; ++i) gSim.mcu[kRegAgcFirst + i] = values[i];
}
uint8_t ZvSimBridgeReg8(uint8_t reg) { return gSim.bridge8[reg]; }
uint16_t ZvSimBridgeReg16(uint16_t addr) {
    const auto it = gSim.bridge16.find(addr);
    return it == gSim.bridge16.end() ? 0 : it->second;
}
uint32_t ZvSimDelayTotal(void) { return gSim.delayTotal; }
uint32_t ZvSimBusyQueries(void) { return gSim.busyQueries; }
uint32_t ZvSimBadFrames(void) { return gSim.badFrames; }
uint32_t ZvSimReadStarts(void) { return gSim.readStarts; }
uint32_t ZvSimReadEnds(void) { return gSim.readEnds; }
uint32_t ZvSimReadPrepares(void) { return gSim.readPrepares; }
uint32_t ZvSimUnmatchedEnds(void) { return gSim.unmatchedEnds; }
uint32_t ZvSimFramesServed(void) { return gSim.framesServed; }
uint32_t ZvSimFingerPolls(void) { return gSim.fingerPolls; }
uint32_t ZvSimAllocFailures(void) { return gAllocFailures; }

}  // extern "C"

// The reference is to the live log, which grows with each transfer and is emptied by ZvSimReset.
const std::vector<std::vector<uint8_t>>& ZvSimFrames() { return gSim.frames; }
void ZvSimClearFrames() { gSim.frames.clear(); }
// Failing frames are listed too, since BeginFrame records the number before it looks up the bytes.
const std::vector<uint32_t>& ZvSimServedFrames() { return gSim.served; }
const std::vector<uint32_t>& ZvSimReadIndexes() { return gSim.readIndexes; }
