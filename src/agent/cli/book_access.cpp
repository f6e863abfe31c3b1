/*
 * Turns a command's book and page options into the book record and the page set its body works on.
 * The book is sought in two stages: among the library's cached books, then, when that lookup
 * throws a TomeletAgentError, in the repository's list, after which its document is loaded. Page
 * selection is a separate step that needs the book's sections, and an empty result stands for
 * every page.
 */
#include "agent/cli/book_access.h"

#include "agent/readmodel/section_projection.h"
#include "library/tomelet_content_repository.h"
#include "model/tomelet_agent_error.h"

namespace tomelet::TomeletAgentCLI {

TomeletAgentBook loadAgentBook(const Invocation& invocation, const TomeletAgentLibrary& library,
                               const std::function<TomeletContentRepository&()>& repositoryOnce,
                               std::stop_token stop) {
    return loadAgentBook(invocation.requiredOption("book"), library, repositoryOnce, stop);
}

TomeletAgentBook loadAgentBook(const std::string& selector, const TomeletAgentLibrary& library,
                               const std::function<TomeletContentRepository&()>& repositoryOnce,
                               std::stop_token stop) {
    try {
        // Only a TomeletAgentError leads on to the repository; other exceptions from this lookup
        // leave the function.
        return TomeletAgentLibrary::book(selector, library.books());
    } catch (const TomeletAgentError&) {
        // Not cached, or not told apart among the cached books: the remote
        // list decides, and its errors are the ones the user sees.
    }
    TomeletContentRepository& repository = repositoryOnce();
    auto [books, fromStoredCopy] = repository.fetchBooks(stop);
    (void)fromStoredCopy;
    const Book book = resolveBook(selector, books, library.books());
    // Loaded by the resolved identifier, since the selector may be a title.
    auto document = repository.stores().documentCache.loadDocument(book.id, repository.api(), stop);
    TomeletAgentBook agentBook;
    agentBook.id = book.id;
    agentBook.title = book.title;
    agentBook.pageCount = book.pageCount;
    agentBook.manifest = std::move(document.manifest);
    // The cache's own bytes (its file mapped), shared rather than copied.
    agentBook.file = document.data.file();
    // Holds for a book found through the remote list too: loadDocument has succeeded by this
    // point.
    agentBook.isLocal = true;
    return agentBook;
}

PageSelection pageSelection(const Invocation& invocation, const std::vector<TomeletAgentSection>& sections) {
    const auto range = TomeletDoclingProjection::sectionRange(sections, invocation.option("from-section"),
                                                              invocation.option("to-section"),
                                                              invocation.option("chapters"));
    const auto pages = invocation.option("pages");
    switch (range.kind) {
    case TomeletDoclingProjection::SectionRange::Kind::none:
        return TomeletDoclingProjection::parsePages(pages ? std::optional<std::string_view>(*pages) : std::nullopt);
    case TomeletDoclingProjection::SectionRange::Kind::all:
    case TomeletDoclingProjection::SectionRange::Kind::pages:
        // Checked before the two kinds part, so --pages is refused even beside a range that
        // selects the whole book.
        if (pages) throw TomeletAgentError::invalidArguments("Use either --pages or a section/chapter range, not both");
        if (range.kind == TomeletDoclingProjection::SectionRange::Kind::all) return std::nullopt;
        return range.pages;
    }
    return std::nullopt;
}

} // namespace tomelet::TomeletAgentCLI
