// What the shelf shows and in which order: the filter, sort order and layout
// choices with their stored names and titles, the state of a book's copy on
// this computer, the search and filter of the book list, its order, and the
// book offered to continue reading. Pure computations over values.
#pragma once

#include "library/book_reading_summary.h"
#include "model/book.h"
#include "model/json_codec.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

enum class LibraryFilter { all, reading, unread, finished, onDevice, processing };
enum class LibrarySortOrder { recentlyRead, recentlyAdded, title, author };
enum class LibraryLayout { grid, list };
enum class BookDeviceState { onDevice, downloading, failed, notOnDevice };

// The localised titles of the menus, chips and badges.
std::string title(LibraryFilter filter);
std::string title(LibrarySortOrder order);
std::string title(LibraryLayout layout);
std::string title(BookDeviceState state);

// The shelf's search folding, applied alike to the typed text and to every
// searched field: trimmed; case and width folded (full-width Latin as
// half-width, half-width kana as full-width, diacritics kept); hiragana as
// katakana; every white space but line breaks removed (U+3000 included).
std::string normalizedShelfSearchText(std::string_view text);

// The case and width folding of that normalisation alone (nothing trimmed,
// no kana mapping, spaces kept), for finding a typed text as written.
std::string caseAndWidthFolded(std::string_view text);

// The file-browser order of two texts: the locale's collation with case and
// width ignored and digit runs compared as numbers; texts that collate alike
// but differ still get a fixed order, so only identical texts tie.
int shelfStandardCompare(std::string_view a, std::string_view b);

// Plain string order: the Unicode scalar values of the canonically composed
// (NFC) forms compared one by one; case-sensitive ("B" before "a") and the
// same in every locale. Canonically equivalent texts are equal.
int plainStringCompare(std::string_view a, std::string_view b);

// The books the shelf shows, in shelf order: those of the collection (when
// one is shown), matching the search in the title, series title or an
// author, and passing the filter; stably sorted, ties going to the newer
// `createdAt` text, then to the smaller identifier.
std::vector<Book> filterAndSortBooks(const std::vector<Book>& books, LibraryFilter filter, LibrarySortOrder sortOrder,
                                     const std::optional<std::set<std::string>>& collectionBookIDs,
                                     std::string_view searchText,
                                     const std::map<std::string, BookReadingSummary>& readingSummaries,
                                     const std::set<std::string>& locallyAvailableBookIDs);

// The book being read that was read last (the earlier one in `books` on a
// tie); none when no book with a summary is being read.
std::optional<Book> continueReadingBook(const std::vector<Book>& books,
                                        const std::map<std::string, BookReadingSummary>& readingSummaries);

namespace json {
template <>
struct EnumRaw<LibraryFilter> {
    static constexpr std::array values{
        std::pair{LibraryFilter::all, "all"},           std::pair{LibraryFilter::reading, "reading"},
        std::pair{LibraryFilter::unread, "unread"},     std::pair{LibraryFilter::finished, "finished"},
        std::pair{LibraryFilter::onDevice, "onDevice"}, std::pair{LibraryFilter::processing, "processing"}};
};
template <>
struct EnumRaw<LibrarySortOrder> {
    static constexpr std::array values{std::pair{LibrarySortOrder::recentlyRead, "recentlyRead"},
                                       std::pair{LibrarySortOrder::recentlyAdded, "recentlyAdded"},
                                       std::pair{LibrarySortOrder::title, "title"},
                                       std::pair{LibrarySortOrder::author, "author"}};
};
template <>
struct EnumRaw<LibraryLayout> {
    static constexpr std::array values{std::pair{LibraryLayout::grid, "grid"}, std::pair{LibraryLayout::list, "list"}};
};
} // namespace json

} // namespace tomelet
