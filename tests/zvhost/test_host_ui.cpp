// What a user meets of the host end to end: names of any bytes printed by
// one rule with a repair hint that can be pasted into a shell, a settings
// file whose every line not taken is said, and a run ended by a signal that
// leaves nothing behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "common/src/zv_register.h"
#include "host_fixture.h"
#include "platform/zv_os.h"
#include "tools/zvhost/host_engine.h"
#include "tools/zvhost/host_sqlite_storage.h"

namespace {

namespace fs = std::filesystem;

using zvtest::Finish;
using zvtest::Ran;
using zvtest::Sample;
using zvtest::Spawn;

class HostUi : public zvtest::HostDirTest {
protected:
    HostUi() : HostDirTest("ui") {}

    Ran Host(std::vector<std::string> args) {
        args.insert(args.begin(), {ZV_HOST_PATH, "--db", db_});
        return Finish(Spawn(args, dir_ / "out.txt"), dir_ / "out.txt");
    }
    static std::vector<std::string> Enroll(const std::string& name, int finger, const std::string& sample) {
        std::vector<std::string> a = {"--samples", "4", "enroll", name, std::to_string(finger)};
        for (int i = 1; i <= 10; ++i) a.push_back(Sample(sample, i));
        return a;
    }
    // One byte of every stored template flipped.
    void DamageEveryTemplate() {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT id, template FROM records", -1, &s, nullptr), SQLITE_OK);
        std::vector<std::pair<sqlite3_int64, std::vector<uint8_t>>> blobs;
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 1));
            blobs.push_back({sqlite3_column_int64(s, 0), {p, p + sqlite3_column_bytes(s, 1)}});
        }
        sqlite3_finalize(s);
        for (auto& [id, blob] : blobs) {
            ASSERT_GT(blob.size(), 16u);
            const uint32_t size = blob[4] | blob[5] << 8 | blob[6] << 16 | uint32_t(blob[7]) << 24;
            blob[std::min<size_t>(8 + size / 3, blob.size() - 1)] ^= 0x04;
            ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE records SET template = ? WHERE id = ?", -1, &s, nullptr),
                      SQLITE_OK);
            sqlite3_bind_blob(s, 1, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 2, id);
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
            sqlite3_finalize(s);
        }
        sqlite3_close(raw);
    }
};

// Whether the output is lines of printable text: no escape code, no raw
// control byte, no byte that is not UTF-8 reaches the terminal.
bool PrintsSafely(std::string out) {
    std::erase(out, '\n');
    return ZvPrintable(out) == out;
}

