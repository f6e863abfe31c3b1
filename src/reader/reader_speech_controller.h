// Read-aloud of one reader window: speaks the sentences of one page at a
// time, one utterance per sentence, publishes the sentence and the line
// being spoken for the highlight, moves on to the next page with text, and
// ends with a message at the end of the book or when nothing after the
// start page can be read. It knows nothing of the book: its host hands it
// the page count, the sentences of a page and the speech settings, and
// hears back about page, highlight and state changes.
//
// Main actor only. Every utterance and every stop takes a new token, so
// events of an utterance that was replaced or stopped are dropped.
#pragma once

#include "platform/core/published.h"
#include "reader/reader_speech_sentence.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

enum class ReaderSpeechRate { slower, normal, faster, fast, fastest };

inline constexpr ReaderSpeechRate kAllReaderSpeechRates[] = {ReaderSpeechRate::slower, ReaderSpeechRate::normal,
                                                             ReaderSpeechRate::faster, ReaderSpeechRate::fast,
                                                             ReaderSpeechRate::fastest};

// The speed factor: 0.75, 1, 1.25, 1.5, 2.
double rawValue(ReaderSpeechRate rate);
// Exactly the five factors; none for any other value.
std::optional<ReaderSpeechRate> readerSpeechRateFromRawValue(double raw);

struct ReaderSpeechSettings {
    ReaderSpeechRate rate = ReaderSpeechRate::normal;
    // None: the language's default voice.
    std::optional<std::string> japaneseVoiceID{};
    std::optional<std::string> englishVoiceID{};

    friend bool operator==(const ReaderSpeechSettings&, const ReaderSpeechSettings&) = default;
};

// What the synthesizer tells about the utterance spoken under `token`:
// it is about to speak the UTF-16 `range` of its text, or it has finished.
struct ReaderSpeechEvent {
    enum class Kind { willSpeak, finished };
    Kind kind = Kind::finished;
    std::int64_t token = 0;
    ReaderTextRange range{};

    static ReaderSpeechEvent willSpeak(std::int64_t token, ReaderTextRange range) {
        return {Kind::willSpeak, token, range};
    }
    static ReaderSpeechEvent finished(std::int64_t token) { return {Kind::finished, token, {}}; }
    friend bool operator==(const ReaderSpeechEvent&, const ReaderSpeechEvent&) = default;
};

struct ReaderSpeechUtterance {
    std::string text;
    ReaderSpeechLanguage language = ReaderSpeechLanguage::japanese;
    // The voice the settings chose for the language; one that no longer
    // exists gives way to the language's default voice.
    std::optional<std::string> voiceID{};
    ReaderSpeechRate rate = ReaderSpeechRate::normal;
    // Silence after the utterance, in seconds.
    double postUtteranceDelay = 0.08;

    friend bool operator==(const ReaderSpeechUtterance&, const ReaderSpeechUtterance&) = default;
};

// The speech engine. Events reach `onEvent` on the main actor.
class ReaderSpeechSynthesizing {
public:
    virtual ~ReaderSpeechSynthesizing() = default;
    std::function<void(const ReaderSpeechEvent&)> onEvent;
    // Speaks the utterance and remembers it under `token`.
    virtual void speak(const ReaderSpeechUtterance& utterance, std::int64_t token) = 0;
    // Pauses at the next word boundary.
    virtual void pause() = 0;
    virtual void continueSpeaking() = 0;
    // Forgets every remembered token and stops at once.
    virtual void stop() = 0;
    // Whether anything can be heard: false without a speech engine or a
    // sound output, when speaking would report nothing at all.
    virtual bool isAvailable() { return true; }
};

class ReaderSpeechController : public std::enable_shared_from_this<ReaderSpeechController> {
public:
    enum class State { idle, playing, paused };

    static std::shared_ptr<ReaderSpeechController> create(std::shared_ptr<ReaderSpeechSynthesizing> synthesizer);
    ReaderSpeechController(const ReaderSpeechController&) = delete;
    ReaderSpeechController& operator=(const ReaderSpeechController&) = delete;

    // ---- published
    Published<State> state{State::idle};
    // The sentence being spoken, or prepared while paused.
    Published<std::optional<ReaderSpeechSentence>> sentence;
    Published<std::optional<ReaderReadingLine>> line;
    // The last message for the reader; cleared only by the next start.
    Published<std::optional<std::string>> message;

    // ---- what the host provides
    std::function<std::vector<ReaderSpeechSentence>(std::int64_t page)> sentencesForPage =
        [](std::int64_t) { return std::vector<ReaderSpeechSentence>{}; };
    std::function<std::int64_t()> pageCount = [] { return std::int64_t{1}; };
    std::function<ReaderSpeechSettings()> settings = [] { return ReaderSpeechSettings{}; };
    std::function<void(std::int64_t page)> onPageChange = [](std::int64_t) {};
    std::function<void()> onMarksChange = [] {};
    std::function<void(State)> onStateChange = [](State) {};

    // Starts reading at `page` or the next page with sentences.
    void start(std::int64_t page, bool paused);
    // Stops at once and forgets the position.
    void stop();
    void pause();
    void resume();
    void moveSentence(std::int64_t step);
    // The pages now on screen: a voice reading another page restarts at
    // the first of them.
    void followVisiblePages(const std::vector<std::int64_t>& pages);
    void handleEvent(const ReaderSpeechEvent& event);

    ReaderSpeechSynthesizing& synthesizer() { return *synthesizer_; }

private:
    explicit ReaderSpeechController(std::shared_ptr<ReaderSpeechSynthesizing> synthesizer);
    void speakCurrentSentence();
    void advanceAfterSentence();
    void setState(State next);

    std::shared_ptr<ReaderSpeechSynthesizing> synthesizer_;
    std::vector<ReaderSpeechSentence> sentences_;
    std::size_t index_ = 0;
    std::int64_t token_ = 0;
    bool finishedWhilePaused_ = false;
    bool needsSpeakOnResume_ = false;
};

} // namespace tomelet
