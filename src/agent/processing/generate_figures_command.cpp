#include "agent/cli/agent_cli.h"

#include "agent/processing/figure_generation.h"
#include "agent/cli/output.h"
#include "agent/readmodel/book_resolution.h"
#include "library/tomelet_content_repository.h"
#include "platform/core/files.h"

namespace tomelet::TomeletAgentCLI {

int generateFiguresCommand(const Invocation& invocation, CommandServices& services) {
    const std::string selector = invocation.requiredOption("book");
    // The figure stage makes work folders: those of a killed earlier run go first.
    files::sweepAbandonedWorkFolders();
    TomeletContentRepository& repository = services.repository();
    // Among the backend's books only: a book held only in the local
    // document cache can't be opened in a reader.
    const auto [books, fromStoredCopy] = repository.fetchBooks(services.stop);
    (void)fromStoredCopy;
    const Book book = resolveBook(selector, books, services.library.books());
    const auto result =
        generateFiguresWithoutWindow(book, invocation.hasFlag("force"), repository, MainActor::shared());
    printJSON(result.toJSON());
    return kExitSuccess;
}

} // namespace tomelet::TomeletAgentCLI
