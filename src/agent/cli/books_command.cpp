// `books <subcommand>`: options first (nothing is touched when they are
// wrong), then the subcommand's flow over its books, then the one summary
// document; the exit code tells whether any book failed or needs review.
#include "agent/cli/agent_cli.h"

#include "agent/cli/output.h"
#include "agent/regeneration/book_batch.h"
#include "agent/regeneration/full_regeneration.h"
#include "agent/regeneration/partial_regeneration.h"
#include "platform/core/files.h"
#include "platform/core/main_actor.h"

namespace tomelet::TomeletAgentCLI {

int booksCommand(const Invocation& invocation, CommandServices& services) {
    const auto options = BooksCommandOptions::parse(invocation);
    options.checkDryRunOutputFolder();
    // These runs make work folders: those of a killed earlier run go first.
    files::sweepAbandonedWorkFolders();
    RegenerationServices regeneration{
        .repository = services.repository(),
        .activityLog = services.activityLog,
        .mainActor = MainActor::shared(),
        .clock = Clock::shared(),
        .stop = services.stop,
    };
    BookRegenerationSummary summary;
    if (options.subcommand == "relayout") summary = relayoutBooks(options, regeneration);
    else if (options.subcommand == "restructure") summary = restructureBooks(options, regeneration);
    else if (options.subcommand == "refigure") summary = refigureBooks(options, regeneration);
    else if (options.subcommand == "reembed") summary = reembedBooks(options, regeneration);
    else summary = regenerateBooks(options, regeneration);
    printJSON(summary.toJSON());
    return batchExitCode(summary);
}

} // namespace tomelet::TomeletAgentCLI
