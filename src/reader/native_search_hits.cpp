/*
 * Keeps a search's hits as page spans plus a slot per hit, and turns a slot into a full hit when
 * something reads it. Reads go through at(), which fills the slot from the builder; page questions
 * go through indexPages(), which sorts the spans by page once. All of it lives in one State that
 * copies share, so a hit or index made through one copy serves the others. An empty list has no
 * State, so methods check for that before touching it.
 */
#include "reader/native_search_hits.h"

#include <algorithm>
#include <stdexcept>

namespace tomelet {

namespace {

// A hit spanning more pages than this (a match over pages that hold none of
// its characters in between) is looked at for every page rather than listed
// under each.
constexpr std::int64_t kListedSpan = 64;

} // namespace

NativeSearchHits::PageSpan NativeSearchHits::pagesOf(const NativeSearchHit& hit) {
    if (hit.fragments.empty()) return {1, 1};
    PageSpan span{hit.fragments.front().pageNumber, hit.fragments.front().pageNumber};
    for (const auto& f : hit.fragments) {
        span.first = std::min(span.first, f.pageNumber);
        span.last = std::max(span.last, f.pageNumber);
    }
    return span;
}

// The spans are taken before each hit is moved from. With each slot filled here, at() never
// reaches the builder, which stays unset.
NativeSearchHits::NativeSearchHits(std::vector<NativeSearchHit> hits) {
    if (hits.empty()) return;
    state_ = std::make_shared<State>();
    state_->spans.reserve(hits.size());
    state_->built.reserve(hits.size());
    for (auto& hit : hits) {
        state_->spans.push_back(pagesOf(hit));
        state_->built.push_back(std::make_unique<NativeSearchHit>(std::move(hit)));
    }
}

NativeSearchHits::NativeSearchHits(std::vector<PageSpan> spans, Builder build) {
    if (spans.empty()) return;
    state_ = std::make_shared<State>();
    state_->spans = std::move(spans);
    state_->build = std::move(build);
    state_->built.resize(state_->spans.size());
}

// The list is const, yet the slot is written through the shared state. Each hit sits behind its
// own pointer and the slots are never resized after construction, so returned references hold
// while any copy of the list lives. If the builder throws, the slot stays empty and the next call
// tries again.
const NativeSearchHit& NativeSearchHits::at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("NativeSearchHits::at");
    auto& slot = state_->built[i];
    if (!slot) slot = std::make_unique<NativeSearchHit>(state_->build(i));
    return *slot;
}

std::size_t NativeSearchHits::builtCount() const {
    if (!state_) return 0;
    return static_cast<std::size_t>(
        std::count_if(state_->built.begin(), state_->built.end(), [](const auto& slot) { return slot != nullptr; }));
}

void NativeSearchHits::indexPages() const {
    auto& s = *state_;
    if (s.pagesIndexed) return;
    s.pagesIndexed = true;
    // (page, hit) for every page of every listed span, ordered by page and
    // within a page by hit.
    std::vector<std::pair<std::int64_t, std::uint32_t>> listed;
    listed.reserve(s.spans.size());
    for (std::size_t i = 0; i < s.spans.size(); ++i) {
        const auto& span = s.spans[i];
        // Pages 1 to 65 differ by 64 and are still listed; 1 to 66 make the hit wide.
        if (span.last - span.first > kListedSpan) {
            s.wideHits.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        for (auto page = span.first; page <= span.last; ++page) listed.emplace_back(page, static_cast<std::uint32_t>(i));
    }
    const auto byPage = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Pairs were added in hit order, so a stable sort by page alone keeps hits ascending within a
    // page.
    if (!std::is_sorted(listed.begin(), listed.end(), byPage)) std::stable_sort(listed.begin(), listed.end(), byPage);
    s.listedPages.reserve(listed.size());
    s.listedHits.reserve(listed.size());
    for (const auto& [page, hit] : listed) {
        s.listedPages.push_back(page);
        s.listedHits.push_back(hit);
        if (s.pagesWithHits.empty() || s.pagesWithHits.back() != page) s.pagesWithHits.push_back(page);
    }
    // A wide span's pages are its fragments' (built to know them; such a
    // hit is rare).
    for (const auto hit : s.wideHits) {
        for (const auto& f : at(hit).fragments) s.pagesWithHits.push_back(f.pageNumber);
    }
    // Fragment pages of wide hits were appended after the sorted ones and may repeat them, so
    // order and uniqueness are restored here.
    if (!s.wideHits.empty()) {
        std::sort(s.pagesWithHits.begin(), s.pagesWithHits.end());
        s.pagesWithHits.erase(std::unique(s.pagesWithHits.begin(), s.pagesWithHits.end()), s.pagesWithHits.end());
    }
}

std::vector<std::size_t> NativeSearchHits::hitsOnPage(std::int64_t page) const {
    std::vector<std::size_t> out;
    if (empty()) return out;
    indexPages();
    const auto& s = *state_;
    // listedPages and listedHits run in parallel, so a position found in the first picks the hit
    // in the second.
    const auto [from, to] = std::equal_range(s.listedPages.begin(), s.listedPages.end(), page);
    std::vector<std::size_t> candidates;
    for (auto it = from; it != to; ++it) candidates.push_back(s.listedHits[static_cast<std::size_t>(it - s.listedPages.begin())]);
    for (const auto hit : s.wideHits) {
        if (s.spans[hit].first <= page && page <= s.spans[hit].last) candidates.push_back(hit);
    }
    // Wide hits were appended last; sorting brings the candidates back to list order.
    if (!s.wideHits.empty()) std::sort(candidates.begin(), candidates.end());
    // A span may skip pages: only hits with a fragment there count.
    for (const auto i : candidates) {
        // A hit with fragments on pages 3 and 5 has the span 3 to 5 and is a candidate for page 4,
        // but is dropped here.
        const auto& fragments = at(i).fragments;
        if (std::any_of(fragments.begin(), fragments.end(),
                        [page](const NativeSearchPageFragment& f) { return f.pageNumber == page; }))
            out.push_back(i);
    }
    return out;
}

std::span<const std::int64_t> NativeSearchHits::pagesWithHits() const {
    if (empty()) return {};
    indexPages();
    return state_->pagesWithHits;
}

} // namespace tomelet
