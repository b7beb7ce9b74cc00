// zvhost: plays the biometric framework on the command line. It loads the
// engine adapter, keeps enrolled fingers in a SQLite database and enrols,
// identifies and verifies 8-bit BMP captures.
//
// The command layer checks what it can before the engine runs and answers in
// its own words: every usage error goes through one path (reason, usage,
// exit 2); commands that only read never create a database; identify and
// verify read the enrolled records first to tell an unknown name, a finger
// not enrolled, an empty database and a capture of another size from a
// stranger's finger (exit 4). An enrolment is committed only when the engine
// reports it complete, else discarded. demo and evaluate enrol into a
// private temporary folder's database (removed at exit) unless --db names a
// new or empty one.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/src/algo_zorva.h"
#include "platform/zv_os.h"
#include "tools/accuracy/zv_eval.h"
#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sensor.h"

#ifndef ZV_DEFAULT_ENGINE_PATH
#define ZV_DEFAULT_ENGINE_PATH "libzorva_engine.so"
#endif
#ifndef ZV_DEFAULT_SAMPLES_DIR
#define ZV_DEFAULT_SAMPLES_DIR "samples"
#endif

namespace {

namespace fs = std::filesystem;

// 4: the question has nothing to be compared with (unknown name, finger not
// enrolled, empty database, nothing enrolled at the capture's size), which a
// script must not take for a stranger's finger.
enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kError = 3, kNotEnrolled = 4 };

const char* const kUsageText =
    "usage: zvhost [options] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  enroll NAME FINGER CAPTURE.bmp...   enrol one finger (1-10) of NAME from captures\n"
    "  identify CAPTURE.bmp...             find whose finger each capture is\n"
    "  verify NAME FINGER CAPTURE.bmp      check a capture against one enrolled finger\n"
    "  list                                list the enrolled fingers\n"
    "  check                               check every stored record; name the damaged ones\n"
    "  delete NAME [FINGER]                delete a finger, or all fingers of NAME\n"
    "  delete --record N                   delete stored record N (check names a damaged one so)\n"
    "  demo [SAMPLES_DIR]                  enrol and identify the sample captures\n"
    "  sensor enroll|identify ...          the library's own sensor flows on a simulated chip\n"
    "                                      (zvhost sensor --help)\n"
    "  evaluate FOLDER [WxH|full]          accuracy on an FVC-named folder (F_I.bmp): half the\n"
    "                                      fingers enrolled, every finger's later impressions\n"
    "                                      identified (default window 96x96; levels mapped\n"
    "                                      onto 0..240 like a sensor that does not saturate)\n"
    "\n"
    "options (anywhere on the line; a value follows its option or joins it with =, --db=PATH):\n"
    "  --db PATH         database file (default: $XDG_DATA_HOME/zorva/records.db, or\n"
    "                    ~/.local/share/zorva/records.db when XDG_DATA_HOME is unset); demo\n"
    "                    and evaluate use a fresh one of their own unless --db names an empty one\n"
    "  --engine PATH     engine adapter library; a name without a slash is in the current folder\n"
    "                    (default: $ZV_ENGINE_PATH, else the adapter this build made, at its\n"
    "                    build path)\n"
    "  --registry FILE   engine settings: a [SYSTEM\\CurrentControlSet\\Control\\ZorvaFP] section of\n"
    "                    name=value lines (tools/zvhost/README.md lists them); a line not taken is\n"
    "                    warned about\n"
    "  --samples N       captures an enrolment asks for, 1-92 (default: the engine's own, 12)\n"
    "  --verbose         print the engine's log\n"
    "  --seed N          evaluate: seed of the window positions (default 1)\n"
    "  --probes N        evaluate: windows identified per later impression, 1-100 (default 2)\n"
    "  -h, --help        this text\n"
    "\n"
    "exit codes: 0 done; 1 refused (no match, capture or enrolment refused); 2 usage;\n"
    "3 error (unreadable capture, missing or damaged database, engine not loadable);\n"
    "4 nothing to compare with (unknown name, finger not enrolled, empty database,\n"
    "nothing enrolled at the capture's size)\n";

struct Options {
    std::string db = ZvDefaultDatabasePath();
    bool dbGiven = false;
    std::string engine;
    std::string registry;
    int samples = 0;
    bool verbose = false;
    uint32_t seed = 1;
    int probes = 2;
    int64_t record = 0;  // delete --record: the row
    bool recordGiven = false;
    std::vector<std::string> args;
    // The command's one wait for other hosts, made where it starts.
    ZvWaitBudget* budget = nullptr;
};

// The commands, and the options of the host with a value and without.
const std::vector<std::string> kCommands = {"enroll", "identify", "verify", "list", "check",
                                            "delete", "demo",     "evaluate", "sensor"};
const std::vector<std::string> kValueOptions = {"--db",   "--engine", "--registry", "--samples",
                                                "--seed", "--probes", "--record"};
// Every option, for a suggestion: those with a value and the two without.
const std::vector<std::string> kOptions = [] {
    std::vector<std::string> all = kValueOptions;
    all.insert(all.end(), {"--verbose", "--help"});
    return all;
}();

bool Among(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A command's lines of the help text as its usage; the general one for no
// command.
std::string ShortUsage(const std::string& command) {
    std::string lines;
    const std::string text = kUsageText;
    for (size_t at = 0, end = 0; at < text.size(); at = end + 1) {
        end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (command.empty() || line.rfind("  " + command + " ", 0) != 0) continue;
        const std::string synopsis = line.substr(2, line.find("   ", 2) - 2);
        lines += std::string(lines.empty() ? "usage: " : "       ") + "zvhost [options] " + synopsis + "\n";
    }
    return lines.empty() ? "usage: zvhost [options] COMMAND ...\n" : lines;
}

// Every usage error ends here: the reason, then the command's usage in a
// line or two (the whole help would scroll the reason off the screen).
int Usage(const std::string& reason, const std::string& command = std::string()) {
    std::fprintf(stderr, "zvhost: %s\n%s(zvhost --help lists every command and option)\n", ZvPrintable(reason).c_str(),
                 ShortUsage(command).c_str());
    return kUsage;
}

std::string EnginePath(const Options& o) {
    if (!o.engine.empty()) return o.engine;
    if (const char* env = std::getenv("ZV_ENGINE_PATH"); env && *env) return env;
    return ZV_DEFAULT_ENGINE_PATH;
}

bool ParseFinger(const std::string& text, int* finger) {
    long v = 0;
    if (!ZvEvalParseNumber(text, 1, 10, &v)) return false;
    *finger = int(v);
    return true;
}

// A name and, where given, a finger; false after the usage error.
bool CheckNameAndFinger(const std::string& cmd, const std::string& name, const std::string* fingerText, int* finger,
                        int* rc) {
    WINBIO_IDENTITY id{};
    if (!ZvIdentityFromName(name, &id)) {
        const std::string given =
            name.empty() ? " (the name is empty)" : " (the name is " + std::to_string(name.size()) + " bytes)";
        *rc = Usage(cmd + ": a name of 1 to " + std::to_string(SECURITY_MAX_SID_SIZE) + " bytes is needed" + given,
                    cmd);
        return false;
    }
    if (fingerText && !ParseFinger(*fingerText, finger)) {
        *rc = Usage(cmd + ": FINGER is a number from 1 to 10, not '" + *fingerText + "'", cmd);
        return false;
    }
    return true;
}

std::string SizeText(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

// The engine's settings a sensor size runs at (algo/src/algo_data.cpp): 40 x
// 196 has its own, every other size runs at the 96 x 96 ones.
const char* EngineSettingsFor(int w, int h) { return w == 40 && h == 196 ? "40 x 196" : "96 x 96"; }

// With verbose, a capture read through a palette other than the identity
// grey says so.
bool LoadAll(const std::vector<std::string>& paths, bool verbose, std::vector<ZvCapture>* out) {
    for (const std::string& p : paths) {
        ZvCapture c;
        std::string why;
        if (!ZvLoadCapture(p, &c, &why)) {
            std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(p).c_str(), why.c_str());
            return false;
        }
        if (verbose && !c.palette.empty()) std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(p).c_str(), c.palette.c_str());
        if (!out->empty() && (c.width != out->front().width || c.height != out->front().height)) {
            std::fprintf(stderr, "zvhost: %s: %s, but the first capture is %s (one sensor at a time)\n", ZvPrintable(p).c_str(),
                         SizeText(c.width, c.height).c_str(), SizeText(out->front().width, out->front().height).c_str());
            return false;
        }
        out->push_back(std::move(c));
    }
    return true;
}

