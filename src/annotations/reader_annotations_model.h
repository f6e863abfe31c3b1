// ReaderAnnotationsModel: the highlights, notes and bookmarks of the book open
// in one reader window, as the views see and change them. Lives on the main
// actor. Every change goes through the sync engine (applied and queued at
// once, never waiting for the network), and a sync follows a short delay
// after the last change of a burst. Syncs run on a worker and post their
// outcome back; pending work holds the model weakly and does nothing once
// the window has released it.
#pragma once

#include "annotations/annotation_sync_engine.h"
#include "annotations/reader_citation.h"
#include "model/annotation_records.h"
#include "model/annotation_request_bodies.h"
#include "platform/core/clock.h"
#include "platform/core/main_actor.h"
#include "platform/core/signal.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tomelet {

// A rectangle in page or view coordinates.
struct ReaderRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ReaderRect&, const ReaderRect&) = default;
};

// The text selection of a reader window that the selection menu acts on.
struct ReaderTextSelection {
    std::int64_t pageNumber = 0;
    std::string text;
    std::vector<ReaderRect> lineRects;  // one per selected line, page space
    ReaderRect pageBounds;
    ReaderRect anchor;                  // where the menu goes, view space
    friend bool operator==(const ReaderTextSelection&, const ReaderTextSelection&) = default;
};

// The note being edited.
struct ReaderNoteDraft {
    std::string id;  // identity of the draft
    std::int64_t pageNumber = 0;
    std::optional<std::string> quote{};
    std::optional<std::string> highlightId{};
    // A highlight to create with the note, for a passage that has none yet.
    std::optional<UpsertHighlightBody> pendingHighlight{};
    std::optional<std::string> noteId{};
    std::string body;
    friend bool operator==(const ReaderNoteDraft&, const ReaderNoteDraft&) = default;
};

class ReaderAnnotationsModel : public std::enable_shared_from_this<ReaderAnnotationsModel> {
public:
    struct SyncState {
        enum class Case { idle, syncing, synced, failed };
        Case state = Case::idle;
        std::chrono::system_clock::time_point date{};  // synced
        std::string message{};                          // failed: the error's description
        friend bool operator==(const SyncState&, const SyncState&) = default;
    };

    static constexpr Duration kDefaultSyncDelay = std::chrono::milliseconds(1500);
    // The longest text a note may have, in characters (Unicode code points,
    // each a few bytes at most however the server writes it), so that one
    // note always fits in a reply of the change feed, with room to spare.
    static constexpr std::size_t kMaximumNoteCharacters = AnnotationSyncEngine::kMaximumNoteCharacters;
    static std::size_t noteCharacters(std::string_view body);

    // Syncs run through `runSync` (a worker of the process by default).
    static std::shared_ptr<ReaderAnnotationsModel> create(std::string bookId, AnnotationSyncEngine& engine,
                                                          Duration syncDelay = kDefaultSyncDelay,
                                                          MainActor& actor = MainActor::shared());

    // ---- published state (each signal fires on every assignment)
    const AnnotationSnapshot& snapshot() const { return snapshot_; }
    std::int64_t pendingCount() const { return pendingCount_; }
    std::int64_t rejectedCount() const { return rejectedCount_; }
    const SyncState& syncState() const { return syncState_; }
    const std::optional<ReaderTextSelection>& selection() const { return selection_; }
    const std::optional<ReaderNoteDraft>& noteDraft() const { return noteDraft_; }
    const std::optional<ReaderCitation>& aiCitation() const { return aiCitation_; }
    void setSelection(std::optional<ReaderTextSelection> value);
    void setNoteDraft(std::optional<ReaderNoteDraft> value);
    void setAICitation(std::optional<ReaderCitation> value);

    Signal<> snapshotChanged;
    Signal<> pendingCountChanged;
    Signal<> rejectedCountChanged;
    Signal<> syncStateChanged;
    Signal<> selectionChanged;
    Signal<> noteDraftChanged;
    Signal<> aiCitationChanged;

