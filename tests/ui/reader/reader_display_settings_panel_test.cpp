// The display settings panel, its ruler and read-aloud sections and the
// ruler's stepper, on reader stores opened on books stored on the
// development backend.
#include "qt_test_application.h"
#include "reader_store_fixture.h"
#include "scripted_speech_synthesizer.h"
#include "test_support.h"
#include "japanese_number_format.h"
#include "ui/reader/reader_display_settings_panel.h"
#include "ui/reader/reader_form_section.h"
#include "ui/reader/reader_ruler_settings_section.h"
#include "ui/reader/reader_ruler_stepper.h"
#include "ui/reader/reader_settings_option.h"
#include "ui/reader/reader_speech_bar.h"
#include "ui/reader/reader_speech_settings_section.h"
#include "ui/reader/reader_theme_picker.h"
#include "ui/reader/reader_theme_widgets.h"
#include "reader/reader_display_settings_options.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {
namespace {

using State = ReaderSpeechController::State;

// Stands in for the system's appearance: a test writes to values and read() hands out a copy of
// them. Assigning a field tells nobody, so the tests follow such an assignment with
// changed.emit(), which is what makes pickers that are already built take up the new value.
class PanelAppearanceSource : public AppearanceSource {
public:
    AppearanceValues values;
    AppearanceValues read() override { return values; }
};

// The panel puts these strings into its own texts, so the reading mode button and the ruler footer
// are expected to contain them word for word. A change here has to be carried over to those
// expectations.
const ReaderDisplaySettingsShortcuts kKeys{QStringLiteral("Ctrl+Shift+R"), QStringLiteral("Ctrl+Alt+↓"),
                                           QStringLiteral("Ctrl+Alt+↑")};

// Gives the tests a panel on a live store, together with the objects they steer it by: the
// appearance source, the scripted voice and the stored preferences. Most checks go both ways: a
// click must reach the store or the preferences, and a change made there must come back to the
// widget, often only after settle() or processQtEvents().
class ReaderDisplaySettingsPanelTest : public testing::ReaderStoreTest {
protected:
    void SetUp() override {
        ReaderStoreTest::SetUp();
        // The ruler tests switch the ruler once and expect it to be on. A setting left over as
        // enabled would make that same switch turn it off.
        preferences->defaults()->remove(kReaderRulerSettingsKey);
    }

    // A copy of a fixture PDF stored on the backend, shown from its text layer.
    Book textBook() {
        // The counter goes up before it is used, so the first copy is book-1.pdf and the next
        // book-2.pdf. copy_file throws when the target exists, and the stepper test asks for two
        // books, so a fixed name would fail there.
        const auto path = folder() / ("book-" + std::to_string(++copies) + ".pdf");
        std::filesystem::copy_file(testing::testDataPath("reader/five-pages.pdf"), path);
        testing::StoredBookSpec stored;
        stored.sourcePDF = path;
        stored.uploadPages = false;
        stored.process = false;
        return api.fetchBook(books.store(stored).id);
    }

    // Opens the book at page 1 with the fixture's scripted voice in place of the one from
    // services(), so a test can look at what was spoken through voice. Both replacements have to
    // be made before the services are moved into the store. The store is opened and settled on
    // return.
    std::shared_ptr<NativeReaderStore> openWithVoice(const Book& book) {
        auto s = services();
        s.speechSynthesizer = voice;
        s.speechCoordinator = coordinator;
        auto store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, std::move(s));
        open(*store);
        settle();
        return store;
    }

    // The panel works on the caller's store and does not keep it alive through this reference. The
    // tests declare the panel after the store, so it is destroyed first; keep that order.
    std::unique_ptr<ReaderDisplaySettingsPanel> makePanel(NativeReaderStore& store, bool rightToLeft = false) {
        auto panel = std::make_unique<ReaderDisplaySettingsPanel>(store, rightToLeft, appearance, actor, kKeys);
        panel->resize(340, 900);
        return panel;
    }