bool Setup(const Options& o) {
    ZvPlatRegClear();
    if (!o.registry.empty()) {
        // Every line not taken is said, --verbose or not: a misspelt name
        // must not pass for a setting in force.
        std::vector<std::string> warnings;
        std::string why;
        const bool loaded = ZvLoadSettingsFile(o.registry, &warnings, &why);
        // Written in blocks: stderr is unbuffered, and a file may give a
        // warning a line.
        std::string said;
        for (const std::string& w : warnings) {
            said += "zvhost: warning: " + w + "\n";
            if (said.size() >= 65536) {
                std::fputs(said.c_str(), stderr);
                said.clear();
            }
        }
        std::fputs(said.c_str(), stderr);
        if (!loaded) {
            std::fprintf(stderr, "zvhost: %s\n", why.c_str());
            return false;
        }
    }
    if (o.samples > 0)
        ZvPlatRegSetDword("SYSTEM\\CurrentControlSet\\Control\\ZorvaFP", "EnrollMaxTemplates", uint32_t(o.samples));
    return true;
}

bool Start(ZvHostEngine& host, const Options& o, int width, int height, ZvDbAccess access = ZvDbAccess::Create) {
    std::string why;
    // A record written before the seals is sealed only when its template
    // is whole by the library's own check.
    host.database().SetTemplateCheck(algo_template_intact);
    host.database().SetVerbose(o.verbose);
    if (!host.Start(EnginePath(o), o.db, width, height, &why, access, o.budget)) {
        std::fprintf(stderr, "zvhost: %s\n", why.c_str());
        return false;
    }
    return true;
}

// A cause in a message: the system's words, in lower case like ours.
std::string Cause(const std::error_code& ec) { return ZvSystemCause(ec.value()); }

// Commands that only read never create a database: a mistyped --db must
// not pass for an empty one. Without --db, no database yet simply means
// nothing is enrolled.
bool DatabaseThere(const Options& o, int* rc) {
    std::error_code ec;
    if (fs::exists(o.db, ec)) return true;
    if (ec) {
        // There, but no file can be reached through it (a link that loops).
        std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(o.db).c_str(), Cause(ec).c_str());
        *rc = kError;
        return false;
    }
    if (o.dbGiven) {
        std::fprintf(stderr, "zvhost: %s: no such database (enroll creates one)\n", ZvPrintable(o.db).c_str());
        *rc = kError;
    } else {
        // Only where it can be made.
        const std::string cause = ZvFolderObstacle(fs::path(o.db).parent_path().string());
        std::printf("nothing enrolled yet: no database at %s (%s)\n", ZvPrintable(o.db).c_str(),
                    cause.empty() ? "enroll creates it" : ("enroll cannot create it: " + cause).c_str());
        *rc = kNotEnrolled;
    }
    return false;
}


// What keeps path from being used as a folder, in a user's words ("no such
// folder", "not a folder", "too many levels of symbolic links"); empty when
// it is one.
std::string FolderProblem(const fs::path& path) {
    std::string problem = ZvEvalFolderProblem(path.string());
    if (!problem.empty()) problem[0] = char(std::tolower(static_cast<unsigned char>(problem[0])));
    return problem;
}

// A --db the user named: a folder is said to be one (SQLite would only say
// "I/O error"), and a missing folder is a mistyped path, never made.
// Without --db, the default database's folder is made when needed.
bool DatabasePathFits(const Options& o, int* rc) {
    if (!o.dbGiven) return true;
    std::error_code ec;
    if (fs::is_directory(o.db, ec)) {
        std::fprintf(stderr, "zvhost: %s: a folder, not a database file\n", ZvPrintable(o.db).c_str());
        *rc = kError;
        return false;
    }
    const fs::path folder = fs::path(o.db).parent_path();
    const std::string problem = folder.empty() ? "" : FolderProblem(folder);
    if (problem.empty()) return true;
    // A folder mistyped is a usage error; one that is there but cannot be
    // used (permission, a link that loops) is an error of the system's.
    if (problem == "no such folder" || problem == "not a folder") {
        *rc = Usage("--db " + o.db + ": " + folder.string() + ": " + problem);
    } else {
        std::fprintf(stderr, "zvhost: --db %s: %s: %s\n", ZvPrintable(o.db).c_str(), ZvPrintable(folder.string()).c_str(),
                     problem.c_str());
        *rc = kError;
    }
    return false;
}

struct Enrolled {
    std::string name;
    int finger = 0;
    int width = 0, height = 0;  // 0 for records stored without their size
    size_t templateBytes = 0;
    bool damaged = false;  // fails its seal
    int64_t row = 0;
};

bool ReadEnrolled(ZvSqliteBackend& db, const Options& o, std::vector<Enrolled>* out) {
    // The kept records themselves: no copy of every template blob.
    std::vector<std::shared_ptr<const ZvStoredRecord>> all;
    if (db.SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all) != S_OK) {
        std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(o.db).c_str(), db.lastError().c_str());
        return false;
    }
    out->clear();
    for (const auto& kept : all) {
        const ZvStoredRecord& r = *kept;
        Enrolled e;
        e.name = ZvNameFromIdentity(r.identity);
        e.finger = int(r.subFactor);
        e.templateBytes = r.templateBlob.size();
        e.damaged = db.SealBroken(r);
        e.row = db.RowOf(r);
        ZvPayloadSize(r.payload, &e.width, &e.height);
        out->push_back(e);
    }
    return true;
}

std::string FingerList(const std::vector<Enrolled>& all, const std::string& name) {
    std::string s;
    for (const Enrolled& e : all)
        if (e.name == name) s += (s.empty() ? "" : ", ") + std::to_string(e.finger);
    return s;
}

// Whether any of the records can be compared with a capture of w x h; when
// none can, says so with the sizes that are enrolled.
bool SizeEnrolled(const std::vector<Enrolled>& records, const std::string& what, int w, int h) {
    std::set<std::pair<int, int>> sizes;
    for (const Enrolled& e : records) {
        if (e.width == 0 || (e.width == w && e.height == h)) return true;
        sizes.insert({e.width, e.height});
    }
    std::string list;
    for (const auto& [sw, sh] : sizes) list += (list.empty() ? "" : ", ") + SizeText(sw, sh);
    std::printf("%s: nothing enrolled at %s (enrolled at %s)\n", what.c_str(), SizeText(w, h).c_str(), list.c_str());
    return false;
}

