// zvhost sensor: the library's own sensor-driven flows on the simulated
// chip. The host registers the simulated chip as the library's transport;
// the captures become the chip's frames, and the library reads them itself:
// a swipe through the chip's slide read loop (zorva_Enroll with a slide
// setting), a touch through the one-image read that the host hands to the
// image buffer (zorva_Enroll with setting 0, zorva_Identify).
//
// The library runs at the engine's settings for the capture size (those
// `zvhost identify` runs at, with the registry's overrides); only the
// transport (the simulated chip's reads) and the slide settings are the
// host's own.
#include "tools/zvhost/host_sensor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "algo/src/algo_data.h"
#include "algo/src/algo_zorva.h"
#include "api/zorva_api.h"
#include "api/zv_api_state.h"
#include "common/src/zv_common.h"
#include "flows/zv_flow_burst.h"
#include "platform/zv_os.h"
#include "platform/zv_sensor_sim.h"
#include "platform/zv_sim_base.h"
#include "sensor/zorva_sensor.h"
#include "tools/accuracy/zv_eval.h"
#include "tools/zvhost/host_capture.h"
#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

namespace fs = std::filesystem;

enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kError = 3, kNothing = 4 };

const char* const kSensorUsage =
    "usage: zvhost sensor enroll|identify [options] CAPTURE.bmp...\n"
    "\n"
    "The library's own sensor flows on a simulated chip: the captures become the\n"
    "chip's frames and the library reads them through its transport callbacks. The\n"
    "library runs at the engine's settings for the captures' size (as identify does,\n"
    "with the --registry overrides).\n"
    "  enroll     slide settings: the captures are the frames of one swipe, in\n"
    "             order; setting 0: one touch each. Enrolled with zorva_Enroll into\n"
    "             the finger, which is then kept in the folder of --dir when the\n"
    "             enrolment is complete: as many sub-templates as the engine's\n"
    "             enrolment asks for (EnrollMaxTemplates, 12 unless the settings\n"
    "             file sets it); else nothing is kept (exit 1). A finger already\n"
    "             kept there is refused unless --replace is given.\n"
    "  identify   each capture is read from the chip as one touch and identified\n"
    "             with zorva_Identify against every finger kept in --dir at the\n"
    "             captures' size.\n"
    "\n"
    "options (before or after the word sensor; a value follows its option or joins it\n"
    "with =, --dir=DIR):\n"
    "  --chip N     9 or 10: the host delivers whole frames (default 9); 4: raw\n"
    "               16-bit frames subtracted from a base image, made from the\n"
    "               64 x 80 centre of each capture (captures at least 64 x 80),\n"
    "               of which the library keeps the 56 x 56 centre\n"
    "  --mode M     enrolment setting: 1, 2, 5, 6, 7 (slide, default 1) or 0 (touch)\n"
    "  --finger F   finger 1-5 (default 1)\n"
    "  --replace    enrol the finger again when it is already kept\n"
    "  --dir DIR    folder of the enrolled fingers (default $XDG_DATA_HOME/zorva/sensor, or\n"
    "               ~/.local/share/zorva/sensor when XDG_DATA_HOME is unset); only the\n"
    "               folder itself is made, never a missing folder above it\n"
    "  --registry FILE  engine settings, as for the other commands (zvhost --help)\n"
    "  --verbose    print the library's log on stderr\n"
    "\n"
    "Sizes: a touch (identify, --mode 0) takes captures of any size up to 255 x 255\n"
    "on chips 9 and 10; a swipe's frames are read into the library's frame buffer of\n"
    "25,600 bytes, so slide settings take captures of at most 25,600 pixels (160 x\n"
    "160) there. Settings 6 and 7 enrol one frame a swipe, the last usable one and\n"
    "only when it overlaps the one before (a slow swipe): a swipe completes an\n"
    "enrolment only when the settings file asks for one (EnrollMaxTemplates=1).\n"
    "\n"
    "exit codes: 0 done; 1 refused or no match; 2 usage; 3 error (unreadable or\n"
    "too large capture, damaged or unreadable finger, finger not written, out of\n"
    "memory); 4 no finger enrolled at the captures' size\n";

// Every usage error ends here: the reason (the user's words in it made
// printable), then the usage line (the whole help would scroll the reason
// off the screen).
int Usage(const std::string& reason) {
    const std::string help = kSensorUsage;
    std::fprintf(stderr, "zvhost sensor: %s\n%s\n(zvhost sensor --help lists its options)\n",
                 ZvPrintable(reason).c_str(), help.substr(0, help.find('\n')).c_str());
    return kUsage;
}