    // Has to stay above appearance, whose initialiser uses it: members are initialised in the
    // order of their declaration, and the other way round appearance would be given a pointer not
    // yet constructed.
    std::shared_ptr<PanelAppearanceSource> source = std::make_shared<PanelAppearanceSource>();
    Appearance appearance{source};
    std::shared_ptr<testing::ScriptedSpeechSynthesizer> voice = std::make_shared<testing::ScriptedSpeechSynthesizer>();
    std::shared_ptr<ReaderSpeechCoordinator> coordinator =
        std::make_shared<ReaderSpeechCoordinator>(std::make_shared<ReaderSpeechNowPlaying>());
    int copies = 0;
};

// Moves the canvas through 599, 0, 900, 500 and 900 and follows the spread row. Widths 599 and 500
// are too narrow and 900 is enough; the exact limit between 599 and 900 is not pinned down here.
TEST_F(ReaderDisplaySettingsPanelTest, LayoutRowsFollowTheWidthAndTheLayoutShown) {
    auto store = openStore(bookWithPages(6), 1);
    auto panel = makePanel(*store);
    auto* spread = panel->layoutOption(ReaderDisplayMode::spread);
    const QString narrow = "ウィンドウの幅が狭いため使えません。ウィンドウを広げると選べます。";

    store->updateCanvasWidth(599);
    EXPECT_FALSE(spread->button()->isEnabled());
    EXPECT_EQ(spread->explanation()->text(), narrow);
    // isHidden() looks at the widget's own hidden flag. The panel is not shown in this test, so
    // isVisible() would be false whatever the panel had decided.
    EXPECT_FALSE(spread->explanation()->isHidden());
    EXPECT_EQ(spread->button()->accessibleDescription(), narrow);
    spread->button()->click();  // disabled: nothing
    EXPECT_EQ(store->preferredDisplayMode.get(), ReaderDisplayMode::single);

    store->updateCanvasWidth(0);  // not measured yet
    // Zero is smaller than 599 and would count as too narrow in a plain comparison. It has to be
    // treated as unknown, or the row would be disabled before the first measurement.
    EXPECT_TRUE(spread->button()->isEnabled());
    EXPECT_TRUE(spread->explanation()->isHidden());

    // Spread chosen, then too narrow: single is checked and the footer says why.
    store->updateCanvasWidth(900);
    spread->button()->click();
    EXPECT_TRUE(spread->model().isSelected);
    EXPECT_TRUE(panel->layoutSection()->footer()->isHidden());
    store->updateCanvasWidth(500);
    // The check mark follows the layout on screen, while the choice of spread is still remembered.
    // The footer exists to explain this difference between the two.
    EXPECT_TRUE(panel->layoutOption(ReaderDisplayMode::single)->model().isSelected);
    EXPECT_FALSE(spread->model().isSelected);
    EXPECT_FALSE(panel->layoutSection()->footer()->isHidden());
    EXPECT_EQ(panel->layoutSection()->footer()->text(),
              "見開きを選んでいますが、幅が足りないため単ページで表示しています。");
    // Choosing single makes it the choice: no footer, and widening keeps single.
    panel->layoutOption(ReaderDisplayMode::single)->button()->click();
    EXPECT_TRUE(panel->layoutSection()->footer()->isHidden());
    // Single was already checked before the click, so only widening again shows that the click
    // replaced the remembered choice. Had spread still been stored, 900 would bring it back.
    store->updateCanvasWidth(900);
    EXPECT_TRUE(panel->layoutOption(ReaderDisplayMode::single)->model().isSelected);

    // The continuous row explains itself only for books bound on the right.
    EXPECT_TRUE(panel->layoutOption(ReaderDisplayMode::continuous)->explanation()->isHidden());
    // A second panel on the same store, differing only in the binding flag, so the explanation can
    // come from nothing else.
    auto rightBound = makePanel(*store, true);
    EXPECT_EQ(rightBound->layoutOption(ReaderDisplayMode::continuous)->explanation()->text(),
              "右綴じの本も、1ページ目から下へ続けて表示します。");
}

