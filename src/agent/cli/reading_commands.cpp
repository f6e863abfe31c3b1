/*
 * Turns one command invocation into standard output: JSON arrays of sections and hits, or the text
 * of chosen pages as Markdown or HTML. The command functions load a book, read from its projection
 * the parts they need, and settle on a page selection before any text is written. Two paths lead
 * to that selection: page options go through pageSelection, while matched sections and search hits
 * become PageRuns that pageListSelection checks and merges. Searching several books collects hits
 * book by book and ranks them together afterwards. No state is kept between calls; failures leave
 * as exceptions, except inside searchBooks.
 */
#include "agent/cli/reading_commands.h"

#include "agent/cli/book_access.h"
#include "agent/cli/book_text.h"
#include "agent/cli/output.h"
#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/document_read_index.h"
#include "agent/readmodel/search_projection.h"
#include "agent/readmodel/section_projection.h"
#include "model/tomelet_agent_error.h"

#include <algorithm>
#include <limits>

namespace tomelet::TomeletAgentCLI {

namespace {

using TomeletDoclingProjection::BookProjection;
using TomeletDoclingProjection::pageMarkdownProjection;
using TomeletDoclingProjection::parsePages;
using TomeletDoclingProjection::ProjectionPart;
using TomeletDoclingProjection::readProjection;


constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The limit is compared before adding, because signed overflow is undefined in C++. With a =
// kInt64Max - 5 and b = 10, a exceeds kInt64Max - 10, so the result is kInt64Max.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > kInt64Max - b) return kInt64Max;
    if (b < 0 && a < kInt64Min - b) return kInt64Min;
    return a + b;
}

// An absent option reaches parsePages as nullopt, not as empty text. The view borrows from the
// local `pages`, which therefore has to live until the call returns.
PageSelection optionalPages(const Invocation& invocation) {
    const auto pages = invocation.option("pages");
    return parsePages(pages ? std::optional<std::string_view>(*pages) : std::nullopt);
}

template <class Record>
nlohmann::json jsonArray(const std::vector<Record>& records) {
    // Started as an array so that no records print as [] and not as null, which a
    // default-constructed json would give.
    auto array = nlohmann::json::array();
    for (const auto& record : records) array.push_back(record.toJSON());
    return array;
}

// The Markdown of a page list, written as the command's only output.
int writePageListMarkdown(const PageRuns& runs, std::string_view failureText, const TomeletAgentBook& book,
                          const BookProjection& projection, CommandServices& services) {
    // Throws for an empty or out-of-range list before anything reaches standard output, so a
    // failed command leaves no partial text there.
    const auto selection = pageListSelection(runs, failureText);
    writeStdout(bookText(book, [&] { return pageMarkdownProjection(book, projection, selection); },
                         BookExportFormat::markdown,
                         selection, services.repository, services.stop));
    return kExitSuccess;
}

// No page option: the whole book.
bool asksWholeBook(const Invocation& invocation) {
    return !invocation.option("pages") && !invocation.option("from-section") && !invocation.option("to-section") &&
           !invocation.option("chapters");
}

int writeBookText(const Invocation& invocation, CommandServices& services, BookExportFormat format) {
    const auto book = loadAgentBook(invocation, services.library, services.repository, services.stop);
    // Whole-book Markdown skips the projection and the page selection. HTML takes the longer way
    // below even when no page option is given.
    if (format == BookExportFormat::markdown && asksWholeBook(invocation)) {
        writeWholeBookMarkdown(book);
        return kExitSuccess;
    }
    // Sections are read first because the selection is resolved against them; the same projection
    // then serves the page text.
    const auto sectioned = readProjection(book, ProjectionPart::sections);
    const auto selection = pageSelection(invocation, sectioned.sections);
    writeStdout(bookText(book, [&] { return pageMarkdownProjection(book, sectioned, selection); }, format, selection,
                         services.repository, services.stop));
    return kExitSuccess;
}

} // namespace