struct SensorOptions {
    std::string command;
    int chip = 9;
    int mode = 1;
    int finger = 1;
    bool replace = false;
    std::string dir;
    bool dirGiven = false;  // --dir named the folder (else the default one)
    bool verbose = false;
    std::string registry;  // the settings file, if any
    std::vector<std::string> captures;
};

// The chip geometry the captures give: the ZW4140 is used at its 56 x 56
// setting, whose raw frame is 64 x 80 16-bit samples.
constexpr int kZw4140Cols = 56, kZw4140Rows = 56, kZw4140RawCols = 64, kZw4140RawRows = 80;

// Frames a slide read loop takes at most (the library's own default); a
// swipe of more frames, up to a byte's count, is read whole.
constexpr size_t kSwipeReadFrames = 50, kSwipeMaxFrames = 255;

std::string SizeText(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

// What a result code of the flows means, in words.
const char* Meaning(int32_t code) {
    switch (code) {
        case 0: return "done";
        case -1: return "no usable frame or no memory";
        case -2: return "the finger's store refused it (full?)";
        case -3: return "poor quality or a wet finger";
        case -4: return "the finger covered too little of the sensor";
        case -5: return "the sensor read failed, or not a finger";
        case -6: return "too close to an earlier capture: move the finger a little";
        case -7: return "this finger is already enrolled";
        case -8: return "no usable frame, or the finger moved too fast";
        case -20: return "fake finger";
        default: return code > 0 ? "done" : "refused";
    }
}

std::string FingerFile(const SensorOptions& o, int finger) {
    return o.dir + "/finger" + std::to_string(finger) + ".zvt";
}

// What stands at a kept finger's name, told from its status alone (nothing
// is opened, so a pipe there never blocks): nothing (not enrolled), a
// regular file, or something that cannot be read as one, with the cause (a
// folder, a pipe or device, a link that loops, a folder on the way that may
// not be entered).
enum class Kept { kAbsent, kFile, kUnreadable };

Kept KeptState(const std::string& path, std::string* cause) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Kept::kAbsent;
        *cause = ZvSystemCause(errno);
        return Kept::kUnreadable;
    }
    if (S_ISREG(st.st_mode)) return Kept::kFile;
    *cause = S_ISDIR(st.st_mode) ? "a folder, not a finger file" : "not a regular file";
    return Kept::kUnreadable;
}

