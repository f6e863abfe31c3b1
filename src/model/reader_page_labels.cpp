/*
 * Works out which printed label belongs to which page of a book, and turns what a reader types
 * into a page to open. headerFooterNumbers and sectionLabels gather the evidence, build merges it
 * into one map from page to label, and the lookups read that map without changing it. Labels are
 * matched through normalizedLabel on both sides, so "P.12" and "12" meet. An offset here is page
 * minus printed number: page 20 printed as 8 has offset 12.
 */
#include "model/reader_page_labels.h"

#include "model/book_structure_document.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>

namespace tomelet {

namespace {

// An optional "+" or "-" and ASCII digits only, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool plus = false;
    // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. The flag
    // then keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        plus = true;
    }
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "12a"; the error check refuses values beyond 64
    // bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Unicode white space other than line breaks.
bool isSpaceNotNewline(char32_t c) {
    switch (c) {
    case U' ': case U'\t': case U'\v': case U'\f': case 0x00A0: case 0x1680: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::u32string trimmedSpaces(std::u32string text) {
    std::size_t start = 0;
    while (start < text.size() && isSpaceNotNewline(text[start])) ++start;
    std::size_t end = text.size();
    while (end > start && isSpaceNotNewline(text[end - 1])) --end;
    return text.substr(start, end - start);
}

bool startsWith(const std::u32string& text, std::u32string_view prefix) {
    return text.size() >= prefix.size() && std::u32string_view(text).substr(0, prefix.size()) == prefix;
}

bool endsWith(const std::u32string& text, std::u32string_view suffix) {
    return text.size() >= suffix.size() && std::u32string_view(text).substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::string_view rawValue(ReaderPageNumberKind kind) {
    return kind == ReaderPageNumberKind::printed ? "printed" : "viewer";
}

// Inverse of rawValue. Unknown text gives nothing, so the caller chooses the fallback.
std::optional<ReaderPageNumberKind> readerPageNumberKindFromRawValue(std::string_view raw) {
    if (raw == "printed") return ReaderPageNumberKind::printed;
    if (raw == "viewer") return ReaderPageNumberKind::viewer;
    return std::nullopt;
}

std::string title(ReaderPageNumberKind kind) {
    return localized(kind == ReaderPageNumberKind::printed ? "印刷ページ" : "表示ページ");
}

// Each kind reads just the fields its text needs: pageCount, the pair of bounds, or the input.
std::string ReaderGoToPageError::message() const {
    switch (kind) {
    case Kind::outOfRange: return localizedFormat("表示ページは1〜%lldの範囲で入力してください。", {pageCount});
    case Kind::printedOutOfRange:
        return localizedFormat("印刷ページは%lld〜%lldの範囲で入力してください。", {lower, upper});
    case Kind::printedNotFound: return localizedFormat("印刷ページ「%@」はこの本にありません。", {input});
    case Kind::empty: return localized("ページ番号を入力してください。");
    case Kind::notANumber: return localized("表示ページは数字で入力してください。");
    }
    return {};
}

const ReaderPageLabels& ReaderPageLabels::empty() {
    // One shared instance that lives until the program ends, so the returned reference stays
    // valid.
    static const ReaderPageLabels none;
    return none;
}

std::optional<std::string> ReaderPageLabels::label(std::int64_t page) const {
    auto it = labels.find(page);
    if (it == labels.end()) return std::nullopt;
    return it->second;
}

// Also true when there are no labels at all. The comparison is on the exact text, so "05" on page
// 5 counts as different.
bool ReaderPageLabels::matchesPageNumbers() const {
    for (const auto& [page, text] : labels)
        if (text != std::to_string(page)) return false;
    return true;
}

std::optional<std::pair<std::int64_t, std::int64_t>> ReaderPageLabels::printedRange() const {
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    for (const auto& [page, text] : labels) {
        // Labels that aren't plain numbers, such as "xii", don't widen the range; if none is a
        // number, the result is empty.
        auto n = decimalInteger(normalizedLabel(text));
        if (!n) continue;
        if (!range) range = std::pair{*n, *n};
        range->first = std::min(range->first, *n);
        range->second = std::max(range->second, *n);
    }
    return range;
}

std::vector<std::int64_t> ReaderPageLabels::pagesMatching(std::string_view input) const {
    std::vector<std::int64_t> pages;
    const auto key = normalizedLabel(input);
    // A blank input must match nothing, even if some label also normalises to an empty text.
    if (key.empty()) return pages;
    for (const auto& [page, text] : labels)
        if (normalizedLabel(text) == key) pages.push_back(page);
    return pages;
}

std::variant<std::int64_t, ReaderGoToPageError> ReaderPageLabels::resolveGoToPage(std::string_view input,
                                                                                  ReaderPageNumberKind kind,
                                                                                  std::int64_t pageCount,
                                                                                  std::int64_t currentPage) const {
    const auto key = normalizedLabel(input);
    if (key.empty()) return ReaderGoToPageError::empty();
    if (kind == ReaderPageNumberKind::viewer) {
        // A count of zero or less is treated as one page, so the reported range is never "1 to 0".
        const auto count = std::max<std::int64_t>(pageCount, 1);
        auto n = decimalInteger(key);
        if (!n) return ReaderGoToPageError::notANumber();
        if (*n < 1 || *n > count) return ReaderGoToPageError::outOfRange(count);
        return *n;
    }
    const auto pages = pagesMatching(key);
    if (!pages.empty()) {
        // Several pages can carry the same label, so the nearest to the current page wins. Pages
        // come in ascending order and the comparison is strict, so a tie keeps the earlier one:
        // with matches on 4 and 10 and the current page 7, the result is 4.
        auto best = pages.front();
        // Distances as unsigned values: pages and the current page may be far apart.
        auto distance = [currentPage](std::int64_t page) {
            return page >= currentPage ? static_cast<std::uint64_t>(page) - static_cast<std::uint64_t>(currentPage)
                                       : static_cast<std::uint64_t>(currentPage) - static_cast<std::uint64_t>(page);
        };
        for (auto page : pages)
            if (distance(page) < distance(best)) best = page;
        return best;
    }
    // Reached when no label matched. With printed numbers 1 to 200, "250" gets the range error;
    // "xii", or a number missing inside the range, gets the not-found error.
    if (auto n = decimalInteger(key)) {
        if (auto range = printedRange(); range && (*n < range->first || *n > range->second))
            return ReaderGoToPageError::printedOutOfRange(range->first, range->second);
    }
    // Shows the text as the user typed it, less the outer blanks, and not the normalised key.
    return ReaderGoToPageError::printedNotFound(text::trimmed(input));
}

std::string ReaderPageLabels::normalizedLabel(std::string_view text) {
    // Compatibility folding comes first, so full-width letters and digits become ASCII, and
    // lower-casing lets the prefix tests handle one case. "P. 12 ページ" ends as "12". The result is
    // for comparison, not display: "preface" loses its first letter too, but on both sides of a
    // match.
    auto s = text::toUTF32(text::lowercased(text::trimmed(text::nfkc(text))));
    if (startsWith(s, U"p.") && s.size() > 2) {
        s.erase(0, 2);
    } else if (startsWith(s, U"p") && s.size() > 1) {
        s.erase(0, 1);
    }
    // The size tests keep a label that consists of the marker alone, which would otherwise become
    // empty.
    if (endsWith(s, U"ページ") && s.size() > 3) {
        s.erase(s.size() - 3);
    } else if (endsWith(s, U"頁") && s.size() > 1) {
        s.erase(s.size() - 1);
    }
    // Trimmed again because removing a prefix or suffix can expose inner blanks.
    return text::fromUTF32(trimmedSpaces(std::move(s)));
}

std::map<std::int64_t, std::string> ReaderPageLabels::headerFooterNumbers(const nlohmann::json& document) {
    std::map<std::int64_t, std::string> numbers;
    if (!document.is_object()) return numbers;
    auto texts = document.find("texts");
    if (texts == document.end() || !texts->is_array()) return numbers;
    // One element that isn't an object discards the evidence of the entire document, before
    // anything is collected.
    for (const auto& item : *texts)
        if (!item.is_object()) return numbers;
    std::set<std::int64_t> conflicting;
    for (const auto& item : *texts) {
        auto label = item.find("label");
        if (label == item.end() || !label->is_string()) continue;
        if (*label != "page_header" && *label != "page_footer") continue;
        auto text = item.find("text");
        if (text == item.end() || !text->is_string()) continue;
        auto number = normalizedPageNumber(text->get<std::string>());
        if (!number) continue;
        auto prov = item.find("prov");
        if (prov == item.end() || !prov->is_array() || prov->empty()) continue;
        bool allObjects = true;
        // Every provenance entry must be an object, although the page is taken from the first one
        // alone.
        for (const auto& p : *prov) allObjects = allObjects && p.is_object();
        if (!allObjects) continue;
        auto pageNo = prov->front().find("page_no");
        if (pageNo == prov->front().end() || !pageNo->is_number_integer()) continue;
        const auto page = pageNo->get<std::int64_t>();
        auto [it, inserted] = numbers.emplace(page, *number);
        // A page whose headers and footers disagree, such as "12" above and "13" below, is
        // unreliable. It is only marked here and erased after the loop; erasing it at once would
        // let a third item put a number back.
        if (!inserted && it->second != *number) conflicting.insert(page);
    }
    for (auto page : conflicting) numbers.erase(page);
    return numbers;
}

std::map<std::int64_t, std::string> ReaderPageLabels::sectionLabels(const BookStructureDocument* structure) {
    std::map<std::int64_t, std::string> result;
    if (!structure) return result;
    for (const auto& section : structure->sections) {
        // A start label overwrites whatever the page has, while an end label just fills a gap.
        // Where one section ends and the next starts on the same page, the start label therefore
        // wins in either order; between two starts, the later section wins.
        if (section.startPageLabel) result[section.startPage] = *section.startPageLabel;
        if (section.endPageLabel && !result.contains(section.endPage)) result[section.endPage] = *section.endPageLabel;
    }
    return result;
}

// Builds the labels in three steps: collect anchors (pages with a known printed number), drop the
// doubtful ones, then count onward from those kept.
ReaderPageLabels ReaderPageLabels::build(std::int64_t pageCount,
                                         const std::map<std::int64_t, std::string>& headerFooterNumbers,
                                         const std::map<std::int64_t, std::string>& sectionLabels,
                                         std::optional<std::int64_t> printedPageOffset) {
    const auto count = std::max<std::int64_t>(pageCount, 1);
    struct Anchor {
        std::int64_t number = 0;
        bool fromStructure = false;
    };
    std::map<std::int64_t, Anchor> anchors;
    std::map<std::int64_t, std::string> textLabels;
    for (const auto& [page, text] : sectionLabels) {
        if (page < 1 || page > count) continue;
        const auto key = normalizedLabel(text);
        if (key.empty()) continue;
        // A positive number becomes an anchor. Anything else, such as "xii" or "0", is shown on
        // its own page and isn't counted onward.
        if (auto n = decimalInteger(key); n && *n >= 1) {
            anchors[page] = {*n, true};
        } else {
            textLabels[page] = text::trimmed(text);
        }
    }
    std::map<std::int64_t, std::string> inRange;
    for (const auto& [page, text] : headerFooterNumbers) {
        if (page < 1 || page > count) continue;
        // Recorded before the anchor check, so pages that already have a section anchor still take
        // part in the offset vote.
        inRange.emplace(page, text);
        if (anchors.contains(page)) continue;
        if (auto n = decimalInteger(normalizedLabel(text)); n && *n >= 1) anchors[page] = {*n, false};
    }
    // An offset given by the caller overrides the vote; with neither, it stays empty.
    const auto offset = printedPageOffset ? printedPageOffset : dominantPageOffset(inRange);

    // Page − number of an anchor; numbers are at least 1 and pages within
    // the count, so this can't overflow.
    auto shift = [](std::int64_t page, const Anchor& a) { return page - a.number; };
    std::map<std::int64_t, Anchor> kept;
    for (const auto& [page, anchor] : anchors) {
        // Section anchors are always kept. A header or footer number needs support: the book's
        // offset, or another anchor within 12 pages with the same shift. Page 20 showing 8 has
        // shift 12, so page 25 showing 13 confirms it; a misread 3 on page 20 has shift 17 and is
        // dropped unless something else agrees.
        bool keep = anchor.fromStructure || (offset && shift(page, anchor) == *offset);
        for (auto it = anchors.lower_bound(page - 12); !keep && it != anchors.end() && it->first <= page + 12; ++it)
            keep = it->first != page && shift(it->first, it->second) == shift(page, anchor);
        if (keep) kept.emplace(page, anchor);
    }

    ReaderPageLabels result;
    for (std::int64_t page = 1; page <= count; ++page) {
        // A text label replaces the number on this page alone; the count runs on beneath it for
        // the pages after.
        if (auto text = textLabels.find(page); text != textLabels.end()) {
            result.labels[page] = text->second;
            continue;
        }
        std::optional<std::int64_t> value;
        // The entry before upper_bound is the last anchor at or before this page. If page 13 is
        // printed as 1, page 15 gets 1 + 2 = 3, until a later anchor restarts the count.
        if (auto next = kept.upper_bound(page); next != kept.begin()) {
            const auto& [at, anchor] = *std::prev(next);
            // A huge printed number can't carry forward past the 64-bit range.
            if (anchor.number <= INT64_MAX - (page - at)) value = anchor.number + (page - at);
        } else if (offset) {
            // Pages before the first anchor use the offset, guarded against overflow in the
            // subtraction.
            if (!((*offset < 0 && page > INT64_MAX + *offset) || (*offset > 0 && page < INT64_MIN + *offset)))
                value = page - *offset;
        }
        // With offset 12, page 13 becomes 1, while page 12 would be 0 and stays without a label.
        if (value && *value >= 1) result.labels[page] = std::to_string(*value);
    }
    return result;
}

std::optional<std::string> ReaderPageLabels::normalizedPageNumber(std::string_view text) {
    const auto normalized = text::trimmed(text::nfkc(text));
    // The limit is in bytes after folding, so full-width digits count as one each. At most four
    // digits also keeps the value within int.
    if (normalized.empty() || normalized.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : normalized) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1) return std::nullopt;
    // Written back from the number so that leading zeros vanish: "007" and "7" on one page don't
    // count as a conflict.
    return std::to_string(value);
}

std::optional<std::int64_t> ReaderPageLabels::dominantPageOffset(const std::map<std::int64_t, std::string>& labels) {
    std::map<std::int64_t, std::int64_t> votes;
    for (const auto& [page, label] : labels) {
        if (label.empty()) continue;
        auto number = decimalInteger(label);
        if (!number) continue;
        // Differences of absurd labels must not overflow.
        if ((*number < 0 && page > INT64_MAX + *number) || (*number > 0 && page < INT64_MIN + *number)) continue;
        // Pages numbered in one run share the same difference, so each run gathers votes under one
        // key.
        ++votes[page - *number];
    }
    if (votes.empty()) return std::nullopt;
    std::int64_t best = 0, bestVotes = 0;
    for (const auto& [offset, count] : votes) {
        if (count > bestVotes) {  // ascending keys: ties keep the smaller offset
            best = offset;
            bestVotes = count;
        }
    }
    const auto entries = std::max<std::int64_t>(1, static_cast<std::int64_t>(labels.size()));
    // The winner needs at least three votes and at least half of all entries, including those that
    // aren't numbers. Three votes among six entries pass; three among seven don't.
    if (bestVotes < 3 || bestVotes * 2 < entries) return std::nullopt;
    return best;
}

} // namespace tomelet