void FlushLog(ZvHostEngine& host, const Options& o) {
    for (const std::string& line : host.TakeLog())
        if (o.verbose) std::fprintf(stderr, "%s%s", line.c_str(), line.empty() || line.back() != '\n' ? "\n" : "");
}

// The command that deletes one damaged record, ready to paste into a
// shell. It names the record by its row, not by its name and finger: damage
// may have given those to an intact record too, or made them no name at all.
std::string DeleteCommand(const Options& o, int64_t row) {
    return "zvhost " + (o.dbGiven ? "--db " + ZvShellQuoted(o.db) + " " : std::string()) + "delete --record " +
           std::to_string(row);
}

// Storage faults have one exit code (3) and say what to do; a damaged record
// is named (printable) with its mend. True when hr was such a fault.
bool StorageFault(const Options& o, HRESULT hr, const std::vector<ZvDamagedRecord>& damaged) {
    if (hr == WINBIO_E_DATABASE_CORRUPTED && !damaged.empty()) {
        for (const ZvDamagedRecord& d : damaged)
            std::fprintf(stderr,
                         "zvhost: the stored record of %s finger %d is damaged (it fails its check); delete "
                         "it (%s) and enrol the finger again\n",
                         ZvPrintable(d.name).c_str(), d.finger, DeleteCommand(o, d.row).c_str());
        return true;
    }
    const std::string db = ZvPrintable(o.db);
    if (hr == WINBIO_E_DATABASE_CORRUPTED) {
        std::fprintf(stderr, "zvhost: %s is damaged; %s or start a new one\n", db.c_str(),
                     ZvRestoreAdvice(o.db).c_str());
        return true;
    }
    if (hr == WINBIO_E_DATABASE_READ_ERROR) {
        std::fprintf(stderr, "zvhost: %s could not be read\n", db.c_str());
        return true;
    }
    return false;
}

// Memory the engine, the library or the database could not get during an
// operation: no answer about a capture or a finger (a shortage is not a
// stranger), but the command's error, said for `what`. True when hr was one.
bool OutOfMemory(HRESULT hr, const std::string& what) {
    if (hr != E_OUTOFMEMORY) return false;
    std::fprintf(stderr, "zvhost: %s: out of memory\n", what.c_str());
    return true;
}

// An enrolment not stored because the database failed (damaged, unreadable
// or not writable) or memory ran short, said as StorageFault says it: an
// error, not a refusal.
bool EnrolmentStorageFault(const Options& o, const ZvEnrollOutcome& r) {
    return StorageFault(o, r.hr, r.damaged) || r.hr == WINBIO_E_DATABASE_WRITE_ERROR || r.hr == E_OUTOFMEMORY;
}

int Enroll(ZvHostEngine& host, const Options& o, const std::string& name, int finger,
           const std::vector<ZvCapture>& caps) {
    const ZvEnrollOutcome r = host.Enroll(name, finger, caps);
    FlushLog(host, o);
    for (const ZvSampleOutcome& s : r.samples)
        std::printf("  %s: %s\n", ZvPrintable(s.path).c_str(), s.accepted ? "accepted" : ("refused, " + s.reason).c_str());
    if (!r.committed && OutOfMemory(r.hr, "enrol " + ZvPrintable(name) + " finger " + std::to_string(finger)))
        return kError;
    if (!r.committed) {
        std::printf("enrol %s finger %d: refused: %s\n", ZvPrintable(name).c_str(), finger, r.reason.c_str());
        return EnrolmentStorageFault(o, r) ? kError : kRefused;
    }
    std::printf("enrol %s finger %d: stored (%s)\n", ZvPrintable(name).c_str(), finger,
                ZvCounted(long(r.accepted), "capture").c_str());
    return kOk;
}

// Whether something is at path (or cannot be told).
bool There(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) || ec;
}

// A database file an enrolment made is removed again when the enrolment
// stored nothing, so a refused first enrolment leaves no empty file. Only
// when it holds no record and no other host has it open, both found under
// a lock another host's open waits for (ZvRemoveEmptyDatabase).
void RemoveIfUnused(ZvHostEngine& host, const std::string& path) {
    host.Stop();
    // Through a link (one that named no file before), the file made is the
    // one the link names, and the link stays as the user made it.
    std::error_code ec;
    const fs::path made = fs::canonical(path, ec);
    if (!ec) ZvRemoveEmptyDatabase(made.string());
}

// A database this process may not write (the file, its log or index, or
// the folder where SQLite makes them; a read-only mount), or one it cannot
// make, is said before any capture is read: the change could only be
// refused at its end.
bool DatabaseWritable(const Options& o) {
    std::string obstacle;
    if (There(o.db)) {
        obstacle = ZvWriteObstacle(o.db);
    } else {
        const std::string folder = fs::path(o.db).parent_path().string();
        if (const std::string cause = ZvFolderObstacle(folder); !cause.empty()) {
            std::fprintf(stderr, "zvhost: %s: cannot be made: %s; nothing changed\n", ZvPrintable(o.db).c_str(),
                         cause.c_str());
            return false;
        }
    }
    if (obstacle.empty()) return true;
    std::fprintf(stderr, "zvhost: %s: cannot be written: %s; nothing changed\n", ZvPrintable(o.db).c_str(),
                 obstacle.c_str());
    return false;
}

int CmdEnroll(const Options& o) {
    if (o.args.size() < 4) return Usage("enroll needs NAME, FINGER and at least one capture", "enroll");
    int finger = 0, rc = kOk;
    if (!CheckNameAndFinger("enroll", o.args[1], &o.args[2], &finger, &rc)) return rc;
    if (!DatabaseWritable(o)) return kError;
    std::vector<ZvCapture> caps;
    if (!LoadAll({o.args.begin() + 3, o.args.end()}, o.verbose, &caps)) return kError;
    if (!Setup(o)) return kError;
    const bool fresh = !There(o.db);
    ZvHostEngine host;
    if (!Start(host, o, caps[0].width, caps[0].height)) {
        if (fresh) RemoveIfUnused(host, o.db);
        return kError;
    }
    if (o.samples > 0)
        std::printf("enrol %s finger %d: asking for %s (--samples %d)\n", ZvPrintable(o.args[1]).c_str(), finger,
                    ZvCounted(long(host.SamplesNeeded()), "capture").c_str(), o.samples);
    rc = Enroll(host, o, o.args[1], finger, caps);
    if (rc != kOk && fresh) RemoveIfUnused(host, o.db);
    return rc;
}

