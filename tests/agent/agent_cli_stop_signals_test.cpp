// SIGINT and SIGTERM to a command line process: the first asks the command
// to stop; a second ends the process, also when the command doesn't stop
// and when the main actor is busy with a task that doesn't end. Played by a
// copy of this program whose command body waits in each of those ways.
#include "agent_cli.h"
#include "command_line_copy.h"

#include "agent/cli/agent_cli.h"
#include "platform/core/error.h"
#include "platform/core/main_actor.h"
#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set only in the copy of this program that plays the command line; names
// how its command body waits.
constexpr const char* kWaitVariable = "TOMELET_AGENT_STOP_TEST_WAIT";
constexpr int kStoppedCode = 3;

void say(std::string_view line) { [[maybe_unused]] auto written = ::write(STDOUT_FILENO, line.data(), line.size()); }

[[noreturn]] void sleepForever() {
    for (;;) ::pause();
}

int waitingBody(const TomeletAgentCLI::Invocation&, TomeletAgentCLI::CommandServices& services) {
    const std::string_view wait = std::getenv(kWaitVariable);
    if (wait == "until stopped") {
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        say("waiting\n");
        stopped.wait(lock, services.stop, [] { return false; });
        return kStoppedCode;
    }
    if (wait == "ignoring the stop") {
        std::stop_callback told(services.stop, [] { say("stop requested\n"); });
        say("waiting\n");
        sleepForever();
    }
    // A busy main actor: the task never ends, and the command waits for it.
    MainActor::shared().post([] {
        say("waiting\n");
        sleepForever();
    });
    sleepForever();
}

struct Child {
    explicit Child(const testing::AgentCLI& cli, const std::string& wait) {
        process::Options options;
        options.arguments = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=AgentCLIStopSignalsTest.Inner"};
        options.environment = cli.environment();
        (*options.environment)[kWaitVariable] = wait;
        options.standardInput = process::Redirect::discard;
        process = std::make_unique<process::Subprocess>(options);
    }
    // Whether the body says `expected`, past the test framework's own lines.
    bool says(const std::string& expected) {
        while (auto line = process->readLine(process::Stream::standardOutput, {}, std::chrono::seconds(30))) {
            if (*line == expected) return true;
        }
        return false;
    }
    // Signals again and again until the process has ended: two signals sent
    // at once may arrive as one.
    process::ExitStatus signalUntilEnded(int signal) {
        for (;;) {
            ::kill(process->pid(), signal);
            try {
                // The end of its output: the process has ended.
                if (!process->readLine(process::Stream::standardOutput, {}, 100ms)) return process->wait();
            } catch (const PosixError&) {
                // Still running a tenth of a second on.
            }
        }
    }
    std::unique_ptr<process::Subprocess> process;
};

TEST(AgentCLIStopSignalsTest, TheFirstStopsTheCommand) {
    if (std::getenv(kWaitVariable)) GTEST_SKIP() << "runs only as the outer test";
    testing::AgentCLI cli;
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Child child(cli, "until stopped");
        ASSERT_TRUE(child.says("waiting"));
        ::kill(child.process->pid(), signal);
        const auto status = child.process->wait();
        EXPECT_EQ(status.signal, 0);
        EXPECT_EQ(status.code, kStoppedCode);
    }
}

TEST(AgentCLIStopSignalsTest, ASecondEndsACommandThatDoesNotStop) {
    if (std::getenv(kWaitVariable)) GTEST_SKIP() << "runs only as the outer test";
    testing::AgentCLI cli;
    Child child(cli, "ignoring the stop");
    ASSERT_TRUE(child.says("waiting"));
    ::kill(child.process->pid(), SIGINT);
    ASSERT_TRUE(child.says("stop requested"));
    EXPECT_EQ(child.signalUntilEnded(SIGINT).signal, SIGINT);
}

TEST(AgentCLIStopSignalsTest, ASecondEndsTheProcessWhileTheMainActorIsBusy) {
    if (std::getenv(kWaitVariable)) GTEST_SKIP() << "runs only as the outer test";
    testing::AgentCLI cli;
    Child child(cli, "in a main actor task");
    ASSERT_TRUE(child.says("waiting"));
    EXPECT_EQ(child.signalUntilEnded(SIGTERM).signal, SIGTERM);
}

TEST(AgentCLIStopSignalsTest, Inner) {
    if (!std::getenv(kWaitVariable)) GTEST_SKIP() << "runs only as the copy the outer test starts";
    testing::runAsTheCommandLine(&waitingBody);
}

} // namespace
} // namespace tomelet
