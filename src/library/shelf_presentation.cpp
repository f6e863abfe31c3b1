/*
 * Turns the library's books into the ordered list the shelf shows, and picks the one to continue
 * reading. The typed search and the searched fields go through the same folding, so a plain
 * substring test can compare them. A book must pass the collection, the search and the filter, in
 * that order, before it is copied; the copies are then sorted by comparators that all end in one
 * tie-break on createdAt and id. The only state kept between calls is one width transliterator per
 * thread.
 */
#include "library/shelf_presentation.h"

#include "platform/core/collation.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace tomelet {

std::string title(LibraryFilter filter) {
    switch (filter) {
    case LibraryFilter::all: return localized("すべての本");
    case LibraryFilter::reading: return localized("読書中");
    case LibraryFilter::unread: return localized("未読");
    case LibraryFilter::finished: return localized("読了");
    case LibraryFilter::onDevice: return localized("この端末に保存済み");
    case LibraryFilter::processing: return localized("処理中・失敗");
    }
    // Reached only by a value outside the enumeration. With no default case in the switch,
    // compilers can warn when a new enumerator has no title.
    return {};
}

std::string title(LibrarySortOrder order) {
    switch (order) {
    case LibrarySortOrder::recentlyRead: return localized("最近読んだ順");
    case LibrarySortOrder::recentlyAdded: return localized("追加した順");
    case LibrarySortOrder::title: return localized("書名");
    case LibrarySortOrder::author: return localized("著者");
    }
    return {};
}

std::string title(LibraryLayout layout) {
    switch (layout) {
    case LibraryLayout::grid: return localized("グリッド");
    case LibraryLayout::list: return localized("リスト");
    }
    return {};
}

std::string title(BookDeviceState state) {
    switch (state) {
    case BookDeviceState::onDevice: return localized("この端末に保存済み");
    case BookDeviceState::downloading: return localized("取得中");
    case BookDeviceState::failed: return localized("取得に失敗");
    case BookDeviceState::notOnDevice: return localized("この端末にない");
    }
    return {};
}

namespace {

// ICU transliterators keep no state between calls but are not documented as
// safe to share between threads; each thread builds its own once.
icu::Transliterator* makeTransliterator(const char* id) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, parseError, status));
    // The null is passed on to transliterated(), which then returns its text unchanged, so folding
    // loses the width step but still works.
    if (U_FAILURE(status)) return nullptr;
    return t.release();
}

// Full-width forms (U+3000 and the full-width Latin letters among them) to
// their ordinary form, half-width kana to full-width; nothing else, so
// ligatures, circled digits and the like stay as written.
icu::Transliterator* widthFolding() {
    // The set in front of the rule limits NFKC to characters with a wide or narrow decomposition.
    // It is built on a thread's first call; a build that failed leaves null for that thread and
    // isn't tried again.
    thread_local std::unique_ptr<icu::Transliterator> t(
        makeTransliterator("[[:Decomposition_Type=Wide:][:Decomposition_Type=Narrow:]] Any-NFKC"));
    return t.get();
}

// Hiragana as katakana, one letter for one: the letters U+3041...U+3096 and
// the two iteration marks move to the same place of the katakana block. A
// plain table rather than a transliterator: the shelf and the offline search
// fold every text they compare, and this runs many times faster.
char32_t katakanaOf(char32_t c) {
    // U+3042 (あ) plus 0x60 is U+30A2 (ア), and the mark U+309D becomes U+30FD. Kanji, Latin letters
    // and existing katakana fall outside the ranges and pass unchanged.
    if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) return c + 0x60;
    return c;
}

std::string transliterated(icu::Transliterator* t, const std::string& text) {
    if (!t) return text;
    auto u = icu::UnicodeString::fromUTF8(text);
    t->transliterate(u);
    std::string out;
    u.toUTF8String(out);
    // A transform that gives nothing keeps the text it was given.
    return out.empty() ? text : out;
}

// Each of these is white space too, so normalizedShelfSearchText has to ask this first in order to
// keep them.
bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Unicode White_Space.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string normalizedShelfSearchText(std::string_view text) {
    auto trimmed = text::trimmed(text);
    std::string folded;
    if (isASCII(trimmed)) {
        // Most Latin titles: nothing to widen or transliterate, and ASCII
        // case folding is lower-casing.
        folded.reserve(trimmed.size());
        // Only space and tab are dropped here: the remaining ASCII white space, U+000A to U+000D,
        // counts as line breaks, which the general path below keeps as well. "The Hobbit" becomes
        // "thehobbit". Both paths must agree, since an ASCII needle is also looked for in fields
        // that aren't ASCII.
        for (char c : trimmed)
            if (!(c == ' ' || c == '\t')) folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return folded;
    }
    folded = caseAndWidthFolded(trimmed);
    std::string out;
    out.reserve(folded.size());
    for (char32_t c : text::toUTF32(folded)) {
        if (!isLineBreak(c) && isWhiteSpace(c)) continue;
        text::appendUTF8(out, katakanaOf(c));
    }
    return out;
}

// ASCII text skips ICU and keeps its length, byte for byte. Other text has its width folded first
// and its case second: "Ｔｏｍｅ" becomes "Tome", then "tome".
std::string caseAndWidthFolded(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return text::caseFolded(transliterated(widthFolding(), std::string(text)));
}

int shelfStandardCompare(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    if (int r = text::localizedStandardCompare(a, b); r != 0) return r;
    // Where the collation sees no difference, the UTF-8 bytes decide: "Tome" comes before "tome",
    // as 0x54 is less than 0x74. Without this, such titles would count as equal and fall through
    // to the next sort key.
    return a < b ? -1 : 1;
}

