#include "tools/zvhost/host_engine.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "algo/src/algo_zorva.h"
#include "api/zorva_api.h"
#include "common/src/zv_register.h"
#include "engine_adapter/zv_engine_control.h"
#include "platform/zv_os.h"
#include "platform/zv_winbio_bir.h"

namespace {

void CollectDebug(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->emplace_back(text); }

std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", unsigned(hr));
    return buf;
}

}  // namespace

std::string ZvResultText(HRESULT hr) {
    switch (hr) {
        case S_OK: return "ok";
        case WINBIO_I_MORE_DATA: return "more samples needed";
        case WINBIO_E_UNKNOWN_ID: return "no match";
        case WINBIO_E_NO_MATCH: return "no match";
        case WINBIO_E_BAD_CAPTURE: return "bad capture";
        case WINBIO_E_UNSUPPORTED_DATA_FORMAT: return "unsupported image format";
        case WINBIO_E_INVALID_DEVICE_STATE: return "engine not ready";
        case WINBIO_E_DUPLICATE_ENROLLMENT: return "this identity and finger are already enrolled";
        case WINBIO_E_INVALID_OPERATION: return "no accepted sample";
        case WINBIO_E_DATABASE_WRITE_ERROR: return "the database could not be written";
        case WINBIO_E_DATABASE_CORRUPTED: return "the database is damaged";
        case WINBIO_E_DATABASE_NO_RESULTS: return "not enrolled";
        case WINBIO_E_DATABASE_NO_MORE_RECORDS: return "no further enrolled finger";
        case WINBIO_E_DATABASE_READ_ERROR: return "the database could not be read";
        case E_OUTOFMEMORY: return "out of memory";
        case E_INVALIDARG: return "the engine refused the request as invalid";
        case E_POINTER: return "the engine was handed no data";
        case E_NOTIMPL: return "the engine does not offer this operation";
        case E_FAIL: return "the engine failed";
        // A code of no known kind keeps its number for a bug report.
        default: return "unexpected engine answer (code " + Hex(hr) + ")";
    }
}

bool ZvIdentityFromName(const std::string& name, WINBIO_IDENTITY* out) {
    if (name.empty() || name.size() > SECURITY_MAX_SID_SIZE) return false;
    std::memset(out, 0, sizeof(*out));
    out->Type = WINBIO_ID_TYPE_SID;
    out->Value.AccountSid.Size = uint32_t(name.size());
    std::memcpy(out->Value.AccountSid.Data, name.data(), name.size());
    return true;
}

std::string ZvNameFromIdentity(const WINBIO_IDENTITY& id) {
    if (id.Type != WINBIO_ID_TYPE_SID || id.Value.AccountSid.Size > SECURITY_MAX_SID_SIZE) return "?";
    return std::string(reinterpret_cast<const char*>(id.Value.AccountSid.Data), id.Value.AccountSid.Size);
}

std::string ZvPrintableName(const WINBIO_IDENTITY& id) { return ZvPrintable(ZvNameFromIdentity(id)); }