TEST_F(ReaderDisplaySettingsPanelTest, AHandSetZoomUnchecksTheSizesUntilOneIsChosen) {
    testing::ScopedJapaneseNumberFormat japaneseNumbers;
    auto store = openStore(bookWithPages(2), 1);
    auto panel = makePanel(*store);
    // Sets the zoom directly, as if by hand. The scale is a factor, so 1.5 has to appear as 150%
    // in the footer; the number format scoped above keeps that text the same on any machine.
    store->customZoomScale.set(1.5);
    // The store still has a fit mode at this point, but none may look chosen while a custom scale
    // is in force.
    for (auto fit : kAllReaderFitModes) EXPECT_FALSE(panel->fitOption(fit)->model().isSelected);
    auto* footer = panel->fitSection()->footer();
    EXPECT_EQ(footer->objectName(), "reader-custom-zoom");
    EXPECT_FALSE(footer->isHidden());
    EXPECT_EQ(footer->text(), "いまは150%に拡大しています。項目を選ぶと戻ります。");
    // One click has to do two things: clear the custom scale, which is what hides the footer, and
    // store the fit mode. Without the first, the zoom set by hand would stay in force.
    panel->fitOption(ReaderFitMode::fitWidth)->button()->click();
    EXPECT_FALSE(store->customZoomScale.get());
    EXPECT_TRUE(footer->isHidden());
    EXPECT_TRUE(panel->fitOption(ReaderFitMode::fitWidth)->model().isSelected);
    EXPECT_EQ(store->fitMode.get(), ReaderFitMode::fitWidth);
}

TEST_F(ReaderDisplaySettingsPanelTest, ThemeKeepColoursAndTheSwatchGrid) {
    auto store = openStore(bookWithPages(2), 1);
    auto settings = preferences->defaults();
    // The system is made to prefer dark so that the sepia check further down means something: the
    // window must then take the light palette against the system's preference.
    source->values.prefersDark = true;
    source->changed.emit();
    // A window of the reader, following the theme settings.
    QWidget window;
    ReaderThemeBinding binding(settings, appearance, &window);
    int recolours = 0;
    // Runs when the binding reports a change and recolours the window from the stored theme. It
    // captures the window and the counter by reference, so both have to outlive the binding; they
    // do, as the binding is not used after this test's scope ends.
    binding.onChange = [&] {
        ++recolours;
        applyReaderTheme(&window, binding.themeRaw(), appearance);
    };
    auto panel = makePanel(*store);
    auto* picker = panel->themePicker();
    EXPECT_EQ(picker->selected(), ReaderTheme::system);
    EXPECT_TRUE(picker->button(ReaderTheme::system)->isChecked());
    EXPECT_EQ(picker->button(ReaderTheme::system)->accessibleName(), "システムに従う");
    EXPECT_EQ(picker->button(ReaderTheme::sepia)->objectName(), "reader-theme-sepia");

    picker->button(ReaderTheme::sepia)->click();
    testing::processQtEvents();
    EXPECT_EQ(settings->string("TomeletReaderTheme"), "sepia");
    EXPECT_EQ(picker->selected(), ReaderTheme::sepia);
    // At least one recolouring is required, not exactly one: the number of notifications for one
    // click is not part of what is tested.
    EXPECT_GE(recolours, 1);
    EXPECT_EQ(window.palette().color(QPalette::Window), readerLightPalette().color(QPalette::Window));

    // A stored value that is no theme shows system as chosen.
    settings->set("TomeletReaderTheme", "plum");
    testing::processQtEvents();
    EXPECT_EQ(picker->selected(), ReaderTheme::system);

    panel->keepPageColors()->click();
    EXPECT_EQ(settings->boolean("TomeletReaderKeepsPageColorsInDark"), true);
    // The reverse direction: the setting is changed behind the panel's back and the check box has
    // to follow.
    settings->set("TomeletReaderKeepsPageColorsInDark", false);
    testing::processQtEvents();
    EXPECT_FALSE(panel->keepPageColors()->isChecked());

    // One row of four; two rows of two at a large text size.
    panel->show();
    testing::processQtEvents();
    // Rows and columns are compared through geometry, which is meaningful only once the panel has
    // been shown and its layout has run.
    EXPECT_EQ(picker->columns(), 4);
    EXPECT_EQ(picker->button(ReaderTheme::dark)->geometry().top(), picker->button(ReaderTheme::system)->geometry().top());
    source->values.textScale = 1.5;
    source->changed.emit();
    testing::processQtEvents();
    EXPECT_EQ(picker->columns(), 2);
    EXPECT_DOUBLE_EQ(picker->swatchHeight(), 69);
    // With two columns, system and light share the first row and sepia begins the second, so its
    // top lies below the bottom of light.
    EXPECT_GT(picker->button(ReaderTheme::sepia)->geometry().top(),
              picker->button(ReaderTheme::light)->geometry().bottom());
    EXPECT_EQ(picker->button(ReaderTheme::light)->geometry().top(),
              picker->button(ReaderTheme::system)->geometry().top());
}

