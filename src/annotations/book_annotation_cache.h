// Everything known locally about one book's annotations: what the user sees
// (the server's state as last pulled with local changes applied), the queue
// of changes the server hasn't accepted yet, the changes it refused, the
// change-feed cursor and the reading positions of all devices. A plain value.
#pragma once

#include "model/annotation_records.h"
#include "model/annotation_timestamp.h"
#include "model/json_codec.h"
#include "model/pending_annotation_op.h"
#include "model/reading_position_state.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tomelet {

// Replaces the first record with the same id in place, or appends.
template <class R>
void upsertRecord(std::vector<R>& list, const R& record) {
    for (auto& r : list)
        if (r.id == record.id) {
            r = record;
            return;
        }
    list.push_back(record);
}

struct BookAnnotationCache {
    static constexpr std::size_t kMaximumFailed = 50;

    std::string bookId;
    std::optional<std::string> cursor{};
    std::optional<AnnotationTimestamp> lastSyncedAt{};
    std::vector<AnnotationHighlight> highlights{};
    std::vector<AnnotationNote> notes{};
    std::vector<AnnotationBookmark> bookmarks{};
    std::optional<ReadingPositionState> positionState{};
    std::vector<PendingAnnotationOp> pending{};
    std::vector<FailedAnnotationOp> failed{};

    // The ids of every pending operation except reading positions.
    std::set<std::string> pendingIds() const;
    // Removes every highlight, note and bookmark with this id.
    void removeAnnotation(const std::string& id);
    // Replaces the first record of the kind with the same id in place, or appends.
    void upsert(const AnnotationHighlight& highlight);
    void upsert(const AnnotationNote& note);
    void upsert(const AnnotationBookmark& bookmark);
    // Puts the server's version of exactly these annotations in place of the
    // local ones (at the end of their lists), skipping ids with a pending
    // operation; an id the server doesn't have disappears.
    void applySnapshot(const std::vector<std::string>& ids, const std::vector<AnnotationHighlight>& highlights,
                       const std::vector<AnnotationNote>& notes, const std::vector<AnnotationBookmark>& bookmarks);
    // Takes the server's positions, keeping this computer's unsent ones.
    void applyPositionState(const ReadingPositionState& server);
    // Appends, keeping one queued reading position per device.
    void enqueue(PendingAnnotationOp op);
    // Removes the first queued operation equal to `op`, if there is one (the
    // queue may have changed while `op` was being sent).
    void removeFirstPending(const PendingAnnotationOp& op);
    // Appends, keeping the newest 50.
    void recordFailure(FailedAnnotationOp failure);
    // The number of pending operations that aren't reading positions.
    std::size_t pendingAnnotationCount() const;

    // `mine` and `theirs` both grew from `base` (two processes that read one
    // file and changed it apart): annotations by id, the later `updatedAt`
    // winning and one removed on one side since `base` staying removed unless
    // the other side changed it since; the pending operations of `mine`
    // (less those `theirs` has sent since `base`) then those `theirs` added;
    // the refusals of both; the cursor of the later sync; each device's
    // position by date, with its queued position from the same side.
    static BookAnnotationCache merged(const BookAnnotationCache& mine, const BookAnnotationCache& base,
                                      const BookAnnotationCache& theirs);

    friend bool operator==(const BookAnnotationCache&, const BookAnnotationCache&) = default;
    static BookAnnotationCache fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
