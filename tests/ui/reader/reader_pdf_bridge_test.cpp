/*
 * Drives the PDF reader view as a real widget: printing, keys, mouse clicks, selection colour and
 * drawn pixels. A fixture struct holds the view's settings and passes them through a coordinator
 * to the view, while callbacks record page turns and chrome toggles for the tests to read. Timed
 * click handling runs on a manually advanced clock, whereas drawing is awaited in real time. Tests
 * that read pixels therefore show the view and wait for its pages first.
 */
#include "page_view_fixtures.h"
#include "platform/process/subprocess.h"
#include "qt_test_application.h"
#include "ui/reader/reader_pdf_bridge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPrinter>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

namespace tomelet {
namespace {

using namespace std::chrono_literals;

// The red box of every page of five-pages.pdf, as fractions of the media box
// (origin lower-left): x 300…540, y 100…400 of a 600 × 800 page.
const NormalizedRect kPictureBox{0.5, 0.125, 0.4, 0.375};

// Owns everything a view needs and records what it reports. The callbacks capture this, so an
// instance must stay where it was built and not be copied or moved.
struct WidgetBridge {
    ManualMainActor actor;
    std::shared_ptr<ReaderPDFDocument> document;
    NativePDFView value;
    std::shared_ptr<ReaderPDFCoordinator> coordinator;
    ReaderPdfView* view = nullptr;
    std::vector<int> turns;
    int toggles = 0;

    // The order matters: setUp runs before the coordinator exists, so its changes to the value and
    // the document are in place from the first update. Without a parent the view gets a fixed
    // size; with one, the layout decides.
    explicit WidgetBridge(std::function<void(WidgetBridge&)> setUp = nullptr, QWidget* parent = nullptr) {
        document = ReaderPDFDocument::open(testing::readerFixture("reader/five-pages.pdf"));
        value.document = document;
        // Writing the page back keeps the target in step with the view, so a later update()
        // doesn't ask for a page the reader has already left.
        value.onPageChanged = [this](int page) { value.targetPageIndex = page; };
        value.onPageTurn = [this](int d) { turns.push_back(d); };
        value.onToggleChrome = [this] { ++toggles; };
        if (setUp) setUp(*this);
        coordinator = makeReaderPDFCoordinator(value, actor);
        view = makeReaderPdfView(coordinator, nullptr, parent);
        if (!parent) view->resize(1000, 700);
        coordinator->update(value);
    }
    // A parented view belongs to its window, and deleting it here is skipped. The check reads the
    // view, so the window has to outlive this object; declare it first.
    ~WidgetBridge() {
        if (!view->parent()) delete view;
    }
    // Edits to value after construction are passed on by calling this.
    void update() { coordinator->update(value); }
};

// Polls until the visible pages are ready and returns false after 20 seconds, so callers assert on
// the result before reading pixels.
bool drawn(ReaderPdfView& view) {
    return QTest::qWaitFor([&] {
        testing::processQtEvents();
        return view.visiblePagesReady();
    }, 20000);
}

// Takes a point in page space, origin lower-left, and reads the pixel drawn there. The converted
// point is used directly as a pixel index, which matches the grabbed image at a device pixel ratio
// of 1.
QColor pixelAt(ReaderPdfView& view, int pageIndex, PdfPoint pagePoint) {
    QImage image = view.viewport()->grab().toImage();
    PdfPoint p = view.convertPointFromPage(pagePoint, pageIndex);
    return image.pixelColor(int(p.x), int(p.y));
}

TEST(ReaderPdfBridge, PrintsThePagesOwnColoursWhileTheyAreInverted) {
    auto folder = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "reader-print";
    // Leftovers from an earlier run would upset the search for a PNG and the checks that
    // second.pdf doesn't exist.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    WidgetBridge b([](WidgetBridge& w) {
        w.value.invertsPageLightness = true;
        w.value.printSource = ReaderPDFTextSource::file(testing::readerFixture("reader/five-pages.pdf"));
    });
    int beeps = 0;
    b.view->setBeeper([&] { ++beeps; });
    b.view->show();
    ASSERT_TRUE(drawn(*b.view));
    // On screen the paper is dark.
    EXPECT_LT(pixelAt(*b.view, 0, {20, 780}).lightness(), 60);

    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    auto output = folder / "print.pdf";
    printer.setOutputFileName(QString::fromStdString(output.string()));
    ASSERT_TRUE(b.view->printDocument(printer));
    EXPECT_EQ(beeps, 0);
    process::Options options;
    // Renders just the first page at 40 dpi. The last argument is a prefix to which pdftoppm adds
    // a page number, so the loop below finds the file by its extension.
    options.arguments = {"pdftoppm", "-r", "40", "-f", "1", "-l", "1", "-png", output.string(), (folder / "page").string()};
    auto result = process::run(options);
    ASSERT_TRUE(result.status.success()) << result.standardError;
    std::filesystem::path png;
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") png = entry.path();
    }
    QImage page(QString::fromStdString(png.string()));
    ASSERT_FALSE(page.isNull());
    // White paper, and a dark pixel of the heading somewhere in the top band.
    EXPECT_GT(QColor(page.pixel(page.width() / 2, page.height() - 5)).lightness(), 200);
    // Starts at the lightest value and keeps the minimum, so a page printed without its heading
    // would stay near 255 and fail.
    int darkest = 255;
    for (int y = 0; y < page.height() / 4; ++y) {
        for (int x = 0; x < page.width() / 2; ++x) darkest = std::min(darkest, QColor(page.pixel(x, y)).lightness());
    }
    EXPECT_LT(darkest, 80);
    // Without page scaling or rotation the pages print at their own size.
    auto unscaled = folder / "unscaled.pdf";
    printer.setOutputFileName(QString::fromStdString(unscaled.string()));
    ASSERT_TRUE(b.view->printDocument(printer, {false, false}));
    EXPECT_TRUE(std::filesystem::exists(unscaled));

    // No print source: the beep, once, and nothing printed.
    b.value.printSource.reset();
    // The document is still open on screen after this, yet printing fails: it depends on
    // printSource, not on the displayed pages.
    b.update();
    auto second = folder / "second.pdf";
    printer.setOutputFileName(QString::fromStdString(second.string()));
    EXPECT_FALSE(b.view->printDocument(printer));
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(std::filesystem::exists(second));
    // A source that doesn't open as a PDF: the beep again, nothing printed.
    for (auto source : {ReaderPDFTextSource::data(std::string("%PDF-1.7 truncated")),
                        ReaderPDFTextSource::file(folder / "missing.pdf")}) {
        b.value.printSource = source;
        b.update();
        EXPECT_FALSE(b.view->printDocument(printer));
    }
    // One beep from the missing source plus one for each of the two unreadable ones.
    EXPECT_EQ(beeps, 3);
    EXPECT_FALSE(std::filesystem::exists(second));
}

