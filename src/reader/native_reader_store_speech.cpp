// The reader store's read-aloud: feeds the window's speech controller with
// the book's sentences, starts it once the book's text is ready, lets the
// page follow the voice, and keeps the process's one speaking window and
// its media display in step.
#include "reader/native_reader_store.h"

#include "platform/core/localization.h"
#include "reader/reader_system_speech_synthesizer.h"

#include <algorithm>

namespace tomelet {

namespace {

constexpr const char* kNothingToReadWithoutTextLayer =
    "このページから後には、読み上げられる文字がありません。この本にはDoclingDocumentがないためPDFの文字を探しましたが、文字の層がありませんでした。";

constexpr const char* kNoVoice = "音声を出力できないため、読み上げられません。";

} // namespace

// Each callback holds only a weak pointer, so the controller the store owns does not keep the
// store alive in return, and a late call finds a harmless fallback. weak_from_this needs the store
// to be held by a shared_ptr already, so this cannot run from the constructor. A repeated call
// keeps the existing controller and replaces its callbacks.
void NativeReaderStore::connectSpeechController() {
    if (!speech_) {
        // A synthesizer or coordinator supplied through services_ wins; the system voice and the
        // shared coordinator are fallbacks.
        auto synthesizer = services_.speechSynthesizer ? services_.speechSynthesizer
                                                       : ReaderSystemSpeechSynthesizer::create(actor_);
        speech_ = ReaderSpeechController::create(std::move(synthesizer));
        speechCoordinator_ =
            services_.speechCoordinator ? services_.speechCoordinator : ReaderSpeechCoordinator::shared();
    }
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    speech_->pageCount = [weak] {
        auto self = weak.lock();
        return self ? self->logicalPageCount_ : std::int64_t{1};
    };
    speech_->sentencesForPage = [weak](std::int64_t page) {
        auto self = weak.lock();
        return self ? ReaderSpeechSentence::split(self->paragraphsForPage(page)) : std::vector<ReaderSpeechSentence>{};
    };
    speech_->settings = [weak] {
        auto self = weak.lock();
        return self ? self->displayPreferenceStore_->loadSpeechSettings() : ReaderSpeechSettings{};
    };
    speech_->onPageChange = [weak](std::int64_t page) {
        auto self = weak.lock();
        if (!self) return;
        // With a spread showing pages 4 and 5, the voice passing from 4 to 5 turns nothing, while
        // reaching 6 calls goToPage(6).
        const auto shown = readerSpreadPages(self->currentPage.get(), self->logicalPageCount_, self->displayMode.get());
        // The page follows the voice.
        if (std::find(shown.begin(), shown.end(), page) == shown.end()) self->goToPage(page);
    };
    speech_->onMarksChange = [weak] {
        if (auto self = weak.lock()) self->speechMarksDidChange();
    };
    speech_->onStateChange = [weak](ReaderSpeechController::State state) {
        if (auto self = weak.lock()) self->speechStateDidChange(state);
    };
    observeRulerPreferences();
}

bool NativeReaderStore::speechIsActive() const {
    return speech_ && speech_->state.get() != ReaderSpeechController::State::idle;
}

// Needs connectSpeechController to have run, as speech_ is used unchecked. Playing and paused are
// handled at once; idle only queues a start, because the text may still have to be loaded.
void NativeReaderStore::toggleSpeech() {
    switch (speech_->state.get()) {
    case ReaderSpeechController::State::playing:
        speech_->pause();
        return;
    case ReaderSpeechController::State::paused:
        // Activation comes before resume because speechStateDidChange ignores a controller that is
        // not the active one, and the media display would miss the change.
        if (speechCoordinator_) speechCoordinator_->activate(speech_);
        speech_->resume();
        return;
    case ReaderSpeechController::State::idle:
        break;
    }
    // The state stays idle while a start is being prepared, so a second toggle arrives here too.
    // It cancels the earlier request and puts its own in place, leaving one that can still reach
    // the voice.
    if (speechStart_) speechStart_->cancelled = true;
    auto start = std::make_shared<SpeechStart>();
    speechStart_ = start;
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    actor_.post([weak, start] {
        if (auto self = weak.lock()) self->prepareSpeechAndStart(start);
    });
}

void NativeReaderStore::stopSpeech() {
    // A start still in preparation has not changed the controller's state, so it must be cancelled
    // separately or it would begin speaking after the stop.
    if (speechStart_) {
        speechStart_->cancelled = true;
        speechStart_.reset();
    }
    if (speech_->state.get() != ReaderSpeechController::State::idle) speech_->stop();
}

void NativeReaderStore::prepareSpeechAndStart(std::shared_ptr<SpeechStart> start) {
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    // Runs once the text is ready, possibly much later, so it checks again that the store lives
    // and the request stands. Speech start is cleared only if it is still this request, which
    // keeps a newer one intact.
    auto finish = [weak, start] {
        auto self = weak.lock();
        if (!self || start->cancelled) return;
        if (self->speechStart_ == start) self->speechStart_.reset();
        // Without a speech engine or a sound output the voice would seem to
        // play while nothing is heard.
        if (!self->speech_->synthesizer().isAvailable()) {
            self->speech_->message.set(localized(kNoVoice));
            return;
        }
        if (self->speechCoordinator_) self->speechCoordinator_->activate(self->speech_);
        // Reading begins at the first page of the visible spread: with 4 and 5 shown and 5
        // current, it starts at 4.
        const auto shown = readerSpreadPages(self->currentPage.get(), self->logicalPageCount_, self->displayMode.get());
        self->speech_->start(shown.empty() ? self->currentPage.get() : shown.front(), false);
        const bool hasReadingOrder = self->readingOrder_ && self->readingOrder_->hasParagraphs();
        // Still being idle with a message after start means that reading did not begin. Without
        // paragraphs in the reading order, the message is replaced by the one that explains the
        // lacking text layer.
        if (self->speech_->state.get() == ReaderSpeechController::State::idle && self->speech_->message.get() &&
            !hasReadingOrder)
            self->speech_->message.set(localized(kNothingToReadWithoutTextLayer));
    };
    // A DoclingDocument on its way brings the reading order to read.
    whenResourceLoadEnds([weak, start, finish] {
        auto self = weak.lock();
        if (!self || start->cancelled) return;
        if (!self->document.get()) {
            if (self->speechStart_ == start) self->speechStart_.reset();
            return;
        }
        self->loadPDFTextParagraphs(finish);
    });
}

// With no load running, done is called before this returns; otherwise it waits for
// resourceLoadDidEnd. Callers must cope with both timings.
void NativeReaderStore::whenResourceLoadEnds(std::function<void()> done) {
    if (!resourceLoadRunning_) {
        done();
        return;
    }
    resourceLoadWaiters_.push_back(std::move(done));
}

void NativeReaderStore::resourceLoadDidEnd() {
    // The list is moved out first, so a waiter that registers another one cannot disturb the loop.
    // Waiters run in the order they were added, after readingTextDidArrive.
    auto waiters = std::move(resourceLoadWaiters_);
    resourceLoadWaiters_.clear();
    readingTextDidArrive();
    for (auto& waiter : waiters) waiter();
}

void NativeReaderStore::endSpeech() {
    if (!speech_) return;
    if (speechStart_) speechStart_->cancelled = true;
    // The closures find the store gone: the coordinator and the media
    // display are told here.
    if (speechCoordinator_ && speechCoordinator_->isActive(*speech_)) {
        if (auto* nowPlaying = speechCoordinator_->nowPlaying()) nowPlaying->deactivate();
        speechCoordinator_->clearActive();
    }
    // By now an active controller has been cleared from the coordinator, so the stop cannot reach
    // the media display a second time through speechStateDidChange.
    if (speech_->state.get() != ReaderSpeechController::State::idle) speech_->stop();
}

ReaderSpeechNowPlayingInfo NativeReaderStore::speechNowPlayingInfo() const {
    ReaderSpeechNowPlayingInfo info;
    info.title = book_.title;
    // The page of the sentence being spoken goes first, since the reader may have turned
    // elsewhere; the current page serves when there is no sentence.
    info.pageNumber = speech_->sentence.get() ? speech_->sentence.get()->pageNumber : currentPage.get();
    info.pageCount = logicalPageCount_;
    info.isPlaying = speech_->state.get() == ReaderSpeechController::State::playing;
    return info;
}

ReaderSpeechRemoteCommands NativeReaderStore::speechRemoteCommands() {
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    ReaderSpeechRemoteCommands commands;
    commands.play = [weak] {
        if (auto self = weak.lock()) self->speech_->resume();
    };
    commands.pause = [weak] {
        if (auto self = weak.lock()) self->speech_->pause();
    };
    // Toggle goes through toggleSpeech and so can begin a new reading from idle, whereas play and
    // pause act directly on the controller.
    commands.toggle = [weak] {
        if (auto self = weak.lock()) self->toggleSpeech();
    };
    commands.next = [weak] {
        if (auto self = weak.lock()) self->speech_->moveSentence(1);
    };
    commands.previous = [weak] {
        if (auto self = weak.lock()) self->speech_->moveSentence(-1);
    };
    return commands;
}

// Page marks are refreshed in any case, but the media display is touched only by the active
// controller, so one window cannot overwrite another's entry.
void NativeReaderStore::speechMarksDidChange() {
    updateReadingMarks();
    if (speechCoordinator_ && speechCoordinator_->isActive(*speech_))
        if (auto* nowPlaying = speechCoordinator_->nowPlaying()) nowPlaying->update(speechNowPlayingInfo());
}

void NativeReaderStore::speechStateDidChange(ReaderSpeechController::State state) {
    if (!speechCoordinator_ || !speechCoordinator_->isActive(*speech_)) return;
    auto* nowPlaying = speechCoordinator_->nowPlaying();
    // Idle releases the display and then the active place, the latter even when there is no
    // display.
    if (state == ReaderSpeechController::State::idle) {
        if (nowPlaying) nowPlaying->deactivate();
        speechCoordinator_->clearActive();
        return;
    }
    if (nowPlaying) {
        // This runs on every change to a state other than idle, so pausing and resuming hand over
        // the commands again and refresh isPlaying.
        nowPlaying->activate(speechRemoteCommands());
        nowPlaying->update(speechNowPlayingInfo());
    }
}

} // namespace tomelet
