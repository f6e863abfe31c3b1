// The read-aloud bar and the toolbar button over a speech controller driven
// by the scripted speech engine: what shows while playing, paused and idle,
// the message capsule, one row or two, and the rate menu over the settings.
#include "qt_test_application.h"
#include "reader/reader_display_preference_store.h"
#include "reader/reader_speech_rate_title.h"
#include "scripted_speech_synthesizer.h"
#include "test_support.h"
#include "japanese_number_format.h"
#include "ui/qt/accessible_value.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/reader_speech_bar.h"
#include "ui/reader/reader_speech_toolbar_button.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace tomelet {
namespace {

using State = ReaderSpeechController::State;
using testing::ScriptedSpeechSynthesizer;

// Three pages of two sentences each, read by the scripted engine.
struct SpeakingBook {
    std::shared_ptr<ScriptedSpeechSynthesizer> voice = std::make_shared<ScriptedSpeechSynthesizer>();
    std::shared_ptr<ReaderSpeechController> speech = ReaderSpeechController::create(voice);
    int toggles = 0;

    SpeakingBook() {
        speech->pageCount = [] { return std::int64_t{3}; };
        speech->sentencesForPage = [](std::int64_t page) {
            std::vector<ReaderSpeechSentence> sentences;
            for (int i = 0; i < 2; ++i) {
                ReaderSpeechSentence sentence;
                sentence.pageNumber = page;
                sentence.text = "Page " + std::to_string(page) + " sentence " + std::to_string(i) + ".";
                sentences.push_back(sentence);
            }
            return sentences;
        };
    }
    // What the store's play/pause does once the book's text is ready.
    void toggle() {
        ++toggles;
        switch (speech->state.get()) {
        case State::idle: speech->start(1, false); break;
        case State::playing: speech->pause(); break;
        case State::paused: speech->resume(); break;
        }
    }
};

struct ReaderSpeechBarTest : ::testing::Test {
    // Before the bar, which writes the rate's title when it is made.
    testing::ScopedJapaneseNumberFormat japaneseNumbers;
    testing::TemporaryDirectory dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir.path() / "settings.json");
    SpeakingBook book;
    QWidget host;
    ReaderSpeechBar* bar = new ReaderSpeechBar(*book.speech, settings, [] { return std::int64_t{3}; },
                                               [this] { book.toggle(); }, &host);
    ReaderSpeechToolbarButton* toolbar =
        new ReaderSpeechToolbarButton(*book.speech, [this] { book.toggle(); }, QStringLiteral("Ctrl+Alt+S"), &host);

    ReaderSpeechBarTest() {
        host.resize(800, 120);
        bar->setGeometry(0, 0, 800, 80);
    }
    template <class T>
    T* find(const char* identifier) {
        return host.findChild<T*>(QString::fromLatin1(identifier));
    }
    QToolButton* button(const char* identifier) { return find<QToolButton>(identifier); }
    void layOut(int width) {
        host.show();  // a hidden widget hears of its size only when shown
        host.resize(width, 160);
        bar->setGeometry(0, 0, width, bar->sizeHint().height());
        testing::processQtEvents();
        // Two rows are taller: the host follows the new size hint.
        bar->setGeometry(0, 0, width, bar->sizeHint().height());
        testing::processQtEvents();
    }
};

TEST_F(ReaderSpeechBarTest, PlayingPausedAndTheToolbarButton) {
    // Idle without a message: nothing.
    EXPECT_EQ(bar->content(), ReaderSpeechBarContent::none);
    EXPECT_TRUE(bar->isHidden());
    bar->show();  // a host showing its overlays: still nothing to show
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(toolbar->speechAction()->text(), "読み上げる");
    EXPECT_EQ(toolbar->toolTip(), "今のページから読み上げます（Ctrl+Alt+S）");
    EXPECT_EQ(toolbar->objectName(), "reader-speech-toggle");

    toolbar->click();
    ASSERT_EQ(book.speech->state.get(), State::playing);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->content(), ReaderSpeechBarContent::controls);
    auto* playPause = button("reader-speech-play-pause");
    EXPECT_EQ(playPause->property("symbol").toString(), "pause.fill");
    EXPECT_EQ(playPause->accessibleName(), "読み上げを一時停止");
    EXPECT_EQ(toolbar->speechAction()->text(), "読み上げを一時停止");
    EXPECT_EQ(toolbar->speechAction()->property("symbol").toString(), "pause.circle");
    auto* page = find<QLabel>("reader-speech-page");
    EXPECT_EQ(page->text(), "1 / 3ページ");
    EXPECT_EQ(page->accessibleName(), "1ページを読み上げています");

    // Paused: the bar offers play, the toolbar says "読み上げる"; either resumes.
    playPause->click();
    ASSERT_EQ(book.speech->state.get(), State::paused);
    EXPECT_EQ(playPause->property("symbol").toString(), "play.fill");
    EXPECT_EQ(playPause->accessibleName(), "読み上げを続ける");
    EXPECT_EQ(toolbar->speechAction()->text(), "読み上げる");
    EXPECT_EQ(toolbar->speechAction()->property("symbol").toString(), "speaker.wave.2");
    EXPECT_EQ(toolbar->toolTip(), "今のページから読み上げます（Ctrl+Alt+S）");
    toolbar->click();
    EXPECT_EQ(book.speech->state.get(), State::playing);
    EXPECT_EQ(book.voice->continues, 1);

    // Next and previous move by sentences, across pages.
    button("reader-speech-next")->click();
    button("reader-speech-next")->click();
    EXPECT_EQ(page->text(), "2 / 3ページ");
    button("reader-speech-previous")->click();
    EXPECT_EQ(book.speech->sentence.get()->text, "Page 1 sentence 1.");

    // Stop closes the bar; nothing more is said.
    button("reader-speech-stop")->click();
    EXPECT_EQ(book.speech->state.get(), State::idle);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(book.voice->current());
}

