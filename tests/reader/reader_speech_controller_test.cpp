// The read-aloud controller over a scripted speech engine: where it starts,
// how it walks sentences and pages, pause and resume, sentence steps, the
// pages on screen, the spoken line, stale events; the coordinator of the one
// speaking window and its media display; the stored speech settings.
#include "reader/reader_display_preference_store.h"
#include "reader/reader_speech_controller.h"
#include "reader/reader_speech_coordinator.h"
#include "scripted_speech_synthesizer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace tomelet {
namespace {

using testing::ScriptedSpeechSynthesizer;
using State = ReaderSpeechController::State;

// The height depends on the last digit of the start, so lines of one sentence get different
// frames: starts 12, 18 and 25 give 0.8, 0.5 and 0.65.
ReaderReadingLine line(std::int64_t page, std::int64_t from, std::int64_t to) {
    return {page, {0.1, 0.9 - 0.05 * static_cast<double>(from % 10), 0.8, 0.04}, {from, to}, false};
}

ReaderSpeechSentence sentence(std::int64_t page, std::string text, std::vector<ReaderReadingLine> lines = {}) {
    // Counted before the text is moved away below. It is the length in UTF-8 bytes, so "一つ目。"
    // gives 12; the default line uses the same number and therefore covers the whole sentence.
    const auto length = static_cast<std::int64_t>(text.size());
    if (lines.empty()) lines.push_back(line(page, 0, length));
    return {page, std::move(text), {0, length}, std::move(lines)};
}

// A controller over a book whose pages hold the given sentences (pages not
// listed hold none), recording what it tells its host.
struct Harness {
    // The callbacks capture this, so a Harness must stay where it was built. Returning one from
    // twoPageBook() works because the returned temporary is constructed directly in the caller's
    // variable; a copy or a move would leave the controller calling into the old object.
    explicit Harness(std::map<std::int64_t, std::vector<ReaderSpeechSentence>> book, std::int64_t pages)
        : synthesizer(std::make_shared<ScriptedSpeechSynthesizer>()),
          controller(ReaderSpeechController::create(synthesizer)),
          sentences(std::move(book)),
          count(pages) {
        controller->pageCount = [this] { return count; };
        // Uses find rather than the subscript operator, so asking for a page without text does not
        // add an entry to the book.
        controller->sentencesForPage = [this](std::int64_t page) {
            auto it = sentences.find(page);
            return it == sentences.end() ? std::vector<ReaderSpeechSentence>{} : it->second;
        };
        // Hands out the settings at the moment of the call, which lets a test change them while
        // the controller is reading.
        controller->settings = [this] { return settings; };
        controller->onPageChange = [this](std::int64_t page) { pageChanges.push_back(page); };
        controller->onMarksChange = [this] { ++marksChanges; };
        controller->onStateChange = [this](State state) { states.push_back(state); };
    }

    // The text of the current sentence, or an empty string without one. While paused this can be a
    // sentence that the synthesizer has not been given yet, so tests check it separately from the
    // list of utterances.
    std::string spokenText() const { return controller->sentence.get() ? controller->sentence.get()->text : ""; }