TEST_F(ReaderDisplaySettingsPanelTest, ReadingModeAndTheCloseButton) {
    auto store = openStore(bookWithPages(2), 1);
    auto panel = makePanel(*store);
    EXPECT_EQ(panel->readingModeButton()->text(), "読書モードにする（Ctrl+Shift+R）");
    EXPECT_EQ(panel->readingModeButton()->objectName(), "reader-hide-chrome");
    EXPECT_EQ(panel->readingModeButton()->accessibleDescription(), "紙面の中央をクリックするか、escキーで戻ります");
    // The title is a heading to a screen reader.
    auto* title = panel->findChild<QLabel*>("reader-display-settings-title");
    ASSERT_TRUE(title);
    auto* heading = QAccessible::queryAccessibleInterface(title);
    ASSERT_TRUE(heading);
    // Qt reports a plain QLabel as static text, so the heading role is there only if the label is
    // given an accessible interface of its own.
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), "表示設定");
    EXPECT_EQ(panel->closeButton()->accessibleName(), "表示設定を閉じる");

    // The close button closes only its own panel.
    store->inspectorPanel.set(ReaderInspectorPanel::notebook);
    panel->closeButton()->click();
    EXPECT_EQ(store->inspectorPanel.get(), ReaderInspectorPanel::notebook);
    // This replaces the notebook, as the store holds at most one inspector panel. Closing now has
    // to leave the value empty, where the click before had to leave it alone.
    store->setShowingDisplaySettings(true);
    panel->closeButton()->click();
    EXPECT_FALSE(store->inspectorPanel.get());

    store->setShowingDisplaySettings(true);
    // Entering reading mode also closes the settings; otherwise the panel would stay open over a
    // page whose controls are hidden.
    panel->readingModeButton()->click();
    EXPECT_FALSE(store->inspectorPanel.get());
    EXPECT_TRUE(store->chromeHidden.get());
}

