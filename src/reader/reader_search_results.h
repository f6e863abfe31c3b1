// What the reader shows of an in-book search: the normalised request that
// decides whether Return searches again, the result rows grouped by the
// section they fall in, and a short snippet of each hit around the match.
#pragma once

#include "model/book_structure_document.h"
#include "model/reader_page.h"
#include "model/reader_page_labels.h"
#include "reader/native_search_hits.h"
#include "reader/reader_inspector_panel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tomelet {

struct ReaderSearchRequest {
    std::string query;  // trimmed, never empty
    ReaderSearchMode mode = ReaderSearchMode::exact;
    SearchScope scope = SearchScope::all;

    // None when the query is blank.
    static std::optional<ReaderSearchRequest> make(std::string_view query, ReaderSearchMode mode, SearchScope scope);
    friend bool operator==(const ReaderSearchRequest&, const ReaderSearchRequest&) = default;
};

// The localised explanation of a search mode for the search settings.
std::string explanation(ReaderSearchMode mode);

struct ReaderSearchSnippet {
    std::string leading;
    std::string match;
    std::string trailing;

    // Up to `radius` user-perceived characters on each side of the first
    // match; without one the first 3 × radius characters.
    static ReaderSearchSnippet make(std::string_view text, std::string_view query, std::int64_t radius);
    // The character positions [first, last) covered by the first match of the
    // folded query (white space skipped on both sides); none without one.
    static std::optional<std::pair<std::int64_t, std::int64_t>> matchRange(const std::vector<std::string>& characters,
                                                                           std::string_view query);
    friend bool operator==(const ReaderSearchSnippet&, const ReaderSearchSnippet&) = default;
};

struct ReaderSearchResultRow {
    std::int64_t hitIndex = 0;
    std::int64_t pageNumber = 1;
    std::string pageLabel;
    std::optional<std::string> printedPageLabel{};
    std::optional<std::string> chapterTitle{};
    ReaderSearchSnippet snippet{};
    bool isCurrent = false;

    // "12ページ", "12–13ページ · 印刷12".
    std::string pageText() const;
    friend bool operator==(const ReaderSearchResultRow&, const ReaderSearchResultRow&) = default;
};

struct ReaderSearchResultGroup {
    std::optional<std::string> chapterTitle{};
    std::vector<ReaderSearchResultRow> rows{};

    // Title (empty when none), "#", the first row's hit index (-1 without rows).
    std::string id() const;
    static std::vector<ReaderSearchResultGroup> build(const NativeSearchHits& hits,
                                                      std::int64_t currentIndex, ReaderSearchResultSource source,
                                                      std::string_view query,
                                                      const std::optional<BookStructureDocument>& structure,
                                                      const ReaderPageLabels& labels);
    friend bool operator==(const ReaderSearchResultGroup&, const ReaderSearchResultGroup&) = default;
};

// The title of the most deeply nested section holding `page`.
std::optional<std::string> innermostSectionTitle(const BookStructureDocument& structure, std::int64_t page);

} // namespace tomelet