TEST(ReaderPdfBridge, KeysAndClicksThroughTheWidget) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    WidgetBridge b([](WidgetBridge& w) { w.value.displayMode = ReaderDisplayMode::single; }, &window);
    layout->addWidget(b.view);
    window.resize(1000, 760);
    window.show();
    testing::processQtEvents();

    field->setFocus();
    // While the line edit has focus the arrow key belongs to it and must not turn a page.
    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_TRUE(b.turns.empty());
    b.view->setFocus();
    QTest::keyClick(b.view, Qt::Key_Left);
    EXPECT_EQ(b.turns, std::vector<int>{-1});
    QTest::keyClick(b.view, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(b.turns, std::vector<int>{-1});

    auto interval = std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // Mouse events go to the viewport, the child that receives them in a scroll area, while keys
    // go to the view itself.
    QWidget* surface = b.view->viewport();
    QPoint middle(surface->width() / 2, surface->height() / 2);
    QTest::mouseClick(surface, Qt::LeftButton, {}, middle);
    // A single click can't toggle at once, because a second one may still make it a double click.
    // The toggle arrives when the manual clock has passed the double-click interval.
    EXPECT_EQ(b.toggles, 0);
    b.actor.advance(interval);
    EXPECT_EQ(b.toggles, 1);
    b.actor.advance(1s);
    // A tenth of the width lies in the left edge zone, so this click turns back a page, adding a
    // second -1, and leaves the toggle count at 1.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(surface->width() / 10, middle.y()));
    b.actor.advance(1s);
    EXPECT_EQ(b.turns, (std::vector<int>{-1, -1}));
    EXPECT_EQ(b.toggles, 1);
    // A double click doesn't toggle.
    QTest::mouseDClick(surface, Qt::LeftButton, {}, middle);
    b.actor.advance(1s);
    EXPECT_EQ(b.toggles, 1);
    // With text selected an edge click turns nothing; it clears the selection.
    b.view->selectLines(*b.view->currentPage(), 0, 1);
    ASSERT_TRUE(b.view->currentSelection());
    // The final 1000 makes QTest wait that many real milliseconds before clicking, which the
    // manual clock can't do, so this press is kept apart from the double click.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(surface->width() / 10, middle.y()), 1000);
    b.actor.advance(1s);
    EXPECT_EQ(b.turns, (std::vector<int>{-1, -1}));
    EXPECT_FALSE(b.view->currentSelection());
}

