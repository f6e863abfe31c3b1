// The end of a command line process: work a command left in the background
// (a page list or a search index written aside while a book opens) ends
// before main returns, while the statics and libraries it uses are still
// there. Played by a copy of this program whose command body leaves such
// work behind and ends the way both programs' main does.
#include "agent_cli.h"
#include "command_line_copy.h"

#include "agent/cli/agent_cli.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set only in the copy of this program that plays the command line; names
// the file its background work writes last.
constexpr const char* kWrittenAsideVariable = "TOMELET_AGENT_EXIT_TEST_FILE";

std::string writtenAsideText() { return crypto::sha256Hex("written aside"); }

// Leaves work behind that is still going when the command has returned: it
// starts more work of the same kind, which hashes and writes a file, as the
// writers of a book being opened do.
int bodyLeavingWorkBehind(const TomeletAgentCLI::Invocation&, TomeletAgentCLI::CommandServices&) {
    spawnDetached([] {
        std::this_thread::sleep_for(300ms);
        spawnDetached([] {
            std::this_thread::sleep_for(100ms);
            files::writeFileAtomically(std::getenv(kWrittenAsideVariable), writtenAsideText());
        });
    });
    return 1;
}

TEST(AgentCLIExitTest, WorkLeftInTheBackgroundEndsBeforeTheProcessDoes) {
    if (std::getenv(kWrittenAsideVariable)) GTEST_SKIP() << "runs only as the outer test";
    testing::AgentCLI cli;  // only for its home and environment
    const fs::path file = cli.home() / "written-aside";
    process::Options options;
    options.arguments = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=AgentCLIExitTest.Inner"};
    options.environment = cli.environment();
    (*options.environment)[kWrittenAsideVariable] = file.string();
    const auto result = process::run(options, {}, {}, 60s);
    // The command's own code, not a crash in the static destructors.
    EXPECT_EQ(result.status.signal, 0);
    EXPECT_EQ(result.status.code, 1) << result.standardOutput << result.standardError;
    ASSERT_TRUE(fs::exists(file)) << "the process ended before its background work";
    EXPECT_EQ(files::readFile(file), writtenAsideText());
}

TEST(AgentCLIExitTest, Inner) {
    if (!std::getenv(kWrittenAsideVariable)) GTEST_SKIP() << "runs only as the copy the outer test starts";
    testing::runAsTheCommandLine(&bodyLeavingWorkBehind);
}

} // namespace
} // namespace tomelet
