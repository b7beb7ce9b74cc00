// The traps a user can reach on the command line: a temp folder that is not
// there, a link that loops in a folder the host reads, a mistyped --db, a
// malformed window, a refused first enrolment, a settings line of a
// megabyte, a settings file or an adapter that is a FIFO, an adapter name
// that the library path would find, an accuracy file or a database that
// cannot be written, a mistyped option of the accuracy tool, and a run
// ended by a signal other than Ctrl-C. Each ends with its exit code and one
// message naming what is wrong, and leaves nothing behind: no private
// folder, no database file, no folder made, no log beside the database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/src/zv_register.h"
#include "host_fixture.h"
#include "toolkit/zv_bmp.h"

namespace {

namespace fs = std::filesystem;

using zvtest::Count;
using zvtest::Finish;
using zvtest::Ran;
using zvtest::Sample;
using zvtest::Spawn;


class HostTraps : public zvtest::HostDirTest {
protected:
    HostTraps() : HostDirTest("traps") {}
    void SetUp() override {
        HostDirTest::SetUp();
        tmp_ = dir_ / "tmp";
        fs::create_directories(tmp_);
    }

    // A program (the first argument) with TMPDIR = tmpdir, its core dumps
    // off (a signal test must leave no core file either).
    Ran Run(const std::vector<std::string>& argv, const fs::path& tmpdir) {
        const fs::path out = dir_ / "out.txt";
        return Finish(SpawnQuiet(argv, out, tmpdir), out);
    }
    static pid_t SpawnQuiet(const std::vector<std::string>& argv, const fs::path& out, const fs::path& tmpdir) {
        rlimit before{};
        ::getrlimit(RLIMIT_CORE, &before);
        rlimit none = before;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &none);
        const pid_t pid = Spawn(argv, out, tmpdir.string());
        ::setrlimit(RLIMIT_CORE, &before);
        return pid;
    }
    // Waits until a run's private database exists in tmp_.
    bool Started() const {
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(tmp_, ec))
                if (fs::exists(e.path() / "records.db", ec)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    fs::path tmp_;  // the runs' TMPDIR, empty after each
};

TEST_F(HostTraps, EachTrapIsNamedOnceAndLeavesNothing) {
    const std::string host = ZV_HOST_PATH;
    const std::string db = db_;
    // alice's finger, which no trap may touch.
    std::vector<std::string> enrol = {host, "--db", db, "--samples", "4", "enroll", "alice", "1"};
    for (int i = 1; i <= 8; ++i) enrol.push_back(Sample("alice_1", i));
    ASSERT_EQ(Run(enrol, tmp_).code, 0);

    const fs::path missing = dir_ / "missing", file = dir_ / "file";
    std::ofstream(file) << "x";
    // A demo folder whose top holds a link that loops, and one whose
    // finger folder holds one among its captures.
    const fs::path loopTop = dir_ / "loop-top", loopCapture = dir_ / "loop-capture";
    for (const fs::path& d : {loopTop, loopCapture}) {
        fs::create_directories(d / "alice_1");
        for (int i = 1; i <= 3; ++i) fs::copy_file(Sample("alice_1", i), d / "alice_1" / (std::to_string(i) + ".bmp"));
    }
    fs::create_symlink("loop", loopTop / "loop");
    fs::create_symlink("4.bmp", loopCapture / "alice_1" / "4.bmp");
    // An evaluation folder whose only capture is a link that loops.
    const fs::path loopSet = dir_ / "loop-set";
    fs::create_directories(loopSet);
    fs::create_symlink("101_1.bmp", loopSet / "101_1.bmp");
    // A full evaluation folder that also holds a capture's link that loops.
    const fs::path loopAmong = zvtest::MakeSampleSet(dir_ / "loop-among");
    fs::create_symlink("101_9.bmp", loopAmong / "101_9.bmp");
    // An evaluation folder whose only capture is a link to a file not there.
    const fs::path danglingSet = dir_ / "dangling-set";
    fs::create_directories(danglingSet);
    fs::create_symlink("gone.bmp", danglingSet / "101_1.bmp");
    // Copies of captures under names only near the FVC ones.
    const fs::path oddNames = dir_ / "odd-names";
    fs::create_directories(oddNames);
    for (const char* name : {"101_1.bmpx", "101_2.bmp~", "101_3.bmp.orig", " 101_4.bmp", "+101_5.bmp", "101_6x.bmp",
                             "101_7.BMP", "101_8_1.bmp"})
        fs::copy_file(Sample("bob_2", 1), oddNames / name);
    // Captures of 7 x 7, one side below the smallest window.
    const fs::path tinySet = dir_ / "tiny-set";
    fs::create_directories(tinySet);
    const std::vector<uint8_t> tiny(7 * 7, 128);
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(ZvWriteBmpBuffer((tinySet / ("101_" + std::to_string(i) + ".bmp")).c_str(), 7, 7, tiny.data()), 0);
    // A folder given that is itself a link that loops.
    const fs::path loopSelf = dir_ / "loop-self";
    fs::create_symlink("loop-self", loopSelf);
    const fs::path set = zvtest::MakeSampleSet(dir_ / "set");
    // A settings file with one unknown name of a megabyte between two
    // misspelt ones, which still get their suggestion.
    const fs::path big = dir_ / "big.reg";
    std::ofstream(big) << "[" << ZV_REGISTRY_KEY << "]\nVerifyLevle=20\n"
                       << std::string(1 << 20, 'A') << "=1\nVerifyLevelXYZ=20\n";
    const fs::path fresh = dir_ / "fresh.db";
    const std::string loopCause = "too many levels of symbolic links";
    // A --db that is a link to no file yet, and a settings file with one
    // misspelt name.
    const fs::path dangling = dir_ / "dangling.db";
    fs::create_symlink("nowhere.db", dangling);
    const fs::path typo = dir_ / "typo.reg";
    std::ofstream(typo) << "[" << ZV_REGISTRY_KEY << "]\nVerifyLevle=15\n";

    const struct {
        std::vector<std::string> args;  // the program first
        fs::path tmpdir;
        int code;
        std::vector<std::string> says;  // each said exactly once
        std::vector<fs::path> absent;   // not there afterwards
    } cases[] = {
        // The temp folder: missing, or a file.
        {{host, "demo"}, missing, 3,
         {"zvhost: cannot make a private folder for the demo's database in " + missing.string() +
          " (TMPDIR): no such folder\n"},
         {missing}},
        {{host, "evaluate", set.string()}, file, 3,
         {"zvhost: cannot make a private folder for the evaluate's database in " + file.string() +
          " (TMPDIR): not a folder\n"},
         {}},
        // Links that loop in the folders read.
        {{host, "demo", loopTop.string()}, tmp_, 3, {"zvhost: " + (loopTop / "loop").string() + ": " + loopCause + "\n"}, {}},
        {{host, "demo", loopCapture.string()}, tmp_, 3,
         {"zvhost: " + (loopCapture / "alice_1" / "4.bmp").string() + ": cannot be read: Too many levels of symbolic "
          "links\n"},
         {}},
        {{host, "evaluate", loopSet.string()}, tmp_, 3,
         {"zvhost: " + (loopSet / "101_1.bmp").string() + ": cannot be read: Too many levels of symbolic links\n"},
         {}},
        {{host, "evaluate", loopAmong.string()}, tmp_, 3,
         {"zvhost: " + (loopAmong / "101_9.bmp").string() + ": cannot be read: Too many levels of symbolic links\n"},
         {}},
        {{host, "evaluate", loopSelf.string()}, tmp_, 3, {"zvhost: " + loopSelf.string() + ": " + loopCause + "\n"}, {}},
        {{ZV_ACCURACY_PATH, "--data", loopSelf.string()}, tmp_, 3,
         {"zv_accuracy: " + loopSelf.string() + ": Too many levels of symbolic links\n"},
         {}},
        {{ZV_ACCURACY_PATH, "--data", loopSet.string()}, tmp_, 3,
         {"zv_accuracy: " + (loopSet / "101_1.bmp").string() + ": cannot be read: Too many levels of symbolic links\n"},
         {}},
        {{ZV_ACCURACY_PATH, "--data", loopAmong.string()}, tmp_, 3,
         {"zv_accuracy: " + (loopAmong / "101_9.bmp").string() + ": cannot be read: Too many levels of symbolic "
          "links\n"},
         {}},
        // A link to a file not there is said to be one; names only near a
        // capture's are no captures.
        {{host, "evaluate", danglingSet.string()}, tmp_, 3,
         {"zvhost: skipped " + (danglingSet / "101_1.bmp").string() + ": a link to a missing file\n",
          "zvhost: " + danglingSet.string() + ": no F_I.bmp captures\n"},
         {}},
        {{ZV_ACCURACY_PATH, "--data", danglingSet.string()}, tmp_, 3,
         {"zv_accuracy: skipped " + (danglingSet / "101_1.bmp").string() + ": a link to a missing file\n",
          "zv_accuracy: " + danglingSet.string() + ": no F_I.bmp captures\n"},
         {}},
        {{host, "evaluate", oddNames.string()}, tmp_, 3,
         {"zvhost: " + oddNames.string() + ": no F_I.bmp captures\n"},
         {}},
        {{ZV_ACCURACY_PATH, "--data", oddNames.string()}, tmp_, 3,
         {"zv_accuracy: " + oddNames.string() + ": no F_I.bmp captures\n"},
         {}},
        // A folder name holding an escape code is printed with it escaped.
        {{ZV_ACCURACY_PATH, "--data", (dir_ / "set\x1b[31m").string()}, tmp_, 3,
         {"zv_accuracy: " + (dir_ / "set").string() + "\\x1B[31m: no such folder\n"},
         {}},
        // A --db in a folder that is not there, or under a file: a usage
        // error, and no folder made.
        {{host, "--db", (dir_ / "typo" / "dir" / "x.db").string(), "enroll", "alice", "1", Sample("alice_1", 1)},
         tmp_, 2,
         {"zvhost: --db " + (dir_ / "typo" / "dir" / "x.db").string() + ": " + (dir_ / "typo" / "dir").string() +
          ": no such folder\n"},
         {dir_ / "typo"}},
        {{host, "--db", (dir_ / "typo" / "x.db").string(), "demo"}, tmp_, 2,
         {"zvhost: --db " + (dir_ / "typo" / "x.db").string() + ": " + (dir_ / "typo").string() + ": no such folder\n"},
         {dir_ / "typo"}},
        {{host, "--db", (file / "x.db").string(), "list"}, tmp_, 2,
         {"zvhost: --db " + (file / "x.db").string() + ": " + file.string() + ": not a folder\n"},
         {}},
        // A --db whose folder is there but cannot be used: the system's
        // error, not a usage error.
        {{host, "--db", (loopSelf / "x.db").string(), "list"}, tmp_, 3,
         {"zvhost: --db " + (loopSelf / "x.db").string() + ": " + loopSelf.string() + ": " + loopCause + "\n"},
         {}},
        // A --db that is a link that loops.
        {{host, "--db", loopSelf.string(), "list"}, tmp_, 3, {"zvhost: " + loopSelf.string() + ": " + loopCause + "\n"}, {}},
        // A --db that is a folder.
        {{host, "--db", dir_.string(), "list"}, tmp_, 3, {"zvhost: " + dir_.string() + ": a folder, not a database file\n"}, {}},
        // A window with more after its size.
        {{host, "evaluate", set.string(), "96x96junk"}, tmp_, 2,
         {"zvhost: evaluate: a window is WxH, 8 to 255 a side, or full; not '96x96junk'\n"},
         {}},
        {{host, "evaluate", set.string(), "96x 96"}, tmp_, 2,
         {"zvhost: evaluate: a window is WxH, 8 to 255 a side, or full; not '96x 96'\n"},
         {}},
        {{ZV_ACCURACY_PATH, "--data", set.string(), "--window", "96x96junk"}, tmp_, 2,
         {"zv_accuracy: --window is WxH, 8 to 255 a side, or full; not '96x96junk'\n"},
         {}},
        {{ZV_ACCURACY_PATH, "--data", set.string(), "--window", " 96x96"}, tmp_, 2,
         {"zv_accuracy: --window is WxH, 8 to 255 a side, or full; not ' 96x96'\n"},
         {}},
        {{ZV_ACCURACY_PATH, "--data", set.string(), "--window", "96x96x96"}, tmp_, 2,
         {"zv_accuracy: --window is WxH, 8 to 255 a side, or full; not '96x96x96'\n"},
         {}},
        // Whole captures below the smallest window.
        {{host, "evaluate", tinySet.string(), "full"}, tmp_, 3,
         {"zvhost: " + tinySet.string() + ": captures of 7 x 7 are smaller than the smallest window (8 a side)\n"},
         {}},
        {{ZV_ACCURACY_PATH, "--data", tinySet.string(), "--window", "full"}, tmp_, 3,
         {"zv_accuracy: " + tinySet.string() + ": captures of 7 x 7 are smaller than the smallest window (8 a side)\n"},
         {}},
        // A refused first enrolment, and one whose engine cannot load: no
        // database file, log or index left.
        {{host, "--db", fresh.string(), "enroll", "alice", "1", Sample("alice_1", 1)}, tmp_, 1,
         {"enrol alice finger 1: refused: 1 of 12 captures accepted, 11 more needed; nothing stored\n"},
         {fresh, fresh.string() + "-wal", fresh.string() + "-shm"}},
        {{host, "--db", fresh.string(), "--engine", (dir_ / "none.so").string(), "enroll", "alice", "1",
          Sample("alice_1", 1)},
         tmp_, 3, {"zvhost: cannot load the engine adapter"}, {fresh, fresh.string() + "-wal", fresh.string() + "-shm"}},
        {{host, "--db", fresh.string(), "--engine", (dir_ / "none.so").string(), "demo"}, tmp_, 3,
         {"zvhost: cannot load the engine adapter"}, {fresh, fresh.string() + "-wal", fresh.string() + "-shm"}},
        {{host, "--db", fresh.string(), "--engine", (dir_ / "none.so").string(), "evaluate", set.string()}, tmp_, 3,
         {"zvhost: cannot load the engine adapter"}, {fresh, fresh.string() + "-wal", fresh.string() + "-shm"}},
        // Through a link to no file: the file made goes again, the link stays.
        {{host, "--db", dangling.string(), "enroll", "alice", "1", Sample("alice_1", 1)}, tmp_, 1,
         {"enrol alice finger 1: refused: 1 of 12 captures accepted, 11 more needed; nothing stored\n"},
         {dir_ / "nowhere.db", dir_ / "nowhere.db-wal", dir_ / "nowhere.db-shm"}},
        // The settings are read once for the demo's two sensor sizes.
        {{host, "--registry", typo.string(), "demo"}, tmp_, 0,
         {"typo.reg:2: 'VerifyLevle=15' not taken: the engine has no setting of that name (did you mean VerifyLevel?)\n",
          "40 x 196 captures"},
         {}},
        // A database with a finger refused by the demo: said once, not once
        // a sensor size.
        {{host, "--db", db, "demo"}, tmp_, 1, {"holds 1 enrolled finger: demo needs an empty database"}, {}},
        // A megabyte of an unknown name: warned about, cut short, without a
        // suggestion; the names near a setting still get theirs.
        {{host, "--registry", big.string(), "--db", fresh.string(), "enroll", "alice", "1", Sample("alice_1", 1)}, tmp_,
         1,
         {"big.reg:2: 'VerifyLevle=20' not taken: the engine has no setting of that name (did you mean VerifyLevel?)\n",
          "big.reg:3: '" + std::string(80, 'A') + "...' not taken: the engine has no setting of that name\n",
          "big.reg:4: 'VerifyLevelXYZ=20' not taken: the engine has no setting of that name (did you mean "
          "VerifyLevel?)\n"},
         {fresh}},
    };
    for (const auto& c : cases) {
        const std::string what = c.args.size() > 3 ? c.args[1] + " " + c.args[2] + " " + c.args[3] : c.args.back();
        const Ran r = Run(c.args, c.tmpdir);
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.out;
        for (const std::string& says : c.says) EXPECT_EQ(Count(r.out, says), 1) << what << "\n" << says << "\n" << r.out;
        EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << what;
        for (const fs::path& p : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << what << ": " << p;
        EXPECT_TRUE(fs::is_empty(tmp_)) << what << ": " << fs::directory_iterator(tmp_)->path();
    }
    EXPECT_TRUE(fs::is_symlink(dangling));
    // alice's finger is still there, whole.
    const Ran listed = Run({host, "--db", db, "check"}, tmp_);
    EXPECT_EQ(listed.code, 0) << listed.out;
    EXPECT_NE(listed.out.find("alice finger 1: ok"), std::string::npos) << listed.out;
}

// A database that cannot grow (here a file size limit, as a full disk
// does) stops a demo or an evaluation at the first enrolment: an error
// naming the cause, not wrong answers or a rate measured on nothing.
TEST_F(HostTraps, ADatabaseThatCannotGrowStopsTheRun) {
    const fs::path set = zvtest::MakeSampleSet(dir_ / "set");
    const struct {
        std::vector<std::string> args;
        std::string says;  // once
        std::string never;
    } cases[] = {
        {{ZV_HOST_PATH, "demo"}, "enrol alice finger 1: refused: not stored: cannot commit: disk I/O error\n",
         "answers as expected"},
        {{ZV_HOST_PATH, "--samples", "4", "evaluate", set.string()},
         "  finger101: not enrolled, not stored: cannot commit: disk I/O error\n", "FRR"},
    };
    for (const auto& c : cases) {
        // The limit, and a write beyond it refused rather than a signal.
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        rlimit small = before;
        small.rlim_cur = 48 * 1024;  // less than the first finger's record and the table take
        ::setrlimit(RLIMIT_FSIZE, &small);
        const auto xfsz = ::signal(SIGXFSZ, SIG_IGN);
        const pid_t pid = Spawn(c.args, dir_ / "out.txt", tmp_.string());
        ::signal(SIGXFSZ, xfsz);
        ::setrlimit(RLIMIT_FSIZE, &before);
        const Ran r = Finish(pid, dir_ / "out.txt");
        EXPECT_EQ(r.code, 3) << c.args[1] << "\n" << r.out;
        EXPECT_EQ(Count(r.out, c.says), 1) << c.args[1] << "\n" << r.out;
        EXPECT_EQ(r.out.find(c.never), std::string::npos) << c.args[1] << "\n" << r.out;
        EXPECT_TRUE(fs::is_empty(tmp_)) << fs::directory_iterator(tmp_)->path();
    }
}

// The accuracy tool's files: one that cannot be written is named with its
// cause and makes the run an error (exit 3), before the evaluation when it
// cannot even be opened (no figures printed, no other file made); a full
// disk shows only when the file is written, and the other is still written.
TEST_F(HostTraps, AnAccuracyFileNotWrittenIsAnError) {
    const fs::path set = zvtest::MakeSampleSet(dir_ / "set"), missing = dir_ / "missing";
    const std::string tool = ZV_ACCURACY_PATH;
    const struct {
        std::vector<std::string> files;  // the options naming them
        int code;
        std::string says;                // said exactly once; empty: nothing on stderr
        bool evaluated;                  // the figures were printed
        std::vector<fs::path> written;   // there afterwards, each beginning as its kind does
    } cases[] = {
        {{"--svg", (missing / "det.svg").string()}, 3,
         "zv_accuracy: " + (missing / "det.svg").string() + ": cannot be written: no such file or directory\n", false,
         {}},
        {{"--csv", dir_.string()}, 3, "zv_accuracy: " + dir_.string() + ": cannot be written: is a directory\n", false,
         {}},
        {{"--csv=" + (dir_ / "early.csv").string(), "--svg=" + (missing / "det.svg").string()}, 3,
         "zv_accuracy: " + (missing / "det.svg").string() + ": cannot be written: no such file or directory\n", false,
         {}},
        // A full disk shows only when the file is closed.
        {{"--svg", "/dev/full", "--csv", (dir_ / "kept.csv").string()}, 3,
         "zv_accuracy: /dev/full: cannot be written: no space left on device\n", true, {dir_ / "kept.csv"}},
        {{"--harness", "--csv", "/dev/full"}, 3, "zv_accuracy: /dev/full: cannot be written: no space left on device\n",
         true, {}},
        {{"--csv", (dir_ / "run.csv").string(), "--svg=" + (dir_ / "run.svg").string()}, 0, "", true,
         {dir_ / "run.csv", dir_ / "run.svg"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {tool, "--data", set.string(), "--enrol-windows", "1", "--probe-windows", "1"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const std::string what = c.files.back();
        const Ran r = Run(args, tmp_);
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.out;
        if (!c.says.empty()) {
            EXPECT_EQ(Count(r.out, c.says), 1) << what << "\n" << r.out;
        }
        EXPECT_EQ(Count(r.out, "zv_accuracy:"), c.says.empty() ? 0 : 1) << what << "\n" << r.out;
        EXPECT_EQ(Count(r.out, "genuine "), c.evaluated ? 1 : 0) << what << "\n" << r.out;
        for (const fs::path& p : c.written) {
            const std::string text = zvtest::ReadText(p);
            EXPECT_EQ(text.rfind(p.extension() == ".csv" ? "set,window,kind,score,accepted\n" : "<svg ", 0), 0u)
                << what << ": " << p;
        }
        EXPECT_FALSE(fs::exists(missing)) << what;
        EXPECT_FALSE(fs::exists(dir_ / "early.csv")) << what;
        EXPECT_TRUE(fs::is_empty(tmp_)) << what;
    }
}

// A usage error of the accuracy tool is its reason, the usage line and
// where the whole help is, with the nearest option for a mistyped one; the
// run ends there (exit 2), before any folder is read.
TEST_F(HostTraps, AccuracyUsageErrorsAreShort) {
    const std::string set = zvtest::MakeSampleSet(dir_ / "set").string();
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--data", set, "--windw", "96x96"}, "unknown option --windw (did you mean --window?)"},
        {{"--data", set, "--probe-window=2"}, "unknown option --probe-window (did you mean --probe-windows?)"},
        {{"--data", set, "--libary-defaults"}, "unknown option --libary-defaults (did you mean --library-defaults?)"},
        {{"--data", set, "--frobnicate"}, "unknown option --frobnicate"},
        {{"--data", set, "-x"}, "unknown option -x"},
        {{"--data", set, "stray"}, "unexpected argument stray"},
        {{"--data", set, "--hist=1"}, "--hist takes no value"},
        {{"--window", "--data", set}, "--window needs a value"},
        {{"--data", set, "--csv"}, "--csv needs a value"},
        {{"--data", set, "--seed", "many"}, "--seed takes a whole number from 0 to 4294967295, not 'many'"},
        {{"--data", set, "--algo-mode=5"}, "--algo-mode takes a whole number from 0 to 4, not '5'"},
        {{"--data", set, "--window", "7x7"}, "--window is WxH, 8 to 255 a side, or full; not '7x7'"},
        {{"--window", "full"}, "--data DIR is needed"},
        {{}, "--data DIR is needed"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {ZV_ACCURACY_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ran r = Run(args, tmp_);
        EXPECT_EQ(r.code, 2) << c.says << "\n" << r.out;
        EXPECT_EQ(r.out, "zv_accuracy: " + c.says +
                             "\nusage: zv_accuracy --data DIR [options]\n(zv_accuracy --help lists every option)\n");
    }
    const Ran help = Run({ZV_ACCURACY_PATH, "--help"}, tmp_);
    EXPECT_EQ(help.code, 0) << help.out;
    for (const char* option : {"--data DIR", "--window WxH|full", "--extract-per-finger", "--svg FILE", "exit codes:"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A command that only reads, or whose answer changes nothing, leaves the
// database as it found it: no log (FILE-wal) or index (FILE-shm) beside it.
TEST_F(HostTraps, ACommandLeavesNoLogOrIndexBeside) {
    const std::string host = ZV_HOST_PATH, db = "--db=" + db_;
    std::vector<std::string> enrol = {host, db, "--samples", "4", "enroll", "alice", "1"};
    for (int i = 1; i <= 8; ++i) enrol.push_back(Sample("alice_1", i));
    ASSERT_EQ(Run(enrol, tmp_).code, 0);
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{host, db, "list"}, 0},
        {{host, db, "check"}, 0},
        {{host, db, "verify", "alice", "1", Sample("alice_1", 17)}, 0},
        {{host, db, "verify", "alice", "1", Sample("stranger_1", 1)}, 1},
        {{host, db, "verify", "alice", "2", Sample("alice_1", 17)}, 4},
        {{host, db, "identify", Sample("alice_1", 17), Sample("stranger_1", 1)}, 1},
        {{host, db, "delete", "zed"}, 4},
    };
    for (const auto& c : cases) {
        const Ran r = Run(c.args, tmp_);
        EXPECT_EQ(r.code, c.code) << c.args[2] << "\n" << r.out;
        for (const char* beside : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(fs::exists(db_ + beside)) << c.args[2] << " left " << db_ + beside;
    }
}

// An enrolment into a database this user may not write (the file, or its
// folder where its log would be made) is refused with the cause before any
// capture is read: a missing capture among them is never named. Reading it
// still works, and nothing changes.
TEST_F(HostTraps, ADatabaseThatCannotBeWrittenIsSaidBeforeAnyCapture) {
    std::vector<std::string> asUser;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
        asUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    std::vector<std::string> enrol = {ZV_HOST_PATH, "--db", db_, "--samples", "4", "enroll", "alice", "1"};
    for (int i = 1; i <= 8; ++i) enrol.push_back(Sample("alice_1", i));
    ASSERT_EQ(Run(enrol, tmp_).code, 0);
    // A file the user may not write in a folder open to all, and a file open
    // to all in a folder the user may not write.
    const fs::path open = dir_ / "open", shut = dir_ / "shut";
    const fs::path file = open / "file.db", inShut = shut / "folder.db";
    fs::create_directories(open);
    fs::create_directories(shut);
    fs::copy_file(db_, file);
    fs::copy_file(db_, inShut);
    const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const fs::perms entered = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(open, fs::perms::all);
    fs::permissions(file, readable);
    fs::permissions(inShut, readable | writable);
    fs::permissions(shut, readable | entered);
    const struct {
        fs::path db;
        std::string says;
    } cases[] = {
        {file, file.string() + ": cannot be written: permission denied" + (asUser.empty() ? "" : ": it is user root's, group root, mode 444") +
                   "; nothing changed\n"},
        {inShut, inShut.string() + ": cannot be written: its folder " + shut.string() + " cannot be written (permission denied" +
                     (asUser.empty() ? "" : ": it is user root's, group root, mode 555") + "); nothing changed\n"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> before = zvtest::ReadBytes(c.db);
        std::vector<std::string> args = asUser;
        for (const std::string& a : {std::string(ZV_HOST_PATH), "--db=" + c.db.string(), std::string("enroll"),
                                     std::string("bob"), std::string("2"), (dir_ / "missing.bmp").string()})
            args.push_back(a);
        for (int i = 1; i <= 14; ++i) args.push_back(Sample("bob_2", i));
        Ran r = Run(args, tmp_);
        EXPECT_EQ(r.code, 3) << c.db << "\n" << r.out;
        EXPECT_EQ(r.out, "zvhost: " + c.says) << c.db;
        args = asUser;
        for (const std::string& a : {std::string(ZV_HOST_PATH), "--db=" + c.db.string(), std::string("list")})
            args.push_back(a);
        r = Run(args, tmp_);
        EXPECT_EQ(r.code, 0) << c.db << "\n" << r.out;
        EXPECT_NE(r.out.find("alice finger 1 (96 x 96"), std::string::npos) << c.db << "\n" << r.out;
        EXPECT_EQ(zvtest::ReadBytes(c.db), before) << c.db;
    }
    fs::permissions(shut, fs::perms::owner_all);
}

// A settings file or an adapter that is no regular file, after its links,
// is refused by its status before it is opened, by the host's commands and
// by sensor: a FIFO is never read (what the test put in it is still there)
// nor waited on (the run would end by the timeout, 124). Nothing else is
// made.
TEST_F(HostTraps, ASettingsFileOrAdapterThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string host = ZV_HOST_PATH;
    const fs::path fifo = dir_ / "fifo.reg", toFifo = dir_ / "to-fifo.reg", folder = dir_ / "folder.reg";
    const fs::path fresh = dir_ / "fresh.db", kept = dir_ / "kept";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo.filename(), toFifo);
    fs::create_directories(folder);
    // Held open for writing and reading, with settings in it: a host that
    // opened it would read them, and then wait for more.
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string settings = std::string("[") + ZV_REGISTRY_KEY + "]\nVerifyLevel=20\n";
    ASSERT_EQ(::write(held, settings.data(), settings.size()), ssize_t(settings.size()));
    const std::string db = "--db=" + fresh.string();
    const struct {
        std::vector<std::string> args;  // after the timeout and the host
        std::string says;                // once
    } cases[] = {
        {{db, "--registry", fifo.string(), "list"}, "zvhost: " + fifo.string() + ": not a regular file\n"},
        {{db, "enroll", "alice", "1", Sample("alice_1", 1), "--registry=" + toFifo.string()},
         "zvhost: " + toFifo.string() + ": not a regular file\n"},
        {{db, "--registry", "/dev/null", "enroll", "bob", "2", Sample("bob_2", 1)}, "zvhost: /dev/null: not a regular file\n"},
        {{db, "--registry", folder.string(), "list"}, "zvhost: " + folder.string() + ": a folder, not a settings file\n"},
        {{"--registry", fifo.string(), "sensor", "identify", Sample("alice_1", 1), "--dir", kept.string()},
         "zvhost: " + fifo.string() + ": not a regular file\n"},
        {{"sensor", "enroll", "--finger", "2", "--registry", toFifo.string(), Sample("alice_1", 1), "--dir",
          kept.string()},
         "zvhost: " + toFifo.string() + ": not a regular file\n"},
        // dlopen, too, would wait on a FIFO.
        {{db, "--engine", toFifo.string(), "enroll", "alice", "1", Sample("alice_1", 1)},
         "zvhost: cannot load the engine adapter: " + toFifo.string() + ": not a regular file\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"/usr/bin/timeout", "20", host};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string what = c.args[1] + " " + c.args[2] + " " + c.args[3];
        const Ran r = Run(args, tmp_);
        EXPECT_EQ(r.code, 3) << what << "\n" << r.out;
        EXPECT_EQ(r.out, c.says) << what;
        for (const fs::path& p : {fresh, kept}) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << what << ": " << p;
        std::string left(settings.size() + 1, '\0');
        const ssize_t got = ::read(held, left.data(), left.size());
        EXPECT_EQ(got, ssize_t(settings.size())) << what << ": the FIFO was read";
        if (got > 0) {
            ASSERT_EQ(::write(held, left.data(), size_t(got)), got);
        }
    }
    ::close(held);
}

// An adapter named without a slash, by --engine or ZV_ENGINE_PATH, is the
// file of that name in the current folder: the one there loads (a refused
// enrolment of one capture is the engine's answer), and one only on the
// library path, even the adapter itself or libc, is no such file, said with
// the name as given. --engine wins over ZV_ENGINE_PATH.
TEST_F(HostTraps, AnEngineNamedWithoutASlashIsInTheCurrentFolder) {
    const fs::path here = dir_ / "here", empty = dir_ / "empty", onPath = dir_ / "on-path";
    for (const fs::path& d : {here, empty, onPath}) fs::create_directories(d);
    fs::copy_file(ZV_ENGINE_PATH, here / "engine.so");
    fs::copy_file(ZV_ENGINE_PATH, onPath / "engine.so");
    const std::string libraryPath = "LD_LIBRARY_PATH=" + onPath.string();
    const std::string loaded = "enrol alice finger 1: refused: 1 of 12 captures accepted";
    const auto missing = [](const std::string& name) {
        return "zvhost: cannot load the engine adapter: " + name +
               ": cannot open shared object file: No such file or directory\n";
    };
    const struct {
        fs::path cwd;
        std::vector<std::string> env;     // set for the run
        std::vector<std::string> engine;  // --engine, if any
        int code;
        std::string says;                 // once
    } cases[] = {
        {here, {}, {"--engine", "engine.so"}, 1, loaded},
        {here, {"ZV_ENGINE_PATH=engine.so"}, {}, 1, loaded},
        {here, {"ZV_ENGINE_PATH=none.so"}, {"--engine=engine.so"}, 1, loaded},
        {here, {"ZV_ENGINE_PATH=engine.so"}, {"--engine", "none.so"}, 3, missing("none.so")},
        {empty, {libraryPath}, {"--engine", "engine.so"}, 3, missing("engine.so")},
        {empty, {libraryPath, "ZV_ENGINE_PATH=engine.so"}, {}, 3, missing("engine.so")},
        {empty, {}, {"--engine", "libc.so.6"}, 3, missing("libc.so.6")},
    };
    const fs::path db = dir_ / "fresh.db";
    for (const auto& c : cases) {
        std::vector<std::string> args = {"/usr/bin/env", "-u", "ZV_ENGINE_PATH", "-C", c.cwd.string()};
        args.insert(args.end(), c.env.begin(), c.env.end());
        args.insert(args.end(), {ZV_HOST_PATH, "--db", db.string()});
        args.insert(args.end(), c.engine.begin(), c.engine.end());
        args.insert(args.end(), {"enroll", "alice", "1", Sample("alice_1", 1)});
        const std::string what = c.cwd.filename().string() + (c.env.empty() ? "" : " " + c.env.back()) +
                                 (c.engine.empty() ? "" : " " + c.engine.back());
        const Ran r = Run(args, tmp_);
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.out;
        EXPECT_EQ(Count(r.out, c.says), 1) << what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(db)) << what;
    }
}

// Ctrl-\ and a closed pipe (`zvhost --verbose demo 2>&1 | head -1`) during
// a demo: its private folder goes with it and the process ends by that
// signal.
TEST_F(HostTraps, ASignalOfAnyKindLeavesNothing) {
    // Ctrl-\ (SIGQUIT), once the run's database is made.
    pid_t pid = SpawnQuiet({ZV_HOST_PATH, "demo"}, dir_ / "run.txt", tmp_);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGQUIT);
    Ran r = Finish(pid, dir_ / "run.txt");
    EXPECT_EQ(r.signal, SIGQUIT) << "exit " << r.code << "\n" << r.out;
    EXPECT_TRUE(fs::is_empty(tmp_)) << fs::directory_iterator(tmp_)->path();

    // A reader that goes after the first line: the demo's output goes into
    // a named pipe, whose reading end (the test's alone) is open before the
    // demo starts.
    const fs::path pipe = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    pid = SpawnQuiet({ZV_HOST_PATH, "--verbose", "demo"}, pipe, tmp_);
    ASSERT_GT(pid, 0);
    ::fcntl(reader, F_SETFL, 0);
    std::string first;
    char c = 0;
    while (::read(reader, &c, 1) == 1 && c != '\n') first += c;
    ::close(reader);
    r = Finish(pid, dir_ / "none.txt");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(r.signal, SIGPIPE) << "exit " << r.code;
    EXPECT_TRUE(fs::is_empty(tmp_)) << fs::directory_iterator(tmp_)->path();
}

}  // namespace
