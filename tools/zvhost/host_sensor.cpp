// zvhost sensor: the library's own sensor-driven flows on the simulated
// chip. The host registers the simulated chip as the library's transport;
// the captures become the chip's frames, and the library reads them itself:
// a swipe through the chip's slide read loop (zorva_Enroll with a slide
// setting), a touch through the one-image read that the host hands to the
// image buffer (zorva_Enroll with setting 0, zorva_Identify).
#include "tools/zvhost/host_sensor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/zorva_api.h"
#include "platform/zv_sensor_sim.h"
#include "platform/zv_sim_base.h"
#include "tools/accuracy/zv_eval.h"
#include "tools/zvhost/host_capture.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kError = 3, kNothing = 4 };

const char* const kSensorUsage =
    "usage: zvhost sensor enroll|identify [options] CAPTURE.bmp...\n"
    "\n"
    "The library's own sensor flows on a simulated chip: the captures become the\n"
    "chip's frames and the library reads them through its transport callbacks.\n"
    "  enroll     slide settings: the captures are the frames of one swipe, in\n"
    "             order; setting 0: one touch each. Enrolled with zorva_Enroll into\n"
    "             the finger, which is then kept in the folder of --dir.\n"
    "  identify   each capture is read from the chip as one touch and identified\n"
    "             with zorva_Identify against every finger kept in --dir.\n"
    "\n"
    "options:\n"
    "  --chip N     9 or 10: the host delivers whole frames (default 9); 4: raw\n"
    "               frames subtracted from a base image (the 56 x 56 centre of\n"
    "               each capture is used)\n"
    "  --mode M     enrolment setting: 1, 2, 5, 6, 7 (slide, default 1) or 0 (touch)\n"
    "  --finger F   finger 1-5 (default 1)\n"
    "  --dir DIR    folder of the enrolled fingers (default $XDG_DATA_HOME/zorva/sensor)\n"
    "  --verbose    print the library's log\n"
    "\n"
    "exit codes: 0 done; 1 refused or no match; 2 usage; 3 error; 4 no finger enrolled\n";

int Usage(const std::string& reason) {
    std::fprintf(stderr, "zvhost sensor: %s\n\n%s", reason.c_str(), kSensorUsage);
    return kUsage;
}

struct SensorOptions {
    std::string command;
    int chip = 9;
    int mode = 1;
    int finger = 1;
    std::string dir;
    bool verbose = false;
    std::vector<std::string> captures;
};

// The chip geometry the captures give: the ZW4140 is used at its 56 x 56
// setting, whose raw frame is 64 x 80.
constexpr int kZw4140Cols = 56, kZw4140Rows = 56, kZw4140RawCols = 64, kZw4140RawRows = 80;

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

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The chip and the library, set up for captures of one size.
class SimulatedSensor {
public:
    SimulatedSensor(const SensorOptions& o, int width, int height) : o_(o), width_(width), height_(height) {}
    ~SimulatedSensor() {
        zorva_SensorResourceDestroy();
        zorva_SetReadImageCallback(nullptr);
        zorva_SetSpiWriteCallback(nullptr);
        zorva_SetSpiWriteReadCallback(nullptr);
        zorva_SetDelayCallback(nullptr);
        zorva_SetMcuBusyCallback(nullptr);
        zorva_SetReadPrepareCallback(nullptr);
        zorva_SetImageReadStartCallback(nullptr);
        zorva_SetImageReadEndCallback(nullptr);
        zorva_SetReadImageBaseCallback(nullptr);
    }

    bool Start() {
        zorva_DebugInfoSwitch(o_.verbose ? 1 : 0);
        if (zorva_SensorResourceCreate() != 0) return false;
        zorva_IcInfoSwitch(static_cast<uint8_t>(o_.chip));
        zorva_SetFpSensorColsRows(static_cast<uint8_t>(Cols()), static_cast<uint8_t>(Rows()));
        // Gates for the synthetic sample captures: the chip measure rates
        // them lower than a real sensor's images.
        zorva_SetImageQualityScore(10);
        zorva_SetImageValidAreaScale(0.5f);
        zorva_SetImageValidCondScale(5);
        zorva_SetImageVerifyQualityScore(10);
        zorva_SetImageVerifyValidAreaScale(0.5f);
        zorva_SetImageVerifyValidCondScale(5);
        zorva_SetEnrollmentTipsEn(0);
        zorva_SetSlideEnrollEn(static_cast<uint8_t>(o_.mode));
        zorva_SetSlideFastEnrollEn(1);
        if (zorva_InitFpAlg() != 0) return false;
        if (o_.chip == 4) zorva_SetImageBit(0);  // 16-bit raw frames
        ZvSimReset(static_cast<uint8_t>(o_.chip));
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
        return true;
    }