const std::vector<ZvSettingInfo>& ZvEngineSettings() {
    // The adapter's own bounds and defaults (a 40 x 196 sensor has some of
    // its own); a value outside them would be refused by the adapter's log
    // alone, so the host refuses it where the user sees it.
    static const std::vector<ZvSettingInfo> kSettings = {
        {"AlgMaxTemplates", 1, 96, "96", "sub-templates a finger keeps"},
        {"EnrollMaxTemplates", 1, 92, "12 (the library's own count 16, 18 at 40 x 196)",
         "captures an enrolment asks for (--samples sets it too)"},
        {"EnrollScore", 0, 0x7FFFFFFF, "100", "logged only; changes nothing"},
        {"VerifyLevel", 0, ZORVA_FAR_LEVEL_MAX, "15 (14 at 40 x 196)", "false-accept level of a match, higher is stricter"},
        {"UpdateLevel", 0, ZORVA_FAR_LEVEL_MAX, "16 (14 at 40 x 196)", "level a match must reach to update the template"},
        {"QualityScore", 0, 255, "50", "lowest image quality an enrolment capture may have"},
        {"NonFingerDetect", 0, 255, "1", "non-finger check of enrolment captures (0 off)"},
        {"Area1", 0, 255, "100", "tips minimum area of enrolment captures 1-5"},
        {"Area2", 0, 255, "100", "the same, captures 6-11"},
        {"Area3", 0, 255, "100", "the same, captures 12 on"},
        {"maxArea1", 0, 255, "70", "tips maximum area of enrolment captures 1-5"},
        {"maxArea2", 0, 255, "70", "the same, captures 6-11"},
        {"maxArea3", 0, 255, "70", "the same, captures 12 on"},
        {"ValidEreaScore", 0, 100, "75 (70 at 40 x 196)", "share of an enrolment capture (%) that must be finger"},
        {"Center", 0, 255, "8", "enrolment hint: centre captures asked for"},
        {"BottomEdge", 0, 255, "2", "enrolment hint: bottom edge captures"},
        {"LeftEdge", 0, 255, "2", "enrolment hint: left edge captures"},
        {"RightEdge", 0, 255, "2", "enrolment hint: right edge captures"},
        {"TopEdge", 0, 255, "2", "enrolment hint: top edge captures"},
        {"AppLockEnable", 0, 1, "0", "1: send the sensor driver the application lock at activation"},
        {"KeepProbeTemplates", 0, 1, "1", "0: extract a capture again for every stored finger (slower, same answers)"},
    };
    return kSettings;
}

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// What is at path when it is there but no regular file (after its links):
// `folder` for a folder, else "not a regular file"; null otherwise. Told
// from its status before anything opens it: reading a FIFO, or loading one,
// would wait for a writer for ever.
const char* NoRegularFile(const std::string& path, const char* folder) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
    return S_ISDIR(st.st_mode) ? folder : "not a regular file";
}

enum class Number { Ok, NotANumber, OutOfRange };

// A whole number, decimal or 0x hexadecimal; a sign or more than 32 bits
// is a number out of every setting's range, not a malformed one.
Number ParseValue(const std::string& text, uint32_t* value) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const bool hex = text.size() > at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X');
    if (hex) at += 2;
    if (at >= text.size()) return Number::NotANumber;
    uint64_t v = 0;
    bool big = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return Number::NotANumber;
        v = v * (hex ? 16 : 10) + uint64_t(d);
        big = big || v > 0xFFFFFFFFull;
        if (big) v = 0x100000000ull;
    }
    if (big || (negative && v != 0)) return Number::OutOfRange;
    *value = uint32_t(v);
    return Number::Ok;
}

// Text of a line as shown in a message: printable and not endless.
std::string Shown(const std::string& text) {
    return ZvPrintable(text.size() > 80 ? text.substr(0, 80) + "..." : text);
}

std::string Quoted(const std::string& line) { return "'" + Shown(line) + "'"; }

}  // namespace