// Opens the same book in two stores and gives only the first a panel. What the second store shows
// must therefore have travelled through the shared preferences, which is why settle() comes before
// its values are read.
TEST_F(ReaderDisplaySettingsPanelTest, RulerWritesOneFieldAndReachesEveryWindow) {
    const auto book = textBook();
    auto first = openStore(book, 1);
    auto second = openStore(book, 1);
    auto panel = makePanel(*first);
    auto* ruler = panel->rulerSection();
    EXPECT_EQ(ruler->footer()->text(),
              "読んでいる行に帯を重ねます。読み上げ中は読んでいる行に付いていき、読み上げていないときはCtrl+Alt+↓と"
              "Ctrl+Alt+↑で行を移ります。");
    int writes = 0;
    // The changed key is ignored, so a write to any setting counts. The totals thus also prove
    // that a click writes nothing on the side: 1 after the toggle, still 1 after yellow, 2 after
    // pink, 4 after width and intensity.
    auto counting = preferences->defaults()->changed.connect([&](const std::string&) { ++writes; });

    ruler->toggle()->click();
    settle();
    EXPECT_TRUE(first->ruler->isEnabled);
    EXPECT_TRUE(second->ruler->isEnabled);  // window B follows
    EXPECT_EQ(writes, 1);

    // The colour already chosen writes nothing.
    ruler->colorButton(ReaderRulerColor::yellow)->click();
    settle();
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(ruler->colorButton(ReaderRulerColor::yellow)->isChecked());

    ruler->colorButton(ReaderRulerColor::pink)->click();
    settle();
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(second->ruler->color, ReaderRulerColor::pink);
    EXPECT_TRUE(ruler->colorButton(ReaderRulerColor::pink)->isChecked());
    EXPECT_FALSE(ruler->colorButton(ReaderRulerColor::yellow)->isChecked());
    EXPECT_EQ(ruler->colorButton(ReaderRulerColor::pink)->objectName(), "reader-ruler-color-pink");

    // Buttons are addressed by their id in the group: 2 stands for three lines and 0 for the light
    // intensity. A different order of the options would break the mapping checked below.
    ruler->widths()->button(2)->click();
    ruler->intensities()->button(0)->click();
    settle();
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(second->ruler->width, ReaderRulerWidth::threeLines);
    EXPECT_EQ(second->ruler->intensity, ReaderRulerIntensity::light);
    EXPECT_EQ(preferences->loadRulerSettings(), first->ruler.get());

    // A change made in window B shows in window A's section.
    auto blue = second->ruler.get();
    // Starts from a copy of the whole value because setRuler takes all fields together. Only the
    // colour differs, so the width and intensity chosen above are kept.
    blue.color = ReaderRulerColor::blue;
    second->setRuler(blue);
    settle();
    EXPECT_TRUE(ruler->colorButton(ReaderRulerColor::blue)->isChecked());
}

