// The records of the library-wide body-text search: where a result came
// from, one match per page with its snippet, the matches grouped per book,
// and the phase the results section draws.
#pragma once

#include "model/book.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct LibraryTextSearchSource {
    enum class Kind {
        lexical,  // the service matched words only; `reason` says why
        offline,  // the service was unreachable; `searchedBooks` local documents were searched
        hybrid,   // the service matched words and meaning
    };
    Kind kind = Kind::hybrid;
    std::string reason{};
    std::int64_t searchedBooks = 0;

    static LibraryTextSearchSource lexical(std::string reason) { return {Kind::lexical, std::move(reason), 0}; }
    static LibraryTextSearchSource offline(std::int64_t searchedBooks) { return {Kind::offline, {}, searchedBooks}; }
    static LibraryTextSearchSource hybrid() { return {}; }

    // The line shown above a finished search's results.
    std::string explanation() const;

    friend bool operator==(const LibraryTextSearchSource&, const LibraryTextSearchSource&) = default;
};

struct LibraryTextMatch {
    std::string bookId{};
    std::int64_t pageNumber = 0;
    std::string snippet{};
    // The text to emphasise in the snippet; none for a hit found by meaning
    // alone.
    std::optional<std::string> highlightQuery{};

    // bookId "#" page "#" hash of the snippet; unique within a result.
    std::string id() const;

    friend bool operator==(const LibraryTextMatch&, const LibraryTextMatch&) = default;
};

struct LibraryTextResultGroup {
    Book book{};
    std::vector<LibraryTextMatch> matches{};  // never empty, one per page

    const std::string& id() const { return book.id; }
    friend bool operator==(const LibraryTextResultGroup&, const LibraryTextResultGroup&) = default;
};

struct LibraryTextSearchResult {
    std::string query{};  // trimmed
    LibraryTextSearchSource source{};
    std::vector<LibraryTextResultGroup> groups{};

    friend bool operator==(const LibraryTextSearchResult&, const LibraryTextSearchResult&) = default;
};

struct LibraryTextSearchPhase {
    enum class Kind { idle, searching, finished, failed };
    Kind kind = Kind::idle;
    LibraryTextSearchResult result{};  // only for `finished`
    std::string message{};             // only for `failed`

    static LibraryTextSearchPhase idle() { return {}; }
    static LibraryTextSearchPhase searching() { return {Kind::searching, {}, {}}; }
    static LibraryTextSearchPhase finished(LibraryTextSearchResult result) {
        return {Kind::finished, std::move(result), {}};
    }
    static LibraryTextSearchPhase failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }

    friend bool operator==(const LibraryTextSearchPhase&, const LibraryTextSearchPhase&) = default;
};

} // namespace tomelet