    // Declared before controller because members are initialised in the order of declaration and
    // create() needs the synthesizer.
    std::shared_ptr<ScriptedSpeechSynthesizer> synthesizer;
    std::shared_ptr<ReaderSpeechController> controller;
    std::map<std::int64_t, std::vector<ReaderSpeechSentence>> sentences;
    std::int64_t count;
    ReaderSpeechSettings settings;
    std::vector<std::int64_t> pageChanges;
    std::vector<State> states;
    int marksChanges = 0;
};

// Pages 2 and 4 of a six-page book have text.
Harness twoPageBook() {
    // The gaps are deliberate: empty pages lie before, between and after the text, so starts and
    // steps have to search for the next page that has a sentence.
    return Harness({{2, {sentence(2, "一つ目。"), sentence(2, "二つ目。")}}, {4, {sentence(4, "三つ目。")}}}, 6);
}

TEST(ReaderSpeechControllerTest, StartsAtTheFirstPageWithTextAndReadsToTheEnd) {
    // The page changes are what the host is told. They stay empty if the reading begins on the
    // page that was asked for.
    struct Case {
        std::int64_t page;
        std::string first;
        std::vector<std::int64_t> pageChanges;
    };
    // Pages -3 and 0 lie before the book and act like its beginning: the search reaches page 2 and
    // reports it. Page 2 has text itself, so there is nothing to report, and from page 3 the
    // search goes on to page 4.
    for (const auto& c : std::vector<Case>{{-3, "一つ目。", {2}}, {0, "一つ目。", {2}}, {2, "一つ目。", {}},
                                           {3, "三つ目。", {4}}}) {
        auto h = twoPageBook();
        h.controller->start(c.page, false);
        EXPECT_EQ(h.controller->state.get(), State::playing) << c.page;
        EXPECT_EQ(h.spokenText(), c.first) << c.page;
        EXPECT_EQ(h.pageChanges, c.pageChanges) << c.page;
        // Exactly one state change: looking through empty pages must not show up as extra
        // transitions.
        EXPECT_EQ(h.states, std::vector<State>{State::playing}) << c.page;
        EXPECT_FALSE(h.controller->message.get());
    }

    // Sentence after sentence, onto the next page with text, then the end.
    auto h = twoPageBook();
    h.controller->start(1, false);
    // Each finished utterance makes the controller speak the following sentence, so this runs
    // through the rest of the book.
    h.synthesizer->finishAll();
    EXPECT_EQ(h.synthesizer->texts(), (std::vector<std::string>{"一つ目。", "二つ目。", "三つ目。"}));
    // Page 2 is reported once although it holds two sentences; only a move to another page counts.
    EXPECT_EQ(h.pageChanges, (std::vector<std::int64_t>{2, 4}));
    EXPECT_EQ(h.controller->state.get(), State::idle);
    EXPECT_FALSE(h.controller->sentence.get());
    EXPECT_FALSE(h.controller->line.get());
    EXPECT_EQ(h.controller->message.get(), "本の最後まで読み上げました。");
    EXPECT_EQ(h.states, (std::vector<State>{State::playing, State::idle}));

    // Nothing from the page on, or a page past the end.
    for (std::int64_t page : {5, 7}) {
        // Page 5 exists but has no text from there on, and page 7 lies past the six pages. Both
        // end in the same message.
        auto empty = twoPageBook();
        empty.controller->start(page, false);
        EXPECT_EQ(empty.controller->state.get(), State::idle);
        EXPECT_EQ(empty.controller->message.get(), "このページから後には、読み上げられる文字がありません。");
        EXPECT_TRUE(empty.synthesizer->spoken.empty());
        EXPECT_TRUE(empty.states.empty());  // it was idle already
        // The next start clears the message.
        empty.controller->start(1, false);
        EXPECT_FALSE(empty.controller->message.get());
    }
}

TEST(ReaderSpeechControllerTest, PauseAndResume) {
    auto h = twoPageBook();
    h.controller->pause();
    h.controller->resume();
    EXPECT_EQ(h.controller->state.get(), State::idle);
    // Neither counter goes down, so a sum of zero shows that the synthesizer received neither call
    // while idle.
    EXPECT_EQ(h.synthesizer->pauses + h.synthesizer->continues, 0);

    h.controller->start(2, false);
    h.controller->resume();  // already playing
    EXPECT_EQ(h.synthesizer->continues, 0);
    h.controller->pause();
    h.controller->pause();
    // The second pause finds the controller paused already and does not reach the synthesizer.
    EXPECT_EQ(h.synthesizer->pauses, 1);
    EXPECT_EQ(h.controller->state.get(), State::paused);
    h.controller->resume();  // the paused utterance goes on
    EXPECT_EQ(h.synthesizer->continues, 1);
    // Still one utterance: resuming continues the sentence where it stopped and does not speak it
    // from the start.
    EXPECT_EQ(h.synthesizer->spoken.size(), 1u);

    // The utterance finishes while paused: resume moves to the next sentence.
    h.controller->pause();
    // The end of an utterance does not advance a paused controller. The old sentence stays current
    // until resume, which then has nothing to continue and starts the next sentence as a new
    // utterance; that is why the continue count below stays at 1.
    h.synthesizer->finish();
    EXPECT_EQ(h.spokenText(), "一つ目。");
    h.controller->resume();
    EXPECT_EQ(h.synthesizer->continues, 1);
    EXPECT_EQ(h.synthesizer->texts().back(), "二つ目。");
    EXPECT_EQ(h.states, (std::vector<State>{State::playing, State::paused, State::playing, State::paused,
                                            State::playing}));

    // Started paused: the sentence is current but spoken only on resume.
    auto paused = twoPageBook();
    // The second argument asks for a paused start. The search for text still takes place, so the
    // sentence of page 2 is already published.
    paused.controller->start(1, true);
    EXPECT_EQ(paused.controller->state.get(), State::paused);
    EXPECT_EQ(paused.spokenText(), "一つ目。");
    EXPECT_TRUE(paused.synthesizer->spoken.empty());
    paused.controller->resume();
    EXPECT_EQ(paused.synthesizer->texts(), std::vector<std::string>{"一つ目。"});
}

TEST(ReaderSpeechControllerTest, SentenceSteps) {
    struct Case {
        std::string name;
        std::int64_t startPage;
        int forwardFirst;  // steps taken before the one checked
        std::int64_t step;
        std::string expected;
        std::vector<std::int64_t> pageChanges;
        // Counts all utterances since the start. For the later page these are the start, one step
        // forward and the step under test, so 3.
        std::size_t utterances;
    };
    // A step past the end changes nothing and speaks nothing, hence 1 utterance, while a step back
    // from the first sentence speaks it again, hence 2. Going back from page 4 skips the empty
    // page 3 and lands on the last sentence of page 2, not on its first.
    const std::vector<Case> cases{
        {"next on the page", 2, 0, 1, "二つ目。", {}, 2},
        {"next onto a later page", 2, 1, 1, "三つ目。", {4}, 3},
        {"past the last sentence of the book", 4, 0, 1, "三つ目。", {}, 1},
        {"back before the first sentence of the book", 2, 0, -1, "一つ目。", {}, 2},
        {"back onto the last sentence of an earlier page", 4, 0, -1, "二つ目。", {2}, 2},
    };
    for (const auto& c : cases) {
        auto h = twoPageBook();
        h.controller->start(c.startPage, false);
        for (int i = 0; i < c.forwardFirst; ++i) h.controller->moveSentence(1);
        // Drops the pages reported by the start and the preparing steps, so only the step under
        // test is compared.
        h.pageChanges.clear();
        h.controller->moveSentence(c.step);
        EXPECT_EQ(h.spokenText(), c.expected) << c.name;
        EXPECT_EQ(h.pageChanges, c.pageChanges) << c.name;
        EXPECT_EQ(h.synthesizer->spoken.size(), c.utterances) << c.name;
    }

    // While paused the step publishes the sentence; resume speaks it.
    auto h = twoPageBook();
    h.controller->moveSentence(1);  // idle: nothing
    EXPECT_FALSE(h.controller->sentence.get());
    h.controller->start(2, false);
    h.controller->pause();
    h.controller->moveSentence(1);
    EXPECT_EQ(h.spokenText(), "二つ目。");
    // The step must stay silent: the only utterance is still the one from the start.
    EXPECT_EQ(h.synthesizer->spoken.size(), 1u);
    h.controller->resume();
    EXPECT_EQ(h.synthesizer->texts().back(), "二つ目。");
    // The paused utterance belongs to the sentence that was left. Continuing it would read the
    // wrong text, so resume has to begin a new one.
    EXPECT_EQ(h.synthesizer->continues, 0);
}

TEST(ReaderSpeechControllerTest, FollowsThePagesOnScreen) {
    Harness h({{4, {sentence(4, "四。")}}, {5, {sentence(5, "五。")}}, {7, {sentence(7, "七。")}}}, 8);
    h.controller->followVisiblePages({6, 7});  // idle: nothing
    EXPECT_FALSE(h.controller->sentence.get());
    h.controller->start(5, false);
    // Page 5 is being read and is among the visible pages, so the voice stays there although page
    // 4 comes first. The empty list below changes nothing either.
    h.controller->followVisiblePages({4, 5});
    h.controller->followVisiblePages({});
    EXPECT_EQ(h.synthesizer->spoken.size(), 1u);
    // None of the visible pages is the one being read, so the reading moves: it looks from page 6
    // on and finds text on page 7.
    h.controller->followVisiblePages({6, 7});  // page 6 has no text
    EXPECT_EQ(h.spokenText(), "七。");
    EXPECT_EQ(h.controller->state.get(), State::playing);

    // Paused, the paused position moves there.
    h.controller->pause();
    // Moving backwards works the same way. Both pages have text, and the first visible one is
    // taken.
    h.controller->followVisiblePages({4, 5});
    EXPECT_EQ(h.spokenText(), "四。");
    EXPECT_EQ(h.controller->state.get(), State::paused);
    // The last utterance is still that of page 7, so moving the paused position spoke nothing.
    EXPECT_EQ(h.synthesizer->texts().back(), "七。");
}

TEST(ReaderSpeechControllerTest, TheSpokenLineFollowsWordEventsOfTheCurrentUtteranceOnly) {
    // A sentence starting at 10 in its paragraph, over three lines.
    ReaderSpeechSentence spoken{1, "abcdefghijklmnopqrst", {10, 30}, {line(1, 12, 18), line(1, 18, 25), line(1, 25, 30)}};
    // The second sentence is there to expose a wrongly accepted finished event, which would make
    // "next." the current text.
    Harness h({{1, {spoken, sentence(1, "next.")}}}, 1);
    h.controller->start(1, false);
    // The first line is marked as soon as the sentence starts, before a word event has arrived.
    EXPECT_EQ(h.controller->line.get(), spoken.lines[0]);
    // The location is an offset into the spoken text, while the lines count from the start of the
    // paragraph.
    struct Case {
        std::int64_t location;
        std::size_t line;
    };
    // The sentence starts at 10, so that is added to each location. 2 becomes 12, the start of the
    // first line; 8 becomes 18 and 14 becomes 24, both on the second; 15 becomes 25, the start of
    // the third. Places before the first line (0, -5) take the first line, and 40, past the end,
    // takes the last. The final 1 shows that the line can also go back.
    for (const auto& c : std::vector<Case>{{0, 0}, {-5, 0}, {2, 0}, {8, 1}, {14, 1}, {15, 2}, {40, 2}, {1, 0}}) {
        h.synthesizer->reach({c.location, c.location + 1});
        EXPECT_EQ(h.controller->line.get(), spoken.lines[c.line]) << c.location;
    }
    const auto marks = h.marksChanges;
    h.synthesizer->reach({0, 1});  // the same line again: no redraw
    EXPECT_EQ(h.marksChanges, marks);

    // A stale token: ignored, also a finished event after stop.
    const auto token = *h.synthesizer->current();
    // Accepted, location 15 would move the mark to the third line and the finished event would
    // move on to "next."; the checks below show that neither happened.
    h.synthesizer->send(ReaderSpeechEvent::willSpeak(token - 1, {15, 16}));
    h.synthesizer->send(ReaderSpeechEvent::finished(token - 1));
    EXPECT_EQ(h.controller->line.get(), spoken.lines[0]);
    EXPECT_EQ(h.spokenText(), spoken.text);
    h.controller->stop();
    // The token was the right one until stop. A late finish must not start the second sentence or
    // leave the idle state.
    h.synthesizer->send(ReaderSpeechEvent::finished(token));
    EXPECT_EQ(h.controller->state.get(), State::idle);
    EXPECT_EQ(h.synthesizer->spoken.size(), 1u);
}

TEST(ReaderSpeechControllerTest, UtterancesTakeTheLanguagesVoiceAndTheRateOfTheMoment) {
    Harness h({{1, {sentence(1, "これは日本語です。"), sentence(1, "This is English."), sentence(1, "123.")}}}, 1);
    h.settings.japaneseVoiceID = "jpx/ja";
    h.settings.englishVoiceID = "";  // the default voice
    h.settings.rate = ReaderSpeechRate::fast;
    h.controller->start(1, false);
    // The first utterance has already been handed over with the fast rate and keeps it. The
    // settings are read again for each sentence, so the second one is slower.
    h.settings.rate = ReaderSpeechRate::slower;  // from the next sentence on
    h.synthesizer->finishAll();
    const auto& spoken = h.synthesizer->spoken;
    ASSERT_EQ(spoken.size(), 3u);
    EXPECT_EQ(spoken[0].utterance,
              (ReaderSpeechUtterance{"これは日本語です。", ReaderSpeechLanguage::japanese, "jpx/ja", ReaderSpeechRate::fast, 0.08}));
    EXPECT_EQ(spoken[1].utterance,
              (ReaderSpeechUtterance{"This is English.", ReaderSpeechLanguage::english, std::nullopt, ReaderSpeechRate::slower, 0.08}));
    // "123." has no letters to judge by, so it counts as Japanese and gets the Japanese voice.
    EXPECT_EQ(spoken[2].utterance.language, ReaderSpeechLanguage::japanese);
    EXPECT_EQ(spoken[2].utterance.voiceID, "jpx/ja");
}

TEST(ReaderSpeechControllerTest, StoredSpeechSettings) {
    // Declared first so that it is destroyed last, after the settings and the store that use a
    // file inside it.
    testing::TemporaryDirectory folder;
    auto settings = std::make_shared<Settings>(folder.path() / "settings.json");
    ReaderDisplayPreferenceStore store(settings);
    EXPECT_EQ(store.loadSpeechSettings(), ReaderSpeechSettings{});
    struct Case {
        // Held as JSON because the stored type matters: the number 2 is accepted, the string "2.0"
        // is not.
        nlohmann::json rate;
        ReaderSpeechRate expected;
    };
    // Values outside the five known rates give normal. They are not rounded to the nearest one: 0
    // lies closest to 0.75 but does not become slower.
    for (const auto& c : std::vector<Case>{{0.75, ReaderSpeechRate::slower}, {1.0, ReaderSpeechRate::normal},
                                           {1.25, ReaderSpeechRate::faster}, {1.5, ReaderSpeechRate::fast},
                                           {2, ReaderSpeechRate::fastest}, {1.1, ReaderSpeechRate::normal},
                                           {0, ReaderSpeechRate::normal}, {"2.0", ReaderSpeechRate::normal}}) {
        settings->set("TomeletReaderSpeechRate", c.rate);
        EXPECT_EQ(store.loadSpeechSettings().rate, c.expected) << c.rate.dump();
    }
    settings->set("TomeletReaderSpeechJapaneseVoice", "jpx/ja");
    settings->set("TomeletReaderSpeechEnglishVoice", "");
    EXPECT_EQ(store.loadSpeechSettings().japaneseVoiceID, "jpx/ja");
    EXPECT_FALSE(store.loadSpeechSettings().englishVoiceID);
    // A number where a voice id is expected counts as no choice and does not raise an error.
    settings->set("TomeletReaderSpeechEnglishVoice", 3);
    EXPECT_FALSE(store.loadSpeechSettings().englishVoiceID);
}

TEST(ReaderSpeechCoordinatorTest, OneWindowSpeaksAtATime) {
    auto nowPlaying = std::make_shared<ReaderSpeechNowPlaying>();
    ReaderSpeechCoordinator coordinator(nowPlaying);
    // Runs with the first controller playing and then paused, since a paused one also has to give
    // way. The coordinator outlives the rounds, so the second begins after the controllers of the
    // first are gone.
    for (bool pauseFirst : {false, true}) {
        auto first = twoPageBook();
        auto second = twoPageBook();
        // Activation comes before start, so a previous speaker is silenced before the new one
        // begins.
        coordinator.activate(first.controller);
        first.controller->start(1, false);
        if (pauseFirst) first.controller->pause();
        coordinator.activate(first.controller);  // itself: nothing stops
        EXPECT_NE(first.controller->state.get(), State::idle);
        coordinator.activate(second.controller);
        second.controller->start(1, false);
        EXPECT_EQ(first.controller->state.get(), State::idle) << pauseFirst;
        EXPECT_FALSE(first.controller->sentence.get());
        EXPECT_FALSE(first.controller->line.get());
        EXPECT_TRUE(coordinator.isActive(*second.controller));
        // The previous one is already idle: nothing stops.
        second.controller->stop();
        // A marker on the idle controller: if activating the other one stopped it again and
        // touched its message, the check below would notice.
        second.controller->message.set("kept");
        coordinator.activate(first.controller);
        EXPECT_EQ(second.controller->message.get(), "kept");
    }
    // A released controller is active no more.
    {
        auto gone = twoPageBook();
        coordinator.activate(gone.controller);
    }
    // The coordinator must not own the controller it points to. When the harness ends, its
    // controller is released and active() comes back empty.
    EXPECT_FALSE(coordinator.active());
}

TEST(ReaderSpeechCoordinatorTest, TheMediaDisplayFollowsTheNewestActivationAndShowsOnlyWhileActive) {
    ReaderSpeechNowPlaying nowPlaying;
    const ReaderSpeechNowPlayingInfo info{"本", 12, 240, true};
    // An update before an activation is dropped and not kept for later.
    nowPlaying.update(info);
    EXPECT_FALSE(nowPlaying.info());
    int plays = 0;
    int firstToggles = 0;
    int secondToggles = 0;
    // The commands are given by position: the first is play and the third is toggle, as the calls
    // below show. Unused ones stay empty.
    nowPlaying.activate({[&] { ++plays; }, {}, [&] { ++firstToggles; }, {}, {}});
    // A second window's start while the first one's commands are in place:
    // the keys drive the second window.
    nowPlaying.activate({[&] { plays += 100; }, {}, [&] { ++secondToggles; }, {}, {}});
    nowPlaying.commands().play();
    nowPlaying.commands().toggle();
    // The first window would add 1 and the second adds 100, so exactly 100 means that only the
    // second ran; 101 would mean both.
    EXPECT_EQ(plays, 100);
    EXPECT_EQ(firstToggles, 0);
    EXPECT_EQ(secondToggles, 1);
    nowPlaying.update(info);
    EXPECT_EQ(nowPlaying.info(), info);
    nowPlaying.deactivate();
    EXPECT_FALSE(nowPlaying.isActive());
    EXPECT_FALSE(nowPlaying.info());
    // Deactivation also removes the commands. An empty function tests as false, so callers have to
    // check before calling.
    EXPECT_FALSE(nowPlaying.commands().play);
    // A late update from a window that has stopped must not bring the display back.
    nowPlaying.update(info);
    EXPECT_FALSE(nowPlaying.info());
}

} // namespace
} // namespace tomelet
