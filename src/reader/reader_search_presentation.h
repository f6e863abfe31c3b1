// What the reader window says about an in-book search and its inspector:
// the hits bar's count and current-hit line, when the search button may
// run, the status line under the search field, which panel the results
// toggle leaves open, and whether the inspector is shown at all.
#pragma once

#include "model/reader_page.h"
#include "reader/native_search_hit.h"
#include "reader/reader_inspector_panel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

class NativeReaderStore;

// 「光」・文字・すべて: 3 / 12件 (`currentIndex` is 0-based).
std::string readerSearchResultCountText(std::string_view query, ReaderSearchResultSource source, SearchScope scope,
                                        std::int64_t currentIndex, std::int64_t hitCount);
// "12–13ページ · …": the hit's pages, then its preview.
std::string readerSearchHitLine(const NativeSearchHit& hit);
// The search button runs only for a query with more than white space, on a loaded book.
bool readerSearchCanRun(std::string_view query, bool hasDocument);
// The query the results describe: the last search's, else the one typed.
std::string readerSearchShownQuery(const NativeReaderStore& store);

struct ReaderSearchStatusLine {
    ReaderSearchMode mode = ReaderSearchMode::exact;
    // None while no search has run.
    std::optional<ReaderSearchResultSource> source;
    // The book's index is loaded and holds no semantic entries.
    bool semanticIndexMissing = false;
    // The query of a search that found nothing.
    std::optional<std::string> notFoundQuery;

    static ReaderSearchStatusLine make(const NativeReaderStore& store);
    // The orange note replaces the mode's explanation.
    bool showsSemanticUnavailable() const;
    // "文字：…" — the mode's label and what it does.
    std::string explanationText() const;
    friend bool operator==(const ReaderSearchStatusLine&, const ReaderSearchStatusLine&) = default;
};

// The inspector is shown for every panel but the search results, which need hits.
bool readerInspectorPresented(std::optional<ReaderInspectorPanel> panel, bool hasHits);
// The results toggle: open results close, anything else gives way to them.
std::optional<ReaderInspectorPanel> readerToggledSearchResultsPanel(std::optional<ReaderInspectorPanel> panel);

} // namespace tomelet
