// The library window's small views, offscreen: the drawn covers (checked on
// their pixels), covers that load or fail, the book card and row, the
// continue-reading card, the chip, the series views and the body-text
// results section.
#include "library_test_support.h"

#include "library/library_accessible_names.h"
#include "library/library_drop.h"
#include "library/library_series.h"
#include "ui/library/book_card.h"
#include "ui/library/library_text_results_section.h"
#include "ui/library/series_stack_card.h"
#include "ui/library/shelf_pieces.h"
#include "ui/library/wrapped_label.h"

#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>

namespace tomelet {
namespace {

using namespace tomelet::testing;

// Compares the three colour channels separately and ignores alpha. The limit is inclusive. With
// the default of 6 the cover colours below stay distinct: ember and emberDeep already differ by 41
// in red.
bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Renders the whole widget on each call, so a test that needs many points grabs once and reads the
// image itself. The coordinates are image pixels, which equal widget coordinates only at a device
// pixel ratio of 1.
QColor pixel(QWidget& widget, int x, int y) { return widget.grab().toImage().pixelColor(x, y); }

TEST(BookCoverViewTest, GeneratedStylesAreDrawnFromTheIdentifier) {
    LibraryAppearanceScope light;
    const QColor ember(168, 67, 15), emberDeep(127, 46, 10), emberBright(208, 103, 42), paper(251, 245, 236);
    struct Probe {
        int x, y;
        QColor colour;
    };
    struct Case {
        const char* id;
        QSize size;
        std::vector<Probe> probes;
    };
    // Each probe sits just inside or well outside a computed edge. At 250 high the band is 30
    // points, so y 28 is still band. At 30 wide, 12 % would be 3.6 points and column 3 would come
    // out blended; it matches emberBright only because the stripe keeps 4 points.
    const std::vector<Case> cases{
        // paper: spine stripe 12 % of the width (21.6 points), ground beyond it.
        {"a", {180, 250}, {{5, 200, emberBright}, {20, 200, emberBright}, {60, 240, paper}}},
        // back: a top band 12 % of the height, the deep ground below.
        {"abc", {180, 250}, {{90, 10, emberBright}, {90, 28, emberBright}, {30, 240, emberDeep}}},
        // ember: the gradient from ember at the top to the deep colour below.
        {"本", {180, 250}, {{8, 1, ember}, {8, 248, emberDeep}}},
        // however small the frame, stripe and band keep 4 points.
        {"a", {30, 200}, {{3, 30, emberBright}, {6, 30, paper}}},
        {"abc", {200, 30}, {{30, 2, emberBright}, {30, 26, emberDeep}}},
    };
    // The size differs between cases with the same identifier, so the trace names both. One grab
    // per case serves all its probes.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.size.width()));
        BookCoverView cover(shelfBook(c.id, "T"), true);
        cover.resize(c.size);
        const QImage image = cover.grab().toImage();
        for (const auto& probe : c.probes) {
            EXPECT_TRUE(near(image.pixelColor(probe.x, probe.y), probe.colour))
                << probe.colour.name().toStdString() << " at " << probe.x << "," << probe.y << " is " << image.pixelColor(probe.x, probe.y).name().toStdString();
        }
    }
}

TEST(BookCoverViewTest, ACoverThatLoadsCoversTheArtAndOneThatFailsLeavesIt) {
    LibraryAppearanceScope light;
    // The actor is handed to the loading object, so it is declared first and destroyed last.
    ManualMainActor actor;
    TestCoverLoading loading(actor);
    struct Case {
        const char* name;
        std::optional<std::string> coverUrl;
        bool showsImage;
    };
    // The three outcomes differ in what is left on screen: the image, the drawn art after a failed
    // load, and the drawn art of a book that never had a cover to load.
    const std::vector<Case> cases{
        {"loaded", "/covers/ok-1", true},
        {"failed", "/covers/missing", false},
        {"none", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Book book = shelfBook("a", "T");  // paper style
        book.coverUrl = c.coverUrl;
        book.updatedAt = c.name;  // a cache key of its own
        BookCoverView cover(book, false);
        cover.resize(180, 250);
        cover.show();
        // The checks below describe the final state, so loading must be over first. If it never
        // ends, the assertion leaves the test here instead of reporting misleading pixels.
        ASSERT_TRUE(settle(actor, [&] { return !cover.isLoadingImage(); }));
        EXPECT_EQ(cover.showsImage(), c.showsImage);
        // At 180 wide the paper stripe ends at 21.6, so x 90 lies on plain ground. The pixel is
        // therefore either the loaded picture's colour or the paper colour, not the stripe.
        const QColor middle = pixel(cover, 90, 240);
        if (c.showsImage) {
            EXPECT_TRUE(near(middle, QColor(20, 120, 200))) << middle.name().toStdString();
        } else {
            EXPECT_TRUE(near(middle, QColor(251, 245, 236))) << middle.name().toStdString();
        }
        // The paper hairline only for a book without a cover URL.
        const QColor edge = pixel(cover, 179, 125);
        // Comparing two booleans checks both directions. After a failed load the last column must
        // be plain paper; without a URL it must differ from paper because of the line; with an
        // image it must not be paper either. The tolerance is 3 here because a faint line only 4
        // to 6 steps away would pass as paper at the default.
        EXPECT_EQ(near(edge, QColor(251, 245, 236), 3), c.coverUrl.has_value() && !c.showsImage)
            << edge.name().toStdString();
    }
}

TEST(SeriesCoverTest, TheSpinnerStandsOnlyWhileTheCoverLoads) {
    LibraryAppearanceScope light;
    ManualMainActor actor;
    TestCoverLoading loading(actor);
    LibrarySeriesGroup group{"s", "全集", {shelfBook("v1"), shelfBook("v2")}};
    // Only the second book gets a URL, and one that fails, so the card has to look past the first
    // book to have anything to load.
    group.books[1].coverUrl = "/covers/missing";
    SeriesStackCard card;
    card.set(group);
    card.show();
    // Runs the pending Qt events but does not wait for the load. The spinner must be read now,
    // since the settle call below runs until it is gone.
    processQtEvents();
    // The second book has the cover URL: it is the cover book.
    EXPECT_TRUE(card.front()->showsSpinner());
    EXPECT_FALSE(card.front()->showsSymbol());
    // A failed load must end in the symbol, not in an endless spinner or an empty front.
    ASSERT_TRUE(settle(actor, [&] { return !card.front()->showsSpinner(); }));
    EXPECT_FALSE(card.front()->showsImage());
    EXPECT_TRUE(card.front()->showsSymbol());
    EXPECT_EQ(card.badgeText(), "2");
    EXPECT_EQ(card.accessibleName().toStdString(), "シリーズ 全集、全2冊");

    group.books[1].coverUrl = "/covers/ok-2";
    // The same card is set again after its failure. The new URL must lead to a load of its own,
    // and the image then replaces the symbol left by the first one.
    card.set(group);
    ASSERT_TRUE(settle(actor, [&] { return card.front()->showsImage(); }));
    EXPECT_FALSE(card.front()->showsSpinner());
    EXPECT_FALSE(card.front()->showsSymbol());
}

TEST(BookCardTest, StatusLineBadgeDimmingAndSpokenName) {
    LibraryAppearanceScope light;
    using State = BookReadingSummary::State;
    struct Case {
        const char* name;
        std::string status;
        std::int64_t pageCount;
        BookReadingSummary summary;
        QString text;
        // No value means that no bar is expected, which is different from a bar at 0: a book being
        // read at 0 % still has one.
        std::optional<int> bar;
        bool check;
    };
    // The book's status outranks the reading state in the text: a failed book at 30 % shows 要確認
    // and no bar, and a finished book in processing shows 処理中. The check mark ignores the status,
    // so that last case still expects it.
    const std::vector<Case> cases{
        {"unread with no pages", "ready", 0, {State::unread, std::nullopt, 0, std::nullopt}, "未読 · 0ページ", {}, false},
        {"reading at 0", "ready", 10, {State::reading, 1, 0, std::nullopt}, "0%", 0, false},
        {"reading at 100", "ready", 10, {State::reading, 10, 100, std::nullopt}, "100%", 100, false},
        {"finished", "ready", 10, {State::finished, std::nullopt, 100, std::nullopt}, "読了", {}, true},
        {"failed whatever read", "failed", 10, {State::reading, 3, 30, std::nullopt}, "要確認", {}, false},
        {"needs review whatever read", "needs-review", 10, {State::reading, 3, 30, std::nullopt}, "要確認", {}, false},
        {"finished but processing", "processing", 10, {State::finished, std::nullopt, 100, std::nullopt}, "処理中", {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Book book = shelfBook("b1", "T");
        book.status = c.status;
        book.pageCount = c.pageCount;
        BookCard card;
        card.set(book, c.summary, BookDeviceState::notOnDevice, false);
        BookListRow row;
        row.set(book, c.summary, BookDeviceState::notOnDevice, false);
        // Card and row give their progress label and device badge the same object names, so one
        // loop can check both. The casts give the list a single element type.
        for (QWidget* view : {static_cast<QWidget*>(&card), static_cast<QWidget*>(&row)}) {
            auto* progress = view->findChild<BookProgressLabel*>("book-progress-b1");
            // The label is dereferenced right after this, so a missing one has to stop the test.
            ASSERT_NE(progress, nullptr);
            EXPECT_EQ(progress->text(), c.text);
            EXPECT_EQ(progress->barValue(), c.bar);
            EXPECT_NE(view->findChild<BookDeviceBadge*>("device-state-b1"), nullptr);
        }
        // The check badge on the grid cover follows the reading state alone.
        auto labels = card.findChildren<QLabel*>();
        // The badge is recognised by its traits: not hidden, holding a pixmap, not a direct child
        // of the card, and 6 points from the top of its parent. Moving it in the layout makes this
        // search miss it and the finished cases fail. It asks isHidden because the card is not
        // shown here, and isVisible is false for children of an unshown widget.
        const bool checkShown = std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
            return !l->isHidden() && l->pixmap().width() > 0 && l->parentWidget() != &card &&
                   l->geometry().top() == 6;
        });
        EXPECT_EQ(checkShown, c.check);
    }

    // In English the unread line counts the pages ("page 8" is the ordinal).
    setStringTableDirectory(dataDirectory() / "strings");
    // The interface language outlives this block, so Japanese is set again before the Japanese
    // expectations further down. An ASSERT in between would return early and skip that.
    setInterfaceLanguage(InterfaceLanguage::english);
    for (const auto& [pages, text] : std::vector<std::pair<std::int64_t, QString>>{
             {8, "Unread · 8 pages"}, {1, "Unread · 1 page"}}) {
        Book counted = shelfBook("b1", "T");
        counted.pageCount = pages;
        BookCard card;
        card.set(counted, {State::unread, std::nullopt, 0, std::nullopt}, BookDeviceState::notOnDevice, false);
        EXPECT_EQ(card.findChild<BookProgressLabel*>("book-progress-b1")->text(), text);
    }
    // The plain format turns the same number 8 into an ordinal, so a page count cannot go through
    // this key in English.
    EXPECT_EQ(localizedFormat("%lldページ", {std::int64_t{8}}), "page 8");
    setInterfaceLanguage(InterfaceLanguage::japanese);

    Book book = shelfBook("b1", "T", {"A"});
    BookCard card;
    card.set(book, {State::reading, 42, 42, std::nullopt}, BookDeviceState::onDevice, true);
    // The spoken name joins title, author, progress and device state in that order. The percentage
    // comes from the third field of the summary; the second is the page.
    EXPECT_EQ(card.accessibleName().toStdString(), "T、A、42%まで読んだ、この端末に保存済み");
    EXPECT_FALSE(card.isDimmed());
    struct Dim {
        bool offline;
        BookDeviceState state;
        bool dimmed;
    };
    // Dimming needs both conditions: offline, and any device state other than onDevice. A running
    // or failed download counts as not available. The card is reused from row to row, so the last
    // two rows also prove that set takes the dimming away again.
    for (const auto& d : std::vector<Dim>{{true, BookDeviceState::downloading, true},
                                          {true, BookDeviceState::failed, true},
                                          {true, BookDeviceState::notOnDevice, true},
                                          {false, BookDeviceState::notOnDevice, false},
                                          {true, BookDeviceState::onDevice, false}}) {
        card.set(book, {}, d.state, d.offline);
        BookListRow row;
        row.set(book, {}, d.state, d.offline);
        EXPECT_EQ(card.isDimmed(), d.dimmed);
        EXPECT_EQ(row.isDimmed(), d.dimmed);
    }
    // With no authors the name says 著者不明 instead of leaving a gap, and a default summary reads as
    // 未読.
    Book nobody = shelfBook("b2", "T", {});
    card.set(nobody, {}, BookDeviceState::notOnDevice, false);
    EXPECT_EQ(card.accessibleName().toStdString(), "T、著者不明、未読、この端末にない");
}

TEST(BookCardTest, TitleLinesFollowTheTextSize) {
    // 108 characters, enough to need more than two lines at a width of 180 at both scales.
    // Otherwise the two-line limit would not be exercised.
    const QString longTitle = QString("とても長い題名の本").repeated(12);
    Book book = shelfBook("b1", longTitle.toStdString());
    for (double scale : {1.0, 1.6}) {
        SCOPED_TRACE(scale);
        // Made before the card and before the font is measured, so that both see this scale. It
        // ends with the loop pass, ahead of the next scale.
        LibraryAppearanceScope appearance(false, scale);
        BookCard card;
        card.set(book, {}, BookDeviceState::notOnDevice, false);
        const double line = QFontMetricsF(libraryFont(LibraryTextStyle::callout, true)).lineSpacing();
        // From a scale of 1.5 the title may take every line it needs; below that it stops at two.
        // lineCount reports the full wrapped count even while the height is limited.
        const int lines = scale >= 1.5 ? card.titleLabel()->lineCount(180) : 2;
        EXPECT_GT(card.titleLabel()->lineCount(180), 2);
        // The height is rounded up once for the whole block, not per line. With a spacing of 17.3,
        // two lines give 34.6 and so 35, where rounding each line would give 36.
        EXPECT_EQ(card.titleLabel()->heightForWidth(180), static_cast<int>(std::ceil(line * lines)));
        ContinueReadingCard continuing(book, {BookReadingSummary::State::reading, 12, 5, std::nullopt});
        // The continue-reading card changes its layout at the same 1.5 threshold as the title.
        EXPECT_EQ(continuing.isStacked(), scale >= 1.5);
    }
}

TEST(ShelfPiecesTest, ContinueCardChipSeriesRowAndBanner) {
    LibraryAppearanceScope light;
    Book book = shelfBook("b1", "T");
    book.pageCount = 240;
    ContinueReadingCard withPage(book, {BookReadingSummary::State::reading, 12, 5, std::nullopt});
    // The line combines the page from the summary, the page count from the book and the
    // percentage. Without a page in the summary there is no line at all, as the second card shows.
    EXPECT_EQ(withPage.pageLine(), QString("12 / 240ページ · 5%"));
    EXPECT_EQ(withPage.accessibleName().toStdString(), "続きを読む: T、5%まで読んだ");
    ContinueReadingCard withoutPage(book, {BookReadingSummary::State::unread, std::nullopt, 0, std::nullopt});
    EXPECT_FALSE(withoutPage.pageLine());

    int runs = 0;
    LibraryChip chip("すべての本", std::nullopt, false, [&] { ++runs; });
    // No layout sizes the chip here, so it takes its own size hint before the click, which
    // mouseClick aims at the widget's centre.
    chip.resize(chip.sizeHint());
    chip.show();
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(chip.isCheckable());
    EXPECT_FALSE(chip.isChecked());  // the caller decides the selection
    LibraryChip selected("未読", QString("book.closed.fill"), true, [] {});
    EXPECT_TRUE(selected.isChecked());
    LibraryChip longChip(QString("長い").repeated(200), std::nullopt, false, [] {});
    // 400 characters would run far wider; the hint is capped at 260, so a long name cannot stretch
    // the chip.
    EXPECT_LE(longChip.sizeHint().width(), 260);

    SeriesListRow row;
    // An empty group is valid input: the row shows no cover and still states a count of 0. Setting
    // a group with one book on the same row must bring the cover back.
    row.set(LibrarySeriesGroup{"s", "空", {}});
    EXPECT_FALSE(row.showsCover());
    EXPECT_NE(row.findChildren<QLabel*>().size(), 0);
    const auto texts = row.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](QLabel* l) { return l->text() == "シリーズ · 全0冊"; }));
    row.set(LibrarySeriesGroup{"s", "全集", {shelfBook("v1")}});
    EXPECT_TRUE(row.showsCover());
    EXPECT_EQ(row.accessibleName().toStdString(), "シリーズ 全集、全1冊");

    OfflineLibraryBanner banner;
    EXPECT_EQ(banner.objectName(), "offline-library-banner");
    EXPECT_TRUE(banner.findChildren<QPushButton*>().empty());
}

