// The printed page numbers of a scanned book: how a running head or footer
// is read as a page number, which offset between PDF pages and printed
// numbers most pages agree on (pure text rules the structure analysis uses
// too), the label printed on each page of an open book, and how typed
// input names a page.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tomelet {

struct BookStructureDocument;

// Which numbering the user types in.
enum class ReaderPageNumberKind { printed, viewer };
std::string_view rawValue(ReaderPageNumberKind kind);
std::optional<ReaderPageNumberKind> readerPageNumberKindFromRawValue(std::string_view raw);
// "印刷ページ", "表示ページ".
std::string title(ReaderPageNumberKind kind);

// Why typed input names no page.
struct ReaderGoToPageError {
    enum class Kind { outOfRange, printedOutOfRange, printedNotFound, empty, notANumber };

    Kind kind = Kind::empty;
    std::int64_t pageCount = 0;            // outOfRange
    std::int64_t lower = 0, upper = 0;     // printedOutOfRange
    std::string input;                     // printedNotFound

    static ReaderGoToPageError outOfRange(std::int64_t pageCount) { return {Kind::outOfRange, pageCount, 0, 0, {}}; }
    static ReaderGoToPageError printedOutOfRange(std::int64_t lower, std::int64_t upper) {
        return {Kind::printedOutOfRange, 0, lower, upper, {}};
    }
    static ReaderGoToPageError printedNotFound(std::string input) { return {Kind::printedNotFound, 0, 0, 0, std::move(input)}; }
    static ReaderGoToPageError empty() { return {Kind::empty, 0, 0, 0, {}}; }
    static ReaderGoToPageError notANumber() { return {Kind::notANumber, 0, 0, 0, {}}; }

    // The user-facing text.
    std::string message() const;
    friend bool operator==(const ReaderGoToPageError&, const ReaderGoToPageError&) = default;
};

struct ReaderPageLabels {
    // Logical page (1-based) → the label printed on it; pages without one
    // have no entry.
    std::map<std::int64_t, std::string> labels;

    static const ReaderPageLabels& empty();
    friend bool operator==(const ReaderPageLabels&, const ReaderPageLabels&) = default;

    // The label of one page, or none.
    std::optional<std::string> label(std::int64_t page) const;
    // Every label is its own page number written in decimal (also when there
    // are no labels): no printed numbering worth showing.
    bool matchesPageNumbers() const;
    // The lowest and highest label that reads as an integer once normalised.
    std::optional<std::pair<std::int64_t, std::int64_t>> printedRange() const;
    // The pages, ascending, whose normalised label equals the normalised input.
    std::vector<std::int64_t> pagesMatching(std::string_view input) const;
    // The page typed input names, in printed or viewer numbering.
    std::variant<std::int64_t, ReaderGoToPageError> resolveGoToPage(std::string_view input, ReaderPageNumberKind kind,
                                                                    std::int64_t pageCount,
                                                                    std::int64_t currentPage) const;

    // NFKC, trimmed, lower-cased, without a leading "p."/"p" and a trailing
    // "ページ"/"頁": "Ｐ.１２", "p12", "12ページ" and " 12頁 " all give "12".
    static std::string normalizedLabel(std::string_view text);
    // The numbers in the page headers and footers of a DoclingDocument; a
    // page whose header and footer disagree has none.
    static std::map<std::int64_t, std::string> headerFooterNumbers(const nlohmann::json& document);
    // The start and end page labels of the structure's sections.
    static std::map<std::int64_t, std::string> sectionLabels(const BookStructureDocument* structure);
    // The labels of every page from the three sources: section labels first,
    // then header and footer numbers confirmed by the offset or a neighbour
    // within 12 pages, numbering carried forward from each anchor, the offset
    // before the first one; only numbers of at least 1.
    static ReaderPageLabels build(std::int64_t pageCount, const std::map<std::int64_t, std::string>& headerFooterNumbers,
                                  const std::map<std::int64_t, std::string>& sectionLabels,
                                  std::optional<std::int64_t> printedPageOffset);

    // NFKC, trimmed; one to four ASCII digits worth at least 1, as decimal
    // text without leading zeros ("007" → "7", "１２" → "12"); else none.
    static std::optional<std::string> normalizedPageNumber(std::string_view text);

    // Each label that reads as a decimal integer votes for page − number; the
    // most voted offset (ties to the smaller) when it has at least 3 votes
    // and at least half of all entries; else none.
    static std::optional<std::int64_t> dominantPageOffset(const std::map<std::int64_t, std::string>& labels);
};

} // namespace tomelet