TEST_F(ReaderSpeechBarTest, WithoutASentenceThePageIsLeftOutAndTheControlsStay) {
    book.speech->sentencesForPage = [](std::int64_t) { return std::vector<ReaderSpeechSentence>{}; };
    book.toggle();  // nothing to read: idle with a message
    ASSERT_EQ(book.speech->state.get(), State::idle);
    book.speech->state.set(State::playing);  // between a start and its first sentence
    EXPECT_EQ(bar->content(), ReaderSpeechBarContent::controls);
    EXPECT_TRUE(find<QLabel>("reader-speech-page")->isHidden());
    for (const char* control : {"reader-speech-previous", "reader-speech-play-pause", "reader-speech-next",
                                "reader-speech-rate", "reader-speech-stop"})
        EXPECT_FALSE(button(control)->isHidden()) << control;
}

TEST_F(ReaderSpeechBarTest, TheMessageWaitsForIdleIsAnnouncedAndItsCloseButtonClearsIt) {
    book.toggle();
    book.speech->message.set("本の最後まで読み上げました。");
    EXPECT_EQ(bar->content(), ReaderSpeechBarContent::controls);  // waits while reading
    auto* message = find<QLabel>("reader-speech-message");
    book.speech->stop();
    EXPECT_EQ(bar->content(), ReaderSpeechBarContent::message);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(message->text(), "本の最後まで読み上げました。");
    // The announcer's hidden label carries the text a screen reader speaks.
    bool announced = false;
    for (auto* label : bar->findChildren<QLabel*>())
        if (label != message && label->isHidden() && label->text() == message->text()) announced = true;
    EXPECT_TRUE(announced);

    const auto spokenBefore = book.voice->spoken.size();
    button("reader-speech-message-close")->click();
    EXPECT_FALSE(book.speech->message.get());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(book.voice->spoken.size(), spokenBefore);  // closing starts nothing
    EXPECT_EQ(book.toggles, 1);

    // Starting again clears a message.
    book.speech->message.set("x");
    book.toggle();
    EXPECT_FALSE(book.speech->message.get());
    EXPECT_EQ(bar->content(), ReaderSpeechBarContent::controls);
}

TEST_F(ReaderSpeechBarTest, AMessageThatFitsStandsOnOneLineALongerOneWrapsAndTheCapsuleGrows) {
    auto* message = find<QLabel>("reader-speech-message");
    auto* capsule = find<QWidget>("reader-speech-message-capsule");
    const QString longer = QStringLiteral("音声を出力できないため、読み上げられません。"
                                          "サウンドの設定で出力先を選んでから、もう一度読み上げてください。"
                                          "ヘッドフォンをつないだときは、つなぎ直すと聞こえることがあります。");
    struct Case {
        QString text;
        bool oneLine;
    } cases[] = {
        {QStringLiteral("音声を出力できないため、読み上げられません。"), true},
        {QStringLiteral("本の最後まで読み上げました。"), true},
        {longer, false},
    };
    for (const auto& c : cases) {
        book.speech->message.set(c.text.toStdString());
        layOut(900);
        ASSERT_EQ(bar->content(), ReaderSpeechBarContent::message);
        const int line = message->fontMetrics().lineSpacing();
        EXPECT_LE(capsule->width(), 560) << c.text.toStdString();
        // Every line the label needs at its width is shown.
        EXPECT_GE(message->height(), message->heightForWidth(message->width())) << c.text.toStdString();
        if (c.oneLine) {
            EXPECT_GE(message->width(), message->fontMetrics().horizontalAdvance(c.text)) << c.text.toStdString();
            EXPECT_LT(message->heightForWidth(message->width()), 2 * line) << c.text.toStdString();
        } else {
            EXPECT_GE(capsule->width(), 500);
            EXPECT_GE(message->height(), 2 * line);
        }
        book.speech->message.set(std::nullopt);
    }
}