LibraryTextMatch match(std::string bookId, std::int64_t page, std::string snippet,
                       std::optional<std::string> highlight = std::nullopt) {
    return {std::move(bookId), page, std::move(snippet), std::move(highlight)};
}

TEST(LibraryTextResultsSectionTest, EmphasisIsTheFirstOccurrenceUnderCaseAndWidthFolding) {
    struct Case {
        const char* name;
        std::string snippet;
        std::optional<std::string> highlight;
        std::optional<std::pair<int, int>> emphasis;
    };
    // Start and length count UTF-16 units, not bytes or characters. Each 𠮷 takes two units, so 東京
    // after two of them starts at 4. The invalid byte becomes one unit, so the match after it
    // starts at 1. Case and width are folded, but hiragana and katakana stay different. An empty
    // highlight must give nothing, although an empty string can be found at 0 in any text.
    const std::vector<Case> cases{
        {"first of two", "ab ab", "ab", std::pair{0, 2}},
        {"other case", "xx ABC", "abc", std::pair{3, 3}},
        {"full width", "東京ＡＢ", "ab", std::pair{2, 2}},
        {"other kana only", "ひらがな", "ヒラガナ", std::nullopt},
        {"no highlight", "ab", std::nullopt, std::nullopt},
        {"empty highlight", "ab", "", std::nullopt},
        {"after astral characters", "𠮷𠮷東京", "東京", std::pair{4, 2}},
        {"after a broken byte", "\xff東京", "東京", std::pair{1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snippetEmphasis(c.snippet, c.highlight), c.emphasis);
    }
}

TEST(LibraryTextResultsSectionTest, EachPhaseAndTheFinishedCards) {
    LibraryAppearanceScope light;
    std::vector<std::pair<std::string, std::int64_t>> opened;
    // The callback writes to opened by reference, so the vector is declared before the section and
    // outlives it.
    LibraryTextResultsSection section(
        [&](const Book& book, const LibraryTextMatch& m) { opened.emplace_back(book.id, m.pageNumber); });
    section.resize(600, 800);
    section.show();
    // Collects the labels anew on each call, because every set call may change which labels exist
    // or are hidden.
    auto labelTexts = [&] {
        std::vector<std::string> out;
        for (auto* label : section.findChildren<QLabel*>()) {
            if (!label->isHidden()) out.push_back(label->text().toStdString());
        }
        return out;
    };
    auto has = [&](const std::string& text) {
        // The copy is needed: begin and end must come from the same vector, and calling labelTexts
        // twice would give iterators into two different ones.
        auto all = labelTexts();
        return std::find(all.begin(), all.end(), text) != all.end();
    };

    // The spaces must not count: the query is three characters long as typed but only one after
    // trimming, so the hint about two characters appears. 東京 in the same phase meets the minimum
    // and removes it.
    section.set(LibraryTextSearchPhase::idle(), " 東 ");
    processQtEvents();
    EXPECT_TRUE(has("本文の一致"));
    EXPECT_TRUE(has("本文を探すには2文字以上入れてください。"));
    section.set(LibraryTextSearchPhase::idle(), "東京");
    processQtEvents();
    EXPECT_FALSE(has("本文を探すには2文字以上入れてください。"));
    section.set(LibraryTextSearchPhase::searching(), "東京");
    processQtEvents();
    EXPECT_TRUE(has("本棚全体の本文を検索しています…"));
    section.set(LibraryTextSearchPhase::failed("だめでした"), "東京");
    processQtEvents();
    EXPECT_TRUE(has("だめでした"));

    // A finished search without groups has to name the query in its message, and the explanation
    // label is still present.
    LibraryTextSearchResult none{"東京", LibraryTextSearchSource::hybrid(), {}};
    section.set(LibraryTextSearchPhase::finished(none), "東京");
    processQtEvents();
    EXPECT_TRUE(has("本文に「東京」は見つかりませんでした。"));
    EXPECT_NE(section.findChild<QLabel*>("library-text-search-explanation"), nullptr);

    Book marked = shelfBook("b1", "<b>T</b>");
    Book other = shelfBook("b2", "U");
    LibraryTextSearchResult found{"東京", LibraryTextSearchSource::hybrid(), {}};
    // Five matches against three visible rows: the heading counts all 5 and the closing line gives
    // 5 - 3 = 2. The second book's single match fits.
    found.groups.push_back({marked,
                            {match("b1", 12, "東京の話", "東京"), match("b1", 3, "x"), match("b1", 4, "x"),
                             match("b1", 5, "x"), match("b1", 6, "x")}});
    found.groups.push_back({other, {match("b2", 7, "y")}});
    section.set(LibraryTextSearchPhase::finished(found), "東京");
    processQtEvents();
    EXPECT_TRUE(has("<b>T</b>"));  // shown literally, never as markup
    EXPECT_TRUE(has("5ページで一致"));
    EXPECT_TRUE(has("ほか2ページ。本の中の検索で、すべて見られます。"));
    EXPECT_TRUE(has("1ページで一致"));
    // Finding the text is not enough, because QLabel returns its source string even when it
    // renders it as rich text. The default format would detect the tags in the title, so every
    // visible label with text must be set to plain.
    for (auto* label : section.findChildren<QLabel*>()) {
        if (!label->isHidden() && !label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_EQ(section.findChildren<QPushButton*>().size(), 4u);  // three of b1, one of b2
    // The row's object name is built from the book id and the page number.
    auto* row = section.findChild<QPushButton*>("library-text-match-b1-12");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->accessibleName().toStdString(), "<b>T</b>、12ページを開く: 東京の話");
    auto* snippet = row->findChild<WrappedLabel*>("library-text-snippet");
    ASSERT_NE(snippet, nullptr);
    // The highlight 東京 opens the snippet, so the emphasis covers units 0 and 1. The assertion
    // guards the dereferences that follow.
    ASSERT_TRUE(snippet->emphasis());
    EXPECT_EQ(snippet->emphasis()->start, 0);
    EXPECT_EQ(snippet->emphasis()->length, 2);
    EXPECT_EQ(snippet->emphasis()->colour, libraryPalette::accent());
    // Anywhere in the row, also the empty space before the arrow.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 40, row->height() / 2));
    // The whole list is compared, so a second call from the same click would fail as well as a
    // wrong page.
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::int64_t>>{{"b1", 12}}));
}

