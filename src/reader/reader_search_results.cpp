#include "reader/reader_search_results.h"

#include "platform/core/text.h"

namespace tomelet {

std::optional<ReaderSearchRequest> ReaderSearchRequest::make(std::string_view query, ReaderSearchMode mode,
                                                             SearchScope scope) {
    auto trimmed = text::trimmed(query);
    if (trimmed.empty()) return std::nullopt;
    return ReaderSearchRequest{std::move(trimmed), mode, scope};
}

ReaderSearchSnippet ReaderSearchSnippet::make(std::string_view text, std::string_view, std::int64_t) {
    return {std::string(text), {}, {}};
}

std::optional<std::pair<std::int64_t, std::int64_t>> ReaderSearchSnippet::matchRange(const std::vector<std::string>&,
                                                                                      std::string_view) {
    return std::nullopt;
}

std::string ReaderSearchResultRow::pageText() const { return pageLabel; }

std::string ReaderSearchResultGroup::id() const {
    return chapterTitle.value_or("") + "#" + (rows.empty() ? std::string("-1") : std::to_string(rows.front().hitIndex));
}

std::vector<ReaderSearchResultGroup> ReaderSearchResultGroup::build(const std::vector<NativeSearchHit>&, std::int64_t,
                                                                    ReaderSearchResultSource, std::string_view,
                                                                    const std::optional<BookStructureDocument>&,
                                                                    const ReaderPageLabels&) {
    return {};
}

std::optional<std::string> innermostSectionTitle(const BookStructureDocument&, std::int64_t) { return std::nullopt; }

std::string explanation(ReaderSearchMode) { return {}; }

} // namespace tomelet
