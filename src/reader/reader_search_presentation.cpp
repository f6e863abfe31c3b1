/*
 * Turns the reader store's search state into display text and yes-or-no answers, keeping no state
 * of its own and changing nothing in the store. ReaderSearchStatusLine::make copies what it needs
 * out of the store, and the struct's other methods read only that copy. A status line must
 * therefore be made again once the store's search changes.
 */
#include "reader/reader_search_presentation.h"

#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "reader/native_reader_store.h"

namespace tomelet {

std::string readerSearchResultCountText(std::string_view query, ReaderSearchResultSource source, SearchScope scope,
                                        std::int64_t currentIndex, std::int64_t hitCount) {
    return localizedFormat("「%@」・%@・%@: %lld / %lld件",
                           {std::string(query), label(source), label(scope), currentIndex + 1, hitCount});
}

std::string readerSearchHitLine(const NativeSearchHit& hit) {
    return localizedFormat("%@ページ · %@", {hit.pageRangeText(), hit.previewText()});
}

bool readerSearchCanRun(std::string_view query, bool hasDocument) { return hasDocument && !text::isBlank(query); }

std::string readerSearchShownQuery(const NativeReaderStore& store) {
    // The typed text may have been edited since the search ran, so it counts only while there is
    // no last request.
    if (const auto& request = store.lastSearchRequest()) return request->query;
    return store.query.get();
}

ReaderSearchStatusLine ReaderSearchStatusLine::make(const NativeReaderStore& store) {
    ReaderSearchStatusLine line;
    line.mode = store.searchMode.get();
    const auto& request = store.lastSearchRequest();
    if (request) line.source = store.searchResultSource.get();
    const auto& index = store.doclingSearchIndex();
    // An index that isn't loaded leaves this false: nothing is known about its entries yet.
    line.semanticIndexMissing = index && index->semanticEntries().empty();
    // Empty hits alone prove nothing, as they are also empty before the first search.
    if (request && store.hits.get().empty()) line.notFoundQuery = request->query;
    return line;
}

bool ReaderSearchStatusLine::showsSemanticUnavailable() const {
    // The first case holds whatever mode is selected now; the second shows the note before a
    // search has run.
    return source == ReaderSearchResultSource::textBecauseSemanticUnavailable ||
           (mode == ReaderSearchMode::semantic && semanticIndexMissing);
}

std::string ReaderSearchStatusLine::explanationText() const {
    return localizedFormat("%@：%@", {label(mode), explanation(mode)});
}

bool readerInspectorPresented(std::optional<ReaderInspectorPanel> panel, bool hasHits) {
    if (!panel) return false;
    return *panel != ReaderInspectorPanel::searchResults || hasHits;
}

std::optional<ReaderInspectorPanel> readerToggledSearchResultsPanel(std::optional<ReaderInspectorPanel> panel) {
    // An empty optional compares unequal to the panel, so a closed inspector opens on the results.
    if (panel == ReaderInspectorPanel::searchResults) return std::nullopt;
    return ReaderInspectorPanel::searchResults;
}

} // namespace tomelet
