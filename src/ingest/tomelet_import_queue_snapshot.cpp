#include "ingest/tomelet_import_queue_snapshot.h"

#include "model/json_writer.h"
#include "platform/core/text.h"

#include <optional>
#include <string_view>

namespace tomelet {

namespace {

WholeSecondDate readDate(const json::Reader& r) {
    auto text = r.read<std::string>();
    auto date = parseWholeSecondDate(text);
    if (!date) r.fail(json::DecodingError::Kind::dataCorrupted, "expected a whole-second ISO 8601 date: " + text);
    return *date;
}

// Stands for each byte of a queue file that is not part of well-formed
// UTF-8 (a file name an older writer or a hand edit put in as raw Shift-JIS
// bytes): a noncharacter, valid in UTF-8 and JSON, that no name of a file
// picked by a user holds. The document then parses, and the jobs holding it
// are left out one by one instead of the whole queue being unreadable.
constexpr std::string_view kIllFormedMark = "\xEF\xB7\x90"; // U+FDD0

// The length of the well-formed UTF-8 sequence at `i`, 0 when there is none.
std::size_t wellFormedLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

// The bytes with kIllFormedMark for each ill-formed byte; nothing when all
// are well formed.
std::optional<std::string> markIllFormedUTF8(std::string_view bytes) {
    if (text::isValidUTF8(bytes)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + 16);
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t n = wellFormedLength(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kIllFormedMark);
            ++i;
        }
    }
    return out;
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
        const auto marked = markIllFormedUTF8(bytes);
        auto snapshot = TomeletImportQueueSnapshot::fromJSON(json::Reader(json::parse(marked ? *marked : bytes)), &dropped);
        if (marked) {
            static const std::string reason = "a job whose text is not valid UTF-8";
            const auto before = snapshot.items.size();
            std::erase_if(snapshot.items, [](const ImportQueueItem& item) {
                return json::write(item.toJSON()).find(kIllFormedMark) != std::string::npos;
            });
            dropped.insert(dropped.end(), before - snapshot.items.size(), reason);
        }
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
