/*
 * Speaks text through eSpeak NG and maps the library's events back to UTF-16 ranges of that text.
 * Starting or continuing an utterance picks a voice and rate, then hands the text to run, which
 * tags it with a fresh segment number; deliver drops events whose tag is not the current one.
 * Locks nest in the order gStartMutex, engineMutex_, mutex_: the second is held across a whole
 * command, the third only for short looks at the state. An utterance is marked replaced, paused or
 * stopped before the library is cancelled, so its late events are ignored.
 */
#include "platform/speech/speech_synthesizer.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <pcaudiolib/audio.h>

#include <algorithm>
#include <cctype>

namespace tomelet::speech {

namespace {

// The library's normal speed, in words per minute, and the speeds it takes.
constexpr double kNormalWordsPerMinute = 175;
constexpr int kSlowestWordsPerMinute = 80;
constexpr int kFastestWordsPerMinute = 450;

std::string lowercased(std::string_view text) {
    std::string result(text);
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative, hence the unsigned char.
    for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The byte and UTF-16 offsets where each code point of UTF-8 `text`
// begins, plus one entry for the end. A byte that starts no valid sequence
// counts as one code point (spoken as U+FFFD).
struct CodePointOffsets {
    std::vector<std::size_t> bytes;
    std::vector<std::int64_t> utf16;

    // For "aあ😀", whose characters take 1, 3 and 4 bytes, bytes becomes 0, 1, 4, 8 and utf16
    // becomes 0, 1, 2, 4: a four-byte sequence needs a surrogate pair, the others one unit.
    explicit CodePointOffsets(std::string_view text) {
        std::size_t i = 0;
        std::int64_t units = 0;
        while (i < text.size()) {
            bytes.push_back(i);
            utf16.push_back(units);
            const auto lead = static_cast<unsigned char>(text[i]);
            std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
            bool valid = length > 0 && i + length <= text.size();
            for (std::size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            // A broken or truncated sequence advances by a single byte, so the scan resumes at the
            // next byte and cannot stall.
            if (!valid) length = 1;
            i += length;
            units += valid && length == 4 ? 2 : 1;
        }
        bytes.push_back(text.size());
        utf16.push_back(units);
    }
    std::size_t count() const { return bytes.size() - 1; }
};

} // namespace

// The state of one utterance. Its id stays the same across pause and continue, while segment
// changes with each run.
struct SpeechSynthesizer::Current {
    std::uint64_t id = 0;
    std::string text;
    // Must stay declared after text: members are initialized in declaration order, and this one is
    // built from text.
    CodePointOffsets offsets;
    EventHandler handler;
    std::string voice;
    std::string language;
    int wordsPerMinute = static_cast<int>(kNormalWordsPerMinute);
    // The part being synthesized now: its tag, and the code point it starts at.
    std::uintptr_t segment = 0;
    std::size_t from = 0;
    // Where the last word heard begins: a continue after a pause starts there.
    std::size_t lastWord = 0;
    bool paused = false;
    bool ended = false;

    Current(std::string utteranceText, EventHandler onEvent)
        : text(std::move(utteranceText)), offsets(text), handler(std::move(onEvent)) {}

    // Takes code points and returns UTF-16 units. Clamping both ends to the end entry keeps the
    // lookups in bounds. With utf16 offsets 0, 1, 2, 4, range(1, 2) gives location 1 and length 4
    // - 1 = 3.
    SpeechTextRange range(std::size_t start, std::size_t length) const {
        start = std::min(start, offsets.count());
        const auto end = std::min(start + length, offsets.count());
        return {offsets.utf16[start], offsets.utf16[end] - offsets.utf16[start]};
    }
};

namespace {

// The library's one callback reaches the process's one synthesizer.
SpeechSynthesizer* gSynthesizer = nullptr;

} // namespace

// A result of 1 tells the library to stop synthesizing, 0 to go on.
int speechEngineCallback(short*, int, void* events) {
    return gSynthesizer && gSynthesizer->deliver(events) ? 1 : 0;
}

namespace {

int engineCallback(short* samples, int count, espeak_EVENT* events) {
    return speechEngineCallback(samples, count, events);
}

} // namespace

namespace {

// Guards the start of the one synthesizer, and a voice list read before it.
std::mutex gStartMutex;
SpeechSynthesizer* gInstance = nullptr;

} // namespace

// The first successful call fixes the output. If a start step throws, gInstance stays null and a
// later call tries again.
SpeechSynthesizer& SpeechSynthesizer::shared(SpeechOutput output) {
    std::lock_guard lock(gStartMutex);
    auto*& instance = gInstance;
    if (!instance) {
        // The library's playback reports neither events nor errors when it
        // finds no sound output: look for one first, as the library will.
        if (output == SpeechOutput::playback) {
            auto* device = create_audio_device_object(nullptr, "tomelet", "read-aloud");
            if (!device) throw SpeechError("no sound output");
            const int error = audio_object_open(device, AUDIO_OBJECT_FORMAT_S16LE, 22050, 1);
            // Copied into a string because the device that supplies the text is destroyed before
            // the throw.
            const std::string reason = error ? audio_object_strerror(device, error) : "";
            if (!error) audio_object_close(device);
            audio_object_destroy(device);
            if (error) throw SpeechError("no sound output: " + reason);
        }
        const auto mode = output == SpeechOutput::playback ? AUDIO_OUTPUT_PLAYBACK : AUDIO_OUTPUT_SYNCHRONOUS;
        // Without the DONT_EXIT flag the library would end the whole process when its voice data
        // is missing.
        if (espeak_Initialize(mode, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0)
            throw SpeechError("the speech engine could not start (no voice data?)");
        instance = new SpeechSynthesizer(output);  // lives as long as the library's engine
        // Set before the callback is registered, so the callback finds the synthesizer from its
        // first call.
        gSynthesizer = instance;
        espeak_SetSynthCallback(engineCallback);
    }
    if (instance->output_ != output) throw SpeechError("the speech engine already runs with another output");
    return *instance;
}

SpeechSynthesizer::SpeechSynthesizer(SpeechOutput output) : output_(output) {}

namespace {

// The library's voice list; it must not be read while the library speaks.
std::vector<SpeechVoice> listLibraryVoices() {
    std::vector<SpeechVoice> result;
    // The array belongs to the library and ends with a null pointer; the loop copies the strings
    // out.
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (std::size_t i = 0; list && list[i]; ++i) {
        const auto* voice = list[i];
        SpeechVoice entry;
        entry.identifier = voice->identifier ? voice->identifier : "";
        entry.name = voice->name ? voice->name : "";
        // Pairs of a priority byte and a language, the first one its own.
        if (voice->languages && voice->languages[0]) {
            entry.priority = static_cast<unsigned char>(voice->languages[0]);
            // Skips the priority byte and reads up to the first terminator, so only the first pair
            // is used: a byte 5 followed by "en-US" gives priority 5 and "en-us".
            entry.languageCode = lowercased(voice->languages + 1);
        }
        result.push_back(std::move(entry));
    }
    return result;
}

} // namespace

std::vector<SpeechVoice> SpeechSynthesizer::voices() const { return listLibraryVoices(); }

std::vector<SpeechVoice> SpeechSynthesizer::installedVoices() {
    std::lock_guard lock(gStartMutex);
    if (gInstance) {
        // The list is the library's own: not read while it speaks.
        std::lock_guard engine(gInstance->engineMutex_);
        // voices() takes no lock itself, so calling it with engineMutex_ held does not deadlock.
        return gInstance->voices();
    }
    // Only where the voice data lies; the engine starts on the first speak.
    espeak_ng_InitializePath(nullptr);
    return listLibraryVoices();
}

std::vector<SpeechVoice> SpeechSynthesizer::voices(std::string_view languagePrefix) const {
    const auto prefix = lowercased(languagePrefix);
    std::vector<SpeechVoice> result;
    // voices() returns a fresh copy, so its entries can be moved from. Both sides are lower case:
    // "EN" finds "en-us". An empty prefix matches every voice.
    for (auto& voice : voices())
        if (voice.languageCode.starts_with(prefix)) result.push_back(std::move(voice));
    // Voices equal in both priority and name keep the library's order.
    std::stable_sort(result.begin(), result.end(), [](const SpeechVoice& a, const SpeechVoice& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.name < b.name;
    });
    return result;
}

std::string SpeechSynthesizer::chooseVoice(const SpeechRequest& request) {
    // An empty or refused identifier falls through to a choice by language.
    if (!request.voiceIdentifier.empty() && espeak_SetVoiceByName(request.voiceIdentifier.c_str()) == EE_OK)
        return request.voiceIdentifier;
    espeak_VOICE wanted{};
    wanted.languages = request.language.c_str();
    if (espeak_SetVoiceByProperties(&wanted) != EE_OK) return {};
    const auto* chosen = espeak_GetCurrentVoice();
    // Returns the voice actually selected, which continueSpeaking later uses to select it again.
    return chosen && chosen->identifier ? chosen->identifier : "";
}

SpeechUtterance SpeechSynthesizer::speak(const SpeechRequest& request, EventHandler onEvent) {
    std::lock_guard engine(engineMutex_);
    auto current = std::make_shared<Current>(request.text, std::move(onEvent));
    current->language = request.language;
    // Adding 0.5 rounds to the nearest whole number: a factor of 1.5 gives 262.5 and so 263, while
    // 0.25 gives 44 and is raised to 80, and 3.0 gives 525 and is lowered to 450.
    current->wordsPerMinute = std::clamp(static_cast<int>(kNormalWordsPerMinute * request.rateFactor + 0.5),
                                         kSlowestWordsPerMinute, kFastestWordsPerMinute);
    {
        std::lock_guard lock(mutex_);
        // Ended before the cancel below, so anything the old utterance still reports is dropped.
        if (current_) current_->ended = true;
        current->id = nextUtterance_++;
        current_ = current;
    }
    // Called without mutex_, because the library's thread may be waiting for that mutex in
    // deliver.
    if (output_ == SpeechOutput::playback) espeak_Cancel();
    current->voice = chooseVoice(request);
    espeak_SetParameter(espeakRATE, current->wordsPerMinute, 0);
    run(current, 0);
    return {current->id, current->voice};
}

void SpeechSynthesizer::run(const std::shared_ptr<Current>& current, std::size_t from) {
    {
        std::lock_guard lock(mutex_);
        // A new tag for each run separates a continued part from events left over from before the
        // pause, which carry the same utterance id.
        current->segment = nextSegment_++;
        current->from = from;
        current->lastWord = from;
    }
    // Turns the code point index into a byte offset, so the part never begins inside a UTF-8
    // sequence.
    const auto begin = current->offsets.bytes[std::min(from, current->offsets.count())];
    const auto part = std::string_view(current->text).substr(begin);
    // The size includes the terminating null, present because the part runs to the end of a
    // std::string. mutex_ must be free here: in retrieval output the call runs deliver on this
    // same thread.
    const auto status = espeak_Synth(part.data(), part.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                                     reinterpret_cast<void*>(current->segment));
    if (status != EE_OK) {
        std::lock_guard lock(mutex_);
        current->ended = true;
        if (current_ == current) current_.reset();
        throw SpeechError("the speech engine refused the text");
    }
    // In playback the call returns while speech is still going on, and deliver reports the finish
    // later.
    if (output_ != SpeechOutput::retrieval) return;
    // Synthesis is over when the call returns.
    EventHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (current->ended) return;
        current->ended = true;
        handler = current->handler;
    }
    // The caller still holds engineMutex_ here, so a handler that called speak or stop would
    // deadlock.
    if (handler) handler({SpeechEvent::Kind::finished, current->id, {}});
}

// Turns one batch of library events into SpeechEvents under mutex_, then passes them to the
// handler in order. Events from an outdated, ended or paused run are skipped, and one such event
// makes the result true.
bool SpeechSynthesizer::deliver(const void* raw) {
    std::vector<SpeechEvent> events;
    EventHandler handler;
    bool stopSynthesis = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto* event = static_cast<const espeak_EVENT*>(raw); event->type != espeakEVENT_LIST_TERMINATED;
             ++event) {
            const auto& current = current_;
            const auto segment = reinterpret_cast<std::uintptr_t>(event->user_data);
            if (!current || current->segment != segment || current->ended || current->paused) {
                stopSynthesis = true;
                continue;
            }
            // Positions count code points from 1 within the part synthesized.
            const auto at = current->from + static_cast<std::size_t>(std::max(event->text_position - 1, 0));
            switch (event->type) {
            case espeakEVENT_SENTENCE:
                events.push_back({SpeechEvent::Kind::sentenceStart, current->id, current->range(at, 0)});
                break;
            case espeakEVENT_WORD:
                // Remembered as an index into the whole text, so a continued run can be paused and
                // continued again without losing its place.
                current->lastWord = at;
                events.push_back({SpeechEvent::Kind::word, current->id,
                                  current->range(at, static_cast<std::size_t>(std::max(event->length, 0)))});
                break;
            case espeakEVENT_END:
                events.push_back({SpeechEvent::Kind::sentenceEnd, current->id, current->range(at, 0)});
                break;
            case espeakEVENT_MSG_TERMINATED:
                // In retrieval output run reports the finish itself once synthesis returns; doing
                // so here too would report it twice.
                if (output_ == SpeechOutput::playback) {
                    current->ended = true;
                    events.push_back({SpeechEvent::Kind::finished, current->id, {}});
                }
                break;
            default:
                break;
            }
            handler = current->handler;
        }
    }
    // Called after mutex_ is released, so a slow handler does not hold up threads that need the
    // state. It stays empty when no event was accepted.
    if (handler)
        for (const auto& event : events) handler(event);
    return stopSynthesis;
}

void SpeechSynthesizer::pause() {
    if (output_ != SpeechOutput::playback) return;
    std::lock_guard engine(engineMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!current_ || current_->ended || current_->paused) return;
        // Set before the cancel, so a termination event the cancel causes is not reported as
        // finished.
        current_->paused = true;
    }
    espeak_Cancel();
}

