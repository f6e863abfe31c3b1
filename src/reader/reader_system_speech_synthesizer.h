// The reader's voice: the platform speech service, its events brought to
// the main actor and stamped with the token each utterance was spoken
// under. Events of utterances that were replaced or stopped are dropped,
// and so are those that arrive after the synthesizer is gone.
#pragma once

#include "platform/speech/speech_synthesizer.h"
#include "reader/reader_speech_controller.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tomelet {

class MainActor;

class ReaderSystemSpeechSynthesizer final : public ReaderSpeechSynthesizing,
                                            public std::enable_shared_from_this<ReaderSystemSpeechSynthesizer> {
public:
    // `playback` for the application; `retrieval` (no sound device) for tests.
    static std::shared_ptr<ReaderSystemSpeechSynthesizer> create(
        MainActor& actor, speech::SpeechOutput output = speech::SpeechOutput::playback);
    ~ReaderSystemSpeechSynthesizer() override;

    void speak(const ReaderSpeechUtterance& utterance, std::int64_t token) override;
    void pause() override;
    void continueSpeaking() override;
    void stop() override;
    bool isAvailable() override { return engine() != nullptr; }

    // The voice that spoke the last utterance; empty before the first one
    // or without a speech engine.
    const std::string& lastVoiceIdentifier() const { return lastVoice_; }

    // The language code the service selects voices by: "ja", "en-us".
    static std::string languageCode(ReaderSpeechLanguage language);

private:
    ReaderSystemSpeechSynthesizer(MainActor& actor, speech::SpeechOutput output);
    speech::SpeechSynthesizer* engine();
    void receive(std::uint64_t utterance, const speech::SpeechEvent& event);

    MainActor& actor_;
    speech::SpeechOutput output_;
    bool engineFailed_ = false;
    // Utterance → the token it was spoken under; main actor only.
    std::map<std::uint64_t, std::int64_t> tokens_;
    std::string lastVoice_;
};

} // namespace tomelet
