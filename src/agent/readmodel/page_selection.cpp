/*
 * Turns the text of a page option into a set of pages and a selection back into text. parsePages
 * cuts the text at commas, readPiece checks each piece and yields one range, and
 * PageSet::fromRanges brings the ranges into the sorted, merged form that contains relies on. A
 * missing selection stands for every page, whereas an empty PageSet holds none, so the two must
 * not be interchanged.
 */
#include "agent/readmodel/page_selection.h"

#include "agent/readmodel/text_lines.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/text.h"

#include <algorithm>

namespace tomelet {

PageSet::PageSet(std::initializer_list<std::int64_t> pages) {
    std::vector<Range> ranges;
    for (auto page : pages) ranges.emplace_back(page, page);
    *this = fromRanges(std::move(ranges));
}

PageSet PageSet::fromRanges(std::vector<Range> ranges) {
    std::erase_if(ranges, [](const Range& r) { return r.second < r.first; });
    // Sorted by first page, a range can only touch the last one kept, so one pass suffices: 5-7,
    // 1-3 and 4-4 become 1-3, 4-4, 5-7 and merge into 1-7.
    std::sort(ranges.begin(), ranges.end());
    PageSet set;
    for (const auto& range : ranges) {
        // Merge overlapping and adjacent ranges (written so that it can't
        // overflow at the end of the integer range).
        if (!set.ranges_.empty() && (range.first <= set.ranges_.back().second ||
                                     range.first - 1 == set.ranges_.back().second)) {
            // The larger end wins because a range may lie inside the one before: 2-3 after 1-5
            // must leave 5.
            set.ranges_.back().second = std::max(set.ranges_.back().second, range.second);
        } else {
            set.ranges_.push_back(range);
        }
    }
    return set;
}

bool PageSet::contains(std::int64_t page) const {
    // Finds the first range that starts after the page; only the one before it can hold the page.
    // With 1-3 and 7-9, page 5 steps back to 1-3 and fails on its end.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), page,
                               [](std::int64_t p, const Range& r) { return p < r.first; });
    if (it == ranges_.begin()) return false;
    --it;
    return page <= it->second;
}

std::uint64_t PageSet::count() const {
    std::uint64_t total = 0;
    for (const auto& [first, last] : ranges_) {
        total += static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
    }
    return total;
}

std::vector<std::int64_t> PageSet::pages() const {
    std::vector<std::int64_t> out;
    for (const auto& [first, last] : ranges_) {
        // The end is tested before the increment, so a range ending at the largest integer neither
        // overflows nor loops forever.
        for (std::int64_t p = first;; ++p) {
            out.push_back(p);
            if (p == last) break;
        }
    }
    return out;
}

namespace TomeletDoclingProjection {

namespace {

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Keeps empty parts, so "1,,2" gives three. The parts are views into the text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

std::optional<PageSet::Range> readPiece(std::string_view piece) {
    // Every minus splits, so "3--1" has three parts and is refused below.
    const auto parts = split(textlines::trimBlanks(piece), '-');
    if (parts.size() == 1) {
        auto page = textlines::decimalInteger(parts[0]);
        if (!page || *page < 1) return std::nullopt;
        return PageSet::Range{*page, *page};
    }
    if (parts.size() == 2) {
        auto first = textlines::decimalInteger(parts[0]);
        auto last = textlines::decimalInteger(parts[1]);
        // The order test comes before the span test: "1-20001" spans 20000 and passes, "1-20002"
        // doesn't.
        if (!first || !last || *first < 1 || *last < *first) return std::nullopt;
        // Both are at least 1, so the difference can't overflow.
        if (*last - *first > kMaxPageRangeSpan) return std::nullopt;
        return PageSet::Range{*first, *last};
    }
    return std::nullopt;
}

} // namespace

PageSelection parsePages(const std::optional<std::string_view>& text) {
    if (!text) return std::nullopt;
    const std::string trimmed = text::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    // Only ASCII letters can lower-case to "all".
    if (asciiLower(trimmed) == "all") return std::nullopt;
    std::vector<PageSet::Range> ranges;
    for (auto piece : split(trimmed, ',')) {
        // Doubled, leading and trailing commas are tolerated; a piece made of blanks isn't empty
        // and still goes to readPiece.
        if (piece.empty()) continue;
        auto range = readPiece(piece);
        if (!range) throw TomeletAgentError::invalidPageRange(trimmed);
        ranges.push_back(*range);
    }
    // Reached by text made of commas alone, which must not pass for "all".
    if (ranges.empty()) throw TomeletAgentError::invalidPageRange(trimmed);
    PageSet set = PageSet::fromRanges(std::move(ranges));
    // Counted after merging, so pages named twice count once: "1-20001,5" passes, "1-20001,20002"
    // throws.
    if (set.count() > kMaxSelectedPages) throw TomeletAgentError::invalidPageRange(trimmed);
    return set;
}

std::string pageSelectionDescription(const PageSelection& selection) {
    if (!selection) return "all";
    std::string out;
    for (const auto& [first, last] : selection->ranges()) {
        for (std::int64_t p = first;; ++p) {
            if (!out.empty()) out += ',';
            out += std::to_string(p);
            if (p == last) break;
        }
    }
    return out;
}

} // namespace TomeletDoclingProjection

} // namespace tomelet
