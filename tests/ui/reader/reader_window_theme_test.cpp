// The reader's theme in the window it stands in, as the application shows
// it: a main window with a menu bar in the application's light palette and
// the reader in its central stack. In every theme each control of the table
// (toolbar icons and labels, menu titles, the inspector's header, the search
// results' header, the check boxes, the hits bar, the page bar's grid button)
// is drawn in colours that stand out from what lies behind it, as are the
// sheets it opens and the zoomed page's scroll bars.
#include "drawn_contrast.h"
#include "reader_view_fixture.h"
#include "ui/reader/reader_go_to_page_view.h"
#include "ui/reader/reader_pdf_view.h"
#include "ui/reader/reader_theme_widgets.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <map>

namespace tomelet {
namespace {

using testing::contrast;
using testing::drawnContrast;

class ReaderWindowThemeTest : public testing::ReaderViewFixture {
protected:
    static void zoomIn(ReaderView& view) {
        for (int step = 0; step < 4; ++step) {
            view.store().zoomAction = ReaderZoomAction::zoomIn;
            view.store().zoomRevision = view.store().zoomRevision.get() + 1;
            testing::processQtEvents();
        }
        testing::processQtEvents();
    }

    // Each bar of the page view that scrolls: between its arrows, its thumb
    // and its groove 3:1 apart.
    static void checkScrollBarThumbs(ReaderView& view, const std::string& when) {
        ASSERT_TRUE(view.pdfView());
        int shown = 0;
        for (auto* bar : {view.pdfView()->verticalScrollBar(), view.pdfView()->horizontalScrollBar()}) {
            if (!bar->isVisible() || bar->maximum() <= bar->minimum()) continue;
            ++shown;
            const QImage drawn = bar->grab().toImage();
            const bool vertical = bar->orientation() == Qt::Vertical;
            const int arrow = vertical ? bar->width() : bar->height();
            const QRect track = vertical ? QRect(0, arrow, bar->width(), bar->height() - 2 * arrow)
                                         : QRect(arrow, 0, bar->width() - 2 * arrow, bar->height());
            EXPECT_GE(drawnContrast(drawn, track), 3.0) << (vertical ? "vertical" : "horizontal") << " " << when;
        }
        EXPECT_GE(shown, 1) << "a zoomed page scrolls " << when;
    }