bool ZvLoadSettingsFile(const std::string& path, std::vector<std::string>* warnings, std::string* error) {
    const std::string shown = ZvPrintable(path);
    std::error_code ec;
    if (const char* kind = NoRegularFile(path, "a folder, not a settings file")) {
        *error = shown + ": " + kind;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = shown + ": cannot read the settings file (" +
                 (std::filesystem::exists(path, ec) ? std::string(std::strerror(errno)) : "no such file") + ")";
        return false;
    }
    struct Taken {
        std::string name;
        uint32_t value;
        int line;
    };
    std::map<std::string, Taken> taken;  // by lower-case name: the last line wins
    const std::string engineKey = Lower(ZV_REGISTRY_KEY);
    // The settings' names in lower case, made once, not once a line.
    static const std::vector<std::string> kLowerNames = [] {
        std::vector<std::string> names;
        for (const ZvSettingInfo& s : ZvEngineSettings()) names.push_back(Lower(s.name));
        return names;
    }();
    std::string section, sectionShown, line;
    bool sectionRead = false;
    int number = 0;
    // By line: a name set again is said at its earlier line, once the later
    // one is read.
    std::vector<std::pair<int, std::string>> said;
    const auto warn = [&](int at, const std::string& what) {
        said.emplace_back(at, shown + ":" + std::to_string(at) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++number;
        // A byte-order mark, as some editors write one, is no part of the text.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const size_t hash = line.find('#');
        const std::string text = Trimmed(hash == std::string::npos ? line : line.substr(0, hash));
        if (text.empty()) continue;
        if (text.front() == '[' && text.back() == ']' && text.size() >= 3) {
            section = Trimmed(text.substr(1, text.size() - 2));
            sectionShown = Shown(section);
            sectionRead = Lower(section) == engineKey;
            if (!sectionRead)
                warn(number, "section [" + sectionShown + "] is not read by the engine (its settings are under [" +
                                 ZV_REGISTRY_KEY + "]); its lines are not taken");
            continue;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos || Trimmed(text.substr(0, eq)).empty()) {
            *error = shown + ":" + std::to_string(number) + ": " + Quoted(text) +
                     " is not a [section] or name=value line; nothing of the file is taken";
            return false;
        }
        const std::string name = Trimmed(text.substr(0, eq));
        const std::string valueText = Trimmed(text.substr(eq + 1));
        const std::string what = Quoted(name + "=" + valueText) + " not taken: ";
        if (section.empty()) {
            warn(number, what + "no [" ZV_REGISTRY_KEY "] section before it");
            continue;
        }
        if (!sectionRead) {
            warn(number, what + "under section [" + sectionShown + "], which the engine does not read");
            continue;
        }
        const std::string lowerName = Lower(name);
        const auto known = std::find(kLowerNames.begin(), kLowerNames.end(), lowerName);
        if (known == kLowerNames.end()) {
            // A suggestion at most three edits away.
            const std::optional<size_t> closest = ZvClosestName(lowerName, kLowerNames, 3);
            warn(number, what + "the engine has no setting of that name" +
                             (closest ? std::string(" (did you mean ") + ZvEngineSettings()[*closest].name + "?)"
                                      : std::string()));
            continue;
        }
        const ZvSettingInfo* setting = &ZvEngineSettings()[size_t(known - kLowerNames.begin())];
        uint32_t value = 0;
        const std::string range = std::to_string(setting->low) + " to " + std::to_string(setting->high);
        switch (ParseValue(valueText, &value)) {
            case Number::NotANumber:
                warn(number, what + "the value is not a whole number (decimal or 0x hexadecimal); " + setting->name +
                                 " takes " + range + ", default " + setting->byDefault);
                continue;
            case Number::OutOfRange:
                warn(number, what + "out of range: " + setting->name + " takes " + range + "; its default " +
                                 setting->byDefault + " stays");
                continue;
            case Number::Ok: break;
        }
        if (value < setting->low || value > setting->high) {
            warn(number, what + "out of range: " + setting->name + " takes " + range + "; its default " +
                             setting->byDefault + " stays");
            continue;
        }
        auto [it, fresh] = taken.try_emplace(Lower(setting->name), Taken{setting->name, value, number});
        if (!fresh) {
            warn(it->second.line, Quoted(it->second.name + "=" + std::to_string(it->second.value)) +
                                      " not taken: set again at line " + std::to_string(number));
            it->second = Taken{setting->name, value, number};
        }
    }
    if (in.bad()) {
        *error = shown + ": cannot read the settings file (" + std::strerror(errno) + ")";
        return false;
    }
    std::stable_sort(said.begin(), said.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, text] : said) warnings->push_back(std::move(text));
    for (const auto& [key, t] : taken) ZvPlatRegSetDword(ZV_REGISTRY_KEY, t.name.c_str(), t.value);
    return true;
}

