#include "platform/log/platform_log.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace tomelet {
namespace {

// Runs the writer program to its end; its exit status, -1 when it died of a signal.
int runWriter(const std::filesystem::path& file, int count, const std::string& daemon) {
    const auto program = testing::binaryPath("tomelet-test-platform-log-writer");
    std::vector<std::string> args{program.string(), file.string(), std::to_string(count), daemon};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -2;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PlatformLog, LinesLoggedRightBeforeANormalExitAreDelivered) {
    testing::TemporaryDirectory dir;
    ASSERT_EQ(runWriter(dir / "lines", 50, "slow"), 0);
    auto lines = linesOf(dir / "lines");
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), "[cli] failure 0");
    EXPECT_EQ(lines.back(), "[cli] failure 49");
}

TEST(PlatformLog, AStalledLogDaemonDoesNotKeepTheProcessFromExiting) {
    testing::TemporaryDirectory dir;
    // The program arms an alarm: a hang at exit would end in a signal.
    EXPECT_EQ(runWriter(dir / "lines", 50, "stalled"), 0);
    EXPECT_TRUE(linesOf(dir / "lines").empty());
}

} // namespace
} // namespace tomelet