TEST_F(ReaderDisplaySettingsPanelTest, ReadAloudSectionVoicesRateAndToggle) {
    testing::ScopedJapaneseNumberFormat japaneseNumbers;
    auto store = openWithVoice(textBook());
    auto settings = preferences->defaults();
    auto panel = makePanel(*store);
    auto* speech = panel->speechSection();
    auto* japanese = speech->voicePicker(ReaderSpeechLanguage::japanese);
    auto* english = speech->voicePicker(ReaderSpeechLanguage::english);
    EXPECT_EQ(japanese->objectName(), "reader-speech-voice-ja");

    // Until the voice task has run only "自動" is offered.
    panel->show();
    testing::processQtEvents();
    // The panel must be usable before the voices are known. The task that lists them is held by
    // actor and runs at runUntilIdle() below.
    EXPECT_EQ(japanese->count(), 1);
    EXPECT_EQ(japanese->itemText(0), "自動");
    actor.runUntilIdle();
    // Which voices exist depends on the machine running the test, so the checks on a listed voice
    // are skipped where there are none.
    const bool voicesInstalled = !ReaderSpeechVoice::available(ReaderSpeechLanguage::english).empty();
    if (voicesInstalled) {
        EXPECT_GT(english->count(), 1);
        EXPECT_TRUE(english->itemText(1).endsWith("）"));
        english->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated, which Qt reserves for a choice by the user.
        // The signal is sent by hand, because it is what makes the picker store the voice.
        Q_EMIT english->activated(1);
        EXPECT_EQ(settings->string("TomeletReaderSpeechEnglishVoice"), english->itemData(1).toString().toStdString());
    }
    // "自動" stores the empty identifier; the key stays.
    Q_EMIT japanese->activated(0);
    EXPECT_EQ(settings->string("TomeletReaderSpeechJapaneseVoice"), "");
    // An identifier that is not listed selects no row.
    settings->set("TomeletReaderSpeechJapaneseVoice", "no/such-voice");
    testing::processQtEvents();
    // Showing no row is the honest state: falling back to row 0 would claim that the automatic
    // voice is stored when another identifier is.
    EXPECT_EQ(japanese->currentIndex(), -1);

    // The rate here and in the bar's menu is one setting.
    ReaderSpeechBar bar(store->speech(), settings, [] { return std::int64_t{5}; }, [] {});
    auto* rate = speech->ratePicker();
    EXPECT_EQ(rate->objectName(), "reader-speech-rate-picker");
    EXPECT_EQ(rate->currentText(), "1×");
    // The visible text is as short as "1×"; the accessible text role carries wording that a screen
    // reader can speak. Row 2 is 1.25 and row 3, used below, is 1.5.
    EXPECT_EQ(rate->itemData(2, Qt::AccessibleTextRole).toString(), "1.25倍の速さ");
    settings->set("TomeletReaderSpeechRate", 1.1);
    testing::processQtEvents();
    // 1.1 is a valid stored number but not an offered rate, so no row is selected.
    EXPECT_EQ(rate->currentIndex(), -1);
    Q_EMIT rate->activated(3);
    testing::processQtEvents();
    EXPECT_EQ(settings->value("TomeletReaderSpeechRate"), nlohmann::json(1.5));
    EXPECT_EQ(bar.findChild<QToolButton*>("reader-speech-rate")->text(), "1.5×");
    EXPECT_EQ(bar.rateMenu()->findChild<QActionGroup*>()->checkedAction()->text(), "1.5×");
    // Now the other way round: the menu changes the rate and the panel's picker has to follow.
    for (auto* action : bar.rateMenu()->actions())
        if (action->text() == "2×") action->trigger();
    testing::processQtEvents();
    EXPECT_EQ(rate->currentText(), "2×");

    // Play, pause (the button offers to read again), resume.
    auto* toggle = speech->toggleButton();
    EXPECT_EQ(toggle->text(), "今のページから読み上げる");
    toggle->click();
    // Starting needs pending work to finish before the state is playing. Pausing and resuming
    // below take effect at once and are checked without settling.
    settle();
    ASSERT_EQ(store->speech().state.get(), State::playing);
    EXPECT_EQ(toggle->text(), "読み上げを一時停止");
    toggle->click();
    EXPECT_EQ(store->speech().state.get(), State::paused);
    EXPECT_EQ(toggle->text(), "今のページから読み上げる");
    // Counted while paused. Reading from the start of the page again would hand the voice new text
    // and raise this number.
    const auto spoken = voice->spoken.size();
    toggle->click();
    EXPECT_EQ(store->speech().state.get(), State::playing);
    EXPECT_EQ(voice->spoken.size(), spoken);  // resumed, not restarted
    store->stopSpeech();
}

