/*
 * Reads a book aloud sentence by sentence as a small state machine. start() loads the first page
 * with text into sentences_, speakCurrentSentence() sends the one at index_ to the synthesizer
 * under a new token_, and the finished event returns through handleEvent() to
 * advanceAfterSentence(), which steps on. pause() keeps the position, and two flags tell resume()
 * how to go on. Host callbacks run synchronously between these steps, so their order matters.
 */
#include "reader/reader_speech_controller.h"

#include "platform/core/localization.h"
#include "reader/reader_display_preference_store.h"

#include <algorithm>

namespace tomelet {

namespace {

constexpr const char* kNothingToRead = "このページから後には、読み上げられる文字がありません。";
constexpr const char* kEndOfBook = "本の最後まで読み上げました。";

} // namespace

double rawValue(ReaderSpeechRate rate) {
    switch (rate) {
    case ReaderSpeechRate::slower: return 0.75;
    case ReaderSpeechRate::normal: return 1.0;
    case ReaderSpeechRate::faster: return 1.25;
    case ReaderSpeechRate::fast: return 1.5;
    case ReaderSpeechRate::fastest: return 2.0;
    }
    return 1.0;
}

std::optional<ReaderSpeechRate> readerSpeechRateFromRawValue(double raw) {
    // Exact comparison works because a double holds each of these factors exactly; 1.5 gives fast,
    // 1.3 gives none.
    for (auto rate : kAllReaderSpeechRates)
        if (rawValue(rate) == raw) return rate;
    return std::nullopt;
}

// A rate that is missing, not a number or not one of the factors reads as normal, and an empty
// voice id reads as none.
ReaderSpeechSettings ReaderDisplayPreferenceStore::loadSpeechSettings() const {
    ReaderSpeechSettings settings;
    if (auto rate = defaults_->value("TomeletReaderSpeechRate"); rate && rate->is_number())
        settings.rate = readerSpeechRateFromRawValue(rate->get<double>()).value_or(ReaderSpeechRate::normal);
    auto voice = [this](const char* key) -> std::optional<std::string> {
        auto value = defaults_->string(key);
        if (!value || value->empty()) return std::nullopt;
        return value;
    };
    settings.japaneseVoiceID = voice("TomeletReaderSpeechJapaneseVoice");
    settings.englishVoiceID = voice("TomeletReaderSpeechEnglishVoice");
    return settings;
}

std::shared_ptr<ReaderSpeechController> ReaderSpeechController::create(
    std::shared_ptr<ReaderSpeechSynthesizing> synthesizer) {
    std::shared_ptr<ReaderSpeechController> controller(new ReaderSpeechController(std::move(synthesizer)));
    std::weak_ptr<ReaderSpeechController> weak = controller;
    // The controller holds the synthesizer, which holds this callback; a strong pointer here would
    // close a cycle and keep both alive.
    controller->synthesizer_->onEvent = [weak](const ReaderSpeechEvent& event) {
        if (auto self = weak.lock()) self->handleEvent(event);
    };
    return controller;
}

ReaderSpeechController::ReaderSpeechController(std::shared_ptr<ReaderSpeechSynthesizing> synthesizer)
    : synthesizer_(std::move(synthesizer)) {}

void ReaderSpeechController::setState(State next) {
    if (state.get() == next) return;
    state.set(next);
    onStateChange(next);
}

void ReaderSpeechController::start(std::int64_t page, bool paused) {
    message.set(std::nullopt);
    const auto last = pageCount();
    // A page below 1 is searched from page 1, and the host hears of the difference: start(0) with
    // text on page 1 reports page 1.
    for (auto candidate = std::max<std::int64_t>(page, 1); candidate <= last; ++candidate) {
        auto found = sentencesForPage(candidate);
        if (found.empty()) continue;
        sentences_ = std::move(found);
        index_ = 0;
        // This must come before speakCurrentSentence(), which looks at the state and only prepares
        // the sentence when it is paused.
        if (paused) setState(State::paused);
        speakCurrentSentence();
        if (candidate != page) onPageChange(candidate);
        return;
    }
    stop();
    message.set(localized(kNothingToRead));
}

void ReaderSpeechController::speakCurrentSentence() {
    if (index_ >= sentences_.size()) return;
    finishedWhilePaused_ = false;
    // The token changes before the synthesizer stops, so a late event of the old utterance, even
    // one sent from inside stop(), no longer matches in handleEvent().
    ++token_;
    synthesizer_->stop();
    const auto& current = sentences_[index_];
    sentence.set(current);
    line.set(current.lines.empty() ? std::nullopt : std::optional<ReaderReadingLine>(current.lines.front()));
    if (state.get() == State::paused) {
        needsSpeakOnResume_ = true;
    } else {
        needsSpeakOnResume_ = false;
        const auto chosen = settings();
        setState(State::playing);
        ReaderSpeechUtterance utterance;
        utterance.text = current.text;
        utterance.language = detectSpeechLanguage(current.text);
        const auto& voice =
            utterance.language == ReaderSpeechLanguage::english ? chosen.englishVoiceID : chosen.japaneseVoiceID;
        if (voice && !voice->empty()) utterance.voiceID = voice;
        utterance.rate = chosen.rate;
        synthesizer_->speak(utterance, token_);
    }
    onMarksChange();
}

void ReaderSpeechController::handleEvent(const ReaderSpeechEvent& event) {
    if (event.token != token_) return;
    if (event.kind == ReaderSpeechEvent::Kind::finished) {
        // An utterance can still end after pause(), so the end is only noted here and resume()
        // advances.
        if (state.get() == State::paused)
            finishedWhilePaused_ = true;
        else
            advanceAfterSentence();
        return;
    }
    const auto& current = sentence.get();
    if (!current) return;
    // The event counts from the start of the utterance, so the sentence's own start is added: with
    // a sentence at 40, an event at 5 gives 45, and of lines starting at 40, 44 and 60 the second
    // is chosen. The last match wins, which relies on lines in ascending order.
    const auto position = current->range.lowerBound + std::max<std::int64_t>(event.range.lowerBound, 0);
    std::optional<ReaderReadingLine> spoken;
    for (const auto& candidate : current->lines)
        if (candidate.range.lowerBound <= position) spoken = candidate;
    if (!spoken && !current->lines.empty()) spoken = current->lines.front();
    if (spoken != line.get()) {
        line.set(spoken);
        onMarksChange();
    }
}

void ReaderSpeechController::advanceAfterSentence() {
    if (index_ + 1 < sentences_.size()) {
        ++index_;
        speakCurrentSentence();
        return;
    }
    const auto last = pageCount();
    const auto from = sentence.get() ? sentence.get()->pageNumber + 1 : 1;
    for (auto page = from; page <= last; ++page) {
        auto found = sentencesForPage(page);
        if (found.empty()) continue;
        sentences_ = std::move(found);
        index_ = 0;
        // The new sentence is published before the page change, so a host that answers with
        // followVisiblePages() for that page does not restart it.
        speakCurrentSentence();
        onPageChange(page);
        return;
    }
    stop();
    message.set(localized(kEndOfBook));
}

void ReaderSpeechController::stop() {
    ++token_;
    synthesizer_->stop();
    sentences_.clear();
    index_ = 0;
    sentence.set(std::nullopt);
    line.set(std::nullopt);
    finishedWhilePaused_ = false;
    needsSpeakOnResume_ = false;
    setState(State::idle);
    onMarksChange();
}

void ReaderSpeechController::pause() {
    if (state.get() != State::playing) return;
    synthesizer_->pause();
    setState(State::paused);
}

void ReaderSpeechController::resume() {
    if (state.get() != State::paused) return;
    // Playing must be set first: speakCurrentSentence(), also reached through
    // advanceAfterSentence(), would otherwise only prepare the sentence again.
    setState(State::playing);
    if (needsSpeakOnResume_) {
        speakCurrentSentence();
    } else if (finishedWhilePaused_) {
        finishedWhilePaused_ = false;
        advanceAfterSentence();
    } else {
        synthesizer_->continueSpeaking();
    }
}

void ReaderSpeechController::moveSentence(std::int64_t step) {
    if (state.get() == State::idle || !sentence.get()) return;
    const auto pageBefore = sentence.get()->pageNumber;
    // A step that leaves the page is not carried over: from index 1, a step of -3 lands on the
    // last sentence of the nearest earlier page with text.
    const auto target = static_cast<std::int64_t>(index_) + step;
    if (target >= 0 && target < std::ssize(sentences_)) {
        index_ = static_cast<std::size_t>(target);
    } else if (step < 1) {
        bool found = false;
        for (auto page = std::min(pageCount(), pageBefore - 1); page >= 1; --page) {
            auto earlier = sentencesForPage(page);
            if (earlier.empty()) continue;
            sentences_ = std::move(earlier);
            index_ = sentences_.size() - 1;
            found = true;
            break;
        }
        // With no earlier text, the first sentence of this page is read again; at the other end
        // the method returns and the current speech goes on.
        if (!found) index_ = 0;
    } else {
        bool found = false;
        const auto last = pageCount();
        for (auto page = pageBefore + 1; page <= last; ++page) {
            auto later = sentencesForPage(page);
            if (later.empty()) continue;
            sentences_ = std::move(later);
            index_ = 0;
            found = true;
            break;
        }
        if (!found) return;
    }
    speakCurrentSentence();
    if (sentence.get() && sentence.get()->pageNumber != pageBefore) onPageChange(sentence.get()->pageNumber);
}

void ReaderSpeechController::followVisiblePages(const std::vector<std::int64_t>& pages) {
    if (state.get() == State::idle || !sentence.get() || pages.empty()) return;
    if (std::find(pages.begin(), pages.end(), sentence.get()->pageNumber) != pages.end()) return;
    start(pages.front(), state.get() == State::paused);
}

} // namespace tomelet
