// The shelf's pure rules: a book's reading summary, the search folding, the
// filters, the orders and the book offered to continue reading.
#include "library/shelf_presentation.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using namespace std::chrono_literals;
using ReadingState = BookReadingSummary::State;
using Status = BookReadingRecord::Status;

// The text must parse, because the result is dereferenced unchecked. Malformed times go through
// `record`, which keeps them as strings.
SystemTime at(const char* text) { return *parseISO8601(text); }

Book bookWith(std::int64_t pageCount, std::optional<BookReadingRecord> reading) {
    Book b;
    b.id = "b";
    b.pageCount = pageCount;
    b.reading = std::move(reading);
    return b;
}

// Status and its time are separate, so a case can give a status without saying when it was set.
BookReadingRecord record(std::optional<std::int64_t> page, std::optional<std::string> lastReadAt,
                         std::optional<Status> status = std::nullopt,
                         std::optional<std::string> statusUpdatedAt = std::nullopt) {
    return BookReadingRecord{page, std::move(lastReadAt), status, std::move(statusUpdatedAt)};
}

StoredReadingPosition stored(std::int64_t page, const char* updatedAt) {
    return StoredReadingPosition{{page, std::nullopt}, std::nullopt, at(updatedAt)};
}

// The table fixes how two sources merge: the backend's record and the position stored on the
// device. The later reading wins, and a tie goes to the record, so a stored page 40 needs to be at
// least a little newer than `t0` to replace page 10.
TEST(BookReadingSummary, FromTheRecordAndTheStoredPosition) {
    const char* t0 = "2025-03-01T10:00:00Z";
    // The shared reference time. Most expected summaries carry it, so a different `lastReadAt` in
    // a row shows that another source won.
    const SystemTime d0 = at(t0);
    // `expected` is compared whole, so each row checks state, page, percentage and time together.
    struct Case {
        const char* name;
        Book book;
        std::optional<StoredReadingPosition> position;
        BookReadingSummary expected;
    };
    // Pages are clamped to the book before the percentage is taken, and fractions are cut, not
    // rounded: 999 of 200 becomes page 200 at 100, page 0 becomes page 1 at 0 (0.5 cut), and 299
    // of 300 gives 99. With a page count of 0, page 7 becomes page 1 at 100. A record lacking a
    // page or a readable time with zone is dropped, so even an older stored position is used.
    // Finished stays finished despite later reading, while unread yields to a reading newer than
    // its status time: marked on 2 March, read on 3 March gives reading.
    const Case cases[] = {
        {"nothing known", bookWith(200, std::nullopt), std::nullopt, BookReadingSummary::empty()},
        {"page 10 of 200", bookWith(200, record(10, t0)), std::nullopt, {ReadingState::reading, 10, 5, d0}},
        {"fractional seconds", bookWith(200, record(10, "2025-03-01T10:00:00.000Z")), std::nullopt,
         {ReadingState::reading, 10, 5, d0}},
        {"an unreadable time", bookWith(200, record(10, "last tuesday")), std::nullopt, BookReadingSummary::empty()},
        {"a time without zone", bookWith(200, record(10, "2025-03-01T10:00:00")), std::nullopt,
         BookReadingSummary::empty()},
        {"a time without page", bookWith(200, record(std::nullopt, t0)), std::nullopt, BookReadingSummary::empty()},
        {"a time without page, a stored position", bookWith(200, record(std::nullopt, t0)),
         stored(40, "2025-01-01T00:00:00Z"), {ReadingState::reading, 40, 20, at("2025-01-01T00:00:00Z")}},
        {"a stored position as old as the backend's", bookWith(200, record(10, t0)), stored(40, t0),
         {ReadingState::reading, 10, 5, d0}},
        {"a stored position a second newer", bookWith(200, record(10, t0)), stored(40, "2025-03-01T10:00:01Z"),
         {ReadingState::reading, 40, 20, d0 + 1s}},
        {"page 0", bookWith(200, record(0, t0)), std::nullopt, {ReadingState::reading, 1, 0, d0}},
        {"beyond the last page", bookWith(200, record(999, t0)), std::nullopt, {ReadingState::reading, 200, 100, d0}},
        {"no page count", bookWith(0, record(7, t0)), std::nullopt, {ReadingState::reading, 1, 100, d0}},
        {"1 of 300", bookWith(300, record(1, t0)), std::nullopt, {ReadingState::reading, 1, 0, d0}},
        {"299 of 300", bookWith(300, record(299, t0)), std::nullopt, {ReadingState::reading, 299, 99, d0}},
        // 29 / 50 * 100 is 57.99999… in floating point.
        {"29 of 50", bookWith(50, record(29, t0)), std::nullopt, {ReadingState::reading, 29, 58, d0}},
        {"finished", bookWith(200, record(10, t0, Status::finished, "2025-02-01T00:00:00Z")),
         stored(50, "2025-04-01T00:00:00Z"), {ReadingState::finished, std::nullopt, 100, at("2025-04-01T00:00:00Z")}},
        {"unread after the last reading", bookWith(200, record(10, t0, Status::unread, "2025-03-02T00:00:00Z")),
         std::nullopt, {ReadingState::unread, std::nullopt, 0, d0}},
        {"read again after marked unread", bookWith(200, record(10, t0, Status::unread, "2025-02-01T00:00:00Z")),
         std::nullopt, {ReadingState::reading, 10, 5, d0}},
        {"unread without a status time", bookWith(200, record(10, t0, Status::unread)), std::nullopt,
         {ReadingState::unread, std::nullopt, 0, d0}},
        {"unread with a newer stored position", bookWith(200, record(10, t0, Status::unread, "2025-03-02T00:00:00Z")),
         stored(30, "2025-03-03T00:00:00Z"), {ReadingState::reading, 30, 15, at("2025-03-03T00:00:00Z")}},
    };
    for (const auto& c : cases) {
        auto summary = BookReadingSummary::make(c.book, c.position);
        // Prints -1 for a missing page, a value no valid page can have, and goes on to the next
        // row after a mismatch.
        EXPECT_EQ(summary, c.expected) << c.name << ": state " << static_cast<int>(summary.state) << " page "
                                       << summary.pageNumber.value_or(-1) << " percent " << summary.percent;
    }
}

