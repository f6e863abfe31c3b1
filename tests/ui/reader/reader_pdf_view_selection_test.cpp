// Selecting text in the page view with the mouse (drag, double and triple
// click, Shift+click), copying it, and scrolling by pixels.
#include "page_view_fixtures.h"
#include "platform/core/files.h"
#include "qt_test_application.h"
#include "model/json_codec.h"
#include "offline/searchable_pdf.h"
#include "reader/reader_pdf_document_page_source.h"
#include "ui/reader/reader_pdf_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>

namespace tomelet {
namespace {

// The lines of a page of text-book-ja.pdf as the fixture's expected text gives them.
std::vector<std::string> expectedLines(int pageIndex) {
    auto json = QJsonDocument::fromJson(
        QByteArray::fromStdString(files::readFile(testing::readerFixture("fixtures/expected-text.json"))));
    std::vector<std::string> lines;
    for (auto line : json.object()["text-book-ja.pdf"].toArray()[pageIndex].toObject()["lines"].toArray()) {
        lines.push_back(line.toString().toStdString());
    }
    return lines;
}

// A page of `source` alone in an 800 × 1000 view, shown.
void showPage(ReaderPdfView& view, const std::shared_ptr<ReaderPDFDocumentPageSource>& source, int index) {
    view.resize(800, 1000);
    view.setDocument(source);
    view.setDisplayMode(PdfDisplayMode::singlePage);
    view.setAutoScales(true);
    view.goToPage(index);
    view.show();
    testing::processQtEvents();
}

// A drag from `from` to `to` by way of the middle (viewport pixels); the
// text it selected. `clock` gives the events' times, a second apart.
std::string dragSelection(ReaderPdfView& view, QPointF from, QPointF to, quint64& clock) {
    auto send = [&](QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
        clock += 1000;
        Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, view.viewport()->mapToGlobal(position), button, buttons, Qt::NoModifier);
        event.setTimestamp(clock);
        QApplication::sendEvent(view.viewport(), &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    auto selection = view.currentSelection();
    return selection ? selection->text : std::string();
}

struct TextBook {
    ReaderPdfView view;
    std::shared_ptr<testing::AnnotatedPageSource> source = testing::openFixture("fixtures/text-book-ja.pdf");
    std::vector<PdfPageSource::TextLine> lines;
    int changes = 0;
    PdfPageView::ObserverToken token;
    quint64 clock = 1000; // event timestamps, milliseconds

    explicit TextBook(int page = 2) {
        view.resize(800, 1000);
        view.setDocument(source);
        view.setDisplayMode(PdfDisplayMode::singlePage);
        view.setAutoScales(true);
        view.goToPage(page);
        view.show();
        testing::processQtEvents();
        lines = source->textLines(page);
        token = view.observeSelectionChanged([this] { ++changes; });
    }
    std::string lineText(std::size_t l) const {
        std::string text;
        for (auto& c : lines[l]) text += c.text;
        return text;
    }
    std::size_t lineNamed(const std::string& text) const {
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (lineText(l) == text) return l;
        }
        ADD_FAILURE() << "no line " << text;
        return 0;
    }
    // The middle of character `k` of line `l`, in viewport pixels.
    QPointF at(std::size_t l, std::size_t k) const {
        const PdfRect& box = lines[l][k].box;
        PdfPoint p = view.convertPointFromPage({box.x + box.width / 2, box.y + box.height / 2}, *view.currentPage());
        return {p.x, p.y};
    }
    void send(QEvent::Type type, QPointF position, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {},
              quint64 advance = 1000) {
        clock += advance;
        Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, view.viewport()->mapToGlobal(position), button, buttons, modifiers);
        event.setTimestamp(clock);
        QApplication::sendEvent(view.viewport(), &event);
    }
    void click(QPointF p, Qt::KeyboardModifiers modifiers = {}, quint64 advance = 1000) {
        send(QEvent::MouseButtonPress, p, Qt::LeftButton, modifiers, advance);
        send(QEvent::MouseButtonRelease, p, Qt::NoButton, modifiers, 10);
    }
    void drag(const std::vector<QPointF>& path) {
        send(QEvent::MouseButtonPress, path.front(), Qt::LeftButton);
        for (std::size_t i = 1; i < path.size(); ++i) send(QEvent::MouseMove, path[i], Qt::LeftButton, {}, 10);
        send(QEvent::MouseButtonRelease, path.back(), Qt::NoButton, {}, 10);
    }
    // Press, release, press again as a double click, release; and a third press for a triple.
    void multiClick(QPointF p, int count) {
        click(p);
        send(QEvent::MouseButtonDblClick, p, Qt::LeftButton, {}, 10);
        send(QEvent::MouseButtonRelease, p, Qt::NoButton, {}, 10);
        if (count == 3) click(p, {}, 10);
    }
    std::string selected() const {
        auto s = view.currentSelection();
        return s ? s->text : std::string();
    }
};

TEST(ReaderPdfViewSelection, DraggingOverTwoLinesSelectsExactlyTheirTextAndCopiesIt) {
    TextBook book;
    auto expected = expectedLines(2);
    std::size_t first = book.lineNamed(expected[2]);
    std::size_t second = book.lineNamed(expected[3]);
    ASSERT_EQ(second, first + 1);
    // From the first character of one line, through the middle of it, to the
    // last character of the next: two changes, one signal each.
    book.drag({book.at(first, 0), book.at(first, 10), book.at(second, book.lines[second].size() - 1)});
    EXPECT_EQ(book.selected(), expected[2] + "\n" + expected[3]);
    EXPECT_EQ(book.changes, 2);
    auto selection = book.view.currentSelection();
    ASSERT_EQ(selection->lines.size(), 2u);
    EXPECT_EQ(selection->lines[0][0].pageIndex, 2);

    QApplication::clipboard()->clear();
    book.view.setFocus();
    QTest::keyClick(&book.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected[2] + "\n" + expected[3]);

    // Backwards from the end of the second line to the middle of the first: the same order of text.
    book.drag({book.at(second, book.lines[second].size() - 1), book.at(first, 5)});
    EXPECT_EQ(book.selected().substr(0, 6), expected[2].substr(15, 6));
    // A click without a drag clears it, with one more signal.
    int before = book.changes;
    book.click(book.at(first, 3));
    EXPECT_EQ(book.selected(), "");
    EXPECT_EQ(book.changes, before + 1);
}

TEST(ReaderPdfViewSelection, DoubleClickSelectsAWordTripleClickALineShiftClickExtends) {
    TextBook book;
    auto expected = expectedLines(2);
    std::size_t mixed = book.lineNamed(expected[10]); // 英語では川を river と呼びます。The longest river in Japan is
    struct Case {
        std::size_t character;
        const char* word;
    } cases[] = {
        {0, "英語"},        // kanji
        {2, "では"},        // hiragana
        {8, "river"},       // latin, within mixed text
        {18, "。"},         // punctuation stands alone
    };
    for (auto& c : cases) {
        int before = book.changes;
        book.multiClick(book.at(mixed, c.character), 2);
        EXPECT_EQ(book.selected(), c.word) << c.character;
        // The first click cleared the earlier word, the double click selected this one.
        EXPECT_LE(book.changes - before, 2);
    }
    book.multiClick(book.at(mixed, 8), 3);
    EXPECT_EQ(book.selected(), expected[10]);

    // A click sets where a Shift+click selects from; another Shift+click moves the end.
    std::size_t line = book.lineNamed(expected[4]);
    book.click(book.at(line, 2));
    book.click(book.at(line + 1, 3), Qt::ShiftModifier);
    std::string extended = book.selected();
    EXPECT_EQ(extended.rfind(expected[4].substr(6), 0), 0u) << extended;
    EXPECT_NE(extended.find('\n'), std::string::npos);
    book.click(book.at(line, 5), Qt::ShiftModifier);
    EXPECT_EQ(book.selected(), expected[4].substr(6, 12));
}

TEST(ReaderPdfViewSelection, ScreenshotOfADragSelection) {
    TextBook book;
    QPalette palette = book.view.palette();
    palette.setColor(QPalette::Highlight, QColor(51, 102, 204));
    book.view.setPalette(palette);
    auto expected = expectedLines(2);
    std::size_t first = book.lineNamed(expected[5]);
    book.drag({book.at(first, 3), book.at(first + 1, 20)});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        testing::processQtEvents();
        return book.view.visiblePagesReady();
    }, 20000));
    // Selected paper turns blue; paper beside it stays white.
    QImage grab = book.view.viewport()->grab().toImage();
    const PdfRect& selectedBox = book.lines[first][5].box;
    PdfPoint inside = book.view.convertPointFromPage({selectedBox.x + 1, selectedBox.y + 1}, 2);
    QColor selected = grab.pixelColor(int(inside.x), int(inside.y));
    EXPECT_GT(selected.blue(), selected.red() + 40);
    const PdfRect& beforeBox = book.lines[first][0].box;
    PdfPoint outside = book.view.convertPointFromPage({beforeBox.x + 1, beforeBox.y + 1}, 2);
    EXPECT_EQ(grab.pixelColor(int(outside.x), int(outside.y)), QColor(Qt::white));
    testing::saveScreenshot(book.view, "reader-drag-selection");
}

