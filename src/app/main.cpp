// Program entry of `tomelet`: the agent command line runs here, in a program
// that links none of the window toolkit, the import pipeline, the text
// recognizer or the reader, so a command starts in tens of milliseconds.
// The window application and the processing commands (`books …`, `figures
// generate`) run in the whole application, tomelet-app beside this program,
// which replaces this process at once, started under the OpenMP thread limit
// its text recognizers need.
#include "agent/cli/agent_cli.h"
#include "diagnostics/spawned_work_failure_log.h"
#include "platform/ocr/openmp_thread_limit.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

int startWholeApplication(char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string program = (self.parent_path() / "tomelet-app").string();
    tomelet::ocr::execWithSingleThreadedOpenMP(program.c_str(), argv);
    const std::string message = "tomelet: " + program + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // No OpenSSL here: the command line reaches it only through libcurl,
    // which keeps it until exit when it loads it (curl_library.cpp).
    // The scan starts at the program path itself; arguments before the flag are ignored.
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--agent-cli") continue;
        std::vector<std::string> arguments(argv + i + 1, argv + argc);
        if (tomelet::TomeletAgentCLI::isProcessingInvocation(arguments)) break;
        tomelet::logSpawnedWorkFailures();
        return tomelet::TomeletAgentCLI::runProcess(argc, argv, i);
    }
    return startWholeApplication(argv);
}
