/*
 * Checks how reader themes reach real widgets: a page view drawn from a fixture PDF, the window
 * palette, and the backdrop widget. A test writes a theme key into the shared settings or flips
 * the fake desktop source. The binding then calls onChange, which recolours the PDF value and
 * hands it to the coordinator, and the test reads colours back from grabbed pixels or from the
 * value. Settings changes need Qt events processed before they show, while a desktop change is
 * expected at once. The settings and appearance belong to the fixture and are shared by the pages
 * of a test, so one write can recolour several windows.
 */
#include "page_view_fixtures.h"
#include "qt_test_application.h"
#include "test_support.h"
#include "ui/reader/reader_pdf_bridge.h"
#include "ui/reader/reader_setting_write.h"
#include "ui/reader/reader_theme_widgets.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <future>
#include <thread>

namespace tomelet {
namespace {

class ThemeAppearanceSource : public AppearanceSource {
public:
    AppearanceValues values;
    AppearanceValues read() override { return values; }
    // Stores the new value before emitting, so a listener that calls read() in response already
    // gets it.
    void setDark(bool dark) {
        values.prefersDark = dark;
        changed.emit();
    }
};

// One reader window's page: the bridge, its view and the theme binding that
// recolours it.
struct ThemedPage {
    ManualMainActor actor;
    NativePDFView value;
    std::shared_ptr<ReaderPDFCoordinator> coordinator;
    ReaderPdfView* view = nullptr;
    std::unique_ptr<ReaderThemeBinding> binding;
    // Counts calls of apply(), including the one the constructor makes, so a test must compare
    // with a number taken after construction rather than with zero.
    int recolours = 0;