    static void checkSheets(ReaderView& view, const std::string& theme) {
        const QColor readerGround = view.palette().color(QPalette::Window);
        view.setShowingSheet(ReaderView::Sheet::metadata, true);
        testing::processQtEvents();
        if (auto* remove = view.window()->findChild<QPushButton*>("metadata-delete-book-button")) {
            // Its label on the face the style paints, over the glyphs' cores,
            // in a font of the test's own (not the machine's rendering of
            // thin strokes); resting and under the pointer.
            QFont font(QStringLiteral("Noto Sans CJK JP"));
            font.setPixelSize(28);
            font.setBold(true);
            EXPECT_GE(testing::labelContrast(*remove, font), 4.5) << "delete button " << theme;
            remove->setAttribute(Qt::WA_UnderMouse, true);
            EXPECT_GE(testing::labelContrast(*remove, font), 4.5) << "delete button under the pointer " << theme;
            remove->setAttribute(Qt::WA_UnderMouse, false);
        } else {
            ADD_FAILURE() << "not shown: metadata-delete-book-button " << theme;
        }
        view.setShowingSheet(ReaderView::Sheet::metadata, false);

        view.setShowingSheet(ReaderView::Sheet::structureInspector, true);
        testing::processQtEvents();
        const auto chips = view.window()->findChildren<QLabel*>("structure-writing-mode-badge");
        EXPECT_FALSE(chips.isEmpty()) << "the page's regions " << theme;
        for (auto* chip : chips) {
            const QImage drawn = chip->grab().toImage();
            // Inside the rounded corners: the chip's face and its text.
            EXPECT_GE(drawnContrast(drawn, drawn.rect().adjusted(7, 2, -7, -2)), 4.5) << "chip " << theme;
        }
        view.setShowingSheet(ReaderView::Sheet::structureInspector, false);

        view.setShowingSheet(ReaderView::Sheet::figures, true);
        testing::processQtEvents();
        auto* add = view.window()->findChild<QPushButton*>("add-figure-button");
        if (!add || !add->isEnabled()) {
            ADD_FAILURE() << "no Add Figure button " << theme;
        } else {
            add->click();
            testing::processQtEvents();
            auto* sheet = view.window()->findChild<QDialog*>("manual-figure-add");
            ASSERT_TRUE(sheet) << theme;
            const QImage drawn = sheet->grab().toImage();
            // Its own ground, in the margin at its top left corner.
            EXPECT_LT(contrast(QColor(drawn.pixel(2, 2)), readerGround), 1.1) << "Add Figure sheet's ground " << theme;
            sheet->close();
            testing::processQtEvents();
        }
        view.setShowingSheet(ReaderView::Sheet::figures, false);
        testing::processQtEvents();

        // Go to Page: its range hint and, after a page it doesn't have, its
        // error line, readable on the sheet's ground.
        view.setShowingSheet(ReaderView::Sheet::goToPage, true);
        testing::processQtEvents();
        auto* goTo = view.window()->findChild<ReaderGoToPageView*>("reader-go-to-page");
        ASSERT_TRUE(goTo) << theme;
        // The sheet's own ground to its last row: the light line seen along
        // the bottom of sheets under a window manager is its frame's.
        {
            const QImage sheet = goTo->grab().toImage();
            const QColor ground = goTo->palette().color(QPalette::Window);
            double bottom = 1;
            for (int x = 0; x < sheet.width(); ++x)
                bottom = std::max(bottom, contrast(QColor(sheet.pixel(x, sheet.height() - 1)), ground));
            EXPECT_LT(bottom, 1.1) << "Go to Page sheet's bottom row " << theme;
        }
        const auto inSheet = [&](QWidget* w) { return QRect(w->mapTo(goTo, QPoint(0, 0)), w->size()); };
        ASSERT_FALSE(goTo->hintLine()->text().isEmpty());
        // In a font of the test's own whose strokes have full cores: the
        // colour as drawn, not the machine's rendering of thin strokes.
        QFont large(QStringLiteral("Noto Sans CJK JP"));
        large.setPixelSize(28);
        large.setBold(true);
        goTo->hintLine()->setFont(large);
        goTo->errorLine()->setFont(large);
        goTo->setFixedSize(goTo->size() + QSize(200, 120));
        testing::processQtEvents();
        EXPECT_GE(drawnContrast(goTo->grab().toImage(), inSheet(goTo->hintLine())), 4.5) << "page range hint " << theme;
        goTo->field()->setText("999");
        goTo->submit();
        testing::processQtEvents();
        ASSERT_TRUE(goTo->errorLine()->isVisible()) << theme;
        EXPECT_GE(drawnContrast(goTo->grab().toImage(), inSheet(goTo->errorLine())), 4.5) << "page error " << theme;
        view.setShowingSheet(ReaderView::Sheet::goToPage, false);
        testing::processQtEvents();
    }
};

TEST_F(ReaderWindowThemeTest, ScreenshotsOfTheWindowShowEveryControlReadableInEachTheme) {
    // Stored with its pages' text, so a search finds hits.
    testing::StoredBookSpec spec;
    spec.sourcePDF = testing::testDataPath("fixtures/text-book-ja.pdf");
    spec.process = false;
    const Book book = api.fetchBook(books.store(spec).id);
    for (const char* theme : {"system", "light", "sepia", "dark"}) {
        SCOPED_TRACE(theme);
        preferences->defaults()->set(ReaderView::kThemeKey, theme);
        // The window as the application makes it: light, with its menus.
        QMainWindow window;
        window.setPalette(readerLightPalette());
        for (const char* title : {"ファイル", "編集", "表示", "ウインドウ"}) window.menuBar()->addMenu(title);
        auto* stack = new QStackedWidget(&window);
        window.setCentralWidget(stack);
        window.resize(1200, 860);
        auto& view = makeView(book);
        stack->addWidget(&view);
        stack->setCurrentWidget(&view);
        window.show();
        waitForLoad(view);
        view.store().inspectorPanel = ReaderInspectorPanel::displaySettings;
        waitForPages(view);

        std::vector<std::pair<std::string, QWidget*>> controls;
        for (auto* button : view.toolbar()->findChildren<QToolButton*>()) {
            // Disabled controls (Back with nothing to go back to) are dimmed on purpose.
            if (button->isVisible() && button->isEnabled() && !button->icon().isNull())
                controls.push_back({"toolbar " + button->objectName().toStdString() + " " + button->text().toStdString(),
                                    button});
        }
        for (const char* name : {"reader-speech-toggle", "reader-display-settings-title", "reader-display-settings-close",
                                 "reader-page-grid-bar-button"}) {
            auto* widget = window.findChild<QWidget*>(name);
            if (widget && widget->isVisible()) controls.push_back({name, widget});
            else ADD_FAILURE() << "not shown: " << name;
        }
        QImage shot = window.grab().toImage();
        auto place = [&](QWidget* w, QRect r) { return QRect(w->mapTo(&window, r.topLeft()), r.size()); };
        for (auto& [name, widget] : controls)
            EXPECT_GE(drawnContrast(shot, place(widget, widget->rect())), 4.5) << name;
        // The menu bar's titles.
        for (auto* action : window.menuBar()->actions())
            EXPECT_GE(drawnContrast(shot, place(window.menuBar(), window.menuBar()->actionGeometry(action))), 4.5)
                << action->text().toStdString();
        // The check boxes' boxes, apart from their labels.
        for (const char* name : {"reader-keep-page-colors", "reader-ruler-toggle"}) {
            auto* box = window.findChild<QCheckBox*>(name);
            ASSERT_TRUE(box) << name;
            QStyleOptionButton option;
            option.initFrom(box);
            QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            // Take in the ground around the box.
            EXPECT_GE(drawnContrast(shot, place(box, indicator.adjusted(-3, -3, 3, 3))), 3.0) << name;
        }

        // 幅 and 濃さ (offered while the ruler is on): the chosen segment
        // framed 3:1 against the others' ground.
        if (auto* ruler = window.findChild<QCheckBox*>("reader-ruler-toggle"); ruler && !ruler->isChecked()) {
            ruler->click();
            testing::processQtEvents();
        }
        for (const char* group : {"reader-ruler-width", "reader-ruler-intensity"}) {
            QToolButton* chosen = nullptr;
            QToolButton* other = nullptr;
            for (auto* segment : window.findChildren<QToolButton*>()) {
                if (!segment->objectName().startsWith(QLatin1String(group) + "-")) continue;
                (segment->isChecked() ? chosen : other) = segment;
            }
            ASSERT_TRUE(chosen && other) << group;
            EXPECT_TRUE(chosen->isEnabled()) << group;
            // Each drawn on its own, as the panel (which may scroll them away) draws them.
            const QImage others = other->grab().toImage();
            std::map<QRgb, int> counts;
            for (int y = 0; y < others.height(); ++y)
                for (int x = 0; x < others.width(); ++x) ++counts[others.pixel(x, y) | 0xFF000000u];
            const QRgb ground = std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                                    return a.second < b.second;
                                })->first;
            const QImage drawn = chosen->grab().toImage();
            const QRgb edge = drawn.pixel(static_cast<int>(2 * drawn.devicePixelRatio()) - 1, drawn.height() / 2);
            EXPECT_GE(contrast(QColor(edge), QColor(ground)), 3.0) << group;
        }

