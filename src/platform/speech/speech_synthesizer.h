// Speech synthesis over eSpeak NG: speaks one utterance at a time and
// reports when its sentences start and end, each word with its place in the
// text, and when the utterance has finished; lists the installed voices;
// speaks at a chosen speed; pauses, continues and stops.
//
// Two outputs: `playback` plays on the sound device, its events arriving on
// the library's own thread as the words are heard; `retrieval` plays
// nothing and needs no sound device: `speak` synthesizes the whole
// utterance before it returns, its events arriving on the calling thread.
//
// The library keeps one engine per process, so there is one synthesizer per
// process, in the output it was first asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::speech {

enum class SpeechOutput { playback, retrieval };

class SpeechError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SpeechVoice {
    // What selects the voice again ("jpx/ja", "gmw/en-US").
    std::string identifier;
    std::string name;
    // Lower case, as the library names it ("ja", "en-us").
    std::string languageCode;
    // Lower is preferred for the language.
    int priority = 0;

    friend bool operator==(const SpeechVoice&, const SpeechVoice&) = default;
};

// UTF-16 code units of the utterance's text.
struct SpeechTextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    friend bool operator==(const SpeechTextRange&, const SpeechTextRange&) = default;
};

struct SpeechEvent {
    enum class Kind { sentenceStart, word, sentenceEnd, finished };
    Kind kind = Kind::finished;
    std::uint64_t utterance = 0;
    // Where the word or sentence boundary lies; empty for `finished`.
    SpeechTextRange range{};
};

struct SpeechRequest {
    // UTF-8, spoken as plain text (no markup).
    std::string text;
    // A voice's identifier; empty, or one that is not installed, gives the
    // default voice of `language`.
    std::string voiceIdentifier;
    // A language code ("ja", "en-us").
    std::string language = "ja";
    // Speed against the library's normal speed.
    double rateFactor = 1.0;
};

struct SpeechUtterance {
    std::uint64_t id = 0;
    // The voice that speaks it; empty when the library's default speaks.
    std::string voiceIdentifier;
};

class SpeechSynthesizer {
public:
    using EventHandler = std::function<void(const SpeechEvent&)>;

    // The process's synthesizer, started on first use. Throws SpeechError
    // when the library can't start (no voice data), or when it already runs
    // in the other output.
    static SpeechSynthesizer& shared(SpeechOutput output);

    SpeechOutput output() const { return output_; }
    // Every installed voice, in the library's order.
    std::vector<SpeechVoice> voices() const;
    // The voices whose language begins with `languagePrefix`, preferred first.
    std::vector<SpeechVoice> voices(std::string_view languagePrefix) const;
    // Every installed voice, in the library's order, without starting the
    // engine or looking for a sound output (the settings list voices on a
    // machine that can't play them). Any thread.
    static std::vector<SpeechVoice> installedVoices();

    // Speaks `request`, replacing what is spoken now (which reports nothing
    // more). `onEvent` hears this utterance's events, `finished` last;
    // it must not call back into the synthesizer. Throws SpeechError when
    // the library refuses the text.
    SpeechUtterance speak(const SpeechRequest& request, EventHandler onEvent);
    // Stops at the word being spoken; `continueSpeaking` goes on from that
    // word. Nothing in retrieval output, where speaking is already over.
    void pause();
    void continueSpeaking();
    // Stops at once; the utterance reports nothing more.
    void stop();
    // Stops only when `utterance` is the one spoken now.
    void stop(std::uint64_t utterance);
    bool isPaused() const;

    SpeechSynthesizer(const SpeechSynthesizer&) = delete;
    SpeechSynthesizer& operator=(const SpeechSynthesizer&) = delete;

private:
    explicit SpeechSynthesizer(SpeechOutput output);
    struct Current;
    friend int speechEngineCallback(short* samples, int count, void* events);
    // Returns whether the library should stop synthesizing.
    bool deliver(const void* events);
    // Speaks the utterance from its code point `from` on. Holds engineMutex_.
    void run(const std::shared_ptr<Current>& current, std::size_t from);
    std::string chooseVoice(const SpeechRequest& request);

    SpeechOutput output_;
    // Serializes the calls into the library; never held by its callback.
    std::mutex engineMutex_;
    // Guards the fields below; never held while calling the library.
    mutable std::mutex mutex_;
    std::shared_ptr<Current> current_;
    std::uint64_t nextUtterance_ = 1;
    std::uintptr_t nextSegment_ = 1;
};

} // namespace tomelet::speech
