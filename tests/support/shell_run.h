// Runs a shell command for the end-to-end tests of the built binaries: its
// exit code (-1 when it did not exit normally) and stdout and stderr together.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace zvtest {

struct ShellRun {
    int code = -1;
    std::string out;
};

inline ShellRun Shell(const std::string& cmd) {
    ShellRun r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace zvtest