TEST(ReaderPdfViewSelection, DraggingAcrossTwoPagesOfASpreadFollowsTheTextOrder) {
    TextBook book;
    book.view.setDisplayMode(PdfDisplayMode::twoUp);
    book.view.goToPage(2);
    testing::processQtEvents();
    auto shown = book.view.visiblePages();
    ASSERT_EQ(shown.size(), 2u);
    auto expected3 = expectedLines(3);
    auto lines3 = book.source->textLines(3);
    const PdfRect& box = lines3.front().front().box;
    PdfPoint onNext = book.view.convertPointFromPage({box.x + box.width / 2, box.y + box.height / 2}, 3);
    std::size_t last = book.lines.size() - 1;
    book.drag({book.at(last, 0), QPointF(onNext.x, onNext.y)});
    EXPECT_EQ(book.selected(), book.lineText(last) + "\n" + expected3.front().substr(0, 3));
}

// The text book as the reader opens it: its recognised text laid over the
// drawn text as an invisible layer. Page 5 has two indented paragraphs.
struct SearchableTextBook {
    ReaderPdfView view;
    std::shared_ptr<ReaderPDFDocumentPageSource> source =
        std::make_shared<ReaderPDFDocumentPageSource>(testing::searchableTextBook());
    std::vector<PdfPageSource::TextLine> lines;
    quint64 clock = 1000;
    static constexpr int kPage = 4;

