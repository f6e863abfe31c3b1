#include "ingest/tomelet_import_queue_snapshot.h"

#include "model/json_writer.h"
#include "platform/core/text.h"

namespace tomelet {

namespace {

WholeSecondDate readDate(const json::Reader& r) {
    auto text = r.read<std::string>();
    auto date = parseWholeSecondDate(text);
    if (!date) r.fail(json::DecodingError::Kind::dataCorrupted, "expected a whole-second ISO 8601 date: " + text);
    return *date;
}

} // namespace

const TomeletImportQueueSnapshot& TomeletImportQueueSnapshot::empty() {
    static const TomeletImportQueueSnapshot snapshot;
    return snapshot;
}

TomeletImportQueueSnapshot TomeletImportQueueSnapshot::filtered(const std::optional<std::string>& jobId) const {
    if (!jobId) return *this;
    TomeletImportQueueSnapshot out = *this;
    out.items.clear();
    for (const auto& item : items) {
        if (sameJobID(item.id, *jobId)) out.items.push_back(item);
    }
    return out;
}

namespace {

// A dropped job's reason for the log, which is English whatever the
// interface's language: the description's "(where: what)", the codec's own
// words after its Japanese sentence.
std::string logReason(const json::DecodingError& error) {
    const std::string& description = error.description();
    const auto open = description.find(" (");
    if (open == std::string::npos || !description.ends_with(")")) return error.path();
    return description.substr(open + 2, description.size() - open - 3);
}

} // namespace

TomeletImportQueueSnapshot TomeletImportQueueSnapshot::fromJSON(const json::Reader& r) {
    return fromJSON(r, nullptr);
}

TomeletImportQueueSnapshot TomeletImportQueueSnapshot::fromJSON(const json::Reader& r,
                                                                std::vector<std::string>* droppedItems) {
    r.requireObject();
    TomeletImportQueueSnapshot s;
    s.schemaVersion = r.required<std::string>("schemaVersion");
    s.revision = r.required<std::int64_t>("revision");
    s.isPaused = r.required<bool>("isPaused");
    const auto items = r.member("items");
    items.requireArray();
    s.items.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!droppedItems) {
            s.items.push_back(items.element(i).read<ImportQueueItem>());
            continue;
        }
        // One damaged job (a hand edit, an older writer) costs that job
        // alone: the others stay in view and are written back.
        try {
            s.items.push_back(items.element(i).read<ImportQueueItem>());
        } catch (const json::DecodingError& error) {
            droppedItems->push_back(logReason(error));
        }
    }
    s.updatedAt = readDate(r.member("updatedAt"));
    return s;
}

json::Json TomeletImportQueueSnapshot::toJSON() const {
    return json::ObjectWriter()
        .set("schemaVersion", schemaVersion)
        .set("revision", revision)
        .set("isPaused", isPaused)
        .set("items", items)
        .set("updatedAt", wholeSecondDateText(updatedAt))
        .result();
}

std::string encodeQueueFile(const TomeletImportQueueSnapshot& snapshot) {
    return json::write(snapshot.toJSON(), json::WriteOptions{.pretty = true, .escapeSlashes = false});
}

std::optional<TomeletImportQueueSnapshot> decodeQueueFile(std::string_view bytes,
                                                          std::vector<std::string>* droppedItems) noexcept {
    try {
        std::vector<std::string> dropped;
        auto snapshot = TomeletImportQueueSnapshot::fromJSON(json::Reader(json::parse(bytes)), &dropped);
        if (droppedItems) *droppedItems = std::move(dropped);
        if (snapshot.schemaVersion != TomeletImportQueueSnapshot::kSchemaVersion) return std::nullopt;
        return snapshot;
    } catch (...) {
        return std::nullopt;
    }
}

bool sameJobID(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::uppercased(a) == text::uppercased(b);
}

} // namespace tomelet
