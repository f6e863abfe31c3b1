// The agent command line: `tomelet --agent-cli <command> …` runs one
// command and exits 0 (done), 64 (usage or selection error) or 1 (any other
// failure). Results go to standard output, "tomelet: " lines to standard
// error.
#pragma once

#include "agent/cli/invocation.h"
#include "agent/readmodel/agent_library.h"
#include "diagnostics/activity_log.h"
#include "platform/core/iso8601.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {
class TomeletContentRepository;
}

namespace tomelet::TomeletAgentCLI {

// What every command body may use besides the invocation.
struct CommandServices {
    TomeletAgentLibrary& library;
    // The shared content repository, built on first use (it reaches the
    // backend only when a command asks it to).
    std::function<TomeletContentRepository&()> repository;
    TomeletActivityLog& activityLog;
    std::stop_token stop;
    // argv[0] exactly as the process received it.
    std::string programArgument;
};

// Parses, answers `help`, configures sign-in, logs "command.started" and
// dispatches. Never throws.
int run(const std::vector<std::string>& arguments, std::stop_token stop = {}, std::string programArgument = {});

// Selects the command by its word and runs it; every failure is reported
// here or in the body and turned into the exit code. Never throws.
int dispatch(const Invocation& invocation, CommandServices& services);

int doctorCommand(const Invocation& invocation, CommandServices& services);
int logsCommand(const Invocation& invocation, CommandServices& services);
// The figures of the --book, narrowed by --pages and --query.
int figuresCommand(const Invocation& invocation, CommandServices& services);
// Describes the figures of the --book (again with --force) and waits until
// they are stored; needs the main actor running on another thread. One of
// the processing commands below.
int generateFiguresCommand(const Invocation& invocation, CommandServices& services);
// One artefact of the --book as bytes on standard output.
int deliverCommand(const Invocation& invocation, CommandServices& services);

// The import hand-off, queue and library commands; each reads its own
// options first, in the order its dispatch row checks them.
int submitImportCommand(const Invocation& invocation, CommandServices& services);
int pathsCommand(const Invocation& invocation, CommandServices& services);
int queueCommand(const Invocation& invocation, CommandServices& services);
int libraryCommand(const Invocation& invocation, CommandServices& services);
int deleteCommand(const Invocation& invocation, CommandServices& services);

// The `books` subcommands: stored books processed again one at a time; one
// summary document, exit 1 when a book failed or needs review. One of the
// processing commands below.
int booksCommand(const Invocation& invocation, CommandServices& services);

// The processing commands (`books …` and `figures generate`) run the import
// pipeline, the text recognizer or a reader without a window. Their bodies
// live in a library of their own, linked only into the program that runs
// them; that program hands them in before the first run. The command line's
// own program, which starts without that weight, hands such an invocation to
// it instead (see isProcessingInvocation).
using CommandBody = int (*)(const Invocation&, CommandServices&);
struct ProcessingCommands {
    CommandBody books = nullptr;
    CommandBody generateFigures = nullptr;
};
void setProcessingCommands(ProcessingCommands commands);

// Whether dispatch would run a processing command for these arguments (those
// after "--agent-cli"); false when they don't parse, an error every program
// reports the same way.
bool isProcessingInvocation(const std::vector<std::string>& arguments);

// The lower time bound of --since ("15m", "1.5h", "30s", "1d"), or none when
// it is absent or reaches before the clock's range. Throws invalidArguments.
std::optional<SystemTime> parseSinceDuration(const Invocation& invocation, SystemTime now);

// The whole process of `tomelet --agent-cli …`: the main thread runs the
// main actor, the command runs on a thread of its own; SIGINT and SIGTERM
// ask the command to stop. Returns the exit code.
int runProcess(int argc, char** argv, int agentFlagIndex);

} // namespace tomelet::TomeletAgentCLI
