// The shelf's series rules: grouping books into series items, the order of a
// series' volumes, its cover book and volume labels, the series a book can
// move into, and the strict reading of a typed volume number.
#include "library/library_series.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

Book book(std::string id, std::optional<std::string> seriesId = std::nullopt,
          std::optional<std::int64_t> volume = std::nullopt, std::string title = {}) {
    Book b;
    b.id = std::move(id);
    b.title = title.empty() ? "本 " + b.id : std::move(title);
    b.seriesId = std::move(seriesId);
    b.seriesVolume = volume;
    return b;
}

std::vector<std::string> ids(const std::vector<LibraryShelfItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id());
    return out;
}

std::vector<std::string> bookIds(const std::vector<Book>& books) {
    std::vector<std::string> out;
    for (const auto& b : books) out.push_back(b.id);
    return out;
}

TEST(LibrarySeriesTest, ShelfItemsStandWhereTheFirstBookOfTheirSeriesStands) {
    std::vector<Book> books;
    for (int i = 1; i <= 10; ++i) books.push_back(book("b" + std::to_string(i)));
    books[2].seriesId = books[7].seriesId = "s";
    books[2].seriesVolume = 2;
    books[7].seriesVolume = 1;
    books[7].seriesTitle = "後の題";
    const auto items = LibraryShelfItem::make(books);
    EXPECT_EQ(ids(items), (std::vector<std::string>{"book-b1", "book-b2", "series-s", "book-b4", "book-b5", "book-b6",
                                                    "book-b7", "book-b9", "book-b10"}));
    // The group takes its title from the first book in the given order (it
    // has no series title, so its own title), and its books in volume order.
    EXPECT_EQ(items[2].group().title, "本 b3");
    EXPECT_EQ(bookIds(items[2].group().books), (std::vector<std::string>{"b8", "b3"}));

    // One visible volume is that book alone; the empty series id is a series.
    std::vector<Book> lone{book("x", "s", 1), book("e1", ""), book("e2", "")};
    EXPECT_EQ(ids(LibraryShelfItem::make(lone)), (std::vector<std::string>{"book-x", "series-"}));
    EXPECT_TRUE(LibraryShelfItem::make({}).empty());
    EXPECT_TRUE(SeriesChoice::make({}).empty());
}

TEST(LibrarySeriesTest, SeriesOrderPutsNumberedVolumesFirstThenPlainStringOrder) {
    struct Case {
        const char* name;
        std::vector<Book> books;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"volumes 2, none, 1", {book("a", "s", 2), book("b", "s"), book("c", "s", 1)}, {"c", "a", "b"}},
        {"negative before zero", {book("a", "s", 0), book("b", "s", -3)}, {"b", "a"}},
        // Upper case precedes lower case in plain order, whatever the locale.
        {"same volume by title", {book("a", "s", 1, "apple"), book("b", "s", 1, "Banana")}, {"b", "a"}},
        {"same title by id", {book("z", "s", 1, "T"), book("y", "s", 1, "T")}, {"y", "z"}},
        // Canonically equivalent titles are equal, so the id decides.
        {"NFC equal titles", {book("2", "s", {}, "\u3071"), book("1", "s", {}, "\u306F\u309A")}, {"1", "2"}},
    };
    for (const auto& c : cases) {
        auto books = c.books;
        sortInSeriesOrder(books);
        EXPECT_EQ(bookIds(books), c.expected) << c.name;
    }
    // Stable: two books that compare equal keep their order.
    auto twins = std::vector<Book>{book("same", "s", 1, "T"), book("same", "s", 1, "T")};
    twins[0].coverUrl = "first";
    sortInSeriesOrder(twins);
    EXPECT_EQ(twins[0].coverUrl, "first");
}

TEST(LibrarySeriesTest, CoverBookAndVolumeLabel) {
    LibrarySeriesGroup group{"s", "S", {book("a", "s"), book("b", "s"), book("c", "s")}};
    EXPECT_EQ(group.coverBook()->id, "a");
    group.books[1].coverUrl = "/books/b/cover";
    group.books[2].coverUrl = "/books/c/cover";
    EXPECT_EQ(group.coverBook()->id, "b");
    EXPECT_EQ(LibrarySeriesGroup{}.coverBook(), nullptr);

    EXPECT_EQ(seriesVolumeLabel(book("a", "s", 3)), "第3巻");
    EXPECT_EQ(seriesVolumeLabel(book("a", "s", -3)), "第-3巻");
    EXPECT_EQ(seriesVolumeLabel(book("a", "s")), std::nullopt);
}

TEST(LibrarySeriesTest, ChoicesOnePerSeriesInFileBrowserOrder) {
    auto a = book("1", "s10", {}, "x");
    a.seriesTitle = "Abc 10";
    auto b = book("2", "s2", {}, "y");
    b.seriesTitle = "abc 2";
    auto laterOfS2 = book("3", "s2", {}, "z");
    laterOfS2.seriesTitle = "Zzz";
    auto untitled = book("4", "s0", {}, "0 題のみ");
    const auto choices = SeriesChoice::make({book("free"), a, b, laterOfS2, untitled});
    EXPECT_EQ(choices, (std::vector<SeriesChoice>{{"s0", "0 題のみ"}, {"s2", "abc 2"}, {"s10", "Abc 10"}}));
}

TEST(LibrarySeriesTest, TypedVolumeNumbersAreReadStrictly) {
    using Kind = SeriesVolumeEntry::Kind;
    struct Case {
        const char* text;
        SeriesVolumeEntry expected;
    };
    const std::vector<Case> cases{
        {" 7 ", {Kind::volume, 7}},
        {"\u30007\u3000", {Kind::volume, 7}},
        {"\t+12", {Kind::volume, 12}},
        {"-3", {Kind::volume, -3}},
        {"0", {Kind::volume, 0}},
        {"-9223372036854775808", {Kind::volume, INT64_MIN}},
        {"", {Kind::clear, 0}},
        {" \u3000 ", {Kind::clear, 0}},
        {"7巻", {}},
        {"\uFF11", {}},  // a full-width digit
        {"1.5", {}},
        {"+", {}},
        {"--1", {}},
        {"1 2", {}},
        {"9223372036854775808", {}},
        // Line breaks are not trimmed.
        {"7\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseSeriesVolumeText(c.text), c.expected) << "\"" << c.text << "\"";
    EXPECT_EQ(trimmedSeriesDialogText("\u3000 新しい題\t"), "新しい題");
}

} // namespace
} // namespace tomelet