    SearchableTextBook() {
        view.resize(800, 1000);
        view.setDocument(source);
        view.setDisplayMode(PdfDisplayMode::singlePage);
        view.setAutoScales(true);
        view.goToPage(kPage);
        view.show();
        testing::processQtEvents();
        lines = source->textLines(kPage);
    }
    static std::string textOf(const PdfPageSource::TextLine& line) {
        std::string text;
        for (auto& c : line) text += c.text;
        return text;
    }
    // The drawn line that starts with `start` (the recognised layer may
    // repeat it); its characters give where the pointer goes.
    const PdfPageSource::TextLine& line(const std::string& start) const {
        static const PdfPageSource::TextLine none;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (textOf(*it).rfind(start, 0) == 0) return *it;
        }
        ADD_FAILURE() << "no line " << start;
        return none;
    }
    // A point of the page (in points, beside character `k`'s box) in viewport pixels.
    QPointF beside(const PdfPageSource::TextLine& l, std::size_t k, double dx) const {
        const PdfRect& box = l[k].box;
        double x = dx < 0 ? box.minX() + dx : dx > 0 ? box.maxX() + dx : box.x + box.width / 2;
        PdfPoint p = view.convertPointFromPage({x, box.y + box.height / 2}, kPage);
        return {p.x, p.y};
    }
    // Left of character `k` by `widths` of its own width, one point above its
    // box's lower edge.
    QPointF low(const PdfPageSource::TextLine& l, std::size_t k, double widths) const {
        const PdfRect& box = l[k].box;
        const bool downwards = view.convertPointFromPage({0, 0}, kPage).y < view.convertPointFromPage({0, 1}, kPage).y;
        PdfPoint p = view.convertPointFromPage(
            {box.minX() + widths * box.width, downwards ? box.maxY() - 1 : box.minY() + 1}, kPage);
        return {p.x, p.y};
    }
    void send(QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
        clock += 1000;
        Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, view.viewport()->mapToGlobal(position), button, buttons, Qt::NoModifier);
        event.setTimestamp(clock);
        QApplication::sendEvent(view.viewport(), &event);
    }
    std::string drag(QPointF from, QPointF to) {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        auto s = view.currentSelection();
        return s ? s->text : std::string();
    }
};