int plainStringCompare(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    // UTF-8 bytes sort as the scalar values they encode.
    if (isASCII(a) && isASCII(b)) return a < b ? -1 : 1;
    // Composing first makes "é" written as U+00E9 equal to "e" followed by U+0301. ASCII is
    // already in NFC, which is why the branch above can skip this.
    const auto na = text::nfc(a), nb = text::nfc(b);
    if (na == nb) return 0;
    return na < nb ? -1 : 1;
}

namespace {

// The needle must already be folded; only the field is folded here, anew at each call.
bool contains(const std::string& field, const std::string& needle) {
    return normalizedShelfSearchText(field).find(needle) != std::string::npos;
}

// A search of nothing but spaces folds to an empty needle and so matches every book. Fields are
// tested one at a time, so a needle can't match across the end of a title and the start of an
// author. A missing series title is tested as empty text, which holds no needle.
bool matchesSearch(const Book& book, const std::string& needle) {
    if (needle.empty()) return true;
    if (contains(book.title, needle) || contains(book.seriesTitle.value_or(""), needle)) return true;
    return std::any_of(book.authors.begin(), book.authors.end(), [&](const auto& a) { return contains(a, needle); });
}

// A book with no entry gets the empty summary, so the filters and sorts below need no separate
// case for it.
const BookReadingSummary& summaryOf(const Book& book, const std::map<std::string, BookReadingSummary>& summaries) {
    auto it = summaries.find(book.id);
    return it == summaries.end() ? BookReadingSummary::empty() : it->second;
}

bool passesFilter(const Book& book, LibraryFilter filter, const std::map<std::string, BookReadingSummary>& summaries,
                  const std::set<std::string>& onDevice) {
    using State = BookReadingSummary::State;
    switch (filter) {
    case LibraryFilter::all: return true;
    case LibraryFilter::reading: return summaryOf(book, summaries).state == State::reading;
    case LibraryFilter::unread: return summaryOf(book, summaries).state == State::unread;
    case LibraryFilter::finished: return summaryOf(book, summaries).state == State::finished;
    case LibraryFilter::onDevice: return onDevice.contains(book.id);
    // Still being processed, or failed: anything but exactly "ready".
    case LibraryFilter::processing: return book.status != "ready";
    }
    return true;
}

// Newer additions first, then the smaller identifier.
bool tieBreakBefore(const Book& a, const Book& b) {
    // The larger text goes first, which is the newer book only as long as all createdAt values are
    // written in one format.
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.id < b.id;
}

bool titleBefore(const Book& a, const Book& b) {
    int r = shelfStandardCompare(a.title, b.title);
    if (r != 0) return r < 0;
    return tieBreakBefore(a, b);
}

} // namespace

std::vector<Book> filterAndSortBooks(const std::vector<Book>& books, LibraryFilter filter, LibrarySortOrder sortOrder,
                                     const std::optional<std::set<std::string>>& collectionBookIDs,
                                     std::string_view searchText,
                                     const std::map<std::string, BookReadingSummary>& readingSummaries,
                                     const std::set<std::string>& locallyAvailableBookIDs) {
    // Folded once for the whole list, as the needle is the same for each book.
    const auto needle = normalizedShelfSearchText(searchText);
    std::vector<Book> kept;
    for (const auto& book : books) {
        // No set means that no collection is shown and all books go on; an empty set is a
        // collection without books and lets none through.
        if (collectionBookIDs && !collectionBookIDs->contains(book.id)) continue;
        if (!matchesSearch(book, needle)) continue;
        if (!passesFilter(book, filter, readingSummaries, locallyAvailableBookIDs)) continue;
        kept.push_back(book);
    }

    switch (sortOrder) {
    case LibrarySortOrder::recentlyRead:
        std::stable_sort(kept.begin(), kept.end(), [&](const Book& a, const Book& b) {
            auto ka = summaryOf(a, readingSummaries).lastReadAt;
            auto kb = summaryOf(b, readingSummaries).lastReadAt;
            // The later date goes first. If only one book has a date, it goes before the other;
            // equal dates, or none on either side, go to the tie-break. All three steps are needed
            // to keep the order consistent, which std::stable_sort requires.
            if (ka && kb && *ka != *kb) return *ka > *kb;
            if (ka.has_value() != kb.has_value()) return ka.has_value();
            return tieBreakBefore(a, b);
        });
        break;
    case LibrarySortOrder::recentlyAdded:
        std::stable_sort(kept.begin(), kept.end(), tieBreakBefore);
        break;
    case LibrarySortOrder::title:
        std::stable_sort(kept.begin(), kept.end(), titleBefore);
        break;
    case LibrarySortOrder::author:
        std::stable_sort(kept.begin(), kept.end(), [](const Book& a, const Book& b) {
            const bool ha = !a.authors.empty(), hb = !b.authors.empty();
            // Books without an author go after all that have one, sorted by title among
            // themselves. Only the first author counts, and books sharing that author are ordered
            // by title.
            if (ha != hb) return ha;
            if (ha) {
                int r = shelfStandardCompare(a.authors.front(), b.authors.front());
                if (r != 0) return r < 0;
            }
            return titleBefore(a, b);
        });
        break;
    }
    return kept;
}

std::optional<Book> continueReadingBook(const std::vector<Book>& books,
                                        const std::map<std::string, BookReadingSummary>& readingSummaries) {
    const Book* best = nullptr;
    SystemTime bestDate = SystemTime::min();
    for (const auto& book : books) {
        auto it = readingSummaries.find(book.id);
        if (it == readingSummaries.end() || it->second.state != BookReadingSummary::State::reading) continue;
        auto date = it->second.lastReadAt.value_or(SystemTime::min());
        if (!best || date > bestDate) {
            best = &book;
            bestDate = date;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace tomelet