TEST(ReaderPdfBridge, SelectionColourIsThePalettesHighlight) {
    QWidget widget;
    QPalette palette = widget.palette();
    // Only the Active group is changed, so the expected colour must come from there: 51, 102 and
    // 204 divided by 255 give 0.2, 0.4 and 0.8.
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(51, 102, 204));
    widget.setPalette(palette);
    ReaderRGB color = readerSelectionColor(widget);
    EXPECT_NEAR(color.red, 0.2, 1e-3);
    EXPECT_NEAR(color.green, 0.4, 1e-3);
    EXPECT_NEAR(color.blue, 0.8, 1e-3);
}

TEST(ReaderPdfBridge, Screenshot) {
    // A right-to-left spread of an odd-paged book: page 4 with the blank page.
    WidgetBridge spread([](WidgetBridge& w) {
        // Inserting at index 4 puts the blank right after the fourth page and moves the fixture's
        // fifth page to index 5. Indices 3 and 4 then form the spread checked below.
        w.document->insertPage(ReaderPDFPage::makeBlank(*w.document->page(4)), 4);
        w.value.displayMode = ReaderDisplayMode::spread;
        w.value.displaysRTL = true;
        w.value.targetPageIndex = 3;
        auto highlight = std::make_shared<ReaderPageAnnotation>();
        highlight->kind = ReaderPageAnnotation::Kind::highlight;
        highlight->bounds = {55, 592, 235, 32};
        highlight->color = {1, 0.85, 0.2, 0.45};
        w.document->page(3)->addAnnotation(highlight);
        ReaderPageMark ruler;
        ruler.kind = ReaderPageMark::Kind::ruler;
        ruler.pageIndex = 3;
        // Fractions of the page, unlike the highlight's bounds in page points: the band spans 0.05
        // to 0.95 across and 0.48 to 0.54 in height.
        ruler.rect = {0.05, 0.48, 0.9, 0.06};
        ruler.color = {0.2, 0.5, 1};
        ruler.opacity = 0.25;
        w.value.readingMarks = {ruler};
        w.value.pdfBackground = ReaderRGB{0.93, 0.93, 0.93};
    });
    spread.view->show();
    ASSERT_TRUE(drawn(*spread.view));
    auto visible = spread.view->visiblePages();
    ASSERT_EQ(visible.size(), 2u);
    // The list is in page order even when read right to left; only the frames show which side a
    // page is on.
    EXPECT_EQ(visible[0].index, 3);
    EXPECT_EQ(visible[1].index, 4);
    EXPECT_LT(visible[1].frame.x, visible[0].frame.x); // the blank page on the left
    testing::saveScreenshot(*spread.view, "reader-spread-rtl-blank");

    // An inverted page whose picture keeps its colours.
    WidgetBridge inverted([](WidgetBridge& w) {
        w.value.invertsPageLightness = true;
        // Keyed by page index, here the first page with one box to leave uninverted.
        w.value.pictureRegions = {{0, {kPictureBox}}};
        w.value.pdfBackground = ReaderRGB{0.08, 0.08, 0.08};
    });
    inverted.view->resize(700, 800);
    inverted.view->show();
    ASSERT_TRUE(drawn(*inverted.view));
    QColor paper = pixelAt(*inverted.view, 0, {20, 780});
    // The centre of the picture box: (300 + 540) / 2 = 420 and (100 + 400) / 2 = 250. The paper
    // sample above lies outside the box.
    QColor picture = pixelAt(*inverted.view, 0, {420, 250});
    EXPECT_LT(paper.lightness(), 60);
    EXPECT_GT(picture.red(), 180); // still the printed red
    EXPECT_LT(picture.green(), 100);
    testing::saveScreenshot(*inverted.view, "reader-inverted-kept-picture");
}

} // namespace
} // namespace tomelet