        // The results panel and the hits bar.
        view.store().query = "田んぼ";
        view.store().search();
        testing::processQtEvents();
        waitForPages(view);
        shot = window.grab().toImage();
        // The search bar, its status line and the hits bar as a search leaves
        // them: texts 4.5:1, icons 3:1.
        auto checkSearchControls = [&](const std::string& when) {
            shot = window.grab().toImage();
            const std::pair<const char*, double> searchControls[] = {
                {"reader-search-results-count", 4.5}, {"reader-search-results-close", 4.5},
                {"reader-search-results-toggle", 4.5}, {"native-reader-search-result-count", 4.5},
                {"native-reader-search-hit-line", 4.5},
                {"native-reader-search-previous", 3.0}, {"native-reader-search-next", 3.0},
                {"native-reader-search-glass", 3.0},
            };
            for (const auto& [name, ratio] : searchControls) {
                auto* widget = window.findChild<QWidget*>(name);
                if (!widget || !widget->isVisible()) {
                    ADD_FAILURE() << "not shown: " << name << " " << when;
                    continue;
                }
                EXPECT_GE(drawnContrast(shot, place(widget, widget->rect())), ratio) << name << " " << when;
            }
            for (auto* button : view.toolbar()->findChildren<QToolButton*>()) {
                if (!button->isVisible() || !button->isEnabled() || button->icon().isNull()) continue;
                EXPECT_GE(drawnContrast(shot, place(button, button->rect())), 4.5)
                    << "toolbar " << button->objectName().toStdString() << " " << when;
            }
        };
        view.store().searchBarVisible = true;
        view.store().searchMode = ReaderSearchMode::semantic;
        testing::processQtEvents();
        waitForPages(view);
        checkSearchControls(theme);
        testing::saveScreenshot(window, std::string("reader-window-") + theme);

