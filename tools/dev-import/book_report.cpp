/*
 * Writes a plain-text report on one imported book: its record, exports, outline, figures and two
 * trial searches. The book is fetched first because its updatedAt is needed for the pages; the
 * document is parsed once for outline and figures, and the first section's title serves as the
 * default query. The result is false only when the book or document can't be had or the document
 * doesn't parse. Failures of pages, exports or searches become a line in the report, which then
 * goes on.
 */
#include "book_report.h"

#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/section_projection.h"
#include "embeddings/docling_local_search_index.h"
#include "offline/book_export_cache.h"
#include "platform/core/bounded_json.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace tomelet::devimport {

namespace {

// At most `limit` user-visible characters of one line: line breaks become
// spaces and a cut never splits a UTF-8 sequence.
std::string excerpt(const std::string& text, std::size_t limit = 60) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 0x6, so "é" takes 2 bytes. A stray
        // continuation byte counts as 1, so the loop keeps moving on broken text.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off at the end of the text counts as one character made of the bytes that
        // are left.
        length = std::min(length, text.size() - i);
        // Tested before a character is added: a text of exactly 60 characters comes back whole,
        // one of 61 gets 60 and the "…".
        if (characters == limit) return out + "…";
        if (text[i] == '\n' || text[i] == '\r' || text[i] == '\t')
            out += ' ';
        else
            out.append(text, i, length);
        ++characters;
        i += length;
    }
    return out;
}

std::string describe(const std::exception& error) { return error.what(); }

std::string pageRange(std::int64_t start, std::int64_t end) {
    // 7 and 7 give "p. 7", 7 and 9 give "pp. 7-9".
    return start == end ? "p. " + std::to_string(start) : "pp. " + std::to_string(start) + "-" + std::to_string(end);
}

void printHits(std::ostream& out, const std::vector<DoclingLocalSearchHit>& hits) {
    for (const auto& hit : hits) {
        std::string text;
        // 0 means no page yet, so a hit is listed under its first fragment with a page number
        // other than 0, even if it runs on to later pages.
        std::int64_t page = 0;
        for (const auto& fragment : hit.fragments) {
            if (page == 0) page = fragment.pageNumber;
            text += fragment.text;
        }
        out << "  p. " << page << "  " << excerpt(text) << "\n";
    }
}

} // namespace

// The stop token reaches the calls that fetch the book, pages, exports and document; the searches
// at the end run without it.
bool printBookReport(std::ostream& out, TomeletContentRepository& content, const std::string& bookId,
                     const BookReportOptions& options, std::stop_token stop) {
    Book book;
    try {
        book = content.api().fetchBook(bookId, stop);
    } catch (const std::exception& error) {
        out << "Book " << bookId << ": not available (" << describe(error) << ")\n";
        return false;
    }
    out << "\nBook\n";
    out << "  title:  " << book.title << "\n";
    out << "  id:     " << book.id << "\n";
    out << "  status: " << book.status << "\n";
    try {
        out << "  pages:  " << content.pages(bookId, book.updatedAt, stop).size() << "\n";
    } catch (const std::exception& error) {
        out << "  pages:  not available (" << describe(error) << ")\n";
    }
    // The polished exports the queue made after the import, as the reader
    // and the command line get them.
    BookExportCache& exports = content.stores().exportCache ? *content.stores().exportCache : BookExportCache::shared();
    for (auto [format, name] : {std::pair{BookExportFormat::html, "html"}, std::pair{BookExportFormat::markdown, "markdown"}}) {
        // Each format has its own try, so a missing HTML export doesn't hide the Markdown one.
        try {
            const auto current = exports.currentExport(bookId, format, BookExportCache::Backend::of(content.api(), stop));
            out << "  " << name << " export: " << current.data.size() << " bytes\n";
        } catch (const std::exception& error) {
            out << "  " << name << " export: not available (" << describe(error) << ")\n";
        }
    }

    // A stored copy is used when there is one; the API is asked only if there is none.
    std::optional<CachedDoclingDocument> document = content.stores().documentCache.storedDocument(bookId);
    if (!document) {
        try {
            document = content.stores().documentCache.doclingDocument(bookId, content.api(), stop);
        } catch (const std::exception& error) {
            out << "\nDocument: not available (" << describe(error) << ")\n";
            return false;
        }
    }
    const auto parsed = tomelet::parseBoundedJSON(document->data);
    // Bad JSON shows up as a discarded value here, not as an exception, so it needs its own test
    // before the projections use it.
    if (parsed.is_discarded()) {
        out << "\nDocument: not JSON\n";
        return false;
    }
    out << "  document: " << document->data.size() << " bytes, sha256 " << document->manifest.documentSha256 << "\n";

    // The list the agent's outline and the reader's contents show.
    const auto sections = TomeletDoclingProjection::sections(parsed);
    out << "\nOutline (" << sections.size() << " sections)\n";
    for (const auto& section : sections) {
        // Two spaces per level below the first: level 1 gets none, level 3 gets 4. The max() keeps
        // a level of 0 from giving -1, which the cast would turn into a huge string length.
        out << "  " << std::string(static_cast<std::size_t>(std::max<std::int64_t>(0, section.level - 1)) * 2, ' ')
            << section.title << "  (" << pageRange(section.startPage, section.endPage) << ")\n";
    }

    const auto figures = TomeletDoclingProjection::figures(parsed);
    out << "\nFigures (" << figures.size() << ")\n";
    for (const auto& figure : figures) {
        // A figure without a title is listed by its caption.
        const auto& label = !figure.title.empty() ? figure.title : figure.caption;
        out << "  p. " << figure.pageNumber << "  " << figure.kind << "  " << excerpt(label);
        if (figure.description) out << " — " << excerpt(*figure.description, 40);
        out << "\n";
    }

    // The argument of value_or() is evaluated even when a query was given, so front() has to be
    // guarded against an empty outline.
    std::string query = options.query.value_or(sections.empty() ? std::string() : sections.front().title);
    if (query.empty()) {
        out << "\nSearch: no query (no --query and no sections)\n";
        // Having nothing to search for is not a failure; the report itself is complete.
        return true;
    }
    try {
        // The index is built from the document's text, not from the JSON value parsed above.
        const DoclingLocalSearchIndex index(document->data);
        const auto results = index.search(query, SearchScope::all);
        out << "\nText search \"" << query << "\": " << results.size() << " hits\n";
        // The heading gives the number of all text hits, while only the first hitLimit are asked
        // for here. The search by meaning takes the limit itself, so its heading counts just the
        // hits it returned.
        printHits(out, results.hits(0, options.hitLimit));
        const auto meaning = index.semanticSearch(query, SearchScope::all, static_cast<std::int64_t>(options.hitLimit));
        out << "\nSearch by meaning \"" << query << "\": " << meaning.size() << " hits\n";
        // If the second search throws, the text hits are already printed and the "not available"
        // line follows them.
        printHits(out, meaning);
    } catch (const std::exception& error) {
        out << "\nSearch: not available (" << describe(error) << ")\n";
    }
    return true;
}

} // namespace tomelet::devimport
