// The printed page numbers of a scanned book: how a running head or footer
// is read as a page number, and which offset between PDF pages and printed
// numbers most pages agree on. Pure text rules shared by the structure
// analysis and the reader's page labels.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

struct ReaderPageLabels {
    // NFKC, trimmed; one to four ASCII digits worth at least 1, as decimal
    // text without leading zeros ("007" → "7", "１２" → "12"); else none.
    static std::optional<std::string> normalizedPageNumber(std::string_view text);

    // Each label that reads as a decimal integer votes for page − number; the
    // most voted offset (ties to the smaller) when it has at least 3 votes
    // and at least half of all entries; else none.
    static std::optional<std::int64_t> dominantPageOffset(const std::map<std::int64_t, std::string>& labels);
};

} // namespace tomelet
