// A book's annotation journal: "book-<digest>.json.journal" beside the book's
// file, one compact JSON line per local change made since the file was last
// written whole. An edit appends one line instead of rewriting the whole file;
// a sync or a clean close writes the file whole again and removes the
// journal, so at rest a book's cache is the one file.
//
// The first line names the file the journal goes on top of by its tag (see
// AnnotationCacheStore::tagOf: the write id each whole write gives the file,
// so that a file written again with the very same content still is another
// file; "" when there was no file yet). A journal naming another file is left
// over from a whole write that replaced the file but was stopped before it
// removed the journal: its changes are in the file already, and it is
// ignored. A line that doesn't decode (the last one of a write cut short) is
// skipped.
#pragma once

#include "annotations/book_annotation_cache.h"
#include "model/annotation_records.h"
#include "model/json_codec.h"
#include "model/pending_annotation_op.h"
#include "model/reading_position_state.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// One line: a local change (the queued operation and the record it leaves
// behind), or what the server made of a queued operation a push sent, so a
// process killed midway through a push never sends an accepted operation
// again (and never overwrites with it what another device changed since).
struct AnnotationJournalEntry {
    enum class Kind { change, accepted, refused };

    PendingAnnotationOp op;
    std::optional<AnnotationHighlight> highlight{};
    std::optional<AnnotationNote> note{};
    std::optional<AnnotationBookmark> bookmark{};
    std::optional<DeviceReadingPosition> position{};
    Kind kind = Kind::change;
    // refused: the refusal, `op` among it.
    std::optional<FailedAnnotationOp> refusal{};

    // The server took `op`: it leaves the queue.
    static AnnotationJournalEntry accepted(PendingAnnotationOp op);
    // The server refused the operation for good: it leaves the queue for
    // the refusals.
    static AnnotationJournalEntry refused(FailedAnnotationOp refusal);

    // Does to the cache what the change did when it was made (the record in
    // place, or removed for a deletion, and the operation queued), or what
    // the push did with the server's answer.
    void applyTo(BookAnnotationCache& cache) const;

    friend bool operator==(const AnnotationJournalEntry&, const AnnotationJournalEntry&) = default;
    static AnnotationJournalEntry fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

namespace annotation_journal {

// The line that starts a journal on top of the file with this tag.
std::string headerLine(std::string_view fileTag);
// The journal's entries when its first line names `fileTag`; none when it
// names another file or has no readable first line.
std::optional<std::vector<AnnotationJournalEntry>> entries(std::string_view journal, std::string_view fileTag);

} // namespace annotation_journal

} // namespace tomelet