int CmdIdentify(const Options& o) {
    if (o.args.size() < 2) return Usage("identify needs at least one capture", "identify");
    int rc = kOk;
    if (!DatabaseThere(o, &rc)) return rc;
    std::vector<ZvCapture> caps;
    if (!LoadAll({o.args.begin() + 1, o.args.end()}, o.verbose, &caps)) return kError;
    if (!Setup(o)) return kError;
    ZvHostEngine host;
    // A match's template update is no reason to write into the file a log
    // left by a host that ended without closing.
    host.database().KeepFoundLog();
    if (!Start(host, o, caps[0].width, caps[0].height, ZvDbAccess::ReadWrite)) return kError;
    std::vector<Enrolled> records;
    if (!ReadEnrolled(host.database(), o, &records)) return kError;
    if (records.empty()) {
        std::printf("identify: nothing is enrolled in %s\n", ZvPrintable(o.db).c_str());
        return kNotEnrolled;
    }
    if (!SizeEnrolled(records, "identify", caps[0].width, caps[0].height)) return kNotEnrolled;
    int worst = kOk;
    ZvEvalProgress progress("captures identified:", long(caps.size()));
    for (size_t i = 0; i < caps.size(); ++i) {
        const ZvMatchOutcome m = host.Identify(caps[i]);
        progress.Step();
        FlushLog(host, o);
        if (!m.matched && OutOfMemory(m.hr, "identify " + ZvPrintable(caps[i].path))) {
            worst = kError;
            continue;
        }
        if (m.matched) {
            std::printf("identify %s: %s finger %d\n", ZvPrintable(caps[i].path).c_str(), ZvPrintable(m.name).c_str(),
                        m.finger);
            // The match stands; only the template update was not kept.
            if (!m.warning.empty()) std::fprintf(stderr, "zvhost: warning: %s\n", m.warning.c_str());
            // Unless the file is damaged (its header), which is exit 3 as
            // any damage is.
            if (!m.warning.empty() && host.database().fault() == ZvDbFault::Damaged) worst = std::max(worst, int(kError));
        } else {
            std::printf("identify %s: refused, %s\n", ZvPrintable(caps[i].path).c_str(), m.reason.c_str());
        }
        const bool fault = !m.matched && StorageFault(o, m.hr, m.damaged);
        worst = std::max(worst, m.matched ? int(kOk) : fault ? int(kError) : int(kRefused));
    }
    return worst;
}

int CmdVerify(const Options& o) {
    if (o.args.size() != 4) return Usage("verify needs NAME, FINGER and one capture", "verify");
    int finger = 0, rc = kOk;
    if (!CheckNameAndFinger("verify", o.args[1], &o.args[2], &finger, &rc)) return rc;
    if (!DatabaseThere(o, &rc)) return rc;
    std::vector<ZvCapture> caps;
    if (!LoadAll({o.args[3]}, o.verbose, &caps)) return kError;
    if (!Setup(o)) return kError;
    ZvHostEngine host;
    // Verification changes no record: the database is only read.
    if (!Start(host, o, caps[0].width, caps[0].height, ZvDbAccess::ReadOnly)) return kError;
    std::vector<Enrolled> records;
    if (!ReadEnrolled(host.database(), o, &records)) return kError;
    const std::string& name = o.args[1];
    const std::string fingers = FingerList(records, name);
    if (fingers.empty()) {
        std::printf("verify: no one named %s is enrolled\n", ZvPrintable(name).c_str());
        return kNotEnrolled;
    }
    std::vector<Enrolled> mine;
    for (const Enrolled& e : records)
        if (e.name == name && e.finger == finger) mine.push_back(e);
    if (mine.empty()) {
        std::printf("verify: %s has no finger %d enrolled (enrolled: %s)\n", ZvPrintable(name).c_str(), finger,
                    fingers.c_str());
        return kNotEnrolled;
    }
    if (!SizeEnrolled(mine, "verify " + ZvPrintable(name) + " finger " + std::to_string(finger), caps[0].width, caps[0].height))
        return kNotEnrolled;
    const ZvMatchOutcome m = host.Verify(name, finger, caps[0]);
    FlushLog(host, o);
    if (!m.matched && OutOfMemory(m.hr, "verify " + ZvPrintable(caps[0].path))) return kError;
    if (m.matched) {
        std::printf("verify %s: matches %s finger %d\n", ZvPrintable(caps[0].path).c_str(), ZvPrintable(name).c_str(),
                    finger);
        return kOk;
    }
    std::printf("verify %s: refused, %s\n", ZvPrintable(caps[0].path).c_str(), m.reason.c_str());
    return StorageFault(o, m.hr, m.damaged) ? kError : kRefused;
}

int CmdList(const Options& o) {
    if (o.args.size() != 1) return Usage("list takes no arguments", "list");
    // A settings file given is read by every command, so a broken one is
    // never passed over in silence.
    if (!Setup(o)) return kError;
    int rc = kOk;
    if (!DatabaseThere(o, &rc)) return o.dbGiven ? rc : kOk;
    ZvSqliteBackend db;
    db.SetVerbose(o.verbose);
    std::string why;
    if (!db.Open(o.db, ZvDbAccess::ReadOnly, &why, o.budget)) {
        std::fprintf(stderr, "zvhost: %s\n", why.c_str());
        return kError;
    }
    std::vector<Enrolled> all;
    if (!ReadEnrolled(db, o, &all)) return kError;
    for (const Enrolled& e : all) {
        if (e.damaged) {
            std::printf("%s finger %d (damaged, record %s: zvhost check names its mend)\n",
                        ZvPrintable(e.name).c_str(), e.finger, std::to_string(e.row).c_str());
            continue;
        }
        std::printf("%s finger %d (%s, template %zu bytes)\n", ZvPrintable(e.name).c_str(), e.finger,
                    e.width ? SizeText(e.width, e.height).c_str() : "size not recorded", e.templateBytes);
    }
    std::printf("%s in %s\n", ZvCounted(long(all.size()), "enrolled finger").c_str(), ZvPrintable(o.db).c_str());
    return kOk;
}

// Every record's template is loaded by the engine: damaged ones are named
// with their mend. Exit 3 when any is damaged.
int CmdCheck(const Options& o) {
    if (o.args.size() != 1) return Usage("check takes no arguments", "check");
    int rc = kOk;
    if (!DatabaseThere(o, &rc)) return rc;
    ZvHostEngine host;
    if (!Setup(o) || !Start(host, o, 96, 96, ZvDbAccess::ReadOnly)) return kError;
    if (!host.database().CheckIntegrity()) {
        std::fprintf(stderr, "zvhost: %s\n", host.database().lastError().c_str());
        return kError;
    }
    std::vector<std::shared_ptr<const ZvStoredRecord>> all;
    if (host.database().SelectShared(nullptr, WINBIO_SUBTYPE_ANY, &all) != S_OK) {
        std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(o.db).c_str(), host.database().lastError().c_str());
        return kError;
    }
    int damaged = 0;
    for (const auto& kept : all) {
        const ZvStoredRecord& r = *kept;
        // Each record on its own, whatever its fields say: a record failing
        // its seal is damaged, and one sharing its name and finger with a
        // damaged record is not.
        const HRESULT hr = host.CheckRecord(r);
        FlushLog(host, o);
        const std::string name = ZvPrintableName(r.identity);
        // A record the engine had no memory to load is not damaged: the
        // check stops unfinished.
        if (OutOfMemory(hr, name + " finger " + std::to_string(int(r.subFactor)) + " not checked")) return kError;
        if (hr == S_OK) {
            std::printf("%s finger %d: ok\n", name.c_str(), int(r.subFactor));
            continue;
        }
        ++damaged;
        const int64_t row = host.database().RowOf(r);
        std::printf("%s finger %d: damaged (record %s)\n", name.c_str(), int(r.subFactor),
                    std::to_string(row).c_str());
        if (!StorageFault(o, hr, {{row, ZvNameFromIdentity(r.identity), int(r.subFactor)}}))
            std::fprintf(stderr, "zvhost: %s finger %d: %s\n", name.c_str(), int(r.subFactor), ZvResultText(hr).c_str());
    }
    std::printf("%s checked, %d damaged\n", ZvCounted(long(all.size()), "record").c_str(), damaged);
    return damaged == 0 ? kOk : kError;
}