    const std::string& bookId() const { return bookId_; }
    // The shared engine the model stores through (the notebook deletes
    // notes and bookmarks on it directly, then commits).
    AnnotationSyncEngine& engine() const { return engine_; }
    // The error of the book's last failed cache save, when the file lags
    // behind memory; read with every publication of the cache.
    const std::shared_ptr<const Error>& saveFailure() const { return saveFailure_; }
    // Whether the book's stored annotations could not be read and were kept
    // aside; read with every publication of the cache. Shown in the status
    // line until dismissed or a sync succeeds.
    bool hasUnreadableCache() const { return unreadableCache_; }
    void dismissUnreadableCache();

    // ---- reading
    std::vector<AnnotationHighlight> highlights(std::int64_t pageNumber) const;
    std::optional<AnnotationBookmark> bookmark(std::int64_t pageNumber) const;
    // The note of the highlight updated last (the earlier in the list on a tie).
    std::optional<AnnotationNote> latestNote(const std::string& highlightId) const;
    // The status line of the notebook panel.
    std::string syncStatusText() const;

    // ---- operations (main actor)
    void apply(BookAnnotationCache cache);
    // Reads the stored annotations on a worker (a book with thousands of
    // them takes a while to decode), publishes them when they arrive, then
    // syncs once; later calls do nothing.
    void loadIfNeeded();
    // Whether the stored annotations have arrived, or are on their way.
    bool hasLoaded() const { return arrived_; }
    bool isLoading() const { return didLoad_ && !arrived_; }
    // Cancels a pending debounced sync and starts one now.
    void syncNow();
    AnnotationHighlight addHighlight(const UpsertHighlightBody& body);
    void recolorHighlight(const AnnotationHighlight& highlight, HighlightColor color);
    // Deletes the highlight's notes first, then the highlight.
    void deleteHighlight(const std::string& highlightId);
    // A text longer than kMaximumNoteCharacters is cut there (the editor
    // lets none through).
    void saveNote(const ReaderNoteDraft& draft);
    // True when a bookmark was added, false when the page's one was removed.
    bool toggleBookmark(std::int64_t pageNumber);
    // Publishes the engine's cache and re-arms the debounced sync.
    void commitLocalChange();

    // Whether a debounced sync is waiting.
    bool hasScheduledSync() const { return scheduledSync_.has_value(); }

private:
    ReaderAnnotationsModel(std::string bookId, AnnotationSyncEngine& engine, Duration syncDelay, MainActor& actor);
    AnnotationHighlight storeNewHighlight(const UpsertHighlightBody& body);
    // After a change this model made: what the engine did to its cache done
    // to the shown annotations too (copying a large book's cache for each
    // change would cost the main actor milliseconds), the counts and states
    // read afresh, and the debounced sync re-armed.
    void commitOwnChange();
    void removeShown(const std::string& id);
    // Shows the stored annotations, once: the worker's copy, or (with none)
    // the engine's, for a change made before that copy came, which must
    // act on all of them.
    void storedAnnotationsArrived(std::optional<BookAnnotationCache> cache);
    void ensureArrived() {
        if (!arrived_) storedAnnotationsArrived(std::nullopt);
    }
    void publishStates();
    void scheduleSync();
    void cancelScheduledSync();
    void setSyncState(SyncState state);
    AnnotationTimestamp now() const;

    AnnotationSnapshot snapshot_;
    std::int64_t pendingCount_ = 0;
    std::int64_t rejectedCount_ = 0;
    SyncState syncState_;
    std::optional<ReaderTextSelection> selection_;
    std::optional<ReaderNoteDraft> noteDraft_;
    std::optional<ReaderCitation> aiCitation_;

    std::string bookId_;
    AnnotationSyncEngine& engine_;
    Duration syncDelay_;
    MainActor& actor_;
    std::optional<TimerId> scheduledSync_;
    bool didLoad_ = false;
    bool arrived_ = false;
    std::shared_ptr<const Error> saveFailure_;
    bool unreadableCache_ = false;
};

// A new random identifier in the lower-case 8-4-4-4-12 form.
std::string newAnnotationId();

} // namespace tomelet
