// TomeletImportQueueSnapshot: the whole content of the shared queue file
// (state.json) that the window app and the agent command line both read and
// write: a schema identifier, a revision, the paused flag, the jobs in queue
// order and when the writer built that state.
#pragma once

#include "ingest/whole_second_date.h"
#include "model/json_codec.h"
#include "model/processing_queue_item.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct TomeletImportQueueSnapshot {
    // Every writer puts this; a file with any other identifier reads as empty.
    static constexpr std::string_view kSchemaVersion = "tomelet.processing-queue.v2";

    std::string schemaVersion{kSchemaVersion};
    // Each writer writes the revision it builds on plus one.
    std::int64_t revision = 0;
    bool isPaused = false;
    std::vector<ImportQueueItem> items;
    WholeSecondDate updatedAt = distantPastDate();

    // Revision 0, not paused, no items, the distant past: what a missing or
    // unreadable queue file reads as.
    static const TomeletImportQueueSnapshot& empty();

    // The snapshot itself without a job identifier; with one, the same
    // header and only the items of that job (UUIDs compare in either case).
    TomeletImportQueueSnapshot filtered(const std::optional<std::string>& jobId) const;

    friend bool operator==(const TomeletImportQueueSnapshot&, const TomeletImportQueueSnapshot&) = default;

    // Strict: all five keys required, whole-second dates only.
    static TomeletImportQueueSnapshot fromJSON(const json::Reader& r);
    // The same, except that an item that doesn't decode is left out and its
    // reason added to `droppedItems` (when given; else it fails the whole).
    static TomeletImportQueueSnapshot fromJSON(const json::Reader& r, std::vector<std::string>* droppedItems);
    json::Json toJSON() const;
};

// The file form: pretty-printed, keys sorted at every level, "/" unescaped.
std::string encodeQueueFile(const TomeletImportQueueSnapshot& snapshot);
// The snapshot a file holds when it decodes and carries our schema
// identifier; nothing otherwise. Items that don't decode are left out, with
// their reasons in `droppedItems` when given. Never throws.
std::optional<TomeletImportQueueSnapshot> decodeQueueFile(std::string_view bytes,
                                                          std::vector<std::string>* droppedItems = nullptr) noexcept;

// Whether two job identifiers name the same UUID (case is ignored).
bool sameJobID(std::string_view a, std::string_view b);

} // namespace tomelet