    int Cols() const { return o_.chip == 4 ? kZw4140Cols : width_; }
    int Rows() const { return o_.chip == 4 ? kZw4140Rows : height_; }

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

    // One touch: the library reads one image from the chip and the host
    // hands it to the image buffer, as a host that waits for a finger does.
    bool Touch(const ZvCapture& c) {
        if (!Load({&c})) return false;
        std::vector<uint8_t> frame(25600);
        if (zorva_fp_sensor_read_image(frame.data(), 0) != 0) return false;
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

bool LoadCaptures(const SensorOptions& o, std::vector<ZvCapture>* caps) {
    for (const std::string& p : o.captures) {
        ZvCapture c;
        std::string error;
        if (!ZvLoadCapture(p, &c, &error)) {
            std::fprintf(stderr, "zvhost sensor: %s: %s\n", p.c_str(), error.c_str());
            return false;
        }
        if (o.verbose && !c.palette.empty())
            std::fprintf(stderr, "zvhost sensor: %s: %s\n", p.c_str(), c.palette.c_str());
        if (!caps->empty() && (c.width != caps->front().width || c.height != caps->front().height)) {
            std::fprintf(stderr, "zvhost sensor: %s: %d x %d, but the first capture is %d x %d\n", p.c_str(),
                         c.width, c.height, caps->front().width, caps->front().height);
            return false;
        }
        if (o.chip == 4 && (c.width < kZw4140RawCols || c.height < kZw4140RawRows)) {
            std::fprintf(stderr, "zvhost sensor: %s: chip 4 needs captures of at least %d x %d\n", p.c_str(),
                         kZw4140RawCols, kZw4140RawRows);
            return false;
        }
        caps->push_back(std::move(c));
    }
    return true;
}

int Enroll(const SensorOptions& o, const std::vector<ZvCapture>& caps) {
    SimulatedSensor sensor(o, caps[0].width, caps[0].height);
    if (!sensor.Start()) {
        std::fprintf(stderr, "zvhost sensor: the library could not be set up\n");
        return kError;
    }
    const uint16_t slot = 0;
    uint8_t out = 0;
    if (o.mode == 0) {
        for (const ZvCapture& c : caps) {
            if (!sensor.Touch(c)) {
                std::printf("%s: the sensor read failed\n", c.path.c_str());
                continue;
            }
            const int32_t r = zorva_Enroll(slot, static_cast<uint8_t>(zorva_GetSubTplsNum(0)), &out);
            std::printf("%s: %s (%d)\n", c.path.c_str(), r == 0 ? "enrolled" : Meaning(r), r);
        }
    } else {
        std::vector<const ZvCapture*> swipe;
        for (const ZvCapture& c : caps) swipe.push_back(&c);
        if (!sensor.Load(swipe)) return kError;
        const int32_t r = zorva_Enroll(slot, 0, &out);
        std::printf("swipe of %zu frames, setting %d: %s (%d)\n", caps.size(), o.mode, Meaning(r), r);
        if (o.mode == 5 && r > 0) {
            const int32_t all = zorva_SlideEnrollAllImage(slot);
            std::printf("queued frames enrolled: %s (%d)\n", Meaning(all), all);
        }
    }
    const uint16_t count = zorva_GetSubTplsNum(0);
    if (count == 0) {
        std::printf("finger %d: nothing enrolled\n", o.finger);
        return kRefused;
    }
    zorva_SetTplValidFlag(0);
    std::vector<uint8_t> data(zorva_GetTplDataSize(0));
    uint8_t type = 0;
    uint32_t size = 0;
    if (data.empty() || zorva_GetTplData(0, &type, &size, data.data(), static_cast<uint32_t>(data.size())) != 0) {
        std::fprintf(stderr, "zvhost sensor: the finger's template could not be written\n");
        return kError;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.dir, ec);
    const std::string path = FingerFile(o, o.finger);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    if (!file) {
        std::fprintf(stderr, "zvhost sensor: cannot write %s\n", path.c_str());
        return kError;
    }
    std::printf("finger %d: %u sub-templates enrolled, kept in %s\n", o.finger, count, path.c_str());
    return kOk;
}

int Identify(const SensorOptions& o, const std::vector<ZvCapture>& caps) {
    SimulatedSensor sensor(o, caps[0].width, caps[0].height);
    if (!sensor.Start()) {
        std::fprintf(stderr, "zvhost sensor: the library could not be set up\n");
        return kError;
    }
    zorva_SetSlideEnrollEn(0);  // identification of one touch
    int loaded = 0;
    for (int f = 1; f <= 5; ++f) {
        std::vector<uint8_t> data;
        if (!ReadFile(FingerFile(o, f), &data)) continue;
        if (zorva_IniAlgTplData(static_cast<int16_t>(f - 1), 121, static_cast<uint32_t>(data.size()), data.data(),
                                static_cast<uint32_t>(data.size())) != 0 ||
            zorva_GetSubTplsNum(static_cast<uint8_t>(f - 1)) == 0) {
            std::fprintf(stderr, "zvhost sensor: %s is damaged or of another sensor size\n",
                         FingerFile(o, f).c_str());
            return kError;
        }
        zorva_SetTplValidFlag(static_cast<uint16_t>(f - 1));
        ++loaded;
    }
    if (loaded == 0) {
        std::printf("no finger enrolled in %s\n", o.dir.c_str());
        return kNothing;
    }
    int worst = kOk;
    for (const ZvCapture& c : caps) {
        if (!sensor.Touch(c)) {
            std::printf("%s: the sensor read failed\n", c.path.c_str());
            worst = kError;
            continue;
        }
        uint8_t id = 255, updated = 0;
        const int32_t r = zorva_Identify(&id, &updated);
        if (r == 0 && id < 5) {
            std::printf("%s: finger %d\n", c.path.c_str(), id + 1);
        } else {
            if (r == -2)
                std::printf("%s: no match\n", c.path.c_str());
            else
                std::printf("%s: refused, %s (%d)\n", c.path.c_str(), Meaning(r), r);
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

}  // namespace

int ZvHostSensorMain(int argc, char** argv) {
    SensorOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kSensorUsage, stdout);
            return kOk;
        }
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (a == "--chip" || a == "--mode" || a == "--finger" || a == "--dir") {
            if (i + 1 >= argc) return Usage(a + " needs a value");
            const std::string v = argv[++i];
            if (a == "--dir") {
                if (v.empty()) return Usage("--dir needs a folder");
                o.dir = v;
            } else if (a == "--chip") {
                if (!Number(v, 4, 10, &o.chip) || (o.chip != 4 && o.chip != 9 && o.chip != 10))
                    return Usage("--chip takes 4, 9 or 10, not '" + v + "'");
            } else if (a == "--mode") {
                if (!Number(v, 0, 7, &o.mode) || o.mode == 3 || o.mode == 4)
                    return Usage("--mode takes 0, 1, 2, 5, 6 or 7, not '" + v + "'");
            } else if (!Number(v, 1, 5, &o.finger)) {
                return Usage("--finger takes 1 to 5, not '" + v + "'");
            }
            continue;
        }
        if (a.size() > 1 && a[0] == '-') return Usage("unknown option " + a);
        if (o.command.empty()) {
            o.command = a;
        } else {
            o.captures.push_back(a);
        }
    }
    if (o.command != "enroll" && o.command != "identify")
        return Usage(o.command.empty() ? "enroll or identify?" : "unknown sensor command '" + o.command + "'");
    if (o.captures.empty()) return Usage("no capture given");
    if (o.dir.empty()) {
        // Beside the host's default database.
        const std::filesystem::path db(ZvDefaultDatabasePath());
        o.dir = db.has_parent_path() ? (db.parent_path() / "sensor").string() : "zorva-sensor";
    }
    std::vector<ZvCapture> caps;
    if (!LoadCaptures(o, &caps)) return kError;
    return o.command == "enroll" ? Enroll(o, caps) : Identify(o, caps);
}