TEST(ReaderPdfViewSelection, ThePageUnderARecognisedLayerHasOneLinePerPrintedLineInReadingOrder) {
    SearchableTextBook book;
    std::vector<std::string> texts;
    for (const auto& line : book.lines) texts.push_back(SearchableTextBook::textOf(line));
    EXPECT_EQ(texts, expectedLines(SearchableTextBook::kPage));
}

TEST(ReaderPdfViewSelection, ADragFromBeforeALineOrPastItsEndSelectsFromItsEdge) {
    SearchableTextBook book;
    const auto& first = book.line("日本の農業は");
    const auto& second = book.line("水田は");
    const auto& unindented = book.line("川から引いた");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(unindented.empty());
    struct Case {
        const char* name;
        QPointF from, to;
        std::string selected;
    } cases[] = {
        {"from the indent of 日本の…", book.beside(first, 0, -4), book.beside(first, 16, 0),
         "日本の農業は、川の水に大きく支えら"},
        {"from the indent of 水田は…", book.beside(second, 0, -4), book.beside(second, 13, 0),
         "水田は水をためる働きもあり、"},
        // Deep in the indent and low in the line's height: the unindented
        // line below lies nearer as the crow flies, yet the press is on this one.
        {"from deep in the indent of 日本の…, low in the line", book.low(first, 0, -0.9), book.beside(first, 16, 0),
         "日本の農業は、川の水に大きく支えら"},
        {"from the first glyph of an unindented line", book.beside(unindented, 0, 0), book.beside(unindented, 5, 0),
         "川から引いた"},
        {"from past a line's end back to its start", book.beside(unindented, unindented.size() - 1, 6),
         book.beside(unindented, 0, 0), SearchableTextBook::textOf(unindented)},
    };
    for (const auto& c : cases) EXPECT_EQ(book.drag(c.from, c.to), c.selected) << c.name;
}