namespace {

// Whether the address space the library at path spans (its loadable
// segments) cannot be had: the loader then says only that it failed to map
// a segment, which is a want of memory (a limit on the address space), not
// a fault of the file. Read without the heap, which may be short too.
bool NoRoomFor(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Elf64_Ehdr header{};
    uint64_t low = UINT64_MAX, high = 0;
    bool read = ::pread(fd, &header, sizeof(header), 0) == ssize_t(sizeof(header)) &&
                std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
                header.e_phentsize == sizeof(Elf64_Phdr);
    for (int i = 0; read && i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        read = ::pread(fd, &segment, sizeof(segment), off_t(header.e_phoff + uint64_t(i) * sizeof(segment))) ==
               ssize_t(sizeof(segment));
        if (read && segment.p_type == PT_LOAD) {
            low = std::min(low, segment.p_vaddr);
            high = std::max(high, segment.p_vaddr + segment.p_memsz);
        }
    }
    ::close(fd);
    if (!read || high <= low) return false;
    void* span = ::mmap(nullptr, high - low, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (span == MAP_FAILED) return errno == ENOMEM;
    ::munmap(span, high - low);
    return false;
}

}  // namespace

ZvHostEngine::~ZvHostEngine() { Stop(); }

bool ZvHostEngine::Start(const std::string& adapterPath, const std::string& databasePath, int width, int height,
                         std::string* error, ZvDbAccess access, ZvWaitBudget* budget) {
    Stop();
    if (width < 1 || width > 255 || height < 1 || height > 255) {
        *error = "sensor size " + std::to_string(width) + " x " + std::to_string(height) + " is not supported";
        return false;
    }
    width_ = width;
    height_ = height;
    ZvPlatSetDebugSink(CollectDebug, &log_);
    // A name without a slash is a file in the current folder, as every other
    // path the host takes: dlopen would look for it on the library path
    // instead, and could load another library of that name.
    const std::string file = adapterPath.find('/') == std::string::npos ? "./" + adapterPath : adapterPath;
    // Refused before the database is opened.
    if (const char* kind = NoRegularFile(file, "a folder")) {
        *error = "cannot load the engine adapter: " + ZvPrintable(adapterPath) + ": " + kind;
        return false;
    }
    if (!backend_.Open(databasePath, access, error, budget)) return false;
    module_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        std::string why = dlerror();
        // Said with the name as given.
        if (file != adapterPath && why.rfind(file + ":", 0) == 0) why.replace(0, file.size(), adapterPath);
        *error = "cannot load the engine adapter: " + (NoRoomFor(file) ? "out of memory (" + why + ")" : why);
        return false;
    }
    auto query = reinterpret_cast<PWBIO_QUERY_ENGINE_INTERFACE_FN>(dlsym(module_, "WbioQueryEngineInterface"));
    if (query == nullptr || query(&engine_) != S_OK || engine_ == nullptr) {
        *error = adapterPath + " is not an engine adapter";
        return false;
    }
    driver_ = std::make_unique<ZvSimDriver>(uint8_t(width), uint8_t(height));
    storage_ = std::make_unique<ZvStorageAdapter>(&backend_);
    pipeline_ = WINBIO_PIPELINE{};
    pipeline_.SensorHandle = driver_->handle();
    pipeline_.EngineHandle = INVALID_HANDLE_VALUE;
    pipeline_.StorageHandle = INVALID_HANDLE_VALUE;
    pipeline_.EngineInterface = engine_;
    storage_->Bind(&pipeline_);
    HRESULT hr = engine_->Attach(&pipeline_);
    if (hr != S_OK) {
        *error = "the engine did not attach: " + ZvResultText(hr);
        return false;
    }
    engine_->PipelineInit(&pipeline_);
    engine_->Activate(&pipeline_);
    return true;
}

void ZvHostEngine::Stop() {
    if (engine_ && pipeline_.EngineContext) {
        engine_->Deactivate(&pipeline_);
        engine_->PipelineCleanup(&pipeline_);
        engine_->Detach(&pipeline_);
    }
    engine_ = nullptr;
    storage_.reset();
    driver_.reset();
    // The adapter stays loaded: a framework unloads it at process exit.
    backend_.Close();
    ZvPlatSetDebugSink(nullptr, nullptr);
}

std::vector<std::string> ZvHostEngine::TakeLog() {
    std::vector<std::string> out;
    out.swap(log_);
    return out;
}

