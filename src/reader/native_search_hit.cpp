/*
 * Turns a search hit's page fragments into a page range and preview text, and orders hits by
 * score, if asked, then by first page and range text. The page methods read only the first and
 * last fragment, so fragments must be in page order. A hit without fragments counts as page 1.
 */
#include "reader/native_search_hit.h"

#include <algorithm>

namespace tomelet {

std::int64_t NativeSearchHit::firstPage() const {
    return fragments.empty() ? 1 : fragments.front().pageNumber;
}

std::string NativeSearchHit::pageRangeText() const {
    if (fragments.empty()) return "1";
    const auto first = fragments.front().pageNumber;
    const auto last = fragments.back().pageNumber;
    if (first == last) return std::to_string(first);
    return std::to_string(first) + "\u2013" + std::to_string(last);
}

// One fragment gives its bare line; several are labelled, as in "p.3 foo / p.4 bar".
std::string NativeSearchHit::previewText() const {
    if (fragments.empty()) return {};
    if (fragments.size() == 1) return fragments.front().lineText;
    std::string out;
    for (const auto& fragment : fragments) {
        if (!out.empty()) out += " / ";
        out += "p." + std::to_string(fragment.pageNumber) + " " + fragment.lineText;
    }
    return out;
}

bool NativeSearchHit::sortsBefore(const NativeSearchHit& a, const NativeSearchHit& b, bool rankByScore) {
    if (rankByScore && a.score != b.score) return a.score > b.score;
    if (a.firstPage() != b.firstPage()) return a.firstPage() < b.firstPage();
    // Ranges compare as text, so "3–10" precedes "3–4".
    return a.pageRangeText() < b.pageRangeText();
}

// Follows the same order as sortsBefore, so change both together. Keys are built once per hit to
// avoid making range strings in every comparison.
void NativeSearchHit::sort(std::vector<NativeSearchHit>& hits, bool rankByScore) {
    struct Key {
        double score;
        std::int64_t firstPage;
        std::string range;
        std::size_t position;
    };
    std::vector<Key> keys;
    keys.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        keys.push_back({hits[i].score, hits[i].firstPage(), hits[i].pageRangeText(), i});
    const auto before = [rankByScore](const Key& a, const Key& b) {
        if (rankByScore && a.score != b.score) return a.score > b.score;
        if (a.firstPage != b.firstPage) return a.firstPage < b.firstPage;
        return a.range < b.range;
    };
    if (std::is_sorted(keys.begin(), keys.end(), before)) return;
    // Stable sorting keeps equal hits in their incoming order; position then tells which hit to
    // move.
    std::stable_sort(keys.begin(), keys.end(), before);
    std::vector<NativeSearchHit> sorted;
    sorted.reserve(hits.size());
    for (const auto& key : keys) sorted.push_back(std::move(hits[key.position]));
    hits = std::move(sorted);
}

} // namespace tomelet
