// Runs a test of this very program in a child process, with one variable in
// its environment that tells the child what to do (and that it is a child);
// for tests of several processes sharing files.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tomelet::testing {

// The child's exit status: 0 when `test` passed, another number when it
// failed, -1 when it was killed.
inline int runChildCopy(const std::string& test, const std::string& variable, const std::string& value) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "env " + variable + "='" + value + "' '" + self + "' --gtest_filter=" + test + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tomelet::testing