HRESULT ZvHostEngine::Accept(const ZvCapture& capture, uint8_t purpose, WINBIO_REJECT_DETAIL* reject) {
    *reject = 0;
    if (capture.width != width_ || capture.height != height_) return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
    ZvBirImage img;
    img.width = uint16_t(capture.width);
    img.height = uint16_t(capture.height);
    img.pixels = capture.pixels.data();
    std::vector<uint8_t> bir = ZvBuildBirSample(img);
    return engine_->AcceptSampleData(&pipeline_, reinterpret_cast<WINBIO_BIR*>(bir.data()), bir.size(), purpose,
                                     reject);
}

std::string ZvHostEngine::CaptureRefusal(HRESULT hr, WINBIO_REJECT_DETAIL reject, const ZvCapture& capture) {
    // The host refuses a capture of another size; the engine one of the
    // sensor's size only when it cannot measure it (a side below 12).
    if (hr == WINBIO_E_UNSUPPORTED_DATA_FORMAT && (capture.width != width_ || capture.height != height_))
        return "not of the sensor's size (" + std::to_string(width_) + " x " + std::to_string(height_) + ")";
    if (hr == WINBIO_E_UNSUPPORTED_DATA_FORMAT)
        return "too small to measure (" + std::to_string(width_) + " x " + std::to_string(height_) + ")";
    if (hr != WINBIO_E_BAD_CAPTURE) return ZvResultText(hr);
    switch (reject) {
        case WINBIO_FP_TOO_HIGH:
        case WINBIO_FP_TOO_LOW:
        case WINBIO_FP_TOO_LEFT:
        case WINBIO_FP_TOO_RIGHT:
            return "too close to an earlier sample or already enrolled: move the finger a little";
        default:
            return "poor quality or no finger";
    }
}

int32_t ZvHostEngine::EnrollVerdict() {
    int32_t verdict = ZV_ACQ_ACCEPTED;
    uint8_t send = 0;
    size_t got = 0;
    uint32_t status = 0;
    const HRESULT hr = engine_->ControlUnit(&pipeline_, ZV_CONTROL_LAST_ENROLL_VERDICT, &send, sizeof(send),
                                            reinterpret_cast<uint8_t*>(&verdict), sizeof(verdict), &got, &status);
    return hr == S_OK && got == sizeof(verdict) ? verdict : ZV_ACQ_ACCEPTED;
}

size_t ZvHostEngine::SamplesNeeded() {
    size_t hint = 0;
    if (engine_ == nullptr || engine_->QuerySampleHint(&pipeline_, &hint) != S_OK) return 0;
    return hint;
}

