/*
 * Passes utterances to the process's shared speech engine and brings its events back to the main
 * actor. speak files the caller's token under the engine's utterance id, and receive looks that id
 * up to report the event under the token. Removing an id from the map is what cuts an utterance
 * off: events still on their way then find no token and are dropped.
 */
#include "reader/reader_system_speech_synthesizer.h"

#include "platform/core/main_actor.h"
#include "platform/log/platform_log.h"

namespace tomelet {

namespace {

const platformlog::Logger kLog("ReaderSpeech");

} // namespace

// speak calls weak_from_this, which needs an owning shared_ptr. The constructor is private, so
// std::make_shared can't reach it.
std::shared_ptr<ReaderSystemSpeechSynthesizer> ReaderSystemSpeechSynthesizer::create(MainActor& actor,
                                                                                     speech::SpeechOutput output) {
    return std::shared_ptr<ReaderSystemSpeechSynthesizer>(new ReaderSystemSpeechSynthesizer(actor, output));
}

ReaderSystemSpeechSynthesizer::ReaderSystemSpeechSynthesizer(MainActor& actor, speech::SpeechOutput output)
    : actor_(actor), output_(output) {}

// A released window's voice falls silent.
ReaderSystemSpeechSynthesizer::~ReaderSystemSpeechSynthesizer() { stop(); }

std::string ReaderSystemSpeechSynthesizer::languageCode(ReaderSpeechLanguage language) {
    return language == ReaderSpeechLanguage::english ? "en-us" : "ja";
}

// A failure is remembered: it is logged once, and each later call returns null without trying
// again.
speech::SpeechSynthesizer* ReaderSystemSpeechSynthesizer::engine() {
    if (engineFailed_) return nullptr;
    try {
        return &speech::SpeechSynthesizer::shared(output_);
    } catch (const speech::SpeechError& error) {
        engineFailed_ = true;
        kLog.log(platformlog::LogType::error, std::string("read-aloud has no speech engine: ") + error.what());
        return nullptr;
    }
}

void ReaderSystemSpeechSynthesizer::speak(const ReaderSpeechUtterance& utterance, std::int64_t token) {
    auto* speaking = engine();
    if (!speaking) return;
    speech::SpeechRequest request;
    request.text = utterance.text;
    request.voiceIdentifier = utterance.voiceID.value_or("");
    request.language = languageCode(utterance.language);
    request.rateFactor = rawValue(utterance.rate);
    // The service reports on its own thread (or on this one, before speak
    // returns); the events wait for the main actor either way.
    std::weak_ptr<ReaderSystemSpeechSynthesizer> weak = weak_from_this();
    // The callback may outlive this object, so it captures the actor's address instead of this.
    // The actor itself must outlive the callbacks.
    auto* actor = &actor_;
    try {
        const auto spoken = speaking->speak(request, [weak, actor](const speech::SpeechEvent& event) {
            // With other kinds filtered out here, receive can treat whatever is not finished as a
            // word.
            if (event.kind != speech::SpeechEvent::Kind::word && event.kind != speech::SpeechEvent::Kind::finished)
                return;
            // An event can arrive before the id below is stored; handled at once, it would find no
            // token and be lost.
            actor->post([weak, event] {
                if (auto self = weak.lock()) self->receive(event.utterance, event);
            });
        });
        tokens_[spoken.id] = token;
        lastVoice_ = spoken.voiceIdentifier;
    } catch (const speech::SpeechError& error) {
        kLog.log(platformlog::LogType::error, std::string("a sentence could not be spoken: ") + error.what());
    }
}

void ReaderSystemSpeechSynthesizer::receive(std::uint64_t utterance, const speech::SpeechEvent& event) {
    auto it = tokens_.find(utterance);
    if (it == tokens_.end()) return;
    const auto token = it->second;
    // Erased before onEvent runs, so a handler that calls speak or stop no longer meets the
    // finished utterance. The token was copied out first because erasing invalidates the iterator.
    if (event.kind == speech::SpeechEvent::Kind::finished) tokens_.erase(it);
    if (!onEvent) return;
    if (event.kind == speech::SpeechEvent::Kind::finished) {
        onEvent(ReaderSpeechEvent::finished(token));
    } else {
        // Location and length become a half-open range: 4 and 3 give 4 to 7.
        onEvent(ReaderSpeechEvent::willSpeak(
            token, {event.range.location, event.range.location + event.range.length}));
    }
}

void ReaderSystemSpeechSynthesizer::pause() {
    if (auto* speaking = engine()) speaking->pause();
}

void ReaderSystemSpeechSynthesizer::continueSpeaking() {
    if (auto* speaking = engine()) speaking->continueSpeaking();
}

// Only this window's own utterance: the engine is the process's, and
// another window may be speaking.
void ReaderSystemSpeechSynthesizer::stop() {
    // The map is emptied before the engine is told, so events already queued are dropped too. A
    // moved-from map has unspecified contents, hence the clear.
    auto tokens = std::move(tokens_);
    tokens_.clear();
    // With nothing spoken, the engine is not even asked for, which matters when an unused object
    // is destroyed.
    if (tokens.empty() || engineFailed_) return;
    if (auto* speaking = engine())
        for (const auto& entry : tokens) speaking->stop(entry.first);
}

} // namespace tomelet
