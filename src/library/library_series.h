// Series on the shelf: the books of one series shown as one item, the order
// of a series' volumes, its cover book, a volume's label, the series a book
// can be moved into, and the strict reading of a typed volume number. Pure
// computations over values.
#pragma once

#include "model/book.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tomelet {

// The books of one series the shelf shows together.
struct LibrarySeriesGroup {
    std::string id{};     // the books' shared seriesId
    std::string title{};  // the title shown for the group
    std::vector<Book> books{};

    // The first book with a cover URL, else the first book; null when empty.
    const Book* coverBook() const;

    friend bool operator==(const LibrarySeriesGroup&, const LibrarySeriesGroup&) = default;
};

// One entry of the shelf: a book alone or a series of two or more books.
class LibraryShelfItem {
public:
    static LibraryShelfItem single(Book book) { return LibraryShelfItem(std::move(book)); }
    static LibraryShelfItem series(LibrarySeriesGroup group) { return LibraryShelfItem(std::move(group)); }

    // One item per book without a series and one per series identifier, at
    // the place of the series' first book; a series of one visible book
    // shows as that book; each group's books in series order. Linear in the
    // number of books apart from the sorting inside each group.
    static std::vector<LibraryShelfItem> make(const std::vector<Book>& books);

    bool isSeries() const { return std::holds_alternative<LibrarySeriesGroup>(value_); }
    // Only for a single item.
    const Book& book() const { return std::get<Book>(value_); }
    // Only for a series item.
    const LibrarySeriesGroup& group() const { return std::get<LibrarySeriesGroup>(value_); }
    LibrarySeriesGroup& group() { return std::get<LibrarySeriesGroup>(value_); }
    // "book-<book id>" or "series-<series id>".
    std::string id() const;

    friend bool operator==(const LibraryShelfItem&, const LibraryShelfItem&) = default;

private:
    explicit LibraryShelfItem(Book book) : value_(std::move(book)) {}
    explicit LibraryShelfItem(LibrarySeriesGroup group) : value_(std::move(group)) {}
    std::variant<Book, LibrarySeriesGroup> value_;
};

// A series a book can be put into.
struct SeriesChoice {
    std::string id{};
    std::string title{};

    // One choice per series identifier among `books` (titled from its first
    // book: seriesTitle, else the book's title), sorted by title in
    // file-browser order, stably.
    static std::vector<SeriesChoice> make(const std::vector<Book>& books);

    friend bool operator==(const SeriesChoice&, const SeriesChoice&) = default;
};

// The series whose sheet is open.
struct SeriesSheetSelection {
    std::string id{};
    friend bool operator==(const SeriesSheetSelection&, const SeriesSheetSelection&) = default;
};

// Whether `a` comes before `b` within a series: numbered volumes first, by
// number; then by title and by id in plain string order.
bool seriesOrder(const Book& a, const Book& b);
// Sorts stably in series order.
void sortInSeriesOrder(std::vector<Book>& books);

// "第3巻", or none without a volume number.
std::optional<std::string> seriesVolumeLabel(const Book& book);

// The series dialogs' trimming: tabs and every Unicode space separator
// (U+3000 included) at both ends; line breaks stay.
std::string trimmedSeriesDialogText(std::string_view text);

// What a typed volume number asks for.
struct SeriesVolumeEntry {
    enum class Kind {
        refused,  // not a number: nothing is sent
        clear,    // empty: the book loses its number
        volume,   // this number is sent as it is, zero and negatives too
    };
    Kind kind = Kind::refused;
    std::int64_t volume = 0;  // only for `volume`

    friend bool operator==(const SeriesVolumeEntry&, const SeriesVolumeEntry&) = default;
};

// Trimmed as above, then empty, or an optional sign and ASCII digits within
// the signed 64-bit range; anything else ("7巻", "１", "1.5") is refused.
SeriesVolumeEntry parseSeriesVolumeText(std::string_view text);

} // namespace tomelet
