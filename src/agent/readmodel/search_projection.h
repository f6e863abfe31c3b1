// The two searches of the agent read model over one parsed DoclingDocument,
// without an index: every call scores every candidate afresh.
#pragma once

#include "agent/readmodel/agent_search_hit.h"
#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/page_selection.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::TomeletDoclingProjection {

inline constexpr std::size_t kSearchHitTextCharacters = 2000;
inline constexpr std::size_t kSectionExcerptCharacters = 1000;
inline constexpr std::size_t kSectionExcerptCount = 5;
inline constexpr std::int64_t kMaxSearchLimit = 100;

// Passages and figures matching the query, best first. Candidates: the
// semantic chunks (or, when there are none, the body texts) unless `kind` is
// "figure", and the figures unless it is "text"; those off the selected
// pages are dropped before scoring. Sorted by score, then page, stably
// (text before figures); at most `limit` clamped to 1…100. Each hit's deep
// link carries the query percent-encoded in "?select=". Never fails.
std::vector<TomeletAgentSearchHit> search(std::string_view bookId, std::string_view title,
                                          const nlohmann::json& document, std::string_view query,
                                          const PageSelection& pages, std::string_view kind, std::int64_t limit);
// The same from the book's projection, scoring the search keys it holds
// when they were folded under this process's case rules.
std::vector<TomeletAgentSearchHit> search(std::string_view bookId, std::string_view title, const BookProjection& book,
                                          std::string_view query, const PageSelection& pages, std::string_view kind,
                                          std::int64_t limit);

// Each section (in section order) with the semantic chunks that carry its id
// and match the query: their count, their distinct pages ascending, and the
// first five texts cut to 1,000 characters. Sections without a match are
// left out. Never fails.
// One text a search scores: a chunk's or body text's, or a figure's
// searchable text, with its search key when folded beforehand (under this
// process's case rules). The views point into what holds the book.
struct SearchCandidate {
    bool isFigure = false;
    std::int64_t page = 0;
    std::string_view text;
    std::optional<std::string_view> key;
    const std::string* figureId = nullptr;  // figures only
};
// The search over candidates in the order above (texts, then figures).
std::vector<TomeletAgentSearchHit> searchCandidates(std::string_view bookId, std::string_view title,
                                                    const std::vector<SearchCandidate>& candidates,
                                                    std::string_view query, const PageSelection& pages,
                                                    std::int64_t limit);

std::vector<TomeletAgentSectionMatch> sectionMatches(const nlohmann::json& document, std::string_view query);
std::vector<TomeletAgentSectionMatch> sectionMatches(const BookProjection& book, std::string_view query);
// One semantic chunk the section matches read: views into what holds the
// book, its key when folded beforehand (under this process's case rules).
struct SectionChunk {
    std::optional<std::string_view> sectionId;
    std::string_view text;
    std::optional<std::string_view> key;
    std::vector<std::int64_t> pages;
};
// The section matches of `sections` over the book's chunks, in order.
std::vector<TomeletAgentSectionMatch> sectionMatches(const std::vector<TomeletAgentSection>& sections,
                                                     const std::vector<SectionChunk>& chunks, std::string_view query);

} // namespace tomelet::TomeletDoclingProjection