TEST(ReaderPdfViewSelection, ADragFromAboveAColumnOfAVerticalPageSelectsFromItsFirstGlyph) {
    // Two columns read right to left, each one printed line of the page.
    ReaderPdfView view;
    auto source = std::make_shared<ReaderPDFDocumentPageSource>(ReaderPDFDocument::openBytes(
        files::readFile(testing::readerFixture("fixtures/born-digital-vertical-ja.pdf"))));
    showPage(view, source, 0);
    const auto lines = source->textLines(0);
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(SearchableTextBook::textOf(line));
    ASSERT_EQ(texts, (std::vector<std::string>{"縦書きの本文です。", "二行目は左に続く。"}));
    // Beside a glyph's box, `dy` points past its edge on the side where the
    // column begins (page space may run either way up).
    auto point = [&](const PdfRect& box, double dy) {
        const bool downwards = lines[0][0].box.y < lines[0][4].box.y;
        const double y = dy == 0 ? box.y + box.height / 2 : downwards ? box.minY() - dy : box.maxY() + dy;
        PdfPoint p = view.convertPointFromPage({box.x + box.width / 2, y}, 0);
        return QPointF(p.x, p.y);
    };
    quint64 clock = 1000;
    for (std::size_t column = 0; column < lines.size(); ++column) {
        SCOPED_TRACE(texts[column]);
        // Pressed a little above the column's first glyph (in the margin over
        // it), dragged down to its fifth.
        const QPointF from = point(lines[column][0].box, 4), to = point(lines[column][4].box, 0);
        EXPECT_EQ(dragSelection(view, from, to, clock), texts[column].substr(0, 5 * 3));
    }
}

// A scanned vertical page under its searchable copy's invisible layer (the
// import's own recognition of it): each recognised column is one line, the
// columns right to left, so a drag down a column selects exactly that
// column's recognised text and a drag over two both, in reading order.
TEST(ReaderPdfViewSelection, ADragOnARecognisedVerticalScanSelectsColumnsInReadingOrder) {
    struct Scan {
        const char* pdf;
        const char* recognised;
    } scans[] = {
        {"fixtures/scanned-vertical-ja.pdf", "reader/scanned-vertical-ja-recognized.json"},
        {"fixtures/scanned-book-ja.pdf", "reader/scanned-book-ja-recognized.json"},
    };
    for (const auto& scan : scans) {
        SCOPED_TRACE(scan.pdf);
        const auto pages = json::Reader(json::parse(files::readFile(testing::readerFixture(scan.recognised))), "pages")
                               .read<std::vector<ReaderPage>>();
        ASSERT_EQ(pages.size(), 1u);
        const int index = static_cast<int>(pages[0].pageNumber) - 1;
        // What the recognition read in each body column, right to left.
        std::vector<std::string> columns;
        for (const auto& line : pages[0].ocr.lines) {
            if (!line.isVertical() || line.role != OCRRegionRole::body) continue;
            std::string text;
            for (const auto& c : line.characters) text += c.text;
            columns.push_back(line.characters.empty() ? line.text : text);
        }
        ASSERT_GE(columns.size(), 4u);
        ReaderPdfView view;
        auto source = std::make_shared<ReaderPDFDocumentPageSource>(
            ReaderPDFDocument::openBytes(makeSearchablePDF(files::readFile(testing::readerFixture(scan.pdf)), pages)));
        showPage(view, source, index);
        const auto lines = source->textLines(index);
        std::vector<std::string> texts;
        for (const auto& line : lines) texts.push_back(SearchableTextBook::textOf(line));
        std::vector<std::size_t> shown;
        for (const auto& column : columns) {
            const auto found = std::find(texts.begin(), texts.end(), column);
            ASSERT_NE(found, texts.end()) << "no line " << column << " among " << ::testing::PrintToString(texts);
            shown.push_back(static_cast<std::size_t>(found - texts.begin()));
        }
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "columns right to left";
        // Every recognised line, running heads and folios too, is a line of
        // the page, where search finds it.
        for (const auto& line : pages[0].ocr.lines)
            EXPECT_NE(std::find(texts.begin(), texts.end(), line.text), texts.end()) << line.text;
        auto centre = [&](const PdfRect& box) {
            PdfPoint p = view.convertPointFromPage({box.x + box.width / 2, box.y + box.height / 2}, index);
            return QPointF(p.x, p.y);
        };
        quint64 clock = 1000;
        auto drag = [&](QPointF from, QPointF to) { return dragSelection(view, from, to, clock); };
        for (std::size_t c = 0; c + 1 < shown.size(); ++c) {
            const auto& column = lines[shown[c]];
            const auto& next = lines[shown[c + 1]];
            EXPECT_EQ(drag(centre(column.front().box), centre(column.back().box)), columns[c]) << "down column " << c;
            EXPECT_EQ(drag(centre(column.front().box), centre(next.back().box)), columns[c] + "\n" + columns[c + 1])
                << "over columns " << c << " and " << c + 1;
        }
    }
}

