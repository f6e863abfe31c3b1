// The voices the read-aloud settings offer for a language: the speech
// engine's installed voices whose language begins with "ja" or "en". The
// engine reports no voice quality, so they are ordered by name alone, in the
// interface language's collation.
#pragma once

#include "reader/reader_speech_sentence.h"

#include <string>
#include <vector>

namespace tomelet::speech {
struct SpeechVoice;
}

namespace tomelet {

struct ReaderSpeechVoice {
    // The identifier stored as the choice; the synthesizer selects it again.
    std::string id;
    // Shown: the voice's name and its language, "Japanese（ja）".
    std::string name;
    std::string languageCode;

    friend bool operator==(const ReaderSpeechVoice&, const ReaderSpeechVoice&) = default;

    // The installed voices of `language`; empty when none is installed or
    // the engine has no voice data. Reads the engine's files: call it where a
    // short wait is fine (the settings list it each time they are shown).
    static std::vector<ReaderSpeechVoice> available(ReaderSpeechLanguage language);
    // The voices of `language` among `installed`, in the order `available` gives.
    static std::vector<ReaderSpeechVoice> choose(const std::vector<speech::SpeechVoice>& installed,
                                                 ReaderSpeechLanguage language);
};

} // namespace tomelet