ZvEnrollOutcome ZvHostEngine::Enroll(const std::string& name, int finger, const std::vector<ZvCapture>& captures) {
    ZvEnrollOutcome out;
    WINBIO_IDENTITY identity{};
    if (!ZvIdentityFromName(name, &identity)) {
        out.reason = "a name of 1 to 68 bytes is needed";
        return out;
    }
    if (finger < 1 || finger > 10) {
        out.reason = "finger must be 1 to 10";
        return out;
    }
    out.needed = SamplesNeeded();
    HRESULT hr = engine_->CreateEnrollment(&pipeline_);
    if (hr != S_OK) {
        out.reason = "cannot start an enrolment: " + ZvResultText(hr);
        return out;
    }
    WINBIO_EXTENDED_ENROLLMENT_PARAMETERS params{sizeof(WINBIO_EXTENDED_ENROLLMENT_PARAMETERS),
                                                 WINBIO_BIOMETRIC_SUBTYPE(finger)};
    engine_->SetEnrollmentParameters(&pipeline_, &params);
    bool complete = false;
    bool duplicateChecked = false;
    const ZvCapture* firstAccepted = nullptr;  // checked for a duplicate again at commit
    for (const ZvCapture& c : captures) {
        ZvSampleOutcome s;
        s.path = c.path;
        WINBIO_REJECT_DETAIL reject = 0;
        hr = Accept(c, WINBIO_PURPOSE_ENROLL, &reject);
        if (hr == S_OK && !duplicateChecked) {
            // The first good capture tells whether this finger is known.
            WINBIO_IDENTITY who{};
            WINBIO_BIOMETRIC_SUBTYPE sub = 0;
            BOOLEAN duplicate = 0;
            const HRESULT d = engine_->CheckForDuplicate(&pipeline_, &who, &sub, &duplicate);
            duplicateChecked = true;
            if (d == S_OK && duplicate) {
                engine_->DiscardEnrollment(&pipeline_);
                out.hr = WINBIO_E_DUPLICATE_ENROLLMENT;
                out.reason = "finger already enrolled as " + ZvPrintableName(who) + " finger " +
                             std::to_string(int(sub)) + " (" + ZvPrintable(c.path) + ")";
                s.reason = "duplicate";
                out.samples.push_back(s);
                return out;
            }
            if (d != S_OK) {
                engine_->DiscardEnrollment(&pipeline_);
                out.hr = d;
                if (d == WINBIO_E_DATABASE_CORRUPTED) out.damaged = DamagedRecords(who, sub, &out.hr);
                out.reason = "cannot check for a duplicate: " + ZvResultText(out.hr);
                s.reason = "not checked";
                // A capture met with no memory is not listed as refused.
                if (out.hr != E_OUTOFMEMORY) out.samples.push_back(s);
                return out;
            }
            firstAccepted = &c;
        }
        const bool reachedEngine = hr == S_OK;
        if (hr == S_OK) hr = engine_->UpdateEnrollment(&pipeline_, &reject);
        if (hr == E_OUTOFMEMORY) {
            // A capture the engine had no memory to judge is not refused
            // (nor listed): the enrolment ends, nothing stored.
            engine_->DiscardEnrollment(&pipeline_);
            out.hr = hr;
            out.reason = ZvResultText(hr) + "; nothing stored";
            for (const auto& taken : out.samples) out.accepted += taken.accepted;
            return out;
        }
        if (hr == S_OK || hr == WINBIO_I_MORE_DATA) {
            s.accepted = true;
            complete = complete || hr == S_OK;
        } else {
            s.reason = CaptureRefusal(hr, reject, c);
            // The library's own verdict names the refusal when it says more.
            const int32_t verdict = reachedEngine ? EnrollVerdict() : ZV_ACQ_ACCEPTED;
            if (verdict == ZV_ACQ_SYSTEM_ERROR) s.reason = "engine error";
            if (verdict == ZV_ACQ_REFUSED)
                s.reason = "refused by the library: no finger, poor quality or too small an area";
        }
        out.samples.push_back(s);
        if (complete) break;
    }
    for (const auto& s : out.samples) out.accepted += s.accepted;
    if (!complete) {
        // A template of fewer captures than the engine asks for matches
        // worse than the user was promised: nothing is stored.
        engine_->DiscardEnrollment(&pipeline_);
        out.reason = std::to_string(out.accepted) + " of " + ZvCounted(long(out.needed), "capture") +
                     " accepted, " + std::to_string(out.needed - std::min(out.accepted, out.needed)) +
                     " more needed; nothing stored";
        return out;
    }
    // The duplicate check and the add run in one write transaction: another
    // host enrolling the same finger at the same time either committed
    // before (and this check finds it) or waits until this one is done.
    if (!backend_.Begin()) {
        engine_->DiscardEnrollment(&pipeline_);
        out.hr = WINBIO_E_DATABASE_WRITE_ERROR;
        out.reason = "not stored: " + backend_.lastError();
        return out;
    }
    if (firstAccepted != nullptr) {
        WINBIO_REJECT_DETAIL reject = 0;
        WINBIO_IDENTITY who{};
        WINBIO_BIOMETRIC_SUBTYPE sub = 0;
        BOOLEAN duplicate = 0;
        hr = Accept(*firstAccepted, WINBIO_PURPOSE_ENROLL, &reject);
        if (hr == S_OK) hr = engine_->CheckForDuplicate(&pipeline_, &who, &sub, &duplicate);
        if (hr != S_OK || duplicate) {
            backend_.Rollback();
            engine_->DiscardEnrollment(&pipeline_);
            out.hr = hr != S_OK ? hr : WINBIO_E_DUPLICATE_ENROLLMENT;
            if (hr == WINBIO_E_DATABASE_CORRUPTED) out.damaged = DamagedRecords(who, sub, &out.hr);
            out.reason = hr != S_OK ? "not stored: " + ZvResultText(out.hr)
                                    : "finger already enrolled as " + ZvPrintableName(who) + " finger " +
                                          std::to_string(int(sub)) + " (" + ZvPrintable(firstAccepted->path) + ")";
            return out;
        }
    }
    std::vector<uint8_t> payload = ZvEnrolPayload(width_, height_);
    const int writeFailures = backend_.writeFailures();
    hr = engine_->CommitEnrollment(&pipeline_, &identity, WINBIO_BIOMETRIC_SUBTYPE(finger), payload.data(),
                                   payload.size());
    if (hr != S_OK || !backend_.Commit()) {
        backend_.Rollback();
        engine_->DiscardEnrollment(&pipeline_);
        out.hr = hr != S_OK ? hr : WINBIO_E_DATABASE_WRITE_ERROR;
        // A write the database refused says why (a damaged header, a full
        // disk), not only that it failed.
        const bool refusedWrite = hr == S_OK || backend_.writeFailures() != writeFailures;
        out.reason = "not stored: " + (refusedWrite ? backend_.lastError() : ZvResultText(hr));
        return out;
    }
    out.committed = true;
    return out;
}

