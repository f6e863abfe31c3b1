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
#include <memory>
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

// The rows of one search's results list, each made the first time it is
// read and kept, in list order: a frequent word has tens of thousands of
// hits, of which the list shows a screenful, and making a row builds its hit
// (its texts and highlight boxes) and folds its snippet, which for every hit
// would cost far more than the search. Rows fall into groups as build()
// makes them (a new group where the section changes, one untitled group for
// meaning); a list of rows made beforehand keeps its own groups. Copies
// share the rows made. Main actor only, like the hits it reads.
class ReaderSearchResultList {
public:
    // How many rows a list makes at a time: about a screenful, the rest made
    // as it is scrolled towards them. The reader window opens 720 points
    // tall (ReaderWindowManager), which leaves its results list about 590
    // points under the toolbar and the panel's head; the shortest row, a
    // snippet of one line, is 41 points at the default font (measured under
    // Xvfb with the application's fonts), so 15 fill it and 22 reach the
    // half viewport below it that the panel makes before its first scroll
    // (a frequent word's snippets mostly take two lines, 59 points). A
    // taller panel makes more until it is full.
    static constexpr std::size_t kRowsAtATime = 24;

    struct Entry {
        ReaderSearchResultRow row;  // never marked current: the list's reader knows which one is
        bool beginsGroup = false;
        std::optional<std::string> groupTitle;  // the title of the group it begins
    };

    ReaderSearchResultList() = default;
    // Rows made already, in their groups, as they are.
    explicit ReaderSearchResultList(std::vector<ReaderSearchResultGroup> groups);
    // The rows of `hits`, made when read.
    ReaderSearchResultList(NativeSearchHits hits, ReaderSearchResultSource source, std::string query,
                           std::optional<BookStructureDocument> structure, ReaderPageLabels labels);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Row i with where it stands among the groups, made now with those
    // before it when it wasn't; throws std::out_of_range past the end.
    const Entry& at(std::size_t i) const;
    // How many rows are made so far (always the first ones).
    std::size_t madeCount() const;
    // Whether both are copies of one list.
    bool shares(const ReaderSearchResultList& other) const { return state_ == other.state_; }
    // Every row, in its groups, the one of `currentIndex` marked current.
    std::vector<ReaderSearchResultGroup> groups(std::int64_t currentIndex) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The title of the most deeply nested section holding `page`.
std::optional<std::string> innermostSectionTitle(const BookStructureDocument& structure, std::int64_t page);

} // namespace tomelet
