// A stored book's pages as the reader sees them, and the choices that go
// with opening and searching a book: search scope, search mode and the
// route that opens a book in the reader.
#pragma once

#include "model/book.h"
#include "model/json_codec.h"
#include "model/ocr_page.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// A page's recognised lines; their indices are the search's line indices.
struct ReaderOCR {
    std::vector<OCRLine> lines;
    std::optional<std::string> engine;

    friend bool operator==(const ReaderOCR&, const ReaderOCR&) = default;
    static ReaderOCR fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One page of a stored book as the service's page list returns it.
struct ReaderPage {
    std::int64_t id = 0;
    std::string bookId;
    std::int64_t pageNumber = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string imageObject;
    std::string text;
    ReaderOCR ocr;

    friend bool operator==(const ReaderPage&, const ReaderPage&) = default;
    static ReaderPage fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The regions of the pages an in-book search covers. Deep links build one
// with json::fromRawValue<SearchScope>(text): no value for any other text.
enum class SearchScope { all, body, excludingHeadersFooters, header, footer };
// Whether a search matches the characters of the query or its meaning.
enum class ReaderSearchMode { exact, semantic };

std::string label(SearchScope scope);
std::string label(ReaderSearchMode mode);
// True when a line of this effective role is searched under the scope.
bool admits(SearchScope scope, OCRRegionRole role);

// How the library opens a book in the reader.
struct ReaderRoute {
    Book book;
    std::optional<std::int64_t> pageNumber;
    std::optional<std::string> query;
    SearchScope searchScope = SearchScope::all;

    friend bool operator==(const ReaderRoute&, const ReaderRoute&) = default;
    std::size_t hash() const;
};

namespace json {
template <>
struct EnumRaw<SearchScope> {
    static constexpr std::array values{std::pair{SearchScope::all, "all"}, std::pair{SearchScope::body, "body"},
                                       std::pair{SearchScope::excludingHeadersFooters, "excludingHeadersFooters"},
                                       std::pair{SearchScope::header, "header"}, std::pair{SearchScope::footer, "footer"}};
};
template <>
struct EnumRaw<ReaderSearchMode> {
    static constexpr std::array values{std::pair{ReaderSearchMode::exact, "exact"},
                                       std::pair{ReaderSearchMode::semantic, "semantic"}};
};
} // namespace json

} // namespace tomelet

template <>
struct std::hash<tomelet::ReaderRoute> {
    std::size_t operator()(const tomelet::ReaderRoute& v) const noexcept { return v.hash(); }
};
