// The command-line host's framework: it loads the engine adapter as the
// biometric framework would, gives it a pipeline with a simulated sensor
// driver of the captures' size and a storage adapter over SQLite, and runs
// the framework's sequences of engine operations for enrolment,
// identification and verification.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/zv_sim_driver.h"
#include "platform/zv_storage.h"
#include "platform/zv_winbio.h"
#include "tools/accuracy/zv_suggest.h"  // the host's "did you mean"
#include "tools/zvhost/host_capture.h"
#include "tools/zvhost/host_sqlite_storage.h"

// Identity of a user name: the name's bytes as an account id (at most 68).
bool ZvIdentityFromName(const std::string& name, WINBIO_IDENTITY* out);
std::string ZvNameFromIdentity(const WINBIO_IDENTITY& id);
// The same, safe to print whatever bytes a damaged file holds.
std::string ZvPrintableName(const WINBIO_IDENTITY& id);

// One value the engine adapter reads under its registry key, with the
// range it can honour and its default.
struct ZvSettingInfo {
    const char* name;
    uint32_t low, high;
    const char* byDefault;
    const char* what;
};
// Every such value, in the adapter's read order.
const std::vector<ZvSettingInfo>& ZvEngineSettings();

// Loads a settings file of "[key]" sections and "name=value" lines (decimal
// or 0x hexadecimal; '#' starts a comment) into the registry. Every line
// not taken (a section the engine does not read, a name it does not know,
// a value that is not a whole number or outside the setting's range, a name
// set again further down) is described in *warnings as "PATH:LINE: ...";
// the other lines are taken. False with *error, and nothing loaded, when the
// file cannot be read, is a folder or no regular file (a FIFO, a device;
// told before it is opened), or holds a line that is neither a section, a
// name=value line nor a comment.
bool ZvLoadSettingsFile(const std::string& path, std::vector<std::string>* warnings, std::string* error);

// A stored record that failed its check: its row (what `delete --record`
// takes), and the name's bytes ("?" when its identity is no name) and the
// finger it holds, which damage may have changed.
struct ZvDamagedRecord {
    int64_t row = 0;
    std::string name;
    int finger = 0;
};

struct ZvSampleOutcome {
    std::string path;
    bool accepted = false;
    std::string reason;  // why a capture was refused
};

struct ZvEnrollOutcome {
    bool committed = false;
    std::string reason;
    size_t accepted = 0;  // captures the engine took
    size_t needed = 0;    // captures the engine asks for
    std::vector<ZvSampleOutcome> samples;
    HRESULT hr = S_OK;  // the engine's or the storage's answer when not committed
    std::vector<ZvDamagedRecord> damaged;  // WINBIO_E_DATABASE_CORRUPTED: the damaged records
};

struct ZvMatchOutcome {
    bool matched = false;
    std::string name;
    int finger = 0;
    std::string reason;
    HRESULT hr = S_OK;  // the engine's answer
    // WINBIO_E_DATABASE_CORRUPTED: the damaged records the engine met.
    std::vector<ZvDamagedRecord> damaged;
    // A match whose updated template could not be stored: why.
    std::string warning;
};

class ZvHostEngine {
public:
    ZvHostEngine() = default;
    ~ZvHostEngine();
    ZvHostEngine(const ZvHostEngine&) = delete;
    ZvHostEngine& operator=(const ZvHostEngine&) = delete;

    // Loads the adapter, opens the database and attaches a pipeline for a
    // sensor of width x height. An adapter path without a slash names a file
    // in the current folder (never one found on the library path).
    bool Start(const std::string& adapterPath, const std::string& databasePath, int width, int height,
               std::string* error, ZvDbAccess access = ZvDbAccess::Create, ZvWaitBudget* budget = nullptr);
    void Stop();

    // Captures an enrolment asks for (the engine's sample hint).
    size_t SamplesNeeded();
    // Stores the finger only when the engine has as many accepted captures
    // as it asks for; otherwise nothing is stored.
    ZvEnrollOutcome Enroll(const std::string& name, int finger, const std::vector<ZvCapture>& captures);
    ZvMatchOutcome Identify(const ZvCapture& capture);
    ZvMatchOutcome Verify(const std::string& name, int finger, const ZvCapture& capture);

    // Whether one record database().SelectShared handed out is whole: its
    // seal holds and the engine loads its template, compared alone (no other
    // record sharing its name and finger is met). WINBIO_E_DATABASE_CORRUPTED
    // when damaged, S_OK when whole (never a match), else the engine's fault.
    HRESULT CheckRecord(const ZvStoredRecord& record);

    ZvSqliteBackend& database() { return backend_; }
    // Debugger output of the adapter and the library since the last call.
    std::vector<std::string> TakeLog();

private:
    HRESULT Accept(const ZvCapture& capture, uint8_t purpose, WINBIO_REJECT_DETAIL* reject);
    std::string CaptureRefusal(HRESULT hr, WINBIO_REJECT_DETAIL reject, const ZvCapture& capture);
    // The library's verdict on the last enrolment capture (ZV_ACQ_*).
    int32_t EnrollVerdict();
    // The damaged records behind the engine's report of damage naming
    // (identity, subFactor). When none is found and a record's check ran out
    // of memory, *answer becomes E_OUTOFMEMORY.
    std::vector<ZvDamagedRecord> DamagedRecords(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                HRESULT* answer);

    void* module_ = nullptr;
    const WINBIO_ENGINE_INTERFACE* engine_ = nullptr;
    WINBIO_PIPELINE pipeline_{};
    std::unique_ptr<ZvSimDriver> driver_;
    ZvSqliteBackend backend_;
    std::unique_ptr<ZvStorageAdapter> storage_;
    int width_ = 0, height_ = 0;
    std::vector<std::string> log_;
};

// Text for an engine result code.
std::string ZvResultText(HRESULT hr);