TEST(HostPrinting, OneRuleForEveryName) {
    const struct {
        std::string text, shown, shellWord;
    } cases[] = {
        {"alice", "alice", "'alice'"},
        {"Jos\xC3\xA9", "Jos\xC3\xA9", "'Jos\xC3\xA9'"},
        {"O'Brien", "O'Brien", "'O'\\''Brien'"},
        {"a\\b", "a\\b", "'a\\b'"},
        {"\xE6\x9D\x8E \xF0\x9F\x91\x8D", "\xE6\x9D\x8E \xF0\x9F\x91\x8D", "'\xE6\x9D\x8E \xF0\x9F\x91\x8D'"},
        {"red\x1B[31m\nx", "red\\x1B[31m\\x0Ax", "$'red\\x1B[31m\\x0Ax'"},
        {std::string("nul\0", 4), "nul\\x00", "$'nul\\x00'"},
        {"del\x7F", "del\\x7F", "$'del\\x7F'"},
        {"cut\xC3", "cut\\xC3", "$'cut\\xC3'"},                                  // sequence cut short
        {"over\xC0\xAF", "over\\xC0\\xAF", "$'over\\xC0\\xAF'"},                 // overlong '/'
        {"sur\xED\xA0\x80", "sur\\xED\\xA0\\x80", "$'sur\\xED\\xA0\\x80'"},      // a surrogate
        {"c1\xC2\x9B", "c1\\xC2\\x9B", "$'c1\\xC2\\x9B'"},                       // C1 control (CSI)
        {"rtl\xE2\x80\xAEx", "rtl\\xE2\\x80\\xAEx", "$'rtl\\xE2\\x80\\xAEx'"},   // right-to-left override
        {"it's\x01\\", "it's\\x01\\", "$'it\\'s\\x01\\\\'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZvPrintable(c.text), c.shown) << c.shown;
        EXPECT_EQ(ZvShellQuoted(c.text), c.shellWord) << c.shown;
        // The word gives back the very bytes in bash (no NUL in an argument).
        if (c.text.find('\0') != std::string::npos) continue;
        const fs::path out = fs::temp_directory_path() / ("zvhost-ui-word-" + std::to_string(::getpid()));
        const Ran r = Finish(Spawn({"/bin/bash", "-c", "printf %s " + c.shellWord}, out), out);
        fs::remove(out);
        EXPECT_EQ(r.code, 0) << c.shown;
        EXPECT_EQ(r.out, c.text) << c.shown;
    }
}

// Names of UTF-8, control bytes and bytes that are not UTF-8, through every
// command: each printed by the one rule, and each damaged record's hint,
// pasted into bash as printed, deletes exactly that record.
TEST_F(HostUi, NamesAreShownSafelyAndTheHintPastes) {
    const struct {
        std::string name;
        int finger;
        std::string sample;
    } people[] = {
        {"O'Brien", 1, "alice_1"},
        {"Jos\xC3\xA9", 2, "bob_2"},
        {"red\x1B[31m\n2", 3, "carol_3"},
        {"raw\xFF\xC3(", 4, "stranger_1"},
    };
    for (const auto& p : people) {
        const Ran r = Host(Enroll(p.name, p.finger, p.sample));
        ASSERT_EQ(r.code, 0) << ZvPrintable(r.out);
        EXPECT_NE(r.out.find("enrol " + ZvPrintable(p.name) + " finger " + std::to_string(p.finger) + ": stored"),
                  std::string::npos)
            << ZvPrintable(r.out);
        EXPECT_TRUE(PrintsSafely(r.out)) << ZvPrintable(r.out);
    }
    const Ran list = Host({"list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(PrintsSafely(list.out)) << ZvPrintable(list.out);
    for (const auto& p : people) {
        const std::string shown = ZvPrintable(p.name), finger = std::to_string(p.finger);
        EXPECT_NE(list.out.find(shown + " finger " + finger + " (96 x 96"), std::string::npos) << list.out;
        const Ran who = Host({"identify", Sample(p.sample, 12)});
        EXPECT_EQ(who.code, 0) << ZvPrintable(who.out);
        EXPECT_NE(who.out.find(": " + shown + " finger " + finger + "\n"), std::string::npos) << ZvPrintable(who.out);
        const Ran verify = Host({"verify", p.name, finger, Sample(p.sample, 12)});
        EXPECT_NE(verify.out.find("matches " + shown + " finger " + finger), std::string::npos)
            << ZvPrintable(verify.out);
        const Ran none = Host({"verify", p.name, "9", Sample(p.sample, 12)});
        EXPECT_EQ(none.code, 4);
        EXPECT_NE(none.out.find(shown + " has no finger 9"), std::string::npos) << ZvPrintable(none.out);
        for (const Ran* r : {&who, &verify, &none}) EXPECT_TRUE(PrintsSafely(r->out)) << ZvPrintable(r->out);
    }

    DamageEveryTemplate();
    const std::vector<uint8_t> before = [&] {
        std::ifstream in(db_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    const Ran check = Host({"check"});
    EXPECT_EQ(check.code, 3) << check.out;
    EXPECT_TRUE(PrintsSafely(check.out)) << ZvPrintable(check.out);
    const Ran damaged = Host({"identify", Sample("alice_1", 12)});
    EXPECT_EQ(damaged.code, 3) << damaged.out;
    EXPECT_NE(damaged.out.find("the stored record of O'Brien finger 1 is damaged"), std::string::npos) << damaged.out;
    {
        std::ifstream in(db_, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before)
            << "a refused command changed the database";
    }
    // Every hint of check, pasted as printed (zvhost standing for the
    // built one), deletes its record and only that one.
    size_t hints = 0;
    for (size_t at = 0; (at = check.out.find("delete it (zvhost ", at)) != std::string::npos; ++hints) {
        at += std::strlen("delete it (");
        const size_t end = check.out.find(") and enrol", at);
        ASSERT_NE(end, std::string::npos) << check.out;
        const std::string hint = std::string(ZV_HOST_PATH) + check.out.substr(at + 6, end - at - 6);
        const fs::path out = dir_ / "hint.txt";
        const Ran r = Finish(Spawn({"/bin/bash", "-c", hint}, out), out);
        EXPECT_EQ(r.code, 0) << hint << "\n" << ZvPrintable(r.out);
        EXPECT_NE(r.out.find(": done"), std::string::npos) << ZvPrintable(r.out);
    }
    EXPECT_EQ(hints, std::size(people)) << check.out;
    const Ran left = Host({"list"});
    EXPECT_NE(left.out.find("0 enrolled fingers"), std::string::npos) << ZvPrintable(left.out);
}

// Each kind of line a settings file may hold: taken lines are in force,
// every other line is named with its reason, --verbose or not; a file that
// cannot be used stops the command before the database is touched.
TEST_F(HostUi, SettingsFileLinesNotTakenAreSaid) {
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    const auto bytes = [&] {
        std::ifstream in(db_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::vector<uint8_t> before = bytes();
    const std::string key = std::string("[") + ZV_REGISTRY_KEY + "]\n";
    fs::create_directories(dir_ / "folder.reg");
    const struct {
        std::string text;  // the file's lines; empty: the folder
        int code;
        std::vector<std::string> says;
    } cases[] = {
        {key + "VerifyLevel=20 # a comment\n", 0, {"verify_level = 20"}},
        {"\xEF\xBB\xBF" + key + "VerifyLevel=20\r\n", 0, {"verify_level = 20"}},  // as a Windows editor saves it
        {key + "verifylevel = 0x14\n", 0, {"verify_level = 20"}},
        {key + "VerifyLevle=20\n", 0,
         {"settings.reg:2: 'VerifyLevle=20' not taken: the engine has no setting of that name (did you mean "
          "VerifyLevel?)",
          "verify_level = 15"}},
        {key + "VerifyLevel=-1\n", 0,
         {"settings.reg:2: 'VerifyLevel=-1' not taken: out of range: VerifyLevel takes 0 to 28; its default 15 (14 at "
          "40 x 196) stays",
          "verify_level = 15"}},
        {key + "VerifyLevel=29\nQualityScore=256\nEnrollMaxTemplates=0\nVerifyLevel=0x100000014\n", 0,
         {"settings.reg:2: 'VerifyLevel=29' not taken: out of range", "settings.reg:3: 'QualityScore=256' not taken: out of range",
          "settings.reg:4: 'EnrollMaxTemplates=0' not taken: out of range: EnrollMaxTemplates takes 1 to 92",
          "settings.reg:5: 'VerifyLevel=0x100000014' not taken: out of range", "verify_level = 15"}},
        {key + "VerifyLevel=twenty\n", 0, {"'VerifyLevel=twenty' not taken: the value is not a whole number"}},
        {key + "VerifyLevel=18\nVerifyLevel=20\n", 0,
         {"settings.reg:2: 'VerifyLevel=18' not taken: set again at line 3", "verify_level = 20"}},
        {"[SYSTEM\\CurrentControlSet\\Control\\ZorvaFPX]\nVerifyLevel=20\n", 0,
         {"settings.reg:1: section [SYSTEM\\CurrentControlSet\\Control\\ZorvaFPX] is not read by the engine",
          "settings.reg:2: 'VerifyLevel=20' not taken: under section [SYSTEM\\CurrentControlSet\\Control\\ZorvaFPX], "
          "which the engine does not read",
          "verify_level = 15"}},
        {"VerifyLevel=20\n", 0, {"settings.reg:1: 'VerifyLevel=20' not taken: no [SYSTEM"}},
        // A long section name is cut short in each line's warning.
        {"[" + std::string(100, 'S') + "]\nVerifyLevel=20\n", 0,
         {"settings.reg:2: 'VerifyLevel=20' not taken: under section [" + std::string(80, 'S') +
          "...], which the engine does not read"}},
        {key + "VerifyLevel=20\nthis is not a setting\n", 3,
         {"settings.reg:3: 'this is not a setting' is not a [section] or name=value line; nothing of the file is "
          "taken"}},
        {"", 3, {"folder.reg: a folder, not a settings file"}},
    };
    for (const auto& c : cases) {
        std::string file = (dir_ / "folder.reg").string();
        if (!c.text.empty()) {
            file = (dir_ / "settings.reg").string();
            std::ofstream(file, std::ios::binary) << c.text;
        }
        // verify only reads: the database stays as it was whatever the file.
        const Ran r = Host({"--registry", file, "verify", "alice", "1", Sample("alice_1", 12)});
        const Ran loud = Host({"--verbose", "--registry", file, "verify", "alice", "1", Sample("alice_1", 12)});
        EXPECT_EQ(r.code, c.code) << c.text << "\n" << r.out;
        for (const std::string& says : c.says) {
            // Warnings come without --verbose; the settings in force show in
            // the engine's log.
            const bool logged = says.rfind("verify_level", 0) == 0;
            EXPECT_NE((logged ? loud : r).out.find(says), std::string::npos) << c.text << "\n" << says << "\n" << r.out;
        }
        EXPECT_EQ(bytes(), before) << c.text;
    }
    // A missing file is named as one, by every command that opens the
    // database, those that never start the engine too: none goes on.
    const std::vector<std::vector<std::string>> commands = {
        {"verify", "alice", "1", Sample("alice_1", 12)}, {"identify", Sample("alice_1", 12)},
        {"enroll", "bob", "2", Sample("bob_2", 1)},     {"list"},
        {"check"},                                       {"delete", "alice"},
        {"delete", "--record", "1"}};
    for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> args = {"--registry", (dir_ / "nothere.reg").string()};
        args.insert(args.end(), command.begin(), command.end());
        const Ran r = Host(args);
        EXPECT_EQ(r.code, 3) << command[0] << "\n" << r.out;
        EXPECT_NE(r.out.find("nothere.reg: cannot read the settings file (no such file)"), std::string::npos)
            << command[0] << "\n" << r.out;
        EXPECT_EQ(bytes(), before) << command[0];
    }
}

// The host's table of settings is the adapter's: every value just outside
// a range the adapter checks is refused by the adapter with that very range,
// and the range's own ends are taken.
TEST_F(HostUi, SettingsRangesAreTheAdapters) {
    const auto attachLog = [&](auto valueOf) {
        ZvPlatRegClear();
        for (const ZvSettingInfo& s : ZvEngineSettings())
            if (uint64_t v = valueOf(s); v <= 0xFFFFFFFFu) ZvPlatRegSetDword(ZV_REGISTRY_KEY, s.name, uint32_t(v));
        ZvHostEngine host;
        std::string why;
        EXPECT_TRUE(host.Start(ZV_ENGINE_PATH, db_, 96, 96, &why)) << why;
        std::string log;
        for (const std::string& line : host.TakeLog()) log += line;
        host.Stop();
        ZvPlatRegClear();
        return log;
    };
    // Switches the adapter reads as any value (their low byte, or zero or
    // not): the host takes 0 and 1 only.
    const auto checked = [](const ZvSettingInfo& s) {
        return std::string(s.name) != "AppLockEnable" && std::string(s.name) != "KeepProbeTemplates";
    };
    const std::string above = attachLog([](const ZvSettingInfo& s) { return uint64_t(s.high) + 1; });
    const std::string below = attachLog([](const ZvSettingInfo& s) { return s.low == 0 ? ~0ull : uint64_t(s.low) - 1; });
    for (const ZvSettingInfo& s : ZvEngineSettings()) {
        if (!checked(s)) continue;
        const std::string range = " out of range " + std::to_string(s.low) + ".." + std::to_string(s.high);
        if (s.high < 0xFFFFFFFFu) {
            EXPECT_NE(above.find(std::string(s.name) + " = " + std::to_string(uint64_t(s.high) + 1) + range),
                      std::string::npos)
                << s.name;
        }
        if (s.low > 0) {
            EXPECT_NE(below.find(std::string(s.name) + " = " + std::to_string(s.low - 1) + range), std::string::npos)
                << s.name;
        }
    }
    EXPECT_EQ(attachLog([](const ZvSettingInfo& s) { return uint64_t(s.high); }).find("out of range"), std::string::npos);
    EXPECT_EQ(attachLog([](const ZvSettingInfo& s) { return uint64_t(s.low); }).find("out of range"), std::string::npos);
}

// The error lines of a right run are the algorithm's own answers the README
// names, each engine error line right after the library lines named with
// it, and every one of them is seen. The library's lines carry no level on
// stderr: one that tells of a failure (error, err, fail, mismatch, NOT) must
// be one named before an engine error line. The database holds fingers of
// both sizes (the demo's at 96 x 96, one enrolled at 40 x 196), which
// `identify` and `check` meet.
TEST_F(HostUi, ARightRunLogsOnlyTheAlgorithmsOwnErrorLines) {
    struct Kind {
        std::string engine;                // in the engine's error line
        std::vector<std::string> library;  // the library lines before it, each by its start
    };
    const Kind kinds[] = {
        {"]: Identify ret = -2",
         {"zorva_IdentifyByImage...identify fail! ZvVerifyByTemplate() = 65535, error, ret = -2"}},
        {"EngineAdapterVerifyFeatureSet[EngineAdapter.cpp:", {}},  // the line ends "No more records!"
        {"]: zorva_EnrollByImage error type 2002",
         {"zorva_EnrollByImage...The finger(0) already existence, enroll failed!, ret = -7"}},
        {"]: Identify ret = -5",
         {"zorva_IdentifyByImage...ZvGetImageQuality() = 0, area = 100, quality = 0, NOT finger image, ret = -5",
          "zorva_IdentifyByImage...image cond is too small(= 0),threshold = 30, error, ret = -5"}},
        {"]: template_import Errorcode = 4",
         {"ZvInitSubTplData...featBufSize(", "ZvInitEnrollTplData...ZvInitSubTplData(, , , fid_0, idx_0) err",
          "ZvIniAlgTplData_v1...ZvInitEnrollTplData() err, ret = -2"}},
    };
    std::vector<std::string> narrow = {"--samples", "4", "enroll", "dora", "4"};
    for (int i = 1; i <= 10; ++i) narrow.push_back(Sample("alice_1", i, "40x196"));
    std::string log;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--verbose", "demo", std::string(ZV_SAMPLES_DIR) + "/96x96"},
          Enroll("alice", 1, "alice_1"), narrow, {"--verbose", "verify", "alice", "1", Sample("stranger_1", 1)},
          {"--verbose", "identify", Sample("stranger_1", 2), Sample("carol_3", 13)}, {"--verbose", "check"}}) {
        const Ran r = Host(args);
        EXPECT_LE(r.code, 1) << r.out;
        log += r.out;
    }
    const auto failing = [](const std::string& line) {
        std::string lower = line;
        for (char& c : lower) c = char(std::tolower((unsigned char)c));
        if (lower.find("error") != std::string::npos || lower.find("fail") != std::string::npos ||
            lower.find("mismatch") != std::string::npos || line.find("NOT ") != std::string::npos)
            return true;
        for (size_t p = lower.find("err"); p != std::string::npos; p = lower.find("err", p + 1))
            if (p + 3 == lower.size() || !std::isalpha((unsigned char)lower[p + 3])) return true;  // "err" as a word
        return false;
    };
    const std::string lib = "zorvanite-lib:";
    std::vector<std::string> before;  // failure lines of the library since the last engine error line
    std::vector<int> seen(std::size(kinds));
    for (size_t at = 0, end = 0; at < log.size(); at = end + 1) {
        end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (line.rfind(lib, 0) == 0) {
            if (failing(line)) before.push_back(line.substr(lib.size()));
            continue;
        }
        if (line.find("] E ") == std::string::npos) continue;
        size_t k = 0;
        while (k < std::size(kinds) && line.find(kinds[k].engine) == std::string::npos) ++k;
        if (k == std::size(kinds)) {
            ADD_FAILURE() << "an error line the README does not name: " << line;
        } else {
            ++seen[k];
            if (k == 1) {
                EXPECT_NE(line.find("No more records!"), std::string::npos) << line;
            }
            bool named = before.size() == kinds[k].library.size();
            for (size_t i = 0; named && i < before.size(); ++i) named = before[i].rfind(kinds[k].library[i], 0) == 0;
            EXPECT_TRUE(named) << line << "\n  after " << ::testing::PrintToString(before);
        }
        before.clear();
    }
    EXPECT_TRUE(before.empty()) << ::testing::PrintToString(before);
    for (size_t k = 0; k < std::size(kinds); ++k) EXPECT_GT(seen[k], 0) << "never seen: " << kinds[k].engine;
}

// Ctrl-C or SIGTERM in the middle of a demo or an evaluation: the run's
// private folder goes with it, the process ends by that signal, and a
// user's database is never touched.
TEST_F(HostUi, ASignalDuringARunLeavesNothing) {
    const fs::path set = zvtest::MakeSampleSet(dir_ / "set");
    ASSERT_EQ(Host(Enroll("alice", 1, "alice_1")).code, 0);
    const Ran listed = Host({"list"});
    const struct {
        std::vector<std::string> args;
        int signal;
    } cases[] = {
        {{"demo"}, SIGINT},
        {{"demo"}, SIGTERM},
        {{"--probes", "100", "evaluate", set.string(), "full"}, SIGINT},
        {{"--probes", "100", "evaluate", set.string(), "full"}, SIGTERM},
    };
    for (const auto& c : cases) {
        const fs::path tmp = dir_ / "tmp";
        fs::create_directories(tmp);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), ZV_HOST_PATH);
        const pid_t pid = Spawn(args, dir_ / "run.txt", tmp.string());
        ASSERT_GT(pid, 0);
        // Interrupted once its database exists, in the middle of its work.
        bool started = false;
        for (int i = 0; i < 2000 && !started; ++i) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(tmp, ec))
                started = started || fs::exists(e.path() / "records.db", ec);
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(started) << c.args[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, c.signal);
        const Ran r = Finish(pid, dir_ / "run.txt");
        EXPECT_EQ(r.signal, c.signal) << c.args[0] << " exit " << r.code << "\n" << r.out;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.args[0] << ": " << fs::directory_iterator(tmp)->path();
        fs::remove_all(tmp);
    }
    EXPECT_EQ(Host({"list"}).out, listed.out);
}

}  // namespace