// Pins the strings the enum values convert to and from, so renaming a value shows up here.
TEST(ShelfPresentation, RawValuesTitlesAndCases) {
    EXPECT_EQ(tomelet::json::rawValue(LibraryFilter::onDevice), "onDevice");
    EXPECT_EQ(tomelet::json::fromRawValue<LibrarySortOrder>("recentlyRead"), LibrarySortOrder::recentlyRead);
    // Raw values match by exact case, and an unknown one gives `nullopt` instead of a default.
    EXPECT_EQ(tomelet::json::fromRawValue<LibraryLayout>("List"), std::nullopt);
    // Adding or removing a filter has to change this count as well.
    EXPECT_EQ(tomelet::json::allCases<LibraryFilter>().size(), 6u);
    EXPECT_EQ(tomelet::json::allCases<LibrarySortOrder>().front(), LibrarySortOrder::recentlyRead);
    EXPECT_EQ(title(LibraryFilter::processing), "処理中・失敗");
    EXPECT_EQ(title(BookDeviceState::failed), "取得に失敗");
    EXPECT_EQ(title(LibraryLayout::grid), "グリッド");
    EXPECT_EQ(title(LibrarySortOrder::author), "著者");
}

// Books share one addition time unless a test gives another, so ties are common and the later sort
// keys get exercised. The status is "ready", which keeps them out of the processing filter.
Book shelfBook(std::string id, std::string title, std::vector<std::string> authors = {},
               std::string createdAt = "2025-01-01T00:00:00Z") {
    Book b;
    b.id = std::move(id);
    b.title = std::move(title);
    b.authors = std::move(authors);
    b.createdAt = std::move(createdAt);
    b.status = "ready";
    return b;
}

// Reduces a result to identifiers, so one comparison checks both which books came back and in what
// order.
std::vector<std::string> ids(const std::vector<Book>& books) {
    std::vector<std::string> out;
    for (const auto& b : books) out.push_back(b.id);
    return out;
}

