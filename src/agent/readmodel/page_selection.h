// Page selections of the agent read model: the set of pages a command reads,
// parsed from the grammar of `--pages` and `--chapters` (comma-separated
// pages and ranges, "all" for every page).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tomelet {

// A set of page numbers, kept as sorted disjoint ranges so that a long list
// of wide ranges stays small.
class PageSet {
public:
    using Range = std::pair<std::int64_t, std::int64_t>;  // first and last page, inclusive

    PageSet() = default;
    PageSet(std::initializer_list<std::int64_t> pages);
    // Ranges in any order, overlapping or not; a range whose last page is
    // below its first is ignored.
    static PageSet fromRanges(std::vector<Range> ranges);

    bool contains(std::int64_t page) const;
    bool empty() const { return ranges_.empty(); }
    std::uint64_t count() const;
    const std::vector<Range>& ranges() const { return ranges_; }
    // Every page, ascending.
    std::vector<std::int64_t> pages() const;

    friend bool operator==(const PageSet&, const PageSet&) = default;

private:
    std::vector<Range> ranges_;  // sorted, disjoint and not adjacent
};

// The pages a reader asked for; absent means every page.
using PageSelection = std::optional<PageSet>;

inline bool isSelected(const PageSelection& selection, std::int64_t page) {
    return !selection || selection->contains(page);
}

namespace TomeletDoclingProjection {

// The longest range one piece of a page selection may span (last - first).
inline constexpr std::int64_t kMaxPageRangeSpan = 20000;
// The most pages a whole selection may name, as many as one widest range:
// every selected page is listed in the page headers, so a long list of wide
// ranges would otherwise make output of any size.
inline constexpr std::uint64_t kMaxSelectedPages = kMaxPageRangeSpan + 1;

// Reads a page selection. Absent, empty or blank text and "all" (any case,
// blanks around it) select every page; otherwise comma-separated pieces,
// each a page or "first-last" (decimal, optional sign, at least 1, span at
// most kMaxPageRangeSpan), blanks allowed around a piece but not inside,
// together naming at most kMaxSelectedPages pages. Anything else throws TomeletAgentError::invalidPageRange with the input
// trimmed of white space. Pages are not checked against a document.
PageSelection parsePages(const std::optional<std::string_view>& text);

// "all" without a selection; otherwise every selected page in ascending
// decimal, joined by "," (no ranges).
std::string pageSelectionDescription(const PageSelection& selection);

} // namespace TomeletDoclingProjection

} // namespace tomelet