void SpeechSynthesizer::continueSpeaking() {
    if (output_ != SpeechOutput::playback) return;
    std::lock_guard engine(engineMutex_);
    std::shared_ptr<Current> current;
    std::size_t from = 0;
    {
        std::lock_guard lock(mutex_);
        if (!current_ || current_->ended || !current_->paused) return;
        current_->paused = false;
        current = current_;
        // Still 0 or the previous starting point if no word was heard in the last run, so that
        // part is repeated from its beginning.
        from = current->lastWord;
    }
    // The text stays empty, as chooseVoice reads only the voice and the language; run takes the
    // text from current.
    SpeechRequest again;
    again.voiceIdentifier = current->voice;
    again.language = current->language;
    chooseVoice(again);
    espeak_SetParameter(espeakRATE, current->wordsPerMinute, 0);
    // Before throwing, run has marked the utterance ended and cleared current_, so no state is
    // left to undo.
    try {
        run(current, from);
    } catch (const SpeechError&) {
        // The rest can't be spoken: the utterance has ended.
    }
}

void SpeechSynthesizer::stop() {
    std::lock_guard engine(engineMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!current_) return;
        current_->ended = true;
        // With current_ empty, deliver drops whatever the library still reports.
        current_.reset();
    }
    if (output_ == SpeechOutput::playback) espeak_Cancel();
}

void SpeechSynthesizer::stop(std::uint64_t utterance) {
    std::lock_guard engine(engineMutex_);
    {
        std::lock_guard lock(mutex_);
        // The id is compared under engineMutex_, which speak also needs, so a newer utterance
        // cannot slip in between this check and the cancel.
        if (!current_ || current_->id != utterance) return;
        current_->ended = true;
        current_.reset();
    }
    if (output_ == SpeechOutput::playback) espeak_Cancel();
}

bool SpeechSynthesizer::isPaused() const {
    std::lock_guard lock(mutex_);
    // False once the utterance is stopped, since current_ is then empty.
    return current_ && current_->paused;
}

} // namespace tomelet::speech
