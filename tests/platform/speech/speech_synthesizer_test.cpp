// The speech service over the real eSpeak NG library, in its retrieval
// output: no sound device, the whole utterance synthesized before speak
// returns, its events heard on this thread.
#include "platform/speech/speech_synthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tomelet::speech {
namespace {

// Collects the events of one speak call in the order they arrive. The handler keeps a pointer to
// this object, so a Heard has to stay in place until its utterance has ended.
struct Heard {
    std::vector<SpeechEvent> events;
    SpeechSynthesizer::EventHandler handler() {
        return [this](const SpeechEvent& event) { events.push_back(event); };
    }
    std::vector<SpeechEvent> of(SpeechEvent::Kind kind) const {
        std::vector<SpeechEvent> result;
        std::copy_if(events.begin(), events.end(), std::back_inserter(result),
                     [kind](const SpeechEvent& event) { return event.kind == kind; });
        return result;
    }
};

// The tests share this one instance: once the process has a synthesizer for retrieval, asking for
// playback throws.
SpeechSynthesizer& engine() { return SpeechSynthesizer::shared(SpeechOutput::retrieval); }

TEST(SpeechSynthesizerTest, AJapaneseSentenceReportsWordsInsideItsTextAndFinishesLast) {
    // 18 UTF-16 units: "𠮷" lies outside the BMP and takes two.
    const std::string text = "今日は𠮷野家で、ごはんを食べます。";
    const std::int64_t units = 18;
    Heard heard;
    const auto spoken = engine().speak({text, "", "ja", 1.0}, heard.handler());
    ASSERT_FALSE(heard.events.empty());
    EXPECT_EQ(heard.events.back().kind, SpeechEvent::Kind::finished);
    EXPECT_EQ(heard.of(SpeechEvent::Kind::finished).size(), 1u);
    EXPECT_FALSE(heard.of(SpeechEvent::Kind::sentenceStart).empty());
    EXPECT_FALSE(heard.of(SpeechEvent::Kind::sentenceEnd).empty());
    const auto words = heard.of(SpeechEvent::Kind::word);
    ASSERT_FALSE(words.empty());
    for (const auto& word : words) {
        EXPECT_EQ(word.utterance, spoken.id);
        EXPECT_GE(word.range.location, 0);
        EXPECT_GT(word.range.length, 0);
        // Ranges count UTF-16 units: 17 characters, one of them taking two, make 18. Offsets in
        // UTF-8 bytes could run up to 52 and would fail here.
        EXPECT_LE(word.range.location + word.range.length, units);
    }
    // No voice was named, so this one was chosen from the language alone.
    EXPECT_EQ(spoken.voiceIdentifier, "jpx/ja");
}

TEST(SpeechSynthesizerTest, WordRangesOfEnglishTextAreItsWords) {
    const std::string text = "He sat down.";
    Heard heard;
    engine().speak({text, "gmw/en-US", "en-us", 1.5}, heard.handler());
    std::vector<std::string> words;
    // The text is ASCII, so UTF-16 offsets are byte offsets too and substr can take them: "sat" is
    // location 3, length 3. The full stop belongs to no word.
    for (const auto& word : heard.of(SpeechEvent::Kind::word))
        words.push_back(text.substr(static_cast<std::size_t>(word.range.location),
                                    static_cast<std::size_t>(word.range.length)));
    EXPECT_EQ(words, (std::vector<std::string>{"He", "sat", "down"}));
}

TEST(SpeechSynthesizerTest, VoicesAndTheirFallback) {
    const auto japanese = engine().voices("ja");
    ASSERT_FALSE(japanese.empty());
    EXPECT_EQ(japanese.front().identifier, "jpx/ja");
    const auto english = engine().voices("en");
    ASSERT_GE(english.size(), 2u);
    EXPECT_TRUE(std::is_sorted(english.begin(), english.end(), [](const SpeechVoice& a, const SpeechVoice& b) {
        return a.priority < b.priority;
    }));
    for (const auto& voice : english) EXPECT_TRUE(voice.languageCode.starts_with("en")) << voice.languageCode;

    struct Case {
        std::string voice;
        std::string language;
        std::string expected;
    };
    // An empty or unknown voice falls back to the language's voice, while an installed one is kept
    // even if the language differs: gmw/en-US stays although ja is asked for.
    for (const auto& c : std::vector<Case>{{"", "ja", "jpx/ja"},
                                           {"gone/voice-that-was-removed", "ja", "jpx/ja"},
                                           {"gmw/en-US", "en-us", "gmw/en-US"},
                                           {"gmw/en-US", "ja", "gmw/en-US"}}) {
        Heard heard;
        EXPECT_EQ(engine().speak({"テスト", c.voice, c.language, 1.0}, heard.handler()).voiceIdentifier, c.expected)
            << c.voice << " " << c.language;
    }
}

// The settings list voices on machines without a sound device: the list
// needs no engine, and once one runs it is the engine's own list.
TEST(SpeechSynthesizerTest, TheInstalledVoicesAreListedWithoutStartingTheEngine) {
    // Read before this test's first engine() call; taken later, it couldn't show that the list is
    // there without a running engine.
    const auto before = SpeechSynthesizer::installedVoices();
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const SpeechVoice& v) { return v.identifier == "jpx/ja"; }));
    EXPECT_EQ(SpeechSynthesizer::installedVoices(), engine().voices());
    EXPECT_EQ(before, engine().voices());
}

TEST(SpeechSynthesizerTest, MarkupAndHostileTextAreSpokenAsPlainText) {
    // In turn: markup naming a local file, bytes that aren't valid UTF-8 (the last sequence is cut
    // short), no text at all, and 20,000 letters.
    for (const std::string& text : {std::string("<speak><audio src=\"file:///etc/passwd\"/>a</speak>"),
                                   std::string("\xff\xfe broken \xe3\x81"), std::string(""),
                                   std::string(20'000, 'a')}) {
        Heard heard;
        const auto spoken = engine().speak({text, "", "en-us", 2.0}, heard.handler());
        // Even the empty text has to bring a finished event, or a caller waiting for the end would
        // never hear of it.
        ASSERT_FALSE(heard.events.empty());
        EXPECT_EQ(heard.events.back().kind, SpeechEvent::Kind::finished);
        // The engine is shared, so an event left over from an earlier utterance would show here by
        // its id.
        for (const auto& event : heard.events) EXPECT_EQ(event.utterance, spoken.id);
    }
}

TEST(SpeechSynthesizerTest, OneProcessOneOutput) {
    // Settles the output first: run alone, this test would otherwise make playback the first
    // request.
    engine();
    EXPECT_THROW(SpeechSynthesizer::shared(SpeechOutput::playback), SpeechError);
    // The refused request leaves the existing instance in place.
    EXPECT_EQ(&engine(), &SpeechSynthesizer::shared(SpeechOutput::retrieval));
}

} // namespace
} // namespace tomelet::speech
