// The generated cover style of a book, the names assistive technologies read
// for the shelf's books and series, and the sorting of dropped URLs.
#include "library/book_cover_art.h"
#include "library/library_accessible_names.h"
#include "library/library_drop.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// Checks plain functions of the library's shelf by value, with no store or backend: the cover
// style picked from a book id, the sentences read aloud for books and series, and the sorting of
// dropped URLs into local files and the rest. The empty id has a style too, so a cover can be
// chosen for it like for others.
TEST(BookCoverArtTest, StyleComesFromTheIdentifierAlone) {
    struct Case {
        const char* id;
        BookCoverArt::Style style;
    };
    const std::vector<Case> cases{
        {"abc", BookCoverArt::back},
        {"a", BookCoverArt::paper},
        {"本", BookCoverArt::ember},  // E6 9C AC
        {"", BookCoverArt::paper},
    };
    for (const auto& c : cases) EXPECT_EQ(BookCoverArt::forBookID(c.id), c.style) << c.id;
}

TEST(LibraryAccessibleNamesTest, CardsRowsAndSeriesAreReadAsOneSentence) {
    Book book;
    book.id = "b1";
    book.title = "T";
    book.authors = {"A"};
    BookReadingSummary reading;
    reading.state = BookReadingSummary::State::reading;
    reading.percent = 42;
    EXPECT_EQ(bookAccessibleName(book, reading, BookDeviceState::onDevice), "T、A、42%まで読んだ、この端末に保存済み");
    // The name for continuing a book leaves out its author and where it is stored.
    EXPECT_EQ(continueReadingAccessibleName(book, reading), "続きを読む: T、42%まで読んだ");

    Book anonymous = book;
    anonymous.authors = {};
    BookReadingSummary finished;
    finished.state = BookReadingSummary::State::finished;
    // A finished book is read without a percentage, and a book with no authors gets a fixed phrase
    // in their place.
    EXPECT_EQ(bookAccessibleName(anonymous, finished, BookDeviceState::notOnDevice),
              "T、著者不明、読了、" + title(BookDeviceState::notOnDevice));
    Book two = book;
    two.authors = {"甲", "乙"};
    EXPECT_EQ(bookAuthorsText(two), "甲、乙");
    EXPECT_EQ(readingStateAccessibilityText(BookReadingSummary::empty()), "未読");

    LibrarySeriesGroup group{"s", "S", {book, book, book}};
    EXPECT_EQ(seriesAccessibleName(group), "シリーズ S、全3冊");
    EXPECT_EQ(seriesCountText(LibrarySeriesGroup{}), "シリーズ · 全0冊");

    // Dimming needs both the flag and a book that is not yet on the device; one still downloading
    // counts as not there.
    EXPECT_FALSE(isDimmedOnShelf(true, BookDeviceState::onDevice));
    EXPECT_TRUE(isDimmedOnShelf(true, BookDeviceState::downloading));
    EXPECT_FALSE(isDimmedOnShelf(false, BookDeviceState::notOnDevice));
}

TEST(LibraryDropTest, OnlyLocalFileURLsReachTheImport) {
    // Scheme case, a localhost host and percent escapes are accepted; another host, a relative
    // path, an escaped NUL and a cut-off escape are not.
    const auto drop = sortLibraryDrop({
        "file:///home/u/a.pdf",
        "file://localhost/home/u/with%20space.pdf",
        "FILE:///home/u/%E6%9C%AC.pdf",
        "https://example.com/b.pdf",
        "file://otherhost/share/c.pdf",
        "file:relative.pdf",
        "file:///home/u/bad%00name.pdf",
        "file:///home/u/cut%2",
        "mailto:someone@example.com",
        "",
    });
    EXPECT_EQ(drop.files, (std::vector<std::filesystem::path>{"/home/u/a.pdf", "/home/u/with space.pdf",
                                                              "/home/u/本.pdf"}));
    // Ten URLs less three files; the empty string is counted as well.
    EXPECT_EQ(drop.leftOut, 7u);

    // The arguments are the files taken and those left out. Nothing left out gives an empty
    // report, some of each a status, and no file taken an error without a status.
    EXPECT_EQ(libraryDropReport(1, 0), LibraryDropReport{});
    EXPECT_EQ(libraryDropReport(1, 1).statusMessage, "PDFではない1件のファイルは追加しませんでした");
    EXPECT_EQ(libraryDropReport(0, 1).errorMessage, "追加できるのはPDFだけです。");
    EXPECT_EQ(libraryDropReport(0, 1).statusMessage, std::nullopt);
}

} // namespace
} // namespace tomelet