// One stored record by its row, whatever its fields hold: the mend check
// names for a damaged record.
int DeleteRecord(const Options& o) {
    if (o.args.size() != 1) return Usage("delete takes either NAME [FINGER] or --record N", "delete");
    if (!Setup(o)) return kError;
    int rc = kOk;
    if (!DatabaseThere(o, &rc)) return rc;
    if (!DatabaseWritable(o)) return kError;
    ZvSqliteBackend db;
    db.SetVerbose(o.verbose);
    std::string why;
    if (!db.Open(o.db, ZvDbAccess::ReadWrite, &why, o.budget)) {
        std::fprintf(stderr, "zvhost: %s\n", why.c_str());
        return kError;
    }
    ZvStoredRecord removed;
    const HRESULT hr = db.RemoveRow(o.record, &removed);
    if (hr == WINBIO_E_DATABASE_NO_RESULTS) {
        std::printf("delete record %s: no such record in %s\n", std::to_string(o.record).c_str(),
                    ZvPrintable(o.db).c_str());
        return kNotEnrolled;
    }
    if (hr != S_OK) {
        std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(o.db).c_str(), db.lastError().c_str());
        return kError;
    }
    std::printf("delete record %s (%s finger %d): done\n", std::to_string(o.record).c_str(),
                ZvPrintableName(removed.identity).c_str(), int(removed.subFactor));
    return kOk;
}

int CmdDelete(const Options& o) {
    if (o.recordGiven) return DeleteRecord(o);
    if (o.args.size() < 2 || o.args.size() > 3) return Usage("delete needs NAME and, optionally, FINGER", "delete");
    int finger = 0, rc = kOk;
    if (!CheckNameAndFinger("delete", o.args[1], o.args.size() == 3 ? &o.args[2] : nullptr, &finger, &rc)) return rc;
    if (!Setup(o)) return kError;
    if (!DatabaseThere(o, &rc)) return rc;
    if (!DatabaseWritable(o)) return kError;
    WINBIO_IDENTITY id{};
    ZvIdentityFromName(o.args[1], &id);
    ZvSqliteBackend db;
    db.SetVerbose(o.verbose);
    std::string why;
    if (!db.Open(o.db, ZvDbAccess::ReadWrite, &why, o.budget)) {
        std::fprintf(stderr, "zvhost: %s\n", why.c_str());
        return kError;
    }
    const std::string who = ZvPrintable(o.args[1]);
    const std::string what = who + (finger ? " finger " + std::to_string(finger) : "");
    const HRESULT hr = db.Remove(id, finger ? WINBIO_BIOMETRIC_SUBTYPE(finger) : WINBIO_SUBTYPE_ANY);
    if (hr == WINBIO_E_DATABASE_NO_RESULTS) {
        // The removal itself is one step; what is enrolled is read only to
        // say why nothing was removed.
        std::vector<Enrolled> all;
        if (!ReadEnrolled(db, o, &all)) return kError;
        const std::string fingers = FingerList(all, o.args[1]);
        if (fingers.empty())
            std::printf("delete %s: no one named %s is enrolled\n", what.c_str(), who.c_str());
        else
            std::printf("delete %s: %s has no finger %d enrolled (enrolled: %s)\n", what.c_str(), who.c_str(),
                        finger, fingers.c_str());
        return kNotEnrolled;
    }
    if (hr != S_OK) {
        std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(o.db).c_str(), db.lastError().c_str());
        return kError;
    }
    std::printf("delete %s: done\n", what.c_str());
    return kOk;
}

// The entries of a folder, every error taken as a code (a folder that goes
// away, one that cannot be read); false after a message naming the folder
// and the cause.
bool ListFolder(const fs::path& dir, std::vector<fs::directory_entry>* out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out->push_back(*it);
    if (!ec) return true;
    std::fprintf(stderr, "zvhost: %s: cannot read the folder: %s\n", ZvPrintable(dir.string()).c_str(),
                 Cause(ec).c_str());
    return false;
}

// The private folder of a run, removed when any signal that would end the
// process ends the run (Ctrl-C, Ctrl-\, a hang-up, a closed pipe, a
// timer, a fault...). The handler may only make the calls a signal handler
// may (unlink, rmdir), on paths made beforehand: the database and the files
// SQLite keeps beside it.
struct PrivateFolder {
    char files[4][4096];
    char folder[4096];
};
PrivateFolder gPrivate;
volatile sig_atomic_t gPrivateSet = 0;

// Every signal a process can catch whose default action ends it.
std::vector<int> EndingSignals() {
    std::vector<int> all = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                            SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
                            SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
    all.push_back(SIGSTKFLT);
#endif
#ifdef SIGPOLL
    all.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
    all.push_back(SIGPWR);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.push_back(sig);
    return all;
}

extern "C" void RemovePrivateFolderAndEnd(int sig, siginfo_t* info, void*) {
    if (gPrivateSet) {
        for (const char* f : gPrivate.files) ::unlink(f);
        ::rmdir(gPrivate.folder);
    }
    // The process then ends by the signal, as the caller expects: a fault
    // the processor raised comes again when the handler returns; a signal
    // sent is sent again, held until the handler returns.
    ::signal(sig, SIG_DFL);
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (!fault || info == nullptr || info->si_code <= 0) ::raise(sig);
}

void RemoveOnSignal(const fs::path& folder, const fs::path& db) {
    const std::string f = folder.string(), d = db.string();
    if (f.size() + 1 > sizeof(gPrivate.folder) || d.size() + sizeof("-journal") > sizeof(gPrivate.files[0])) return;
    std::snprintf(gPrivate.folder, sizeof(gPrivate.folder), "%s", f.c_str());
    const char* const suffixes[] = {"", "-journal", "-wal", "-shm"};
    for (size_t i = 0; i < 4; ++i)
        std::snprintf(gPrivate.files[i], sizeof(gPrivate.files[i]), "%s%s", d.c_str(), suffixes[i]);
    gPrivateSet = 1;
    // Once a process: the handler stays for the next run (the demo's second
    // folder).
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = RemovePrivateFolderAndEnd;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    for (int sig : EndingSignals()) {
        // Only signals at their default: one the caller ignores (nohup)
        // stays ignored, one already handled (a sanitizer's, a profiler's)
        // stays with its handler.
        struct sigaction before {};
        if (::sigaction(sig, nullptr, &before) == 0 && (before.sa_flags & SA_SIGINFO) == 0 &&
            before.sa_handler == SIG_DFL)
            ::sigaction(sig, &action, nullptr);
    }
}

// The temp folder as the standard library finds it (TMPDIR, TMP, TEMP,
// TEMPDIR, else /tmp), looked up here so that one that is not there is a
// message, not an abort; *from names the variable that gave it.
fs::path TempFolder(std::string* from) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char* value = std::getenv(name); value && *value) {
            *from = name;
            return value;
        }
    return "/tmp";
}

