// The host's commands end to end: the built zvhost binary, the built engine
// adapter and a fresh database per test, on the committed sample captures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct HostRun {
    int code = -1;
    std::string out;
};

class HostCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zvhost-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs zvhost with the test's database; stdout and stderr together.
    HostRun Host(const std::string& args) {
        const std::string cmd = std::string(ZV_HOST_PATH) + " --db '" + (dir_ / "records.db").string() + "' " + args +
                                " 2>&1";
        HostRun r;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (p == nullptr) return r;
        std::array<char, 4096> buf{};
        size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
        const int status = ::pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    static std::string Sample(const std::string& finger, int i, const std::string& size = "96x96") {
        return std::string(ZV_SAMPLES_DIR) + "/" + size + "/" + finger + "/" + std::to_string(i) + ".bmp";
    }
    static std::string Samples(const std::string& finger, int from, int to, const std::string& size = "96x96") {
        std::string s;
        for (int i = from; i <= to; ++i) s += " " + Sample(finger, i, size);
        return s;
    }
    fs::path dir_;
};

TEST_F(HostCommands, EnrolIdentifyVerifyListDelete) {
    HostRun r = Host("enroll alice 1" + Samples("alice_1", 1, 6));
    ASSERT_EQ(r.code, 0) << r.out;
    r = Host("enroll bob 2" + Samples("bob_2", 1, 6));
    ASSERT_EQ(r.code, 0) << r.out;

    r = Host("list");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("alice"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bob"), std::string::npos) << r.out;

    // The owner comes back by name; a small sensor may miss one capture,
    // never both, and never names someone else.
    r = Host("identify" + Samples("alice_1", 7, 8));
    EXPECT_NE(r.out.find("alice finger 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bob"), std::string::npos) << r.out;

    // A stranger is refused with exit code 1 and the reason.
    r = Host("identify" + Samples("stranger_1", 1, 3));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("no match"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("alice"), std::string::npos) << r.out;

    r = Host("verify bob 2 " + Sample("stranger_1", 4));
    EXPECT_EQ(r.code, 1) << r.out;

    // An enrolled finger cannot be enrolled again under another name.
    r = Host("enroll mallory 1" + Samples("alice_1", 1, 6));
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("already enrolled as alice"), std::string::npos) << r.out;

    r = Host("delete alice 1");
    EXPECT_EQ(r.code, 0) << r.out;
    r = Host("identify" + Samples("alice_1", 7, 8));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.find("alice finger"), std::string::npos) << r.out;
    r = Host("list");
    EXPECT_EQ(r.out.find("alice"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bob"), std::string::npos) << r.out;
}

TEST_F(HostCommands, RefusalsNameTheFileAndTheReason) {
    const struct {
        std::string args;
        int code;
        std::string says;
    } cases[] = {
        {"identify " + (dir_ / "missing.bmp").string(), 3, "missing.bmp"},
        {"enroll alice 11" + Samples("alice_1", 1, 2), 2, "usage"},
        {"enroll alice 1 " + Sample("alice_1", 1) + " " + Sample("alice_1", 1, "40x196"), 3, "one sensor at a time"},
        {"frobnicate", 2, "usage"},
        {"evaluate " + dir_.string(), 3, "no F_I.bmp captures"},
    };
    for (const auto& c : cases) {
        const HostRun r = Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // A file that is not a BMP is refused by name.
    const fs::path junk = dir_ / "junk.bmp";
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not an image", f);
    std::fclose(f);
    const HostRun r = Host("identify " + junk.string());
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("junk.bmp"), std::string::npos) << r.out;
}

TEST_F(HostCommands, EvaluateAFingerFolder) {
    // An FVC-named folder made of the samples: four fingers, eight
    // impressions, evaluated on whole captures.
    const fs::path set = dir_ / "set";
    fs::create_directories(set);
    int finger = 101;
    for (const char* name : {"alice_1", "bob_2", "carol_3", "stranger_1"}) {
        for (int i = 1; i <= 8; ++i)
            fs::copy_file(Sample(name, i), set / (std::to_string(finger) + "_" + std::to_string(i) + ".bmp"));
        ++finger;
    }
    const HostRun r = Host("--samples 4 --probes 1 evaluate " + set.string() + " full");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("enrolled 2 of 2 fingers"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("genuine 10:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("impostor 10 (fingers never enrolled): accepted 0, FAR 0.000%"), std::string::npos) << r.out;
}

}  // namespace
