// A book's annotation journal: "book-<digest>.json.journal" beside the book's
// file, one compact JSON line per local change made since the file was last
// written whole. An edit appends one line instead of rewriting the whole file;
// a sync or a clean close writes the file whole again and removes the
// journal, so at rest a book's cache is the one file.
//
// The first line names the file the journal goes on top of, by the SHA-256
// of its bytes ("" when there was no file yet). A journal naming another file
// is left over from a whole write that replaced the file but was stopped
// before it removed the journal: its changes are in the file already, and it
// is ignored. A line that doesn't decode (the last one of a write cut short)
// is skipped.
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

// One local change: the queued operation and the record it leaves behind.
struct AnnotationJournalEntry {
    PendingAnnotationOp op;
    std::optional<AnnotationHighlight> highlight{};
    std::optional<AnnotationNote> note{};
    std::optional<AnnotationBookmark> bookmark{};
    std::optional<DeviceReadingPosition> position{};

    // Does to the cache what the change did when it was made: the record in
    // place (or removed, for a deletion), the operation queued.
    void applyTo(BookAnnotationCache& cache) const;

    friend bool operator==(const AnnotationJournalEntry&, const AnnotationJournalEntry&) = default;
    static AnnotationJournalEntry fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

namespace annotation_journal {

// The line that starts a journal on top of the file with this digest.
std::string headerLine(std::string_view fileDigest);
// The journal's entries when its first line names `fileDigest`; none when it
// names another file or has no readable first line.
std::optional<std::vector<AnnotationJournalEntry>> entries(std::string_view journal, std::string_view fileDigest);

} // namespace annotation_journal

} // namespace tomelet