    ThemedPage(std::shared_ptr<Settings> settings, Appearance& appearance) {
        value.document = ReaderPDFDocument::open(testing::readerFixture("reader/five-pages.pdf"));
        coordinator = makeReaderPDFCoordinator(value, actor);
        view = makeReaderPdfView(coordinator);
        view->resize(700, 800);
        binding = std::make_unique<ReaderThemeBinding>(settings, appearance, view);
        // The callback covers later changes only; the direct apply() after it gives the page the
        // theme already in force.
        binding->onChange = [this] { apply(); };
        apply();
    }
    // The body runs before the members are destroyed, so the view goes while the coordinator, the
    // value and the actor still exist.
    ~ThemedPage() { delete view; }
    // The appearance is written into the value first and only then passed to the coordinator; in
    // the other order the update would carry the previous colours.
    void apply() {
        ++recolours;
        applyReaderPageAppearance(binding->pageAppearance(), value, *view);
        coordinator->update(value);
    }
    // Gives false if the visible pages aren't ready within 20 seconds. Callers assert on it,
    // because a pixel taken earlier could come from an undrawn page.
    bool drawn() {
        return QTest::qWaitFor([&] {
            testing::processQtEvents();
            return view->visiblePagesReady();
        }, 20000);
    }
    // Takes a point in the coordinates of the page at index 0 and converts it to the viewport, so
    // the sample stays on the same spot of paper wherever the page is laid out. The point must be
    // on screen, and image pixels match widget coordinates at a device pixel ratio of 1.
    QColor pixel(PdfPoint pagePoint) {
        QImage image = view->viewport()->grab().toImage();
        PdfPoint p = view->convertPointFromPage(pagePoint, 0);
        return image.pixelColor(int(p.x), int(p.y));
    }
    // Two pixels in from the viewport's corner, where the tests expect backdrop and not paper.
    QColor corner() { return view->viewport()->grab().toImage().pixelColor(2, 2); }
};

// The tolerance of 1 absorbs rounding from fractions to bytes: 0.7 × 255 = 178.5 may be stored as
// 178 or 179.
void expectColor(QColor actual, int r, int g, int b, int tolerance = 1) {
    EXPECT_NEAR(actual.red(), r, tolerance);
    EXPECT_NEAR(actual.green(), g, tolerance);
    EXPECT_NEAR(actual.blue(), b, tolerance);
}

struct ReaderThemeOnScreen : ::testing::Test {
    testing::TemporaryDirectory dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir.path() / "settings.json");
    std::shared_ptr<ThemeAppearanceSource> source = std::make_shared<ThemeAppearanceSource>();
    // Must stay below source, since members are initialised in declaration order and this one is
    // built from it.
    Appearance appearance{source};
};

TEST_F(ReaderThemeOnScreen, ScreenshotsOfAPageInEachTheme) {
    ThemedPage page(settings, appearance);
    page.view->show();

    settings->set(std::string(kReaderThemeKey), "sepia");
    testing::processQtEvents();
    ASSERT_TRUE(page.drawn());
    expectColor(page.pixel({20, 780}), 250, 237, 212); // white paper under the tint
    expectColor(page.corner(), 219, 204, 179);          // the backdrop (0.86, 0.8, 0.7)
    EXPECT_FALSE(page.value.invertsPageLightness);
    testing::saveScreenshot(*page.view, "reader-theme-sepia");

    settings->set(std::string(kReaderThemeKey), "dark");
    testing::processQtEvents();
    ASSERT_TRUE(page.drawn());
    EXPECT_TRUE(page.value.invertsPageLightness);
    // The dark backdrop is 0.08 per channel, and 0.08 × 255 = 20.4 gives 20.
    expectColor(page.corner(), 20, 20, 20);
    EXPECT_LT(page.pixel({20, 780}).lightness(), 60);
    testing::saveScreenshot(*page.view, "reader-theme-dark");

    // The theme stays dark here, so only the paper goes back to white and the backdrop keeps its
    // 20, 20, 20.
    settings->set(std::string(kReaderKeepsPageColorsInDarkKey), true);
    testing::processQtEvents();
    ASSERT_TRUE(page.drawn());
    EXPECT_FALSE(page.value.invertsPageLightness);
    expectColor(page.pixel({20, 780}), 255, 255, 255);
    expectColor(page.corner(), 20, 20, 20);
    testing::saveScreenshot(*page.view, "reader-theme-dark-kept-colours");

    // The key that keeps page colours is still set, but it concerns the dark theme, so light looks
    // the same with it.
    settings->set(std::string(kReaderThemeKey), "light");
    testing::processQtEvents();
    ASSERT_TRUE(page.drawn());
    expectColor(page.pixel({20, 780}), 255, 255, 255);
    expectColor(page.corner(), 227, 227, 230);
    testing::saveScreenshot(*page.view, "reader-theme-light");
}

TEST_F(ReaderThemeOnScreen, ASettingWrittenForOneWindowRecoloursTheOthersAndTheDesktopIsFollowed) {
    ThemedPage first(settings, appearance);
    ThemedPage second(settings, appearance);
    const int before = second.recolours;
    // Written off the main thread, as a settings sheet's save may be.
    std::thread writer([&] { settings->set(std::string(kReaderThemeKey), "sepia"); });
    // Joining first means the write is complete before events are processed; the recolouring
    // itself then happens on this thread.
    writer.join();
    testing::processQtEvents();
    EXPECT_GT(second.recolours, before);
    EXPECT_EQ(second.view->tint(), kReaderSepiaTint);
    EXPECT_EQ(first.view->tint(), kReaderSepiaTint);

    // Other keys don't recolour.
    const int settled = second.recolours;
    settings->set("TomeletSomethingElse", 1);
    testing::processQtEvents();
    EXPECT_EQ(second.recolours, settled);

    // "system" follows the desktop as it turns dark.
    settings->set(std::string(kReaderThemeKey), "system");
    testing::processQtEvents();
    EXPECT_FALSE(second.value.invertsPageLightness);
    // No events are processed after this, so the expectations below also require the desktop
    // change to arrive synchronously.
    source->setDark(true);
    EXPECT_TRUE(second.value.invertsPageLightness);
    EXPECT_EQ(second.value.pdfBackground, (ReaderRGB{0.08, 0.08, 0.08}));
    EXPECT_EQ(second.binding->backdrop(), (ReaderRGB{0.08, 0.08, 0.08}));

    // An unreadable stored value acts as system.
    settings->set(std::string(kReaderThemeKey), "night");
    testing::processQtEvents();
    // The source is still dark from the step above, so acting as system means inverted pages. The
    // tint of 1, 1, 1 is white, which leaves colours as they are.
    EXPECT_TRUE(first.value.invertsPageLightness);
    EXPECT_EQ(first.view->tint(), (ReaderRGB{1, 1, 1}));
}

// The writer goes on running (joined first, it would be ordered for the
// thread sanitizer by the join alone) while the windows change on theirs.
TEST_F(ReaderThemeOnScreen, ASettingWrittenByAThreadStillRunningReachesTheWindowsOnTheirThread) {
    QWidget window;
    ReaderThemeBinding binding(settings, appearance, &window);
    QLabel observed;
    Connection observer = observeReaderSetting(*settings, "TomeletSomethingElse", &observed, [&] {
        observed.setText(QString::number(settings->integer("TomeletSomethingElse").value_or(0)));
    });
    // A plain int and string are enough, because the callback runs on this thread and the writer
    // touches only the settings and the future.
    int recolours = 0;
    std::string theme;
    binding.onChange = [&] {
        ++recolours;
        theme = binding.themeRaw();
    };
    // Holds the writer alive until both changes have been seen, so the join can't be what makes
    // them visible.
    std::promise<void> shown;
    std::thread writer([&, done = shown.get_future()] {
        settings->set(std::string(kReaderThemeKey), "sepia");
        settings->set("TomeletSomethingElse", 3);
        done.wait();
    });
    // An EXPECT and not an ASSERT: after a timeout the test must still release and join the
    // writer, as destroying a joinable thread ends the process.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        testing::processQtEvents();
        return recolours > 0 && observed.text() == "3";
    }, 20000));
    shown.set_value();
    writer.join();
    EXPECT_EQ(theme, "sepia");
}

TEST_F(ReaderThemeOnScreen, WindowPaletteByThemeAndAHiddenBackdrop) {
    QWidget window;
    struct Case {
        const char* theme;
        bool darkWindow;
    };
    // With a dark desktop, light and sepia pass only if the theme overrides the desktop's
    // preference.
    source->setDark(true);
    for (const Case& c : {Case{"light", false}, Case{"sepia", false}, Case{"dark", true}}) {
        applyReaderTheme(&window, c.theme, appearance);
        EXPECT_EQ(window.palette().color(QPalette::Window).lightnessF() < 0.5, c.darkWindow) << c.theme;
    }
    // Both the system theme and an unknown name must restore the application's palette, here after
    // the loop above left a dark one on the window.
    for (const char* theme : {"system", "night"}) {
        applyReaderTheme(&window, theme, appearance);
        EXPECT_EQ(window.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window)) << theme;
    }

    ReaderPageBackdrop backdrop(&window);
    backdrop.setColor(readerPageBackdrop("dark", true));
    backdrop.resize(40, 30);
    expectColor(backdrop.grab().toImage().pixelColor(10, 10), 20, 20, 20);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&backdrop);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible);
    EXPECT_TRUE(backdrop.testAttribute(Qt::WA_TransparentForMouseEvents));
}

} // namespace
} // namespace tomelet