// Goes through the conditions that hide the stepper one at a time: ruler off, speech playing or
// paused, controls hidden, no document. All of them have to be clear for it to show.
TEST_F(ReaderDisplaySettingsPanelTest, TheStepperShowsOnlyWhenItCanStepAndTurnsPages) {
    auto store = openWithVoice(textBook());
    QWidget host;
    // Owned by host as its parent. The host itself is not shown, so the checks use isHidden() here
    // too.
    auto* stepper = new ReaderRulerStepper(*store, &host);
    auto* next = stepper->findChild<QToolButton*>("reader-ruler-next");
    auto* previous = stepper->findChild<QToolButton*>("reader-ruler-previous");
    ASSERT_TRUE(next && previous);
    EXPECT_EQ(next->accessibleDescription(), "行の端を越えると、ページをめくります");
    EXPECT_TRUE(stepper->isHidden());  // ruler off
    // A plain show() from outside must not override the stepper's own decision, so it has to hide
    // itself again.
    stepper->show();                   // a host showing its overlays
    EXPECT_TRUE(stepper->isHidden());

    store->toggleRuler();
    settle();
    EXPECT_FALSE(stepper->isHidden());
    store->toggleSpeech();
    settle();
    ASSERT_EQ(store->speech().state.get(), State::playing);
    EXPECT_TRUE(stepper->isHidden());
    store->toggleSpeech();
    EXPECT_EQ(store->speech().state.get(), State::paused);
    // Paused speech still owns the line being read, so the stepper returns only after
    // stopSpeech().
    EXPECT_TRUE(stepper->isHidden());
    store->stopSpeech();
    EXPECT_FALSE(stepper->isHidden());
    store->chromeHidden.set(true);
    EXPECT_TRUE(stepper->isHidden());
    store->chromeHidden.set(false);

    // Past the last line of page 1 to the first of page 2, and back onto
    // the last line of page 1.
    ASSERT_EQ(store->currentPage.get(), 1);
    const auto lines = static_cast<std::int64_t>(store->rulerLines().size());
    ASSERT_GT(lines, 0);
    // Allows one click more than page 1 has lines: with 3 lines, at most 4 clicks. The page check
    // ends the loop as soon as the page turns, so the index is still 0 below and not a line
    // further on.
    for (std::int64_t i = 0; i <= lines && store->currentPage.get() == 1; ++i) next->click();
    EXPECT_EQ(store->currentPage.get(), 2);
    EXPECT_EQ(store->rulerLineIndex.get(), 0);
    previous->click();
    EXPECT_EQ(store->currentPage.get(), 1);
    // lines was counted on page 1, and this is page 1 again, so the last index is one less than
    // the count.
    EXPECT_EQ(store->rulerLineIndex.get(), lines - 1);
    // On the book's last line, next does nothing.
    store->goToPage(5);
    // The fixture has five pages. Twice the line count of page 1 is a margin meant to run past the
    // end of page 5, so that the last clicks have nowhere to go.
    for (std::int64_t i = 0; i < 2 * lines; ++i) next->click();
    EXPECT_EQ(store->currentPage.get(), 5);

    // Without a document: no stepper.
    auto loading = makeStore(textBook(), 1);
    // makeStore() alone does not open the document. The ruler is switched on below so that the
    // missing document is the only reason left to stay hidden. The stepper lives on the stack
    // although it has a parent: it is destroyed before host and leaves the parent's list, so it is
    // not deleted twice.
    ReaderRulerStepper waiting(*loading, &host);
    loading->ruler.set(store->ruler.get());
    EXPECT_TRUE(loading->ruler->isEnabled);
    EXPECT_TRUE(waiting.isHidden());
    EXPECT_FALSE(waiting.isWanted());
}