// The database of a run that enrols its own fingers (demo, evaluate): a
// fresh one in a private folder, removed afterwards (also when a signal
// ends the run), unless --db names one, which must then hold nothing, so no
// user's records are ever changed.
class RunDatabase {
public:
    ~RunDatabase() {
        std::error_code ec;
        // The handler stays until the folder is gone: a signal during the
        // removal still removes it. A removal that finds no memory (walking
        // the folder) leaves the files the signal handler knows by name.
        try {
            if (!folder_.empty()) fs::remove_all(folder_, ec);
        } catch (const std::bad_alloc&) {
            if (gPrivateSet) {
                for (const char* f : gPrivate.files) ::unlink(f);
                ::rmdir(gPrivate.folder);
            }
        }
        gPrivateSet = 0;
    }
    // False with the message printed and *rc set.
    bool Prepare(Options* o, const char* command, int* rc) {
        if (!o->dbGiven) {
            std::string from;
            const fs::path temp = TempFolder(&from);
            std::string problem = FolderProblem(temp);
            std::string tmpl = (temp / (std::string("zvhost-") + command + "-XXXXXX")).string();
            if (problem.empty() && ::mkdtemp(tmpl.data()) == nullptr)
                problem = ZvSystemCause(errno);
            if (!problem.empty()) {
                std::fprintf(stderr, "zvhost: cannot make a private folder for the %s's database in %s%s: %s\n",
                             command, ZvPrintable(temp.string()).c_str(), from.empty() ? "" : (" (" + from + ")").c_str(),
                             problem.c_str());
                *rc = kError;
                return false;
            }
            folder_ = tmpl;
            o->db = (folder_ / "records.db").string();
            RemoveOnSignal(folder_, o->db);
            return true;
        }
        std::error_code ec;
        if (!fs::exists(o->db, ec)) {
            made_ = true;
            return true;
        }
        ZvSqliteBackend db;
        std::string why;
        std::vector<ZvStoredRecord> all;
        if (!db.Open(o->db, ZvDbAccess::Create, &why, o->budget)) {
            std::fprintf(stderr, "zvhost: %s\n", why.c_str());
            *rc = kError;
            return false;
        }
        if (db.Select(nullptr, WINBIO_SUBTYPE_ANY, &all) != S_OK) {
            std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(o->db).c_str(), db.lastError().c_str());
            *rc = kError;
            return false;
        }
        if (!all.empty()) {
            std::fprintf(stderr,
                         "zvhost: %s holds %s: %s needs an empty database (without --db it "
                         "makes a fresh one of its own); nothing changed\n",
                         ZvPrintable(o->db).c_str(), ZvCounted(long(all.size()), "enrolled finger").c_str(), command);
            *rc = kRefused;
            return false;
        }
        return true;
    }
    bool Private() const { return !folder_.empty(); }
    // The engine did not start: a --db file this run made is removed again
    // while it holds nothing, as a refused first enrolment's is.
    void StartFailed(ZvHostEngine& host, const std::string& db) const {
        if (made_) RemoveIfUnused(host, db);
    }

private:
    fs::path folder_;
    bool made_ = false;  // --db named no file: this run makes it
};

// One demo folder: every sub-folder NAME_F/ holds impressions 1.bmp, 2.bmp, ...
// of finger F of NAME. All but the last two are offered to the enrolment,
// which takes what it needs; the last two are identified. A folder named
// stranger_* is never enrolled and all its impressions are identified.
// With forget set, the fingers enrolled are removed at the end, so the
// next folder starts from an empty database too. *right and *total add up
// the answers as expected and all answers.
int DemoFolder(Options o, const std::string& dir, bool forget, bool* ran, int* right, int* all) {
    if (const std::string problem = FolderProblem(dir); !problem.empty()) {
        std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(dir).c_str(),
                     problem == "no such folder" ? "no such sample folder" : problem.c_str());
        return kError;
    }
    std::map<std::string, std::vector<std::string>> fingers;
    std::vector<fs::directory_entry> entries;
    if (!ListFolder(dir, &entries)) return kError;
    for (const fs::directory_entry& e : entries) {
        std::error_code ec;
        const fs::file_status st = e.status(ec);
        if (st.type() == fs::file_type::none) {
            std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(e.path().string()).c_str(), Cause(ec).c_str());
            return kError;
        }
        if (!fs::is_directory(st)) continue;
        std::vector<fs::directory_entry> files;
        if (!ListFolder(e.path(), &files)) return kError;
        for (const fs::directory_entry& f : files)
            if (f.path().extension() == ".bmp") fingers[e.path().filename().string()].push_back(f.path().string());
    }
    if (fingers.empty()) {
        std::fprintf(stderr, "zvhost: %s: no captures (sub-folders NAME_FINGER of 1.bmp, 2.bmp, ...)\n",
                     ZvPrintable(dir).c_str());
        return kError;
    }
    int failures = 0, total = 0;
    // Impressions in number order (10.bmp after 9.bmp).
    const auto number = [](const std::string& path) { return std::strtol(fs::path(path).stem().c_str(), nullptr, 10); };
    for (auto& [key, files] : fingers)
        std::sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
            return number(a) != number(b) ? number(a) < number(b) : a < b;
        });
    RunDatabase run;
    int rc = kOk;
    if (!run.Prepare(&o, "demo", &rc)) return rc;
    const size_t kIdentified = 2;
    std::map<std::string, std::vector<ZvCapture>> caps;
    for (auto& [key, files] : fingers)
        if (!LoadAll(files, o.verbose, &caps[key])) return kError;
    const ZvCapture& first = caps.begin()->second.front();
    ZvHostEngine host;
    if (!Start(host, o, first.width, first.height)) {
        run.StartFailed(host, o.db);
        return kError;
    }
    *ran = true;
    const long strangers = std::count_if(caps.begin(), caps.end(),
                                         [](const auto& finger) { return finger.first.rfind("stranger", 0) == 0; });
    const std::string strangerText = strangers == 0   ? ""
                                     : strangers == 1 ? " and a stranger's"
                                                      : " and " + std::to_string(strangers) + " strangers'";
    std::printf("demo: %s%s, %d x %d captures, %s per enrolment, %s\n",
                ZvCounted(long(caps.size()) - strangers, "finger").c_str(), strangerText.c_str(), first.width,
                first.height, ZvCounted(long(host.SamplesNeeded()), "capture").c_str(),
                run.Private() ? "a fresh database of its own" : ("database " + ZvPrintable(o.db)).c_str());
    std::vector<std::pair<std::string, int>> enrolled;
    for (auto& [key, list] : caps) {
        if (key.rfind("stranger", 0) == 0) continue;
        const size_t cut = key.find_last_of('_');
        const std::string name = key.substr(0, cut);
        int finger = 1;
        if (cut != std::string::npos) ParseFinger(key.substr(cut + 1), &finger);
        const size_t offered = list.size() > kIdentified ? list.size() - kIdentified : 0;
        std::vector<ZvCapture> enrol(list.begin(), list.begin() + long(offered));
        ++total;
        const int enrolRc = Enroll(host, o, name, finger, enrol);
        // A database that cannot be written or read is no answer of the
        // engine's: the demo stops there, an error, not a wrong answer.
        if (enrolRc == kError) return kError;
        if (enrolRc != kOk) ++failures;
        else enrolled.push_back({name, finger});
    }
    for (auto& [key, list] : caps) {
        const bool stranger = key.rfind("stranger", 0) == 0;
        const size_t from = stranger ? 0 : (list.size() > kIdentified ? list.size() - kIdentified : 0);
        const size_t cut = key.find_last_of('_');
        const std::string name = key.substr(0, cut);
        for (size_t i = from; i < list.size(); ++i) {
            const ZvMatchOutcome m = host.Identify(list[i]);
            FlushLog(host, o);
            const std::string want = stranger ? "(stranger: refusal expected)" : "(expected " + key + ")";
            const bool right = stranger ? !m.matched
                                        : (m.matched && m.name == name && std::to_string(m.finger) == key.substr(cut + 1));
            ++total;
            failures += !right;
            if (m.matched)
                std::printf("identify %s: %s finger %d %s %s\n", ZvPrintable(list[i].path).c_str(),
                            ZvPrintable(m.name).c_str(), m.finger, ZvPrintable(want).c_str(), right ? "ok" : "WRONG");
            else
                std::printf("identify %s: refused, %s %s %s\n", ZvPrintable(list[i].path).c_str(), m.reason.c_str(),
                            ZvPrintable(want).c_str(), right ? "ok" : "WRONG");
        }
    }
    if (forget) {
        for (const auto& [name, finger] : enrolled) {
            WINBIO_IDENTITY id{};
            ZvIdentityFromName(name, &id);
            host.database().Remove(id, WINBIO_BIOMETRIC_SUBTYPE(finger));
        }
    }
    std::printf("demo: %d of %s as expected\n\n", total - failures, ZvCounted(total, "answer").c_str());
    *right += total - failures;
    *all += total;
    return failures == 0 ? kOk : kRefused;
}

