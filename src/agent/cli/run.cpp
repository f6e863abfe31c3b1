#include "agent/cli/agent_cli.h"

#include "agent/cli/output.h"
#include "agent/cli/reading_commands.h"
#include "agent/cli/usage_text.h"
#include "model/tomelet_agent_error.h"
#include "backend/authentication.h"
#include "library/tomelet_content_repository.h"

namespace tomelet::TomeletAgentCLI {

int run(const std::vector<std::string>& arguments, std::stop_token stop, std::string programArgument) {
    Invocation invocation;
    try {
        invocation = parseInvocation(arguments);
    } catch (...) {
        return reportCurrentFailure();
    }
    if (invocation.command == "help") {
        try {
            writeStdout(usageText());
            return kExitSuccess;
        } catch (...) {
            return reportCurrentFailure();
        }
    }
    try {
        configureFirebaseIfNeeded();
    } catch (...) {
        // Only the commands that reach the backend fail later, with their own error.
    }
    try {
        TomeletAgentLibrary library;
        TomeletActivityLog& log = TomeletActivityLog::shared();
        log.log(TomeletLogLevel::info, "cli", "command.started", "Agent CLI command started", std::nullopt,
                std::nullopt, LogMetadata{{"command", invocation.command}});
        CommandServices services{
            .library = library,
            .repository = []() -> TomeletContentRepository& { return TomeletContentRepository::shared(); },
            .activityLog = log,
            .stop = stop,
            .programArgument = std::move(programArgument),
        };
        return dispatch(invocation, services);
    } catch (...) {
        return reportCurrentFailure();
    }
}

int dispatch(const Invocation& invocation, CommandServices& services) {
    try {
        const std::string& command = invocation.command;
        if (command == "doctor") return doctorCommand(invocation, services);
        if (command == "logs") return logsCommand(invocation, services);
        // Reading commands: each body takes its own checks in order (a
        // required --query before the book is looked up).
        if (command == "outline") return outlineCommand(invocation, services);
        if (command == "sections") return sectionsCommand(invocation, services);
        if (command == "markdown") return markdownCommand(invocation, services);
        if (command == "html") return htmlCommand(invocation, services);
        if (command == "search") return searchCommand(invocation, services);
        if (command == "context") return contextCommand(invocation, services);
        // Import hand-off, queue and library.
        if (command == "submit-import") return submitImportCommand(invocation, services);
        if (command == "paths") return pathsCommand(invocation, services);
        if (command == "queue") return queueCommand(invocation, services);
        if (command == "library") return libraryCommand(invocation, services);
        if (command == "delete") return deleteCommand(invocation, services);
        // Figures and delivery: each body reads its options in order
        // (deliver's --artifact before the book). Listing figures is
        // "figures" alone or with "search"; "generate" is another command.
        if (command == "figures" && (!invocation.subcommand || *invocation.subcommand == "search"))
            return figuresCommand(invocation, services);
        if (command == "figures") return generateFiguresCommand(invocation, services);
        if (command == "deliver") return deliverCommand(invocation, services);
        if (command == "books") return booksCommand(invocation, services);
        // The usage text follows as it stands, its lines without the prefix.
        writeDiagnosticAndBlock("Unknown command: " + command, usageText());
        return kExitUsage;
    } catch (...) {
        return reportCurrentFailure();
    }
}

} // namespace tomelet::TomeletAgentCLI
