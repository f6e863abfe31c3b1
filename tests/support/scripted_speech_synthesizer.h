// A speech engine whose events the test sends: it records what it was asked
// to speak, pause, continue and stop, and delivers willSpeak and finished
// events at once, on the test's thread, when the test says so.
#pragma once

#include "reader/reader_speech_controller.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tomelet::testing {

class ScriptedSpeechSynthesizer final : public ReaderSpeechSynthesizing {
public:
    struct Spoken {
        ReaderSpeechUtterance utterance;
        std::int64_t token = 0;
    };

    void speak(const ReaderSpeechUtterance& utterance, std::int64_t token) override {
        spoken.push_back({utterance, token});
        speaking = token;
    }
    void pause() override { ++pauses; }
    void continueSpeaking() override { ++continues; }
    void stop() override {
        ++stops;
        speaking.reset();
    }

    // The text of every utterance so far, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& entry : spoken) result.push_back(entry.utterance.text);
        return result;
    }
    // The token of the utterance under way; none after a stop.
    std::optional<std::int64_t> current() const { return speaking; }

    // The utterance under way reaches the UTF-16 `range` of its text.
    void reach(ReaderTextRange range) { send(ReaderSpeechEvent::willSpeak(*speaking, range)); }
    // The utterance under way has been spoken to its end.
    void finish() { send(ReaderSpeechEvent::finished(*speaking)); }
    // Finishes utterances until none is under way (the voice went idle) or
    // `limit` were finished; returns how many were.
    int finishAll(int limit = 10'000) {
        int finished = 0;
        while (speaking && finished < limit) {
            finish();
            ++finished;
        }
        return finished;
    }
    void send(const ReaderSpeechEvent& event) {
        if (onEvent) onEvent(event);
    }

    std::vector<Spoken> spoken;
    int pauses = 0;
    int continues = 0;
    int stops = 0;

private:
    std::optional<std::int64_t> speaking;
};

} // namespace tomelet::testing
