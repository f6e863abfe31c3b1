#include "reader/native_search_hit.h"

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
    return a.pageRangeText() < b.pageRangeText();
}

} // namespace tomelet