// A count of one reads singular in English, two plural; Japanese has one form.
TEST(EnglishCountsTest, OneReadsSingularEverywhereACountIsShown) {
    // Remembered so that the language in force before this test can be put back at its end.
    const auto before = currentInterfaceLanguage();
    LibrarySeriesGroup group{"s", "Tales", {Book{}}};
    setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(seriesCountText(group), "Series · 1 book");
    EXPECT_EQ(seriesAccessibleName(group), "Series Tales, 1 book");
    EXPECT_EQ(libraryLeftOutText(1), "1 file that is not a PDF was not added");
    EXPECT_EQ(libraryLeftOutText(2), "2 files that are not PDFs were not added");
    // Each row pairs a Japanese key and its context with the English for 1 and 2. Whole sentences
    // are listed because more than the noun can depend on the count, and because two keys, 全%lld冊
    // and %lld冊, share the same English.
    const struct {
        const char* japanese;
        const char* context;
        const char* one;
        const char* two;
    } counts[] = {
        {"%lld冊を取込キューに追加しました", "books added", "Added 1 book to the import queue",
         "Added 2 books to the import queue"},
        {"全%lld冊", "book count", "1 book", "2 books"},
        {"%lld冊", "collection heading", "1 book", "2 books"},
        {"%lldページで一致", "matching pages", "Matches on 1 page", "Matches on 2 pages"},
        {"ほか%lldページ。本の中の検索で、すべて見られます。", "more pages",
         "1 more page. Search inside the book to see them all.", "2 more pages. Search inside the book to see them all."},
        {"通信できないため、この端末に保存した%lld冊の本文から、言葉の一致だけで探しました。", "offline search",
         "Offline: searched the text of the 1 book saved on this computer for matching words only.",
         "Offline: searched the text of the 2 books saved on this computer for matching words only."},
        {"この端末に保存済み。%lld件をまだ送れていません", "changes not sent", "Saved on this computer. 1 change not sent yet",
         "Saved on this computer. 2 changes not sent yet"},
        {"この端末に保存済み。%lld件を送っています", "changes sending", "Saved on this computer. Sending 1 change",
         "Saved on this computer. Sending 2 changes"},
        {"（受け付けられなかった変更 %lld件）", "changes rejected", "(1 change not accepted)", "(2 changes not accepted)"},
        {"%lldか所", "region count", "1 region", "2 regions"},
        {"%lldページの本文を組み立てられなかったため、機械的に補いました。", "pages filled in",
         "The text of 1 page could not be assembled, so it was filled in mechanically.",
         "The text of 2 pages could not be assembled, so it was filled in mechanically."},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(localizedCount(c.japanese, c.context, 1), c.one);
        EXPECT_EQ(localizedCount(c.japanese, c.context, 2), c.two);
    }
    // The same group grows by one while English is still set, so the plural is also checked
    // through the series text and not only through localizedCount.
    group.books.push_back(Book{});
    EXPECT_EQ(seriesCountText(group), "Series · 2 books");
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(seriesCountText(group), "シリーズ · 全2冊");
    EXPECT_EQ(seriesAccessibleName(group), "シリーズ Tales、全2冊");
    // The two counted sentences are formatted first and then inserted as text into the outer
    // pattern, so each keeps its own number.
    EXPECT_EQ(localizedFormat("%@（%@）", {localizedCount("%lld冊を取込キューに追加しました", "books added", 1),
                                           libraryLeftOutText(1)}),
              "1冊を取込キューに追加しました（PDFではない1件のファイルは追加しませんでした）");
    setInterfaceLanguage(before);
}

TEST(WrappedLabelTest, LongTextStopsAtItsLineLimit) {
    WrappedLabel label;
    label.setText(QString("長い抜き出しの文。").repeated(40));
    label.setMaxLines(2);
    // Measured from the label's own font, so the limits below follow whatever font the platform
    // supplies.
    const int line = QFontMetrics(label.font()).lineSpacing();
    EXPECT_GT(label.lineCount(200), 2);
    // Two lines plus 2 points of slack for rounding. lineCount above still reports the unlimited
    // count, so the limit shows only in the height.
    EXPECT_LE(label.heightForWidth(200), line * 2 + 2);
    // Zero means no limit, not zero lines: the same text must now be taller than the two-line
    // bound.
    label.setMaxLines(0);
    EXPECT_GT(label.heightForWidth(200), line * 2 + 2);
}

} // namespace
} // namespace tomelet
