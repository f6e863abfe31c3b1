/*
 * Groups a flat book list into shelf items, lists its distinct series, and reads a typed volume
 * number. LibraryShelfItem::make collects books by series id and then sorts each group with
 * seriesOrder. SeriesChoice::make uses the same title fallback, so a series gets the same name in
 * both. The volume parser trims its input with the dialog's own trimming function before looking
 * at the digits.
 */
#include "library/library_series.h"

#include "library/shelf_presentation.h"
#include "platform/core/collation.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace tomelet {

// Prefers the first book that has a cover and falls back to the first book. The pointer refers
// into `books`, so it is valid only until that vector changes.
const Book* LibrarySeriesGroup::coverBook() const {
    if (books.empty()) return nullptr;
    auto it = std::find_if(books.begin(), books.end(), [](const Book& b) { return b.coverUrl.has_value(); });
    return it == books.end() ? &books.front() : &*it;
}

// The prefixes keep a series and a book with the same id apart.
std::string LibraryShelfItem::id() const {
    return isSeries() ? "series-" + group().id : "book-" + book().id;
}

std::vector<LibraryShelfItem> LibraryShelfItem::make(const std::vector<Book>& books) {
    std::vector<LibraryShelfItem> items;
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& book : books) {
        if (!book.seriesId) {
            items.push_back(single(book));
            continue;
        }
        // Remembers the index where the series' item will stand, so later books join it there. The
        // series keeps the place of its first book and takes its title from that book.
        auto [it, inserted] = positions.try_emplace(*book.seriesId, items.size());
        if (inserted)
            items.push_back(series({*book.seriesId, book.seriesTitle.value_or(book.title), {book}}));
        else
            items[it->second].group().books.push_back(book);
    }
    for (auto& item : items) {
        if (!item.isSeries()) continue;
        auto& group = item.group();
        if (group.books.size() == 1) {
            // A series with one book is shown as that book. The assignment destroys the group, so
            // `group` must not be used afterwards, hence the continue.
            item = single(std::move(group.books.front()));
            continue;
        }
        sortInSeriesOrder(group.books);
    }
    return items;
}

std::vector<SeriesChoice> SeriesChoice::make(const std::vector<Book>& books) {
    std::vector<SeriesChoice> choices;
    std::unordered_map<std::string, bool> seen;
    for (const auto& book : books) {
        if (!book.seriesId) continue;
        // Only the first book of a series adds a choice. A series with a single book is listed
        // here too, unlike on the shelf.
        if (!seen.try_emplace(*book.seriesId, true).second) continue;
        choices.push_back({*book.seriesId, book.seriesTitle.value_or(book.title)});
    }
    std::stable_sort(choices.begin(), choices.end(), [](const SeriesChoice& a, const SeriesChoice& b) {
        return text::localizedStandardCompare(a.title, b.title) < 0;
    });
    return choices;
}

bool seriesOrder(const Book& a, const Book& b) {
    // Numbered books come first, by volume; books without a number follow. Equal or missing
    // volumes on both sides fall through to title and then id, which gives sorting a consistent
    // order.
    if (a.seriesVolume && b.seriesVolume) {
        if (*a.seriesVolume != *b.seriesVolume) return *a.seriesVolume < *b.seriesVolume;
    } else if (a.seriesVolume.has_value() != b.seriesVolume.has_value()) {
        return a.seriesVolume.has_value();
    }
    if (int r = plainStringCompare(a.title, b.title); r != 0) return r < 0;
    return plainStringCompare(a.id, b.id) < 0;
}

void sortInSeriesOrder(std::vector<Book>& books) { std::stable_sort(books.begin(), books.end(), seriesOrder); }

std::optional<std::string> seriesVolumeLabel(const Book& book) {
    if (!book.seriesVolume) return std::nullopt;
    return localizedFormat("第%lld巻", {*book.seriesVolume});
}

namespace {

// Tab and the Unicode space separators (general category Zs).
bool isDialogSpace(char32_t c) {
    // Line breaks are not in the set, so trimming leaves them in place.
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

std::string trimmedSeriesDialogText(std::string_view text) {
    // Works on code points because a space such as U+3000 takes several bytes in UTF-8.
    auto scalars = text::toUTF32(text);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && isDialogSpace(scalars[begin])) ++begin;
    while (end > begin && isDialogSpace(scalars[end - 1])) --end;
    return text::fromUTF32(std::u32string_view(scalars).substr(begin, end - begin));
}

SeriesVolumeEntry parseSeriesVolumeText(std::string_view input) {
    const auto trimmed = trimmedSeriesDialogText(input);
    if (trimmed.empty()) return {SeriesVolumeEntry::Kind::clear, 0};
    std::string_view digits = trimmed;
    bool negative = false;
    // One sign is allowed. A "+" is dropped because from_chars doesn't accept it: "+7" is parsed
    // as "7", and "-3" as "-3".
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Only ASCII digits pass; a lone sign, a second sign or full-width digits give a default
    // entry.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    // Parsed with its sign so the most negative value fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // Digits beyond the 64-bit range, such as 9223372036854775808, end here with a default entry
    // instead of a wrapped value.
    if (error != std::errc{} || end != signedDigits.data() + signedDigits.size()) return {};
    return {SeriesVolumeEntry::Kind::volume, value};
}

} // namespace tomelet
