/*
 * Ranks a book's texts and figures against a query, and tells which sections hold matching chunks.
 * The overloads that take JSON project the document and pass it to those taking a BookProjection,
 * which lay out light views of the book and hand them to the overloads that score. Each scoring
 * call folds the query once in its own RelevanceScorer and returns empty when that query can't
 * match. Keys folded beforehand spare folding each text again. The views own nothing, so the book
 * and the figure texts must outlive the scoring.
 */
#include "agent/readmodel/search_projection.h"

#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/relevance.h"
#include "agent/readmodel/section_projection.h"
#include "model/deep_link.h"
#include "platform/core/text.h"
#include "platform/http/url.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

namespace tomelet::TomeletDoclingProjection {

namespace {

// The keys folded beforehand, when they were folded under the case rules of
// this process.
const SearchKeys* usableKeys(const BookProjection& book) {
    // Query and text must be folded alike to compare: Turkic rules fold "I" to a dotless i, which
    // a key folded by the default rules holds as "i". Null makes the callers leave the key out,
    // and the scorer then folds the text itself.
    return book.keys && book.keys->turkicCaseRules == usesTurkicCaseRules() ? &*book.keys : nullptr;
}

// The candidates point into the book and into `figureTexts`.
std::vector<SearchCandidate> candidates(const BookProjection& book, std::string_view kind,
                                        std::vector<std::string>& figureTexts) {
    const SearchKeys* keys = usableKeys(book);
    std::vector<SearchCandidate> out;
    // A kind other than "figure" and "text" passes both tests and gives the texts first, then the
    // figures; that order later settles ties.
    if (kind != "figure") {
        // The entries of keys->texts are read by the index of whichever list is taken here, so
        // they must run parallel to it.
        if (book.searchesChunks()) {
            out.reserve(book.chunks.size());
            for (std::size_t i = 0; i < book.chunks.size(); ++i) {
                const auto& chunk = book.chunks[i];
                // A chunk counts under the front of its page list, which must not be empty: one on
                // pages 4 and 5 is passed over when only page 5 is selected.
                out.push_back({false, chunk.pages.front(), chunk.text,
                               keys ? std::optional<std::string_view>(keys->texts[i]) : std::nullopt, nullptr});
            }
        } else {
            out.reserve(book.bodyTexts.size());
            for (std::size_t i = 0; i < book.bodyTexts.size(); ++i) {
                const auto& item = book.bodyTexts[i];
                out.push_back({false, item.page, item.text,
                               keys ? std::optional<std::string_view>(keys->texts[i]) : std::nullopt, nullptr});
            }
        }
    }
    if (kind != "text") {
        // Reserving keeps the strings in place while the loop adds more. A reallocation would move
        // them and leave earlier candidates with views of freed storage.
        figureTexts.reserve(book.figures.size());
        for (std::size_t i = 0; i < book.figures.size(); ++i) {
            const auto& figure = book.figures[i];
            figureTexts.push_back(figure.searchableText());
            out.push_back({true, figure.pageNumber, figureTexts.back(),
                           keys ? std::optional<std::string_view>(keys->figures[i]) : std::nullopt, &figure.id});
        }
    }
    return out;
}

} // namespace

std::vector<TomeletAgentSearchHit> search(std::string_view bookId, std::string_view title,
                                          const nlohmann::json& document, std::string_view query,
                                          const PageSelection& pages, std::string_view kind, std::int64_t limit) {
    // The temporary projection lives until the whole return expression is done, so the views into
    // it hold during scoring.
    return search(bookId, title, projectBook(document), query, pages, kind, limit);
}

std::vector<TomeletAgentSearchHit> search(std::string_view bookId, std::string_view title, const BookProjection& book,
                                          std::string_view query, const PageSelection& pages, std::string_view kind,
                                          std::int64_t limit) {
    // Owned by this frame because the candidates view these strings until searchCandidates
    // returns.
    std::vector<std::string> figureTexts;
    return searchCandidates(bookId, title, candidates(book, kind, figureTexts), query, pages, limit);
}

std::vector<TomeletAgentSearchHit> searchCandidates(std::string_view bookId, std::string_view title,
                                                    const std::vector<SearchCandidate>& candidates,
                                                    std::string_view query, const PageSelection& pages,
                                                    std::int64_t limit) {
    std::vector<TomeletAgentSearchHit> hits;
    const RelevanceScorer scorer(query);
    // A query of nothing but white space or nonspacing marks folds to an empty key and ends here.
    if (!scorer.canMatch()) return hits;
    struct Scored {
        const SearchCandidate* candidate;
        double score;
    };
    std::vector<Scored> scored;
    for (const auto& candidate : candidates) {
        if (!isSelected(pages, candidate.page)) continue;
        const double score = candidate.key ? scorer.scoreKey(*candidate.key) : scorer.score(candidate.text);
        // One shared bigram is enough: "abcd" against "xbcx" shares "bc", one of three, and scores
        // 20/3. A text that shares nothing scores 0 and is dropped.
        if (score > 0) scored.push_back({&candidate, score});
    }
    // The best first, by score, then page, then the candidates' order (the
    // order of a stable sort); only as many as are kept are put in order.
    const auto kept = std::min(scored.size(), static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kMaxSearchLimit)));
    // A limit of 0 or less still keeps one hit, and the size of the list bounds the count, so
    // three scored candidates under a limit of 10 keep three and the middle iterator stays in
    // range.
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(),
                      [](const Scored& a, const Scored& b) {
                          if (a.score != b.score) return a.score > b.score;
                          if (a.candidate->page != b.candidate->page) return a.candidate->page < b.candidate->page;
                          // All candidates sit in one vector, so comparing their addresses
                          // compares their positions. Without this, equal entries could come out
                          // in any order, as partial_sort isn't stable.
                          return a.candidate < b.candidate;
                      });
    // Entries past the kept ones are in no particular order.
    scored.resize(kept);
    // Any character may stand in the query; encoded, "&", "=", "+" and "?"
    // can't end or alter the select value. Ill-formed bytes go in as the
    // search read them, U+FFFD, never as a percent-encoded stray byte the
    // link's reader would have to guess at.
    const std::string select = "?select=" + http::percentEncodeQueryValue(text::sanitizeUTF8(query));
    hits.reserve(scored.size());
    for (const auto& [candidate, score] : scored) {
        TomeletAgentSearchHit hit;
        hit.bookId = std::string(bookId);
        hit.title = std::string(title);
        hit.kind = candidate->isFigure ? "figure" : "text";
        hit.pageNumber = candidate->page;
        hit.score = score;
        // Cut by whole graphemes, so an accented letter or a joined emoji isn't split at the end.
        hit.text = text::graphemePrefix(candidate->text, kSearchHitTextCharacters);
        if (candidate->figureId) hit.figureId = *candidate->figureId;
        hit.deepLink = bookPageDeepLink(bookId, candidate->page) + select;
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::vector<TomeletAgentSectionMatch> sectionMatches(const nlohmann::json& document, std::string_view query) {
    return sectionMatches(projectBook(document), query);
}

std::vector<TomeletAgentSectionMatch> sectionMatches(const BookProjection& book, std::string_view query) {
    // The keys, when folded beforehand, are the chunks' (there are chunks).
    const SearchKeys* keys = usableKeys(book);
    std::vector<SectionChunk> chunks;
    chunks.reserve(book.chunks.size());
    for (std::size_t i = 0; i < book.chunks.size(); ++i) {
        const auto& chunk = book.chunks[i];
        chunks.push_back({chunk.sectionId ? std::optional<std::string_view>(*chunk.sectionId) : std::nullopt, chunk.text,
                          keys ? std::optional<std::string_view>(keys->texts[i]) : std::nullopt, chunk.pages});
    }
    return sectionMatches(book.sections, chunks, query);
}

std::vector<TomeletAgentSectionMatch> sectionMatches(const std::vector<TomeletAgentSection>& sections,
                                                     const std::vector<SectionChunk>& chunks, std::string_view query) {
    std::vector<TomeletAgentSectionMatch> out;
    const RelevanceScorer scorer(query);
    if (!scorer.canMatch()) return out;
    // Keyed by views of the chunks' section ids. Indexes are added in ascending order, so each
    // section meets its chunks in the order given; chunks without a section are left out.
    std::unordered_map<std::string_view, std::vector<std::size_t>> chunksBySection;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].sectionId) chunksBySection[*chunks[i].sectionId].push_back(i);
    }
    // Each chunk is scored at most once, however many sections share its id.
    std::vector<std::optional<bool>> matches(chunks.size());
    // Results keep the order of the sections and aren't ranked by score.
    for (const auto& section : sections) {
        auto owned = chunksBySection.find(section.id);
        if (owned == chunksBySection.end()) continue;
        TomeletAgentSectionMatch match;
        std::set<std::int64_t> pages;
        for (std::size_t i : owned->second) {
            const auto& chunk = chunks[i];
            // An empty optional means not tested yet, false means tested without a match. Only
            // whether the score is above zero matters here, which matchesKey can mostly tell
            // without working it out.
            if (!matches[i]) matches[i] = chunk.key ? scorer.matchesKey(*chunk.key) : scorer.score(chunk.text) > 0;
            if (!*matches[i]) continue;
            ++match.matchingChunkCount;
            // The set merges and sorts: chunks on pages 5, 6 and 4, 5 give 4, 5, 6.
            pages.insert(chunk.pages.begin(), chunk.pages.end());
            // Only the excerpts stop at the limit; the count and the pages still take in later
            // matches.
            if (match.excerpts.size() < kSectionExcerptCount) {
                match.excerpts.push_back(text::graphemePrefix(chunk.text, kSectionExcerptCharacters));
            }
        }
        if (match.matchingChunkCount == 0) continue;
        match.section = section;
        match.matchingPages.assign(pages.begin(), pages.end());
        out.push_back(std::move(match));
    }
    return out;
}

} // namespace tomelet::TomeletDoclingProjection