TEST_F(ReaderSpeechBarTest, OneRowWhenItFitsTwoOtherwise) {
    book.toggle();
    layOut(800);
    EXPECT_EQ(bar->arrangement(), ReaderSpeechBarArrangement::wide);
    EXPECT_EQ(button("reader-speech-rate")->geometry().center().y(),
              button("reader-speech-previous")->geometry().center().y());
    layOut(220);
    EXPECT_EQ(bar->arrangement(), ReaderSpeechBarArrangement::narrow);
    EXPECT_GT(button("reader-speech-rate")->geometry().top(), button("reader-speech-previous")->geometry().bottom());
    // Stop sits in the first row in the narrow arrangement.
    EXPECT_EQ(button("reader-speech-stop")->geometry().center().y(),
              button("reader-speech-previous")->geometry().center().y());
    // The hint keeps the one-row width, so a host that gives the bar at
    // most its hint still lets it go back to one row.
    EXPECT_GT(bar->sizeHint().width(), 220);
    layOut(std::min(800, bar->sizeHint().width()));
    EXPECT_EQ(bar->arrangement(), ReaderSpeechBarArrangement::wide);
}

TEST_F(ReaderSpeechBarTest, TheRateMenuShowsAndWritesTheStoredRate) {
    auto* rate = button("reader-speech-rate");
    auto checked = [&]() -> QString {
        auto* action = bar->rateMenu()->findChild<QActionGroup*>()->checkedAction();
        return action ? action->text() : QString();
    };
    EXPECT_EQ(rate->text(), "1×");  // nothing stored
    EXPECT_EQ(checked(), "1×");
    settings->set("TomeletReaderSpeechRate", 1.1);  // none of the five
    testing::processQtEvents();
    EXPECT_EQ(rate->text(), "1×");
    EXPECT_EQ(checked(), "");
    EXPECT_EQ(accessibleValue(rate), "1倍の速さ");
    EXPECT_EQ(rate->accessibleName(), "読み上げの速さ");
    // What a screen reader reads: the name, then the value.
    auto* presented = QAccessible::queryAccessibleInterface(rate);
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(presented->text(QAccessible::Name), "読み上げの速さ");
    EXPECT_EQ(presented->text(QAccessible::Value), "1倍の速さ");

    QAction* faster = nullptr;
    for (auto* action : bar->rateMenu()->actions())
        if (action->text() == "1.25×") faster = action;
    ASSERT_TRUE(faster);
    faster->trigger();
    EXPECT_EQ(settings->value("TomeletReaderSpeechRate"), nlohmann::json(1.25));
    EXPECT_EQ(rate->text(), "1.25×");
    EXPECT_EQ(checked(), "1.25×");
    EXPECT_EQ(accessibleValue(rate), "1.25倍の速さ");

    // The controller reads it for the next sentence.
    ReaderDisplayPreferenceStore preferences(settings);
    book.speech->settings = [&] { return preferences.loadSpeechSettings(); };
    book.toggle();
    EXPECT_EQ(book.voice->spoken.back().utterance.rate, ReaderSpeechRate::faster);
}

TEST(ReaderSpeechIconsTest, EverySymbolOfTheseControlsDrawsWithoutATheme) {
    for (const char* name :
         {"xmark.circle.fill", "checkmark", "rectangle.portrait", "book.pages", "rectangle.split.1x2",
          "arrow.left.and.right", "rectangle.portrait.arrowtriangle.2.outward", "1.magnifyingglass", "book",
          "pause.circle", "speaker.wave.2", "backward.fill", "forward.fill", "play.fill", "pause.fill", "stop.fill",
          "speaker.slash", "xmark", "chevron.up", "chevron.down"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(freedesktopIconName(name));
        EXPECT_TRUE(hasBundledReaderIcon(name));
        const QImage image = readerIcon(name, QColor(0, 200, 0)).pixmap(QSize(32, 32)).toImage();
        int green = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() >= 200 && c.green() > 150 && c.red() < 60 && c.blue() < 60) ++green;
            }
        EXPECT_GT(green, 20);
    }
}

} // namespace
} // namespace tomelet
