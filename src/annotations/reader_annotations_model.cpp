/*
 * Keeps a window's copy of a book's annotations in step with the sync engine. A change is stored
 * in the engine first, then repeated on the shown snapshot, and one commit at the end announces
 * it, rereads the counts and restarts the sync timer. Loading and syncing run on worker pools and
 * post their results to the main actor, where a weak pointer decides whether the model is still
 * there to take them. The arrived_ flag orders all this: a change first makes sure the stored
 * annotations are shown, and a load that finishes after that is dropped.
 */
#include "annotations/reader_annotations_model.h"

#include "diagnostics/user_facing_message.h"
#include "platform/core/localization.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

namespace tomelet {

namespace {

// Syncs of every reader window; a sync waiting for its book's previous one
// holds a worker, so there are a few.
WorkerPool& syncWorkers() {
    static WorkerPool pool(4);
    return pool;
}

// Where the windows' stored annotations are read, apart from the syncs so a
// stalled server never holds up an opening.
WorkerPool& loadWorkers() {
    static WorkerPool pool(2);
    return pool;
}

// The locale follows the interface language, not the system's. ICU counts time in milliseconds
// since the epoch, hence the conversion; if no formatter can be made the result is empty.
std::string shortTime(std::chrono::system_clock::time_point time) {
    icu::Locale locale = currentInterfaceLanguage() == InterfaceLanguage::english ? icu::Locale("en_US")
                                                                                  : icu::Locale("ja_JP");
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (!format) return {};
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// isSpace returns the byte length of the white space found at that end, or 0. Whole UTF-8
// sequences are compared and skipped, so an ideographic space moves the bound by three bytes and
// no character is split. Text of nothing but white space ends with begin equal to end and comes
// back empty.
std::string trimmed(const std::string& text) {
    // White space and line breaks, ASCII and the ideographic space.
    auto isSpace = [](std::string_view s, std::size_t at, bool fromEnd) -> std::size_t {
        static const std::vector<std::string_view> spaces{" ", "\t", "\n", "\r", "\v", "\f", "\u3000", "\u00a0",
                                                          "\u2028", "\u2029", "\u0085"};
        for (auto sp : spaces) {
            if (!fromEnd && s.substr(at).starts_with(sp)) return sp.size();
            if (fromEnd && s.substr(0, at).ends_with(sp)) return sp.size();
        }
        return 0;
    };
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        auto n = isSpace(text, begin, false);
        if (!n) break;
        begin += n;
    }
    while (end > begin) {
        auto n = isSpace(std::string_view(text).substr(0, end), end, true);
        if (!n) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

} // namespace

std::string newAnnotationId() {
    auto id = makeUUID();
    // tolower is undefined for negative values, so the characters pass through as unsigned char.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

ReaderAnnotationsModel::ReaderAnnotationsModel(std::string bookId, AnnotationSyncEngine& engine, Duration syncDelay,
                                               MainActor& actor)
    : bookId_(std::move(bookId)), engine_(engine), syncDelay_(syncDelay), actor_(actor) {}

std::shared_ptr<ReaderAnnotationsModel> ReaderAnnotationsModel::create(std::string bookId, AnnotationSyncEngine& engine,
                                                                       Duration syncDelay, MainActor& actor) {
    // make_shared can't reach the private constructor. The model has to be owned by a shared_ptr,
    // because weak_from_this would otherwise give an empty pointer and every posted result would
    // be dropped.
    return std::shared_ptr<ReaderAnnotationsModel>(
        new ReaderAnnotationsModel(std::move(bookId), engine, syncDelay, actor));
}

void ReaderAnnotationsModel::setSelection(std::optional<ReaderTextSelection> value) {
    selection_ = std::move(value);
    selectionChanged.emit();
}
void ReaderAnnotationsModel::setNoteDraft(std::optional<ReaderNoteDraft> value) {
    noteDraft_ = std::move(value);
    noteDraftChanged.emit();
}
void ReaderAnnotationsModel::setAICitation(std::optional<ReaderCitation> value) {
    aiCitation_ = std::move(value);
    aiCitationChanged.emit();
}
void ReaderAnnotationsModel::setSyncState(SyncState state) {
    syncState_ = std::move(state);
    syncStateChanged.emit();
}

// Uses the actor's clock, the same one that dates a finished sync, so record times and the status
// line agree.
AnnotationTimestamp ReaderAnnotationsModel::now() const { return AnnotationTimestamp(actor_.clock().wallNow()); }

// ---- reading

std::vector<AnnotationHighlight> ReaderAnnotationsModel::highlights(std::int64_t pageNumber) const {
    std::vector<AnnotationHighlight> out;
    for (const auto& h : snapshot_.highlights)
        if (h.pageNumber == pageNumber) out.push_back(h);
    return out;
}

std::optional<AnnotationBookmark> ReaderAnnotationsModel::bookmark(std::int64_t pageNumber) const {
    for (const auto& b : snapshot_.bookmarks)
        if (b.pageNumber == pageNumber) return b;
    return std::nullopt;
}

std::optional<AnnotationNote> ReaderAnnotationsModel::latestNote(const std::string& highlightId) const {
    std::optional<AnnotationNote> best;
    for (const auto& n : snapshot_.notes)
        if (n.highlightId == highlightId && (!best || n.updatedAt > best->updatedAt)) best = n;
    return best;
}

// The order of the checks is the priority of the messages. Stored annotations that couldn't be
// read come first, then a failed save, since the later texts claim the changes are saved on the
// device. Unsent changes come before the sync state, so a change made after a successful sync
// hides "synced" until it is sent.
std::string ReaderAnnotationsModel::syncStatusText() const {
    using C = SyncState::Case;
    if (unreadableCache_)
        return localized("この本の保存済みの注釈を読み込めませんでした。元のファイルは別の名前で残してあります");
    // A change that only lives in memory is not "saved on this device".
    if (saveFailure_)
        return userFacingMessage(*saveFailure_, localized("ファイルを読み書きできませんでした。空き容量とアクセス権を確認してください。"));
    if (pendingCount_ > 0) {
        // Only a failed sync changes the wording here; idle, syncing and synced all report the
        // changes as being sent.
        if (syncState_.state == C::failed)
            return localizedCount("この端末に保存済み。%lld件をまだ送れていません", "changes not sent", pendingCount_);
        return localizedCount("この端末に保存済み。%lld件を送っています", "changes sending", pendingCount_);
    }
    switch (syncState_.state) {
    case C::synced: return localizedFormat("同期済み（%@）", {shortTime(syncState_.date)});
    case C::failed: return localized("この端末に保存済み。サーバーへつながりません");
    case C::idle: return localized("この端末に保存済み");
    case C::syncing: return localized("同期しています");
    }
    return {};
}

// ---- operations

void ReaderAnnotationsModel::apply(BookAnnotationCache cache) {
    // Comparing first spares the views a redraw when a sync brought nothing new. The count signals
    // below fire regardless.
    if (cache.highlights != snapshot_.highlights || cache.notes != snapshot_.notes ||
        cache.bookmarks != snapshot_.bookmarks) {
        snapshot_ = AnnotationSnapshot{std::move(cache.highlights), std::move(cache.notes), std::move(cache.bookmarks)};
        snapshotChanged.emit();
    }
    // Only the three lists were moved out of the cache above, so its pending and failed operations
    // are still intact here.
    pendingCount_ = static_cast<std::int64_t>(cache.pendingAnnotationCount());
    pendingCountChanged.emit();
    rejectedCount_ = static_cast<std::int64_t>(cache.failed.size());
    rejectedCountChanged.emit();
    saveFailure_ = engine_.saveFailure(bookId_);
    unreadableCache_ = engine_.unreadableCache(bookId_).has_value();
}

// Refreshes what apply() does apart from the lists, asking the engine for bare counts so the cache
// isn't copied. It doesn't emit snapshotChanged; commitOwnChange does that.
void ReaderAnnotationsModel::publishStates() {
    auto counts = engine_.counts(bookId_);
    pendingCount_ = static_cast<std::int64_t>(counts.pending);
    pendingCountChanged.emit();
    rejectedCount_ = static_cast<std::int64_t>(counts.failed);
    rejectedCountChanged.emit();
    saveFailure_ = engine_.saveFailure(bookId_);
    unreadableCache_ = engine_.unreadableCache(bookId_).has_value();
}

// Emits nothing, so the caller has to finish with commitOwnChange. All three lists are searched,
// because the id alone doesn't tell the kind.
void ReaderAnnotationsModel::removeShown(const std::string& id) {
    std::erase_if(snapshot_.highlights, [&](const auto& r) { return r.id == id; });
    std::erase_if(snapshot_.notes, [&](const auto& r) { return r.id == id; });
    std::erase_if(snapshot_.bookmarks, [&](const auto& r) { return r.id == id; });
}

void ReaderAnnotationsModel::dismissUnreadableCache() {
    ensureArrived();
    engine_.dismissUnreadableCache(bookId_);
    apply(engine_.cache(bookId_));
    // The sync state itself is unchanged, but the status line also depends on the unreadable flag,
    // which has no signal of its own.
    syncStateChanged.emit();
}

void ReaderAnnotationsModel::loadIfNeeded() {
    if (didLoad_) return;
    didLoad_ = true;
    // A change or a sync made before the first load has already brought the annotations in, so
    // only the sync is left to do.
    if (arrived_) {
        syncNow();
        return;
    }
    std::weak_ptr<ReaderAnnotationsModel> weak = weak_from_this();
    // The job may outlive the model, so it carries plain pointers to the engine and the actor
    // instead of reaching them through this. Both have to outlive the worker jobs.
    auto* engine = &engine_;
    auto* actor = &actor_;
    loadWorkers().submit([weak, engine, actor, bookId = bookId_] {
        // Decoding happens here on the worker. The shared pointer lets the posted closure carry
        // the result without copying the lists again.
        auto cache = std::make_shared<BookAnnotationCache>(engine->cache(bookId));
        actor->post([weak, cache] {
            if (auto self = weak.lock()) self->storedAnnotationsArrived(std::move(*cache));
        });
    });
}

void ReaderAnnotationsModel::storedAnnotationsArrived(std::optional<BookAnnotationCache> cache) {
    // A worker's copy that comes second may predate changes already shown, so it is dropped rather
    // than put over them.
    if (arrived_) return;
    arrived_ = true;
    apply(cache ? std::move(*cache) : engine_.cache(bookId_));
    // When a change arrives before any load was asked for, no sync starts here; the change's own
    // commit schedules one.
    if (didLoad_) syncNow();
}

void ReaderAnnotationsModel::cancelScheduledSync() {
    if (scheduledSync_) actor_.cancel(*scheduledSync_);
    scheduledSync_.reset();
}

void ReaderAnnotationsModel::syncNow() {
    // The sync starting now also covers what the waiting one was for, so its timer is dropped.
    cancelScheduledSync();
    setSyncState({SyncState::Case::syncing});
    std::weak_ptr<ReaderAnnotationsModel> weak = weak_from_this();
    auto* engine = &engine_;
    auto* actor = &actor_;
    std::string bookId = bookId_;
    // The sync itself runs to its end even when the window goes away; only
    // its report back is dropped then.
    syncWorkers().submit([weak, engine, actor, bookId] {
        std::optional<BookAnnotationCache> result;
        std::string failure;
        // Failures are turned into text on the worker and travel back as data. Error is caught
        // first to use its own description.
        try {
            result = engine->sync(bookId, std::nullopt, AnnotationSyncEngine::kPageLimit);
        } catch (const Error& e) {
            failure = e.description();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        actor->post([weak, engine, bookId, result = std::move(result), failure = std::move(failure)] {
            auto self = weak.lock();
            if (!self) return;
            if (result) {
                // As new as what a load would bring.
                self->arrived_ = true;
                self->apply(std::move(*result));
                // The state comes after apply(), so that listeners who rebuild the status line on
                // this signal read the new counts and save failure.
                self->setSyncState({SyncState::Case::synced, self->actor_.clock().wallNow()});
            } else {
                self->arrived_ = true;
                // There is no result to show after a failure, so the engine's present cache is
                // read to bring the lists, counts and save state up to date.
                self->apply(engine->cache(bookId));
                self->setSyncState({SyncState::Case::failed, {}, failure});
            }
        });
    });
}

// Serves changes made directly on the engine. The model can't tell which records they touched, so
// it takes the whole cache again, unlike commitOwnChange.
void ReaderAnnotationsModel::commitLocalChange() {
    ensureArrived();
    apply(engine_.cache(bookId_));
    scheduleSync();
}

// The snapshot was edited in place, with no older copy to compare against, so its signal fires
// unconditionally.
void ReaderAnnotationsModel::commitOwnChange() {
    snapshotChanged.emit();
    publishStates();
    scheduleSync();
}

// Each call restarts the wait. With a delay of 1500 ms, changes at 0 and 1000 ms lead to one sync
// at 2500 ms.
void ReaderAnnotationsModel::scheduleSync() {
    cancelScheduledSync();
    std::weak_ptr<ReaderAnnotationsModel> weak = weak_from_this();
    scheduledSync_ = actor_.postAfter(syncDelay_, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // This timer has already fired. Clearing its id first keeps syncNow from cancelling it.
        self->scheduledSync_.reset();
        self->syncNow();
    });
}

// Leaves the commit to the caller, so that saveNote can store a highlight and its note under a
// single one. The engine and the snapshot get the same record, with the same id and times. A
// missing colour becomes yellow in the record, while the body is passed on as given.
AnnotationHighlight ReaderAnnotationsModel::storeNewHighlight(const UpsertHighlightBody& body) {
    auto time = now();
    AnnotationHighlight highlight{newAnnotationId(), bookId_, body.pageNumber, body.color.value_or(HighlightColor::yellow),
                                  body.selectors, body.quote, time, time};
    engine_.upsertHighlight(bookId_, highlight, body);
    upsertRecord(snapshot_.highlights, highlight);
    return highlight;
}

AnnotationHighlight ReaderAnnotationsModel::addHighlight(const UpsertHighlightBody& body) {
    ensureArrived();
    auto highlight = storeNewHighlight(body);
    commitOwnChange();
    return highlight;
}

void ReaderAnnotationsModel::recolorHighlight(const AnnotationHighlight& highlight, HighlightColor color) {
    ensureArrived();
    // Picking the same colour again queues nothing and leaves the sync timer alone.
    if (highlight.color == color) return;
    auto time = now();
    AnnotationHighlight rebuilt{highlight.id, bookId_, highlight.pageNumber, color, highlight.selectors,
                                highlight.quote, time, time};
    engine_.upsertHighlight(bookId_, rebuilt,
                            UpsertHighlightBody{highlight.pageNumber, color, highlight.selectors, highlight.quote});
    // The id is kept, so the record is replaced where it stands and the list order doesn't change.
    upsertRecord(snapshot_.highlights, rebuilt);
    commitOwnChange();
}

void ReaderAnnotationsModel::deleteHighlight(const std::string& highlightId) {
    ensureArrived();
    // Iterates over a copy, because removeShown erases from snapshot_.notes and would invalidate
    // the loop's iterators.
    auto notes = snapshot_.notes;
    for (const auto& note : notes)
        if (note.highlightId == highlightId) {
            engine_.deleteNote(bookId_, note.id);
            removeShown(note.id);
        }
    engine_.deleteHighlight(bookId_, highlightId);
    removeShown(highlightId);
    commitOwnChange();
}

// Counts start bytes: "aあ" has four bytes, two of them continuation bytes, and gives 2.
std::size_t ReaderAnnotationsModel::noteCharacters(std::string_view body) {
    // Every byte but a UTF-8 continuation byte starts a code point.
    return static_cast<std::size_t>(
        std::count_if(body.begin(), body.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void ReaderAnnotationsModel::saveNote(const ReaderNoteDraft& draft) {
    ensureArrived();
    auto body = trimmed(draft.body);
    if (noteCharacters(body) > kMaximumNoteCharacters) {
        std::size_t seen = 0, end = 0;
        // Stops at the start byte of the first character over the limit, so the cut falls between
        // characters. With a limit of 3, "aあbc" would stop at byte 5, the "c", and keep "aあb".
        for (; end < body.size(); ++end)
            if ((static_cast<unsigned char>(body[end]) & 0xC0) != 0x80 && seen++ == kMaximumNoteCharacters) break;
        body.resize(end);
    }
    std::optional<std::string> highlightId = draft.highlightId;
    // An existing highlight wins over a pending one. The new highlight has to be stored before the
    // note, which refers to its id. It is created even when the text is empty, so an empty draft
    // can still leave a highlight behind.
    if (!highlightId && draft.pendingHighlight) highlightId = storeNewHighlight(*draft.pendingHighlight).id;
    // Text creates a note, or replaces the one the draft names. Empty text deletes the named note,
    // and without one it leaves the notes as they are.
    if (!body.empty()) {
        auto id = draft.noteId.value_or(newAnnotationId());
        auto time = now();
        AnnotationNote note{id, bookId_, draft.pageNumber, body, std::nullopt, {}, highlightId, time, time};
        engine_.upsertNote(bookId_, note, UpsertNoteBody{draft.pageNumber, body, std::nullopt, std::nullopt, highlightId});
        upsertRecord(snapshot_.notes, note);
    } else if (draft.noteId) {
        engine_.deleteNote(bookId_, *draft.noteId);
        removeShown(*draft.noteId);
    }
    commitOwnChange();
}

bool ReaderAnnotationsModel::toggleBookmark(std::int64_t pageNumber) {
    ensureArrived();
    bool added;
    // bookmark() returns a copy, so existing->id stays valid while removeShown erases the record
    // from the list.
    if (auto existing = bookmark(pageNumber)) {
        engine_.deleteBookmark(bookId_, existing->id);
        removeShown(existing->id);
        added = false;
    } else {
        auto time = now();
        AnnotationBookmark created{newAnnotationId(), bookId_, pageNumber, "", time, time};
        engine_.upsertBookmark(bookId_, created, UpsertBookmarkBody{pageNumber, std::nullopt});
        upsertRecord(snapshot_.bookmarks, created);
        added = true;
    }
    commitOwnChange();
    return added;
}

} // namespace tomelet