// Both the query and the book's text are folded, and a match may come from the title, an author or
// the series title.
TEST(ShelfPresentation, SearchFoldsWidthCaseKanaAndSpaces) {
    std::vector<Book> shelf = {
        shelfBook("latin", "abc of Reading"),
        shelfBook("kana", "カワの本"),
        shelfBook("joined", "随筆", {"夏目漱石"}),
        shelfBook("spaced", "小説", {"森　鴎外"}),
        shelfBook("series", "第一巻"),
        shelfBook("narrow", "ｶﾞｲﾄﾞ"),
    };
    // Index 4 is the "series" book; inserting a book before it would give the series title to the
    // wrong one.
    shelf[4].seriesTitle = "Ｍｙ Ｓｅｒｉｅｓ";
    // Spaces are dropped on both sides: "夏目 漱石" finds the joined name, and "森鴎外" finds the one
    // stored with a wide space. Hiragana finds katakana, and the five half-width characters of
    // "ｶﾞｲﾄﾞ" fold to the three of "ガイド". A query of nothing but spaces folds to empty and so
    // leaves the whole shelf.
    struct Case {
        const char* search;
        std::vector<std::string> found;
    } cases[] = {
        {"ＡＢＣ", {"latin"}},
        {"かわ", {"kana"}},
        {"夏目 漱石", {"joined"}},
        {"夏目\u3000漱石", {"joined"}},
        {"森鴎外", {"spaced"}},
        {"my series", {"series"}},
        {"ガイド", {"narrow"}},
        // Same addition time: by identifier.
        {"  \u3000 ", {"joined", "kana", "latin", "narrow", "series", "spaced"}},
        {"nothing like it", {}},
        // Ill-formed UTF-8 from a paste: no match, no failure.
        {"\xff\xfe\xc3", {}},
    };
    for (const auto& c : cases) {
        // No collection, summaries or device copies are given, so the search text alone decides
        // what is found.
        auto found = filterAndSortBooks(shelf, LibraryFilter::all, LibrarySortOrder::recentlyAdded, std::nullopt,
                                        c.search, {}, {});
        EXPECT_EQ(ids(found), c.found) << c.search;
    }
    // A line break inside the text is kept; only spaces go.
    EXPECT_EQ(normalizedShelfSearchText(" Ａ b\nC\t "), "ab\nc");
}

