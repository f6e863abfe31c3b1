// A book's annotation journal: "book-<digest>.json.journal" beside the book's
// file, one compact JSON line per local change made since the file was last
// written whole. An edit appends one line instead of rewriting the whole file;
// a sync or a clean close writes the file whole again and removes the
// journal, so at rest a book's cache is the one file.
//
// The first line names the file the journal goes on top of by its tag (see
// AnnotationCacheStore::tagOf: the write id each whole write gives the file,
// so that a file written again with the very same content still is another
// file; "" when there was no file yet). A journal naming another file whose
// every change the file holds is left over from a whole write that replaced
// the file but was stopped before it removed the journal, and is ignored. A
// last line without its end (a write cut short) is skipped. A journal read
// otherwise than whole (its first line damaged, a damaged line among the
// others, or naming another file with changes that file lacks) is kept
// aside as a copy, and the changes the file lacks are applied.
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

// Everything a journal holds, whatever its first line says: whether that
// line names the file with `fileTag`, another file, or can't be read, and
// every line after it that decodes, with the count of those that don't (a
// last line cut short by a crash is neither: it was never acknowledged).
struct Contents {
    enum class Header { ofFile, ofAnotherFile, unreadable };
    Header header = Header::unreadable;
    std::vector<AnnotationJournalEntry> entries;
    std::size_t unreadableLines = 0;
};
Contents contents(std::string_view journal, std::string_view fileTag);

// Whether the file's cache holds what the journal's entry at `index` did
// already: a change whose operation is queued in it or answered later in the
// journal (a position: or one as new in place), or an answer whose operation
// is out of the queue. A journal whose every entry is in the file is left
// from a whole write that ended before it could remove the journal; what
// its header says alone can't tell, as one byte changed in it still reads.
bool isReflectedIn(const std::vector<AnnotationJournalEntry>& entries, std::size_t index,
                   const BookAnnotationCache& cache);

} // namespace annotation_journal

} // namespace tomelet
