/*
 * Combines and edits one book's cached annotations, reading positions, queued operations and
 * refusals. Two copies of a cache are joined by a three-way merge against the last state both
 * knew, so an addition on one side can be told from a removal on the other. Server data goes in
 * through the snapshot and position methods, which consult the queue first so that unsent local
 * changes survive. Nothing here locks or touches the disk, so a caller must guard a cache it
 * shares between threads.
 */
#include "annotations/book_annotation_cache.h"

#include <algorithm>

namespace tomelet {

namespace {

template <class R>
void appendFirstWithId(std::vector<R>& list, const std::vector<R>& source, const std::string& id) {
    auto it = std::find_if(source.begin(), source.end(), [&](const R& r) { return r.id == id; });
    if (it != source.end()) list.push_back(*it);
}

// Gives a pointer into `list`, valid only until that vector changes, or null when the id is
// absent.
template <class R>
const R* findId(const std::vector<R>& list, const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const R& r) { return r.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// Three-way merge by id. A record on both sides goes to the later `updatedAt`, and a tie keeps
// mine. One missing from a side that `base` had counts as removed there, and survives only if the
// other side changed it after `base`: with base at 10, a copy still at 10 is dropped, one at 12 is
// kept.
template <class R>
std::vector<R> mergedRecords(const std::vector<R>& mine, const std::vector<R>& base, const std::vector<R>& theirs) {
    std::vector<R> out;
    for (const auto& r : mine) {
        if (const auto* t = findId(theirs, r.id)) {
            out.push_back(t->updatedAt > r.updatedAt ? *t : r);
        } else if (const auto* b = findId(base, r.id)) {
            if (r.updatedAt > b->updatedAt) out.push_back(r);  // removed there, changed here since
        } else {
            out.push_back(r);
        }
    }
    for (const auto& t : theirs) {
        if (findId(mine, t.id)) continue;
        const auto* b = findId(base, t.id);
        // Without the base check, a record deleted here would come back from their unchanged copy.
        if (!b || t.updatedAt > b->updatedAt) out.push_back(t);
    }
    return out;
}

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

const DeviceReadingPosition* devicePosition(const std::optional<ReadingPositionState>& state, const std::string& device) {
    if (!state) return nullptr;
    for (const auto& p : state->devices)
        if (p.deviceId == device) return &p;
    return nullptr;
}

} // namespace

BookAnnotationCache BookAnnotationCache::merged(const BookAnnotationCache& mine, const BookAnnotationCache& base,
                                                const BookAnnotationCache& theirs) {
    BookAnnotationCache out{mine.bookId};
    // The cursor and the sync time come from the same side, so they always describe one sync. Mine
    // stays when the times are equal or theirs has none.
    const bool theirsSyncedLater =
        theirs.lastSyncedAt && (!mine.lastSyncedAt || *mine.lastSyncedAt < *theirs.lastSyncedAt);
    out.cursor = theirsSyncedLater ? theirs.cursor : mine.cursor;
    out.lastSyncedAt = theirsSyncedLater ? theirs.lastSyncedAt : mine.lastSyncedAt;
    out.highlights = mergedRecords(mine.highlights, base.highlights, theirs.highlights);
    out.notes = mergedRecords(mine.notes, base.notes, theirs.notes);
    out.bookmarks = mergedRecords(mine.bookmarks, base.bookmarks, theirs.bookmarks);

    // Positions: each device's later one.
    out.positionState = mine.positionState;
    std::set<std::string> theirsNewer;
    if (theirs.positionState) {
        if (!out.positionState) out.positionState = ReadingPositionState::empty();
        for (const auto& p : theirs.positionState->devices) {
            const auto* here = devicePosition(mine.positionState, p.deviceId);
            // Only a strictly later position replaces mine. Devices that pass are noted in
            // `theirsNewer`, which decides below whose queued position is kept.
            if (here && !(here->updatedAt < p.updatedAt)) continue;
            theirsNewer.insert(p.deviceId);
            const bool isThisDevice = theirs.positionState->thisDevice && theirs.positionState->thisDevice->deviceId == p.deviceId;
            out.positionState->upsert(p, isThisDevice);
        }
    }

    // Queues: what neither side has sent, in order, one queued position per
    // device from the side whose position won.
    auto keepPut = [&](const PendingAnnotationOp& op) {
        auto put = op.as<PendingAnnotationOp::PutPosition>();
        return !put || contains(theirsNewer.contains(put->body.deviceId) ? theirs.pending : mine.pending, op);
    };
    // An operation in `base` but gone from one queue was settled by that side, so it must not be
    // queued again. For annotation operations, base [A, B], mine [B, C] and theirs [A, B, D] give
    // [B, C, D]: A was settled here, C and D are new.
    for (const auto& op : mine.pending)
        if ((!contains(base.pending, op) || contains(theirs.pending, op)) && keepPut(op)) out.pending.push_back(op);
    for (const auto& op : theirs.pending)
        if (!contains(base.pending, op) && !contains(out.pending, op) && keepPut(op)) out.pending.push_back(op);

    out.failed = mine.failed;
    // A refusal that `base` had and mine no longer has was cleared here, so their copy doesn't
    // bring it back.
    for (const auto& f : theirs.failed)
        if (!contains(base.failed, f) && !contains(out.failed, f)) out.recordFailure(f);
    return out;
}

std::set<std::string> BookAnnotationCache::pendingIds() const {
    std::set<std::string> ids;
    for (const auto& op : pending)
        if (auto id = op.annotationId()) ids.insert(*id);
    return ids;
}

// Counts operations, not annotations: two queued changes of one annotation count as two, where
// `pendingIds` gives its id once.
std::size_t BookAnnotationCache::pendingAnnotationCount() const {
    return static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(), [](const PendingAnnotationOp& op) {
        return op.kind() != PendingAnnotationOp::Case::putPosition;
    }));
}