TEST(ShelfPresentation, FiltersByCollectionStateCopyAndProcessing) {
    auto ready = shelfBook("ready", "A");
    auto processing = shelfBook("processing", "B");
    processing.status = "processing";
    // The status is compared by exact case, so "Ready" does not count as ready and this book shows
    // up under the processing filter, although its summary says finished.
    auto oddCase = shelfBook("oddCase", "C");
    oddCase.status = "Ready";
    std::vector<Book> shelf = {ready, processing, oddCase};
    // "processing" is left out on purpose of the checks below: it has no summary, yet must still
    // land in one of the reading states.
    std::map<std::string, BookReadingSummary> summaries = {
        {"ready", {ReadingState::reading, 3, 1, at("2025-01-01T00:00:00Z")}},
        {"oddCase", {ReadingState::finished, std::nullopt, 100, std::nullopt}},
    };
    // The copy belongs to the book that is not ready, which shows that the device filter looks at
    // this set and not at the status.
    std::set<std::string> onDevice = {"processing"};
    // Titles A, B, C sort in shelf order and the search is empty, so only the filter and the
    // collection can change a result.
    auto run = [&](LibraryFilter filter, std::optional<std::set<std::string>> collection = std::nullopt) {
        return ids(filterAndSortBooks(shelf, filter, LibrarySortOrder::title, collection, "", summaries, onDevice));
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(run(LibraryFilter::all), (V{"ready", "processing", "oddCase"}));
    EXPECT_EQ(run(LibraryFilter::reading), (V{"ready"}));
    // No summary entry counts as unread.
    EXPECT_EQ(run(LibraryFilter::unread), (V{"processing"}));
    EXPECT_EQ(run(LibraryFilter::finished), (V{"oddCase"}));
    EXPECT_EQ(run(LibraryFilter::onDevice), (V{"processing"}));
    EXPECT_EQ(run(LibraryFilter::processing), (V{"processing", "oddCase"}));
    // An empty collection shows nothing, whereas `nullopt` sets no limit at all.
    EXPECT_EQ(run(LibraryFilter::all, std::set<std::string>{}), V{});
    // The result follows the title order, not the set's: "ready" comes first though "oddCase"
    // sorts before it as an identifier.
    EXPECT_EQ(run(LibraryFilter::all, std::set<std::string>{"oddCase", "ready"}), (V{"ready", "oddCase"}));
}

// Each order is checked together with its tie-breakers, so that equal keys still give one fixed
// sequence.
TEST(ShelfPresentation, Orders) {
    using V = std::vector<std::string>;
    auto sorted = [](const std::vector<Book>& shelf, LibrarySortOrder order,
                     const std::map<std::string, BookReadingSummary>& summaries = {}) {
        return ids(filterAndSortBooks(shelf, LibraryFilter::all, order, std::nullopt, "", summaries, {}));
    };
    // Digit runs by value; case and width ignored; identical titles by the
    // newer addition, then the smaller identifier.
    std::vector<Book> titles = {
        shelfBook("ten", "Volume 10"),
        shelfBook("two", "Volume 2"),
        shelfBook("z", "Same", {}, "2025-01-01T00:00:00Z"),
        shelfBook("a", "Same", {}, "2025-01-01T00:00:00Z"),
        shelfBook("newer", "Same", {}, "2025-06-01T00:00:00Z"),
        shelfBook("wide", "ｖｏｌｕｍｅ 3"),
    };
    // Compared as plain text, "Volume 10" would come before "Volume 2"; by value the order is 2,
    // 3, 10, with the full-width title in the middle. Among the three "Same" books the one from
    // June leads, then "a" before "z".
    EXPECT_EQ(sorted(titles, LibrarySortOrder::title), (V{"newer", "a", "z", "two", "wide", "ten"}));
    // Five of the six books share the January time, so after "newer" the identifiers alone decide.
    EXPECT_EQ(sorted(titles, LibrarySortOrder::recentlyAdded), (V{"newer", "a", "ten", "two", "wide", "z"}));

    // "suzuki" also lists Aoki, but second. Its place after "aoki" shows that the first author
    // decides; if the names tied, title X would put it ahead of Y. Books without an author go
    // last, by title.
    std::vector<Book> authors = {
        shelfBook("none-b", "B"),
        shelfBook("suzuki", "X", {"Suzuki", "Aoki"}),
        shelfBook("none-a", "A"),
        shelfBook("aoki", "Y", {"aoki"}),
    };
    EXPECT_EQ(sorted(authors, LibrarySortOrder::author), (V{"aoki", "suzuki", "none-a", "none-b"}));

    // "never-new" has no summary and "never-old" an empty one. Both count as never read and follow
    // the read books, the newer addition first.
    std::vector<Book> reading = {
        shelfBook("never-old", "A", {}, "2024-01-01T00:00:00Z"),
        shelfBook("read-early", "B"),
        shelfBook("never-new", "C", {}, "2025-05-01T00:00:00Z"),
        shelfBook("read-late", "D"),
    };
    std::map<std::string, BookReadingSummary> summaries = {
        {"read-early", {ReadingState::reading, 1, 0, at("2025-01-01T00:00:00Z")}},
        {"read-late", {ReadingState::finished, std::nullopt, 100, at("2025-02-01T00:00:00Z")}},
        {"never-old", BookReadingSummary::empty()},
    };
    // A finished book takes part like one being read: only the time of the last reading counts, so
    // February comes before January.
    EXPECT_EQ(sorted(reading, LibrarySortOrder::recentlyRead, summaries),
              (V{"read-late", "read-early", "never-new", "never-old"}));
}

TEST(ShelfPresentation, ContinueReadingTakesTheLatestBookBeingRead) {
    std::vector<Book> shelf = {shelfBook("a", "A"), shelfBook("b", "B"), shelfBook("c", "C"), shelfBook("d", "D"),
                               shelfBook("e", "E")};
    // Without summaries no book counts as being read, so nothing is offered.
    EXPECT_FALSE(continueReadingBook(shelf, {}));
    // The later times belong to entries that must be passed over: "a" is finished, "e" is unread,
    // and the one from 2027 has no book on the shelf. That leaves "c" and "d" tied in March, ahead
    // of "b".
    std::map<std::string, BookReadingSummary> summaries = {
        {"a", {ReadingState::finished, std::nullopt, 100, at("2026-01-01T00:00:00Z")}},
        {"b", {ReadingState::reading, 2, 1, at("2025-01-01T00:00:00Z")}},
        {"c", {ReadingState::reading, 2, 1, at("2025-03-01T00:00:00Z")}},
        {"d", {ReadingState::reading, 2, 1, at("2025-03-01T00:00:00Z")}},
        {"e", {ReadingState::unread, std::nullopt, 0, at("2026-01-01T00:00:00Z")}},
        {"not on the shelf", {ReadingState::reading, 2, 1, at("2027-01-01T00:00:00Z")}},
    };
    EXPECT_EQ(continueReadingBook(shelf, summaries)->id, "c");
    summaries.erase("c");
    summaries.erase("d");
    // Being read is enough: with "c" and "d" gone, "b" is still offered without a last reading
    // time, and "a" and "e" stay excluded despite having one.
    summaries["b"].lastReadAt.reset();
    EXPECT_EQ(continueReadingBook(shelf, summaries)->id, "b");
}

} // namespace
} // namespace tomelet