TEST(ReaderPdfViewScrolling, WheelAndTouchpadScrollByPixelsWhereTheContentExceedsTheView) {
    ReaderPdfView view;
    view.resize(600, 500);
    view.setDocument(testing::openFixture("reader/five-pages.pdf"));
    view.setDisplayMode(PdfDisplayMode::singlePageContinuous);
    view.setScaleFactor(0.8); // as wide as the view, much taller
    view.show();
    std::vector<int> pages;
    auto token = view.observePageChanged([&] { pages.push_back(*view.currentPage()); });
    auto wheel = [&](QPoint pixels, QPoint angle) {
        QPointF at(100, 100);
        QWheelEvent event(at, view.viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
        return event.isAccepted();
    };
    double top = view.scrollPosition().y;
    // Touchpad pixels move by exactly those pixels.
    EXPECT_TRUE(wheel({0, -37}, {0, -120}));
    EXPECT_DOUBLE_EQ(view.scrollPosition().y, top + 37);
    // A wheel notch moves by the lines the desktop sets.
    double notch = QApplication::wheelScrollLines() * view.verticalScrollBar()->singleStep();
    EXPECT_TRUE(wheel({}, {0, -120}));
    EXPECT_DOUBLE_EQ(view.scrollPosition().y, top + 37 + notch);
    // Sideways only where the content is wider than the view.
    EXPECT_FALSE(wheel({-50, 0}, {}));
    // Far down: the continuous layout reports the pages passed.
    while (view.currentPage() < 2 && wheel({0, -400}, {})) {
    }
    EXPECT_EQ(pages, (std::vector<int>{1, 2}));
    // Content that fits leaves the wheel alone.
    view.setDisplayMode(PdfDisplayMode::singlePage);
    view.setAutoScales(true);
    EXPECT_FALSE(wheel({0, -40}, {}));
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

TEST(ReaderPdfViewAccessibility, OffersTheTextOfThePagesOnScreen) {
    TextBook book;
    auto expected = expectedLines(2);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&book.view);
    ASSERT_TRUE(accessible);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_TRUE(text);
    QString all = text->text(0, text->characterCount());
    QStringList joined;
    for (auto& line : expected) joined << QString::fromStdString(line);
    EXPECT_EQ(all, joined.join('\n'));

    // The view's selection, as offsets of that text, and back.
    std::size_t line = book.lineNamed(expected[3]);
    book.view.selectLines(2, int(line), int(line));
    ASSERT_EQ(text->selectionCount(), 1);
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(all.mid(start, end - start).toStdString(), expected[3]);
    text->setSelection(0, start + 2, start + 6);
    EXPECT_EQ(book.selected(), all.mid(start + 2, 4).toStdString());
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);

    // Where a character is shown, and the character shown there.
    QRect box = text->characterRect(start + 4);
    EXPECT_TRUE(QRect(book.view.viewport()->mapToGlobal(QPoint(0, 0)), book.view.viewport()->size()).contains(box));
    EXPECT_EQ(text->offsetAtPoint(box.center()), start + 4);

    // Two pages shown together: both pages' text, in page order.
    book.view.setDisplayMode(PdfDisplayMode::twoUp);
    book.view.goToPage(2);
    auto next = expectedLines(3);
    QString both = text->text(0, text->characterCount());
    EXPECT_TRUE(both.startsWith(QString::fromStdString(expected.front())));
    EXPECT_TRUE(both.endsWith(QString::fromStdString(next.back())));
}

} // namespace
} // namespace tomelet