// Looks in all three lists because the id alone doesn't tell the kind. The queue is left as it is.
void BookAnnotationCache::removeAnnotation(const std::string& id) {
    std::erase_if(highlights, [&](const auto& r) { return r.id == id; });
    std::erase_if(notes, [&](const auto& r) { return r.id == id; });
    std::erase_if(bookmarks, [&](const auto& r) { return r.id == id; });
}

void BookAnnotationCache::upsert(const AnnotationHighlight& highlight) { upsertRecord(highlights, highlight); }
void BookAnnotationCache::upsert(const AnnotationNote& note) { upsertRecord(notes, note); }
void BookAnnotationCache::upsert(const AnnotationBookmark& bookmark) { upsertRecord(bookmarks, bookmark); }

// `ids` names what changed on the server. Each is removed and then added again from the server's
// lists, so an id found in none of them ends up deleted, and a replaced record moves to the end of
// its list. Ids with a queued operation are skipped, or the server's older state would hide the
// unsent change.
void BookAnnotationCache::applySnapshot(const std::vector<std::string>& ids,
                                        const std::vector<AnnotationHighlight>& serverHighlights,
                                        const std::vector<AnnotationNote>& serverNotes,
                                        const std::vector<AnnotationBookmark>& serverBookmarks) {
    auto waiting = pendingIds();
    std::set<std::string> done;
    for (const auto& id : ids) {
        if (!done.insert(id).second || waiting.contains(id)) continue;
        removeAnnotation(id);
        appendFirstWithId(highlights, serverHighlights, id);
        appendFirstWithId(notes, serverNotes, id);
        appendFirstWithId(bookmarks, serverBookmarks, id);
    }
}

// The server's state replaces the local one whole, except that a device with a queued position
// keeps its local entry, which the server may not have yet.
void BookAnnotationCache::applyPositionState(const ReadingPositionState& server) {
    std::vector<std::string> unsentDevices;
    for (const auto& op : pending)
        if (auto put = op.as<PendingAnnotationOp::PutPosition>()) unsentDevices.push_back(put->body.deviceId);
    ReadingPositionState result = server;
    for (const auto& device : unsentDevices) {
        if (!positionState) break;
        auto it = std::find_if(positionState->devices.begin(), positionState->devices.end(),
                               [&](const DeviceReadingPosition& p) { return p.deviceId == device; });
        if (it == positionState->devices.end()) continue;
        bool isThisDevice = !result.thisDevice || result.thisDevice->deviceId == device;
        result.upsert(*it, isThisDevice);
    }
    positionState = std::move(result);
}

// A new position takes the place of the same device's queued one and goes to the back of the
// queue. The old one must be erased before the push, since the new operation would match the test
// too.
void BookAnnotationCache::enqueue(PendingAnnotationOp op) {
    if (auto put = op.as<PendingAnnotationOp::PutPosition>()) {
        std::erase_if(pending, [&](const PendingAnnotationOp& p) {
            auto other = p.as<PendingAnnotationOp::PutPosition>();
            return other && other->body.deviceId == put->body.deviceId;
        });
    }
    pending.push_back(std::move(op));
}

// Searches by value rather than taking the front, as the queue may have changed while the
// operation was being sent. Removes one match at most, and does nothing if it is gone already.
void BookAnnotationCache::removeFirstPending(const PendingAnnotationOp& op) {
    auto it = std::find(pending.begin(), pending.end(), op);
    if (it != pending.end()) pending.erase(it);
}

// Keeps the newest `kMaximumFailed` refusals, dropping from the front, where the oldest are.
void BookAnnotationCache::recordFailure(FailedAnnotationOp failure) {
    failed.push_back(std::move(failure));
    if (failed.size() > kMaximumFailed)
        failed.erase(failed.begin(), failed.begin() + static_cast<std::ptrdiff_t>(failed.size() - kMaximumFailed));
}

// The cursor, sync time and position state may be absent, as in a book never synced. The lists are
// required, even when empty.
BookAnnotationCache BookAnnotationCache::fromJSON(const json::Reader& r) {
    r.requireObject();
    BookAnnotationCache c;
    c.bookId = r.required<std::string>("bookId");
    c.cursor = r.optional<std::string>("cursor");
    c.lastSyncedAt = r.optional<AnnotationTimestamp>("lastSyncedAt");
    c.highlights = r.required<std::vector<AnnotationHighlight>>("highlights");
    c.notes = r.required<std::vector<AnnotationNote>>("notes");
    c.bookmarks = r.required<std::vector<AnnotationBookmark>>("bookmarks");
    c.positionState = r.optional<ReadingPositionState>("positionState");
    c.pending = r.required<std::vector<PendingAnnotationOp>>("pending");
    c.failed = r.required<std::vector<FailedAnnotationOp>>("failed");
    return c;
}

// The keys must stay the same as those `fromJSON` reads, or stored caches stop loading.
json::Json BookAnnotationCache::toJSON() const {
    return json::ObjectWriter()
        .set("bookId", bookId)
        .set("cursor", cursor)
        .set("lastSyncedAt", lastSyncedAt)
        .set("highlights", highlights)
        .set("notes", notes)
        .set("bookmarks", bookmarks)
        .set("positionState", positionState)
        .set("pending", pending)
        .set("failed", failed)
        .result();
}

} // namespace tomelet