// A kept finger's stored template. False with the cause empty when nothing
// is there (not enrolled), else with the cause it cannot be read.
bool ReadFingerFile(const std::string& path, std::vector<uint8_t>* out, std::string* cause) {
    if (KeptState(path, cause) != Kept::kFile) return false;
    // Not blocking: a pipe put at its name since the check is refused below,
    // not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Removed since the check: not enrolled, as if it never was.
        if (errno != ENOENT) *cause = ZvSystemCause(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) *cause = ZvSystemCause(errno);
    if (ok && !S_ISREG(st.st_mode)) {
        *cause = "not a regular file";
        ok = false;
    }
    uint8_t buffer[4096];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            out->insert(out->end(), buffer, buffer + n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *cause = ZvSystemCause(errno);
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

// Allocations the library and the simulated chip could not make so far.
// A step during which the count moved ran short of memory: what it refused
// or failed meanwhile (a capture, a read, a finger's template) is no
// verdict on the capture or the finger, and an enrolment it touched is not
// the finger's; the host says out of memory instead.
uint32_t Shortages() { return algo_alloc_failures() + ZvSimAllocFailures(); }
bool RanShort(uint32_t before) { return Shortages() != before; }

// The command's answer to a step that ran short of memory, said for `what`
// (as the host's other commands say it); `after` tells what stays.
int OutOfMemory(const std::string& what, const char* after = "") {
    std::fprintf(stderr, "zvhost sensor: %s: out of memory%s\n", what.c_str(), after);
    return kError;
}

// The library's log (engine settings: through the adapter's log sink to the
// debugger output) goes to stderr, as the other commands' does.
void LogToStderr(const char* text, void*) {
    const size_t n = std::strlen(text);
    std::fprintf(stderr, "%s%s", text, n == 0 || text[n - 1] != '\n' ? "\n" : "");
}

// A touch identification asks before every further attempt whether the
// finger is still there. The host has one capture per touch: the finger has
// left, so a refused first attempt ends instead of extracting the same
// image again.
uint8_t FingerLifted() { return 0; }

// The chip and the library, set up for captures of one size.
class SimulatedSensor {
public:
    SimulatedSensor(const SensorOptions& o, int width, int height) : o_(o), width_(width), height_(height) {}
    ~SimulatedSensor() {
        zorva_SensorResourceDestroy();
        zorva_SetFingerStatusCallback(nullptr);
        zorva_SetReadImageCallback(nullptr);
        zorva_SetSpiWriteCallback(nullptr);
        zorva_SetSpiWriteReadCallback(nullptr);
        zorva_SetDelayCallback(nullptr);
        zorva_SetMcuBusyCallback(nullptr);
        zorva_SetReadPrepareCallback(nullptr);
        zorva_SetImageReadStartCallback(nullptr);
        zorva_SetImageReadEndCallback(nullptr);
        zorva_SetReadImageBaseCallback(nullptr);
        zorva_SetLogCallback(nullptr);
        ZvPlatSetDebugSink(nullptr, nullptr);
    }

    // Set up, not set up, or short of memory while setting up (a library
    // configured short of memory is not the engine's, even when its
    // buffers were had).
    enum class Started { kReady, kFailed, kShort };
    Started Start() {
        const uint32_t shortBefore = Shortages();
        const Started started = Configure();
        return RanShort(shortBefore) ? Started::kShort : started;
    }

    // The library at the engine's settings for this size, on the chip.
    Started Configure() {
        ZvPlatSetDebugSink(o_.verbose ? LogToStderr : nullptr, nullptr);
        // The engine's settings for this size, registry overrides included.
        const uint8_t size[2] = {static_cast<uint8_t>(Cols()), static_cast<uint8_t>(Rows())};
        algo_data* settings = new_algo_data(size);
        // Its record needs nothing but memory.
        if (settings == nullptr) return Started::kShort;
        algo_configure_library(settings);
        zv_common_free(settings);
        if (!ZvApiBuffersUsable()) return Started::kFailed;
        // The transport: the simulated chip, its frame geometry and sample
        // width. The algorithm keeps the engine's chip setting.
        zorva_set_icinfo(static_cast<uint8_t>(o_.chip));
        zorva_set_sensor_size(static_cast<uint8_t>(Cols()), static_cast<uint8_t>(Rows()));
        zorva_SetImageBit(o_.chip == 4 ? 0 : 1);  // raw 16-bit frames, else whole 8-bit frames
        // The swipe: the engine never swipes, and its settings let a slide
        // read loop take two frames; the loop takes the library's own 50, or
        // every frame of a longer swipe. The samples are separate touches,
        // which V5 judges a fast swipe: it keeps spread frames rather than
        // refusing them.
        zorva_SetSlideEnrollEn(static_cast<uint8_t>(o_.mode));
        zorva_SetSlideFastEnrollEn(1);
        zorva_SetSlideEnrollGetImageCnt(static_cast<uint8_t>(std::max<size_t>(kSwipeReadFrames, o_.captures.size())));
        // The buffers that follow the slide read's frame count.
        if (zorva_InitFpAlg() != 0) return Started::kFailed;
        ZvSimReset(static_cast<uint8_t>(o_.chip));
        if (o_.chip != 4) ZvSimSetImageRequest(FrameBytes());
        const ZvSimCallbackSet s = ZvSimCallbacks();
        zorva_SetReadImageCallback(s.ReadImage);
        zorva_SetSpiWriteCallback(s.SpiWrite);
        zorva_SetSpiWriteReadCallback(s.SpiWriteRead);
        zorva_SetDelayCallback(s.Delay);
        zorva_SetMcuBusyCallback(s.McuBusy);
        zorva_SetReadPrepareCallback(s.ReadPrepare);
        zorva_SetImageReadStartCallback(s.ImageReadStart);
        zorva_SetImageReadEndCallback(s.ImageReadEnd);
        zorva_SetReadImageBaseCallback(s.ReadImageBase);
        zorva_SetFingerStatusCallback(FingerLifted);
        return Started::kReady;
    }

    int Cols() const { return o_.chip == 4 ? kZw4140Cols : width_; }
    int Rows() const { return o_.chip == 4 ? kZw4140Rows : height_; }
    // Bytes one image read writes: the raw frame's 16-bit samples on chip
    // 4, a whole 8-bit image on chips 9 and 10.
    uint32_t FrameBytes() const {
        return o_.chip == 4 ? 2u * kZw4140RawCols * kZw4140RawRows : static_cast<uint32_t>(width_) * height_;
    }

    // The chip serves these captures as consecutive frames, then frames
    // without a finger.
    bool Load(const std::vector<const ZvCapture*>& caps) {
        if (o_.chip != 4) {
            std::vector<uint8_t> all;
            for (const ZvCapture* c : caps) all.insert(all.end(), c->pixels.begin(), c->pixels.end());
            return ZvSimLoadBurst8(all.data(), static_cast<uint16_t>(width_), static_cast<uint16_t>(height_),
                                   static_cast<uint32_t>(caps.size()), ZV_SIM_AFTER_BLANK) == 0;
        }
        // Raw frames: each sample lies below a flat base by the darkness of
        // the capture's 64 x 80 centre.
        constexpr int W = kZw4140RawCols, H = kZw4140RawRows;
        std::vector<uint16_t> base(W * H, 3000), raw;
        std::vector<uint8_t> target(W * H);
        for (const ZvCapture* c : caps) {
            const int x0 = (c->width - W) / 2, y0 = (c->height - H) / 2;
            for (int y = 0; y < H; ++y)
                std::memcpy(&target[y * W], &c->pixels[static_cast<size_t>(y + y0) * c->width + x0], W);
            std::vector<uint16_t> frame(W * H);
            ZvSimRawFromTarget(frame.data(), target.data(), base.data(), W * H, 8, 0);
            raw.insert(raw.end(), frame.begin(), frame.end());
        }
        std::vector<uint8_t> bytes(ZV_SIM_BASE_BUFFER_BYTES);
        const ZvSimZw4140Tuning tuning = {1, 1, 0, 0, 0};
        const uint32_t len = ZvSimBuildZw4140Base(bytes.data(), static_cast<uint32_t>(bytes.size()), base.data(),
                                                  W * H, 2 * W * H, &tuning);
        if (len == 0) return false;
        ZvSimSetBase(bytes.data(), 2 * W * H, static_cast<uint16_t>(len));
        return ZvSimLoadBurst16(raw.data(), W, H, static_cast<uint32_t>(caps.size()), ZV_SIM_AFTER_BLANK) == 0;
    }

    // One touch: the library reads one image from the chip into a frame of
    // the bytes the read writes, and the host hands it to the image buffer,
    // as a host that waits for a finger does.
    bool Touch(const ZvCapture& c) {
        if (!Load({&c})) return false;
        std::vector<uint8_t> frame(FrameBytes());
        if (zorva_fp_sensor_read_image_checked(frame.data(), static_cast<uint32_t>(frame.size())) != 0) return false;
        if (o_.chip == 4) {
            // The one-image read gives the whole 64 x 80 frame: the host
            // keeps its centred 56 x 56 image region.
            constexpr int x0 = (kZw4140RawCols - kZw4140Cols) / 2, y0 = (kZw4140RawRows - kZw4140Rows) / 2;
            std::vector<uint8_t> region(kZw4140Cols * kZw4140Rows);
            for (int y = 0; y < kZw4140Rows; ++y)
                std::memcpy(&region[y * kZw4140Cols], &frame[(y + y0) * kZw4140RawCols + x0], kZw4140Cols);
            frame.swap(region);
        }
        return zorva_SetImageBuff(frame.data(), static_cast<uint16_t>(Cols() * Rows())) == 0;
    }

private:
    const SensorOptions& o_;
    int width_, height_;
};

// Every capture is read and checked against what the chip and the flow
// take before the library reads anything; false after the reason (exit 3).
bool LoadCaptures(const SensorOptions& o, std::vector<ZvCapture>* caps) {
    const bool swipe = o.command == "enroll" && o.mode != 0;
    for (const std::string& p : o.captures) {
        ZvCapture c;
        std::string error;
        if (!ZvLoadCapture(p, &c, &error)) {
            std::fprintf(stderr, "zvhost sensor: %s: %s\n", ZvPrintable(p).c_str(), error.c_str());
            return false;
        }
        const std::string name = ZvPrintable(p), size = SizeText(c.width, c.height);
        if (o.verbose && !c.palette.empty()) std::fprintf(stderr, "zvhost sensor: %s: %s\n", name.c_str(), c.palette.c_str());
        if (!caps->empty() && (c.width != caps->front().width || c.height != caps->front().height)) {
            std::fprintf(stderr, "zvhost sensor: %s: %s, but the first capture is %s (one sensor at a time)\n",
                         name.c_str(), size.c_str(), SizeText(caps->front().width, caps->front().height).c_str());
            return false;
        }
        if (o.chip == 4 && (c.width < kZw4140RawCols || c.height < kZw4140RawRows)) {
            std::fprintf(stderr,
                         "zvhost sensor: %s: %s is smaller than chip 4's raw frame: chip 4 takes captures of at "
                         "least %s (their %s centre is its frame)\n",
                         name.c_str(), size.c_str(), SizeText(kZw4140RawCols, kZw4140RawRows).c_str(),
                         SizeText(kZw4140RawCols, kZw4140RawRows).c_str());
            return false;
        }
        const long pixels = long(c.width) * c.height;
        if (swipe && o.chip != 4 && pixels > long(ZV_BURST_FRAME_BYTES)) {
            std::fprintf(stderr,
                         "zvhost sensor: %s: %s is %ld pixels: a swipe's frames are read into the library's frame "
                         "buffer of %u bytes, so slide settings take captures of at most %u pixels (160 x 160); "
                         "--mode 0 enrols larger ones touch by touch\n",
                         name.c_str(), size.c_str(), pixels, unsigned(ZV_BURST_FRAME_BYTES),
                         unsigned(ZV_BURST_FRAME_BYTES));
            return false;
        }
        caps->push_back(std::move(c));
    }
    return true;
}

// Writes the finger's stored template beside its file and then renames it
// over, so a failed write leaves the finger kept before as it was; false
// with the cause.
bool KeepFinger(const std::string& path, const std::vector<uint8_t>& data, uint32_t size, std::string* cause) {
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *cause = ZvSystemCause(errno);
        return false;
    }
    int error = 0;
    for (uint32_t done = 0; done < size && error == 0;) {
        const ssize_t n = ::write(fd, data.data() + done, size - done);
        if (n >= 0)
            done += static_cast<uint32_t>(n);
        else if (errno != EINTR)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    if (error == 0) error = errno;
    // The write's failure is the answer, whatever the clean-up gives.
    ::unlink(temp.c_str());
    *cause = ZvSystemCause(error);
    return false;
}

// The folders of dir that are not there yet, innermost first: those a
// create_directories of dir makes.
std::vector<fs::path> MissingFolders(const std::string& dir) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    return missing;
}

// Sub-templates a complete enrolment holds: the captures the engine's
// enrolment asks for at these settings (EnrollMaxTemplates, registry
// included), which `zvhost enroll` asks for too.
int EnrolmentNeeds() {
    engine_info info{};
    engine_info_read_registry(&info);
    return std::max(1, int(info.EnrollMaxTemplates));
}

// The setup's failure said; exit 3 either way.
int NotStarted(SimulatedSensor::Started started, const char* after) {
    if (started == SimulatedSensor::Started::kShort) return OutOfMemory("the library's setup", after);
    std::fprintf(stderr, "zvhost sensor: the library could not be set up\n");
    return kError;
}

int Enroll(const SensorOptions& o, const std::vector<ZvCapture>& caps) {
    // Nothing is kept from an enrolment that ran short of memory anywhere:
    // a frame the library could not enrol for want of memory, skipped in a
    // swipe or refused as a touch, makes another finger than the captures'.
    constexpr const char* kKept = "; nothing changed";
    SimulatedSensor sensor(o, caps[0].width, caps[0].height);
    const SimulatedSensor::Started started = sensor.Start();
    if (started != SimulatedSensor::Started::kReady) return NotStarted(started, kKept);
    const uint32_t shortBefore = Shortages();
    const uint16_t slot = 0;
    uint8_t out = 0;
    if (o.mode == 0) {
        for (const ZvCapture& c : caps) {
            const std::string name = ZvPrintable(c.path);
            if (!sensor.Touch(c)) {
                if (RanShort(shortBefore)) return OutOfMemory(name, kKept);
                std::printf("%s: the sensor read failed\n", name.c_str());
                continue;
            }
            const int32_t r = zorva_Enroll(slot, static_cast<uint8_t>(zorva_GetSubTplsNum(0)), &out);
            if (RanShort(shortBefore)) return OutOfMemory(name, kKept);
            std::printf("%s: %s (%d)\n", name.c_str(), r == 0 ? "enrolled" : Meaning(r), r);
        }
    } else {
        const std::string name = "swipe of " + ZvCounted(long(caps.size()), "frame");
        std::vector<const ZvCapture*> swipe;
        for (const ZvCapture& c : caps) swipe.push_back(&c);
        if (!sensor.Load(swipe)) return RanShort(shortBefore) ? OutOfMemory(name, kKept) : kError;
        const int32_t r = zorva_Enroll(slot, 0, &out);
        const bool queued = o.mode == 5 && r > 0;
        const int32_t all = queued ? zorva_SlideEnrollAllImage(slot) : 0;
        if (RanShort(shortBefore)) return OutOfMemory(name, kKept);
        std::printf("%s, setting %d: %s (%d)\n", name.c_str(), o.mode, Meaning(r), r);
        if (queued) std::printf("queued frames enrolled: %s (%d)\n", Meaning(all), all);
    }
    // The library counts the finger's sub-templates as it enrols them; the
    // enrolment is complete at the count the engine's enrolment asks for. A
    // finger of fewer matches worse than promised: nothing is kept.
    const uint16_t count = zorva_GetSubTplsNum(0);
    const int needed = EnrolmentNeeds();
    if (count < needed) {
        std::string cause;
        const bool keptBefore = KeptState(FingerFile(o, o.finger), &cause) != Kept::kAbsent;
        std::printf("finger %d: %u of %s enrolled, %d more needed; %s\n", o.finger, unsigned(count),
                    ZvCounted(needed, "capture").c_str(), needed - count,
                    keptBefore ? "the finger kept before is unchanged" : "nothing kept");
        return kRefused;
    }
    zorva_SetTplValidFlag(0);
    std::vector<uint8_t> data(zorva_GetTplDataSize(0));
    uint8_t type = 0;
    uint32_t size = 0;
    const bool written =
        !data.empty() && zorva_GetTplData(0, &type, &size, data.data(), static_cast<uint32_t>(data.size())) == 0;
    const std::string finger = "finger " + std::to_string(o.finger);
    if (RanShort(shortBefore)) return OutOfMemory(finger, kKept);
    if (!written) {
        std::fprintf(stderr, "zvhost sensor: the finger's template could not be written\n");
        return kError;
    }
    const std::string path = FingerFile(o, o.finger);
    // Said once the finger is kept: made beforehand, so that no shortage
    // after the keeping answers an error for a finger that was kept.
    const std::string done = finger + ": " + ZvCounted(count, "sub-template") + " enrolled, kept in " +
                             ZvPrintable(path) + "\n";
    // The folder is made on first use, and removed again, with every
    // folder made for it, when the finger is not kept there after all.
    const std::vector<fs::path> made = MissingFolders(o.dir);
    std::error_code ec;
    std::string cause;
    bool kept = false;
    try {
        fs::create_directories(o.dir, ec);
        if (ec) cause = ZvSystemCause(ec.value());
        kept = !ec && KeepFinger(path, data, size, &cause);
    } catch (const std::bad_alloc&) {
        for (const fs::path& p : made) fs::remove(p, ec);
        return OutOfMemory(finger, kKept);
    }
    if (!kept) {
        for (const fs::path& p : made) fs::remove(p, ec);
        std::fprintf(stderr, "zvhost sensor: cannot write %s: %s; nothing changed\n", ZvPrintable(path).c_str(),
                     cause.c_str());
        return kError;
    }
    std::fputs(done.c_str(), stdout);
    return kOk;
}

int Identify(const SensorOptions& o, const std::vector<ZvCapture>& caps) {
    SimulatedSensor sensor(o, caps[0].width, caps[0].height);
    const SimulatedSensor::Started started = sensor.Start();
    if (started != SimulatedSensor::Started::kReady) return NotStarted(started, "");
    zorva_SetSlideEnrollEn(0);  // identification of one touch
    const std::string size = SizeText(sensor.Cols(), sensor.Rows());
    int loaded = 0;
    std::string otherSize;
    for (int f = 1; f <= 5; ++f) {
        std::vector<uint8_t> data;
        const std::string path = FingerFile(o, f);
        std::string cause;
        if (!ReadFingerFile(path, &data, &cause)) {
            if (cause.empty()) continue;
            std::fprintf(stderr, "zvhost sensor: %s: cannot be read: %s\n", ZvPrintable(path).c_str(), cause.c_str());
            return kError;
        }
        const auto bytes = static_cast<uint32_t>(data.size());
        // A finger the library had no memory to load is neither damaged
        // nor another size's, and identifying without it would take its
        // owner for a stranger.
        const uint32_t shortBefore = Shortages();
        const bool usable = zorva_IniAlgTplData(static_cast<int16_t>(f - 1), 121, bytes, data.data(), bytes) == 0 &&
                            zorva_GetSubTplsNum(static_cast<uint8_t>(f - 1)) > 0;
        if (RanShort(shortBefore)) return OutOfMemory(ZvPrintable(path));
        if (usable) {
            zorva_SetTplValidFlag(static_cast<uint16_t>(f - 1));
            ++loaded;
            continue;
        }
        zorva_RemoveFingerTemplate(static_cast<uint8_t>(f - 1));
        // A whole stored form that does not load was made on a sensor of
        // another size: not this capture's finger, and not damage.
        const bool whole = zorva_CheckTplData(data.data(), bytes) == 0;
        if (RanShort(shortBefore)) return OutOfMemory(ZvPrintable(path));
        if (whole) {
            otherSize += (otherSize.empty() ? "" : ", ") + std::to_string(f);
            continue;
        }
        // The mend, ready to paste: it names the folder it was given, so
        // that it enrols into this one and not the default.
        const std::string dirOption = o.dirGiven ? " --dir " + ZvShellQuoted(o.dir) : std::string();
        std::fprintf(stderr,
                     "zvhost sensor: %s is damaged (its template fails its check); enrol finger %d again "
                     "(zvhost sensor enroll --replace --finger %d%s ...)\n",
                     ZvPrintable(path).c_str(), f, f, dirOption.c_str());
        return kError;
    }
    const std::string dir = ZvPrintable(o.dir);
    if (loaded == 0) {
        if (otherSize.empty())
            std::printf("no finger enrolled in %s\n", dir.c_str());
        else
            std::printf("nothing enrolled at %s in %s (finger %s enrolled from captures of another size)\n",
                        size.c_str(), dir.c_str(), otherSize.c_str());
        return kNothing;
    }
    if (!otherSize.empty())
        std::fprintf(stderr, "zvhost sensor: finger %s in %s enrolled from captures of another size than %s: not compared\n",
                     otherSize.c_str(), dir.c_str(), size.c_str());
    int worst = kOk;
    for (const ZvCapture& c : caps) {
        const std::string name = ZvPrintable(c.path);
        // A read or a refusal that ran short of memory is no answer about
        // the capture: a shortage is not a stranger.
        const uint32_t shortBefore = Shortages();
        if (!sensor.Touch(c)) {
            if (RanShort(shortBefore))
                OutOfMemory(name);
            else
                std::printf("%s: the sensor read failed\n", name.c_str());
            worst = kError;
            continue;
        }
        uint8_t id = 255, updated = 0;
        const int32_t r = zorva_Identify(&id, &updated);
        if (r == 0 && id < 5) {
            std::printf("%s: finger %d\n", name.c_str(), id + 1);
        } else if (RanShort(shortBefore)) {
            OutOfMemory(name);
            worst = kError;
        } else {
            if (r == -2)
                std::printf("%s: no match\n", name.c_str());
            else
                std::printf("%s: refused, %s (%d)\n", name.c_str(), Meaning(r), r);
            if (worst == kOk) worst = kRefused;
        }
    }
    return worst;
}

bool Number(const std::string& text, int low, int high, int* out) {
    long v = 0;
    if (!ZvEvalParseNumber(text, low, high, &v)) return false;
    *out = static_cast<int>(v);
    return true;
}

// A --dir given is the user's: a folder above it that is not there is a
// mistyped path, never made (as for --db); the folder itself is made on
// first use. False after the message, with *rc set.
bool DirFits(const SensorOptions& o, int* rc) {
    if (!o.dirGiven) return true;
    std::string dir = o.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const fs::path parent = fs::path(dir).parent_path();
    std::string problem = parent.empty() ? "" : ZvEvalFolderProblem(parent.string());
    if (problem.empty()) return true;
    problem[0] = char(std::tolower(static_cast<unsigned char>(problem[0])));
    // Mistyped: a usage error; there but unusable (a link that loops): the
    // system's error.
    if (problem == "no such folder" || problem == "not a folder") {
        *rc = Usage("--dir " + o.dir + ": " + parent.string() + ": " + problem);
    } else {
        std::fprintf(stderr, "zvhost sensor: --dir %s: %s: %s\n", ZvPrintable(o.dir).c_str(),
                     ZvPrintable(parent.string()).c_str(), problem.c_str());
        *rc = kError;
    }
    return false;
}

}  // namespace