// `limit` applies to each book, not to the total: three books with a limit of 20 can return 60
// hits. Callers that want one ranked list pass the result through bestHits.
std::vector<TomeletAgentSearchHit> searchBooks(const std::vector<TomeletAgentBook>& books, std::string_view query,
                                               const PageSelection& pages, std::string_view kind, std::int64_t limit) {
    std::vector<TomeletAgentSearchHit> hits;
    for (const auto& book : books) {
        try {
            // One book at a time: what was read of it goes before the next
            // is read. Straight from its index files when they are this
            // document's, else from its projection (which makes them).
            auto found = TomeletDoclingProjection::searchIndexedBook(book, query, pages, kind, limit);
            // Only a missing result leads to the fallback; an empty list of hits is an answer and
            // is kept.
            if (!found) {
                const auto projection = readProjection(book, static_cast<unsigned>(ProjectionPart::keys), pages);
                found = TomeletDoclingProjection::search(book.id, book.title, projection, query, pages, kind, limit);
            }
            hits.insert(hits.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
        } catch (const std::exception&) {
            // A book that isn't a readable document has nothing to find.
        }
        // Outside the try block, so the pages are released after a failed book as well. A book may
        // have no file.
        if (book.file) book.file->releaseResidentPages();
    }
    return hits;
}

std::vector<TomeletAgentSearchHit> bestHits(std::vector<TomeletAgentSearchHit> hits, std::int64_t limit) {
    // The sort has to be stable, or equal scores would lose their book order. Scores 5, 9, 5 with
    // a limit of 2 give 9 and then the first 5.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const TomeletAgentSearchHit& a, const TomeletAgentSearchHit& b) { return a.score > b.score; });
    // A negative limit leaves the list uncut; zero empties it.
    if (limit >= 0 && hits.size() > static_cast<std::size_t>(limit)) hits.resize(static_cast<std::size_t>(limit));
    return hits;
}

PageRuns sectionPages(const std::vector<TomeletAgentSectionMatch>& matches) {
    PageRuns runs;
    for (const auto& match : matches) {
        const auto start = match.section.startPage;
        const auto end = match.section.endPage;
        if (end < start) continue;
        // A section from page 5 to page 1,000,000,000 is cut to 5 through 20,005. The saturating
        // sum keeps a start page near the integer maximum from wrapping round.
        runs.emplace_back(start, std::min(end, saturatingAdd(start, TomeletDoclingProjection::kMaxPageRangeSpan)));
    }
    return runs;
}

PageRuns contextPages(const std::vector<TomeletAgentSearchHit>& hits, std::int64_t around, std::int64_t pageCount) {
    PageRuns runs;
    for (const auto& hit : hits) {
        // With around = 1 in a 10-page book, a hit on page 1 gives 1 to 2, and a hit on page 12
        // gives 11 to 10, which is skipped. contextCommand keeps `around` within 0 to 10, so
        // negating it can't overflow.
        const auto first = std::max<std::int64_t>(1, saturatingAdd(hit.pageNumber, -around));
        const auto last = std::min(saturatingAdd(hit.pageNumber, around), pageCount);
        if (last < first) continue;
        runs.emplace_back(first, last);
    }
    return runs;
}

PageSelection pageListSelection(const PageRuns& runs, std::string_view failureText) {
    const auto pages = PageSet::fromRanges(runs);
    if (pages.empty()) throw TomeletAgentError::invalidArguments(std::string(failureText));
    // The ranges are ascending, so the first one holds the lowest page and checking it covers the
    // list.
    if (pages.ranges().front().first < 1) {
        // Pages below 1 are outside the page grammar: the error names the
        // list as the grammar reads it, its first 20,001 pages at most (many
        // long sections would otherwise make a message of gigabytes).
        constexpr std::uint64_t kNamedPages = TomeletDoclingProjection::kMaxPageRangeSpan + 1;
        std::string joined;
        std::uint64_t named = 0;
        for (const auto& [first, last] : pages.ranges()) {
            // Leaving on equality, before the increment, keeps `page` from overflowing when `last`
            // is the largest integer. Ranges 0 to 2 and 5 to 5 come out as "0,1,2,5".
            for (auto page = first; named < kNamedPages; ++page) {
                if (!joined.empty()) joined += ",";
                joined += std::to_string(page);
                ++named;
                if (page == last) break;
            }
        }
        if (named < pages.count()) joined += ",…";
        throw TomeletAgentError::invalidPageRange(joined);
    }
    return pages;
}

int outlineCommand(const Invocation& invocation, CommandServices& services) {
    const auto book = loadAgentBook(invocation, services.library, services.repository, services.stop);
    const auto projection = readProjection(book, ProjectionPart::sections);
    printJSON(jsonArray(projection.sections));
    return kExitSuccess;
}

int sectionsCommand(const Invocation& invocation, CommandServices& services) {
    const auto query = invocation.requiredOption("query");
    const auto book = loadAgentBook(invocation, services.library, services.repository, services.stop);
    // The title and sections, and the chunks matched straight from their
    // index files; from the chunks and keys read whole when those files
    // aren't this document's (which makes them again).
    auto projection = readProjection(book, ProjectionPart::sections);
    // As in searchBooks, an empty list counts as a result; only a missing one makes the code read
    // the chunks and keys.
    auto matches = TomeletDoclingProjection::sectionMatchesOfIndexedBook(book, projection.sections, query);
    if (!matches) {
        // The projection itself is replaced, since the matching here and the Markdown written
        // below both use it.
        projection = TomeletDoclingProjection::readSectionSearchProjection(book);
        matches = TomeletDoclingProjection::sectionMatches(projection, query);
    }
    if (!invocation.hasFlag("markdown")) {
        printJSON(jsonArray(*matches));
        return kExitSuccess;
    }
    // No match is an error here, whereas the JSON form above prints an empty array.
    return writePageListMarkdown(sectionPages(*matches), "No matching sections found", book, projection,
                                 services);
}

int markdownCommand(const Invocation& invocation, CommandServices& services) {
    return writeBookText(invocation, services, BookExportFormat::markdown);
}

int htmlCommand(const Invocation& invocation, CommandServices& services) {
    return writeBookText(invocation, services, BookExportFormat::html);
}

int searchCommand(const Invocation& invocation, CommandServices& services) {
    const auto query = invocation.requiredOption("query");
    const auto pages = optionalPages(invocation);
    const auto kind = invocation.option("kind").value_or("all");
    // Checked before any book is loaded, so a mistyped kind costs no reading or fetching.
    if (kind != "all" && kind != "text" && kind != "figure")
        throw TomeletAgentError::invalidArguments("--kind must be all, text, or figure");
    const auto limit = invocation.intOption("limit", 20, 1, TomeletDoclingProjection::kMaxSearchLimit);
    std::vector<TomeletAgentBook> books;
    if (invocation.option("book")) {
        books.push_back(loadAgentBook(invocation, services.library, services.repository, services.stop));
    } else {
        std::vector<std::string> unreadable;
        books = services.library.books(&unreadable);
        // A cached document that no longer reads is fetched again, as the
        // book's own search does, rather than its book being left out
        // unsaid; a book that can't be fetched fails the search.
        for (const auto& id : unreadable)
            books.push_back(loadAgentBook(id, services.library, services.repository, services.stop));
    }
    // The limit is used twice: each book's best `limit` hits are enough to contain the best
    // `limit` overall, and bestHits makes the final cut. Refetched books stand last in the list,
    // so their hits follow others of equal score.
    printJSON(jsonArray(bestHits(searchBooks(books, query, pages, kind, limit), limit)));
    return kExitSuccess;
}

int contextCommand(const Invocation& invocation, CommandServices& services) {
    const auto query = invocation.requiredOption("query");
    const auto book = loadAgentBook(invocation, services.library, services.repository, services.stop);
    // Read whole, because both the search and the page text draw on it.
    const auto projection = readProjection(book);
    const auto pages = optionalPages(invocation);
    const auto limit = invocation.intOption("limit", 8, 1, 30);
    const auto around = invocation.intOption("around", 1, 0, 10);
    const auto kind = invocation.option("kind").value_or("all");
    // Searched directly and not through searchBooks, so an exception ends the command instead of
    // counting as no hits. With at most 30 hits and 10 pages on either side, the list stays within
    // 630 pages.
    const auto hits = TomeletDoclingProjection::search(book.id, book.title, projection, query, pages, kind, limit);
    return writePageListMarkdown(contextPages(hits, around, book.pageCount), "No matching context found", book,
                                 projection, services);
}

} // namespace tomelet::TomeletAgentCLI