ZvMatchOutcome ZvHostEngine::Identify(const ZvCapture& capture) {
    ZvMatchOutcome out;
    WINBIO_REJECT_DETAIL reject = 0;
    HRESULT hr = Accept(capture, WINBIO_PURPOSE_IDENTIFY, &reject);
    if (hr != S_OK) {
        out.hr = hr;
        out.reason = CaptureRefusal(hr, reject, capture);
        return out;
    }
    WINBIO_IDENTITY who{};
    WINBIO_BIOMETRIC_SUBTYPE sub = 0;
    uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint8_t* hash = nullptr;
    size_t hashSize = 0;
    const int writeFailures = backend_.writeFailures();
    hr = engine_->IdentifyFeatureSet(&pipeline_, &who, &sub, &payload, &payloadSize, &hash, &hashSize, &reject);
    out.hr = hr;
    if (hr != S_OK) {
        if (hr == WINBIO_E_DATABASE_CORRUPTED) out.damaged = DamagedRecords(who, sub, &out.hr);
        out.reason = ZvResultText(out.hr);
        return out;
    }
    out.matched = true;
    out.name = ZvNameFromIdentity(who);
    out.finger = sub;
    if (backend_.writeFailures() != writeFailures)
        out.warning = "the updated template was not stored (" + backend_.lastError() + "); the stored one still matches";
    return out;
}

ZvMatchOutcome ZvHostEngine::Verify(const std::string& name, int finger, const ZvCapture& capture) {
    ZvMatchOutcome out;
    WINBIO_IDENTITY identity{};
    if (!ZvIdentityFromName(name, &identity) || finger < 1 || finger > 10) {
        out.reason = "a name of 1 to 68 bytes and a finger 1 to 10 are needed";
        return out;
    }
    WINBIO_REJECT_DETAIL reject = 0;
    HRESULT hr = Accept(capture, WINBIO_PURPOSE_VERIFY, &reject);
    if (hr != S_OK) {
        out.hr = hr;
        out.reason = CaptureRefusal(hr, reject, capture);
        return out;
    }
    BOOLEAN match = 0;
    uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint8_t* hash = nullptr;
    size_t hashSize = 0;
    hr = engine_->VerifyFeatureSet(&pipeline_, &identity, WINBIO_BIOMETRIC_SUBTYPE(finger), &match, &payload,
                                   &payloadSize, &hash, &hashSize, &reject);
    out.hr = hr;
    if (hr == WINBIO_E_DATABASE_CORRUPTED)
        out.damaged = DamagedRecords(identity, WINBIO_BIOMETRIC_SUBTYPE(finger), &out.hr);
    if (out.hr != S_OK || !match) {
        out.reason = ZvResultText(out.hr == S_OK ? WINBIO_E_NO_MATCH : out.hr);
        return out;
    }
    out.matched = true;
    out.name = name;
    out.finger = finger;
    return out;
}