        // The page overview's subtitle and section ranges, and the contents
        // sheet's rows (a sheet is a window of its own, drawn alone).
        BookStructureDocument structure;
        for (int n = 1; n <= 2; ++n) {
            BookSection chapter;
            chapter.id = "s" + std::to_string(n);
            chapter.title = "第" + std::to_string(n) + "章";
            chapter.startPage = n * 3 - 2;
            chapter.endPage = n * 3;
            structure.sections.push_back(chapter);
        }
        view.store().doclingStructure = structure;
        view.store().inspectorPanel = ReaderInspectorPanel::pageGrid;
        testing::processQtEvents();
        shot = window.grab().toImage();
        std::vector<QWidget*> secondary{window.findChild<QWidget*>("reader-page-grid-subtitle")};
        for (auto* section : window.findChildren<QWidget*>()) {
            if (!section->objectName().startsWith("reader-page-grid-section-") || !section->isVisible()) continue;
            for (auto* label : section->findChildren<QLabel*>()) secondary.push_back(label);
        }
        ASSERT_GE(secondary.size(), 2u);
        for (auto* label : secondary) {
            ASSERT_TRUE(label && label->isVisible());
            EXPECT_GE(drawnContrast(shot, place(label, label->rect())), 4.5)
                << "page overview " << label->objectName().toStdString();
        }
        view.setShowingSheet(ReaderView::Sheet::contents, true);
        testing::processQtEvents();
        if (auto* contents = window.findChild<QWidget*>("book-contents"); contents && contents->isVisible()) {
            const QImage sheet = contents->grab().toImage();
            for (auto* label : contents->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty()) continue;
                const QRect at(label->mapTo(contents, QPoint(0, 0)), label->size());
                EXPECT_GE(drawnContrast(sheet, at), 4.5) << "contents " << label->text().toStdString();
            }
        } else {
            ADD_FAILURE() << "not shown: book-contents";
        }
        view.setShowingSheet(ReaderView::Sheet::contents, false);

        // The sheets the reader opens, windows of their own drawn alone: the
        // metadata editor's red delete button, the inspector's writing-mode
        // chips, and the Add Figure sheet over the figure gallery, which takes
        // the gallery's (the reader's) colours.
        checkSheets(view, theme);
        view.store().inspectorPanel = ReaderInspectorPanel::searchResults;
        testing::processQtEvents();

        // Zoomed in, the page view's scroll bars: the thumb 3:1 against its groove.
        zoomIn(view);
        checkScrollBarThumbs(view, theme);

        // Another theme while the results panel stays open: every control
        // takes its colours at once.
        const char* next = std::string(theme) == "dark" ? "light" : "dark";
        preferences->defaults()->set(ReaderView::kThemeKey, next);
        testing::processQtEvents();
        waitForPages(view);
        checkSearchControls(std::string(theme) + " then " + next);
        checkScrollBarThumbs(view, std::string(theme) + " then " + next);
        testing::saveScreenshot(window, std::string("reader-window-") + theme + "-then-" + next);
        stack->removeWidget(&view);
        view.setParent(nullptr);
        views.clear();
    }
    preferences->defaults()->remove(ReaderView::kThemeKey);
}

// A button that is off must look off in every theme: its text stands apart
// from an enabled one's (a too-long note's "保存" looked ready in light).
TEST(ReaderThemePalettes, ADisabledControlsTextStandsApartFromAnEnabledOnesInEveryTheme) {
    for (const auto& [name, palette] : {std::pair{"light", readerLightPalette()}, std::pair{"dark", readerDarkPalette()}}) {
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
            EXPECT_NE(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role))
                << name << " role " << role;
        }
    }
}

} // namespace
} // namespace tomelet