// Without a folder the demo runs on both sensor sizes of the samples. One
// that cannot start (its database, folder, settings or engine refused) ends
// the demo: the next would only say the same again.
int CmdDemo(const Options& o) {
    if (o.args.size() > 2) return Usage("demo takes at most one folder", "demo");
    // Read once for both sizes: each warning is said once.
    if (!Setup(o)) return kError;
    bool ran = false;
    int right = 0, all = 0;
    if (o.args.size() == 2) return DemoFolder(o, o.args[1], false, &ran, &right, &all);
    int worst = kOk;
    const char* const sizes[] = {"96x96", "40x196"};
    for (const char* size : sizes) {
        ran = false;
        worst = std::max(worst, DemoFolder(o, std::string(ZV_DEFAULT_SAMPLES_DIR) + "/" + size,
                                           o.dbGiven && size != sizes[1], &ran, &right, &all));
        if (!ran || worst == kError) return worst;
    }
    // The demo's answer in one line, the last on the screen.
    std::printf("demo: %d of %s as expected in all\n", right, ZvCounted(all, "answer").c_str());
    return worst;
}

// Accuracy through the whole engine: windows of the first impressions of
// the lower half of the fingers are enrolled, one identity a finger; windows
// of every finger's later impressions are identified. An enrolled finger's
// window must come back as its owner; any other finger's window must be
// refused.
int CmdEvaluate(Options o) {
    if (o.args.size() < 2 || o.args.size() > 3)
        return Usage("evaluate needs FOLDER and, optionally, WxH or full", "evaluate");
    const std::string dir = o.args[1];
    int w = 96, h = 96;
    const std::string win = o.args.size() == 3 ? o.args[2] : "96x96";
    if (win != "full" && !ZvEvalParseWindow(win, &w, &h))
        return Usage("evaluate: a window is WxH, 8 to 255 a side, or full; not '" + win + "'", "evaluate");
    if (const std::string problem = FolderProblem(dir); !problem.empty()) {
        std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(dir).c_str(), problem.c_str());
        return kError;
    }
    std::vector<std::string> skipped;
    std::string unread;
    std::vector<ZvEvalCapture> caps = ZvEvalLoadSet(dir, &skipped, &unread);
    for (const std::string& why : skipped) std::fprintf(stderr, "zvhost: skipped %s\n", ZvPrintable(why).c_str());
    if (!unread.empty()) {
        std::fprintf(stderr, "zvhost: %s\n", ZvPrintable(unread).c_str());
        return kError;
    }
    if (o.verbose)
        for (const ZvEvalCapture& c : caps)
            if (!c.palette.empty())
                std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(c.path).c_str(), c.palette.c_str());
    if (caps.empty()) {
        std::fprintf(stderr, "zvhost: %s: no F_I.bmp captures\n", ZvPrintable(dir).c_str());
        return kError;
    }
    if (win == "full") {
        w = caps[0].w;
        h = caps[0].h;
    }
    if (const std::string problem = ZvEvalFullWindowProblem(w, h); !problem.empty()) {
        std::fprintf(stderr, "zvhost: %s: %s\n", ZvPrintable(dir).c_str(), problem.c_str());
        return kError;
    }
    std::vector<int> fingers;
    for (const ZvEvalCapture& c : caps)
        if (fingers.empty() || fingers.back() != c.finger) fingers.push_back(c.finger);
    const size_t enrolledFingers = (fingers.size() + 1) / 2;
    const int enrolImpressions = 3;
    RunDatabase run;
    int rc = kOk;
    if (!run.Prepare(&o, "evaluate", &rc)) return rc;
    // Windows are cut blind, so an enrolment asks for fewer captures than a
    // user gives; --samples sets another number.
    if (o.samples == 0) o.samples = 8;
    if (!Setup(o)) return kError;
    ZvHostEngine host;
    if (!Start(host, o, w, h)) {
        run.StartFailed(host, o.db);
        return kError;
    }
    std::mt19937 rng(o.seed);
    const auto window = [&](const ZvEvalCapture& c, int k) {
        ZvCapture out;
        out.path = c.path + " window " + std::to_string(k);
        out.width = w;
        out.height = h;
        out.pixels = ZvEvalCut(c, w, h, rng);
        ZvEvalToSensorRange(&out.pixels);
        return out;
    };
    const auto name = [](int finger) { return "finger" + std::to_string(finger); };
    std::printf("evaluate %s: %s, %d x %d windows, seed %u, %s per enrolment, %s\n", ZvPrintable(dir).c_str(),
                ZvCounted(long(fingers.size()), "finger").c_str(), w, h, o.seed,
                ZvCounted(long(host.SamplesNeeded()), "capture").c_str(),
                run.Private() ? "a fresh database of its own" : ("database " + ZvPrintable(o.db)).c_str());
    int stored = 0;
    size_t offered = 0;
    std::map<std::string, size_t> refused;  // windows refused, by the engine's reason
    for (size_t f = 0; f < enrolledFingers; ++f) {
        std::vector<ZvCapture> enrol;
        const int perImpression = (o.samples + enrolImpressions - 1) / enrolImpressions + 2;
        for (const ZvEvalCapture& c : caps)
            if (c.finger == fingers[f] && c.impression <= enrolImpressions)
                for (int k = 0; k < perImpression; ++k) enrol.push_back(window(c, k));
        const ZvEnrollOutcome r = host.Enroll(name(fingers[f]), 1, enrol);
        FlushLog(host, o);
        for (const ZvSampleOutcome& s : r.samples) {
            ++offered;
            if (!s.accepted) ++refused[s.reason];
        }
        if (r.committed) {
            ++stored;
        } else {
            std::printf("  %s: not enrolled, %s\n", name(fingers[f]).c_str(), r.reason.c_str());
            // A database that cannot be written or read is no answer of the
            // engine's: no rate is measured on it.
            if (EnrolmentStorageFault(o, r)) return kError;
        }
    }
    std::printf("enrolled %d of %s\n", stored, ZvCounted(long(enrolledFingers), "finger").c_str());
    if (stored == 0) {
        // Nothing to identify against: say why instead of a rate of nothing.
        std::vector<std::pair<size_t, std::string>> byCount;
        size_t count = 0;
        for (const auto& [why, n] : refused) {
            byCount.push_back({n, why});
            count += n;
        }
        std::sort(byCount.rbegin(), byCount.rend());
        std::string reasons;
        for (const auto& [n, why] : byCount) reasons += (reasons.empty() ? " (" : "; ") + std::to_string(n) + " " + why;
        const std::string size = SizeText(w, h);
        std::printf("evaluate: no finger could be enrolled from %s windows: %zu of the %zu windows offered were "
                    "refused%s%s\n",
                    size.c_str(), count, offered, reasons.c_str(), reasons.empty() ? "" : ")");
        std::printf("evaluate: the engine is set for 96 x 96 and 40 x 196 sensors; %s windows run at its %s settings\n",
                    size.c_str(), EngineSettingsFor(w, h));
        return kRefused;
    }
    long genuine = 0, genuineRight = 0, misidentified = 0, impostor = 0, impostorAccepted = 0, done = 0;
    long total = 0;
    for (const ZvEvalCapture& c : caps) total += c.impression > enrolImpressions ? o.probes : 0;
    const auto start = std::chrono::steady_clock::now();
    ZvEvalProgress progress("probe windows identified:", total);
    for (const ZvEvalCapture& c : caps) {
        if (c.impression <= enrolImpressions) continue;
        const bool owner = std::find(fingers.begin(), fingers.begin() + long(enrolledFingers), c.finger) !=
                           fingers.begin() + long(enrolledFingers);
        for (int k = 0; k < o.probes; ++k) {
            const ZvMatchOutcome m = host.Identify(window(c, k));
            FlushLog(host, o);
            if (owner) {
                ++genuine;
                if (m.matched && m.name == name(c.finger)) ++genuineRight;
                else if (m.matched) ++misidentified;
            } else {
                ++impostor;
                impostorAccepted += m.matched;
            }
            ++done;
            progress.Step();
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto pct = [](long a, long b) { return b == 0 ? 0.0 : 100.0 * double(a) / double(b); };
    std::printf("genuine %ld: identified %ld, FRR %.2f%%, misidentified %ld (%.2f%%)\n", genuine, genuineRight,
                pct(genuine - genuineRight, genuine), misidentified, pct(misidentified, genuine));
    std::printf("impostor %ld (fingers never enrolled): accepted %ld, FAR %.3f%%\n", impostor, impostorAccepted,
                pct(impostorAccepted, impostor));
    std::printf("identification %.1f ms per capture (whole engine)\n", done == 0 ? 0.0 : ms / double(done));
    return kOk;
}

int Run(const Options& o) {
    if (o.args.empty()) return Usage("no command given");
    const std::string& cmd = o.args[0];
    if (o.recordGiven && cmd != "delete") return Usage("--record is an option of delete only", "delete");
    int rc = kOk;
    if (Among(kCommands, cmd) && !DatabasePathFits(o, &rc)) return rc;
    if (cmd == "enroll") return CmdEnroll(o);
    if (cmd == "identify") return CmdIdentify(o);
    if (cmd == "verify") return CmdVerify(o);
    if (cmd == "list") return CmdList(o);
    if (cmd == "check") return CmdCheck(o);
    if (cmd == "delete") return CmdDelete(o);
    if (cmd == "demo") return CmdDemo(o);
    if (cmd == "evaluate") return CmdEvaluate(o);
    return Usage("unknown command '" + cmd + "'" + ZvSuggestion(cmd, kCommands));
}

// The settings file `sensor` was given, read as for every other command.
bool SensorSetup(const std::string& registry) {
    Options o;
    o.registry = registry;
    return Setup(o);
}

// Whole-number option values, range-checked; false after the usage error.
bool NumberOption(const std::string& option, const std::string& text, unsigned long low, unsigned long high,
                  unsigned long* out, int* rc) {
    long n = 0;
    if ((!text.empty() && text[0] == '-') || !ZvEvalParseNumber(text, long(low), long(high), &n)) {
        *rc = Usage(option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                    ", not '" + text + "'");
        return false;
    }
    *out = static_cast<unsigned long>(n);
    return true;
}

}  // namespace