// PNGs for review (written only when TOMELET_SCREENSHOT_DIR is set): the
// panel in each theme, the read-aloud bar wide, narrow and with a message,
// and the stepper beside a page.
TEST_F(ReaderDisplaySettingsPanelTest, ScreenshotsOfThePanelTheBarAndTheStepper) {
    auto store = openWithVoice(textBook());
    // Prepares a panel with much to show: 560 is too narrow for spread, so its row explains
    // itself, and the custom scale brings up the zoom footer. The ruler switched on here is also
    // needed for the stepper's picture at the end.
    store->updateCanvasWidth(560);
    store->customZoomScale.set(1.5);
    store->toggleRuler();
    settle();
    auto settings = preferences->defaults();
    for (const char* theme : {"system", "light", "sepia", "dark"}) {
        settings->set("TomeletReaderTheme", theme);
        QWidget window;
        // This window has no ReaderThemeBinding, so the stored theme would not recolour it; the
        // palette is applied by hand before the panel is built.
        applyReaderTheme(&window, theme, appearance);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panel = new ReaderDisplaySettingsPanel(*store, true, appearance, actor, kKeys, &window);
        layout->addWidget(panel);
        window.resize(340, 1900);
        window.show();
        // Lets the voice task finish, so that the pickers are filled before the picture is taken.
        actor.runUntilIdle();
        testing::processQtEvents();
        EXPECT_EQ(panel->themePicker()->selected(), readerThemeSelected(theme));
        testing::saveScreenshot(window, std::string("display-settings-") + theme);
    }
    settings->set("TomeletReaderTheme", "system");
    {
        // At a large text size the swatches stand two by two.
        source->values.textScale = 1.5;
        source->changed.emit();
        ReaderThemePicker picker(settings, appearance);
        picker.resize(320, 260);
        picker.show();
        testing::processQtEvents();
        EXPECT_EQ(picker.columns(), 2);
        testing::saveScreenshot(picker, "theme-picker-large-text");
        // Put back to normal size, or the pictures after this one would be taken with large text.
        source->values.textScale = 1;
        source->changed.emit();
    }

    // The bar over a page-coloured strip, wide and narrow, then the message.
    store->toggleSpeech();
    settle();
    ASSERT_EQ(store->speech().state.get(), State::playing);
    for (const auto& [name, width] : std::vector<std::pair<std::string, int>>{{"wide", 720}, {"narrow", 240}}) {
        QWidget area;
        area.setAutoFillBackground(true);
        QPalette palette = area.palette();
        palette.setColor(QPalette::Window, QColor(226, 226, 229));
        area.setPalette(palette);
        auto* bar = new ReaderSpeechBar(store->speech(), settings, [&] { return store->logicalPageCount(); },
                                        [&] { store->toggleSpeech(); }, &area);
        area.resize(width, 140);
        bar->setGeometry(0, 0, width, bar->sizeHint().height());
        area.show();
        testing::processQtEvents();
        // The height is taken from the size hint a second time, since the hint can change once the
        // bar has been shown at its real width and has picked its arrangement.
        bar->setGeometry(0, 0, width, bar->sizeHint().height());
        testing::processQtEvents();
        EXPECT_EQ(bar->arrangement(),
                  name == "wide" ? ReaderSpeechBarArrangement::wide : ReaderSpeechBarArrangement::narrow);
        testing::saveScreenshot(area, "speech-bar-" + name);
    }
    store->stopSpeech();
    // The message is set directly on the speech controller, after stopping, so the bar can be
    // pictured with it without reading to the end of the book.
    store->speech().message.set("このページから後には、読み上げられる文字がありません。");
    {
        QWidget area;
        auto* bar = new ReaderSpeechBar(store->speech(), settings, [] { return std::int64_t{5}; }, [] {}, &area);
        area.resize(520, 120);
        bar->setGeometry(0, 0, 520, bar->sizeHint().height());
        area.show();
        testing::processQtEvents();
        testing::saveScreenshot(area, "speech-bar-message");
    }
    {
        QWidget area;
        area.setAutoFillBackground(true);
        auto* stepper = new ReaderRulerStepper(*store, &area);
        area.resize(120, 140);
        const auto hint = stepper->sizeHint();
        // Placed at the right edge and centred vertically: a hint of 40 by 80 in this area of 120
        // by 140 would give x = 80 and y = 30.
        stepper->setGeometry(area.width() - hint.width(), (area.height() - hint.height()) / 2, hint.width(),
                             hint.height());
        area.show();
        testing::processQtEvents();
        EXPECT_FALSE(stepper->isHidden());
        testing::saveScreenshot(area, "ruler-stepper");
    }
}

} // namespace
} // namespace tomelet