namespace {

// One record as a store of its own, for the time of a check: the record
// itself is handed out, not a copy of its megabyte of template. What the
// engine would write is dropped, as a check writes nothing.
class OneRecordStore : public ZvRecordBackend {
public:
    // Not owned: the record outlives the check.
    explicit OneRecordStore(const ZvStoredRecord& record) : record_(std::shared_ptr<const ZvStoredRecord>(), &record) {}
    HRESULT SelectShared(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                         std::vector<std::shared_ptr<const ZvStoredRecord>>* out) override {
        out->clear();
        if (ZvRecordMatches(*record_, identity, subFactor)) out->push_back(record_);
        return S_OK;
    }
    HRESULT Select(const WINBIO_IDENTITY* identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                   std::vector<ZvStoredRecord>* out) override {
        out->clear();
        if (ZvRecordMatches(*record_, identity, subFactor)) out->push_back(*record_);
        return S_OK;
    }
    HRESULT Insert(const ZvStoredRecord&) override { return S_OK; }
    HRESULT Remove(const WINBIO_IDENTITY&, WINBIO_BIOMETRIC_SUBTYPE) override { return S_OK; }
    HRESULT Replace(const ZvStoredRecord&) override { return S_OK; }

private:
    std::shared_ptr<const ZvStoredRecord> record_;
};

}  // namespace

HRESULT ZvHostEngine::CheckRecord(const ZvStoredRecord& record) {
    if (backend_.SealBroken(record)) return WINBIO_E_DATABASE_CORRUPTED;
    // The engine meets this record alone, in a store of its own for the
    // time of the check: a damaged record answering to the same name and
    // finger cannot pass for this one's damage.
    OneRecordStore alone(record);
    ZvStorageAdapter aloneAdapter(&alone);
    aloneAdapter.Bind(&pipeline_);
    WINBIO_IDENTITY id = record.identity;
    BOOLEAN match = 0;
    uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint8_t* hash = nullptr;
    size_t hashSize = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    const HRESULT hr = engine_->VerifyFeatureSet(&pipeline_, &id, record.subFactor, &match, &payload, &payloadSize,
                                                 &hash, &hashSize, &reject);
    storage_->Bind(&pipeline_);
    return hr == WINBIO_E_NO_MATCH || hr == S_OK ? S_OK : hr;
}

namespace {

// Whether a stored identity is the one the engine named: equal as
// identities, or byte for byte (a damaged one may be of no known type).
bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
    return ZvIdentityEqual(a, b) || std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace

std::vector<ZvDamagedRecord> ZvHostEngine::DamagedRecords(const WINBIO_IDENTITY& identity,
                                                          WINBIO_BIOMETRIC_SUBTYPE subFactor, HRESULT* answer) {
    std::vector<ZvDamagedRecord> out;
    std::vector<std::shared_ptr<const ZvStoredRecord>> all;
    if (backend_.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all) != S_OK) return out;
    // The engine names the damaged record by its fields, which an intact
    // record may share: each record holding them is checked on its own and
    // only those that fail are named; should none fail, every record is
    // checked.
    // A check that ran out of memory tells nothing of its record: with none
    // found damaged, the answer is out of memory, and no file is called
    // damaged for it.
    bool ranShort = false;
    for (const bool holdingThem : {true, false}) {
        for (const auto& r : all) {
            if (holdingThem && (r->subFactor != subFactor || !SameIdentity(r->identity, identity))) continue;
            const HRESULT hr = CheckRecord(*r);
            ranShort = ranShort || hr == E_OUTOFMEMORY;
            if (hr == WINBIO_E_DATABASE_CORRUPTED)
                out.push_back({backend_.RowOf(*r), ZvNameFromIdentity(r->identity), int(r->subFactor)});
        }
        if (!out.empty() || ranShort) break;
    }
    if (out.empty() && ranShort) *answer = E_OUTOFMEMORY;
    return out;
}