int ZvHostSensorMain(int argc, char** argv, int at, bool (*setup)(const std::string& registry),
                     const std::vector<std::string>& hostOptions) {
    SensorOptions o;
    for (int i = 1; i < argc; ++i) {
        if (i == at) continue;
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kSensorUsage, stdout);
            return kOk;
        }
        // --name=value, as GNU tools take it.
        const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, eq);
        if (name == "--verbose" || name == "--replace" || name == "--help") {
            if (eq != std::string::npos) return Usage(name + " takes no value");
            (name == "--verbose" ? o.verbose : o.replace) = true;
            continue;
        }
        if (name == "--chip" || name == "--mode" || name == "--finger" || name == "--dir" || name == "--registry") {
            std::string v;
            if (eq != std::string::npos) {
                v = a.substr(eq + 1);
            } else {
                // An option word where the value belongs is a forgotten value.
                if (i + 1 >= argc || i + 1 == at || std::strncmp(argv[i + 1], "--", 2) == 0)
                    return Usage(a + " needs a value");
                v = argv[++i];
            }
            if (name == "--dir") {
                if (v.empty()) return Usage("--dir needs a folder");
                o.dir = v;
                o.dirGiven = true;
            } else if (name == "--registry") {
                if (v.empty()) return Usage("--registry needs a file name");
                o.registry = v;
            } else if (name == "--chip") {
                if (!Number(v, 4, 10, &o.chip) || (o.chip != 4 && o.chip != 9 && o.chip != 10))
                    return Usage("--chip takes 4, 9 or 10, not '" + v + "'");
            } else if (name == "--mode") {
                if (!Number(v, 0, 7, &o.mode) || o.mode == 3 || o.mode == 4)
                    return Usage("--mode takes 0, 1, 2, 5, 6 or 7, not '" + v + "'");
            } else if (!Number(v, 1, 5, &o.finger)) {
                return Usage("--finger takes 1 to 5, not '" + v + "'");
            }
            continue;
        }
        // The host's other options with a value (--registry is sensor's too).
        if (std::find(hostOptions.begin(), hostOptions.end(), name) != hostOptions.end())
            return Usage(name + " is not an option of sensor (its fingers are kept in its --dir)");
        if (a.size() > 1 && a[0] == '-')
            return Usage("unknown option " + name +
                         ZvSuggestion(name, {"--chip", "--mode", "--finger", "--replace", "--dir", "--registry",
                                           "--verbose", "--help"}));
        if (o.command.empty()) {
            o.command = a;
        } else {
            o.captures.push_back(a);
        }
    }
    if (o.command != "enroll" && o.command != "identify")
        return Usage(o.command.empty() ? "enroll or identify?"
                                       : "unknown sensor command '" + o.command + "'" +
                                             ZvSuggestion(o.command, {"enroll", "identify"}));
    if (o.captures.empty()) return Usage("no capture given");
    if (o.command == "enroll" && o.mode != 0 && o.captures.size() > kSwipeMaxFrames)
        return Usage("a swipe takes at most " + std::to_string(kSwipeMaxFrames) + " frames, not " +
                     std::to_string(o.captures.size()));
    int rc = kOk;
    if (!DirFits(o, &rc)) return rc;
    // Read before anything else, as every command reads it: a broken file
    // is never passed over.
    if (!setup(o.registry)) return kError;
    if (o.dir.empty()) {
        // Beside the host's default database.
        const fs::path db(ZvDefaultDatabasePath());
        o.dir = db.has_parent_path() ? (db.parent_path() / "sensor").string() : "zorva-sensor";
    }
    if (o.command == "enroll" && !o.replace) {
        const std::string path = FingerFile(o, o.finger);
        std::string cause;
        const Kept kept = KeptState(path, &cause);
        if (kept == Kept::kUnreadable) {
            std::fprintf(stderr, "zvhost sensor: %s: cannot be read: %s; nothing changed\n", ZvPrintable(path).c_str(),
                         cause.c_str());
            return kError;
        }
        if (kept == Kept::kFile) {
            std::printf("finger %d is already kept in %s: give --replace to enrol it again; nothing changed\n",
                        o.finger, ZvPrintable(path).c_str());
            return kRefused;
        }
    }
    std::vector<ZvCapture> caps;
    if (!LoadCaptures(o, &caps)) return kError;
    return o.command == "enroll" ? Enroll(o, caps) : Identify(o, caps);
}