// Output that could not be written (a full disk, /dev/full) makes a
// command fail, not report itself done.
int Finished(int rc) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return rc;
    // The cause is known only of the last write; an earlier one's is gone.
    const int cause = flushed ? 0 : errno;
    std::fprintf(stderr, "zvhost: cannot write its output%s\n",
                 cause != 0 ? (": " + ZvSystemCause(cause)).c_str() : "");
    return std::max(rc, int(kError));
}

int Main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
        // `sensor` reads the whole line itself: the options it takes may
        // stand on either side of its word.
        if (a == "sensor" && o.args.empty()) return ZvHostSensorMain(argc, argv, i, SensorSetup, kValueOptions);
        // --name=value, as GNU tools take it.
        const size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, eq);
        if ((name == "--verbose" || name == "--help") && eq != std::string::npos)
            return Usage(name + " takes no value");
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (!Among(kValueOptions, name)) {
            if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1])))
                return Usage("unknown option " + name + ZvSuggestion(name, kOptions));
            o.args.push_back(a);
            continue;
        }
        std::string v;
        if (eq != std::string::npos) {
            v = a.substr(eq + 1);
        } else {
            // An option word where the value belongs is a forgotten value.
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) return Usage(a + " needs a value");
            v = argv[++i];
        }
        int rc = kUsage;
        unsigned long n = 0;
        // An empty file name would quietly stand for the default.
        if (v.empty() && (name == "--db" || name == "--engine" || name == "--registry"))
            return Usage(name + " needs a file name");
        if (name == "--db") {
            o.db = v;
            o.dbGiven = true;
        } else if (name == "--engine") {
            o.engine = v;
        } else if (name == "--registry") {
            o.registry = v;
        } else if (name == "--samples") {
            if (!NumberOption(name, v, 1, 92, &n, &rc)) return rc;
            o.samples = int(n);
        } else if (name == "--seed") {
            if (!NumberOption(name, v, 0, UINT32_MAX, &n, &rc)) return rc;
            o.seed = uint32_t(n);
        } else if (name == "--record") {
            // Any row SQLite can hold: damage may have made it 0 or negative.
            long row = 0;
            if (!ZvEvalParseNumber(v, LONG_MIN, LONG_MAX, &row) || std::isspace(static_cast<unsigned char>(v[0])) ||
                v[0] == '+')
                return Usage("--record takes a record's row, a whole number, not '" + v + "'", "delete");
            o.record = int64_t(row);
            o.recordGiven = true;
        } else {
            if (!NumberOption(name, v, 1, 100, &n, &rc)) return rc;
            o.probes = int(n);
        }
    }
    ZvWaitBudget budget;
    o.budget = &budget;
    return Run(o);
}

namespace {

// Memory kept from the start and given back at the first allocation that
// fails, so that failure can still be thrown and said: under a limit so low
// that the runtime could not set aside its own store for exceptions, a
// throw would otherwise find no memory and abort.
void* gReserve = nullptr;

void OnNoMemory() {
    std::free(gReserve);
    gReserve = nullptr;
    throw std::bad_alloc();
}

}  // namespace

int main(int argc, char** argv) {
    gReserve = std::malloc(64 * 1024);
    if (gReserve == nullptr) {
        static const char kSaid[] = "zvhost: out of memory\n";
        [[maybe_unused]] const ssize_t said = ::write(2, kSaid, sizeof(kSaid) - 1);
        return kError;
    }
    std::set_new_handler(OnNoMemory);
    ZvSetDbNotice([](const std::string& note) { std::fprintf(stderr, "zvhost: %s\n", note.c_str()); });
    // Memory that cannot be had (a file of many records under a memory
    // limit) ends the command with an error, its private folder removed on
    // the way out, not with an abort.
    try {
        return Finished(Main(argc, argv));
    } catch (const std::bad_alloc&) {
        std::fputs("zvhost: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvhost: %s\n", ZvPrintable(e.what()).c_str());
    }
    return kError;
}
