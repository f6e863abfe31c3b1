// Program entry of tomelet-app, the whole application, which `tomelet`
// starts for the window and for the command line's processing commands:
// chooses between the window application and the agent command line,
// nothing more. The command line makes no Qt object and never touches the
// session bus.
#include "agent/cli/agent_cli.h"
#include "agent/processing/processing_commands.h"
#include "app/windowed_application.h"
#include "diagnostics/activity_log.h"
#include "diagnostics/spawned_work_failure_log.h"
#include "platform/crypto/library_lifetime.h"
#include "platform/ocr/library_messages.h"
#include "platform/ocr/openmp_thread_limit.h"
#include "platform/speech/audio_library_messages.h"

#include <string>
#include <string_view>

namespace {

// The libraries' own lines go to the activity log, never to the terminal:
// standard error carries only the command line's "tomelet: " lines.
void logLibraryMessages() {
    tomelet::ocr::routeLeptonicaMessages([](const std::string& line) {
        tomelet::TomeletActivityLog::shared().log(tomelet::TomeletLogLevel::debug, "ocr", "leptonica.message", line);
    });
    tomelet::speech::routeAudioLibraryMessages([](const std::string& line) {
        tomelet::TomeletActivityLog::shared().log(tomelet::TomeletLogLevel::debug, "speech", "alsa.message", line);
    });
}

} // namespace

int main(int argc, char** argv) {
    // Parallel text recognizers need OpenMP held to one thread from process start.
    tomelet::ocr::ensureSingleThreadedOpenMP(argv);
    tomelet::crypto::keepOpenSSLUntilProcessEnd();
    tomelet::logSpawnedWorkFailures();
    logLibraryMessages();
    tomelet::TomeletAgentCLI::installProcessingCommands();
    // The scan starts at the program path itself; arguments before the flag are ignored.
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--agent-cli") return tomelet::TomeletAgentCLI::runProcess(argc, argv, i);
    }
    return tomelet::app::runWindowedApplication(argc, argv);
}
